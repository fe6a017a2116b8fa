// Text written into caller storage in two rounds: the first only measures,
// the second writes, once the length is known to fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace library {

struct measured_text {
  char* out = nullptr;  // nullptr while measuring
  size_t length = 0;

  void put(std::string_view bytes);
  // Right-aligned in `width` with leading blanks, never cut.
  void put_padded(std::string_view bytes, int width);
  void put_integer(int64_t value, int width);
};

// Runs `write(text)` to measure, then again into `out` when the text fits
// in `room`; gives the text's length.
template <class writer>
size_t write_measured(char* out, size_t room, writer write) {
  measured_text measuring;
  write(measuring);
  if (out != nullptr && measuring.length <= room) {
    measured_text writing{out};
    write(writing);
  }
  return measuring.length;
}

}  // namespace library
