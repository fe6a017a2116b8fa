// The order of the evidence: the byte order marks and the NUL patterns say
// the most and fail the least, so they come first; then binary data, 7-bit
// text and UTF-8, whose structure random double-byte text almost never
// has. Only then the double-byte families, each of which must first decode
// the input strictly; of those, BIG5 needs trail bytes from 0x40 to 0x7E
// where there are many pairs (four in ten of its pairs have one; GB, EUC-KR,
// EUC-JP and EUC-TW never do), and each family needs its language's
// common characters to make up much of the text (bytes of another encoding
// read as BIG5 or GB give rare characters). The detector's verdict is taken
// first where its family decodes and no other family's characters stand
// clearly above; then the one family left, then the one whose characters
// stand out; what remains is ambiguous.
#include "core/triage/decision.h"

#include <initializer_list>

namespace triage {

namespace {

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
constexpr double share_margin = 0.2;
constexpr int64_t least_common = 3;
// Invalid sequences, per pair, that a text of the detector's family may
// hold and still be named (with no encoding).
constexpr int64_t pairs_per_invalid = 100;

struct candidate {
  family of;
  encoding narrowest;  // none where none decodes strictly
  language text;
  std::initializer_list<pair_encoding> encodings;
  std::initializer_list<encoding> names;
};

const candidate double_byte[] = {
    {family::big5,
     encoding::none,
     big5_text,
     {big5, cp950, big5hkscs},
     {encoding::big5, encoding::cp950, encoding::big5hkscs}},
    {family::gb,
     encoding::none,
     gb_text,
     {gb2312, gbk, gb18030},
     {encoding::gb2312, encoding::gbk, encoding::gb18030}},
    {family::euc_kr,
     encoding::none,
     korean_text,
     {euc_kr, cp949},
     {encoding::euc_kr, encoding::cp949}},
    {family::euc_jp, encoding::none, japanese_text, {euc_jp}, {encoding::euc_jp}},
    // Python has no EUC-TW codec: the family is named, with no encoding.
    {family::euc_tw, encoding::none, cns_text, {euc_tw}, {encoding::none}},
};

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
    auto name = c.names.begin();
    for (pair_encoding e : c.encodings) {
      if (counts.invalid[e] == 0) {
        s.valid = true;
        s.narrowest = *name;
        break;
      }
      ++name;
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

}  // namespace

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
    for (pair_encoding e : c.encodings) {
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

  // Without a mark: UTF-32 has its highest byte NUL in every unit and the
  // next mostly; UTF-16 has its NUL and control bytes in the lane of the
  // high byte of each unit (ASCII's NULs, the 0x04 of Cyrillic), where
  // other text has none.
  const int64_t* zero = counts.zero;
  const int64_t* control = counts.control;
  const int64_t units32 = size / 4;
  if (units32 > 0 && counts.utf32_invalid[little_endian] == 0 && zero[2] * 2 >= units32)
    return {family::utf32, encoding::utf32le, reason::nul_pattern};
  if (units32 > 0 && counts.utf32_invalid[big_endian] == 0 && zero[1] * 2 >= units32)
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
  if (counts.utf16_invalid[little_endian] == 0 && utf16_lanes(1, 0))
    return {family::utf16, encoding::utf16le, reason::nul_pattern};
  if (counts.utf16_invalid[big_endian] == 0 && utf16_lanes(0, 1))
    return {family::utf16, encoding::utf16be, reason::nul_pattern};

  // A stray NUL or two leave text text; more than one byte in a hundred does not.
  const int64_t controls = control[0] + control[1] + control[2] + control[3];
  if (controls >= 2 && controls * 100 > size)
    return {family::binary, encoding::none, reason::control_bytes};
  if (counts.high_bytes == 0) {
    if ((counts.hz_opens > 0 && counts.hz_closes > 0) || counts.iso2022_escapes > 0)
      return {family::other, encoding::none, reason::seven_bit_codes};
    return {family::ascii, encoding::ascii, reason::no_high_byte};
  }
  if (counts.utf8_invalid == 0) return {family::utf8, encoding::utf8, reason::utf8_structure};
  if (mostly_utf8(counts)) return {family::utf8, encoding::none, reason::mostly_valid};
  return double_byte_decision(counts, verdict);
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
  switch (value) {
    case encoding::none:
      return "";
    case encoding::ascii:
      return "ascii";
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
    case encoding::big5:
      return "big5";
    case encoding::cp950:
      return "cp950";
    case encoding::big5hkscs:
      return "big5hkscs";
    case encoding::gb2312:
      return "gb2312";
    case encoding::gbk:
      return "gbk";
    case encoding::gb18030:
      return "gb18030";
    case encoding::euc_kr:
      return "euc-kr";
    case encoding::cp949:
      return "cp949";
    case encoding::euc_jp:
      return "euc-jp";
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
      return "the NUL and control bytes of UTF-16 or UTF-32 in one byte lane";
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
  }
  return "";
}

}  // namespace triage
