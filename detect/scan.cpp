/*
 * Counts a span held in memory by giving the shared scan loop a source that only moves a position
 * forward.
 */
#include "detect/scan.h"

#include <cstring>

namespace detect {
namespace {

struct memory_source {
  std::span<const uint8_t> bytes;
  size_t position = 0;

  uint8_t read_first() { return bytes[position++]; }
  bool at_end_after_lead() const { return position >= bytes.size(); }
  uint8_t read_trail() { return bytes[position++]; }
  bool at_end_after_step() const { return position >= bytes.size(); }
  // Offers all but the last byte, so a later byte is still there for the next read_first: with 5
  // bytes left, at most 4 go.
  size_t take_single_bytes() {
    size_t held = bytes.size() - position;
    if (held < 2) return 0;
    size_t run = common::count_single_bytes(bytes.data() + position, held - 1);
    position += run;
    return run;
  }
};

}  // namespace

void start_counts(detect_counts& counts) {
  std::memset(counts.lead_count, 0, sizeof counts.lead_count);
  std::memset(counts.trail_count, 0, sizeof counts.trail_count);
  counts.total_bytes = 0;
  counts.pair_count = 0;
  counts.stop_flag = false;
}

detect_counts scan_bytes(std::span<const uint8_t> bytes) {
  detect_counts counts;
  start_counts(counts);
  // The scan reads before its first end test, so an empty span must not reach it.
  if (bytes.empty()) return counts;
  memory_source input{bytes};
  scan(input, counts);
  return counts;
}

}  // namespace detect
