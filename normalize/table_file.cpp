/*
 * Fills the variant table from "b5_stand.txt". load_table opens the file and lends it to
 * read_table through file_lines, whose methods follow each file operation with a check at the
 * place the caller names.
 */
#include "normalize/table_file.h"

#include "common/frame.h"
#include "common/text_file.h"
#include "normalize/places.h"

namespace normalize {
namespace {

common::text_file table_file;

// The table file's lines for read_table, each operation checked at its place.
struct file_lines {
  common::text_file& file;

  common::short_string<255> read_line(common::failure_place place) {
    common::short_string<255> line = common::read_line(file);
    common::verify_io(place);
    return line;
  }
  bool at_end(common::failure_place place) {
    bool end = common::text_at_end(file);
    common::verify_io(place);
    return end;
  }
  // The result is true whenever the call returns; a value out of range is left to verify_range.
  static bool check_range(int64_t value, int64_t low, int64_t high, common::failure_place place) {
    common::verify_range(value, low, high, place);
    return true;
  }
};

}  // namespace

bool load_table(variant_table& table) {
  using namespace common;
  bind_name(table_file, "b5_stand.txt");
  open_text(table_file);
  verify_io(places::open_table);
  file_lines lines{table_file};
  // On false, conversion_run prints its no-marker line and ends the run.
  if (read_table(lines, table) != table_outcome::loaded) return false;
  close_text(table_file);
  verify_io(places::close_table);
  return true;
}

}  // namespace normalize
