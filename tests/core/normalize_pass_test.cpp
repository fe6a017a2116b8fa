// The normalization pass over memory: the bulk steps on each byte path, into other
// memory and in the input's own, against the byte-by-byte model, where the
// lead byte masks, the blocks, the chunks and the progress thresholds meet
// the ends of what each bulk step is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/byte_runs.h"
#include "core/normalize/pass.h"
#include "core/normalize/variant_table.h"
#include "tests/support/memory_normalization.h"
#include "tests/support/models.h"

namespace {

using namespace normalize;
using test_support::memory_normalization;
using test_support::normalization_options;
using test_support::normalize_bytes;

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Pieces that put the ends of a bulk step at the edges of a block, of the
// scan's chunk of 4096 bytes, of a progress threshold and of the byte files'
// buffer.
constexpr size_t pieces[] = {1, 2, 63, 64, 65, 999, 1000, 1001, 4095, 4097, 256 * 1024, SIZE_MAX};
// The output in the input's memory: where the input lies, or behind it (as
// after a short standard form).
constexpr size_t in_place_pieces[] = {63, 1000, SIZE_MAX};
constexpr size_t behind[] = {0, 1, 2};

// Puts the widest path back in use after a test that chose others.
class byte_paths_restored {
 public:
  ~byte_paths_restored() { core::use_byte_path(core::byte_paths().back()); }
};

class pass_over_memory : public ::testing::Test {
 protected:
  std::unique_ptr<variant_table> table = std::make_unique<variant_table>();
  hit_counts hits{};
  std::vector<test_support::model_entry> entries;

  void set_table(const std::vector<std::string>& lines) {
    clear_table(*table);
    entries.clear();
    for (const std::string& line : lines) {
      add_entry(*table, line);
      const table_entry& entry = table->entries[table->entry_count - 1];
      entries.push_back({std::string(entry.variant.view()), std::string(entry.standard.view())});
    }
  }

  // The pass over `input` on every byte path, with every piece size, into
  // other memory and in the input's own, agrees with the model: output,
  // progress lines, hits, count.
  void expect_model(const std::string& input) {
    const test_support::model_normalization expected =
        test_support::normalize_model(input, entries);
    memory_normalization result;
    byte_paths_restored restore;
    auto expect = [&](const normalization_options& options) {
      for (int n = 0; n < table->entry_count; ++n)
        hits.hit_count[n] = 0;
      normalize_bytes(bytes_of(input), *table, hits, result, options);
      ASSERT_EQ(result.output, expected.output);
      ASSERT_EQ(result.progress, expected.progress);
      ASSERT_EQ(result.counts.byte_count, static_cast<int64_t>(input.size()));
      for (int n = 0; n < table->entry_count; ++n)
        ASSERT_EQ(hits.hit_count[n], expected.hits[static_cast<size_t>(n)]) << n;
    };
    for (core::byte_path path : core::byte_paths()) {
      core::use_byte_path(path);
      for (size_t piece : pieces) {
        SCOPED_TRACE(::testing::Message() << "piece " << piece << ", " << byte_path_name(path));
        expect({.piece = piece});
      }
      for (size_t piece : in_place_pieces) {
        for (size_t lag : behind) {
          SCOPED_TRACE(::testing::Message() << "piece " << piece << ", " << byte_path_name(path)
                                            << ", in place " << lag << " behind");
          expect({.piece = piece, .behind = lag});
        }
      }
    }
  }
};

const std::vector<std::string> dense_table = {
    "\xA4\x40 \xA4\x41", "\xA4\x41 \xB0\x40", "\xA4\r CR",         "\xA4\n LF",  "\xA4\x1a ZZ",
    "\xB0\x40 x",        "\xB1\xB1",          "\xFF\xFF \x01\x02", "\x80\x80 !!"};

TEST_F(pass_over_memory, TheEdgesOfBlocksChunksThresholdsAndTheInput) {
  const std::string pair = "\xA4\x40";   // listed
  const std::string other = "\xA5\x40";  // not listed
  auto fill = [](size_t count) { return std::string(count, 'a'); };
  struct edge_case {
    const char* what;
    std::string input;
  };
  const edge_case cases[] = {
      {"a pair over the edge of the first block", fill(63) + pair + fill(100)},
      {"a pair over the edge of the second block", fill(127) + pair + fill(100)},
      {"a pair over the edge of a chunk", fill(4095) + pair + fill(100)},
      {"chunks of single bytes after a pair over a chunk's edge", fill(4095) + pair + fill(9000)},
      {"pairs over every block edge of a chunk",
       [&] {
         std::string s = "\xA4";
         for (int n = 0; n < 200; ++n)
           s += "\x40" + fill(62) + "\xA4";
         return s + "\x40";
       }()},
      {"a lone lead byte at the end of a block's worth", fill(63) + "\xA4"},
      {"a lone lead byte at the end of a chunk's worth", fill(4095) + "\xA4"},
      {"a lone lead byte the table lists with ?", fill(10) + "\xB2"},
      {"byte 1000 a trail byte", fill(998) + pair + fill(10)},
      {"byte 1000 a lead byte", fill(999) + pair + fill(10)},
      {"byte 8000, the end of a block, a trail byte", fill(7998) + pair + fill(10)},
      {"byte 8000, the end of a block, a lead byte", fill(7999) + other + fill(10)},
      {"byte 8000 a trail byte, a listed pair after it", fill(7998) + pair + pair},
      {"byte 1000 the lone lead byte at the end", fill(999) + "\xA4"},
      {"a run of high bytes of odd length", fill(5) + std::string(131, '\xA4') + "\x40" + fill(5)},
      {"a run of high bytes of even length", fill(5) + std::string(130, '\xA4') + "\x40" + fill(5)},
      {"high bytes only", std::string(9001, '\x80')},
      {"CR, LF and Ctrl-Z as trail bytes", fill(62) + "\xA4\r\xA4\n\xA4\x1a\xA5\r\xA5\n" + fill(3)},
      {"short standard forms",
       fill(61) + "\xB0\x40\xB1\xB1" + pair + "\xB0\x40" + fill(4093) + "\xB1\xB1" + pair},
      {"a short standard form at the thousandth byte", fill(998) + "\xB0\x40" + fill(1000)},
      {"a listed pair at the end of the bytes of a call", fill(298998) + pair + fill(2000)},
  };
  std::vector<std::string> lines = dense_table;
  for (bool question_listed : {false, true}) {
    if (question_listed) {
      lines.push_back("\xA4? Q1");
      lines.push_back("\xB2? Q2");
    }
    set_table(lines);
    for (const edge_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (question_listed ? ", (lead, ?) listed" : ""));
      expect_model(c.input);
    }
  }
}

TEST_F(pass_over_memory, AListedPairAtEveryPositionOfABlock) {
  set_table(dense_table);
  for (size_t at = 0; at < 130; ++at) {
    SCOPED_TRACE(at);
    expect_model(std::string(at, 'a') + "\xA4\x40" + std::string(70, 'b') + "\xA4\x40");
    // Behind a run of high bytes that puts the pairs at odd positions.
    expect_model(std::string(at, '\xA5') + "\xA4\x40" + "z");
  }
}

TEST_F(pass_over_memory, RandomInputsMatchTheModel) {
  set_table({"\xA4\x40 \xA4\x41", "\xA4\x41 \xB0\x40", "\xB0\x40 x", "\xB1\xB1", "\xA4? ??",
             "\xFE\r \r\xFE", "\xA4\n LF", "\x81\x1a ZZ"});
  const char* pairs[] = {"\xA4\x40", "\xA4\x41", "\xB0\x40", "\xFE\r",
                         "\xA4\n",   "\x81\x1a", "\xB1\xB1", "\xA5\xA5"};
  std::mt19937 engine(10);
  auto below = [&engine](size_t bound) { return static_cast<size_t>(engine() % bound); };
  for (int round = 0; round < 300; ++round) {
    std::string input;
    size_t length = below(round % 20 == 0 ? 20000 : 2500);
    while (input.size() < length) {
      size_t pick = below(20);
      if (pick < 4) {
        input.append(1 + below(pick == 0 ? 200 : 3), static_cast<char>("a\r\n\x1a"[below(4)]));
      } else if (pick < 13) {
        // Mostly two-byte pairs, now and then one whose standard form is short.
        input += pairs[below(pick < 12 ? 6 : 8)];
      } else {
        input.append(1 + below(pick == 19 ? 140 : 2), static_cast<char>(0x80 + below(0x80)));
      }
    }
    if (below(3) == 0) input += '\xA4';
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expect_model(input);
  }
}

// A full table of 300 entries over a few lead bytes, on text made of pairs
// of those lead bytes: most pairs share a lead byte or a trail byte with a
// listed one without being listed themselves.
TEST_F(pass_over_memory, AFullTableOnPairsThatAreAlmostListed) {
  std::mt19937 engine(26);
  auto byte_below = [&engine](unsigned bound) { return static_cast<char>(engine() % bound); };
  auto pair = [&] {
    return std::string{static_cast<char>(0xA4 + engine() % 8), byte_below(0x100)};
  };
  for (int round = 0; round < 10; ++round) {
    std::vector<std::string> lines;
    for (int n = 0; n < 300; ++n)
      lines.push_back(pair() + " " + pair());
    set_table(lines);
    std::string input;
    while (input.size() < 6000) {
      if (engine() % 10 == 0) input += byte_below(0x80);
      input += engine() % 20 == 0 ? lines[engine() % 300].substr(0, 2) : pair();
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expect_model(input);
  }
}

// What one call takes and reports: it stops before a lead byte whose trail
// byte it is not given, and before a pair with a short standard form; the
// progress lines fall on the steps that reach each thousand.
TEST_F(pass_over_memory, WhereTheBulkStepsStop) {
  set_table({"\xA4\x40 \xA4\x41", "\xB0\x40 x"});
  struct stop_case {
    const char* what;
    std::string bytes;
    pass_counts counts;
    size_t taken;
    bulk_stop stop;
    size_t first_pair;
    std::vector<std::pair<size_t, int64_t>> events;
  };
  const stop_case cases[] = {
      {"single bytes",
       std::string(2500, 'a'),
       {},
       2500,
       bulk_stop::bytes_used,
       2500,
       {{999, 1000}, {1999, 2000}}},
      {"a lead byte last", "ab\xA4", {}, 2, bulk_stop::bytes_used, 2, {}},
      {"a lead byte alone", "\xA4", {}, 0, bulk_stop::bytes_used, 0, {}},
      {"a short standard form", "ab\xA4\x40\xB0\x40z", {}, 4, bulk_stop::short_standard, 2, {}},
      {"a threshold on a trail byte",
       std::string(998, 'a') + "\xA5\x40z",
       {},
       1001,
       bulk_stop::bytes_used,
       998,
       {{1000, 1001}}},
      {"a line due at once",
       "ab",
       {.byte_count = 1000, .progress_count = 0},
       2,
       bulk_stop::bytes_used,
       2,
       {{0, 1001}}},
      {"counts carried over",
       std::string(100, 'a'),
       {.byte_count = 1950, .progress_count = 1},
       100,
       bulk_stop::bytes_used,
       100,
       {{49, 2000}}},
      {"the line of a step not taken is left to it",
       std::string(999, 'a') + "\xB0\x40",
       {},
       999,
       bulk_stop::short_standard,
       999,
       {}},
  };
  for (core::byte_path path : core::byte_paths()) {
    for (const stop_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << byte_path_name(path));
      std::vector<uint8_t> room(c.bytes.size() + 8);
      progress_events events;
      bulk_result result =
          bulk_steps_on(path)(bytes_of(c.bytes), room, *table, hits, c.counts, events);
      EXPECT_EQ(result.taken, c.taken);
      EXPECT_EQ(result.stop, c.stop);
      EXPECT_EQ(result.first_pair, c.first_pair);
      std::vector<std::pair<size_t, int64_t>> seen;
      for (size_t n = 0; n < events.count; ++n)
        seen.emplace_back(events.at[n].at, events.at[n].count);
      EXPECT_EQ(seen, c.events);
    }
  }
}

}  // namespace
