// The library's detections compared field by field, for the targets that
// check one way of detecting against another.
#pragma once

#include <cstring>

#include "lib/double_byte.h"

namespace fuzz {

inline bool same_detection(const dbt_detection& a, const dbt_detection& b) {
  return a.total_bytes == b.total_bytes && a.pair_count == b.pair_count &&
         a.pair_ratio == b.pair_ratio && a.big5_score == b.big5_score && a.gb_score == b.gb_score &&
         a.verdict == b.verdict && a.stopped == b.stopped &&
         std::memcmp(a.lead_count, b.lead_count, sizeof a.lead_count) == 0 &&
         std::memcmp(a.trail_count, b.trail_count, sizeof a.trail_count) == 0;
}

}  // namespace fuzz
