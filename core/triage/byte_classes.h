// The classes of 64 bytes as bit masks (bit i for byte i), the triage's
// view of a block: where UTF-8 breaks, the NUL and control bytes of the byte
// lanes, the bytes of UTF-16 surrogates, the low trail bytes of BIG5; and
// whether a block is plain text that the scan may pass over whole.
//
// Each byte path of core/byte_runs.h has its own way to find them
// (portable_classes, eight bytes to a word; sse2_classes; avx2_classes), all
// giving the masks of byte_by_byte_classes, their definition; the scan is
// instantiated for each.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_runs.h"

namespace triage {

struct block_classes {
  uint64_t high;         // 0x80..0xFF
  uint64_t utf8_errors;  // bytes at which UTF-8 breaks, given the three bytes before the block
  uint64_t zero;         // 0x00
  // Control bytes that text does not have: 0x00..0x1F and 0x7F but tab,
  // line feed, form feed, carriage return and escape.
  uint64_t control;
  uint64_t marks;           // '~', escape (0x1B) and '+', which open HZ, ISO-2022 and UTF-7 codes
  uint64_t high_surrogate;  // 0xD8..0xDB
  uint64_t low_surrogate;   // 0xDC..0xDF
  uint64_t above_10;        // 0x11..0xFF
  uint64_t low;             // 0x40..0x7E: the trail bytes that BIG5 has and GB never
};

// What a block's scan needs beyond the masks of UTF-8, the pairs and the
// lanes: the masks of UTF-16 and UTF-32, and the marks of 7-bit codes;
// needs_utf32 (with needs_wide) where UTF-32 still decodes, which alone
// wants `above_10`, and NULs where no control byte is. The masks not asked
// for may be left 0.
enum class_needs : unsigned { needs_wide = 1, needs_marks = 2, needs_utf32 = 4, needs_all = 7 };

// Whether UTF-8 breaks at a byte, given the three before it (`one` the
// nearest): a continuation byte (0x80..0xBF) must come exactly where a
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

inline constexpr bool text_control(uint8_t byte) {
  return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x1B;
}

inline constexpr bool odd_control(uint8_t byte) {
  return (byte < 0x20 && !text_control(byte)) || byte == 0x7F;
}

// Whether the bytes before a block want continuation bytes at its start:
// `tail` holds the last three, the nearest last.
inline constexpr bool utf8_wants_more(const uint8_t* tail) {
  return (tail[2] >= 0xC2 && tail[2] <= 0xF4) || (tail[1] >= 0xE0 && tail[1] <= 0xF4) ||
         (tail[0] >= 0xF0 && tail[0] <= 0xF4);
}

// Where UTF-8 breaks in a block without a byte from 0x80 up: only at its
// first three bytes, and only where the bytes before it want more.
inline uint64_t utf8_errors_of_low_block(const uint8_t* bytes, const uint8_t* tail) {
  if (!utf8_wants_more(tail)) return 0;
  uint64_t errors = 0;
  for (size_t i = 0; i < 3; ++i) {
    auto before = [&](size_t back) { return i >= back ? bytes[i - back] : tail[3 + i - back]; };
    if (breaks_utf8(bytes[i], before(1), before(2), before(3))) errors |= uint64_t{1} << i;
  }
  return errors;
}

// A plain block is one that the scan may count as bytes and pass over: no
// byte from 0x80 up, no control byte that text does not have and, while
// `marks` are looked for, no mark.
inline constexpr bool mark_byte(uint8_t byte) {
  return byte == '~' || byte == 0x1B || byte == '+';
}

inline constexpr bool plain_byte(uint8_t byte, bool marks) {
  return byte < 0x80 && !odd_control(byte) && !(marks && mark_byte(byte));
}

// The masks byte by byte: what they mean, and what the tests hold the other
// paths to.
struct byte_by_byte_classes {
  // `tail` holds the three bytes before the block, the nearest last. Every
  // mask is found, whatever `needs` asks.
  static block_classes classes(const uint8_t* bytes, const uint8_t* tail,
                               unsigned needs = needs_all) {
    (void)needs;
    block_classes c{};
    for (size_t i = 0; i < core::block_bytes; ++i) {
      const uint8_t byte = bytes[i];
      auto before = [&](size_t back) { return i >= back ? bytes[i - back] : tail[3 + i - back]; };
      const uint64_t bit = uint64_t{1} << i;
      if (byte >= 0x80) c.high |= bit;
      if (breaks_utf8(byte, before(1), before(2), before(3))) c.utf8_errors |= bit;
      if (byte == 0) c.zero |= bit;
      if (odd_control(byte)) c.control |= bit;
      if (mark_byte(byte)) c.marks |= bit;
      if (byte >= 0xD8 && byte <= 0xDB) c.high_surrogate |= bit;
      if (byte >= 0xDC && byte <= 0xDF) c.low_surrogate |= bit;
      if (byte >= 0x11) c.above_10 |= bit;
      if (byte >= 0x40 && byte <= 0x7E) c.low |= bit;
    }
    if (c.high == 0) {
      // As the vector paths: a block without a byte from 0x80 up looks for
      // no low trail byte.
      c.low = 0;
    }
    return c;
  }

  static bool plain(const uint8_t* bytes, bool marks) {
    bool plain = true;
    for (size_t i = 0; i < core::block_bytes; ++i)
      plain &= plain_byte(bytes[i], marks);
    return plain;
  }
};

// Without vector instructions: eight bytes to a 64-bit word, each test of a
// byte done on all eight at once (the high bit of each byte holds its
// answer), and the eight answers then gathered into eight bits of a mask.
struct portable_classes {
  static constexpr uint64_t ones = 0x0101010101010101;
  static constexpr uint64_t highs = 0x8080808080808080;
  static constexpr uint64_t lows = ~highs;

  // The eight bytes at `bytes`, the first in the lowest byte of the word.
  static uint64_t load(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }
  // The bytes below `n` (1..128), at or above `n` (128..255), and equal to `c`.
  static constexpr uint64_t below(uint64_t w, unsigned n) {
    return ~(w | ((w & lows) + (0x80 - n) * ones)) & highs;
  }
  static constexpr uint64_t from(uint64_t w, unsigned n) {
    return ((w & lows) + (0x100 - n) * ones) & w & highs;
  }
  static constexpr uint64_t zero(uint64_t w) { return ~(((w & lows) + lows) | w) & highs; }
  static constexpr uint64_t equal(uint64_t w, unsigned c) { return zero(w ^ (c * ones)); }
  // The answers of eight bytes as eight bits.
  static constexpr uint64_t gather(uint64_t answers) {
    return ((answers >> 7) * 0x0102040810204080) >> 56;
  }

  static constexpr uint64_t odd_controls(uint64_t w) {
    const uint64_t text = (below(w, 0x0E) & ~below(w, 0x09) & ~equal(w, 0x0B)) | equal(w, 0x1B);
    return (below(w, 0x20) & ~text) | equal(w, 0x7F);
  }
  static constexpr uint64_t marks_of(uint64_t w) {
    return equal(w, '~') | equal(w, 0x1B) | equal(w, '+');
  }

  // The masks that `needs` asks for, as the vector paths find them.
  static block_classes classes(const uint8_t* bytes, const uint8_t* tail,
                               unsigned needs = needs_all) {
    block_classes c{};
    uint64_t words[8], zeros[8];
    for (int k = 0; k < 8; ++k) {
      const uint64_t w = words[k] = load(bytes + ptrdiff_t{8} * k);
      const int at = 8 * k;
      c.high |= gather(w & highs) << at;
      zeros[k] = zero(w);
      c.control |= gather(odd_controls(w)) << at;
      if (needs & needs_marks) c.marks |= gather(marks_of(w)) << at;
      if (needs & needs_utf32) c.above_10 |= gather(~below(w, 0x11) & highs) << at;
    }
    // NULs are control bytes: a block without one has none.
    if (c.control != 0 || (needs & needs_utf32)) {
      for (int k = 0; k < 8; ++k)
        c.zero |= gather(zeros[k]) << (8 * k);
    }
    if (c.high == 0) {
      c.utf8_errors = utf8_errors_of_low_block(bytes, tail);
      return c;
    }
    // UTF-8, byte by byte within each word: a continuation must come just
    // where a lead before it wants one, bytes never used and the narrower
    // ranges after E0, ED, F0 and F4 (breaks_utf8) break it. What a byte
    // wants of the next three comes from the word before; before the first,
    // from a word whose last three bytes are `tail`.
    struct kinds {
      uint64_t one, two, three, e0, ed, f0, f4;
    };
    auto kinds_of = [](uint64_t w) {
      const uint64_t to_f4 = ~from(w, 0xF5);
      return kinds{from(w, 0xC2) & to_f4, from(w, 0xE0) & to_f4, from(w, 0xF0) & to_f4,
                   equal(w, 0xE0),        equal(w, 0xED),        equal(w, 0xF0),
                   equal(w, 0xF4)};
    };
    kinds before =
        kinds_of(uint64_t{tail[0]} << 40 | uint64_t{tail[1]} << 48 | uint64_t{tail[2]} << 56);
    for (int k = 0; k < 8; ++k) {
      const uint64_t w = words[k];
      const int at = 8 * k;
      c.low |= gather(below(w, 0x7F) & ~below(w, 0x40)) << at;
      if (needs & needs_wide) {
        const uint64_t top_six = w & (0xFC * ones);
        c.high_surrogate |= gather(equal(top_six, 0xD8)) << at;
        c.low_surrogate |= gather(equal(top_six, 0xDC)) << at;
      }
      const kinds now = kinds_of(w);
      // The answers of the byte `n` before each.
      auto back = [](uint64_t answers, uint64_t earlier, int n) {
        return answers << (8 * n) | earlier >> (64 - 8 * n);
      };
      const uint64_t from_c0 = from(w, 0xC0);
      const uint64_t continuation = w & highs & ~from_c0;
      const uint64_t wanted = back(now.one, before.one, 1) | back(now.two, before.two, 2) |
                              back(now.three, before.three, 3);
      const uint64_t never = (from_c0 & ~from(w, 0xC2)) | from(w, 0xF5);
      const uint64_t below_a0 = w & highs & ~from(w, 0xA0), below_90 = w & highs & ~from(w, 0x90);
      const uint64_t narrower = (back(now.e0, before.e0, 1) & below_a0) |
                                (back(now.ed, before.ed, 1) & continuation & ~below_a0) |
                                (back(now.f0, before.f0, 1) & below_90) |
                                (back(now.f4, before.f4, 1) & continuation & ~below_90);
      c.utf8_errors |= gather((continuation ^ wanted) | never | narrower) << at;
      before = now;
    }
    return c;
  }

  static bool plain(const uint8_t* bytes, bool marks) {
    uint64_t any = 0;
    for (int k = 0; k < 8; ++k) {
      const uint64_t w = load(bytes + ptrdiff_t{8} * k);
      any |= (w & highs) | odd_controls(w) | (marks ? marks_of(w) : 0);
    }
    return any == 0;
  }
};

#if DBT_BYTE_RUNS_SSE2
struct sse2_classes {
  static __m128i byte(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
  // Signed compares: 0x80..0xFF are -128..-1.
  static __m128i within(__m128i v, int low, int high) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, byte(low - 1)), _mm_cmplt_epi8(v, byte(high + 1)));
  }
  static uint64_t bits(__m128i lanes, int k) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lanes))) << (16 * k);
  }
  static __m128i load(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  // Control bytes that text does not have.
  static __m128i odd_controls(__m128i v) {
    const __m128i small =
        _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()), _mm_cmplt_epi8(v, byte(0x20)));
    // Tab, line feed, form feed and carriage return are 9..13 but 11.
    const __m128i text =
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, byte(0x0B)), within(v, 0x09, 0x0D)),
                     _mm_cmpeq_epi8(v, byte(0x1B)));
    return _mm_or_si128(_mm_andnot_si128(text, small), _mm_cmpeq_epi8(v, byte(0x7F)));
  }
  static __m128i marks_of(__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, byte('~')), _mm_cmpeq_epi8(v, byte(0x1B))),
                        _mm_cmpeq_epi8(v, byte('+')));
  }
  // Bytes from 0x80 up, odd controls and, with `marks`, the marks.
  static __m128i unplain(__m128i v, bool marks) {
    const __m128i odd = _mm_or_si128(odd_controls(v), _mm_cmplt_epi8(v, _mm_setzero_si128()));
    return marks ? _mm_or_si128(odd, marks_of(v)) : odd;
  }

  // The masks that `needs` asks for. A block with no byte from 0x80 up has
  // no surrogate byte or low trail byte worth a look: only its NULs,
  // controls, marks and bytes above 0x10, and where UTF-8 breaks at its
  // start.
  static block_classes classes(const uint8_t* bytes, const uint8_t* tail,
                               unsigned needs = needs_all) {
    block_classes c{};
    __m128i x[5];
    x[0] = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(tail[0]),
                         static_cast<char>(tail[1]), static_cast<char>(tail[2]));
    for (size_t k = 0; k < 4; ++k)
      x[k + 1] = load(bytes + 16 * k);
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i v = x[k + 1];
      c.high |= bits(v, k);
      c.zero |= bits(_mm_cmpeq_epi8(v, zero), k);
      c.control |= bits(odd_controls(v), k);
      if (needs & needs_marks) c.marks |= bits(marks_of(v), k);
      if (needs & needs_wide)
        c.above_10 |= bits(_mm_or_si128(_mm_cmplt_epi8(v, zero), _mm_cmpgt_epi8(v, byte(0x10))), k);
    }
    if (c.high == 0) {
      c.utf8_errors = utf8_errors_of_low_block(bytes, tail);
      return c;
    }
    for (int k = 0; k < 4; ++k) {
      const __m128i v = x[k + 1], before = x[k];
      // The byte one, two and three before each.
      const __m128i one = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(before, 15));
      const __m128i two = _mm_or_si128(_mm_slli_si128(v, 2), _mm_srli_si128(before, 14));
      const __m128i three = _mm_or_si128(_mm_slli_si128(v, 3), _mm_srli_si128(before, 13));
      const __m128i wanted =
          _mm_or_si128(_mm_or_si128(within(one, 0xC2, 0xF4), within(two, 0xE0, 0xF4)),
                       within(three, 0xF0, 0xF4));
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

  static bool plain(const uint8_t* bytes, bool marks) {
    const __m128i any = _mm_or_si128(
        _mm_or_si128(unplain(load(bytes), marks), unplain(load(bytes + 16), marks)),
        _mm_or_si128(unplain(load(bytes + 32), marks), unplain(load(bytes + 48), marks)));
    return _mm_movemask_epi8(any) == 0;
  }
};
#endif

#if DBT_BYTE_RUNS_AVX2
// With AVX2, the bytes are classed by two table lookups each, one by their
// high four bits and one by their low four, whose bits are and-ed: a class
// holds where both tables have it. Two such pairs of tables give a byte of
// classes each; the classes of the bytes one, two and three before each are
// those of the bytes, moved.
struct avx2_classes {
  // The first byte of classes.
  static constexpr uint8_t lead_c2 = 0x01;       // C2..CF
  static constexpr uint8_t lead_d0 = 0x02;       // D0..DF
  static constexpr uint8_t lead_e0 = 0x04;       // E0..EF
  static constexpr uint8_t lead_f0 = 0x08;       // F0..F4
  static constexpr uint8_t odd_below_10 = 0x10;  // 00..0F but 09, 0A, 0C, 0D
  static constexpr uint8_t odd_below_20 = 0x20;  // 10..1F but 1B
  static constexpr uint8_t odd_7f = 0x40;        // 7F
  static constexpr uint8_t mark_7e = 0x80;       // 7E, '~'
  // The second.
  static constexpr uint8_t byte_e0 = 0x01;
  static constexpr uint8_t byte_ed = 0x02;
  static constexpr uint8_t byte_f0 = 0x04;
  static constexpr uint8_t byte_f4 = 0x08;
  static constexpr uint8_t never_c0 = 0x10;  // C0, C1
  static constexpr uint8_t never_f5 = 0x20;  // F5..FF
  static constexpr uint8_t low_40 = 0x40;    // 40..6F
  static constexpr uint8_t low_70 = 0x80;    // 70..7E

  static constexpr uint8_t odd = odd_below_10 | odd_below_20 | odd_7f;
  static constexpr uint8_t leads = lead_c2 | lead_d0 | lead_e0 | lead_f0;

  // A table of 16 bytes, in both halves of a vector.
  DBT_AVX2_CODE static __m256i table(const uint8_t (&t)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
  }
  static constexpr uint8_t first_by_high[16] = {
      odd_below_10, odd_below_20, 0,       0,      0, 0, 0, odd_7f | mark_7e, 0, 0, 0, 0,
      lead_c2,      lead_d0,      lead_e0, lead_f0};
  static constexpr uint8_t all_leads = lead_d0 | lead_e0;
  static constexpr uint8_t first_by_low[16] = {
      odd_below_10 | odd_below_20 | all_leads | lead_f0,
      odd_below_10 | odd_below_20 | all_leads | lead_f0,
      odd_below_10 | odd_below_20 | all_leads | lead_f0 | lead_c2,
      odd_below_10 | odd_below_20 | all_leads | lead_f0 | lead_c2,
      odd_below_10 | odd_below_20 | all_leads | lead_f0 | lead_c2,
      odd_below_10 | odd_below_20 | all_leads | lead_c2,
      odd_below_10 | odd_below_20 | all_leads | lead_c2,
      odd_below_10 | odd_below_20 | all_leads | lead_c2,
      odd_below_10 | odd_below_20 | all_leads | lead_c2,
      odd_below_20 | all_leads | lead_c2,
      odd_below_20 | all_leads | lead_c2,
      odd_below_10 | all_leads | lead_c2,
      odd_below_20 | all_leads | lead_c2,
      odd_below_20 | all_leads | lead_c2,
      odd_below_10 | odd_below_20 | all_leads | lead_c2 | mark_7e,
      odd_below_10 | odd_below_20 | all_leads | lead_c2 | odd_7f};
  static constexpr uint8_t second_by_high[16] = {0,
                                                 0,
                                                 0,
                                                 0,
                                                 low_40,
                                                 low_40,
                                                 low_40,
                                                 low_70,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 never_c0,
                                                 0,
                                                 byte_e0 | byte_ed,
                                                 byte_f0 | byte_f4 | never_f5};
  static constexpr uint8_t lows = low_40 | low_70;
  static constexpr uint8_t second_by_low[16] = {byte_e0 | byte_f0 | never_c0 | lows,
                                                never_c0 | lows,
                                                lows,
                                                lows,
                                                byte_f4 | lows,
                                                never_f5 | lows,
                                                never_f5 | lows,
                                                never_f5 | lows,
                                                never_f5 | lows,
                                                never_f5 | lows,
                                                never_f5 | lows,
                                                never_f5 | lows,
                                                never_f5 | lows,
                                                byte_ed | never_f5 | lows,
                                                never_f5 | lows,
                                                never_f5 | low_40};
  // Where the byte before is E0, ED, F0 or F4: the ranges that are too
  // narrow, by the high four bits of the byte after.
  static constexpr uint8_t narrower_by_high[16] = {0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   byte_e0 | byte_f0,
                                                   byte_e0 | byte_f4,
                                                   byte_ed | byte_f4,
                                                   byte_ed | byte_f4,
                                                   0,
                                                   0,
                                                   0,
                                                   0};

  DBT_AVX2_CODE static __m256i load(const uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  }
  DBT_AVX2_CODE static __m256i byte(int value) {
    return _mm256_set1_epi8(static_cast<char>(value));
  }
  DBT_AVX2_CODE static uint64_t bits(__m256i lanes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
  }
  // The bits of the bytes where `v & classes` is 0.
  DBT_AVX2_CODE static uint64_t none_of(__m256i v, uint8_t classes) {
    return bits(_mm256_cmpeq_epi8(_mm256_and_si256(v, byte(classes)), _mm256_setzero_si256()));
  }
  struct nibbles {
    __m256i high, low;
  };
  DBT_AVX2_CODE static nibbles nibbles_of(__m256i v) {
    const __m256i four = byte(0x0F);
    return {_mm256_and_si256(_mm256_srli_epi16(v, 4), four), _mm256_and_si256(v, four)};
  }
  DBT_AVX2_CODE static __m256i lookup(nibbles n, const uint8_t (&by_high)[16],
                                      const uint8_t (&by_low)[16]) {
    return _mm256_and_si256(_mm256_shuffle_epi8(table(by_high), n.high),
                            _mm256_shuffle_epi8(table(by_low), n.low));
  }
  // `v` moved on by `n` bytes, its first `n` taken from the end of `before`
  // (the last 16 bytes before `v`, then the first 16 of `v`).
  template <int n>
  DBT_AVX2_CODE static __m256i after(__m256i v, __m256i before) {
    return _mm256_alignr_epi8(v, before, 16 - n);
  }

  // The masks that `needs` asks for; as the SSE2 path, a block with no
  // byte from 0x80 up looks for no surrogate or low trail byte.
  DBT_AVX2_CODE static block_classes classes(const uint8_t* bytes, const uint8_t* tail,
                                             unsigned needs = needs_all) {
    block_classes c{};
    const __m256i v[2] = {load(bytes), load(bytes + 32)};
    const nibbles n[2] = {nibbles_of(v[0]), nibbles_of(v[1])};
    const __m256i first[2] = {lookup(n[0], first_by_high, first_by_low),
                              lookup(n[1], first_by_high, first_by_low)};
    const __m256i zero = _mm256_setzero_si256();
    for (int k = 0; k < 2; ++k) {
      const int shift = 32 * k;
      c.high |= bits(v[k]) << shift;
      c.zero |= bits(_mm256_cmpeq_epi8(v[k], zero)) << shift;
      c.control |= (~none_of(first[k], odd) & 0xFFFFFFFF) << shift;
      if (needs & needs_marks)
        c.marks |= bits(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v[k], byte('~')),
                                                        _mm256_cmpeq_epi8(v[k], byte(0x1B))),
                                        _mm256_cmpeq_epi8(v[k], byte('+'))))
                   << shift;
      if (needs & needs_wide)
        c.above_10 |= bits(_mm256_cmpeq_epi8(_mm256_max_epu8(v[k], byte(0x11)), v[k])) << shift;
    }
    if (c.high == 0) {
      c.utf8_errors = utf8_errors_of_low_block(bytes, tail);
      return c;
    }
    const __m256i second[2] = {lookup(n[0], second_by_high, second_by_low),
                               lookup(n[1], second_by_high, second_by_low)};
    // The classes of the three bytes before the block, at the end of the
    // first half of a vector.
    uint32_t tail_word = static_cast<uint32_t>(tail[0] | tail[1] << 8 | tail[2] << 16);
    const __m128i tail_bytes = _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(tail_word)), 13);
    const nibbles tail_nibbles = nibbles_of(_mm256_broadcastsi128_si256(tail_bytes));
    const __m128i first_tail =
        _mm256_castsi256_si128(lookup(tail_nibbles, first_by_high, first_by_low));
    const __m128i second_tail =
        _mm256_castsi256_si128(lookup(tail_nibbles, second_by_high, second_by_low));
    const __m256i first_before[2] = {_mm256_inserti128_si256(_mm256_castsi128_si256(first_tail),
                                                             _mm256_castsi256_si128(first[0]), 1),
                                     _mm256_permute2x128_si256(first[0], first[1], 0x21)};
    const __m256i second_before[2] = {_mm256_inserti128_si256(_mm256_castsi128_si256(second_tail),
                                                              _mm256_castsi256_si128(second[0]), 1),
                                      _mm256_permute2x128_si256(second[0], second[1], 0x21)};
    for (int k = 0; k < 2; ++k) {
      const int shift = 32 * k;
      const __m256i wanted = _mm256_or_si256(
          _mm256_or_si256(
              _mm256_and_si256(after<1>(first[k], first_before[k]), byte(leads)),
              _mm256_and_si256(after<2>(first[k], first_before[k]), byte(lead_e0 | lead_f0))),
          _mm256_and_si256(after<3>(first[k], first_before[k]), byte(lead_f0)));
      const __m256i not_wanted = _mm256_cmpeq_epi8(wanted, zero);
      const __m256i continuation = _mm256_cmpgt_epi8(byte(0xC0), v[k]);
      const __m256i misplaced = _mm256_cmpeq_epi8(continuation, not_wanted);
      const __m256i narrower =
          _mm256_and_si256(after<1>(second[k], second_before[k]),
                           _mm256_shuffle_epi8(table(narrower_by_high), n[k].high));
      const __m256i never = _mm256_and_si256(second[k], byte(never_c0 | never_f5));
      const __m256i fine = _mm256_cmpeq_epi8(_mm256_or_si256(never, narrower), zero);
      c.utf8_errors |= ((bits(misplaced) | ~bits(fine)) & 0xFFFFFFFF) << shift;
      c.low |= (~none_of(second[k], lows) & 0xFFFFFFFF) << shift;
      if (needs & needs_wide) {
        const __m256i masked = _mm256_and_si256(v[k], byte(0xFC));
        c.high_surrogate |= bits(_mm256_cmpeq_epi8(masked, byte(0xD8))) << shift;
        c.low_surrogate |= bits(_mm256_cmpeq_epi8(masked, byte(0xDC))) << shift;
      }
    }
    return c;
  }

  DBT_AVX2_CODE static bool plain(const uint8_t* bytes, bool marks) {
    // The odd controls and, with `marks`, '~' (escape is one of the text's
    // controls in the tables: it is looked for apart).
    const __m256i v[2] = {load(bytes), load(bytes + 32)};
    const __m256i classes = _mm256_or_si256(lookup(nibbles_of(v[0]), first_by_high, first_by_low),
                                            lookup(nibbles_of(v[1]), first_by_high, first_by_low));
    __m256i any = _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(v[0], v[1]), byte(0x80)),
                                  _mm256_and_si256(classes, byte(marks ? odd | mark_7e : odd)));
    if (marks) {
      for (const __m256i& half : v)
        any = _mm256_or_si256(any, _mm256_or_si256(_mm256_cmpeq_epi8(half, byte(0x1B)),
                                                   _mm256_cmpeq_epi8(half, byte('+'))));
    }
    return _mm256_testz_si256(any, any) != 0;
  }
};
#endif

}  // namespace triage
