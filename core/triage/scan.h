// The triage scan: every byte of an input, fed in any pieces, checked at
// once against the structure of UTF-8, UTF-16 and UTF-32 and against the
// assigned pairs of ten double-byte encodings, with the counts that tell
// text from binary data and the common characters of each double-byte
// family's language. Plain data of fixed size; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace triage {

// The double-byte encodings, in the bit order of the pair tables.
enum pair_encoding : uint8_t {
  big5,
  cp950,
  big5hkscs,
  gb2312,
  gbk,
  gb18030,
  euc_kr,
  cp949,
  euc_jp,
  euc_tw,
};
inline constexpr int pair_encodings = 10;

// The double-byte families whose common characters are counted.
enum language : uint8_t { big5_text, gb_text, korean_text, japanese_text, cns_text };
inline constexpr int languages = 5;

// UTF-16 and UTF-32 are checked in both byte orders.
enum byte_order : uint8_t { little_endian, big_endian };

// What the scan found; offsets count from the first byte, -1 for none.
struct scan_counts {
  int64_t bytes;
  uint8_t first[4];  // the first bytes (as many as there are, up to 4)
  int64_t high_bytes;
  int64_t first_high;
  int64_t zero[4];          // NUL bytes at offsets 0, 1, 2, 3 modulo 4
  int64_t control[4];       // control bytes (NUL among them) likewise
  int64_t hz_opens;         // "~{"
  int64_t hz_closes;        // "~}"
  int64_t iso2022_escapes;  // escape, "$"
  bool utf8_bom;            // the input starts with EF BB BF

  int64_t utf8_invalid;  // bytes at which UTF-8 breaks
  int64_t utf8_first_invalid;
  // UTF-16 by byte order: an unpaired surrogate or an odd byte at the end;
  // UTF-32: a code unit above U+10FFFF or a surrogate, or a short unit at the
  // end. Their counts are 1 from the first on: it alone decides.
  int64_t utf16_invalid[2];
  int64_t utf16_first_invalid[2];
  int64_t utf32_invalid[2];
  int64_t utf32_first_invalid[2];

  // Pairs: a byte from 0x80 up and the byte after it, as the detector pairs
  // them (after a UTF-8 byte order mark, which they leave out).
  int64_t pairs;
  int64_t low_trails;               // pairs whose trail byte is 0x40..0x7E
  int64_t invalid[pair_encodings];  // sequences that are no assigned character
  int64_t first_invalid[pair_encodings];
  int64_t common[languages];  // pairs that are common characters of each family's text
};

// Room for the classes of pairs (assigned_tables.inc has fewer).
inline constexpr size_t class_slots = 160;

// The scan's state between pieces.
struct scan_state {
  scan_counts counts;
  // Bytes held at the start until they tell whether a UTF-8 byte order mark opens the input.
  uint8_t prefix[3];
  uint8_t prefix_size;
  bool started;
  // The last three bytes taken, the last at the end: what UTF-8 wants of the
  // next ones follows from them.
  uint8_t tail[3];
  uint8_t utf16_due[2];  // low surrogates due at the next two bytes
  uint8_t utf32_carry[2];
  uint8_t mark;  // '~' or escape when it was the last byte, 0 otherwise
  // Pairs: a lead byte whose trail byte is still to come.
  bool holds_lead;
  uint8_t lead;
  // A pair that may open a four-byte code (of gb18030 or euc-tw), and for which.
  bool holds_opening;
  uint8_t opening[2];
  uint16_t opening_kinds;
  int64_t opening_at;
  // Encodings in which every sequence so far was assigned, and the pairs that
  // the plain path cannot take.
  uint16_t valid_so_far;
  uint16_t slow_entries;
  // The pairs of each class that the plain path took, in four rows taken in
  // turn: what they count toward follows from their class at the end.
  uint64_t class_counts[4][class_slots];
};

void start_scan(scan_state& state);

// Scans the next piece.
void scan_piece(scan_state& state, std::span<const uint8_t> piece);

// The counts of the input fed so far, taken as the whole input; the state
// is left as it was, so that more pieces may follow.
scan_counts counts_so_far(const scan_state& state);

}  // namespace triage
