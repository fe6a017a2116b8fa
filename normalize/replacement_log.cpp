#include "normalize/replacement_log.h"

#include <string_view>

#include "common/frame.h"
#include "common/text_file.h"
#include "normalize/log_lines.h"
#include "normalize/places.h"

namespace normalize {
namespace {

common::text_file log_file;

struct log_text {
  common::text_file& file;

  void write_integer(int64_t value, int width) { common::write_integer(file, value, width); }
  void write_char(char character) { common::write_char(file, character, 0); }
  void write_string(std::string_view bytes) { common::write_string(file, bytes, 0); }
  void end_line(common::failure_place place) {
    common::end_line(file);
    common::verify_io(place);
  }
};

}  // namespace

void write_replacement_log(const variant_table& table, const hit_counts& hits) {
  using namespace common;
  bind_name(log_file, "protokol.txt");
  create_text(log_file);
  verify_io(places::create_log);
  // The older log is gone now: an interrupt no longer ends the run, so
  // that the new one is written whole.
  finish_last_step();
  log_text text{log_file};
  write_log_lines(text, table, hits);
  close_text(log_file);
  verify_io(places::close_log);
}

}  // namespace normalize
