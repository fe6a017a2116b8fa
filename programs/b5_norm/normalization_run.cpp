/*
 * Runs the conversion from command line to log: checks the arguments, loads the table, passes the
 * input through it into the output and logs the entries that were hit. The file-level table and
 * hit counts link the steps: loading fills the table, the pass reads it and counts hits, and the
 * log reads both. Every path leaves through exit_program.
 */
#include "programs/b5_norm/normalization_run.h"

#include <string_view>

#include "core/normalize/places.h"
#include "core/normalize/variant_table.h"
#include "programs/b5_norm/file_pass.h"
#include "programs/b5_norm/output_guard.h"
#include "programs/b5_norm/replacement_log.h"
#include "programs/b5_norm/table_file.h"
#include "runtime/byte_file.h"
#include "runtime/frame.h"

namespace b5_norm {

namespace places = normalize::places;
using normalize::hit_counts;
using normalize::variant_table;

namespace {

variant_table table;
hit_counts hits;
runtime::byte_file input_file;
runtime::byte_file output_file;

void write_line(std::string_view text, core::failure_place place) {
  runtime::write_string(runtime::console_output, text, 0);
  runtime::end_line(runtime::console_output);
  runtime::verify_io(place);
}

}  // namespace

void normalization_run() {
  using namespace runtime;
  if (argument_count() != 2) {
    write_line("Obr.: progr infile outfile ;", places::usage_line_1);
    write_line("  zamena wariantnyh form w BIG5 na standartnye;", places::usage_line_2);
    write_line("  neobh. b5_stand.txt .", places::usage_line_3);
    exit_program(0);
  }
  // Must come before create_file below, since creating an output that names the input or the table
  // would destroy what the run still has to read.
  if (output_is_protected(argument(1), argument(2))) {
    write_line("!!!", places::guard_line);
    exit_program(0);
  }
  // Loaded before the output is created, so a table without its marker ends the run with no output
  // file touched.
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
  normalize_files(input_file, output_file, table, hits);

  close_file(output_file);
  verify_io(places::close_output);
  close_file(input_file);
  verify_io(places::close_input);

  // Needs the hits of the finished pass, so it comes last.
  write_replacement_log(table, hits);
  exit_program(0);
}

}  // namespace b5_norm
