// The host in use, and the host calls of byte files and text files, each
// made in one place. A failure becomes io_result; a user interrupt that
// ends the run stops the call (before it, or after it cut the call short)
// with io_result set to stopped_by_interrupt, and the check after the
// statement ends the run. Nothing here ends the run itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform.h"

namespace runtime {

// The platform in use: the real host unless a test installed another.
platform& host();
// Installs `replacement` (nullptr puts back the real host); gives the old one.
platform* use_platform(platform* replacement);
// The real host, defined by the platform file that the build chose.
platform& real_host();

// Where a user interrupt ends the run and one is pending: io_result :=
// stopped_by_interrupt, and true. The place to act on an interrupt where a
// statement ends without a host call.
bool stop_on_interrupt();

// Opens the existing file `name` with `access_code`, or creates it; gives
// the handle, or -1 with io_result set.
int open_name(const char* name, int access_code, bool create);

// Reads at most `count` bytes; gives how many, 0 at the end, or -1 with
// io_result set.
int64_t read_block(int handle, uint8_t* buffer, size_t count);

struct write_rules {
  // An interrupt may stop the write at any point; within a statement it
  // waits while the host takes bytes, so that a statement's text goes out
  // whole.
  bool between_statements;
  // A write that takes nothing is a full disk (false for a device, which
  // may drop what it cannot show).
  bool taking_nothing_fails;
};

// Writes the `held` bytes at the start of `buffer`, going on after partial
// writes until all are out or the host refuses; `held` is left with the
// count that did not go out. Gives the failure code: the host's, disk_full
// when a write took nothing, 0 when everything went out, or
// stopped_by_interrupt when a user interrupt stopped it: what did not go
// out is then at the start of `buffer`, counted in `held`, for the end of
// the run to write.
uint16_t write_whole(int handle, uint8_t* buffer, size_t& held, write_rules rules);

}  // namespace runtime
