#include "common/frame.h"

#include <cstring>

#include "common/byte_file.h"
#include "common/failure_report.h"
#include "common/platform.h"

namespace common {
namespace {

int saved_argc = 0;
char** saved_argv = nullptr;
bool ending = false;
bool finishing = false;  // the last step has begun: interrupts wait for the end
// The stack's limit, asked of the host at the first stack check: finding it
// may cost more than a short run of a program that never checks.
uintptr_t stack_low = 0;
bool stack_low_known = false;

constexpr size_t output_capacity = 8;
byte_file* outputs[output_capacity] = {};

void on_division_fault() {
  fail_program(division_by_zero, division_fault_place);
}

enum class end_kind : uint8_t { normal, failure, interrupt };

// The ending steps shared by the three ends.
[[noreturn]] void end_run(end_kind kind, int exit_code, failure_place place) {
  ending = true;
  // Bytes given to byte files go out first; failures here change nothing.
  for (byte_file* file : outputs) {
    if (file != nullptr) write_out(*file);
  }
  uint16_t pending = io_result;
  if (console_output.state == text_state::open_for_output) close_text(console_output);
  if (kind == end_kind::normal && pending == no_failure && io_result != no_failure) {
    // What the run printed last did not reach standard output: that is no
    // success. Where an interrupt cut the write-out short, the run ends as
    // interrupted.
    if (host().interrupt_pending()) {
      kind = end_kind::interrupt;
      exit_code = interrupt_status;
    } else {
      kind = end_kind::failure;
      exit_code = io_result & 0xFF;
      place = console_end_place;
    }
  }
  host().restore();
  if (kind == end_kind::failure) {
    char report[failure_report_length];
    format_failure_report(static_cast<uint8_t>(exit_code), place, report);
    size_t done = 0;
    while (done < failure_report_length) {
      host_result put = host().write(1, reinterpret_cast<const uint8_t*>(report) + done,
                                     failure_report_length - done);
      // A byte that cannot be written is passed over.
      done += put.failure != no_failure || put.value <= 0 ? 1 : static_cast<size_t>(put.value);
    }
  }
  host().end_process(exit_code);
  __builtin_unreachable();
}

}  // namespace

void start_program(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
  ending = false;
  finishing = false;
  std::memset(outputs, 0, sizeof outputs);
  host().start(on_division_fault);
  stack_low_known = false;
  io_result = 0;
  file_mode = 2;
  bind_name(console_output, "");
  create_text(console_output);
}

int argument_count() {
  int count = 0;
  for (int i = 1; i < saved_argc; ++i) {
    if (saved_argv[i][0] != '\0') ++count;
  }
  return count;
}

std::string_view argument(int n) {
  for (int i = 1; i < saved_argc; ++i) {
    if (saved_argv[i][0] != '\0' && --n == 0) return saved_argv[i];
  }
  return {};
}

void exit_program(int exit_code) {
  end_run(end_kind::normal, exit_code & 0xFF, {});
}

void fail_program(uint16_t failure_code, failure_place place) {
  end_run(end_kind::failure, failure_code & 0xFF, place);
}

void fail_on_io(failure_place place) {
  fail_program(io_result, place);
}

void end_on_interrupt() {
  end_run(end_kind::interrupt, interrupt_status, {});
}

void poll_interrupt() {
  if (interrupt_ends_run() && host().interrupt_pending()) end_on_interrupt();
}

bool interrupt_ends_run() {
  return !ending && !finishing;
}

void finish_last_step() {
  finishing = true;
}

bool run_is_ending() {
  return ending;
}

void verify_stack(uint32_t local_bytes, failure_place place) {
  if (!stack_low_known) {
    stack_low = host().stack_low_address();
    stack_low_known = true;
  }
  if (stack_low == 0) return;
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t room = here > stack_low ? here - stack_low : 0;
  if (room < static_cast<uintptr_t>(local_bytes) + 512) fail_program(stack_overflow, place);
}

int32_t divide(int32_t dividend, int32_t divisor, failure_place place) {
  if (divisor == 0 || (dividend == INT32_MIN && divisor == -1))
    fail_program(division_by_zero, place);
  return dividend / divisor;
}

int32_t remainder(int32_t dividend, int32_t divisor, failure_place place) {
  if (divisor == 0 || (dividend == INT32_MIN && divisor == -1))
    fail_program(division_by_zero, place);
  return dividend % divisor;
}

double divide_real(double dividend, double divisor, failure_place place) {
  if (divisor == 0.0) fail_program(division_by_zero, place);
  return dividend / divisor;
}

void register_output(byte_file& file) {
  for (byte_file*& slot : outputs) {
    if (slot == &file) return;
  }
  for (byte_file*& slot : outputs) {
    if (slot == nullptr) {
      slot = &file;
      return;
    }
  }
}

void unregister_output(byte_file& file) {
  for (byte_file*& slot : outputs) {
    if (slot == &file) slot = nullptr;
  }
}

}  // namespace common
