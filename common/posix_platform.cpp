// The POSIX host behind the platform seam.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform.h"

namespace common {
namespace {

volatile sig_atomic_t interrupt_flag = 0;
void (*division_fault_handler)() = nullptr;

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];
struct sigaction saved_fpe_action;
bool handlers_installed = false;

extern "C" void note_interrupt(int) {
  interrupt_flag = 1;
}
extern "C" void on_fpe(int) {
  if (division_fault_handler != nullptr) division_fault_handler();
  _exit(200);
}

host_result from_call(int64_t value) {
  if (value < 0) return {-1, errno};
  return {value, 0};
}

class posix_platform final : public platform {
 public:
  host_result open_existing(const char* name, int access_code) override {
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= access_code == 0 ? O_RDONLY : access_code == 1 ? O_WRONLY : O_RDWR;
    int handle;
    do {
      handle = ::open(name, flags);
    } while (handle < 0 && errno == EINTR && interrupt_flag == 0);
    if (handle < 0) return {-1, errno};
    struct stat status {};
    if (::fstat(handle, &status) == 0 && S_ISDIR(status.st_mode)) {
      ::close(handle);
      return {-1, EISDIR};
    }
    return {handle, 0};
  }

  host_result create(const char* name) override {
    // A pipe or FIFO is opened for writing only: holding its reading end
    // as well would keep the pipe open after its reader has gone, so that
    // writes neither fail nor reach anyone.
    struct stat status {};
    bool pipe = ::stat(name, &status) == 0 && S_ISFIFO(status.st_mode);
    int flags = (pipe ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    int handle;
    do {
      handle = ::open(name, flags, 0666);
    } while (handle < 0 && errno == EINTR && interrupt_flag == 0);
    return from_call(handle);
  }

  host_result read(int handle, uint8_t* buffer, size_t count) override {
    for (;;) {
      ssize_t got = ::read(handle, buffer, count);
      if (got >= 0) return {got, 0};
      if (errno != EINTR || interrupt_flag != 0) return {-1, errno};
    }
  }

  host_result write(int handle, const uint8_t* buffer, size_t count) override {
    for (;;) {
      ssize_t put = ::write(handle, buffer, count);
      if (put >= 0) return {put, 0};
      if (errno != EINTR || interrupt_flag != 0) return {-1, errno};
    }
  }

  host_result seek(int handle, int64_t offset, seek_origin origin) override {
    int whence = origin == seek_origin::start     ? SEEK_SET
                 : origin == seek_origin::current ? SEEK_CUR
                                                  : SEEK_END;
    return from_call(::lseek(handle, offset, whence));
  }

  host_result size(int handle) override {
    struct stat status {};
    if (::fstat(handle, &status) != 0) return {-1, errno};
    return {S_ISREG(status.st_mode) ? static_cast<int64_t>(status.st_size) : -1, 0};
  }

  int close(int handle) override {
    // A close interrupted by a signal has still released the handle on
    // Linux; retrying could close a handle opened meanwhile.
    if (::close(handle) == 0 || errno == EINTR) return 0;
    return errno;
  }

  bool is_character_device(int handle) override {
    struct stat status {};
    return ::fstat(handle, &status) == 0 && S_ISCHR(status.st_mode);
  }

  file_identity identify(const char* name) override {
    struct stat status {};
    if (::stat(name, &status) != 0) return {};
    return {true, S_ISDIR(status.st_mode), static_cast<uint64_t>(status.st_dev),
            static_cast<uint64_t>(status.st_ino)};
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
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = note_interrupt;  // no SA_RESTART: blocking calls return EINTR
    for (size_t i = 0; i < 3; ++i)
      ::sigaction(ending_signals[i], &action, &saved_actions[i]);
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction fpe {};
    sigemptyset(&fpe.sa_mask);
    fpe.sa_handler = on_fpe;
    ::sigaction(SIGFPE, &fpe, &saved_fpe_action);
    handlers_installed = true;
  }

  void restore() override {
    if (!handlers_installed) return;
    // The ending signals stay caught: the end is already under way. SIGPIPE
    // stays ignored, so that a failure report sent to a closed pipe is lost
    // instead of killing the process before it ends with its code.
    ::sigaction(SIGFPE, &saved_fpe_action, nullptr);
    handlers_installed = false;
  }

  bool interrupt_pending() override { return interrupt_flag != 0; }

  uintptr_t stack_low_address() override {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    int failed = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return failed != 0 ? 0 : reinterpret_cast<uintptr_t>(low);
  }

  [[noreturn]] void end_process(int status) override { _exit(status); }
};

posix_platform the_host;
platform* current = &the_host;

}  // namespace

platform& host() {
  return *current;
}
platform& real_host() {
  return the_host;
}

platform* use_platform(platform* replacement) {
  platform* old = current;
  current = replacement != nullptr ? replacement : &the_host;
  return old;
}

}  // namespace common
