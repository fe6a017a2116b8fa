// The step of a program at which a failure was detected, shown in the
// failure report as two groups of four hexadecimal digits.
#pragma once

#include <cstdint>

namespace common {

struct failure_place {
  uint16_t place_segment;  // the module
  uint16_t place_offset;   // the step within it
};

// The frame's own places (module 0).
inline constexpr failure_place division_fault_place{0x0000, 0x0001};
// Writing out standard output at the normal end of a run.
inline constexpr failure_place console_end_place{0x0000, 0x0002};

}  // namespace common
