/*
 * Buffers single-byte reads and writes over the host's block calls. Each file has one buffer that
 * serves one direction at a time: `use` names it, start to end are the unread bytes when reading,
 * and end counts the held bytes when writing. A file is bound to a name, opened or created, used,
 * then closed. Failures are left in io_result for the caller to look at, and a failed write also
 * stays with the file until it is attached again.
 */
#include "common/byte_file.h"

#include <cerrno>
#include <cstring>

#include "common/frame.h"
#include "common/host_errors.h"
#include "common/io_state.h"
#include "common/platform.h"

namespace common {
namespace {

// Gives the file a fresh state on an open handle. A file counts as regular when the host can tell
// its size.
void attach(byte_file& file, int handle) {
  file.handle = handle;
  file.state = byte_file_state::open;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
  file.stream_ended = false;
  file.write_failure = 0;
  host_result size = host().size(handle);
  file.regular = size.error == 0 && size.value >= 0;
  file.host_offset = 0;
  if (file.regular) {
    // The handle may be one the process was started with, already past its start, so the position
    // is asked for and not assumed to be 0.
    host_result position = host().seek(handle, 0, seek_origin::current);
    if (position.error == 0) file.host_offset = position.value;
  }
  register_output(file);
}

// Opens or creates `file` by name; false when the system refused.
bool open_by_name(byte_file& file, bool create) {
  poll_interrupt();
  host_result opened = create ? host().create(file.name.c_str())
                              : host().open_existing(file.name.c_str(), file_mode);
  if (opened.error == EINTR) end_on_interrupt();
  if (opened.error != 0) {
    io_result = open_failure_code(file.name.c_str(), opened.error);
    return false;
  }
  attach(file, static_cast<int>(opened.value));
  return true;
}

// Reads the next block; gives the bytes read, 0 at the end, -1 on failure.
int64_t fill(byte_file& file) {
  poll_interrupt();
  file.use = buffer_use::reading;
  file.start = 0;
  file.end = 0;
  host_result got = host().read(file.handle, file.buffer, byte_file_buffer_size);
  if (got.error == EINTR && !run_is_ending()) end_on_interrupt();
  if (got.error != 0) {
    io_result = system_error_number(got.error, io_direction::read);
    return -1;
  }
  if (got.value == 0) {
    // A terminal could deliver more after an end, so the end is remembered and later calls don't
    // read again. A regular file is asked anew each time.
    if (!file.regular) file.stream_ended = true;
    return 0;
  }
  file.end = static_cast<size_t>(got.value);
  // This is the position after the whole block, ahead of the next unread byte while the buffer
  // holds any.
  file.host_offset += got.value;
  return got.value;
}

}  // namespace

// The file should be closed first: its handle is forgotten here without being closed, and held
// bytes are dropped.
void bind_name(byte_file& file, std::string_view name) {
  file.name.assign(name);
  file.state = byte_file_state::closed;
  file.handle = -1;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
}

void open_read(byte_file& file) {
  if (file.state == byte_file_state::open) close_file(file);
  if (file.state == byte_file_state::never_bound) {
    io_result = 102;
    return;
  }
  if (file.name.empty()) {
    // No name means standard input, which close_file later leaves open.
    attach(file, 0);
    return;
  }
  if (file_mode > 2) {
    io_result = 12;  // invalid access code
    return;
  }
  open_by_name(file, false);
}

void create_file(byte_file& file) {
  if (file.state == byte_file_state::open) close_file(file);
  if (file.state == byte_file_state::never_bound) {
    io_result = 102;
    return;
  }
  if (file.name.empty()) {
    attach(file, 1);
    return;
  }
  open_by_name(file, true);
}

// Empties the write buffer to the host. After a failure the held bytes are dropped and each later
// call reports the same code again.
void write_out(byte_file& file) {
  if (file.write_failure != 0) {
    io_result = file.write_failure;
    file.end = 0;
    return;
  }
  if (file.use != buffer_use::writing || file.end == 0) return;
  poll_interrupt();
  size_t held = file.end;
  size_t done = 0;
  uint16_t failure = 0;
  while (done < held) {
    host_result put = host().write(file.handle, file.buffer + done, held - done);
    if (put.error == 0 && put.value > 0) {
      done += static_cast<size_t>(put.value);
      file.host_offset += put.value;
    }
    // An interrupt can also show as a write that succeeded in part, so the pending flag is checked
    // as well as the error.
    bool interrupted = put.error == EINTR || (put.error == 0 && host().interrupt_pending());
    if (interrupted && done < held && !run_is_ending()) {
      // Keep what did not go out, so that the end writes it.
      std::memmove(file.buffer, file.buffer + done, held - done);
      // If 300 of 500 bytes went out, the other 200 now stand at the front.
      file.end = held - done;
      end_on_interrupt();
    }
    if (put.error != 0) {
      failure = system_error_number(put.error, io_direction::write);
      break;
    }
    if (done < held) {
      failure = 101;  // short write: the device is full
      break;
    }
  }
  file.end = 0;
  if (failure != 0) {
    // Nothing more reaches this file, so that it stays a prefix of what
    // the program wrote.
    io_result = failure;
    file.write_failure = failure;
    file.use = buffer_use::none;  // later writes take the path that reports it
  }
}

void refill_and_read(byte_file& file, uint8_t& destination) {
  if (file.state != byte_file_state::open) {
    io_result = 103;
    return;
  }
  if (file.use == buffer_use::writing) {
    // Held bytes go out first, so that reading goes on from where writing stopped.
    write_out(file);
    file.use = buffer_use::none;
  }
  if (file.use == buffer_use::reading && file.start < file.end) {
    destination = file.buffer[file.start++];
    return;
  }
  if (file.stream_ended) {
    io_result = 100;
    return;
  }
  int64_t got = fill(file);
  // fill has already set io_result; the destination is left unchanged.
  if (got < 0) return;
  if (got == 0) {
    io_result = 100;
    return;
  }
  destination = file.buffer[file.start++];
}

void flush_and_write(byte_file& file, uint8_t value) {
  if (file.state != byte_file_state::open) {
    io_result = 103;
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
    // With 100 bytes read and 30 taken, the seek goes back 70. A stream cannot go back, so its
    // unread bytes are lost.
    if (unread > 0 && file.regular) {
      host_result moved =
          host().seek(file.handle, -static_cast<int64_t>(unread), seek_origin::current);
      if (moved.error == 0) file.host_offset = moved.value;
    }
    file.use = buffer_use::none;
  }
  if (file.use == buffer_use::none) {
    file.use = buffer_use::writing;
    file.start = 0;
    file.end = 0;
  }
  // A full buffer is written only when another byte comes, so it can stay full until the file is
  // closed.
  if (file.end == byte_file_buffer_size) {
    write_out(file);
    if (file.write_failure != 0) return;
  }
  file.buffer[file.end++] = value;
}

bool at_end_unbuffered(byte_file& file) {
  if (file.state != byte_file_state::open) {
    io_result = 103;
    return false;
  }
  if (file.use == buffer_use::reading && file.start < file.end) return false;
  if (file.regular) {
    // Held bytes count as written: offset 1000 with 20 held is position 1020.
    int64_t position = file.use == buffer_use::writing
                           ? file.host_offset + static_cast<int64_t>(file.end)
                           : file.host_offset;
    host_result size = host().size(file.handle);
    if (size.error != 0 || size.value < 0) return false;  // not reported, as a failed seek
    return position >= size.value;
  }
  if (file.use == buffer_use::writing) {
    write_out(file);
    file.use = buffer_use::none;
  }
  if (file.stream_ended) return true;
  // Only a read can tell whether a stream has ended, so this may wait for input. The bytes stay
  // buffered for refill_and_read; a failure gives false with io_result set.
  int64_t got = fill(file);
  return got == 0;
}

void close_file(byte_file& file) {
  if (file.state != byte_file_state::open) {
    io_result = 103;
    return;
  }
  // Noted before write_out, which resets `use` when it fails.
  bool written = file.use == buffer_use::writing;
  write_out(file);
  // Handles 0 to 2 are the standard streams and stay open.
  if (file.handle > 2) {
    int error = host().close(file.handle);
    if (error != 0) {
      io_result = system_error_number(error, written ? io_direction::write : io_direction::other);
    }
  }
  unregister_output(file);
  file.state = byte_file_state::closed;
  file.handle = -1;
  file.use = buffer_use::none;
  file.start = 0;
  file.end = 0;
}

}  // namespace common
