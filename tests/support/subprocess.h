// Running a built program as a user would: in a directory of its own, with
// chosen standard handles, optionally as an unprivileged user, and with its
// standard output and standard error captured byte for byte.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end. Open to every user, so that a program run
// unprivileged can work in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes `bytes` to the file `name` in the directory; gives its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;
  // The names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

enum class output_target {
  file,         // a regular file, read back after the end
  pipe,         // a pipe, drained while the program runs
  broken_pipe,  // a pipe whose reading end is closed before the program starts
  dev_null,     // a character device that takes everything
  dev_full,     // a character device on which every write fails with ENOSPC
  closed,       // not open at all when the program starts
};

struct process_options {
  std::vector<std::string> arguments;               // after the program name, passed unchanged
  std::filesystem::path cwd;                        // required
  std::optional<std::filesystem::path> stdin_file;  // otherwise /dev/null ...
  std::optional<std::string> stdin_bytes;           // ... or these bytes through a pipe
  output_target stdout_to = output_target::file;
  bool unprivileged = false;  // run as uid and gid 65534 with no groups
  // A signal sent once the program has run for `signal_delay`.
  int signal = 0;
  std::chrono::milliseconds signal_delay{0};
  // Called in the child before exec; only async-signal-safe calls.
  void (*child_setup)() = nullptr;
  // NAME=value entries added to the environment the program gets.
  std::vector<std::string> environment;
  std::chrono::milliseconds timeout{20000};
};

struct process_result {
  int exit_status = -1;  // -1 when the program did not exit by itself
  int term_signal = 0;   // the signal that ended it, if any
  bool timed_out = false;
  std::string out;          // standard output (file and pipe targets)
  std::string err;          // standard error
  std::string setup_error;  // the child could not be set up (or exec failed)
};

class child_process {
 public:
  child_process(const std::filesystem::path& program, const process_options& options);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  void send(int signal) const;
  // Waits for the end (killing the program after the timeout) and gives what
  // it did.
  process_result wait();

 private:
  process_options options_;
  pid_t pid_ = -1;
  int out_fd_ = -1;  // the capture file or the read end of the pipe
  int err_fd_ = -1;
  std::filesystem::path program_copy_dir_;
  std::chrono::steady_clock::time_point started_;
  process_result result_;
  bool waited_ = false;
};

process_result run_process(const std::filesystem::path& program, const process_options& options);

// True when this process may run a child as another user.
bool can_drop_privileges();

// The open descriptors of a running process, with the path each names.
std::vector<std::pair<int, std::string>> open_descriptors(pid_t pid);
// True when the process has `path` open.
bool has_open(pid_t pid, const std::string& path);

}  // namespace test_support
