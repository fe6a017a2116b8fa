#include "core/repair/search.h"

#include <algorithm>
#include <array>
#include <optional>

namespace repair {

namespace {

// The thresholds of the decision, in bits (measured on Debian's text: see
// benchmarks/repair_set.py and the results it writes).
//
// A text whose characters cost at most this each, with nothing lost, reads
// as text of some language: it is left alone without a search.
constexpr double plain_bits_per_character = 11.0;
// A chain's text must cost this much less than the input: more for two
// steps, which explain more texts by chance.
constexpr double gain_one_step = 20.0;
constexpr double gain_two_steps = 36.0;
// ... and read as text itself.
constexpr double plausible_bits_per_character = 13.0;
// Another reading within this many bits of the best leaves it undecided.
constexpr double margin_to_next = 8.0;
// Below the gain to repair, a reading this much cheaper than the input is
// still doubt, which the answer says.
constexpr double doubt_gain = 6.0;

// Each byte that a reading loses costs it this much, and each U+FFFD of the
// input as much: a reading that loses more explains less.
constexpr double lost_byte_bits = 6.0;
// Where a decoding's two readings after a hole both hold, the evidence
// chooses one only by this much.
constexpr double reading_margin = 8.0;

// The search runs on a window of a long text, of about this many
// characters above 0x7F; the chain it finds is then checked on the whole.
constexpr int64_t window_characters = 1024;

constexpr std::array<codec, codecs> all_codecs{
    codec::utf8,      codec::gbk,    codec::gb18030, codec::gb2312,
    codec::cp950,     codec::big5hkscs, codec::shift_jis, codec::euc_jp,
    codec::euc_kr,    codec::cp1252, codec::latin1};

bool single_byte(codec value) { return value == codec::cp1252 || value == codec::latin1; }

bool has_high(std::span<const char32_t> text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0x80; });
}

uint64_t hash_of(std::span<const char32_t> text) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (const char32_t c : text) hash = (hash ^ c) * 0x100000001B3u;
  return hash;
}

// The end of the window: after a character below 0x40 (which no codec
// takes as part of a longer sequence, so that every reading of the window
// ends where a character ends) once it holds enough characters above 0x7F.
size_t window_end(std::span<const char32_t> text) {
  int64_t high = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) {
      ++high;
    } else if (high >= window_characters && text[i] < 0x40) {
      return i + 1;
    }
  }
  return text.size();
}

// Where the characters of two sides of a step start at the same unit.
void sync_points(std::span<const uint32_t> in, std::span<const uint32_t> out,
                 buffer<searcher::sync_point>& points) {
  points.clear();
  size_t i = 0;
  size_t j = 0;
  while (i < in.size() && j < out.size()) {
    if (in[i] == out[j]) {
      points.push_back({static_cast<int64_t>(i), static_cast<int64_t>(j)});
      const uint32_t at = in[i];
      while (i < in.size() && in[i] == at) ++i;
      while (j < out.size() && out[j] == at) ++j;
    } else if (in[i] < out[j]) {
      ++i;
    } else {
      ++j;
    }
  }
}

// The judge of two readings of the same bytes weighs what each decodes,
// not what it loses: bytes above 0x7F kept as ASCII cost next to nothing,
// and a reading that keeps them must not win by that alone.
class evidence_judge final : public reading_judge {
 public:
  int prefer(std::span<const char32_t> first, size_t, std::span<const char32_t> second,
             size_t) const override {
    const double a = weigh(first).bits();
    const double b = weigh(second).bits();
    if (a + reading_margin <= b) return -1;
    if (b + reading_margin <= a) return 1;
    return 0;
  }
};

const evidence_judge judge;

// What a reading costs: its evidence, and what it lost.
double cost_of(const text_evidence& evidence, int64_t lost_bytes) {
  return evidence.bits() + lost_byte_bits * static_cast<double>(lost_bytes);
}

}  // namespace

searcher::candidate searcher::weighed(std::span<const char32_t> text, int64_t lost_bytes, step first,
                                      std::optional<step> second) {
  candidate made;
  made.steps = second ? 2 : 1;
  made.chain[0] = first;
  if (second) made.chain[1] = *second;
  made.evidence = weigh(text);
  made.cost = cost_of(made.evidence, lost_bytes);
  made.hash = hash_of(text);
  return made;
}

void searcher::consider(const candidate& found) {
  ++found_;
  auto better = [](const candidate& a, const candidate& b) {
    if (a.cost != b.cost) return a.cost < b.cost;
    return a.steps < b.steps;
  };
  if (best_.steps == 0) {
    best_ = found;
  } else if (found.hash == best_.hash) {
    if (better(found, best_)) best_ = found;
  } else if (better(found, best_)) {
    second_ = best_;
    best_ = found;
  } else if (found.hash == second_.hash) {
    if (better(found, second_)) second_ = found;
  } else if (second_.steps == 0 || better(found, second_)) {
    second_ = found;
  }
}

void searcher::search(std::span<const char32_t> window) {
  best_ = {};
  second_ = {};
  found_ = 0;
  for (const codec read_as : all_codecs) {
    if (!encode_as(read_as, window, outer_units_)) continue;
    for (const codec encoded_as : all_codecs) {
      if (encoded_as == read_as) continue;
      if (!decode_as(encoded_as, outer_units_.units, outer_text_, &judge)) continue;
      const std::span<const char32_t> once = outer_text_.text;
      if (std::equal(once.begin(), once.end(), window.begin(), window.end())) continue;
      consider(weighed(once, outer_text_.lost_units, {encoded_as, read_as}));
      if (!has_high(once)) continue;
      // The text that step read had been made by a step before it: read as
      // a codec other than the one it was then saved in (the same one
      // gives back the bytes before, which one step explains).
      for (const codec first_read_as : all_codecs) {
        if (first_read_as == encoded_as) continue;
        if (single_byte(first_read_as) && single_byte(encoded_as)) continue;
        if (!encode_as(first_read_as, once, inner_units_)) continue;
        for (const codec first_encoded_as : all_codecs) {
          if (first_encoded_as == first_read_as) continue;
          if (!decode_as(first_encoded_as, inner_units_.units, inner_text_, &judge)) continue;
          const std::span<const char32_t> twice = inner_text_.text;
          if (std::equal(twice.begin(), twice.end(), once.begin(), once.end())) continue;
          consider(weighed(twice, outer_text_.lost_units + inner_text_.lost_units,
                           {first_encoded_as, first_read_as}, step{encoded_as, read_as}));
        }
      }
    }
  }
}

bool searcher::apply(std::span<const char32_t> text, const candidate& chosen) {
  if (!run_chain(text, chosen)) return false;
  sync_points(outer_units_.starts, outer_text_.starts, outer_sync_);
  const decoded* made = &outer_text_;
  if (chosen.steps == 2) {
    sync_points(inner_units_.starts, inner_text_.starts, inner_sync_);
    made = &inner_text_;
    // Points where all three texts are in step.
    sync_.clear();
    size_t a = 0;
    size_t b = 0;
    while (a < outer_sync_.size() && b < inner_sync_.size()) {
      if (outer_sync_[a].out == inner_sync_[b].in) {
        sync_.push_back({outer_sync_[a].in, inner_sync_[b].out});
        ++a;
        ++b;
      } else if (outer_sync_[a].out < inner_sync_[b].in) {
        ++a;
      } else {
        ++b;
      }
    }
  } else {
    sync_.assign(outer_sync_);
  }
  output_.assign(made->text);
  losses_.clear();
  for (const decoded::run& lost : made->runs) {
    output_[lost.at] = replacement;
    losses_.push_back({lost.at, 0, 0, lost.units});
  }
  return !failed();
}

void searcher::account(std::span<const char32_t> input) {
  spans_.clear();
  for (size_t n = 0; n + 1 < sync_.size(); ++n) {
    const int64_t in_start = sync_[n].in;
    const int64_t out_start = sync_[n].out;
    const int64_t in_end = sync_[n + 1].in;
    const int64_t out_end = sync_[n + 1].out;
    const bool same =
        std::equal(input.begin() + in_start, input.begin() + in_end, output_.begin() + out_start,
                   output_.begin() + out_end);
    if (same) continue;
    if (!spans_.empty() && spans_.back().input_end == in_start &&
        spans_.back().output_end == out_start) {
      spans_.back().input_end = in_end;
      spans_.back().output_end = out_end;
    } else {
      spans_.push_back({in_start, in_end, out_start, out_end});
    }
  }
  // Each lost run lies in a changed span.
  size_t s = 0;
  for (lost_run& loss : losses_) {
    while (s < spans_.size() && spans_[s].output_end <= loss.output) ++s;
    if (s < spans_.size()) {
      loss.input_start = spans_[s].input_start;
      loss.input_end = spans_[s].input_end;
    }
  }
}

bool searcher::run_chain(std::span<const char32_t> text, const candidate& chosen) {
  const step last = chosen.chain[chosen.steps - 1];
  if (!encode_as(last.read_as, text, outer_units_) ||
      !decode_as(last.encoded_as, outer_units_.units, outer_text_, &judge)) {
    return false;
  }
  if (chosen.steps == 1) return true;
  const step first = chosen.chain[0];
  return encode_as(first.read_as, outer_text_.text, inner_units_) &&
         decode_as(first.encoded_as, inner_units_.units, inner_text_, &judge);
}

bool searcher::reading(std::span<const char32_t> text, const candidate& chosen,
                       buffer<char32_t>& out) {
  if (!run_chain(text, chosen)) return false;
  out.assign(chosen.steps == 1 ? outer_text_.text : inner_text_.text);
  return !out.failed();
}

bool searcher::alike(std::span<const char32_t> window, const candidate& a, const candidate& b) {
  if (!reading(window, a, first_reading_) || !reading(window, b, second_reading_)) return false;
  const std::span<const char32_t> x = first_reading_;
  const std::span<const char32_t> y = second_reading_;
  // The characters that differ, found by walking both and finding them in
  // step again after each difference (two characters alike, a few on).
  size_t differ = 0;
  size_t i = 0;
  size_t j = 0;
  constexpr size_t reach = 6;
  while (i < x.size() && j < y.size()) {
    if (x[i] == y[j]) {
      ++i;
      ++j;
      continue;
    }
    bool found = false;
    for (size_t total = 1; total <= reach && !found; ++total) {
      for (size_t di = 0; di <= total && !found; ++di) {
        const size_t dj = total - di;
        if (i + di + 1 < x.size() && j + dj + 1 < y.size() && x[i + di] == y[j + dj] &&
            x[i + di + 1] == y[j + dj + 1]) {
          differ += std::max(di, dj);
          i += di;
          j += dj;
          found = true;
        }
      }
    }
    if (!found) return false;
  }
  differ += std::max(x.size() - i, y.size() - j);
  return differ <= 2 + x.size() / 50;
}

bool searcher::failed() const {
  return output_.failed() || spans_.failed() || losses_.failed() || outer_units_.failed() ||
         outer_text_.failed() || inner_units_.failed() || inner_text_.failed() ||
         outer_sync_.failed() || inner_sync_.failed() || sync_.failed();
}

void searcher::forget_failures() {
  output_.forget_failure();
  spans_.forget_failure();
  losses_.forget_failure();
  outer_units_.forget_failure();
  outer_text_.forget_failure();
  inner_units_.forget_failure();
  inner_text_.forget_failure();
  outer_sync_.forget_failure();
  inner_sync_.forget_failure();
  sync_.forget_failure();
}

const finding& searcher::out_of_memory(std::span<const char32_t> text) {
  finding_ = {};
  finding_.out_of_memory = true;
  output_.forget_failure();
  output_.assign(text);
  spans_.clear();
  losses_.clear();
  return finding_;
}

const finding& searcher::repair(std::span<const char32_t> text) {
  finding_ = {};
  forget_failures();
  output_.assign(text);
  spans_.clear();
  losses_.clear();
  if (output_.failed()) return out_of_memory(text);
  if (!has_high(text)) return finding_;
  finding_.before = weigh(text);
  finding_.cost_before = cost_of(finding_.before, finding_.before.lost);
  if (finding_.before.lost == 0 &&
      finding_.before.bits_per_character() <= plain_bits_per_character) {
    return finding_;
  }
  const std::span<const char32_t> window = text.first(window_end(text));
  search(window);
  if (failed()) return out_of_memory(text);
  if (best_.steps == 0) return finding_;
  const text_evidence before = window.size() == text.size() ? finding_.before : weigh(window);
  const double gain = cost_of(before, before.lost) - best_.cost;
  if (gain < doubt_gain) return finding_;
  finding_.steps = best_.steps;
  finding_.chain[0] = best_.chain[0];
  finding_.chain[1] = best_.chain[1];
  finding_.after = best_.evidence;
  finding_.cost_after = best_.cost;
  if (second_.steps != 0) finding_.cost_next = second_.cost;
  finding_.verdict = verdict::cannot_tell;
  const double needed = best_.steps == 1 ? gain_one_step : gain_two_steps;
  const bool clear_of_next = second_.steps == 0 || second_.cost - best_.cost >= margin_to_next ||
                             alike(window, best_, second_);
  const bool plausible = best_.evidence.bits_per_character() <= plausible_bits_per_character;
  if (gain < needed || !clear_of_next || !plausible) return finding_;
  if (!apply(text, best_)) {
    if (failed()) return out_of_memory(text);
    output_.assign(text);
    losses_.clear();
    return finding_;
  }
  if (window.size() != text.size()) {
    finding_.after = weigh(output_);
    const int64_t lost = outer_text_.lost_units + (best_.steps == 2 ? inner_text_.lost_units : 0);
    finding_.cost_after = cost_of(finding_.after, lost);
    if (finding_.cost_before - finding_.cost_after < needed) {
      output_.assign(text);
      losses_.clear();
      return finding_;
    }
  }
  finding_.verdict = verdict::repaired;
  account(text);
  if (failed()) return out_of_memory(text);
  return finding_;
}

}  // namespace repair
