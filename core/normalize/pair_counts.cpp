/*
 * Tallies a text fed in pieces cut at any byte: start_tally first, tally_pairs for each piece in
 * text order, then end_tally, with an unfinished pair carried between calls in the tally.
 */
#include "core/normalize/pair_counts.h"

#include <cstring>

#include "core/byte_runs.h"
#include "core/normalize/pass.h"
#include "core/normalize/variant_table.h"

namespace normalize {

void start_tally(pair_tally& tally) {
  std::memset(tally.count, 0, sizeof tally.count);
  tally.byte_count = 0;
  tally.pair_count = 0;
  tally.holds_lead = false;
  tally.lead = 0;
}

void tally_pairs(pair_tally& tally, std::span<const uint8_t> piece) {
  const uint8_t* bytes = piece.data();
  const size_t size = piece.size();
  tally.byte_count += static_cast<int64_t>(size);
  size_t at = 0;
  // An empty piece leaves the lead waiting. Otherwise byte 0 is its trail even from 0x80 up:
  // pieces 41 B0 and B1 42 count the pair B0 B1, and scanning resumes at 42.
  if (tally.holds_lead && size > 0) {
    ++tally.count[core::pair_index(tally.lead, bytes[0])];
    ++tally.pair_count;
    tally.holds_lead = false;
    at = 1;
  }
  while (at < size) {
    uint8_t first = bytes[at];
    if (first >= 0x80) {
      if (at + 1 == size) {
        tally.holds_lead = true;
        tally.lead = first;
        break;
      }
      ++tally.count[core::pair_index(first, bytes[at + 1])];
      ++tally.pair_count;
      at += 2;
      continue;
    }
    // The byte here is below 0x80, so the run is at least one long and the loop advances.
    at += core::count_single_bytes(bytes + at, size - at);
  }
}

void end_tally(pair_tally& tally) {
  if (!tally.holds_lead) return;
  // byte_count stays as it is, since the filled-in trail is no byte of the text.
  ++tally.count[core::pair_index(tally.lead, missing_trail)];
  ++tally.pair_count;
  tally.holds_lead = false;
}

}  // namespace normalize
