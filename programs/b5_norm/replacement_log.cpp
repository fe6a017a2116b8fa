#include "programs/b5_norm/replacement_log.h"

#include <string_view>

#include "core/normalize/log_lines.h"
#include "core/normalize/places.h"
#include "runtime/frame.h"
#include "runtime/text_file.h"

namespace b5_norm {

namespace places = normalize::places;
using normalize::hit_counts;
using normalize::variant_table;

namespace {

runtime::text_file log_file;

// The log's statements written to protokol.txt, each line end checked at its
// place.
struct log_file_writer {
  runtime::text_file& file;

  void write_integer(int64_t value, int width) { runtime::write_integer(file, value, width); }
  void write_char(char character) { runtime::write_char(file, character, 0); }
  void write_string(std::string_view bytes) { runtime::write_string(file, bytes, 0); }
  void end_line(core::failure_place place) {
    runtime::end_line(file);
    runtime::verify_io(place);
  }
};

}  // namespace

void write_replacement_log(const variant_table& table, const hit_counts& hits) {
  using namespace runtime;
  bind_name(log_file, "protokol.txt");
  create_text(log_file);
  verify_io(places::create_log);
  // The older log is gone now: an interrupt no longer ends the run, so
  // that the new one is written whole.
  finish_last_step();
  log_file_writer text{log_file};
  write_log_lines(text, table, hits);
  close_text(log_file);
  verify_io(places::close_log);
}

}  // namespace b5_norm
