// What a failed step is named by: the failure code (the number of what went
// wrong, written in the failure report and used as the exit status) and the
// failure place (the step at which it was found). The programs and the
// library share them; how a run stops on one is the run-time layer's.
#pragma once

#include <cstdint>

namespace core {

// What made a run fail.
enum failure_code : uint16_t {
  no_failure = 0,
  // The system's error numbers.
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  out_of_memory = 8,
  invalid_access_code = 12,
  // The run-time layer's own.
  read_past_end = 100,
  disk_full = 101,
  file_not_bound = 102,
  file_not_open = 103,
  not_open_for_input = 104,
  not_open_for_output = 105,
  // Device failures: 150 plus the device's error number.
  write_protected = 150,
  drive_not_ready = 152,
  write_fault = 160,
  read_fault = 161,
  general_failure = 162,
  // The checks of the frame.
  division_by_zero = 200,
  range_check_error = 201,
  stack_overflow = 202,
};

// The exit status of a run ended by a user interrupt; it writes no report.
inline constexpr int interrupt_status = 255;

// The step at which a failure was detected, shown in the report as two
// groups of four hexadecimal digits.
struct failure_place {
  uint16_t place_segment;  // the module
  uint16_t place_offset;   // the step within it
};

}  // namespace core
