// The library through its C interface: a table parsed from the fuzz bytes
// loads as the plain model reads it; an input fed to a normalizer in pieces
// that the fuzz bytes cut gives the model's output, progress lines, hits and
// log, the same as in one piece and as each piece changed where it lies,
// each feed within its room; and a detector
// fed the same pieces gives the detection of the whole input.
//
// The fuzz bytes: two bytes for the table's length (up to 4095), a byte for
// the number of piece sizes (up to 7), the piece sizes (a byte each; 0 is an
// empty piece; they repeat until the input is used up), the table, and the
// input.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/same_detection.h"
#include "tests/support/library_runs.h"
#include "tests/support/models.h"

namespace {

using namespace test_support;
using fuzz::check;
using fuzz::same_detection;

std::vector<size_t> cuts_of(const std::vector<uint8_t>& sizes, size_t length) {
  std::vector<size_t> cuts;
  size_t at = 0;
  for (size_t i = 0; !sizes.empty() && at < length; ++i) {
    at += sizes[i % sizes.size()];
    // A round of empty pieces only: the rest goes in one piece.
    if (i + 1 == sizes.size() && at == 0) break;
    cuts.push_back(std::min(at, length));
  }
  return cuts;
}

void check_detection(const std::string& input, const std::vector<size_t>& cuts) {
  owned<dbt_detector> detector(dbt_detector_new());
  dbt_detection whole{};
  dbt_detection pieces{};
  dbt_status whole_status = dbt_detect(input.data(), input.size(), &whole);
  dbt_status pieces_status = detect_in_pieces(detector.get(), input, cuts, pieces);
  check(whole_status == pieces_status, "the detection in pieces fails as the whole one does");
  if (input.empty()) {
    check(whole_status == DBT_EMPTY_INPUT, "no bytes: DBT_EMPTY_INPUT");
    return;
  }
  check(whole_status == DBT_OK, "the detection of bytes succeeds");
  check(same_detection(whole, pieces), "the detection in pieces is the whole one's");
  const model_scan model = scan_model(input);
  check(whole.total_bytes == model.total_bytes && whole.pair_count == model.pair_count,
        "the scan's counts are the model's");
  for (int i = 0; i < 128; ++i)
    check(whole.lead_count[i] == model.lead_count[i], "the lead byte counts are the model's");
  for (int i = 0; i < 256; ++i)
    check(whole.trail_count[i] == model.trail_count[i], "the trail byte counts are the model's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_bytes bytes(data, size);
  size_t table_length = bytes.take_byte();
  table_length |= static_cast<size_t>(bytes.take_byte() & 0x0F) << 8;
  std::vector<uint8_t> sizes(bytes.take_byte() % 8);
  for (uint8_t& piece : sizes)
    piece = bytes.take_byte();
  const std::string file = bytes.take(table_length);
  const std::string input = bytes.rest();
  const std::vector<size_t> cuts = cuts_of(sizes, input.size());

  check_detection(input, cuts);

  dbt_status status;
  dbt_failure failure;
  owned<dbt_table> table = parse_table(file, &status, &failure);
  const model_table model = load_table_model(file);
  if (model.outcome == table_outcome::no_marker) {
    check(status == DBT_NO_MARKER && table == nullptr, "no marker line: DBT_NO_MARKER");
    return 0;
  }
  if (model.outcome == table_outcome::too_long) {
    check(status == DBT_TOO_MANY_ENTRIES && table == nullptr && failure.code == 201 &&
              failure.place_segment == 3 && failure.place_offset == 9,
          "more than 300 entry lines: 201 at 0003:0009");
    return 0;
  }
  check(status == DBT_OK && table != nullptr, "the table parses");
  const std::vector<model_entry> entries = entries_of(table.get());
  check(entries.size() == model.entries.size(), "one entry per line after the marker");
  for (size_t n = 0; n < entries.size(); ++n)
    check(entries[n].variant == model.entries[n].variant &&
              entries[n].standard == model.entries[n].standard,
          "each entry's forms as loaded: columns 1-2 and 4-5");

  owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
  const size_t count = entries.size();
  const normalized whole = normalize_in_pieces(normalizer.get(), count, input, {});
  const normalized pieces = normalize_in_pieces(normalizer.get(), count, input, cuts);
  const normalized in_place = normalize_in_pieces(normalizer.get(), count, input, cuts, true);
  const model_normalization expected = normalize_model(input, model.entries);
  for (const normalized* got : {&whole, &pieces, &in_place}) {
    check(got->status == DBT_OK && got->within_room, "every feed succeeds within its room");
    check(got->output == expected.output, "the output is the table applied pair by pair");
    check(got->progress == expected.progress, "a progress line per thousand input bytes");
    check(got->hits == expected.hits, "each hit is counted in the first entry of its variant");
    check(got->log == log_model(model.entries, expected.hits), "the log lists each applied entry");
    check(got->byte_count == static_cast<int64_t>(input.size()), "every input byte is taken");
  }
  const std::vector<size_t> due = streamed_outputs(expected, input.size());
  for (size_t i = 0; i < pieces.output_after.size(); ++i)
    check(pieces.output_after[i] == due[i < cuts.size() ? cuts[i] : input.size()],
          "each feed gives the output of the steps it completes");
  return 0;
}
