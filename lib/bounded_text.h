// Text written into caller storage only when it fits there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace library {

// Text put into `out` as far as `room` holds it, and measured whole.
struct bounded_text {
  char* out;
  size_t room;
  size_t length = 0;

  void put(std::string_view bytes);
  // Right-aligned in `width` with leading blanks, never cut.
  void put_padded(std::string_view bytes, int width);
  void put_integer(int64_t value, int width);
};

// A text of at most this many bytes is written once, into a buffer of the
// call's own; a longer one is measured first.
inline constexpr size_t short_text = 512;

// Runs `write(text)` and puts the text into `out` when it fits in `room`;
// gives the text's length. `out` is not written to when the text does not
// fit.
template <class writer>
size_t write_measured(char* out, size_t room, writer write) {
  char held[short_text];
  bounded_text first{held, short_text};
  write(first);
  if (first.length <= short_text) {
    if (out != nullptr && first.length <= room) std::memcpy(out, held, first.length);
    return first.length;
  }
  if (out != nullptr && first.length <= room) {
    bounded_text writing{out, room};
    write(writing);
  }
  return first.length;
}

}  // namespace library
