// The conversion over bytes in memory: the steps of the pass that need no
// end test and no system call, and the whole pass over a span. The pass over
// byte files (conversion.h) is the same steps with the files' buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "normalize/variant_table.h"

namespace normalize {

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

// Enough for every progress line of one call: a call takes fewer bytes than
// this many thousands.
inline constexpr size_t max_progress_events = 300;

enum class bulk_stop : uint8_t {
  bytes_used,      // the bytes or the room ran out, or the next step needs a byte not given
  short_standard,  // the pair at `taken` matches an entry whose standard form is shorter
                   // than two bytes: the output no longer keeps pace with the input
};

struct bulk_result {
  size_t taken = 0;       // input bytes taken; the output holds as many new bytes
  size_t first_pair = 0;  // where the first pair among them opens; `taken` when none does
  size_t events = 0;      // progress lines due among them, in order
  bulk_stop stop = bulk_stop::bytes_used;
};

// Takes whole steps from `bytes` (the bytes read, starting where a step
// starts) and puts their output at the start of `room`, until the bytes or the
// room run out. Stops before a lead byte that is the last byte given and
// before a pair whose standard form is not two bytes long; the ordinary step
// does those. Counts each hit in the table; `counts` are those before the
// first byte given, and the progress lines due go to `events`
// (max_progress_events of them). Bytes of `room` beyond `taken` may be
// overwritten.
bulk_result bulk_steps(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                       variant_table& table, const pass_counts& counts, progress_event* events);

// The same steps with the lead bytes found one byte at a time instead of with
// vector instructions: the fallback where those are missing, compiled
// everywhere so that tests compare the two.
bulk_result bulk_steps_portable(std::span<const uint8_t> bytes, std::span<uint8_t> room,
                                variant_table& table, const pass_counts& counts,
                                progress_event* events);

struct memory_conversion {
  std::string output;
  std::string progress;  // the progress lines, CR LF ended
  pass_counts counts;
};

struct conversion_options {
  bool portable = false;    // bulk_steps_portable in place of bulk_steps
  size_t piece = SIZE_MAX;  // at most this many bytes, and this much room, a bulk step
};

// The whole pass over `input`; a lead byte at its end gets "?" as its trail
// byte. `result` is filled anew, keeping its strings' storage.
void convert_bytes(std::span<const uint8_t> input, variant_table& table, memory_conversion& result,
                   const conversion_options& options = {});
memory_conversion convert_bytes(std::span<const uint8_t> input, variant_table& table);

}  // namespace normalize
