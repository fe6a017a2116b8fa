// The one seam between the run-time layer and the host operating system.
// Everything the programs need of the host goes through `platform`; tests
// install their own implementation to make any call fail on demand. Each
// host maps its own errors onto the programs' failure codes behind this
// seam: nothing above it sees a host error number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

// Outcome of a host call: `value` is the call's result (a handle, a byte
// count, a size or a position), `failure` the failure code that the call's
// failure gives (core/failure_codes.h; 0 on success), and `interrupted` says
// that a user interrupt cut the call short (a failed call then carries
// general_failure as its code). A call that waits (on a pipe, a FIFO, a
// terminal) is cut short by an interrupt that comes while it waits, and by
// one that came before, once it has waited a short while (20 ms) without
// taking a byte: so that no interrupt is lost between the last look at
// interrupt_pending and the call, and no end waits for ever on a reader
// that has stopped.
struct host_result {
  int64_t value = 0;
  uint16_t failure = 0;
  bool interrupted = false;
};

enum class seek_origin : uint8_t { start, current, end };

// What a handle writes to, for text output.
enum class stream_kind : uint8_t {
  disk,         // a file or a pipe: written in blocks
  device,       // a terminal or other character device: written per statement
  null_device,  // discards every byte and never fails: nothing need be written
};

// What a name or an open handle refers to, following symbolic links: the
// volume and the file's id on it, compared whole. Linux gives st_dev and
// st_ino (the high half 0); Windows the volume serial number with the
// 128-bit file id, or the 64-bit file index where that is all the volume has.
struct file_identity {
  bool exists = false;
  uint64_t volume = 0;
  uint64_t id_high = 0;
  uint64_t id_low = 0;

  bool operator==(const file_identity&) const = default;
};

// True when both exist and are one file.
inline bool same_file(const file_identity& a, const file_identity& b) {
  return a.exists && a == b;
}

class platform {
 public:
  virtual ~platform() = default;

  // Opens an existing file; `access_code` 0 read only, 1 write only, any
  // other read and write.
  // A directory is refused with access_denied. Gives the handle; a missing
  // file is file_not_found where its directory exists, path_not_found where
  // not.
  virtual host_result open_existing(const char* name, int access_code) = 0;
  // Creates a file, or truncates an existing one, for writing only.
  virtual host_result create(const char* name) = 0;
  virtual host_result read(int handle, uint8_t* buffer, size_t count) = 0;
  // May take fewer bytes than asked (a pipe); gives the count taken.
  virtual host_result write(int handle, const uint8_t* buffer, size_t count) = 0;
  virtual host_result seek(int handle, int64_t offset, seek_origin origin) = 0;
  // The size of a file whose size the host reports truly; value -1 for
  // anything else, which is read as a stream (pipes, devices, and files of
  // a size 0 or on file systems that make up their sizes).
  virtual host_result size(int handle) = 0;
  // `written`: the handle was written to, so that a device fault at the
  // close is a write fault. Gives the failure code, 0 on success.
  virtual uint16_t close(int handle, bool written) = 0;
  virtual stream_kind kind_of(int handle) = 0;

  virtual file_identity identify(const char* name) = 0;
  // What an open handle refers to, as identify gives it for a name; none
  // where the handle is not open or the host keeps no identity for it.
  virtual file_identity identify_handle(int handle) = 0;
  // The target of a symbolic link into `buffer`; gives its length, or -1
  // when `name` is no link.
  virtual int64_t read_link(const char* name, char* buffer, size_t capacity) = 0;

  // Start-up: makes closed standard handles unusable for writing and
  // reading, so that no file opened later can take handle 0, 1 or 2;
  // installs the handlers for user interrupts and the division fault.
  virtual void start(void (*on_division_fault)()) = 0;
  // Puts back what start changed, where the end needs it put back.
  virtual void restore() = 0;
  // True once the user has asked the run to end.
  virtual bool interrupt_pending() = 0;
  // Lowest address the stack may grow down to; 0 when unknown.
  virtual uintptr_t stack_low_address() = 0;
  [[noreturn]] virtual void end_process(int status) = 0;
};

}  // namespace runtime
