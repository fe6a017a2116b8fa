"""What the programs print when they fail, for the corpus command to print
the same: their failure codes for the errors of opening and reading a file,
enc_detect's places, and the failure line."""

import errno
import os

# enc_detect's failure places: opening its input, and the first read (where
# an empty file fails).
OPEN_PLACE = "0001:0002"
READ_PLACE = "0001:0003"

# The failure codes of the programs' host for the errors of opening and
# reading a file; any other error is a general failure (162).
_FAILURE_CODES = {
    errno.ENOENT: 2, errno.ENOTDIR: 3, errno.ENAMETOOLONG: 3, errno.ELOOP: 3,
    errno.EMFILE: 4, errno.ENFILE: 4, errno.EACCES: 5, errno.EPERM: 5, errno.EISDIR: 5,
    errno.ETXTBSY: 5, errno.EBADF: 6, errno.ENOMEM: 8, errno.ENXIO: 152, errno.ENODEV: 152,
}
_GENERAL_FAILURE = 162
_READ_FAULT = 161


def failure_code(error, path):
    """The failure code of the OSError `error` of opening or reading `path`."""
    code = _FAILURE_CODES.get(error.errno)
    if code is None:
        return _READ_FAULT if error.errno == errno.EIO and error.filename is None \
            else _GENERAL_FAILURE
    if code == 2:
        # "File not found" only where the directory that should hold it exists.
        directory = os.path.dirname(path)
        if not os.path.isdir(directory):
            code = 3
    return code


def failure_line(code, place):
    """The line a program prints when it stops with `code` at `place`."""
    return f"Runtime error {code:03d} at {place}.\r\n".encode()
