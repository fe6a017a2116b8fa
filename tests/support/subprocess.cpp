/*
 * Runs a program as a child process with chosen streams, environment, directory and user, and
 * gathers its output and how it ended. The child_process constructor opens the descriptors, forks,
 * and learns through a report pipe whether the child reached exec; then it feeds standard input.
 * wait sends the requested signal, enforces the timeout, drains a piped output and reaps the
 * child. run_process does both in a row. The remaining functions handle temporary directories and
 * files, or read a process's open descriptors from /proc.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace fs = std::filesystem;

namespace {

constexpr uid_t unprivileged_id = 65534;

// Reads errno, so it has to be called before something else can overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// mkdtemp fills in the X's within `pattern` itself and creates the directory for its owner alone;
// mode 0755 lets a child under another user enter it.
fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

// An unlinked temporary file for capturing output.
int capture_file() {
  std::string pattern = (fs::temp_directory_path() / "e2e-capture-XXXXXX").string();
  // Opened for reading and writing, so the parent can read back through the descriptor whose
  // duplicate the child wrote to. With its name gone, the file vanishes when the last descriptor
  // closes.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) fail("mkostemp");
  ::unlink(pattern.c_str());
  return fd;
}

// The child's duplicate shares the file offset, which stands at the end of what was written; hence
// the seek before reading. A read error ends the result as the end of the file does.
std::string read_all_from_start(int fd) {
  std::string bytes;
  char chunk[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

// In the child: reports where setting up failed and ends.
[[noreturn]] void child_failed(int report_fd, const char* stage) {
  // Saved first, as the writes below may change errno.
  int error = errno;
  const char* text = std::strerror(error);
  (void)!::write(report_fd, stage, std::strlen(stage));
  (void)!::write(report_fd, ": ", 2);
  (void)!::write(report_fd, text, std::strlen(text));
  ::_exit(127);
}

// dup2 clears close-on-exec on the new descriptor but does nothing when both numbers are equal, so
// that case clears the flag by hand; otherwise exec would close the stream.
void put_on(int report_fd, int fd, int target, const char* stage) {
  if (fd == target) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    return;
  }
  if (::dup2(fd, target) < 0) child_failed(report_fd, stage);
}

int open_or_throw(const char* name, int flags) {
  int fd = ::open(name, flags | O_CLOEXEC);
  if (fd < 0) fail(std::string("open ") + name);
  return fd;
}

}  // namespace

temp_dir::temp_dir() : path_(make_temp_dir("e2e-")) {}

temp_dir::~temp_dir() {
  // Errors go into `ignored`, so cleaning up does not throw from the destructor.
  std::error_code ignored;
  // A test may have left entries that only their owner could remove.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path temp_dir::write(const std::string& name, const std::string& bytes) const {
  fs::path target = path_ / name;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::vector<std::string> temp_dir::entries() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order; sorting lets results be compared.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  // An empty file sets the failure bit of `bytes` here, which is not checked, so the result is an
  // empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

bool can_drop_privileges() {
  return ::geteuid() == 0;
}

// A /proc directory that cannot be opened gives an empty list. A descriptor whose link cannot be
// read keeps its number, with an empty target.
std::vector<std::pair<int, std::string>> open_descriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> found;
  std::error_code failed;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
    std::string target = fs::read_symlink(entry.path(), failed).string();
    found.emplace_back(std::stoi(entry.path().filename().string()), target);
  }
  return found;
}

// Compares the link's text exactly, so `path` must be absolute and free of symbolic links; a
// removed file does not match, as its link ends in " (deleted)".
bool has_open(pid_t pid, const std::string& path) {
  for (const auto& [fd, target] : open_descriptors(pid)) {
    if (target == path) return true;
  }
  return false;
}

child_process::child_process(const fs::path& program, const process_options& options)
    : options_(options) {
  fs::path executable = program;
  if (options.unprivileged) {
    // The build tree may not be open to other users: run a copy.
    program_copy_dir_ = make_temp_dir("e2e-bin-");
    executable = program_copy_dir_ / program.filename();
    fs::copy_file(program, executable);
    fs::permissions(executable, fs::perms(0755));
  }

  int stdin_fd = -1;
  int stdin_writer = -1;
  // stdin_bytes takes precedence over stdin_file; with neither, the program reads from /dev/null.
  if (options.stdin_bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
    stdin_fd = ends[0];
    stdin_writer = ends[1];
  } else {
    std::string name = options.stdin_file ? options.stdin_file->string() : "/dev/null";
    stdin_fd = open_or_throw(name.c_str(), O_RDONLY);
  }

  int stdout_fd = -1;
  switch (options.stdout_to) {
    case output_target::file:
      stdout_fd = out_fd_ = capture_file();
      break;
    case output_target::pipe:
    case output_target::broken_pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
      stdout_fd = ends[1];
      // A broken pipe loses its read end before the fork, so the program's first write already
      // finds no reader.
      if (options.stdout_to == output_target::pipe) {
        out_fd_ = ends[0];
      } else {
        ::close(ends[0]);
      }
      break;
    }
    case output_target::dev_null:
      stdout_fd = open_or_throw("/dev/null", O_WRONLY);
      break;
    // Opening /dev/full succeeds, and writes to it fail as on a full disk.
    case output_target::dev_full:
      stdout_fd = open_or_throw("/dev/full", O_WRONLY);
      break;
    case output_target::closed:
      break;
  }
  err_fd_ = capture_file();

  // Both ends close at exec: the parent reads end of file when exec succeeds and the stage with
  // its error when setting up fails.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) fail("pipe");

  // The argument and environment arrays are built before the fork, because a child forked from a
  // threaded process may find the heap locked. They point into `words` and `added`, which must not
  // change from then on.
  std::vector<std::string> words{executable.string()};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string cwd = options.cwd.string();
  std::vector<std::string> added = options.environment;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry)
    envp.push_back(*entry);
  for (std::string& entry : added)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    int to_parent = report[1];
    // Keep the descriptors clear of 0..2 before placing them there.
    int keep_in = ::fcntl(stdin_fd, F_DUPFD_CLOEXEC, 10);
    int keep_out = stdout_fd >= 0 ? ::fcntl(stdout_fd, F_DUPFD_CLOEXEC, 10) : -1;
    int keep_err = ::fcntl(err_fd_, F_DUPFD_CLOEXEC, 10);
    put_on(to_parent, keep_in, 0, "stdin");
    if (keep_out >= 0) {
      put_on(to_parent, keep_out, 1, "stdout");
    } else {
      ::close(1);
    }
    put_on(to_parent, keep_err, 2, "stderr");
    // Nothing of the test's own reaches the program but the report pipe,
    // which closes at exec.
    ::close_range(3, static_cast<unsigned>(to_parent) - 1, 0);
    ::close_range(static_cast<unsigned>(to_parent) + 1, ~0U, 0);
    // Exec comes after this, so a relative `program` that was not copied is looked up from `cwd`.
    if (::chdir(cwd.c_str()) != 0) child_failed(to_parent, "chdir");
    ::signal(SIGPIPE, SIG_DFL);
    // The signal mask and ignored signals survive exec; without the reset the program would
    // inherit the test's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Runs with the streams and directory in place, but still with the test's own user and rights.
    if (options_.child_setup != nullptr) options_.child_setup();
    if (options_.unprivileged) {
      // Groups go before the user id, since the right to change them is lost with it.
      if (::setgroups(0, nullptr) != 0) child_failed(to_parent, "setgroups");
      if (::setresgid(unprivileged_id, unprivileged_id, unprivileged_id) != 0)
        child_failed(to_parent, "setresgid");
      if (::setresuid(unprivileged_id, unprivileged_id, unprivileged_id) != 0)
        child_failed(to_parent, "setresuid");
    }
    ::execve(argv[0], argv.data(), envp.data());
    child_failed(to_parent, "exec");
  }

  ::close(report[1]);
  ::close(stdin_fd);
  // A capture file stays open for wait to read. A pipe's write end must be closed here, or wait
  // would not see the end of the output.
  if (stdout_fd >= 0 && stdout_fd != out_fd_) ::close(stdout_fd);
  char text[256];
  // Blocks until the child execs or ends. The parent's own write end had to be closed first, or
  // end of file would not come.
  ssize_t got = ::read(report[0], text, sizeof text);
  ::close(report[0]);
  if (got > 0) result_.setup_error.assign(text, static_cast<size_t>(got));

  if (stdin_writer >= 0) {
    const std::string& bytes = *options.stdin_bytes;
    size_t done = 0;
    struct sigaction ignore {};
    struct sigaction saved {};
    // With SIGPIPE ignored, a program that stops reading early makes the write fail and ends the
    // loop instead of killing the test. The setting holds for the whole process, so the former one
    // is put back.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
    while (done < bytes.size()) {
      ssize_t put = ::write(stdin_writer, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    ::sigaction(SIGPIPE, &saved, nullptr);
    ::close(stdin_writer);
  }
}

child_process::~child_process() {
  // A child that was not waited for is killed and reaped, so it neither runs on nor stays a
  // zombie.
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (!program_copy_dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(program_copy_dir_, ignored);
  }
}

// Meant for the time before wait returns: once the child is reaped, its number may belong to
// another process.
void child_process::send(int signal) const {
  ::kill(pid_, signal);
}

process_result child_process::wait() {
  if (waited_) return result_;
  using clock = std::chrono::steady_clock;
  // Signal 0 stands for none and counts as already sent.
  bool signalled = options_.signal == 0;
  bool pipe_open = options_.stdout_to == output_target::pipe;
  int status = 0;
  bool ended = false;
  // Goes on after the child has ended until the pipe reports its end, so output still in the pipe
  // is kept.
  while (!ended || pipe_open) {
    clock::duration ran = clock::now() - started_;
    if (!signalled && ran >= options_.signal_delay) {
      send(options_.signal);
      signalled = true;
    }
    if (!ended && ran >= options_.timeout) {
      ::kill(pid_, SIGKILL);
      result_.timed_out = true;
    }
    if (pipe_open) {
      pollfd readable{out_fd_, POLLIN, 0};
      // The 5 ms limit also paces the loop. A closed pipe counts as ready too, and its read of 0
      // bytes ends the draining.
      if (::poll(&readable, 1, 5) > 0) {
        char chunk[65536];
        ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
        if (got > 0) {
          result_.out.append(chunk, static_cast<size_t>(got));
        } else {
          pipe_open = false;
        }
      }
    } else if (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      ended = done == pid_;
    }
  }
  waited_ = true;
  // An exit and a death by signal exclude each other, so one of the two fields keeps its initial
  // value.
  if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.term_signal = WTERMSIG(status);
  if (options_.stdout_to == output_target::file) result_.out = read_all_from_start(out_fd_);
  result_.err = read_all_from_start(err_fd_);
  return result_;
}

process_result run_process(const fs::path& program, const process_options& options) {
  child_process child(program, options);
  return child.wait();
}

}  // namespace test_support
