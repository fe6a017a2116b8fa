// Windows names: roots, both separators, and names that differ only in
// letter case.
#include "runtime/path_parts.h"

#include <gtest/gtest.h>

namespace {

TEST(windows_path_parts, SplitAtEitherSeparatorAfterTheRoot) {
  struct {
    const char* name;
    const char* directory;
    const char* entry;
  } const cases[] = {
      {"out.txt", ".", "out.txt"},
      {"sub\\out.txt", "sub", "out.txt"},
      {"sub/out.txt", "sub", "out.txt"},
      {"a\\b/c.txt", "a\\b", "c.txt"},
      {"\\out.txt", "\\", "out.txt"},
      {"C:out.txt", "C:.", "out.txt"},
      {"C:\\out.txt", "C:\\", "out.txt"},
      {"C:\\sub\\out.txt", "C:\\sub", "out.txt"},
      {"\\\\server\\share\\out.txt", "\\\\server\\share\\", "out.txt"},
      {"\\\\server\\share\\sub\\out.txt", "\\\\server\\share\\sub", "out.txt"},
      {"\\\\?\\C:\\out.txt", "\\\\?\\C:\\", "out.txt"},
      {"\\\\.\\pipe\\name", "\\\\.\\pipe", "name"},
      {"protokol.txt. .", ".", "protokol.txt"},  // Windows drops the trailing dots and blanks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::directory_part(c.name), c.directory) << c.name;
    EXPECT_EQ(runtime::entry_part(c.name), c.entry) << c.name;
  }
}

TEST(windows_path_parts, NamesIgnoreTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(runtime::same_name("PROTOKOL.TXT", "protokol.txt"));
  EXPECT_TRUE(runtime::same_name("B5_Stand.Txt", "b5_stand.txt"));
  EXPECT_FALSE(runtime::same_name("protokol.tx", "protokol.txt"));
  EXPECT_FALSE(runtime::same_name("protokol_txt", "protokol.txt"));
  // BIG5 pairs whose trail bytes are the letters a and A: two characters.
  EXPECT_FALSE(
      runtime::same_name("\xA4"
                         "a.txt",
                         "\xA4"
                         "A.txt"));
  EXPECT_TRUE(
      runtime::same_name("\xA4"
                         "a.TXT",
                         "\xA4"
                         "a.txt"));
}

}  // namespace
