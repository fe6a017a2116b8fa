/*
 * Reads one input file, gathers counts from its bytes, scores them and prints a single report line
 * on the console. The scan and the report know nothing of files: they work through two adapters,
 * one giving bytes and end tests, the other taking the pieces of the line. The counts pass from
 * scan to score to report, so the three must run in that order.
 */
#include "programs/enc_detect/detection_run.h"

#include <string_view>

#include "core/detect/places.h"
#include "core/detect/report_line.h"
#include "core/detect/scan.h"
#include "core/detect/score.h"
#include "programs/enc_detect/write_real.h"
#include "runtime/byte_file.h"
#include "runtime/frame.h"

namespace enc_detect {

namespace places = detect::places;

namespace {

using core::failure_place;

runtime::byte_file input_file;

// The input file as the scan's source, each step checked at its own place.
struct file_source {
  runtime::byte_file& file;

  // Answers without testing for the end, so an empty input is left to the checked read in
  // read_first.
  static bool has_step() { return true; }
  uint8_t read_first() { return runtime::read_checked(file, places::read_first); }
  uint8_t read_trail() { return runtime::read_checked(file, places::read_trail); }
  bool at_end_after_lead() { return runtime::at_end_checked(file, places::end_after_lead); }
  bool at_end_after_step() { return runtime::at_end_checked(file, places::end_after_step); }
  // Takes a run of bytes below 0x80 straight from the buffer and returns its length, 0 when the
  // ordinary step has to go on.
  size_t take_single_bytes() {
    std::span<const uint8_t> held = runtime::unread_bytes(file);
    if (held.size() < 2 || held[0] >= 0x80) return 0;
    // The last held byte is kept out of the count, so at least one byte is still unread after the
    // run and the input cannot be at its end. With 5 bytes held, at most 4 are taken.
    size_t run = core::count_single_bytes(held.data(), held.size() - 1);
    runtime::take_unread(file, run);
    return run;
  }
};

// The report line's statements on the console, each checked at its place.
struct console_text {
  runtime::text_file& file;

  void write_integer(int64_t value, int width) { runtime::write_integer(file, value, width); }
  void write_char(char character) { runtime::write_char(file, character, 0); }
  void write_real(double value, int width, int decimals) {
    // Qualified because the member of the same name hides the free function.
    enc_detect::write_real(file, value, width, decimals);
  }
  void write_string(std::string_view bytes) { runtime::write_string(file, bytes, 0); }
  void end_write(failure_place place) {
    runtime::end_write(file);
    runtime::verify_io(place);
  }
  void end_line(failure_place place) {
    runtime::end_line(file);
    runtime::verify_io(place);
  }
};

}  // namespace

void detection_run() {
  using namespace runtime;
  if (argument_count() != 1) {
    write_string(console_output, " Obr.: prog infile .", 0);
    end_line(console_output);
    verify_io(places::usage_line);
    exit_program(0);
  }
  // Kept for the report line at the end as well as for opening the file.
  std::string_view input_name = argument(1);

  bind_name(input_file, input_name);
  file_mode = 0;
  open_read(input_file);
  verify_io(places::open_input);

  frame_checks checks;
  detect::detect_counts counts;
  detect::start_counts(counts);
  file_source source{input_file};
  detect::scan(source, counts, checks);

  // The file can go before scoring, which works from the counts alone.
  close_file(input_file);
  verify_io(places::close_input);

  detect::detect_scores scores;
  detect::score(counts, checks, scores);

  console_text text{console_output};
  detect::write_report_line(text, counts, scores, input_name);
  exit_program(0);
}

}  // namespace enc_detect
