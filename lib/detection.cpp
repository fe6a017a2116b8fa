// Detection over bytes in memory: the scan and scores of enc_detect, whole
// or fed in pieces, and its report line.
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "core/detect/real_text.h"
#include "core/detect/report_line.h"
#include "core/detect/scan.h"
#include "core/detect/score.h"
#include "lib/bounded_text.h"
#include "lib/double_byte.h"
#include "lib/status_checks.h"

// What one feed leaves for the next: counts and checks build up over the pieces, and failed makes
// later feeds refuse. The value of lead matters only while holds_lead is true.
struct dbt_detector {
  detect::detect_counts counts;
  library::status_checks checks;
  bool failed;
  bool holds_lead;  // a lead byte ended the last piece; its trail byte is to come
  uint8_t lead;
};

namespace {

std::span<const uint8_t> bytes_of(const void* data, size_t size) {
  return {static_cast<const uint8_t*>(data), size};
}

// Scans a piece after which more bytes may follow; false when a check failed.
bool scan_piece(dbt_detector& detector, std::span<const uint8_t> bytes) {
  detect::memory_source piece{bytes, 0, true};
  if (!detect::scan(piece, detector.counts, detector.checks)) return false;
  // An unread byte without a stop is a final lead byte whose pair is still open. After the piece
  // 41 A4, position stands at A4, which is kept for the next feed or for the result.
  if (!detector.counts.stop_flag && piece.position < bytes.size()) {
    detector.holds_lead = true;
    detector.lead = bytes[piece.position];
  }
  return true;
}

// The counts and, where every check passed, the scores.
dbt_status result_of(const detect::detect_counts& counts, library::status_checks& checks,
                     dbt_detection* result) {
  *result = {};
  // The counts are filled in before any return, so an empty input or a failed check still comes
  // with them; the scores stay 0 in those cases.
  result->total_bytes = counts.total_bytes;
  result->pair_count = counts.pair_count;
  result->stopped = counts.stop_flag ? 1 : 0;
  std::memcpy(result->lead_count, counts.lead_count, sizeof result->lead_count);
  std::memcpy(result->trail_count, counts.trail_count, sizeof result->trail_count);
  detect::detect_scores scores;
  // A failure recorded by the scan skips the scoring, and one met inside score falls through to
  // the same return below.
  if (checks.failure.code == 0) {
    if (counts.total_bytes == 0) return DBT_EMPTY_INPUT;
    if (detect::score(counts, checks, scores)) {
      result->pair_ratio = scores.pair_ratio;
      result->big5_score = scores.big5_score;
      result->gb_score = scores.gb_score;
      result->verdict = scores.verdict == detect::verdict::big5 ? DBT_VERDICT_BIG5
                        : scores.verdict == detect::verdict::gb ? DBT_VERDICT_GB
                                                                : DBT_VERDICT_UNDECIDED;
      return DBT_OK;
    }
  }
  result->failure = checks.failure;
  return DBT_CHECK_FAILED;
}

// The report line's statements into caller storage.
struct line_text {
  // Held by reference, so the text must outlive this writer.
  library::bounded_text& text;

  void write_integer(int64_t value, int width) { text.put_integer(value, width); }
  void write_char(char character) { text.put({&character, 1}); }
  void write_real(double value, int width, int decimals) {
    char digits[detect::real_text_capacity];
    text.put_padded({digits, detect::format_real(value, decimals, digits)}, width);
  }
  void write_string(std::string_view bytes) { text.put(bytes); }
  // Each write goes straight into the text, so the end of a statement has nothing left to do, and
  // the failure place goes unused.
  void end_write(core::failure_place) {}
  void end_line(core::failure_place) { text.put("\r\n"); }
};

}  // namespace

extern "C" {

// Null data is accepted with size 0 and ends in DBT_EMPTY_INPUT.
dbt_status dbt_detect(const void* data, size_t size, dbt_detection* result) {
  if (result == nullptr || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  library::status_checks checks;
  detect::detect_counts counts;
  // A failed check stays recorded in checks, where result_of looks for it.
  detect::scan_bytes(bytes_of(data, size), counts, checks);
  return result_of(counts, checks, result);
}

dbt_detector* dbt_detector_new(void) {
  // With nothrow, lack of memory gives null rather than an exception across the C interface. The
  // reset is needed because new leaves failed and holds_lead unset.
  auto* detector = new (std::nothrow) dbt_detector;
  if (detector != nullptr) dbt_detector_reset(detector);
  return detector;
}

// Null is allowed, as delete does nothing with it.
void dbt_detector_free(dbt_detector* detector) {
  delete detector;
}

// Clears all that a feed looks at, so a detector that has stopped or failed can start on a new
// input.
void dbt_detector_reset(dbt_detector* detector) {
  if (detector == nullptr) return;
  detect::start_counts(detector->counts);
  detector->checks = {};
  detector->failed = false;
  detector->holds_lead = false;
  detector->lead = 0;
}

// Joins the pieces as if they were one input. After a stop, further pieces are accepted with
// DBT_OK but not counted; after a failed check they are refused until a reset.
dbt_status dbt_detector_feed(dbt_detector* detector, const void* data, size_t size) {
  if (detector == nullptr || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  if (detector->failed) return DBT_CHECK_FAILED;
  std::span<const uint8_t> bytes = bytes_of(data, size);
  // An empty piece returns here and leaves a held lead byte waiting.
  if (detector->counts.stop_flag || bytes.empty()) return DBT_OK;
  if (detector->holds_lead) {
    // The lead byte held back and the first byte of this piece are a pair.
    const uint8_t pair[2] = {detector->lead, bytes[0]};
    // Cleared before the scans, since the rest of the piece may set it again: with A4 held, the
    // piece 40 A4 completes the pair A4 40 and then holds the new A4.
    detector->holds_lead = false;
    bytes = bytes.subspan(1);
    if (!scan_piece(*detector, pair)) {
      detector->failed = true;
      return DBT_CHECK_FAILED;
    }
    // The whole scan would have ended at this pair, so the rest of the piece must stay uncounted.
    if (detector->counts.stop_flag) return DBT_OK;
  }
  if (!scan_piece(*detector, bytes)) {
    detector->failed = true;
    return DBT_CHECK_FAILED;
  }
  return DBT_OK;
}

// Gives 1 once further feeds can add nothing, after a failure as well as a stop; null gives 0.
int dbt_detector_done(const dbt_detector* detector) {
  return detector != nullptr && (detector->counts.stop_flag || detector->failed) ? 1 : 0;
}

dbt_status dbt_detector_result(const dbt_detector* detector, dbt_detection* result) {
  if (detector == nullptr || result == nullptr) return DBT_BAD_ARGUMENT;
  // Works on copies, so a result can be taken between feeds: the detector keeps its held lead
  // byte, which the next feed may still pair.
  detect::detect_counts counts = detector->counts;
  library::status_checks checks = detector->checks;
  if (!detector->failed && detector->holds_lead) {
    // The input ends in a lead byte without its trail byte.
    const uint8_t last[1] = {detector->lead};
    // Here the end is final, unlike in scan_piece, so the lead byte counts alone: the input 41 A4
    // gives 2 bytes and no pair.
    detect::memory_source rest{last};
    detect::scan(rest, counts, checks);
  }
  return result_of(counts, checks, result);
}

// Gives the line's full length even when it does not fit in `room`, so a caller can measure first
// and then call again; bad arguments give 0.
size_t dbt_report_line(const dbt_detection* detection, const char* name, size_t name_size,
                       char* out, size_t room) {
  if (detection == nullptr || (name == nullptr && name_size > 0)) return 0;
  detect::detect_counts counts{};
  counts.total_bytes = detection->total_bytes;
  counts.pair_count = detection->pair_count;
  detect::detect_scores scores{detection->pair_ratio, detection->big5_score, detection->gb_score,
                               detection->verdict == DBT_VERDICT_BIG5 ? detect::verdict::big5
                               : detection->verdict == DBT_VERDICT_GB ? detect::verdict::gb
                                                                      : detect::verdict::undecided};
  std::string_view name_bytes(name, name_size);
  // A line above short_text bytes that fits in `room` runs this twice, to measure and then to
  // write, so both runs must produce the same text.
  return library::write_measured(out, room, [&](library::bounded_text& text) {
    line_text line{text};
    detect::write_report_line(line, counts, scores, name_bytes);
  });
}

}  // extern "C"
