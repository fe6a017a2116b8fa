// The failure places of b5_norm: module 0002 the run and its pass,
// 0003 the equivalence table, 0004 the replacement log.
#pragma once

#include "core/failure_codes.h"

namespace normalize::places {

using core::failure_place;

// The first number is the module and the second the place within it, so second numbers repeat
// between modules: 0x0001 is here, in open_table and in create_log.
inline constexpr failure_place usage_line_1{0x0002, 0x0001};
inline constexpr failure_place usage_line_2{0x0002, 0x0002};
inline constexpr failure_place usage_line_3{0x0002, 0x0003};
inline constexpr failure_place guard_line{0x0002, 0x0004};
inline constexpr failure_place open_input{0x0002, 0x0005};
inline constexpr failure_place create_output{0x0002, 0x0006};
inline constexpr failure_place end_before_step{0x0002, 0x0007};
inline constexpr failure_place read_first{0x0002, 0x0008};
// Numbers are not positions in the list: 0x0009 is skipped after read_first.
inline constexpr failure_place progress_line{0x0002, 0x000A};
inline constexpr failure_place write_single{0x0002, 0x000B};
inline constexpr failure_place end_after_lead{0x0002, 0x000C};
inline constexpr failure_place read_trail{0x0002, 0x000D};
inline constexpr failure_place write_pair{0x0002, 0x000E};
inline constexpr failure_place close_output{0x0002, 0x000F};
inline constexpr failure_place close_input{0x0002, 0x0010};

inline constexpr failure_place open_table{0x0003, 0x0001};
inline constexpr failure_place read_header_line{0x0003, 0x0002};
inline constexpr failure_place end_in_header{0x0003, 0x0003};
// read_table asks this however its header loop ended, so a marker that is the last line also gives
// no_marker.
inline constexpr failure_place end_after_header{0x0003, 0x0004};
inline constexpr failure_place no_marker_line{0x0003, 0x0005};
inline constexpr failure_place end_before_entry{0x0003, 0x0006};
inline constexpr failure_place read_entry_line{0x0003, 0x0007};
inline constexpr failure_place close_table{0x0003, 0x0008};
// Checked before add_entry, on the number the entry would get: with 300 entries held, 301 is out
// of range and nothing is written.
inline constexpr failure_place table_index{0x0003, 0x0009};
inline constexpr failure_place lookup_stack{0x0003, 0x000A};

inline constexpr failure_place create_log{0x0004, 0x0001};
// Shared by all lines of the log, so the place alone does not tell which entry's line failed.
inline constexpr failure_place log_line{0x0004, 0x0002};
inline constexpr failure_place close_log{0x0004, 0x0003};

}  // namespace normalize::places
