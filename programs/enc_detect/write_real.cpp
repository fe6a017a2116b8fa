#include "programs/enc_detect/write_real.h"

#include <string_view>

namespace enc_detect {

void write_real(runtime::text_file& file, double value, int width, int decimals) {
  char text[detect::real_text_capacity];
  size_t length = detect::format_real(value, decimals, text);
  runtime::write_string(file, std::string_view(text, length), width);
}

}  // namespace enc_detect
