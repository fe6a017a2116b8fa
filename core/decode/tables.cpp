#include "core/decode/tables.h"

#include <iterator>

#include "core/byte_runs.h"

namespace decode {
namespace {

// The shapes of decode_tables.inc.
struct pair_row {
  uint8_t lead;
  uint8_t first;   // the first trail byte with a pair
  uint8_t last;    // the last
  uint32_t start;  // where the code points of first..last start in the codes
};
struct pair_double {
  uint8_t lead;
  uint8_t trail;
  uint32_t first;
  uint32_t second;
};
struct pair_bytes {
  uint8_t lead;
  uint8_t trail;
};
struct four_byte_run {
  uint32_t first;  // linear numbers
  uint32_t last;
  uint32_t code;  // of the first
};
struct mapping_source {
  const pair_row* rows;
  size_t row_count;
  const uint32_t* codes;
  const pair_double* doubles;  // to {0, 0}
  const pair_bytes* not_back;  // to {0, 0}
};

#include "core/decode/decode_tables.inc"

static_assert(std::size(mapping_sources) == mappings);

// The four-byte sequences whose code points lie in the first plane are
// looked up in one table by their linear number; the others (a run or a
// few, counted on from U+10000) by their run.
constexpr uint32_t plane_limit() {
  uint32_t limit = 0;
  for (const four_byte_run& run : gb18030_four_byte_runs)
    if (run.code + (run.last - run.first) < 0x10000 && run.last + 1 > limit) limit = run.last + 1;
  return limit;
}
constexpr uint32_t in_plane = plane_limit();

struct plane_codes {
  uint16_t codes[in_plane];

  plane_codes() : codes{} {
    for (const four_byte_run& run : gb18030_four_byte_runs)
      for (uint32_t number = run.first; number <= run.last && number < in_plane; ++number)
        codes[number] = static_cast<uint16_t>(run.code + (number - run.first));
  }
};

const plane_codes& plane() {
  static const plane_codes built;
  return built;
}

void fill(mapping_tables& tables, const mapping_source& source) {
  for (size_t r = 0; r < source.row_count; ++r) {
    const pair_row& row = source.rows[r];
    for (unsigned trail = row.first; trail <= row.last; ++trail) {
      const uint32_t code = source.codes[row.start + trail - row.first];
      if (code != 0)
        tables.pairs[core::pair_index(row.lead, static_cast<uint8_t>(trail))] = utf8_of(code);
    }
  }
  for (const pair_double* pair = source.doubles; pair->lead != 0; ++pair) {
    const uint32_t first = utf8_of(pair->first);
    const uint32_t second = utf8_of(pair->second);
    // Both halves together fit a word: two code points below U+0800.
    tables.pairs[core::pair_index(pair->lead, pair->trail)] =
        first | second << (8 * utf8_length(first));
  }
  for (const pair_bytes* pair = source.not_back; pair->lead != 0; ++pair) {
    const size_t index = core::pair_index(pair->lead, pair->trail);
    tables.not_back[tables.not_back_count++] = {static_cast<uint16_t>(index), tables.pairs[index]};
    tables.pairs[index] = 0;
  }
}

struct built_tables {
  mapping_tables tables{};

  explicit built_tables(mapping map) {
    fill(tables, mapping_sources[static_cast<int>(map)]);
    tables.four_byte = map == mapping::gb18030;
    if (tables.four_byte) plane();
  }
};

template <mapping map>
const mapping_tables& built() {
  static const built_tables made(map);
  return made.tables;
}

}  // namespace

std::string_view mapping_name(mapping map) {
  switch (map) {
    case mapping::big5:
      return "big5";
    case mapping::cp950:
      return "cp950";
    case mapping::big5hkscs:
      return "big5hkscs";
    case mapping::gb2312:
      return "gb2312";
    case mapping::gbk:
      return "gbk";
    case mapping::gb18030:
      return "gb18030";
  }
  return "";
}

uint32_t utf8_of(uint32_t code) {
  if (code < 0x80) return code;
  if (code < 0x800) return (0xC0 | code >> 6) | (0x80 | (code & 0x3F)) << 8;
  if (code < 0x10000)
    return (0xE0 | code >> 12) | (0x80 | (code >> 6 & 0x3F)) << 8 | (0x80 | (code & 0x3F)) << 16;
  return (0xF0 | code >> 18) | (0x80 | (code >> 12 & 0x3F)) << 8 |
         (0x80 | (code >> 6 & 0x3F)) << 16 | (0x80 | (code & 0x3F)) << 24;
}

const mapping_tables& tables_of(mapping map) {
  switch (map) {
    case mapping::big5:
      return built<mapping::big5>();
    case mapping::cp950:
      return built<mapping::cp950>();
    case mapping::big5hkscs:
      return built<mapping::big5hkscs>();
    case mapping::gb2312:
      return built<mapping::gb2312>();
    case mapping::gbk:
      return built<mapping::gbk>();
    case mapping::gb18030:
      break;
  }
  return built<mapping::gb18030>();
}

uint32_t four_byte_code(const uint8_t* bytes) {
  const uint32_t number =
      (((bytes[0] - 0x81u) * 10 + bytes[1] - 0x30u) * 126 + bytes[2] - 0x81u) * 10 + bytes[3] -
      0x30u;
  if (number < in_plane) return plane().codes[number];
  // The runs beyond the first plane are the last ones.
  for (size_t n = std::size(gb18030_four_byte_runs); n-- > 0;) {
    const four_byte_run& run = gb18030_four_byte_runs[n];
    if (run.last < in_plane) break;
    if (number >= run.first && number <= run.last) return run.code + (number - run.first);
  }
  return 0;
}

}  // namespace decode
