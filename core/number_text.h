// Decimal text of integers as the text output writes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

inline constexpr size_t integer_text_capacity = 20;

// A minus sign for a negative value, then the digits of its magnitude
// without leading zeros; zero is "0". Gives the length.
size_t format_integer(int64_t value, char (&text)[integer_text_capacity]);

}  // namespace core
