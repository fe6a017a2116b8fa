// The repair of a text that one or two wrong steps made: bytes in one codec
// read as another, and the text saved again. The search undoes each chain
// of one or two such steps that the text allows (it encodes with the codec
// that read it, and the bytes decode strictly with the codec they were in),
// weighs what each gives by the language evidence, and takes the best only
// where it is plainly the more plausible text: a text that reads well as it
// stands is left alone at once, and where the evidence is thin the answer
// is "cannot tell", never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/repair/buffer.h"

#include "core/repair/codecs.h"
#include "core/repair/evidence.h"

namespace repair {

// One wrong step: bytes that were `encoded_as` read as `read_as`.
struct step {
  codec encoded_as;
  codec read_as;
};

enum class verdict : uint8_t {
  clean,        // plausible as it is, or nothing undoes to a more plausible text
  repaired,     // a chain undone
  cannot_tell,  // a chain undoes it to a text that may be the more plausible: too
                // little evidence to say (a short text, or two readings alike)
};

// A stretch of the input changed into a stretch of the output, in
// characters (code points).
struct changed_span {
  int64_t input_start;
  int64_t input_end;
  int64_t output_start;
  int64_t output_end;
};

// Characters that a step had lost: one U+FFFD of the output, at `output`,
// in the changed span of the input from `input_start` to `input_end`, for
// `bytes` bytes at least that did not come through.
struct lost_run {
  int64_t output;
  int64_t input_start;
  int64_t input_end;
  int64_t bytes;
};

struct finding {
  repair::verdict verdict = verdict::clean;
  int steps = 0;         // of the chain found (repaired) or the best one weighed (cannot tell)
  step chain[2]{};       // in the order they happened: chain[0] first
  text_evidence before;  // of the input
  text_evidence after;   // of the chain's text (repaired, cannot tell)
  // What the input, the chain's text and the next best reading (0 for
  // none) cost in bits: their evidence and the bytes they lost.
  double cost_before = 0;
  double cost_after = 0;
  double cost_next = 0;
  int64_t resolved = 0;        // choices between readings after holes, in the chain's text
  bool out_of_memory = false;  // the search could not finish: nothing is changed
  bool not_utf8 = false;       // the input is not UTF-8: nothing is changed
};

class searcher {
 public:
  // Repairs a text given as UTF-8 (surrogates taken as characters). The
  // finding, the texts, the spans and the lost runs stay until the next
  // call.
  const finding& repair(std::span<const uint8_t> utf8);

  // When repaired: the input's characters, and the repaired text (with one
  // U+FFFD for each lost run). Otherwise empty: the text stays as it is.
  std::span<const char32_t> input() const { return input_; }
  std::span<const char32_t> text() const { return output_; }
  std::span<const changed_span> spans() const { return spans_; }
  std::span<const lost_run> losses() const { return losses_; }

  struct sync_point {
    int64_t in;
    int64_t out;
  };

 private:
  struct candidate {
    int steps = 0;
    step chain[2]{};
    text_evidence evidence;
    double cost = 0;       // the evidence's bits and those of the bytes lost
    int64_t resolved = 0;  // choices between readings after holes
    uint64_t hash = 0;
    bool pruned = false;  // dearer than any reading that can matter: not weighed whole
  };

  // A reading of `text` that lost `lost_bytes` in `lost_runs` runs (each
  // one lost mark of the text); pruned where it costs more than bound_.
  candidate weighed(std::span<const char32_t> text, int64_t lost_bytes, int64_t lost_runs,
                    int64_t resolved, step first, std::optional<step> second = std::nullopt);
  void search(std::span<const char32_t> window);
  // Undoes the chain on `text`, into the work storage.
  bool run_chain(std::span<const char32_t> text, const candidate& chosen);
  void consider(const candidate& found);
  bool apply(std::span<const char32_t> text, const candidate& chosen);
  void account(std::span<const char32_t> input);
  bool reading(std::span<const char32_t> text, const candidate& chosen, buffer<char32_t>& out);
  bool alike(std::span<const char32_t> window, const candidate& a, const candidate& b);
  // Marks lost the characters where the next reading differs from the
  // repaired text; false where the two are not as long.
  bool mark_differences(std::span<const char32_t> text);
  // Whether the repaired text's character at `at` reads plainly better
  // beside its neighbours than the other reading's there (`other` as long
  // as the repaired text) or than the one character `other` in its place.
  bool reads_plainly_better(size_t at, std::span<const char32_t> other);
  // Marks lost each character of a one-step repair whose bytes a step
  // through two alike codecs (read as one, saved as the other) would have
  // made from another character's: false without memory.
  bool mark_round_trips();
  // Marks lost what may have been a byte of a lost run: the ASCII character
  // after it, and a "?" before it; false where so many runs had such a
  // byte after them that the reading is in doubt (or without memory).
  bool mark_lost_bytes();
  // Clears the repair: the text stays as it is (cannot tell).
  const finding& left_alone();
  // Whether the repaired text holds a U+FFFD.
  bool lost_some() const;
  // Whether the repaired text keeps enough characters above 0x7F.
  bool kept_as_text() const;
  // Whether the one step found undid only the second of two: the window's
  // reading, its stretches between lost characters (each one a step before
  // it could have read) undone by that step, reads better.
  bool one_step_of_two(std::span<const char32_t> window);
  bool failed() const;
  void forget_failures();
  const finding& out_of_memory();
  // The characters of a window at the start of the text, and the bytes it
  // took; and the characters of the rest.
  size_t decode_window(std::span<const uint8_t> utf8);
  // Where the glance at a window ends (after a byte below 0x30 that follows
  // glance_characters above 0x7F); 0 for none, or for a window of no more
  // than twice as many.
  static size_t glance_end(std::span<const char32_t> window);
  void decode_rest(std::span<const uint8_t> utf8);

  finding finding_;
  buffer<char32_t> input_;
  buffer<char32_t> output_;
  buffer<changed_span> spans_;
  buffer<lost_run> losses_;

  // The two cheapest distinct readings.
  candidate best_;
  candidate second_;
  int found_ = 0;
  // What a reading may cost at most and still matter to the decision: no
  // more than the next reading within the margin of the best, which must
  // itself be cheaper than the input by the gain of doubt.
  double bound_ = 0;

  // Work storage, kept between calls.
  encoded outer_units_;
  decoded outer_text_;
  encoded inner_units_;
  decoded inner_text_;
  buffer<sync_point> outer_sync_;
  buffer<sync_point> inner_sync_;
  buffer<sync_point> sync_;
  buffer<char32_t> first_reading_;
  buffer<char32_t> second_reading_;
  encoded probe_units_;
  decoded probe_text_;
  buffer<char32_t> probe_chars_;
};

}  // namespace repair
