// Text output: item texts and field widths, when the buffer reaches the
// system (device and disk streams), and the failure codes of text files.
#include <climits>
#include <functional>
#include <string>

#include "runtime/byte_file.h"
#include "runtime/failure.h"
#include "runtime/text_file.h"
#include "tests/support/data_files.h"
#include "tests/support/fake_host_test.h"

namespace {

using namespace runtime;
using test_support::call_kind;
using test_support::fault;
using test_support::run_to_end;
using test_support::visible;

// The expected text includes the padding, because the test compares the whole of standard output
// after running the write on console_output.
struct item_case {
  const char* what;
  std::function<void(text_file&)> write;
  std::string expected;
};

// A width is a minimum: -5 at width 4 gets two spaces, 123456 at width 4 keeps its six digits, and
// a zero or negative width pads nothing. Counts go up to 4294967296, which a 32-bit integer could
// not hold. The last case is 300 bytes, more than two blocks of 128.
const item_case item_cases[] = {
    {"integer 0, width 0", [](text_file& f) { write_integer(f, 0, 0); }, "0"},
    {"integer -5, width 4", [](text_file& f) { write_integer(f, -5, 4); }, "  -5"},
    {"six digits, width 4", [](text_file& f) { write_integer(f, 123456, 4); }, "123456"},
    {"exact width", [](text_file& f) { write_integer(f, 42, 2); }, "42"},
    {"negative width", [](text_file& f) { write_integer(f, 42, -3); }, "42"},
    {"most negative 32-bit", [](text_file& f) { write_integer(f, INT32_MIN, 0); }, "-2147483648"},
    {"most negative, width 12", [](text_file& f) { write_integer(f, INT32_MIN, 12); },
     " -2147483648"},
    {"largest 32-bit, width 11", [](text_file& f) { write_integer(f, INT32_MAX, 11); },
     " 2147483647"},
    {"a count past 32 bits", [](text_file& f) { write_integer(f, 4294967296, 5); }, "4294967296"},
    {"empty string, width 3", [](text_file& f) { write_string(f, "", 3); }, "   "},
    {"10 bytes, width 5", [](text_file& f) { write_string(f, "0123456789", 5); }, "0123456789"},
    {"string, negative width", [](text_file& f) { write_string(f, "ab", -1); }, "ab"},
    {"bytes go out unchanged",
     [](text_file& f) { write_string(f, std::string_view("\xA4\x40\t\x1A\0\xFF\n", 7), 0); },
     std::string("\xA4\x40\t\x1A\0\xFF\n", 7)},
    {"space, width 0", [](text_file& f) { write_char(f, ' ', 0); }, " "},
    {"char, width 3", [](text_file& f) { write_char(f, 'x', 3); }, "  x"},
    {"char, width -2", [](text_file& f) { write_char(f, 'x', -2); }, "x"},
    {"line end", [](text_file& f) { end_line(f); }, "\r\n"},
    {"padding across buffer blocks", [](text_file& f) { write_char(f, 'x', 300); },
     std::string(299, ' ') + "x"},
};

class text_output : public fake_host_test {};

TEST_F(text_output, ItemsAreRightAlignedAndNeverCut) {
  for (const item_case& c : item_cases) {
    SCOPED_TRACE(c.what);
    // Emptying the data is enough here because the fake appends to a character device. A regular
    // file would go on at the handle's old position.
    fake.standard_output().clear();
    c.write(console_output);
    // A device stream holds a short text until the statement ends, so without this call nothing
    // would be there to compare.
    end_write(console_output);
    EXPECT_EQ(io_result, 0);
    // Both sides go through visible so that a mismatch on control or high bytes can be read in the
    // message. It escapes the backslash too, so different bytes never look alike.
    EXPECT_EQ(visible(fake.standard_output()), visible(c.expected));
  }
}

// A named text file on the fake disk, created and open for output.
struct disk_text {
  text_file file;
  // A failed creation only leaves its code in io_result, so a test can build one for a name that
  // cannot be created and check the code afterwards.
  explicit disk_text(const std::string& name) {
    bind_name(file, name);
    create_text(file);
  }
};

TEST_F(text_output, DiskStreamWritesWholeBlocksAndTheRestAtClose) {
  disk_text log("log.txt");
  ASSERT_EQ(io_result, 0);
  ASSERT_EQ(log.file.kind, stream_kind::disk);
  // The mark limits the later searches of the call log to what happens from here on.
  size_t before = fake.mark();
  for (int statement = 0; statement < 10; ++statement) {
    write_string(log.file, std::string(30, static_cast<char>('a' + statement)), 0);
    end_write(log.file);
  }
  // Ten statements of 30 bytes make 300: two full blocks of 128 have gone out and 44 bytes are
  // still held, although end_write ran ten times.
  EXPECT_EQ(fake.write_sizes(log.file.handle, before), (std::vector<size_t>{128, 128}));
  // The number is kept because the log is searched by it after the file has been closed.
  int handle = log.file.handle;
  close_text(log.file);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.write_sizes(handle, before), (std::vector<size_t>{128, 128, 44}));
  EXPECT_EQ(fake.count(call_kind::close, handle, before), 1u);
  std::string expected;
  for (int statement = 0; statement < 10; ++statement)
    expected += std::string(30, static_cast<char>('a' + statement));
  // Each statement has its own letter, so a block that was lost, doubled or out of order would
  // show.
  EXPECT_EQ(fake.file("log.txt").data, expected);
}

TEST_F(text_output, DeviceStreamWritesAtTheEndOfEveryStatement) {
  ASSERT_EQ(console_output.kind, stream_kind::device);
  size_t before = fake.mark();
  write_string(console_output, "hello", 0);
  EXPECT_TRUE(fake.write_sizes(1, before).empty()) << "written before the statement ended";
  end_write(console_output);
  EXPECT_EQ(fake.standard_output(), "hello");
  write_string(console_output, std::string(200, 'x'), 0);  // fills the buffer once
  end_write(console_output);
  end_line(console_output);  // a statement by itself
  // The 5 is "hello", the 200 bytes split into a full block of 128 and a rest of 72 at end_write,
  // and the 2 is the line end, which end_line writes out without a separate end_write.
  EXPECT_EQ(fake.write_sizes(1, before), (std::vector<size_t>{5, 128, 72, 2}));
  EXPECT_EQ(fake.standard_output(), "hello" + std::string(200, 'x') + "\r\n");
}

// The null device discards everything and never fails: nothing is written.
TEST_F(text_output, NothingIsWrittenToTheNullDevice) {
  fake.standard_output_kind(test_support::node_kind::null_device);
  // SetUp has already started the frame on a character device, so it must start again for
  // console_output to take the new kind.
  start();
  ASSERT_EQ(console_output.kind, stream_kind::null_device);
  size_t before = fake.mark();
  // The hundred lines come to 687 bytes, enough to fill a 128-byte buffer five times, so full
  // blocks are covered as well as statement ends.
  for (int line = 0; line < 100; ++line) {
    write_integer(console_output, line * 1000, 0);
    end_line(console_output);
  }
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.count(call_kind::write, 1, before), 0u);
  // The statements' ends still act on an interrupt.
  fake.set_interrupt_pending(true);
  // run_statement expects end_line itself to return. The 255 comes from the check that follows,
  // the same status as the interrupt end in program_ends.
  EXPECT_EQ(run_statement([] { end_line(console_output); }), 255);
  // The end closed it: an item still makes its output test.
  io_result = 0;
  write_integer(console_output, 5, 0);
  // 105 is the code for writing to a text file that is not open. It could not show if a failure
  // were still pending, since items then do nothing.
  EXPECT_EQ(io_result, 105);
}

TEST_F(text_output, WriteThatTakesNothingFailsOnlyOnADiskStream) {
  disk_text log("log.txt");
  // The fields are the kind of call, which matching call to hit, the failure code, the bytes taken
  // and the handle. This first write therefore succeeds but takes 0 bytes.
  fake.inject(fault{call_kind::write, 1, 0, 0, log.file.handle});
  fake.inject(fault{call_kind::write, 1, 0, 0, 1});
  write_string(console_output, "device", 0);
  end_write(console_output);
  EXPECT_EQ(io_result, 0) << "a device that takes nothing";
  write_string(log.file, "disk", 0);
  // The four bytes stay in the buffer until the close, so the write that takes nothing happens
  // here. Its code, 101, is the one a full disk gives too.
  close_text(log.file);
  EXPECT_EQ(io_result, 101);
}

TEST_F(text_output, WritesThatTakePartGoOnWithTheRest) {
  disk_text log("log.txt");
  // Each fault hits only the first write of its handle. "disk" goes out as 2 bytes and then the
  // other 2, "device" as 3 and then 3.
  fake.inject(fault{call_kind::write, 1, 0, 2, log.file.handle});
  fake.inject(fault{call_kind::write, 1, 0, 3, 1});
  write_string(console_output, "device", 0);
  end_write(console_output);
  write_string(log.file, "disk", 0);
  close_text(log.file);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.standard_output(), "device");
  EXPECT_EQ(fake.file("log.txt").data, "disk");
}

TEST_F(text_output, FailedWriteOutDropsTheHeldBytesAndStaysOpen) {
  disk_text log("log.txt");
  fake.inject(fault{call_kind::write, 1, write_fault, -1, log.file.handle});
  // Exactly 128 bytes fill the buffer, so the write-out and its failure come inside write_string,
  // before any end of statement.
  write_string(log.file, std::string(128, 'a'), 0);
  EXPECT_EQ(io_result, 160);
  EXPECT_EQ(log.file.state, text_state::open_for_output);
  io_result = 0;
  write_string(log.file, "b", 0);
  close_text(log.file);
  EXPECT_EQ(io_result, 0);
  // The failed block is not tried again: the "b" lands at the start of the file, because the
  // failed write did not move the position.
  EXPECT_EQ(fake.file("log.txt").data, "b");
}

TEST_F(text_output, WithinAStatementTheFirstFailureWins) {
  disk_text log("log.txt");
  int handle = log.file.handle;
  fake.inject(fault{call_kind::write, 1, disk_full, -1, handle});
  // Both faults count the writes on this handle. If an item or end_line wrote again after the
  // first failure, it would meet this one and could replace 101 by 160.
  fake.inject(fault{call_kind::write, 2, write_fault, -1, handle});
  // Of the 130 bytes, 128 go into the failing block and 2 are left in the buffer.
  write_string(log.file, std::string(130, 'a'), 0);  // the block write-out fails
  write_integer(log.file, 12345, 8);
  write_char(log.file, 'z', 0);
  end_line(log.file);
  EXPECT_EQ(io_result, 101);
  // The log also holds failed writes, with the size asked for, so a single 128 shows that the rest
  // of the statement never reached the host.
  EXPECT_EQ(fake.write_sizes(handle), (std::vector<size_t>{128}));
  close_text(log.file);
  // Only the two bytes put after the failed block reach the close.
  EXPECT_EQ(fake.write_sizes(handle), (std::vector<size_t>{128, 2}));
}

TEST_F(text_output, PendingFailureSilencesAWholeStatement) {
  // A code set by hand plays the part of an earlier failure: the items and the line end must
  // neither write nor replace it.
  io_result = 5;
  size_t before = fake.mark();
  write_string(console_output, "text", 4);
  write_integer(console_output, 7, 0);
  write_char(console_output, 'c', 0);
  end_line(console_output);
  EXPECT_EQ(io_result, 5);
  EXPECT_EQ(fake.count(call_kind::write, 1, before), 0u)
      << "the end-of-statement write-out ran with a failure pending";
}

TEST_F(text_output, ClosingWritesOutEvenWithAFailurePendingAndKeepsStandardHandles) {
  // Redirected to a regular file, standard output is a disk stream, so the text is held until the
  // close.
  start_redirected();
  write_string(console_output, "held", 0);
  io_result = 7;
  close_text(console_output);
  EXPECT_EQ(fake.standard_output(), "held");
  // Handle 1 belongs to the process, so closing console_output writes out its bytes but makes no
  // close call.
  EXPECT_EQ(fake.count(call_kind::close), 0u);
  EXPECT_TRUE(fake.handle_open(1));
}

TEST_F(text_output, CreatingEmptiesAnExistingFileAndRefusesAReadOnlyOne) {
  fake.add_file("old.txt", "old contents");
  disk_text old("old.txt");
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.file("old.txt").data, "");
  close_text(old.file);

  fake.add_file("locked.txt", "keep").read_only = true;
  disk_text locked("locked.txt");
  EXPECT_EQ(io_result, 5);
  EXPECT_EQ(locked.file.state, text_state::closed);
  // The refusal comes before any emptying, so the contents survive.
  EXPECT_EQ(fake.file("locked.txt").data, "keep");

  io_result = 0;
  // No directory "missing" was added to the fake, so the path itself is not found, which gives 3
  // and not the code for a missing file.
  disk_text nowhere("missing/log.txt");
  EXPECT_EQ(io_result, 3);
}

TEST_F(text_output, CreatingAnOpenFileClosesItFirst) {
  disk_text log("log.txt");
  write_string(log.file, "first", 0);
  // The fake hands out the lowest free number, so the new opening gets this number again. The one
  // write and the one close counted below belong to the first opening.
  int handle = log.file.handle;
  create_text(log.file);
  EXPECT_EQ(fake.write_sizes(handle), (std::vector<size_t>{5}));
  EXPECT_EQ(fake.count(call_kind::close, handle), 1u);
  EXPECT_EQ(fake.file("log.txt").data, "") << "created anew after the close";
}

// The codes of files used out of order, byte files and text files alike.
TEST_F(text_output, FilesUsedOutOfOrderSetTheirCodes) {
  // Static storage lets most of the lambdas below use the files without a capture. It also carries
  // their state from case to case, which is why each case has a prepare step.
  static byte_file bytes;
  static text_file text;
  uint8_t byte = 0;
  struct misuse {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> act;
    uint16_t code;
  };
  auto never_bound = [] {
    bytes = {};
    text = {};
  };
  // Gives both files a name but opens neither, so the host is not asked for "f".
  auto bound = [] {
    bind_name(bytes, "f");
    bind_name(text, "f");
  };
  // Opening without a name gives 102, using or closing a file that is not open gives 103, and
  // writing an item to a closed text file gives 105. Closing a file that never had a name is still
  // 103.
  const misuse cases[] = {
      {"open_read never bound", never_bound, [] { open_read(bytes); }, 102},
      {"create_file never bound", never_bound, [] { create_file(bytes); }, 102},
      {"create_text never bound", never_bound, [] { create_text(text); }, 102},
      {"read_byte closed", bound, [&] { read_byte(bytes, byte); }, 103},
      {"write_byte closed", bound, [] { write_byte(bytes, 1); }, 103},
      {"at_end closed", bound, [] { EXPECT_FALSE(at_end(bytes)); }, 103},
      {"close_file closed", bound, [] { close_file(bytes); }, 103},
      {"close_text closed", bound, [] { close_text(text); }, 103},
      {"close_text never bound", never_bound, [] { close_text(text); }, 103},
      {"write_string closed", bound, [] { write_string(text, "x", 0); }, 105},
      {"write_char closed", bound, [] { write_char(text, 'x', 0); }, 105},
      {"write_integer closed", bound, [] { write_integer(text, 1, 0); }, 105},
      {"end_line closed", bound, [] { end_line(text); }, 105},
      {"write_string after close",
       [] {
         bind_name(text, "t.txt");
         create_text(text);
         close_text(text);
       },
       [] { write_string(text, "x", 0); }, 105},
  };
  for (const misuse& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    // Cleared between prepare and act, so that the code compared can only come from the act.
    io_result = 0;
    c.act();
    EXPECT_EQ(io_result, c.code);
  }
  // This covers the last case too, where t.txt is created and closed: with nothing held, the close
  // writes nothing.
  EXPECT_EQ(fake.count(call_kind::write), 0u);
}

}  // namespace
