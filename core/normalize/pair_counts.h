// How often each pair occurs in a text, paired as the normalization pass pairs
// it: a byte from 0x80 up and the byte after it, whatever that is; a lead
// byte at the end of the text takes "?". For making tables from a corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace normalize {

struct pair_tally {
  uint64_t count[65536];  // by core::pair_index
  int64_t byte_count;
  int64_t pair_count;
  bool holds_lead;  // a lead byte ended the last piece; its trail byte is to come
  uint8_t lead;
};

void start_tally(pair_tally& tally);
// Counts the pairs of the next piece of the text.
void tally_pairs(pair_tally& tally, std::span<const uint8_t> piece);
// The end of the text: a lead byte held back is counted with "?".
void end_tally(pair_tally& tally);

}  // namespace normalize
