// Random tables and inputs from a seeded generator, with the shapes that
// matter to the pass: entries of every length, line ends of both kinds,
// listed pairs, other pairs and lone lead bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test_support {

class random_bytes {
 public:
  explicit random_bytes(uint32_t seed) : engine_(seed) {}

  size_t below(size_t bound) { return static_cast<size_t>(engine_() % bound); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  char byte() { return static_cast<char>(below(256)); }
  char high_byte() { return static_cast<char>(0x80 + below(0x80)); }
  // Any byte that does not end a table line or the table.
  char line_byte() {
    char b = byte();
    return b == '\r' || b == '\x1a' ? 'x' : b;
  }

 private:
  std::mt19937 engine_;
};

// One to six pairs for a table's variants, a few with "?" as trail byte.
std::vector<std::string> random_pairs(random_bytes& random);

// A table file: a header, mostly a marker line, entries of every shape with
// variants from `pairs`, and line ends of both kinds.
std::string random_table(random_bytes& random, const std::vector<std::string>& pairs);

// An input of single bytes, listed pairs, other pairs and lone lead bytes;
// one in five is 1000 to 4000 bytes long, the others below 300.
std::string random_input(random_bytes& random, const std::vector<std::string>& pairs);

}  // namespace test_support
