// The state that all file and console operations share.
#pragma once

#include <cstdint>

namespace common {

// The pending failure code of file and console operations, 0 while none is
// pending. Operations set it; only a new run starts it at 0 again.
inline uint16_t io_result = 0;

// Access code for opening existing byte files: 0 read only, 1 write only,
// 2 read and write.
inline uint8_t file_mode = 2;

}  // namespace common
