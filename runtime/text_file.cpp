#include "runtime/text_file.h"

#include <cstring>

#include "core/number_text.h"
#include "core/text_lines.h"
#include "runtime/host_io.h"
#include "runtime/run_state.h"

namespace runtime {

using core::carriage_return;
using core::line_feed;

namespace {

bool is_open(const text_file& file) {
  return file.state == text_state::open_for_input || file.state == text_state::open_for_output;
}

// Hands the held bytes to the system. A disk stream fails when the system
// takes none of them, a device stream does not; the held bytes are dropped
// either way, and the null device is not written at all. An interrupt stops
// the write-out only between statements: within one, the held bytes go out
// whole and the statement is finished first, so that the text on the
// console never ends in a cut line. False when an interrupt stopped it:
// what did not go out then stays held for the end of the run.
bool write_out(text_file& file, bool between_statements) {
  if (file.kind == stream_kind::null_device) {
    file.count = 0;
    return !(between_statements && stop_on_interrupt());
  }
  uint16_t failure = write_whole(file.handle, file.buffer, file.count,
                                 {between_statements, file.kind == stream_kind::disk});
  if (failure == stopped_by_interrupt) {
    io_result = failure;
    return false;
  }
  file.count = 0;
  if (failure != no_failure) io_result = failure;
  return true;
}

// Nothing more is put once an interrupt has stopped the statement.
void put_bytes(text_file& file, const char* bytes, size_t length) {
  while (length > 0 && io_result != stopped_by_interrupt) {
    size_t room = text_buffer_size - file.count;
    size_t part = length < room ? length : room;
    std::memcpy(file.buffer + file.count, bytes, part);
    file.count += part;
    bytes += part;
    length -= part;
    if (file.count == text_buffer_size) write_out(file, false);
  }
}

void put_spaces(text_file& file, int64_t count) {
  static constexpr char spaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (count > 0 && io_result != stopped_by_interrupt) {
    size_t part = count < 16 ? static_cast<size_t>(count) : 16;
    put_bytes(file, spaces, part);
    count -= static_cast<int64_t>(part);
  }
}

// The test every item write, line end and line read begins with: nothing is
// done while a failure is pending, or when the file is not open that way.
bool ready_for(text_file& file, text_state open_state, failure_code not_open) {
  if (io_result != no_failure) return false;
  if (file.state != open_state) {
    io_result = not_open;
    return false;
  }
  return true;
}

bool ready_for_output(text_file& file) {
  return ready_for(file, text_state::open_for_output, not_open_for_output);
}

void put_item(text_file& file, std::string_view text, int width) {
  if (!ready_for_output(file)) return;
  put_spaces(file, static_cast<int64_t>(width) - static_cast<int64_t>(text.size()));
  put_bytes(file, text.data(), text.size());
}

// The next unread byte, refilling the buffer when it is used up; -1 at the
// end of the file and after a failed read.
int peek_byte(text_file& file) {
  if (file.read_position < file.count) return file.buffer[file.read_position];
  if (file.input_ended || io_result != no_failure) return -1;
  file.count = 0;
  file.read_position = 0;
  int64_t got = read_block(file.handle, file.buffer, text_buffer_size);
  if (got < 0) return -1;
  if (got == 0) {
    file.input_ended = true;
    return -1;
  }
  file.count = static_cast<size_t>(got);
  return file.buffer[0];
}

// The unread bytes of a text file open for input, refilled as they are used.
struct file_text {
  text_file& file;
  int peek() { return peek_byte(file); }
  void advance() { ++file.read_position; }
};

// The first steps of creating and of opening: an open file is closed
// first; a file never bound fails with 102; the empty name stands for the
// standard handle `standard`, any other is created or opened (read only).
// The buffer is empty after. False, the file closed, where it failed.
bool take_handle(text_file& file, int standard, bool create) {
  if (is_open(file)) {
    close_text(file);
    if (io_result == stopped_by_interrupt) return false;
  }
  if (file.state == text_state::never_bound) {
    io_result = file_not_bound;
    return false;
  }
  file.count = 0;
  file.handle = file.name.empty() ? standard : open_name(file.name.c_str(), 0, create);
  if (file.handle < 0) {
    file.state = text_state::closed;
    return false;
  }
  return true;
}

bool ready_for_input(text_file& file) {
  return ready_for(file, text_state::open_for_input, not_open_for_input);
}

}  // namespace

void bind_name(text_file& file, std::string_view name) {
  file.name.assign(name);
  file.state = text_state::closed;
  file.handle = -1;
  file.count = 0;
  file.read_position = 0;
  file.input_ended = false;
}

void create_text(text_file& file) {
  if (!take_handle(file, 1, true)) return;
  file.kind = host().kind_of(file.handle);
  file.state = text_state::open_for_output;
}

void write_string(text_file& file, std::string_view text, int width) {
  put_item(file, text, width);
}

void write_char(text_file& file, char character, int width) {
  put_item(file, std::string_view(&character, 1), width);
}

void write_integer(text_file& file, int64_t value, int width) {
  if (file.kind == stream_kind::null_device) {
    // The null device discards the text unseen: the item needs only its
    // output test, not its digits (b5_norm's progress lines on /dev/null).
    ready_for_output(file);
    return;
  }
  char text[core::integer_text_capacity];
  size_t length = core::format_integer(value, text);
  put_item(file, std::string_view(text, length), width);
}

void end_line(text_file& file) {
  if (!ready_for_output(file)) return;
  static constexpr char line_end[2] = {static_cast<char>(carriage_return),
                                       static_cast<char>(line_feed)};
  put_bytes(file, line_end, 2);
  end_write(file);
}

void end_write(text_file& file) {
  if (file.state == text_state::open_for_output && file.kind != stream_kind::disk &&
      io_result == no_failure) {
    write_out(file, true);
  } else {
    stop_on_interrupt();  // a statement has ended: the place to act on an interrupt
  }
}

void close_text(text_file& file) {
  if (!is_open(file)) {
    io_result = file_not_open;
    return;
  }
  bool output = file.state == text_state::open_for_output;
  if (output && !write_out(file, true)) return;  // stays open, as the end finds it
  if (file.handle > 2) {
    uint16_t failure = host().close(file.handle, output);
    if (failure != no_failure) io_result = failure;
  }
  file.handle = -1;
  file.count = 0;
  file.read_position = 0;
  file.state = text_state::closed;
}

void open_text(text_file& file) {
  if (!take_handle(file, 0, false)) return;
  file.read_position = 0;
  file.input_ended = false;
  file.state = text_state::open_for_input;
}

short_string<255> read_line(text_file& file) {
  if (!ready_for_input(file)) return {};
  file_text text{file};
  return core::take_line(text);
}

bool text_at_end(text_file& file) {
  if (!ready_for_input(file)) return false;
  file_text text{file};
  return core::text_ended(text);
}

}  // namespace runtime
