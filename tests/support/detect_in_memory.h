// The detector's scan and scores over bytes in memory, with the checks the
// program makes, for tests that look at the counts themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/detect/scan.h"
#include "core/detect/score.h"
#include "runtime/frame.h"

namespace test_support {

inline detect::detect_counts scanned(std::string_view bytes) {
  runtime::frame_checks checks;
  detect::detect_counts counts;
  detect::scan_bytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, counts,
                     checks);
  return counts;
}

inline detect::detect_scores scored(const detect::detect_counts& counts) {
  runtime::frame_checks checks;
  detect::detect_scores scores;
  detect::score(counts, checks, scores);
  return scores;
}

}  // namespace test_support
