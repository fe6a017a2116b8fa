/*
 * Loads the replacement table from "b5_stand.txt" and finds the entry for a pair. load_table skips
 * the header up to the marker and gives each later line to add_entry, which stores the entry and
 * marks its pair in both indexes. lookup_standard then needs one load instead of a search, and
 * counts the hit in the entry.
 */
#include "normalize/variant_table.h"

#include <cstring>
#include <string_view>

#include "common/frame.h"
#include "common/text_file.h"
#include "normalize/places.h"

namespace normalize {
namespace {

constexpr std::string_view marker_line = "^$^";

common::text_file table_file;

}  // namespace

// Old entries may stay in place: with first_entry all 0, no lookup reaches them.
void clear_table(variant_table& table) {
  table.entry_count = 0;
  std::memset(table.first_entry, 0, sizeof table.first_entry);
  std::memset(table.listed, 0, sizeof table.listed);
}

void add_entry(variant_table& table, std::string_view line) {
  table_entry& entry = table.entries[table.entry_count];
  // Raised before the indexes are set, so entry_count is now this entry's number, counted from 1;
  // 0 stays free to mean no entry.
  ++table.entry_count;
  entry.variant.assign(line.substr(0, 2));
  // The size test matters because substr throws when its start lies beyond the end; a line of
  // three bytes or fewer gets an empty standard form.
  entry.standard.assign(line.size() > 3 ? line.substr(3, 2) : std::string_view());
  entry.hit_count = 0;
  // A shorter variant is stored but not indexed, so no pair matches it. For the variant A4 40 the
  // first_entry index is 164 * 256 + 64 = 42048.
  if (entry.variant.length == 2) {
    uint16_t& first = table.first_entry[entry.variant.bytes[0] * 256 + entry.variant.bytes[1]];
    // If entries 4 and 9 share a variant, 4 stays and 9 is not found.
    if (first == 0) first = static_cast<uint16_t>(table.entry_count);
    table.listed[listed_index(entry.variant.bytes[0], entry.variant.bytes[1])] = 1;
  }
}

bool load_table(variant_table& table) {
  using namespace common;
  bind_name(table_file, "b5_stand.txt");
  open_text(table_file);
  verify_io(places::open_table);

  for (;;) {
    short_string<255> line = read_line(table_file);
    verify_io(places::read_header_line);
    if (line.view() == marker_line) break;
    bool end = text_at_end(table_file);
    verify_io(places::end_in_header);
    if (end) break;
  }
  bool end = text_at_end(table_file);
  verify_io(places::end_after_header);
  // Reached with end true both when the marker is the last line and when the header ran out
  // without one.
  if (end) return false;

  clear_table(table);
  for (;;) {
    end = text_at_end(table_file);
    verify_io(places::end_before_entry);
    if (end) break;
    // Checked before the line is stored: with 299 entries the next number, 300, passes; with 300
    // it would be 301, one past the array.
    verify_range(table.entry_count + 1, 1, table_capacity, places::table_index);
    short_string<255> line = read_line(table_file);
    verify_io(places::read_entry_line);
    add_entry(table, line.view());
  }
  close_text(table_file);
  verify_io(places::close_table);
  return true;
}

void check_lookup_stack() {
  // Room for the entry number and the found flag of a linear search.
  common::verify_stack(sizeof(int) + sizeof(bool), places::lookup_stack);
}

const table_entry* lookup_standard(variant_table& table, uint8_t lead, uint8_t trail) {
  check_lookup_stack();
  uint16_t number = table.first_entry[lead * 256 + trail];
  if (number == 0) return nullptr;
  table_entry& entry = table.entries[number - 1];
  ++entry.hit_count;
  return &entry;
}

}  // namespace normalize
