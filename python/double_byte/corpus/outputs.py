"""Outputs written whole: each through a temporary file in its folder that
is flushed, synced and renamed to its final name; on any failure the
temporary file goes and the final name keeps what it had."""

import contextlib
import os

# A temporary file is ".NAME.XXXXXXXX.part" beside NAME.
_SUFFIX = b".part"


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


_MODE = 0o666 & ~_umask()


class _Sink:
    """The temporary file's writes; a failure names the final name."""

    def __init__(self, descriptor, path):
        self.descriptor, self.path, self.size = descriptor, path, 0

    def write(self, data):
        self.size += len(data)
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(self.descriptor, view):]
            except OSError as error:
                raise _named(error, self.path) from None


def _named(error, path):
    return OSError(error.errno, error.strerror, path)


@contextlib.contextmanager
def whole(path):
    """A sink (write(bytes)) to write `path` (bytes) through; renamed to
    `path` when the block ends normally, removed when it does not."""
    directory, name = os.path.split(path)
    temporary = os.path.join(directory, b"." + name + b"." + os.urandom(4).hex().encode()
                             + _SUFFIX)
    try:
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                             | getattr(os, "O_CLOEXEC", 0), _MODE)
    except OSError as error:
        raise _named(error, path) from None
    try:
        try:
            yield _Sink(descriptor, path)
            try:
                os.fsync(descriptor)
            except OSError as error:
                raise _named(error, path) from None
        finally:
            os.close(descriptor)
        try:
            os.replace(temporary, path)
        except OSError as error:
            raise _named(error, path) from None
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def is_temporary(entry_name, names):
    """Whether `entry_name` is a temporary file of one of `names` (a set of
    final names in the same folder)."""
    if not (entry_name.startswith(b".") and entry_name.endswith(_SUFFIX)):
        return False
    stem = entry_name[1:-len(_SUFFIX)]
    return len(stem) > 9 and stem[-9:-8] == b"." and stem[:-9] in names


def remove_leftovers(paths):
    """Removes the temporary files that a process ended by force left for
    any of `paths` (final names, bytes): one listing of each folder."""
    folders = {}
    for path in paths:
        directory, name = os.path.split(path)
        folders.setdefault(directory, set()).add(name)
    for directory, names in folders.items():
        try:
            with os.scandir(directory) as entries:
                found = [entry.path for entry in entries if is_temporary(entry.name, names)]
        except OSError:
            continue
        for path in found:
            with contextlib.suppress(OSError):
                os.unlink(path)
