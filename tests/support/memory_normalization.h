// The normalization pass over a whole input in memory, for the tests of the
// core and the microbenchmarks: the bulk steps may be given at most a few
// bytes at a time, to put their ends where a test wants them, and the
// output may lie in the input's own memory. The pass runs on the byte path
// in use (core::use_byte_path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/normalize/pass.h"
#include "core/normalize/variant_table.h"

namespace test_support {

struct memory_normalization {
  std::string output;
  std::string progress;  // the progress lines, CR LF ended
  normalize::pass_counts counts;
};

struct normalization_options {
  static constexpr size_t apart = SIZE_MAX;
  size_t piece = SIZE_MAX;  // at most this many bytes, and this much room, a bulk step
  // Where the output lies: in memory of its own (apart), or in the input's,
  // starting this many bytes before the input's first byte (0: the bytes
  // are changed where they lie).
  size_t behind = apart;
};

// The whole pass over `input`; a lead byte at its end gets "?" as its trail
// byte. `result` is filled anew, keeping its strings' storage.
void normalize_bytes(std::span<const uint8_t> input, const normalize::variant_table& table,
                     normalize::hit_counts& hits, memory_normalization& result,
                     const normalization_options& options = {});

}  // namespace test_support
