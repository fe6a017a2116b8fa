// UTF-8 of one character at a time, both ways. Surrogates are taken as
// characters (as Python's "surrogatepass" writes them): a text may hold
// them, and they encode back to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace repair {

// The character at bytes[i], and the count of its bytes; 0 where the bytes
// there are not UTF-8.
inline size_t utf8_at(std::span<const uint8_t> bytes, size_t i, char32_t& c) {
  const uint8_t b = bytes[i];
  if (b < 0x80) {
    c = b;
    return 1;
  }
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const uint8_t next = bytes[i + k];
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    c = c << 6 | (next & 0x3F);
  }
  return length;
}

// Adds the UTF-8 of `c` to `out`, anything with push_back of a byte.
template <typename Out>
void append_utf8(char32_t c, Out& out) {
  using value = typename Out::value_type;
  if (c < 0x80) {
    out.push_back(static_cast<value>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<value>(0xC0 | (c >> 6)));
    out.push_back(static_cast<value>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<value>(0xE0 | (c >> 12)));
    out.push_back(static_cast<value>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<value>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<value>(0xF0 | (c >> 18)));
    out.push_back(static_cast<value>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<value>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<value>(0x80 | (c & 0x3F)));
  }
}

}  // namespace repair
