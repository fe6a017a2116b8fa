#include "tests/support/memory_normalization.h"

#include <algorithm>

namespace test_support {
namespace {

// The input and output in memory, the bulk steps given at most `piece`
// bytes at a time.
struct memory_io {
  std::span<const uint8_t> input;
  uint8_t* out;
  size_t out_size;
  std::string& progress;
  size_t piece;
  size_t read = 0;
  size_t written = 0;

  std::span<const uint8_t> held() const {
    return input.subspan(read, std::min(piece, input.size() - read));
  }
  std::span<uint8_t> room() const { return {out + written, std::min(piece, out_size - written)}; }
  void take(size_t count) {
    read += count;
    written += count;
  }
  bool at_end_before_step() const { return read == input.size(); }
  uint8_t read_first() { return input[read++]; }
  bool at_end_after_lead() const { return read == input.size(); }
  uint8_t read_trail() { return input[read++]; }
  void write_single(uint8_t byte) { out[written++] = byte; }
  void write_pair(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
      out[written++] = bytes[i];
  }
  void progress_line(int64_t count) {
    progress += std::to_string(count);
    progress += "\r\n";
  }
  void check_lookup() {}
};

}  // namespace

void normalize_bytes(std::span<const uint8_t> input, const normalize::variant_table& table,
                     normalize::hit_counts& hits, memory_normalization& result,
                     const normalization_options& options) {
  // One byte more than the input: a lone lead byte at its end gets "?".
  result.progress.clear();
  result.counts = {};
  if (options.behind == normalization_options::apart) {
    result.output.resize(input.size() + 1);
  } else {
    // The input is copied into the output's storage, `behind` bytes from
    // its start, and normalized there.
    result.output.assign(options.behind, '\0');
    result.output.append(reinterpret_cast<const char*>(input.data()), input.size());
    result.output.push_back('\0');
  }
  auto* out = reinterpret_cast<uint8_t*>(result.output.data());
  if (options.behind != normalization_options::apart) input = {out + options.behind, input.size()};
  memory_io io{input, out, result.output.size(), result.progress, options.piece};
  normalize::normalize_pass(io, table, hits, result.counts);
  result.output.resize(io.written);
}

}  // namespace test_support
