/*
 * Clears what an earlier scan left; a stop_flag still set would end scan after its first step.
 */
#include "core/detect/scan.h"

#include <cstring>

namespace detect {

void start_counts(detect_counts& counts) {
  std::memset(counts.lead_count, 0, sizeof counts.lead_count);
  std::memset(counts.trail_count, 0, sizeof counts.trail_count);
  counts.total_bytes = 0;
  counts.pair_count = 0;
  counts.stop_flag = false;
}

}  // namespace detect
