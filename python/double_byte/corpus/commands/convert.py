"""corpus convert: each file triaged and written as UTF-8 below OUT, in the
same tree; a record of each in OUT/manifest.jsonl."""

import argparse
import collections
import hashlib
import os
from collections.abc import Iterable

from double_byte.corpus import atomic, engines, manifest, signals
from double_byte.corpus.context import Counts, RunContext
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import (Source, check_one_output_each, check_places, load_table,
                                      walk)
from double_byte.corpus.streams import console
from double_byte.corpus.work import FileResult

NAME = "convert"

EXIT_STATUSES = """\
exit status:
  0    every file converted or copied, or not converted as it is no text
       (binary, other, undecided: each named on standard error, in the
       manifest, and counted by its reason in the summary)
  1    a file failed: it does not decode (with --errors strict), cannot be
       read, or its output cannot be written; a directory could not be
       read; the manifest could not be written; or the run itself failed
       (a worker or the cluster lost)
  2    a usage error: the command line, the table, the output tree
  128+N  stopped by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP;
       every output already written is whole, no temporary file is left,
       the manifest holds the files done, and --resume carries on"""

STATUSES = ("converted", "copied", "skipped", "failed")


def summary(counts: Counts, entries: Iterable[manifest.Entry], ending: str | None = None) -> str:
    """The line that says what the run did; after a run cut short, how many
    files it did not reach."""
    done = list(entries)
    skipped = collections.Counter(each.skipped for each in done if each.skipped is not None)
    parts = [f"{counts[status]:,} {status}" for status in STATUSES]
    if skipped:
        parts[2] += " (" + ", ".join(f"{count:,} {family}"
                                     for family, count in sorted(skipped.items())) + ")"
    files = "1 file" if counts.files == 1 else f"{counts.files:,} files"
    line = f"{ending or NAME}: {files}: {', '.join(parts)}; " \
           f"{sum(each.irreversible for each in done):,} not reversible, " \
           f"{sum(each.replaced for each in done):,} with replacements"
    reused = sum(each.reused for each in done)
    if reused:
        line += f"; {reused:,} left as the earlier run made them"
    if counts.not_reached:
        line += f"; {counts.not_reached:,} not done (--resume carries on)"
    return line


def _sources(options: argparse.Namespace, token: bytes) -> tuple[bytes, list[Source],
                                                                 list[tuple[bytes, str]]]:
    """The output tree (absolute, made), the files of the run (with the
    records of an earlier run, for --resume) and the failures of the walk;
    a UsageError where the run cannot start."""
    check_places([("--out", options.out)], options.paths, token)
    sources, walk_failures = walk(options.paths)
    check_one_output_each(sources, options.out)
    for source in sources:
        if source.relative == manifest.NAME:
            raise UsageError(f"{os.fsdecode(source.name)} would be written over the manifest "
                             f"{os.fsdecode(os.path.join(os.fsencode(options.out), manifest.NAME))}")
    out = os.path.abspath(os.fsencode(options.out))
    existed = os.path.isdir(out)
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, manifest.NAME)
    if options.resume and os.path.exists(path):
        previous = {record["path"]: record for record in manifest.read(path)}
        sources = [source._replace(previous=previous.get(os.fsdecode(source.name)))
                   for source in sources]
    if existed:  # what a run ended by force left
        atomic.remove_temporaries([os.path.join(out, source.relative) for source in sources],
                                  None)
    return out, sources, walk_failures


def add_arguments(parser: argparse.ArgumentParser) -> None:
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


def run(options: argparse.Namespace, _closed: set[int]) -> int:
    table = load_table(options.table) if options.table is not None else None
    # The conversion and what it imports (threads, codecs, hashes) only for
    # a run of convert: the other commands start without them.
    from double_byte.corpus import conversion

    with RunContext(NAME, options) as context:
        out, sources, walk_failures = _sources(options, context.token)
        settings = conversion.Settings(
            out=out, table=table, errors=options.errors,
            table_digest=hashlib.sha256(table.source).hexdigest() if table is not None else None)
        log = manifest.Log(out, [source.previous for source in sources], context.write_whole)

        def counted(position: int, result: FileResult[manifest.Entry]) -> None:
            assert result.value is not None
            log.add(position, result.value)

        def checkpoint(_result: FileResult[manifest.Entry]) -> None:
            if log.due():
                log.write()
                signals.raise_if_interrupted()

        work = context.work(conversion.convert_job, settings, targets=conversion.targets,
                            unwritten=conversion.unwritten)
        ending = context.run(work, sources, walk_failures, counted=counted, each=checkpoint)
    try:
        log.write()
        unwritten = False
    except atomic.OutputError as error:
        console.failure(error.target + b": " + error.reason.encode(errors="replace"))
        unwritten = True
    status = context.end(ending, summary(context.counts, log.entries.values(), ending.label),
                         whole_list=f"in {os.path.join(options.out, 'manifest.jsonl')} "
                         "(\"status\": \"failed\")")
    return status or (1 if context.counts.failures or unwritten else 0)
