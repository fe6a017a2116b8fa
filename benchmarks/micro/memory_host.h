// A host for the microbenchmarks: one input file held in memory, an output
// file and standard output that take every byte and keep none, so that
// what is timed is the programs' own work and no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/host_io.h"

namespace benchmarks::micro {

class memory_host : public runtime::platform {
 public:
  // The bytes that opening any existing file gives.
  void set_input(std::string bytes) { input_ = std::move(bytes); }
  uint64_t bytes_written() const { return written_; }

  runtime::host_result open_existing(const char*, int) override;
  runtime::host_result create(const char*) override;
  runtime::host_result read(int handle, uint8_t* buffer, size_t count) override;
  runtime::host_result write(int handle, const uint8_t* buffer, size_t count) override;
  runtime::host_result seek(int handle, int64_t offset, runtime::seek_origin origin) override;
  runtime::host_result size(int handle) override;
  uint16_t close(int, bool) override { return 0; }
  runtime::stream_kind kind_of(int) override { return runtime::stream_kind::disk; }
  runtime::file_identity identify(const char*) override { return {}; }
  runtime::file_identity identify_handle(int) override { return {}; }
  int64_t read_link(const char*, char*, size_t) override { return -1; }
  void start(void (*)()) override {}
  void restore() override {}
  bool interrupt_pending() override { return false; }
  uintptr_t stack_low_address() override { return 0; }
  [[noreturn]] void end_process(int status) override;

 private:
  static constexpr int input_handle = 3;
  static constexpr int output_handle = 4;
  std::string input_;
  size_t position_ = 0;  // of the input
  int64_t output_size_ = 0;
  uint64_t written_ = 0;  // by every handle
};

// Installs a memory host holding `input` and starts the program frame on it.
memory_host& start_on_memory(std::string input);

}  // namespace benchmarks::micro
