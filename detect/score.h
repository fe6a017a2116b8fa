// Cosine similarity of the lead byte histogram with both profiles, and
// the verdict drawn from the two scores.
#pragma once

#include <string_view>

#include "detect/scan.h"

namespace detect {

enum class verdict { big5, gb, undecided };

struct detect_scores {
  double pair_ratio;
  double big5_score;
  double gb_score;
  detect::verdict verdict;
};

// `counts.total_bytes` is at least 1.
detect_scores score(const detect_counts& counts);

// " - BIG5 - ", " - GB   - " or " - ???  - ".
std::string_view verdict_text(verdict v);

}  // namespace detect
