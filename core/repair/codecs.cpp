#include "core/repair/codecs.h"

#include "core/repair/utf8.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace repair {

namespace {

constexpr uint32_t kInvalid = 0xFFFFFFFF;
constexpr uint32_t kLead = 0xFFFFFFFE;

struct four_byte_run {
  uint32_t index;
  uint32_t point;
  uint32_t length;
};

struct preferred_sequence {
  uint32_t point;
  uint32_t bytes;
  uint8_t codec;  // index among the tabled codecs
  uint8_t length;
};

#include "core/repair/codec_tables.inc"

// The codecs with tables, in the order of the generated ones.
enum tabled : uint8_t {
  t_gbk,
  t_gb18030,
  t_gb2312,
  t_cp950,
  t_big5hkscs,
  t_shift_jis,
  t_euc_jp,
  t_euc_kr,
  t_cp1252,
  tabled_count
};

struct codec_tables {
  const uint32_t* single;
  const uint16_t* pairs;  // nullptr for cp1252
};

constexpr std::array<codec_tables, tabled_count> tables{{
    {gbk_single, gbk_pairs},
    {gb18030_single, gb18030_pairs},
    {gb2312_single, gb2312_pairs},
    {cp950_single, cp950_pairs},
    {big5hkscs_single, big5hkscs_pairs},
    {shift_jis_single, shift_jis_pairs},
    {euc_jp_single, euc_jp_pairs},
    {euc_kr_single, euc_kr_pairs},
    {cp1252_single, nullptr},
}};

int tabled_of(codec value) {
  switch (value) {
    case codec::gbk:
      return t_gbk;
    case codec::gb18030:
      return t_gb18030;
    case codec::gb2312:
      return t_gb2312;
    case codec::cp950:
      return t_cp950;
    case codec::big5hkscs:
      return t_big5hkscs;
    case codec::shift_jis:
      return t_shift_jis;
    case codec::euc_jp:
      return t_euc_jp;
    case codec::euc_kr:
      return t_euc_kr;
    case codec::cp1252:
      return t_cp1252;
    case codec::utf8:
    case codec::latin1:
      break;
  }
  return -1;
}

// What a pair's value stands for: up to two code points.
struct pair_text {
  char32_t first = 0;
  char32_t second = 0;  // 0 for one
};

pair_text pair_of(const codec_tables& t, unsigned lead, unsigned trail) {
  if (lead < 0x80 || trail < 0x40) return {};
  const uint16_t value = t.pairs[(lead - 0x80) * 192 + (trail - 0x40)];
  if (value >= 0xD800 && value < 0xE000) {
    const uint32_t* extra = pair_extras[value - 0xD800];
    return {extra[0], extra[1]};
  }
  return {value, 0};
}

// GB18030's four-byte sequences: the index of b1 b2 b3 b4, and back.
constexpr uint32_t four_index(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
  return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}
constexpr uint32_t supplementary_base = four_index(0x90, 0x30, 0x81, 0x30);

// The run of `key` (by index or by code point, `of` tells which), or
// nullptr where no run holds it.
template <typename Of>
const four_byte_run* run_of(uint32_t key, Of of) {
  const four_byte_run* end = std::end(gb18030_runs);
  const four_byte_run* after =
      std::upper_bound(std::begin(gb18030_runs), end, key,
                       [&](uint32_t value, const four_byte_run& run) { return value < of(run); });
  if (after == std::begin(gb18030_runs)) return nullptr;
  const four_byte_run* run = after - 1;
  return key < of(*run) + run->length ? run : nullptr;
}

char32_t four_byte_point(uint32_t index) {
  if (index >= supplementary_base) {
    const uint32_t point = index - supplementary_base + 0x10000;
    return point <= 0x10FFFF ? point : 0;
  }
  const four_byte_run* run = run_of(index, [](const four_byte_run& r) { return r.index; });
  return run == nullptr ? 0 : run->point + (index - run->index);
}

// The four-byte sequence of a code point that has no pair, 0 for none.
uint32_t four_byte_sequence(char32_t point) {
  uint32_t index = 0;
  if (point >= 0x10000) {
    index = supplementary_base + (point - 0x10000);
  } else {
    const four_byte_run* run = run_of(point, [](const four_byte_run& r) { return r.point; });
    if (run == nullptr) return 0;
    index = run->index + (point - run->point);
  }
  const uint32_t b4 = index % 10;
  const uint32_t b3 = (index / 10) % 126;
  const uint32_t b2 = (index / 1260) % 10;
  const uint32_t b1 = index / 12600;
  return ((0x81 + b1) << 24) | ((0x30 + b2) << 16) | ((0x81 + b3) << 8) | (0x30 + b4);
}

// The encoders: each tabled codec's decoding inverted, page by page of 256
// code points. A value holds the bytes, the first in the highest place, and
// their count in the top byte; 0 for none. Made on first use, from the
// tables alone, into storage of fixed size.
constexpr size_t total_pages() {
  size_t sum = 0;
  for (const uint16_t pages : inverse_pages)
    sum += pages;
  return sum;
}
constexpr size_t page_count = 0x110000 / 256;

struct inverse_tables {
  std::array<std::array<uint16_t, page_count>, tabled_count> page_of{};  // block + 1, 0 for none
  std::array<std::array<uint32_t, 256>, total_pages()> blocks{};
  size_t used = 0;

  uint32_t& slot(int t, char32_t point) {
    uint16_t& page = page_of[static_cast<size_t>(t)][point >> 8];
    if (page == 0) page = static_cast<uint16_t>(++used);
    return blocks[page - 1u][point & 0xFF];
  }
  void add(int t, char32_t point, uint32_t bytes, unsigned length) {
    uint32_t& value = slot(t, point);
    if (value == 0) value = (length << 24) | bytes;
  }
  uint32_t find(int t, char32_t point) const {
    if (point >= 0x110000) return 0;
    const uint16_t page = page_of[static_cast<size_t>(t)][point >> 8];
    return page == 0 ? 0 : blocks[page - 1u][point & 0xFF];
  }

  inverse_tables() {
    for (int t = 0; t < tabled_count; ++t) {
      const codec_tables& table = tables[static_cast<size_t>(t)];
      for (unsigned byte = 0; byte < 256; ++byte) {
        const uint32_t value = table.single[byte];
        if (value != kInvalid && value != kLead) add(t, value, byte, 1);
      }
      if (t == t_cp1252) {
        for (const uint8_t byte : cp1252_holes)
          add(t, byte, byte, 1);
        continue;
      }
      for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        for (unsigned trail = 0x40; trail < 0x100; ++trail) {
          const pair_text text = pair_of(table, lead, trail);
          // Pairs of two code points are encoded apart (big5hkscs).
          if (text.first != 0 && text.second == 0) add(t, text.first, lead << 8 | trail, 2);
        }
      }
      if (t == t_euc_jp) {
        for (unsigned index = 0; index < 94 * 94; ++index) {
          const char32_t point = euc_jp_triples[index];
          if (point != 0)
            add(t, point, 0x8F0000 | (0xA1 + index / 94) << 8 | (0xA1 + index % 94), 3);
        }
      }
    }
    for (size_t n = 0; n < preferred_count; ++n) {
      const preferred_sequence& p = preferred[n];
      slot(p.codec, p.point) = static_cast<uint32_t>(p.length) << 24 | p.bytes;
    }
  }
};

const inverse_tables& inverse() {
  static const inverse_tables* const made = new inverse_tables;  // never freed: read to the end
  return *made;
}

// ---- Encoding ----

void push_bytes(encoded& out, uint32_t value) {
  const unsigned length = value >> 24;
  for (unsigned n = length; n-- > 0;)
    out.units.push_back(static_cast<unit>((value >> (8 * n)) & 0xFF));
}

// big5hkscs's four pairs that decode to two code points.
constexpr std::array<std::array<uint32_t, 3>, 4> hkscs_twos{{
    {0x00CA, 0x0304, 0x8862},
    {0x00CA, 0x030C, 0x8864},
    {0x00EA, 0x0304, 0x88A3},
    {0x00EA, 0x030C, 0x88A5},
}};

bool lost_here(char32_t c) {
  return c == replacement || c == lost_mark;
}

bool gb18030_replacement_at(std::span<const char32_t> text, size_t i) {
  return i + 3 < text.size() && lost_here(text[i]) && text[i + 1] == '1' &&
         lost_here(text[i + 2]) && text[i + 3] == '7';
}

}  // namespace

std::string_view codec_name(codec value) {
  switch (value) {
    case codec::utf8:
      return "utf-8";
    case codec::gbk:
      return "gbk";
    case codec::gb18030:
      return "gb18030";
    case codec::gb2312:
      return "gb2312";
    case codec::cp950:
      return "cp950";
    case codec::big5hkscs:
      return "big5hkscs";
    case codec::shift_jis:
      return "shift_jis";
    case codec::euc_jp:
      return "euc_jp";
    case codec::euc_kr:
      return "euc_kr";
    case codec::cp1252:
      return "cp1252";
    case codec::latin1:
      return "latin-1";
  }
  return "";
}

bool makes(codec read_as, char32_t c) {
  if (c < 0x80 || read_as == codec::utf8) return true;
  if (read_as == codec::latin1) return c < 0x100;
  if (read_as == codec::gb18030) return true;
  return inverse().find(tabled_of(read_as), c) != 0;
}

bool encode_as(codec read_as, std::span<const char32_t> text, encoded& out) {
  out.units.clear();
  out.starts.clear();
  // A U+FFFD that this codec wrote stands for the one byte it could not read.
  const unit replaced = read_as == codec::utf8 || read_as == codec::latin1 ? hole_some : hole_one;
  const int t = tabled_of(read_as);
  const inverse_tables* inv = t >= 0 ? &inverse() : nullptr;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    out.starts.push_back(static_cast<uint32_t>(out.units.size()));
    if (gb18030_replacement_at(text, i)) {
      // GB18030's U+FFFD (84 31 A4 37), saved for a character lost and
      // read by a codec that lost its two bytes above 0x7F: one hole.
      out.units.push_back(hole_some);
      for (int k = 0; k < 3; ++k)
        out.starts.push_back(out.starts.back());
      i += 3;
      continue;
    }
    if (c == '?') {
      out.units.push_back(maybe_hole);
    } else if (c < 0x80) {
      out.units.push_back(static_cast<unit>(c));
    } else if (c == replacement) {
      out.units.push_back(replaced);
    } else if (c == lost_mark) {
      out.units.push_back(hole_some);
    } else if (read_as == codec::utf8) {
      append_utf8(c, out.units);
    } else if (read_as == codec::latin1) {
      if (c > 0xFF) return false;
      out.units.push_back(static_cast<unit>(c));
    } else {
      if (read_as == codec::big5hkscs && i + 1 < text.size()) {
        bool two = false;
        for (const auto& pair : hkscs_twos) {
          if (pair[0] == c && pair[1] == text[i + 1]) {
            push_bytes(out, 2u << 24 | pair[2]);
            out.starts.push_back(static_cast<uint32_t>(out.units.size()));
            ++i;
            two = true;
            break;
          }
        }
        if (two) {
          // Both characters start in the pair: the second's start is the
          // pair's too.
          out.starts.back() = out.starts[out.starts.size() - 2];
          continue;
        }
      }
      uint32_t value = inv->find(t, c);
      if (value == 0 && read_as == codec::gb18030) {
        const uint32_t four = four_byte_sequence(c);
        if (four == 0) return false;
        out.units.push_back(static_cast<unit>(four >> 24));
        value = 3u << 24 | (four & 0xFFFFFF);
      }
      if (value == 0) return false;
      push_bytes(out, value);
    }
  }
  out.starts.push_back(static_cast<uint32_t>(out.units.size()));
  return !out.failed();
}

namespace {

// ---- Decoding ----

class decoder {
 public:
  decoder(std::span<const unit> units, decoded& out) : units_(units), out_(out) {
    out_.text.clear();
    out_.starts.clear();
    out_.lost_runs = 0;
    out_.lost_units = 0;
    out_.resolved = 0;
    out_.runs.clear();
  }

  size_t size() const { return units_.size(); }
  unit at(size_t i) const { return units_[i]; }
  bool hole_at(size_t i) const { return i < units_.size() && is_hole(units_[i]); }

  void emit(char32_t c, size_t start) {
    out_.text.push_back(c);
    out_.starts.push_back(static_cast<uint32_t>(start));
    in_lost_ = false;
  }
  // Units from `start` to `end` are lost: one mark for the run they are in.
  void lose(size_t start, size_t end) {
    if (!in_lost_) {
      out_.runs.push_back({static_cast<uint32_t>(out_.text.size()), 0});
      out_.text.push_back(lost_mark);
      out_.starts.push_back(static_cast<uint32_t>(start));
      ++out_.lost_runs;
    }
    out_.lost_units += static_cast<int64_t>(end - start);
    out_.runs.back().units += static_cast<uint32_t>(end - start);
    in_lost_ = true;
  }
  bool in_lost() const { return in_lost_; }
  decoded& out() { return out_; }
  bool finish() {
    out_.starts.push_back(static_cast<uint32_t>(units_.size()));
    return !out_.failed();
  }

 private:
  std::span<const unit> units_;
  decoded& out_;
  bool in_lost_ = false;
};

constexpr bool continuation(unit u) {
  return u >= 0x80 && u <= 0xBF;
}

bool decode_utf8(decoder& d) {
  size_t i = 0;
  const size_t n = d.size();
  // After a hole, the continuation bytes of the character it broke.
  auto skip_broken = [&](size_t from) {
    size_t j = from;
    while (j < n && continuation(d.at(j)))
      ++j;
    d.lose(i, j);
    i = j;
  };
  while (i < n) {
    const unit u = d.at(i);
    if (is_hole(u)) {
      skip_broken(i + 1);
      continue;
    }
    if (u == maybe_hole || u < 0x80) {
      d.emit(u & 0x7F, i);
      ++i;
      continue;
    }
    size_t length = 0;
    unit low = 0x80;
    unit high = 0xBF;
    if (u >= 0xC2 && u <= 0xDF) {
      length = 2;
    } else if (u >= 0xE0 && u <= 0xEF) {
      length = 3;
      if (u == 0xE0) low = 0xA0;
      if (u == 0xED) high = 0x9F;
    } else if (u >= 0xF0 && u <= 0xF4) {
      length = 4;
      if (u == 0xF0) low = 0x90;
      if (u == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    char32_t c = u & (0x7F >> length);
    bool broken = false;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= n) return false;
      const unit next = d.at(i + k);
      if (is_hole(next) || next == maybe_hole) {
        // The rest of the character went with the hole.
        size_t j = i + k + 1;
        while (j < n && continuation(d.at(j)))
          ++j;
        d.lose(i, j);
        i = j;
        broken = true;
        break;
      }
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
      c = c << 6 | (next & 0x3F);
    }
    if (broken) continue;
    d.emit(c, i);
    i += length;
  }
  return d.finish();
}

bool decode_single(codec encoded_as, decoder& d) {
  const uint32_t* single = encoded_as == codec::cp1252 ? cp1252_single : nullptr;
  for (size_t i = 0; i < d.size(); ++i) {
    const unit u = d.at(i);
    if (is_hole(u)) {
      d.lose(i, i + 1);
    } else if (u == maybe_hole) {
      d.emit('?', i);
    } else if (single == nullptr) {
      d.emit(u, i);
    } else if (single[u] == kInvalid) {
      return false;
    } else {
      d.emit(single[u], i);
    }
  }
  return d.finish();
}

// The double-byte codecs, with gb18030's four-byte and euc_jp's three-byte
// sequences.
class multibyte {
 public:
  multibyte(codec encoded_as, decoder& d, buffer<char32_t>& probe_here,
            buffer<char32_t>& probe_skipped)
      : codec_(encoded_as),
        table_(tables[static_cast<size_t>(tabled_of(encoded_as))]),
        d_(d),
        probe_here_(probe_here),
        probe_skipped_(probe_skipped) {}

  // The length of a valid sequence at `i` and its text, 0 when invalid;
  // -1 when a hole or a '?' takes the place of one of its bytes after the
  // first: the index of the first such unit goes to `hole`, and the
  // sequence's length as far as its bytes tell to `length`.
  int sequence(size_t i, pair_text& text, size_t& hole, size_t& length) const {
    const unit first = d_.at(i);
    const uint32_t single = table_.single[first];
    if (single != kLead) {
      if (single == kInvalid) return 0;
      text = {single, 0};
      return 1;
    }
    length = 2;
    if (i + 1 < d_.size() && codec_ == codec::gb18030 && d_.at(i + 1) >= 0x30 &&
        d_.at(i + 1) <= 0x39) {
      length = 4;
    } else if (codec_ == codec::euc_jp && first == 0x8F) {
      length = 3;
    }
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= d_.size()) return 0;
      const unit next = d_.at(i + k);
      if (is_hole(next) || next == maybe_hole) {
        hole = i + k;
        return -1;
      }
    }
    if (length == 2) {
      text = pair_of(table_, first, d_.at(i + 1));
    } else if (length == 4) {
      const unit b3 = d_.at(i + 2);
      const unit b4 = d_.at(i + 3);
      if (b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39) return 0;
      text = {four_byte_point(four_index(first, d_.at(i + 1), b3, b4)), 0};
    } else {
      const unit row = d_.at(i + 1);
      const unit cell = d_.at(i + 2);
      if (row < 0xA1 || row > 0xFE || cell < 0xA1 || cell > 0xFE) return 0;
      text = {euc_jp_triples[(row - 0xA1) * 94 + (cell - 0xA1)], 0};
    }
    return text.first == 0 ? 0 : static_cast<int>(length);
  }

  // Decodes from `i` while the sequences are valid, up to a hole, a
  // sequence that a hole cuts, or the end (and, with `probe`, a byte below
  // 0x40, after which every reading is in step): the index where it
  // stopped, and whether at a sequence that no hole explains. A probe only
  // tries, keeping the characters in `probe`.
  size_t run(size_t i, bool& invalid, buffer<char32_t>* probe = nullptr) {
    invalid = false;
    while (i < d_.size() && !is_hole(d_.at(i))) {
      const unit u = d_.at(i);
      if (probe != nullptr && u < 0x40 && !probe->empty()) return i;
      if (u == maybe_hole) {
        if (probe == nullptr && ambiguous_question_mark(i)) return i;
        emit_or_keep('?', i, probe);
        ++i;
        continue;
      }
      pair_text text;
      size_t hole = 0;
      size_t length = 0;
      const int taken = sequence(i, text, hole, length);
      if (taken == 0) {
        invalid = true;
        return i;
      }
      if (taken < 0) return i;
      emit_or_keep(text.first, i, probe);
      if (text.second != 0) emit_or_keep(text.second, i, probe);
      i += static_cast<size_t>(taken);
    }
    return i;
  }

  // A "?" before a byte that may be a trail byte: a "?" saved for a lost
  // lead byte, or a question mark before the next character.
  bool ambiguous_question_mark(size_t i) const {
    if (i + 1 >= d_.size() || is_hole(d_.at(i + 1))) return false;
    const unit next = d_.at(i + 1);
    return next >= 0x80 || (next >= 0x40 && !paired());
  }

  // Which of two readings of the units from `i` holds: `here` from i, or
  // `skipped` from i + 1 with i lost (the trail byte of a lead that a hole
  // took, or a "?" saved for a lost lead with its trail byte). A reading
  // that meets an invalid sequence before the two are in step again is
  // out; where both hold, the EUC codecs, whose bytes above 0x7F all come
  // in pairs, tell by the count of them up to the next byte below 0x80.
  // Otherwise the bytes up to one below 0x40 are lost. Gives where to go
  // on; the choice is counted, since a reading that rests on one is not
  // certain (all but at a "?" where one reading fails at its first
  // character: there the bytes decide).
  size_t resolve(size_t here, size_t skipped, bool question_mark) {
    probe_here_.clear();
    probe_skipped_.clear();
    if (question_mark) probe_here_.push_back('?');
    bool invalid_here = false;
    bool invalid_skipped = false;
    const size_t end_here = run(question_mark ? here + 1 : here, invalid_here, &probe_here_);
    const size_t end_skipped = run(skipped, invalid_skipped, &probe_skipped_);
    auto take_here = [&] {
      if (question_mark) {
        d_.emit('?', here);
        return here + 1;
      }
      return here;
    };
    auto take_skipped = [&] {
      d_.lose(here, skipped);
      return skipped;
    };
    // One that fails further on may have been the right one, the other in
    // step for a while in the wrong phase.
    if (!question_mark || (invalid_here ? probe_here_.size() > 1 : !probe_skipped_.empty()) ||
        invalid_here == invalid_skipped) {
      ++d_.out().resolved;
    }
    if (!invalid_here && invalid_skipped) return take_here();
    if (invalid_here && !invalid_skipped) return take_skipped();
    if (invalid_here && invalid_skipped) {
      // Neither holds: go on with the one that goes further, which fails
      // where it fails.
      return end_skipped > end_here ? take_skipped() : take_here();
    }
    if (paired()) {
      // The count tells only up to a byte below 0x80 or the end, not up to
      // another hole, which may have taken an odd number.
      size_t high = 0;
      bool shifted = false;
      size_t j = skipped - 1;
      for (; j < d_.size() && d_.at(j) >= 0x80 && !is_hole(d_.at(j)); ++j) {
        ++high;
        shifted = shifted || d_.at(j) == 0x8E || d_.at(j) == 0x8F;
      }
      if (!shifted && (j == d_.size() || !is_hole(d_.at(j)))) {
        return high % 2 == 0 ? take_here() : take_skipped();
      }
    }
    size_t j = here;
    while (j < d_.size() && !is_hole(d_.at(j)) && (d_.at(j) >= 0x40 || j == here))
      ++j;
    d_.lose(here, j);
    return j;
  }

  bool decode() {
    size_t i = 0;
    bool phase_known = true;
    // Whether a lone lost byte may have been a whole character: only where
    // the codec has single bytes above 0x7F (shift_jis's kana).
    const bool high_singles = codec_ == codec::shift_jis;
    while (i < d_.size()) {
      if (!phase_known) {
        if (i < d_.size() && !is_hole(d_.at(i))) i = resolve(i, i + 1, false);
        phase_known = true;
        continue;
      }
      bool invalid = false;
      i = run(i, invalid);
      if (invalid) return false;
      if (i >= d_.size()) break;
      const unit u = d_.at(i);
      if (u == maybe_hole) {
        i = resolve(i, i + 2, true);
        continue;
      }
      if (is_hole(u)) {
        // A hole where a character starts: the lead byte of a character
        // whose trail byte follows, unless the hole may be longer.
        d_.lose(i, i + 1);
        ++i;
        if (u == hole_some || high_singles) {
          phase_known = false;
        } else {
          i = skip_trail_of_lost_lead(i);
        }
        continue;
      }
      // A hole or '?' in place of a byte of the sequence that starts at i:
      // the sequence is lost, with its bytes after the hole.
      pair_text text;
      size_t hole = 0;
      size_t length = 0;
      sequence(i, text, hole, length);
      const unit h = d_.at(hole);
      const size_t end = h == hole_some ? hole + 1 : std::min(i + length, d_.size());
      d_.lose(i, end);
      i = end;
      if (h == hole_some) phase_known = false;
    }
    return d_.finish();
  }

 private:
  bool paired() const {
    return codec_ == codec::gb2312 || codec_ == codec::euc_kr || codec_ == codec::euc_jp;
  }

  // The lead byte of a character was lost: its trail byte is at i, lost
  // too or not (or, in gb18030 before a digit, three more bytes).
  size_t skip_trail_of_lost_lead(size_t i) {
    if (i < d_.size() && d_.at(i) == hole_one) {
      // The trail byte went too.
      d_.lose(i, i + 1);
      return i + 1;
    }
    if (i >= d_.size() || is_hole(d_.at(i)) || d_.at(i) == maybe_hole) return i;
    size_t rest = 1;
    if (codec_ == codec::gb18030 && d_.at(i) >= 0x30 && d_.at(i) <= 0x39) {
      rest = 3;
    } else if (d_.at(i) < 0x40 || (paired() && d_.at(i) < 0xA1)) {
      return i;  // not a trail byte: the hole was the whole of what was lost
    }
    size_t end = i;
    while (end < d_.size() && end < i + rest && !is_hole(d_.at(end)))
      ++end;
    d_.lose(i, end);
    return end;
  }

  void emit_or_keep(char32_t c, size_t at, buffer<char32_t>* probe) {
    if (probe != nullptr) {
      probe->push_back(c);
    } else {
      d_.emit(c, at);
    }
  }

  codec codec_;
  const codec_tables& table_;
  decoder& d_;
  buffer<char32_t>& probe_here_;
  buffer<char32_t>& probe_skipped_;
};

}  // namespace

bool decode_as(codec encoded_as, std::span<const unit> units, decoded& out) {
  decoder d(units, out);
  switch (encoded_as) {
    case codec::utf8:
      return decode_utf8(d);
    case codec::latin1:
    case codec::cp1252:
      return decode_single(encoded_as, d);
    default:
      break;
  }
  multibyte m(encoded_as, d, out.probe_here, out.probe_skipped);
  return m.decode();
}

namespace {

int level_in(int t, char32_t c, unsigned first_low, unsigned first_high, unsigned second_low,
             unsigned second_high) {
  const uint32_t value = inverse().find(t, c);
  if (value == 0 || (value >> 24) < 2) return 0;
  const unsigned lead = (value >> 8) & 0xFF;
  if ((value >> 24) == 2 && lead >= first_low && lead <= first_high) return 1;
  if ((value >> 24) == 2 && lead >= second_low && lead <= second_high) return 2;
  return 3;
}

}  // namespace

int gb2312_level(char32_t c) {
  const int level = level_in(t_gb2312, c, 0xB0, 0xD7, 0xD8, 0xF7);
  if (level != 0) return level;
  return inverse().find(t_gbk, c) != 0 ? 3 : 0;
}
int big5_level(char32_t c) {
  const int level = level_in(t_cp950, c, 0xA4, 0xC6, 0xC9, 0xF9);
  if (level != 0) return level;
  return inverse().find(t_big5hkscs, c) != 0 ? 3 : 0;
}
int jis_level(char32_t c) {
  return level_in(t_euc_jp, c, 0xB0, 0xCF, 0xD0, 0xF4);
}
int ksx1001_level(char32_t c) {
  return level_in(t_euc_kr, c, 0xB0, 0xC8, 0xCA, 0xFD);
}

}  // namespace repair
