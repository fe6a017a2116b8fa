// The order of the evidence: the byte order marks say the most and fail the
// least, so they come first; then UTF-8 with more than a few multi-byte
// sequences, whose structure nothing else has by chance; then the NUL
// patterns of UTF-32 and UTF-16, which any even number of bytes decodes as:
// they count only where the units they give are text (characters, of one
// or two scripts, few controls). Then binary data, which needs evidence of
// its own (runs of NULs, a share of controls that no text has, bytes that
// no family decodes): text keeps its stray controls. Then 7-bit text and
// the rest of UTF-8. Only then the double-byte families, each of which must
// first decode the input strictly; of those, BIG5 needs trail bytes from
// 0x40 to 0x7E where there are many pairs (four in ten of its pairs have
// one; GB, EUC-KR, EUC-JP and EUC-TW never do), and each family needs its
// language's common characters to make up much of the text (bytes of
// another encoding read as BIG5 or GB give rare characters). The detector's
// verdict is taken first where its family decodes and no other family's
// characters stand clearly above; then a table of a charset, named by its
// structure; then the one family left, then the one whose characters stand
// out; what remains is ambiguous. Last, what is no family's text: UTF-16
// without NULs where its units read as text, or binary data where control
// bytes are among it.
#include "core/triage/decision.h"

#include <algorithm>

namespace triage {

namespace {

// Valid UTF-8 with this many bytes above 0x7F (three sequences at least)
// is UTF-8, whatever its NULs and controls.
constexpr int64_t least_utf8_high_bytes = 12;
// Pairs without a trail byte 0x40..0x7E beyond which BIG5 is ruled out: a
// BIG5 text gives that with a chance of about 0.62^16, below 1 in 2000.
constexpr int64_t pairs_without_low_trail = 16;
// The share of common characters a family's text has at least: measured on
// the catalogs and manual pages of Debian, 0.7 and more for all but the
// shortest texts, while text in another encoding read as the family gives
// under 0.45. Hangul syllables are a fifth of the pairs that EUC-KR and
// GB2312 share, so GB text read as EUC-KR gives up to 0.85: EUC-KR text,
// almost all hangul, must give 0.9.
constexpr double least_share = 0.5;
constexpr double least_korean_share = 0.9;
// How far one family's share must stand above the next one's, and the
// fewest common characters that name a family, or tell two apart: a text of
// two or three pairs says nothing.
constexpr int64_t least_common = 3;
constexpr double share_margin = 0.2;
// Invalid sequences, per pair, that a text of the detector's family may
// hold and still be named (with no encoding).
constexpr int64_t pairs_per_invalid = 100;
// A table of a charset: this many pairs at least, and of its first 64 (the
// scan's sample) this many right after the one before in code order
// (measured on the labelled files: every table has 61 or more, no file that
// is no table more than 20).
constexpr int64_t least_table_pairs = 256;
constexpr int64_t least_successive_pairs = 48;
// Controls (NUL aside) in a byte's share beyond which no text goes:
// measured on the labelled files and on formatted manual pages, whose
// overstrikes give the most, 0.21.
constexpr int64_t bytes_per_control = 4;
// Units of UTF-16 or UTF-32 that are no character at all, at most one in
// this many, and controls as bytes of text may be; and the share of the
// other units of UTF-16 in the common script group and the two largest
// others.
constexpr int64_t units_per_odd_unit = 20;
constexpr double least_script_share = 0.9;

struct candidate {
  family of;
  language text;
  pair_encoding first;  // its encodings, narrowest first: first .. last
  pair_encoding last;
};

constexpr candidate double_byte[] = {
    {family::big5, big5_text, big5, big5hkscs},
    {family::gb, gb_text, gb2312, gb18030},
    {family::euc_kr, korean_text, euc_kr, cp949},
    {family::euc_jp, japanese_text, euc_jp, euc_jisx0213},
    {family::euc_tw, cns_text, euc_tw, euc_tw},
};

constexpr bool listed_in_order() {
  int next = 0;
  for (const candidate& c : double_byte) {
    if (c.first != next) return false;
    for (int e = c.first; e <= c.last; ++e)
      if (pair_encoding_infos[e].text != c.text) return false;
    next = c.last + 1;
  }
  return next == pair_encodings;
}
static_assert(listed_in_order(), "each family's encodings, as pair_encodings.h lists them");

struct standing {
  const candidate* of;
  bool valid;
  encoding narrowest;
  double share;
  int64_t common;
};

// UTF-8 that breaks at a few bytes (a file cut short or patched in a legacy
// editor): at most one such byte for every hundred sequences of two bytes or
// more. Text in another encoding breaks UTF-8 at most of its high bytes.
bool mostly_utf8(const scan_counts& counts) {
  return counts.utf8_invalid * pairs_per_invalid * 2 <= counts.high_bytes;
}

bool lane_heavy(int64_t heavy, int64_t light) {
  return heavy >= 2 && light * 8 <= heavy;
}

int64_t odd_controls(const scan_counts& counts) {
  int64_t controls = 0;
  for (int lane = 0; lane < 4; ++lane)
    controls += counts.control[lane] - counts.zero[lane];
  return controls;
}

// Whether the units of UTF-16 in `order` are text: few that are no
// character, most of the rest in one or two scripts beside the common
// group. Without a byte above 0x7F, only the scripts of the first rows can
// be written, and every unit of theirs holds a NUL or control byte.
bool utf16_text(const scan_counts& counts, int order) {
  const int64_t units = counts.utf16_units[order];
  const int64_t odd = counts.utf16_odd_units[order];
  const int64_t controls = counts.utf16_control_units[order];
  // Controls, as a share of all units (those of plain bytes are none).
  if (units == 0 || odd * units_per_odd_unit > units ||
      controls * bytes_per_control > counts.bytes / 2)
    return false;
  int64_t groups[script_groups];
  std::copy(std::begin(counts.utf16_groups[order]), std::end(counts.utf16_groups[order]), groups);
  std::sort(groups + 1, groups + script_groups, [](int64_t a, int64_t b) { return a > b; });
  const auto scripts = static_cast<double>(groups[0] + groups[1] + groups[2]);
  if (scripts < least_script_share * static_cast<double>(units - odd - controls)) return false;
  return counts.high_bytes > 0 || units * 10 >= counts.bytes / 2 * 9;
}

bool utf32_text(const scan_counts& counts, int order) {
  const int64_t units = counts.bytes / 4;
  return counts.utf32_odd_units[order] * units_per_odd_unit <= units &&
         counts.utf32_control_units[order] * bytes_per_control <= units;
}

decision double_byte_decision(const scan_counts& counts, detect::verdict verdict) {
  standing all[5];
  int valid_count = 0;
  for (int i = 0; i < 5; ++i) {
    const candidate& c = double_byte[i];
    standing& s = all[i];
    s = {&c, false, encoding::none,
         counts.pairs > 0
             ? static_cast<double>(counts.common[c.text]) / static_cast<double>(counts.pairs)
             : 0.0,
         counts.common[c.text]};
    for (int e = c.first; e <= c.last; ++e) {
      if (counts.invalid[e] == 0) {
        s.valid = true;
        s.narrowest = encoding_of(static_cast<pair_encoding>(e));
        break;
      }
    }
    valid_count += s.valid;
  }
  const bool big5_without_low_trails =
      counts.low_trails == 0 && counts.pairs >= pairs_without_low_trail;
  auto plausible = [&](const standing& s) {
    if (s.of->of == family::big5 && big5_without_low_trails) return false;
    return s.share >= (s.of->of == family::euc_kr ? least_korean_share : least_share);
  };
  const family profile = verdict == detect::verdict::big5 ? family::big5
                         : verdict == detect::verdict::gb ? family::gb
                                                          : family::undecided;
  if (valid_count == 0) {
    for (const standing& s : all) {
      if (s.of->of != profile || !plausible(s)) continue;
      const family_invalid bad = invalid_in_family(counts, profile);
      if (bad.count * pairs_per_invalid <= counts.pairs)
        return {profile, encoding::none, reason::mostly_valid};
    }
    return {family::other, encoding::none, reason::invalid_everywhere};
  }
  // The detector's family first, where it decodes strictly, BIG5's trail
  // bytes do not rule it out, and no other family's common characters
  // stand clearly above its own: the detector names BIG5 for rare
  // characters too, which a dictionary or a list of names has.
  for (const standing& s : all) {
    if (s.of->of != profile || !s.valid || (profile == family::big5 && big5_without_low_trails))
      continue;
    bool beaten = false;
    for (const standing& o : all) {
      beaten |= &o != &s && o.valid && plausible(o) && o.share >= s.share + share_margin &&
                o.common - s.common >= least_common;
    }
    if (!beaten) return {profile, s.narrowest, reason::profile_agrees};
  }
  const standing* left[5];
  int left_count = 0;
  bool trails_ruled_big5_out = false;
  for (const standing& s : all) {
    if (!s.valid) continue;
    if (plausible(s))
      left[left_count++] = &s;
    else if (s.of->of == family::big5 && big5_without_low_trails)
      trails_ruled_big5_out = true;
  }
  // A table of a charset in code order: the one family that decodes it.
  // gb18030 decodes most pairs of the others, as characters of private use
  // where GBK has none: it counts only with something that GB alone has.
  if (counts.pairs >= least_table_pairs && counts.successive_pairs >= least_successive_pairs) {
    const standing* table = nullptr;
    int owners = 0;
    for (const standing& s : all) {
      if (!s.valid || (s.of->of == family::gb && s.narrowest == encoding_of(gb18030) &&
                       counts.exclusive[gb_text] == 0))
        continue;
      table = &s;
      ++owners;
    }
    if (owners == 1) return {table->of->of, table->narrowest, reason::pair_structure};
  }
  if (left_count == 0) {
    return {family::other, encoding::none,
            trails_ruled_big5_out ? reason::trail_bytes : reason::not_language};
  }
  // The best two by share, the first of equals kept.
  const standing* best = left[0];
  const standing* second = nullptr;
  for (int i = 1; i < left_count; ++i) {
    if (left[i]->share > best->share) {
      second = best;
      best = left[i];
    } else if (second == nullptr || left[i]->share > second->share) {
      second = left[i];
    }
  }
  const bool enough = best->common >= least_common;
  if (left_count == 1 && enough) {
    const reason why = trails_ruled_big5_out ? reason::trail_bytes
                       : valid_count == 1    ? reason::only_family
                                             : reason::common_characters;
    return {best->of->of, best->narrowest, why};
  }
  if (second != nullptr && enough && best->share - second->share >= share_margin &&
      best->common - second->common >= least_common)
    return {best->of->of, best->narrowest, reason::common_characters};
  auto chinese_family = [](const standing* s) {
    return s != nullptr && (s->of->of == family::big5 || s->of->of == family::gb);
  };
  const bool chinese = chinese_family(best) || chinese_family(second);
  return {chinese ? family::undecided : family::other, encoding::none, reason::ambiguous};
}

// UTF-7: shifts that all decode, to characters of text, some above 0x7F.
bool utf7_text(const scan_counts& counts) {
  return counts.utf7_shifts > 0 && counts.utf7_invalid == 0 && counts.utf7_odd_units == 0 &&
         counts.utf7_non_ascii > 0;
}

}  // namespace

encoding encoding_of(pair_encoding value) {
  if (pair_encoding_infos[value].name.empty()) return encoding::none;
  return static_cast<encoding>(static_cast<int>(encoding::first_pair) + value);
}

family_invalid invalid_in_family(const scan_counts& counts, family of) {
  switch (of) {
    case family::utf8:
      return {counts.utf8_invalid, counts.utf8_first_invalid};
    case family::ascii:
      return {counts.high_bytes, counts.first_high};
    case family::utf16:
    case family::utf32: {
      const int64_t* count = of == family::utf16 ? counts.utf16_invalid : counts.utf32_invalid;
      const int64_t* first =
          of == family::utf16 ? counts.utf16_first_invalid : counts.utf32_first_invalid;
      const int order = count[big_endian] < count[little_endian] ? big_endian : little_endian;
      return {count[order], first[order]};
    }
    default:
      break;
  }
  for (const candidate& c : double_byte) {
    if (c.of != of) continue;
    family_invalid fewest{-1, -1};
    for (int e = c.first; e <= c.last; ++e) {
      if (fewest.count < 0 || counts.invalid[e] < fewest.count)
        fewest = {counts.invalid[e], counts.first_invalid[e]};
    }
    return fewest;
  }
  return {0, -1};
}

decision decide(const scan_counts& counts, detect::verdict verdict) {
  const int64_t size = counts.bytes;
  if (size == 0) return {family::ascii, encoding::ascii, reason::empty};
  const uint8_t* first = counts.first;
  if (counts.utf8_bom) {
    if (counts.utf8_invalid == 0)
      return {family::utf8, encoding::utf8_sig, reason::byte_order_mark};
    if (mostly_utf8(counts)) return {family::utf8, encoding::none, reason::mostly_valid};
    const decision rest = double_byte_decision(counts, verdict);
    const bool named = rest.family != family::other && rest.family != family::undecided;
    return {named ? rest.family : family::other, encoding::none, reason::mark_of_another};
  }
  if (size >= 4 && first[0] == 0xFF && first[1] == 0xFE && first[2] == 0 && first[3] == 0 &&
      counts.utf32_invalid[little_endian] == 0)
    return {family::utf32, encoding::utf32, reason::byte_order_mark};
  if (size >= 4 && first[0] == 0 && first[1] == 0 && first[2] == 0xFE && first[3] == 0xFF &&
      counts.utf32_invalid[big_endian] == 0)
    return {family::utf32, encoding::utf32, reason::byte_order_mark};
  if (size >= 2 && first[0] == 0xFF && first[1] == 0xFE && counts.utf16_invalid[little_endian] == 0)
    return {family::utf16, encoding::utf16, reason::byte_order_mark};
  if (size >= 2 && first[0] == 0xFE && first[1] == 0xFF && counts.utf16_invalid[big_endian] == 0)
    return {family::utf16, encoding::utf16, reason::byte_order_mark};

  const bool utf8_valid = counts.utf8_invalid == 0;
  if (utf8_valid && counts.high_bytes >= least_utf8_high_bytes)
    return {family::utf8, encoding::utf8, reason::utf8_structure};

  // Without a mark: UTF-32 has its highest byte NUL in every unit and the
  // next mostly; UTF-16 has its NUL and control bytes in the lane of the
  // high byte of each unit (ASCII's NULs, the 0x04 of Cyrillic), where
  // other text has none.
  const int64_t* zero = counts.zero;
  const int64_t* control = counts.control;
  const int64_t units32 = size / 4;
  if (units32 > 0 && counts.utf32_invalid[little_endian] == 0 && zero[2] * 2 >= units32 &&
      utf32_text(counts, little_endian))
    return {family::utf32, encoding::utf32le, reason::nul_pattern};
  if (units32 > 0 && counts.utf32_invalid[big_endian] == 0 && zero[1] * 2 >= units32 &&
      utf32_text(counts, big_endian))
    return {family::utf32, encoding::utf32be, reason::nul_pattern};
  // Chinese in UTF-16 has control bytes in both lanes (the low bytes of
  // its characters), but NULs mostly in the high lane, from its ASCII; the
  // low lane's come from characters such as U+4E00.
  const int64_t units16 = size / 2;
  auto utf16_lanes = [&](int high_lane, int low_lane) {
    const int64_t high = control[high_lane] + control[high_lane + 2],
                  low = control[low_lane] + control[low_lane + 2];
    const int64_t high_zero = zero[high_lane] + zero[high_lane + 2],
                  low_zero = zero[low_lane] + zero[low_lane + 2];
    return (high * 50 >= units16 && lane_heavy(high, low)) ||
           (high_zero >= 2 && high_zero * 100 >= units16 && low_zero * 4 <= high_zero);
  };
  const int64_t controls = odd_controls(counts);
  const bool nul_runs = counts.nul_runs > 0;
  const bool too_many_controls = controls * bytes_per_control > size;
  for (int order : {little_endian, big_endian}) {
    const bool lanes = order == little_endian ? utf16_lanes(1, 0) : utf16_lanes(0, 1);
    if (counts.utf16_invalid[order] != 0 || !lanes || !utf16_text(counts, order)) continue;
    // Valid UTF-8 with a few multi-byte sequences is text too where its
    // NULs and controls are those of text.
    if (utf8_valid && counts.high_bytes > 0 && !nul_runs && !too_many_controls)
      return {family::undecided, encoding::none, reason::utf16_or_utf8};
    return {family::utf16, order == little_endian ? encoding::utf16le : encoding::utf16be,
            reason::nul_pattern};
  }

  if (nul_runs) return {family::binary, encoding::none, reason::nul_runs};
  if (too_many_controls) return {family::binary, encoding::none, reason::control_bytes};
  if (counts.high_bytes == 0) {
    if ((counts.hz_opens > 0 && counts.hz_closes > 0) || counts.iso2022_escapes > 0)
      return {family::other, encoding::none, reason::seven_bit_codes};
    if (utf7_text(counts)) return {family::other, encoding::utf7, reason::seven_bit_codes};
    return {family::ascii, encoding::ascii, reason::no_high_byte};
  }
  if (utf8_valid) return {family::utf8, encoding::utf8, reason::utf8_structure};
  if (mostly_utf8(counts)) return {family::utf8, encoding::none, reason::mostly_valid};
  const decision named = double_byte_decision(counts, verdict);
  if (named.family != family::other) return named;
  // Nothing else decodes it: UTF-16 without NULs (Chinese text without
  // ASCII) where its units that hold a control byte are text, and are many
  // enough to tell (about one in eight units of Chinese).
  for (int order : {little_endian, big_endian}) {
    if (named.reason != reason::invalid_everywhere) break;
    const int64_t units = counts.utf16_units[order];
    if (counts.utf16_invalid[order] == 0 && units >= 8 && units * 16 >= units16 &&
        utf16_text(counts, order) && !utf16_text(counts, 1 - order))
      return {family::utf16, order == little_endian ? encoding::utf16le : encoding::utf16be,
              reason::utf16_text};
  }
  // Bytes that are no family's text, with controls among them: binary data.
  const int64_t all_controls = control[0] + control[1] + control[2] + control[3];
  if (all_controls >= 2 && all_controls * 100 > size)
    return {family::binary, encoding::none, reason::control_bytes};
  return named;
}

std::string_view family_name(family value) {
  switch (value) {
    case family::big5:
      return "BIG5";
    case family::gb:
      return "GB";
    case family::utf8:
      return "UTF-8";
    case family::utf16:
      return "UTF-16";
    case family::utf32:
      return "UTF-32";
    case family::ascii:
      return "ASCII";
    case family::euc_tw:
      return "EUC-TW";
    case family::euc_jp:
      return "EUC-JP";
    case family::euc_kr:
      return "EUC-KR";
    case family::other:
      return "other";
    case family::binary:
      return "binary";
    case family::undecided:
      return "undecided";
  }
  return "";
}

std::string_view encoding_name(encoding value) {
  const int pair = static_cast<int>(value) - static_cast<int>(encoding::first_pair);
  if (pair >= 0) return pair < pair_encodings ? pair_encoding_infos[pair].name : "";
  switch (value) {
    case encoding::none:
    case encoding::first_pair:
      return "";
    case encoding::ascii:
      return "ascii";
    case encoding::utf7:
      return "utf-7";
    case encoding::utf8:
      return "utf-8";
    case encoding::utf8_sig:
      return "utf-8-sig";
    case encoding::utf16:
      return "utf-16";
    case encoding::utf16le:
      return "utf-16le";
    case encoding::utf16be:
      return "utf-16be";
    case encoding::utf32:
      return "utf-32";
    case encoding::utf32le:
      return "utf-32le";
    case encoding::utf32be:
      return "utf-32be";
  }
  return "";
}

std::string_view reason_name(reason value) {
  switch (value) {
    case reason::empty:
      return "empty";
    case reason::byte_order_mark:
      return "byte-order-mark";
    case reason::mark_of_another:
      return "mark-of-another";
    case reason::nul_pattern:
      return "nul-pattern";
    case reason::control_bytes:
      return "control-bytes";
    case reason::no_high_byte:
      return "no-high-byte";
    case reason::seven_bit_codes:
      return "seven-bit-codes";
    case reason::utf8_structure:
      return "utf-8-structure";
    case reason::profile_agrees:
      return "profile-agrees";
    case reason::only_family:
      return "only-family";
    case reason::trail_bytes:
      return "trail-bytes";
    case reason::common_characters:
      return "common-characters";
    case reason::mostly_valid:
      return "mostly-valid";
    case reason::ambiguous:
      return "ambiguous";
    case reason::not_language:
      return "not-language";
    case reason::invalid_everywhere:
      return "invalid-everywhere";
    case reason::pair_structure:
      return "pair-structure";
    case reason::utf16_or_utf8:
      return "utf-16-or-utf-8";
    case reason::nul_runs:
      return "nul-runs";
    case reason::utf16_text:
      return "utf-16-text";
    case reason::garbled:
      return "garbled";
  }
  return "";
}

std::string_view reason_text(reason value) {
  switch (value) {
    case reason::empty:
      return "no byte at all";
    case reason::byte_order_mark:
      return "a byte order mark, and the rest decodes in its encoding";
    case reason::mark_of_another:
      return "a UTF-8 byte order mark before text that is not UTF-8";
    case reason::nul_pattern:
      return "the NUL and control bytes of UTF-16 or UTF-32 in one byte lane, and text in it";
    case reason::control_bytes:
      return "control bytes that text does not have";
    case reason::no_high_byte:
      return "no byte above 0x7F";
    case reason::seven_bit_codes:
      return "the codes of HZ or ISO-2022 in 7-bit text";
    case reason::utf8_structure:
      return "valid UTF-8 with bytes above 0x7F";
    case reason::profile_agrees:
      return "the profile's verdict agrees with strict decoding";
    case reason::only_family:
      return "only one family decodes it strictly";
    case reason::trail_bytes:
      return "no trail byte 0x40..0x7E in many pairs rules out BIG5";
    case reason::common_characters:
      return "the common characters of one family's text";
    case reason::mostly_valid:
      return "a few invalid sequences in UTF-8 or in the profile's family";
    case reason::ambiguous:
      return "families that decode it alike, and nothing tells them apart";
    case reason::not_language:
      return "it decodes, but not as the text of a family";
    case reason::invalid_everywhere:
      return "no family decodes it strictly";
    case reason::pair_structure:
      return "a table of pairs in code order that only one family decodes";
    case reason::utf16_or_utf8:
      return "NULs that say UTF-16, which reads as text, and valid UTF-8 that does too";
    case reason::nul_runs:
      return "runs of NUL bytes, which text does not have";
    case reason::utf16_text:
      return "no family decodes it but UTF-16, whose units read as text";
    case reason::garbled:
      return "valid UTF-8 that repair reads as the work of wrong decodings, and undoes";
  }
  return "";
}

}  // namespace triage
