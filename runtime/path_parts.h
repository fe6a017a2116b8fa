// The directory and the last part of a file name, as the host resolves
// them. On Windows a part ends at \ or /, a name may begin with a root (a
// drive, C: or C:\, a lone \, or a UNC share \\server\share\), and names
// that differ only in letter case are one name.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

#if defined(_WIN32)
inline constexpr bool names_ignore_case = true;
inline bool is_separator(char c) {
  return c == '/' || c == '\\';
}
// The length of the root that `name` begins with, its separator included;
// 0 for a name relative to the current directory.
inline size_t root_length(std::string_view name) {
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    // \\server\share\ and \\?\ or \\.\ followed by a drive or a device.
    size_t at = 2;
    for (int parts = 0; parts < 2 && at < name.size(); ++parts) {
      while (at < name.size() && !is_separator(name[at]))
        ++at;
      if (at < name.size()) ++at;
      if (parts == 0 && at == 4 && (name[2] == '?' || name[2] == '.')) {
        // \\?\C:\ : the drive root follows the prefix.
        return at + root_length(name.substr(at));
      }
    }
    return at;
  }
  if (name.size() >= 2 && name[1] == ':' && name[0] != ':')
    return name.size() >= 3 && is_separator(name[2]) ? 3 : 2;
  return !name.empty() && is_separator(name[0]) ? 1 : 0;
}
#else
inline constexpr bool names_ignore_case = false;
inline bool is_separator(char c) {
  return c == '/';
}
inline size_t root_length(std::string_view name) {
  return name.starts_with('/') ? 1 : 0;
}
#endif

// Where the last part of `name` begins.
inline size_t entry_start(std::string_view name) {
  size_t root = root_length(name);
  size_t at = name.size();
  while (at > root && !is_separator(name[at - 1]))
    --at;
  return at;
}

// The directory that holds `name`, itself a name: "." for a name without
// one, the root for a name in a root ("/"; on Windows also "C:\", "\\s\d\",
// and "C:." for the current directory of a drive).
inline std::string directory_part(std::string_view name) {
  size_t root = root_length(name);
  size_t start = entry_start(name);
  if (start == 0) return ".";
  if (start == root) {
    std::string directory(name.substr(0, root));
    if (!is_separator(directory.back())) directory += '.';
    return directory;
  }
  return std::string(name.substr(0, start - 1));
}

// The last part of `name`, the entry it makes in its directory. Windows
// drops trailing dots and blanks from it when it makes the entry.
inline std::string_view entry_part(std::string_view name) {
  std::string_view entry = name.substr(entry_start(name));
  if (names_ignore_case) {
    while (!entry.empty() && (entry.back() == '.' || entry.back() == ' '))
      entry.remove_suffix(1);
  }
  return entry;
}

// Whether two names, or two entries, are one for the host: on Windows
// without regard to the case of ASCII letters. A byte from 0x80 up and the
// byte after it (a double-byte character in a code page like 950) must
// match exactly, since a trail byte that looks like a letter is not one.
inline bool same_name(std::string_view a, std::string_view b) {
  if (!names_ignore_case) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80) {
      if (x != y || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

}  // namespace runtime
