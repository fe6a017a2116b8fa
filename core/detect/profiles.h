// The reference lead-byte profiles of BIG5 and GB text.
#pragma once

#include <cstdint>

namespace detect {

inline constexpr int first_lead_byte = 0x80;
inline constexpr int lead_byte_values = 128;

// Weights indexed by lead byte minus 0x80.
extern const int16_t big5_profile[lead_byte_values];
extern const int16_t gb_profile[lead_byte_values];

}  // namespace detect
