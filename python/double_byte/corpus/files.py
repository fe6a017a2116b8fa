"""The files of a corpus: the command line's PATHs walked as
`find -H PATH -type f | LC_ALL=C sort` lists them, and cut into chunks, one
task each."""

import collections
import os
import sys

from double_byte.corpus import outputs
from double_byte.corpus.errors import UsageError

# A chunk holds at most this many files, or this many bytes of them; fewer
# when the corpus is small, so that every worker gets several chunks.
CHUNK_FILES = 256
CHUNK_BYTES = 32 << 20
CHUNKS_PER_WORKER = 4

# A file of the corpus: `name` as given or found (bytes), `path` for opening
# it from any directory (absolute), `relative` below its PATH, `size`.
Source = collections.namedtuple("Source", "name path relative size")


def _files_under(top, complain, sizes):
    """(name, relative, size) of the regular files below the directory
    `top`, sorted by name as bytes; the sizes 0 unless `sizes`."""
    found = []
    pending = [(top, b"")]
    while pending:
        directory, relative = pending.pop()
        try:
            with os.scandir(directory) as entries:
                for entry in entries:
                    inner = relative + entry.name
                    try:
                        if entry.is_dir(follow_symlinks=False):
                            pending.append((entry.path, inner + b"/"))
                        elif entry.is_file(follow_symlinks=False):
                            size = entry.stat(follow_symlinks=False).st_size if sizes else 0
                            found.append((entry.path, inner, size))
                    except OSError as error:  # gone since the listing
                        complain(entry.path, error.strerror)
        except OSError as error:
            complain(directory, error.strerror)
    found.sort()
    return found


def corpus_files(paths, complain, sizes=True):
    """The Sources of the command line's PATHs (str or bytes), in order;
    `complain(name, reason)` hears of the directories that cannot be read.
    Without `sizes` every size is 0 (a system call a file less)."""
    here = os.getcwd().encode(sys.getfilesystemencoding(), "surrogateescape")
    if os.sep == "/":
        # os.path.join(here, name), without a call for each file.
        prefix = here if here.endswith(b"/") else here + b"/"

        def absolute(name):
            return name if name.startswith(b"/") else prefix + name
    else:
        def absolute(name):
            return os.path.join(here, name)
    sources = []
    for given in paths:
        given = os.fsencode(given)
        if os.path.isdir(given):
            found = _files_under(given, complain, sizes)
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


def chunks(sources, workers):
    """`sources` cut into runs of consecutive files for one task each."""
    per_chunk = max(1, min(CHUNK_FILES, -(-len(sources) // (workers * CHUNKS_PER_WORKER))))
    result, current, size = [], [], 0
    for source in sources:
        current.append(source)
        size += source.size
        if len(current) >= per_chunk or size >= CHUNK_BYTES:
            result.append(current)
            current, size = [], 0
    if current:
        result.append(current)
    return result


def inside(inner, outer):
    """Whether the path `inner` is `outer` or lies below it."""
    inner, outer = os.path.realpath(inner), os.path.realpath(outer)
    return inner == outer or inner.startswith(outer.rstrip(os.sep) + os.sep)


def check_places(places, paths, token):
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
        problem = outputs.check_folder(option, os.fsencode(place), token)
        if problem is not None:
            raise UsageError(problem)


def check_one_output_each(sources, out):
    """A UsageError when two files would be written to one place below `out`."""
    seen = {}
    for source in sources:
        if source.relative in seen:
            raise UsageError(f"{os.fsdecode(seen[source.relative])} and "
                             f"{os.fsdecode(source.name)} would both be written to "
                             f"{os.fsdecode(os.path.join(os.fsencode(out), source.relative))}")
        seen[source.relative] = source.name
