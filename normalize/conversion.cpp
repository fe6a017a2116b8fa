#include "normalize/conversion.h"

#include <algorithm>
#include <cstring>

#include "common/byte_runs.h"
#include "common/frame.h"
#include "normalize/places.h"

namespace normalize {
namespace {

constexpr uint8_t missing_trail = 0x3F;  // "?"

void write_progress_line(int64_t byte_count) {
  common::write_integer(common::console_output, byte_count, 0);
  common::end_line(common::console_output);
  common::verify_io(places::progress_line);
}

// Copies single bytes that are already read and have room in the output
// buffer, stopping before the byte whose count calls for a progress line.
// Each of them would take a full step that finds the input not at its end
// and writes the byte unchanged.
void copy_single_bytes(common::byte_file& input, common::byte_file& output, pass_counts& counts,
                       int64_t next_progress) {
  int64_t before_due = next_progress - counts.byte_count - 1;
  if (before_due <= 0) return;
  std::span<const uint8_t> held = common::unread_bytes(input);
  std::span<uint8_t> room = common::write_room(output);
  size_t limit = std::min(held.size(), room.size());
  limit = std::min(limit, static_cast<size_t>(before_due));
  size_t run = common::count_single_bytes(held.data(), limit);
  if (run == 0) return;
  std::memcpy(room.data(), held.data(), run);
  common::take_unread(input, run);
  common::commit_written(output, run);
  counts.byte_count += static_cast<int64_t>(run);
}

}  // namespace

pass_counts convert(common::byte_file& input, common::byte_file& output, variant_table& table) {
  using namespace common;
  pass_counts counts;
  // The count at which the next progress line is due: progress_count is
  // below byte_count div 1000 exactly when byte_count has reached it.
  int64_t next_progress = 1000;
  for (;;) {
    copy_single_bytes(input, output, counts, next_progress);
    bool end = at_end(input);
    verify_io(places::end_before_step);
    if (end) break;

    uint8_t first = 0;
    read_byte(input, first);
    verify_io(places::read_first);
    ++counts.byte_count;
    if (counts.byte_count >= next_progress) {
      ++counts.progress_count;
      next_progress += 1000;
      write_progress_line(counts.byte_count);
    }
    if (first < 0x80) {
      write_byte(output, first);
      verify_io(places::write_single);
      continue;
    }

    uint8_t trail = missing_trail;
    end = at_end(input);
    verify_io(places::end_after_lead);
    if (!end) {
      read_byte(input, trail);
      verify_io(places::read_trail);
      ++counts.byte_count;
    }
    const table_entry* match = lookup_standard(table, first, trail);
    if (match == nullptr) {
      write_byte(output, first);
      write_byte(output, trail);
    } else {
      // A standard form shorter than two bytes gives just the bytes it has.
      for (uint8_t i = 0; i < match->standard.length; ++i) {
        write_byte(output, match->standard.bytes[i]);
      }
    }
    verify_io(places::write_pair);
  }
  return counts;
}

}  // namespace normalize
