// Reading the equivalence table from "b5_stand.txt" in the current directory.
#pragma once

#include "core/normalize/variant_table.h"

namespace b5_norm {

// False when the header has no marker line "^$^" or nothing follows it. A
// table of more than 300 entry lines stops the run with 201.
bool load_table(normalize::variant_table& table);

}  // namespace b5_norm
