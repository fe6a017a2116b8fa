"""corpus convert: each file triaged and written as UTF-8 below OUT, in the
same tree; a record of each in OUT/manifest.jsonl."""

import collections
import hashlib
import os
import signal
import sys
import time

from double_byte.corpus import engines, manifest, outputs, stopping
from double_byte.corpus.commands.normalize import load_table
from double_byte.corpus.conversion import Settings, convert_chunk
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import (check_one_output_each, check_outside_inputs, chunks,
                                      corpus_files)
from double_byte.corpus.progress import Progress

NAME = "convert"
HELP = "each file triaged and written as UTF-8 below OUT, with a manifest"

# The manifest is written whole now and then during a run, for --resume
# after a run that could not write it at its end.
CHECKPOINT_SECONDS = 10.0
_ENDING = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


# What the command keeps of a file's conversion: its manifest line, made by
# the worker, and what the summary counts.
Done = collections.namedtuple("Done", "line status irreversible replaced note left_alone")


def convert_lines(chunk, settings):
    """The Done of each (source, previous record) of `chunk`."""
    return [Done(manifest.record_line(record), record["status"], record["reversible"] is False,
                 bool(record["replacements"]), note, left_alone)
            for record, note, left_alone in convert_chunk(chunk, settings)]


class Run:
    """The files of a run as they come, written to the manifest; a file not
    done yet keeps the line of an earlier run (`previous`, by position),
    which the next --resume checks as it checks any."""

    def __init__(self, sources, out, previous):
        self.sources = sources
        self.results = [None] * len(sources)
        self.previous = previous
        self.path = os.path.join(out, manifest.NAME)
        self.written_at = time.monotonic()
        self.write_seconds = 0.0

    def done(self):
        return [result for result in self.results if result is not None]

    def write(self):
        """The manifest of the files so far, with the ending signals held
        back while it is written."""
        lines = [result.line if result is not None else self.previous.get(position)
                 for position, result in enumerate(self.results)]
        started = time.monotonic()
        held = signal.pthread_sigmask(signal.SIG_BLOCK, _ENDING)
        try:
            manifest.write_lines(self.path, [line for line in lines if line is not None])
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        self.written_at = time.monotonic()
        self.write_seconds = self.written_at - started

    def checkpoint(self):
        if time.monotonic() - self.written_at > max(CHECKPOINT_SECONDS,
                                                    20 * self.write_seconds):
            self.write()


def summary(run, reused, failed_walk):
    done = run.done()
    statuses = collections.Counter(result.status for result in done)
    not_reversible = sum(result.irreversible for result in done)
    replaced = sum(result.replaced for result in done)
    parts = [f"{statuses[name]} {name}" for name in ("converted", "copied", "skipped", "failed")]
    line = f"convert: {len(done)} of {len(run.sources)} files: {', '.join(parts)}"
    if failed_walk:
        line += f"; {failed_walk} director{'y' if failed_walk == 1 else 'ies'} not read"
    line += f"; {not_reversible} not reversible, {replaced} with replacements"
    if reused:
        line += f"; {reused} left as the earlier run made them"
    return line, statuses["failed"]


def _previous_records(out, resume):
    if not resume:
        return {}
    path = os.path.join(out, manifest.NAME)
    if not os.path.exists(path):
        return {}
    return {record["path"]: record for record in manifest.read(path)}


def convert(paths, out, table, errors, resume, engine):
    """Converts each file of `paths` into the tree `out`; the exit status."""
    check_outside_inputs("--out", out, paths)
    if os.path.exists(out) and not os.path.isdir(out):
        raise UsageError(f"--out {out} is not a directory")
    failed_walk = []
    sources = corpus_files(paths, lambda name, reason: failed_walk.append((name, reason)))
    check_one_output_each(sources, out)
    for source in sources:
        if source.relative == manifest.NAME:
            raise UsageError(f"{os.fsdecode(source.name)} would be written over the manifest "
                             f"{os.fsdecode(os.path.join(os.fsencode(out), manifest.NAME))}")
    out = os.path.abspath(os.fsencode(out))
    os.makedirs(out, exist_ok=True)
    digest = hashlib.sha256(table.source).hexdigest() if table is not None else None
    settings = Settings(out, table, digest, errors)
    previous = _previous_records(out, resume)
    targets = [os.path.join(out, source.relative) for source in sources]
    outputs.remove_leftovers(targets)

    progress = Progress("convert", len(sources), prints_lines=False)
    for name, reason in failed_walk:
        progress.message(name, reason)
    work = [[(source, previous.get(os.fsdecode(source.name))) for source in chunk]
            for chunk in chunks(sources, engines.parallelism(engine))]
    names = [os.fsdecode(source.name) for source in sources]
    run = Run(sources, out, {position: manifest.record_line(previous[name])
                             for position, name in enumerate(names) if name in previous})
    reused, position, status = 0, 0, None
    try:
        try:
            for results in engines.run_chunks(convert_lines, work, (settings,), engine,
                                              progress):
                for result in results:
                    run.results[position] = result
                    reused += result.left_alone
                    if result.note is not None:
                        progress.message(sources[position].name, result.note)
                    position += 1
                run.checkpoint()
        finally:
            progress.end()
            # What a worker ended by force left (a pool's worker ends its
            # files' temporary files itself, unless the run stops), and the
            # files so far.
            if position < len(sources) or not isinstance(engine, int):
                outputs.remove_leftovers(targets)
            run.write()
    except OSError as error:  # the manifest not written
        where = os.fsdecode(error.filename) + ": " if error.filename else ""
        print(f"corpus: {where}{error.strerror}", file=sys.stderr)
        status = 1
    except (KeyboardInterrupt, stopping.Stopped) as stop:
        status = stopping.status_of(stop)
    except (UsageError, ConnectionError):
        raise
    except Exception as error:  # a worker lost, or a task that could not run there
        print(f"corpus: the run failed: {type(error).__name__}: {error}", file=sys.stderr)
        status = 1
    line, failures = summary(run, reused, len(failed_walk))
    if position < len(sources):
        line += "; --resume carries on"
    print(line, file=sys.stderr)
    if status is None:
        status = 1 if failures or failed_walk else 0
    return status


def add_arguments(parser):
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="the tree of the UTF-8 outputs and manifest.jsonl")
    parser.add_argument("--table", metavar="FILE",
                        help="normalize BIG5 files with this table (as b5_norm) before decoding")
    parser.add_argument("--errors", choices=("strict", "replace"), default="strict",
                        help="strict: a file that does not decode is not converted (the "
                             "default); replace: U+FFFD for what does not decode, counted")
    parser.add_argument("--resume", action="store_true",
                        help="leave alone each file whose record in the manifest still holds")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options):
    engines.check_options(options)
    table = load_table(options.table) if options.table is not None else None
    with stopping.ending_signals():
        try:
            engine = engines.start(options)
            try:
                return convert(options.paths, options.out, table, options.errors,
                               options.resume, engine)
            finally:
                engines.close(engine)
        except (KeyboardInterrupt, stopping.Stopped) as stop:
            return stopping.status_of(stop)
