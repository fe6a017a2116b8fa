/*
 * Appends to caller storage while adding up the full length, which may pass room; padding and
 * integers all go through put.
 */
#include "lib/bounded_text.h"

#include <cstring>

#include "core/number_text.h"

namespace library {

void bounded_text::put(std::string_view bytes) {
  // The first test keeps room - length from wrapping around. Once a piece does not fit, length
  // exceeds room and nothing later is written.
  if (length <= room && bytes.size() <= room - length && !bytes.empty())
    std::memcpy(out + length, bytes.data(), bytes.size());
  length += bytes.size();
}

void bounded_text::put_padded(std::string_view bytes, int width) {
  static constexpr std::string_view blanks = "                ";
  int64_t pad = static_cast<int64_t>(width) - static_cast<int64_t>(bytes.size());
  // Width 20 for 3 bytes needs 17 blanks, put as 16 and then 1.
  for (; pad > 0; pad -= static_cast<int64_t>(blanks.size()))
    put(blanks.substr(0, static_cast<size_t>(pad < 16 ? pad : 16)));
  put(bytes);
}

void bounded_text::put_integer(int64_t value, int width) {
  char digits[core::integer_text_capacity];
  put_padded({digits, core::format_integer(value, digits)}, width);
}

}  // namespace library
