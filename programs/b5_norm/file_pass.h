// The normalization pass over byte files, as the run of b5_norm takes it: each
// step's reads, end tests and writes checked at their places, the progress
// lines on the console.
#pragma once

#include "core/normalize/pass.h"
#include "core/normalize/variant_table.h"
#include "runtime/byte_file.h"

namespace b5_norm {

// Copies `input` from its position to its end into `output`, counting the
// hits of the table's entries in `hits`.
normalize::pass_counts normalize_files(runtime::byte_file& input, runtime::byte_file& output,
                                       const normalize::variant_table& table,
                                       normalize::hit_counts& hits);

// The stack check that a lookup makes on entry.
void check_lookup_stack();

}  // namespace b5_norm
