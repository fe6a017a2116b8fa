// The Windows host behind the platform seam, on the real host: each test
// works in a fresh directory of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/failure.h"
#include "runtime/host_io.h"
#include "runtime/path_parts.h"
#include "runtime/windows_platform.h"

namespace {

using runtime::host_result;
using runtime::platform;
using runtime::stream_kind;

// Each test runs with a new, empty directory as its current directory, so the plain names it uses
// cannot meet another test's files. The host object and the process's standard handles outlive a
// test, so a test that changes them has to put them back itself.
class windows_host : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
    // CreateDirectoryA fails on a directory that already exists, so leftovers stop the test here.
    directory_ = std::string(base) + "dbt_" + std::to_string(GetCurrentProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_NE(CreateDirectoryA(directory_.c_str(), nullptr), 0);
    GetCurrentDirectoryA(MAX_PATH, saved_);
    ASSERT_NE(SetCurrentDirectoryA(directory_.c_str()), 0);
  }
  void TearDown() override {
    // Windows does not remove a directory that is some process's current one, so the test has to
    // step out before the tree is deleted.
    SetCurrentDirectoryA(saved_);
    // The prefix lifts the MAX_PATH limit; without it the deep tree of the long name test could
    // not be deleted.
    remove_tree(L"\\\\?\\" + std::wstring(directory_.begin(), directory_.end()));
  }

  // Works depth first, because RemoveDirectoryW takes only an empty directory. Failures are not
  // reported: what cannot be deleted stays behind, and so do the directories above it.
  static void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring entry = found.cFileName;
        // Following these two entries would lead back to this directory or its parent, and the
        // recursion would leave the tree or never end.
        if (entry == L"." || entry == L"..") continue;
        std::wstring inner = path + L"\\" + entry;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          remove_tree(inner);
        } else {
          // DeleteFileW refuses a file with the read-only attribute, which a test that stopped
          // early may have left set.
          SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(inner.c_str());
        }
      } while (FindNextFileW(search, &found) != 0);
      // An open search keeps the directory in use, so it is closed before the directory is
      // removed.
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }

  // The file is closed again before the return, so its share mode of 0 does not get in the way of
  // later opens. A failed assertion leaves only this helper; the calling test is marked as failed
  // but runs on.
  static void make_file(const char* name, const std::string& content) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
    CloseHandle(file);
  }

  platform& host_ = runtime::real_host();
  std::string directory_;
  char saved_[MAX_PATH] = {};
};

TEST_F(windows_host, OpenFailuresGiveTheirCodes) {
  make_file("present.txt", "x");
  CreateDirectoryA("sub", nullptr);
  // Share mode 0 makes every other open of this file fail while the handle lives, so it stays open
  // until the cases below are done.
  HANDLE held = CreateFileA("held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct {
    const char* name;
    uint16_t failure;
  } const cases[] = {
      {"missing.txt", core::file_not_found},
      {"missing\\present.txt", core::path_not_found},
      {"present.txt\\x", core::path_not_found},
      {"a<b.txt", core::path_not_found},  // ERROR_INVALID_NAME
      {"sub", core::access_denied},
      {"held.txt", core::access_denied},  // a sharing violation
  };
  for (const auto& c : cases) {
    host_result opened = host_.open_existing(c.name, 0);
    EXPECT_EQ(opened.failure, c.failure) << c.name;
    EXPECT_FALSE(opened.interrupted);
  }
  CloseHandle(held);
  // The name is spelled in the other letter case on purpose. The handle must be 3 or more, since 0
  // to 2 are the standard ones.
  host_result opened = host_.open_existing("PRESENT.TXT", 2);
  ASSERT_EQ(opened.failure, 0);
  EXPECT_GE(opened.value, 3);
  EXPECT_EQ(host_.close(static_cast<int>(opened.value), false), 0);
}

TEST_F(windows_host, ReadOnlyFilesRefuseWriting) {
  make_file("locked.txt", "x");
  SetFileAttributesA("locked.txt", FILE_ATTRIBUTE_READONLY);
  // Asks Windows directly whether the attribute stops a write here. Where it does not, the
  // refusals expected below could not happen, whatever the host code does.
  HANDLE probe = CreateFileA("locked.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetFileAttributesA("locked.txt", FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this host lets the user write a read-only file (wine run as root)";
  }
  EXPECT_EQ(host_.open_existing("locked.txt", 2).failure, core::access_denied);
  EXPECT_EQ(host_.create("locked.txt").failure, core::access_denied);
  // Mode 0 asks for reading alone, which the attribute does not forbid; mode 2 above asks for
  // writing as well.
  host_result opened = host_.open_existing("locked.txt", 0);
  EXPECT_EQ(opened.failure, 0);
  host_.close(static_cast<int>(opened.value), false);
  SetFileAttributesA("locked.txt", FILE_ATTRIBUTE_NORMAL);
}

// The old contents are 12 bytes long and 3 are written, so the size of 3 after reopening shows
// that nothing of the old file is left.
TEST_F(windows_host, CreatedFilesAreWriteOnlyAndTruncated) {
  make_file("out.txt", "old contents");
  host_result made = host_.create("out.txt");
  ASSERT_EQ(made.failure, 0);
  int handle = static_cast<int>(made.value);
  const uint8_t bytes[] = {'a', 'b', 'c'};
  host_result put = host_.write(handle, bytes, 3);
  EXPECT_EQ(put.value, 3);
  uint8_t buffer[8];
  EXPECT_EQ(host_.read(handle, buffer, sizeof buffer).failure, core::access_denied);
  EXPECT_EQ(host_.kind_of(handle), stream_kind::disk);
  EXPECT_EQ(host_.close(handle, true), 0);

  host_result opened = host_.open_existing("out.txt", 0);
  handle = static_cast<int>(opened.value);
  EXPECT_EQ(host_.size(handle).value, 3);
  // From offset 1 of 3 bytes, a read of up to 8 gives the 2 that remain. A seek by 0 from the
  // current place then reports 3, and the next read gives 0 without a failure.
  EXPECT_EQ(host_.seek(handle, 1, runtime::seek_origin::start).value, 1);
  host_result got = host_.read(handle, buffer, sizeof buffer);
  EXPECT_EQ(got.value, 2);
  EXPECT_EQ(host_.seek(handle, 0, runtime::seek_origin::current).value, 3);
  EXPECT_EQ(host_.read(handle, buffer, sizeof buffer).value, 0);  // the end
  host_.close(handle, false);
}

// A size of -1 means that no size is known. An empty file gives it too, not 0, just as the null
// device does here and a pipe does in the next test.
TEST_F(windows_host, EmptyFilesAndPipesAreStreams) {
  make_file("empty.txt", "");
  host_result opened = host_.open_existing("empty.txt", 0);
  EXPECT_EQ(host_.size(static_cast<int>(opened.value)).value, -1);
  host_.close(static_cast<int>(opened.value), false);

  host_result device = host_.open_existing("NUL", 2);
  ASSERT_EQ(device.failure, 0);
  EXPECT_EQ(host_.kind_of(static_cast<int>(device.value)), stream_kind::null_device);
  EXPECT_EQ(host_.size(static_cast<int>(device.value)).value, -1);
  host_.close(static_cast<int>(device.value), false);
}

// A pipe's ends in the handle table: the read end is replaced by handle 0
// for the time of the test.
TEST_F(windows_host, PipesEndAtTheWritersCloseAndFailWritesWhenTheReaderHasGone) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_NE(CreatePipe(&reader, &writer, nullptr, 0), 0);
  HANDLE saved_input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, reader);
  SetStdHandle(STD_OUTPUT_HANDLE, writer);
  // The handle table takes up the standard handles at this call, so it has to follow SetStdHandle.
  host_.start(nullptr);
  EXPECT_EQ(host_.kind_of(1), stream_kind::disk);
  EXPECT_EQ(host_.size(0).value, -1);
  const uint8_t bytes[] = {'x', 'y'};
  EXPECT_EQ(host_.write(1, bytes, 2).value, 2);
  // The two bytes already written stay in the pipe after this close. The first read asks for 4 and
  // gets those 2; the second gets 0, the ordinary end of input and not a failure.
  CloseHandle(writer);
  uint8_t buffer[4];
  EXPECT_EQ(host_.read(0, buffer, sizeof buffer).value, 2);
  EXPECT_EQ(host_.read(0, buffer, sizeof buffer).value, 0);
  CloseHandle(reader);

  ASSERT_NE(CreatePipe(&reader, &writer, nullptr, 0), 0);
  SetStdHandle(STD_OUTPUT_HANDLE, writer);
  host_.start(nullptr);
  // The reader goes only after the start, so it is the write itself that meets the broken pipe and
  // has to report it.
  CloseHandle(reader);
  host_result put = host_.write(1, bytes, 2);
  EXPECT_EQ(put.failure, core::write_fault);
  CloseHandle(writer);

  SetStdHandle(STD_INPUT_HANDLE, saved_input);
  SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
  // Both pipes are closed by now. Starting again makes the table take up the saved handles, so
  // that later tests do not work on dead ones.
  host_.start(nullptr);
  host_.restore();
}

TEST_F(windows_host, IdentityIgnoresSpellingAndCase) {
  make_file("same.txt", "x");
  make_file("other.txt", "x");
  CreateDirectoryA("sub", nullptr);
  runtime::file_identity file = host_.identify("same.txt");
  ASSERT_TRUE(file.exists);
  for (const char* name : {"SAME.TXT", ".\\same.txt", "sub\\..\\Same.Txt", "./same.txt"})
    EXPECT_TRUE(runtime::same_file(host_.identify(name), file)) << name;
  EXPECT_FALSE(runtime::same_file(host_.identify("other.txt"), file));
  // The whole id that the host keeps: both halves and the 64-bit serial number.
  HANDLE handle = CreateFileA("same.txt", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  FILE_ID_INFO id{};
  // Where the system or the file system does not offer this query, the comparison is left out and
  // the test rests on the other checks.
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
    EXPECT_EQ(file.volume, id.VolumeSerialNumber);
    // The identifier is an array of 16 bytes: id_low holds the first 8 and id_high the last 8,
    // both in memory order, which is why memcmp is used.
    EXPECT_EQ(std::memcmp(&file.id_low, id.FileId.Identifier, 8), 0);
    EXPECT_EQ(std::memcmp(&file.id_high, id.FileId.Identifier + 8, 8), 0);
  }
  CloseHandle(handle);
  // The directory a missing name would be made in is found, and is itself.
  runtime::file_identity sub = host_.identify("sub");
  // The directory part of sub\x.txt is sub. The file x.txt does not exist, yet the directory that
  // would hold it can be identified.
  EXPECT_TRUE(
      runtime::same_file(host_.identify(runtime::directory_part("sub\\x.txt").c_str()), sub));
  EXPECT_FALSE(runtime::same_file(sub, host_.identify(".")));
  EXPECT_FALSE(host_.identify("missing.txt").exists);
  EXPECT_EQ(host_.read_link("same.txt", nullptr, 0), -1);
}

// An open handle, standard output among them, is the file its name names.
TEST_F(windows_host, HandlesHaveTheIdentityOfTheirFile) {
  make_file("same.txt", "x");
  make_file("other.txt", "x");
  host_result opened = host_.open_existing("same.txt", 0);
  ASSERT_EQ(opened.failure, 0);
  int handle = static_cast<int>(opened.value);
  EXPECT_TRUE(runtime::same_file(host_.identify_handle(handle), host_.identify("SAME.TXT")));
  EXPECT_FALSE(runtime::same_file(host_.identify_handle(handle), host_.identify("other.txt")));
  host_.close(handle, false);
  // Once closed, the number names no file, and the identity says so through exists instead of
  // keeping the old one.
  EXPECT_FALSE(host_.identify_handle(handle).exists);

  HANDLE saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE file =
      CreateFileA("other.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  // Makes handle 1 stand for other.txt, so that the next line can compare standard output with a
  // file name.
  host_.start(nullptr);
  EXPECT_TRUE(runtime::same_file(host_.identify_handle(1), host_.identify(".\\OTHER.TXT")));
  // Standard output is put back before the file is closed, and the table is started again after
  // that, so neither is left holding a closed handle.
  SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
  CloseHandle(file);
  host_.start(nullptr);
  host_.restore();
}

TEST_F(windows_host, NamesLongerThanMaxPathAreReached) {
  char full[MAX_PATH];
  GetFullPathNameA(".", MAX_PATH, full, nullptr);
  std::string name = full;
  std::wstring wide = L"\\\\?\\" + std::wstring(name.begin(), name.end());
  // CreateDirectoryW makes one level at a time, so the path grows by one component of 22
  // characters per turn, separator included, until it passes MAX_PATH (260). From a start of 80
  // characters, ten turns give 300. The prefixed wide path serves only to build the tree; the host
  // gets the plain name and has to cope with its length alone.
  while (name.size() < 300) {
    name += "\\a_long_directory_name";
    wide += L"\\a_long_directory_name";
    ASSERT_NE(CreateDirectoryW(wide.c_str(), nullptr), 0);
  }
  name += "\\file.txt";
  host_result made = host_.create(name.c_str());
  ASSERT_EQ(made.failure, 0);
  host_.close(static_cast<int>(made.value), true);
  EXPECT_TRUE(host_.identify(name.c_str()).exists);
  host_result opened = host_.open_existing(name.c_str(), 0);
  EXPECT_EQ(opened.failure, 0);
  host_.close(static_cast<int>(opened.value), false);
}

TEST_F(windows_host, TheHandleTableRunsOut) {
  make_file("many.txt", "x");
  int handles[80];
  int opened = 0;
  host_result last;
  // The bound of 80 ends the loop even if the table never fills. In that case the last failure is
  // 0 and the check below fails.
  while (opened < 80) {
    last = host_.open_existing("many.txt", 0);
    if (last.failure != 0) break;
    handles[opened++] = static_cast<int>(last.value);
  }
  EXPECT_EQ(last.failure, core::too_many_open_files);
  EXPECT_GT(opened, 8);
  // The table belongs to the shared host, so leaving these open would starve the tests that run
  // later.
  for (int i = 0; i < opened; ++i)
    host_.close(handles[i], false);
}

// The stack grows downwards, so the limit must lie under the current frame. It must also be within
// 64 MiB (64 shifted left by 20 bits) of it, which rules out a low address that has nothing to do
// with this stack.
TEST_F(windows_host, StackLimitLiesBelowTheFrame) {
  uintptr_t low = host_.stack_low_address();
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  ASSERT_NE(low, 0u);
  EXPECT_LT(low, here);
  EXPECT_LT(here - low, uintptr_t{64} << 20);
}

// The error numbers that the host gives onto the failure codes.
TEST(windows_errors, MapOntoTheFailureCodes) {
  // Each row gives an error number, its code after a read and its code after a write. The two
  // differ only for 109, 232 and 233, which give 162 for a read and 160 for a write.
  struct {
    unsigned long error;
    uint16_t read_code;
    uint16_t write_code;
  } const cases[] = {
      {2, 2, 2},       {3, 3, 3},       {123, 3, 3},     {161, 3, 3},      {206, 3, 3},
      {267, 3, 3},     {1921, 3, 3},    {4, 4, 4},       {5, 5, 5},        {32, 5, 5},
      {33, 5, 5},      {6, 6, 6},       {8, 8, 8},       {14, 8, 8},       {19, 150, 150},
      {20, 152, 152},  {21, 152, 152},  {55, 152, 152},  {29, 160, 160},   {30, 161, 161},
      {39, 101, 101},  {112, 101, 101}, {223, 101, 101}, {1295, 101, 101}, {109, 162, 160},
      {232, 162, 160}, {233, 162, 160}, {31, 162, 162},  {87, 162, 162},   {1117, 162, 162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::windows_failure_code(c.error, false), c.read_code) << c.error;
    EXPECT_EQ(runtime::windows_failure_code(c.error, true), c.write_code) << c.error;
  }
}

}  // namespace
