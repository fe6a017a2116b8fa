// The host in use, and the host calls of byte files and text files, each
// made in one place: a pending user interrupt ends the run before the call,
// a call cut short by one ends it after, and a failure becomes io_result.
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

// Opens the existing file `name` with `access_code`, or creates it; gives
// the handle, or -1 with io_result set.
int open_name(const char* name, int access_code, bool create);

// Reads at most `count` bytes; gives how many, 0 at the end, or -1 with
// io_result set.
int64_t read_block(int handle, uint8_t* buffer, size_t count);

struct write_rules {
  // An interrupt may end the run at any point; within a statement it waits
  // while the host takes bytes, so that a statement's text goes out whole.
  bool between_statements;
  // A write that takes nothing is a full disk (false for a device, which
  // may drop what it cannot show).
  bool taking_nothing_fails;
};

// Writes the `held` bytes at the start of `buffer`, going on after partial
// writes until all are out or the host refuses; `held` is left with the
// count that did not go out. Gives the failure code: the host's, disk_full
// when a write took nothing, 0 when everything went out. When an interrupt
// ends the run here, what did not go out stays at the start of `buffer`,
// counted in `held`, for the end to write.
uint16_t write_whole(int handle, uint8_t* buffer, size_t& held, write_rules rules);

}  // namespace runtime
