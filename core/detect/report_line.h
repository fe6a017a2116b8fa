// The report line of enc_detect: the byte count (width 5), a blank, the
// pair count (width 5) and the pair ratio; a blank and the two scores; the
// verdict; the name; the line end: five write statements. The numbers with
// fractions have width 8 and 4 decimals.
#pragma once

#include <string_view>

#include "core/detect/places.h"
#include "core/detect/scan.h"
#include "core/detect/score.h"

namespace detect {

// Writes the line through `text`, which gives write_integer(value, width),
// write_char(character), write_real(value, width, decimals),
// write_string(bytes), end_write(place) and end_line(place).
template <class text_out>
void write_report_line(text_out& text, const detect_counts& counts, const detect_scores& scores,
                       std::string_view name) {
  text.write_integer(counts.total_bytes, 5);
  text.write_char(' ');
  text.write_integer(counts.pair_count, 5);
  text.write_real(scores.pair_ratio, 8, 4);
  text.end_write(places::report_counts);

  text.write_char(' ');
  text.write_real(scores.big5_score, 8, 4);
  text.write_real(scores.gb_score, 8, 4);
  text.end_write(places::report_scores);

  text.write_string(verdict_text(scores.verdict));
  text.end_write(places::report_verdict);

  text.write_string(name);
  text.end_write(places::report_name);

  text.end_line(places::report_line_end);
}

}  // namespace detect
