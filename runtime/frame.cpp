/*
 * Sets up a run and supplies the argument lookups and checks used during it. start_program stores
 * the argument vector that the lookups scan, so it must come first. verify_stack keeps the host's
 * limit after asking once. A failed check ends in fail_program, which does not return.
 */
#include "runtime/frame.h"

#include "runtime/byte_file.h"
#include "runtime/host_io.h"

namespace runtime {
namespace {

int saved_argc = 0;
char** saved_argv = nullptr;
// The stack's limit, asked of the host at the first stack check: finding it
// may cost more than a short run of a program that never checks.
uintptr_t stack_low = 0;
bool stack_low_known = false;

void on_division_fault() {
  fail_program(division_by_zero, division_fault_place);
}

}  // namespace

void start_program(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
  prepare_ends();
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

// Empty elements do not use up n: for "p", "", "a", "b", argument(2) gives "b".
std::string_view argument(int n) {
  for (int i = 1; i < saved_argc; ++i) {
    if (saved_argv[i][0] != '\0' && --n == 0) return saved_argv[i];
  }
  return {};
}

void verify_stack(uint32_t local_bytes, failure_place place) {
  if (!stack_low_known) {
    stack_low = host().stack_low_address();
    stack_low_known = true;
  }
  if (stack_low == 0) return;
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // Clamped to 0, since the unsigned difference would otherwise wrap to a huge room.
  uintptr_t room = here > stack_low ? here - stack_low : 0;
  if (room < static_cast<uintptr_t>(local_bytes) + 512) fail_program(stack_overflow, place);
}

int32_t divide(int32_t dividend, int32_t divisor, failure_place place) {
  if (divisor == 0 || (dividend == INT32_MIN && divisor == -1))
    fail_program(division_by_zero, place);
  return dividend / divisor;
}

int32_t remainder(int32_t dividend, int32_t divisor, failure_place place) {
  // INT32_MIN by -1 stops here too: the quotient overflows, which leaves % undefined in C++.
  if (divisor == 0 || (dividend == INT32_MIN && divisor == -1))
    fail_program(division_by_zero, place);
  return dividend % divisor;
}

double divide_real(double dividend, double divisor, failure_place place) {
  // Negative zero compares equal and stops too; a NaN divisor passes.
  if (divisor == 0.0) fail_program(division_by_zero, place);
  return dividend / divisor;
}

}  // namespace runtime
