/*
 * Empties and fills the equivalence table, keeping its entries, pair index, listed bytes and
 * filter in step. clear_table must run before the first add_entry, which relies on its caller for
 * room.
 */
#include "core/normalize/variant_table.h"

#include <cstring>

namespace normalize {

void clear_table(variant_table& table) {
  table.entry_count = 0;
  std::memset(table.first_entry, 0, sizeof table.first_entry);
  std::memset(table.listed, 0, sizeof table.listed);
  table.filter = {};
}

void add_entry(variant_table& table, std::string_view line) {
  table_entry& entry = table.entries[table.entry_count];
  ++table.entry_count;
  entry.variant.assign(line.substr(0, 2));
  entry.standard.assign(line.size() > 3 ? line.substr(3, 2) : std::string_view());
  // A shorter variant keeps its entry number, but no lookup finds it.
  if (entry.variant.length == 2) {
    size_t key = core::pair_index(entry.variant.bytes[0], entry.variant.bytes[1]);
    // Of entries 5 and 9 with the same variant, 5 stays.
    if (table.first_entry[key] == 0)
      table.first_entry[key] = static_cast<uint16_t>(table.entry_count);
    table.listed[key] = 1;
    core::add_pair(table.filter, entry.variant.bytes[0], entry.variant.bytes[1]);
  }
}

void clear_hits(hit_counts& hits) {
  std::memset(hits.hit_count, 0, sizeof hits.hit_count);
}

}  // namespace normalize
