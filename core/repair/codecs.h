// The codecs that repair undoes, each a decoder of bytes and an encoder of
// the text that decoder makes, both exactly as Python's codec of the same
// name (the tables are written from those codecs when the build is
// configured). Both work on units: a byte, or a hole where a step before
// lost bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/repair/buffer.h"

namespace repair {

enum class codec : uint8_t {
  utf8,
  gbk,
  gb18030,
  gb2312,
  cp950,
  big5hkscs,
  shift_jis,
  euc_jp,
  euc_kr,
  cp1252,
  latin1,
};
inline constexpr int codecs = 11;

// Python's name of the codec ("utf-8", "gbk", ..., "latin-1").
std::string_view codec_name(codec value);

// A character of a text being undone, or the mark of characters lost.
inline constexpr char32_t lost_mark = 0x110000;
inline constexpr char32_t replacement = 0xFFFD;

// A byte, or a hole: exactly one byte lost (what Python's decoders of the
// double-byte codecs and cp1252 write U+FFFD for, and a "?" saved for it),
// or one or more (UTF-8's U+FFFD, characters an earlier undo lost). A "?"
// that decoding cannot take as itself is a hole of one byte.
using unit = uint16_t;
inline constexpr unit hole_one = 0x100;
inline constexpr unit hole_some = 0x101;
inline constexpr unit maybe_hole = 0x200 | '?';
constexpr bool is_hole(unit u) {
  return u == hole_one || u == hole_some;
}

// The units of a text and, for each character, where its units start (one
// more entry for the end).
struct encoded {
  buffer<unit> units;
  buffer<uint32_t> starts;
  bool failed() const { return units.failed() || starts.failed(); }
  void forget_failure() {
    units.forget_failure();
    starts.forget_failure();
  }
};

// A decoded text and, for each character, the unit where it starts (one
// more entry for the end). Lost characters are one lost_mark per run.
struct decoded {
  buffer<char32_t> text;
  buffer<uint32_t> starts;
  int64_t lost_runs = 0;
  int64_t lost_units = 0;  // holes and the bytes lost with them
  // Places after a hole where two readings were weighed: the reading there
  // rests on a choice, not on the bytes alone.
  int64_t resolved = 0;
  // Each lost run: the index of its mark in `text`, and its units.
  struct run {
    uint32_t at;
    uint32_t units;
  };
  buffer<run> runs;
  // Work storage of the decoding: two readings tried side by side.
  buffer<char32_t> probe_here;
  buffer<char32_t> probe_skipped;
  bool failed() const {
    return text.failed() || starts.failed() || runs.failed() || probe_here.failed() ||
           probe_skipped.failed();
  }
  void forget_failure() {
    text.forget_failure();
    starts.forget_failure();
    runs.forget_failure();
    probe_here.forget_failure();
    probe_skipped.forget_failure();
  }
};

// Encodes `text` as the codec `read_as` had decoded it: false when a
// character is not one that codec makes (or, with out.failed(), when there
// was no memory). U+FFFD and lost marks are holes.
bool encode_as(codec read_as, std::span<const char32_t> text, encoded& out);

// Decodes units with `encoded_as`, strictly but at holes: false at a
// sequence that is invalid, or cut off at the end, where no hole explains
// it. Where the bytes after a hole allow two readings, those that one of
// them does not explain are lost (out.resolved counts such places).
bool decode_as(codec encoded_as, std::span<const unit> units, decoded& out);

// Whether `c` is a character that `read_as` decodes some bytes to.
bool makes(codec read_as, char32_t c);

// How the double-byte codecs that the evidence consults rank a character:
// 1 for the first level of common characters, 2 for the second, 3 for a
// character the codec has beyond both, 0 for none.
int gb2312_level(char32_t c);
int big5_level(char32_t c);
int jis_level(char32_t c);
int ksx1001_level(char32_t c);

}  // namespace repair
