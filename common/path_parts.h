// The directory and the last part of a file name, as the host resolves
// them.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The directory that holds `name`, itself a name: "." for a name without
// one, "/" for a name in the root.
inline std::string directory_part(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(name.substr(0, slash));
}

// The last part of `name`, the entry it makes in its directory.
inline std::string_view entry_part(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace common
