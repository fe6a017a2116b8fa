// The Linux host's errors as the failure codes that the programs report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/linux_platform.h"

namespace {

using runtime::io_direction;

// The failing operation matters as well as the errno: EIO gives 160 on a write, 161 on a read and
// 162 for the direction other, while EPIPE gives 160 on a write but 162 on a read.
TEST(linux_errors, MapOntoTheSystemErrorNumbers) {
  struct mapping {
    int host_error;
    io_direction direction;
    uint16_t code;
  };
  // ENOENT gives 2 here because this mapping gets no file name to look at; telling 2 from 3 by the
  // path is left to open_failure_code, tested below.
  const mapping table[] = {
      {ENOENT, io_direction::open, 2},       {ENOTDIR, io_direction::open, 3},
      {ENAMETOOLONG, io_direction::open, 3}, {ELOOP, io_direction::open, 3},
      {EMFILE, io_direction::open, 4},       {ENFILE, io_direction::open, 4},
      {EACCES, io_direction::open, 5},       {EPERM, io_direction::open, 5},
      {EISDIR, io_direction::open, 5},       {ETXTBSY, io_direction::open, 5},
      {EBADF, io_direction::write, 6},       {ENOMEM, io_direction::read, 8},
      {ENOSPC, io_direction::write, 101},    {EDQUOT, io_direction::write, 101},
      {EFBIG, io_direction::write, 101},     {EROFS, io_direction::open, 150},
      {ENXIO, io_direction::open, 152},      {ENODEV, io_direction::open, 152},
      {ENOMEDIUM, io_direction::read, 152},  {EIO, io_direction::write, 160},
      {EPIPE, io_direction::write, 160},     {EIO, io_direction::read, 161},
      {EIO, io_direction::other, 162},       {EPIPE, io_direction::read, 162},
      {EINVAL, io_direction::write, 162},    {ECONNRESET, io_direction::read, 162},
      {EINTR, io_direction::read, 162},
  };
  for (const mapping& m : table) {
    EXPECT_EQ(runtime::posix_failure_code(m.host_error, m.direction), m.code)
        << "errno " << m.host_error << " direction " << static_cast<int>(m.direction);
  }
}

TEST(linux_errors, FileNotFoundOnlyWhereItsDirectoryExists) {
  char scratch[] = "/tmp/posix_errors_XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  std::string root = scratch;
  ASSERT_EQ(::mkdir((root + "/dir").c_str(), 0755), 0);
  std::ofstream(root + "/plain.txt") << "x";
  // The relative names below are meant from the scratch directory, so the process moves there and
  // must go back afterwards.
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  struct name_case {
    std::string name;
    int host_error;
    uint16_t code;
  };
  // Only ENOENT depends on the path: 2 if the parent is a directory, 3 if it is absent, as for
  // nodir, or a plain file, as for plain.txt. EACCES stays 5 even under the absent nodir.
  const name_case cases[] = {
      {"missing.txt", ENOENT, 2},       {"dir/missing.txt", ENOENT, 2},
      {"/missing.txt", ENOENT, 2},      {root + "/dir/missing.txt", ENOENT, 2},
      {"nodir/missing.txt", ENOENT, 3}, {"plain.txt/x", ENOENT, 3},
      {"nodir/missing.txt", EACCES, 5},
  };
  for (const name_case& c : cases)
    EXPECT_EQ(runtime::open_failure_code(c.name.c_str(), c.host_error), c.code) << c.name;
  // Going back comes before the removal, so that later tests do not run in a deleted directory.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(root);
}

}  // namespace
