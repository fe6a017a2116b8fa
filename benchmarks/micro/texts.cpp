/*
 * Makes the benchmark texts in memory from fixed seeds, so that runs can be compared. big5_text is
 * the base: gb_text and utf8_text recode its output, and table_lines draws from the same
 * characters so that lookups find entries. pass_inputs_from prefers texts read from a directory
 * and falls back to the made ones as a whole set.
 */
#include "benchmarks/micro/texts.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

namespace benchmarks::micro {
namespace {

class source {
 public:
  explicit source(uint32_t seed) : engine_(seed) {}
  // A plain remainder rather than a standard distribution, whose results may differ between
  // libraries; the engine's own sequence is fixed by the standard.
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }

  // A character as big5_text draws it.
  std::string character() {
    // The lower of two draws: low lead bytes (few strokes) are the common ones.
    auto lead = static_cast<char>(0xA4 + std::min(below(35), below(35)));
    // 63 low trail bytes and 94 high ones: 62 gives 0x7E, 63 gives 0xA1 and 156 gives 0xFE.
    uint32_t trail = below(157);
    trail = trail < 63 ? 0x40 + trail : 0xA1 + (trail - 63);
    return {lead, static_cast<char>(trail)};
  }

 private:
  std::mt19937 engine_;
};

}  // namespace

std::string big5_text(size_t size) {
  source random(5);
  const char* words[] = {" DOS ", " BIG5 ", " 1987 ", " 42 ", " OK ", " Unicode "};
  std::string text;
  text.reserve(size + 100);
  while (text.size() < size) {
    for (uint32_t left = 18 + random.below(21); left > 0; --left) {
      text += random.character();
      // Of 100 draws about 8 add a comma, 3 a full stop and 1 a word.
      uint32_t pick = random.below(100);
      if (pick < 8) {
        text += "\xA1\x41";  // ，
      } else if (pick < 11) {
        text += "\xA1\x43";  // 。
      } else if (pick < 12) {
        text += words[random.below(6)];
      }
    }
    text += "\r\n";
  }
  // The cut can fall inside a pair, so the text may end in a lone lead byte; gb_text and utf8_text
  // both allow for that.
  text.resize(size);
  return text;
}

std::string gb_text(size_t size) {
  std::string text = big5_text(size);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) continue;
    auto trail = static_cast<uint8_t>(text[i + 1]);
    // Only punctuation has this lead byte, since drawn characters start at 0xA4.
    if (lead == 0xA1) {
      text[i + 1] = trail == 0x41 ? '\xAC' : '\xA3';  // ， 。 as GB has them
      text[i] = trail == 0x41 ? '\xA3' : '\xA1';
    } else {
      text[i] = static_cast<char>(lead + 0x0C);
      // Folds 157 trail bytes into 94, so different characters may become one: 0x40 is 64 and
      // gives 0xE1.
      text[i + 1] = static_cast<char>(0xA1 + (trail % 94));
    }
    // Steps over the trail byte, which is now above 0x80 and would pass for a lead byte.
    ++i;
  }
  return text;
}

std::string utf8_text(size_t size) {
  const std::string big5 = big5_text(size);
  std::string text;
  text.reserve(size + 4);
  for (size_t i = 0; i < big5.size() && text.size() < size; ++i) {
    auto lead = static_cast<uint8_t>(big5[i]);
    if (lead < 0x80 || i + 1 == big5.size()) {
      text += big5[i];
      continue;
    }
    // Lead 0xA4 with trail 0x40 gives 3 * 157 + 64 = 535, so U+5017, written as E5 80 97. The
    // range stays within what three bytes encode.
    const uint32_t code = 0x4E00 + ((lead - 0xA1) * 157 + static_cast<uint8_t>(big5[++i])) % 20000;
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  // Cuts an overshoot, perhaps inside a character, or fills up with blanks.
  text.resize(size, ' ');
  return text;
}

std::string ascii_text(size_t size) {
  source random(128);
  const char* words[] = {"the", "of", "and", "text", "byte", "file", "encoding", "table", "a"};
  std::string text;
  text.reserve(size + 100);
  size_t next_pair = 32 * 1024;
  while (text.size() < size) {
    for (uint32_t left = 6 + random.below(10); left > 0; --left) {
      text += words[random.below(9)];
      text += ' ';
    }
    if (text.size() >= next_pair) {
      text += random.character();
      // Steps of 1 byte to 128 KiB, about 64 KiB on average; a pair is added only at the end of a
      // line.
      next_pair += 1 + random.below(128 * 1024);
    }
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

std::vector<std::string> table_lines() {
  source random(300);
  std::vector<std::string> lines;
  for (int n = 0; n < 250; ++n)
    lines.push_back(random.character() + " " + random.character());
  for (int n = 0; n < 50; ++n) {
    // Lead bytes from 0xC9 on: big5_text never has them.
    std::string variant{static_cast<char>(0xC9 + random.below(48)), '\x40'};
    lines.push_back(variant + " " + random.character());
  }
  return lines;
}

namespace {

// The first `size` bytes of `path`; empty where it cannot be read.
std::string head_of(const std::string& path, size_t size) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(size, '\0');
  // A short file makes the read fail, but gcount still tells how many bytes came; it is 0 if the
  // open failed.
  file.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

}  // namespace

pass_inputs pass_inputs_from(const char* directory) {
  constexpr size_t size = 8 << 20;
  pass_inputs inputs;
  if (directory != nullptr) {
    const std::string at = std::string(directory) + "/";
    inputs.big5 = head_of(at + "big5.txt", size);
    inputs.gb = head_of(at + "gb.txt", size);
    inputs.ascii = head_of(at + "ascii.txt", size);
    // The entry lines: every line after the marker line, without its end.
    std::istringstream table(head_of(at + "b5_stand.txt", size));
    bool entries = false;
    for (std::string line; std::getline(table, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Tested before the flag is set, so the marker line itself is not taken as an entry.
      if (entries) inputs.table.push_back(line);
      entries = entries || line == "^$^";
    }
    inputs.from_files = !inputs.big5.empty() && !inputs.gb.empty() && !inputs.ascii.empty() &&
                        !inputs.table.empty();
  }
  // One missing or empty input replaces all four, so that texts and table stay matched.
  if (!inputs.from_files)
    inputs = {big5_text(size), gb_text(size), ascii_text(size), table_lines()};
  return inputs;
}

}  // namespace benchmarks::micro
