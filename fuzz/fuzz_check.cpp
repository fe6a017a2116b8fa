/*
 * Ends the process on a broken invariant, and hands out fuzz bytes by moving data_ and size_
 * together, so short input gives zeros or shorter strings.
 */
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void check(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

uint8_t fuzz_bytes::take_byte() {
  if (size_ == 0) return 0;
  --size_;
  return *data_++;
}

std::string fuzz_bytes::take(size_t count) {
  if (count > size_) count = size_;
  std::string taken(reinterpret_cast<const char*>(data_), count);
  data_ += count;
  size_ -= count;
  return taken;
}

}  // namespace fuzz
