/*
 * Loads the equivalence table by opening "b5_stand.txt" and letting read_table pull lines through
 * a small adapter. The adapter does the file operations and checks each at the place read_table
 * passes in, so the parsing itself does no file calls.
 */
#include "programs/b5_norm/table_file.h"

#include "core/normalize/places.h"
#include "runtime/frame.h"
#include "runtime/text_file.h"

namespace b5_norm {

namespace places = normalize::places;
using normalize::table_outcome;
using normalize::variant_table;

namespace {

runtime::text_file table_file;

// The table file's lines for read_table, each operation checked at its place.
struct file_lines {
  runtime::text_file& file;

  core::short_string<255> read_line(core::failure_place place) {
    core::short_string<255> line = runtime::read_line(file);
    // Checked before the line is handed back, so a failed read is dealt with before its text is
    // used.
    runtime::verify_io(place);
    return line;
  }
  bool at_end(core::failure_place place) {
    bool end = runtime::text_at_end(file);
    runtime::verify_io(place);
    return end;
  }
};

}  // namespace

bool load_table(variant_table& table) {
  using namespace runtime;
  bind_name(table_file, "b5_stand.txt");
  open_text(table_file);
  verify_io(places::open_table);
  file_lines lines{table_file};
  frame_checks checks;
  // Any outcome but loaded returns here with the file still open; normalization_run then prints
  // its message and exits.
  if (read_table(lines, table, checks) != table_outcome::loaded) return false;
  close_text(table_file);
  verify_io(places::close_table);
  return true;
}

}  // namespace b5_norm
