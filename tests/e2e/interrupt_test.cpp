// SIGINT, SIGTERM and SIGHUP at random moments: b5_norm in the middle of a
// large normalization, enc_detect reading an endless FIFO. Each run ends with
// 255 and no report, keeping every line and byte it had written and the
// older log. And Ctrl-C in a bash loop around b5_norm.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/support/data_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/models.h"
#include "tests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;
using clock_type = std::chrono::steady_clock;

const std::string table = "^$^\r\n" + two_variant_entries + "\xA4\x40 X\r\n";
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// The time spent on the random deliveries of each signal.
constexpr auto time_per_signal = std::chrono::milliseconds(700);

TEST(interrupts, B5NormEndsWith255KeepingWhatItHadWritten) {
  temp_dir dir;
  dir.write("b5_stand.txt", table);
  std::string input;
  for (int i = 0; input.size() < 8000000; ++i)
    input += i % 7 == 0 ? "\xA4\x40 text\xB6\x7E\r\n" : "more plain text \xBC\xDB\r\n";
  dir.write("in.txt", input);
  const model_normalization complete = normalize_model(input, load_table_model(table).entries);

  process_options options;
  options.arguments = {"in.txt", "out.txt"};
  options.cwd = dir.path();
  clock_type::time_point started = clock_type::now();
  process_result whole = run_process(B5_NORM_PATH, options);
  auto duration = clock_type::now() - started;
  ASSERT_EQ(whole.exit_status, 0);
  ASSERT_EQ(whole.out, complete.progress);
  ASSERT_TRUE(read_file(dir / "out.txt") == complete.output);
  const std::string complete_log = read_file(dir / "protokol.txt");

  std::mt19937 engine(1234);
  int interrupted = 0;
  for (int signal : stop_signals) {
    SCOPED_TRACE(strsignal(signal));
    clock_type::time_point budget_end = clock_type::now() + time_per_signal;
    for (int run = 0; run < 3 || clock_type::now() < budget_end; ++run) {
      fs::remove(dir / "out.txt");
      dir.write("protokol.txt", older_log);
      auto delay = std::chrono::duration_cast<std::chrono::microseconds>(duration) *
                   static_cast<int64_t>(engine() % 90) / 100;
      SCOPED_TRACE("after " + std::to_string(delay.count()) + " us");
      child_process child(B5_NORM_PATH, options);
      // The signal handlers are in place before the output exists.
      clock_type::time_point launched = clock_type::now();
      while (!fs::exists(dir / "out.txt") && clock_type::now() - launched < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::this_thread::sleep_for(delay);
      child.send(signal);
      process_result result = child.wait();
      ASSERT_EQ(result.term_signal, 0);
      std::string out = read_file(dir / "out.txt");
      if (result.exit_status == 0) {
        // The signal came once the log was begun: the run is complete.
        EXPECT_EQ(result.out, complete.progress);
        EXPECT_TRUE(out == complete.output);
        EXPECT_EQ(read_file(dir / "protokol.txt"), complete_log);
        continue;
      }
      ++interrupted;
      EXPECT_EQ(result.exit_status, 255);
      // Whole progress lines, those of a complete run up to the end.
      EXPECT_TRUE(complete.progress.starts_with(result.out)) << visible(result.out);
      EXPECT_TRUE(result.out.empty() || result.out.ends_with("\r\n")) << visible(result.out);
      // The output holds what the run had normalized by its last line.
      EXPECT_TRUE(complete.output.starts_with(out));
      if (!result.out.empty()) {
        size_t before = result.out.rfind('\n', result.out.size() - 2);
        size_t shown = std::stoul(result.out.substr(before == std::string::npos ? 0 : before + 1));
        EXPECT_GE(out.size(), complete.output_within(shown - 1));
      }
      EXPECT_EQ(read_file(dir / "protokol.txt"), older_log);
      EXPECT_EQ(result.err, "");
    }
  }
  EXPECT_GT(interrupted, 3) << "the signals came too late to interrupt";
}

TEST(interrupts, EncDetectReadingAnEndlessFifoEndsWith255) {
  temp_dir dir;
  std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string chunk(4096, 'q');  // single bytes: the scan never stops by itself

  process_options options;
  options.arguments = {"fifo"};
  options.cwd = dir.path();
  options.timeout = std::chrono::seconds(10);
  std::mt19937 engine(99);
  for (int signal : stop_signals) {
    SCOPED_TRACE(strsignal(signal));
    clock_type::time_point budget_end = clock_type::now() + time_per_signal;
    for (int run = 0; run < 3 || clock_type::now() < budget_end; ++run) {
      auto delay = std::chrono::microseconds(engine() % 30000);
      child_process child(ENC_DETECT_PATH, options);
      // The signal handlers are in place before the input is open.
      clock_type::time_point launched = clock_type::now();
      while (!has_open(child.pid(), fifo) && clock_type::now() - launched < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      // Feed the FIFO until the moment comes: the program reads or waits.
      clock_type::time_point moment = clock_type::now() + delay;
      while (clock_type::now() < moment) {
        if (::write(writer, chunk.data(), chunk.size()) < 0)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      child.send(signal);
      process_result result = child.wait();
      EXPECT_EQ(result.exit_status, 255) << "after " << delay.count() << " us";
      EXPECT_EQ(result.term_signal, 0);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
      // What the run left unread goes before the next one starts.
      char drain[65536];
      while (::read(writer, drain, sizeof drain) > 0) {
      }
    }
  }
  ::close(writer);
}

// A process group of its own, as a terminal gives a foreground job, with
// SIGINT taken by default even where the test runs with it ignored.
void own_process_group() {
  ::setpgid(0, 0);
  ::signal(SIGINT, SIG_DFL);
}

TEST(interrupts, CtrlCInABashLoopEndsTheRunNotTheLoop) {
  // Ctrl-C sends SIGINT to the whole foreground group: bash and the program
  // it waits for. bash goes on after a command that ended with a status of
  // its own, and stops after one that SIGINT killed (the control, sleep).
  struct loop_case {
    const char* what;
    const char* script;  // "$1" is b5_norm
    std::string out;
    int term_signal;
  };
  const loop_case cases[] = {
      {"a plain loop goes on",
       R"(for f in fifo in.txt; do "$1" "$f" "out-$f"; echo "status $?"; done; echo left)",
       "status 255\nstatus 0\nleft\n", 0},
      {"a loop that tests for 255 stops",
       R"(for f in fifo in.txt; do "$1" "$f" "out-$f"; [ $? -eq 255 ] && break; done; echo left)",
       "left\n", 0},
      {"a command killed by the signal stops the script",
       R"(for f in fifo in.txt; do touch "out-$f"; sleep 10; echo "status $?"; done; echo left)",
       "", SIGINT},
  };
  for (const loop_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    dir.write("b5_stand.txt", table);
    dir.write("in.txt", "abc");
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Held open and never written: a run on the FIFO waits in its read.
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    process_options options;
    options.arguments = {"-c", c.script, "bash", B5_NORM_PATH};
    options.cwd = dir.path();
    options.child_setup = own_process_group;
    options.timeout = std::chrono::seconds(10);
    child_process shell("/bin/bash", options);
    // The run on the FIFO creates its output once its handlers are in place.
    clock_type::time_point launched = clock_type::now();
    while (!fs::exists(dir / "out-fifo") && clock_type::now() - launched < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-shell.pid(), SIGINT);
    process_result result = shell.wait();
    ::close(writer);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.term_signal, c.term_signal);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
