// The double-byte encodings that triage checks: the one list of them, in
// the bit order of the pair tables (make_tables.py reads it from here), each
// with the name that Python's codecs and iconv both take and the family of
// text it writes. Within a family the narrowest comes first.
#pragma once

#include <cstdint>
#include <string_view>

namespace triage {

// The double-byte families, by their text, whose common characters are counted.
enum language : uint8_t { big5_text, gb_text, korean_text, japanese_text, cns_text };
inline constexpr int languages = 5;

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
  euc_jisx0213,
  euc_tw,
};
inline constexpr int pair_encodings = 11;

struct pair_encoding_info {
  std::string_view name;  // "" where Python has no codec: EUC-TW is named with no encoding
  language text;
};

inline constexpr pair_encoding_info pair_encoding_infos[pair_encodings] = {
    {"big5", big5_text},
    {"cp950", big5_text},
    {"big5hkscs", big5_text},
    {"gb2312", gb_text},
    {"gbk", gb_text},
    {"gb18030", gb_text},
    {"euc-kr", korean_text},
    {"cp949", korean_text},
    {"euc-jp", japanese_text},
    {"euc-jisx0213", japanese_text},
    {"", cns_text},
};

}  // namespace triage
