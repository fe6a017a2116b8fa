"""corpus report: one HTML page of a corpus, from a convert manifest (or
the JSON Lines of corpus triage) or from the triage of the files
themselves."""

import importlib.util
import os
import sys

import double_byte
from double_byte.corpus import engines, manifest, outputs, report_page, runner
from double_byte.corpus.commands import triage
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import corpus_files

NAME = "report"
HELP = "an HTML page of a manifest (OUT/manifest.jsonl) or of the files' triage"


def report_one(source):
    """(b"", None or the reason the file could not be read, its triage
    record: the fields of corpus triage)."""
    try:
        found = double_byte.triage_file(source.path)
    except OSError as error:
        return b"", error.strerror, {"path": os.fsdecode(source.name), "status": "failed",
                                     "detail": error.strerror}
    return b"", None, dict(zip(triage.FIELDS, triage.record(source.name, found)))


def report_chunk(chunk):
    return [report_one(source) for source in chunk]


def triaged(paths, engine):
    """The triage records of the files of `paths`, in order, and the number
    of files and directories that could not be read."""
    failed = []
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)),
                           sizes=False)
    records = []
    failures = runner.run("report", sources, failed, report_chunk, (), engine, None,
                          each=lambda result: records.append(result[2]))
    return records, failures


def is_manifest(paths):
    """Whether the PATHs name a manifest: one regular file named *.jsonl."""
    return len(paths) == 1 and os.path.isfile(paths[0]) and \
        os.fsencode(paths[0]).endswith(b".jsonl")


def report(paths, output, title, engine_options):
    """Writes the page; the exit status."""
    if os.path.isdir(output):
        raise UsageError(f"-o {output} is a directory")
    if importlib.util.find_spec("matplotlib") is None:
        raise UsageError("report needs matplotlib (Debian: python3-matplotlib)")
    if is_manifest(paths):
        records, failures = manifest.read(os.fsencode(paths[0])), 0
        title = title or f"Corpus report: {paths[0]}"
    else:
        engine = engines.start(engine_options)
        try:
            records, failures = triaged(paths, engine)
        finally:
            engines.close(engine)
        title = title or f"Corpus report: {' '.join(paths)}"
    text = report_page.page(records, title)
    target = os.path.abspath(os.fsencode(output))
    try:
        with outputs.whole(target) as sink:
            sink.write(text.encode("utf-8"))
    except OSError as error:
        print(f"corpus: {os.fsdecode(error.filename or target)}: {error.strerror}",
              file=sys.stderr)
        return 1
    return 1 if failures else 0


def add_arguments(parser):
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="the HTML page to write")
    parser.add_argument("--title", help="the page's heading (default: what it reports on)")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help="a manifest (one file named *.jsonl), or files and directories "
                             "to triage")


def run(options):
    engines.check_options(options)
    return report(options.paths, options.output, options.title, options)
