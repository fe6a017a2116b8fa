// Inputs for the microbenchmarks, made from a seeded generator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace benchmarks::micro {

// BIG5-like text: lines of 18 to 38 characters (lead bytes 0xA4..0xC6 with
// more weight on the low ones, trail bytes from both BIG5 ranges) with
// full-width punctuation, now and then a number or a Latin word between
// blanks, CR LF line ends.
std::string big5_text(size_t size);

// GB-like text: the characters of big5_text moved to the GB2312 rows (lead
// bytes 0xB0..0xD6, trail bytes 0xA1..0xFE) with GB's punctuation.
std::string gb_text(size_t size);

// The characters of big5_text as UTF-8 (three bytes each, U+4E00 up).
std::string utf8_text(size_t size);

// ASCII words in CR LF lines with one BIG5 character per 64 KiB or so.
std::string ascii_text(size_t size);

// The entry lines of a table of 300: 250 variants drawn from the characters
// big5_text uses, 50 it never holds.
std::vector<std::string> table_lines();

// The texts of the pass on BIG5, GB and ASCII text with a table: from the
// benchmark's inputs in `directory` (the first 8 MiB of big5.txt, gb.txt
// and ascii.txt, the entry lines of b5_stand.txt), or, where `directory` is
// null or lacks one of them, made here.
struct pass_inputs {
  std::string big5;
  std::string gb;
  std::string ascii;
  std::vector<std::string> table;
  bool from_files = false;
};
pass_inputs pass_inputs_from(const char* directory);

}  // namespace benchmarks::micro
