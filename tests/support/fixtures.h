// Fixtures that the tests of both programs share.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// Two entry lines of a variant table: 歎 -> 嘆 (with a remark), 閑 -> 閒.
inline const std::string two_variant_entries =
    "\xBC\xDB \xB9\xC4 sigh\r\n"
    "\xB6\x7E \xB6\xA2\r\n";

// The log that a run finds from an earlier one: a run that ends before its
// log leaves it alone, a complete one replaces it.
inline const std::string older_log = "an older log\r\n";

// "Runtime error CCC at SSSS:OOOO." CR LF.
inline constexpr size_t report_length = 33;
inline std::string failure_report(const char* code, const char* place) {
  return std::string("Runtime error ") + code + " at " + place + ".\r\n";
}

}  // namespace test_support
