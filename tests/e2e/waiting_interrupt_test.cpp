// SIGINT, SIGTERM and SIGHUP while the programs wait: reading a FIFO or a
// terminal that gives nothing, opening a FIFO that no one writes to,
// writing to a FIFO or a terminal that no one reads, and the same FIFOs
// busy. Every run ends with 255 and no report, and in time: also when the
// signal comes just before the call begins to wait (raised there by a
// preloaded shim), where it used to be lost.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/subprocess.h"

namespace {

using namespace test_support;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// Longer than any end takes, far shorter than a wait for ever.
constexpr milliseconds in_time{2000};

// The child takes the stop signals by default, whatever the test inherited.
void default_stop_signals() {
  for (int signal : stop_signals)
    ::signal(signal, SIG_DFL);
}

// Bytes left in a FIFO or terminal by a run go before the next one.
void drain(int handle) {
  char bytes[65536];
  while (::read(handle, bytes, sizeof bytes) > 0) {
  }
}

// A terminal that no one types on and no one reads: its other end.
struct terminal {
  int master = -1;
  std::string name;
  terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    name = ::ptsname(master);
  }
  ~terminal() {
    if (master >= 0) ::close(master);
  }
};

// The directory of the runs: the table, a large input, two FIFOs and a
// terminal, with the ends the test holds.
struct waiting_places {
  temp_dir dir;
  std::string in_fifo = (dir / "in.fifo").string();
  std::string out_fifo = (dir / "out.fifo").string();
  std::string lonely_fifo = (dir / "lonely.fifo").string();  // never opened by the test
  int in_writer = -1;                                        // held open and written only when busy
  int out_reader = -1;                                       // held open and read only when busy
  terminal tty;

  waiting_places() {
    dir.write("b5_stand.txt", "^$^\r\n" + two_variant_entries);
    std::string input;
    while (input.size() < 16'000'000)
      input += "plain text and \xBC\xDB\xB6\x7E pairs\r\n";
    dir.write("in.txt", input);
    for (const std::string& fifo : {in_fifo, out_fifo, lonely_fifo})
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    in_writer = ::open(in_fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    out_reader = ::open(out_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~waiting_places() {
    ::close(in_writer);
    ::close(out_reader);
  }
};

enum class traffic { none, feed_input, drain_output };

struct waiting_case {
  const char* what;
  bool on_terminal;  // left out where no terminal can be made
  const char* program;
  std::function<std::vector<std::string>(const waiting_places&)> arguments;
  traffic busy;
  // The call and the file at which the shim raises the signal.
  const char* shim_call;
  std::function<std::string(const waiting_places&)> shim_name;
};

const waiting_case waiting_cases[] = {
    {"enc_detect reading an idle FIFO", false, ENC_DETECT_PATH,
     [](const waiting_places&) { return std::vector<std::string>{"in.fifo"}; }, traffic::none,
     "read", [](const waiting_places&) { return "in.fifo"; }},
    {"enc_detect reading a busy FIFO", false, ENC_DETECT_PATH,
     [](const waiting_places&) { return std::vector<std::string>{"in.fifo"}; }, traffic::feed_input,
     nullptr, nullptr},
    {"enc_detect opening a FIFO no one writes to", false, ENC_DETECT_PATH,
     [](const waiting_places&) { return std::vector<std::string>{"lonely.fifo"}; }, traffic::none,
     "open", [](const waiting_places&) { return "lonely.fifo"; }},
    {"enc_detect reading an idle terminal", true, ENC_DETECT_PATH,
     [](const waiting_places& at) { return std::vector<std::string>{at.tty.name}; }, traffic::none,
     "read", [](const waiting_places& at) { return at.tty.name; }},
    {"b5_norm reading an idle FIFO", false, B5_NORM_PATH,
     [](const waiting_places&) {
       return std::vector<std::string>{"in.fifo", "out.txt"};
     },
     traffic::none, "read", [](const waiting_places&) { return "in.fifo"; }},
    {"b5_norm writing to an idle FIFO", false, B5_NORM_PATH,
     [](const waiting_places&) {
       return std::vector<std::string>{"in.txt", "out.fifo"};
     },
     traffic::none, "write", [](const waiting_places&) { return "out.fifo"; }},
    {"b5_norm writing to a busy FIFO", false, B5_NORM_PATH,
     [](const waiting_places&) {
       return std::vector<std::string>{"in.txt", "out.fifo"};
     },
     traffic::drain_output, nullptr, nullptr},
    {"b5_norm writing to an idle terminal", true, B5_NORM_PATH,
     [](const waiting_places& at) {
       return std::vector<std::string>{"in.txt", at.tty.name};
     },
     traffic::none, "write", [](const waiting_places& at) { return at.tty.name; }},
};

// Feeds the input FIFO or drains the output FIFO while `on` holds.
class traffic_thread {
 public:
  traffic_thread(const waiting_places& at, traffic kind) {
    if (kind == traffic::none) return;
    thread_ = std::thread([this, &at, kind] {
      const std::string chunk(4096, 'q');  // single bytes: enc_detect's scan never stops
      char bytes[65536];
      while (on_) {
        ssize_t moved = kind == traffic::feed_input
                            ? ::write(at.in_writer, chunk.data(), chunk.size())
                            : ::read(at.out_reader, bytes, sizeof bytes);
        if (moved <= 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  ~traffic_thread() {
    on_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> on_{true};
  std::thread thread_;
};

// The signals that `pid` catches, from /proc.
uint64_t caught_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

bool catches_stop_signals(pid_t pid) {
  uint64_t caught = caught_signals(pid);
  for (int signal : stop_signals) {
    if ((caught & (uint64_t{1} << (signal - 1))) == 0) return false;
  }
  return true;
}

struct ended_run {
  process_result result;
  milliseconds took{};  // from the signal to the end
};

// Runs the case's program, sends `signal` once its handlers are in place
// and `delay` has passed, and waits for the end.
ended_run interrupt_run(const waiting_places& at, const waiting_case& c, int signal,
                        std::chrono::microseconds delay, std::vector<std::string> environment) {
  drain(at.out_reader);
  if (at.tty.master >= 0) drain(at.tty.master);
  process_options options;
  options.arguments = c.arguments(at);
  options.cwd = at.dir.path();
  options.child_setup = default_stop_signals;
  options.environment = std::move(environment);
  options.timeout = std::chrono::seconds(15);
  child_process child(c.program, options);
  clock_type::time_point launched = clock_type::now();
  while (!catches_stop_signals(child.pid()) &&
         clock_type::now() - launched < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  std::this_thread::sleep_for(delay);
  clock_type::time_point sent = clock_type::now();
  child.send(signal);
  ended_run ended;
  ended.result = child.wait();
  ended.took = std::chrono::duration_cast<milliseconds>(clock_type::now() - sent);
  return ended;
}

std::string outcome(const ended_run& ended) {
  const process_result& r = ended.result;
  std::string text = "status " + std::to_string(r.exit_status);
  if (r.term_signal != 0) text += ", killed by signal " + std::to_string(r.term_signal);
  if (r.timed_out) text += ", timed out";
  if (r.out.find("Runtime error") != std::string::npos) text += ", a failure report";
  return text + ", ended " + std::to_string(ended.took.count()) + " ms after the signal";
}

bool ended_as_interrupted(const ended_run& ended) {
  return ended.result.exit_status == 255 && ended.result.term_signal == 0 &&
         ended.result.out.find("Runtime error") == std::string::npos && ended.took < in_time;
}

TEST(interrupts, ASignalJustBeforeACallWaitsStillEndsTheRun) {
  waiting_places at;
  int n = 0;
  for (const waiting_case& c : waiting_cases) {
    if (c.shim_call == nullptr || (c.on_terminal && at.tty.name.empty())) continue;
    SCOPED_TRACE(c.what);
    int signal = stop_signals[n++ % 3];
    // The shim raises the signal inside the call; the test sends none.
    ended_run ended = interrupt_run(
        at, c, 0, {},
        {"LD_PRELOAD=" SIGNAL_WINDOW_SHIM_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
         "SHIM_CALL=" + std::string(c.shim_call), "SHIM_NAME=" + c.shim_name(at),
         "SHIM_SIGNAL=" + std::to_string(signal)});
    EXPECT_TRUE(ended_as_interrupted(ended)) << outcome(ended);
  }
}

TEST(interrupts, SignalsAtRandomMomentsEndEveryWaitingRunInTime) {
  waiting_places at;
  std::mt19937 engine(2027);
  int trials = 0;
  milliseconds worst{0};
  for (const waiting_case& c : waiting_cases) {
    if (c.on_terminal && at.tty.name.empty()) continue;
    SCOPED_TRACE(c.what);
    if (c.busy != traffic::feed_input) drain(at.in_writer);
    traffic_thread busy(at, c.busy);
    int failed = 0;
    for (int run = 0; run < 45 && failed < 3; ++run) {
      int signal = stop_signals[run % 3];
      // From start-up to long after the call began to wait.
      auto delay =
          std::chrono::microseconds(run % 5 == 4 ? 3000 + engine() % 20000 : engine() % 1500);
      ended_run ended = interrupt_run(at, c, signal, delay, {});
      ++trials;
      worst = std::max(worst, ended.took);
      if (!ended_as_interrupted(ended)) ++failed;
      EXPECT_TRUE(ended_as_interrupted(ended))
          << strsignal(signal) << " after " << delay.count() << " us: " << outcome(ended);
    }
  }
  std::printf("%d runs interrupted, the slowest ended %lld ms after its signal\n", trials,
              static_cast<long long>(worst.count()));
}

}  // namespace
