#include "core/repair/evidence.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/repair/codecs.h"
#include "core/repair/utf8.h"

namespace repair {

namespace {

struct class_range {
  uint32_t start;
  uint8_t klass;
};

struct seen_cost {
  uint32_t point;
  uint8_t cost;
};

#include "core/repair/evidence_tables.inc"

// The classes of make_evidence.py.
enum klass : uint8_t {
  ascii_letter,
  ascii_digit,
  ascii_space,
  ascii_punctuation,
  ascii_control,
  latin_letter,
  latin_symbol,
  c1_control,
  han,
  kana,
  halfwidth_kana,
  hangul,
  cjk_punctuation,
  symbol,
  other_letter,
  rare,
  class_count
};

// What the evidence needs of a character: its class and its cost within
// that class in each language.
struct char_info {
  uint8_t klass;
  std::array<uint8_t, languages> cost;
};

// A character's tier within its class, in a language: as make_evidence.py
// ranks them, by the levels of the national character sets.
int tier_of(language in, uint8_t k, char32_t c) {
  if (k == han) {
    switch (in) {
      case language::zh_hans: return gb2312_level(c);
      case language::zh_hant: return big5_level(c);
      case language::ja: return jis_level(c);
      case language::ko: return ksx1001_level(c) != 0 ? 3 : 0;
      case language::latin: return 0;
    }
  }
  if (k == hangul && in == language::ko) return ksx1001_level(c) == 1 ? 1 : 2;
  return 0;
}

constexpr size_t page_count = 0x110000 / 256;

// Every character's information, page by page of 256 code points: a page
// all of one class with no character of its own shares that class's block.
class char_table {
 public:
  char_table() {
    std::array<uint8_t, 256> classes{};
    for (size_t range = 0, page = 0; page < page_count; ++page) {
      bool uniform = true;
      for (uint32_t cell = 0; cell < 256; ++cell) {
        const uint32_t point = static_cast<uint32_t>(page * 256 + cell);
        while (range + 1 < std::size(class_ranges) && class_ranges[range + 1].start <= point) {
          ++range;
        }
        classes[cell] = class_ranges[range].klass;
        if (classes[cell] != classes[0] || classes[cell] == han || classes[cell] == hangul) {
          uniform = false;
        }
      }
      if (uniform) {
        page_of_[page] = shared_block(classes[0]);
        continue;
      }
      page_of_[page] = static_cast<uint32_t>(blocks_.size());
      blocks_.emplace_back();
      for (uint32_t cell = 0; cell < 256; ++cell) {
        const char32_t point = static_cast<char32_t>(page * 256 + cell);
        blocks_.back()[cell] = default_info(classes[cell], point);
      }
    }
    const std::array<std::span<const seen_cost>, languages> seen{
        seen_zh_hans, seen_zh_hant, seen_ja, seen_ko, seen_latin};
    for (size_t in = 0; in < languages; ++in) {
      for (const seen_cost& entry : seen[in]) {
        auto& block = blocks_[page_of_[entry.point >> 8]];
        block[entry.point & 0xFF].cost[in] = entry.cost;
      }
    }
  }

  const char_info& info(char32_t c) const {
    return blocks_[page_of_[c >> 8]][c & 0xFF];
  }

 private:
  static char_info default_info(uint8_t k, char32_t point) {
    char_info info{k, {}};
    for (size_t in = 0; in < languages; ++in) {
      const int t = tier_of(static_cast<language>(in), k, point);
      info.cost[in] = k <= ascii_control ? 0 : tier_costs[in][k][t];
    }
    return info;
  }

  uint32_t shared_block(uint8_t k) {
    if (shared_[k] == 0) {
      shared_[k] = static_cast<uint32_t>(blocks_.size()) + 1;
      blocks_.emplace_back();
      blocks_.back().fill(default_info(k, 0));
    }
    return shared_[k] - 1;
  }

  std::array<uint32_t, page_count> page_of_{};
  std::array<uint32_t, class_count> shared_{};
  std::vector<std::array<char_info, 256>> blocks_;
};

const char_table& table() {
  static const char_table* const made = new char_table;  // never freed: read to the end
  return *made;
}

// The price of a change of language between two characters, in quarter
// bits: dear enough that a reading does not hop between languages to take
// each character where it is cheapest.
constexpr int32_t switch_cost = 20 * 4;

// The cheapest reading so far in each language.
class weigher {
 public:
  weigher() : table_(table()) {}

  void take(char32_t c) {
    if (c == replacement || c == lost_mark) {
      ++lost_;
      return;
    }
    if (c < 0x80 && before_ <= ascii_control) {
      before_ = ascii_class(c);
      return;
    }
    const char_info& info = c < 0x80 ? ascii_info(c) : table_.info(c);
    int32_t cheapest = best_[0];
    for (int in = 1; in < languages; ++in) cheapest = std::min(cheapest, best_[in]);
    for (size_t in = 0; in < languages; ++in) {
      best_[in] = std::min(best_[in], cheapest + switch_cost) +
                  transition_costs[in][before_][info.klass] + info.cost[in];
    }
    if (c >= 0x80) ++characters_;
    before_ = info.klass;
  }

  text_evidence result() const {
    text_evidence out;
    size_t best = 0;
    for (size_t in = 1; in < languages; ++in) {
      if (best_[in] < best_[best]) best = in;
    }
    out.quarter_bits = best_[best];
    out.characters = characters_;
    out.lost = lost_;
    out.best = static_cast<language>(best);
    return out;
  }

 private:
  static uint8_t ascii_class(char32_t c) {
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return ascii_letter;
    if (c >= '0' && c <= '9') return ascii_digit;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return ascii_space;
    if (c >= 0x21 && c <= 0x7E) return ascii_punctuation;
    return ascii_control;
  }
  static const char_info& ascii_info(char32_t c) {
    static const std::array<char_info, 5> infos{{{ascii_letter, {}},
                                                 {ascii_digit, {}},
                                                 {ascii_space, {}},
                                                 {ascii_punctuation, {}},
                                                 {ascii_control, {}}}};
    return infos[ascii_class(c)];
  }

  const char_table& table_;
  std::array<int32_t, languages> best_{};
  uint8_t before_ = ascii_space;
  int64_t characters_ = 0;
  int64_t lost_ = 0;
};

}  // namespace

std::string_view language_name(language value) {
  switch (value) {
    case language::zh_hans: return "zh-Hans";
    case language::zh_hant: return "zh-Hant";
    case language::ja: return "ja";
    case language::ko: return "ko";
    case language::latin: return "Latin";
  }
  return "";
}

text_evidence weigh(std::span<const char32_t> text) {
  weigher w;
  for (const char32_t c : text) w.take(c);
  return w.result();
}

bool weigh_utf8(std::span<const uint8_t> bytes, text_evidence& out) {
  weigher w;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] < 0x80) {
      w.take(bytes[i++]);
      continue;
    }
    char32_t c = 0;
    const size_t length = utf8_at(bytes, i, c);
    if (length == 0) return false;
    w.take(c);
    i += length;
  }
  out = w.result();
  return true;
}

}  // namespace repair
