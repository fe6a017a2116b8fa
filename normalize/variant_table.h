// The equivalence table: variant forms and the standard forms that
// replace them, read from "b5_stand.txt", with a count of hits per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/short_string.h"

namespace normalize {

inline constexpr int table_capacity = 300;

struct table_entry {
  common::short_string<2> variant;   // columns 1-2 of the entry line
  common::short_string<2> standard;  // columns 4-5
  int64_t hit_count;                 // pairs replaced with this entry in this run
};

struct variant_table {
  table_entry entries[table_capacity];  // entry n is entries[n - 1]
  int entry_count;
  // For each two-byte key (lead byte * 256 + trail byte) the number of the
  // first entry with that variant, 0 for none: the first-match rule at the
  // cost of one load per pair.
  uint16_t first_entry[65536];
  // 1 where first_entry is not 0, indexed by lead byte + trail byte * 256 (the
  // two bytes as they lie in memory, read as a little-endian word): a byte per
  // pair, so that loops over many pairs test them with one load each.
  uint8_t listed[65536];
};

inline size_t listed_index(uint8_t lead, uint8_t trail) {
  return static_cast<size_t>(lead | trail << 8);
}

// Reads "b5_stand.txt" from the current directory. False when the header
// has no marker line "^$^" or nothing follows it. A table of more than 300
// entry lines stops the run with 201.
bool load_table(variant_table& table);

// Adds one entry made from an entry line, as loading does.
void add_entry(variant_table& table, std::string_view line);
void clear_table(variant_table& table);

// The entry whose variant is the pair, counting the hit; nullptr when no
// entry matches and the pair stays as it is.
const table_entry* lookup_standard(variant_table& table, uint8_t lead, uint8_t trail);

// The stack check that lookup_standard makes on entry.
void check_lookup_stack();

// The first entry of a pair that `listed` marks, for a loop that made the
// stack check once for all the lookups it makes at one depth. The caller
// counts the hit.
inline table_entry& listed_entry(variant_table& table, uint8_t lead, uint8_t trail) {
  return table.entries[table.first_entry[lead * 256 + trail] - 1];
}

}  // namespace normalize
