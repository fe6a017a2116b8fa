// The normalization pass, over any input and output: single bytes copied, each
// pair replaced by its standard form where the table lists it, a progress
// line after every thousand input bytes. The run of b5_norm takes it over
// byte files (file_pass.h), the library over the pieces fed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_runs.h"
#include "core/normalize/variant_table.h"

namespace normalize {

inline constexpr uint8_t missing_trail = 0x3F;  // "?", for a lead byte at the end

struct pass_counts {
  int64_t byte_count = 0;      // input bytes read: single, lead and trail bytes
  int64_t progress_count = 0;  // progress lines written

  // The count at which the next progress line is due: progress_count is
  // below byte_count div 1000 exactly when byte_count has reached it.
  int64_t next_progress() const { return (progress_count + 1) * 1000; }
};

// A progress line that falls within the bulk steps: written before the step
// whose first byte lies at `at` (counted from the first byte given), showing
// `count`.
struct progress_event {
  size_t at;
  int64_t count;
};

// A bulk call takes at most this many bytes, so that its progress lines are
// at most one for each thousand of them and one due before the first.
inline constexpr size_t bulk_call_limit = 299'000;
static_assert(bulk_call_limit % 1000 == 0);

struct progress_events {
  progress_event at[bulk_call_limit / 1000 + 1];
  size_t count = 0;
};

enum class bulk_stop : uint8_t {
  bytes_used,      // the bytes or the room ran out, or the next step needs a byte not given
  short_standard,  // the pair at `taken` matches an entry whose standard form is shorter
                   // than two bytes: the output no longer keeps pace with the input
};

struct bulk_result {
  size_t taken = 0;       // input bytes taken; the output holds as many new bytes
  size_t first_pair = 0;  // where the first pair among them opens; `taken` when none does
  bulk_stop stop = bulk_stop::bytes_used;
};

// Takes whole steps from `bytes` (the bytes read, starting where a step
// starts) and puts their output at the start of `room`, until the bytes or the
// room run out. Stops before a lead byte that is the last byte given and
// before a pair whose standard form is not two bytes long; the ordinary step
// does those. Counts each hit in `hits`; `counts` are those before the first
// byte given, and the progress lines due go to `events`. Bytes of `room`
// beyond `taken` may be overwritten. `room` may lie in the memory of `bytes`
// itself, starting at them (the pass then changes the bytes where they lie)
// or before them; the bytes from `taken` on are then as they were given.
// The steps run on the byte path in use (core/byte_runs.h).
bulk_result bulk_steps(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                       const variant_table& table, hit_counts& hits, const pass_counts& counts,
                       progress_events& events);

using bulk_function = decltype(&bulk_steps);

// The same steps on `path`, whichever path is in use; the portable ones for
// a path that this build does not have.
bulk_function bulk_steps_on(core::byte_path path);

// The bulk steps that the bytes held can take, with the progress lines that
// fall among them. The output of the steps before a progress line, or before
// the lookup stack check of the first pair, is taken before that line or
// check, so that a failure there leaves the output as the ordinary steps
// would. Every lookup of the bulk steps is made at one depth, so one check
// stands for the check on entry of each.
template <class pass_io>
void take_bulk_steps(pass_io& io, const variant_table& table, hit_counts& hits, pass_counts& counts,
                     bulk_function bulk) {
  progress_events events;
  bulk_result result = bulk(io.held(), io.room(), table, hits, counts, events);
  size_t done = 0;
  auto take_to = [&](size_t at) {
    io.take(at - done);
    counts.byte_count += static_cast<int64_t>(at - done);
    done = at;
  };
  bool check_due = result.first_pair < result.taken;
  for (size_t n = 0; n < events.count; ++n) {
    if (check_due && result.first_pair < events.at[n].at) {
      take_to(result.first_pair);
      io.check_lookup();
      check_due = false;
    }
    take_to(events.at[n].at);
    ++counts.progress_count;
    io.progress_line(events.at[n].count);
  }
  if (check_due) {
    take_to(result.first_pair);
    io.check_lookup();
  }
  take_to(result.taken);
}

// The pass: bulk steps over what `io` holds, and the ordinary step where
// they stop, until the end. `io` gives the bulk steps' held(), room() and
// take(count); the ordinary step's at_end_before_step(), read_first(),
// at_end_after_lead(), read_trail(), write_single(byte) and
// write_pair(bytes, count) (count 2, or fewer for a short standard form);
// progress_line(count); and check_lookup(), the check on entry of a lookup.
template <class pass_io>
void normalize_pass(pass_io& io, const variant_table& table, hit_counts& hits, pass_counts& counts,
                    bulk_function bulk = bulk_steps) {
  for (;;) {
    take_bulk_steps(io, table, hits, counts, bulk);
    if (io.at_end_before_step()) return;

    uint8_t first = io.read_first();
    ++counts.byte_count;
    if (counts.byte_count >= counts.next_progress()) {
      ++counts.progress_count;
      io.progress_line(counts.byte_count);
    }
    if (first < 0x80) {
      io.write_single(first);
      continue;
    }
    uint8_t pair[2] = {first, missing_trail};
    if (!io.at_end_after_lead()) {
      pair[1] = io.read_trail();
      ++counts.byte_count;
    }
    io.check_lookup();
    const table_entry* match = lookup_standard(table, hits, pair[0], pair[1]);
    if (match == nullptr) {
      io.write_pair(pair, 2);
    } else {
      // A standard form shorter than two bytes gives just the bytes it has.
      io.write_pair(match->standard.bytes, match->standard.length);
    }
  }
}

}  // namespace normalize
