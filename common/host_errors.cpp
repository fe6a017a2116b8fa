/*
 * Turns the errno of a failed host call into a failure code that depends on the direction of the
 * operation where the errno alone does not settle it. Opens go through the same table, then look
 * at the directory to split a missing file from a missing path.
 */
#include "common/host_errors.h"

#include <cerrno>
#include "common/path_parts.h"
#include "common/platform.h"

namespace common {

uint16_t system_error_number(int host_error, io_direction direction) {
  switch (host_error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    case EROFS:
      return 150;  // write-protected
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return 152;  // not ready
    // A device error during an open or any other operation counts as a general failure, 162.
    case EIO:
      return direction == io_direction::write ? 160 : direction == io_direction::read ? 161 : 162;
    case EPIPE:
      return direction == io_direction::write ? 160 : 162;
    default:
      return 162;  // general failure
  }
}

uint16_t open_failure_code(const char* name, int host_error) {
  uint16_t code = system_error_number(host_error, io_direction::open);
  if (host_error != ENOENT) return code;
  // "File not found" only where the directory that should hold it exists.
  file_identity found = host().identify(directory_part(name).c_str());
  // For "data/a.txt", a missing "data", or one that is a plain file, gives 3.
  return found.exists && found.is_directory ? 2 : 3;
}

}  // namespace common
