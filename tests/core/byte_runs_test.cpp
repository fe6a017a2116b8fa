// The byte runs on each path this build has: the masks of high bytes, the
// count of single bytes and the pairs found in a map agree with a walk over
// the bytes one at a time; and the build has the paths its options say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/byte_runs.h"

namespace {

using namespace core;

bool has_path(byte_path path) {
  std::span<const byte_path> paths = byte_paths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(byte_runs, TheBuildHasThePathsItsOptionsSay) {
  EXPECT_EQ(byte_paths().front(), byte_path::portable);
#if defined(DBT_PORTABLE_BYTE_RUNS)
  EXPECT_FALSE(has_path(byte_path::sse2));
  EXPECT_EQ(byte_paths().size(), 1u);
#elif defined(__SSE2__)
  EXPECT_TRUE(has_path(byte_path::sse2));
#if defined(DBT_SSE2_BYTE_RUNS)
  EXPECT_FALSE(has_path(byte_path::avx2));
#else
  EXPECT_EQ(has_path(byte_path::avx2), __builtin_cpu_supports("avx2") != 0);
#endif
#if defined(DBT_SSE2_BYTE_RUNS) || defined(DBT_AVX2_BYTE_RUNS)
  EXPECT_FALSE(has_path(byte_path::avx512));
#else
  EXPECT_EQ(has_path(byte_path::avx512),
            __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2"));
#endif
#endif
  EXPECT_EQ(byte_path_in_use(), byte_paths().back());
}

// The masks of one path for the blocks at `bytes`.
struct path_masks {
  byte_path path;
  uint64_t (*high)(const uint8_t*);
  bool (*any_high)(const uint8_t*);
  size_t (*single_bytes)(const uint8_t*, size_t);
};

std::vector<path_masks> masks_of_each_path() {
  std::vector<path_masks> masks = {{byte_path::portable, portable_runs::high,
                                    portable_runs::any_high,
                                    count_single_bytes_with<portable_runs>}};
#if DBT_BYTE_RUNS_SSE2
  masks.push_back(
      {byte_path::sse2, sse2_runs::high, sse2_runs::any_high, count_single_bytes_with<sse2_runs>});
#endif
#if DBT_BYTE_RUNS_AVX2
  if (has_path(byte_path::avx2))
    masks.push_back({byte_path::avx2, avx2_runs::high, avx2_runs::any_high,
                     count_single_bytes_with<avx2_runs>});
#endif
#if DBT_BYTE_RUNS_AVX512
  if (has_path(byte_path::avx512))
    masks.push_back({byte_path::avx512, avx512_runs::high, avx512_runs::any_high,
                     count_single_bytes_with<avx512_runs>});
#endif
  return masks;
}

TEST(byte_runs, EachPathsMasksAgreeWithAWalk) {
  std::mt19937 engine(22);
  auto below = [&engine](unsigned bound) { return static_cast<unsigned>(engine() % bound); };
  const std::vector<path_masks> paths = masks_of_each_path();
  for (int round = 0; round < 5000; ++round) {
    uint8_t bytes[200];
    unsigned high_share = round % 10 == 0 ? 0 : below(101);
    for (uint8_t& byte : bytes)
      byte = static_cast<uint8_t>(below(100) < high_share ? 0x80 + below(0x80) : below(0x80));
    uint64_t expected = 0;
    for (size_t i = 0; i < 64; ++i)
      expected |= static_cast<uint64_t>(bytes[i] >= 0x80) << i;
    size_t length = below(sizeof bytes + 1);
    size_t singles = 0;
    while (singles < length && bytes[singles] < 0x80)
      ++singles;
    for (const path_masks& p : paths) {
      SCOPED_TRACE(::testing::Message() << byte_path_name(p.path) << ", round " << round);
      ASSERT_EQ(p.high(bytes), expected);
      ASSERT_EQ(p.any_high(bytes), expected != 0);
      ASSERT_EQ(p.single_bytes(bytes, length), singles) << "length " << length;
    }
  }
}

// The pairs of a map at the lead bytes, at even and odd positions and both,
// and their positions listed, against a walk: a run of pairs keeps its
// parity, a single byte between runs changes it.
TEST(byte_runs, PairsOfAMapAtTheLeadBytesAndTheirPositions) {
  std::vector<uint8_t> map(65536);
  const uint8_t listed[][2] = {{0xA4, 0x40}, {0xB0, 0x0D}, {0x80, 0x80}, {0xFF, 0xFF}};
  for (const auto& pair : listed)
    map[pair_index(pair[0], pair[1])] = 1;
  std::mt19937 engine(23);
  auto below = [&engine](unsigned bound) { return static_cast<unsigned>(engine() % bound); };
  for (int round = 0; round < 5000; ++round) {
    uint8_t bytes[65];
    for (size_t i = 0; i < sizeof bytes;) {
      unsigned pick = below(10);
      if (pick < 2 || i + 1 == sizeof bytes) {
        bytes[i++] = static_cast<uint8_t>(below(0x80));
      } else {
        const uint8_t* pair = pick < 6 ? listed[below(4)] : nullptr;
        bytes[i] = pair != nullptr ? pair[0] : static_cast<uint8_t>(0x80 + below(0x80));
        bytes[i + 1] = pair != nullptr ? pair[1] : static_cast<uint8_t>(below(0x100));
        i += 2;
      }
    }
    uint64_t trail_first = below(2);
    uint64_t leads = 0;
    uint64_t expected = 0;
    std::vector<uint32_t> positions;
    for (size_t i = trail_first; i < 64; ++i) {
      if (bytes[i] < 0x80) continue;
      leads |= uint64_t{1} << i;
      if (map[pair_index(bytes[i], bytes[i + 1])] != 0) {
        expected |= uint64_t{1} << i;
        positions.push_back(1000 + static_cast<uint32_t>(i));
      }
      ++i;
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(lead_bytes(portable_runs::high(bytes), trail_first), leads);
    uint64_t found = mapped_leads(bytes, leads, map.data());
    ASSERT_EQ(found, expected);
    std::vector<uint32_t> listed_at(positions.size() + 3);
    size_t count = 0;
    append_positions(found, 1000, listed_at.data(), count);
    listed_at.resize(count);
    ASSERT_EQ(listed_at, positions);
  }
}

#if DBT_BYTE_RUNS_AVX512
// The filter of the AVX-512 path against its rule, byte by byte, for sets
// of pairs from one to the 300 of a full table and every kind of trail byte:
// every pair of the set passes, and the others exactly as their marks say.
TEST(byte_runs, TheFilterPassesThePairsOfItsSetAndOthersByTheirMarks) {
  if (!has_path(byte_path::avx512)) GTEST_SKIP() << "no AVX-512 on this processor";
  std::mt19937 engine(25);
  auto byte_below = [&engine](unsigned bound) { return static_cast<uint8_t>(engine() % bound); };
  for (int round = 0; round < 2000; ++round) {
    const size_t set_size = 1 + engine() % 300;
    std::vector<uint8_t> map(65536);
    pair_filter filter{};
    for (size_t n = 0; n < set_size; ++n) {
      const auto lead = static_cast<uint8_t>(0x80 + byte_below(0x80));
      const uint8_t trail = byte_below(0x100);
      map[pair_index(lead, trail)] = 1;
      add_pair(filter, lead, trail);
    }
    const avx512_pair_filter in_registers(filter);
    uint8_t bytes[65];
    for (uint8_t& byte : bytes)
      byte = byte_below(0x100);
    // Some pairs of the set among them.
    for (int n = 0; n < 8; ++n) {
      const size_t at = engine() % 64;
      const size_t index = static_cast<size_t>(
          std::find(map.begin() + (engine() % 65536), map.end(), 1) - map.begin());
      if (index == map.size()) continue;
      bytes[at] = static_cast<uint8_t>(index & 0xFF);
      bytes[at + 1] = static_cast<uint8_t>(index >> 8);
    }
    const uint64_t leads = engine() | static_cast<uint64_t>(engine()) << 32;
    uint64_t by_rule = 0;
    uint64_t listed = 0;
    for (size_t i = 0; i < 64; ++i) {
      if ((leads >> i & 1) == 0) continue;
      const uint8_t lead = bytes[i];
      const uint8_t trail = bytes[i + 1];
      const bool passes = (filter.trail_leads[trail] & pair_filter::mark(lead)) != 0 &&
                          (filter.lead_trails[lead & 0x7F] & pair_filter::mark(trail)) != 0;
      by_rule |= static_cast<uint64_t>(passes) << i;
      if (lead >= 0x80) listed |= static_cast<uint64_t>(map[pair_index(lead, trail)]) << i;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << set_size << " pairs");
    const uint64_t passing = in_registers.passing(bytes, leads);
    ASSERT_EQ(passing, by_rule);
    ASSERT_EQ(passing & listed, listed);
  }
}
#endif

}  // namespace
