// The replacement log: one line per applied entry, in table order, with
// the entry number in 4 and the count in 5 columns.
#include <memory>
#include <string>

#include "core/normalize/variant_table.h"
#include "programs/b5_norm/replacement_log.h"
#include "runtime/frame.h"
#include "tests/support/fake_host_test.h"
#include "tests/support/fixtures.h"

namespace {

using namespace normalize;
using namespace b5_norm;
using test_support::call_kind;
using test_support::run_to_end;

// A log line joins entry i of the table with hit_count[i], so the two must stay in step; set_table
// does that, and a test that adds entries itself has to set the counts by the same index.
class replacement_log : public fake_host_test {
 protected:
  std::unique_ptr<variant_table> table = std::make_unique<variant_table>();
  hit_counts hits{};

  // Entries made from `lines`, with these hit counts.
  void set_table(std::initializer_list<std::pair<std::string, int64_t>> entries) {
    // Only the table is emptied here. Counts past the new entries keep their old values, which
    // does not matter while the log looks no further than entry_count.
    clear_table(*table);
    for (const auto& [line, count] : entries) {
      add_entry(*table, line);
      // add_entry has already raised entry_count, so the new entry is at entry_count - 1.
      hits.hit_count[table->entry_count - 1] = count;
    }
  }
  std::string log() { return fake.file("protokol.txt").data; }
};

// The number is the entry's place in the table, not a count of log lines: six unused entries come
// first, and the only line still says 7. The remark after the standard form is not logged.
TEST_F(replacement_log, EntrySevenAppliedTwelveTimes) {
  set_table({{"a1 b1", 0},
             {"a2 b2", 0},
             {"a3 b3", 0},
             {"a4 b4", 0},
             {"a5 b5", 0},
             {"a6 b6", 0},
             {"\xA4\x40 \xA4\x41 remark", 12}});
  write_replacement_log(*table, hits);
  EXPECT_EQ(log(), "   7 \xA4\x40 \xA4\x41    12\r\n");
  // 4 for the number, 1 blank, 2 for the variant, 1 blank, 2 for the standard form, 1 blank, 5 for
  // the count and 2 for the line end make 18.
  EXPECT_EQ(log().size(), 18u);
}

TEST_F(replacement_log, LinesInTableOrderWithUnusedEntriesLeftOut) {
  // Entries 2, 3 and 5 have no hits, so the numbers in the log jump from 1 to 4 and from 4 to 6.
  set_table({{"ab cd", 3},
             {"", 0},
             {"ef gh", 0},
             {"ij k", 1},
             {"ab xx", 0},
             {"mn op", 99999},
             {"qr st", 123456}});
  write_replacement_log(*table, hits);
  EXPECT_EQ(log(),
            "   1 ab cd     3\r\n"
            "   4 ij k     1\r\n"  // a one-byte standard form as loaded
            "   6 mn op 99999\r\n"
            "   7 qr st 123456\r\n");  // a wider count widens its field
}

TEST_F(replacement_log, NothingReplacedLeavesAnEmptyLogAndTruncatesAnOlderOne) {
  fake.add_file("protokol.txt", "an older log\r\n");
  set_table({{"ab cd", 0}});
  write_replacement_log(*table, hits);
  EXPECT_EQ(log(), "");

  // An empty table must truncate the older log just as a table without hits does.
  clear_table(*table);
  fake.file("protokol.txt").data = "old";
  write_replacement_log(*table, hits);
  EXPECT_EQ(log(), "");
}

TEST_F(replacement_log, LongLogGoesOutInBlocksAndIsWholeAfterClose) {
  std::initializer_list<std::pair<std::string, int64_t>> none = {};
  set_table(none);
  // The table is empty at this point, so entry i takes count i + 1, and each line shows its number
  // and its count as equal.
  for (int i = 0; i < 300; ++i) {
    add_entry(*table, "ab cd");
    hits.hit_count[i] = i + 1;
  }
  // The mark leaves out the host calls made during the setup.
  size_t mark = fake.mark();
  write_replacement_log(*table, hits);
  // Numbers and counts up to 300 fit their columns, so all lines are 18 bytes long: 5400 bytes,
  // which need at least 43 writes of 128 bytes or less.
  EXPECT_EQ(log().size(), 300u * 18);
  EXPECT_EQ(log().substr(0, 18), "   1 ab cd     1\r\n");
  EXPECT_EQ(log().substr(299 * 18), " 300 ab cd   300\r\n");
  for (const auto& call : fake.calls_since(mark, call_kind::write)) {
    // Handles 0 to 2 are the standard streams; the limit is checked on files only.
    if (call.handle > 2) {
      EXPECT_LE(call.size, 128u);
    }
  }
}

TEST_F(replacement_log, FailuresStopAtTheirPlaces) {
  // The single line of 18 bytes does not fill a 128-byte block, so its first write to the host
  // comes at the close. That is why the write fault and the close fault report the same place,
  // 0004:0003.
  set_table({{"ab cd", 1}});
  struct failure_case {
    const char* what;
    test_support::fault fault;
    int status;
    const char* report;
  };
  // Handle 3 ties the later faults to the log file and keeps them off the console, where the
  // report has to come out. The create fault names no handle because there is none before the call
  // succeeds.
  const failure_case cases[] = {
      {"create",
       {.kind = call_kind::create, .failure = core::access_denied},
       5,
       "Runtime error 005 at 0004:0001.\r\n"},
      {"write out at close",
       {.kind = call_kind::write, .failure = core::disk_full, .handle = 3},
       101,
       "Runtime error 101 at 0004:0003.\r\n"},
      {"close",
       {.kind = call_kind::close, .failure = core::write_fault, .handle = 3},
       160,
       "Runtime error 160 at 0004:0003.\r\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    start_redirected();
    // Only the text printed after this point belongs to the row's report.
    size_t before = fake.standard_output().size();
    fake.inject(c.fault);
    EXPECT_EQ(run_to_end([&] { write_replacement_log(*table, hits); }), c.status);
    EXPECT_EQ(fake.standard_output().substr(before), c.report);
  }
}

}  // namespace
