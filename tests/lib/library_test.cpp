// libdouble-byte through its C interface alone: detection and normalization
// in one piece and cut into pieces, against the plain models; the table
// reader; every status; the report line and the log with their length rule;
// the pair counts; and one table shared by many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/double_byte.h"
#include "tests/support/data_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/library_runs.h"
#include "tests/support/models.h"
#include "tests/support/random_cases.h"

namespace {

using namespace test_support;

// Entry 1 turns BC DB into B9 C4 and entry 2 turns B6 7E into B6 A2. Tests below rely on this
// order, for instance where they read `hits[1]` for B6 7E.
const std::string sample_table = "^$^\r\n" + two_variant_entries;

// Where a cut meets a pair: between each lead byte and its trail byte.
std::vector<size_t> inside_pairs(const std::string& input) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i < input.size(); ++i) {
    // The increment inside the call stores the trail byte's position and, together with the loop's
    // own, steps over that byte, so a high trail byte is not taken for a lead byte. In "a", A4,
    // 40, "b" the lead at 1 gives the cut 2 and the scan goes on at 3. A lead byte at the very end
    // gives no cut.
    if (static_cast<unsigned char>(input[i]) >= 0x80 && i + 1 < input.size()) cuts.push_back(++i);
  }
  return cuts;
}

// The ways to cut an input into pieces, as ascending cut positions (one
// position twice feeds an empty piece there): none; every single cut of a
// short input, and of a long one the cuts inside its first pairs, around
// each thousand bytes and before the last byte; pieces of one byte; random
// pieces with empty ones among them.
std::vector<std::vector<size_t>> cut_sets(const std::string& input, random_bytes& random) {
  const size_t n = input.size();
  const std::vector<size_t> pairs = inside_pairs(input);
  // Starts with one set that has no cuts, not with an empty list: the input in one piece is the
  // first case.
  std::vector<std::vector<size_t>> sets = {{}};
  std::vector<size_t> singles;
  if (n <= 300) {
    for (size_t k = 1; k < n; ++k)
      singles.push_back(k);
  } else {
    // At most the first 20 pair cuts, since every set means a full pass over a long input.
    singles.assign(pairs.begin(),
                   pairs.begin() + static_cast<ptrdiff_t>(std::min<size_t>(pairs.size(), 20)));
    // For 1000 this gives the cuts 998, 999, 1000 and 1001, each only while it is below the
    // input's size.
    for (size_t thousand = 1000; thousand <= n; thousand += 1000)
      for (size_t k = thousand - 2; k <= thousand + 1 && k < n; ++k)
        singles.push_back(k);
    singles.push_back(n - 1);
  }
  for (size_t k : singles)
    sets.push_back({k});
  // A cut at every position makes pieces of one byte. An input of one byte has no such position
  // and is simply run in one piece again.
  std::vector<size_t> every;
  for (size_t k = 1; k < n; ++k)
    every.push_back(k);
  sets.push_back(every);
  std::vector<size_t> pieces;
  for (size_t k = 0; k < n;) {
    // Adding 0 repeats the last position, which makes an empty piece; otherwise the step is at
    // least 1, so the loop comes to its end. Half-and-half mixing of small and large steps puts
    // tiny pieces next to ones that span many pairs.
    k += random.chance(10) ? 0 : 1 + random.below(random.chance(50) ? 8 : 1500);
    // The step may overshoot the end, so the cut is held at n. The final piece after such a cut is
    // empty.
    pieces.push_back(std::min(k, n));
  }
  sets.push_back(pieces);
  // An empty piece while a lead byte is held back.
  if (!pairs.empty()) sets.push_back({pairs[0], pairs[0]});
  return sets;
}

std::string describe(const std::vector<size_t>& cuts) {
  if (cuts.empty()) return "in one piece";
  return std::to_string(cuts.size()) + " cuts, the first at " + std::to_string(cuts[0]);
}

// An input for a message: whole when short.
std::string shown(const std::string& input) {
  if (input.size() <= 120) return visible(input);
  return std::to_string(input.size()) + " bytes from " + visible(input.substr(0, 40));
}

// Feeds the pieces and expects every call to succeed within its room.
normalized normalize_pieces(dbt_normalizer* normalizer, size_t entries, const std::string& input,
                            const std::vector<size_t>& cuts, bool in_place = false) {
  // EXPECT and not ASSERT, because ASSERT can only leave a function that returns void. A failed
  // run still returns its result, and the caller's own comparisons then show how far it differs.
  normalized result = normalize_in_pieces(normalizer, entries, input, cuts, in_place);
  EXPECT_EQ(result.status, DBT_OK);
  EXPECT_TRUE(result.within_room);
  return result;
}

TEST(library, TablesParseAsTheModelLoadsThem) {
  // Each test with random cases has its own generator and seed, 1601 to 1605, so adding draws to
  // one does not shift the cases of another.
  random_bytes random(1601);
  for (int round = 0; round < 400; ++round) {
    // The tables are not all well formed: the model decides which of the three outcomes a file
    // must have, and the library has to agree with it.
    const std::string file = random_table(random, random_pairs(random));
    SCOPED_TRACE(visible(file));
    const model_table model = load_table_model(file);
    dbt_status status;
    // Preset to ones so that the 201 checked below can only have been put there by the parser.
    dbt_failure failure{1, 1, 1};
    owned<dbt_table> table = parse_table(file, &status, &failure);
    switch (model.outcome) {
      case table_outcome::no_marker:
        EXPECT_EQ(status, DBT_NO_MARKER);
        break;
      case table_outcome::too_long:
        EXPECT_EQ(status, DBT_TOO_MANY_ENTRIES);
        EXPECT_EQ(failure.code, 201);
        break;
      case table_outcome::loaded: {
        // Must stop the test here on failure, as the lines below read the entries out of the
        // table.
        ASSERT_EQ(status, DBT_OK);
        const std::vector<model_entry> entries = entries_of(table.get());
        // The sizes have to agree before the loop indexes both lists by the same n.
        ASSERT_EQ(entries.size(), model.entries.size());
        for (size_t n = 0; n < entries.size(); ++n) {
          // The message counts from 1, as the library's own entry numbers do.
          EXPECT_EQ(entries[n].variant, model.entries[n].variant) << "entry " << n + 1;
          EXPECT_EQ(entries[n].standard, model.entries[n].standard) << "entry " << n + 1;
        }
        break;
      }
    }
    // Holds for all outcomes: a table is handed out exactly when the status is DBT_OK.
    EXPECT_EQ(table == nullptr, status != DBT_OK);
  }
}

TEST(library, NormalizationInAnyPiecesIsTheModelsPass) {
  random_bytes random(1602);
  int failures = 0;
  for (int round = 0; round < 300 && failures < 3; ++round) {
    const std::vector<std::string> pairs = random_pairs(random);
    std::string file = random_table(random, pairs);
    owned<dbt_table> table = parse_table(file);
    // A random file may have no marker or too many entries. The round then falls back to the
    // sample table, and `file` is replaced along with it because the model loads its entries from
    // the same text.
    if (table == nullptr) {
      file = sample_table;
      table = parse_table(file);
    }
    const std::vector<model_entry> entries = load_table_model(file).entries;
    // The pairs that went into the table also go into the input, so that the variants have a
    // chance to be met.
    const std::string input = random_input(random, pairs);
    const model_normalization model = normalize_model(input, entries);
    // One normalizer serves every cutting of this round, so state left behind by one run would
    // show as a difference in the next.
    owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
    ASSERT_NE(normalizer, nullptr);
    // Indexed by the number of bytes fed so far: how much output must have appeared by then. It
    // holds the library to writing as early as the model allows, not merely to the right total at
    // the end.
    const std::vector<size_t> due = streamed_outputs(model, input.size());
    SCOPED_TRACE("round " + std::to_string(round) + ": table " + visible(file) + ", input " +
                 shown(input));
    for (const std::vector<size_t>& cuts : cut_sets(input, random)) {
      // The same cuts are run with separate output storage and with the output written over the
      // input, and both must give the same bytes.
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(describe(cuts) + (in_place ? ", in place" : ""));
        const normalized got =
            normalize_pieces(normalizer.get(), entries.size(), input, cuts, in_place);
        for (size_t i = 0; i < got.output_after.size(); ++i) {
          // A cut position equals the bytes fed once the piece before it is in; after the last cut
          // the whole input has been fed. The cuts {2, 2} of five bytes give 2, 2 and 5.
          size_t fed = i < cuts.size() ? cuts[i] : input.size();
          ASSERT_EQ(got.output_after[i], due[fed]) << "the output once " << fed << " bytes are fed";
        }
        // Compared inside ASSERT_TRUE so that the message shows both texts through `visible` and
        // not as raw bytes.
        ASSERT_TRUE(got.output == model.output) << visible(got.output) << "\n"
                                                << visible(model.output);
        ASSERT_EQ(got.progress, model.progress);
        ASSERT_EQ(got.hits, model.hits);
        // The expected log is built from the model's hits, so it does not lean on the counts the
        // library itself reported.
        ASSERT_EQ(got.log, log_model(entries, model.hits)) << visible(got.log);
        ASSERT_EQ(got.byte_count, static_cast<int64_t>(input.size()));
      }
    }
    // HasFailure asks about the whole test so far, so after the first failing round each later one
    // counts as well, and the loop ends soon instead of printing hundreds of messages.
    if (::testing::Test::HasFailure()) ++failures;
  }
}

void expect_same(const dbt_detection& got, const dbt_detection& expected) {
  EXPECT_EQ(got.total_bytes, expected.total_bytes);
  EXPECT_EQ(got.pair_count, expected.pair_count);
  // The ratio and the scores are compared exactly, without a tolerance: the same counts must lead
  // to the same numbers however the input was cut.
  EXPECT_EQ(got.pair_ratio, expected.pair_ratio);
  EXPECT_EQ(got.big5_score, expected.big5_score);
  EXPECT_EQ(got.gb_score, expected.gb_score);
  EXPECT_EQ(got.verdict, expected.verdict);
  EXPECT_EQ(got.stopped, expected.stopped);
  // The size is that of the whole array, so all 128 lead counters are compared at once, and
  // likewise the 256 trail counters.
  EXPECT_EQ(std::memcmp(got.lead_count, expected.lead_count, sizeof got.lead_count), 0);
  EXPECT_EQ(std::memcmp(got.trail_count, expected.trail_count, sizeof got.trail_count), 0);
}

// Inputs for the scan: mixed bytes, and pairs of a few values that reach the
// stop at 1000, of the lead or of the trail histogram.
std::string scan_input(random_bytes& random) {
  std::string input;
  // The long inputs are needed to reach the limit: 6000 bytes of few values hold 3000 pairs over
  // two lead bytes, so one of those counters would have to pass 1500.
  const size_t length = 1 + random.below(random.chance(30) ? 6000 : 400);
  const bool few_values = random.chance(40);
  // The leads are high bytes, as only those open a pair; a trail may have any value, a high one
  // included.
  const char leads[2] = {random.high_byte(), random.high_byte()};
  const char trails[2] = {random.byte(), random.byte()};
  while (input.size() < length) {
    if (few_values) {
      input += leads[random.below(2)];
      input += trails[random.below(2)];
    } else {
      // Single bytes are drawn here, so a high byte becomes a lead or a trail only by where it
      // falls.
      input += random.chance(50) ? random.high_byte() : static_cast<char>(random.below(0x80));
    }
  }
  // Can leave a lead byte at the end with no trail byte after it.
  if (random.chance(20)) input += random.high_byte();
  return input;
}

TEST(library, DetectionInAnyPiecesIsTheModelsScan) {
  random_bytes random(1603);
  // Shared by all rounds and cuts, so what an earlier input left in the counters must not reach a
  // later result.
  owned<dbt_detector> detector(dbt_detector_new());
  ASSERT_NE(detector, nullptr);
  int failures = 0;
  for (int round = 0; round < 300 && failures < 3; ++round) {
    const std::string input = scan_input(random);
    const model_scan model = scan_model(input);
    // The result of the single call is first held against the model and then serves as the measure
    // for every cutting of the same input.
    dbt_detection whole;
    ASSERT_EQ(dbt_detect(input.data(), input.size(), &whole), DBT_OK);
    EXPECT_EQ(whole.total_bytes, model.total_bytes);
    EXPECT_EQ(whole.pair_count, model.pair_count);
    // Summed for the check of `stopped` below: each counted pair adds one to each histogram, so a
    // sum under `pair_count` means that some counter was full.
    int64_t leads = 0, trails = 0;
    for (int i = 0; i < 128; ++i) {
      // The lead histogram starts at byte 80, so the index is the byte less 0x80; the trail
      // histogram below is indexed by the byte itself.
      ASSERT_EQ(whole.lead_count[i], model.lead_count[i]) << "lead byte " << 0x80 + i;
      leads += model.lead_count[i];
    }
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(whole.trail_count[i], model.trail_count[i]) << "trail byte " << i;
      trails += model.trail_count[i];
    }
    // A pair that found a counter at the limit went uncounted in it.
    EXPECT_EQ(whole.stopped, leads < model.pair_count || trails < model.pair_count);

    SCOPED_TRACE("round " + std::to_string(round) + ", input " + shown(input));
    for (const std::vector<size_t>& cuts : cut_sets(input, random)) {
      SCOPED_TRACE(describe(cuts));
      dbt_detection pieces;
      ASSERT_EQ(detect_in_pieces(detector.get(), input, cuts, pieces), DBT_OK);
      // The detector's own answer to whether it is done must agree with the `stopped` field of the
      // finished result.
      EXPECT_EQ(dbt_detector_done(detector.get()), whole.stopped);
      expect_same(pieces, whole);
    }
    if (::testing::Test::HasFailure()) ++failures;
  }
}

std::string report_line(const dbt_detection& detection, const std::string& name) {
  std::string line(200 + name.size(), '\0');
  // The returned length cuts the line to size. The text before the name takes 46 bytes and the
  // line end 2, so 200 bytes beside the name leave ample room.
  line.resize(dbt_report_line(&detection, name.data(), name.size(), line.data(), line.size()));
  return line;
}

TEST(library, ReportLinesAreEncDetectsOwn) {
  // Among the cases: 5/32 (0.15625) written as 0.1563, six-digit counts
  // wider than their fields, and inputs beyond the scan's stop.
  for (const detect_case& c : detect_cases()) {
    SCOPED_TRACE(c.name);
    dbt_detection detection;
    ASSERT_EQ(dbt_detect(c.bytes.data(), c.bytes.size(), &detection), DBT_OK);
    // The expected text of a case ends where the name begins, so the name and the line end are
    // added here.
    EXPECT_EQ(report_line(detection, "input.dat"), c.line + "input.dat\r\n");
  }
  dbt_detection detection;
  // One pair in two bytes gives the ratio 1/2, printed as 0.5000.
  ASSERT_EQ(dbt_detect("\xA4\x40", 2, &detection), DBT_OK);
  EXPECT_EQ(report_line(detection, ""), "    2     1  0.5000   0.5062  0.0017 - ???  - \r\n");
  const std::string long_name(300, 'n');  // used whole, not cut as a command argument is
  // The fixed columns before the name take 46 bytes and the line end 2, so a name of 300 bytes
  // makes a line of 348.
  EXPECT_EQ(report_line(detection, long_name).size(), 46 + long_name.size() + 2);
}

// The length rule of the report line and the log: the length always, the
// text only where it fits, and never a byte past it.
template <class writer>
void expect_length_rule(writer write, const std::string& text) {
  // No room, one byte too few, an exact fit and some to spare. The text must not be empty, or the
  // second size would wrap.
  for (size_t room : {size_t{0}, text.size() - 1, text.size(), text.size() + 5}) {
    SCOPED_TRACE("room " + std::to_string(room));
    // Eight bytes longer than the text, so that the largest room, five beyond it, still lies
    // inside the string and a write past the text shows as a changed '#'.
    std::string out(text.size() + 8, '#');
    EXPECT_EQ(write(out.data(), room), text.size());
    if (room < text.size()) {
      // A text that does not fit is not cut short: not a single byte may be written.
      EXPECT_EQ(out, std::string(text.size() + 8, '#'));
    } else {
      // The byte after the text is still '#', so no terminating zero is added even where there is
      // room for one.
      EXPECT_EQ(out, text + "########");
    }
  }
  // With no room the storage may be null, which lets a caller ask for the length first and
  // allocate afterwards.
  EXPECT_EQ(write(nullptr, 0), text.size());
}

TEST(library, ReportLineAndLogGiveTheirLengthWhereTheRoomIsShort) {
  dbt_detection detection;
  ASSERT_EQ(dbt_detect("\xA1\x40\xA4\x40\xA5\x40\xA6\x40", 8, &detection), DBT_OK);
  expect_length_rule(
      [&](char* out, size_t room) { return dbt_report_line(&detection, "A.TXT", 5, out, room); },
      "    8     4  0.5000   0.7853  0.1808 - BIG5 - A.TXT\r\n");

  owned<dbt_table> table = parse_table(sample_table);
  owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
  // Entry 2 is met twice and before entry 1, yet the log lists entry 1 first: it follows the order
  // of the table and not that of the text.
  const std::string input = "\xB6\x7E \xB6\x7E\xBC\xDB";
  // Only the run matters here; its hits stay in the normalizer, where the log below reads them.
  normalize_pieces(normalizer.get(), 2, input, {});
  expect_length_rule(
      [&](char* out, size_t room) { return dbt_normalizer_log(normalizer.get(), out, room); },
      "   1 \xBC\xDB \xB9\xC4     1\r\n   2 \xB6\x7E \xB6\xA2     2\r\n");
}

TEST(library, LogOfAFullTableFitsItsRoom) {
  std::string file = "^$^\r\n";
  std::string input;
  for (int n = 0; n < 300; ++n) {
    // Gives 300 different pairs: the lead is 81 for the first 150 and 82 for the rest, while the
    // trail runs from 40 to D5. The last, n = 299, is 82 D5.
    const char pair[2] = {static_cast<char>(0x81 + n / 150), static_cast<char>(0x40 + n % 150)};
    file += std::string(pair, 2) + " \xA4\x40\r\n";
    // Between one and three hits for each entry, so that none is without a hit and neighbouring
    // lines differ in their counts.
    for (int hit = 0; hit < 1 + n % 3; ++hit)
      input += std::string(pair, 2);
  }
  owned<dbt_table> table = parse_table(file);
  ASSERT_NE(table, nullptr);
  owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
  const normalized got = normalize_pieces(normalizer.get(), 300, input, {});
  EXPECT_EQ(got.log, log_model(load_table_model(file).entries, got.hits));
  // A log line takes 18 bytes: 4 for the number, a space, 2 for the variant, a space, 2 for the
  // standard, 6 for the count and 2 for the line end. That makes 5400 for the full table.
  EXPECT_EQ(got.log.size(), 300u * 18);
  EXPECT_LE(got.log.size(), DBT_LOG_ROOM);
}

TEST(library, PairCountsAreAPlainCountOfTheTexts) {
  random_bytes random(1604);
  owned<dbt_pair_counter> counter(dbt_pair_counter_new());
  ASSERT_NE(counter, nullptr);
  const std::vector<std::string> pairs = random_pairs(random);
  // One counter for each key of lead and trail byte, kept outside the library as the plain count
  // to compare with.
  std::vector<uint64_t> expected(DBT_PAIR_COUNTS, 0);
  int64_t bytes = 0, pair_count = 0;
  for (int text = 0; text < 60; ++text) {
    const std::string input = random_input(random, pairs);
    for (size_t i = 0; i < input.size(); ++i) {
      auto lead = static_cast<unsigned char>(input[i]);
      if (lead < 0x80) continue;
      // Takes the next byte whatever its value and steps over it. A lead byte that ends the text
      // is counted with '?' as its trail byte.
      auto trail = static_cast<unsigned char>(i + 1 < input.size() ? input[++i] : '?');
      // The lead byte is the low half of the key and the trail byte the high half: A4 40 is
      // counted at 0x40A4.
      ++expected[static_cast<size_t>(lead | trail << 8)];
      ++pair_count;
    }
    bytes += static_cast<int64_t>(input.size());
    for (size_t from = 0; from < input.size();) {
      // The size can come out as 0; the loop then feeds an empty piece and tries again from the
      // same place.
      size_t size = std::min(input.size() - from, random.below(40));
      ASSERT_EQ(dbt_pair_counter_feed(counter.get(), input.data() + from, size), DBT_OK);
      from += size;
    }
    // Closes the text so that a lead byte held at its end is counted there and does not pair with
    // the first byte of the next text.
    ASSERT_EQ(dbt_pair_counter_end_text(counter.get()), DBT_OK);
  }
  dbt_pair_tally tally{sizeof tally};
  ASSERT_EQ(dbt_pair_counter_result(counter.get(), &tally), DBT_OK);
  for (size_t key = 0; key < DBT_PAIR_COUNTS; ++key)
    ASSERT_EQ(tally.counts[key], expected[key]) << "pair " << (key & 0xFF) << " " << (key >> 8);
  EXPECT_EQ(tally.byte_count, bytes);
  EXPECT_EQ(tally.pair_count, pair_count);
  // After the reset the same tally is filled again, so the old counts in it have to be overwritten
  // with zeros.
  dbt_pair_counter_reset(counter.get());
  ASSERT_EQ(dbt_pair_counter_result(counter.get(), &tally), DBT_OK);
  EXPECT_EQ(tally.pair_count, 0);
  // The shift binds tighter than the bar, so this is key 0x40A4, the pair A4 40.
  EXPECT_EQ(tally.counts[0xA4 | '@' << 8], 0u);
}

TEST(library, FailuresAreStatuses) {
  owned<dbt_table> table = parse_table(sample_table);
  owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
  // Must not be fed successfully by any case, as one of them expects the result of a detector that
  // has had no bytes.
  owned<dbt_detector> detector(dbt_detector_new());
  owned<dbt_pair_counter> counter(dbt_pair_counter_new());
  ASSERT_TRUE(table && normalizer && detector && counter);
  dbt_detection detection;
  dbt_entry entry;
  char out[64];
  // Enough progress room for a piece of eight bytes; the cases feed this normalizer four at most.
  char lines[DBT_PROGRESS_ROOM(8)];
  // Each call makes a fresh buffer with nothing used over the same storage, so one case does not
  // eat into the room of the next.
  auto output = [&](size_t room) { return dbt_buffer{out, room, 0}; };
  auto progress = [&](size_t room) { return dbt_buffer{lines, room, 0}; };
  // The buffers are passed by value: what the call writes into `used` is dropped, as only the
  // status matters here.
  auto feed = [&](const char* data, size_t size, dbt_buffer out_buffer,
                  dbt_buffer progress_buffer) {
    return dbt_normalizer_feed(normalizer.get(), data, size, &out_buffer, &progress_buffer);
  };
  auto finish = [&](size_t room) {
    dbt_buffer out_buffer = output(room);
    return dbt_normalizer_finish(normalizer.get(), &out_buffer, nullptr);
  };
  auto table_status = [](const std::string& file) {
    dbt_status status;
    // The parsed table is released at once; the status is what the case asks for.
    parse_table(file, &status);
    return status;
  };
  // Exactly the most entries a table may have. The case with 301 adds just a line end, so even an
  // empty line counts as an entry.
  std::string entries;
  for (int n = 0; n < 300; ++n)
    entries += "\xA4\x40 \xA4\x41\r\n";

  struct failure_case {
    const char* what;
    // The call is stored and runs only in the loop below, so building the list changes no state.
    std::function<dbt_status()> call;
    dbt_status expected;
  };
  // The order of the cases is part of the test, since they share one normalizer: a lead byte left
  // held by one case is what the finish cases need, the calls after the finish expect
  // DBT_FINISHED, and the reset comes last. A new case that feeds the normalizer must not be put
  // among them without thought.
  const failure_case cases[] = {
      {"detection of no bytes", [&] { return dbt_detect("", 0, &detection); }, DBT_EMPTY_INPUT},
      {"detection of no bytes at null", [&] { return dbt_detect(nullptr, 0, &detection); },
       DBT_EMPTY_INPUT},
      {"detection of bytes at null", [&] { return dbt_detect(nullptr, 1, &detection); },
       DBT_BAD_ARGUMENT},
      {"detection without a result", [&] { return dbt_detect("a", 1, nullptr); }, DBT_BAD_ARGUMENT},
      {"a detector fed nothing", [&] { return dbt_detector_result(detector.get(), &detection); },
       DBT_EMPTY_INPUT},
      {"a null detector", [&] { return dbt_detector_feed(nullptr, "a", 1); }, DBT_BAD_ARGUMENT},
      {"a detector fed bytes at null",
       [&] { return dbt_detector_feed(detector.get(), nullptr, 1); }, DBT_BAD_ARGUMENT},
      {"a detector's result without storage",
       [&] { return dbt_detector_result(detector.get(), nullptr); }, DBT_BAD_ARGUMENT},
      {"an empty table", [&] { return table_status(""); }, DBT_NO_MARKER},
      {"a table without a marker line", [&] { return table_status("^$^ \r\nab cd\r\n"); },
       DBT_NO_MARKER},
      {"a table that ends at its marker line", [&] { return table_status("x\r\n^$^\r\n\x1a"); },
       DBT_NO_MARKER},
      {"a table of 300 entries", [&] { return table_status("^$^\r\n" + entries); }, DBT_OK},
      {"a table of 301 entries", [&] { return table_status("^$^\r\n" + entries + "\r\n"); },
       DBT_TOO_MANY_ENTRIES},
      {"a table parsed to nowhere", [&] { return dbt_table_parse("^$^", 3, nullptr, nullptr); },
       DBT_BAD_ARGUMENT},
      {"a table of bytes at null",
       [&] {
         // Starts out pointing to a live table so that the call has something to clear. If the
         // pointer is left as it was, the case returns DBT_OK and fails. The table remains owned
         // by `table`.
         dbt_table* parsed = table.get();
         dbt_status status = dbt_table_parse(nullptr, 3, &parsed, nullptr);
         return parsed == nullptr ? status : DBT_OK;
       },
       DBT_BAD_ARGUMENT},
      {"entry 0", [&] { return dbt_table_entry(table.get(), 0, &entry); }, DBT_BAD_ARGUMENT},
      {"an entry past the last", [&] { return dbt_table_entry(table.get(), 3, &entry); },
       DBT_BAD_ARGUMENT},
      {"an entry of no table", [&] { return dbt_table_entry(nullptr, 1, &entry); },
       DBT_BAD_ARGUMENT},
      {"a null normalizer",
       [&] {
         dbt_buffer out_buffer = output(8);
         return dbt_normalizer_feed(nullptr, "a", 1, &out_buffer, nullptr);
       },
       DBT_BAD_ARGUMENT},
      {"a normalizer fed bytes at null", [&] { return feed(nullptr, 1, output(8), progress(64)); },
       DBT_BAD_ARGUMENT},
      {"a feed without output storage",
       [&] { return dbt_normalizer_feed(normalizer.get(), "a", 1, nullptr, nullptr); },
       DBT_BAD_ARGUMENT},
      {"a feed with one byte of output room too few",
       [&] { return feed("abc\xA4", 4, output(3), progress(sizeof lines)); }, DBT_ROOM_TOO_SMALL},
      {"a feed with one byte of progress room too few",
       [&] { return feed("abc", 3, output(3), progress(DBT_PROGRESS_ROOM(3) - 1)); },
       DBT_ROOM_TOO_SMALL},
      {"a feed into a buffer already full",
       [&] {
         // Eight bytes of storage, all in use: the room is what is left after `used`, here none,
         // and not the size.
         dbt_buffer out_buffer{out, 8, 8};
         return dbt_normalizer_feed(normalizer.get(), "a", 1, &out_buffer, nullptr);
       },
       DBT_ROOM_TOO_SMALL},
      {"a feed whose output starts within its piece",
       [&] {
         char piece[4] = "abc";
         // Output may share its storage with the piece only from the piece's first byte on;
         // starting one byte further in, a write would land on input not yet read.
         dbt_buffer out_buffer{piece + 1, 3, 0};
         return dbt_normalizer_feed(normalizer.get(), piece, 3, &out_buffer, nullptr);
       },
       DBT_BAD_ARGUMENT},
      {"a feed in place at its piece while a lead byte is held",
       [&] {
         // Leaves A4 held in the normalizer. Should this first feed fail, the case returns DBT_OK,
         // which is not the expected status, so the failure is seen.
         if (feed("a\xA4", 2, output(2), progress(sizeof lines)) != DBT_OK) return DBT_OK;
         char piece[4] = "bc";
         // Three bytes are room enough for the held byte and "bc", so only the overlap can be
         // refused. With a byte held, the output would run one ahead of the input and overwrite
         // what is still to be read.
         dbt_buffer out_buffer{piece, 3, 0};
         return dbt_normalizer_feed(normalizer.get(), piece, 2, &out_buffer, nullptr);
       },
       DBT_BAD_ARGUMENT},
      {"a finish with one byte of room", [&] { return finish(1); }, DBT_ROOM_TOO_SMALL},
      {"a finish", [&] { return finish(2); }, DBT_OK},
      {"a feed after the finish", [&] { return feed("a", 1, output(8), progress(64)); },
       DBT_FINISHED},
      {"a feed after the finish into no room", [&] { return feed("a", 1, output(0), progress(0)); },
       DBT_FINISHED},
      {"a second finish", [&] { return finish(2); }, DBT_FINISHED},
      {"a feed after a reset",
       [&] {
         // Lifts the finished state, after which a feed with exactly the room for one byte is
         // accepted again.
         dbt_normalizer_reset(normalizer.get());
         return feed("a", 1, output(1), progress(DBT_PROGRESS_ROOM(1)));
       },
       DBT_OK},
      {"a null pair counter", [&] { return dbt_pair_counter_feed(nullptr, "a", 1); },
       DBT_BAD_ARGUMENT},
      {"a pair counter fed bytes at null",
       [&] { return dbt_pair_counter_feed(counter.get(), nullptr, 1); }, DBT_BAD_ARGUMENT},
      {"the end of a text of no counter", [&] { return dbt_pair_counter_end_text(nullptr); },
       DBT_BAD_ARGUMENT},
      {"the counts of no counter",
       [&] {
         dbt_pair_tally tally{sizeof tally};
         return dbt_pair_counter_result(nullptr, &tally);
       },
       DBT_BAD_ARGUMENT},
      {"the counts of no normalizer",
       [&] {
         dbt_normalization counts{sizeof counts};
         return dbt_normalizer_result(nullptr, &counts);
       },
       DBT_BAD_ARGUMENT},
      {"the counts into nowhere", [&] { return dbt_normalizer_result(normalizer.get(), nullptr); },
       DBT_BAD_ARGUMENT},
  };
  // Runs the cases from top to bottom; EXPECT lets the rest go on after a failure, though later
  // ones may then fail because the shared state differs.
  for (const failure_case& c : cases)
    EXPECT_EQ(c.call(), c.expected) << c.what;

  EXPECT_EQ(dbt_normalizer_new(nullptr), nullptr);
  // A refused report line has length 0, which no written line has, as even one with an empty name
  // has its columns and line end.
  EXPECT_EQ(dbt_report_line(nullptr, "a", 1, out, sizeof out), 0u);
  EXPECT_EQ(dbt_report_line(&detection, nullptr, 1, out, sizeof out), 0u);
  for (int status : {0, 8, 100, 201, 256, 257, 258, 259, 260})
    EXPECT_GT(std::strlen(dbt_status_text(static_cast<dbt_status>(status))), 0u) << status;
}

TEST(library, MoreThan300EntriesFailWhereTheProgramStops) {
  // The line before the marker does not count towards the entries; the 301 lines after it do.
  std::string file = "header\r\n^$^\r\n";
  for (int n = 0; n < 301; ++n)
    file += "\xA4\x40 \xA4\x41\r\n";
  dbt_status status;
  dbt_failure failure;
  // A refused table comes back as null, while the failure record still tells where the program
  // would have stopped.
  EXPECT_EQ(parse_table(file, &status, &failure), nullptr);
  EXPECT_EQ(status, DBT_TOO_MANY_ENTRIES);
  // b5_norm's "Runtime error 201 at 0003:0009."
  EXPECT_EQ(failure.code, 201);
  EXPECT_EQ(failure.place_segment, 0x0003);
  EXPECT_EQ(failure.place_offset, 0x0009);
}

TEST(library, AFeedThatIsRefusedTakesNothing) {
  owned<dbt_table> table = parse_table(sample_table);
  owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
  char out[8];
  auto feed = [&](const std::string& piece, size_t room, size_t& written) {
    dbt_buffer output{out, room, 0};
    dbt_status status =
        dbt_normalizer_feed(normalizer.get(), piece.data(), piece.size(), &output, nullptr);
    // Handed back even when the feed is refused, so the test can see that `used` did not move.
    written = output.used;
    return status;
  };
  size_t written;
  ASSERT_EQ(feed("\xB6", 8, written), DBT_OK);
  EXPECT_EQ(written, 0u);  // the lead byte waits for its trail byte
  // Joined from two parts because a hex escape takes in every hex digit that follows, and "ab"
  // would become part of it.
  const std::string rest = std::string("\x7E") + "ab";
  // The held lead byte and the three new ones: the room has to cover bytes taken in by an earlier
  // feed.
  EXPECT_EQ(dbt_normalizer_output_room(normalizer.get(), rest.size()), 4u);
  EXPECT_EQ(feed(rest, 3, written), DBT_ROOM_TOO_SMALL);
  EXPECT_EQ(written, 0u);
  dbt_normalization counts{sizeof counts};
  ASSERT_EQ(dbt_normalizer_result(normalizer.get(), &counts), DBT_OK);
  // A held lead byte is not counted until it is written out, unlike in the decoder, whose
  // `bytes_in` includes it.
  EXPECT_EQ(counts.byte_count, 0);  // not even the held lead byte
  // Repeats the refused piece as it was. The output begins with B6 A2 only if the lead byte B6 was
  // still held after the refusal.
  ASSERT_EQ(feed(rest, 4, written), DBT_OK);
  EXPECT_EQ(std::string(out, written), std::string("\xB6\xA2") + "ab");
  ASSERT_EQ(dbt_normalizer_result(normalizer.get(), &counts), DBT_OK);
  EXPECT_EQ(counts.byte_count, 4);
  // B6 7E is the second entry, and its hit is counted once although the piece was offered twice.
  EXPECT_EQ(counts.hits[1], 1);
}

// A result that grows, in storage of `room` bytes filled with 0xEE and
// `size` in its size field: the status of `fill` and the bytes after it.
template <class result>
std::pair<dbt_status, std::vector<unsigned char>> filled_in(
    size_t room, size_t size, const std::function<dbt_status(result*)>& fill) {
  // Exactly `room` bytes, so that AddressSanitizer sees a byte written past them.
  std::vector<unsigned char> storage(room, 0xEE);
  void* at = storage.data();
  // Writes the size into the first bytes, so the size has to be the first field of the result type
  // and `room` must hold at least a size_t.
  std::memcpy(at, &size, sizeof size);
  const dbt_status status = fill(static_cast<result*>(at));
  return {status, storage};
}

size_t size_field(const std::vector<unsigned char>& storage) {
  size_t size;
  // Copied out, since the storage is a vector of bytes and not an object of the result type.
  std::memcpy(&size, storage.data(), sizeof size);
  return size;
}

// A caller built with an older header gives a smaller size and gets the
// fields it knows; one built with a newer header gets the fields of this
// library, zero past them, and this library's size; a size below that of
// the layout of this soname is refused with nothing written.
template <class result>
void expect_sizes_kept(const char* what, size_t first_layout,
                       const std::function<dbt_status(result*)>& fill) {
  SCOPED_TRACE(what);
  const size_t own = sizeof(result);
  // Plays a caller whose struct is 24 bytes longer than the library's own.
  auto [newer_status, newer] = filled_in<result>(own + 24, own + 24, fill);
  ASSERT_EQ(newer_status, DBT_OK);
  EXPECT_EQ(size_field(newer), own);
  // The storage was filled with 0xEE, so zeros here prove that the library cleared the part it
  // does not know.
  EXPECT_TRUE(std::all_of(newer.begin() + static_cast<ptrdiff_t>(own), newer.end(),
                          [](unsigned char byte) { return byte == 0; }));
  auto [same_status, same] = filled_in<result>(own, own, fill);
  ASSERT_EQ(same_status, DBT_OK);
  // Size field included: both callers must end up with the same bytes over the library's own
  // length.
  EXPECT_EQ(same, std::vector<unsigned char>(newer.begin(), newer.begin() + own));
  // One byte below the smallest size accepted, in storage long enough for the whole result, so the
  // refusal comes from the size field alone.
  auto [short_status, short_one] = filled_in<result>(own, first_layout - 1, fill);
  EXPECT_EQ(short_status, DBT_BAD_ARGUMENT);
  // The check begins after the size field, which the caller filled in.
  EXPECT_TRUE(std::all_of(short_one.begin() + sizeof(size_t), short_one.end(),
                          [](unsigned char byte) { return byte == 0xEE; }));
}

TEST(library, ResultsThatGrowFillTheSizeTheCallerGives) {
  owned<dbt_table> table = parse_table(sample_table);
  owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
  owned<dbt_pair_counter> counter(dbt_pair_counter_new());
  owned<dbt_triager> triager(dbt_triager_new());
  // The second entry's variant twice, so that the results below have something other than zeros to
  // show.
  const std::string input = "\xB6\x7E\xB6\x7E";
  char out[8];
  dbt_buffer output{out, sizeof out, 0};
  ASSERT_EQ(dbt_normalizer_feed(normalizer.get(), input.data(), input.size(), &output, nullptr),
            DBT_OK);
  ASSERT_EQ(dbt_pair_counter_feed(counter.get(), input.data(), input.size()), DBT_OK);
  ASSERT_EQ(dbt_triager_feed(triager.get(), input.data(), input.size()), DBT_OK);

  // The smallest accepted size is the end of the first layout's last field, its offset plus its
  // length. It is not taken from sizeof, which would grow with each field added at the end; these
  // sums should stay as they are when that happens.
  expect_sizes_kept<dbt_normalization>(
      "normalization", offsetof(dbt_normalization, hits) + sizeof(dbt_normalization::hits),
      [&](dbt_normalization* r) { return dbt_normalizer_result(normalizer.get(), r); });
  expect_sizes_kept<dbt_pair_tally>(
      "pair tally", offsetof(dbt_pair_tally, counts) + sizeof(dbt_pair_tally::counts),
      [&](dbt_pair_tally* r) { return dbt_pair_counter_result(counter.get(), r); });
  expect_sizes_kept<dbt_triage_result>(
      "triage", offsetof(dbt_triage_result, detection) + sizeof(dbt_detection),
      [&](dbt_triage_result* r) { return dbt_triager_result(triager.get(), r); });
  // The same result type filled by the call that takes bytes directly, which has to keep the same
  // rule for sizes.
  expect_sizes_kept<dbt_triage_result>(
      "triage of bytes", offsetof(dbt_triage_result, detection) + sizeof(dbt_detection),
      [](dbt_triage_result* r) { return dbt_triage("\xB6\x7E", 2, r); });

  // The hits of the table's entries, and none past them.
  dbt_normalization counts{sizeof counts};
  ASSERT_EQ(dbt_normalizer_result(normalizer.get(), &counts), DBT_OK);
  EXPECT_EQ(counts.entry_count, 2u);
  EXPECT_EQ(counts.byte_count, 4);
  // The array is indexed from 0, one below the entry number: entry 1 was not met, entry 2 twice,
  // and the third place lies past the table's two entries.
  EXPECT_EQ(counts.hits[0], 0);
  EXPECT_EQ(counts.hits[1], 2);
  EXPECT_EQ(counts.hits[2], 0);
}

// The layout of this soname: a field added in the middle, or one that
// changes its type, moves one of these and breaks every program built
// before it.
TEST(library, FieldsKeepTheirPlaces) {
  struct place {
    const char* field;
    size_t offset, expected;
  };
  // The numbers are written out and not computed, so that a change of layout cannot carry them
  // along. They belong to a build with eight-byte pointers and sizes: `used` is at 16 after one of
  // each. Between 48 and 816 in the detection lie 768 bytes, as 128 lead and 256 trail counters of
  // two bytes each need.
  const place places[] = {
      {"triage family", offsetof(dbt_triage_result, family), 8},
      {"triage encoding", offsetof(dbt_triage_result, encoding), 16},
      {"triage total_bytes", offsetof(dbt_triage_result, total_bytes), 32},
      {"triage family_count", offsetof(dbt_triage_result, family_count), 56},
      {"triage invalid", offsetof(dbt_triage_result, invalid), 64},
      {"triage first_invalid", offsetof(dbt_triage_result, first_invalid), 320},
      {"triage has_detection", offsetof(dbt_triage_result, has_detection), 576},
      {"triage detection", offsetof(dbt_triage_result, detection), 584},
      {"detection verdict", offsetof(dbt_detection, verdict), 40},
      {"detection lead_count", offsetof(dbt_detection, lead_count), 48},
      {"detection failure", offsetof(dbt_detection, failure), 816},
      {"detection size", sizeof(dbt_detection), 824},
      {"normalization byte_count", offsetof(dbt_normalization, byte_count), 8},
      {"normalization hits", offsetof(dbt_normalization, hits), 24},
      {"pair tally counts", offsetof(dbt_pair_tally, counts), 24},
      {"decoding bytes_in", offsetof(dbt_decoding, bytes_in), 8},
      {"decoding bad_size", offsetof(dbt_decoding, bad_size), 64},
      {"decoding finished", offsetof(dbt_decoding, finished), 72},
      {"entry standard_size", offsetof(dbt_entry, standard_size), 5},
      {"buffer used", offsetof(dbt_buffer, used), 16},
  };
  for (const place& p : places)
    EXPECT_EQ(p.offset, p.expected) << p.field;
}

TEST(library, FreeAndResetTakeNull) {
  // These calls return nothing to check; the test passes if each of them comes back. They let a
  // caller clean up without asking whether the object was ever made.
  dbt_detector_free(nullptr);
  dbt_detector_reset(nullptr);
  dbt_triager_free(nullptr);
  dbt_triager_reset(nullptr);
  dbt_table_free(nullptr);
  dbt_normalizer_free(nullptr);
  dbt_normalizer_reset(nullptr);
  dbt_pair_counter_free(nullptr);
  dbt_pair_counter_reset(nullptr);
  EXPECT_EQ(dbt_table_entry_count(nullptr), 0u);
}

TEST(library, ManyThreadsShareOneTable) {
  random_bytes random(1605);
  const std::vector<std::string> pairs = random_pairs(random);
  std::string file = "^$^\r\n";
  for (const std::string& pair : pairs)
    file += pair + " \xA4\x40\r\n";
  // Added after the random pairs, so the table holds at least these two entries whatever was
  // drawn.
  file += two_variant_entries;
  owned<dbt_table> table = parse_table(file);
  ASSERT_NE(table, nullptr);
  const size_t entries = dbt_table_entry_count(table.get());
  std::vector<std::string> inputs;
  // The entries' own text is appended to each input, which puts variants from the table into it.
  for (int n = 0; n < 24; ++n)
    inputs.push_back(random_input(random, pairs) + two_variant_entries);

  // Filled by a single normalizer before any thread starts and only read afterwards, so the
  // threads need no lock for it.
  std::vector<normalized> expected;
  owned<dbt_normalizer> alone(dbt_normalizer_new(table.get()));
  for (const std::string& input : inputs)
    expected.push_back(normalize_pieces(alone.get(), entries, input, {}));

  constexpr int thread_count = 16;
  // Atomic because all the threads may add to it at the same time.
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    // `t` is copied because the loop goes on changing it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      // Each thread has a normalizer of its own, since that is where the held byte and the hits
      // live. Only the table is shared.
      owned<dbt_normalizer> normalizer(dbt_normalizer_new(table.get()));
      ++ready;
      // Holds every thread until all 16 have their normalizer, so that the passes overlap and do
      // not run one after another.
      while (ready < thread_count)
        std::this_thread::yield();
      for (int round = 0; round < 200; ++round) {
        // Threads in the same round work on different inputs, and 200 rounds take each thread
        // through all 24 of them eight times or more.
        size_t n = static_cast<size_t>(t + round) % inputs.size();
        std::vector<size_t> cuts;
        // Each thread cuts in its own way: thread 0 at every byte, thread 1 at 2, 40, 78 and so
        // on, thread 15 at 16, 572 and every 556 bytes after that.
        for (size_t k = 1 + static_cast<size_t>(t); k < inputs[n].size();
             k += 1 + static_cast<size_t>(t) * 37)
          cuts.push_back(k);
        const normalized got = normalize_pieces(normalizer.get(), entries, inputs[n], cuts);
        // Compared with the single-threaded result in one piece, so both the sharing and the
        // cutting have to leave no trace.
        if (got.output != expected[n].output || got.hits != expected[n].hits ||
            got.log != expected[n].log || got.progress != expected[n].progress)
          ++mismatches;
      }
    });
  }
  // All threads must have ended before the count is judged and before the table and the inputs go
  // out of scope.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, 0);
  // The table itself: unchanged by all of it.
  EXPECT_EQ(entries_of(table.get()).size(), entries);
  // The normalizer from before the threads reads the shared table once more and must find the same
  // hits as it did then.
  EXPECT_EQ(normalize_pieces(alone.get(), entries, inputs[0], {}).hits, expected[0].hits);
}

}  // namespace
