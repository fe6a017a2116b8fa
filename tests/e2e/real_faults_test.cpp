// Real faults of the host, with no test seam: full devices, pipes whose
// reader has gone, a read-only file system, access denied to an
// unprivileged user, and standard handles closed when the program starts;
// and the edges of an ordinary Linux host: files whose size is not their
// content, the file size limit, signals the caller ignores, pipes that take
// part of a write, and outputs that may be written but not read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/data_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/models.h"
#include "tests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

const std::string table = "Variants\r\n^$^\r\n" + two_variant_entries;
const std::string a_txt = "\xA1\x40\xA4\x40\xA5\x40\xA6\x40";

// Text with listed pairs, `lines` lines of 10 bytes.
std::string text_of(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i)
    text +=
        "ab\xBC\xDB\xB6\x7E"
        "cd\r\n";
  return text;
}

model_normalization normalization_of(const std::string& input) {
  return normalize_model(input, load_table_model(table).entries);
}

// A directory ready for b5_norm: the table, the input and an older log.
void prepare(const temp_dir& dir, const std::string& input) {
  dir.write("b5_stand.txt", table);
  dir.write("in.txt", input);
  dir.write("protokol.txt", older_log);
}

process_result run_in(const temp_dir& dir, const char* program, std::vector<std::string> arguments,
                      process_options options = {}) {
  options.arguments = std::move(arguments);
  options.cwd = dir.path();
  process_result result = run_process(program, options);
  EXPECT_EQ(result.setup_error, "");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.term_signal, 0) << strsignal(result.term_signal);
  return result;
}

// A script for bash with the programs as "$1" (enc_detect) and "$2" (b5_norm).
process_result run_script(const temp_dir& dir, const std::string& script) {
  return run_in(dir, "/bin/bash", {"-c", script, "bash", ENC_DETECT_PATH, B5_NORM_PATH});
}

TEST(real_faults, ProgressLineToAFullDeviceStopsWith101) {
  temp_dir dir;
  const std::string input = text_of(500);
  prepare(dir, input);
  process_options options;
  options.stdout_to = output_target::dev_full;
  process_result run = run_in(dir, B5_NORM_PATH, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(run.exit_status, 101);
  // The first progress line failed: the 999 bytes before it are normalized.
  model_normalization complete = normalization_of(input);
  EXPECT_EQ(visible(read_file(dir / "out.txt")),
            visible(complete.output.substr(0, complete.output_within(999))));
  EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
}

TEST(real_faults, AReaderThatHasGoneIsAWriteFailureNotASignal) {
  temp_dir dir;
  const std::string input = text_of(1000000);  // more progress text than a pipe holds
  prepare(dir, input);
  dir.write(std::string(130, 'n'), a_txt);  // a report line over 128 bytes

  process_result run =
      run_script(dir, R"("$2" in.txt out.txt | head -n 1; echo "${PIPESTATUS[0]}")");
  EXPECT_EQ(run.out, "1000\r\n160\n");
  const std::string out = read_file(dir / "out.txt");
  EXPECT_TRUE(normalization_of(input).output.starts_with(out));
  EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);

  // `true` may end before or after the write: a failure or a complete run.
  run = run_script(dir, R"("$1" n* | true; echo "${PIPESTATUS[0]}")");
  EXPECT_TRUE(run.out == "160\n" || run.out == "0\n") << run.out;
  run = run_script(dir, R"("$1" n* | true; "$1" n* | true; echo "${PIPESTATUS[0]}")");
  EXPECT_TRUE(run.out == "160\n" || run.out == "0\n") << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(real_faults, ReadOnlyFileSystemIsWriteProtected) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  temp_dir dir;
  const std::string input = text_of(50);
  prepare(dir, input);
  fs::create_directory(dir / "ro");
  // In a mount namespace of its own: a tmpfs with copies of the files, made
  // read-only; an output on it, then a run whose log would be written there.
  const std::string script = R"(
    cd "$3" || exit 1
    mount -t tmpfs -o size=1m tmpfs ro 2>/dev/null || { echo "mount refused"; exit 0; }
    cp b5_stand.txt in.txt ro/ && mount -o remount,ro ro || { echo "remount refused"; exit 0; }
    "$2" in.txt ro/out.txt; echo "status $?"
    cd ro && "$2" in.txt "$3/out.txt"; echo "status $?"
    ls
  )";
  process_result run = run_in(
      dir, "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c", script, "sh", ENC_DETECT_PATH, B5_NORM_PATH, dir.path().string()});
  if (run.out.find("refused") != std::string::npos || run.exit_status != 0)
    GTEST_SKIP() << "the kernel refused the mount here: " << run.out << run.err;
  EXPECT_EQ(visible(run.out), visible(failure_report("150", "0002:0006") + "status 150\n" +
                                      failure_report("150", "0004:0001") + "status 150\n" +
                                      "b5_stand.txt\nin.txt\n"));
  // The second run's output is complete; it is outside the read-only mount.
  EXPECT_EQ(visible(read_file(dir / "out.txt")), visible(normalization_of(input).output));
  EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
}

TEST(real_faults, AccessDeniedToAnUnprivilegedUserIs5) {
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root to run the program as uid 65534";
  struct denied_case {
    const char* what;
    void (*set_up)(const temp_dir& dir);
    std::vector<std::string> arguments;
    std::string out;
  };
  const denied_case cases[] = {
      {"an unreadable table",
       [](const temp_dir& d) { ::chmod((d / "b5_stand.txt").c_str(), 0); },
       {"in.txt", "out.txt"},
       failure_report("005", "0003:0001")},
      {"an unreadable input",
       [](const temp_dir& d) { ::chmod((d / "in.txt").c_str(), 0); },
       {"in.txt", "out.txt"},
       failure_report("005", "0002:0005")},
      {"an output in a directory closed to writing",
       [](const temp_dir& d) { fs::create_directory(d / "closed"); },
       {"in.txt", "closed/out.txt"},
       failure_report("005", "0002:0006")},
      {"a read-only output",
       [](const temp_dir& d) { ::chmod(d.write("out.txt", "older").c_str(), 0444); },
       {"in.txt", "out.txt"},
       failure_report("005", "0002:0006")},
  };
  for (const denied_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    fs::permissions(dir.path(), fs::perms::all);
    prepare(dir, text_of(3));
    c.set_up(dir);
    process_options options;
    options.unprivileged = true;
    process_result run = run_in(dir, B5_NORM_PATH, c.arguments, options);
    EXPECT_EQ(run.exit_status, 5);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
    EXPECT_TRUE(!fs::exists(dir / "out.txt") || read_file(dir / "out.txt") == "older");
  }
}

void close_input_and_error() {
  ::close(0);
  ::close(2);
}

TEST(real_faults, ClosedStandardHandles) {
  temp_dir dir;
  const std::string input = text_of(300);
  prepare(dir, input);
  const model_normalization complete = normalization_of(input);

  // Progress lines to a closed standard output: invalid handle, and none of
  // them lands in the output file.
  process_options closed_output;
  closed_output.stdout_to = output_target::closed;
  process_result run = run_in(dir, B5_NORM_PATH, {"in.txt", "out.txt"}, closed_output);
  EXPECT_EQ(run.exit_status, 6);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(visible(read_file(dir / "out.txt")),
            visible(complete.output.substr(0, complete.output_within(999))));
  EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);

  // Standard input and error closed: both programs run as usual.
  process_options closed_others;
  closed_others.child_setup = close_input_and_error;
  run = run_in(dir, B5_NORM_PATH, {"in.txt", "out.txt"}, closed_others);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "1000\r\n2000\r\n3000\r\n");
  EXPECT_EQ(visible(read_file(dir / "out.txt")), visible(complete.output));
  EXPECT_EQ(read_file(dir / "protokol.txt"),
            log_model(load_table_model(table).entries, complete.hits));
  dir.write("A.TXT", a_txt);
  run = run_in(dir, ENC_DETECT_PATH, {"A.TXT"}, closed_others);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "    8     4  0.5000   0.7853  0.1808 - BIG5 - A.TXT\r\n");
}

// With all three standard handles closed, the programs' own files take
// descriptors from 3 on, while 0 to 2 hold /dev/null.
TEST(real_faults, NoFileTheProgramOpensTakesAStandardDescriptor) {
  struct program_case {
    const char* program;
    std::vector<std::string> arguments;
    int status;  // enc_detect cannot write its report line
  };
  const program_case cases[] = {
      {B5_NORM_PATH, {"fifo", "out.txt"}, 0},
      {ENC_DETECT_PATH, {"fifo"}, 6},
  };
  for (const program_case& c : cases) {
    SCOPED_TRACE(c.program);
    temp_dir dir;
    dir.write("b5_stand.txt", table);
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // the input never ends by itself
    ASSERT_GE(writer, 0);

    process_options options;
    options.arguments = c.arguments;
    options.cwd = dir.path();
    options.stdout_to = output_target::closed;
    options.child_setup = close_input_and_error;
    options.timeout = std::chrono::seconds(10);
    child_process child(c.program, options);
    // Once the program has opened its files it waits for the input.
    std::set<std::string> expected_files = {fifo};
    if (c.arguments.size() == 2) expected_files.insert((dir / "out.txt").string());
    std::vector<std::pair<int, std::string>> open;
    std::set<std::string> files;
    for (int wait = 0; wait < 5000 && files != expected_files; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      open = open_descriptors(child.pid());
      files.clear();
      for (const auto& [fd, target] : open) {
        if (fd > 2) files.insert(target);
      }
    }
    EXPECT_EQ(files, expected_files);
    for (const auto& [fd, target] : open) {
      if (fd <= 2) {
        EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
      }
    }
    EXPECT_EQ(open.size(), expected_files.size() + 3);

    ASSERT_EQ(::write(writer, a_txt.data(), a_txt.size()), static_cast<ssize_t>(a_txt.size()));
    ::close(writer);
    process_result run = child.wait();
    EXPECT_EQ(run.exit_status, c.status);
    if (c.arguments.size() == 2) {
      EXPECT_EQ(read_file(dir / "out.txt"), a_txt);
    }
  }
}

// procfs reports size 0 and sysfs a page for files of a few bytes.
TEST(real_faults, FilesWhoseSizeIsNotTheirContentAreReadWhole) {
  int tried = 0;
  for (const char* name : {"/proc/version", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(name);
    std::string content;
    try {
      content = read_file(name);
    } catch (const std::exception&) {
      continue;  // not on this host
    }
    ++tried;
    temp_dir dir;
    prepare(dir, "");
    process_result run = run_in(dir, ENC_DETECT_PATH, {name});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(std::stoul(run.out), content.size()) << run.out;
    run = run_in(dir, B5_NORM_PATH, {name, "out.txt"});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(visible(read_file(dir / "out.txt")), visible(normalization_of(content).output));
  }
  if (tried == 0) GTEST_SKIP() << "neither /proc nor /sys is mounted here";
}

TEST(real_faults, StandardOutputThatFailsAtTheEndIsNoSuccess) {
  temp_dir dir;
  dir.write("a.txt", a_txt);
  // The report line is short: a pipe or a file gets it only at the end.
  process_options options;
  options.stdout_to = output_target::broken_pipe;
  EXPECT_EQ(run_in(dir, ENC_DETECT_PATH, {"a.txt"}, options).exit_status, 160);
  // A full disk, as the file size limit makes it.
  process_result run =
      run_script(dir, R"((ulimit -f 0; exec "$1" a.txt > report.txt); echo "status $?")");
  EXPECT_EQ(run.out, "status 101\n");
  EXPECT_EQ(read_file(dir / "report.txt"), "");
}

TEST(real_faults, TheFileSizeLimitIsAFullDiskNotADeath) {
  temp_dir dir;
  const std::string input = text_of(30000);
  prepare(dir, input);
  // 256 KiB: the first block of the output fills the limit, and the write
  // of the rest at the close, which starts at it, fails instead of raising
  // SIGXFSZ.
  process_result run = run_script(
      dir, R"((ulimit -f 256; exec "$2" in.txt out.txt > progress.txt); echo "status $?")");
  EXPECT_EQ(run.out, "status 101\n");
  const std::string progress = read_file(dir / "progress.txt");
  EXPECT_TRUE(progress.ends_with(failure_report("101", "0002:000F")))
      << visible(progress.substr(progress.size() - 40));
  EXPECT_EQ(read_file(dir / "out.txt"), normalization_of(input).output.substr(0, 262144));
  EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
}

// nohup, or a background job of a script: the caller ignores the signals
// that would otherwise end the run.
TEST(real_faults, SignalsIgnoredByTheCallerStayIgnored) {
  temp_dir dir;
  dir.write("a.txt", a_txt);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  process_result run = run_script(dir, R"(
    trap '' HUP INT
    "$1" fifo & pid=$!
    sleep 0.3; kill -HUP $pid; kill -INT $pid; sleep 0.1
    cat a.txt > fifo
    wait $pid; echo "status $?"
  )");
  EXPECT_EQ(visible(run.out), visible("    8     4  0.5000   0.7853  0.1808 - BIG5 - fifo\r\n"
                                      "status 0\n"));
}

TEST(real_faults, APipeThatTakesPartOfAWriteIsNoFullDisk) {
  temp_dir dir;
  prepare(dir, text_of(30000));  // more than a pipe takes in one write
  ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
  process_result run = run_script(dir, R"(
    "$2" in.txt out.fifo > progress.txt & pid=$!
    head -c 1000 out.fifo > got.bin
    wait $pid; echo "status $?"
  )");
  // The reader has gone: a write failure, not a full disk.
  EXPECT_EQ(run.out, "status 160\n");
  EXPECT_EQ(read_file(dir / "got.bin").size(), 1000u);
  EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
}

TEST(real_faults, OutputsThatMayBeWrittenButNotReadAreWritten) {
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root to run the program as uid 65534";
  temp_dir dir;
  const std::string input = text_of(5);
  prepare(dir, input);
  dir.write("out.txt", "an older output");
  for (const char* name : {"b5_stand.txt", "in.txt", "out.txt", "protokol.txt"})
    ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "out.txt").c_str(), 0200), 0);
  ASSERT_EQ(::chmod((dir / "protokol.txt").c_str(), 0200), 0);
  process_options options;
  options.unprivileged = true;
  process_result run = run_in(dir, B5_NORM_PATH, {"in.txt", "out.txt"}, options);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(read_file(dir / "out.txt"), normalization_of(input).output);
  EXPECT_EQ(read_file(dir / "protokol.txt"),
            "   1 \xBC\xDB \xB9\xC4     5\r\n"
            "   2 \xB6\x7E \xB6\xA2     5\r\n");
}

}  // namespace
