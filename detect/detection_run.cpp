/*
 * Runs the detector once over the file named by the only argument and prints a one-line report.
 * The scan pulls bytes from the input file through file_source and adds them up in counts, which
 * must be started first; the scores and verdict are then computed from those counts alone. Reads,
 * end checks and output steps are each followed by verify_io with a place of their own, which ties
 * a failure to its step.
 */
#include "detect/detection_run.h"

#include <string_view>

#include "common/byte_file.h"
#include "common/frame.h"
#include "detect/places.h"
#include "detect/scan.h"
#include "detect/score.h"
#include "detect/write_real.h"

namespace detect {
namespace {

using common::failure_place;

common::byte_file input_file;

// The input file as the scan's source, each step checked at its own place.
struct file_source {
  // A reference, so the scan advances the same file that detection_run opens and closes.
  common::byte_file& file;

  uint8_t read_first() { return read(places::read_first); }
  uint8_t read_trail() { return read(places::read_trail); }
  bool at_end_after_lead() { return ends(places::end_after_lead); }
  bool at_end_after_step() { return ends(places::end_after_step); }
  size_t take_single_bytes() {
    std::span<const uint8_t> held = common::unread_bytes(file);
    // With nothing held, size() - 1 would wrap around to the largest size_t.
    if (held.size() < 2) return 0;
    // The last held byte is not offered: with 5 held, 4 are looked at and the fifth stays unread
    // for the checked reads.
    size_t run = common::count_single_bytes(held.data(), held.size() - 1);
    common::take_unread(file, run);
    return run;
  }

  uint8_t read(failure_place place) {
    uint8_t byte = 0;
    common::read_byte(file, byte);
    common::verify_io(place);
    return byte;
  }
  bool ends(failure_place place) {
    bool end = common::at_end(file);
    common::verify_io(place);
    return end;
  }
};

}  // namespace

void detection_run() {
  using namespace common;
  if (argument_count() != 1) {
    write_string(console_output, " Obr.: prog infile .", 0);
    end_line(console_output);
    verify_io(places::usage_line);
    // The same exit code as after a full report.
    exit_program(0);
  }
  std::string_view input_name = argument(1);

  bind_name(input_file, input_name);
  file_mode = 0;
  open_read(input_file);
  verify_io(places::open_input);

  detect_counts counts;
  start_counts(counts);
  file_source source{input_file};
  scan(source, counts);

  close_file(input_file);
  verify_io(places::close_input);

  detect_scores scores = score(counts);

  // Counts, scores, verdict and name share one line, each group verified before the next is
  // written.
  write_integer(console_output, counts.total_bytes, 5);
  write_char(console_output, ' ', 0);
  write_integer(console_output, counts.pair_count, 5);
  write_real(console_output, scores.pair_ratio, 8, 4);
  end_write(console_output);
  verify_io(places::report_counts);

  write_char(console_output, ' ', 0);
  write_real(console_output, scores.big5_score, 8, 4);
  write_real(console_output, scores.gb_score, 8, 4);
  end_write(console_output);
  verify_io(places::report_scores);

  write_string(console_output, verdict_text(scores.verdict), 0);
  end_write(console_output);
  verify_io(places::report_verdict);

  write_string(console_output, input_name, 0);
  end_write(console_output);
  verify_io(places::report_name);

  end_line(console_output);
  verify_io(places::report_line_end);

  exit_program(0);
}

}  // namespace detect
