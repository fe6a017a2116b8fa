"""The files a run writes, each whole or not at all: written under a
temporary name in its folder, flushed, synced and renamed into place; on a
failure, a signal or a lost worker the temporary file goes, and an existing
file is replaced only by a whole one.

An OutputBatch holds the files written for the inputs of a chunk until the
chunk's end, then syncs them together and renames them into place: one
sync of a file system costs about what one sync of a file does.

A temporary file is named .corpus-TOKEN-DIGEST-XXXXXXXX.tmp, TOKEN being
the run's and DIGEST that of the file's name, so that the run can remove
those that a killed worker left, and only those."""

import collections
import contextlib
import ctypes
import hashlib
import os
import secrets
import stat
import sys
from collections.abc import Iterable, Iterator
from types import TracebackType

from double_byte.corpus import signals

PREFIX = b".corpus-"
_SUFFIX = b".tmp"
_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) \
    | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)

def run_token() -> bytes:
    """A token that names the temporary files of one run."""
    return f"{os.getpid():x}{secrets.token_hex(3)}".encode()


def _name_digest(target: bytes) -> bytes:
    return hashlib.blake2s(os.path.basename(target), digest_size=8).hexdigest().encode()


def _temporary_start(target: bytes, token: bytes) -> bytes:
    """The start of the names of the temporary files of `target`: the run's
    token and a digest of the target's name, so that the temporary files of
    one file can be told from those of the others in its folder."""
    return PREFIX + token + b"-" + _name_digest(target) + b"-"


def _temporary_name(target: bytes, token: bytes) -> bytes:
    folder = os.path.dirname(target) or b"."
    return os.path.join(folder, _temporary_start(target, token) + secrets.token_hex(4).encode()
                        + _SUFFIX)


class OutputError(Exception):
    """A file of the run that could not be written: its name and why."""

    def __init__(self, target: bytes, reason: str) -> None:
        super().__init__(target, reason)
        self.target = target
        self.reason = reason


class AtomicFile:
    """One file written under its temporary name until it is renamed into
    place; with the permission bits of the file it replaces, or with those
    and the times of `like` (the status of the input it is made from)."""

    def __init__(self, target: bytes, token: bytes, like: os.stat_result | None = None) -> None:
        self.target = target
        self.folder = os.path.dirname(target) or b"."
        self.like = like
        self.temporary: bytes | None = _temporary_name(target, token)
        self.descriptor = -1
        self.size = 0  # written so far
        try:
            self.descriptor = os.open(self.temporary, _CREATE, 0o666)
        except OSError as error:
            raise OutputError(target, error.strerror or str(error)) from None

    def write(self, data: bytes | bytearray | memoryview) -> None:
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self.descriptor, view):]
        except OSError as error:
            raise OutputError(self.target, error.strerror or str(error)) from None
        if len(data) >= _EARLY_WRITEBACK and _LIBC is not None:
            # The sync before the rename reports any failure of it.
            _LIBC.sync_file_range(self.descriptor, self.size, len(data), _SYNC_FILE_RANGE_WRITE)
        self.size += len(data)

    def _keep_mode_of_old(self) -> None:
        try:
            old = os.lstat(self.target)
        except FileNotFoundError:
            return
        if not stat.S_ISREG(old.st_mode):
            return
        if self.like is None:
            os.fchmod(self.descriptor, stat.S_IMODE(old.st_mode))
        if (old.st_uid, old.st_gid) != (os.geteuid(), os.getegid()):
            try:
                os.fchown(self.descriptor, old.st_uid, old.st_gid)
            except PermissionError:
                pass  # the new file is ours, as any new file would be

    def close(self, sync: bool) -> None:
        """Closes the file, with the mode of the one it replaces; synced to
        the disk first where `sync`."""
        try:
            self._keep_mode_of_old()
            if self.like is not None:
                keep_mode_and_times(self.descriptor, self.like)
            if sync:
                os.fsync(self.descriptor)
            descriptor, self.descriptor = self.descriptor, -1
            os.close(descriptor)
        except OSError as error:
            raise OutputError(self.target, error.strerror or str(error)) from None

    def rename(self) -> None:
        assert self.temporary is not None
        try:
            os.replace(self.temporary, self.target)
        except OSError as error:
            raise OutputError(self.target, error.strerror or str(error)) from None
        self.temporary = None

    def discard(self) -> None:
        if self.descriptor >= 0:
            os.close(self.descriptor)
            self.descriptor = -1
        if self.temporary is not None:
            _remove(self.temporary)
            self.temporary = None


def keep_mode_and_times(file: int | bytes, like: os.stat_result) -> None:
    """Gives the file (a descriptor or a path) the permission bits and the
    times of `like`; the bits that give other rights (set-user-ID and the
    like) are not taken, as the file is the run's own."""
    os.chmod(file, stat.S_IMODE(like.st_mode) & 0o777)
    os.utime(file, ns=(like.st_atime_ns, like.st_mtime_ns))


class _Group:
    """The files written for one input of a chunk."""

    def __init__(self, position: int) -> None:
        self.position = position
        self.files: list[AtomicFile] = []


class OutputBatch:
    """Files written whole.

    Within a chunk, the chunk's runner says whose files come next
    (`input(position)`); the job writes them in a `with batch.writing():`
    block, each made by `add(target)`: when the block ends well they are
    closed and wait for the chunk's `commit()`, otherwise removed.

    On its own, `with OutputBatch(token) as batch:` writes the files added in
    the block, each synced and renamed into place when the block ends well,
    and removed otherwise. Every failure to write is an OutputError that
    names the file."""

    def __init__(self, token: bytes) -> None:
        self.token = token
        self.groups: list[_Group] = []
        self.current = _Group(0)

    def input(self, position: int) -> None:
        """The files added next are those of the chunk's input at `position`."""
        self.current = _Group(position)

    def add(self, target: bytes, like: os.stat_result | None = None) -> AtomicFile:
        """A file of the current input, to be written; with the permission
        bits and times of `like` (an input's status) where given."""
        output = AtomicFile(target, self.token, like)
        self.current.files.append(output)
        return output

    @contextlib.contextmanager
    def writing(self) -> Iterator[None]:
        """The files of the current input, added in the block: when it ends
        well, closed to wait for the commit; removed otherwise."""
        group = self.current
        try:
            yield
            for output in group.files:
                output.close(sync=False)
        except BaseException:
            _discard(group.files)
            group.files = []
            raise
        if group.files:
            self.groups.append(group)
        self.current = _Group(group.position)

    def commit(self) -> list[tuple[int, OutputError]]:
        """Syncs the files waiting and renames them into place, then syncs
        their folders; gives (position, the failure) for each input one of
        whose renames failed. One sync of each file system they lie on
        (Linux's syncfs) stands for a sync of each file; where that cannot
        be had, each file is synced."""
        groups, self.groups = self.groups, []
        folders = {output.folder for group in groups for output in group.files}
        failures = []
        with signals.committing():
            try:
                if not _sync_file_systems(folders):
                    for group in groups:
                        for output in group.files:
                            _sync_path(output.temporary)
                for group in groups:
                    try:
                        for output in group.files:
                            output.rename()
                    except OutputError as error:
                        failures.append((group.position, error))
                # The renames too go to the disk.
                if not _sync_file_systems(folders):
                    for folder in folders:
                        _sync_path(folder)
            finally:
                for group in groups:
                    _discard(group.files)
        return failures

    def discard(self) -> None:
        """Removes every file of the batch: the chunk was cut short."""
        groups, self.groups = self.groups + [self.current], []
        self.current = _Group(0)
        for group in groups:
            _discard(group.files)

    def __enter__(self) -> "OutputBatch":
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        files = self.current.files
        try:
            if kind is None:
                for output in files:
                    output.close(sync=True)
                for output in files:
                    output.rename()
                for folder in {output.folder for output in files}:
                    _sync_path(folder)
        finally:
            _discard(files)
            self.current = _Group(0)


def _discard(files: Iterable[AtomicFile]) -> None:
    for output in files:
        output.discard()


_LIBC = ctypes.CDLL(None, use_errno=True) if sys.platform.startswith("linux") else None
if _LIBC is not None:
    _LIBC.sync_file_range.argtypes = [ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_uint]
# Writes of this size or more are handed to the disk at once (Linux's
# sync_file_range, which starts the writing and does not wait for it), so
# that the sync before the renames finds little left to write: a large
# output goes to the disk while the next pieces are decoded.
_EARLY_WRITEBACK = 1 << 20
_SYNC_FILE_RANGE_WRITE = 2


def _sync_file_systems(folders: set[bytes]) -> bool:
    """Syncs the file system of each of `folders` once (syncfs); False where
    that cannot be done, and the caller syncs each file."""
    if not folders:
        return True
    if _LIBC is None:
        return False
    done = set()
    for folder in folders:
        try:
            descriptor = os.open(folder, os.O_RDONLY)
        except OSError:
            return False
        try:
            device = os.fstat(descriptor).st_dev
            if device not in done:
                if _LIBC.syncfs(descriptor) != 0:
                    return False
                done.add(device)
        finally:
            os.close(descriptor)
    return True


def _sync_path(path: bytes | None) -> None:
    if path is None:
        return
    try:
        descriptor = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def _remove(path: bytes) -> None:
    try:
        os.remove(path)
    except OSError:
        pass


def write_whole(target: bytes, data: bytes, token: bytes) -> None:
    """Writes `data` to `target` whole, through a temporary file named by the
    run's `token`; an OutputError where it cannot."""
    with OutputBatch(token) as batch:
        batch.add(target).write(data)


def remove_temporaries(targets: Iterable[bytes], token: bytes | None) -> int:
    """Removes the temporary files of `targets` that the run of `token`
    left, or with `token` None those that any run left (one ended by force:
    the next run into the same tree clears them); those of no other file.
    Gives how many there were."""
    wanted: dict[bytes, set[bytes]] = collections.defaultdict(set)
    for target in targets:
        folder = os.path.dirname(target) or b"."
        wanted[folder].add(_name_digest(target) if token is None
                           else _temporary_start(target, token))
    removed = 0
    for folder, starts in wanted.items():
        try:
            with os.scandir(folder) as entries:
                if token is None:
                    names = [entry.path for entry in entries if _any_run_of(entry.name, starts)]
                else:
                    length = len(next(iter(starts)))
                    names = [entry.path for entry in entries if entry.name[:length] in starts]
        except OSError:
            continue
        for name in names:
            _remove(name)
            removed += 1
    return removed


def _any_run_of(name: bytes, digests: set[bytes]) -> bool:
    """Whether `name` is a temporary file, of any run, of a target whose
    name's digest is among `digests`."""
    if not (name.startswith(PREFIX) and name.endswith(_SUFFIX)):
        return False
    parts = name[len(PREFIX):-len(_SUFFIX)].split(b"-")
    return len(parts) == 3 and parts[1] in digests


def check_folder(option: str, folder: bytes, token: bytes) -> str | None:
    """None when files can be written below `folder` (made later where it
    is missing), else why not: it or a folder above it is no folder, or a
    file cannot be made in the nearest that exists."""
    existing = folder
    while not os.path.lexists(existing):
        parent = os.path.dirname(existing.rstrip(b"/")) or b"."
        if parent == existing:
            break
        existing = parent
    if not os.path.isdir(existing):
        shown = os.fsdecode(folder if existing == folder else existing)
        return f"{option} {os.fsdecode(folder)}: {shown} is not a directory"
    probe = _temporary_name(os.path.join(existing, b""), token)
    try:
        os.close(os.open(probe, _CREATE, 0o600))
    except OSError as error:
        return f"{option} {os.fsdecode(folder)}: cannot write in {os.fsdecode(existing)}: " \
               f"{error.strerror}"
    _remove(probe)
    return None
