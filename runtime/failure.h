// How a run fails and ends: the pending failure of file and console
// operations (io_result) with the checks that stop the run on it, the three
// ends and the failure report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/failure_codes.h"

namespace runtime {

// The failure codes and places are the cores' own; the run-time layer stops
// a run on them.
using core::failure_code;
using enum core::failure_code;
using core::failure_place;
using core::interrupt_status;

// The frame's own places (module 0).
inline constexpr failure_place division_fault_place{0x0000, 0x0001};
// Writing out standard output at the normal end of a run.
inline constexpr failure_place console_end_place{0x0000, 0x0002};

// The pending failure code of file and console operations, 0 while none is
// pending. Operations set it; only a new run starts it at 0 again.
inline uint16_t io_result = 0;

[[noreturn]] void exit_program(int exit_code);
[[noreturn]] void fail_program(uint16_t failure_code, failure_place place);
// The end on a user interrupt: status 255, no report.
[[noreturn]] void end_on_interrupt();

[[noreturn]] void fail_on_io(failure_place place);
// Follows every statement that touches a file or the console.
inline void verify_io(failure_place place) {
  if (io_result != no_failure) [[unlikely]]
    fail_on_io(place);
}

inline void verify_range(int64_t value, int64_t low, int64_t high, failure_place place) {
  if (value < low || value > high) [[unlikely]]
    fail_program(range_check_error, place);
}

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
// Start-up's share: no end begun, no output registered.
void prepare_ends();

struct byte_file;
// Byte files open for writing are written out at every end.
void register_output(byte_file& file);
void unregister_output(byte_file& file);

// "Runtime error NNN at SSSS:OOOO." CR LF.
inline constexpr size_t failure_report_length = 33;
void format_failure_report(uint8_t failure_code, failure_place place,
                           char (&report)[failure_report_length]);

}  // namespace runtime
