// The decoder: sequences that show how each mapping's codec decodes (the
// text as Python gives it, with the counts), a strict decoding's stop, and
// every byte path and every cut into pieces against pieces of one byte,
// which the bulk steps never take, in output buffers of exactly the room
// asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/byte_runs.h"
#include "core/decode/decoder.h"
#include "core/decode/tables.h"

namespace {

using decode::error_mode;
using decode::mapping;

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
  return bytes;
}

struct decoding {
  std::string output;
  decode::decode_counts counts;
  bool failed;
};

// Beyond the room asked for, the output buffer holds these bytes, which no
// call may change.
constexpr size_t guard = 64;
constexpr uint8_t guard_byte = 0xA5;

// `input` decoded in pieces of `piece` bytes (the last one shorter), each
// into a buffer of exactly the room asked for, then the end.
decoding decode_in_pieces(mapping map, error_mode errors, const std::string& input, size_t piece) {
  decode::decoder_state state;
  decode::start_decoding(state, map, errors);
  decoding result;
  std::vector<uint8_t> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  auto feed = [&](size_t at, size_t size, bool last) {
    const size_t room = decode::output_room(state, size);
    out.assign(room + guard, guard_byte);
    const size_t written =
        decode::decode_piece(state, {bytes + at, size}, last, {out.data(), room});
    EXPECT_LE(written, room);
    for (size_t n = room; n < out.size(); ++n)
      ASSERT_EQ(out[n], guard_byte) << "written beyond the room at " << n - room;
    result.output.append(reinterpret_cast<const char*>(out.data()), written);
  };
  for (size_t at = 0; at < input.size(); at += piece)
    feed(at, std::min(piece, input.size() - at), false);
  feed(0, 0, true);
  result.counts = state.counts;
  result.failed = state.failed;
  return result;
}

// Where two outputs first differ, for a short message on a long output.
size_t first_difference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at])
    ++at;
  return at;
}

void expect_same(const decoding& got, const decoding& expected) {
  ASSERT_TRUE(got.output == expected.output)
      << "the outputs (" << got.output.size() << " and " << expected.output.size()
      << " bytes) differ from byte " << first_difference(got.output, expected.output);
  EXPECT_EQ(got.failed, expected.failed);
  const decode::decode_counts &a = got.counts, &b = expected.counts;
  EXPECT_EQ(a.taken, b.taken);
  EXPECT_EQ(a.written, b.written);
  EXPECT_EQ(a.replaced, b.replaced);
  EXPECT_EQ(a.first_replaced, b.first_replaced);
  EXPECT_EQ(a.irreversible, b.irreversible);
  EXPECT_EQ(a.first_irreversible, b.first_irreversible);
  EXPECT_EQ(a.bad_offset, b.bad_offset);
  EXPECT_EQ(a.bad_size, b.bad_size);
}

// What Python's codec gives: bytes.decode(mapping, "replace"), the count of
// the bad sequences and where the first starts, and where the strict
// decoding's error starts and how long it is.
struct codec_case {
  mapping map;
  const char* input;   // hex
  const char* output;  // hex, with replacements
  int64_t replaced;
  int64_t first_replaced;
  int64_t bad_offset;
  uint8_t bad_size;
  int64_t irreversible;  // without replacements
  int64_t first_irreversible;
};

// clang-format off
const codec_case codec_cases[] = {
  // Single bytes (NUL among them), pairs with a trail byte below and above 0x80.
  {mapping::big5, "4100a440a4a45a", "4100e4b880e4b8ad5a", 0, -1, -1, 0, 0, -1},
  // A bad lead byte: one byte replaced; its trail byte opens the next pair.
  {mapping::big5, "a44081a440", "e4b880efbfbde4b880", 1, 2, 2, 1, 0, -1},
  {mapping::big5, "8141", "efbfbd41", 1, 0, 0, 1, 0, -1},
  // A lead byte cut off by the end.
  {mapping::big5, "a440a4", "e4b880efbfbd", 1, 2, 2, 1, 0, -1},
  // Pairs that decode but do not encode back: A1FE and A2CC in big5, F9F9
  // (not A1FE) in cp950.
  {mapping::big5, "a1fea2cc", "efbc8fe58d81", 0, -1, -1, 0, 2, 0},
  {mapping::cp950, "a1fef9f9", "efbc8fe29590", 0, -1, -1, 0, 1, 2},
  // big5hkscs: a pair of two code points, then U+00CA alone, then a
  // supplementary one.
  {mapping::big5hkscs, "886288668745", "c38acc84c38af0a789a7", 0, -1, -1, 0, 0, -1},
  // gbk and gb2312 differ on A1A4 and A1AA; 0x80 is no lead byte.
  {mapping::gbk, "80a1a4a1aa", "efbfbdc2b7e28094", 1, 0, 0, 1, 0, -1},
  {mapping::gb2312, "a1a4a1aa", "e383bbe28095", 0, -1, -1, 0, 0, -1},
  // gb18030's four-byte sequences: U+0080, U+FFFF, U+10000.
  {mapping::gb18030, "813081308431a43990308130", "c280efbfbff0908080", 0, -1, -1, 0, 0, -1},
  // One past the last of the first plane: a bad byte, then "1", then a
  // four-byte shape whose third byte is no lead.
  {mapping::gb18030, "8431a5307879", "efbfbd31efbfbd307879", 2, 0, 0, 1, 0, -1},
  // A byte from 0x80 and a digit at the end take the next byte with them...
  {mapping::gb18030, "813041", "efbfbd", 1, 0, 0, 3, 0, -1},
  // ... but not when two follow.
  {mapping::gb18030, "81304142", "efbfbd304142", 1, 0, 0, 1, 0, -1},
  {mapping::gb18030, "ff308130", "efbfbd30efbfbd", 2, 0, 0, 1, 0, -1},
  // U+10FFFF, then one past it.
  {mapping::gb18030, "e3329a35e3329a3621", "f48fbfbfefbfbd32efbfbd", 2, 4, 4, 1, 0, -1},
};
// clang-format on

TEST(decode_cases, EachMappingDecodesAsItsCodec) {
  for (const codec_case& c : codec_cases) {
    const std::string input = from_hex(c.input);
    SCOPED_TRACE(::testing::Message() << decode::mapping_name(c.map) << " " << c.input);
    for (size_t piece : {input.size(), size_t{1}, size_t{2}}) {
      const decoding replaced = decode_in_pieces(c.map, error_mode::replace, input, piece);
      EXPECT_EQ(replaced.output, from_hex(c.output));
      EXPECT_FALSE(replaced.failed);
      EXPECT_EQ(replaced.counts.replaced, c.replaced);
      EXPECT_EQ(replaced.counts.first_replaced, c.first_replaced);
      // Every replaced sequence is one that does not go back.
      EXPECT_EQ(replaced.counts.irreversible, c.irreversible + c.replaced);
      const int64_t first_back =
          c.replaced > 0 && (c.first_irreversible < 0 || c.first_replaced < c.first_irreversible)
              ? c.first_replaced
              : c.first_irreversible;
      EXPECT_EQ(replaced.counts.first_irreversible, first_back);

      const decoding strict = decode_in_pieces(c.map, error_mode::strict, input, piece);
      EXPECT_EQ(strict.failed, c.bad_offset >= 0);
      EXPECT_EQ(strict.counts.bad_offset, c.bad_offset);
      EXPECT_EQ(strict.counts.bad_size, c.bad_size);
      EXPECT_EQ(strict.counts.replaced, 0);
      if (!strict.failed) {
        EXPECT_EQ(strict.output, replaced.output);
      }
    }
  }
}

TEST(decode_cases, AStrictDecodingStopsAtTheFirstBadSequence) {
  // "中" "文", a bad pair at 4, then more text that is never decoded.
  const std::string input = from_hex("a4a4a4e5ff40a4a4");
  decode::decoder_state state;
  decode::start_decoding(state, mapping::big5, error_mode::strict);
  std::vector<uint8_t> out(decode::output_room(state, input.size()));
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  const size_t written = decode::decode_piece(state, {bytes, input.size()}, false, out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), written),
            from_hex("e4b8ade69687"));
  EXPECT_TRUE(state.failed);
  EXPECT_EQ(state.counts.bad_offset, 4);
  EXPECT_EQ(state.counts.bad_size, 1);
  EXPECT_EQ(decode::decode_piece(state, {bytes, input.size()}, true, out), 0u);
  EXPECT_EQ(state.counts.taken, 4);  // up to the bad sequence
  EXPECT_EQ(state.counts.written, static_cast<int64_t>(written));
}

// Inputs of the sequences that meet the edges of the bulk steps: runs of
// single bytes long enough for whole blocks of them, runs of pairs (of every
// kind of the mapping: those that go back, those that do not, four-byte
// ones), and now and then a bad byte, a lead byte before a digit or a byte
// below 0x80, or a pair cut off.
class sequence_maker {
 public:
  sequence_maker(mapping map, uint32_t seed) : random_(seed), map_(map) {
    const decode::mapping_tables& tables = decode::tables_of(map);
    for (size_t index = 0; index < 65536; ++index)
      if (tables.pairs[index] != 0) pairs_.push_back(static_cast<uint16_t>(index));
    for (size_t n = 0; n < tables.not_back_count; ++n)
      not_back_.push_back(tables.not_back[n].index);
  }

  std::string make(size_t size) {
    text_.clear();
    while (text_.size() < size) {
      switch (below(10)) {
        case 0:
        case 1:
          text_.append(below(150), static_cast<char>(0x20 + below(0x5F)));
          break;
        case 2:
          add(below(0x80));
          break;
        case 3:
          for (uint32_t n = below(4); n > 0; --n)
            add(below(256));
          break;
        case 4:
          if (!not_back_.empty()) add_pair(not_back_[below(not_back_.size())]);
          break;
        case 5:
          if (map_ == mapping::gb18030) add_four_byte();
          break;
        default:
          for (uint32_t n = below(80); n > 0; --n)
            add_pair(pairs_[below(pairs_.size())]);
      }
    }
    return text_;
  }

 private:
  uint32_t below(size_t bound) {
    return static_cast<uint32_t>(random_() % static_cast<uint32_t>(bound));
  }
  void add(unsigned byte) { text_ += static_cast<char>(byte); }
  void add_pair(uint16_t index) {
    add(index & 0xFFu);
    add(index >> 8);
  }
  void add_four_byte() {
    // Mostly in the ranges that decode, some just outside them.
    add(below(4) == 0 ? 0x80 + below(0x80) : 0x81 + below(4));
    add(0x30 + below(10));
    add(0x81 + below(0x7E));
    add(0x2F + below(12));
  }

  std::mt19937 random_;
  mapping map_;
  std::vector<uint16_t> pairs_;
  std::vector<uint16_t> not_back_;
  std::string text_;
};

// Puts the widest path back in use after a test that chose others.
class byte_paths_restored {
 public:
  ~byte_paths_restored() { core::use_byte_path(core::byte_paths().back()); }
};

TEST(decode_paths, EveryPathAndEveryCutGivesTheDecodingOfSingleBytes) {
  byte_paths_restored restore;
  const size_t pieces[] = {2, 3, 63, 64, 65, 79, 80, 81, 200, 4096, SIZE_MAX};
  for (int m = 0; m < decode::mappings; ++m) {
    const auto map = static_cast<mapping>(m);
    sequence_maker maker(map, 17 + static_cast<uint32_t>(m));
    for (int round = 0; round < 6; ++round) {
      const std::string input = maker.make(round == 0 ? 40 : 3000);
      for (error_mode errors : {error_mode::replace, error_mode::strict}) {
        core::use_byte_path(core::byte_path::portable);
        const decoding expected = decode_in_pieces(map, errors, input, 1);
        for (core::byte_path path : core::byte_paths()) {
          core::use_byte_path(path);
          for (size_t piece : pieces) {
            SCOPED_TRACE(::testing::Message()
                         << decode::mapping_name(map) << ", round " << round << ", "
                         << byte_path_name(path) << ", pieces of " << piece
                         << (errors == error_mode::strict ? ", strict" : ", replace"));
            expect_same(decode_in_pieces(map, errors, input, piece), expected);
          }
        }
      }
    }
  }
}

}  // namespace
