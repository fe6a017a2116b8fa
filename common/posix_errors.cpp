/*
 * Translates errno values into the named failure codes, with the direction of the operation
 * deciding between read, write and general faults. An open that fails with ENOENT is examined
 * further by asking the system about the parent directory.
 */
#include "common/posix_errors.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/failure_codes.h"
#include "common/path_parts.h"

namespace common {

uint16_t posix_failure_code(int host_error, io_direction direction) {
  switch (host_error) {
    case ENOENT:
      return file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return path_not_found;
    case EMFILE:
    case ENFILE:
      return too_many_open_files;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return access_denied;
    case EBADF:
      return invalid_handle;
    case ENOMEM:
      return out_of_memory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return disk_full;
    case EROFS:
      return write_protected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return drive_not_ready;
    case EIO:
      return direction == io_direction::write  ? write_fault
             : direction == io_direction::read ? read_fault
                                               : general_failure;
    // A broken pipe is a write fault only when writing; a read direction gives general_failure
    // here, unlike EIO.
    case EPIPE:
      return direction == io_direction::write ? write_fault : general_failure;
    default:
      return general_failure;
  }
}

uint16_t open_failure_code(const char* name, int host_error) {
  uint16_t code = posix_failure_code(host_error, io_direction::open);
  // Only ENOENT is ambiguous: it is reported for a missing last part and for a missing directory
  // alike.
  if (host_error != ENOENT) return code;
  // "File not found" only where the directory that should hold it exists.
  struct stat status {};
  // A bare "a.txt" is looked up in ".". If stat itself fails, for whatever reason, the directory
  // counts as missing and the code is path_not_found.
  bool directory_exists =
      ::stat(directory_part(name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  return directory_exists ? file_not_found : path_not_found;
}

}  // namespace common
