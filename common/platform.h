// The one seam between the run-time layer and the host operating system.
// Everything the programs need of the host goes through `platform`; tests
// install their own implementation to make any call fail on demand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

// Outcome of a host call: `error` is the host's errno (0 on success) and
// `value` the call's result (a handle, a byte count, a size or a position).
struct host_result {
  int64_t value = 0;
  int error = 0;
};

enum class seek_origin : uint8_t { start, current, end };

// What a name refers to, following symbolic links.
struct file_identity {
  bool exists = false;
  bool is_directory = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};

class platform {
 public:
  virtual ~platform() = default;

  // Opens an existing file; `access_code` 0 read only, 1 write only, 2 both.
  // A directory is refused with EISDIR. Gives the handle.
  virtual host_result open_existing(const char* name, int access_code) = 0;
  // Creates a file, or truncates an existing one, for reading and writing.
  virtual host_result create(const char* name) = 0;
  virtual host_result read(int handle, uint8_t* buffer, size_t count) = 0;
  virtual host_result write(int handle, const uint8_t* buffer, size_t count) = 0;
  virtual host_result seek(int handle, int64_t offset, seek_origin origin) = 0;
  // The size of a regular file; value -1 for anything else (a stream).
  virtual host_result size(int handle) = 0;
  virtual int close(int handle) = 0;  // 0 or the host's errno
  virtual bool is_character_device(int handle) = 0;

  virtual file_identity identify(const char* name) = 0;
  // The target of a symbolic link into `buffer`; gives its length, or -1
  // when `name` is no link.
  virtual int64_t read_link(const char* name, char* buffer, size_t capacity) = 0;

  // Start-up: makes closed standard handles unusable for writing and
  // reading, so that no file opened later can take descriptor 0, 1 or 2;
  // installs the handlers for user interrupts and the division fault.
  virtual void start(void (*on_division_fault)()) = 0;
  // Puts back the signal dispositions found at start.
  virtual void restore() = 0;
  // True once the user has asked the run to end (SIGINT, SIGTERM, SIGHUP).
  virtual bool interrupt_pending() = 0;
  // Lowest address the stack may grow down to; 0 when unknown.
  virtual uintptr_t stack_low_address() = 0;
  [[noreturn]] virtual void end_process(int status) = 0;
};

// The platform in use: the real host unless a test installed another.
platform& host();
// Installs `replacement` (nullptr puts back the real host); gives the old one.
platform* use_platform(platform* replacement);
// The real host, for implementations that wrap it.
platform& real_host();

}  // namespace common
