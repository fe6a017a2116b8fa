// The Linux host behind the platform seam: POSIX calls, with Linux's own
// for the file systems whose sizes are made up (fstatfs), the null device's
// number and the stack's limit (pthread_getattr_np).
#include "runtime/linux_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/failure_codes.h"
#include "runtime/host_io.h"
#include "runtime/path_parts.h"

namespace runtime {

using enum core::failure_code;

// The host's error numbers as the failure codes; the table's only user
// besides the host below is its test.
uint16_t posix_failure_code(int host_error, io_direction direction) {
  switch (host_error) {
    case ENOENT:
      return file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return path_not_found;
    case EMFILE:
    case ENFILE:
      return too_many_open_files;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return access_denied;
    case EBADF:
      return invalid_handle;
    case ENOMEM:
      return out_of_memory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return disk_full;
    case EROFS:
      return write_protected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return drive_not_ready;
    case EIO:
      return direction == io_direction::write  ? write_fault
             : direction == io_direction::read ? read_fault
                                               : general_failure;
    case EPIPE:
      return direction == io_direction::write ? write_fault : general_failure;
    default:
      return general_failure;
  }
}

uint16_t open_failure_code(const char* name, int host_error) {
  uint16_t code = posix_failure_code(host_error, io_direction::open);
  if (host_error != ENOENT) return code;
  // "File not found" only where the directory that should hold it exists.
  struct stat status {};
  bool directory_exists =
      ::stat(directory_part(name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  return directory_exists ? file_not_found : path_not_found;
}

namespace {

volatile sig_atomic_t interrupt_flag = 0;
void (*division_fault_handler)() = nullptr;

// An ending signal cuts short a call that waits when it comes. One that
// comes just before the call begins to wait, or before the call begins,
// would cut nothing: so while a call is under way once an interrupt has
// come, a timer kicks the process every kick_period with a signal of its
// own, which cuts short a call that has waited that long without taking
// anything. A call that takes bytes goes on; nothing else is kicked.
volatile sig_atomic_t in_call = 0;
volatile sig_atomic_t kicking = 0;
timer_t kick_timer;
bool kick_timer_made = false;
constexpr long kick_period_ns = 20'000'000;

// Both safe in a signal handler.
void start_kicks() {
  if (!kick_timer_made) return;
  kicking = 1;
  itimerspec every{};
  every.it_interval.tv_nsec = kick_period_ns;
  every.it_value.tv_nsec = kick_period_ns;
  ::timer_settime(kick_timer, 0, &every, nullptr);
}
void stop_kicks() {
  kicking = 0;
  itimerspec off{};
  ::timer_settime(kick_timer, 0, &off, nullptr);
}

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction saved_fpe_action;
bool handlers_installed = false;

extern "C" void note_interrupt(int) {
  int saved_errno = errno;
  interrupt_flag = 1;
  if (in_call != 0 && kicking == 0) start_kicks();
  errno = saved_errno;
}
extern "C" void on_kick(int) {}
extern "C" void on_fpe(int) {
  if (division_fault_handler != nullptr) division_fault_handler();
  _exit(division_by_zero);
}

// A failed call: its code, and whether a user interrupt cut it short.
host_result failed(uint16_t code, int error) {
  return {-1, code, error == EINTR};
}

host_result from_call(int64_t value, io_direction direction) {
  if (value < 0) return failed(posix_failure_code(errno, direction), errno);
  return {value, no_failure, false};
}

// Makes `call`, a system call that may wait, with the kicks running while
// it is under way once an interrupt has come.
template <typename call_type>
auto kicked(call_type call) {
  in_call = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (interrupt_flag != 0 && kicking == 0) start_kicks();
  auto result = call();
  int error = errno;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  in_call = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (kicking != 0) stop_kicks();
  errno = error;
  return result;
}

// The same, again while a signal that does not end the run cuts it short.
template <typename call_type>
auto retried(call_type call) {
  auto result = kicked(call);
  while (result < 0 && errno == EINTR && interrupt_flag == 0)
    result = kicked(call);
  return result;
}

// File systems whose files report a size that is not their content
// (0, or a page), so that only reading to the end finds it.
bool sizes_are_made_up(int handle) {
  struct statfs system {};
  if (::fstatfs(handle, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x62656570:  // configfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0xde5e81e4:  // efivarfs
      return true;
    default:
      return false;
  }
}

// Whether the file system of each open handle makes up sizes: asked once
// per file, since the end test asks for the size at every block.
enum class sizing : uint8_t { unknown, true_sizes, made_up };
constexpr int remembered_handles = 64;
sizing handle_sizing[remembered_handles] = {};

void forget_sizing(int handle) {
  if (handle >= 0 && handle < remembered_handles) handle_sizing[handle] = sizing::unknown;
}

bool sizes_made_up_for(int handle) {
  if (handle < 0 || handle >= remembered_handles) return sizes_are_made_up(handle);
  if (handle_sizing[handle] == sizing::unknown)
    handle_sizing[handle] = sizes_are_made_up(handle) ? sizing::made_up : sizing::true_sizes;
  return handle_sizing[handle] == sizing::made_up;
}

file_identity identity_of(const struct stat& status) {
  return {true, static_cast<uint64_t>(status.st_dev), 0, static_cast<uint64_t>(status.st_ino)};
}

void keep_ignored_or_catch(int signal_number) {
  struct sigaction found {};
  ::sigaction(signal_number, nullptr, &found);
  // A signal that the caller ignores (nohup, a background job) stays ignored.
  if (found.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = note_interrupt;  // no SA_RESTART: blocking calls return EINTR
  ::sigaction(signal_number, &action, nullptr);
}

void ignore(int signal_number) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  ::sigaction(signal_number, &action, nullptr);
}

class posix_platform final : public platform {
 public:
  host_result open_existing(const char* name, int access_code) override {
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= access_code == 0 ? O_RDONLY : access_code == 1 ? O_WRONLY : O_RDWR;
    int handle = retried([&] { return ::open(name, flags); });
    if (handle < 0) return failed(open_failure_code(name, errno), errno);
    struct stat status {};
    if (::fstat(handle, &status) == 0 && S_ISDIR(status.st_mode)) {
      ::close(handle);
      return failed(access_denied, 0);
    }
    forget_sizing(handle);
    return {handle, no_failure, false};
  }

  host_result create(const char* name) override {
    // Write-only: nothing reads an output back, so an existing output that
    // may be written but not read is no obstacle, and a pipe's reading end
    // is not held open after its reader has gone.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    int handle = retried([&] { return ::open(name, flags, 0666); });
    if (handle < 0) return failed(open_failure_code(name, errno), errno);
    forget_sizing(handle);
    return {handle, no_failure, false};
  }

  host_result read(int handle, uint8_t* buffer, size_t count) override {
    return from_call(retried([&] { return ::read(handle, buffer, count); }), io_direction::read);
  }

  host_result write(int handle, const uint8_t* buffer, size_t count) override {
    return from_call(retried([&] { return ::write(handle, buffer, count); }), io_direction::write);
  }

  host_result seek(int handle, int64_t offset, seek_origin origin) override {
    int whence = origin == seek_origin::start     ? SEEK_SET
                 : origin == seek_origin::current ? SEEK_CUR
                                                  : SEEK_END;
    return from_call(::lseek(handle, offset, whence), io_direction::other);
  }

  host_result size(int handle) override {
    struct stat status {};
    if (::fstat(handle, &status) != 0) return from_call(-1, io_direction::other);
    bool sized = S_ISREG(status.st_mode) && status.st_size > 0 && !sizes_made_up_for(handle);
    return {sized ? static_cast<int64_t>(status.st_size) : -1, no_failure, false};
  }

  uint16_t close(int handle, bool written) override {
    // A close interrupted by a signal has still released the handle on
    // Linux; retrying could close a handle opened meanwhile.
    forget_sizing(handle);
    if (kicked([&] { return ::close(handle); }) == 0 || errno == EINTR) return no_failure;
    return posix_failure_code(errno, written ? io_direction::write : io_direction::other);
  }

  stream_kind kind_of(int handle) override {
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISCHR(status.st_mode)) return stream_kind::disk;
    // The null device, where this handle may write to it: a closed standard
    // handle is held by one opened for reading only, and writes must fail.
    bool writable = (::fcntl(handle, F_GETFL) & O_ACCMODE) != O_RDONLY;
    return status.st_rdev == makedev(1, 3) && writable ? stream_kind::null_device
                                                       : stream_kind::device;
  }

  file_identity identify(const char* name) override {
    struct stat status {};
    return ::stat(name, &status) == 0 ? identity_of(status) : file_identity{};
  }

  file_identity identify_handle(int handle) override {
    struct stat status {};
    return ::fstat(handle, &status) == 0 ? identity_of(status) : file_identity{};
  }

  int64_t read_link(const char* name, char* buffer, size_t capacity) override {
    return ::readlink(name, buffer, capacity);
  }

  void start(void (*on_division_fault)()) override {
    // A standard handle that was closed when the program started is held by
    // /dev/null opened the wrong way round: the program's own files never
    // take descriptors 0 to 2, and using the closed handle fails with EBADF.
    for (int handle = 0; handle <= 2; ++handle) {
      if (::fcntl(handle, F_GETFD) == -1 && errno == EBADF) {
        int placeholder = ::open("/dev/null", handle == 0 ? O_WRONLY : O_RDONLY);
        if (placeholder >= 0 && placeholder != handle) {
          ::dup2(placeholder, handle);
          ::close(placeholder);
        }
      }
    }
    division_fault_handler = on_division_fault;
    // The kicks: caught, never blocked, from a timer of the process's own.
    struct sigaction kick {};
    sigemptyset(&kick.sa_mask);
    kick.sa_handler = on_kick;  // no SA_RESTART: a waiting call returns EINTR
    ::sigaction(SIGRTMIN, &kick, nullptr);
    sigset_t kick_only;
    sigemptyset(&kick_only);
    sigaddset(&kick_only, SIGRTMIN);
    ::sigprocmask(SIG_UNBLOCK, &kick_only, nullptr);
    if (!kick_timer_made) {
      sigevent event{};
      event.sigev_notify = SIGEV_SIGNAL;
      event.sigev_signo = SIGRTMIN;
      kick_timer_made = ::timer_create(CLOCK_MONOTONIC, &event, &kick_timer) == 0;
    }
    for (size_t i = 0; i < ending_signal_count; ++i)
      keep_ignored_or_catch(ending_signals[i]);
    // A reader that has gone and the file size limit make writes fail with
    // EPIPE and EFBIG instead of ending the process.
    ignore(SIGPIPE);
    ignore(SIGXFSZ);
    struct sigaction fpe {};
    sigemptyset(&fpe.sa_mask);
    fpe.sa_handler = on_fpe;
    ::sigaction(SIGFPE, &fpe, &saved_fpe_action);
    handlers_installed = true;
  }

  void restore() override {
    if (!handlers_installed) return;
    // The ending signals stay caught: the end is already under way. SIGPIPE
    // and SIGXFSZ stay ignored, so that a failure report sent to a closed
    // pipe or a full file is lost instead of killing the process before it
    // ends with its code.
    ::sigaction(SIGFPE, &saved_fpe_action, nullptr);
    handlers_installed = false;
  }

  bool interrupt_pending() override { return interrupt_flag != 0; }

  uintptr_t stack_low_address() override {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    int failed_call = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return failed_call != 0 ? 0 : reinterpret_cast<uintptr_t>(low);
  }

  [[noreturn]] void end_process(int status) override { _exit(status); }
};

}  // namespace

platform& real_host() {
  static posix_platform the_host;
  return the_host;
}

}  // namespace runtime
