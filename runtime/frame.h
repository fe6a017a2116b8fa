// The program frame: start-up, the arguments, standard output as a text
// stream, and the checks of the stack and of division. The ends of a run and
// the checks on io_result are in failure.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/failure.h"
#include "runtime/text_file.h"

namespace runtime {

// Standard output as a text stream; opened by start_program.
inline text_file console_output;

// First step of every program.
void start_program(int argc, char** argv);

// Each non-empty element of the argument vector after the program name is
// one argument, bytes unchanged.
int argument_count();
// The n-th argument, counted from 1; empty beyond the count.
std::string_view argument(int n);

// Room on the stack for `local_bytes` plus a reserve of 512 bytes, measured
// from the current frame down to the stack's limit.
void verify_stack(uint32_t local_bytes, failure_place place);

// Signed 32-bit division truncating toward zero; a zero divisor (and the
// overflowing quotient of the most negative value by -1) stops with 200.
int32_t divide(int32_t dividend, int32_t divisor, failure_place place);
int32_t remainder(int32_t dividend, int32_t divisor, failure_place place);
double divide_real(double dividend, double divisor, failure_place place);

// The checks that the cores make, as the programs make them: a failed one
// stops the run, so each that returns has passed.
struct frame_checks {
  static bool range(int64_t value, int64_t low, int64_t high, failure_place place) {
    verify_range(value, low, high, place);
    return true;
  }
  static bool quotient(double dividend, double divisor, failure_place place, double& result) {
    result = divide_real(dividend, divisor, place);
    return true;
  }
};

}  // namespace runtime
