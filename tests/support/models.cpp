/*
 * Works out expected results from whole strings in memory, keeping no state between calls. Table
 * bytes are split by text_lines and turned into entries by load_table_model; normalize_model
 * applies those entries to an input. Its hits go to log_model with the same entries in the same
 * order, since the two are matched by index. scan_model stands apart and needs no table.
 */
#include "tests/support/models.h"

#include <cstdio>

namespace test_support {

std::vector<std::string> text_lines(std::string_view file) {
  std::string_view text = file.substr(0, file.find('\x1a'));
  std::vector<std::string> lines;
  size_t position = 0;
  while (position < text.size()) {
    size_t line_end = text.find('\r', position);
    std::string_view line = text.substr(position, line_end - position);
    lines.emplace_back(line.substr(0, 255));
    // The text ended without a CR; a final CR, by contrast, adds no empty line after it.
    if (line_end == std::string_view::npos) break;
    position = line_end + 1;
    if (position < text.size() && text[position] == '\n') ++position;
  }
  return lines;
}

model_table load_table_model(std::string_view file) {
  std::vector<std::string> lines = text_lines(file);
  size_t next = 0;
  // The first line is read even from an empty file.
  for (;;) {
    std::string line = next < lines.size() ? lines[next++] : std::string();
    // A marker on the last line also ends the search with nothing left, so it counts as no marker.
    if (line == "^$^" || next >= lines.size()) break;
  }
  model_table table;
  if (next >= lines.size()) return table;
  if (lines.size() - next > 300) {
    table.outcome = table_outcome::too_long;
    return table;
  }
  table.outcome = table_outcome::loaded;
  for (; next < lines.size(); ++next) {
    const std::string& line = lines[next];
    // The size check keeps substr from throwing on a line shorter than three bytes; such a line
    // still takes an entry number.
    table.entries.push_back({line.substr(0, 2), line.size() > 3 ? line.substr(3, 2) : ""});
  }
  return table;
}

size_t model_normalization::output_within(size_t consumed) const {
  size_t written = 0;
  for (const auto& [read, output_end] : step_ends) {
    if (read > consumed) break;
    written = output_end;
  }
  return written;
}

model_normalization normalize_model(std::string_view input, const std::vector<model_entry>& table) {
  model_normalization result;
  result.hits.assign(table.size(), 0);
  int64_t count = 0;
  int64_t lines = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    ++count;
    // Tested once a step, before the trail byte is counted: if byte 1000 is a trail byte, the line
    // says 1001.
    if (count / 1000 > lines) {
      ++lines;
      result.progress += std::to_string(count) + "\r\n";
    }
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      result.output += input[i];
      result.step_ends.emplace_back(i + 1, result.output.size());
      continue;
    }
    std::string key(1, input[i]);
    if (i + 1 < input.size()) {
      key += input[++i];
      ++count;
    } else {
      // The added "?" goes into the key but not into the count, which holds only bytes read.
      key += '?';
      result.lone_lead_byte = true;
    }
    std::string replacement = key;
    for (size_t n = 0; n < table.size(); ++n) {
      if (table[n].variant == key) {
        replacement = table[n].standard;
        ++result.hits[n];
        ++result.replaced_pairs;
        break;
      }
    }
    result.output += replacement;
    result.step_ends.emplace_back(i + 1, result.output.size());
  }
  return result;
}

std::string log_model(const std::vector<model_entry>& table, const std::vector<int64_t>& hits) {
  std::string log;
  for (size_t n = 0; n < table.size(); ++n) {
    if (hits[n] == 0) continue;
    char number[24];
    char count[32];
    std::snprintf(number, sizeof number, "%4zu", n + 1);
    std::snprintf(count, sizeof count, "%5lld", static_cast<long long>(hits[n]));
    log += std::string(number) + " " + table[n].variant + " " + table[n].standard + " " + count +
           "\r\n";
  }
  return log;
}

model_scan scan_model(std::string_view input) {
  model_scan scan;
  size_t i = 0;
  bool stop = false;
  while (i < input.size() && !stop) {
    auto first = static_cast<unsigned char>(input[i++]);
    ++scan.total_bytes;
    // A lead byte that ends the input counts as a byte but not as a pair.
    if (first < 0x80 || i == input.size()) continue;
    auto trail = static_cast<unsigned char>(input[i++]);
    ++scan.total_bytes;
    ++scan.pair_count;
    int& lead_cell = scan.lead_count[first - 0x80];
    int& trail_cell = scan.trail_count[trail];
    // Both counters are tried before the scan stops: 1001 equal pairs give a pair count of 1001
    // and leave both cells at 1000.
    if (lead_cell >= 1000) {
      stop = true;
    } else {
      ++lead_cell;
    }
    if (trail_cell >= 1000) {
      stop = true;
    } else {
      ++trail_cell;
    }
  }
  return scan;
}

}  // namespace test_support
