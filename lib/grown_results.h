// The results that grow: the caller's struct begins with its size, as its
// header declared it, and a call fills as much of it as both layouts share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "lib/double_byte.h"

namespace library {

// The size of a result's first layout, up to the end of its last field:
// smaller sizes are refused. Later fields never change these.
template <class result>
inline constexpr size_t first_layout_size = 0;
template <>
inline constexpr size_t first_layout_size<dbt_triage_result> = offsetof(dbt_triage_result,
                                                                        detection) +
                                                               sizeof(dbt_detection);
template <>
inline constexpr size_t first_layout_size<dbt_normalization> = offsetof(dbt_normalization, hits) +
                                                               sizeof(dbt_normalization::hits);
template <>
inline constexpr size_t first_layout_size<dbt_decoding> = offsetof(dbt_decoding, finished) +
                                                          sizeof(int);
template <>
inline constexpr size_t first_layout_size<dbt_repair_result> = offsetof(dbt_repair_result,
                                                                        language_after) +
                                                               sizeof(dbt_language);
template <>
inline constexpr size_t first_layout_size<dbt_pair_tally> = offsetof(dbt_pair_tally, counts) +
                                                            sizeof(dbt_pair_tally::counts);

// The size the caller set, read as bytes: the caller's struct may be
// shorter than this library's.
template <class result>
size_t size_set(const result* out) {
  size_t size;
  std::memcpy(&size, out, sizeof size);
  return size;
}

// Whether `out` may be filled: there, and at least of the first layout.
template <class result>
bool takes_result(const result* out) {
  static_assert(first_layout_size<result> > 0 && offsetof(result, size) == 0);
  return out != nullptr && size_set(out) >= first_layout_size<result>;
}

// Copies `filled` into the caller's `out` (which takes_result): the bytes
// of the fields both know, zero in the caller's bytes past them, and the
// number copied in `size`.
template <class result>
void give_result(const result& filled, result* out) {
  const size_t room = size_set(out);
  const size_t known = std::min(room, sizeof(result));
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  std::memcpy(bytes, &filled, known);
  if (room > known) std::memset(bytes + known, 0, room - known);
  std::memcpy(bytes, &known, sizeof known);
}

}  // namespace library
