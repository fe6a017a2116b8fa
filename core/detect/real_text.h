// Floating values in fixed notation, rounded half away from zero on the
// exact value of the double.
#pragma once

#include <cstddef>

namespace detect {

// Sign, integer part, up to 309 digits, a full stop and 11 decimals.
inline constexpr size_t real_text_capacity = 330;

// The text of `value` with `decimals` decimals (0..11; beyond that 11,
// below 0 taken as 0): a minus sign for a negative value, the integer part
// without leading zeros, a full stop unless `decimals` is 0, the decimals.
// At most 11 significant digits; later digit positions are written as 0.
size_t format_real(double value, int decimals, char (&text)[real_text_capacity]);

}  // namespace detect
