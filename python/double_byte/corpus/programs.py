"""What the programs print when they stop, for the corpus command to print
the same. Each piece copies the programs' own, and the tests hold the copies
to them (tests/python/test_faults.py provokes every error number of the
table below in enc_detect and in the command, through fault_shim.c):

- the failure codes of the host's error numbers: posix_failure_code() in
  runtime/linux_platform.cpp, with open_failure_code()'s rule for a file
  that is not found;
- enc_detect's places of opening its input and of the first read, where an
  empty file fails, in core/detect/places.h (a failed read's place comes with
  its error from detect_file);
- the failure line: format_failure_report() in runtime/failure.cpp.
"""

import errno
import os

# core/detect/places.h: open_input and read_first.
OPEN_PLACE = "0001:0002"
READ_FIRST_PLACE = "0001:0003"

# The failure codes of core/failure_codes.h that the table gives.
FILE_NOT_FOUND = 2
PATH_NOT_FOUND = 3
ACCESS_DENIED = 5
EMPTY_INPUT = 100  # read_past_end: enc_detect's first read finds no byte
WRITE_FAULT = 160
READ_FAULT = 161
GENERAL_FAILURE = 162

# posix_failure_code(): the same code whatever the call; EIO and EPIPE
# depend on the direction below, and any other number is a general failure.
_FAILURE_CODES = {
    errno.ENOENT: FILE_NOT_FOUND,
    errno.ENOTDIR: PATH_NOT_FOUND, errno.ENAMETOOLONG: PATH_NOT_FOUND,
    errno.ELOOP: PATH_NOT_FOUND,
    errno.EMFILE: 4, errno.ENFILE: 4,                        # too many open files
    errno.EACCES: 5, errno.EPERM: 5, errno.EISDIR: 5, errno.ETXTBSY: 5,  # access denied
    errno.EBADF: 6,                                          # invalid handle
    errno.ENOMEM: 8,                                         # out of memory
    errno.ENOSPC: 101, errno.EDQUOT: 101, errno.EFBIG: 101,  # disk full
    errno.EROFS: 150,                                        # write protected
    errno.ENXIO: 152, errno.ENODEV: 152, errno.ENOMEDIUM: 152,  # drive not ready
}
# (EIO, EPIPE) by direction: a read, a write, or any other call (an open).
_BY_DIRECTION = {
    "read": {errno.EIO: READ_FAULT, errno.EPIPE: GENERAL_FAILURE},
    "write": {errno.EIO: WRITE_FAULT, errno.EPIPE: WRITE_FAULT},
    "open": {errno.EIO: GENERAL_FAILURE, errno.EPIPE: GENERAL_FAILURE},
}

# The error numbers that the table names, for its tests.
TABLE_ERRORS = tuple(_FAILURE_CODES) + (errno.EIO, errno.EPIPE)


def failure_code(number: int | None, direction: str) -> int:
    """The failure code of the host's error `number` in a call of
    `direction` ("open", "read" or "write")."""
    if number is None:
        return GENERAL_FAILURE
    code = _BY_DIRECTION[direction].get(number)
    return code if code is not None else _FAILURE_CODES.get(number, GENERAL_FAILURE)


def _directory_part(name: bytes) -> bytes:
    """The directory that holds `name` (bytes), as path_parts.h gives it:
    "." for a name without one, "/" for a name in the root."""
    start = name.rfind(b"/") + 1
    if start == 0:
        return b"."
    return b"/" if start == 1 else name[:start - 1]


def open_failure_code(name: bytes, number: int | None) -> int:
    """The failure code of opening the file `name` (bytes) when the host
    answered with the error `number`: "file not found" only where the
    directory that should hold the file exists, "path not found" otherwise."""
    code = failure_code(number, "open")
    if code == FILE_NOT_FOUND and not os.path.isdir(_directory_part(name)):
        code = PATH_NOT_FOUND
    return code


def failure_line(code: int, place: str) -> bytes:
    """The line a program prints when it stops with `code` at `place`."""
    return f"Runtime error {code:03d} at {place}.\r\n".encode()
