// The log "protokol.txt": one line per table entry applied in this run.
#pragma once

#include "normalize/variant_table.h"

namespace normalize {

// Creates "protokol.txt" in the current directory and writes, in table
// order, the entry number (width 4), variant, standard and hit count
// (width 5) of every entry with hits.
void write_replacement_log(const variant_table& table);

}  // namespace normalize
