"""corpus report: one HTML page of a corpus, from a convert manifest (or
the JSON Lines of corpus triage) or from the triage of the files
themselves."""

import importlib.util
import os

from double_byte.corpus import engines, manifest, outputs, report_page, runner
from double_byte.corpus.commands import triage
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import corpus_files
from double_byte.corpus.runner import DONE, FAILED, FileResult
from double_byte.corpus.streams import console

NAME = "report"
HELP = "an HTML page of a manifest (OUT/manifest.jsonl) or of the files' triage"


def report_source(source):
    """The FileResult of one file: its triage record (the fields of corpus
    triage) as its value."""
    try:
        fields = triage.fields_of(source)
    except OSError as error:
        reason = error.strerror or str(error)
        return FileResult(b"", FAILED, source.name + b": " + reason.encode(errors="replace"),
                          {"path": os.fsdecode(source.name), "status": "failed",
                           "detail": reason})
    return FileResult(b"", DONE, None,
                      dict(zip(triage.FIELDS, fields)))


def triaged(paths, engine):
    """The triage records of the files of `paths`, in order, and the number
    of files and directories that could not be read."""
    failed = []
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)),
                           sizes=False)
    records = []
    task = engines.Task(report_source, (), None, outputs.run_token())
    counts = runner.run(NAME, sources, failed, task, engine, None,
                        each=lambda result: records.append(result.value))
    return records, counts[FAILED]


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
        with engines.start(engine_options) as engine:
            records, failures = triaged(paths, engine)
        title = title or f"Corpus report: {' '.join(paths)}"
    text = report_page.page(records, title)
    target = os.path.abspath(os.fsencode(output))
    try:
        with outputs.Replacements(outputs.run_token()) as files:
            files.add(target).write(text.encode("utf-8"))
    except outputs.OutputError as error:
        console.say(os.fsencode(error.target) + b": " + error.reason.encode(errors="replace"))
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


def run(options, closed):
    return report(options.paths, options.output, options.title, options)
