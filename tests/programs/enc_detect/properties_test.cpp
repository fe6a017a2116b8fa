// Whole runs of both programs on random tables and inputs from a seeded
// generator, compared with the plain models: b5_norm's output, progress
// lines and log on each byte path, and enc_detect's counts and the bounds
// of its numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/byte_runs.h"
#include "core/detect/scan.h"
#include "core/detect/score.h"
#include "programs/b5_norm/normalization_run.h"
#include "programs/enc_detect/detection_run.h"
#include "tests/support/data_files.h"
#include "tests/support/detect_in_memory.h"
#include "tests/support/fake_platform.h"
#include "tests/support/models.h"
#include "tests/support/random_cases.h"
#include "tests/support/whole_run.h"

namespace {

using namespace test_support;

// Gives the console line of a run that ended with a runtime error; `code` must already have its
// three digits.
std::string report(const char* code, const char* place) {
  return std::string("Runtime error ") + code + " at " + place + ".\r\n";
}

TEST(properties, B5NormAgreesWithTheModelOnRandomTablesAndInputs) {
  // The fixed seed makes each run of the test go through the same cases, so a round number in a
  // failure message can be found again.
  random_bytes random(20261222);
  int failures = 0;
  for (int round = 0; round < 2000 && failures < 5; ++round) {
    const std::vector<std::string> pairs = random_pairs(random);
    const std::string table = random_table(random, pairs);
    const std::string input = random_input(random, pairs);
    SCOPED_TRACE("round " + std::to_string(round) + ": table " + visible(table) + ", input " +
                 visible(input));

    // Each byte path gives the same run.
    for (core::byte_path path : core::byte_paths()) {
      // The chosen path is state shared by the whole process and stays in force until the next
      // call.
      core::use_byte_path(path);
      SCOPED_TRACE(byte_path_name(path));
      // Each path gets its own host, since an out.txt or a log left by the path before would hide
      // a file that this run failed to write, or should not have written.
      installed_fake host;
      host.fake.add_file("b5_stand.txt", table);
      host.fake.add_file("in.txt", input);
      int status = run_whole_program(b5_norm::normalization_run, {"in.txt", "out.txt"});
      std::string console = host.fake.standard_output();
      std::string out = file_or(host.fake, "out.txt", "<missing>");
      std::string log = file_or(host.fake, "protokol.txt", "<missing>");

      model_table loaded = load_table_model(table);
      if (loaded.outcome == table_outcome::no_marker) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(console, "Net ^$^.\r\n");
        // With no usable table the run must end before it creates either file.
        EXPECT_EQ(out + log, "<missing><missing>");
      } else if (loaded.outcome == table_outcome::too_long) {
        EXPECT_EQ(status, 201);
        EXPECT_EQ(console, report("201", "0003:0009"));
        EXPECT_EQ(out + log, "<missing><missing>");
      } else {
        model_normalization expected = normalize_model(input, loaded.entries);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(console, expected.progress);
        EXPECT_EQ(visible(out), visible(expected.output));
        EXPECT_EQ(visible(log), visible(log_model(loaded.entries, expected.hits)));
        // The length rule: the input's length, one more for a lone final lead
        // byte, less what each short standard form leaves out.
        int64_t length = static_cast<int64_t>(input.size()) + (expected.lone_lead_byte ? 1 : 0);
        // A one-byte standard form shortens the output by 1 per hit and an empty one by 2. For
        // example, 10 input bytes with 3 hits on a one-byte form leave 7.
        for (size_t n = 0; n < loaded.entries.size(); ++n)
          length -= expected.hits[n] * static_cast<int64_t>(2 - loaded.entries[n].standard.size());
        EXPECT_EQ(static_cast<int64_t>(out.size()), length);
        // The counts in the log add up to the pairs replaced.
        int64_t logged = 0;
        // The count is the 5 bytes before each line end: in "   1 ab cd     3" the line end is at
        // 16, so bytes 11 to 15 are read, and stoll skips the blanks. This holds for counts below
        // 100000, far more than these inputs can reach.
        for (size_t end = log.find("\r\n"); end != std::string::npos;
             end = log.find("\r\n", end + 2))
          logged += std::stoll(log.substr(end - 5, 5));
        EXPECT_EQ(logged, expected.replaced_pairs);
      }
    }
    // Puts the last listed path back in force, so that later tests do not depend on where this
    // loop stopped.
    core::use_byte_path(core::byte_paths().back());
    // HasFailure stays true for the rest of the test once a check has failed, so every round after
    // the first bad one counts as well, and the loop ends at most four rounds later.
    if (::testing::Test::HasFailure()) ++failures;
  }
}

TEST(properties, EncDetectCountsAgreeWithTheModelAndStayInBounds) {
  random_bytes random(4242);
  int failures = 0;
  for (int round = 0; round < 2000 && failures < 5; ++round) {
    // Mixed bytes, or pairs of a few lead and trail values, often enough
    // to meet the stop at 1000.
    std::string input;
    // The length can be 0, which leads to the error branch below. Pairs are added two bytes at a
    // time, so an input can end one byte over an odd length.
    size_t length = random.below(6000);
    bool few_values = random.chance(30);
    // With only one to three lead values in use, a single lead byte is counted often within a few
    // thousand bytes; evenly mixed bytes would spread the counts.
    size_t values = 1 + random.below(3);
    char leads[3] = {random.high_byte(), random.high_byte(), random.high_byte()};
    char trails[3] = {random.byte(), random.byte(), random.byte()};
    while (input.size() < length) {
      if (few_values) {
        input += leads[random.below(values)];
        input += trails[random.below(3)];
      } else {
        input += random.chance(50) ? random.high_byte() : static_cast<char>(random.below(0x80));
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(input.size()) + " bytes");

    installed_fake host;
    host.fake.add_file("in.dat", input);
    int status = run_whole_program(enc_detect::detection_run, {"in.dat"});
    std::string console = host.fake.standard_output();
    if (input.empty()) {
      // The first read of an empty file finds nothing and ends the run with code 100, so there is
      // no report line and no count to compare.
      EXPECT_EQ(status, 100);
      EXPECT_EQ(console, report("100", "0001:0003"));
      continue;
    }
    model_scan expected = scan_model(input);
    detect::detect_counts counts = test_support::scanned(input);
    EXPECT_EQ(counts.total_bytes, expected.total_bytes);
    EXPECT_EQ(counts.pair_count, expected.pair_count);
    // ASSERT ends the test at the first wrong counter, which avoids up to 384 messages for one
    // fault. Index i stands for lead byte 0x80 + i, while the trail counters are indexed by the
    // byte itself.
    for (int i = 0; i < 128; ++i)
      ASSERT_EQ(counts.lead_count[i], expected.lead_count[i]) << "lead byte " << 0x80 + i;
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(counts.trail_count[i], expected.trail_count[i]) << "trail byte " << i;
    // A pair takes two bytes, so there are at most half as many pairs as bytes; the bound of 0.5
    // on the ratio below follows from this.
    EXPECT_LE(counts.pair_count, counts.total_bytes / 2);
    // The total may be smaller than the input because the scan can stop early.
    EXPECT_LE(counts.total_bytes, static_cast<int64_t>(input.size()));

    detect::detect_scores scores = test_support::scored(counts);
    // A NaN fails both comparisons, so these checks also catch a division of zero by zero.
    EXPECT_TRUE(scores.pair_ratio >= 0 && scores.pair_ratio <= 0.5) << scores.pair_ratio;
    EXPECT_TRUE(scores.big5_score >= 0 && scores.big5_score <= 1) << scores.big5_score;
    EXPECT_TRUE(scores.gb_score >= 0 && scores.gb_score <= 1) << scores.gb_score;

    // The whole run reads the file as the scan in memory does.
    char counts_text[64];
    std::snprintf(counts_text, sizeof counts_text, "%5lld %5lld",
                  static_cast<long long>(expected.total_bytes),
                  static_cast<long long>(expected.pair_count));
    EXPECT_EQ(status, 0);
    // Two fields of 5 and the blank between them make 11 characters; inputs of at most 6000 bytes
    // never widen a field.
    EXPECT_EQ(console.substr(0, 11), counts_text);
    EXPECT_TRUE(console.ends_with(" - in.dat\r\n")) << visible(console);
    if (::testing::Test::HasFailure()) ++failures;
  }
}

}  // namespace
