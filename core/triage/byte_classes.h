// The classes of 64 bytes as bit masks (bit i for byte i), the triage's
// view of a block: where UTF-8 breaks, the NUL and control bytes of the byte
// lanes, the bytes of UTF-16 surrogates, the low trail bytes of BIG5. The
// vector path (SSE2) and the portable one give the same masks;
// DBT_PORTABLE_BYTE_RUNS makes a build use the portable one, as it does for
// core/byte_runs.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_runs.h"

namespace triage {

struct block_classes {
  uint64_t high;            // 0x80..0xFF
  uint64_t utf8_errors;     // bytes at which UTF-8 breaks, given the three bytes before the block
  uint64_t zero;            // 0x00
  uint64_t control;         // 0x00..0x1F and 0x7F; count_lanes leaves out those that text has
  uint64_t marks;           // '~' and escape (0x1B), which open HZ and ISO-2022 codes
  uint64_t high_surrogate;  // 0xD8..0xDB
  uint64_t low_surrogate;   // 0xDC..0xDF
  uint64_t above_10;        // 0x11..0xFF
  uint64_t low;             // 0x40..0x7E: the trail bytes that BIG5 has and GB never
};

// What a block's scan needs beyond the masks of UTF-8, the pairs and the
// lanes: the masks of UTF-16 and UTF-32, and the marks of 7-bit codes.
enum class_needs : unsigned { needs_wide = 1, needs_marks = 2, needs_all = 3 };

// Whether UTF-8 breaks at a byte, given the three before it (`before[0]`
// the nearest): a continuation byte (0x80..0xBF) must come exactly where a
// lead byte before it wants one (0xC2..0xF4 one byte on, 0xE0..0xF4 two,
// 0xF0..0xF4 three); 0xC0, 0xC1 and 0xF5 up are never used; after E0, ED, F0
// and F4 the next byte has a narrower range (no overlong forms, surrogates or
// code points above U+10FFFF).
inline constexpr bool breaks_utf8(uint8_t byte, uint8_t one, uint8_t two, uint8_t three) {
  const bool continuation = byte >= 0x80 && byte <= 0xBF;
  const bool wanted = (one >= 0xC2 && one <= 0xF4) || (two >= 0xE0 && two <= 0xF4) ||
                      (three >= 0xF0 && three <= 0xF4);
  const bool never = byte == 0xC0 || byte == 0xC1 || byte >= 0xF5;
  const bool narrower = (one == 0xE0 && byte >= 0x80 && byte <= 0x9F) ||
                        (one == 0xED && byte >= 0xA0 && byte <= 0xBF) ||
                        (one == 0xF0 && byte >= 0x80 && byte <= 0x8F) ||
                        (one == 0xF4 && byte >= 0x90 && byte <= 0xBF);
  return continuation != wanted || never || narrower;
}

// The portable path; `tail` holds the three bytes before the block, the
// nearest last.
inline block_classes classes_portable(const uint8_t* bytes, const uint8_t* tail) {
  block_classes c{};
  for (size_t i = 0; i < core::block_bytes; ++i) {
    const uint8_t byte = bytes[i];
    auto before = [&](size_t back) { return i >= back ? bytes[i - back] : tail[3 + i - back]; };
    const uint64_t bit = uint64_t{1} << i;
    if (byte >= 0x80) c.high |= bit;
    if (breaks_utf8(byte, before(1), before(2), before(3))) c.utf8_errors |= bit;
    if (byte == 0) c.zero |= bit;
    if (byte < 0x20 || byte == 0x7F) c.control |= bit;
    if (byte == '~' || byte == 0x1B) c.marks |= bit;
    if (byte >= 0xD8 && byte <= 0xDB) c.high_surrogate |= bit;
    if (byte >= 0xDC && byte <= 0xDF) c.low_surrogate |= bit;
    if (byte >= 0x11) c.above_10 |= bit;
    if (byte >= 0x40 && byte <= 0x7E) c.low |= bit;
  }
  if (c.high == 0) {
    // As the vector path: a block without a byte from 0x80 up looks for no
    // surrogate or low trail byte, and breaks UTF-8 only where the bytes
    // before it want a continuation.
    c.high_surrogate = c.low_surrogate = c.low = 0;
  }
  return c;
}

#if DBT_BYTE_RUNS_SSE2
// The masks that `needs` asks for; the others may be left 0. A block with
// no byte from 0x80 up has no surrogate byte or low trail byte worth a
// look: only its NULs, controls, marks and bytes above 0x10, and where UTF-8
// breaks at its start.
inline block_classes classes_sse2(const uint8_t* bytes, const uint8_t* tail,
                                  unsigned needs = needs_all) {
  block_classes c{};
  auto byte = [](int value) { return _mm_set1_epi8(static_cast<char>(value)); };
  // Signed compares: 0x80..0xFF are -128..-1.
  auto within = [&byte](__m128i v, int low, int high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, byte(low - 1)), _mm_cmplt_epi8(v, byte(high + 1)));
  };
  __m128i x[5];
  x[0] = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(tail[0]),
                       static_cast<char>(tail[1]), static_cast<char>(tail[2]));
  for (int k = 0; k < 4; ++k)
    x[k + 1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
  auto bits = [](__m128i lanes, int k) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lanes))) << (16 * k);
  };
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i v = x[k + 1];
    c.high |= bits(v, k);
    c.zero |= bits(_mm_cmpeq_epi8(v, zero), k);
    const __m128i small = _mm_andnot_si128(_mm_cmplt_epi8(v, zero), _mm_cmplt_epi8(v, byte(0x20)));
    c.control |= bits(_mm_or_si128(small, _mm_cmpeq_epi8(v, byte(0x7F))), k);
    if (needs & needs_marks)
      c.marks |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, byte('~')), _mm_cmpeq_epi8(v, byte(0x1B))), k);
    if (needs & needs_wide)
      c.above_10 |= bits(_mm_or_si128(_mm_cmplt_epi8(v, zero), _mm_cmpgt_epi8(v, byte(0x10))), k);
  }
  if (c.high == 0) {
    // Only the bytes before the block can want a continuation here.
    for (size_t i = 0; i < 3; ++i) {
      auto before = [&](size_t back) { return i >= back ? bytes[i - back] : tail[3 + i - back]; };
      if (breaks_utf8(bytes[i], before(1), before(2), before(3))) c.utf8_errors |= uint64_t{1} << i;
    }
    return c;
  }
  for (int k = 0; k < 4; ++k) {
    const __m128i v = x[k + 1], before = x[k];
    // The byte one, two and three before each.
    const __m128i one = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(before, 15));
    const __m128i two = _mm_or_si128(_mm_slli_si128(v, 2), _mm_srli_si128(before, 14));
    const __m128i three = _mm_or_si128(_mm_slli_si128(v, 3), _mm_srli_si128(before, 13));
    const __m128i wanted = _mm_or_si128(
        _mm_or_si128(within(one, 0xC2, 0xF4), within(two, 0xE0, 0xF4)), within(three, 0xF0, 0xF4));
    const __m128i continuation = _mm_cmplt_epi8(v, byte(0xC0));
    const __m128i below_a0 = _mm_cmplt_epi8(v, byte(0xA0)),
                  below_90 = _mm_cmplt_epi8(v, byte(0x90));
    const __m128i never =
        _mm_or_si128(_mm_and_si128(_mm_cmplt_epi8(v, zero), _mm_cmpgt_epi8(v, byte(0xF4))),
                     _mm_cmpeq_epi8(_mm_and_si128(v, byte(0xFE)), byte(0xC0)));
    const __m128i narrower =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(one, byte(0xE0)), below_a0),
                                  _mm_and_si128(_mm_cmpeq_epi8(one, byte(0xED)),
                                                _mm_andnot_si128(below_a0, continuation))),
                     _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(one, byte(0xF0)), below_90),
                                  _mm_and_si128(_mm_cmpeq_epi8(one, byte(0xF4)),
                                                _mm_andnot_si128(below_90, continuation))));
    c.utf8_errors |=
        bits(_mm_or_si128(_mm_or_si128(_mm_xor_si128(continuation, wanted), never), narrower), k);
    c.low |= bits(within(v, 0x40, 0x7E), k);
    if (needs & needs_wide) {
      const __m128i masked = _mm_and_si128(v, byte(0xFC));
      c.high_surrogate |= bits(_mm_cmpeq_epi8(masked, byte(0xD8)), k);
      c.low_surrogate |= bits(_mm_cmpeq_epi8(masked, byte(0xDC)), k);
    }
  }
  return c;
}
#endif

inline block_classes classes(const uint8_t* bytes, const uint8_t* tail, unsigned needs) {
#if DBT_BYTE_RUNS_SSE2
  return classes_sse2(bytes, tail, needs);
#else
  (void)needs;
  return classes_portable(bytes, tail);
#endif
}

}  // namespace triage
