// Byte files: read or written one byte at a time, with an end test.
// They are buffered; every byte given to write_byte reaches the file before
// any end of the run, and a write failure surfaces at the latest at
// close_file. read_byte and at_end answer as one system call per byte
// would: once the bytes read are used up at_end reads ahead, and for a
// regular file asks its size again only at the size last known; a read
// ahead of a regular file that fails is reported by the read of the byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/run_state.h"

namespace runtime {

// Access code for opening existing byte files: 0 read only, 1 write only,
// 2 (and any other) read and write.
inline uint8_t file_mode = 2;

inline constexpr size_t byte_file_buffer_size = size_t{256} * 1024;

enum class byte_file_state : uint8_t { never_bound, closed, open };
enum class buffer_use : uint8_t {
  none,
  reading,
  writing,
  // Writing, stopped by a user interrupt: what the buffer holds waits for
  // the end of the run, and nothing more is taken.
  held_for_end,
};

struct byte_file {
  std::string name;
  byte_file_state state = byte_file_state::never_bound;
  int handle = -1;
  bool regular = false;       // a regular file: its size can be asked
  bool stream_ended = false;  // a stream has delivered its last byte
  buffer_use use = buffer_use::none;
  size_t start = 0;                  // reading: next unread byte
  size_t end = 0;                    // reading: fill end; writing: bytes held
  int64_t host_offset = 0;           // the system's file position
  int64_t known_size = 0;            // a regular file's size when last asked
  uint16_t write_failure = 0;        // a write-out failed: nothing more is written
  uint16_t read_failure = 0;         // a read ahead failed: the next read reports it
  byte_file* next_output = nullptr;  // the next open byte file, for the end of the run
  // The other file of a pass that works in one buffer (pass_room): the two
  // buffers are then the two files' storage, either file using either.
  byte_file* partner = nullptr;
  uint8_t* data = nullptr;  // the buffer in use while open
  uint8_t storage[byte_file_buffer_size];
};

void bind_name(byte_file& file, std::string_view name);
void open_read(byte_file& file);  // with the access code in file_mode
void create_file(byte_file& file);
void close_file(byte_file& file);
bool at_end_unbuffered(byte_file& file);

// True when no byte is left: asked of the system only once the bytes
// already read are used up.
inline bool at_end(byte_file& file) {
  if (file.use == buffer_use::reading && file.start < file.end) [[likely]]
    return false;
  return at_end_unbuffered(file);
}

void refill_and_read(byte_file& file, uint8_t& destination);
void flush_and_write(byte_file& file, uint8_t value);

// Sets 100 at the end of the file; the destination then keeps its value.
inline void read_byte(byte_file& file, uint8_t& destination) {
  if (file.use == buffer_use::reading && file.start < file.end) [[likely]] {
    destination = file.data[file.start++];
    return;
  }
  refill_and_read(file, destination);
}

inline void write_byte(byte_file& file, uint8_t value) {
  if (file.use == buffer_use::writing && file.end < byte_file_buffer_size) [[likely]] {
    file.data[file.end++] = value;
    return;
  }
  flush_and_write(file, value);
}

// The bytes already read from the system and not yet taken by read_byte,
// for loops that take runs of bytes at once.
inline std::span<const uint8_t> unread_bytes(const byte_file& file) {
  if (file.use != buffer_use::reading) return {};
  return {file.data + file.start, file.end - file.start};
}
inline void take_unread(byte_file& file, size_t count) {
  file.start += count;
}

// Room for bytes to be written without a system call, and the step that
// counts bytes placed there as written.
inline std::span<uint8_t> write_room(byte_file& file) {
  if (file.state != byte_file_state::open || file.use != buffer_use::writing) return {};
  size_t end = byte_file_buffer_size;
  const byte_file* input = file.partner;
  if (input != nullptr && input->data == file.data && input->use == buffer_use::reading)
    end = input->start > file.end ? input->start : file.end;  // the input's unread bytes stay
  return {file.data + file.end, end - file.end};
}
inline void commit_written(byte_file& file, size_t count) {
  file.end += count;
}

// The room for a pass that writes to `output` every byte it takes from
// `input`, changed or not, and writes no byte before it has taken one for
// it (save where the input has no byte left in its buffer). Where it
// can, that is the room in the input's own buffer, from the output's next
// byte to the end of the bytes read: the pass changes the bytes where they
// were read, and the output writes them out from there. For that the
// output's held bytes move into the input's buffer, before its next unread
// byte (when they are no more than the bytes left to read), and the input
// reads on into the other file's buffer while the output holds bytes in its
// own. Elsewhere it is write_room(output). The link of the two files ends
// when either is closed or bound again.
std::span<uint8_t> pass_room(byte_file& input, byte_file& output);

// Hands what every open byte file holds to the system: the first of the
// ending steps of a run.
void write_out_open_files();
// Start-up's share: no byte file is open.
void forget_open_files();

}  // namespace runtime
