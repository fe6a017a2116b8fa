// Reading the test data files of tests/data, and showing bytes readably.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A file of tests/data by its name; an absolute path stays as it is.
std::filesystem::path data_path(const std::filesystem::path& name);

// The lines of a data file without their line ends, leaving out empty
// lines and lines that begin with '#'.
std::vector<std::string> data_lines(const std::filesystem::path& name);

// The cases of detect_cases.txt: an input and the report line enc_detect
// prints for it, up to the file name.
struct detect_case {
  std::string name;
  std::string bytes;
  std::string line;
};
std::vector<detect_case> detect_cases();

// Bytes written as space-separated groups of hexadecimal digit pairs, each
// optionally followed by "*N" for N repetitions: "41*3 A440" is "AAA\xA4\x40".
std::string bytes_from_groups(std::string_view groups_text);

// The bytes with everything but printable ASCII shown as \xNN, for messages.
std::string visible(std::string_view bytes);

}  // namespace test_support
