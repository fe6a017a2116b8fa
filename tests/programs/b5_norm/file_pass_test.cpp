// The normalization pass: pairing, replacement, the lone final lead byte and
// the progress lines, checked against a plain model of the pass.
#include <memory>
#include <random>
#include <string>

#include "core/normalize/variant_table.h"
#include "programs/b5_norm/file_pass.h"
#include "runtime/byte_file.h"
#include "runtime/frame.h"
#include "tests/support/fake_host_test.h"
#include "tests/support/fixtures.h"
#include "tests/support/models.h"

namespace {

using namespace normalize;
using namespace b5_norm;
using namespace std::string_literals;
using test_support::call_kind;
using test_support::run_to_end;

// The pass as the plain model says it.
test_support::model_normalization model_of(const std::string& input, const variant_table& table) {
  std::vector<test_support::model_entry> entries;
  for (int n = 0; n < table.entry_count; ++n) {
    entries.push_back({std::string(table.entries[n].variant.view()),
                       std::string(table.entries[n].standard.view())});
  }
  return test_support::normalize_model(input, entries);
}

std::string progress_lines(std::initializer_list<int> counts) {
  std::string lines;
  for (int count : counts)
    lines += std::to_string(count) + "\r\n";
  return lines;
}

class file_pass : public fake_host_test {
 protected:
  std::unique_ptr<variant_table> table = std::make_unique<variant_table>();
  hit_counts hits{};
  static inline runtime::byte_file input;
  static inline runtime::byte_file output;

  void set_table(std::initializer_list<std::string> lines) {
    clear_table(*table);
    for (const std::string& line : lines)
      add_entry(*table, line);
  }

  // Opens "in" holding `bytes` and creates "out". A stream gives at most
  // `chunk` bytes a read.
  void open_files(const std::string& bytes, size_t chunk = 0) {
    test_support::node& in = fake.add_file(
        "in", bytes,
        chunk == 0 ? test_support::node_kind::regular : test_support::node_kind::stream);
    in.read_chunk = chunk;
    input = runtime::byte_file{};
    output = runtime::byte_file{};
    runtime::bind_name(input, "in");
    runtime::open_read(input);
    runtime::bind_name(output, "out");
    runtime::create_file(output);
  }

  // Runs the pass over `bytes`; gives the output file's bytes.
  std::string normalize_bytes(const std::string& bytes, size_t chunk = 0) {
    fake.standard_output().clear();
    open_files(bytes, chunk);
    counts = normalize_files(input, output, *table, hits);
    runtime::close_file(output);
    runtime::close_file(input);
    EXPECT_EQ(runtime::io_result, 0);
    return fake.file("out").data;
  }

  pass_counts counts;
};

TEST_F(file_pass, BytesAndPairs) {
  set_table({"\xA4\x40 \xA4\x41", "\xA4\x40 XX", "\xA4? ST", "\xA4\n NL", "\xB0\x1A ZZ"});
  struct pass_case {
    const char* what;
    std::string in;
    std::string out;
  };
  const pass_case cases[] = {
      {"single bytes pass unchanged, Ctrl-Z and line ends too", "ab\r\n\x1a\x7f\0c"s,
       "ab\r\n\x1a\x7f\0c"s},
      {"a listed pair becomes its first entry's standard", "a\xA4\x40z", "a\xA4\x41z"},
      {"an unlisted pair is written unchanged", "\xA5\x40\xA4\x42", "\xA5\x40\xA4\x42"},
      {"any byte from 0x80 opens a pair, 0x80 and 0xFF too", "\x80\xA4\x40\xFF\xFF",
       "\x80\xA4\x40\xFF\xFF"},
      {"the trail byte may be below 0x40 or a CR", "\xA4\r\n", "\xA4\r\n"},
      {"a lead byte followed by LF pairs with it", "\xA4\n", "NL"},
      {"a Ctrl-Z as trail byte", "\xB0\x1A", "ZZ"},
      {"a lone final lead byte gets ?", "a\xA5", "a\xA5?"},
      {"a lone final lead byte listed with ?", "a\xA4", "aST"},
      {"empty input", "", ""},
  };
  for (const pass_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(normalize_bytes(c.in), c.out);
    EXPECT_EQ(counts.byte_count, static_cast<int64_t>(c.in.size()));
  }
  EXPECT_EQ(hits.hit_count[0], 1);
  EXPECT_EQ(hits.hit_count[1], 0);
  EXPECT_EQ(hits.hit_count[2], 1);
}

TEST_F(file_pass, ShortStandardFormsGiveExactlyTheirBytes) {
  set_table({"\xA4\x40 X", "\xA4\x41", "\xA4\x42  "});
  EXPECT_EQ(normalize_bytes("\xA4\x40|\xA4\x41|\xA4\x42|\xA4\x41"), "X|| |");
  EXPECT_EQ(hits.hit_count[1], 2);
}

TEST_F(file_pass, ProgressLines) {
  clear_table(*table);
  const std::string pair = "\xA4\x40";
  struct progress_case {
    const char* what;
    std::string in;
    std::string lines;
  };
  const progress_case cases[] = {
      {"999 bytes: none", std::string(999, 'a'), ""},
      {"1000 bytes: one", std::string(1000, 'a'), progress_lines({1000})},
      {"1001 bytes", std::string(1001, 'a'), progress_lines({1000})},
      {"1000 bytes ending in a trail byte: none", std::string(998, 'a') + pair, ""},
      {"a trail byte completes the thousand", std::string(998, 'a') + pair + "b",
       progress_lines({1001})},
      {"a lead byte completes the thousand", std::string(999, 'a') + pair, progress_lines({1000})},
      {"pairs only",
       [&] {
         std::string s;
         for (int i = 0; i < 1500; ++i)
           s += pair;
         return s;
       }(),
       progress_lines({1001, 2001})},
      {"a lone lead byte as byte 1000", std::string(999, 'a') + "\xA4", progress_lines({1000})},
      {"3000 bytes", std::string(3000, 'a'), progress_lines({1000, 2000, 3000})},
  };
  for (const progress_case& c : cases) {
    SCOPED_TRACE(c.what);
    normalize_bytes(c.in);
    EXPECT_EQ(fake.standard_output(), c.lines);
  }
}

TEST_F(file_pass, LongInputsMatchTheModelAcrossBufferBoundaries) {
  set_table({"\xA4\x40 \xA4\x41", "\x81\x81 \x82\x82", "\xFF\xFF  \x01", "\xB0\x40", "\xA4? !!"});
  std::mt19937 engine(20261222);
  auto random = [&engine] { return static_cast<size_t>(engine()); };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Long runs of single bytes with pairs between: the runs cross the
    // read and write blocks of both files.
    std::string in;
    size_t length = runtime::byte_file_buffer_size * 2 + random() % 5000;
    while (in.size() < length) {
      size_t pick = random() % 100;
      if (pick < 3) {
        in.append(random() % 70000, static_cast<char>('A' + random() % 26));
      } else if (pick < 50) {
        in += static_cast<char>(random() % 0x80);
      } else {
        const char* pairs[] = {"\xA4\x40", "\x81\x81", "\xFF\xFF", "\xB0\x40", "\xA5\xA5"};
        in += random() % 3 == 0 ? std::string(pairs[random() % 5])
                                : std::string(1, static_cast<char>(0x80 + random() % 0x80));
      }
    }
    if (round % 2 == 1) in += '\xA4';
    test_support::model_normalization expected = model_of(in, *table);
    ASSERT_EQ(normalize_bytes(in), expected.output);
    EXPECT_EQ(fake.standard_output(), expected.progress);
  }
}

// Short inputs dense with listed pairs, pairs the table lists with a
// standard form shorter than two bytes, and runs of single bytes of every
// length, from a file and from a pipe that gives a few bytes a read: the
// pairs open at every distance from where the loop over the bytes read
// looks at them, and from the ends of what each read gave.
TEST_F(file_pass, DenseInputsMatchTheModelAtEveryAlignment) {
  set_table({"\xA4\x40 \xA4\x41", "\xA4\x41 \xB0\x40", "\xB0\x40 x", "\xB1\xB1", "\xA4? ??",
             "\xFE\x0D \x0D\xFE"});
  const char* pairs[] = {"\xA4\x40", "\xA4\x41", "\xB0\x40", "\xB1\xB1", "\xFE\x0D", "\xA5\xA5"};
  std::mt19937 engine(5);
  auto below = [&engine](size_t bound) { return static_cast<size_t>(engine() % bound); };
  for (int round = 0; round < 1500; ++round) {
    std::string in;
    size_t length = below(round % 10 == 0 ? 3000 : 400);
    while (in.size() < length) {
      size_t pick = below(10);
      if (pick < 2) {
        in.append(1 + below(3), 'a');
      } else if (pick < 8) {
        in += pairs[below(pick < 5 ? 3 : 6)];
      } else {
        in += static_cast<char>(0x80 + below(0x80));
      }
    }
    if (below(4) == 0) in += '\xA4';
    size_t chunk = round % 3 == 0 ? 1 + below(90) : 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << ", chunk " << chunk);
    for (int n = 0; n < table->entry_count; ++n)
      hits.hit_count[n] = 0;
    test_support::model_normalization expected = model_of(in, *table);
    ASSERT_EQ(normalize_bytes(in, chunk), expected.output);
    ASSERT_EQ(fake.standard_output(), expected.progress);
    for (int n = 0; n < table->entry_count; ++n) {
      ASSERT_EQ(hits.hit_count[n], expected.hits[static_cast<size_t>(n)]) << "entry " << n + 1;
    }
  }
}

// A pipe that gives 1 to 7 bytes a read: each read ends the bytes the bulk
// steps are given, at every distance from the blocks and the thresholds.
TEST_F(file_pass, PipesGivingAFewBytesAReadMatchTheModel) {
  set_table({"\xA4\x40 \xA4\x41", "\xB0\x40 x", "\xA4\r CR", "\xA4? ??"});
  std::string in;
  for (int n = 0; in.size() < 5000; ++n) {
    in += std::string(static_cast<size_t>(n % 5), 'a');
    in += n % 3 == 0 ? "\xA4\x40" : n % 7 == 0 ? "\xB0\x40" : "\xA4\r\xA5";
  }
  in += '\xA4';
  test_support::model_normalization expected = model_of(in, *table);
  for (size_t chunk = 1; chunk <= 7; ++chunk) {
    SCOPED_TRACE(chunk);
    ASSERT_EQ(normalize_bytes(in, chunk), expected.output);
    ASSERT_EQ(fake.standard_output(), expected.progress);
  }
}

// The stack check of the lookup, made once for a run of pairs, stops the
// pass where the check of the first pair's lookup would: after the single
// bytes before it.
TEST_F(file_pass, TheLookupStackCheckStopsBeforeTheFirstPair) {
  // The stack's limit above this frame: no room at all below it. (The frame
  // address, not a local's: a sanitizer may keep locals off the stack.)
  fake.set_stack_low_address(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 4096);
  start();
  set_table({"\xA4\x40 \xA4\x41"});
  EXPECT_EQ(normalize_bytes(std::string(5000, 'a')), std::string(5000, 'a'))
      << "single bytes need no lookup";
  fake.standard_output().clear();
  int status = run_to_end([&] {
    open_files(std::string(1500, 'a') + "\xA5\x40" + std::string(100, 'b'));
    normalize_files(input, output, *table, hits);
  });
  EXPECT_EQ(status, 202);
  EXPECT_EQ(fake.file("out").data, std::string(1500, 'a'));
  EXPECT_EQ(fake.standard_output(), "1000\r\nRuntime error 202 at 0003:000A.\r\n");
}

TEST_F(file_pass, NoSystemCallPerByte) {
  clear_table(*table);
  std::string in(300000, 'a');
  for (size_t i = 0; i < in.size(); i += 3)
    in[i] = '\xA4';
  size_t mark = fake.mark();
  normalize_bytes(in);
  EXPECT_LT(fake.count(call_kind::read, -1, mark), 10u);
  EXPECT_LT(fake.count(call_kind::write, -1, mark), 10u + 300u);  // the progress lines
}

TEST_F(file_pass, AWriteFailureStopsAtTheWritingStepWithAPrefixWritten) {
  clear_table(*table);
  start_redirected();
  std::string in(runtime::byte_file_buffer_size * 5 / 2, 'a');
  fake.inject({.kind = call_kind::write, .nth = 2, .failure = core::disk_full, .handle = 4});
  int status = run_to_end([&] {
    open_files(in);
    ASSERT_EQ(output.handle, 4);
    normalize_files(input, output, *table, hits);
  });
  EXPECT_EQ(status, 101);
  const std::string& out = fake.file("out").data;
  EXPECT_EQ(out, in.substr(0, out.size()));
  EXPECT_EQ(out.size(), runtime::byte_file_buffer_size);
  std::string console = fake.standard_output();
  EXPECT_EQ(console.substr(console.size() - test_support::report_length),
            "Runtime error 101 at 0002:000B.\r\n");
}

}  // namespace
