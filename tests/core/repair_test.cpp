// The repair's core: the codecs around holes (what a lost byte takes with
// it, and what it never does), the language evidence, and the search on
// texts that one or two known steps garbled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/repair/codecs.h"
#include "core/repair/evidence.h"
#include "core/repair/search.h"
#include "core/repair/utf8.h"

namespace {

using repair::codec;
using repair::hole_one;
using repair::hole_some;
using repair::lost_mark;
using repair::maybe_hole;
using repair::unit;

std::u32string chars(const std::string& utf8) {
  std::u32string out;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    const size_t length = repair::utf8_at(bytes, i, c);
    if (length == 0) ADD_FAILURE() << "not UTF-8: " << utf8;
    if (length == 0) break;
    out.push_back(c);
    i += length;
  }
  return out;
}

std::string utf8(std::span<const char32_t> text) {
  std::string out;
  for (const char32_t c : text)
    repair::append_utf8(c == lost_mark ? 0xFFFD : c, out);
  return out;
}

struct decoding {
  bool ok;
  std::string text;  // lost runs as U+FFFD
  int64_t resolved;
};

decoding decode(codec from, const std::vector<unit>& units) {
  repair::decoded out;
  const bool ok = repair::decode_as(from, units, out);
  return {ok, utf8(out.text), out.resolved};
}

// Decoding around holes: what a lost byte takes with it, by the structure
// of the codec, and that a reading that rests on a choice says so.
TEST(RepairCodecs, HolesTakeWhatTheyBroke) {
  struct row {
    const char* what;
    codec from;
    std::vector<unit> units;
    bool ok;
    const char* text;
    int64_t resolved;
  };
  const std::vector<row> rows = {
      {"utf-8 whole", codec::utf8, {0xE4, 0xB8, 0xAD}, true, "中", 0},
      {"utf-8 hole inside a character",
       codec::utf8,
       {0xE4, hole_one, 0xAD, 'a'},
       true,
       "\uFFFDa",
       0},
      {"utf-8 continuation bytes after a hole go with it",
       codec::utf8,
       {hole_some, 0xB8, 0xAD, 0xE4, 0xB8, 0xAD},
       true,
       "\uFFFD中",
       0},
      {"utf-8 '?' saved for a lost continuation byte",
       codec::utf8,
       {0xE2, 0x80, maybe_hole},
       true,
       "\uFFFD",
       0},
      {"utf-8 '?' as itself", codec::utf8, {maybe_hole, 'a'}, true, "?a", 0},
      {"utf-8 orphan continuation byte", codec::utf8, {'a', 0xB8}, false, "", 0},
      {"utf-8 cut off at the end", codec::utf8, {0xE4, 0xB8}, false, "", 0},
      {"gbk lost lead takes its trail, even ASCII",
       codec::gbk,
       {hole_one, 'A', 0xD6, 0xD0},
       true,
       "\uFFFD中",
       0},
      {"gbk lost lead and lost trail are one character",
       codec::gbk,
       {hole_one, hole_one, 0xD6, 0xD0},
       true,
       "\uFFFD中",
       0},
      {"gbk lost trail", codec::gbk, {0xD6, hole_one, 'a'}, true, "\uFFFDa", 0},
      {"gbk lead before a byte below 0x40 lost alone",
       codec::gbk,
       {hole_one, ' ', 0xD6, 0xD0},
       true,
       "\uFFFD 中",
       0},
      {"gbk invalid pair", codec::gbk, {0x80, 0x41}, false, "", 0},
      {"gbk after a hole of unknown length: one reading holds",
       codec::gbk,
       {hole_some, 0xD6, 0xD0, 0xCE, 0xC4, ' ', 'a'},
       true,
       "\uFFFD中文 a",
       1},
      {"gbk after a hole of unknown length: both hold, lost to a space",
       codec::gbk,
       {hole_some, 0xD6, 0xD0, 'A', ' ', 'a'},
       true,
       "\uFFFD a",
       1},
      {"euc-kr after a hole of unknown length: an odd count of bytes, a trail first",
       codec::euc_kr,
       {hole_some, 0xA1, 0xB0, 0xA1, ' '},
       true,
       "\uFFFD가 ",
       1},
      {"gb18030 four bytes", codec::gb18030, {0x95, 0x32, 0x82, 0x36}, true, "\U00020000", 0},
      {"gb18030 lost lead of four bytes takes three",
       codec::gb18030,
       {hole_one, 0x32, 0x82, 0x36, 'a'},
       true,
       "\uFFFDa",
       0},
      {"big5hkscs pair of two code points",
       codec::big5hkscs,
       {0x88, 0x62},
       true,
       "\u00CA\u0304",
       0},
      {"euc-jp three bytes", codec::euc_jp, {0x8F, 0xB0, 0xA1}, true, "丂", 0},
      {"shift_jis lost byte may be a whole kana: unknown",
       codec::shift_jis,
       {hole_one, 0xB1, 0xB2, ' '},
       true,
       "\uFFFD ",
       1},
      {"cp1252 byte without a character", codec::cp1252, {0x81}, false, "", 0},
      {"latin-1 every byte", codec::latin1, {0x81, 0xE9}, true, "\u0081é", 0},
  };
  for (const row& r : rows) {
    const decoding got = decode(r.from, r.units);
    EXPECT_EQ(got.ok, r.ok) << r.what;
    if (r.ok) {
      EXPECT_EQ(got.text, r.text) << r.what;
      EXPECT_EQ(got.resolved, r.resolved) << r.what;
    }
  }
}

// Encoding gives the bytes the codec decodes from, with U+FFFD a hole of one
// byte where a double-byte codec or cp1252 made it, of some where UTF-8 did.
TEST(RepairCodecs, EncodingInvertsDecoding) {
  struct row {
    codec as;
    const char* text;
    std::vector<unit> units;
  };
  const std::vector<row> rows = {
      {codec::gbk, "中a\uFFFD?", {0xD6, 0xD0, 'a', hole_one, maybe_hole}},
      {codec::utf8, "é\uFFFD", {0xC3, 0xA9, hole_some}},
      {codec::gb18030, "\U00020000", {0x95, 0x32, 0x82, 0x36}},
      {codec::big5hkscs, "\u00CA\u0304", {0x88, 0x62}},
      {codec::euc_jp, "丂", {0x8F, 0xB0, 0xA1}},
      {codec::cp1252, "\u0081€", {0x81, 0x80}},
      {codec::latin1, "\u00FF", {0xFF}},
  };
  for (const row& r : rows) {
    repair::encoded out;
    ASSERT_TRUE(repair::encode_as(r.as, chars(r.text), out)) << r.text;
    EXPECT_EQ(std::vector<unit>(out.units.begin(), out.units.end()), r.units) << r.text;
  }
  // GB18030's U+FFFD read with its two bytes above 0x7F lost is one hole,
  // wherever it falls as the storage grows (its characters' starts are
  // copies of the one before them).
  for (size_t before = 56; before < 72; ++before) {
    repair::encoded out;
    const std::u32string text = std::u32string(before, U'a') + U"\uFFFD1\uFFFD7";
    ASSERT_TRUE(repair::encode_as(codec::gbk, text, out));
    ASSERT_EQ(out.units.size(), before + 1);
    EXPECT_EQ(out.units[before], hole_some);
    for (size_t n = before; n < before + 4; ++n)
      EXPECT_EQ(out.starts[n], before) << before;
  }
  repair::encoded out;
  EXPECT_FALSE(repair::encode_as(codec::gb2312, chars("丂"), out));  // not a GB 2312 character
  EXPECT_FALSE(repair::encode_as(codec::latin1, chars("中"), out));
}

repair::text_evidence weigh(const std::string& text) {
  repair::text_evidence out;
  EXPECT_TRUE(
      repair::weigh_utf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out));
  return out;
}

// Text costs less than what a wrong decoding makes of it, in the language
// it reads as; the same on characters as on UTF-8.
TEST(RepairEvidence, GarbledTextCostsMore) {
  struct row {
    const char* clean;
    const char* garbled;
    repair::language in;
  };
  const std::vector<row> rows = {
      {"文件不存在，请检查路径。", "恅璃祥湔婓ㄛ③潰脤繚噤﹝", repair::language::zh_hans},
      {"檔案不存在，請檢查路徑。", "郎�驻＆s�b�A叫浪琩隔畖�C", repair::language::zh_hant},
      {"ファイルが見つかりません", "繝輔ぃ繧､繝ｫ縺瑚ｦ九▽縺九ｊ縺ｾ縺帙ｓ", repair::language::ja},
      {"파일을 찾을 수 없습니다", "ÆÄÀÏÀ» Ã£À» ¼ö ¾ø½À´Ï´Ù", repair::language::ko},
      {"Le fichier est introuvable, vérifiez le chemin.",
       "Le fichier est introuvable, vÃ©rifiez le chemin.", repair::language::latin},
  };
  for (const row& r : rows) {
    const repair::text_evidence clean = weigh(r.clean);
    const repair::text_evidence garbled = weigh(r.garbled);
    EXPECT_EQ(clean.best, r.in) << r.clean;
    EXPECT_LT(clean.bits_per_character() + 4, garbled.bits_per_character()) << r.clean;
    const std::u32string text = chars(r.clean);
    EXPECT_EQ(repair::weigh(text).quarter_bits, clean.quarter_bits) << r.clean;
  }
  EXPECT_EQ(weigh("plain ASCII").quarter_bits, 0);
  EXPECT_EQ(weigh("a\uFFFDb").lost, 1);
  repair::text_evidence out;
  const uint8_t broken[] = {0xE4, 0xB8};
  EXPECT_FALSE(repair::weigh_utf8(broken, out));
}

struct searched {
  repair::verdict verdict;
  int steps;
  std::string chain;
  std::string text;
};

searched search(repair::searcher& s, const std::string& text) {
  const repair::finding& f = s.repair({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  std::string chain;
  for (int n = 0; n < f.steps; ++n) {
    if (n > 0) chain += " | ";
    chain += std::string(repair::codec_name(f.chain[n].encoded_as)) + ">" +
             std::string(repair::codec_name(f.chain[n].read_as));
  }
  const std::string out = f.verdict == repair::verdict::repaired ? utf8(s.text()) : text;
  return {f.verdict, f.steps, chain, out};
}

// Texts garbled by known chains come back, losses marked; clean text and
// short strings do not change.
TEST(RepairSearch, UndoesKnownChainsAndLeavesTheRest) {
  using repair::verdict;
  struct row {
    const char* given;
    verdict expected;
    const char* chain;
    const char* text;
  };
  const std::vector<row> rows = {
      {"鏂囦欢涓嶅瓨鍦�锛岃�锋��鏌ヨ矾寰勩��", verdict::repaired, "utf-8>gbk",
       "文件不存�，�查路径�"},
      {"郎�驻＆s�b�A叫浪琩隔畖�C", verdict::repaired, "cp950>gbk", "檔�不存�請檢查路徑�"},
      {"繝輔ぃ繧､繝ｫ縺瑚ｦ九▽縺九ｊ縺ｾ縺帙ｓ", verdict::repaired, "utf-8>shift_jis",
       "ファイルが見つかりません"},
      {"ÆÄÀÏÀ» Ã£À» ¼ö ¾ø½À´Ï´Ù", verdict::repaired, "euc_kr>cp1252", "파일을 찾을 수 없습니다"},
      // cp1252's bytes without a character read as the C1 controls of the
      // same number, as Windows reads them.
      {"æ–‡ä»¶ä¸\u008då\u00ad˜åœ¨ï¼Œè¯·æ£€æŸ¥è·¯å¾„ã€‚", verdict::repaired, "utf-8>cp1252",
       "文件不存在，请检查路径。"},
      {"Ã¦â€“â€¡Ã¤Â»Â¶Ã¤Â¸Â\u008dÃ¥Â\u00adËœÃ¥Å“Â¨Ã¯Â¼Å’Ã¨Â¯Â·Ã¦Â£â‚¬Ã¦Å¸Â¥Ã¨Â·Â¯Ã¥Â¾â€žÃ£â‚¬â€š",
       verdict::repaired, "utf-8>cp1252 | utf-8>cp1252", "文件不存在，请检查路径。"},
      // cp950 and big5hkscs take "③" from other bytes: 请 or 疲, and the
      // evidence cannot tell which, so the character is marked lost.
      {"恅璃祥湔婓ㄛ③潰脤繚噤﹝", verdict::repaired, "gbk>cp950", "文件不存在，\uFFFD检查路径。"},
      {"Le fichier est introuvable, vÃ©rifiez le chemin.", verdict::repaired, "utf-8>cp1252",
       "Le fichier est introuvable, vérifiez le chemin."},
      {"文件不存在，请检查路径。", verdict::clean, "", "文件不存在，请检查路径。"},
      {"Café crème brûlée", verdict::clean, "", "Café crème brûlée"},
      {"plain ASCII", verdict::clean, "", "plain ASCII"},
      // Two characters: too few to tell, whatever they undo to.
      {"璁㈤槄", verdict::cannot_tell, "utf-8>gbk", "璁㈤槄"},
  };
  repair::searcher s;
  for (const row& r : rows) {
    const searched got = search(s, r.given);
    EXPECT_EQ(got.verdict, r.expected) << r.given;
    EXPECT_EQ(got.chain, r.chain) << r.given;
    EXPECT_EQ(got.text, r.text) << r.given;
  }
}

// The account: every changed stretch maps the input to the output, so that
// putting the input's pieces back gives the input.
TEST(RepairSearch, SpansUndoTheRepair) {
  repair::searcher s;
  const std::u32string given = chars("ok 鏂囦欢 and 涓嶅瓨鍦? end");
  const std::string bytes = utf8(given);
  const repair::finding& f =
      s.repair({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_EQ(f.verdict, repair::verdict::repaired);
  const std::span<const char32_t> out = s.text();
  EXPECT_EQ(utf8(out), "ok 文件 and 不存\uFFFD end");
  std::u32string undone;
  int64_t at = 0;
  for (const repair::changed_span& span : s.spans()) {
    undone.append(out.begin() + at, out.begin() + span.output_start);
    undone.append(given.begin() + span.input_start, given.begin() + span.input_end);
    at = span.output_end;
  }
  undone.append(out.begin() + at, out.end());
  EXPECT_EQ(undone, given);
  ASSERT_EQ(s.losses().size(), 1u);
  EXPECT_EQ(out[static_cast<size_t>(s.losses()[0].output)], repair::replacement);
  EXPECT_GE(s.losses()[0].bytes, 1);
}

// A text longer than the window the chain is found on: the chain is then
// checked and undone on the whole, losses and all.
TEST(RepairSearch, UndoesLongTextsWithLosses) {
  std::string given;
  std::string expected;
  for (int line = 0; line < 400; ++line) {
    given += "鏂囦欢涓嶅瓨鍦�锛岃�锋��鏌ヨ矾寰勩��\n";
    expected += "文件不存�，�查路径�\n";
  }
  repair::searcher s;
  const searched got = search(s, given);
  EXPECT_EQ(got.verdict, repair::verdict::repaired);
  EXPECT_EQ(got.chain, "utf-8>gbk");
  EXPECT_EQ(got.text, expected);
}

TEST(RepairSearch, RefusesWhatIsNotUtf8) {
  repair::searcher s;
  const uint8_t broken[] = {'a', 0xFF};
  EXPECT_TRUE(s.repair(broken).not_utf8);
}

}  // namespace
