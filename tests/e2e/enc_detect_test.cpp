// enc_detect run as a user runs it: in a fresh directory, comparing the
// bytes of standard output, the exit status and the files left behind.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/subprocess.h"

namespace {

using test_support::output_target;
using test_support::process_options;
using test_support::process_result;
using test_support::visible;

const char* const program = ENC_DETECT_PATH;
const std::string usage_line = " Obr.: prog infile .\r\n";
const std::string a_txt = "\xA1\x40\xA4\x40\xA5\x40\xA6\x40";
// The fields are bytes read, pairs, pairs per byte (4 / 8 = 0.5000), the score against the BIG5
// profile, the score against the GB profile, and the verdict. File name and CRLF are left off,
// because they depend on the argument a test passes.
const std::string a_txt_line = "    8     4  0.5000   0.7853  0.1808 - BIG5 - ";

std::string repeated(const std::string& unit, size_t times) {
  std::string bytes;
  for (size_t i = 0; i < times; ++i)
    bytes += unit;
  return bytes;
}

using test_support::failure_report;

class enc_detect : public ::testing::Test {
 protected:
  // Arguments and working directory are set here and replace whatever the given options hold; the
  // other options are kept. A run that could not be set up or ran out of time is reported here, so
  // callers need not check.
  process_result run(std::vector<std::string> arguments, process_options options = {}) {
    options.arguments = std::move(arguments);
    options.cwd = dir.path();
    process_result result = test_support::run_process(program, options);
    EXPECT_EQ(result.setup_error, "");
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  // Runs on one file and expects its report line.
  void expect_line(const std::string& name, const std::string& bytes, const std::string& line) {
    dir.write(name, bytes);
    process_result result = run({name});
    EXPECT_EQ(visible(result.out), visible(line + name + "\r\n"));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
  }

  test_support::temp_dir dir;
};

TEST_F(enc_detect, WorkedExamples) {
  struct worked {
    const char* name;
    std::string bytes;
    const char* line;
  };
  // stop.txt holds 1100 pairs but the report says 1001 pairs in 2002 bytes, so the scan ends once
  // it has passed 1000 pairs. ratio.txt gives 1 / 32 = 0.03125, expected as 0.0313, with the half
  // rounded up. In lone2.txt the first two bytes make a pair; the third, without a trail byte,
  // counts as a byte but not as a pair. With no pairs, both scores are zero.
  const worked cases[] = {
      {"A.TXT", a_txt, a_txt_line.c_str()},
      {"B.TXT", "\xA1\xA1\xBC\xA1\xCF\xA1\xA3\xA1\xD3\xA1\xB5\xA1\xBD\xA1\xBB\xA1",
       "   16     8  0.5000   0.2191  0.7106 - GB   - "},
      {"singles.txt", std::string(120, 'q'), "  120     0  0.0000   0.0000  0.0000 - ???  - "},
      {"ratio.txt", std::string(30, 'q') + "\xA4\x40",
       "   32     1  0.0313   0.5062  0.0017 - ???  - "},
      {"stop.txt", repeated("\xA4\x40", 1100), " 2002  1001  0.5000   0.5062  0.0017 - ???  - "},
      {"lone1.txt", "\x41\xA4", "    2     0  0.0000   0.0000  0.0000 - ???  - "},
      {"lone2.txt", "\xA4\xA4\xA4", "    3     1  0.3333   0.5062  0.0017 - ???  - "},
  };
  for (const worked& c : cases) {
    SCOPED_TRACE(c.name);
    expect_line(c.name, c.bytes, c.line);
  }
}

// Pairs whose lead bytes occur as often as a profile weighs them.
TEST_F(enc_detect, ProfileShapedInputsScoreOneAgainstTheirProfile) {
  std::vector<int> big5, gb, leads;
  for (const std::string& line : test_support::data_lines(PROFILES_PATH)) {
    // A profile line holds a lead byte in hex, then its BIG5 and its GB weight in decimal, so the
    // base has to be switched back between the fields.
    std::istringstream fields(line);
    int lead = 0, b = 0, g = 0;
    fields >> std::hex >> lead >> std::dec >> b >> g;
    leads.push_back(lead);
    big5.push_back(b);
    gb.push_back(g);
  }
  struct shaped {
    const char* name;
    const std::vector<int>& weights;
    const char* scores;
  };
  for (const shaped& c : {shaped{"big5.txt", big5, "   1.0000  0.3251 - BIG5 - "},
                          shaped{"gb.txt", gb, "   0.3251  1.0000 - GB   - "}}) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    int pairs = 0;
    for (size_t i = 0; i < leads.size(); ++i) {
      // Each lead byte gets as many pairs as its weight, and none for a weight of zero. The trail
      // bytes run from 40 to 7E, as pairs % 63 is at most 62. The weights of one profile must add
      // up to no more than 1001, where the scan stops, or the expected counts would be too high.
      for (int n = 0; n < c.weights[i]; ++n, ++pairs) {
        bytes.push_back(static_cast<char>(leads[i]));
        bytes.push_back(static_cast<char>(0x40 + pairs % 63));  // no trail near the limit
      }
    }
    char counts[32];
    std::snprintf(counts, sizeof counts, "%5d %5d  0.5000", 2 * pairs, pairs);
    expect_line(c.name, bytes, counts + std::string(c.scores));
  }
}

TEST_F(enc_detect, GeneratedCases) {
  for (const test_support::detect_case& c : test_support::detect_cases()) {
    SCOPED_TRACE(c.name);
    expect_line("input.dat", c.bytes, c.line);
  }
}

TEST_F(enc_detect, WrongArgumentCountGivesTheUsageLine) {
  // Empty strings are not counted: {"", ""} amounts to no argument and {"a", "", "b"} to two,
  // while the program wants exactly one.
  const std::vector<std::string> counts[] = {{}, {"a", "b"}, {"", ""}, {"a", "", "b"}};
  for (const auto& arguments : counts) {
    process_result result = run(arguments);
    EXPECT_EQ(visible(result.out), visible(usage_line));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(dir.entries().empty()) << "a file was made";
  }
}

TEST_F(enc_detect, EmptyArgumentsAreNoArguments) {
  dir.write("A.TXT", a_txt);
  process_result result = run({"", "A.TXT", ""});
  EXPECT_EQ(visible(result.out), visible(a_txt_line + "A.TXT\r\n"));
}

TEST_F(enc_detect, FailuresEndWithTheReportAndTheCode) {
  ::mkdir((dir / "sub").c_str(), 0755);
  dir.write("empty.txt", "");
  struct failure {
    const char* name;
    const char* code;
    const char* place;
    int status;
  };
  const failure cases[] = {
      {"missing.txt", "002", "0001:0002", 2},
      {"nodir/missing.txt", "003", "0001:0002", 3},
      {"sub", "005", "0001:0002", 5},
      {"empty.txt", "100", "0001:0003", 100},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.name);
    process_result result = run({c.name});
    EXPECT_EQ(visible(result.out), visible(failure_report(c.code, c.place)));
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"empty.txt", "sub"}));
}

TEST_F(enc_detect, UnreadableFileIsAccessDeniedForAnUnprivilegedUser) {
  if (!test_support::can_drop_privileges())
    GTEST_SKIP() << "needs root to run the program as uid 65534: cannot drop privileges here";
  dir.write("secret.txt", a_txt);
  ::chmod((dir / "secret.txt").c_str(), 0200);
  // run() is bypassed because it expects an empty setup_error, whereas here a failed change of
  // user leads to a skip. Mode 0200 gives nobody read access, but root would read the file
  // regardless.
  process_options options;
  options.unprivileged = true;
  options.arguments = {"secret.txt"};
  options.cwd = dir.path();
  process_result result = test_support::run_process(program, options);
  if (!result.setup_error.empty())
    GTEST_SKIP() << "cannot run as uid 65534 here: " << result.setup_error;
  EXPECT_EQ(visible(result.out), visible(failure_report("005", "0001:0002")));
  EXPECT_EQ(result.exit_status, 5);
}

TEST_F(enc_detect, ReadsStandardInputFromAFileAndFromAPipe) {
  process_options from_file;
  from_file.stdin_file = dir.write("A.TXT", a_txt);
  process_result result = run({"/dev/stdin"}, from_file);
  EXPECT_EQ(visible(result.out), visible(a_txt_line + "/dev/stdin\r\n"));

  // More than a pipe holds at once, and a pair across the reads.
  process_options from_pipe;
  // The lead byte A4 is byte 100000 and its trail byte is byte 100001. The total is 99999 + 2 + 8
  // = 100009 bytes with 1 + 4 = 5 pairs; 5 / 100009 prints as 0.0000, and the six digits widen the
  // first column.
  from_pipe.stdin_bytes = std::string(99999, 'p') + "\xA4\x40" + a_txt;
  result = run({"/dev/stdin"}, from_pipe);
  EXPECT_EQ(visible(result.out),
            visible("100009     5  0.0000   0.7850  0.1373 - BIG5 - /dev/stdin\r\n"));
  EXPECT_EQ(result.exit_status, 0);
}

TEST_F(enc_detect, LongNamesAreShownAndOpenedWhole) {
  std::string name = repeated("long-name-", 12);
  dir.write(name, a_txt);
  // The name is 120 characters long. The two shorter files are decoys: a program that cut the name
  // there would open one of them and report on its text instead of failing.
  dir.write(name.substr(0, 79), "cut to 79");
  dir.write(name.substr(0, 80), "cut to 80");
  process_result result = run({name});
  EXPECT_EQ(visible(result.out), visible(a_txt_line + name + "\r\n"));
}

TEST_F(enc_detect, StopSignalsEndWith255AndNoReport) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::string fifo = (dir / "fifo").string();
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Held open for writing by the test, so the input never ends.
    int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string start = "abc\xA4\x40";
    ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));

    process_options options;
    options.arguments = {"fifo"};
    options.cwd = dir.path();
    options.timeout = std::chrono::seconds(5);
    test_support::child_process child(program, options);
    // Once the program has taken the bytes it is in its scan, waiting for more.
    int unread = 1;
    // FIONREAD tells how many bytes still lie in the FIFO; the test does not read from it, so zero
    // means that the program took them. Starting unread at 1 gets the loop going, and 5000 waits
    // of 1 ms bound it at about five seconds.
    for (int wait = 0; wait < 5000 && unread > 0; ++wait) {
      ::ioctl(writer, FIONREAD, &unread);
      if (unread > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(unread, 0) << "the program never read its input";
    // Having taken the bytes, the program may not be waiting for the next ones yet; the pause
    // gives it time to get back to its read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    child.send(signal);
    process_result result = child.wait();
    ::close(writer);
    // Status 255 with no terminating signal means that the program handled the signal and exited
    // by itself.
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(visible(result.out), "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(enc_detect, FullStandardOutputFailsWith101) {
  dir.write("A.TXT", a_txt);
  process_options options;
  options.stdout_to = output_target::dev_full;
  process_result result = run({"A.TXT"}, options);
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.err, "");
}

// The report cannot reach a closed pipe; the status still tells the failure.
TEST_F(enc_detect, ClosedPipeIsAWriteFailureNotACrash) {
  std::string name = repeated("n", 100);  // a report line over 128 bytes
  dir.write(name, a_txt);
  process_options options;
  options.stdout_to = output_target::broken_pipe;
  struct pipe_case {
    std::vector<std::string> arguments;
    int status;
  };
  for (const pipe_case& c : {pipe_case{{"missing.txt"}, 2}, pipe_case{{name}, 160}}) {
    process_result result = run(c.arguments, options);
    EXPECT_EQ(result.term_signal, 0) << strsignal(result.term_signal);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(enc_detect, ClosedStandardOutputFailsWith6AndWritesNothingElsewhere) {
  dir.write("A.TXT", a_txt);
  process_options options;
  options.stdout_to = output_target::closed;
  // With descriptor 1 closed, the next file opened may be given that number, and output would then
  // go into it; hence the check that A.TXT is unchanged. The run without arguments shows that the
  // usage line, which otherwise ends with 0, fails the same way.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"A.TXT"}, std::vector<std::string>{}}) {
    process_result result = run(arguments, options);
    EXPECT_EQ(result.exit_status, 6);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(test_support::read_file(dir / "A.TXT"), a_txt);
  }
}

}  // namespace
