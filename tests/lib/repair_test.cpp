// Repair through the C interface as its users link it: a garbled text fed
// whole and in pieces cut inside characters, the text, spans and losses in
// bytes and characters, the one call with its room, the result's size, and
// what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/double_byte.h"

namespace {

// 文件 and 不存在 written in UTF-8, read as GBK (the lone last byte of 在 became
// U+FFFD), saved again as UTF-8.
const std::string garbled =
    "ok \xe9\x8f\x82\xe5\x9b\xa6\xe6\xac\xa2 and \xe6\xb6\x93\xe5\xb6\x85"
    "\xe7\x93\xa8\xe9\x8d\xa6\xef\xbf\xbd end";
const std::string repaired =
    "ok \xe6\x96\x87\xe4\xbb\xb6 and \xe4\xb8\x8d\xe5\xad\x98\xef\xbf\xbd end";

dbt_repair_result result_of(dbt_repairer* repairer) {
  dbt_repair_result result{};
  result.size = sizeof result;
  EXPECT_EQ(dbt_repairer_result(repairer, &result), DBT_OK);
  return result;
}

std::string text_of(const dbt_repairer* repairer) {
  std::string text(dbt_repairer_text(repairer, nullptr, 0), '\0');
  EXPECT_EQ(dbt_repairer_text(repairer, text.data(), text.size()), text.size());
  return text;
}

TEST(library_repair, UndoesTheChainWithItsAccount) {
  dbt_repairer* repairer = dbt_repairer_new();
  ASSERT_NE(repairer, nullptr);
  ASSERT_EQ(dbt_repairer_feed(repairer, garbled.data(), garbled.size()), DBT_OK);
  const dbt_repair_result result = result_of(repairer);
  EXPECT_EQ(result.size, sizeof result);
  EXPECT_EQ(result.verdict, DBT_REPAIR_REPAIRED);
  ASSERT_EQ(result.step_count, 1u);
  EXPECT_STREQ(dbt_codec_name(result.steps[0].encoded_as), "utf-8");
  EXPECT_STREQ(dbt_codec_name(result.steps[0].read_as), "gbk");
  EXPECT_STREQ(dbt_language_name(result.language_after), "zh-Hans");
  EXPECT_GT(result.bits_before, result.bits_after);
  EXPECT_EQ(text_of(repairer), repaired);
  EXPECT_EQ(result.text_size, repaired.size());

  // Each span in bytes and in characters; the input's pieces put back give
  // the input.
  ASSERT_EQ(result.span_count, 2u);
  std::vector<dbt_repair_span> spans(result.span_count);
  ASSERT_EQ(dbt_repairer_spans(repairer, spans.data(), spans.size()), 2u);
  std::string undone;
  size_t at = 0;
  for (const dbt_repair_span& span : spans) {
    undone += repaired.substr(at, span.output_start - at);
    undone += garbled.substr(span.input_start, span.input_end - span.input_start);
    at = span.output_end;
  }
  undone += repaired.substr(at);
  EXPECT_EQ(undone, garbled);
  EXPECT_EQ(spans[0].input_start, 3u);
  EXPECT_EQ(spans[0].input_start_character, 3u);
  EXPECT_EQ(spans[0].input_end_character, 6u);   // three characters of the garbled text
  EXPECT_EQ(spans[0].output_end_character, 5u);  // two of the repaired one

  ASSERT_EQ(result.lost_count, 1u);
  dbt_repair_loss loss{};
  ASSERT_EQ(dbt_repairer_losses(repairer, &loss, 1), 1u);
  EXPECT_EQ(repaired.substr(loss.output, 3), "\xef\xbf\xbd");
  EXPECT_EQ(loss.output_character, 12u);
  EXPECT_EQ(loss.input_start, spans[1].input_start);
  EXPECT_EQ(loss.input_end_character, spans[1].input_end_character);
  EXPECT_GE(loss.bytes, 1);
  EXPECT_EQ(result.lost_bytes, loss.bytes);
  dbt_repairer_free(repairer);
}

TEST(library_repair, PiecesCutInsideCharactersGiveTheWhole) {
  dbt_repairer* whole = dbt_repairer_new();
  dbt_repairer* pieces = dbt_repairer_new();
  ASSERT_EQ(dbt_repairer_feed(whole, garbled.data(), garbled.size()), DBT_OK);
  for (char byte : garbled)
    ASSERT_EQ(dbt_repairer_feed(pieces, &byte, 1), DBT_OK);
  const dbt_repair_result a = result_of(whole);
  const dbt_repair_result b = result_of(pieces);
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(a.bits_after, b.bits_after);
  EXPECT_EQ(text_of(whole), text_of(pieces));
  // Reset starts a new text, and a clean one stays as it is.
  dbt_repairer_reset(pieces);
  const std::string clean = "\xe6\x96\x87\xe4\xbb\xb6\xe4\xb8\x8d\xe5\xad\x98\xe5\x9c\xa8";
  ASSERT_EQ(dbt_repairer_feed(pieces, clean.data(), clean.size()), DBT_OK);
  const dbt_repair_result c = result_of(pieces);
  EXPECT_EQ(c.verdict, DBT_REPAIR_CLEAN);
  EXPECT_EQ(c.step_count, 0u);
  EXPECT_EQ(c.span_count, 0u);
  EXPECT_EQ(text_of(pieces), clean);
  dbt_repairer_free(whole);
  dbt_repairer_free(pieces);
}

TEST(library_repair, OneCallWritesTheTextWhereItFits) {
  std::vector<char> storage(garbled.size() * 3);
  dbt_buffer small{storage.data(), 4, 0};
  dbt_repair_result result{};
  result.size = sizeof result;
  EXPECT_EQ(dbt_repair(garbled.data(), garbled.size(), &small, &result), DBT_ROOM_TOO_SMALL);
  EXPECT_EQ(small.used, 0u);
  EXPECT_EQ(result.text_size, repaired.size());
  dbt_buffer room{storage.data(), storage.size(), 0};
  ASSERT_EQ(dbt_repair(garbled.data(), garbled.size(), &room, &result), DBT_OK);
  EXPECT_EQ(std::string(storage.data(), room.used), repaired);
  ASSERT_EQ(dbt_repair(garbled.data(), garbled.size(), nullptr, &result), DBT_OK);
  EXPECT_EQ(result.verdict, DBT_REPAIR_REPAIRED);
}

TEST(library_repair, RefusesWhatItCannotTake) {
  dbt_repair_result result{};
  result.size = sizeof result;
  const char not_utf8[] = "a\xff";
  EXPECT_EQ(dbt_repair(not_utf8, 2, nullptr, &result), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_repair(nullptr, 1, nullptr, &result), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_repair("a", 1, nullptr, nullptr), DBT_BAD_ARGUMENT);
  dbt_repair_result small{};
  small.size = sizeof(size_t);  // older than the first layout
  EXPECT_EQ(dbt_repair("a", 1, nullptr, &small), DBT_BAD_ARGUMENT);
  // A caller's larger struct is filled to the library's size, the rest zero.
  struct {
    dbt_repair_result result;
    char later[16];
  } larger;
  std::memset(&larger, 0x55, sizeof larger);
  larger.result.size = sizeof larger;
  ASSERT_EQ(dbt_repair("a", 1, nullptr, &larger.result), DBT_OK);
  EXPECT_EQ(larger.result.size, sizeof(dbt_repair_result));
  for (char byte : larger.later)
    EXPECT_EQ(byte, 0);

  EXPECT_EQ(dbt_repairer_feed(nullptr, "a", 1), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_repairer_result(nullptr, &result), DBT_BAD_ARGUMENT);
  EXPECT_EQ(dbt_repairer_text(nullptr, nullptr, 0), 0u);
  dbt_repairer_free(nullptr);
  dbt_repairer_reset(nullptr);
  EXPECT_STREQ(dbt_codec_name(static_cast<dbt_codec>(DBT_CODEC_COUNT)), "");
  EXPECT_STREQ(dbt_language_name(static_cast<dbt_language>(DBT_LANGUAGE_COUNT)), "");
  EXPECT_STREQ(dbt_codec_name(DBT_CODEC_LATIN1), "latin-1");
}

}  // namespace
