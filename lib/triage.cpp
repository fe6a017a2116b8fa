// Triage over bytes in memory: the scan of every byte and the detection of
// the same bytes, whole or fed in pieces, and the decision drawn from both.
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "core/triage/decision.h"
#include "core/triage/scan.h"
#include "lib/double_byte.h"
#include "lib/grown_results.h"

// Two views of the same bytes, which must be started, fed and reset together or the decision would
// mix different inputs. The triager owns the detector.
struct dbt_triager {
  triage::scan_state scan;
  dbt_detector* detector;
};

namespace {

// Maps by name, not by number, so the two enumerations may be numbered differently. A value that
// is neither Big5 nor GB counts as undecided.
detect::verdict verdict_of(const dbt_detection& detection) {
  switch (detection.verdict) {
    case DBT_VERDICT_BIG5:
      return detect::verdict::big5;
    case DBT_VERDICT_GB:
      return detect::verdict::gb;
    case DBT_VERDICT_UNDECIDED:
      break;
  }
  return detect::verdict::undecided;
}

// The result from the scan's counts and the detection's status and result,
// into the caller's `result`; with a failed check, only the detection's
// failure.
dbt_status result_of(const triage::scan_counts& counts, dbt_status detected,
                     const dbt_detection& detection, dbt_triage_result* result) {
  if (!library::takes_result(result)) return DBT_BAD_ARGUMENT;
  dbt_triage_result filled{};
  // Empty input is no failure here: it goes on without a detection and ends with DBT_OK. Other
  // statuses return at once, with every field but the failure and the size left zero.
  if (detected != DBT_OK && detected != DBT_EMPTY_INPUT) {
    filled.detection.failure = detection.failure;
    library::give_result(filled, result);
    return detected;
  }
  filled.has_detection = detected == DBT_OK ? 1 : 0;
  if (filled.has_detection) filled.detection = detection;
  // The scan's counts always take part; the detection adds its verdict only if there is one, and
  // undecided stands in for it otherwise.
  const triage::decision decision = triage::decide(
      counts, filled.has_detection ? verdict_of(detection) : detect::verdict::undecided);
  filled.family = static_cast<dbt_family>(decision.family);
  filled.reason = static_cast<dbt_reason>(decision.reason);
  const std::string_view name = triage::encoding_name(decision.encoding);
  // Copies no closing zero: the bytes after the name are zero because `filled` starts zeroed. The
  // name must therefore be shorter than the field.
  std::memcpy(filled.encoding, name.data(), name.size());
  filled.total_bytes = counts.bytes;
  filled.pair_count = counts.pairs;
  filled.low_trail_count = counts.low_trails;
  filled.family_count = DBT_FAMILY_COUNT;
  // The scan keeps four separate control counts; the result gives only their sum.
  filled.control_count =
      counts.control[0] + counts.control[1] + counts.control[2] + counts.control[3];
  // Each family is asked for in turn, whichever one was decided on, so a caller can see how the
  // others fared. The family's number is the index in both arrays, and family_count says how many
  // entries are filled.
  for (int f = 0; f < DBT_FAMILY_COUNT; ++f) {
    const triage::family_invalid bad =
        triage::invalid_in_family(counts, static_cast<triage::family>(f));
    filled.invalid[f] = bad.count;
    filled.first_invalid[f] = bad.first;
  }
  library::give_result(filled, result);
  return DBT_OK;
}

}  // namespace

// The enumerations of the header and of the core name the same things.
static_assert(DBT_FAMILY_COUNT == triage::families);
static_assert(DBT_FAMILY_COUNT <= DBT_FAMILY_SLOTS);
// Families and reasons are cast by number in result_of and in the name functions, so both lists
// must keep the same order. The asserts pin the counts and selected members; compare the rest by
// hand when adding one.
static_assert(DBT_REASON_COUNT == triage::reasons);
static_assert(DBT_FAMILY_UNDECIDED == static_cast<int>(triage::family::undecided));
static_assert(DBT_FAMILY_EUC_KR == static_cast<int>(triage::family::euc_kr));
static_assert(DBT_REASON_INVALID_EVERYWHERE ==
              static_cast<int>(triage::reason::invalid_everywhere));
static_assert(DBT_REASON_PROFILE_AGREES == static_cast<int>(triage::reason::profile_agrees));
static_assert(DBT_REASON_NUL_RUNS == static_cast<int>(triage::reason::nul_runs));

extern "C" {

dbt_status dbt_triage(const void* data, size_t size, dbt_triage_result* result) {
  if (data == nullptr && size > 0) return DBT_BAD_ARGUMENT;
  // result_of checks this too, but only after the bytes have been read; asking here refuses an
  // unfit struct before the work of scan and detection.
  if (!library::takes_result(result)) return DBT_BAD_ARGUMENT;
  triage::scan_state scan;
  triage::start_scan(scan);
  // Scan and detection each go over the bytes on their own, and result_of joins them. A null
  // `data` of size 0 gets this far as an empty piece.
  triage::scan_piece(scan, {static_cast<const uint8_t*>(data), size});
  dbt_detection detection;
  const dbt_status detected = dbt_detect(data, size, &detection);
  return result_of(triage::counts_so_far(scan), detected, detection, result);
}

dbt_triager* dbt_triager_new(void) {
  auto* triager = new (std::nothrow) dbt_triager;
  if (triager == nullptr) return nullptr;
  triager->detector = dbt_detector_new();
  // A triager without a detector is never handed out, so the other functions use `detector`
  // without testing it.
  if (triager->detector == nullptr) {
    delete triager;
    return nullptr;
  }
  triage::start_scan(triager->scan);
  return triager;
}

void dbt_triager_free(dbt_triager* triager) {
  // Needed because the detector is read from the triager before the delete, which alone would
  // accept null.
  if (triager == nullptr) return;
  dbt_detector_free(triager->detector);
  delete triager;
}

void dbt_triager_reset(dbt_triager* triager) {
  if (triager == nullptr) return;
  triage::start_scan(triager->scan);
  dbt_detector_reset(triager->detector);
}

dbt_status dbt_triager_feed(dbt_triager* triager, const void* data, size_t size) {
  if (triager == nullptr || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  triage::scan_piece(triager->scan, {static_cast<const uint8_t*>(data), size});
  // The scan gives no status of its own, so the caller gets the detector's. The piece has been
  // counted by the scan by then.
  return dbt_detector_feed(triager->detector, data, size);
}

// Works from the counts so far and leaves the scan as it is. An unfit `result` is refused in
// result_of, after the detector has been asked.
dbt_status dbt_triager_result(const dbt_triager* triager, dbt_triage_result* result) {
  if (triager == nullptr) return DBT_BAD_ARGUMENT;
  dbt_detection detection;
  const dbt_status detected = dbt_detector_result(triager->detector, &detection);
  return result_of(triage::counts_so_far(triager->scan), detected, detection, result);
}

const char* dbt_family_name(dbt_family family) {
  // As a number: a caller may pass any value.
  const int number = family;
  if (number < 0 || number >= DBT_FAMILY_COUNT) return "";
  // Gives the bare pointer of the core's view, so the names must be followed by a zero byte; the
  // same goes for the reason names and texts below. A number out of range gives an empty string,
  // not null.
  return triage::family_name(static_cast<triage::family>(family)).data();
}

const char* dbt_reason_name(dbt_reason reason) {
  const int number = reason;
  if (number < 0 || number >= DBT_REASON_COUNT) return "";
  return triage::reason_name(static_cast<triage::reason>(reason)).data();
}

const char* dbt_reason_text(dbt_reason reason) {
  const int number = reason;
  if (number < 0 || number >= DBT_REASON_COUNT) return "";
  return triage::reason_text(static_cast<triage::reason>(reason)).data();
}

}  // extern "C"
