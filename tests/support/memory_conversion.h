// The conversion pass over a whole input in memory, for the tests of the
// core and the microbenchmarks: the bulk steps may be given at most a few
// bytes at a time, to put their ends where a test wants them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/normalize/conversion_core.h"
#include "core/normalize/variant_table.h"

namespace test_support {

struct memory_conversion {
  std::string output;
  std::string progress;  // the progress lines, CR LF ended
  normalize::pass_counts counts;
};

struct conversion_options {
  bool portable = false;    // bulk_steps_portable in place of bulk_steps
  size_t piece = SIZE_MAX;  // at most this many bytes, and this much room, a bulk step
};

// The whole pass over `input`; a lead byte at its end gets "?" as its trail
// byte. `result` is filled anew, keeping its strings' storage.
void convert_bytes(std::span<const uint8_t> input, const normalize::variant_table& table,
                   normalize::hit_counts& hits, memory_conversion& result,
                   const conversion_options& options = {});

}  // namespace test_support
