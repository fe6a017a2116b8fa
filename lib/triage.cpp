// Triage over bytes in memory: the scan of every byte and the detection of
// the same bytes, whole or fed in pieces, and the decision drawn from both.
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "core/triage/decision.h"
#include "core/triage/scan.h"
#include "lib/double_byte.h"

struct dbt_triage_state {
  triage::scan_state scan;
  dbt_detector* detector;
};

namespace {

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

// The result from the scan's counts and the detection's status and result.
dbt_status result_of(const triage::scan_counts& counts, dbt_status detected,
                     const dbt_detection& detection, dbt_triage_result* result) {
  if (detected != DBT_OK && detected != DBT_EMPTY_INPUT) return detected;
  *result = {};
  result->has_detection = detected == DBT_OK ? 1 : 0;
  if (result->has_detection) result->detection = detection;
  const triage::decision decision = triage::decide(
      counts, result->has_detection ? verdict_of(detection) : detect::verdict::undecided);
  result->family = static_cast<dbt_family>(decision.family);
  result->reason = static_cast<dbt_reason>(decision.reason);
  const std::string_view name = triage::encoding_name(decision.encoding);
  std::memcpy(result->encoding, name.data(), name.size());
  result->total_bytes = counts.bytes;
  result->pair_count = counts.pairs;
  result->low_trail_count = counts.low_trails;
  result->control_count =
      counts.control[0] + counts.control[1] + counts.control[2] + counts.control[3];
  for (int f = 0; f < DBT_FAMILY_COUNT; ++f) {
    const triage::family_invalid bad =
        triage::invalid_in_family(counts, static_cast<triage::family>(f));
    result->invalid[f] = bad.count;
    result->first_invalid[f] = bad.first;
  }
  return DBT_OK;
}

}  // namespace

// The enumerations of the header and of the core name the same things.
static_assert(DBT_FAMILY_COUNT == triage::families);
static_assert(DBT_REASON_COUNT == triage::reasons);
static_assert(DBT_FAMILY_UNDECIDED == static_cast<int>(triage::family::undecided));
static_assert(DBT_FAMILY_EUC_KR == static_cast<int>(triage::family::euc_kr));
static_assert(DBT_REASON_INVALID_EVERYWHERE ==
              static_cast<int>(triage::reason::invalid_everywhere));
static_assert(DBT_REASON_PROFILE_AGREES == static_cast<int>(triage::reason::profile_agrees));
static_assert(DBT_REASON_NUL_RUNS == static_cast<int>(triage::reason::nul_runs));

extern "C" {

dbt_status dbt_triage_bytes(const void* data, size_t size, dbt_triage_result* result) {
  if (result == nullptr || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  triage::scan_state scan;
  triage::start_scan(scan);
  triage::scan_piece(scan, {static_cast<const uint8_t*>(data), size});
  dbt_detection detection;
  const dbt_status detected = dbt_detect(data, size, &detection);
  return result_of(triage::counts_so_far(scan), detected, detection, result);
}

dbt_triage_state* dbt_triage_new(void) {
  auto* triage = new (std::nothrow) dbt_triage_state;
  if (triage == nullptr) return nullptr;
  triage->detector = dbt_detector_new();
  if (triage->detector == nullptr) {
    delete triage;
    return nullptr;
  }
  triage::start_scan(triage->scan);
  return triage;
}

void dbt_triage_free(dbt_triage_state* triage) {
  if (triage == nullptr) return;
  dbt_detector_free(triage->detector);
  delete triage;
}

void dbt_triage_reset(dbt_triage_state* triage) {
  if (triage == nullptr) return;
  triage::start_scan(triage->scan);
  dbt_detector_reset(triage->detector);
}

dbt_status dbt_triage_feed(dbt_triage_state* triage, const void* data, size_t size) {
  if (triage == nullptr || (data == nullptr && size > 0)) return DBT_BAD_ARGUMENT;
  triage::scan_piece(triage->scan, {static_cast<const uint8_t*>(data), size});
  return dbt_detector_feed(triage->detector, data, size);
}

dbt_status dbt_triage_so_far(const dbt_triage_state* triage, dbt_triage_result* result) {
  if (triage == nullptr || result == nullptr) return DBT_BAD_ARGUMENT;
  dbt_detection detection;
  const dbt_status detected = dbt_detector_result(triage->detector, &detection);
  return result_of(triage::counts_so_far(triage->scan), detected, detection, result);
}

const char* dbt_family_name(dbt_family family) {
  // As a number: a caller may pass any value.
  const int number = family;
  if (number < 0 || number >= DBT_FAMILY_COUNT) return "";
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
