// How the lines of a text are read: a line ends with CR LF or with a CR
// alone (a LF elsewhere is content), the first Ctrl-Z ends the text as its
// end does, and a line's content beyond 255 bytes is dropped. The same rules
// for a text file and for a text in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/short_string.h"

namespace core {

inline constexpr uint8_t carriage_return = 0x0D;
inline constexpr uint8_t line_feed = 0x0A;
inline constexpr uint8_t ctrl_z = 0x1A;

// The next line of `text`, which gives peek() (the next unread byte, -1 at
// the end) and advance() (takes it). The line end is taken, a Ctrl-Z never.
template <class text_bytes>
short_string<255> take_line(text_bytes& text) {
  short_string<255> line;
  // Content: up to a CR, a Ctrl-Z or the end, at most 255 bytes.
  while (line.length < 255) {
    int next = text.peek();
    if (next < 0 || next == carriage_return || next == ctrl_z) break;
    line.bytes[line.length++] = static_cast<uint8_t>(next);
    text.advance();
  }
  // The rest of the line and its end: through the next CR, and a LF right
  // after it. A Ctrl-Z and the end stay unconsumed.
  for (;;) {
    int next = text.peek();
    if (next < 0 || next == ctrl_z) break;
    text.advance();
    if (next == carriage_return) {
      if (text.peek() == line_feed) text.advance();
      break;
    }
  }
  return line;
}

// True when the text has ended: no byte is left, or the next is a Ctrl-Z.
template <class text_bytes>
bool text_ended(text_bytes& text) {
  int next = text.peek();
  return next < 0 || next == ctrl_z;
}

// A text in memory, for take_line and text_ended.
struct memory_text {
  std::span<const uint8_t> bytes;
  size_t position = 0;

  int peek() const { return position < bytes.size() ? bytes[position] : -1; }
  void advance() { ++position; }
};

}  // namespace core
