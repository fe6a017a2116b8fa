// write_real: an item write of a write statement, the text of format_real
// right-aligned in `width`.
#pragma once

#include "common/text_file.h"
#include "detect/real_text.h"

namespace detect {

void write_real(common::text_file& file, double value, int width, int decimals);

}  // namespace detect
