// Triage through the C library: an input fed in the pieces that the fuzz
// bytes cut gives the result of one piece; the detection inside is
// dbt_detect's; a named encoding comes with no invalid sequence in its
// family (other's, UTF-7, with no byte above 0x7F); every control byte is
// counted; every reason and family is one of the lists.
//
// The fuzz bytes: a byte for the number of piece sizes (up to 7), the piece
// sizes (a byte each; 0 is an empty piece; they repeat until the input is
// used up), and the input.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/same_detection.h"
#include "lib/double_byte.h"

namespace {

using fuzz::check;
using fuzz::same_detection;

bool same_result(const dbt_triage_result& a, const dbt_triage_result& b) {
  return a.family == b.family && a.reason == b.reason && std::strcmp(a.encoding, b.encoding) == 0 &&
         a.total_bytes == b.total_bytes && a.pair_count == b.pair_count &&
         a.low_trail_count == b.low_trail_count && a.family_count == b.family_count &&
         a.control_count == b.control_count &&
         std::memcmp(a.invalid, b.invalid, sizeof a.invalid) == 0 &&
         std::memcmp(a.first_invalid, b.first_invalid, sizeof a.first_invalid) == 0 &&
         a.has_detection == b.has_detection &&
         (!a.has_detection || same_detection(a.detection, b.detection));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_bytes bytes(data, size);
  std::vector<uint8_t> sizes(bytes.take_byte() % 8);
  for (uint8_t& piece : sizes)
    piece = bytes.take_byte();
  const std::string input = bytes.rest();

  dbt_triage_result whole{sizeof whole};
  check(dbt_triage(input.data(), input.size(), &whole) == DBT_OK, "triage succeeds");
  dbt_triager* triager = dbt_triager_new();
  check(triager != nullptr, "a triager is made");
  size_t at = 0;
  for (size_t i = 0; at < input.size(); ++i) {
    size_t piece = sizes.empty() ? input.size() : sizes[i % sizes.size()];
    if (i > 4 * input.size() + 8) piece = input.size();  // a round of empty pieces only
    piece = std::min(piece, input.size() - at);
    check(dbt_triager_feed(triager, input.data() + at, piece) == DBT_OK, "every feed succeeds");
    at += piece;
  }
  dbt_triage_result pieces{sizeof pieces};
  check(dbt_triager_result(triager, &pieces) == DBT_OK, "the result of the pieces is there");
  dbt_triager_free(triager);
  check(same_result(whole, pieces), "the pieces give the result of one piece");

  const int family = whole.family, reason = whole.reason;
  check(family >= 0 && family < DBT_FAMILY_COUNT, "the family is one of the list");
  check(reason >= 0 && reason < DBT_REASON_COUNT, "the reason is one of the list");
  check(whole.total_bytes == static_cast<int64_t>(input.size()), "every byte is read");
  // Other names UTF-7 alone, which has no invalid counts of its own.
  if (whole.encoding[0] != '\0' && whole.family != DBT_FAMILY_OTHER)
    check(whole.invalid[whole.family] == 0, "a named encoding: no invalid sequence in its family");
  if (whole.family == DBT_FAMILY_OTHER && whole.encoding[0] != '\0')
    check(std::strcmp(whole.encoding, "utf-7") == 0 && whole.invalid[DBT_FAMILY_ASCII] == 0,
          "other names only UTF-7, of 7-bit bytes");
  int64_t controls = 0;
  for (const char byte : input) {
    const auto value = static_cast<uint8_t>(byte);
    controls += (value < 0x20 && value != '\t' && value != '\n' && value != '\f' && value != '\r' &&
                 value != 0x1B) ||
                value == 0x7F;
  }
  check(whole.control_count == controls, "every control byte is counted");
  dbt_detection detection{};
  const dbt_status detected = dbt_detect(input.data(), input.size(), &detection);
  check(whole.has_detection == (detected == DBT_OK), "a detection wherever dbt_detect gives one");
  if (whole.has_detection)
    check(same_detection(whole.detection, detection), "the detection is dbt_detect's");
  return 0;
}
