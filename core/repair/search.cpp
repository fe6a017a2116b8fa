#include "core/repair/search.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/repair/utf8.h"

namespace repair {

namespace {

// The thresholds of the decision, in bits (measured on Debian's text: see
// benchmarks/repair_set.py and the results it writes).
//
// A text whose characters cost at most this each in the language it reads
// best as, with nothing lost, reads as text of that language: it is left
// alone without a search. (Below what a wrong decoding gives all but a
// few in a thousand times, where it reads as that language.)
constexpr std::array<double, languages> plain_bits_per_character{
    9.5,   // zh-Hans
    9.5,   // zh-Hant
    8.0,   // ja
    12.0,  // ko
    10.5,  // Latin
};
// A chain's text must cost this much less than the input: more for two
// steps, which explain more texts by chance.
constexpr double gain_one_step = 20.0;
constexpr double gain_two_steps = 36.0;
// ... and read as text itself, in the language it reads best as (Latin
// text that a chain gives from text above U+00FF is seldom the text that
// was there: it must read better).
constexpr std::array<double, languages> plausible_bits_per_character{
    13.0,  // zh-Hans
    13.0,  // zh-Hant
    12.5,  // ja
    13.0,  // ko
    11.0,  // Latin
};
// A reading that lost nothing and costs this much less than the input for
// each of its characters, of at least this many, may cost this much more
// a character than plausible (lists of short words, a word a line, cost
// more a character than running text).
constexpr double strong_gain_per_character = 6.0;
constexpr int64_t strong_characters = 8;
constexpr double strong_extra_bits = 2.0;
// Another reading within this many bits of the best leaves it undecided,
// unless the two differ in a few characters only: then the best is taken
// where it reads better by alike_margin (in its evidence as in its cost:
// the bytes a reading lost say nothing of the characters it kept), and
// otherwise the characters where the two differ are marked lost, each but
// where it reads plainly better than the other's (always,
// within margin_to_next, where either chain goes through two alike codecs,
// cp950 and big5hkscs or two of GB's: the few characters they take
// differently are all that tells such readings apart). A text that one
// reading gives may as well have been made by a step more or less (cp950
// and big5hkscs, or EUC-JP and GBK, differ in a few characters), so
// neither the fewer steps nor the commoner codec decides.
constexpr double margin_to_next = 8.0;
constexpr double alike_margin = 4.0;
// Below the gain to repair, a reading this much cheaper than the input is
// still doubt, which the answer says.
constexpr double doubt_gain = 6.0;
// A character where two such readings differ is kept where the other
// reading's character costs this much more beside the same neighbours (32
// times rarer in the language); otherwise it is marked lost. (Frequency
// alone: Japanese text through cp950 and big5hkscs gives 同 for 二 and 内
// for 派 within 5 bits.)
constexpr double plainly_better_bits = 5.0;

// Each byte that a reading loses costs it this much, and each U+FFFD that it
// holds as much (of the input, or one that a step before the chain wrote):
// a reading that loses more explains less.
constexpr double lost_byte_bits = 6.0;

// A repaired text must keep this many characters above 0x7F: two (one for
// UTF-8 undone in one step where the input shows no loss), and where it
// lost some, four (or none: text that was all lost before).
constexpr int64_t kept_at_least = 2;
constexpr int64_t kept_beside_losses = 4;
// A repair is left alone where more than one lost run in this many has an
// ASCII character after it that may have been a byte of what was lost.
constexpr int64_t lost_runs_per_byte_taken = 4;

// The search runs on a window of a long text, of about this many
// characters above 0x7F, up to a space or a line end (which no codec takes
// as part of a longer sequence, so that every reading of the window ends
// where a character ends); the chain it finds is then checked on the whole.
constexpr int64_t window_characters = 1024;
// A window of more than twice this many characters above 0x7F is first
// glanced at, up to the first byte below 0x30 after this many (a space,
// a line end, ASCII punctuation: no codec takes one as part of a longer
// sequence, so that every reading of the glance is the start of its
// reading of the window): where no reading of the glance is cheaper than
// it by the gain of doubt, none of the window is taken either (a wrong
// decoding shows on each stretch of the text it made), and the window is
// left as it is. Clean text, the common case, is told in a fraction of
// the time.
constexpr int64_t glance_characters = 128;

constexpr std::array<codec, codecs> all_codecs{
    codec::utf8,      codec::gbk,    codec::gb18030, codec::gb2312, codec::cp950, codec::big5hkscs,
    codec::shift_jis, codec::euc_jp, codec::euc_kr,  codec::cp1252, codec::latin1};

// Codecs that take most characters to the same bytes, each pair in both
// orders: text read as one and saved as the other comes through but for
// the few characters that the two take differently.
constexpr std::array<std::array<codec, 2>, 6> alike_codecs{{
    {codec::cp950, codec::big5hkscs},
    {codec::big5hkscs, codec::cp950},
    {codec::gbk, codec::gb18030},
    {codec::gb18030, codec::gbk},
    {codec::gb2312, codec::gb18030},
    {codec::gb18030, codec::gb2312},
}};

// Which family of alike codecs a codec is of: 1 for BIG5's, 2 for GB's,
// 0 for none.
int alike_family(codec value) {
  switch (value) {
    case codec::cp950:
    case codec::big5hkscs:
      return 1;
    case codec::gbk:
    case codec::gb18030:
    case codec::gb2312:
      return 2;
    default:
      return 0;
  }
}

bool single_byte(codec value) {
  return value == codec::cp1252 || value == codec::latin1;
}

bool has_high(std::span<const char32_t> text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0x80; });
}

uint64_t hash_of(std::span<const char32_t> text) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (const char32_t c : text)
    hash = (hash ^ c) * 0x100000001B3u;
  return hash;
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
      while (i < in.size() && in[i] == at)
        ++i;
      while (j < out.size() && out[j] == at)
        ++j;
    } else if (in[i] < out[j]) {
      ++i;
    } else {
      ++j;
    }
  }
}

// What a reading costs: its evidence, the bytes it lost (in `runs` runs,
// each one mark), and each U+FFFD that none of its runs explains.
double cost_of(const text_evidence& evidence, int64_t lost_bytes, int64_t runs) {
  const int64_t replaced = evidence.lost - runs;
  return evidence.bits() + lost_byte_bits * static_cast<double>(lost_bytes + replaced);
}

// An ASCII character that may have been the trail byte of a lost lead, or
// of gb18030's four bytes, or a "?" saved for a character lost: beside a
// lost run, it is not known to be text.
bool may_be_lost_byte(char32_t c) {
  return (c >= '0' && c <= '9') || c == '?' || (c >= 0x40 && c <= 0x7E);
}

// Whether a chain reads with one codec of a family of alike codecs and
// writes with another: what it changes is the few characters that the two
// take differently, where the evidence of so few characters is weak.
bool through_alike(const step (&chain)[2], int steps) {
  std::array<codec, 4> used{};
  size_t count = 0;
  for (int n = 0; n < steps; ++n) {
    used[count++] = chain[n].encoded_as;
    used[count++] = chain[n].read_as;
  }
  for (size_t a = 0; a < count; ++a) {
    for (size_t b = a + 1; b < count; ++b) {
      if (used[a] != used[b] && alike_family(used[a]) != 0 &&
          alike_family(used[a]) == alike_family(used[b])) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

searcher::candidate searcher::weighed(std::span<const char32_t> text, int64_t lost_bytes,
                                      int64_t lost_runs, int64_t resolved, step first,
                                      std::optional<step> second) {
  candidate made;
  made.resolved = resolved;
  made.steps = second ? 2 : 1;
  made.chain[0] = first;
  if (second) made.chain[1] = *second;
  // The bytes lost cost at least this much (each run is one lost mark of
  // the text, which costs nothing more): a reading dearer than the bound
  // before its characters are weighed, or while they are, cannot matter.
  const double at_least =
      lost_byte_bits * static_cast<double>(std::max<int64_t>(0, lost_bytes - lost_runs));
  if (at_least > bound_) {
    made.pruned = true;
    return made;
  }
  made.evidence = weigh(text, static_cast<int64_t>((bound_ - at_least) * 4.0) + 1);
  made.cost = cost_of(made.evidence, lost_bytes, lost_runs);
  if (made.cost > bound_) {
    made.pruned = true;
    return made;
  }
  made.hash = hash_of(text);
  return made;
}

void searcher::consider(const candidate& found) {
  ++found_;
  if (found.pruned) return;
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
      if (!decode_as(encoded_as, outer_units_.units, outer_text_)) continue;
      const std::span<const char32_t> once = outer_text_.text;
      if (std::equal(once.begin(), once.end(), window.begin(), window.end())) continue;
      consider(weighed(once, outer_text_.lost_units, outer_text_.lost_runs, outer_text_.resolved,
                       {encoded_as, read_as}));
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
          if (!decode_as(first_encoded_as, inner_units_.units, inner_text_)) continue;
          const std::span<const char32_t> twice = inner_text_.text;
          if (std::equal(twice.begin(), twice.end(), once.begin(), once.end())) continue;
          consider(weighed(twice, outer_text_.lost_units + inner_text_.lost_units,
                           inner_text_.lost_runs, outer_text_.resolved + inner_text_.resolved,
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
    const bool same = std::equal(input.begin() + in_start, input.begin() + in_end,
                                 output_.begin() + out_start, output_.begin() + out_end);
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
    while (s < spans_.size() && spans_[s].output_end <= loss.output)
      ++s;
    if (s < spans_.size()) {
      loss.input_start = spans_[s].input_start;
      loss.input_end = spans_[s].input_end;
    }
  }
}

bool searcher::run_chain(std::span<const char32_t> text, const candidate& chosen) {
  const step last = chosen.chain[chosen.steps - 1];
  if (!encode_as(last.read_as, text, outer_units_) ||
      !decode_as(last.encoded_as, outer_units_.units, outer_text_)) {
    return false;
  }
  if (chosen.steps == 1) return true;
  const step first = chosen.chain[0];
  return encode_as(first.read_as, outer_text_.text, inner_units_) &&
         decode_as(first.encoded_as, inner_units_.units, inner_text_);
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
        // (or one alike that ends both)
        const bool ends = i + di + 1 == x.size() && j + dj + 1 == y.size();
        if (i + di < x.size() && j + dj < y.size() && x[i + di] == y[j + dj] &&
            (ends ||
             (i + di + 1 < x.size() && j + dj + 1 < y.size() && x[i + di + 1] == y[j + dj + 1]))) {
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

const finding& searcher::out_of_memory() {
  finding_ = {};
  finding_.out_of_memory = true;
  output_.forget_failure();
  output_.clear();
  spans_.clear();
  losses_.clear();
  return finding_;
}

const finding& searcher::repair(std::span<const uint8_t> utf8) {
  finding_ = {};
  forget_failures();
  input_.forget_failure();
  input_.clear();
  output_.clear();
  spans_.clear();
  losses_.clear();
  if (!evidence_ready()) return out_of_memory();
  if (!weigh_utf8(utf8, finding_.before)) {
    finding_.not_utf8 = true;
    return finding_;
  }
  finding_.cost_before = cost_of(finding_.before, 0, 0);
  if (finding_.before.characters == 0 && finding_.before.lost == 0) return finding_;
  if (finding_.before.lost == 0 &&
      finding_.before.bits_per_character() <=
          plain_bits_per_character[static_cast<size_t>(finding_.before.best)]) {
    return finding_;
  }
  // The characters of the window, and the rest only for a repair.
  const size_t window_bytes = decode_window(utf8);
  if (input_.failed()) return out_of_memory();
  const std::span<const char32_t> window = input_;
  const size_t glance = glance_end(window);
  if (glance != 0) {
    bound_ = cost_of(weigh(window.first(glance)), 0, 0) - doubt_gain;
    search(window.first(glance));
    if (failed()) return out_of_memory();
    if (best_.steps == 0) return finding_;
  }
  const bool whole = window_bytes == utf8.size();
  const text_evidence before = whole ? finding_.before : weigh(window);
  bound_ = cost_of(before, 0, 0) - doubt_gain + margin_to_next + 1.0;
  search(window);
  if (failed()) return out_of_memory();
  if (best_.steps == 0) return finding_;
  const double gain = cost_of(before, 0, 0) - best_.cost;
  if (gain < doubt_gain) return finding_;
  // A next reading within the margin that differs in a few characters only
  // leaves those characters in doubt, unless the best reads plainly better.
  const bool close = second_.steps != 0 && second_.cost - best_.cost < margin_to_next;
  const bool near = close && alike(window, best_, second_);
  const double margin =
      through_alike(best_.chain, best_.steps) || through_alike(second_.chain, second_.steps)
          ? margin_to_next
          : alike_margin;
  const bool doubtful = near && (second_.cost - best_.cost < margin ||
                                 second_.evidence.bits() - best_.evidence.bits() < margin);

  finding_.steps = best_.steps;
  finding_.chain[0] = best_.chain[0];
  finding_.chain[1] = best_.chain[1];
  finding_.after = best_.evidence;
  finding_.cost_after = best_.cost;
  finding_.resolved = best_.resolved;
  if (second_.steps != 0) finding_.cost_next = second_.cost;
  finding_.verdict = verdict::cannot_tell;
  const double needed = best_.steps == 1 ? gain_one_step : gain_two_steps;
  const bool clear_of_next = !close || near;
  const bool strong =
      best_.evidence.lost == 0 && best_.evidence.characters >= strong_characters &&
      gain >= strong_gain_per_character * static_cast<double>(best_.evidence.characters);
  const bool plausible = best_.evidence.bits_per_character() <=
                         plausible_bits_per_character[static_cast<size_t>(best_.evidence.best)] +
                             (strong ? strong_extra_bits : 0.0);
  // A reading that chose between two after a hole rests on the choice.
  const bool certain = best_.resolved == 0;
  if (gain < needed || !clear_of_next || !plausible || !certain) return finding_;
  if (!whole) {
    decode_rest(utf8.subspan(window_bytes));
    if (input_.failed()) return out_of_memory();
  }
  const std::span<const char32_t> text = input_;
  if (!apply(text, best_)) return left_alone();
  if (!whole) {
    finding_.after = weigh(output_);
    const int64_t lost = outer_text_.lost_units + (best_.steps == 2 ? inner_text_.lost_units : 0);
    finding_.cost_after = cost_of(finding_.after, lost, static_cast<int64_t>(losses_.size()));
    const int64_t resolved = outer_text_.resolved + (best_.steps == 2 ? inner_text_.resolved : 0);
    if (finding_.cost_before - finding_.cost_after < needed || resolved != 0) return left_alone();
  }
  if (best_.steps == 1 && lost_some() && !mark_round_trips()) return left_alone();
  if (doubtful && !mark_differences(text)) return left_alone();
  if (!mark_lost_bytes()) return left_alone();
  if (!kept_as_text()) return left_alone();
  // (The window's characters again: the rest decoded after them may have
  // moved them.)
  if (best_.steps == 1 && lost_some() && one_step_of_two(text.first(window.size()))) {
    return left_alone();
  }
  finding_.verdict = verdict::repaired;
  account(text);
  if (failed()) return out_of_memory();
  return finding_;
}

const finding& searcher::left_alone() {
  if (failed()) return out_of_memory();
  output_.clear();
  losses_.clear();
  return finding_;
}

bool searcher::lost_some() const {
  return std::find(output_.begin(), output_.end(), replacement) != output_.end();
}

bool searcher::kept_as_text() const {
  int64_t kept = 0;
  bool lost = false;
  for (const char32_t c : output_) {
    kept += c >= 0x80 && c != replacement ? 1 : 0;
    lost = lost || c == replacement;
  }
  if (!lost) {
    // One character may be enough for UTF-8 undone in one step (a word
    // with one accent) where nothing was lost before either; beside a "?"
    // or a U+FFFD, or from a longer chain, it is too little.
    const bool lost_before = std::any_of(input_.begin(), input_.end(),
                                         [](char32_t c) { return c == '?' || c == replacement; });
    const bool from_utf8 = best_.steps == 1 && best_.chain[0].encoded_as == codec::utf8;
    return kept >= (from_utf8 && !lost_before ? 1 : kept_at_least);
  }
  // Beside losses, the text kept must be text of a language that the
  // chains garble, and enough of it to tell (or nothing: all was lost).
  return kept == 0 || (kept >= kept_beside_losses && finding_.after.best != language::latin);
}

bool searcher::one_step_of_two(std::span<const char32_t> window) {
  // The window's reading, and each stretch of it between lost characters
  // undone by a step before: where some step makes those stretches read
  // better, the reading is that step's text, only half undone.
  if (!reading(window, best_, first_reading_)) return true;
  const std::span<const char32_t> once = first_reading_;
  const codec encoded_as = best_.chain[0].encoded_as;
  auto lost_at = [](char32_t c) { return c == replacement || c == lost_mark; };
  for (const codec first_read_as : all_codecs) {
    if (first_read_as == encoded_as) continue;
    if (single_byte(first_read_as) && single_byte(encoded_as)) continue;
    for (const codec first_encoded_as : all_codecs) {
      if (first_encoded_as == first_read_as) continue;
      double better = 0;
      bool changed = false;
      for (size_t i = 0; i < once.size();) {
        if (once[i] < 0x80 || lost_at(once[i])) {
          ++i;
          continue;
        }
        size_t end = i;
        while (end < once.size() && once[end] >= 0x80 && !lost_at(once[end]))
          ++end;
        const std::span<const char32_t> stretch = once.subspan(i, end - i);
        // That step read every stretch: each is text it makes.
        if (!encode_as(first_read_as, stretch, inner_units_)) {
          changed = false;
          break;
        }
        if (decode_as(first_encoded_as, inner_units_.units, inner_text_) &&
            inner_text_.lost_units == 0 &&
            !std::equal(stretch.begin(), stretch.end(), inner_text_.text.begin(),
                        inner_text_.text.end())) {
          // Each weighed with the characters beside it.
          const size_t from = i > 0 && !lost_at(once[i - 1]) ? i - 1 : i;
          const size_t to = end < once.size() && !lost_at(once[end]) ? end + 1 : end;
          second_reading_.assign(once.subspan(from, i - from));
          second_reading_.append(inner_text_.text);
          second_reading_.append(once.subspan(end, to - end));
          better += weigh(once.subspan(from, to - from)).bits() - weigh(second_reading_).bits();
          changed = true;
        }
        i = end;
      }
      if (failed() || second_reading_.failed()) return true;
      if (changed && better > 0) return true;
    }
  }
  return false;
}

bool searcher::mark_lost_bytes() {
  // What follows a lost run, or a "?" before it, may be a byte of what was
  // lost (a trail byte that a lost lead took, or the "?" saved for it).
  // (A U+FFFD that a step before wrote and saved counts as a lost run.)
  const size_t runs = losses_.size();
  int64_t lost_runs = 0;
  int64_t taken = 0;
  const bool lost = std::find(output_.begin(), output_.end(), replacement) != output_.end();
  for (size_t at = 0; at < output_.size(); ++at) {
    // Beside losses, a "?" saved for a lost lead byte, its trail after it,
    // where no text of its own stands before it.
    if (lost && output_[at] == '?' && at + 1 < output_.size() && output_[at + 1] != replacement &&
        may_be_lost_byte(output_[at + 1]) && (at == 0 || output_[at - 1] >= 0x80)) {
      output_[at] = replacement;
      output_[at + 1] = replacement;
      losses_.push_back({static_cast<int64_t>(at), 0, 0, 1});
      losses_.push_back({static_cast<int64_t>(at + 1), 0, 0, 1});
    }
    if (output_[at] != replacement) continue;
    if (at == 0 || output_[at - 1] != replacement) ++lost_runs;
    if (at > 0 && output_[at - 1] == '?') {
      output_[at - 1] = replacement;
      losses_.push_back({static_cast<int64_t>(at - 1), 0, 0, 1});
    }
    if (at + 1 < output_.size() && output_[at + 1] != replacement &&
        may_be_lost_byte(output_[at + 1])) {
      output_[at + 1] = replacement;
      losses_.push_back({static_cast<int64_t>(at + 1), 0, 0, 1});
      ++at;
      ++taken;
    }
  }
  // Where many lost runs have such a byte after them, the reading itself
  // is in doubt.
  if (taken * lost_runs_per_byte_taken > lost_runs) return false;
  if (losses_.size() == runs) return true;
  std::sort(losses_.begin(), losses_.end(),
            [](const lost_run& a, const lost_run& b) { return a.output < b.output; });
  return !failed();
}

bool searcher::mark_round_trips() {
  const decoded& made = outer_text_;
  const codec encoded_as = best_.chain[0].encoded_as;
  for (size_t i = 0; i < output_.size(); ++i) {
    if (output_[i] < 0x80 || output_[i] == replacement) continue;
    const std::span<const unit> bytes =
        std::span<const unit>(outer_units_.units)
            .subspan(made.starts[i], made.starts[i + 1] - made.starts[i]);
    if (bytes.size() != 2 || bytes[0] >= 0x100 || bytes[1] >= 0x100) continue;
    for (const std::array<codec, 2>& pair : alike_codecs) {
      // The bytes as `pair[1]` wrote them for a character that `pair[0]`
      // had read from other bytes: those bytes make another character.
      if (!decode_as(pair[1], bytes, probe_text_) || probe_text_.text.size() != 1 ||
          probe_text_.lost_units != 0 || !encode_as(pair[0], probe_text_.text, probe_units_) ||
          std::equal(bytes.begin(), bytes.end(), probe_units_.units.begin(),
                     probe_units_.units.end()) ||
          !decode_as(encoded_as, probe_units_.units, probe_text_) || probe_text_.text.size() != 1 ||
          probe_text_.lost_units != 0 || probe_text_.text[0] == output_[i]) {
        continue;
      }
      if (reads_plainly_better(i, probe_text_.text)) continue;
      output_[i] = replacement;
      losses_.push_back({static_cast<int64_t>(i), 0, 0, 2});
      break;
    }
  }
  std::sort(losses_.begin(), losses_.end(),
            [](const lost_run& a, const lost_run& b) { return a.output < b.output; });
  return !failed() && !probe_units_.failed() && !probe_text_.failed();
}

bool searcher::reads_plainly_better(size_t at, std::span<const char32_t> other) {
  // The character with its neighbours, against the other reading's
  // characters there (or the one other character, beside the same
  // neighbours): the evidence of the two (their frequency in the language,
  // their script beside the neighbours') is all that tells them apart.
  const size_t from = at > 0 ? at - 1 : 0;
  const size_t to = std::min(output_.size(), at + 2);
  probe_chars_.assign(std::span<const char32_t>(output_).subspan(from, to - from));
  const double own = weigh(probe_chars_).bits();
  if (other.size() == output_.size()) {
    probe_chars_.assign(other.subspan(from, to - from));
  } else {
    probe_chars_[at - from] = other[0];
  }
  const double others = weigh(probe_chars_).bits();
  const bool better = !probe_chars_.failed() && others - own >= plainly_better_bits;
  probe_chars_.forget_failure();
  return better;
}

bool searcher::mark_differences(std::span<const char32_t> text) {
  // The repaired text is the best reading's; the next one's, beside it.
  if (!reading(text, second_, second_reading_)) return false;
  if (second_reading_.size() != output_.size()) return false;
  // Each decided on the two readings as they stand, then marked.
  const size_t runs = losses_.size();
  for (size_t i = 0; i < output_.size(); ++i) {
    if (output_[i] == second_reading_[i] || output_[i] == replacement) continue;
    if (second_reading_[i] == lost_mark) continue;
    if (reads_plainly_better(i, second_reading_)) continue;
    losses_.push_back({static_cast<int64_t>(i), 0, 0, 1});
  }
  for (size_t n = runs; n < losses_.size(); ++n)
    output_[static_cast<size_t>(losses_[n].output)] = replacement;
  std::sort(losses_.begin(), losses_.end(),
            [](const lost_run& a, const lost_run& b) { return a.output < b.output; });
  return !failed();
}

size_t searcher::glance_end(std::span<const char32_t> window) {
  int64_t high = 0;
  size_t end = 0;
  for (size_t i = 0; i < window.size(); ++i) {
    if (window[i] >= 0x80) {
      ++high;
    } else if (end == 0 && high >= glance_characters && window[i] < 0x30) {
      end = i + 1;
    }
    if (high > 2 * glance_characters && end != 0) return end;
  }
  return 0;
}

size_t searcher::decode_window(std::span<const uint8_t> utf8) {
  int64_t high = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t c = 0;
    const size_t length = utf8_at(utf8, i, c);  // valid: weighed already
    input_.push_back(c);
    i += length;
    if (c >= 0x80) {
      ++high;
    } else if (high >= window_characters && (c == ' ' || c == '\n')) {
      break;
    }
  }
  return i;
}

void searcher::decode_rest(std::span<const uint8_t> utf8) {
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    i += utf8_at(utf8, i, c);
    input_.push_back(c);
  }
}

}  // namespace repair
