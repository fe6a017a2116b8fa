// How a run fails and ends: the checks that follow the statements and stop
// the run on what io_result holds, the three ends and the failure report.
// The ends write out what the byte files and the console hold and call the
// host; nothing below calls back into them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/byte_file.h"
#include "runtime/run_state.h"

namespace runtime {

// The frame's own places (module 0).
inline constexpr failure_place division_fault_place{0x0000, 0x0001};
// Writing out standard output at the normal end of a run.
inline constexpr failure_place console_end_place{0x0000, 0x0002};

[[noreturn]] void exit_program(int exit_code);
[[noreturn]] void fail_program(uint16_t failure_code, failure_place place);
// The end on a user interrupt: status 255, no report.
[[noreturn]] void end_on_interrupt();

// The failure stop with the code in io_result at `place`, or the end on
// the interrupt that stopped the statement.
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

// A read and an end test as the programs make them: each a statement of its
// own, followed by verify_io at its place.
inline uint8_t read_checked(byte_file& file, failure_place place) {
  uint8_t byte = 0;
  read_byte(file, byte);
  verify_io(place);
  return byte;
}
inline bool at_end_checked(byte_file& file, failure_place place) {
  bool end = at_end(file);
  verify_io(place);
  return end;
}

// From here on a user interrupt no longer ends the run: its last step, once
// begun, is finished.
void finish_last_step();
// Start-up's share: no end begun, no byte file open.
void prepare_ends();

// "Runtime error NNN at SSSS:OOOO." CR LF.
inline constexpr size_t failure_report_length = 33;
void format_failure_report(uint8_t failure_code, failure_place place,
                           char (&report)[failure_report_length]);

}  // namespace runtime
