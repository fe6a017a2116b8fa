// Triage through the C interface as its users link it: the result of bytes
// and of pieces, the empty input, the arguments it refuses, reset, and the
// names of the families and reasons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/double_byte.h"

namespace {

// 我們的檔案。 in BIG5, four times.
const std::string big5_text = std::string("\xa7\xda\xad\xcc\xaa\xba\xc0\xc9\xae\xd7\xa1\x43") +
                              "\r\n" +
                              "\xa7\xda\xad\xcc\xaa\xba\xc0\xc9\xae\xd7\xa1\x43\r\n"
                              "\xa7\xda\xad\xcc\xaa\xba\xc0\xc9\xae\xd7\xa1\x43\r\n"
                              "\xa7\xda\xad\xcc\xaa\xba\xc0\xc9\xae\xd7\xa1\x43\r\n";

TEST(library_triage, GivesTheFamilyEncodingReasonAndTheDetectionOfTheBytes) {
  // The braces put the struct's size in its first member and zero the rest. The call needs that
  // size: a result left all zero is refused, as RefusesMissingObjectsAndBytes checks.
  dbt_triage_result result{sizeof result};
  ASSERT_EQ(dbt_triage(big5_text.data(), big5_text.size(), &result), DBT_OK);
  EXPECT_EQ(result.family, DBT_FAMILY_BIG5);
  EXPECT_STREQ(result.encoding, "big5");
  EXPECT_EQ(result.total_bytes, static_cast<int64_t>(big5_text.size()));
  // Each of the four lines holds six two-byte characters, 4 * 6 = 24; the CR LF pairs are not
  // counted.
  EXPECT_EQ(result.pair_count, 24);
  EXPECT_EQ(result.invalid[DBT_FAMILY_BIG5], 0);
  // -1 means no invalid byte was found, since 0 is a real offset, as the UTF-8 entry shows.
  EXPECT_EQ(result.first_invalid[DBT_FAMILY_BIG5], -1);
  EXPECT_EQ(result.first_invalid[DBT_FAMILY_UTF8], 0);  // A7 is no UTF-8 lead byte
  EXPECT_EQ(result.family_count, static_cast<size_t>(DBT_FAMILY_COUNT));
  // The arrays have room past the last family. A slot there holds 0 in first_invalid too, not -1,
  // so read only indexes below family_count.
  EXPECT_EQ(result.invalid[DBT_FAMILY_COUNT], 0);  // a slot of no family
  EXPECT_EQ(result.first_invalid[DBT_FAMILY_COUNT], 0);
  ASSERT_EQ(result.has_detection, 1);
  dbt_detection detection{};
  ASSERT_EQ(dbt_detect(big5_text.data(), big5_text.size(), &detection), DBT_OK);
  EXPECT_EQ(result.detection.big5_score, detection.big5_score);
  EXPECT_EQ(result.detection.verdict, detection.verdict);

  dbt_triager* triager = dbt_triager_new();
  ASSERT_NE(triager, nullptr);
  // One byte a call cuts every character between its lead and trail byte, so the triager must
  // carry the lead byte over to the next call.
  for (char byte : big5_text)
    ASSERT_EQ(dbt_triager_feed(triager, &byte, 1), DBT_OK);
  dbt_triage_result pieces{sizeof pieces};
  ASSERT_EQ(dbt_triager_result(triager, &pieces), DBT_OK);
  EXPECT_EQ(pieces.family, result.family);
  EXPECT_EQ(pieces.reason, result.reason);
  EXPECT_EQ(0, std::memcmp(pieces.invalid, result.invalid, sizeof result.invalid));
  // Back to a new one: nothing fed.
  dbt_triager_reset(triager);
  // The struct is passed again as the first call left it, so its size must still be acceptable.
  ASSERT_EQ(dbt_triager_result(triager, &pieces), DBT_OK);
  EXPECT_EQ(pieces.total_bytes, 0);
  dbt_triager_free(triager);
}

TEST(library_triage, NamesAnEmptyInputWithoutADetection) {
  dbt_triage_result result{sizeof result};
  // A null pointer is accepted only because the size is 0; with size 1 it is refused.
  ASSERT_EQ(dbt_triage(nullptr, 0, &result), DBT_OK);
  EXPECT_EQ(result.family, DBT_FAMILY_ASCII);
  EXPECT_EQ(result.reason, DBT_REASON_EMPTY);
  EXPECT_STREQ(result.encoding, "ascii");
  EXPECT_EQ(result.has_detection, 0);
}

TEST(library_triage, RefusesMissingObjectsAndBytes) {
  dbt_triage_result result{sizeof result};
  EXPECT_EQ(dbt_triage(nullptr, 1, &result), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_triage("a", 1, nullptr), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_triager_feed(nullptr, "a", 1), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_triager_result(nullptr, &result), DBT_BAD_ARGUMENT);
  // Every member is zero, the size included, so the valid text cannot be the cause of the refusal.
  dbt_triage_result unsized{};
  EXPECT_EQ(dbt_triage("a", 1, &unsized), DBT_BAD_ARGUMENT);
}

TEST(library_triage, NamesEachFamilyAndReason) {
  EXPECT_STREQ(dbt_family_name(DBT_FAMILY_UTF16), "UTF-16");
  EXPECT_STREQ(dbt_family_name(DBT_FAMILY_UNDECIDED), "undecided");
  // The count is one past the last family; such a value gives an empty string, not null.
  EXPECT_STREQ(dbt_family_name(static_cast<dbt_family>(DBT_FAMILY_COUNT)), "");
  EXPECT_STREQ(dbt_reason_name(DBT_REASON_TRAIL_BYTES), "trail-bytes");

  // Goes through every value below the count, so a reason added without a text fails here with its
  // number.
  for (int reason = 0; reason < DBT_REASON_COUNT; ++reason)
    EXPECT_GT(std::strlen(dbt_reason_text(static_cast<dbt_reason>(reason))), 10u) << reason;
}

}  // namespace
