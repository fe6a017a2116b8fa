#include "runtime/byte_file.h"

#include "runtime/host_io.h"

namespace runtime {
namespace {

// The byte files open now, in the order of opening, linked through
// byte_file::next_output: the end of the run writes out what they hold.
byte_file* first_open = nullptr;

void list_open(byte_file& file) {
  byte_file** link = &first_open;
  for (; *link != nullptr; link = &(*link)->next_output) {
    if (*link == &file) return;
  }
  file.next_output = nullptr;
  *link = &file;
}

void unlist(byte_file& file) {
  for (byte_file** link = &first_open; *link != nullptr; link = &(*link)->next_output) {
    if (*link == &file) {
      *link = file.next_output;
      file.next_output = nullptr;
      return;
    }
  }
}

void attach(byte_file& file, int handle) {
  file.handle = handle;
  file.state = byte_file_state::open;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
  file.stream_ended = false;
  file.write_failure = 0;
  host_result size = host().size(handle);
  file.regular = size.failure == no_failure && size.value >= 0;
  file.host_offset = 0;
  if (file.regular) {
    host_result position = host().seek(handle, 0, seek_origin::current);
    if (position.failure == no_failure) file.host_offset = position.value;
  }
  list_open(file);
}

// Opens or creates `file` by name; false when the system refused.
bool open_by_name(byte_file& file, bool create) {
  int handle = open_name(file.name.c_str(), file_mode, create);
  if (handle < 0) return false;
  attach(file, handle);
  return true;
}

// Reads the next block; gives the bytes read, 0 at the end, -1 on failure.
int64_t fill(byte_file& file) {
  file.use = buffer_use::reading;
  file.start = 0;
  file.end = 0;
  int64_t got = read_block(file.handle, file.buffer, byte_file_buffer_size);
  if (got < 0) return -1;
  if (got == 0) {
    if (!file.regular) file.stream_ended = true;
    return 0;
  }
  file.end = static_cast<size_t>(got);
  file.host_offset += got;
  return got;
}

// Opens an existing file, or creates one; the empty name stands for the
// standard handle `standard`.
void open_or_create(byte_file& file, int standard, bool create) {
  if (file.state == byte_file_state::open) {
    close_file(file);
    if (io_result == stopped_by_interrupt) return;
  }
  if (file.state == byte_file_state::never_bound) {
    io_result = file_not_bound;
    return;
  }
  if (file.name.empty()) {
    attach(file, standard);
    return;
  }
  open_by_name(file, create);
}

}  // namespace

void bind_name(byte_file& file, std::string_view name) {
  file.name.assign(name);
  file.state = byte_file_state::closed;
  file.handle = -1;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
}

void open_read(byte_file& file) {
  open_or_create(file, 0, false);
}

void create_file(byte_file& file) {
  open_or_create(file, 1, true);
}

namespace {

// Hands the held bytes to the system. After a failure nothing more reaches
// the file, so that it stays a prefix of what the program wrote; after a
// user interrupt what did not go out stays held for the end of the run.
void write_out(byte_file& file) {
  if (file.write_failure != 0) {
    io_result = file.write_failure;
    file.end = 0;
    return;
  }
  bool holds = file.use == buffer_use::writing || file.use == buffer_use::held_for_end;
  if (!holds || file.end == 0) return;
  size_t held = file.end;
  uint16_t failure = write_whole(file.handle, file.buffer, file.end, {true, true});
  file.host_offset += static_cast<int64_t>(held - file.end);
  if (failure == stopped_by_interrupt) {
    io_result = failure;
    file.use = buffer_use::held_for_end;
    return;
  }
  file.end = 0;
  if (failure != no_failure) {
    io_result = failure;
    file.write_failure = failure;
    file.use = buffer_use::none;  // later writes take the path that reports it
  }
}

}  // namespace

void refill_and_read(byte_file& file, uint8_t& destination) {
  if (file.state != byte_file_state::open) {
    io_result = file_not_open;
    return;
  }
  if (file.use == buffer_use::writing) {
    write_out(file);
    if (io_result == stopped_by_interrupt) return;
    file.use = buffer_use::none;
  }
  if (file.use == buffer_use::reading && file.start < file.end) {
    destination = file.buffer[file.start++];
    return;
  }
  if (file.stream_ended) {
    io_result = read_past_end;
    return;
  }
  int64_t got = fill(file);
  if (got < 0) return;
  if (got == 0) {
    io_result = read_past_end;
    return;
  }
  destination = file.buffer[file.start++];
}

void flush_and_write(byte_file& file, uint8_t value) {
  // The second byte of a statement that an interrupt stopped at its first.
  if (io_result == stopped_by_interrupt) return;
  if (file.state != byte_file_state::open) {
    io_result = file_not_open;
    return;
  }
  if (file.write_failure != 0) {
    io_result = file.write_failure;
    return;
  }
  if (file.use == buffer_use::reading) {
    // Bytes read ahead are given back, so that the write lands where the
    // next unread byte stood.
    size_t unread = file.end - file.start;
    if (unread > 0 && file.regular) {
      host_result moved =
          host().seek(file.handle, -static_cast<int64_t>(unread), seek_origin::current);
      if (moved.failure == no_failure) file.host_offset = moved.value;
    }
    file.use = buffer_use::none;
  }
  if (file.use == buffer_use::none) {
    file.use = buffer_use::writing;
    file.start = 0;
    file.end = 0;
  }
  if (file.end == byte_file_buffer_size) {
    write_out(file);
    if (file.write_failure != 0 || io_result == stopped_by_interrupt) return;
  }
  file.buffer[file.end++] = value;
}

bool at_end_unbuffered(byte_file& file) {
  if (file.state != byte_file_state::open) {
    io_result = file_not_open;
    return false;
  }
  if (file.use == buffer_use::reading && file.start < file.end) return false;
  if (file.regular) {
    int64_t position = file.use == buffer_use::writing
                           ? file.host_offset + static_cast<int64_t>(file.end)
                           : file.host_offset;
    host_result size = host().size(file.handle);
    if (size.failure != no_failure || size.value < 0)
      return false;  // not reported, as a failed seek
    return position >= size.value;
  }
  if (file.use == buffer_use::writing) {
    write_out(file);
    if (io_result == stopped_by_interrupt) return false;
    file.use = buffer_use::none;
  }
  if (file.stream_ended) return true;
  int64_t got = fill(file);
  return got == 0;
}

void close_file(byte_file& file) {
  if (file.state != byte_file_state::open) {
    io_result = file_not_open;
    return;
  }
  bool written = file.use == buffer_use::writing;
  write_out(file);
  if (io_result == stopped_by_interrupt) return;  // the file stays open, its bytes held for the end
  if (file.handle > 2) {
    uint16_t failure = host().close(file.handle, written);
    if (failure != no_failure) io_result = failure;
  }
  unlist(file);
  file.state = byte_file_state::closed;
  file.handle = -1;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
}

void write_out_open_files() {
  for (byte_file* file = first_open; file != nullptr; file = file->next_output)
    write_out(*file);
}

void forget_open_files() {
  first_open = nullptr;
}

}  // namespace runtime
