#include "programs/b5_norm/file_pass.h"

#include "core/normalize/places.h"
#include "runtime/frame.h"

namespace b5_norm {

namespace places = normalize::places;
using normalize::hit_counts;
using normalize::pass_counts;
using normalize::variant_table;

namespace {

// The input and output byte files: the bulk steps take the bytes already
// read and change them where they lie, in the buffer that the output then
// writes from (or, where the two cannot share it, copy them into the room
// of the output's buffer); the ordinary step calls the byte file
// operations, each followed by its check.
struct file_io {
  runtime::byte_file& input;
  runtime::byte_file& output;

  std::span<const uint8_t> held() const { return runtime::unread_bytes(input); }
  std::span<uint8_t> room() { return runtime::pass_room(input, output); }
  void take(size_t count) {
    runtime::take_unread(input, count);
    runtime::commit_written(output, count);
  }
  bool at_end_before_step() { return runtime::at_end_checked(input, places::end_before_step); }
  uint8_t read_first() { return runtime::read_checked(input, places::read_first); }
  bool at_end_after_lead() { return runtime::at_end_checked(input, places::end_after_lead); }
  uint8_t read_trail() { return runtime::read_checked(input, places::read_trail); }
  void write_single(uint8_t byte) {
    runtime::write_byte(output, byte);
    runtime::verify_io(places::write_single);
  }
  void write_pair(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
      runtime::write_byte(output, bytes[i]);
    runtime::verify_io(places::write_pair);
  }
  void progress_line(int64_t count) {
    runtime::write_integer(runtime::console_output, count, 0);
    runtime::end_line(runtime::console_output);
    runtime::verify_io(places::progress_line);
  }
  static void check_lookup() { check_lookup_stack(); }
};

}  // namespace

pass_counts normalize_files(runtime::byte_file& input, runtime::byte_file& output,
                            const variant_table& table, hit_counts& hits) {
  file_io io{input, output};
  pass_counts counts;
  normalize_pass(io, table, hits, counts);
  return counts;
}

void check_lookup_stack() {
  // Room for the entry number and the found flag of a linear search.
  runtime::verify_stack(sizeof(int) + sizeof(bool), places::lookup_stack);
}

}  // namespace b5_norm
