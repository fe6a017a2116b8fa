// Finding single bytes (below 0x80) and the lead bytes of pairs 64 bytes at
// a time, and testing the pairs that open there against a map of pairs, for
// the loops that take runs of bytes at once.
//
// Four paths give the same masks: portable C++, SSE2, AVX2 and AVX-512 (with
// its byte permutes, which also test 64 pairs at once against a pair_filter).
// A loop is written once as a template over a path's `runs` (portable_runs,
// sse2_runs, avx2_runs, avx512_runs: high(bytes) and any_high(bytes) for 64
// bytes) and instantiated for each path this build has; byte_path_in_use()
// says which of them runs, the widest the processor can run unless a test
// chose another. A build with
// DBT_PORTABLE_BYTE_RUNS has only the portable path, one with
// DBT_SSE2_BYTE_RUNS no AVX2 path, one with DBT_AVX2_BYTE_RUNS no AVX-512
// path, so that each is tested as the path of a whole build and not only
// beside the others.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#if defined(__SSE2__) && !defined(DBT_PORTABLE_BYTE_RUNS)
#define DBT_BYTE_RUNS_SSE2 1
#include <emmintrin.h>
#if (defined(__GNUC__) || defined(__clang__)) && !defined(DBT_SSE2_BYTE_RUNS)
#define DBT_BYTE_RUNS_AVX2 1
#include <immintrin.h>
// A function compiled for processors with AVX2 (and the bit instructions
// that come with it), called only where byte_paths() lists avx2.
#define DBT_AVX2_CODE __attribute__((target("avx2,bmi,bmi2,popcnt")))
#if !defined(DBT_AVX2_BYTE_RUNS)
#define DBT_BYTE_RUNS_AVX512 1
// The same for processors with AVX-512 and its byte permutes and packing
// (VBMI, VBMI2), called only where byte_paths() lists avx512.
#define DBT_AVX512_CODE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt")))
#endif
#endif
#endif

namespace core {

inline constexpr size_t block_bytes = 64;

enum class byte_path : uint8_t { portable, sse2, avx2, avx512 };

// The paths of this build that this processor can run, portable first and
// the widest last.
std::span<const byte_path> byte_paths();
// The widest of byte_paths(), or the one use_byte_path chose.
byte_path byte_path_in_use();
// Makes `path` (one of byte_paths()) the path in use: for tests and
// benchmarks, which run each path in turn.
void use_byte_path(byte_path path);
std::string_view byte_path_name(byte_path path);

struct portable_runs {
  // Bit i is set when bytes[i] is 0x80 or above, for the 64 bytes at `bytes`.
  static uint64_t high(const uint8_t* bytes) {
    uint64_t mask = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes a word: the multiplication moves bit 8i of the low bits
      // of the bytes to bit 56 + i, and no two of its terms meet.
      for (size_t at = 0; at < block_bytes; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        uint64_t low_bits = word >> 7 & 0x0101010101010101ULL;
        mask |= (low_bits * 0x0102040810204080ULL >> 56) << at;
      }
    } else {
      for (size_t i = 0; i < block_bytes; ++i)
        mask |= static_cast<uint64_t>(bytes[i] >> 7) << i;
    }
    return mask;
  }
  // True when one of the 64 bytes at `bytes` is 0x80 or above.
  static bool any_high(const uint8_t* bytes) {
    constexpr uint64_t high_bits = 0x8080808080808080ULL;
    uint64_t any = 0;
    for (size_t at = 0; at < block_bytes; at += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      any |= word;
    }
    return (any & high_bits) != 0;
  }
};

#if DBT_BYTE_RUNS_SSE2
struct sse2_runs {
  static __m128i load(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  static uint64_t high(const uint8_t* bytes) {
    auto sixteen = [bytes](size_t at) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(load(bytes + at))));
    };
    return sixteen(0) | sixteen(16) << 16 | sixteen(32) << 32 | sixteen(48) << 48;
  }
  static bool any_high(const uint8_t* bytes) {
    __m128i any = _mm_or_si128(_mm_or_si128(load(bytes), load(bytes + 16)),
                               _mm_or_si128(load(bytes + 32), load(bytes + 48)));
    return _mm_movemask_epi8(any) != 0;
  }
};
#endif

#if DBT_BYTE_RUNS_AVX2
struct avx2_runs {
  DBT_AVX2_CODE static __m256i load(const uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  }
  DBT_AVX2_CODE static uint64_t high(const uint8_t* bytes) {
    auto low = static_cast<uint32_t>(_mm256_movemask_epi8(load(bytes)));
    auto upper = static_cast<uint32_t>(_mm256_movemask_epi8(load(bytes + 32)));
    return low | static_cast<uint64_t>(upper) << 32;
  }
  DBT_AVX2_CODE static bool any_high(const uint8_t* bytes) {
    return _mm256_movemask_epi8(_mm256_or_si256(load(bytes), load(bytes + 32))) != 0;
  }
};
#endif

#if DBT_BYTE_RUNS_AVX512
struct avx512_runs {
  DBT_AVX512_CODE static __m512i load(const uint8_t* bytes) { return _mm512_loadu_si512(bytes); }
  DBT_AVX512_CODE static uint64_t high(const uint8_t* bytes) {
    return _mm512_movepi8_mask(load(bytes));
  }
  DBT_AVX512_CODE static bool any_high(const uint8_t* bytes) { return high(bytes) != 0; }
};
#endif

// The build's path for loops that are not instantiated for each path.
#if DBT_BYTE_RUNS_SSE2
using build_runs = sse2_runs;
#else
using build_runs = portable_runs;
#endif

inline uint64_t high_bytes(const uint8_t* bytes) {
  return build_runs::high(bytes);
}

// Which of 64 bytes open a pair, given `high` from high_bytes and
// `trail_first`, 1 when the first of them is the trail byte of a pair that
// opened before them. A run of bytes from 0x80 opens a pair at its first
// byte and at every second byte after it; the others are trail bytes, as is
// a byte below 0x80 right after a run of odd length.
inline uint64_t lead_bytes(uint64_t high, uint64_t trail_first) {
  constexpr uint64_t even = 0x5555555555555555ULL;
  high &= ~trail_first;
  uint64_t starts = high & ~(high << 1);
  // Adding one at the start of each run that starts at an even position
  // clears that run; what is left are the runs that start at odd ones.
  uint64_t odd_runs = (high + (starts & even)) & high;
  return (high & ~odd_runs & even) | (odd_runs & ~even);
}

// The lead bytes of consecutive blocks: a block starts with a trail byte
// when the last byte of the block before opened a pair.
struct lead_walk {
  uint64_t trail_first = 0;

  uint64_t next(uint64_t high) {
    uint64_t leads = lead_bytes(high, trail_first);
    trail_first = leads >> 63;
    return leads;
  }
};

// The number of bytes at the start of `bytes` that are below 0x80: whole
// blocks by their masks, then eight bytes at a time, then one at a time
// from the first word that holds a byte from 0x80 up.
template <class runs>
inline size_t count_single_bytes_with(const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (length - done >= block_bytes) {
    if (runs::any_high(bytes + done)) {
      return done + static_cast<size_t>(std::countr_zero(runs::high(bytes + done)));
    }
    done += block_bytes;
  }
  constexpr uint64_t high_bits = 0x8080808080808080ULL;
  while (length - done >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes + done, 8);
    if ((word & high_bits) != 0) break;
    done += 8;
  }
  while (done < length && bytes[done] < 0x80)
    ++done;
  return done;
}

inline size_t count_single_bytes(const uint8_t* bytes, size_t length) {
  return count_single_bytes_with<build_runs>(bytes, length);
}

// A set of pairs as a map with a byte for each: 1 for the pairs in the set,
// 0 for the others, indexed by lead | trail << 8 (the two bytes of text read
// as a little-endian word).
inline size_t pair_index(uint8_t lead, uint8_t trail) {
  return static_cast<size_t>(lead | trail << 8);
}

// The index of the pair whose lead byte is at `bytes`.
inline size_t pair_index_at(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t word;
    std::memcpy(&word, bytes, 2);
    return word;
  } else {
    return pair_index(bytes[0], bytes[1]);
  }
}

// The map's bytes for the pairs at bytes[from], bytes[from + 2], ...,
// bytes[from + 14]: the first in bit 0, the next in bit 2, and so on, each
// step one shift and add (a single lea on x86).
template <size_t... n>
inline uint64_t mapped_eight(const uint8_t* bytes, const uint8_t* map, std::index_sequence<n...>) {
  uint64_t found = 0;
  ((found = found * 4 + map[pair_index_at(bytes + 14 - 2 * n)]), ...);
  return found;
}

// Bit i is set when the two bytes at bytes[i] are a pair of `map`, for
// i = 0, 2, ... below 64 (so 65 bytes are read). Four independent chains of
// eight pairs each.
inline uint64_t mapped_pairs(const uint8_t* bytes, const uint8_t* map) {
  constexpr auto eight = std::make_index_sequence<8>();
  return mapped_eight(bytes, map, eight) | mapped_eight(bytes + 16, map, eight) << 16 |
         mapped_eight(bytes + 32, map, eight) << 32 | mapped_eight(bytes + 48, map, eight) << 48;
}

// The lead bytes among `leads` whose pair is one of `map`: the pairs are
// tested at the even positions of the block, at the odd ones, or at both,
// as the leads lie. Text in pairs keeps to one of them for long stretches,
// so the tests are branches that the processor predicts; a choice made
// without a branch would make every load wait for the lead bytes.
inline uint64_t mapped_leads(const uint8_t* bytes, uint64_t leads, const uint8_t* map) {
  constexpr uint64_t even = 0x5555555555555555ULL;
  uint64_t found = 0;
  if ((leads & even) != 0) found = mapped_pairs(bytes, map);
  if ((leads & ~even) != 0) found |= mapped_pairs(bytes + 1, map) << 1;
  return found & leads;
}

// A filter of a set of pairs, made beside its map, that tests the pairs of
// 64 bytes at once with byte permutes where the map takes a load for each.
// The mark of a byte b is bit b % 8. A pair passes when the set has a pair
// with its trail byte and a lead byte of the same mark, and one with its lead
// byte (its low seven bits) and a trail byte of the same mark. Every pair of
// the set passes, and a few others, which the map then tells apart.
struct pair_filter {
  static uint8_t mark(uint8_t byte) { return static_cast<uint8_t>(1u << (byte & 7)); }
  alignas(64) uint8_t trail_leads[256];  // at trail t: the marks of the leads of the pairs (l, t)
  alignas(64) uint8_t lead_trails[128];  // at lead l % 128: the marks of the trails of (l, t)
};

inline void add_pair(pair_filter& filter, uint8_t lead, uint8_t trail) {
  filter.trail_leads[trail] |= pair_filter::mark(lead);
  filter.lead_trails[lead & 0x7F] |= pair_filter::mark(trail);
}

#if DBT_BYTE_RUNS_AVX512
// A pair_filter held in registers, for one loop.
class avx512_pair_filter {
 public:
  DBT_AVX512_CODE explicit avx512_pair_filter(const pair_filter& filter) {
    for (size_t n = 0; n < 4; ++n)
      trail_leads_[n] = _mm512_load_si512(filter.trail_leads + 64 * n);
    for (size_t n = 0; n < 2; ++n)
      lead_trails_[n] = _mm512_load_si512(filter.lead_trails + 64 * n);
    alignas(64) uint8_t marks[64];
    for (size_t n = 0; n < 64; ++n)
      marks[n] = pair_filter::mark(static_cast<uint8_t>(n));
    marks_ = _mm512_load_si512(marks);
  }

  // The lead bytes among `leads` whose pair passes (65 bytes are read).
  DBT_AVX512_CODE uint64_t passing(const uint8_t* bytes, uint64_t leads) const {
    const __m512i lead = avx512_runs::load(bytes);
    const __m512i trail = avx512_runs::load(bytes + 1);
    // The permutes take the low seven bits (two registers) or six (one).
    const __m512i by_trail =
        _mm512_mask_blend_epi8(_mm512_movepi8_mask(trail),
                               _mm512_permutex2var_epi8(trail_leads_[0], trail, trail_leads_[1]),
                               _mm512_permutex2var_epi8(trail_leads_[2], trail, trail_leads_[3]));
    const __m512i by_lead = _mm512_permutex2var_epi8(lead_trails_[0], lead, lead_trails_[1]);
    const __mmask64 lead_passes = _mm512_mask_test_epi8_mask(leads, marks_of(lead), by_trail);
    return _mm512_mask_test_epi8_mask(lead_passes, marks_of(trail), by_lead);
  }

 private:
  // The marks of the bytes. (The zero-masking form of the permute: the plain
  // one starts from an undefined register that g++ 12 warns about.)
  DBT_AVX512_CODE __m512i marks_of(__m512i bytes) const {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, bytes, marks_);
  }

  __m512i trail_leads_[4];
  __m512i lead_trails_[2];
  __m512i marks_;  // the mark of n at byte n
};
#endif

// Appends base + i for each bit i set in `bits` to `at[count...]`, raising
// `count`. Four are stored at once without a test of how many there are
// (most blocks have fewer), so `at` needs room for three past the last.
inline void append_positions(uint64_t bits, uint32_t base, uint32_t* at, size_t& count) {
  uint32_t* next = at + count;
  count += static_cast<size_t>(std::popcount(bits));
  for (int n = 0; n < 3; ++n) {
    // The top bit only counts where no other is left: no test for zero.
    next[n] = base + static_cast<uint32_t>(std::countr_zero(bits | uint64_t{1} << 63));
    bits &= bits - 1;
  }
  for (next += 3; bits != 0; bits &= bits - 1)
    *next++ = base + static_cast<uint32_t>(std::countr_zero(bits));
}

}  // namespace core
