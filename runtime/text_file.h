// Text files: a buffered stream bound to a name or to a standard handle,
// written item by item with field widths, or read line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/short_string.h"
#include "runtime/platform.h"

namespace runtime {

using core::short_string;

inline constexpr size_t text_buffer_size = 128;

enum class text_state : uint8_t { never_bound, closed, open_for_input, open_for_output };

struct text_file {
  std::string name;
  text_state state = text_state::never_bound;
  int handle = -1;
  // Output: a device stream (and the null device) is written out at the
  // end of every statement, a disk stream in blocks.
  stream_kind kind = stream_kind::disk;
  bool input_ended = false;  // input: the file has no more bytes
  size_t count = 0;          // output: bytes held; input: fill end
  size_t read_position = 0;  // input: next unread byte
  uint8_t buffer[text_buffer_size] = {};
};

// Stores the whole name and leaves the file closed; asks the system nothing.
void bind_name(text_file& file, std::string_view name);

// Output side.
void create_text(text_file& file);
void write_string(text_file& file, std::string_view text, int width);
void write_char(text_file& file, char character, int width);
void write_integer(text_file& file, int64_t value, int width);
void end_line(text_file& file);
void end_write(text_file& file);
void close_text(text_file& file);

// Input side: CR or CR LF ends a line, the first Ctrl-Z ends the text.
void open_text(text_file& file);
short_string<255> read_line(text_file& file);
bool text_at_end(text_file& file);

}  // namespace runtime
