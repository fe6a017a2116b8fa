// How each mapping decodes its sequences, as Python's codec of that name
// does: the pairs by table, gb18030's four-byte sequences by their runs.
// decode_tables.inc, written from the codecs when the build is configured,
// is the one source; the tables of a mapping are made from it the first
// time they are asked for, and never change after.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace decode {

// The mappings, as Python's codecs name them.
enum class mapping : uint8_t { big5, cp950, big5hkscs, gb2312, gbk, gb18030 };
inline constexpr int mappings = 6;

std::string_view mapping_name(mapping map);

// The text of a sequence as UTF-8 in one word: its first byte in the low
// byte and nothing above its last. No byte of UTF-8 is 0 but that of U+0000,
// the text of the byte 0, so the length of any other is the number of bytes
// up to the highest that is not zero.
inline size_t utf8_length(uint32_t utf8) {
  // The index of the highest bit set, 0 to 31, as one instruction.
  const int highest = std::countl_zero(utf8) ^ 31;
  return static_cast<size_t>(highest + 8) >> 3;
}

// The UTF-8 of a code point, as above.
uint32_t utf8_of(uint32_t code);

// A pair whose text does not encode back to it with the same mapping.
struct not_back_pair {
  uint16_t index;  // core::pair_index(lead, trail)
  uint32_t utf8;
};

struct mapping_tables {
  // The UTF-8 of each pair, by core::pair_index(lead, trail), for the pairs
  // that decode and encode back; 0 for the others: the pairs that do not
  // decode, those in not_back, and in gb18030 a byte from 0x80 up before a
  // digit, which opens a four-byte sequence.
  alignas(64) uint32_t pairs[65536];
  not_back_pair not_back[16];
  size_t not_back_count;
  bool four_byte;  // gb18030
};

const mapping_tables& tables_of(mapping map);

// The code point of gb18030's four-byte sequence with these bytes (b1 and
// b3 0x81..0xFE, b2 and b4 digits), 0 where it decodes to none.
uint32_t four_byte_code(const uint8_t* bytes);

}  // namespace decode
