// Finding runs of single bytes (below 0x80) eight bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace common {

// The number of bytes at the start of `bytes` that are below 0x80.
inline size_t count_single_bytes(const uint8_t* bytes, size_t length) {
  constexpr uint64_t high_bits = 0x8080808080808080ULL;
  size_t done = 0;
  while (length - done >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes + done, 8);
    uint64_t high = word & high_bits;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return done + static_cast<size_t>(__builtin_ctzll(high)) / 8;
      } else {
        break;
      }
    }
    done += 8;
  }
  while (done < length && bytes[done] < 0x80)
    ++done;
  return done;
}

}  // namespace common
