// The detector's algorithms on bytes in memory: the profiles, the scan with
// its pairing and its stop at the count limit, and the scores.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/byte_runs.h"
#include "core/detect/profiles.h"
#include "core/detect/scan.h"
#include "core/detect/score.h"
#include "tests/support/data_files.h"
#include "tests/support/detect_in_memory.h"

namespace {

using detect::big5_profile;
using detect::gb_profile;

double cosine(const int16_t* a, const int16_t* b) {
  // The int16_t factors are multiplied as int, where even -32768 squared is 2^30 and fits; the
  // sums are doubles.
  double dot = 0, aa = 0, bb = 0;
  for (int i = 0; i < detect::lead_byte_values; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return dot / std::sqrt(aa * bb);
}

TEST(profiles, HaveTheirCheckValues) {
  int big5_nonzero = 0, gb_nonzero = 0;
  for (int i = 0; i < detect::lead_byte_values; ++i) {
    big5_nonzero += big5_profile[i] != 0;
    gb_nonzero += gb_profile[i] != 0;
  }
  // The counts show a lead byte lost or added; the cosine shows one table shifted against the
  // other, which leaves both counts as they are.
  EXPECT_EQ(big5_nonzero, 43);
  EXPECT_EQ(gb_nonzero, 78);
  EXPECT_NEAR(cosine(big5_profile, gb_profile), 0.3251, 0.00005);
}

std::string repeated(const std::string& unit, int times) {
  std::string bytes;
  for (int i = 0; i < times; ++i)
    bytes += unit;
  return bytes;
}

// Pairs whose leads run through `leads` in turn, each with the trail `trail`.
std::string cycling_leads(int leads, uint8_t trail, int pairs) {
  std::string bytes;
  for (int i = 0; i < pairs; ++i) {
    // With 128 leads the bytes run from 0x80 to 0xFF and start over. Of 1001 pairs, 7 rounds take
    // 896 and the other 105 end at 0x80 + 104 = 0xE8, so leads up to 0xE8 come 8 times and those
    // from 0xE9 on 7 times.
    bytes.push_back(static_cast<char>(0x80 + i % leads));
    bytes.push_back(static_cast<char>(trail));
  }
  return bytes;
}

TEST(scan, PairsEachLeadByteWithTheNextByteAndStopsAtTheLimit) {
  struct scan_case {
    const char* what;
    std::string bytes;
    int64_t total, pairs;
    bool stopped;
    std::map<uint8_t, uint16_t> leads, trails;  // cells to check
  };
  // The scan stops at the pair that would take a lead or trail cell past 1000: that cell stays at
  // 1000, while the pair still counts in `pairs` and its two bytes in `total`, hence 1001 and
  // 2002. A lead byte with nothing after it counts as a byte but makes no pair.
  const scan_case cases[] = {
      {"empty", "", 0, 0, false, {{0xA4, 0}}, {}},
      {"single then lone lead", "\x41\xA4", 2, 0, false, {{0xA4, 0}}, {}},
      {"lead pairs with a lead, then a lone lead",
       "\xA4\xA4\xA4",
       3,
       1,
       false,
       {{0xA4, 1}},
       {{0xA4, 1}}},
      {"trail below 0x80", "\xA4\x41\x41", 3, 1, false, {{0xA4, 1}}, {{0x41, 1}}},
      {"singles are not counted",
       repeated("abc", 20) + "\xA1\xA1" + "z",
       63,
       1,
       false,
       {{0xA1, 1}},
       {{0xA1, 1}, {'a', 0}}},
      {"stop after the 1001st pair of a lead",
       repeated("\xA4\x40", 1001) + "\xA4\x40zz",
       2002,
       1001,
       true,
       {{0xA4, 1000}},
       {{0x40, 1000}}},
      {"stop far from the end", repeated("\xA4\x40", 1500), 2002, 1001, true, {{0xA4, 1000}}, {}},
      {"a pair across the end of a block",
       repeated("a", 63) + "\xA4\xA4" + repeated("b", 10),
       75,
       1,
       false,
       {{0xA4, 1}},
       {{0xA4, 1}, {'b', 0}}},
      {"exactly 1000 pairs do not stop",
       repeated("\xA4\x40", 1000) + "x",
       2001,
       1000,
       false,
       {{0xA4, 1000}},
       {}},
      {"a trail alone stops; the pair's lead is still counted",
       cycling_leads(128, 0x40, 1001) + "\xA4\x40",
       2002,
       1001,
       true,
       {{0x80, 8}, {0xE8, 8}, {0xE9, 7}},
       {{0x40, 1000}}},
      {"a lead alone stops; the pair's trail is still counted",
       [] {
         std::string bytes;
         // 1001 trails over 200 values are 5 rounds and one more, so trail 0 comes 6 times, the
         // sixth in the pair that stops the scan.
         for (int i = 0; i < 1001; ++i)
           bytes += std::string("\xCA") + static_cast<char>(i % 200);
         return bytes + "\xCA\x01";
       }(),
       2002,
       1001,
       true,
       {{0xCA, 1000}},
       {{0, 6}, {199, 5}, {200, 0}}},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.what);
    detect::detect_counts counts = test_support::scanned(c.bytes);
    EXPECT_EQ(counts.total_bytes, c.total);
    EXPECT_EQ(counts.pair_count, c.pairs);
    EXPECT_EQ(counts.stop_flag, c.stopped);
    // Lead cells are indexed from 0x80, trail cells by the whole byte, since a trail may have any
    // value.
    for (auto [lead, count] : c.leads)
      EXPECT_EQ(counts.lead_count[lead - 0x80], count) << "lead " << std::hex << int{lead};
    for (auto [trail, count] : c.trails)
      EXPECT_EQ(counts.trail_count[trail], count) << "trail " << std::hex << int{trail};
  }
}

TEST(scan, CountOfSingleBytesStopsAtTheFirstHighByte) {
  uint8_t bytes[150];  // runs of 64 bytes, of 8, and single bytes
  for (size_t length = 0; length <= sizeof bytes; ++length) {
    // With `high` equal to `length` no high byte is written, and the whole length must come back.
    for (size_t high = 0; high <= length; ++high) {
      // The low bytes count down from 0x7F, the value next to the limit, and start over at i =
      // 128.
      for (size_t i = 0; i < length; ++i)
        bytes[i] = i == high ? 0x80 : static_cast<uint8_t>((0x7F - i) & 0x7F);
      EXPECT_EQ(core::count_single_bytes(bytes, length), high)
          << "length " << length << ", high byte at " << high;
    }
  }
}

// Which of 64 bytes open a pair, against a walk over them one at a time,
// for random blocks with long and short runs of high bytes, with and
// without a pair open from the block before.
TEST(scan, LeadBytesOfABlockAgreeWithAWalk) {
  std::mt19937 engine(64);
  auto below = [&engine](unsigned bound) { return static_cast<unsigned>(engine() % bound); };
  for (int round = 0; round < 20000; ++round) {
    uint8_t bytes[64];
    unsigned high_share = below(101);
    for (uint8_t& byte : bytes)
      byte = static_cast<uint8_t>(below(100) < high_share ? 0x80 + below(0x80) : below(0x80));
    // 1 when byte 0 is the trail of a pair opened in the block before, so the walk starts at byte
    // 1.
    uint64_t trail_first = below(2);
    uint64_t expected = 0;
    for (size_t i = trail_first; i < 64; ++i) {
      // The shift takes i before its increment; with the loop's own step the walk then passes the
      // trail, high or not. Three high bytes from 0 give bits 0 and 2; a lead at 63 is marked
      // though its trail lies in the next block.
      if (bytes[i] >= 0x80) expected |= uint64_t{1} << i++;
    }
    uint64_t high = core::high_bytes(bytes);
    ASSERT_EQ(core::lead_bytes(high, trail_first), expected) << "round " << round;
  }
}

TEST(score, CosineAgainstBothProfilesAndTheVerdict) {
  // Four pairs in eight bytes give exactly 0.5, which a double holds, so the ratio needs no
  // tolerance.
  std::string a_txt = "\xA1\x40\xA4\x40\xA5\x40\xA6\x40";
  detect::detect_counts counts = test_support::scanned(a_txt);
  detect::detect_scores scores = test_support::scored(counts);
  EXPECT_EQ(scores.pair_ratio, 0.5);
  EXPECT_NEAR(scores.big5_score, 0.78530, 0.000005);
  EXPECT_NEAR(scores.gb_score, 0.18080, 0.000005);
  EXPECT_EQ(scores.verdict, detect::verdict::big5);

  std::string singles(120, 'x');
  counts = test_support::scanned(singles);
  scores = test_support::scored(counts);
  EXPECT_EQ(scores.big5_score, 0.0) << "no pair: the guard gives 0";
  EXPECT_EQ(scores.gb_score, 0.0);
  EXPECT_EQ(scores.pair_ratio, 0.0);
  EXPECT_EQ(scores.verdict, detect::verdict::undecided);
}

TEST(score, VerdictTexts) {
  // The three texts are padded to the same ten characters.
  EXPECT_EQ(detect::verdict_text(detect::verdict::big5), " - BIG5 - ");
  EXPECT_EQ(detect::verdict_text(detect::verdict::gb), " - GB   - ");
  EXPECT_EQ(detect::verdict_text(detect::verdict::undecided), " - ???  - ");
}

}  // namespace
