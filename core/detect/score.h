// Cosine similarity of the lead byte histogram with both profiles, and
// the verdict drawn from the two scores.
#pragma once

#include <cmath>
#include <string_view>

#include "core/detect/places.h"
#include "core/detect/profiles.h"
#include "core/detect/scan.h"

namespace detect {

enum class verdict { big5, gb, undecided };

struct detect_scores {
  double pair_ratio;
  double big5_score;
  double gb_score;
  detect::verdict verdict;
};

// The scores of `counts`, whose total_bytes is at least 1. `checks` gives
// quotient(dividend, divisor, place, result), false when the check of the
// divisor failed (the programs' checks end the run instead); false then.
template <class checks>
bool score(const detect_counts& counts, checks& check, detect_scores& result) {
  // Every product and sum is a whole number below 2^27: exact in double,
  // whatever the order of adding.
  double big5_dot = 0, gb_dot = 0, big5_weight_sq = 0, gb_weight_sq = 0, count_sq = 0;
  for (int i = 0; i < lead_byte_values; ++i) {
    double c = counts.lead_count[i];
    double a = big5_profile[i];
    double g = gb_profile[i];
    big5_dot += c * a;
    gb_dot += c * g;
    big5_weight_sq += a * a;
    gb_weight_sq += g * g;
    count_sq += c * c;
  }
  result = {};
  if (count_sq > 0) {
    if (!check.quotient(big5_dot, std::sqrt(big5_weight_sq * count_sq), places::big5_division,
                        result.big5_score) ||
        !check.quotient(gb_dot, std::sqrt(gb_weight_sq * count_sq), places::gb_division,
                        result.gb_score))
      return false;
  }
  if (!check.quotient(static_cast<double>(counts.pair_count),
                      static_cast<double>(counts.total_bytes), places::ratio_division,
                      result.pair_ratio))
    return false;
  if (result.big5_score >= 0.7 && result.gb_score < 0.4) {
    result.verdict = verdict::big5;
  } else if (result.gb_score >= 0.7 && result.big5_score < 0.4) {
    result.verdict = verdict::gb;
  } else {
    result.verdict = verdict::undecided;
  }
  return true;
}

// " - BIG5 - ", " - GB   - " or " - ???  - ".
std::string_view verdict_text(verdict v);

}  // namespace detect
