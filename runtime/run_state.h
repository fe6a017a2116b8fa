// What the file and console operations leave for the checks and ends above
// them: the pending failure code (io_result) and the stage of the run, which
// says whether a user interrupt still ends it. Plain data: an operation sets
// it and returns, the check after the statement acts on it, and so nothing
// below the ends of the run calls up into them.
#pragma once

#include <cstdint>

#include "core/failure_codes.h"

namespace runtime {

// The failure codes and places are the cores' own; the run-time layer stops
// a run on them.
using core::failure_code;
using enum core::failure_code;
using core::failure_place;
using core::interrupt_status;

// The pending failure code of file and console operations, 0 while none is
// pending. Operations set it; only a new run starts it at 0 again.
inline uint16_t io_result = 0;

// io_result once a user interrupt has stopped an operation: the check after
// the statement ends the run with status 255 and no report. Above every
// failure code (they fit a byte). From then on no operation calls the host.
inline constexpr uint16_t stopped_by_interrupt = 0x100;

enum class run_stage : uint8_t {
  running,    // a user interrupt ends the run
  last_step,  // the last step has begun: it is finished whatever comes
  ending,     // one of the three ends is under way
};
// A user interrupt ends the run while it is running: until its last step
// or its end has begun.
inline run_stage stage = run_stage::running;

}  // namespace runtime
