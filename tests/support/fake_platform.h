// An in-memory host for unit tests: files by name, handles, a log of every
// host call with its size, and failures injected into the n-th call of a
// kind. Ending the process throws `process_ended`, so a test sees the exit
// status and can look at the files afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/host_io.h"

namespace test_support {

enum class call_kind {
  open_existing,
  create,
  read,
  write,
  seek,
  size,
  close,
  kind_of,
  identify,
  identify_handle,
  read_link,
  start,
  restore,
  end_process,
};

enum class node_kind {
  regular,           // sized and seekable
  stream,            // a pipe: no size, no seek, reads consume
  character_device,  // a terminal or device: as a stream, and the device test says yes
  null_device,       // as a character device, and discards what is written
  directory,
};

struct node {
  node_kind kind = node_kind::regular;
  std::string data;
  bool read_only = false;
  size_t read_chunk = 0;            // streams: at most this many bytes per read (0: no limit)
  runtime::file_identity identity;  // what identify gives: volume 1 and an id of its own
};

struct host_call {
  call_kind kind;
  int handle = -1;   // -1 for calls by name
  std::string name;  // calls by name
  size_t size = 0;   // bytes asked for by a read or write
  int64_t value = 0;
  uint16_t failure = 0;  // the failure code the call gave
  bool interrupted = false;
};

// A failure of the n-th call of `kind` (counted from 1; only calls on
// `handle` count when it is not -1). The call gives the failure code
// `failure`, or with `short_count` set and no failure moves only that many
// bytes.
struct fault {
  call_kind kind;
  int nth = 1;
  uint16_t failure = 0;
  int64_t short_count = -1;
  int handle = -1;
  bool from_then_on = false;  // every later matching call fails the same way
  // The user interrupt becomes pending at this call; with no error and no
  // short count the call itself goes ahead.
  bool raise_interrupt = false;
  // The call returns cut short by the interrupt, which becomes pending.
  bool cut_short = false;
  int seen = 0;  // matching calls so far
};

// Thrown by end_process.
struct process_ended {
  int status;
};

class fake_platform final : public runtime::platform {
 public:
  // Standard input is an empty stream, standard output and standard error
  // are character devices (a console), under the names below.
  static constexpr const char* stdin_name = "<stdin>";
  static constexpr const char* stdout_name = "<stdout>";
  static constexpr const char* stderr_name = "<stderr>";

  fake_platform();

  // Files.
  node& add_file(const std::string& name, std::string data = {},
                 node_kind kind = node_kind::regular);
  void add_directory(const std::string& name);
  void add_link(const std::string& name, const std::string& target);
  bool exists(const std::string& name) const;
  node& file(const std::string& name);  // the node, which must exist
  // What standard output holds; makes it a regular file or a device.
  std::string& standard_output() { return file(stdout_name).data; }
  void standard_output_kind(node_kind kind) { file(stdout_name).kind = kind; }

  // Failures and interrupts.
  // A fault counts the matching calls made after it was injected.
  void inject(fault f) { faults_.push_back(f); }
  void clear_faults() { faults_.clear(); }
  void set_interrupt_pending(bool pending) { interrupt_ = pending; }
  void set_stack_low_address(uintptr_t address) { stack_low_ = address; }

  // The log.
  const std::vector<host_call>& calls() const { return log_; }
  size_t mark() const { return log_.size(); }
  std::vector<host_call> calls_since(size_t mark, call_kind kind, int handle = -1) const;
  // Sizes asked of the writes on `handle` since `mark`.
  std::vector<size_t> write_sizes(int handle, size_t mark = 0) const;
  size_t count(call_kind kind, int handle = -1, size_t mark = 0) const;
  bool handle_open(int handle) const { return handles_.count(handle) != 0; }
  int open_handle_count() const { return static_cast<int>(handles_.size()); }

  // runtime::platform
  runtime::host_result open_existing(const char* name, int access_code) override;
  runtime::host_result create(const char* name) override;
  runtime::host_result read(int handle, uint8_t* buffer, size_t count) override;
  runtime::host_result write(int handle, const uint8_t* buffer, size_t count) override;
  runtime::host_result seek(int handle, int64_t offset, runtime::seek_origin origin) override;
  runtime::host_result size(int handle) override;
  uint16_t close(int handle, bool written) override;
  runtime::stream_kind kind_of(int handle) override;
  runtime::file_identity identify(const char* name) override;
  runtime::file_identity identify_handle(int handle) override;
  int64_t read_link(const char* name, char* buffer, size_t capacity) override;
  void start(void (*on_division_fault)()) override;
  void restore() override;
  bool interrupt_pending() override { return interrupt_; }
  uintptr_t stack_low_address() override { return stack_low_; }
  [[noreturn]] void end_process(int status) override;

  void (*division_fault_handler)() = nullptr;

 private:
  struct open_handle {
    std::string name;
    int64_t position = 0;
    bool can_read = false;
    bool can_write = false;
  };

  // The fault that hits this call, if any; counts the call.
  const fault* take_fault(call_kind kind, int handle);
  // The handle of a read or write that goes ahead, with `count` cut to a
  // short transfer; nullptr with the call's error set when it fails.
  open_handle* transfer(host_call& call, size_t& count, bool reading);
  runtime::host_result logged(host_call call);
  runtime::host_result open_as(const std::string& name, bool can_read, bool can_write);
  std::string resolve(const std::string& name) const;
  bool directory_exists(const std::string& name) const;

  std::map<std::string, node> nodes_;
  std::map<std::string, std::string> links_;
  std::map<int, open_handle> handles_;
  std::vector<fault> faults_;
  std::vector<host_call> log_;
  uint64_t next_id_ = 2;
  bool interrupt_ = false;
  uintptr_t stack_low_ = 0;
};

// Installs a fake platform for the lifetime of the object.
class installed_fake {
 public:
  installed_fake() : previous_(runtime::use_platform(&fake)) {}
  ~installed_fake() { runtime::use_platform(previous_); }
  installed_fake(const installed_fake&) = delete;
  installed_fake& operator=(const installed_fake&) = delete;

  fake_platform fake;

 private:
  runtime::platform* previous_;
};

// Runs `body` to one of the program's ends; gives the exit status, or -1
// when `body` returned without ending the process.
int run_to_end(const std::function<void()>& body);

}  // namespace test_support
