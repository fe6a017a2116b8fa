// Loading "b5_stand.txt": the header up to the marker line, one entry per
// later line, and the lookup with its first-match rule and hit counts.
#include <memory>
#include <string>
#include <vector>

#include "core/normalize/variant_table.h"
#include "programs/b5_norm/table_file.h"
#include "runtime/frame.h"
#include "tests/support/fake_host_test.h"

namespace {

using namespace normalize;
using namespace b5_norm;
using test_support::run_to_end;

// Tests put a table text on the in-memory host, load it through the real file path and then look
// at the entries or look pairs up. The table and the hit counts are separate objects tied by
// index: a lookup that finds entry i raises hit_count[i].
class variant_tables : public fake_host_test {
 protected:
  // The table is large (its index), so it lives on the heap.
  std::unique_ptr<variant_table> table = std::make_unique<variant_table>();
  hit_counts hits{};

  // The result is false when the text has no marker line or nothing after it. Failures of the file
  // itself do not return; they end the run, so tests of those wrap the load in run_to_end.
  bool load(const std::string& text) {
    fake.add_file("b5_stand.txt", text);
    return load_table(*table);
  }
  // The views are copied into strings, so the result does not depend on the table afterwards.
  std::vector<std::pair<std::string, std::string>> forms() const {
    std::vector<std::pair<std::string, std::string>> found;
    for (int i = 0; i < table->entry_count; ++i) {
      found.emplace_back(table->entries[i].variant.view(), table->entries[i].standard.view());
    }
    return found;
  }
};

TEST_F(variant_tables, WithoutMarkerOrEntriesNothingIsLoaded) {
  // The Ctrl-Z is written in octal because an octal escape ends after three digits; a hexadecimal
  // one would swallow the letters "ab" that follow it.
  const char* const texts[] = {
      "",
      "just a header\r\n",
      "^$^",
      "^$^\r\n",
      "^$^\r\n\032ab cd\r\n",  // a Ctrl-Z right after the marker
      "head\r\n^$^\r\n",
      "^$^ \r\nab cd\r\n",  // a blank after it: a header line
      " ^$^\r\nab cd\r\n",  // a blank before it
      "^$^x\r\nab cd\r\n",
      "^$\r\nab cd\r\n",
      "head\n^$^\nab cd\n",  // LF-only line ends: one single line
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(load(text));
    // A table without entries is an ordinary answer, not an input error, so no error code may be
    // left pending.
    EXPECT_EQ(runtime::io_result, 0);
  }
}

TEST_F(variant_tables, EveryLineAfterTheMarkerIsAnEntry) {
  // Bytes 1-2 are the variant, byte 3 is skipped whatever it is, and bytes 4-5 are the standard
  // form. So "ijk" gives "ij" with an empty standard form, and the second marker line gives "^$".
  // The header line that merely begins with the marker does not start the entries.
  ASSERT_TRUE(
      load("free text\r\n^$^ is not here\r\n^$^\r\n"
           "ab cd remarks\r\n"  // columns 1-2 and 4-5
           "efXgh\r\n"          // any separator byte
           "\r\n"               // an empty line
           "x\r\n"
           "ij\r\n"
           "ijk\r\n"
           "mn o\r\n"  // 4 bytes: a one-byte standard
           "^$^\r\n"   // a second marker is an entry like any other
           "pq rs"));  // no line end on the last line
  EXPECT_EQ(forms(), (std::vector<std::pair<std::string, std::string>>{{"ab", "cd"},
                                                                       {"ef", "gh"},
                                                                       {"", ""},
                                                                       {"x", ""},
                                                                       {"ij", ""},
                                                                       {"ij", ""},
                                                                       {"mn", "o"},
                                                                       {"^$", ""},
                                                                       {"pq", "rs"}}));
}

TEST_F(variant_tables, MarkerFollowedByOneEmptyLineGivesOneEmptyEntry) {
  // The marker line alone loads nothing; one more line end makes a line, and so an entry. Its
  // empty variant matches no pair.
  ASSERT_TRUE(load("^$^\r\n\r\n"));
  EXPECT_EQ(table->entry_count, 1);
  EXPECT_EQ(table->entries[0].variant.length, 0);
  EXPECT_EQ(lookup_standard(*table, hits, 'a', 'b'), nullptr);
}

TEST_F(variant_tables, CtrlZEndsTheTable) {
  // The Ctrl-Z cuts its line short but the part before it still counts: "ef" becomes an entry
  // without a standard form, and the line "kl mn" is not read.
  ASSERT_TRUE(load("^$^\r\nab cd\r\nef\x1agh ij\r\nkl mn\r\n"));
  EXPECT_EQ(forms(), (std::vector<std::pair<std::string, std::string>>{{"ab", "cd"}, {"ef", ""}}));
}

TEST_F(variant_tables, ThreeHundredEntriesLoadAndOneMoreStopsWith201) {
  std::string text = "^$^\r\n";
  for (int i = 0; i < 300; ++i) {
    // The lead byte moves on every 100 entries and the trail byte runs from 0x40 to 0xA3, so all
    // variants differ. Entry 299 gets 0xA1 + 2 and 0x40 + 99, both 0xA3.
    text += std::string{static_cast<char>(0xA1 + i / 100), static_cast<char>(0x40 + i % 100)} +
            " ok\r\n";
  }
  ASSERT_TRUE(load(text));
  EXPECT_EQ(table->entry_count, 300);
  EXPECT_EQ(table->entries[299].variant.view(), "\xA3\xA3");

  start_redirected();
  fake.add_file("b5_stand.txt", text + "zz yy\r\n");
  EXPECT_EQ(run_to_end([&] { load_table(*table); }), 201);
  EXPECT_EQ(fake.standard_output(), "Runtime error 201 at 0003:0009.\r\n");
}

TEST_F(variant_tables, MissingTableStopsWith2) {
  // No table file is added, so the open itself fails, and its code 2 becomes the exit status.
  start_redirected();
  EXPECT_EQ(run_to_end([&] { load_table(*table); }), 2);
  EXPECT_EQ(fake.standard_output(), "Runtime error 002 at 0003:0001.\r\n");
}

TEST_F(variant_tables, TheTableFileIsClosedAfterLoading) {
  int before = fake.open_handle_count();
  ASSERT_TRUE(load("^$^\r\nab cd\r\n"));
  EXPECT_EQ(fake.open_handle_count(), before);
}

TEST_F(variant_tables, LookupTakesTheFirstMatchAndCountsIt) {
  // "ab" stands at entries 0 and 2. Both lookups of it must count at entry 0, so entry 2 stays at
  // zero although its variant matches too.
  ASSERT_TRUE(load("^$^\r\nab 12\r\ncd 34\r\nab 56\r\nx\r\n"));
  const table_entry* found = lookup_standard(*table, hits, 'a', 'b');
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->standard.view(), "12");
  lookup_standard(*table, hits, 'a', 'b');
  lookup_standard(*table, hits, 'c', 'd');
  EXPECT_EQ(lookup_standard(*table, hits, 'b', 'a'), nullptr);  // no match: no count
  EXPECT_EQ(lookup_standard(*table, hits, 'x', '?'), nullptr);  // a one-byte variant never matches
  EXPECT_EQ(hits.hit_count[0], 2);
  EXPECT_EQ(hits.hit_count[1], 1);
  EXPECT_EQ(hits.hit_count[2], 0);
  EXPECT_EQ(hits.hit_count[3], 0);
}

TEST_F(variant_tables, LookupComparesBytesExactly) {
  ASSERT_TRUE(load("^$^\r\nAb 12\r\n\xA4\x40 \xA4\x41\r\n"));
  EXPECT_EQ(lookup_standard(*table, hits, 'a', 'b'), nullptr);
  EXPECT_EQ(lookup_standard(*table, hits, 'A', 'B'), nullptr);
  EXPECT_NE(lookup_standard(*table, hits, 'A', 'b'), nullptr);
  // Bytes from 0x80 up are negative where char is signed, so this lookup would fail if only one
  // side of the comparison were sign-extended.
  EXPECT_NE(lookup_standard(*table, hits, 0xA4, 0x40), nullptr);
}

}  // namespace
