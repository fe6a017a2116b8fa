// Host errors translated into the system's error numbers, which are what
// the programs report as failure codes.
#pragma once

#include <cstdint>

namespace common {

enum class io_direction : uint8_t { open, read, write, other };

// ENOENT gives 2 here; where the file's directory is missing as well,
// `open_failure_code` makes it 3.
uint16_t system_error_number(int host_error, io_direction direction);

// The failure code of an open or create of `name` that failed with `host_error`.
uint16_t open_failure_code(const char* name, int host_error);

}  // namespace common
