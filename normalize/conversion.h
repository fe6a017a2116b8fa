// The conversion pass: single bytes copied, each pair replaced by its
// standard form where the table lists it, a progress line on the console
// after every thousand input bytes.
#pragma once

#include <cstdint>

#include "common/byte_file.h"
#include "normalize/conversion_core.h"
#include "normalize/variant_table.h"

namespace normalize {

// Copies `input` from its position to its end into `output`. A lead byte
// with no byte after it gets "?" as its trail byte.
pass_counts convert(common::byte_file& input, common::byte_file& output, variant_table& table);

}  // namespace normalize
