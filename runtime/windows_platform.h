// What the Windows host adds to the platform seam, for its tests.
#pragma once

#include <cstdint>

namespace runtime {

// The failure code that the Windows error number `error` gives, on a write
// when `writing` (a broken pipe is a write fault there).
uint16_t windows_failure_code(unsigned long error, bool writing);

}  // namespace runtime
