// The library's version and the texts of its statuses.
#include "lib/double_byte.h"
#include "lib/version.h"

extern "C" {

const char* dbt_version(void) {
  return DBT_LIBRARY_VERSION;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new status without a text. A value that matches no case falls through to the last return.
const char* dbt_status_text(dbt_status status) {
  switch (status) {
    case DBT_OK:
      return "success";
    case DBT_OUT_OF_MEMORY:
      return "out of memory";
    case DBT_EMPTY_INPUT:
      return "the input is empty";
    case DBT_TOO_MANY_ENTRIES:
      // The number is written out here, so a change of DBT_MAX_ENTRIES has to be carried into this
      // text by hand.
      return "the table has more than 300 entries";
    case DBT_NO_MARKER:
      return "the table has no marker line ^$^, or nothing after it";
    case DBT_BAD_ARGUMENT:
      return "a missing object or buffer";
    case DBT_ROOM_TOO_SMALL:
      return "an output buffer is too small";
    case DBT_CHECK_FAILED:
      return "a check of the core failed";
    case DBT_FINISHED:
      return "the input has been finished; reset for the next";
    case DBT_BAD_SEQUENCE:
      return "a sequence that does not decode";
  }
  return "unknown status";
}

}  // extern "C"
