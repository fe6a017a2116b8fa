// b5_norm run as a user runs it: in a directory of its own with its table,
// comparing standard output, exit status and the files left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using test_support::output_target;
using test_support::process_options;
using test_support::process_result;
using test_support::read_file;
using test_support::run_process;
using test_support::temp_dir;
using test_support::visible;

using test_support::older_log;

// The text before the ^$^ line is a heading and the entries follow the marker, so the expected
// logs number BC DB as 1, B6 7E as 2 and A4? as 3. The CR LF line ends matter: the same kind of
// table with bare LF is answered with "Net ^$^.".
const std::string table = "Variants and their standard forms\r\n^$^\r\n" +
                          test_support::two_variant_entries +
                          "\xA4? \xA1\x48\r\n";  // a lone final lead byte 0xA4

// Takes a snapshot of a directory by name, so that one map comparison shows a file created,
// removed or changed by a run.
std::map<std::string, std::string> files_in(const temp_dir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.entries()) {
    fs::path path = dir / name;
    // Links are tested first because is_regular_file follows them. Recording the target instead of
    // the contents also covers a dangling link, and shows when a run has put a plain file in a
    // link's place.
    if (fs::is_symlink(path)) {
      files[name] = "-> " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(path)) {
      files[name] = read_file(path);
    } else {
      // A subdirectory such as "sub" lands here: its presence is compared, its contents are not.
      files[name] = "<other>";
    }
  }
  return files;
}

void write_files(const temp_dir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files)
    dir.write(name, bytes);
}

// The program names its table and log without a directory, so the working directory decides which
// b5_stand.txt and protokol.txt a run uses. Each test passes its own temporary directory.
process_result run_b5_norm(const temp_dir& dir, std::vector<std::string> arguments,
                           bool unprivileged = false) {
  process_options options;
  options.arguments = std::move(arguments);
  options.cwd = dir.path();
  options.unprivileged = unprivileged;
  return run_process(B5_NORM_PATH, options);
}

// Builds the progress output of a run whose numbers are evenly spaced: progress(1001, 1000, 3)
// gives 1001, 2001 and 3001, each ended by CR LF.
std::string progress(int64_t first, int64_t step, int64_t count) {
  std::string lines;
  for (int64_t i = 0; i < count; ++i)
    lines += std::to_string(first + i * step) + "\r\n";
  return lines;
}

// Covers a whole successful run: progress on standard output, the converted text, and a log that
// replaces the old one.
TEST(b5_norm, NormalizesAndLogs) {
  temp_dir dir;
  dir.write("b5_stand.txt", table);
  // The old log is longer than the new one, which has three lines of 18 bytes, 54 in all. Were the
  // file overwritten without being cut, some of the 100 x's would remain after them.
  dir.write("protokol.txt", std::string(100, 'x'));
  std::string in, expected;
  // The pair A4 40 is in no table entry and must pass through unchanged, although the table has an
  // entry that begins with A4.
  for (int i = 0; i < 600; ++i) {
    in += "a\xBC\xDB\xB6\x7E\xA4\x40\r\n";  // 9 bytes, two of them listed pairs
    expected += "a\xB9\xC4\xB6\xA2\xA4\x40\r\n";
  }
  in += "\xA4";
  // A lead byte with nothing after it is matched as if "?" followed, so one byte of input becomes
  // two of output.
  expected += "\xA1\x48";
  dir.write("in.txt", in);

  // The input has 5,401 bytes in lines of nine. Byte 2000 is the second of its line, since 222
  // lines take 1,998 bytes; it is a lead byte, so 2000 itself is shown. Byte 3000 is the third of
  // its line, a trail byte, so 3001 is shown.
  process_result run = run_b5_norm(dir, {"in.txt", "out.txt"});
  EXPECT_EQ(run.exit_status, 0);
  // Where the thousandth byte is a trail byte, the next step shows one more.
  EXPECT_EQ(visible(run.out), visible("1000\r\n2000\r\n3001\r\n4000\r\n5001\r\n"));
  EXPECT_EQ(visible(read_file(dir / "out.txt")), visible(expected));
  EXPECT_EQ(visible(read_file(dir / "protokol.txt")), visible("   1 \xBC\xDB \xB9\xC4   600\r\n"
                                                              "   2 \xB6\x7E \xB6\xA2   600\r\n"
                                                              "   3 \xA4? \xA1\x48     1\r\n"));
}

// These runs end with a message, yet with exit status 0, so the text and the untouched directory
// are what tell them from a successful run.
TEST(b5_norm, EarlyEndsTouchNoFile) {
  struct early_case {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> files;  // before the run; also expected after it
    std::string out;
  };
  const std::string usage =
      "Obr.: progr infile outfile ;\r\n"
      "  zamena wariantnyh form w BIG5 na standartnye;\r\n"
      "  neobh. b5_stand.txt .\r\n";
  const std::map<std::string, std::string> ready = {
      {"b5_stand.txt", table}, {"in.txt", "abc"}, {"protokol.txt", older_log}};
  // The cases also fix the order of the checks. Usage comes before the table is needed, and the
  // refusal of the output comes before a missing input is noticed. Empty words are dropped before
  // counting: the five words of that case leave three, which is still not two.
  const early_case cases[] = {
      {"no argument", {}, ready, usage},
      {"one argument", {"in.txt"}, ready, usage},
      {"three arguments", {"in.txt", "out.txt", "x"}, ready, usage},
      {"empty words are no arguments", {"", "in.txt", "", "out.txt", "x"}, ready, usage},
      {"usage needs no table", {"in.txt"}, {{"in.txt", "abc"}}, usage},
      {"output named b5_stand.txt", {"missing.txt", "b5_stand.txt"}, ready, "!!!\r\n"},
      {"output is the input by another spelling", {"in.txt", "./in.txt"}, ready, "!!!\r\n"},
      {"output is the table by another spelling", {"in.txt", "./b5_stand.txt"}, ready, "!!!\r\n"},
      {"output is the existing log", {"in.txt", "protokol.txt"}, ready, "!!!\r\n"},
      {"output is the log yet to be made",
       {"in.txt", "protokol.txt"},
       {{"b5_stand.txt", table}, {"in.txt", "abc"}},
       "!!!\r\n"},
      {"table without marker",
       {"in.txt", "out.txt"},
       {{"b5_stand.txt", "no marker here\r\n"}, {"in.txt", "abc"}, {"protokol.txt", older_log}},
       "Net ^$^.\r\n"},
      {"table with LF line ends",
       {"in.txt", "out.txt"},
       {{"b5_stand.txt", "head\n^$^\n\xBC\xDB \xB9\xC4\n"},
        {"in.txt", "abc"},
        {"protokol.txt", older_log}},
       "Net ^$^.\r\n"},
      {"marker as the last line",
       {"in.txt", "out.txt"},
       {{"b5_stand.txt", "^$^\r\n\x1a"}, {"in.txt", "abc"}},
       "Net ^$^.\r\n"},
  };
  for (const early_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_files(dir, c.files);
    process_result run = run_b5_norm(dir, c.arguments);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, c.out);
    // The whole directory is compared, so a run that leaves an empty out.txt or starts a new
    // protokol.txt fails here too.
    EXPECT_EQ(files_in(dir), c.files);
  }
}

TEST(b5_norm, GuardSeesLinksAndOtherDirectories) {
  struct link_case {
    const char* what;
    std::string target;  // what the link "out" points to
  };
  // In the last case the log does not exist yet, so there is no file to compare the output with;
  // the guard has to recognize the place the link leads to.
  const link_case cases[] = {
      {"a link to the input", "in.txt"},
      {"a link to the table", "b5_stand.txt"},
      {"a link to the existing log", "protokol.txt"},
      {"a dangling link to the log", "sub/../protokol.txt"},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    // The path "sub/../protokol.txt" resolves only if "sub" exists.
    fs::create_directory(dir / "sub");
    dir.write("b5_stand.txt", table);
    dir.write("in.txt", "abc");
    if (c.target != "sub/../protokol.txt") dir.write("protokol.txt", older_log);
    fs::create_symlink(c.target, dir / "out");
    // Taken after the link is made, so the link itself has to survive the run as well as its
    // target.
    auto before = files_in(dir);
    process_result run = run_b5_norm(dir, {"in.txt", "out"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "!!!\r\n");
    EXPECT_EQ(files_in(dir), before);
  }

  // A hard link to the input, and the log named through a subdirectory.
  temp_dir dir;
  fs::create_directory(dir / "sub");
  dir.write("b5_stand.txt", table);
  dir.write("in.txt", "abc");
  fs::create_hard_link(dir / "in.txt", dir / "sub" / "hard");
  EXPECT_EQ(run_b5_norm(dir, {"in.txt", "sub/hard"}).out, "!!!\r\n");
  EXPECT_EQ(run_b5_norm(dir, {"in.txt", "sub/../protokol.txt"}).out, "!!!\r\n");
  EXPECT_EQ(read_file(dir / "in.txt"), "abc");
  EXPECT_FALSE(fs::exists(dir / "protokol.txt"));
  // Another file of the log's name elsewhere is a fine output.
  process_result elsewhere = run_b5_norm(dir, {"in.txt", "sub/protokol.txt"});
  EXPECT_EQ(elsewhere.exit_status, 0);
  // Three bytes of input are too few for a progress line, so a successful run prints nothing.
  EXPECT_EQ(elsewhere.out, "");
  EXPECT_EQ(read_file(dir / "sub" / "protokol.txt"), "abc");
}

// An output that is the file or pipe that standard output goes to would get
// the progress lines among the text: the guard answers, and no file is
// touched but by the shell's redirection.
TEST(b5_norm, AnOutputThatIsStandardOutputIsRefused) {
  struct stdout_case {
    const char* what;
    std::string script;  // for bash, with b5_norm as "$1"
    output_target stdout_to;
    std::string out;                           // what reaches the script's standard output
    std::map<std::string, std::string> after;  // files that differ from those prepared
  };
  std::string in;
  // 150 lines of nine bytes make 1,350 bytes, enough for the progress line at 1000 if a run is not
  // refused.
  for (int i = 0; i < 150; ++i)
    in += "a\xBC\xDB\xB6\x7E\xA4\x40\r\n";  // progress lines are due
  const std::string earlier = "earlier text\r\n";
  // The shell opens the redirection before the program starts. With ">" the earlier text is
  // therefore gone whatever the program does, while ">>" keeps it; in both, the refusal goes to
  // standard output and so ends up in out.txt.
  const stdout_case cases[] = {
      {"redirected to the output",
       "\"$1\" in.txt out.txt > out.txt",
       output_target::file,
       "",
       {{"out.txt", "!!!\r\n"}}},
      {"appended to the output",
       "\"$1\" in.txt out.txt >> out.txt",
       output_target::file,
       "",
       {{"out.txt", earlier + "!!!\r\n"}}},
      {"/dev/stdout of a file",
       "\"$1\" in.txt /dev/stdout >> out.txt",
       output_target::file,
       "",
       {{"out.txt", earlier + "!!!\r\n"}}},
      {"a link to standard output's file",
       "ln -s out.txt link && \"$1\" in.txt link >> out.txt",
       output_target::file,
       "",
       {{"out.txt", earlier + "!!!\r\n"}, {"link", "-> out.txt"}}},
      {"standard error and standard output one file",
       "\"$1\" in.txt /dev/stderr >> out.txt 2>&1",
       output_target::file,
       "",
       {{"out.txt", earlier + "!!!\r\n"}}},
      {"/dev/stdout of a pipe", "\"$1\" in.txt /dev/stdout", output_target::pipe, "!!!\r\n", {}},
      // script(1) gives the run a terminal; its line discipline adds a CR
      // before each LF.
      {"/dev/stdout of a terminal",
       "script -qec \"'$1' in.txt /dev/stdout\" /dev/null",
       output_target::pipe,
       "!!!\r\r\n",
       {}},
      // Nothing is lost on the null device: the run goes on as with any output.
      {"the null device as both",
       "\"$1\" in.txt /dev/null > /dev/null",
       output_target::file,
       "",
       {{"protokol.txt", "   1 \xBC\xDB \xB9\xC4   150\r\n   2 \xB6\x7E \xB6\xA2   150\r\n"}}},
  };
  for (const stdout_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::map<std::string, std::string> files = {
        {"b5_stand.txt", table}, {"in.txt", in}, {"out.txt", earlier}, {"protokol.txt", older_log}};
    write_files(dir, files);
    process_options options;
    // After -c and the script, bash takes the next word as $0, so "bash" fills that place and the
    // program's path becomes $1.
    options.arguments = {"-c", c.script, "bash", B5_NORM_PATH};
    options.cwd = dir.path();
    options.stdout_to = c.stdout_to;
    process_result run = run_process("/bin/bash", options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    // Files that a case does not mention keep their prepared contents, so the old log must survive
    // each refused run.
    for (const auto& [name, bytes] : c.after)
      files[name] = bytes;
    std::map<std::string, std::string> left = files_in(dir);
    // The count catches additional files, which the loop below would not visit. It has to come
    // first, because left[name] inserts an empty entry for a missing name.
    EXPECT_EQ(left.size(), files.size());
    for (const auto& [name, bytes] : files)
      EXPECT_EQ(visible(left[name]), visible(bytes)) << name;
  }
}

// The table is only read, so it may serve as input, unlike as output. Its heading, marker and
// standard forms come through unchanged; the variants in its left column are converted like any
// other text.
TEST(b5_norm, TheTableMayBeTheInput) {
  temp_dir dir;
  dir.write("b5_stand.txt", table);
  process_result run = run_b5_norm(dir, {"b5_stand.txt", "out.txt"});
  EXPECT_EQ(run.exit_status, 0);
  std::string normalized = table;
  normalized.replace(normalized.find("\xBC\xDB"), 2, "\xB9\xC4");
  normalized.replace(normalized.find("\xB6\x7E"), 2, "\xB6\xA2");
  // Here A4 is followed by a real "?", and the two bytes match the same entry that a lone final A4
  // does.
  normalized.replace(normalized.find("\xA4?"), 2, "\xA1\x48");  // a pair like any other
  EXPECT_EQ(visible(read_file(dir / "out.txt")), visible(normalized));
}

// The exit status repeats the number in the report, and the address after it tells which operation
// failed. No case leaves an out.txt behind or alters an old log.
TEST(b5_norm, Failures) {
  struct failure_case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> arguments;
    std::string out;
    int status;
    std::map<std::string, std::string> after;  // the files left behind
  };
  std::string long_table = "^$^\r\n";
  // The entries are all alike, so the case also shows that duplicates count separately towards the
  // table's limit.
  for (int i = 0; i < 301; ++i)
    long_table += "ab cd\r\n";
  const failure_case cases[] = {
      {"missing table",
       {{"in.txt", "abc"}, {"protokol.txt", older_log}},
       {"in.txt", "out.txt"},
       "Runtime error 002 at 0003:0001.\r\n",
       2,
       {{"in.txt", "abc"}, {"protokol.txt", older_log}}},
      {"missing input, found after the table was read",
       {{"b5_stand.txt", table}, {"protokol.txt", older_log}},
       {"in.txt", "out.txt"},
       "Runtime error 002 at 0002:0005.\r\n",
       2,
       {{"b5_stand.txt", table}, {"protokol.txt", older_log}}},
      {"input is a directory",
       {{"b5_stand.txt", table}},
       {".", "out.txt"},
       "Runtime error 005 at 0002:0005.\r\n",
       5,
       {{"b5_stand.txt", table}}},
      {"output in a missing directory",
       {{"b5_stand.txt", table}, {"in.txt", "abc"}},
       {"in.txt", "nowhere/out.txt"},
       "Runtime error 003 at 0002:0006.\r\n",
       3,
       {{"b5_stand.txt", table}, {"in.txt", "abc"}}},
      {"table of 301 entries",
       {{"b5_stand.txt", long_table}, {"in.txt", "abc"}, {"protokol.txt", older_log}},
       {"in.txt", "out.txt"},
       "Runtime error 201 at 0003:0009.\r\n",
       201,
       {{"b5_stand.txt", long_table}, {"in.txt", "abc"}, {"protokol.txt", older_log}}},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_files(dir, c.files);
    process_result run = run_b5_norm(dir, c.arguments);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(files_in(dir), c.after);
  }
}

// On Linux, /dev/full can be opened for writing but fails writes with "no space left", so the
// error appears only when buffered bytes are handed over.
TEST(b5_norm, FullDeviceStopsWith101AndWritesNoLog) {
  struct full_case {
    size_t length;
    const char* report;  // a small output fails at its close, a large one while writing
  };
  const full_case cases[] = {
      {100, "Runtime error 101 at 0002:000F.\r\n"},
      {600000, "Runtime error 101 at 0002:000B.\r\n"},
  };
  for (const full_case& c : cases) {
    temp_dir dir;
    dir.write("b5_stand.txt", table);
    dir.write("in.txt", std::string(c.length, 'a'));
    dir.write("protokol.txt", older_log);
    process_result run = run_b5_norm(dir, {"in.txt", "/dev/full"});
    EXPECT_EQ(run.exit_status, 101);
    // A report is 33 bytes long. Without this check a shorter output would make the subtraction
    // below wrap round and substr throw.
    ASSERT_GE(run.out.size(), 33u);
    // Only the tail is compared, since the large input prints progress lines before it fails.
    EXPECT_EQ(run.out.substr(run.out.size() - test_support::report_length), c.report);
    EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
  }
}

// Descriptor 200 of the program: a pipe whose reading end is closed.
constexpr const char* broken_pipe_name = "/dev/fd/200";
// Leaves descriptor 200 as the sole writing end of a pipe without a reader. The original
// descriptors are closed so that none of them keeps the pipe alive; the copy made by dup2 stays
// open across an exec.
void hold_broken_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  ::close(ends[0]);
  ::dup2(ends[1], 200);
  ::close(ends[1]);
}

TEST(b5_norm, OutputToAPipeWhoseReaderHasGoneFails) {
  // Named through /dev/fd, the pipe is opened for writing only: were its
  // reading end held too, the writes would go nowhere and succeed.
  temp_dir dir;
  dir.write("b5_stand.txt", table);
  dir.write("in.txt", "abc");
  dir.write("protokol.txt", older_log);
  process_options options;
  options.arguments = {"in.txt", broken_pipe_name};
  options.cwd = dir.path();
  options.child_setup = hold_broken_pipe;
  process_result run = run_process(B5_NORM_PATH, options);
  // A write to a pipe without a reader raises SIGPIPE, which by default kills the process. The
  // program has to outlive it and report the failed write through its exit status.
  EXPECT_EQ(run.term_signal, 0);
  EXPECT_EQ(run.exit_status, 160);
  EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
}

TEST(b5_norm, ReadOnlyInputIsReadAsAnUnprivilegedUser) {
  // Permission bits do not hold back root, so without dropping privileges the read-only files
  // below would prove nothing.
  if (!test_support::can_drop_privileges()) {
    GTEST_SKIP() << "cannot run the program as an unprivileged user here";
  }
  temp_dir dir;
  // The program runs as another user here and must be able to create its output and log in this
  // directory.
  fs::permissions(dir.path(), fs::perms::all);
  dir.write("b5_stand.txt", table);
  dir.write("in.txt", "a\xBC\xDB");
  ::chmod((dir / "in.txt").c_str(), 0444);
  ::chmod((dir / "b5_stand.txt").c_str(), 0444);
  process_result run = run_b5_norm(dir, {"in.txt", "out.txt"}, true);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.setup_error;
  EXPECT_EQ(visible(read_file(dir / "out.txt")), visible("a\xB9\xC4"));
  EXPECT_EQ(visible(read_file(dir / "protokol.txt")), visible("   1 \xBC\xDB \xB9\xC4     1\r\n"));

  // A read-only old log cannot be replaced: access denied, after the pass.
  temp_dir second;
  // The directory is open to all, so the refusal can come only from the mode of the log itself.
  fs::permissions(second.path(), fs::perms::all);
  second.write("b5_stand.txt", table);
  second.write("in.txt", "abc");
  second.write("protokol.txt", older_log);
  ::chmod((second / "protokol.txt").c_str(), 0444);
  run = run_b5_norm(second, {"in.txt", "out.txt"}, true);
  EXPECT_EQ(run.exit_status, 5);
  EXPECT_EQ(run.out, "Runtime error 005 at 0004:0001.\r\n");
  // The log is written after the output is complete, so its failure does not cost the converted
  // text.
  EXPECT_EQ(read_file(second / "out.txt"), "abc");
}

TEST(b5_norm, CountsPastSixteenBits) {
  // 33 million bytes: more than 32,767 progress lines, and an entry applied
  // more than 32,767 times.
  temp_dir dir;
  // Both forms are two bytes long, so the output must have exactly the input's size.
  dir.write("b5_stand.txt", "^$^\r\n\xA4\x40 \xA4\x41\r\n");
  std::string in;
  in.reserve(33000000);
  for (int i = 0; i < 16500000; ++i)
    in += "\xA4\x40";
  dir.write("in.txt", in);
  in.clear();
  process_result run = run_b5_norm(dir, {"in.txt", "out.txt"});
  EXPECT_EQ(run.exit_status, 0);
  // Pairs begin at odd positions, so each thousandth byte is a trail byte and the number shown is
  // one higher. The last line is 32999001: byte 33,000,000 ends the input, and no step follows it
  // that could show 33000001.
  EXPECT_EQ(run.out, progress(1001, 1000, 32999));
  // The count is padded to five places in the other logs; a longer one, here of eight digits, is
  // written in full after its single space.
  EXPECT_EQ(read_file(dir / "protokol.txt"), "   1 \xA4\x40 \xA4\x41 16500000\r\n");
  EXPECT_EQ(fs::file_size(dir / "out.txt"), 33000000u);
}

}  // namespace
