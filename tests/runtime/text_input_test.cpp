// Reading text line by line: CR or CR LF ends a line, a lone LF is content,
// the first Ctrl-Z ends the text unconsumed, content stops at 255 bytes,
// and where the 128-byte refills fall changes nothing.
#include <string>
#include <vector>

#include "runtime/failure.h"
#include "runtime/text_file.h"
#include "tests/support/fake_host_test.h"

namespace {

using namespace runtime;

struct reader_case {
  const char* what;
  std::string text;
  std::vector<std::string> lines;  // read while the text has not ended
};

// An empty string among the lines is a line that was read; an empty list means that the text was
// at its end before the first read.
const reader_case reader_cases[] = {
    {"empty file", "", {}},
    {"last line without a line end", "a", {"a"}},
    {"CR LF", "a\r\nb\r\n", {"a", "b"}},
    {"CR alone", "a\rb\r", {"a", "b"}},
    {"a lone LF is content", "a\nb\r\n\n", {"a\nb", "\n"}},
    {"CR CR LF: a line end, then an empty line", "a\r\r\nb", {"a", "", "b"}},
    {"empty lines count", "\r\n\r\nx\r\n", {"", "", "x"}},
    {"LF CR: content, then a line end", "a\n\rb", {"a\n", "b"}},
    {"Ctrl-Z ends the text", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
    {"Ctrl-Z alone", "\x1a", {}},
    {"Ctrl-Z after the last line end", "a\r\n\x1a", {"a"}},
    {"Ctrl-Z right after a CR", "a\r\x1a\nb", {"a"}},
    {"255 bytes are kept whole", std::string(255, 'x') + "\r\nb", {std::string(255, 'x'), "b"}},
    {"a longer line loses the rest",
     std::string(300, 'x') + "yz\r\nb",
     {std::string(255, 'x'), "b"}},
    {"the rest of a long line stops at Ctrl-Z",
     std::string(256, 'x') + "\x1a" + "b",
     {std::string(255, 'x')}},
    {"a long line at the end of the file", std::string(256, 'x'), {std::string(255, 'x')}},
    {"bytes from 0x80 and NUL are content",
     std::string("\xA4\x40\0\xFF\r\n", 6),
     {std::string("\xA4\x40\0\xFF", 4)}},
};

class text_input : public fake_host_test {
 protected:
  // Asks for the end before each line, and copies each line into a string of its own so that it
  // outlasts the next read.
  std::vector<std::string> read_all(const std::string& text) {
    fake.add_file("t.txt", text);
    text_file file;
    bind_name(file, "t.txt");
    open_text(file);
    std::vector<std::string> lines;
    // The limit of 100 keeps a failure from looping forever: with a code pending, text_at_end
    // returns false and read_line gives an empty line.
    while (!text_at_end(file) && lines.size() < 100) {
      lines.emplace_back(read_line(file).view());
    }
    EXPECT_EQ(io_result, 0);
    close_text(file);
    return lines;
  }
};

TEST_F(text_input, LinesOfEachCase) {
  for (const reader_case& c : reader_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_all(c.text), c.lines);
  }
}

TEST_F(text_input, RefillBoundariesChangeNothing) {
  // A first line of every length from 0 to 300 moves each case across the
  // 128-byte blocks in which the file is read.
  for (const reader_case& c : reader_cases) {
    SCOPED_TRACE(c.what);
    for (size_t pad = 0; pad <= 300; ++pad) {
      // The padding obeys the 255-byte limit too: a pad of 300 comes back as 255. With a pad of
      // 127 the CR is the last byte of the first block and its LF the first byte of the second.
      std::vector<std::string> expected{std::string(std::min<size_t>(pad, 255), 'p')};
      expected.insert(expected.end(), c.lines.begin(), c.lines.end());
      if (c.text.empty() || c.text[0] == '\x1a') expected.resize(1);
      ASSERT_EQ(read_all(std::string(pad, 'p') + "\r\n" + c.text), expected) << "pad " << pad;
    }
  }
}

TEST_F(text_input, ReadingAtTheEndGivesEmptyLinesAndConsumesNothing) {
  // The literal is split because \x1ab would be taken as a single hex escape.
  fake.add_file("t.txt",
                "a\r\n\x1a"
                "b");
  text_file file;
  bind_name(file, "t.txt");
  open_text(file);
  EXPECT_EQ(read_line(file).view(), "a");
  // Repeating the check shows that Ctrl-Z stays in place; were it consumed, a later round would
  // return the b behind it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(text_at_end(file));
    EXPECT_EQ(read_line(file).view(), "");
  }
  EXPECT_EQ(io_result, 0);
}

TEST_F(text_input, FileThatIsNotOpenForInputSets104) {
  fake.add_file("t.txt", "a\r\n");
  text_file file;
  bind_name(file, "t.txt");
  EXPECT_EQ(read_line(file).view(), "");
  EXPECT_EQ(io_result, 104);
  // Cleared so that the next 104 can only come from text_at_end itself, which returns false on
  // this failure, not true.
  io_result = 0;
  EXPECT_FALSE(text_at_end(file));
  EXPECT_EQ(io_result, 104);

  io_result = 0;
  create_text(file);  // open for output, not input
  EXPECT_FALSE(text_at_end(file));
  EXPECT_EQ(io_result, 104);
}

TEST_F(text_input, PendingFailureReadsNothing) {
  fake.add_file("t.txt", "abc\r\n");
  text_file file;
  bind_name(file, "t.txt");
  open_text(file);
  // Marked after the open, so that only reads made with the failure pending are counted.
  size_t mark = fake.mark();
  io_result = 5;
  EXPECT_EQ(read_line(file).view(), "");
  EXPECT_FALSE(text_at_end(file));
  EXPECT_EQ(io_result, 5);
  EXPECT_EQ(fake.count(test_support::call_kind::read, -1, mark), 0u);
}

TEST_F(text_input, OpenFailures) {
  // No name was bound to this file, which gives 102 rather than the 2 of a name that does not
  // exist.
  text_file never;
  open_text(never);
  EXPECT_EQ(io_result, 102);

  io_result = 0;
  text_file missing;
  bind_name(missing, "missing.txt");
  open_text(missing);
  EXPECT_EQ(io_result, 2);
  EXPECT_EQ(missing.state, text_state::closed);

  io_result = 0;
  // Opening for input needs no write access, so a read-only file succeeds.
  fake.add_file("ro.txt", "a\r\n").read_only = true;
  text_file read_only;
  bind_name(read_only, "ro.txt");
  open_text(read_only);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(read_line(read_only).view(), "a");
}

TEST_F(text_input, AFailedReadCountsAsTheEndAndLeavesItsCode) {
  fake.add_file("t.txt", std::string(200, 'a') + "\r\n");
  // The file has 202 bytes, so the line needs two reads. The first brings 128 bytes and the second
  // fails, which ends the line with those 128 and leaves 161 pending.
  fake.inject({.kind = test_support::call_kind::read, .nth = 2, .failure = core::read_fault});
  text_file file;
  bind_name(file, "t.txt");
  open_text(file);
  EXPECT_EQ(read_line(file).view(), std::string(128, 'a'));
  EXPECT_EQ(io_result, 161);
}

}  // namespace
