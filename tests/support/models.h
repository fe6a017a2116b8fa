// Plain models of what the programs compute, each written as directly as
// its rules read, with none of the programs' buffers, indexes or fast paths:
// tests and fuzzers compare the programs with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct model_entry {
  std::string variant;   // columns 1-2 of the entry line
  std::string standard;  // columns 4-5
};

enum class table_outcome {
  loaded,
  no_marker,  // "Net ^$^.": no marker line, or nothing after it
  too_long,   // more than 300 entry lines
};

struct model_table {
  table_outcome outcome = table_outcome::no_marker;
  std::vector<model_entry> entries;
};

// The lines of a text file: CR or CR LF ends a line, the first Ctrl-Z ends
// the text, content past 255 bytes is dropped.
std::vector<std::string> text_lines(std::string_view file);

// "b5_stand.txt" read as the run loads it.
model_table load_table_model(std::string_view file);

struct model_normalization {
  std::string output;
  std::string progress;       // the progress lines, CR LF ended
  std::vector<int64_t> hits;  // per entry
  int64_t replaced_pairs = 0;
  bool lone_lead_byte = false;  // the input ends in a lead byte without a trail byte
  // Where each step of the pass ends: input bytes read and output bytes
  // written once the step is done.
  std::vector<std::pair<size_t, size_t>> step_ends;

  // The output of the steps that lie wholly within the first `consumed`
  // input bytes.
  size_t output_within(size_t consumed) const;
};

// The pass: each byte from 0x80 takes the next byte (or "?") with it, and a
// pair that an entry lists as its variant becomes the first such entry's
// standard.
model_normalization normalize_model(std::string_view input, const std::vector<model_entry>& table);

// "protokol.txt" after a complete run.
std::string log_model(const std::vector<model_entry>& table, const std::vector<int64_t>& hits);

struct model_scan {
  int64_t total_bytes = 0;
  int64_t pair_count = 0;
  int lead_count[128] = {};
  int trail_count[256] = {};
};

// The scan of a non-empty input: pairs counted until a pair finds a lead or
// trail counter at 1000.
model_scan scan_model(std::string_view input);

}  // namespace test_support
