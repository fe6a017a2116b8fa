// What the Linux host adds to the platform seam, for its tests: the host's
// error numbers as the programs' failure codes.
#pragma once

#include <cstdint>

namespace runtime {

enum class io_direction : uint8_t { open, read, write, other };

// ENOENT gives file_not_found here; where the file's directory is missing
// as well, `open_failure_code` makes it path_not_found.
uint16_t posix_failure_code(int host_error, io_direction direction);

// The failure code of an open or create of `name` that failed with `host_error`.
uint16_t open_failure_code(const char* name, int host_error);

}  // namespace runtime
