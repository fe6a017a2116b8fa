/*
 * Gives each verdict a text of ten characters, so the report's verdict column keeps one width.
 */
#include "core/detect/score.h"

namespace detect {

std::string_view verdict_text(verdict v) {
  switch (v) {
    case verdict::big5:
      return " - BIG5 - ";
    case verdict::gb:
      return " - GB   - ";
    case verdict::undecided:
      break;
  }
  return " - ???  - ";
}

}  // namespace detect
