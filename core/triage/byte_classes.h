// The classes of 64 bytes as bit masks (bit i for byte i), the triage's
// view of a block: UTF-8's lead and continuation bytes, the NUL and control
// bytes of the byte lanes, the bytes of UTF-16 surrogates. The vector path
// (SSE2) and the portable one give the same masks; DBT_PORTABLE_BYTE_RUNS
// makes a build use the portable one, as it does for core/byte_runs.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/byte_runs.h"

namespace triage {

struct block_classes {
  uint64_t high;      // 0x80..0xFF
  uint64_t cont;      // 0x80..0xBF: UTF-8 continuation bytes
  uint64_t lead2;     // 0xC2..0xFF: UTF-8 lead bytes and the bytes above them
  uint64_t lead3;     // 0xE0..0xFF
  uint64_t lead4;     // 0xF0..0xFF
  uint64_t beyond;    // 0xF5..0xFF, which UTF-8 never uses, and 0xC0, 0xC1
  uint64_t e0;        // bytes whose continuation must be 0xA0..0xBF (0xE0)
  uint64_t ed;        // ... 0x80..0x9F (0xED)
  uint64_t f0;        // ... 0x90..0xBF (0xF0)
  uint64_t f4;        // ... 0x80..0x8F (0xF4)
  uint64_t below_a0;  // 0x80..0x9F
  uint64_t below_90;  // 0x80..0x8F
  uint64_t zero;      // 0x00
  uint64_t control;   // 0x00..0x1F but tab, line feed, form feed, carriage return and escape; 0x7F
  uint64_t marks;     // '~' and escape (0x1B), which open HZ and ISO-2022 codes
  uint64_t high_surrogate;  // 0xD8..0xDB
  uint64_t low_surrogate;   // 0xDC..0xDF
  uint64_t above_10;        // 0x11..0xFF
  uint64_t low;             // 0x40..0x7E: the trail bytes that BIG5 has and GB never
};

// One byte's classes, bit k for the k-th member of block_classes.
inline constexpr uint32_t class_bits(uint8_t byte) {
  uint32_t bits = 0;
  auto set = [&bits](int member, bool holds) { bits |= static_cast<uint32_t>(holds) << member; };
  bool is_control = byte < 0x20 || byte == 0x7F;
  set(0, byte >= 0x80);
  set(1, byte >= 0x80 && byte <= 0xBF);
  set(2, byte >= 0xC2);
  set(3, byte >= 0xE0);
  set(4, byte >= 0xF0);
  set(5, byte >= 0xF5 || byte == 0xC0 || byte == 0xC1);
  set(6, byte == 0xE0);
  set(7, byte == 0xED);
  set(8, byte == 0xF0);
  set(9, byte == 0xF4);
  set(10, byte >= 0x80 && byte <= 0x9F);
  set(11, byte >= 0x80 && byte <= 0x8F);
  set(12, byte == 0);
  set(13, is_control);
  set(14, byte == '~' || byte == 0x1B);
  set(15, byte >= 0xD8 && byte <= 0xDB);
  set(16, byte >= 0xDC && byte <= 0xDF);
  set(17, byte >= 0x11);
  set(18, byte >= 0x40 && byte <= 0x7E);
  return bits;
}
inline constexpr int class_count = 19;

inline block_classes classes_portable(const uint8_t* bytes) {
  uint64_t masks[class_count] = {};
  for (size_t i = 0; i < core::block_bytes; ++i) {
    uint32_t bits = class_bits(bytes[i]);
    for (int member = 0; member < class_count; ++member)
      masks[member] |= static_cast<uint64_t>((bits >> member) & 1) << i;
  }
  if (masks[0] == 0) {
    // As the vector path: a block without a byte from 0x80 up keeps only its
    // NULs, controls, marks and bytes above 0x10.
    for (int member : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 18})
      masks[member] = 0;
  }
  return {masks[0],  masks[1],  masks[2],  masks[3],  masks[4],  masks[5],  masks[6],
          masks[7],  masks[8],  masks[9],  masks[10], masks[11], masks[12], masks[13],
          masks[14], masks[15], masks[16], masks[17], masks[18]};
}

// What a block's scan needs beyond the masks of UTF-8, the pairs and the
// lanes: the masks of UTF-16 and UTF-32, and the marks of 7-bit codes.
enum class_needs : unsigned { needs_wide = 1, needs_marks = 2, needs_all = 3 };

#if DBT_BYTE_RUNS_SSE2
// The masks that `needs` asks for; the others may be left 0. A block with
// no byte from 0x80 up has no UTF-8 lead or continuation byte, surrogate
// byte or low trail byte: only its NULs, controls, marks and bytes above
// 0x10 are looked for.
inline block_classes classes_sse2(const uint8_t* bytes, unsigned needs = needs_all) {
  block_classes c{};
  auto byte = [](int value) { return _mm_set1_epi8(static_cast<char>(value)); };
  __m128i x[4];
  for (int k = 0; k < 4; ++k)
    x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
  auto bits = [](__m128i lanes, int k) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lanes))) << (16 * k);
  };
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    c.high |= bits(x[k], k);
    c.zero |= bits(_mm_cmpeq_epi8(x[k], zero), k);
    // Signed compares: 0x80..0xFF are -128..-1, below 0x20 as well.
    __m128i small = _mm_andnot_si128(_mm_cmplt_epi8(x[k], zero), _mm_cmplt_epi8(x[k], byte(0x20)));
    c.control |= bits(_mm_or_si128(small, _mm_cmpeq_epi8(x[k], byte(0x7F))), k);
    if (needs & needs_marks)
      c.marks |=
          bits(_mm_or_si128(_mm_cmpeq_epi8(x[k], byte('~')), _mm_cmpeq_epi8(x[k], byte(0x1B))), k);
    if (needs & needs_wide)
      c.above_10 |=
          bits(_mm_or_si128(_mm_cmplt_epi8(x[k], zero), _mm_cmpgt_epi8(x[k], byte(0x10))), k);
  }
  if (c.high == 0) return c;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = x[k];
    const __m128i high = _mm_cmplt_epi8(v, zero);
    c.cont |= bits(_mm_cmplt_epi8(v, byte(0xC0)), k);
    c.lead2 |= bits(_mm_and_si128(high, _mm_cmpgt_epi8(v, byte(0xC1))), k);
    c.lead3 |= bits(_mm_and_si128(high, _mm_cmpgt_epi8(v, byte(0xDF))), k);
    c.lead4 |= bits(_mm_and_si128(high, _mm_cmpgt_epi8(v, byte(0xEF))), k);
    c.beyond |= bits(_mm_or_si128(_mm_and_si128(high, _mm_cmpgt_epi8(v, byte(0xF4))),
                                  _mm_cmpeq_epi8(_mm_and_si128(v, byte(0xFE)), byte(0xC0))),
                     k);
    c.e0 |= bits(_mm_cmpeq_epi8(v, byte(0xE0)), k);
    c.ed |= bits(_mm_cmpeq_epi8(v, byte(0xED)), k);
    c.f0 |= bits(_mm_cmpeq_epi8(v, byte(0xF0)), k);
    c.f4 |= bits(_mm_cmpeq_epi8(v, byte(0xF4)), k);
    c.below_a0 |= bits(_mm_cmplt_epi8(v, byte(0xA0)), k);
    c.below_90 |= bits(_mm_cmplt_epi8(v, byte(0x90)), k);
    c.low |= bits(_mm_and_si128(_mm_cmpgt_epi8(v, byte(0x3F)), _mm_cmplt_epi8(v, byte(0x7F))), k);
    if (needs & needs_wide) {
      const __m128i masked = _mm_and_si128(v, byte(0xFC));
      c.high_surrogate |= bits(_mm_cmpeq_epi8(masked, byte(0xD8)), k);
      c.low_surrogate |= bits(_mm_cmpeq_epi8(masked, byte(0xDC)), k);
    }
  }
  return c;
}
#endif

inline block_classes classes(const uint8_t* bytes, unsigned needs) {
#if DBT_BYTE_RUNS_SSE2
  return classes_sse2(bytes, needs);
#else
  (void)needs;
  return classes_portable(bytes);
#endif
}

}  // namespace triage
