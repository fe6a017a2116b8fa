#include "normalize/replacement_log.h"

#include "common/frame.h"
#include "common/text_file.h"
#include "normalize/places.h"

namespace normalize {
namespace {

common::text_file log_file;

}  // namespace

void write_replacement_log(const variant_table& table) {
  using namespace common;
  bind_name(log_file, "protokol.txt");
  create_text(log_file);
  verify_io(places::create_log);
  // The older log is gone now: an interrupt no longer ends the run, so
  // that the new one is written whole.
  finish_last_step();
  for (int number = 1; number <= table.entry_count; ++number) {
    const table_entry& entry = table.entries[number - 1];
    if (entry.hit_count == 0) continue;
    write_integer(log_file, number, 4);
    write_char(log_file, ' ', 0);
    write_string(log_file, entry.variant.view(), 0);
    write_char(log_file, ' ', 0);
    write_string(log_file, entry.standard.view(), 0);
    write_char(log_file, ' ', 0);
    write_integer(log_file, entry.hit_count, 5);
    end_line(log_file);
    verify_io(places::log_line);
  }
  close_text(log_file);
  verify_io(places::close_log);
}

}  // namespace normalize
