/*
 * Serves the benchmarks' file calls from one string in memory and counts output bytes without
 * storing them. Opening rewinds the input and creating empties the output's count, so each pass of
 * a timed loop sees the same state. The single host is shared by every benchmark that calls
 * start_on_memory, which swaps the text and starts the frame again.
 */
#include "benchmarks/micro/memory_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/frame.h"

namespace benchmarks::micro {

using runtime::host_result;

host_result memory_host::open_existing(const char*, int) {
  position_ = 0;
  return {input_handle, 0};
}

host_result memory_host::create(const char*) {
  output_size_ = 0;
  return {output_handle, 0};
}

host_result memory_host::read(int handle, uint8_t* buffer, size_t count) {
  if (handle != input_handle) return {0, EBADF};
  // At the end this is 0 bytes with no error. position_ must not exceed the input's size, or the
  // subtraction wraps, so open again after a shorter input is set.
  size_t got = std::min(count, input_.size() - position_);
  std::memcpy(buffer, input_.data() + position_, got);
  position_ += got;
  return {static_cast<int64_t>(got), 0};
}

host_result memory_host::write(int handle, const uint8_t*, size_t count) {
  if (handle == output_handle) output_size_ += static_cast<int64_t>(count);
  written_ += count;
  return {static_cast<int64_t>(count), 0};
}

host_result memory_host::seek(int handle, int64_t offset, runtime::seek_origin origin) {
  if (handle == input_handle) {
    int64_t base = origin == runtime::seek_origin::start     ? 0
                   : origin == runtime::seek_origin::current ? static_cast<int64_t>(position_)
                                                             : static_cast<int64_t>(input_.size());
    position_ = static_cast<size_t>(base + offset);
    return {static_cast<int64_t>(position_), 0};
  }
  // Output only grows at its end, so the size is the position, whatever offset is asked for.
  if (handle == output_handle) return {output_size_, 0};
  return {0, ESPIPE};
}

host_result memory_host::size(int handle) {
  if (handle == input_handle) return {static_cast<int64_t>(input_.size()), 0};
  if (handle == output_handle) return {output_size_, 0};
  // Other handles, such as standard output, have no size: a negative value without an error.
  return {-1, 0};
}

void memory_host::end_process(int status) {
  std::fprintf(stderr, "the run ended with status %d\n", status);
  std::abort();
}

memory_host& start_on_memory(std::string input) {
  static memory_host host;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  // The text and the host must be in place before the frame starts on them.
  host.set_input(std::move(input));
  runtime::use_platform(&host);
  runtime::start_program(1, argv);
  return host;
}

}  // namespace benchmarks::micro
