// The decoder: an input decoded in the pieces that the fuzz bytes cut, on
// each byte path, gives what pieces of one byte give (which the bulk steps
// never take), within the room asked for; the C library's decoder and
// dbt_decode give the same; the output is UTF-8; a strict decoding stops
// where the first replacement falls, and otherwise gives the same text.
//
// The fuzz bytes: a byte for the mapping (its value modulo 6), a byte for
// the number of piece sizes (up to 7), the piece sizes (a byte each, times
// 3; 0 is an empty piece; they repeat until the input is used up), and the
// input.
#include <string>
#include <vector>

#include "core/byte_runs.h"
#include "core/decode/decoder.h"
#include "fuzz/fuzz_check.h"
#include "lib/double_byte.h"

namespace {

using fuzz::check;

// What one decoding leaves behind, kept whole so that runs over other cuts, byte paths and
// interfaces can be held against it.
struct decoding {
  std::string output;
  decode::decode_counts counts;
  bool failed;
};

// The buffer is filled with this value, room and guard alike, before each call, so a different
// value past the room betrays a write there.
constexpr uint8_t guard_byte = 0x5A;
constexpr size_t guard = 32;

// Feeds the input in the given sizes, in rotation; with no sizes it goes in as one piece. Feeding
// goes on after a strict decoding has failed, so the output and counts that same compares must not
// depend on what follows the failure.
decoding decode_in_pieces(decode::mapping map, decode::error_mode errors, const std::string& input,
                          const std::vector<size_t>& sizes) {
  decode::decoder_state state;
  decode::start_decoding(state, map, errors);
  decoding result;
  std::vector<uint8_t> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  auto feed = [&](size_t at, size_t size, bool last) {
    // Asked anew before each call, because the answer depends on the state that the earlier pieces
    // left.
    const size_t room = decode::output_room(state, size);
    out.assign(room + guard, guard_byte);
    const size_t written =
        decode::decode_piece(state, {bytes + at, size}, last, {out.data(), room});
    check(written <= room, "a piece writes within its room");
    for (size_t n = room; n < out.size(); ++n)
      check(out[n] == guard_byte, "nothing is written beyond the room");
    result.output.append(reinterpret_cast<const char*>(out.data()), written);
  };
  size_t at = 0;
  for (size_t i = 0; at < input.size(); ++i) {
    size_t size = sizes.empty() ? input.size() : sizes[i % sizes.size()];
    // Sizes that are all 0 would never advance. With up to seven sizes, one of them at least 3,
    // the input is used up before this limit. Ten bytes under zero sizes get 49 empty pieces, then
    // all ten at once.
    if (i > 4 * input.size() + 8) size = input.size();  // a round of empty pieces only
    size = std::min(size, input.size() - at);
    feed(at, size, false);
    at += size;
  }
  // The end is told in an empty piece of its own, so a sequence still open after the last byte is
  // settled here, and an empty input gets a call too.
  feed(0, 0, true);
  result.counts = state.counts;
  result.failed = state.failed;
  return result;
}

bool same(const decoding& a, const decoding& b) {
  const decode::decode_counts &x = a.counts, &y = b.counts;
  return a.output == b.output && a.failed == b.failed && x.taken == y.taken &&
         x.written == y.written && x.replaced == y.replaced &&
         x.first_replaced == y.first_replaced && x.irreversible == y.irreversible &&
         x.first_irreversible == y.first_irreversible && x.bad_offset == y.bad_offset &&
         x.bad_size == y.bad_size;
}

bool is_utf8(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const auto first = static_cast<uint8_t>(text[at]);
    size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    // 80 to BF only continue a sequence, and C0 and C1 could open only overlong forms; the length
    // of 2 given them above is never used.
    if (first >= 0x80 && first < 0xC2) return false;
    if (first > 0xF4 || at + length > text.size()) return false;
    // The shift leaves the payload bits of the lead byte: 1F, 0F or 07 for lengths 2, 3 and 4. E4
    // BD A0 starts as 4, becomes 13D and ends as U+4F60.
    uint32_t code = length == 1 ? first : first & (0x7F >> length);
    for (size_t n = 1; n < length; ++n) {
      const auto next = static_cast<uint8_t>(text[at + n]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Indexed by length, the smallest code that needs it: E0 80 80 gives 0, below 0x800, and is
    // refused as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return false;
    at += length;
  }
  return true;
}

// The C library's decoder over the same pieces, and dbt_decode at once.
void check_library(decode::mapping map, decode::error_mode errors, const std::string& input,
                   const std::vector<size_t>& sizes, const decoding& expected) {
  // The casts carry the numbers over, so the enumerators on both sides must keep equal values.
  const auto mapping = static_cast<dbt_mapping>(map);
  const auto mode = static_cast<dbt_errors>(errors);
  // The extra byte keeps the vector from being empty, when data() may be null.
  std::vector<char> storage(dbt_decode_output_room(mode, input.size()) + 1);
  dbt_buffer whole{storage.data(), storage.size(), 0};
  dbt_decoding result{sizeof result};
  const dbt_status status = dbt_decode(mapping, mode, input.data(), input.size(), &whole, &result);
  check(status == (expected.failed ? DBT_BAD_SEQUENCE : DBT_OK), "dbt_decode's status");
  check(std::string(storage.data(), whole.used) == expected.output, "dbt_decode's output");
  check(result.replaced == expected.counts.replaced &&
            result.irreversible == expected.counts.irreversible &&
            result.first_irreversible == expected.counts.first_irreversible &&
            result.bad_offset == expected.counts.bad_offset,
        "dbt_decode's counts");

  dbt_decoder* decoder = dbt_decoder_new(mapping, mode);
  check(decoder != nullptr, "a decoder is made");
  std::string output;
  dbt_status fed = DBT_OK;
  size_t at = 0;
  for (size_t i = 0; at < input.size() && fed == DBT_OK; ++i) {
    size_t size = sizes.empty() ? input.size() : sizes[i % sizes.size()];
    if (i > 4 * input.size() + 8) size = input.size();
    size = std::min(size, input.size() - at);
    std::vector<char> room(dbt_decoder_output_room(decoder, size));
    dbt_buffer out{room.data(), room.size(), 0};
    // What a failing piece wrote is still appended before the loop tests the status, since
    // dbt_decode's output holds it too.
    fed = dbt_decoder_feed(decoder, input.data() + at, size, &out);
    output.append(room.data(), out.used);
    at += size;
  }
  // Finishing is tried only if no piece failed; either way fed ends as the status of the whole
  // decoding.
  if (fed == DBT_OK) {
    std::vector<char> room(dbt_decoder_output_room(decoder, 0) + 1);
    dbt_buffer out{room.data(), room.size(), 0};
    fed = dbt_decoder_finish(decoder, &out);
    output.append(room.data(), out.used);
  }
  check(fed == status, "the decoder's pieces end as dbt_decode does");
  check(output == expected.output, "the decoder's pieces give dbt_decode's output");
  dbt_decoder_free(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_bytes bytes(data, size);
  const auto map = static_cast<decode::mapping>(bytes.take_byte() % decode::mappings);
  // Fuzz bytes 07 02 05 00 give mapping 1 and the sizes 15 and 0, so an input of 20 bytes is cut
  // into 15, 0 and 5.
  std::vector<size_t> sizes(bytes.take_byte() % 8);
  for (size_t& piece : sizes)
    piece = size_t{3} * bytes.take_byte();
  const std::string input = bytes.rest();

  decoding replaced{}, strict{};
  for (decode::error_mode errors : {decode::error_mode::replace, decode::error_mode::strict}) {
    // The path set here stays in force until the next call, so the reference must be decoded
    // before the loop changes it.
    core::use_byte_path(core::byte_path::portable);
    const decoding expected = decode_in_pieces(map, errors, input, {1});
    for (core::byte_path path : core::byte_paths()) {
      core::use_byte_path(path);
      check(same(decode_in_pieces(map, errors, input, sizes), expected),
            "every path and cut gives the decoding of single bytes");
    }
    // The library is compared on the last path of the list alone.
    core::use_byte_path(core::byte_paths().back());
    check(is_utf8(expected.output), "the output is UTF-8");
    check_library(map, errors, input, sizes, expected);
    (errors == decode::error_mode::replace ? replaced : strict) = expected;
  }
  check(!replaced.failed && replaced.counts.taken == static_cast<int64_t>(input.size()),
        "a decoding with replacements takes every byte");
  check(replaced.counts.irreversible >= replaced.counts.replaced,
        "what is replaced does not encode back");
  // Without a replacement both offsets must hold the same value for none.
  check(strict.failed == (replaced.counts.replaced > 0) &&
            strict.counts.bad_offset == replaced.counts.first_replaced,
        "a strict decoding stops where the first replacement falls");
  if (!strict.failed) check(strict.output == replaced.output, "and otherwise gives its text");
  return 0;
}
