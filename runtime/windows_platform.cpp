// The Windows host behind the platform seam: the Win32 file, console and
// process services. Names are bytes in the ANSI code page, as the programs
// get them in argv; each is widened once and opened with CreateFileW.
#include "runtime/windows_platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>

#include "core/failure_codes.h"
#include "runtime/host_io.h"

namespace runtime {

using enum core::failure_code;
namespace {

// Missing from mingw-w64's headers.
constexpr DWORD error_disk_quota_exceeded = 1295;
constexpr ULONG file_device_null = 0x15;

// A host call of at most 1 GiB: ReadFile and WriteFile count in 32 bits.
constexpr size_t largest_transfer = size_t{1} << 30;

// Handles 0 to 2 are the standard handles found at start; the programs' own
// files take the slots from 3 up.
constexpr int handle_capacity = 64;
HANDLE handles[handle_capacity] = {};
bool standard_handles_taken = false;

volatile LONG interrupt_flag = 0;
HANDLE main_thread = nullptr;

// Once the user has asked the run to end, no read or write waits for ever:
// the console handler cuts short the call under way at once, and a call
// begun later (just after the main thread last looked at the flag, or
// during the end) once it has waited kick_period. call_mark is odd while a
// call is under way, one more at each begin and end, so that the handler
// tells a call that still waits from a later one.
volatile LONG call_mark = 0;
constexpr DWORD kick_period_ms = 20;
constexpr DWORD kicked_piece = 4096;
LARGE_INTEGER ticks_per_second{};

int64_t ticks_now() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// A call of the main thread that the handler may cut short.
struct kicked_call {
  bool after_interrupt = interrupt_flag != 0;
  int64_t began = ticks_now();

  template <typename call_type>
  BOOL make(call_type call) {
    InterlockedIncrement(&call_mark);
    BOOL done = call();
    DWORD error = GetLastError();
    InterlockedIncrement(&call_mark);
    SetLastError(error);
    return done;
  }
  // A cut that came before this call had waited a period was meant for
  // the call before it: it is made again.
  bool cut_too_soon(DWORD error) const {
    if (error != ERROR_OPERATION_ABORTED || !after_interrupt) return false;
    int64_t waited = ticks_now() - began;
    return waited * 1000 < int64_t{kick_period_ms} * ticks_per_second.QuadPart;
  }
};
void (*division_fault_handler)() = nullptr;
PVOID division_fault_registration = nullptr;

bool is_usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void take_standard_handles() {
  if (standard_handles_taken) return;
  constexpr DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int slot = 0; slot < 3; ++slot) {
    HANDLE handle = GetStdHandle(which[slot]);
    handles[slot] = is_usable(handle) ? handle : nullptr;
  }
  standard_handles_taken = true;
}

HANDLE handle_of(int handle) {
  take_standard_handles();
  if (handle < 0 || handle >= handle_capacity) return nullptr;
  return handles[handle];
}

enum class direction : uint8_t { open, read, write, other };

uint16_t failure_of(DWORD error, direction way) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return file_not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return path_not_found;
    case ERROR_TOO_MANY_OPEN_FILES:
      return too_many_open_files;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return access_denied;
    case ERROR_INVALID_HANDLE:
      return invalid_handle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return out_of_memory;
    case ERROR_WRITE_PROTECT:
      return write_protected;
    case ERROR_NOT_READY:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return drive_not_ready;
    case ERROR_WRITE_FAULT:
      return write_fault;
    case ERROR_READ_FAULT:
      return read_fault;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
    case error_disk_quota_exceeded:
      return disk_full;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return way == direction::write ? write_fault : general_failure;
    default:
      return general_failure;  // ERROR_GEN_FAILURE among them
  }
}

// The outcome of a failed call: its failure code, and whether a user
// interrupt cut it short (the console handler cancels the call, which then
// fails with ERROR_OPERATION_ABORTED).
host_result failed(DWORD error, direction way) {
  bool interrupted = error == ERROR_OPERATION_ABORTED && interrupt_flag != 0;
  uint16_t code = interrupted ? uint16_t{general_failure} : failure_of(error, way);
  return {-1, code, interrupted};
}

// `name` in UTF-16, from the ANSI code page; names of MAX_PATH and more are
// made absolute with the \\?\ prefix, which lifts the length limit.
class wide_name {
 public:
  explicit wide_name(const char* name) {
    int length = MultiByteToWideChar(CP_ACP, 0, name, -1, short_text_, MAX_PATH);
    if (length > 0) {
      text_ = short_text_;
      return;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
    length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (length <= 0) return;
    auto* relative = static_cast<wchar_t*>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(wchar_t) * static_cast<size_t>(length)));
    if (relative == nullptr) return;
    MultiByteToWideChar(CP_ACP, 0, name, -1, relative, length);
    if (std::wcsncmp(relative, L"\\\\?\\", 4) == 0) {
      text_ = long_text_ = relative;
      return;
    }
    // The full name is put after room for the prefix: \\?\ before C:\...,
    // \\?\UN and a C in place of the first \ before \\server\share.
    DWORD full = GetFullPathNameW(relative, 0, nullptr, nullptr);
    long_text_ = full == 0 ? nullptr
                           : static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0,
                                                             sizeof(wchar_t) * (size_t{full} + 6)));
    if (long_text_ != nullptr && GetFullPathNameW(relative, full, long_text_ + 6, nullptr) > 0) {
      if (long_text_[6] == L'\\' && long_text_[7] == L'\\') {
        std::memcpy(long_text_, L"\\\\?\\UN", sizeof(wchar_t) * 6);
        long_text_[6] = L'C';
        text_ = long_text_;
      } else {
        std::memcpy(long_text_ + 2, L"\\\\?\\", sizeof(wchar_t) * 4);
        text_ = long_text_ + 2;
      }
    }
    HeapFree(GetProcessHeap(), 0, relative);
  }
  ~wide_name() {
    if (long_text_ != nullptr) HeapFree(GetProcessHeap(), 0, long_text_);
  }
  wide_name(const wide_name&) = delete;
  wide_name& operator=(const wide_name&) = delete;

  const wchar_t* text() const { return text_; }

 private:
  wchar_t short_text_[MAX_PATH];
  wchar_t* long_text_ = nullptr;
  const wchar_t* text_ = nullptr;
};

host_result take_slot(HANDLE handle) {
  take_standard_handles();
  for (int slot = 3; slot < handle_capacity; ++slot) {
    if (handles[slot] == nullptr) {
      handles[slot] = handle;
      return {slot, no_failure, false};
    }
  }
  CloseHandle(handle);
  return {-1, too_many_open_files, false};
}

bool is_pipe_name(const wchar_t* name) {
  return std::wcsncmp(name, L"\\\\.\\pipe\\", 9) == 0 ||
         std::wcsncmp(name, L"\\\\?\\pipe\\", 9) == 0 || std::wcsncmp(name, L"//./pipe/", 9) == 0;
}

// The layout of a symbolic link's or junction's reparse data, which
// mingw-w64 keeps among the driver headers.
struct reparse_data {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
};

// The identity of an open file: its 128-bit id with the volume's 64-bit
// serial number where the file system gives them (FileIdInfo; ReFS ids use
// both halves), else the 64-bit file index with the 32-bit serial number.
file_identity identity_of(HANDLE handle) {
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
    file_identity found{true, id.VolumeSerialNumber, 0, 0};
    std::memcpy(&found.id_low, id.FileId.Identifier, 8);
    std::memcpy(&found.id_high, id.FileId.Identifier + 8, 8);
    return found;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0) return {};
  return {true, information.dwVolumeSerialNumber, 0,
          (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

BOOL WINAPI on_console_event(DWORD) {
  InterlockedExchange(&interrupt_flag, 1);
  // A read or write that waits for a pipe or the console is cut short; it
  // then fails with ERROR_OPERATION_ABORTED and the run ends with 255 (a
  // call of the run's last step that is cut short is made again). The
  // handler never returns: the main thread ends the process, and close,
  // logoff and shutdown, which end it once the handler returns, wait for
  // that too.
  if (main_thread == nullptr) Sleep(INFINITE);
  LONG seen = InterlockedCompareExchange(&call_mark, 0, 0);
  if ((seen & 1) != 0) CancelSynchronousIo(main_thread);
  for (;;) {
    Sleep(kick_period_ms);
    LONG mark = InterlockedCompareExchange(&call_mark, 0, 0);
    if ((mark & 1) != 0 && mark == seen) CancelSynchronousIo(main_thread);
    seen = mark;
  }
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_INT_DIVIDE_BY_ZERO && code != EXCEPTION_INT_OVERFLOW)
    return EXCEPTION_CONTINUE_SEARCH;
  if (division_fault_handler != nullptr) division_fault_handler();
  ExitProcess(division_by_zero);
}

class windows_platform final : public platform {
 public:
  host_result open_existing(const char* name, int access_code) override {
    wide_name wide(name);
    if (wide.text() == nullptr) return {-1, path_not_found, false};
    DWORD access = access_code == 0   ? GENERIC_READ
                   : access_code == 1 ? GENERIC_WRITE
                                      : GENERIC_READ | GENERIC_WRITE;
    HANDLE handle =
        CreateFileW(wide.text(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(GetLastError(), direction::open);
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) != 0 &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(handle);
      return {-1, access_denied, false};
    }
    return take_slot(handle);
  }

  host_result create(const char* name) override {
    wide_name wide(name);
    if (wide.text() == nullptr) return {-1, path_not_found, false};
    // A named pipe is opened as a client; it cannot be made like a file.
    DWORD disposition = is_pipe_name(wide.text()) ? OPEN_EXISTING : CREATE_ALWAYS;
    HANDLE handle = CreateFileW(wide.text(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(GetLastError(), direction::open);
    return take_slot(handle);
  }

  host_result read(int handle, uint8_t* buffer, size_t count) override {
    HANDLE file = handle_of(handle);
    if (file == nullptr) return {-1, invalid_handle, false};
    auto asked = static_cast<DWORD>(count < largest_transfer ? count : largest_transfer);
    for (;;) {
      kicked_call call;
      DWORD got = 0;
      if (call.make([&] { return ReadFile(file, buffer, asked, &got, nullptr); }) != 0) {
        // The console ends a read with nothing when Ctrl-C cuts it short.
        if (got == 0 && interrupt_flag != 0 && !call.after_interrupt)
          return {-1, general_failure, true};
        return {got, no_failure, false};
      }
      DWORD error = GetLastError();
      if (got > 0) return {got, no_failure, false};
      if (call.cut_too_soon(error)) continue;
      // A pipe whose writer has gone, and a read at the end, give the end.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, no_failure, false};
      return failed(error, direction::read);
    }
  }

  host_result write(int handle, const uint8_t* buffer, size_t count) override {
    HANDLE file = handle_of(handle);
    if (file == nullptr) return {-1, invalid_handle, false};
    auto asked = static_cast<DWORD>(count < largest_transfer ? count : largest_transfer);
    // Once an interrupt has come, a pipe or a device is written in pieces
    // that a reader takes well within a kick period, so that only a write
    // to a reader that has stopped is cut short.
    if (interrupt_flag != 0 && asked > kicked_piece && GetFileType(file) != FILE_TYPE_DISK)
      asked = kicked_piece;
    for (;;) {
      kicked_call call;
      DWORD put = 0;
      if (call.make([&] { return WriteFile(file, buffer, asked, &put, nullptr); }) != 0)
        return {put, no_failure, false};
      DWORD error = GetLastError();
      // Bytes that went out before the cut are taken.
      if (put > 0) return {put, no_failure, false};
      if (call.cut_too_soon(error)) continue;
      return failed(error, direction::write);
    }
  }

  host_result seek(int handle, int64_t offset, seek_origin origin) override {
    HANDLE file = handle_of(handle);
    if (file == nullptr) return {-1, invalid_handle, false};
    DWORD method = origin == seek_origin::start     ? FILE_BEGIN
                   : origin == seek_origin::current ? FILE_CURRENT
                                                    : FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (SetFilePointerEx(file, distance, &position, method) == 0)
      return failed(GetLastError(), direction::other);
    return {position.QuadPart, no_failure, false};
  }

  host_result size(int handle) override {
    HANDLE file = handle_of(handle);
    if (file == nullptr) return {-1, invalid_handle, false};
    if (GetFileType(file) != FILE_TYPE_DISK) return {-1, no_failure, false};
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) return failed(GetLastError(), direction::other);
    // A file that reports no size is read as a stream, so that a file whose
    // size is made up still gives its content; a truly empty one ends at once.
    return {size.QuadPart > 0 ? size.QuadPart : -1, no_failure, false};
  }

  uint16_t close(int handle, bool written) override {
    HANDLE file = handle_of(handle);
    if (file == nullptr) return invalid_handle;
    // The standard handles stay (handle_of has checked the upper bound).
    if (handle < 3 || handle >= handle_capacity) return no_failure;
    handles[handle] = nullptr;
    if (CloseHandle(file) != 0) return no_failure;
    return failure_of(GetLastError(), written ? direction::write : direction::other);
  }

  stream_kind kind_of(int handle) override {
    HANDLE file = handle_of(handle);
    if (file == nullptr || GetFileType(file) != FILE_TYPE_CHAR) return stream_kind::disk;
    IO_STATUS_BLOCK status{};
    FILE_FS_DEVICE_INFORMATION device{};
    if (NtQueryVolumeInformationFile(file, &status, &device, sizeof device,
                                     FileFsDeviceInformation) >= 0 &&
        device.DeviceType == file_device_null)
      return stream_kind::null_device;
    return stream_kind::device;
  }

  file_identity identify(const char* name) override {
    wide_name wide(name);
    // Opening a named pipe would connect to it and take the instance that
    // its writer is to have; a pipe is no file of the run's anyway.
    if (wide.text() == nullptr || is_pipe_name(wide.text())) return {};
    // No access asked: only the file's identity, also of a file that is
    // held open without sharing. Reparse points are followed.
    HANDLE handle =
        CreateFileW(wide.text(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    file_identity found = identity_of(handle);
    CloseHandle(handle);
    return found;
  }

  file_identity identify_handle(int handle) override {
    HANDLE file = handle_of(handle);
    return file == nullptr ? file_identity{} : identity_of(file);
  }

  int64_t read_link(const char* name, char* buffer, size_t capacity) override {
    wide_name wide(name);
    if (wide.text() == nullptr || is_pipe_name(wide.text())) return -1;
    HANDLE handle = CreateFileW(
        wide.text(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    alignas(8) static uint8_t data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    BOOL ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data, &got,
                              nullptr);
    CloseHandle(handle);
    if (ok == 0 || got < sizeof(reparse_data)) return -1;
    reparse_data header{};
    std::memcpy(&header, data, sizeof header);
    // Symbolic links carry a flags word before their names, junctions not.
    size_t names_at;
    if (header.tag == IO_REPARSE_TAG_SYMLINK)
      names_at = sizeof header + sizeof(ULONG);
    else if (header.tag == IO_REPARSE_TAG_MOUNT_POINT)
      names_at = sizeof header;
    else
      return -1;
    size_t offset = names_at + header.substitute_offset;
    size_t length = header.substitute_length / sizeof(wchar_t);
    if (offset + length * sizeof(wchar_t) > got) return -1;
    const auto* target = reinterpret_cast<const wchar_t*>(data + offset);
    // An absolute target is held in the object manager's form \??\C:\...
    if (length >= 4 && std::wcsncmp(target, L"\\??\\", 4) == 0) {
      target += 4;
      length -= 4;
    }
    if (length == 0 || capacity == 0) return -1;
    int made = WideCharToMultiByte(CP_ACP, 0, target, static_cast<int>(length), buffer,
                                   static_cast<int>(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity),
                                   nullptr, nullptr);
    return made > 0 ? made : -1;
  }

  void start(void (*on_division_fault)()) override {
    // Device failures come back as failed calls; the system asks nothing.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    standard_handles_taken = false;
    take_standard_handles();
    QueryPerformanceFrequency(&ticks_per_second);
    if (main_thread == nullptr)
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    division_fault_handler = on_division_fault;
    if (division_fault_registration == nullptr)
      division_fault_registration = AddVectoredExceptionHandler(1, on_exception);
  }

  void restore() override {
    // The console handler stays: the end is already under way.
    if (division_fault_registration != nullptr) {
      RemoveVectoredExceptionHandler(division_fault_registration);
      division_fault_registration = nullptr;
    }
  }

  bool interrupt_pending() override { return interrupt_flag != 0; }

  uintptr_t stack_low_address() override {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    if (low == 0) return 0;
    // The lowest pages of the reservation are the guard page, the page that
    // is never committed and the room kept for handling an overflow.
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    ULONG guarantee = 0;
    SetThreadStackGuarantee(&guarantee);
    return low + 2 * uintptr_t{system.dwPageSize} + guarantee;
  }

  [[noreturn]] void end_process(int status) override { ExitProcess(static_cast<UINT>(status)); }
};

windows_platform the_host;

}  // namespace

uint16_t windows_failure_code(unsigned long error, bool writing) {
  return failure_of(error, writing ? direction::write : direction::other);
}

platform& real_host() {
  return the_host;
}

}  // namespace runtime
