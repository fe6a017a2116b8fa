"""corpus report: one HTML page of a corpus, from a convert manifest or
from the triage of the files themselves."""

import importlib.util
import os
import sys

from double_byte.corpus import engines, manifest, outputs, report_page
from double_byte.corpus.conversion import triage_record
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import chunks, corpus_files
from double_byte.corpus.progress import Progress

NAME = "report"
HELP = "an HTML page of a manifest (OUT/manifest.jsonl) or of the files' triage"


def report_chunk(chunk):
    return [triage_record(source) for source in chunk]


def triaged(paths, engine):
    """The triage records of the files of `paths`, in order, and the
    number of files and directories that could not be read."""
    failed = []
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)))
    progress = Progress("report", len(sources), prints_lines=False)
    for name, reason in failed:
        progress.message(name, reason)
    records, count, position = [], len(failed), 0
    work = chunks(sources, engines.parallelism(engine))
    for results in engines.run_chunks(report_chunk, work, (), engine, progress):
        for record, reason in results:
            records.append(record)
            if reason is not None:
                progress.message(sources[position].name, reason)
                count += 1
            position += 1
    progress.end()
    return records, count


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
