#include "runtime/byte_file.h"

#include <cstring>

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

// Ends the link of a pass (pass_room) when `file` is closed or bound again:
// its own bytes are written or dropped, so its partner keeps its bytes, in
// its own buffer.
void end_link(byte_file& file) {
  byte_file* other = file.partner;
  if (other == nullptr) return;
  file.partner = nullptr;
  other->partner = nullptr;
  if (other->data != nullptr && other->data != other->storage) {
    // It holds them in this file's storage.
    size_t from = other->use == buffer_use::reading ? other->start : 0;
    size_t to = other->use == buffer_use::none ? 0 : other->end;
    if (to > from) std::memcpy(other->storage + from, other->data + from, to - from);
    other->data = other->storage;
  }
  file.data = file.storage;
}

// Before a file starts reading or writing anew: while its partner holds
// bytes in its buffer, it takes the other buffer, which then is free.
void take_free_buffer(byte_file& file) {
  byte_file* other = file.partner;
  if (other == nullptr || other->data != file.data) return;
  file.data = other->data == file.storage ? other->storage : file.storage;
}

void attach(byte_file& file, int handle) {
  end_link(file);
  file.data = file.storage;
  file.read_failure = 0;
  file.handle = handle;
  file.state = byte_file_state::open;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
  file.stream_ended = false;
  file.write_failure = 0;
  host_result size = host().size(handle);
  file.regular = size.failure == no_failure && size.value >= 0;
  file.known_size = file.regular ? size.value : 0;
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
// A failure that is `deferred` is kept for the next read to report.
int64_t fill(byte_file& file, bool deferred = false) {
  take_free_buffer(file);
  file.use = buffer_use::reading;
  file.start = 0;
  file.end = 0;
  uint16_t pending = io_result;
  int64_t got = read_block(file.handle, file.data, byte_file_buffer_size);
  if (got < 0) {
    if (deferred && io_result != stopped_by_interrupt) {
      file.read_failure = io_result;
      io_result = pending;
    }
    return -1;
  }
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
  end_link(file);
  file.read_failure = 0;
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
  uint16_t failure = write_whole(file.handle, file.data, file.end, {true, true});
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
    destination = file.data[file.start++];
    return;
  }
  if (file.read_failure != 0) {
    // The read ahead of an end test failed: this read reports it.
    io_result = file.read_failure;
    file.read_failure = 0;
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
  destination = file.data[file.start++];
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
    file.read_failure = 0;
  }
  if (file.use == buffer_use::none) {
    take_free_buffer(file);
    file.use = buffer_use::writing;
    file.start = 0;
    file.end = 0;
  }
  if (file.end == byte_file_buffer_size) {
    write_out(file);
    if (file.write_failure != 0 || io_result == stopped_by_interrupt) return;
  }
  file.data[file.end++] = value;
}

bool at_end_unbuffered(byte_file& file) {
  if (file.state != byte_file_state::open) {
    io_result = file_not_open;
    return false;
  }
  if (file.use == buffer_use::reading && file.start < file.end) return false;
  if (file.regular && (file.use == buffer_use::writing || file.use == buffer_use::held_for_end)) {
    int64_t position = file.host_offset;
    if (file.use == buffer_use::writing) position += static_cast<int64_t>(file.end);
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
  if (file.read_failure != 0) return false;
  if (file.stream_ended) return true;
  if (file.regular) {
    // Short of the size last known the next block is read ahead: none is
    // the end, as for a file that another handle has just cut, and a
    // failed read is reported by the read of the byte. At that size the
    // size is asked again, since the file may have grown.
    if (file.host_offset >= file.known_size) {
      host_result size = host().size(file.handle);
      if (size.failure != no_failure || size.value < 0)
        return false;  // not reported, as a failed seek
      file.known_size = size.value;
      if (file.host_offset >= size.value) return true;
    }
    return fill(file, true) == 0;
  }
  return fill(file) == 0;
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
  end_link(file);
  file.state = byte_file_state::closed;
  file.handle = -1;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
}

std::span<uint8_t> pass_room(byte_file& input, byte_file& output) {
  if (output.state != byte_file_state::open || output.use != buffer_use::writing ||
      input.state != byte_file_state::open || input.use != buffer_use::reading ||
      output.write_failure != 0)
    return write_room(output);
  if (output.data != input.data) {
    bool unlinked = (input.partner == nullptr || input.partner == &output) &&
                    (output.partner == nullptr || output.partner == &input);
    if (!unlinked || &input == &output || output.end > input.start ||
        output.end > input.end - input.start)
      return write_room(output);
    input.partner = &output;
    output.partner = &input;
    std::memcpy(input.data, output.data, output.end);
    output.data = input.data;
  }
  // The output can only have passed the input's next byte where the input
  // has no byte left.
  if (output.end > input.start) return {};
  return {output.data + output.end, input.end - output.end};
}

void write_out_open_files() {
  for (byte_file* file = first_open; file != nullptr; file = file->next_output)
    write_out(*file);
}

void forget_open_files() {
  first_open = nullptr;
}

}  // namespace runtime
