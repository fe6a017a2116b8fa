// The table reader and loader: "b5_stand.txt" made of the fuzz bytes, read
// whole or as a stream in pieces whose size the first byte chooses, gives
// the lines and loads as the plain model reads them, and the lookup finds
// the first entry of each variant and counts its hits.
#include <string>
#include <vector>

#include "core/normalize/variant_table.h"
#include "fuzz/fuzz_check.h"
#include "programs/b5_norm/table_file.h"
#include "runtime/failure.h"
#include "runtime/frame.h"
#include "runtime/text_file.h"
#include "tests/support/fake_platform.h"
#include "tests/support/models.h"
#include "tests/support/whole_run.h"

namespace {

using namespace test_support;
using fuzz::check;

normalize::variant_table table;
normalize::hit_counts table_hits;
bool loaded = false;

[[noreturn]] void load() {
  loaded = b5_norm::load_table(table);
  runtime::exit_program(0);
}

// Every line of the file through the reader.
runtime::text_file reader;
std::vector<std::string> lines_read;

[[noreturn]] void read_lines() {
  runtime::bind_name(reader, "b5_stand.txt");
  runtime::open_text(reader);
  lines_read.clear();
  while (!runtime::text_at_end(reader) && runtime::io_result == 0)
    lines_read.emplace_back(runtime::read_line(reader).view());
  runtime::close_text(reader);
  check(runtime::io_result == 0, "the reader fails on no file");
  runtime::exit_program(0);
}

// The number of the first entry with this variant, 0 for none.
size_t first_entry(const model_table& model, const std::string& key) {
  for (size_t n = 0; n < model.entries.size(); ++n) {
    if (model.entries[n].variant == key) return n + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_bytes bytes(data, size);
  uint8_t pieces = bytes.take_byte();
  const std::string file = bytes.rest();

  installed_fake host;
  node& table_file = host.fake.add_file("b5_stand.txt", file,
                                        pieces % 2 == 1 ? node_kind::stream : node_kind::regular);
  table_file.read_chunk = 1 + pieces / 2;
  loaded = false;
  int status = run_whole_program(load, {});
  const std::string& console = host.fake.standard_output();

  check(run_whole_program(read_lines, {}) == 0 && lines_read == text_lines(file),
        "the reader's lines: CR or CR LF ends one, Ctrl-Z the text, 255 bytes at most");

  const model_table model = load_table_model(file);
  if (model.outcome == table_outcome::no_marker) {
    check(status == 0 && !loaded && console.empty(), "without a marker line nothing is loaded");
    return 0;
  }
  if (model.outcome == table_outcome::too_long) {
    check(status == 201 && console == "Runtime error 201 at 0003:0009.\r\n",
          "more than 300 entry lines stop with 201");
    return 0;
  }
  check(status == 0 && loaded && console.empty(), "the table loads");
  check(table.entry_count == static_cast<int>(model.entries.size()), "one entry per line");
  for (size_t n = 0; n < model.entries.size(); ++n) {
    const normalize::table_entry& entry = table.entries[n];
    check(entry.variant.view() == model.entries[n].variant, "variant: columns 1-2");
    check(entry.standard.view() == model.entries[n].standard, "standard: columns 4-5");
  }

  // Every entry's variant, and keys made of the file's own bytes.
  std::vector<int64_t> hits(model.entries.size(), 0);
  normalize::clear_hits(table_hits);
  std::vector<std::string> keys;
  for (const model_entry& entry : model.entries)
    keys.push_back(entry.variant);
  for (size_t i = 0; i + 1 < file.size() && i < 64; i += 2)
    keys.push_back(file.substr(i, 2));
  for (const std::string& key : keys) {
    if (key.size() != 2) continue;
    size_t number = first_entry(model, key);
    const normalize::table_entry* found = normalize::lookup_standard(
        table, table_hits, static_cast<uint8_t>(key[0]), static_cast<uint8_t>(key[1]));
    check(number == 0 ? found == nullptr : found == &table.entries[number - 1],
          "the lookup finds the first entry with the variant");
    if (number != 0) ++hits[number - 1];
  }
  for (size_t n = 0; n < model.entries.size(); ++n)
    check(table_hits.hit_count[n] == hits[n], "each hit is counted in its entry");
  return 0;
}
