/*
 * Carries out one run from the command line to the log. The argument count, the output guard and
 * the table are dealt with first, so a run refused at one of these ends before the output is
 * created. The hit counts that convert fills are what the log is written from.
 */
#include "normalize/conversion_run.h"

#include <string_view>

#include "common/byte_file.h"
#include "common/frame.h"
#include "normalize/file_pass.h"
#include "normalize/output_guard.h"
#include "normalize/places.h"
#include "normalize/replacement_log.h"
#include "normalize/table_file.h"
#include "normalize/variant_table.h"

namespace normalize {
namespace {

// Kept in static storage: the two arrays indexed by pair alone take 65536 * 2 + 65536 = 196608
// bytes, a lot for a stack.
variant_table table;
hit_counts hits;
common::byte_file input_file;
common::byte_file output_file;

void write_line(std::string_view text, common::failure_place place) {
  common::write_string(common::console_output, text, 0);
  common::end_line(common::console_output);
  common::verify_io(place);
}

}  // namespace

void conversion_run() {
  using namespace common;
  if (argument_count() != 2) {
    write_line("Obr.: progr infile outfile ;", places::usage_line_1);
    write_line("  zamena wariantnyh form w BIG5 na standartnye;", places::usage_line_2);
    write_line("  neobh. b5_stand.txt .", places::usage_line_3);
    exit_program(0);
  }
  if (output_is_protected(argument(1), argument(2))) {
    write_line("!!!", places::guard_line);
    exit_program(0);
  }
  if (!load_table(table)) {
    write_line("Net ^$^.", places::no_marker_line);
    exit_program(0);
  }

  bind_name(input_file, argument(1));
  file_mode = 0;  // the input is only read
  open_read(input_file);
  verify_io(places::open_input);
  bind_name(output_file, argument(2));
  create_file(output_file);
  verify_io(places::create_output);

  clear_hits(hits);
  convert(input_file, output_file, table, hits);

  // Both files are closed and checked before the log is begun.
  close_file(output_file);
  verify_io(places::close_output);
  close_file(input_file);
  verify_io(places::close_input);

  write_replacement_log(table, hits);
  exit_program(0);
}

}  // namespace normalize
