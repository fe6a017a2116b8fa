/*
 * Loads the test data files and converts bytes to and from readable text. detect_cases takes the
 * lines that data_lines keeps, reads them in threes and decodes the middle one with
 * bytes_from_groups. An unreadable file or a malformed case throws, so a test cannot quietly run
 * on partial data.
 */
#include "tests/support/data_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::filesystem::path data_path(const std::filesystem::path& name) {
  return std::filesystem::path(TEST_DATA_DIR) / name;
}

std::vector<std::string> data_lines(const std::filesystem::path& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test data " + name.string());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // The file is read in binary, so a CR LF ending leaves its CR here. It goes before the next
    // check, so a line holding only a CR counts as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

std::string bytes_from_groups(std::string_view groups_text) {
  std::istringstream groups{std::string(groups_text)};
  std::string group;
  std::string bytes;
  while (groups >> group) {
    size_t star = group.find('*');
    // Without a star, find gives npos and substr takes the whole group. "41*3" splits into "41"
    // and 3.
    std::string digits = group.substr(0, star);
    size_t repeat = star == std::string::npos ? 1 : std::stoul(group.substr(star + 1));
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex group: " + group);
    std::string unit;
    for (size_t i = 0; i < digits.size(); i += 2)
      unit.push_back(static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    for (size_t i = 0; i < repeat; ++i)
      bytes += unit;
  }
  return bytes;
}

std::vector<detect_case> detect_cases() {
  std::vector<std::string> lines = data_lines("detect_cases.txt");
  std::vector<detect_case> cases;
  // Stops before an incomplete last case, which the count check after the loop then reports.
  for (size_t i = 0; i + 2 < lines.size(); i += 3) {
    const std::string& name = lines[i];
    const std::string& groups = lines[i + 1];
    const std::string& line = lines[i + 2];
    if (name.rfind("case ", 0) != 0 || groups.rfind("bytes ", 0) != 0 ||
        line.rfind("line \"", 0) != 0 || line.back() != '"')
      throw std::runtime_error("detect_cases.txt: not a case at " + name);
    // The offsets skip the prefixes, and 7 is the six characters of the line prefix plus the
    // closing quote: a nine-character line "ab" entry keeps two.
    cases.push_back(
        {name.substr(5), bytes_from_groups(groups.substr(6)), line.substr(6, line.size() - 7)});
  }
  if (cases.empty() || lines.size() % 3 != 0)
    throw std::runtime_error("detect_cases.txt: cases of three lines each");
  return cases;
}

std::string visible(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown.push_back(c);
    } else {
      // Room for the backslash, the x, two digits and the terminating zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    }
  }
  return shown;
}

}  // namespace test_support
