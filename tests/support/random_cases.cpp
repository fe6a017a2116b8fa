/*
 * Builds table files and inputs from the draws of one generator, so the seed and the order of
 * calls fix the bytes. random_pairs comes first, since the table and the input both pick from its
 * list, which is how listed variants turn up in the input. That list must not be empty, as
 * below(0) would divide by zero.
 */
#include "tests/support/random_cases.h"

namespace test_support {

std::vector<std::string> random_pairs(random_bytes& random) {
  std::vector<std::string> pairs;
  for (size_t n = 1 + random.below(6); n > 0; --n)
    pairs.push_back({random.high_byte(), random.chance(10) ? '?' : random.line_byte()});
  return pairs;
}

std::string random_table(random_bytes& random, const std::vector<std::string>& pairs) {
  std::string file;
  for (size_t n = random.below(3); n > 0; --n) {
    file += random.chance(20) ? " ^$^" : "header line";
    file += "\r\n";
  }
  if (random.chance(90)) file += "^$^\r\n";
  // Three tables in a hundred get 298 to 302 entry lines, on both sides of the 300 that
  // load_table_model accepts.
  size_t entries = random.chance(3) ? 298 + random.below(5) : random.below(12);
  for (size_t n = 0; n < entries; ++n) {
    std::string line;
    if (random.chance(85)) {
      line = pairs[random.below(pairs.size())];
      line += random.line_byte();
      size_t standard = random.chance(80) ? 2 : random.below(2);
      for (size_t i = 0; i < standard; ++i)
        line += random.chance(50) ? random.high_byte() : random.line_byte();
      if (random.chance(30)) line += " remark\n";
    } else {
      for (size_t i = random.below(5); i > 0; --i)
        line += random.line_byte();
    }
    file += line;
    if (n + 1 < entries || random.chance(70)) file += random.chance(80) ? "\r\n" : "\r";
  }
  // text_lines stops at the Ctrl-Z, so the line after it must not turn up as an entry.
  if (random.chance(10))
    file +=
        "\x1a"
        "ab cd\r\n";
  return file;
}

std::string random_input(random_bytes& random, const std::vector<std::string>& pairs) {
  std::string input;
  size_t length = random.chance(20) ? 1000 + random.below(3000) : random.below(300);
  while (input.size() < length) {
    size_t pick = random.below(10);
    if (pick < 4) {
      input += pairs[random.below(pairs.size())];
    } else if (pick < 7) {
      input += static_cast<char>(random.below(0x80));
    } else {
      // Half of these bytes are lead bytes, which take the next byte drawn as their trail byte and
      // so shift the pairs behind them.
      input += random.byte();
    }
  }
  if (random.chance(20)) input += random.high_byte();
  return input;
}

}  // namespace test_support
