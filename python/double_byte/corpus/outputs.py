"""Outputs written whole: each through a temporary file in its folder that
is synced and renamed to its final name; on any failure the temporary file
goes and the final name keeps what it had.

A Batch holds the files of one chunk until its end and syncs them together
(one syncfs for the file system where there are many, in place of a fsync
each, which would cost more than the conversion of a small file), then
renames them."""

import contextlib
import ctypes
import os

# A temporary file is ".NAME.XXXXXXXX.part" beside NAME.
_SUFFIX = b".part"
_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
# From this many files on, a batch syncs their file system once.
SYNC_FILE_SYSTEM = 4

try:
    _syncfs = ctypes.CDLL(None, use_errno=True).syncfs
except (AttributeError, OSError):  # not Linux
    _syncfs = None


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


def _unlink(path):
    with contextlib.suppress(OSError):
        os.unlink(path)


def _sync_all(descriptors):
    """Syncs the files of `descriptors`: each, or where there are many, the
    file systems they are on."""
    if _syncfs is None or len(descriptors) < SYNC_FILE_SYSTEM:
        for descriptor in descriptors:
            os.fsync(descriptor)
        return
    devices = {}
    for descriptor in descriptors:
        devices.setdefault(os.fstat(descriptor).st_dev, descriptor)
    for descriptor in devices.values():
        if _syncfs(descriptor) != 0:
            number = ctypes.get_errno()
            raise OSError(number, os.strerror(number))


_tokens = {"pid": None, "count": 0}


def _token():
    """Eight hex digits for a temporary file's name: a count from a random
    start in each process (O_EXCL tells where another has it)."""
    if _tokens["pid"] != os.getpid():  # a new process, maybe forked
        _tokens.update(pid=os.getpid(), count=int.from_bytes(os.urandom(4), "big"))
    _tokens["count"] = (_tokens["count"] + 1) & 0xFFFFFFFF
    return b"%08x" % _tokens["count"]


class Batch:
    """`with Batch() as batch:` ... `with batch.whole(path) as sink:` writes
    `path` (bytes) through a temporary file; finish() syncs the files whose
    blocks ended well and renames them, and gives {key (the path, unless
    given): OSError} of those it could not; a block that raised leaves
    nothing, and so does the batch for the files it holds when an exception
    leaves it."""

    def __init__(self):
        self.pending = []  # (descriptor, temporary, path, key)
        self.folders = set()

    def folder(self, path):
        """Makes the folder `path` and those above it, once a batch."""
        if path not in self.folders:
            os.makedirs(path, exist_ok=True)
            self.folders.add(path)

    @contextlib.contextmanager
    def whole(self, path, key=None):
        key = path if key is None else key
        directory, name = os.path.split(path)
        while True:
            temporary = os.path.join(directory, b"." + name + b"." + _token() + _SUFFIX)
            try:
                descriptor = os.open(temporary, _CREATE, 0o666)
                break
            except FileExistsError:
                continue
            except OSError as error:
                raise _named(error, path) from None
        try:
            yield _Sink(descriptor, path)
        except BaseException:
            os.close(descriptor)
            _unlink(temporary)
            raise
        self.pending.append((descriptor, temporary, path, key))

    def finish(self):
        pending, self.pending = self.pending, []
        failures = {}
        try:
            _sync_all([descriptor for descriptor, _, _, _ in pending])
        except OSError as error:
            failures = {key: _named(error, path) for _, _, path, key in pending}
        for descriptor, temporary, path, key in pending:
            try:
                os.close(descriptor)
            except OSError as error:
                failures.setdefault(key, _named(error, path))
            if key in failures:
                _unlink(temporary)
                continue
            try:
                os.replace(temporary, path)
            except OSError as error:
                failures[key] = _named(error, path)
                _unlink(temporary)
        return failures

    def discard(self):
        pending, self.pending = self.pending, []
        for descriptor, temporary, _, _ in pending:
            with contextlib.suppress(OSError):
                os.close(descriptor)
            _unlink(temporary)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.discard()  # what finish() did not take
        return False


@contextlib.contextmanager
def whole(path):
    """A sink to write `path` (bytes) through, renamed to `path` when the
    block ends normally; an OSError names `path`."""
    with Batch() as batch:
        with batch.whole(path) as sink:
            yield sink
        failures = batch.finish()
    if failures:
        raise failures[path]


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
            _unlink(path)
