// The conversion pass over byte files, as the run of b5_norm takes it: each
// step's reads, end tests and writes checked at their places, the progress
// lines on the console.
#pragma once

#include "core/normalize/conversion_core.h"
#include "core/normalize/variant_table.h"
#include "runtime/byte_file.h"

namespace normalize {

// Copies `input` from its position to its end into `output`, counting the
// hits of the table's entries in `hits`.
pass_counts convert(runtime::byte_file& input, runtime::byte_file& output,
                    const variant_table& table, hit_counts& hits);

// The stack check that a lookup makes on entry.
void check_lookup_stack();

}  // namespace normalize
