// The normalization run: the table's entry lines and the input come from the
// fuzz bytes, the input read whole or as a stream in pieces, the run made
// on each byte path. The output, the progress lines and the log agree with
// the plain models, and the output has the input's length but for a lone
// final lead byte and the short standard forms.
#include <string>

#include "core/byte_runs.h"
#include "fuzz/fuzz_check.h"
#include "programs/b5_norm/normalization_run.h"
#include "tests/support/fake_platform.h"
#include "tests/support/models.h"
#include "tests/support/whole_run.h"

namespace {

using namespace test_support;
using fuzz::check;

void check_run(const std::string& table, const std::string& input, uint8_t pieces) {
  installed_fake host;
  host.fake.add_file("b5_stand.txt", table);
  host.fake.add_file("in.txt", input, pieces % 2 == 1 ? node_kind::stream : node_kind::regular)
      .read_chunk = 1 + pieces / 2;
  int status = run_whole_program(b5_norm::normalization_run, {"in.txt", "out.txt"});
  const std::string& console = host.fake.standard_output();

  const model_table model = load_table_model(table);
  if (model.outcome == table_outcome::no_marker) {
    check(status == 0 && console == "Net ^$^.\r\n" && !host.fake.exists("out.txt"),
          "no entries: Net ^$^. and no output");
    return;
  }
  check(model.outcome == table_outcome::loaded, "at most 255 bytes of entries");
  const model_normalization expected = normalize_model(input, model.entries);
  check(status == 0, "the run completes");
  check(console == expected.progress, "a progress line per thousand input bytes");
  const std::string& out = host.fake.file("out.txt").data;
  check(out == expected.output, "the output is the table applied pair by pair");
  int64_t length = static_cast<int64_t>(input.size()) + (expected.lone_lead_byte ? 1 : 0);
  for (size_t n = 0; n < model.entries.size(); ++n)
    length -= expected.hits[n] * static_cast<int64_t>(2 - model.entries[n].standard.size());
  check(static_cast<int64_t>(out.size()) == length, "the output's length");
  const std::string& log = host.fake.file("protokol.txt").data;
  check(log == log_model(model.entries, expected.hits), "the log lists each applied entry");
  int64_t logged = 0;
  for (size_t end = log.find("\r\n"); end != std::string::npos; end = log.find("\r\n", end + 2))
    logged += std::stoll(log.substr(end - 5, 5));
  check(logged == expected.replaced_pairs, "the log's counts add up to the replaced pairs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_bytes bytes(data, size);
  size_t entries_length = bytes.take_byte();
  uint8_t pieces = bytes.take_byte();
  const std::string table = "^$^\r\n" + bytes.take(entries_length);
  const std::string input = bytes.rest();
  for (core::byte_path path : core::byte_paths()) {
    core::use_byte_path(path);
    check_run(table, input, pieces);
  }
  core::use_byte_path(core::byte_paths().back());
  return 0;
}
