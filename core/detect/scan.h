// The scan: lead bytes paired with the byte after them, counted into the
// lead byte and trail byte histograms until a counter would pass 1000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_runs.h"
#include "core/detect/places.h"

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

// One pair in the histograms: a counter that already stands at the limit
// sets stop_flag, and both tests run, so the other histogram still counts the
// pair. `checks` gives range(value, low, high, place), false when the check
// failed (the programs' checks end the run instead); the pair then stops the
// scan.
template <class checks>
bool count_pair(detect_counts& counts, uint8_t lead, uint8_t trail, checks& check) {
  if (!check.range(lead, 0x80, 0xFF, places::lead_index)) return false;
  uint16_t& lead_cell = counts.lead_count[lead - 0x80];
  if (lead_cell >= count_limit) {
    counts.stop_flag = true;
  } else {
    ++lead_cell;
    if (!check.range(lead_cell, 0, 65535, places::lead_counter)) return false;
  }
  if (!check.range(trail, 0x00, 0xFF, places::trail_index)) return false;
  uint16_t& trail_cell = counts.trail_count[trail];
  if (trail_cell >= count_limit) {
    counts.stop_flag = true;
  } else {
    ++trail_cell;
    if (!check.range(trail_cell, 0, 65535, places::trail_counter)) return false;
  }
  return true;
}

// The scan over any source of bytes. A source gives the first byte of each
// step, the end test after a lead byte, the trail byte, the end test after
// each step, and the single bytes it can hand over at once: those followed
// by a byte it already holds, so that each of their end tests is false. A
// source that is fed in pieces also says, before each step, whether it holds
// the bytes of a whole step (has_step); the others always do. False when a
// check failed.
template <class source, class checks>
bool scan(source& input, detect_counts& counts, checks& check) {
  // The two totals are counted here and stored at the end: kept in
  // `counts` they would be stored at every step, and each store might be to
  // the source's own position as far as the compiler can tell.
  int64_t total_bytes = counts.total_bytes;
  int64_t pair_count = counts.pair_count;
  bool passed = true;
  for (;;) {
    if (!input.has_step()) break;
    uint8_t first = input.read_first();
    ++total_bytes;
    if (first >= 0x80 && !input.at_end_after_lead()) {
      uint8_t trail = input.read_trail();
      ++total_bytes;
      ++pair_count;
      if (!count_pair(counts, first, trail, check)) {
        passed = false;
        break;
      }
    }
    if (input.at_end_after_step() || counts.stop_flag) break;
    total_bytes += static_cast<int64_t>(input.take_single_bytes());
  }
  counts.total_bytes = total_bytes;
  counts.pair_count = pair_count;
  return passed;
}

// Bytes in memory as the scan's source: all of the input, or with `more`
// one piece of it after which more bytes follow.
struct memory_source {
  std::span<const uint8_t> bytes;
  size_t position = 0;
  bool more = false;

  bool has_step() const {
    size_t held = bytes.size() - position;
    return !more || held >= 2 || (held == 1 && bytes[position] < 0x80);
  }
  uint8_t read_first() { return bytes[position++]; }
  bool at_end_after_lead() const { return position >= bytes.size(); }
  uint8_t read_trail() { return bytes[position++]; }
  bool at_end_after_step() const { return !more && position >= bytes.size(); }
  size_t take_single_bytes() {
    size_t held = bytes.size() - position;
    if (held < 2 || bytes[position] >= 0x80) return 0;
    size_t run = core::count_single_bytes(bytes.data() + position, held - 1);
    position += run;
    return run;
  }
};

// The highest of the counters.
inline uint16_t highest_count(const detect_counts& counts) {
  uint16_t highest = 0;
  for (uint16_t count : counts.lead_count)
    highest = count > highest ? count : highest;
  for (uint16_t count : counts.trail_count)
    highest = count > highest ? count : highest;
  return highest;
}

// The first blocks of bytes in memory, counted by their lead bytes while no
// counter can stand at the limit: a pair raises a counter by one at most,
// and a block has at most 32 pairs, so that from a counter's highest value
// the blocks up to the limit are counted without a test, and the highest is
// looked at again after them. Each block has a byte after it, for the trail
// byte of a lead byte at its end. The checks cannot fail on these pairs (the
// bytes and counters are in range). Gives where the scan goes on: after that
// trail byte, if the last block ended with a lead byte.
inline size_t count_first_blocks(std::span<const uint8_t> bytes, detect_counts& counts) {
  constexpr size_t block = core::block_bytes;
  constexpr int block_pairs = static_cast<int>(block / 2);
  size_t done = 0;
  core::lead_walk walk;
  int64_t pairs = 0;
  int room = 0;  // pairs that may be counted before the highest is looked at again
  while (bytes.size() - done > block) {
    if (room < block_pairs) {
      room = count_limit - highest_count(counts);
      if (room < block_pairs) break;
    }
    const uint8_t* at = bytes.data() + done;
    for (uint64_t leads = walk.next(core::high_bytes(at)); leads != 0; leads &= leads - 1) {
      // Both bytes read before either count is stored.
      const size_t pair = core::pair_index_at(at + std::countr_zero(leads));
      ++counts.lead_count[(pair & 0xFF) - 0x80];
      ++counts.trail_count[pair >> 8];
      ++pairs;
      --room;
    }
    done += block;
  }
  done += static_cast<size_t>(walk.trail_first);
  counts.total_bytes = static_cast<int64_t>(done);
  counts.pair_count = pairs;
  return done;
}

// The scan of bytes in memory, from counts started anew; an empty span gives
// all counts zero. False when a check failed.
template <class checks>
bool scan_bytes(std::span<const uint8_t> bytes, detect_counts& counts, checks& check) {
  start_counts(counts);
  if (bytes.empty()) return true;
  memory_source input{bytes, count_first_blocks(bytes, counts)};
  if (input.position == bytes.size()) return true;
  return scan(input, counts, check);
}

}  // namespace detect
