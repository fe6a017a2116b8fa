"""The files a run writes, each whole or not at all: written under a
temporary name in its folder, flushed, synced and renamed into place; on a
failure, a signal or a lost worker the temporary file goes, and an existing
file is replaced only by a whole one. The files of a chunk are synced
together, at its end: one sync of a file system costs about what one sync
of a file does.

A temporary file is named .corpus-TOKEN-DIGEST-XXXXXXXX.tmp, TOKEN being
the run's and DIGEST that of the file's name, so that the run can remove
those that a killed worker left, and only those."""

import collections
import ctypes
import hashlib
import os
import secrets
import stat
import sys
import threading

PREFIX = b".corpus-"
_SUFFIX = b".tmp"
_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) \
    | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)


def run_token():
    """A token that names the temporary files of one run."""
    return f"{os.getpid():x}{secrets.token_hex(3)}".encode()


def _name_digest(target):
    return hashlib.blake2s(os.path.basename(target), digest_size=8).hexdigest().encode()


def _temporary_start(target, token):
    """The start of the names of the temporary files of `target`: the run's
    token and a digest of the target's name, so that the temporary files of
    one file can be told from those of the others in its folder."""
    return PREFIX + token + b"-" + _name_digest(target) + b"-"


def _temporary_name(target, token):
    folder = os.path.dirname(target) or b"."
    return os.path.join(folder, _temporary_start(target, token) + secrets.token_hex(4).encode()
                        + _SUFFIX)


class OutputError(Exception):
    """A file of the run that could not be written: its name and why."""

    def __init__(self, target, reason):
        super().__init__(target, reason)
        self.target = target
        self.reason = reason


class _Output:
    """One file of a Replacements, written under its temporary name."""

    def __init__(self, target, token):
        self.target = target
        self.folder = os.path.dirname(target) or b"."
        self.temporary = _temporary_name(target, token)
        self.descriptor = -1
        try:
            self.descriptor = os.open(self.temporary, _CREATE, 0o666)
        except OSError as error:
            raise OutputError(target, error.strerror) from None

    def write(self, data):
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self.descriptor, view):]
        except OSError as error:
            raise OutputError(self.target, error.strerror) from None

    def _keep_mode_of_old(self):
        try:
            old = os.lstat(self.target)
        except FileNotFoundError:
            return
        if not stat.S_ISREG(old.st_mode):
            return
        os.fchmod(self.descriptor, stat.S_IMODE(old.st_mode))
        if (old.st_uid, old.st_gid) != (os.geteuid(), os.getegid()):
            try:
                os.fchown(self.descriptor, old.st_uid, old.st_gid)
            except PermissionError:
                pass  # the new file is ours, as any new file would be

    def finish(self, sync):
        """Closes the file, with the mode of the one it replaces; synced to
        the disk first where `sync`."""
        try:
            self._keep_mode_of_old()
            if sync:
                os.fsync(self.descriptor)
            descriptor, self.descriptor = self.descriptor, -1
            os.close(descriptor)
        except OSError as error:
            raise OutputError(self.target, error.strerror) from None

    def rename(self):
        try:
            os.replace(self.temporary, self.target)
        except OSError as error:
            raise OutputError(self.target, error.strerror) from None
        self.temporary = None

    def discard(self):
        if self.descriptor >= 0:
            os.close(self.descriptor)
            self.descriptor = -1
        if self.temporary is not None:
            _remove(self.temporary)
            self.temporary = None


class Replacements:
    """`with Replacements(token) as files:` writes the files made by
    files.add(target), each through a temporary file; when the block ends
    well they are synced and renamed into place in the order they were
    added, and otherwise (an exception, a signal) removed. Every failure to
    write is an OutputError that names the file.

    Within a batch (start_batch, used for the files of a chunk) the whole
    files wait instead, closed, for commit(): one sync for all of them, then
    the renames. `failed(target, reason)`, where given, is what the batch
    gives for the file whose rename then fails."""

    def __init__(self, token, failed=None):
        self.token = token
        self.failed = failed
        self.files = []

    def add(self, target):
        output = _Output(target, self.token)
        self.files.append(output)
        return output

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        batch = getattr(_here, "batch", None)
        try:
            if kind is None:
                for output in self.files:
                    output.finish(sync=batch is None)
                if batch is not None:
                    batch.append((self.files, self.failed, _here.position))
                    self.files = []
                    return False
                for output in self.files:
                    output.rename()
                for folder in {output.folder for output in self.files}:
                    _sync_path(folder)
        finally:
            for output in self.files:
                output.discard()
        return False


# In each thread: the batch of the chunk under way, if any: (the outputs of
# one Replacements, its `failed`, the position of its file's result).
_here = threading.local()


def start_batch():
    _here.batch = []
    _here.position = 0


def set_position(position):
    """The position of the result of the file that is written next."""
    _here.position = position


def commit():
    """Syncs the files of the batch and renames them into place, then syncs
    their folders; gives (position, failed(target, reason)) for each
    Replacements whose rename failed and that has `failed`. One sync of each
    file system they lie on (Linux's syncfs) stands for a sync of each
    file; where that cannot be had, each file is synced."""
    batch, _here.batch = getattr(_here, "batch", None) or [], None
    folders = {output.folder for files, _, _ in batch for output in files}
    failures = []
    _here.committing = True
    try:
        if not _sync_file_systems(folders):
            for files, _, _ in batch:
                for output in files:
                    _sync_path(output.temporary)
        for files, failed, position in batch:
            try:
                for output in files:
                    output.rename()
            except OutputError as error:
                if failed is not None:
                    failures.append((position, failed(error.target, error.reason)))
        # The renames too go to the disk.
        if not _sync_file_systems(folders):
            for folder in folders:
                _sync_path(folder)
    finally:
        for files, _, _ in batch:
            for output in files:
                output.discard()
        _here.committing = False
    return failures


def committing():
    """Whether this thread is renaming the files of a batch into place (a
    sync of a busy disk may take seconds): a process that is told to end
    should end after it, so that what it renamed is told."""
    return getattr(_here, "committing", False)


def discard_batch():
    """Removes the files of the batch: the chunk was cut short."""
    batch, _here.batch = getattr(_here, "batch", None) or [], None
    for files, _, _ in batch:
        for output in files:
            output.discard()


_LIBC = ctypes.CDLL(None, use_errno=True) if sys.platform.startswith("linux") else None


def _sync_file_systems(folders):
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


def _sync_path(path):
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


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def remove_temporaries(targets, token):
    """Removes the temporary files of `targets` (bytes) that the run of
    `token` left, or with `token` None those that any run left (one ended
    by force: the next run into the same tree clears them); those of no
    other file. Gives how many there were."""
    wanted = collections.defaultdict(set)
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


def _any_run_of(name, digests):
    """Whether `name` is a temporary file, of any run, of a target whose
    name's digest is among `digests`."""
    if not (name.startswith(PREFIX) and name.endswith(_SUFFIX)):
        return False
    parts = name[len(PREFIX):-len(_SUFFIX)].split(b"-")
    return len(parts) == 3 and parts[1] in digests


def check_folder(option, folder, token):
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
