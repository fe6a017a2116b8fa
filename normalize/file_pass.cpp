#include "normalize/file_pass.h"

#include "common/frame.h"
#include "normalize/places.h"

namespace normalize {
namespace {

// The input and output byte files: the bulk steps take the bytes already
// read and the room of the output's buffer, the ordinary step calls the
// byte file operations, each followed by its check.
struct file_io {
  common::byte_file& input;
  common::byte_file& output;

  std::span<const uint8_t> held() const { return common::unread_bytes(input); }
  std::span<uint8_t> room() const { return common::write_room(output); }
  void take(size_t count) {
    common::take_unread(input, count);
    common::commit_written(output, count);
  }
  bool at_end_before_step() { return common::at_end_checked(input, places::end_before_step); }
  uint8_t read_first() { return common::read_checked(input, places::read_first); }
  bool at_end_after_lead() { return common::at_end_checked(input, places::end_after_lead); }
  uint8_t read_trail() { return common::read_checked(input, places::read_trail); }
  void write_single(uint8_t byte) {
    common::write_byte(output, byte);
    common::verify_io(places::write_single);
  }
  void write_pair(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
      common::write_byte(output, bytes[i]);
    common::verify_io(places::write_pair);
  }
  void progress_line(int64_t count) {
    common::write_integer(common::console_output, count, 0);
    common::end_line(common::console_output);
    common::verify_io(places::progress_line);
  }
  static void check_lookup() { check_lookup_stack(); }
};

}  // namespace

pass_counts convert(common::byte_file& input, common::byte_file& output, const variant_table& table,
                    hit_counts& hits) {
  file_io io{input, output};
  pass_counts counts;
  convert_pass(io, table, hits, counts);
  return counts;
}

void check_lookup_stack() {
  // Room for the entry number and the found flag of a linear search.
  common::verify_stack(sizeof(int) + sizeof(bool), places::lookup_stack);
}

}  // namespace normalize
