"""The files a run writes, each whole or not at all: written under a
temporary name in its folder, flushed, synced and renamed into place; on a
failure, a signal or a lost worker the temporary file goes, and an existing
file is replaced only by a whole one.

Below a tree of the run's (OUT, LOGS), every folder is reached from the
tree's own descriptor one name at a time and every file made or removed
through its folder's descriptor, no symbolic link followed on the way: a
link planted in the tree is refused with its name, and nothing the run
writes lands outside the tree.

An OutputBatch holds the files written for the inputs of a chunk until the
chunk's end, then syncs them together and renames them into place: one
sync of a file system costs about what one sync of a file does.

A temporary file is named .corpus-TOKEN-DIGEST-XXXXXXXX.tmp, TOKEN being
the run's and DIGEST that of the file's name, so that the run can remove
those that a killed worker left, and only those; a run that holds the lock
of its tree (OutputLock: one run per tree) removes those of any run that
ended without removing them."""

import contextlib
import ctypes
import errno
import hashlib
import os
import secrets
import socket
import stat
import sys
import time
from collections.abc import Iterable, Iterator, Sequence
from types import TracebackType

from double_byte.corpus import progress, signals

PREFIX = b".corpus-"
_SUFFIX = b".tmp"
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_CLOEXEC = getattr(os, "O_CLOEXEC", 0)
_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | _NOFOLLOW | _CLOEXEC | getattr(os, "O_BINARY", 0)
# Folders reached from the one above by name, and files read below a tree:
# never through a link, never waiting (a FIFO planted there).
_FOLDER = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | _CLOEXEC
_BELOW = _FOLDER | _NOFOLLOW
_READ_BELOW = os.O_RDONLY | _NOFOLLOW | _CLOEXEC | getattr(os, "O_NONBLOCK", 0) \
    | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_BINARY", 0)
# Where the system cannot reach a file from its folder's descriptor
# (Windows), folders and files go by their names.
_BY_DESCRIPTOR = os.open in os.supports_dir_fd and hasattr(os, "O_DIRECTORY")

# The lock of a tree, in the tree itself.
LOCK_NAME = b".corpus-lock"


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
    return _temporary_start(target, token) + secrets.token_hex(4).encode() + _SUFFIX


def is_temporary(name: bytes) -> bool:
    """Whether `name` is the name of a temporary file of some run."""
    if not (name.startswith(PREFIX) and name.endswith(_SUFFIX)):
        return False
    return len(name[len(PREFIX):-len(_SUFFIX)].split(b"-")) == 3


class OutputError(Exception):
    """A file of the run that could not be written: its name and why (and
    the error number, where the system gave one)."""

    def __init__(self, target: bytes, reason: str, number: int | None = None) -> None:
        super().__init__(target, reason)
        self.target = target
        self.reason = reason
        self.number = number


def _failed(target: bytes, error: OSError) -> OutputError:
    return OutputError(target, error.strerror or str(error), error.errno)


class Folders:
    """The folders that a batch writes in, each opened once and held until
    `close()`. A folder below one of `trees` is reached from the tree by
    name, made where it is missing and `make` says so, never through a
    link; any other folder (a page's) is opened by its name."""

    def __init__(self, trees: Sequence[bytes] = ()) -> None:
        self.trees = tuple(tree.rstrip(b"/") or b"/" for tree in trees)
        self.opened: dict[bytes, int] = {}

    def _tree_of(self, folder: bytes) -> bytes | None:
        for tree in self.trees:
            if folder == tree or folder.startswith(tree + b"/") or tree == b"/":
                return tree
        return None

    def descriptor(self, folder: bytes, *, target: bytes, make: bool) -> int | None:
        """The descriptor of `folder` (where `target` goes), or None where it
        is not there and not to be made, or where the system reaches files by
        name alone; an OutputError that names `target` where it cannot be
        had, or where a link or a file stands on the way."""
        if not _BY_DESCRIPTOR:
            if make:
                try:
                    os.makedirs(folder, exist_ok=True)
                except OSError as error:
                    raise _failed(os.fsencode(error.filename or folder), error) from None
            return None
        found = self.opened.get(folder)
        if found is not None:
            return found
        tree = self._tree_of(folder)
        if tree is None or folder == tree:
            return self._open_top(folder, target=target, make=make)
        parent = self.descriptor(tree, target=target, make=make)
        reached = tree
        for part in folder[len(tree):].strip(b"/").split(b"/"):
            if parent is None:
                return None
            reached = os.path.join(reached, part)
            parent = self._open_below(parent, part, reached, target=target, make=make)
        return parent

    def _open_top(self, folder: bytes, *, target: bytes, make: bool) -> int | None:
        """A tree itself, or a folder outside every tree: by its name."""
        try:
            descriptor = os.open(folder, _FOLDER)
        except FileNotFoundError:
            if not make:
                return None
            try:
                os.makedirs(folder, exist_ok=True)
                descriptor = os.open(folder, _FOLDER)
            except OSError as error:
                raise _failed(target, error) from None
        except OSError as error:
            raise _failed(target, error) from None
        self.opened[folder] = descriptor
        return descriptor

    def _open_below(self, parent: int, part: bytes, folder: bytes, *, target: bytes,
                    make: bool) -> int | None:
        found = self.opened.get(folder)
        if found is not None:
            return found
        if part in (b"", b".", b".."):
            raise OutputError(target, f"{os.fsdecode(folder)}: not a name of a folder")
        try:
            descriptor = os.open(part, _BELOW, dir_fd=parent)
        except FileNotFoundError:
            if not make:
                return None
            try:
                os.mkdir(part, 0o777, dir_fd=parent)
            except FileExistsError:
                pass  # made meanwhile, or something else: the open says which
            except OSError as error:
                raise _failed(target, error) from None
            descriptor = self._open_made(parent, part, folder, target)
        except OSError as error:
            raise _refused(parent, part, folder, target, error) from None
        self.opened[folder] = descriptor
        return descriptor

    @staticmethod
    def _open_made(parent: int, part: bytes, folder: bytes, target: bytes) -> int:
        try:
            return os.open(part, _BELOW, dir_fd=parent)
        except OSError as error:
            raise _refused(parent, part, folder, target, error) from None

    def close(self) -> None:
        opened, self.opened = self.opened, {}
        for descriptor in opened.values():
            os.close(descriptor)


def _refused(parent: int, part: bytes, folder: bytes, target: bytes,
             error: OSError) -> OutputError:
    """The failure of a folder on the way to `target` that did not open: a
    link, which is not followed, or what the system said."""
    try:
        mode = os.stat(part, dir_fd=parent, follow_symlinks=False).st_mode
    except OSError:
        mode = 0
    if stat.S_ISLNK(mode):
        where = "" if folder == target else f"{os.fsdecode(folder)} is "
        return OutputError(target, f"{where}a symbolic link, not followed", errno.ELOOP)
    return _failed(target, error)


class AtomicFile:
    """One file written under its temporary name until it is renamed into
    place; with the permission bits of the file it replaces, or with those
    and the times of `like` (the status of the input it is made from). Its
    folder comes from `folders`."""

    def __init__(self, target: bytes, token: bytes, like: os.stat_result | None = None, *,
                 folders: Folders) -> None:
        self.target = target
        self.folder = os.path.dirname(target) or b"."
        self.name = os.path.basename(target)
        self.like = like
        self.directory = folders.descriptor(self.folder, target=target, make=True)
        self.temporary: bytes | None = _temporary_name(target, token)
        self.descriptor = -1
        self.size = 0  # written so far
        try:
            self.descriptor = os.open(self._path(self.temporary), _CREATE, 0o666,
                                      **self._at())
        except OSError as error:
            self.temporary = None
            raise _failed(target, error) from None

    def _at(self) -> dict[str, int]:
        return {} if self.directory is None else {"dir_fd": self.directory}

    def _path(self, name: bytes) -> bytes:
        """What names `name` of the file's folder for a call with _at()."""
        return name if self.directory is not None else os.path.join(self.folder, name)

    def write(self, data: bytes | bytearray | memoryview) -> None:
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self.descriptor, view):]
        except OSError as error:
            raise _failed(self.target, error) from None
        if len(data) >= _EARLY_WRITEBACK and _LIBC is not None:
            # The sync before the rename reports any failure of it.
            _LIBC.sync_file_range(self.descriptor, self.size, len(data), _SYNC_FILE_RANGE_WRITE)
        self.size += len(data)
        progress.beat()

    def _keep_mode_of_old(self) -> None:
        try:
            old = os.stat(self._path(self.name), follow_symlinks=False, **self._at())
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
            raise _failed(self.target, error) from None

    def sync_closed(self) -> None:
        """Syncs the file, closed and not yet renamed."""
        if self.temporary is not None:
            _sync_path(self._path(self.temporary), self.directory)

    def rename(self) -> None:
        assert self.temporary is not None
        try:
            if self.directory is None:
                os.replace(self._path(self.temporary), self.target)
            else:
                os.replace(self.temporary, self.name, src_dir_fd=self.directory,
                           dst_dir_fd=self.directory)
        except OSError as error:
            raise _failed(self.target, error) from None
        self.temporary = None

    def discard(self) -> None:
        if self.descriptor >= 0:
            os.close(self.descriptor)
            self.descriptor = -1
        if self.temporary is not None:
            with contextlib.suppress(OSError):
                os.unlink(self._path(self.temporary), **self._at())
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
    """Files written whole, below the `trees` of the run (a tree's folders
    reached as Folders reaches them).

    Within a chunk, the chunk's runner says whose files come next
    (`input(position)`); the job writes them in a `with batch.writing():`
    block, each made by `add(target)`: when the block ends well they are
    closed and wait for the chunk's `commit()`, otherwise removed. An older
    output that a file no longer has goes at the commit too (`remove`).

    On its own, `with OutputBatch(token) as batch:` writes the files added in
    the block, each synced and renamed into place when the block ends well,
    and removed otherwise. Every failure to write is an OutputError that
    names the file."""

    def __init__(self, token: bytes, trees: Sequence[bytes] = ()) -> None:
        self.token = token
        self.folders = Folders(trees)
        self.groups: list[_Group] = []
        self.current = _Group(0)
        self.removals: list[tuple[int, bytes]] = []

    def input(self, position: int) -> None:
        """The files added next are those of the chunk's input at `position`."""
        self.current = _Group(position)

    def add(self, target: bytes, like: os.stat_result | None = None) -> AtomicFile:
        """A file of the current input, to be written (its folders made as
        needed); with the permission bits and times of `like` (an input's
        status) where given."""
        output = AtomicFile(target, self.token, like, folders=self.folders)
        self.current.files.append(output)
        return output

    def remove(self, target: bytes) -> None:
        """The older output `target` of the current input goes at the
        commit, where there is one: the input has no output now."""
        self.removals.append((self.current.position, target))

    def open_existing(self, target: bytes) -> int | None:
        """A descriptor to read the regular file `target` below a tree, as it
        stands, or None where there is none (or a link, or no regular
        file)."""
        try:
            folder = self.folders.descriptor(os.path.dirname(target), target=target, make=False)
        except OutputError:
            return None
        name = os.path.basename(target) if folder is not None else target
        try:
            descriptor = os.open(name, _READ_BELOW,
                                 **({} if folder is None else {"dir_fd": folder}))
        except OSError:
            return None
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            os.close(descriptor)
            return None
        return descriptor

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
        """Syncs the files waiting and renames them into place, removes the
        older outputs that go, then syncs their folders; gives (position, the
        failure) for each input one of whose renames or removals failed. One
        sync of each file system they lie on (Linux's syncfs) stands for a
        sync of each file; where that cannot be had, each file is synced."""
        groups, self.groups = self.groups, []
        removals, self.removals = self.removals, []
        files = [output for group in groups for output in group.files]
        failures = []
        with signals.committing():
            try:
                if not self._sync_file_systems(files):
                    for output in files:
                        output.sync_closed()
                for group in groups:
                    try:
                        for output in group.files:
                            output.rename()
                    except OutputError as error:
                        failures.append((group.position, error))
                removed = []
                for position, target in removals:
                    try:
                        if self._remove_file(target):
                            removed.append(target)
                    except OutputError as error:
                        failures.append((position, error))
                # The renames too go to the disk.
                if (files or removed) and not self._sync_file_systems(files):
                    for folder in {output.folder for output in files}:
                        _sync_path(folder)
            finally:
                _discard(files)
        return failures

    def _remove_file(self, target: bytes) -> bool:
        """Removes the file (or link) `target`, where there is one; a folder
        of that name stays."""
        try:
            folder = self.folders.descriptor(os.path.dirname(target), target=target, make=False)
        except OutputError:
            return False  # no folder there of ours: nothing of ours to remove
        at = {} if folder is None else {"dir_fd": folder}
        name = os.path.basename(target) if folder is not None else target
        try:
            if stat.S_ISDIR(os.stat(name, follow_symlinks=False, **at).st_mode):
                return False
            os.unlink(name, **at)
        except FileNotFoundError:
            return False
        except OSError as error:
            raise _failed(target, error) from None
        return True

    def _sync_file_systems(self, files: Sequence[AtomicFile]) -> bool:
        """Syncs the file system of the folder of each of `files` once
        (syncfs); False where that cannot be done, and the caller syncs each
        file."""
        if not files:
            return True
        if _LIBC is None or any(output.directory is None for output in files):
            return False
        done = set()
        for directory in {output.directory for output in files}:
            assert directory is not None
            device = os.fstat(directory).st_dev
            if device not in done:
                if _LIBC.syncfs(directory) != 0:
                    return False
                done.add(device)
        return True

    def discard(self) -> None:
        """Removes every file of the batch: the chunk was cut short."""
        groups, self.groups = self.groups + [self.current], []
        self.current = _Group(0)
        self.removals = []
        for group in groups:
            _discard(group.files)
        self.close()

    def close(self) -> None:
        """Lets go of the batch's folders."""
        self.folders.close()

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
                for output in files:
                    if output.directory is not None:
                        with contextlib.suppress(OSError):
                            os.fsync(output.directory)
                    else:
                        _sync_path(output.folder)
        finally:
            _discard(files)
            self.current = _Group(0)
            self.close()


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


def _sync_path(path: bytes, folder: int | None = None) -> None:
    """Syncs the file or folder `path` (in the folder of the descriptor
    `folder`, where given), where it can be opened."""
    try:
        descriptor = os.open(path, os.O_RDONLY | _CLOEXEC,
                             **({} if folder is None else {"dir_fd": folder}))
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def write_whole(target: bytes, data: bytes, token: bytes, trees: Sequence[bytes] = ()) -> None:
    """Writes `data` to `target` whole, through a temporary file named by the
    run's `token` (below `trees` as a batch writes there); an OutputError
    where it cannot."""
    with OutputBatch(token, trees) as batch:
        batch.add(target).write(data)


def remove_temporaries(targets: Iterable[bytes], token: bytes,
                       trees: Sequence[bytes] = ()) -> int:
    """Removes the temporary files of `targets` that the run of `token`
    left (one whose worker was killed); those of no other file. Gives how
    many there were."""
    wanted: dict[bytes, set[bytes]] = {}
    for target in targets:
        wanted.setdefault(os.path.dirname(target) or b".", set()).add(
            _temporary_start(target, token))
    removed = 0
    folders = Folders(trees)
    try:
        for folder, starts in wanted.items():
            length = len(next(iter(starts)))
            try:
                descriptor = folders.descriptor(folder, target=folder, make=False)
                listed = descriptor if descriptor is not None else folder
                with os.scandir(listed) as entries:  # type: ignore[call-overload]
                    names = [os.fsencode(entry.name) for entry in entries
                             if os.fsencode(entry.name)[:length] in starts]
            except (OSError, OutputError):
                continue
            for name in names:
                with contextlib.suppress(OSError):
                    if descriptor is None:
                        os.unlink(os.path.join(folder, name))
                    else:
                        os.unlink(name, dir_fd=descriptor)
                    removed += 1
    finally:
        folders.close()
    return removed


def clear_temporaries(tree: bytes) -> int:
    """Removes every temporary file below `tree` (no link followed): those
    that runs ended by force left. Only for a run that holds the tree's
    lock, so that no run at work has any there. Gives how many there
    were."""
    removed = 0
    if not _BY_DESCRIPTOR:
        for folder, _, names in os.walk(tree):
            for name in names:
                if is_temporary(name):
                    with contextlib.suppress(OSError):
                        os.unlink(os.path.join(folder, name))
                        removed += 1
        return removed
    try:
        pending = [os.open(tree, _FOLDER)]
    except OSError:
        return 0
    while pending:
        descriptor = pending.pop()
        try:
            with os.scandir(descriptor) as entries:
                listed = [(os.fsencode(entry.name), entry.is_dir(follow_symlinks=False))
                          for entry in entries]
            for name, is_folder in listed:
                if is_folder:
                    with contextlib.suppress(OSError):
                        pending.append(os.open(name, _BELOW, dir_fd=descriptor))
                elif is_temporary(name):
                    with contextlib.suppress(OSError):
                        os.unlink(name, dir_fd=descriptor)
                        removed += 1
        except OSError:
            pass
        finally:
            os.close(descriptor)
    return removed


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
    probe = os.path.join(existing, _temporary_name(os.path.join(existing, b""), token))
    try:
        os.close(os.open(probe, _CREATE, 0o600))
    except OSError as error:
        return f"{option} {os.fsdecode(folder)}: cannot write in {os.fsdecode(existing)}: " \
               f"{error.strerror}"
    with contextlib.suppress(OSError):
        os.remove(probe)
    return None


# ---- one run a tree -------------------------------------------------------------

if sys.platform == "win32":  # a lock of the file's first byte
    import msvcrt
else:
    import fcntl


class Busy(Exception):
    """The tree is another run's: `holder` says whose."""

    def __init__(self, tree: bytes, holder: str) -> None:
        super().__init__(tree, holder)
        self.tree = tree
        self.holder = holder


def _lock(descriptor: int) -> bool:
    """Locks the open file for this process and its workers (the kernel lets
    go of it when the last of them ends, however it ends); False where
    another holds it."""
    try:
        if sys.platform == "win32":
            msvcrt.locking(descriptor, msvcrt.LK_NBLCK, 1)
        else:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES, errno.EDEADLK):
            return False
        raise
    return True


class OutputLock:
    """The lock of a tree of the run's (TREE/.corpus-lock), held from its
    claim to `release()`: a second run into the tree is Busy, with what the
    lock file says of the first (`description`, its process, its host and
    when it started)."""

    def __init__(self, tree: bytes, description: str) -> None:
        self.tree = tree
        self.folder = os.open(tree, _FOLDER)
        self.descriptor = -1
        try:
            for _ in range(10):
                descriptor = self._open()
                if not _lock(descriptor):
                    os.lseek(descriptor, 0, os.SEEK_SET)
                    holder = os.read(descriptor, 4096).decode("utf-8", "replace").strip()
                    os.close(descriptor)
                    raise Busy(tree, holder or "a run that has not said which")
                if self._still_named(descriptor):
                    self.descriptor = descriptor
                    break
                os.close(descriptor)  # its holder removed it meanwhile: again
            else:
                raise OutputError(os.path.join(tree, LOCK_NAME), "cannot be held")
            with contextlib.suppress(OSError):  # a full disk: the lock holds all the same
                os.ftruncate(descriptor, 0)
                os.write(descriptor, f"{description}, process {os.getpid()} on "
                                     f"{socket.gethostname()}, since "
                                     f"{time.strftime('%Y-%m-%d %H:%M:%S')}\n".encode())
        except BaseException:
            os.close(self.folder)
            raise

    def _open(self) -> int:
        target = os.path.join(self.tree, LOCK_NAME)
        flags = os.O_RDWR | os.O_CREAT | _NOFOLLOW | _CLOEXEC
        try:
            if _BY_DESCRIPTOR:
                return os.open(LOCK_NAME, flags, 0o644, dir_fd=self.folder)
            return os.open(target, flags, 0o644)
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise OutputError(target, "a symbolic link, not followed", error.errno) from None
            raise _failed(target, error) from None

    def _still_named(self, descriptor: int) -> bool:
        """Whether the file locked is still the one of the lock's name."""
        if not _BY_DESCRIPTOR:
            return True
        try:
            named = os.stat(LOCK_NAME, dir_fd=self.folder, follow_symlinks=False)
        except OSError:
            return False
        held = os.fstat(descriptor)
        return (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino)

    def release(self) -> None:
        """Removes the lock file and lets go of it; a run that is waiting
        for the tree then makes a new one."""
        if self.descriptor < 0:
            return
        with contextlib.suppress(OSError):
            if not _BY_DESCRIPTOR:
                os.close(self.descriptor)
                self.descriptor = -1
                os.unlink(os.path.join(self.tree, LOCK_NAME))
            elif self._still_named(self.descriptor):
                os.unlink(LOCK_NAME, dir_fd=self.folder)
        if self.descriptor >= 0:
            os.close(self.descriptor)
            self.descriptor = -1
        os.close(self.folder)


class Reserve:
    """Room on the disk kept for a file that the run must write at its end
    (the manifest), in a temporary file of `size` bytes in `tree`: on a full
    disk, let go of just before that file is written. Nothing where the
    file system cannot allocate it."""

    def __init__(self, tree: bytes, token: bytes, size: int) -> None:
        self.path: bytes | None = os.path.join(tree, _temporary_name(
            os.path.join(tree, b"reserve"), token))
        try:
            descriptor = os.open(self.path, _CREATE, 0o600)
        except OSError:
            self.path = None
            return
        try:
            os.posix_fallocate(descriptor, 0, max(size, 1))
        except (OSError, AttributeError):
            self.release()
        finally:
            os.close(descriptor)

    @property
    def held(self) -> bool:
        return self.path is not None

    def release(self) -> None:
        path, self.path = self.path, None
        if path is not None:
            with contextlib.suppress(OSError):
                os.unlink(path)
