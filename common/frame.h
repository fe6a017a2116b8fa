// The program frame: start-up, arguments, the three ends and the checks
// that follow the programs' steps.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/failure_codes.h"
#include "common/failure_place.h"
#include "common/io_state.h"
#include "common/text_file.h"

namespace common {

struct byte_file;

// Standard output as a text stream; opened by start_program.
inline text_file console_output;

// First step of every program.
void start_program(int argc, char** argv);

// Each non-empty element of the argument vector after the program name is
// one argument, bytes unchanged.
int argument_count();
// The n-th argument, counted from 1; empty beyond the count.
std::string_view argument(int n);

[[noreturn]] void exit_program(int exit_code);
[[noreturn]] void fail_program(uint16_t failure_code, failure_place place);
// The end on a user interrupt: status 255, no report.
[[noreturn]] void end_on_interrupt();

// Ends the run on a pending interrupt; called where no host call is under
// way and every buffer is in order.
void poll_interrupt();
// From here on a pending interrupt no longer ends the run: its last step,
// once begun, is finished.
void finish_last_step();
// True once one of the three ends has begun.
bool run_is_ending();
// True while a user interrupt ends the run at once: until the end or the
// last step has begun.
bool interrupt_ends_run();

[[noreturn]] void fail_on_io(failure_place place);
inline void verify_io(failure_place place) {
  if (io_result != 0) [[unlikely]]
    fail_on_io(place);
}

inline void verify_range(int64_t value, int64_t low, int64_t high, failure_place place) {
  if (value < low || value > high) [[unlikely]]
    fail_program(range_check_error, place);
}

// Room on the stack for `local_bytes` plus a reserve of 512 bytes, measured
// from the current frame down to the stack's limit.
void verify_stack(uint32_t local_bytes, failure_place place);

// Signed 32-bit division truncating toward zero; a zero divisor (and the
// overflowing quotient of the most negative value by -1) stops with 200.
int32_t divide(int32_t dividend, int32_t divisor, failure_place place);
int32_t remainder(int32_t dividend, int32_t divisor, failure_place place);
double divide_real(double dividend, double divisor, failure_place place);

// Byte files open for writing are written out at every end.
void register_output(byte_file& file);
void unregister_output(byte_file& file);

}  // namespace common
