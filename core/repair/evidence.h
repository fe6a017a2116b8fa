// The language evidence: how many bits a text costs as the text of
// simplified Chinese, traditional Chinese, Japanese, Korean or a Latin
// script, at its cheapest reading, which may change language between
// characters at a price. A text that a wrong decoding made costs far more
// than the text it was made from: its characters are rare ones, of the
// wrong script, or in an order no language writes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace repair {

enum class language : uint8_t { zh_hans, zh_hant, ja, ko, latin };
inline constexpr int languages = 5;

std::string_view language_name(language value);

struct text_evidence {
  int64_t quarter_bits = 0;         // the cost, in quarter bits
  int64_t characters = 0;           // characters above 0x7F that were weighed
  int64_t lost = 0;                 // U+FFFD and marks of lost characters, not weighed
  language best = language::latin;  // the language of the cheapest reading's end

  double bits() const { return static_cast<double>(quarter_bits) / 4.0; }
  // Bits for each character weighed; 0 for none.
  double bits_per_character() const {
    return characters == 0 ? 0.0 : bits() / static_cast<double>(characters);
  }
};

// Whether the tables of the evidence could be made (they are, on first
// use, once): false when there was no memory, and then every weighing is
// of nothing.
bool evidence_ready();

// The evidence of a text. Characters below 0x80 count only by the classes
// they stand between (a letter, a digit, a space, punctuation): the same
// ASCII text around two readings costs them the same.
text_evidence weigh(std::span<const char32_t> text);
// The same, stopped where the cost passes `limit` quarter bits: then its
// quarter_bits are past the limit, and the rest of the text is not counted.
text_evidence weigh(std::span<const char32_t> text, int64_t limit);

// The same over UTF-8 (surrogates taken as characters): false when the
// bytes are not UTF-8, or the tables could not be made.
bool weigh_utf8(std::span<const uint8_t> bytes, text_evidence& out);

}  // namespace repair
