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
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }

  // A character as gb_text draws it.
  std::string gb_character() {
    auto lead = static_cast<char>(0xB0 + std::min(below(40), below(40)));
    return {lead, static_cast<char>(0xA1 + below(94))};
  }

  // A character as big5_text draws it.
  std::string character() {
    // The lower of two draws: low lead bytes (few strokes) are the common ones.
    auto lead = static_cast<char>(0xA4 + std::min(below(35), below(35)));
    uint32_t trail = below(157);
    trail = trail < 63 ? 0x40 + trail : 0xA1 + (trail - 63);
    return {lead, static_cast<char>(trail)};
  }

 private:
  std::mt19937 engine_;
};

// The signs of a text's script: full-width comma and full stop, and the
// Latin words and numbers that come between blanks now and then.
struct script_signs {
  const char* comma;
  const char* full_stop;
  const char* words[6];
};

// Lines of 18 to 38 characters from `character`, with the script's signs,
// CR LF line ends.
template <class draw>
std::string text_in_lines(size_t size, source& random, draw character, const script_signs& signs) {
  std::string text;
  text.reserve(size + 100);
  while (text.size() < size) {
    for (uint32_t left = 18 + random.below(21); left > 0; --left) {
      text += character();
      uint32_t pick = random.below(100);
      if (pick < 8) {
        text += signs.comma;
      } else if (pick < 11) {
        text += signs.full_stop;
      } else if (pick < 12) {
        text += signs.words[random.below(6)];
      }
    }
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

}  // namespace

std::string big5_text(size_t size) {
  source random(5);
  const script_signs signs = {
      "\xA1\x41", "\xA1\x43", {" DOS ", " BIG5 ", " 1987 ", " 42 ", " OK ", " Unicode "}};
  return text_in_lines(
      size, random, [&random] { return random.character(); }, signs);
}

std::string gb_text(size_t size) {
  source random(6);
  const script_signs signs = {
      "\xA3\xAC", "\xA1\xA3", {" DOS ", " GB2312 ", " 1980 ", " 42 ", " OK ", " Unicode "}};
  return text_in_lines(
      size, random, [&random] { return random.gb_character(); }, signs);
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
      if (entries) inputs.table.push_back(line);
      entries = entries || line == "^$^";
    }
    inputs.from_files = !inputs.big5.empty() && !inputs.gb.empty() && !inputs.ascii.empty() &&
                        !inputs.table.empty();
  }
  if (!inputs.from_files)
    inputs = {big5_text(size), gb_text(size), ascii_text(size), table_lines()};
  return inputs;
}

}  // namespace benchmarks::micro
