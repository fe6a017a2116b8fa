/*
 * Formats a real into a local buffer and writes exactly the length format_real returned, padded to
 * width.
 */
#include "programs/enc_detect/write_real.h"

#include <string_view>

namespace detect {

void write_real(runtime::text_file& file, double value, int width, int decimals) {
  char text[real_text_capacity];
  size_t length = format_real(value, decimals, text);
  runtime::write_string(file, std::string_view(text, length), width);
}

}  // namespace detect
