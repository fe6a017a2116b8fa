// Byte files: buffered on this host, yet every written byte reaches the
// file before any end, write failures surface by the close at the latest,
// and reads and end tests answer as one system call per byte would.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include "runtime/byte_file.h"
#include "runtime/failure.h"
#include "tests/support/fake_host_test.h"

namespace {

using namespace runtime;
using test_support::call_kind;
using test_support::fault;
using test_support::node_kind;

class byte_files : public fake_host_test {
 protected:
  // The file is large (its buffer), so one per test, outside the stack.
  static byte_file& fresh(const std::string& name) {
    static byte_file file;
    file = byte_file{};
    bind_name(file, name);
    return file;
  }
  static byte_file& opened(const std::string& name) {
    byte_file& file = fresh(name);
    open_read(file);
    return file;
  }
  static byte_file& created(const std::string& name) {
    byte_file& file = fresh(name);
    create_file(file);
    return file;
  }
  static void write_all(byte_file& file, const std::string& bytes) {
    for (char c : bytes)
      write_byte(file, static_cast<uint8_t>(c));
  }
};

std::string pattern(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i)
    bytes.push_back(static_cast<char>(i * 7 + i / 251));
  return bytes;
}

TEST_F(byte_files, WritesAreBufferedAndReachTheFileByTheClose) {
  byte_file& out = created("out.bin");
  ASSERT_EQ(io_result, 0);
  int handle = out.handle;
  std::string bytes = pattern(byte_file_buffer_size + 4464);
  write_all(out, bytes);
  EXPECT_EQ(fake.write_sizes(handle), (std::vector<size_t>{byte_file_buffer_size}));
  close_file(out);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.write_sizes(handle), (std::vector<size_t>{byte_file_buffer_size, 4464}));
  EXPECT_EQ(fake.file("out.bin").data, bytes);
  EXPECT_FALSE(fake.handle_open(handle));
}

TEST_F(byte_files, EveryWrittenByteIsInTheFileAtEachEnd) {
  for (const program_end& c : program_ends) {
    SCOPED_TRACE(c.what);
    start();
    write_all(created("out.bin"), "written before the end");
    EXPECT_EQ(test_support::run_to_end(c.end), c.status);
    EXPECT_EQ(fake.file("out.bin").data, "written before the end");
  }
}

TEST_F(byte_files, InterruptPendingAtAReadEndsTheRunWithTheOutputWritten) {
  fake.add_file("in.txt", "abc");
  static byte_file out;
  bind_name(out, "out.bin");
  create_file(out);
  write_all(out, "xyz");
  byte_file& in = opened("in.txt");
  fake.set_interrupt_pending(true);
  uint8_t byte = 0;
  EXPECT_EQ(run_statement([&] { read_byte(in, byte); }), 255);
  EXPECT_EQ(fake.file("out.bin").data, "xyz");
  EXPECT_EQ(fake.standard_output(), "") << "no failure report";
}

// The write-out of the full buffer takes part of it, and then the interrupt
// is seen: the rest goes out at the end, the statement's second byte never.
TEST_F(byte_files, InterruptStopsATwoByteStatementAtItsFirstByte) {
  byte_file& out = created("out.bin");
  const std::string held = pattern(byte_file_buffer_size);
  write_all(out, held);
  fake.inject(fault{.kind = call_kind::write,
                    .short_count = 1000,
                    .handle = out.handle,
                    .raise_interrupt = true});
  EXPECT_EQ(run_statement([&] {
              write_byte(out, 'a');
              write_byte(out, 'b');
            }),
            255);
  EXPECT_EQ(fake.file("out.bin").data, held);
}

TEST_F(byte_files, WriteFailureSurfacesAtTheLatestAtClose) {
  struct failure_case {
    const char* what;
    fault injected;
    uint16_t code;
  };
  const failure_case cases[] = {
      {"disk full", fault{call_kind::write, 1, disk_full}, 101},
      {"nothing written", fault{call_kind::write, 1, 0, 0}, 101},
      {"device fault", fault{call_kind::write, 1, write_fault}, 160},
      {"read-only file system", fault{call_kind::write, 1, write_protected}, 150},
      {"close fails after writing", fault{call_kind::close, 1, write_fault}, 160},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    fake.clear_faults();
    fake.inject(c.injected);
    byte_file& out = created("out.bin");
    write_all(out, "0123456789");
    EXPECT_EQ(io_result, 0) << "the failure came before the buffer was written out";
    int handle = out.handle;
    close_file(out);
    EXPECT_EQ(io_result, c.code);
    EXPECT_EQ(out.state, byte_file_state::closed);
    EXPECT_FALSE(fake.handle_open(handle)) << "the handle is released";
  }
}

TEST_F(byte_files, AFailedBlockWriteStopsAllLaterWritesToTheFile) {
  byte_file& out = created("out.bin");
  int handle = out.handle;
  fake.inject(fault{call_kind::write, 1, 0, 1000, handle});
  fake.inject(fault{call_kind::write, 2, disk_full, -1, handle});
  write_all(out, pattern(byte_file_buffer_size + 1));
  EXPECT_EQ(io_result, 101) << "the write-out of the full buffer failed";
  io_result = 0;
  write_all(out, "more");
  EXPECT_EQ(io_result, 101) << "each later write reports the failure again";
  io_result = 0;
  close_file(out);
  EXPECT_EQ(io_result, 101) << "and so does the close";
  EXPECT_EQ(fake.write_sizes(handle).size(), 2u);
  EXPECT_EQ(fake.file("out.bin").data, pattern(1000)) << "the file stays a prefix";
}

// A pipe takes at most its buffer's worth of a write.
TEST_F(byte_files, WritesThatTakePartGoOnWithTheRest) {
  byte_file& out = created("out.bin");
  int handle = out.handle;
  fake.inject(fault{
      .kind = call_kind::write, .short_count = 65536, .handle = handle, .from_then_on = true});
  write_all(out, pattern(byte_file_buffer_size + 10));
  close_file(out);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.write_sizes(handle),
            (std::vector<size_t>{byte_file_buffer_size, 196608, 131072, 65536, 10}));
  EXPECT_EQ(fake.file("out.bin").data, pattern(byte_file_buffer_size + 10));
}

// The answers of one system call per byte: at_end is position >= size and
// read_byte gives the byte at the position or sets 100 keeping the
// destination.
TEST_F(byte_files, ReadsAndEndTestsAnswerAsUnbuffered) {
  const std::string contents[] = {
      "",
      "a",
      std::string("\x1A\x00\x1A", 3),  // Ctrl-Z is data
      pattern(byte_file_buffer_size),
      pattern(byte_file_buffer_size + 1),
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE("size " + std::to_string(content.size()));
    start();
    fake.add_file("in.bin", content);
    byte_file& in = opened("in.bin");
    ASSERT_EQ(io_result, 0);
    std::string read;
    for (size_t position = 0;; ++position) {
      bool end = at_end(in);
      ASSERT_EQ(end, position >= content.size()) << "at " << position;
      uint8_t byte = 0x5A;
      read_byte(in, byte);
      if (end) {
        EXPECT_EQ(io_result, 100);
        EXPECT_EQ(byte, 0x5A) << "the destination keeps its value";
        break;
      }
      ASSERT_EQ(io_result, 0);
      read.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(read, content);
    io_result = 0;
    EXPECT_TRUE(at_end(in));
    close_file(in);
    EXPECT_EQ(io_result, 0);
  }
}

TEST_F(byte_files, NoSystemCallPerByte) {
  fake.add_file("in.bin", pattern(10000));
  byte_file& in = opened("in.bin");
  size_t before = fake.mark();
  uint8_t byte = 0;
  for (int i = 0; i <= 10000 && !at_end(in); ++i)
    read_byte(in, byte);
  EXPECT_EQ(io_result, 0);
  EXPECT_LE(fake.calls().size() - before, 4u);
}

TEST_F(byte_files, AFileCutByAnotherHandleIsAtItsEndAtOnce) {
  fake.add_file("in.bin", pattern(byte_file_buffer_size + 100));
  byte_file& in = opened("in.bin");
  uint8_t byte = 0;
  for (size_t i = 0; i < byte_file_buffer_size; ++i)
    read_byte(in, byte);
  fake.file("in.bin").data.resize(byte_file_buffer_size);  // cut by another handle
  EXPECT_TRUE(at_end(in));
  fake.file("in.bin").data.clear();
  EXPECT_TRUE(at_end(in));
  read_byte(in, byte);
  EXPECT_EQ(io_result, 100);
}

// The size of a regular file is asked when it is opened and again only
// where the reads reach it: at the end, or where the file has grown since.
TEST_F(byte_files, TheSizeIsAskedAtTheOpenAndAtTheSizeLastKnown) {
  fake.add_file("in.bin", pattern(byte_file_buffer_size * 3 + 7));
  size_t before = fake.mark();
  byte_file& in = opened("in.bin");
  std::string read;
  uint8_t byte = 0;
  while (!at_end(in)) {
    read_byte(in, byte);
    read.push_back(static_cast<char>(byte));
    if (read.size() == byte_file_buffer_size * 3 + 7)
      fake.file("in.bin").data += "grown";  // by another handle
  }
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(read, pattern(byte_file_buffer_size * 3 + 7) + "grown");
  EXPECT_EQ(fake.count(call_kind::size, -1, before), 3u);
  EXPECT_EQ(fake.count(call_kind::read, -1, before), 5u);
}

// A read ahead for the end test that fails is the failure of the read of
// that byte, where the file has the byte; at the end of the file the end
// test reads nothing.
TEST_F(byte_files, AFailedReadAheadIsReportedByTheRead) {
  fake.add_file("in.bin", pattern(byte_file_buffer_size + 1));
  byte_file& in = opened("in.bin");
  uint8_t byte = 0;
  for (size_t i = 0; i < byte_file_buffer_size; ++i)
    read_byte(in, byte);
  fake.inject(fault{call_kind::read, 1, read_fault});
  EXPECT_FALSE(at_end(in));
  EXPECT_EQ(io_result, 0) << "the end test reports no failure";
  byte = 0x5A;
  read_byte(in, byte);
  EXPECT_EQ(io_result, read_fault);
  EXPECT_EQ(byte, 0x5A);
  io_result = 0;
  read_byte(in, byte);
  EXPECT_EQ(io_result, 0) << "the next read tries again";
  EXPECT_EQ(byte, static_cast<uint8_t>(pattern(byte_file_buffer_size + 1).back()));
  size_t before = fake.mark();
  EXPECT_TRUE(at_end(in));
  EXPECT_EQ(fake.count(call_kind::read, -1, before), 0u);
}

// A pass that writes each byte it reads, changed or not: the bytes it
// takes at once are changed where they were read, and the output writes
// them from the input's buffer, while the input reads on into the other.
class byte_file_pass : public fake_host_test {
 protected:
  static inline byte_file in;
  static inline byte_file out;
  size_t in_place = 0;  // bytes changed in the input's buffer
  size_t copied = 0;    // bytes copied to the output's room

  static uint8_t changed(uint8_t byte) { return static_cast<uint8_t>(byte ^ 0x20); }
  static std::string changed(std::string bytes) {
    for (char& c : bytes)
      c = static_cast<char>(changed(static_cast<uint8_t>(c)));
    return bytes;
  }

  void open(const std::string& bytes, size_t chunk = 0) {
    in_place = 0;
    copied = 0;
    fake.add_file("in.bin", bytes, chunk == 0 ? node_kind::regular : node_kind::stream).read_chunk =
        chunk;
    bind_name(in, "in.bin");
    open_read(in);
    bind_name(out, "out.bin");
    create_file(out);
  }

  // Takes the bytes held at once, then one byte as an ordinary step, until
  // `count` bytes are taken or the input ends.
  void pass(size_t count = SIZE_MAX) {
    size_t taken = 0;
    while (taken < count) {
      std::span<const uint8_t> held = unread_bytes(in);
      std::span<uint8_t> room = pass_room(in, out);
      size_t n = std::min({held.size(), room.size(), count - taken});
      if (room.data() == held.data()) {
        in_place += n;
      } else {
        if (n > 0) std::memmove(room.data(), held.data(), n);
        copied += n;
      }
      for (size_t i = 0; i < n; ++i)
        room[i] = changed(room[i]);
      take_unread(in, n);
      commit_written(out, n);
      taken += n;
      if (taken == count || at_end(in)) break;
      uint8_t byte = 0;
      read_byte(in, byte);
      write_byte(out, changed(byte));
      ++taken;
    }
    ASSERT_EQ(io_result, 0);
  }
};

TEST_F(byte_file_pass, ChangesTheBytesWhereTheyWereRead) {
  const std::string bytes = pattern(byte_file_buffer_size * 3 + 1000);
  open(bytes);
  int handle = out.handle;
  pass();
  close_file(out);
  close_file(in);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.file("out.bin").data, changed(bytes));
  EXPECT_EQ(fake.write_sizes(handle),
            (std::vector<size_t>{byte_file_buffer_size, byte_file_buffer_size,
                                 byte_file_buffer_size, 1000}));
  // The first byte of each block is an ordinary step's; all others are
  // changed where they lie.
  EXPECT_EQ(in_place, bytes.size() - 4);
  EXPECT_EQ(copied, 0u);
}

TEST_F(byte_file_pass, AStreamThatGivesAFewBytesAReadIsCopied) {
  const std::string bytes = pattern(100000);
  open(bytes, 700);
  pass();
  close_file(out);
  EXPECT_EQ(fake.file("out.bin").data, changed(bytes));
  // Only the bytes of the first read: after it the output holds more bytes
  // than the input has taken of the bytes it holds.
  EXPECT_EQ(in_place, 699u);
}

// Closing either file ends the link: what the other holds stays its own.
TEST_F(byte_file_pass, EitherFileClosedFirstLeavesTheOtherWhole) {
  const std::string bytes = pattern(byte_file_buffer_size * 2 + 500);
  for (size_t stop : {byte_file_buffer_size + 300, byte_file_buffer_size * 2 + 100}) {
    for (bool output_first : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "stop " << stop << (output_first ? ", output" : ", input")
                   << " closed first");
      start();
      open(bytes);
      pass(stop);
      ASSERT_GT(in_place, 0u);
      if (output_first) {
        close_file(out);
        std::string rest;
        uint8_t byte = 0;
        while (!at_end(in)) {
          read_byte(in, byte);
          rest.push_back(static_cast<char>(byte));
        }
        EXPECT_EQ(rest, bytes.substr(stop));
        close_file(in);
      } else {
        close_file(in);
        for (char c : std::string("end"))
          write_byte(out, static_cast<uint8_t>(c));
        close_file(out);
      }
      EXPECT_EQ(io_result, 0);
      EXPECT_EQ(fake.file("out.bin").data,
                changed(bytes.substr(0, stop)) + (output_first ? "" : "end"));
    }
  }
}

// Where the output holds its bytes in the input's buffer, its plain write
// room does not reach the input's unread bytes, and bytes written one at a
// time after their reads land behind them.
TEST_F(byte_file_pass, WritesStayBehindTheInputsUnreadBytes) {
  const std::string bytes = pattern(byte_file_buffer_size + 10);
  open(bytes);
  pass(1000);
  ASSERT_EQ(pass_room(in, out).data(), unread_bytes(in).data());
  EXPECT_EQ(write_room(out).size(), 0u);
  uint8_t byte = 0;
  for (char c : std::string("xyz")) {
    read_byte(in, byte);
    write_byte(out, static_cast<uint8_t>(c));
  }
  pass();
  close_file(out);
  EXPECT_EQ(fake.file("out.bin").data,
            changed(bytes.substr(0, 1000)) + "xyz" + changed(bytes.substr(1003)));
}

TEST_F(byte_files, StreamsReadAheadForTheEndTest) {
  for (node_kind kind : {node_kind::stream, node_kind::character_device}) {
    start();
    fake.add_file("pipe", "ab", kind).read_chunk = 1;
    byte_file& in = opened("pipe");
    uint8_t byte = 0;
    EXPECT_FALSE(at_end(in));
    read_byte(in, byte);
    EXPECT_EQ(byte, 'a');
    EXPECT_FALSE(at_end(in));
    read_byte(in, byte);
    EXPECT_EQ(byte, 'b');
    EXPECT_TRUE(at_end(in));
    EXPECT_TRUE(at_end(in));
    read_byte(in, byte);
    EXPECT_EQ(io_result, 100);
    EXPECT_EQ(byte, 'b');

    io_result = 0;
    fake.add_file("empty pipe", "", kind);
    EXPECT_TRUE(at_end(opened("empty pipe")));
    EXPECT_EQ(io_result, 0);
  }
}

TEST_F(byte_files, TheEmptyNameIsAStandardHandleThatCloseKeeps) {
  fake.file(test_support::fake_platform::stdin_name).data = "in";
  byte_file& in = opened("");
  EXPECT_EQ(in.handle, 0);
  uint8_t byte = 0;
  read_byte(in, byte);
  EXPECT_EQ(byte, 'i');
  close_file(in);
  byte_file& out = created("");
  EXPECT_EQ(out.handle, 1);
  write_byte(out, 'o');
  close_file(out);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.standard_output(), "o");
  EXPECT_EQ(fake.count(call_kind::open_existing) + fake.count(call_kind::create) +
                fake.count(call_kind::close),
            0u);
}

TEST_F(byte_files, OpenFailuresLeaveTheFileClosed) {
  fake.add_directory("dir");
  fake.add_file("locked.txt", "x").read_only = true;
  struct open_case {
    const char* name;
    uint8_t mode;
    uint16_t code;
  };
  const open_case cases[] = {
      {"missing.txt", 0, 2}, {"nodir/missing.txt", 0, 3}, {"dir", 0, 5},
      {"locked.txt", 2, 5},  {"locked.txt", 1, 5},        {"locked.txt", 0, 0},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    io_result = 0;
    file_mode = c.mode;
    byte_file& in = opened(c.name);
    EXPECT_EQ(io_result, c.code);
    EXPECT_EQ(in.state, c.code == 0 ? byte_file_state::open : byte_file_state::closed);
    if (c.code == 0) close_file(in);
  }
}

TEST_F(byte_files, CreatingEmptiesAnExistingFile) {
  fake.add_file("out.bin", "old");
  byte_file& out = created("out.bin");
  EXPECT_EQ(fake.file("out.bin").data, "");
  close_file(out);
  fake.add_file("locked.bin", "old").read_only = true;
  created("locked.bin");
  EXPECT_EQ(io_result, 5);
  EXPECT_EQ(fake.file("locked.bin").data, "old");
}

// The host tells a device fault at the close of a written file from one at
// the close of a file only read.
TEST_F(byte_files, CloseSaysWhetherTheFileWasWritten) {
  fake.add_file("in.bin", "abc");
  byte_file& in = opened("in.bin");
  uint8_t byte = 0;
  read_byte(in, byte);
  size_t before = fake.mark();
  close_file(in);
  byte_file& out = created("out.bin");
  write_byte(out, 'x');
  close_file(out);
  std::vector<test_support::host_call> closes = fake.calls_since(before, call_kind::close);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].value, 0) << "the input was only read";
  EXPECT_EQ(closes[1].value, 1) << "the output was written";
}

TEST_F(byte_files, OpeningAnOpenFileClosesItFirst) {
  fake.add_file("in.bin", "abc");
  byte_file& in = opened("in.bin");
  int handle = in.handle;
  open_read(in);
  EXPECT_EQ(fake.count(call_kind::close, handle), 1u);
  EXPECT_EQ(fake.open_handle_count(), 4);
}

TEST_F(byte_files, AFailedCloseStillCloses) {
  fake.add_file("in.bin", "abc");
  byte_file& in = opened("in.bin");
  fake.inject(fault{call_kind::close, 1, general_failure});
  close_file(in);
  EXPECT_EQ(io_result, 162);
  EXPECT_EQ(in.state, byte_file_state::closed);
}

TEST_F(byte_files, WriteAfterReadLandsWhereTheNextUnreadByteStood) {
  fake.add_file("data.bin", "abcdef");
  file_mode = 2;
  byte_file& file = opened("data.bin");
  uint8_t byte = 0;
  read_byte(file, byte);
  write_byte(file, 'X');
  read_byte(file, byte);
  EXPECT_EQ(byte, 'c');
  close_file(file);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.file("data.bin").data, "aXcdef");
}

TEST_F(byte_files, ByteOperationsActWithAFailurePendingAndReplaceIt) {
  fake.add_file("in.bin", "a");
  byte_file& in = opened("in.bin");
  io_result = 5;
  uint8_t byte = 0;
  read_byte(in, byte);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(io_result, 5);
  read_byte(in, byte);
  EXPECT_EQ(io_result, 100);
}

TEST_F(byte_files, LongNamesAreUsedWhole) {
  std::string name(100, 'n');
  fake.add_file(name, "whole");
  fake.add_file(name.substr(0, 79), "cut");
  byte_file& in = opened(name);
  uint8_t byte = 0;
  read_byte(in, byte);
  EXPECT_EQ(byte, 'w');
}

}  // namespace
