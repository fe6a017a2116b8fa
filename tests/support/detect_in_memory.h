// The detector's scan and scores over bytes in memory, with the checks the
// program makes, for tests that look at the counts themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/frame.h"
#include "detect/scan.h"
#include "detect/score.h"

namespace test_support {

inline detect::detect_counts scanned(std::string_view bytes) {
  common::frame_checks checks;
  detect::detect_counts counts;
  detect::scan_bytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, counts,
                     checks);
  return counts;
}

inline detect::detect_scores scored(const detect::detect_counts& counts) {
  common::frame_checks checks;
  detect::detect_scores scores;
  detect::score(counts, checks, scores);
  return scores;
}

}  // namespace test_support
