#include "core/repair/evidence.h"

#include <algorithm>
#include <array>
#include <new>

// SSE2 where the processor has it; the build of the portable byte runs
// takes the portable loops, so that its tests run them.
#if defined(__SSE2__) && !defined(DBT_PORTABLE_BYTE_RUNS)
#define DBT_SSE2_EVIDENCE 1
#include <emmintrin.h>
#endif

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

// The languages side by side, padded to eight lanes of 16 bits that the
// compiler keeps in one vector register: the costs of a character or of a
// transition in each language, and the cheapest reading so far in each.
constexpr size_t lanes = 8;
using lane_costs = std::array<int16_t, lanes>;

// What the evidence needs of a character, in eight bytes: its cost within
// its class in each language, and its class in the last.
struct char_info {
  std::array<uint8_t, lanes> cost;
  uint8_t klass() const { return cost[lanes - 1]; }
};

// A character's tier within its class, in a language: as make_evidence.py
// ranks them, by the levels of the national character sets.
int tier_of(language in, uint8_t k, char32_t c) {
  if (k == han) {
    switch (in) {
      case language::zh_hans:
        return gb2312_level(c);
      case language::zh_hant:
        return big5_level(c);
      case language::ja:
        return jis_level(c);
      case language::ko:
        return ksx1001_level(c) != 0 ? 3 : 0;
      case language::latin:
        return 0;
    }
  }
  if (k == hangul && in == language::ko) return ksx1001_level(c) == 1 ? 1 : 2;
  return 0;
}

constexpr size_t page_count = 0x110000 / 256;
using block = std::array<char_info, 256>;

// Every character's information, page by page of 256 code points: a page
// all of one class with no character of its own shares that class's block.
// Made once, on first use.
class char_table {
 public:
  // False when there was no memory for it.
  bool make() {
    std::array<uint8_t, page_count> uniform_class{};
    size_t own = 0;
    for (size_t range = 0, page = 0; page < page_count; ++page) {
      const uint8_t first = class_at(range, static_cast<uint32_t>(page * 256));
      bool uniform = first != han && first != hangul;
      for (uint32_t cell = 1; cell < 256 && uniform; ++cell) {
        uniform = class_at(range, static_cast<uint32_t>(page * 256 + cell)) == first;
      }
      uniform_class[page] = uniform ? first : static_cast<uint8_t>(class_count);
      if (!uniform) ++own;
    }
    blocks_ = new (std::nothrow) block[own + class_count];
    if (blocks_ == nullptr) return false;
    for (uint8_t k = 0; k < class_count; ++k)
      blocks_[own + k].fill(default_info(k, 0));
    size_t next = 0;
    for (size_t range = 0, page = 0; page < page_count; ++page) {
      if (uniform_class[page] != class_count) {
        page_of_[page] = static_cast<uint32_t>(own + uniform_class[page]);
        continue;
      }
      page_of_[page] = static_cast<uint32_t>(next);
      for (uint32_t cell = 0; cell < 256; ++cell) {
        const char32_t point = static_cast<char32_t>(page * 256 + cell);
        blocks_[next][cell] = default_info(class_at(range, point), point);
      }
      ++next;
    }
    const std::array<std::span<const seen_cost>, languages> seen{seen_zh_hans, seen_zh_hant,
                                                                 seen_ja, seen_ko, seen_latin};
    for (size_t in = 0; in < languages; ++in) {
      for (const seen_cost& entry : seen[in]) {
        blocks_[page_of_[entry.point >> 8]][entry.point & 0xFF].cost[in] = entry.cost;
      }
    }
    return true;
  }

  const char_info& info(char32_t c) const { return blocks_[page_of_[c >> 8]][c & 0xFF]; }

 private:
  // The class of a code point, `range` the index of the range of the one
  // before it (code points are asked in order).
  static uint8_t class_at(size_t& range, uint32_t point) {
    if (point < class_ranges[range].start) range = 0;
    while (range + 1 < std::size(class_ranges) && class_ranges[range + 1].start <= point)
      ++range;
    return class_ranges[range].klass;
  }

  static char_info default_info(uint8_t k, char32_t point) {
    char_info info{};
    for (size_t in = 0; in < languages; ++in) {
      const int t = tier_of(static_cast<language>(in), k, point);
      info.cost[in] = k <= ascii_control || k >= class_count ? 0 : tier_costs[in][k][t];
    }
    info.cost[lanes - 1] = k;
    return info;
  }

  std::array<uint32_t, page_count> page_of_{};
  block* blocks_ = nullptr;  // never freed: read to the end
};

// The price of a change of language between two characters, in quarter
// bits: dear enough that a reading does not hop between languages to take
// each character where it is cheapest.
constexpr int16_t switch_cost = 20 * 4;
// Lanes past the languages never hold the cheapest reading.
constexpr int16_t unused_lane = 0x3FFF;

// The transition costs in lanes; the lanes past the languages cost so much
// that they never hold the cheapest reading.
struct transitions {
  std::array<std::array<lane_costs, class_count>, class_count> cost{};

  transitions() {
    for (size_t before = 0; before < class_count; ++before) {
      for (size_t now = 0; now < class_count; ++now) {
        for (size_t in = 0; in < lanes; ++in) {
          cost[before][now][in] = in < languages ? transition_costs[in][before][now] : unused_lane;
        }
      }
    }
  }
};

struct evidence_tables {
  char_table characters;
  transitions moves;
};

const evidence_tables* tables() {
  static const evidence_tables* const made = [] {
    auto* fresh = new (std::nothrow) evidence_tables;
    if (fresh != nullptr && !fresh->characters.make()) {
      delete fresh;
      fresh = nullptr;
    }
    return fresh;
  }();
  return made;
}

// The cheapest reading so far in each language, kept as the difference to
// the cheapest of all (which is kept apart), so that 16 bits hold it.
class weigher {
 public:
  explicit weigher(const evidence_tables& t) : t_(t) {
    for (size_t in = languages; in < lanes; ++in)
      best_[in] = unused_lane;
    zero_.fill(0);
  }

  void take(char32_t c) {
    if (c == replacement || c == lost_mark) {
      ++lost_;
      return;
    }
    if (c < 0x80) {
      const uint8_t k = ascii_class(c);
      if (before_ > ascii_control) step(k, zero_);
      before_ = k;
      return;
    }
    const char_info& info = t_.characters.info(c);
    step(info.klass(), info.cost);
    ++characters_;
  }

  // The cost so far, in quarter bits (the cheapest lane is kept at 0).
  int64_t cost() const { return base_; }

  text_evidence result() const {
    text_evidence out;
    size_t best = 0;
    for (size_t in = 1; in < languages; ++in) {
      if (best_[in] < best_[best]) best = in;
    }
    out.quarter_bits = base_ + best_[best];
    out.characters = characters_;
    out.lost = lost_;
    out.best = static_cast<language>(best);
    return out;
  }

 private:
  // One character more, of class k and these costs within it, in every
  // lane at once.
  void step(uint8_t k, const std::array<uint8_t, lanes>& cost) {
    const lane_costs& move = t_.moves.cost[before_][k];
#if defined(DBT_SSE2_EVIDENCE)
    const __m128i costs = _mm_unpacklo_epi8(
        _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cost.data())),
                      _mm_set_epi32(0, 0, 0x000000FF, -1)),
        _mm_setzero_si128());
    // The cheapest of all is 0: changing language costs switch_cost.
    const __m128i stay =
        _mm_min_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(best_.data())),
                      _mm_set1_epi16(switch_cost));
    const __m128i next = _mm_add_epi16(
        _mm_add_epi16(stay, _mm_loadu_si128(reinterpret_cast<const __m128i*>(move.data()))), costs);
    __m128i low = _mm_min_epi16(next, _mm_shuffle_epi32(next, 0x4E));
    low = _mm_min_epi16(low, _mm_shuffle_epi32(low, 0xB1));
    low = _mm_min_epi16(low, _mm_shufflelo_epi16(low, 0xB1));
    const int16_t cheapest = static_cast<int16_t>(_mm_cvtsi128_si32(low));
    const __m128i rest =
        _mm_min_epi16(_mm_sub_epi16(next, _mm_set1_epi16(cheapest)), _mm_set1_epi16(unused_lane));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(best_.data()), rest);
#else
    static constexpr std::array<uint8_t, lanes> kept{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    lane_costs next;
    for (size_t in = 0; in < lanes; ++in) {
      // The cheapest of all is 0: changing language costs switch_cost.
      const int16_t stay = best_[in] < switch_cost ? best_[in] : switch_cost;
      next[in] = static_cast<int16_t>(stay + move[in] + (cost[in] & kept[in]));
    }
    int16_t cheapest = next[0];
    for (size_t in = 1; in < lanes; ++in)
      cheapest = next[in] < cheapest ? next[in] : cheapest;
    for (size_t in = 0; in < lanes; ++in) {
      const int16_t rest = static_cast<int16_t>(next[in] - cheapest);
      best_[in] = rest < unused_lane ? rest : unused_lane;
    }
#endif
    base_ += cheapest;
    before_ = k;
  }

  static uint8_t ascii_class(char32_t c) {
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return ascii_letter;
    if (c >= '0' && c <= '9') return ascii_digit;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return ascii_space;
    if (c >= 0x21 && c <= 0x7E) return ascii_punctuation;
    return ascii_control;
  }

  const evidence_tables& t_;
  lane_costs best_{};
  std::array<uint8_t, lanes> zero_{};
  int64_t base_ = 0;
  uint8_t before_ = ascii_space;
  int64_t characters_ = 0;
  int64_t lost_ = 0;
};

}  // namespace

std::string_view language_name(language value) {
  switch (value) {
    case language::zh_hans:
      return "zh-Hans";
    case language::zh_hant:
      return "zh-Hant";
    case language::ja:
      return "ja";
    case language::ko:
      return "ko";
    case language::latin:
      return "Latin";
  }
  return "";
}

bool evidence_ready() {
  return tables() != nullptr;
}

text_evidence weigh(std::span<const char32_t> text) {
  const evidence_tables* t = tables();
  if (t == nullptr) return {};
  weigher w(*t);
  for (const char32_t c : text)
    w.take(c);
  return w.result();
}

text_evidence weigh(std::span<const char32_t> text, int64_t limit) {
  const evidence_tables* t = tables();
  if (t == nullptr) return {};
  weigher w(*t);
  for (const char32_t c : text) {
    w.take(c);
    if (w.cost() > limit) break;
  }
  return w.result();
}

bool weigh_utf8(std::span<const uint8_t> bytes, text_evidence& out) {
  const evidence_tables* t = tables();
  if (t == nullptr) return false;
  weigher w(*t);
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
