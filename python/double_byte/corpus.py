"""enc_detect and b5_norm over a whole corpus, in a pool of processes or on a
Dask cluster, with the programs' own results in the order of the files.

    python3 -m double_byte.corpus detect [OPTIONS] PATH...
    python3 -m double_byte.corpus normalize [OPTIONS] --out DIR [--logs DIR] PATH...

A PATH that is a directory stands for the regular files under it, as
`find -H PATH -type f | LC_ALL=C sort` lists them (symbolic links inside it
are not followed); any other PATH is a file name, taken as it is.

detect prints, for each file in that order, the line `enc_detect FILE`
prints. For a file that enc_detect fails on, that is its failure line
("Runtime error 002 at 0001:0002." for a missing file, 005 when access is
denied, 100 at 0001:0003 for an empty file), with the file's name and the
reason on standard error.

normalize writes, for each file, the output of `b5_norm FILE DIR/REL`, where
REL is the file's path below the PATH it was found under (a file given as a
PATH: its last part), and with --logs the protokol.txt of that run as
LOGS/REL. The table is b5_stand.txt in the current directory, as b5_norm
reads it, or --table. b5_norm's progress lines are not written.

Work goes out in chunks of files, to --workers processes (the CPUs; 1 runs
in this process) or, with --scheduler ADDRESS, to the workers of the Dask
cluster at ADDRESS, which must see the files under the same names (a shared
file system) and have this module. A counter of the files done goes to
standard error when it is a terminal.

Exit status: 0 when every file went well, 1 when any failed (or the run
itself did), 2 for a usage error (also an unreadable or invalid table, and
an output directory that lies inside an input).
"""

import argparse
import collections
import concurrent.futures
import errno
import os
import sys
import time

import double_byte

# A chunk holds at most this many files, or this many bytes of them; fewer
# when the corpus is small, so that every worker gets several chunks.
CHUNK_FILES = 256
CHUNK_BYTES = 32 << 20
CHUNKS_PER_WORKER = 4

# enc_detect's failure places: opening its input, and the first read (where
# an empty file fails).
_OPEN_PLACE = "0001:0002"
_READ_PLACE = "0001:0003"

# The failure codes of the programs' host for the errors of opening and
# reading a file; any other error is a general failure (162).
_FAILURE_CODES = {
    errno.ENOENT: 2, errno.ENOTDIR: 3, errno.ENAMETOOLONG: 3, errno.ELOOP: 3,
    errno.EMFILE: 4, errno.ENFILE: 4, errno.EACCES: 5, errno.EPERM: 5, errno.EISDIR: 5,
    errno.ETXTBSY: 5, errno.EBADF: 6, errno.ENOMEM: 8, errno.ENXIO: 152, errno.ENODEV: 152,
}
_GENERAL_FAILURE = 162
_READ_FAULT = 161


class UsageError(Exception):
    """A command line or table that no run can start from (exit status 2)."""


# ---- the files of a corpus ------------------------------------------------------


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
            sources.append(Source(name, os.path.join(here, name), relative, size))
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


# ---- the work of one chunk, done in a worker --------------------------------------


def _failure_code(error, path):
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


def detect_one(name, path):
    """(the line enc_detect prints for the file `name`, opened at `path`;
    None, or the reason it failed)."""
    try:
        return double_byte.detect_file(path).report_line(name), None
    except double_byte.EmptyInputError:
        return f"Runtime error 100 at {_READ_PLACE}.\r\n".encode(), "empty file"
    except double_byte.CheckFailedError as failure:
        return f"Runtime error {failure.code:03d} at {failure.place}.\r\n".encode(), str(failure)
    except OSError as error:
        # Opening names the file in its error, a failed read does not.
        place = _OPEN_PLACE if error.filename is not None else _READ_PLACE
        code = _failure_code(error, path)
        return f"Runtime error {code:03d} at {place}.\r\n".encode(), error.strerror


def detect_chunk(chunk):
    return [detect_one(source.name, source.path) for source in chunk]


def normalize_one(source, table, out, logs):
    """Normalizes one file into `out` (and its log into `logs`, which may be
    None): (b"", as nothing is printed; None, or the reason it failed)."""
    target = os.path.join(out, source.relative)
    try:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        done = double_byte.normalize_file(source.path, target, table)
        if logs is not None:
            log = os.path.join(logs, source.relative)
            os.makedirs(os.path.dirname(log), exist_ok=True)
            with open(log, "wb") as stream:
                stream.write(done.log)
    except (OSError, ValueError) as error:
        return b"", getattr(error, "strerror", None) or str(error)
    return b"", None


def normalize_chunk(chunk, table, out, logs):
    return [normalize_one(source, table, out, logs) for source in chunk]


# ---- running the chunks -----------------------------------------------------------


class Progress:
    """A counter of the files done on standard error, when it is a terminal
    (and standard output, if the lines go there, is not: they show the
    progress themselves); the messages of failures go there too, above it."""

    def __init__(self, verb, total, prints_lines):
        self.stream = sys.stderr
        self.shown = self.stream.isatty() and not (prints_lines and sys.stdout.isatty())
        self.verb, self.total, self.done, self.last = verb, total, 0, 0.0

    def _draw(self):
        self.stream.write(f"\r{self.verb}: {self.done:,} of {self.total:,} files")
        self.stream.flush()

    def advance(self, count):
        self.done += count
        now = time.monotonic()
        if self.shown and (now - self.last >= 0.1 or self.done == self.total):
            self.last = now
            self._draw()

    def message(self, name, reason):
        if self.shown:
            self.stream.write("\r\x1b[K")
        self.stream.flush()
        sys.stderr.buffer.write(b"corpus: " + os.fsencode(name) + b": "
                                + reason.encode(errors="replace") + b"\n")
        sys.stderr.buffer.flush()
        if self.shown:
            self._draw()

    def end(self):
        if self.shown and self.total:
            self.stream.write("\n")
            self.stream.flush()


def _in_order(completed):
    """The results of (index, result) pairs that come in any order, in the
    order of their indexes, each as soon as all before it are there."""
    held, next_index = {}, 0
    for index, result in completed:
        held[index] = result
        while next_index in held:
            yield held.pop(next_index)
            next_index += 1


def run_chunks(function, work, extra, engine, progress):
    """The results of function(chunk, *extra) for each chunk of `work`, in
    order. `engine` is the number of processes (1: in this process) or a
    dask.distributed Client."""
    def counted(completed):
        for index, result in completed:
            progress.advance(len(work[index]))
            yield index, result

    if engine == 1:
        return (result for _, result in counted((index, function(chunk, *extra))
                                                for index, chunk in enumerate(work)))
    if isinstance(engine, int):
        return _pool_results(function, work, extra, engine, counted)
    return _dask_results(function, work, extra, engine, counted)


def _pool_results(function, work, extra, processes, counted):
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(processes, len(work)) or 1) \
            as pool:
        futures = {pool.submit(function, chunk, *extra): index for index, chunk in enumerate(work)}
        try:
            yield from _in_order(counted((futures[future], future.result())
                                         for future in concurrent.futures.as_completed(futures)))
        finally:
            for future in futures:
                future.cancel()


def _dask_results(function, work, extra, client, counted):
    from distributed import as_completed

    if extra:
        # The table once to every worker, not once a chunk.
        extra = tuple(client.scatter(value, broadcast=True)
                      if isinstance(value, double_byte.Table) else value for value in extra)
    futures = [client.submit(function, chunk, *extra, pure=False) for chunk in work]
    index = {future.key: number for number, future in enumerate(futures)}
    try:
        yield from _in_order(counted((index[future.key], result) for future, result
                                     in as_completed(futures, loop=client.loop,
                                                     with_results=True)))
    finally:
        client.cancel(futures)


def worker_count():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def connect(address):
    """A dask.distributed Client of the scheduler at `address`."""
    try:
        from distributed import Client
    except ImportError:
        raise UsageError("--scheduler needs dask.distributed (Debian: python3-distributed)") \
            from None
    try:
        return Client(address, timeout="20s", set_as_default=False)
    except (OSError, TimeoutError) as error:
        raise ConnectionError(f"no Dask scheduler at {address}: {error}") from None


def _run(verb, sources, failed, function, extra, engine, stdout):
    """Runs `function` over the chunks of `sources` and writes the lines it
    gives to `stdout` (None: it gives none) in order; reports each failure,
    and those of the walk in `failed`, with the file's name. The number of
    failures."""
    progress = Progress(verb, len(sources), prints_lines=stdout is not None)
    for name, reason in failed:
        progress.message(name, reason)
    count = len(failed)
    workers = engine if isinstance(engine, int) else max(1, sum(engine.nthreads().values()))
    work = chunks(sources, workers)
    position = 0
    for results in run_chunks(function, work, extra, engine, progress):
        if stdout is not None:
            stdout.write(b"".join(line for line, _ in results))
            stdout.flush()
        for _, reason in results:
            if reason is not None:
                count += 1
                progress.message(sources[position].name, reason)
            position += 1
    progress.end()
    return count


def detect(paths, engine, stdout=None):
    """Writes enc_detect's line for each file of `paths` to `stdout` (a binary
    stream), in order; the number of files that failed."""
    failed = []
    # The scan stops early in most files: chunks by their number alone.
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)),
                           sizes=False)
    return _run("detect", sources, failed, detect_chunk, (), engine,
                stdout or sys.stdout.buffer)


def _inside(inner, outer):
    inner, outer = os.path.realpath(inner), os.path.realpath(outer)
    return inner == outer or inner.startswith(outer.rstrip(os.sep) + os.sep)


def normalize(paths, table, out, logs, engine):
    """Normalizes each file of `paths` into the tree `out` (and its log into
    `logs`, or None); the number of files that failed."""
    places = [("--out", out)] + ([("--logs", logs)] if logs is not None else [])
    for option, place in places:
        for path in paths:
            if os.path.isdir(path) and _inside(place, path):
                raise UsageError(f"{option} {place} lies inside the input {path}")
    if logs is not None and (_inside(logs, out) or _inside(out, logs)):
        raise UsageError("--out and --logs must not lie inside each other")
    failed = []
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)))
    seen = {}
    for source in sources:
        if source.relative in seen:
            raise UsageError(f"{os.fsdecode(seen[source.relative])} and "
                             f"{os.fsdecode(source.name)} would both be written to "
                             f"{os.fsdecode(os.path.join(os.fsencode(out), source.relative))}")
        seen[source.relative] = source.name
    out = os.path.abspath(os.fsencode(out))
    logs = None if logs is None else os.path.abspath(os.fsencode(logs))
    return _run("normalize", sources, failed, normalize_chunk, (table, out, logs), engine, None)


def load_table(path):
    try:
        return double_byte.Table.from_file(path)
    except OSError as error:
        raise UsageError(f"{path}: {error.strerror}") from None
    except double_byte.NoMarkerLineError:
        raise UsageError(f"{path}: no marker line ^$^ with entries after it "
                         "(b5_norm prints \"Net ^$^.\")") from None
    except double_byte.TooManyEntriesError:
        raise UsageError(f"{path}: more than 300 entries (b5_norm stops with 201)") from None


def parser():
    top = argparse.ArgumentParser(
        prog="python3 -m double_byte.corpus",
        description="enc_detect and b5_norm over a corpus, in a pool of processes or on a "
                    "Dask cluster.")
    verbs = top.add_subparsers(dest="verb", required=True, metavar="{detect,normalize}")

    def common(verb):
        verb.add_argument("--workers", type=int, default=None,
                          help="processes of the pool (default: the CPUs; 1: no pool)")
        verb.add_argument("--scheduler", metavar="ADDRESS",
                          help="run on the Dask cluster of this scheduler (tcp://HOST:8786)")
        verb.add_argument("paths", nargs="+", metavar="PATH",
                          help="a file, or a directory of files")

    common(verbs.add_parser("detect", help="the line of enc_detect FILE for each file"))
    normal = verbs.add_parser("normalize", help="b5_norm FILE OUT/REL for each file")
    normal.add_argument("--table", default="b5_stand.txt",
                        help="the table (default: b5_stand.txt here, as b5_norm reads it)")
    normal.add_argument("--out", required=True, metavar="DIR", help="the tree of the outputs")
    normal.add_argument("--logs", metavar="DIR", help="the tree of the protokol.txt of each file")
    common(normal)
    return top


def main(argv=None):
    options = parser().parse_args(argv)
    client = None
    try:
        if options.workers is not None and options.workers < 1:
            raise UsageError("--workers must be at least 1")
        if options.scheduler and options.workers is not None:
            raise UsageError("--workers and --scheduler exclude each other")
        table = load_table(options.table) if options.verb == "normalize" else None
        engine = options.workers or worker_count()
        if options.scheduler:
            engine = client = connect(options.scheduler)
        if options.verb == "detect":
            failed = detect(options.paths, engine)
        else:
            failed = normalize(options.paths, table, options.out, options.logs, engine)
    except UsageError as error:
        print(f"corpus: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except ConnectionError as error:
        print(f"corpus: {error}", file=sys.stderr)
        return 1
    except Exception as error:  # a worker lost, or a task that could not run there
        print(f"corpus: the run failed: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
    return 1 if failed else 0


if __name__ == "__main__":
    # Run as double_byte.corpus, not __main__, so that what is sent to the
    # processes and workers names a module they can import.
    from double_byte import corpus

    sys.exit(corpus.main())
