"""The files of a corpus run: the command line's PATHs walked as
`find -H PATH -type f | LC_ALL=C sort` lists them and cut into chunks, the
output trees checked, and the table loaded."""

import os
import sys
from collections.abc import Callable, Sequence
from typing import Any, BinaryIO, NamedTuple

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


class Source(NamedTuple):
    """A file of the corpus: `name` as given or found, `path` for opening it
    from any directory (absolute), `relative` below its PATH, `size`; with
    --resume, the record an earlier run left of it (None: none); for a
    conversion, its path below the output tree where that is not `relative`
    (`output`: its names decoded to UTF-8), and why a name of it was kept as
    its bytes (`name_kept`)."""

    name: bytes
    path: bytes
    relative: bytes
    size: int
    previous: dict[str, Any] | None = None
    output: bytes | None = None
    name_kept: str | None = None

    @property
    def output_relative(self) -> bytes:
        """The file's path below the output tree."""
        return self.relative if self.output is None else self.output


class Folder(NamedTuple):
    """A directory below a PATH: `name` as found, `relative` below its PATH."""

    name: bytes
    relative: bytes


def _files_under(top: bytes, complain: Complaint, *, sizes: bool,
                 folders: list[Folder] | None) -> list[tuple[bytes, bytes, int]]:
    """(name, relative, size) of the regular files below the directory
    `top`, sorted by name as bytes; the sizes 0 unless `sizes`. The
    directories below it that could be read go to `folders`, where given."""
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
                 standard_input: bool = False,
                 folders: list[Folder] | None = None) -> list[Source]:
    """The Sources of the command line's PATHs (str or bytes), in order;
    `complain(name, reason)` hears of the directories that cannot be read.
    Without `sizes` every size is 0 (a system call a file less). With
    `standard_input`, "-" stands for it. The directories below the PATHs go
    to `folders`, where given."""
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
            found = _files_under(given, complain, sizes=sizes, folders=folders)
        else:
            try:
                size = os.stat(given).st_size if sizes else 0
            except OSError:
                size = 0
            found = [(given, os.path.basename(given.rstrip(b"/")), size)]
        for name, relative, size in found:
            # Not normalized: "a/../b" is what the file system makes of it.
            sources.append(Source(name, absolute(name), relative, size))
    return sources


def walk(paths: Sequence[str | bytes], sizes: bool = True, *,
         standard_input: bool = False,
         folders: list[Folder] | None = None) -> tuple[list[Source], list[tuple[bytes, str]]]:
    """The Sources of the command line's PATHs, and (name, reason) of each
    directory or file that could not be read on the way; the directories
    below the PATHs go to `folders`, where given."""
    failures: list[tuple[bytes, str]] = []
    sources = corpus_files(paths, lambda name, reason: failures.append((name, reason)),
                           sizes=sizes, standard_input=standard_input, folders=folders)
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


def inside(inner: str | bytes, outer: str | bytes) -> bool:
    """Whether the path `inner` is `outer` or lies below it."""
    inner, outer = os.path.realpath(os.fsdecode(inner)), os.path.realpath(os.fsdecode(outer))
    return inner == outer or inner.startswith(outer.rstrip(os.sep) + os.sep)


def check_places(places: Sequence[tuple[str, str]], paths: Sequence[str],
                 token: bytes) -> None:
    """The usage errors of the output trees `places` ((option, tree)): one
    lying inside an input (whose files it would add to the next run) or
    another tree, an input lying inside one, a tree that cannot be made or
    written."""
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
    """A UsageError when two files would be written to one place below `out`."""
    seen: dict[bytes, bytes] = {}
    for source in sources:
        if source.relative in seen:
            raise UsageError(f"{os.fsdecode(seen[source.relative])} and "
                             f"{os.fsdecode(source.name)} would both be written to "
                             f"{os.fsdecode(os.path.join(os.fsencode(out), source.relative))}")
        seen[source.relative] = source.name


def load_table(path: str) -> double_byte.Table:
    """The table at `path`; a UsageError where there is none to be had."""
    try:
        return double_byte.Table.from_file(path)
    except OSError as error:
        raise UsageError(f"{path}: {error.strerror}") from None
    except double_byte.NoMarkerLineError:
        raise UsageError(f"{path}: no marker line ^$^ with entries after it "
                         "(b5_norm prints \"Net ^$^.\")") from None
    except double_byte.TooManyEntriesError:
        raise UsageError(f"{path}: more than 300 entries (b5_norm stops with 201)") from None
