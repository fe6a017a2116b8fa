#include "core/number_text.h"

namespace core {

size_t format_integer(int64_t value, char (&text)[integer_text_capacity]) {
  // The magnitude as unsigned, so that the most negative value has one.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[integer_text_capacity];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  if (value < 0) text[length++] = '-';
  while (count > 0)
    text[length++] = digits[--count];
  return length;
}

}  // namespace core
