#include "normalize/conversion.h"

#include <span>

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

// The steps that the bytes already read can take without a system call,
// with the progress lines that fall among them. The output of the steps
// before a progress line, or before the lookup stack check of the first
// pair, counts as written before that line or check: a failure there leaves
// the output as the ordinary steps would.
void take_bulk_steps(common::byte_file& input, common::byte_file& output, variant_table& table,
                     pass_counts& counts) {
  std::span<const uint8_t> held = common::unread_bytes(input);
  std::span<uint8_t> room = common::write_room(output);
  progress_event events[max_progress_events];
  bulk_result bulk = bulk_steps(held, room, table, counts, events);
  size_t done = 0;
  auto take_to = [&](size_t at) {
    common::take_unread(input, at - done);
    common::commit_written(output, at - done);
    counts.byte_count += static_cast<int64_t>(at - done);
    done = at;
  };
  // Every lookup of the bulk steps is made at this depth, so one stack
  // check stands for the check on entry of each.
  bool check_due = bulk.first_pair < bulk.taken;
  for (size_t n = 0; n < bulk.events; ++n) {
    if (check_due && bulk.first_pair < events[n].at) {
      take_to(bulk.first_pair);
      check_lookup_stack();
      check_due = false;
    }
    take_to(events[n].at);
    ++counts.progress_count;
    write_progress_line(events[n].count);
  }
  if (check_due) {
    take_to(bulk.first_pair);
    check_lookup_stack();
  }
  take_to(bulk.taken);
}

}  // namespace

pass_counts convert(common::byte_file& input, common::byte_file& output, variant_table& table) {
  using namespace common;
  pass_counts counts;
  for (;;) {
    take_bulk_steps(input, output, table, counts);
    bool end = at_end(input);
    verify_io(places::end_before_step);
    if (end) break;

    uint8_t first = 0;
    read_byte(input, first);
    verify_io(places::read_first);
    ++counts.byte_count;
    if (counts.byte_count >= counts.next_progress()) {
      ++counts.progress_count;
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
