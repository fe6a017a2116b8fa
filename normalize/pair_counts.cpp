/*
 * Counts the two-byte pairs of a text that may arrive in pieces of any size. A lead byte cut off
 * at the end of a piece waits in the tally for the next piece or for end_tally, so the places of
 * the cuts do not change the counts.
 */
#include "normalize/pair_counts.h"

#include <cstring>

#include "common/byte_runs.h"
#include "normalize/conversion_core.h"
#include "normalize/variant_table.h"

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
  // An empty piece leaves the held lead waiting. For pieces A4 40 A4 and 40, the second A4 is
  // held, then paired here with bytes[0], and the pair A4 40 stands at 2.
  if (tally.holds_lead && size > 0) {
    ++tally.count[pair_key(tally.lead, bytes[0])];
    ++tally.pair_count;
    tally.holds_lead = false;
    at = 1;
  }
  while (at < size) {
    at += common::count_single_bytes(bytes + at, size - at);
    if (at == size) break;
    if (at + 1 == size) {
      tally.holds_lead = true;
      tally.lead = bytes[at];
      break;
    }
    ++tally.count[pair_key(bytes[at], bytes[at + 1])];
    ++tally.pair_count;
    at += 2;
  }
}

// byte_count stays as it is, since the missing trail was not in the input.
void end_tally(pair_tally& tally) {
  if (!tally.holds_lead) return;
  ++tally.count[pair_key(tally.lead, missing_trail)];
  ++tally.pair_count;
  tally.holds_lead = false;
}

}  // namespace normalize
