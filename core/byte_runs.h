// Finding single bytes (below 0x80) and the lead bytes of pairs 64 bytes at
// a time, for the loops that take runs of bytes at once. The vector path
// (SSE2) and the portable one give the same masks; DBT_PORTABLE_BYTE_RUNS
// makes a build use the portable one, so that it is tested as the path of a
// whole build and not only beside the other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(DBT_PORTABLE_BYTE_RUNS)
#define DBT_BYTE_RUNS_SSE2 1
#include <emmintrin.h>
#endif

namespace core {

inline constexpr size_t block_bytes = 64;

// Bit i is set when bytes[i] is 0x80 or above, for the 64 bytes at `bytes`.
inline uint64_t high_bytes_portable(const uint8_t* bytes) {
  uint64_t mask = 0;
  for (size_t i = 0; i < block_bytes; ++i)
    mask |= static_cast<uint64_t>(bytes[i] >> 7) << i;
  return mask;
}

inline uint64_t high_bytes(const uint8_t* bytes) {
#if DBT_BYTE_RUNS_SSE2
  auto sixteen = [bytes](size_t at) {
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lanes)));
  };
  return sixteen(0) | sixteen(16) << 16 | sixteen(32) << 32 | sixteen(48) << 48;
#else
  return high_bytes_portable(bytes);
#endif
}

// True when one of the 64 bytes at `bytes` is 0x80 or above.
inline bool any_high_byte(const uint8_t* bytes) {
#if DBT_BYTE_RUNS_SSE2
  auto load = [bytes](size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
  };
  __m128i any = _mm_or_si128(_mm_or_si128(load(0), load(16)), _mm_or_si128(load(32), load(48)));
  return _mm_movemask_epi8(any) != 0;
#else
  return high_bytes_portable(bytes) != 0;
#endif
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

// The number of bytes at the start of `bytes` that are below 0x80: whole
// blocks by their masks, then eight bytes at a time, then one at a time
// from the first word that holds a byte from 0x80 up.
inline size_t count_single_bytes(const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (length - done >= block_bytes) {
    if (any_high_byte(bytes + done)) {
      return done + static_cast<size_t>(std::countr_zero(high_bytes(bytes + done)));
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

}  // namespace core
