// write_real: an item write of a write statement, the text of format_real
// right-aligned in `width`.
#pragma once

#include "core/detect/real_text.h"
#include "runtime/text_file.h"

namespace enc_detect {

void write_real(runtime::text_file& file, double value, int width, int decimals);

}  // namespace enc_detect
