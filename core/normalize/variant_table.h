// The equivalence table: variant forms and the standard forms that replace
// them, read from the lines of "b5_stand.txt". Once read it does not change;
// the hits of a run are counted beside it, in hit_counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/byte_runs.h"
#include "core/failure_codes.h"
#include "core/normalize/places.h"
#include "core/short_string.h"

namespace normalize {

inline constexpr int table_capacity = 300;

struct table_entry {
  core::short_string<2> variant;   // columns 1-2 of the entry line
  core::short_string<2> standard;  // columns 4-5
};

struct variant_table {
  table_entry entries[table_capacity];  // entry n is entries[n - 1]
  int entry_count;
  // For each pair, by core::pair_index, the number of the first entry with that
  // variant, 0 for none: the first-match rule at the cost of one load.
  uint16_t first_entry[65536];
  // 1 where first_entry is not 0: a byte per pair, so that loops over many
  // pairs test them with one small load each.
  uint8_t listed[65536];
  // The listed pairs as a filter that the AVX-512 pass tests 64 bytes at once.
  core::pair_filter filter;
};

// How often each entry was applied in one run: entry n's count is
// hit_count[n - 1].
struct hit_counts {
  int64_t hit_count[table_capacity];
};

void clear_table(variant_table& table);
// Adds one entry made from an entry line.
void add_entry(variant_table& table, std::string_view line);
void clear_hits(hit_counts& hits);

// The first entry whose variant is the pair, its hit counted; nullptr when
// no entry matches and the pair stays as it is.
inline const table_entry* lookup_standard(const variant_table& table, hit_counts& hits,
                                          uint8_t lead, uint8_t trail) {
  uint16_t number = table.first_entry[core::pair_index(lead, trail)];
  if (number == 0) return nullptr;
  ++hits.hit_count[number - 1];
  return &table.entries[number - 1];
}

enum class table_outcome : uint8_t {
  loaded,
  no_marker,         // no marker line "^$^", or nothing after it
  too_many_entries,  // a check stopped it at entry 301
};

// Reads a table from the lines of `text`: the header up to the marker line,
// then every line to the end of the text is an entry. `text` gives
// read_line(place) and at_end(place), each checked at its place; `checks`
// gives range(value, low, high, place), false when the check failed (the
// programs' checks end the run instead).
template <class text_lines, class checks>
table_outcome read_table(text_lines& text, variant_table& table, checks& check) {
  for (;;) {
    core::short_string<255> line = text.read_line(places::read_header_line);
    if (line.view() == "^$^") break;
    if (text.at_end(places::end_in_header)) break;
  }
  if (text.at_end(places::end_after_header)) return table_outcome::no_marker;
  clear_table(table);
  while (!text.at_end(places::end_before_entry)) {
    if (!check.range(table.entry_count + 1, 1, table_capacity, places::table_index))
      return table_outcome::too_many_entries;
    add_entry(table, text.read_line(places::read_entry_line).view());
  }
  return table_outcome::loaded;
}

}  // namespace normalize
