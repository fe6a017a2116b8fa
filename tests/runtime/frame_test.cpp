// The program frame: arguments, the three ends with the failure report,
// the checks, and the checked division; on the in-memory host, and on the
// real one where a real signal or the real stack is the point.
#include <climits>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "runtime/byte_file.h"
#include "runtime/failure.h"
#include "tests/support/data_files.h"
#include "tests/support/fake_host_test.h"

namespace {

using namespace runtime;
using test_support::call_kind;
using test_support::fault;
using test_support::run_to_end;
using test_support::visible;

class frame : public fake_host_test {};

TEST_F(frame, ArgumentsAreTheNonEmptyElementsUnchanged) {
  struct argument_case {
    std::vector<std::string> given;
    std::vector<std::string> arguments;
  };
  const argument_case cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"a"}, {"a"}},
      {{"", "a b", "", "\"c", "\t"}, {"a b", "\"c", "\t"}},
      {{"\xA4\x40.txt", "x"}, {"\xA4\x40.txt", "x"}},
  };
  for (const argument_case& c : cases) {
    start(c.given);
    ASSERT_EQ(argument_count(), static_cast<int>(c.arguments.size()));
    for (size_t i = 0; i < c.arguments.size(); ++i)
      EXPECT_EQ(argument(static_cast<int>(i) + 1), c.arguments[i]);
    EXPECT_EQ(argument(static_cast<int>(c.arguments.size()) + 1), "");
    EXPECT_EQ(argument(static_cast<int>(c.arguments.size()) + 5), "");
  }
}

TEST(failure_report, HasItsFixedForm) {
  struct report_case {
    uint8_t code;
    failure_place place;
    const char* text;
  };
  const report_case cases[] = {
      {2, {0x0002, 0x0003}, "Runtime error 002 at 0002:0003.\r\n"},
      {106, {0xABCD, 0x00EF}, "Runtime error 106 at ABCD:00EF.\r\n"},
      {255, {0xFFFF, 0x1000}, "Runtime error 255 at FFFF:1000.\r\n"},
  };
  for (const report_case& c : cases) {
    char report[failure_report_length];
    format_failure_report(c.code, c.place, report);
    EXPECT_EQ(visible(std::string(report, failure_report_length)), visible(c.text));
  }
}

std::string report(int code, failure_place place) {
  char text[failure_report_length];
  format_failure_report(static_cast<uint8_t>(code), place, text);
  return std::string(text, failure_report_length);
}

TEST_F(frame, FailureReportFollowsEverythingTheConsoleHeld) {
  start_redirected();
  ASSERT_EQ(console_output.kind, stream_kind::disk);
  std::string text(200, 'x');  // one block goes out at once, the rest is held
  write_string(console_output, text, 0);
  end_write(console_output);
  EXPECT_EQ(fake.standard_output().size(), 128u);
  size_t before = fake.mark();
  EXPECT_EQ(run_to_end([] { fail_program(5, {0x0001, 0x0002}); }), 5);
  EXPECT_EQ(visible(fake.standard_output()), visible(text + report(5, {1, 2})));
  // The signal handlers are put back before the report is written.
  const auto& calls = fake.calls();
  size_t restored = calls.size();
  size_t last_write = 0;
  for (size_t i = before; i < calls.size(); ++i) {
    if (calls[i].kind == call_kind::restore && restored == calls.size()) restored = i;
    if (calls[i].kind == call_kind::write) last_write = i;
  }
  EXPECT_LT(restored, last_write);
}

TEST_F(frame, EveryEndWritesOutTheConsoleAndOnlyAFailureReports) {
  for (const program_end& c : program_ends) {
    SCOPED_TRACE(c.what);
    start_redirected();
    size_t before = fake.standard_output().size();
    write_string(console_output, "held", 0);
    end_line(console_output);
    EXPECT_EQ(fake.standard_output().size(), before) << "a disk stream holds short text";
    EXPECT_EQ(run_to_end(c.end), c.status);
    EXPECT_EQ(visible(fake.standard_output().substr(before)),
              visible("held\r\n" + (c.reports ? report(7, {1, 2}) : "")));
  }
}

TEST_F(frame, InterruptSeenAtAConsoleWriteEndsWith255AfterWritingTheText) {
  write_string(console_output, "shown", 0);
  fake.set_interrupt_pending(true);
  EXPECT_EQ(run_statement([] { end_write(console_output); }), 255);
  EXPECT_EQ(fake.standard_output(), "shown");
}

TEST_F(frame, InterruptedConsoleWriteWithinAStatementStillEndsTheRun) {
  // A blocked write cut off by the signal: waiting for the statement's end
  // could wait forever on a reader that has stopped reading.
  fake.inject(fault{.kind = call_kind::write, .handle = 1, .cut_short = true});
  EXPECT_EQ(run_statement([] { write_string(console_output, std::string(200, 'x'), 0); }), 255);
  // The block that the cut-off write held still goes out at the end.
  EXPECT_EQ(fake.standard_output(), std::string(text_buffer_size, 'x'));
}

// Once the last step has begun, a call that an interrupt cut short is made
// again, and the run finishes.
TEST_F(frame, InterruptedCallDuringTheLastStepIsMadeAgain) {
  finish_last_step();
  fake.inject(fault{.kind = call_kind::write, .handle = 1, .cut_short = true});
  write_string(console_output, "last", 0);
  end_write(console_output);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(fake.standard_output(), "last");
  EXPECT_EQ(run_to_end([] { exit_program(0); }), 0);
}

TEST_F(frame, InterruptedReadEndsWith255) {
  fake.add_file("pipe", "", test_support::node_kind::stream);
  fake.inject(fault{.kind = call_kind::read, .cut_short = true});
  static byte_file in;
  bind_name(in, "pipe");
  open_read(in);
  uint8_t byte = 0;
  EXPECT_EQ(run_statement([&] { read_byte(in, byte); }), 255);
  EXPECT_EQ(fake.standard_output(), "");
}

TEST_F(frame, FailuresWhileEndingAfterAFailureOrInterruptChangeNothing) {
  fake.inject(
      fault{.kind = call_kind::write, .failure = disk_full, .handle = 1, .from_then_on = true});
  for (const program_end& c : program_ends) {
    if (c.status == 0) continue;
    SCOPED_TRACE(c.what);
    start_redirected();
    write_string(console_output, "lost", 0);
    EXPECT_EQ(run_to_end(c.end), c.status);
  }
  EXPECT_EQ(fake.standard_output(), "");
}

// What the run printed last is lost: a normal end is then no success.
TEST_F(frame, FailedWriteOutAtTheNormalEndEndsWithItsCode) {
  start_redirected();
  fake.inject(fault{.kind = call_kind::write, .failure = disk_full, .handle = 1});
  write_string(console_output, "lost", 0);
  EXPECT_EQ(run_to_end([] { exit_program(0); }), 101);
  EXPECT_EQ(fake.standard_output(), report(101, console_end_place));

  // Where nothing reaches standard output, the status still tells.
  start_redirected();
  fake.clear_faults();
  fake.standard_output().clear();
  fake.inject(
      fault{.kind = call_kind::write, .failure = write_fault, .handle = 1, .from_then_on = true});
  write_string(console_output, "lost", 0);
  EXPECT_EQ(run_to_end([] { exit_program(0); }), 160);
  EXPECT_EQ(fake.standard_output(), "");

  // An interrupt that cut the write-out short ends the run as interrupted.
  start_redirected();
  fake.clear_faults();
  fake.standard_output().clear();
  fake.inject(fault{.kind = call_kind::write, .handle = 1, .cut_short = true});
  write_string(console_output, "lost", 0);
  EXPECT_EQ(run_to_end([] { exit_program(0); }), 255);
  EXPECT_EQ(fake.standard_output(), "");
}

TEST_F(frame, VerifyIoStopsWithThePendingCodeAtThePlace) {
  EXPECT_EQ(run_to_end([] { verify_io({1, 1}); }), -1);
  io_result = 100;
  EXPECT_EQ(run_to_end([] { verify_io({0x0001, 0x0003}); }), 100);
  EXPECT_EQ(fake.standard_output(), report(100, {1, 3}));
}

TEST_F(frame, VerifyRangeIsInclusiveAndStopsWith201) {
  struct range_case {
    int64_t value, low, high;
    bool fits;
  };
  const range_case cases[] = {
      {5, 5, 5, true},
      {0x80, 0x80, 0xFF, true},
      {0x7F, 0x80, 0xFF, false},
      {256, 0, 255, false},
      {INT32_MIN, INT32_MIN, INT32_MAX, true},
      {-1, 0, 65535, false},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.value);
    fake.standard_output().clear();
    int status = run_to_end([&] { verify_range(c.value, c.low, c.high, {1, 0x10}); });
    EXPECT_EQ(status, c.fits ? -1 : 201);
    EXPECT_EQ(fake.standard_output(), c.fits ? "" : report(201, {1, 0x10}));
  }
}

TEST_F(frame, VerifyStackMeasuresFromTheStackLimit) {
  // The frame, not a local: with AddressSanitizer's fake stacks a local
  // may live elsewhere.
  auto address = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  fake.set_stack_low_address(address - 64 * 1024);
  start();
  EXPECT_EQ(run_to_end([] { verify_stack(16 * 1024, {3, 0x0A}); }), -1);
  EXPECT_EQ(run_to_end([] { verify_stack(64 * 1024, {3, 0x0A}); }), 202);
  EXPECT_EQ(fake.standard_output(), report(202, {3, 0x0A}));
}

TEST_F(frame, DivisionTruncatesTowardZero) {
  struct division_case {
    int32_t dividend, divisor, quotient, remainder;
  };
  const division_case cases[] = {
      {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {7, 2, 3, 1}, {INT32_MIN, 1, INT32_MIN, 0},
  };
  for (const division_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dividend) + " / " + std::to_string(c.divisor));
    EXPECT_EQ(divide(c.dividend, c.divisor, {1, 1}), c.quotient);
    EXPECT_EQ(remainder(c.dividend, c.divisor, {1, 1}), c.remainder);
  }
}

TEST_F(frame, DivisionByZeroStopsWith200AtItsPlace) {
  const std::function<void()> divisions[] = {
      [] {
        divide(1000, 0, {2, 0x20});
      },
      [] {
        remainder(1000, 0, {2, 0x20});
      },
      [] {
        divide(INT32_MIN, -1, {2, 0x20});
      },
      [] {
        divide_real(1.0, 0.0, {2, 0x20});
      },
  };
  for (const auto& division : divisions) {
    fake.standard_output().clear();
    EXPECT_EQ(run_to_end(division), 200);
    EXPECT_EQ(fake.standard_output(), report(200, {2, 0x20}));
  }
  fake.standard_output().clear();
  ASSERT_NE(fake.division_fault_handler, nullptr);
  EXPECT_EQ(run_to_end(fake.division_fault_handler), 200);
  EXPECT_EQ(fake.standard_output(), report(200, division_fault_place));
}

// On the real host, in a child process.
char program_name[] = "prog";
char* real_argv[] = {program_name, nullptr};

void start_on_real_host() {
  use_platform(nullptr);
  start_program(1, real_argv);
}

// The processor's division fault: a signal on POSIX hosts; Windows raises
// no signal for it, so there it is a real division by zero.
void raise_division_fault() {
#if defined(_WIN32)
  volatile int32_t dividend = 1;
  volatile int32_t divisor = 0;
  volatile int32_t quotient = dividend / divisor;
  (void)quotient;
#else
  std::raise(SIGFPE);
#endif
}

TEST(frame_on_real_host, ProcessorDivisionFaultStopsWith200) {
  EXPECT_EXIT(
      {
        start_on_real_host();
        raise_division_fault();
      },
      ::testing::ExitedWithCode(200), "");
}

TEST(frame_on_real_host, StackCheckUsesTheRealStack) {
  EXPECT_EXIT(
      {
        start_on_real_host();
        verify_stack(4096, {3, 0x0A});
        exit_program(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        start_on_real_host();
        verify_stack(1u << 30, {3, 0x0A});
        exit_program(0);
      },
      ::testing::ExitedWithCode(202), "");
}

}  // namespace
