"""The files of a corpus run: the command line's PATHs walked as
`find -H PATH -type f | LC_ALL=C sort` lists them and cut into chunks, each
opened as a regular file and nothing else, the output trees checked (by the
folders themselves, not their names), and the table loaded.

A file is opened without waiting (a FIFO swapped in since the walk opens at
once, and is refused), without following a last link where the walk did
not follow one, and checked after the open: only a regular file is read.
Tables and manifests are read up to a limit that no real one reaches."""

import errno
import os
import stat
import sys
from collections.abc import Callable, Sequence
from typing import BinaryIO, NamedTuple

import double_byte
from double_byte.corpus import atomic
from double_byte.corpus.errors import UsageError

# A chunk holds at most this many files, or this many bytes of them; fewer
# when the corpus is small, so that every worker gets several chunks.
CHUNK_FILES = 256
CHUNK_BYTES = 32 << 20
CHUNKS_PER_WORKER = 4

# The PATH "-" stands for standard input, where a command takes it: the
# Source named "-" has this path (the path of a file is absolute).
STANDARD_INPUT = b"-"

# Hears of a file or directory that cannot be read: its name and why.
Complaint = Callable[[bytes, str], None]

# The most a table may hold (b5_norm's hold at most 300 entries: a few kB).
TABLE_LIMIT = 1 << 20
_OPEN = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0) \
    | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_BINARY", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
# What a file that is not a regular file is, for the reason it is refused.
_KINDS = ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"),
          (stat.S_ISLNK, "a symbolic link"))


class Refused(OSError):
    """A file that is not read: not a regular file (a FIFO, a device, a
    socket), or a link where the walk found a file. Its strerror says why."""

    def __init__(self, why: str, name: bytes) -> None:
        super().__init__(errno.EINVAL, why, name)


def kind_of(mode: int) -> str:
    """What a file that is not a regular file is ("a FIFO")."""
    return next((kind for test, kind in _KINDS if test(mode)), "not a regular file")


def open_regular(path: bytes, *, follow: bool = True) -> tuple[int, os.stat_result]:
    """A descriptor of the regular file at `path`, opened without waiting
    (its reads wait as any file's do) and checked after the open, and its
    status; a last link is followed only where `follow`. A Refused where it
    is no regular file, an IsADirectoryError for a folder, the system's
    OSError where it cannot be opened."""
    try:
        descriptor = os.open(path, _OPEN | (0 if follow else _NOFOLLOW))
    except OSError as error:
        if not follow and error.errno in (errno.ELOOP, errno.EMLINK):
            try:
                linked = stat.S_ISLNK(os.lstat(path).st_mode)
            except OSError:
                linked = False
            if linked:
                raise Refused("a symbolic link, not followed", path) from None
        raise
    try:
        status = os.fstat(descriptor)
        if stat.S_ISDIR(status.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        if not stat.S_ISREG(status.st_mode):
            raise Refused(f"not a regular file: {kind_of(status.st_mode)}", path)
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor, status


class Source(NamedTuple):
    """A file of the corpus: `name` as given or found, `path` for opening it
    from any directory (absolute), `relative` below its PATH, `size`; with
    --resume, the manifest line an earlier run left of it (None: none); for
    a conversion, its path below the output tree where that is not
    `relative` (`output`: its names decoded to UTF-8), and why a name of it
    was kept as its bytes (`name_kept`); whether it was named on the command
    line (`named`: a link there is followed, as find -H follows it; a link
    found below a PATH never is)."""

    name: bytes
    path: bytes
    relative: bytes
    size: int
    previous: bytes | None = None
    output: bytes | None = None
    name_kept: str | None = None
    named: bool = False

    @property
    def output_relative(self) -> bytes:
        """The file's path below the output tree."""
        return self.relative if self.output is None else self.output


class Folder(NamedTuple):
    """A directory below a PATH: `name` as found, `relative` below its PATH."""

    name: bytes
    relative: bytes


def open_input(source: Source) -> tuple[int, os.stat_result]:
    """A descriptor of the file of `source`, as open_regular gives it: a last
    link followed only where the file was named on the command line."""
    return open_regular(source.path, follow=source.named)


def open_input_stream(source: Source) -> tuple[BinaryIO, os.stat_result]:
    """The file of `source` as a binary file that reads as it comes, and its
    status."""
    descriptor, status = open_input(source)
    return os.fdopen(descriptor, "rb", buffering=0), status


def read_limited(path: bytes, limit: int, what: str) -> bytes:
    """The bytes of the regular file at `path` (a table), at most `limit`; a
    UsageError that names it where it is no regular file, cannot be read or
    holds more."""
    shown = os.fsdecode(path)
    try:
        descriptor, status = open_regular(path)
    except OSError as error:
        raise UsageError(f"{shown}: {error.strerror}") from None
    try:
        data = b"" if status.st_size > limit else os.read(descriptor, limit + 1)
        while status.st_size <= len(data) <= limit:
            more = os.read(descriptor, limit + 1 - len(data))
            if not more:
                break
            data += more
    except OSError as error:
        raise UsageError(f"{shown}: {error.strerror}") from None
    finally:
        os.close(descriptor)
    if status.st_size > limit or len(data) > limit:
        raise UsageError(f"{shown}: larger than {_size_text(limit)}, more than any {what} holds")
    return data


def _size_text(count: int) -> str:
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if count >= 1 << shift and not count % (1 << shift):
            return f"{count >> shift} {unit}"
    return f"{count:,} bytes"


Identity = tuple[int, int]


def identity(path: str | bytes) -> Identity | None:
    """The device and inode of the folder at `path` (following links), or
    None where there is none."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


def _files_under(top: bytes, complain: Complaint, *, sizes: bool,
                 folders: list[Folder] | None,
                 avoid: dict[Identity, tuple[str, bytes]]) -> list[tuple[bytes, bytes, int]]:
    """(name, relative, size) of the regular files below the directory
    `top`, sorted by name as bytes; the sizes 0 unless `sizes`. The
    directories below it that could be read go to `folders`, where given. A
    directory that is one of `avoid` (an output tree, by its device and
    inode, whatever mount or name leads there: its option and name) is a
    UsageError."""
    found = []
    pending = [(top, b"")]
    while pending:
        directory, relative = pending.pop()
        try:
            with os.scandir(directory) as entries:
                if relative and folders is not None:
                    folders.append(Folder(directory, relative[:-1]))
                for entry in entries:
                    inner = relative + entry.name
                    try:
                        if entry.is_dir(follow_symlinks=False):
                            if avoid:
                                status = entry.stat(follow_symlinks=False)
                                tree = avoid.get((status.st_dev, status.st_ino))
                                if tree is not None:
                                    shown, below = tree
                                    met = os.path.join(entry.path, below) if below else entry.path
                                    raise UsageError(
                                        f"{shown} lies inside the input {os.fsdecode(top)} (as "
                                        f"{os.fsdecode(met)})")
                            pending.append((entry.path, inner + b"/"))
                        elif entry.is_file(follow_symlinks=False):
                            size = entry.stat(follow_symlinks=False).st_size if sizes else 0
                            found.append((entry.path, inner, size))
                    except OSError as error:  # gone since the listing
                        complain(entry.path, error.strerror or str(error))
        except OSError as error:
            complain(directory, error.strerror or str(error))
    found.sort()
    return found


def corpus_files(paths: Sequence[str | bytes], complain: Complaint, sizes: bool = True, *,
                 standard_input: bool = False, folders: list[Folder] | None = None,
                 avoid: dict[Identity, tuple[str, bytes]] | None = None) -> list[Source]:
    """The Sources of the command line's PATHs (str or bytes), in order;
    `complain(name, reason)` hears of the directories that cannot be read.
    Without `sizes` every size is 0 (a system call a file less). With
    `standard_input`, "-" stands for it. The directories below the PATHs go
    to `folders`, where given; one of `avoid` met on the way is a
    UsageError."""
    here = os.getcwd().encode(sys.getfilesystemencoding(), "surrogateescape")
    if os.sep == "/":
        # os.path.join(here, name), without a call for each file.
        prefix = here if here.endswith(b"/") else here + b"/"

        def absolute(name: bytes) -> bytes:
            return name if name.startswith(b"/") else prefix + name
    else:
        def absolute(name: bytes) -> bytes:
            return os.path.join(here, name)
    sources = []
    for path in paths:
        given = os.fsencode(path)
        if standard_input and given == b"-":
            sources.append(Source(given, STANDARD_INPUT, given, 0))
            continue
        if os.path.isdir(given):
            found = _files_under(given, complain, sizes=sizes, folders=folders,
                                 avoid=avoid or {})
            named = False
        else:
            try:
                size = os.stat(given).st_size if sizes else 0
            except OSError:
                size = 0
            found = [(given, os.path.basename(given.rstrip(b"/")), size)]
            named = True
        for name, relative, size in found:
            # Not normalized: "a/../b" is what the file system makes of it.
            sources.append(Source(name, absolute(name), relative, size, named=named))
    return sources


def walk(paths: Sequence[str | bytes], sizes: bool = True, *,
         standard_input: bool = False, folders: list[Folder] | None = None,
         avoid: dict[Identity, tuple[str, bytes]] | None = None
         ) -> tuple[list[Source], list[tuple[bytes, str]]]:
    """The Sources of the command line's PATHs, and (name, reason) of each
    directory or file that could not be read on the way; the directories
    below the PATHs go to `folders`, where given; one of `avoid` (an output
    tree's identity: what to say of it) met on the way is a UsageError."""
    failures: list[tuple[bytes, str]] = []
    sources = corpus_files(paths, lambda name, reason: failures.append((name, reason)),
                           sizes=sizes, standard_input=standard_input, folders=folders,
                           avoid=avoid)
    return sources, failures


def reads_standard_input(paths: Sequence[str], closed: set[int]) -> bool:
    """Whether the PATHs of a command that takes "-" name standard input; a
    UsageError where it was closed at the start."""
    if "-" not in paths:
        return False
    if 0 in closed:
        raise UsageError("standard input (-) is closed")
    return True


def open_standard_input() -> BinaryIO:
    """Standard input as a binary file, read as it comes, and closed apart
    from it."""
    return os.fdopen(os.dup(0), "rb", buffering=0)


def chunks(sources: Sequence[Source], workers: int) -> list[list[Source]]:
    """`sources` cut into runs of consecutive files for one task each."""
    per_chunk = max(1, min(CHUNK_FILES, -(-len(sources) // (workers * CHUNKS_PER_WORKER))))
    result: list[list[Source]] = []
    current: list[Source] = []
    size = 0
    for source in sources:
        current.append(source)
        size += source.size
        if len(current) >= per_chunk or size >= CHUNK_BYTES:
            result.append(current)
            current, size = [], 0
    if current:
        result.append(current)
    return result


def _identities_up(path: str) -> set[Identity]:
    """The identities of the folder at `path` (or the nearest above it that
    exists) and of every folder above it, as far as the root: a folder
    reached through a bind mount or a link is the same folder."""
    found = set()
    current = os.path.realpath(path)
    while True:
        here = identity(current)
        if here is not None:
            found.add(here)
        parent = os.path.dirname(current)
        if parent == current:
            return found
        current = parent


def inside(inner: str | bytes, outer: str | bytes) -> bool:
    """Whether the path `inner` is `outer` or lies below it: by name, or by
    the folders themselves (the same device and inode), whatever mount or
    link leads there."""
    inner, outer = os.path.realpath(os.fsdecode(inner)), os.path.realpath(os.fsdecode(outer))
    if inner == outer or inner.startswith(outer.rstrip(os.sep) + os.sep):
        return True
    there = identity(outer)
    return there is not None and os.path.isdir(outer) and there in _identities_up(inner)


def check_places(places: Sequence[tuple[str, str]], paths: Sequence[str],
                 token: bytes) -> None:
    """The usage errors of the output trees `places` ((option, tree)): one
    with no name, lying inside an input (whose files it would add to the
    next run) or another tree, an input lying inside one, a tree that cannot
    be made or written."""
    for option, place in places:
        if not place:
            raise UsageError(f"{option} needs the name of a directory, not an empty one")
    for option, place in places:
        for path in paths:
            if os.path.isdir(path) and inside(place, path):
                raise UsageError(f"{option} {place} lies inside the input {path}")
            if inside(path, place):
                raise UsageError(f"the input {path} lies inside {option} {place}")
    for index, (option, place) in enumerate(places):
        for other, elsewhere in places[index + 1:]:
            if inside(place, elsewhere) or inside(elsewhere, place):
                raise UsageError(f"{option} and {other} must not lie inside each other")
    for option, place in places:
        problem = atomic.check_folder(option, os.fsencode(place), token)
        if problem is not None:
            raise UsageError(problem)


def check_one_output_each(sources: Sequence[Source], out: str) -> None:
    """A UsageError when two files would be written to one place below `out`,
    or one over the lock of `out`."""
    seen: dict[bytes, bytes] = {}
    for source in sources:
        if source.relative == atomic.LOCK_NAME:
            raise UsageError(f"{os.fsdecode(source.name)} would be written over the lock "
                             f"{os.fsdecode(os.path.join(os.fsencode(out), atomic.LOCK_NAME))}")
        if source.relative in seen:
            raise UsageError(f"{os.fsdecode(seen[source.relative])} and "
                             f"{os.fsdecode(source.name)} would both be written to "
                             f"{os.fsdecode(os.path.join(os.fsencode(out), source.relative))}")
        seen[source.relative] = source.name


def avoided(places: Sequence[tuple[str, str]]) -> dict[Identity, tuple[str, bytes]]:
    """What the walk must not meet: each output tree of `places` ((option,
    tree)), or where it is not made yet the nearest folder above it that
    exists (it would be made inside), by its identity, with its option and
    name and its path below that folder."""
    found = {}
    for option, place in places:
        existing, below = os.path.abspath(os.fsencode(place)), b""
        while identity(existing) is None and os.path.dirname(existing) != existing:
            existing, part = os.path.split(existing)
            below = os.path.join(part, below) if below else part
        there = identity(existing)
        if there is not None:
            found[there] = f"{option} {place}", below
    return found


def load_table(path: str) -> double_byte.Table:
    """The table at `path` (a regular file of at most TABLE_LIMIT bytes); a
    UsageError where there is none to be had."""
    data = read_limited(os.fsencode(path), TABLE_LIMIT, "table")
    try:
        return double_byte.Table(data)
    except double_byte.NoMarkerLineError:
        raise UsageError(f"{path}: no marker line ^$^ with entries after it "
                         "(b5_norm prints \"Net ^$^.\")") from None
    except double_byte.TooManyEntriesError:
        raise UsageError(f"{path}: more than 300 entries (b5_norm stops with 201)") from None
