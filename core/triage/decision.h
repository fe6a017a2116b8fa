// The triage's decision: from the scan's counts and the detector's verdict
// over the same bytes, the family of the input, the narrowest encoding that
// decodes it strictly, and the reason.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/detect/score.h"
#include "core/triage/scan.h"

namespace triage {

enum class family : uint8_t {
  big5,
  gb,
  utf8,
  utf16,
  utf32,
  ascii,
  euc_tw,
  euc_jp,
  euc_kr,
  other,
  binary,
  undecided,
};
inline constexpr int families = 12;

// Each is a name that both Python's codecs and iconv accept, but utf8_sig
// (iconv: UTF-8, which keeps the mark as U+FEFF). The double-byte ones
// follow first_pair, in the order of pair_encoding (pair_encodings.h).
enum class encoding : uint8_t {
  none,
  ascii,
  utf7,
  utf8,
  utf8_sig,
  utf16,  // with its byte order mark, which says the order
  utf16le,
  utf16be,
  utf32,
  utf32le,
  utf32be,
  first_pair,
};

// The encoding of a double-byte one; none for euc-tw, which Python has no codec for.
encoding encoding_of(pair_encoding value);

enum class reason : uint8_t {
  empty,               // no byte at all
  byte_order_mark,     // a byte order mark, and the rest decodes in its encoding
  mark_of_another,     // a UTF-8 byte order mark before text that is not UTF-8
  nul_pattern,         // NUL and control bytes in one byte lane: UTF-16 or UTF-32
  control_bytes,       // control bytes that text does not have: binary
  no_high_byte,        // no byte above 0x7F
  seven_bit_codes,     // HZ's ~{ ~} or ISO-2022's escapes in 7-bit text
  utf8_structure,      // valid UTF-8 with bytes above 0x7F (more than a few, when NULs say UTF-16)
  profile_agrees,      // the detector's verdict is a family that decodes strictly
  only_family,         // one double-byte family decodes strictly
  trail_bytes,         // no trail byte 0x40..0x7E in many pairs rules BIG5 out
  common_characters,   // the common characters of one family's language
  mostly_valid,        // a few sequences invalid: in UTF-8, or in the detector's family alone
  ambiguous,           // families decode alike and nothing tells them apart
  not_language,        // it decodes, but is not text of any family that decodes it
  invalid_everywhere,  // no family decodes it strictly
  pair_structure,      // a table of pairs in code order that only one family decodes
  utf16_or_utf8,       // NULs that say UTF-16, which reads as text, and UTF-8 that does too
  nul_runs,            // runs of NUL bytes: binary
  utf16_text,          // no family decodes it but UTF-16, which reads as text
  // Valid UTF-8 that repair reads as the work of wrong decodings. The decision
  // never gives it: it needs the whole text and repair's search, which the
  // corpus command's triage runs over what the decision names UTF-8.
  garbled,
};
inline constexpr int reasons = 21;

struct decision {
  triage::family family;
  triage::encoding encoding;
  triage::reason reason;
};

decision decide(const scan_counts& counts, detect::verdict verdict);

// The invalid sequences that keep `of` from decoding the input, and the
// offset of the first (-1 for none): those of its best fitting encoding.
// ASCII's are the bytes above 0x7F; families without sequences have none.
struct family_invalid {
  int64_t count;
  int64_t first;
};
family_invalid invalid_in_family(const scan_counts& counts, family of);

std::string_view family_name(family value);
std::string_view encoding_name(encoding value);
std::string_view reason_name(reason value);
// A sentence on the reason, for people.
std::string_view reason_text(reason value);

}  // namespace triage
