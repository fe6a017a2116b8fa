// What the fuzz targets share: a broken invariant aborts with its name, and
// the programs' runs start from the fuzz bytes on the in-memory host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Aborts, naming the invariant, unless it holds: libFuzzer keeps the input.
void check(bool holds, const char* invariant);

// Reads the fuzz bytes front to back.
class fuzz_bytes {
 public:
  fuzz_bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next byte, 0 when none is left.
  uint8_t take_byte();
  // The next `count` bytes, or as many as are left.
  std::string take(size_t count);
  std::string rest() { return take(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz
