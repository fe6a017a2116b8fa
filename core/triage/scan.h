// The triage scan: every byte of an input, fed in any pieces, checked at
// once against the structure of UTF-8, UTF-16 and UTF-32 and against the
// assigned pairs of the double-byte encodings, with the counts that tell
// text from binary data and the common characters of each double-byte
// family's language. Plain data of fixed size; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/triage/pair_encodings.h"

namespace triage {

// The script groups of the decoded units of UTF-16 (assigned_tables.inc
// says which rows of the basic plane each has); the first is the common one
// of punctuation, digits and symbols, the last takes what no other has.
inline constexpr int script_groups = 10;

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
  int64_t nul_runs;         // NUL bytes that end four NULs in a row
  int64_t hz_opens;         // "~{"
  int64_t hz_closes;        // "~}"
  int64_t iso2022_escapes;  // escape, "$"
  // UTF-7's shifts, "+" and modified base64 up to a byte that is none of it,
  // decoded as Python decodes them: those that gave a unit, the units above
  // 0x7F and those that are no character of text, and the shifts that do not
  // decode (ill-formed, bits left over). Like the codes of HZ and ISO-2022,
  // only before the first byte above 0x7F.
  int64_t utf7_shifts;
  int64_t utf7_non_ascii;
  int64_t utf7_odd_units;
  int64_t utf7_invalid;
  bool utf8_bom;  // the input starts with EF BB BF

  int64_t utf8_invalid;  // bytes at which UTF-8 breaks
  int64_t utf8_first_invalid;
  // UTF-16 by byte order: an unpaired surrogate or an odd byte at the end;
  // UTF-32: a code unit above U+10FFFF or a surrogate, or a short unit at the
  // end. Their counts are 1 from the first on: it alone decides.
  int64_t utf16_invalid[2];
  int64_t utf16_first_invalid[2];
  int64_t utf32_invalid[2];
  int64_t utf32_first_invalid[2];
  // The decoded units, by byte order, while it decodes (0 where it does not):
  // of UTF-16, those that hold a NUL or control byte (a unit of two bytes of
  // plain text says little), how many of them are controls (but tab, line
  // feed, form feed, carriage return) and how many no character at all
  // (unassigned, private use), and the others by script group; of UTF-32,
  // every unit that is a control or no character.
  int64_t utf16_units[2];
  int64_t utf16_control_units[2];
  int64_t utf16_odd_units[2];
  int64_t utf16_groups[2][script_groups];
  int64_t utf32_control_units[2];
  int64_t utf32_odd_units[2];

  // Pairs: a byte from 0x80 up and the byte after it, as the detector pairs
  // them (after a UTF-8 byte order mark, which they leave out).
  int64_t pairs;
  int64_t low_trails;  // pairs whose trail byte is 0x40..0x7E
  // Of the first 64 pairs, those that follow the pair before them in code
  // order (the same lead byte, the next trail byte) or, as in a table of
  // four-byte codes, the one before that, as nearly all of a table of a
  // charset do.
  int64_t successive_pairs;
  int64_t invalid[pair_encodings];  // sequences that are no assigned character
  int64_t first_invalid[pair_encodings];
  // Pairs that are common characters of each family's text; a four-byte
  // code of gb18030 counts as two of GB's, a syllable that euc-kr composes
  // of four pairs as four of Korean's.
  int64_t common[languages];
  // What only one family has: pairs that it alone has as characters, its
  // four-byte codes (gb18030, euc-tw) and composed syllables (euc-kr).
  int64_t exclusive[languages];
};

// Room for the classes of pairs (assigned_tables.inc has fewer).
inline constexpr size_t class_slots = 192;

// A shift of UTF-7 under way: its bits not yet a unit, a high surrogate
// that waits for its low one, the units it gave; `fresh` just after "+".
struct utf7_shift {
  bool in_shift;
  bool fresh;
  uint8_t bits;
  uint32_t buffer;
  uint16_t surrogate;
  int64_t units;
};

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
  // A syllable that euc-kr composes after A4 D4: the jamo still due, where
  // the next must be, and where it opened.
  uint8_t jamo_due;
  int64_t jamo_next;
  int64_t composed_at;
  uint16_t last_pairs[3];  // the last three pairs of the sample, the last first
  utf7_shift utf7;
  // Encodings in which every sequence so far was assigned, and the pairs that
  // the plain path cannot take.
  uint32_t valid_so_far;
  uint32_t slow_entries;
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
