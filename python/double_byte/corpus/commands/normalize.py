"""corpus normalize: what `b5_norm FILE OUT/REL` writes, for each file that
triage calls BIG5, and with --logs its protokol.txt as LOGS/REL; each
written whole or not at all. A table applied to text in another encoding
would change bytes that are no BIG5 characters (a BIG5 pair lies inside the
UTF-8 bytes of many characters): those files are left alone, unless
--force."""

import argparse
import collections
import dataclasses
import os
from collections.abc import Iterator, Sequence
from typing import BinaryIO

import double_byte
from double_byte.corpus import atomic, engines, pieces, progress, signals
from double_byte.corpus.context import Counts, RunContext
from double_byte.corpus.files import (Source, avoided, check_one_output_each, check_places,
                                      load_table, open_input_stream, walk)
from double_byte.corpus.work import DONE, FAILED, LEFT_ALONE, FileResult, failed

NAME = "normalize"


@dataclasses.dataclass(frozen=True)
class Settings:
    """What every file of a run shares: the table, the trees of the outputs
    and logs (absolute; logs None) and their names as given, and whether
    files that triage does not call BIG5 are normalized too."""

    table: double_byte.Table
    out: bytes
    logs: bytes | None
    shown_out: bytes
    shown_logs: bytes | None
    force: bool


def refusal(source: BinaryIO) -> tuple[str, str] | None:
    """None for a file (open as `source`, read from its start and left
    there) that triage calls BIG5; otherwise the family triage gives it, and
    why it is left out."""
    found = pieces.triaged(source, lambda _: progress.beat())
    source.seek(0)
    if found.family == double_byte.Family.BIG5:
        return None
    return found.family.value, f"triage says {found.family} ({found.reason}), not BIG5"


def normalize_into(source: BinaryIO, output: atomic.AtomicFile,
                   table: double_byte.Table) -> bytes:
    """b5_norm over the file open as `source`, its output written to
    `output`; gives the text of its protokol.txt. (normalize_file's loop,
    with the errors of the output told apart from those of the input.)"""
    normalizer = double_byte.Normalizer(table)
    signals.check_stop()
    for piece in double_byte._normalized_pieces(normalizer, source):
        output.write(piece)
        progress.read(len(piece))
        signals.check_stop()
    return normalizer.log


def _shown(path: bytes, settings: Settings) -> bytes:
    """An output's or log's name as the command line gave its tree."""
    for tree, shown in ((settings.out, settings.shown_out),
                        (settings.logs, settings.shown_logs)):
        if tree is not None and shown is not None and path.startswith(tree + b"/"):
            return shown.rstrip(b"/") + path[len(tree):]
    return path


def _failed_output(error: atomic.OutputError, settings: Settings) -> FileResult[str]:
    return FileResult(FAILED, message=_shown(error.target, settings) + b": "
                      + error.reason.encode(errors="replace"))


def unwritten(settings: Settings, _result: FileResult[str],
              error: atomic.OutputError) -> FileResult[str]:
    """A file whose output or log could not be renamed into place."""
    return _failed_output(error, settings)


def normalize_job(source: Source, settings: Settings,
                  batch: atomic.OutputBatch) -> FileResult[str]:
    """Normalizes one file into the output tree (and its log into the log
    tree): a result with nothing to print; for a file left alone, its
    family."""
    target = os.path.join(settings.out, source.relative)
    log = os.path.join(settings.logs, source.relative) if settings.logs is not None else None
    try:
        stream, _ = open_input_stream(source)
    except OSError as error:
        return failed(source, error)
    with stream:
        try:
            if not settings.force:
                refused = refusal(stream)
                if refused is not None:
                    family, why = refused
                    return FileResult(LEFT_ALONE, message=source.name + b": left out: "
                                      + why.encode() + b" (--force takes it)", value=family)
            with batch.writing():
                output = batch.add(target)
                logged = batch.add(log) if log is not None else None
                protocol = normalize_into(stream, output, settings.table)
                if logged is not None:
                    logged.write(protocol)
        except atomic.OutputError as error:
            return _failed_output(error, settings)
        except OSError as error:  # reading the file
            return failed(source, error)
    return FileResult(DONE)


def normalize_targets(settings: Settings, chunk: Sequence[Source]) -> Iterator[bytes]:
    """The outputs and logs that the files of a chunk are written to."""
    for source in chunk:
        yield os.path.join(settings.out, source.relative)
        if settings.logs is not None:
            yield os.path.join(settings.logs, source.relative)


def summary(counts: Counts, left_alone: collections.Counter[str], ending: str | None = None,
            rest: str = "not done") -> str:
    """The line that says what the run left on disk, the files left alone
    counted by family; after a run cut short, how many files are `rest`."""
    files = "1 file" if counts.files == 1 else f"{counts.files:,} files"
    families = ", ".join(f"{count:,} {family}" for family, count in sorted(left_alone.items()))
    said = f"{files}: {counts[DONE]:,} written, {counts[LEFT_ALONE]:,} left alone" \
           f"{f' ({families})' if families else ''}, {counts[FAILED]:,} failed"
    if ending is not None:
        said = f"{ending}: {said}, {counts.not_reached:,} {rest}"
    return said


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--table", default="b5_stand.txt",
                        help="the table (default: b5_stand.txt here, as b5_norm reads it)")
    parser.add_argument("--out", required=True, metavar="DIR", help="the tree of the outputs")
    parser.add_argument("--logs", metavar="DIR", help="the tree of the protokol.txt of each file")
    parser.add_argument("--force", action="store_true",
                        help="also normalize the files that enc_detect does not call BIG5")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options: argparse.Namespace, _closed: set[int]) -> int:
    table = load_table(options.table)
    out, logs = options.out, options.logs
    with RunContext(NAME, options) as context:
        places = [("--out", out)] + ([("--logs", logs)] if logs is not None else [])
        check_places(places, options.paths, context.token)
        sources, walk_failures = walk(options.paths, avoid=avoided(places))
        check_one_output_each(sources, out)
        settings = Settings(table=table, out=os.path.abspath(os.fsencode(out)),
                            logs=None if logs is None else os.path.abspath(os.fsencode(logs)),
                            shown_out=os.fsencode(out),
                            shown_logs=None if logs is None else os.fsencode(logs),
                            force=options.force)
        trees = [settings.out] + ([settings.logs] if settings.logs is not None else [])
        for tree, (option, shown) in zip(trees, places):
            context.claim(tree, option, shown)
        work = context.work(normalize_job, settings, targets=normalize_targets,
                            unwritten=unwritten, trees=trees)
        left_alone: collections.Counter[str] = collections.Counter()

        def tally(result: FileResult[str]) -> None:
            if result.outcome == LEFT_ALONE and result.value is not None:
                left_alone[result.value] += 1

        ending = context.run(work, sources, walk_failures, each=tally)
    # After a failure of the run, what the workers did that did not come back
    # is not known: their outputs may stand, whole.
    rest = "not reported" if ending.failure is not None else "not done"
    status = context.end(ending, summary(context.counts, left_alone, ending.label, rest))
    return status or (1 if context.counts.failures else 0)
