/*
 * Lays out a failure report in a fixed buffer, field by field at set offsets: code 200 at place
 * 0000:0001 gives "Runtime error 200 at 0000:0001." and a line end.
 */
#include "common/failure_report.h"

#include <cstring>

namespace common {
namespace {

void put_hex4(char* out, uint16_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Fills from the right, lowest digit first.
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
}

}  // namespace

void format_failure_report(uint8_t failure_code, failure_place place,
                           char (&report)[failure_report_length]) {
  std::memcpy(report, "Runtime error ", 14);
  report[14] = static_cast<char>('0' + failure_code / 100);
  report[15] = static_cast<char>('0' + failure_code / 10 % 10);
  report[16] = static_cast<char>('0' + failure_code % 10);
  std::memcpy(report + 17, " at ", 4);
  put_hex4(report + 21, place.place_segment);
  report[25] = ':';
  put_hex4(report + 26, place.place_offset);
  // Ends the text at 33 bytes, with no terminating null.
  std::memcpy(report + 30, ".\r\n", 3);
}

}  // namespace common
