// The lines of the log "protokol.txt": for each entry applied in the run, in
// table order, the entry number (width 4), a blank, the variant, a blank, the
// standard form, a blank and the hit count (width 5), each line one write
// statement.
#pragma once

#include "core/normalize/places.h"
#include "core/normalize/variant_table.h"

namespace normalize {

// Writes the lines through `text`, which gives write_integer(value, width),
// write_char(character), write_string(bytes) and end_line(place).
template <class text_out>
void write_log_lines(text_out& text, const variant_table& table, const hit_counts& hits) {
  for (int number = 1; number <= table.entry_count; ++number) {
    int64_t count = hits.hit_count[number - 1];
    if (count == 0) continue;
    const table_entry& entry = table.entries[number - 1];
    text.write_integer(number, 4);
    text.write_char(' ');
    text.write_string(entry.variant.view());
    text.write_char(' ');
    text.write_string(entry.standard.view());
    text.write_char(' ');
    text.write_integer(count, 5);
    text.end_line(places::log_line);
  }
}

}  // namespace normalize
