// The scan: lead bytes paired with the byte after them, counted into the
// lead byte and trail byte histograms until a counter would pass 1000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_runs.h"
#include "common/failure.h"
#include "common/frame.h"
#include "detect/places.h"

namespace detect {

inline constexpr uint16_t count_limit = 1000;

struct detect_counts {
  uint16_t lead_count[128];   // indexed by lead byte minus 0x80
  uint16_t trail_count[256];  // indexed by trail byte
  int64_t total_bytes;
  int64_t pair_count;
  bool stop_flag;
};

void start_counts(detect_counts& counts);

// One pair: a counter that already stands at the limit sets stop_flag, and
// both tests run, so the other histogram still counts the pair.
inline void count_pair(detect_counts& counts, uint8_t lead, uint8_t trail) {
  ++counts.pair_count;
  common::verify_range(lead, 0x80, 0xFF, places::lead_index);
  uint16_t& lead_cell = counts.lead_count[lead - 0x80];
  if (lead_cell >= count_limit) {
    counts.stop_flag = true;
  } else {
    ++lead_cell;
    common::verify_range(lead_cell, 0, 65535, places::lead_counter);
  }
  common::verify_range(trail, 0x00, 0xFF, places::trail_index);
  uint16_t& trail_cell = counts.trail_count[trail];
  if (trail_cell >= count_limit) {
    counts.stop_flag = true;
  } else {
    ++trail_cell;
    common::verify_range(trail_cell, 0, 65535, places::trail_counter);
  }
}

// The scan over any source of bytes. A source gives the first byte of each
// step, the end test after a lead byte, the trail byte, the end test after
// each step, and the single bytes it can hand over at once: those followed
// by a byte it already holds, so that each of their end tests is false.
template <class source>
void scan(source& input, detect_counts& counts) {
  for (;;) {
    uint8_t first = input.read_first();
    ++counts.total_bytes;
    if (first >= 0x80 && !input.at_end_after_lead()) {
      uint8_t trail = input.read_trail();
      ++counts.total_bytes;
      count_pair(counts, first, trail);
    }
    if (input.at_end_after_step() || counts.stop_flag) return;
    counts.total_bytes += static_cast<int64_t>(input.take_single_bytes());
  }
}

// The scan of bytes in memory; an empty span gives all counts zero.
detect_counts scan_bytes(std::span<const uint8_t> bytes);

}  // namespace detect
