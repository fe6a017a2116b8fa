// The classes of 64 bytes as bit masks (bit i for byte i), the triage's
// view of a block: UTF-8's lead and continuation bytes, the NUL and control
// bytes of the byte lanes, the bytes of UTF-16 surrogates. The vector path
// (SSE2) and the portable one give the same masks; DBT_PORTABLE_BYTE_RUNS
// makes a build use the portable one, as it does for core/byte_runs.h.
#pragma once

#include <cstddef>
#include <cstdint>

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
};

// One byte's classes, bit k for the k-th member of block_classes.
inline constexpr uint32_t class_bits(uint8_t byte) {
  uint32_t bits = 0;
  auto set = [&bits](int member, bool holds) { bits |= static_cast<uint32_t>(holds) << member; };
  bool is_control = (byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0C && byte != 0x0D &&
                     byte != 0x1B) ||
                    byte == 0x7F;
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
  return bits;
}
inline constexpr int class_count = 18;

inline block_classes classes_portable(const uint8_t* bytes) {
  uint64_t masks[class_count] = {};
  for (size_t i = 0; i < core::block_bytes; ++i) {
    uint32_t bits = class_bits(bytes[i]);
    for (int member = 0; member < class_count; ++member)
      masks[member] |= static_cast<uint64_t>((bits >> member) & 1) << i;
  }
  return {masks[0],  masks[1],  masks[2],  masks[3],  masks[4],  masks[5],
          masks[6],  masks[7],  masks[8],  masks[9],  masks[10], masks[11],
          masks[12], masks[13], masks[14], masks[15], masks[16], masks[17]};
}

#if DBT_BYTE_RUNS_SSE2
inline block_classes classes_sse2(const uint8_t* bytes) {
  block_classes c{};
  auto byte = [](int value) { return _mm_set1_epi8(static_cast<char>(value)); };
  // Signed compares: 0x80..0xFF are -128..-1.
  const __m128i below_c0 = byte(0xC0), above_c1 = byte(0xC1), above_df = byte(0xDF),
                above_ef = byte(0xEF), above_f4 = byte(0xF4), below_a0 = byte(0xA0),
                below_90 = byte(0x90), zero = _mm_setzero_si128(), space = byte(0x20),
                surrogate_bits = byte(0xFC), high_surrogate = byte(0xD8),
                low_surrogate = byte(0xDC), sixteen = byte(0x10);
  for (int at = 0; at < 64; at += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    auto bits = [at](__m128i lanes) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lanes))) << at;
    };
    __m128i high = _mm_cmplt_epi8(x, zero);
    __m128i equal_c0_c1 = _mm_cmpeq_epi8(_mm_and_si128(x, byte(0xFE)), below_c0);
    __m128i small = _mm_andnot_si128(high, _mm_cmplt_epi8(x, space));
    __m128i text_controls =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, byte(0x09)), _mm_cmpeq_epi8(x, byte(0x0A))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, byte(0x0C)), _mm_cmpeq_epi8(x, byte(0x0D))));
    __m128i escape = _mm_cmpeq_epi8(x, byte(0x1B));
    __m128i masked = _mm_and_si128(x, surrogate_bits);
    c.high |= bits(high);
    c.cont |= bits(_mm_cmplt_epi8(x, below_c0));
    c.lead2 |= bits(_mm_and_si128(high, _mm_cmpgt_epi8(x, above_c1)));
    c.lead3 |= bits(_mm_and_si128(high, _mm_cmpgt_epi8(x, above_df)));
    c.lead4 |= bits(_mm_and_si128(high, _mm_cmpgt_epi8(x, above_ef)));
    c.beyond |= bits(_mm_or_si128(_mm_and_si128(high, _mm_cmpgt_epi8(x, above_f4)), equal_c0_c1));
    c.e0 |= bits(_mm_cmpeq_epi8(x, byte(0xE0)));
    c.ed |= bits(_mm_cmpeq_epi8(x, byte(0xED)));
    c.f0 |= bits(_mm_cmpeq_epi8(x, byte(0xF0)));
    c.f4 |= bits(_mm_cmpeq_epi8(x, byte(0xF4)));
    c.below_a0 |= bits(_mm_cmplt_epi8(x, below_a0));
    c.below_90 |= bits(_mm_cmplt_epi8(x, below_90));
    c.zero |= bits(_mm_cmpeq_epi8(x, zero));
    c.control |= bits(_mm_or_si128(_mm_andnot_si128(_mm_or_si128(text_controls, escape), small),
                                   _mm_cmpeq_epi8(x, byte(0x7F))));
    c.marks |= bits(_mm_or_si128(_mm_cmpeq_epi8(x, byte('~')), escape));
    c.high_surrogate |= bits(_mm_cmpeq_epi8(masked, high_surrogate));
    c.low_surrogate |= bits(_mm_cmpeq_epi8(masked, low_surrogate));
    c.above_10 |= bits(_mm_or_si128(high, _mm_cmpgt_epi8(x, sixteen)));
  }
  return c;
}
#endif

inline block_classes classes(const uint8_t* bytes) {
#if DBT_BYTE_RUNS_SSE2
  return classes_sse2(bytes);
#else
  return classes_portable(bytes);
#endif
}

}  // namespace triage
