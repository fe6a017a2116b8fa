/*
 * Rates the lead byte histogram against two profiles and turns the two scores into a verdict and
 * its ten-character text. One pass gathers the dot products and squared lengths, the divisions
 * make cosines of them, and the thresholds come last. The trail byte histogram plays no part.
 */
#include "detect/score.h"

#include <cmath>

#include "common/frame.h"
#include "detect/places.h"
#include "detect/profiles.h"

namespace detect {
detect_scores score(const detect_counts& counts) {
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
  detect_scores result{};
  // With no lead byte counted the divisor would be 0; both scores then keep the 0 they start with,
  // and the verdict is undecided.
  if (count_sq > 0) {
    result.big5_score =
        common::divide_real(big5_dot, std::sqrt(big5_weight_sq * count_sq), places::big5_division);
    result.gb_score =
        common::divide_real(gb_dot, std::sqrt(gb_weight_sq * count_sq), places::gb_division);
  }
  result.pair_ratio =
      common::divide_real(static_cast<double>(counts.pair_count),
                          static_cast<double>(counts.total_bytes), places::ratio_division);
  // One score must reach 0.7 while the other stays below 0.4: 0.8 against 0.5 is undecided.
  if (result.big5_score >= 0.7 && result.gb_score < 0.4) {
    result.verdict = verdict::big5;
  } else if (result.gb_score >= 0.7 && result.big5_score < 0.4) {
    result.verdict = verdict::gb;
  } else {
    result.verdict = verdict::undecided;
  }
  return result;
}

std::string_view verdict_text(verdict v) {
  switch (v) {
    case verdict::big5:
      return " - BIG5 - ";
    case verdict::gb:
      return " - GB   - ";
    case verdict::undecided:
      break;
  }
  return " - ???  - ";
}

}  // namespace detect
