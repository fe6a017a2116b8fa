// The failure report line: "Runtime error NNN at SSSS:OOOO." CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/failure_place.h"

namespace common {

inline constexpr size_t failure_report_length = 33;

void format_failure_report(uint8_t failure_code, failure_place place,
                           char (&report)[failure_report_length]);

}  // namespace common
