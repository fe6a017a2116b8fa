#include "core/detect/real_text.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace detect {
namespace {

__extension__ using uint128 = unsigned __int128;

constexpr int significant_digits = 11;
constexpr int fraction_digits = 12;  // one more than any rounding position needs

// Decimal digits of m * 2^e (e >= 0), most significant first; gives the count.
size_t integer_digits(uint64_t m, int e, char* out) {
  // Little-endian limbs of nine decimal digits: 2^1024 needs 35 of them.
  constexpr uint32_t limb_base = 1000000000;
  uint32_t limbs[40] = {};
  size_t used = 0;
  do {
    limbs[used++] = static_cast<uint32_t>(m % limb_base);
    m /= limb_base;
  } while (m != 0);
  for (int i = 0; i < e; ++i) {
    uint32_t carry = 0;
    for (size_t j = 0; j < used; ++j) {
      uint32_t doubled = limbs[j] * 2 + carry;
      carry = doubled >= limb_base ? 1 : 0;
      limbs[j] = doubled - carry * limb_base;
    }
    if (carry != 0) limbs[used++] = carry;
  }
  size_t count = 0;
  char group[9];
  for (size_t j = used; j-- > 0;) {
    uint32_t limb = limbs[j];
    for (int k = 8; k >= 0; --k) {
      group[k] = static_cast<char>('0' + limb % 10);
      limb /= 10;
    }
    size_t skip = 0;
    if (count == 0) {
      while (skip < 8 && group[skip] == '0')
        ++skip;
    }
    std::memcpy(out + count, group + skip, 9 - skip);
    count += 9 - skip;
  }
  return count;
}

}  // namespace

size_t format_real(double value, int decimals, char (&text)[real_text_capacity]) {
  if (std::isnan(value)) {
    std::memcpy(text, "NAN", 3);
    return 3;
  }
  bool negative = value < 0;
  if (std::isinf(value)) {
    std::memcpy(text, negative ? "-INF" : "INF", negative ? 4 : 3);
    return negative ? 4 : 3;
  }
  int d = decimals < 0 ? 0 : decimals > significant_digits ? significant_digits : decimals;

  // |value| = m * 2^e exactly, m below 2^53: the m and e that frexp and
  // ldexp give, read from the bits (no call into the maths library, whose
  // loading would be a good part of a short run's start).
  uint64_t bits = std::bit_cast<uint64_t>(std::fabs(value));
  int biased_exponent = static_cast<int>(bits >> 52);
  constexpr uint64_t hidden_bit = uint64_t{1} << 52;
  uint64_t m = bits & (hidden_bit - 1);
  int e = 0;
  if (biased_exponent != 0) {
    m |= hidden_bit;
    e = biased_exponent - 1075;
  } else if (m == 0) {
    e = -53;
  } else {
    e = -1074;  // subnormal: normalised as frexp does
    while (m < hidden_bit) {
      m <<= 1;
      --e;
    }
  }

  // digits: one leading 0 (room for a carry), the integer part, then the
  // first twelve decimals, all exact.
  char digits[real_text_capacity + fraction_digits];
  digits[0] = '0';
  size_t int_length;
  uint64_t fraction_numerator = 0;
  int fraction_shift = 0;
  if (e >= 0) {
    int_length = integer_digits(m, e, digits + 1);
  } else {
    int shift = -e;
    uint64_t integer_part = shift >= 64 ? 0 : m >> shift;
    fraction_numerator = shift >= 64 ? m : m & ((uint64_t{1} << shift) - 1);
    fraction_shift = shift;
    int_length = integer_digits(integer_part, 0, digits + 1);
  }
  // floor(fraction * 10^12): the product stays below 2^93.
  uint128 scaled = static_cast<uint128>(fraction_numerator) * 1000000000000ULL;
  uint64_t decimal_fraction =
      fraction_shift >= 128 ? 0 : static_cast<uint64_t>(scaled >> fraction_shift);
  for (int i = fraction_digits - 1; i >= 0; --i) {
    digits[1 + int_length + static_cast<size_t>(i)] =
        static_cast<char>('0' + decimal_fraction % 10);
    decimal_fraction /= 10;
  }

  // The rounding position, in decimals after the point: the coarser of d
  // decimals and eleven significant digits.
  bool integer_is_zero = int_length == 1 && digits[1] == '0';
  int keep_decimals = d;
  if (!integer_is_zero && static_cast<int>(int_length) + d > significant_digits) {
    keep_decimals = significant_digits - static_cast<int>(int_length);
  }
  // digits[1 .. keep) are kept; digits[keep] decides, as the expansion is
  // exact: 5 or more is half or more, and half goes away from zero.
  size_t keep = 1 + int_length + static_cast<size_t>(static_cast<int>(0) + keep_decimals);
  if (keep_decimals < 0) keep = 1 + int_length - static_cast<size_t>(-keep_decimals);
  if (digits[keep] >= '5') {
    size_t i = keep;
    while (digits[--i] == '9')
      digits[i] = '0';
    ++digits[i];
  }
  for (size_t i = keep; i < 1 + int_length + fraction_digits; ++i)
    digits[i] = '0';

  size_t length = 0;
  if (negative) text[length++] = '-';
  size_t first = digits[0] == '1' ? 0 : 1;  // the carry made a new leading digit
  size_t int_end = 1 + int_length;
  std::memcpy(text + length, digits + first, int_end - first);
  length += int_end - first;
  if (d > 0) {
    text[length++] = '.';
    std::memcpy(text + length, digits + int_end, static_cast<size_t>(d));
    length += static_cast<size_t>(d);
  }
  return length;
}

}  // namespace detect
