// The failure places of enc_detect: module 0001, one offset per step.
#pragma once

#include "core/failure_codes.h"

namespace detect::places {

using core::failure_place;

// Tells the steps of a detection run apart in a failure report: the scan, score and report
// templates pass these constants to their checks and writers, so the offsets must stay distinct.
inline constexpr failure_place usage_line{0x0001, 0x0001};
inline constexpr failure_place open_input{0x0001, 0x0002};
inline constexpr failure_place read_first{0x0001, 0x0003};
inline constexpr failure_place end_after_lead{0x0001, 0x0004};
inline constexpr failure_place read_trail{0x0001, 0x0005};
inline constexpr failure_place end_after_step{0x0001, 0x0006};
inline constexpr failure_place close_input{0x0001, 0x0007};
inline constexpr failure_place report_counts{0x0001, 0x0008};
inline constexpr failure_place report_scores{0x0001, 0x0009};
inline constexpr failure_place report_verdict{0x0001, 0x000A};
inline constexpr failure_place report_name{0x0001, 0x000B};
inline constexpr failure_place report_line_end{0x0001, 0x000C};

// count_pair checks an index before it touches the cell, and a counter after raising it.
inline constexpr failure_place lead_index{0x0001, 0x0010};
inline constexpr failure_place trail_index{0x0001, 0x0011};
inline constexpr failure_place lead_counter{0x0001, 0x0012};
inline constexpr failure_place trail_counter{0x0001, 0x0013};

// score checks ratio_division last; the other two divisions are skipped when no lead byte was
// counted.
inline constexpr failure_place ratio_division{0x0001, 0x0020};
inline constexpr failure_place big5_division{0x0001, 0x0021};
inline constexpr failure_place gb_division{0x0001, 0x0022};

}  // namespace detect::places
