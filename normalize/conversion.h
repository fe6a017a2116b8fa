// The conversion pass: single bytes copied, each pair replaced by its
// standard form where the table lists it, a progress line on the console
// after every thousand input bytes.
#pragma once

#include <cstdint>

#include "common/byte_file.h"
#include "normalize/variant_table.h"

namespace normalize {

struct pass_counts {
  int64_t byte_count = 0;      // input bytes read: single, lead and trail bytes
  int64_t progress_count = 0;  // progress lines written

  // The count at which the next progress line is due: progress_count is
  // below byte_count div 1000 exactly when byte_count has reached it.
  int64_t next_progress() const { return (progress_count + 1) * 1000; }
};

// Copies `input` from its position to its end into `output`. A lead byte
// with no byte after it gets "?" as its trail byte.
pass_counts convert(common::byte_file& input, common::byte_file& output, variant_table& table);

}  // namespace normalize
