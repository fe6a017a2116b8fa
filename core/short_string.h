// A length-prefixed byte string of fixed capacity: assignment cuts the
// value to the capacity, and equality is same length and same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core {

template <size_t capacity>
struct short_string {
  static_assert(capacity <= 255);
  uint8_t length = 0;
  uint8_t bytes[capacity] = {};

  void assign(std::string_view value) {
    length = static_cast<uint8_t>(std::min(value.size(), capacity));
    std::copy_n(value.data(), length, bytes);
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes), length}; }
  friend bool operator==(const short_string& a, const short_string& b) {
    return a.view() == b.view();
  }
};

}  // namespace core
