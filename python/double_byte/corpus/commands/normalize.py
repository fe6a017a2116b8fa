"""corpus normalize: what `b5_norm FILE OUT/REL` writes, for each file that
triage calls BIG5, and with --logs its protokol.txt as LOGS/REL; each
written whole or not at all."""

import collections
import functools
import os

import double_byte
from double_byte.corpus import engines, guard, outputs, runner
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import check_one_output_each, check_places, corpus_files
from double_byte.corpus.runner import DONE, FAILED, LEFT_ALONE, FileResult
from double_byte.corpus.streams import console

NAME = "normalize"
HELP = "b5_norm FILE OUT/REL for each file that triage calls BIG5"

# What every file of a run shares: the table, the trees of the outputs and
# logs (absolute, bytes; logs None) and their names as given, whether the
# guard is off, and the token of the run's temporary files.
Job = collections.namedtuple("Job", "table out logs shown_out shown_logs force token")


def normalize_into(path, output, table):
    """b5_norm over the file at `path`, its output written to `output`;
    gives the text of its protokol.txt. (normalize_file's loop, with the
    errors of the output told apart from those of the input.)"""
    normalizer = double_byte.Normalizer(table)
    with open(path, "rb", buffering=0) as source:
        engines.check_stop()
        for piece in double_byte._normalized_pieces(normalizer, source):
            output.write(piece)
            engines.check_stop()
    return normalizer.log


def _shown(path, job):
    """An output's or log's name as the command line gave its tree."""
    for tree, shown in ((job.out, job.shown_out), (job.logs, job.shown_logs)):
        if tree is not None and path.startswith(tree + b"/"):
            return shown.rstrip(b"/") + path[len(tree):]
    return path


def _failed_output(target, reason, job):
    return FileResult(b"", FAILED, _shown(target, job) + b": " + reason.encode(errors="replace"))


def _make_folder(folder):
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise outputs.OutputError(os.fsencode(error.filename or folder), error.strerror) \
            from None


def normalize_source(source, job):
    """Normalizes one file into the output tree (and its log into the log
    tree): a FileResult with nothing to print."""
    target = os.path.join(job.out, source.relative)
    log = os.path.join(job.logs, source.relative) if job.logs is not None else None
    try:
        if not job.force:
            refused = guard.refusal(source.path)
            if refused is not None:
                return FileResult(b"", LEFT_ALONE, source.name + b": left out: "
                                  + refused.encode() + b" (--force takes it)")
        for path in filter(None, (target, log)):
            _make_folder(os.path.dirname(path))
        failed = functools.partial(_failed_output, job=job)
        with outputs.Replacements(job.token, failed) as files:
            protocol = normalize_into(source.path, files.add(target), job.table)
            if log is not None:
                files.add(log).write(protocol)
    except outputs.OutputError as error:
        return _failed_output(error.target, error.reason, job)
    except OSError as error:  # reading the file
        return FileResult(b"", FAILED, source.name + b": "
                          + (error.strerror or str(error)).encode(errors="replace"))
    return FileResult(b"", DONE, None)


def output_targets(job):
    """The outputs and logs that the files of a chunk are written to."""
    def targets(chunk):
        for source in chunk:
            yield os.path.join(job.out, source.relative)
            if job.logs is not None:
                yield os.path.join(job.logs, source.relative)
    return targets


def normalize(paths, table, out, logs, engine, force=False, counts=None):
    """Normalizes each file of `paths` into the tree `out` (and its log into
    `logs`, or None); gives the runner's Counts."""
    token = outputs.run_token()
    check_places([("--out", out)] + ([("--logs", logs)] if logs is not None else []), paths,
                 token)
    failed = []
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)))
    check_one_output_each(sources, out)
    job = Job(table, os.path.abspath(os.fsencode(out)),
              None if logs is None else os.path.abspath(os.fsencode(logs)),
              os.fsencode(out), None if logs is None else os.fsencode(logs), force, token)
    task = engines.Task(normalize_source, (job,), output_targets(job), token)
    return runner.run(NAME, sources, failed, task, engine, None, counts)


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


def summary(counts, ending=None, rest="not done"):
    """The line that says what the run left on disk; after a run cut short,
    how many files are `rest`."""
    files = "1 file" if counts.total == 1 else f"{counts.total:,} files"
    said = f"{files}: {counts[DONE]:,} written, {counts[LEFT_ALONE]:,} left alone, " \
           f"{counts[FAILED]:,} failed"
    if ending is not None:
        said = f"{ending}: {said}, {counts.not_reached:,} {rest}"
    return said


def add_arguments(parser):
    parser.add_argument("--table", default="b5_stand.txt",
                        help="the table (default: b5_stand.txt here, as b5_norm reads it)")
    parser.add_argument("--out", required=True, metavar="DIR", help="the tree of the outputs")
    parser.add_argument("--logs", metavar="DIR", help="the tree of the protokol.txt of each file")
    parser.add_argument("--force", action="store_true",
                        help="also normalize the files that enc_detect does not call BIG5")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options, closed):
    table = load_table(options.table)
    counts = runner.Counts(None)

    def work():
        with engines.start(options) as engine:
            normalize(options.paths, table, options.out, options.logs, engine, options.force,
                      counts)

    def say(ending):
        # After a failure of the run, what the workers did that did not come
        # back is not known: their outputs may stand, whole.
        console.say(summary(counts, ending,
                            "not reported" if ending == "the run failed" else "not done"))

    return runner.summed_up(work, counts, say) or (1 if counts.failures else 0)
