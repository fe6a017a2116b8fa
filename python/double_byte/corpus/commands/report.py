"""corpus report: one HTML page of a corpus, from a convert manifest (or
the JSON Lines of corpus triage) or from the triage of the files
themselves."""

import argparse
import importlib.util
import os

from double_byte.corpus import atomic, engines, manifest, report_page
from double_byte.corpus.commands import triage
from double_byte.corpus.context import Ending, RunContext
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import Source, walk
from double_byte.corpus.streams import console
from double_byte.corpus.work import DONE, FAILED, FileResult

NAME = "report"


def report_job(source: Source, _settings: None,
               _batch: atomic.OutputBatch) -> FileResult[manifest.Record]:
    """One file's triage record (the fields of corpus triage)."""
    try:
        fields = triage.fields_of(source)
    except OSError as error:
        reason = error.strerror or str(error)
        return FileResult(FAILED, message=source.name + b": " + reason.encode(errors="replace"),
                          value={"path": os.fsdecode(source.name), "status": "failed",
                                 "detail": reason})
    return FileResult(DONE, value=dict(zip(triage.FIELDS, fields)))


def triaged(context: RunContext, paths: list[str]) -> tuple[list[manifest.Record], Ending]:
    """The triage records of the files of `paths`, in order, and how the
    run ended."""
    records: list[manifest.Record] = []

    def keep(result: FileResult[manifest.Record]) -> None:
        assert result.value is not None
        records.append(result.value)

    sources, walk_failures = walk(paths, sizes=False)
    return records, context.run(context.work(report_job, None), sources, walk_failures, each=keep)


def is_manifest(paths: list[str]) -> bool:
    """Whether the PATHs name a manifest: one regular file named *.jsonl."""
    return len(paths) == 1 and os.path.isfile(paths[0]) and \
        os.fsencode(paths[0]).endswith(b".jsonl")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="the HTML page to write")
    parser.add_argument("--title", help="the page's heading (default: what it reports on)")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help="a manifest (one file named *.jsonl), or files and directories "
                             "to triage")


def run(options: argparse.Namespace, _closed: set[int]) -> int:
    if os.path.isdir(options.output):
        raise UsageError(f"-o {options.output} is a directory")
    if importlib.util.find_spec("matplotlib") is None:
        raise UsageError("report needs matplotlib (Debian: python3-matplotlib)")
    failures = 0
    if is_manifest(options.paths):
        records = manifest.read(os.fsencode(options.paths[0]))
        title = options.title or f"Corpus report: {options.paths[0]}"
    else:
        with RunContext(NAME, options) as context:
            records, ending = triaged(context, options.paths)
        if not ending.whole:
            return context.end(ending) or 1
        failures = context.counts[FAILED]
        title = options.title or f"Corpus report: {' '.join(options.paths)}"
    text = report_page.page(records, title)
    target = os.path.abspath(os.fsencode(options.output))
    try:
        atomic.write_whole(target, text.encode("utf-8"), atomic.run_token())
    except atomic.OutputError as error:
        console.failure(error.target + b": " + error.reason.encode(errors="replace"))
        return 1
    return 1 if failures else 0
