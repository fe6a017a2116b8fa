// Preloaded into a program, raises a signal inside one system call, after
// the program last looked at its interrupt flag and before the call waits:
// the moment at which a signal used to be lost. The call is named by
// SHIM_CALL (open, read or write), the file by the end of its name
// (SHIM_NAME), the signal by its number (SHIM_SIGNAL); it is raised once.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool raised = false;

bool names_end_with(const char* name, const char* end) {
  size_t length = std::strlen(name);
  size_t end_length = std::strlen(end);
  return length >= end_length && std::strcmp(name + length - end_length, end) == 0;
}

bool wanted(const char* call) {
  const char* wanted_call = std::getenv("SHIM_CALL");
  return !raised && wanted_call != nullptr && std::strcmp(call, wanted_call) == 0;
}

void raise_at(const char* call, const char* name) {
  const char* wanted_name = std::getenv("SHIM_NAME");
  const char* signal_number = std::getenv("SHIM_SIGNAL");
  if (!wanted(call) || wanted_name == nullptr || signal_number == nullptr ||
      !names_end_with(name, wanted_name))
    return;
  raised = true;
  std::raise(std::atoi(signal_number));
}

void raise_at_handle(const char* call, int handle) {
  if (!wanted(call)) return;
  char link[64];
  char name[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
  ssize_t length = ::readlink(link, name, sizeof name - 1);
  if (length <= 0) return;
  name[length] = '\0';
  raise_at(call, name);
}

template <typename function_type>
function_type next(const char* symbol) {
  return reinterpret_cast<function_type>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int open(const char* name, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  raise_at("open", name);
  return real(name, flags, mode);
}

ssize_t read(int handle, void* buffer, size_t count) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  raise_at_handle("read", handle);
  return real(handle, buffer, count);
}

ssize_t write(int handle, const void* buffer, size_t count) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  raise_at_handle("write", handle);
  return real(handle, buffer, count);
}

}  // extern "C"
