// The triage's scan on bytes in memory: each byte path (the portable one
// too, eight bytes to a word) gives the classes and plain blocks that each
// byte on its own gives; the structure checks of UTF-8,
// UTF-16, UTF-32 and the four-byte codes of gb18030 and euc-tw at their
// edges; any cut into pieces gives the counts of one piece, on each path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/byte_runs.h"
#include "core/triage/byte_classes.h"
#include "core/triage/decision.h"
#include "core/triage/scan.h"

namespace {

using triage::scan_counts;

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// `cuts` are offsets in ascending order, none past the end; two equal ones, or one at either end,
// give an empty piece.
scan_counts scan_in_pieces(const std::string& input, const std::vector<size_t>& cuts) {
  triage::scan_state state;
  triage::start_scan(state);
  size_t at = 0;
  for (size_t cut : cuts) {
    // The piece is a temporary string, gone after this statement, so a code that spans a cut can
    // be completed only from what `state` keeps, not by reading back into the last piece.
    triage::scan_piece(state, bytes_of(input.substr(at, cut - at)));
    at = cut;
  }
  triage::scan_piece(state, bytes_of(input.substr(at)));
  return triage::counts_so_far(state);
}

scan_counts scan(const std::string& input) {
  return scan_in_pieces(input, {});
}

// Every field; the struct's padding may differ between copies.
std::string fields(const scan_counts& c) {
  std::string text = std::to_string(c.bytes) + " " + std::to_string(c.high_bytes) + " " +
                     std::to_string(c.first_high) + " " + std::to_string(c.utf8_bom) + " ";
  auto add = [&text](const int64_t* values, int count) {
    for (int i = 0; i < count; ++i)
      text += std::to_string(values[i]) + ",";
    text += " ";
  };
  for (int i = 0; i < 4 && i < c.bytes; ++i)
    text += std::to_string(c.first[i]) + ",";
  add(c.zero, 4);
  add(c.control, 4);
  add(&c.nul_runs, 1);
  add(&c.hz_opens, 1);
  add(&c.hz_closes, 1);
  add(&c.iso2022_escapes, 1);
  add(&c.utf7_shifts, 1);
  add(&c.utf7_non_ascii, 1);
  add(&c.utf7_odd_units, 1);
  add(&c.utf7_invalid, 1);
  add(&c.utf8_invalid, 1);
  add(&c.utf8_first_invalid, 1);
  add(c.utf16_invalid, 2);
  add(c.utf16_first_invalid, 2);
  add(c.utf32_invalid, 2);
  add(c.utf32_first_invalid, 2);
  add(c.utf16_units, 2);
  add(c.utf16_control_units, 2);
  add(c.utf16_odd_units, 2);
  add(c.utf16_groups[0], triage::script_groups);
  add(c.utf16_groups[1], triage::script_groups);
  add(c.utf32_control_units, 2);
  add(c.utf32_odd_units, 2);
  add(&c.pairs, 1);
  add(&c.low_trails, 1);
  add(&c.successive_pairs, 1);
  add(c.invalid, triage::pair_encodings);
  add(c.first_invalid, triage::pair_encodings);
  add(c.common, triage::languages);
  add(c.exclusive, triage::languages);
  return text;
}

// The classes and the plain test of one path.
struct path_classes {
  core::byte_path path;
  triage::block_classes (*classes)(const uint8_t*, const uint8_t*, unsigned);
  bool (*plain)(const uint8_t*, bool);
};

std::vector<path_classes> each_path() {
  std::vector<path_classes> paths;
  for (core::byte_path path : core::byte_paths()) {
    switch (path) {
      case core::byte_path::portable:
        paths.push_back({path, triage::portable_classes::classes, triage::portable_classes::plain});
        break;
      case core::byte_path::sse2:
#if DBT_BYTE_RUNS_SSE2
        paths.push_back({path, triage::sse2_classes::classes, triage::sse2_classes::plain});
#endif
        break;
      case core::byte_path::avx2:
#if DBT_BYTE_RUNS_AVX2
        paths.push_back({path, triage::avx2_classes::classes, triage::avx2_classes::plain});
#endif
        break;
      case core::byte_path::avx512:  // triage takes AVX2's classes there
        break;
    }
  }
  return paths;
}

TEST(triage_classes, EachPathGivesTheMasksOfEachByte) {
  std::mt19937 random(24);
  uint8_t block[64];
  // Every byte, and the edges: UTF-8's leads and continuations, in and
  // across blocks; the controls that text has and those it has not; marks.
  const uint8_t edges[] = {0x00, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x10, 0x11, 0x1B, 0x1F,
                           0x20, 0x3F, 0x40, 0x41, 0x6F, 0x70, 0x7E, 0x7F, 0x80, 0x8F, 0x90,
                           0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xCF, 0xD0, 0xD8, 0xDB, 0xDC,
                           0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  const std::vector<path_classes> paths = each_path();
  for (int round = 0; round < 3000; ++round) {
    uint8_t tail[3];
    for (uint8_t& byte : tail)
      byte = edges[random() % sizeof edges];
    for (int i = 0; i < 64; ++i) {
      const uint32_t any = static_cast<uint32_t>(random());
      block[i] = round < 4   ? static_cast<uint8_t>(round * 64 + i)
                 : round % 3 ? edges[any % sizeof edges]
                 : round % 7 ? static_cast<uint8_t>(0x20 + any % 0x5F)  // plain ASCII
                             : static_cast<uint8_t>(any);
    }
    if (round % 5 == 0) block[random() % 64] = edges[random() % sizeof edges];
    const triage::block_classes expected = triage::byte_by_byte_classes::classes(block, tail);
    for (const path_classes& p : paths) {
      SCOPED_TRACE(::testing::Message() << byte_path_name(p.path) << ", round " << round);
      const triage::block_classes found = p.classes(block, tail, triage::needs_all);
      ASSERT_EQ(0, std::memcmp(&found, &expected, sizeof found));
      for (bool marks : {false, true})
        ASSERT_EQ(p.plain(block, marks), triage::byte_by_byte_classes::plain(block, marks))
            << marks;
    }
  }
}

struct structure_case {
  const char* name;
  std::string bytes;
  int64_t utf8_invalid;
  int64_t utf8_first_invalid;
  bool utf16le_valid;
  bool utf32le_valid;
};

TEST(triage_scan, ChecksTheStructureOfTheUnicodeEncodings) {
  // An error is placed at the byte that cannot follow, not at the lead: E0 80 80 fails at 1, since
  // E0 needs A0 or more after it. A code cut off by the end is placed at the end itself, 4 for the
  // four bytes of "ab" E4 B8. C0 is wrong by itself and leaves AF without a lead, so it gives two
  // errors. Strings with zero bytes are given their length, or they would end at the first zero.
  const structure_case cases[] = {
      {"ascii", "plain", 0, -1, false, false},
      {"three-byte", "\xe4\xb8\xad\xe6\x96\x87", 0, -1, true, false},
      {"overlong after E0", "\xe0\x80\x80", 1, 1, false, false},
      {"surrogate after ED", "a\xed\xa0\x80", 1, 2, true, false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 1, 1, true, false},
      {"C0 is never used", "\xc0\xaf", 2, 0, true, false},
      {"cut at the end", "ab\xe4\xb8", 1, 4, true, false},
      {"lone continuation", "a\x80", 1, 1, true, false},
      {"utf-16le surrogate pair", std::string("\x3d\xd8\x00\xde", 4), 2, 2, true, false},
      {"utf-16le lone low surrogate", std::string("a\x00\x00\xde", 4), 1, 4, false, false},
      {"utf-32le of U+10FFFF", std::string("\xff\xff\x10\x00", 4), 2, 0, true, true},
      {"utf-32le of U+110000", std::string("\x00\x00\x11\x00", 4), 0, -1, true, false},
      {"utf-32le of a surrogate", std::string("\x00\xd8\x00\x00", 4), 1, 2, false, false},
  };
  for (const structure_case& c : cases) {
    const scan_counts counts = scan(c.bytes);
    EXPECT_EQ(counts.utf8_invalid, c.utf8_invalid) << c.name;
    EXPECT_EQ(counts.utf8_first_invalid, c.utf8_first_invalid) << c.name;
    EXPECT_EQ(counts.utf16_invalid[triage::little_endian] == 0, c.utf16le_valid) << c.name;
    EXPECT_EQ(counts.utf32_invalid[triage::little_endian] == 0, c.utf32le_valid) << c.name;
  }
}

struct pair_case {
  const char* name;
  std::string bytes;
  triage::pair_encoding encoding;
  int64_t invalid;
  int64_t first_invalid;
};

TEST(triage_scan, TakesTheFourByteCodesOfGb18030AndEucTw) {
  const pair_case cases[] = {
      {"gb18030 U+0080", "\x81\x30\x81\x30", triage::gb18030, 0, -1},
      {"gb18030 U+FFFF", "\x84\x31\xa4\x39", triage::gb18030, 0, -1},
      {"gb18030 past the basic plane", "\x84\x31\xa5\x30", triage::gb18030, 2, 0},
      {"gb18030 U+10000", "a\x90\x30\x81\x30", triage::gb18030, 0, -1},
      {"gb18030 U+10FFFF", "\xe3\x32\x9a\x35", triage::gb18030, 0, -1},
      {"gb18030 past U+10FFFF", "\xe3\x32\x9a\x36", triage::gb18030, 2, 0},
      {"gb18030 half a code",
       "\x81\x30"
       "ab",
       triage::gb18030, 1, 0},
      {"gb18030 halves apart",
       "\x81\x30"
       "a\x81\x30",
       triage::gb18030, 2, 0},
      {"gb18030 half at the end", "\xb0\xa1\x81\x30", triage::gb18030, 1, 2},
      {"gb18030 two codes in a row", "\x81\x30\x81\x30\x81\x30\x81\x31", triage::gb18030, 0, -1},
      {"euc-tw plane 2", "\x8e\xa2\xa1\xa1", triage::euc_tw, 0, -1},
      {"euc-tw plane 8 has nothing", "\x8e\xa8\xa1\xa1", triage::euc_tw, 1, 0},
      {"euc-tw plane 1 is two bytes only", "\x8e\xa1\xc4\xa1", triage::euc_tw, 1, 0},
      {"euc-tw two-byte", "\xc4\xa1\xc4\xa2", triage::euc_tw, 0, -1},
      {"big5 has no four-byte codes", "\x81\x30\x81\x30", triage::big5, 2, 0},
      // Python's euc-kr composes a syllable of A4 D4 and three jamo.
      {"euc-kr composed syllable", "\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4", triage::euc_kr, 0, -1},
      {"euc-kr composed syllable, final jamo", "\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xa1", triage::euc_kr,
       0, -1},
      {"euc-kr composed syllables in a row",
       "\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4\xa4\xd4\xa4\xbe\xa4\xd3\xa4\xbe", triage::euc_kr, 0, -1},
      {"euc-kr no medial jamo", "\xb0\xa1\xa4\xd4\xa4\xa1\xa4\xa1\xa4\xa1", triage::euc_kr, 1, 2},
      {"euc-kr jamo cut by ASCII", "\xa4\xd4\xa4\xa1 \xa4\xbf\xa4\xd4", triage::euc_kr, 2, 0},
      {"euc-kr filler at the end", "\xb0\xa1\xa4\xd4", triage::euc_kr, 1, 2},
      {"cp949 takes the filler alone", "\xb0\xa1\xa4\xd4", triage::cp949, 0, -1},
      {"a lead byte at the end", "\xa4\x40\xa4", triage::big5, 1, 2},
  };
  for (const pair_case& c : cases) {
    const scan_counts counts = scan(c.bytes);
    EXPECT_EQ(counts.invalid[c.encoding], c.invalid) << c.name;
    EXPECT_EQ(counts.first_invalid[c.encoding], c.first_invalid) << c.name;
  }
}

TEST(triage_scan, LeavesAUtf8MarkOutOfThePairsEvenInPieces) {
  // Read as text, the mark would shift the pairs: EF BB, BF A4, then 40 alone and A4 41, three in
  // place of two.
  const std::string text = "\xef\xbb\xbf\xa4\x40\xa4\x41";
  // Cuts at 1 and 2 split the mark itself; those at 0 and 7 leave one piece empty.
  for (size_t first = 0; first <= text.size(); ++first) {
    const scan_counts counts = scan_in_pieces(text, {first});
    EXPECT_TRUE(counts.utf8_bom);
    EXPECT_EQ(counts.pairs, 2) << first;
    EXPECT_EQ(counts.invalid[triage::big5], 0) << first;
  }
  // Two bytes are not yet a mark, so at the end they are taken as the pair EF BB.
  EXPECT_FALSE(scan("\xef\xbb").utf8_bom);
  EXPECT_EQ(scan("\xef\xbb").pairs, 1);
}

// Runs of plain blocks passed over whole: what waits at the end of the block
// before them is still taken.
TEST(triage_scan, CountsWhatWaitsBeforeARunOfPlainBlocks) {
  const std::string run(192, 'a');
  std::string utf32;
  for (int i = 0; i < 32; ++i)
    utf32 += std::string("a\0\0\0", 4);
  const scan_counts hz = scan(std::string(63, 'a') + "~{" + run);
  EXPECT_EQ(hz.hz_opens, 1);
  const scan_counts escape = scan(std::string(63, 'a') + "\x1b$" + run);
  EXPECT_EQ(escape.iso2022_escapes, 1);
  const scan_counts wide = scan(utf32 + run);
  EXPECT_EQ(wide.utf32_first_invalid[triage::little_endian], 128 + 2);  // above U+10FFFF
  const scan_counts odd = scan(run + "\x01" + run);
  EXPECT_EQ(odd.control[0], 1);
  // A piece from offset 1: its first block ends with a control byte that
  // begins a unit of UTF-16, whose second byte opens a plain block.
  const std::string unit = std::string(64, 'a') + "\x01" + run + "a";  // of even length
  EXPECT_EQ(scan_in_pieces(unit, {1}).utf16_units[triage::little_endian], 1);
  // A shift of UTF-7 that goes on through a block that would be plain,
  // taken whole and a byte at a time.
  const std::string shift = std::string(62, 'a') + "+" + std::string(130, 'A') + "-" + run;
  std::vector<size_t> every_byte(shift.size());
  for (size_t i = 0; i < shift.size(); ++i)
    every_byte[i] = i;
  EXPECT_EQ(fields(scan(shift)), fields(scan_in_pieces(shift, every_byte)));
  EXPECT_EQ(scan(shift).utf7_odd_units, 130 * 6 / 16);
}

// On each path: a whole input passes over runs of plain blocks, pieces of a
// byte or of a few take every block; all give the counts of the portable
// path's whole input.
TEST(triage_scan, AnyCutIntoPiecesGivesTheCountsOfOnePiece) {
  std::mt19937 random(20);
  const std::string ascii_run(150, 'a');
  const std::vector<std::string> fragments = {
      "\xa4\x40", "\xb0\xa1", "\x81\x30\x81\x30", "\x8e\xa2\xa1\xa1", "\xe4\xb8\xad",
      std::string(1, 0), "\r\n", "~{", "\x1b$B", "\xff\xfe", "\xd8\x3d\xde\x00", "abc", "\xa4",
      "\x80", "\x8f\xa1\xa1", ascii_run, ascii_run + "~", "\x7f", "\x0b", "\t", "\xe4", "\xd8",
      // An opening, then a pair every encoding has.
      "\x8e\xa2\xcd\xa1",
      // A syllable that euc-kr composes, and jamo that may or may not make one.
      "\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xd4", "\xa4\xd4", "\xa4\xa1", "\xa4\xbf",
      // UTF-7's shifts; runs of NULs; the units of UTF-16 with control bytes.
      "+AOk-", "+ZeVnLIqe-", "+", "+-", "-", "AOk", std::string(4, 0), "\x01\x00", "\x00\x04"};
  // Text of UTF-32 and UTF-16 at the start, three blocks long, keeps their
  // checks going into the runs of ASCII after it.
  std::string utf32, utf16;
  for (int i = 0; i < 48; ++i) {
    utf32 += std::string("a\0\0\0", 4);
    utf16 += std::string("a\0a\0", 4);
  }
  // Every sixth round is 7-bit text, where the shifts of UTF-7 are
  // followed.
  const std::string starts[] = {"", "", utf32, utf16, "\xef\xbb\xbf"};
  for (int round = 0; round < 400; ++round) {
    std::string input = starts[round % 5];
    const bool seven_bit = round % 6 == 5;
    const int count = static_cast<int>(random() % 200);
    for (int i = 0; i < count; ++i) {
      const std::string& fragment = fragments[random() % fragments.size()];
      if (random() % 4 == 0)
        input += static_cast<char>(seven_bit ? random() % 0x80 : random());
      else if (!seven_bit || std::all_of(fragment.begin(), fragment.end(),
                                         [](char c) { return (c & 0x80) == 0; }))
        input += fragment;
    }
    std::vector<size_t> cuts;
    const size_t most = round % 4 == 0 ? 1 : 70;
    for (size_t at = 0; at < input.size(); at += 1 + random() % most)
      cuts.push_back(at);
    cuts.push_back(input.size());
    core::use_byte_path(core::byte_path::portable);
    const std::string expected = fields(scan(input));
    for (core::byte_path path : core::byte_paths()) {
      core::use_byte_path(path);
      SCOPED_TRACE(::testing::Message() << byte_path_name(path) << ", round " << round);
      EXPECT_EQ(fields(scan(input)), expected);
      EXPECT_EQ(fields(scan_in_pieces(input, cuts)), expected);
    }
    core::use_byte_path(core::byte_paths().back());
    if (::testing::Test::HasFailure()) break;
  }
}

// UTF-8 that breaks at one byte in a long text is UTF-8 with no encoding,
// as BIG5 and GB with a bad pair are; a short text, or text in another
// encoding, which breaks UTF-8 at most of its high bytes, is not.
TEST(triage_decision, NamesUtf8ThatBreaksAtAFewBytesMostlyValid) {
  // "中文的檔案，" in UTF-8: 18 high bytes; in BIG5: 12.
  const std::string utf8_line =
      "\xe4\xb8\xad\xe6\x96\x87\xe7\x9a\x84\xe6\xaa\x94"
      "\xe6\xa1\x88\xef\xbc\x8c\n";
  const std::string big5_line = "\xa4\xa4\xa4\xe5\xaa\xba\xc0\xc9\xae\xd7\xa1\x41\n";
  auto repeated = [](const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
      text += line;
    return text;
  };
  const std::string long_utf8 = repeated(utf8_line, 20);  // 380 bytes
  struct {
    const char* name;
    std::string input;
    triage::family family;
    triage::reason reason;
    int64_t first_invalid;  // UTF-8's
  } const cases[] = {
      {"one bad byte in the middle", long_utf8 + "\xff" + long_utf8, triage::family::utf8,
       triage::reason::mostly_valid, 380},
      {"cut inside its last character", long_utf8 + "\xe4\xb8", triage::family::utf8,
       triage::reason::mostly_valid, 382},  // where the bytes end
      {"after a byte order mark", "\xef\xbb\xbf" + long_utf8 + "\xc0" + long_utf8,
       triage::family::utf8, triage::reason::mostly_valid, 383},
      {"a bad byte for every six characters", repeated(utf8_line + "\xff", 20),
       triage::family::other, triage::reason::invalid_everywhere, 19},
      {"one bad byte in a short text", utf8_line + "\xff" + utf8_line, triage::family::other,
       triage::reason::invalid_everywhere, 19},
      {"BIG5", repeated(big5_line, 40), triage::family::big5, triage::reason::profile_agrees, 0},
  };
  for (const auto& c : cases) {
    const scan_counts counts = scan(c.input);
    const triage::decision found = triage::decide(counts, detect::verdict::big5);
    EXPECT_EQ(found.family, c.family) << c.name;
    EXPECT_EQ(found.reason, c.reason) << c.name;
    EXPECT_EQ(found.encoding == triage::encoding::none, c.family != triage::family::big5) << c.name;
    EXPECT_EQ(triage::invalid_in_family(counts, triage::family::utf8).first, c.first_invalid)
        << c.name;
  }
}

TEST(triage_decision, NamesEachFamilyAndReason) {
  EXPECT_EQ(triage::family_name(triage::family::euc_kr), "EUC-KR");
  EXPECT_EQ(triage::encoding_name(triage::encoding::utf8_sig), "utf-8-sig");
  // The cast needs the reasons numbered from 0 without gaps, with `reasons` as their count.
  for (int r = 0; r < triage::reasons; ++r) {
    EXPECT_FALSE(triage::reason_name(static_cast<triage::reason>(r)).empty()) << r;
    EXPECT_FALSE(triage::reason_text(static_cast<triage::reason>(r)).empty()) << r;
  }
}

}  // namespace
