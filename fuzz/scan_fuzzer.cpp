// The detector's scan: the counts of the fuzz bytes agree with the plain
// model, stay within their bounds and give scores in [0, 1]; whole runs
// reading the bytes as a file and as a stream in pieces print one line.
#include <cstdio>
#include <string>

#include "core/detect/scan.h"
#include "core/detect/score.h"
#include "fuzz/fuzz_check.h"
#include "programs/enc_detect/detection_run.h"
#include "tests/support/detect_in_memory.h"
#include "tests/support/fake_platform.h"
#include "tests/support/models.h"
#include "tests/support/whole_run.h"

namespace {

using namespace test_support;
using fuzz::check;

// The report line of a whole run on the input.
std::string report_line(const std::string& input, node_kind kind, size_t piece, int& status) {
  installed_fake host;
  // The chunk size goes on the fake file itself, so the same bytes reach the program in reads of a
  // chosen size for either kind of node.
  host.fake.add_file("in", input, kind).read_chunk = piece;
  status = run_whole_program(enc_detect::detection_run, {"in"});
  return host.fake.standard_output();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_bytes bytes(data, size);
  // Ranges from 1 to 256, so a chunk is never empty; with no fuzz bytes at all it is 1 and the
  // input is empty.
  size_t piece = 1 + bytes.take_byte();
  const std::string input = bytes.rest();

  int file_status = 0;
  int stream_status = 0;
  std::string line = report_line(input, node_kind::regular, piece, file_status);
  // The call must stay left of the &&: it sets stream_status before the right side reads it.
  // Swapped, the comparison would use the initial 0.
  check(report_line(input, node_kind::stream, piece, stream_status) == line &&
            stream_status == file_status,
        "a file and a stream of the same bytes give the same line");
  if (input.empty()) {
    check(file_status == 100 && line == "Runtime error 100 at 0001:0003.\r\n",
          "an empty input stops with 100");
    return 0;
  }

  const model_scan expected = scan_model(input);
  const detect::detect_counts counts = test_support::scanned(input);
  check(counts.total_bytes == expected.total_bytes, "bytes read");
  check(counts.pair_count == expected.pair_count, "pairs");
  for (int i = 0; i < 128; ++i)
    check(counts.lead_count[i] == expected.lead_count[i], "lead byte counts");
  for (int i = 0; i < 256; ++i)
    check(counts.trail_count[i] == expected.trail_count[i], "trail byte counts");
  // Integer division rounds down: 5 bytes read allow at most 2 pairs.
  check(counts.pair_count <= counts.total_bytes / 2, "a pair is two of the bytes read");
  // Measured against the input itself, so it would catch a miscount that the scan and the model
  // share.
  check(counts.total_bytes <= static_cast<int64_t>(input.size()), "no byte read twice");

  const detect::detect_scores scores = test_support::scored(counts);
  // Two pairs in 4 bytes give the upper limit, 0.5. A NaN fails both comparisons, so it is caught
  // here and in the two score checks below.
  check(scores.pair_ratio >= 0 && scores.pair_ratio <= 0.5, "the share of pairs");
  check(scores.big5_score >= 0 && scores.big5_score <= 1, "the BIG5 score");
  check(scores.gb_score >= 0 && scores.gb_score <= 1, "the GB score");

  char counts_text[64];
  // The widths are minimums: 12 and 3 give "   12     3", while longer numbers push the text out.
  // Two 64-bit numbers of up to 20 characters, the blank and the final zero byte take 42 of the
  // 64.
  std::snprintf(counts_text, sizeof counts_text, "%5lld %5lld",
                static_cast<long long>(expected.total_bytes),
                static_cast<long long>(expected.pair_count));
  check(file_status == 0 && line.starts_with(counts_text) && line.ends_with(" - in\r\n"),
        "the report line");
  return 0;
}
