// The log "protokol.txt": one line per table entry applied in this run.
#pragma once

#include "core/normalize/variant_table.h"

namespace b5_norm {

// Creates "protokol.txt" in the current directory and writes the lines of
// log_lines.h into it.
void write_replacement_log(const normalize::variant_table& table,
                           const normalize::hit_counts& hits);

}  // namespace b5_norm
