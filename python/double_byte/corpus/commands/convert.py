"""corpus convert: each file triaged and written as UTF-8 below OUT, in the
same tree; a record of each in OUT/manifest.jsonl."""

import collections
import hashlib
import os
import time

from double_byte.corpus import engines, manifest, outputs, runner
from double_byte.corpus.commands.normalize import load_table
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import Source, check_one_output_each, check_places, corpus_files
from double_byte.corpus.streams import console

NAME = "convert"
HELP = "each file triaged and written as UTF-8 below OUT, with a manifest"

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

# The manifest is written whole now and then during a run, for --resume
# after a run that could not write it at its end.
CHECKPOINT_SECONDS = 10.0
STATUSES = ("converted", "copied", "skipped", "failed")

# A file of the corpus with the record an earlier run left of it (None),
# for --resume.
Resumed = collections.namedtuple("Resumed", Source._fields + ("previous",))


class Run(runner.Counts):
    """The counts of a run and the lines of its manifest. A file this run
    did has its own line, taken as soon as the engine has its chunk (also
    after a stop); one it did not reach keeps the line of the earlier run,
    which the next --resume checks as it checks any."""

    def __init__(self):
        super().__init__(None)
        self.unwritten = False  # the manifest could not be written

    def start(self, sources, out, previous, token):
        self.path = os.path.join(out, manifest.NAME)
        self.token = token
        self.positions = {source.name: position for position, source in enumerate(sources)}
        self.lines = [None if source.previous is None else manifest.record_line(source.previous)
                      for source in sources] if previous else [None] * len(sources)
        self.done = {}  # position -> conversion.Done
        self.written_at = time.monotonic()
        self.write_seconds = 0.0

    def add(self, results):
        super().add(results)
        for result in results:
            position = self.positions[result.value.name]
            self.lines[position] = result.value.line
            self.done[position] = result.value

    def write(self):
        """The manifest of the files so far, whole; an ending signal that
        comes meanwhile is taken after it."""
        started = time.monotonic()
        with engines.interrupts_deferred():
            manifest.write_lines(self.path, [line for line in self.lines if line is not None],
                                 self.token)
        self.written_at = time.monotonic()
        self.write_seconds = self.written_at - started

    def checkpoint(self, _result=None):
        if time.monotonic() - self.written_at > max(CHECKPOINT_SECONDS, 20 * self.write_seconds):
            self.write()
            engines.raise_if_interrupted()


def summary(run, ending=None):
    """The line that says what the run did; after a run cut short, how many
    files it did not reach."""
    done = run.done.values()
    skipped = collections.Counter(each.skipped for each in done if each.skipped is not None)
    parts = [f"{run[status]:,} {status}" for status in STATUSES]
    if skipped:
        parts[2] += " (" + ", ".join(f"{count:,} {family}"
                                     for family, count in sorted(skipped.items())) + ")"
    files = "1 file" if run.total == 1 else f"{run.total:,} files"
    line = f"{ending or NAME}: {files}: {', '.join(parts)}; " \
           f"{sum(each.irreversible for each in done):,} not reversible, " \
           f"{sum(each.replaced for each in done):,} with replacements"
    reused = sum(each.left_alone for each in done)
    if reused:
        line += f"; {reused:,} left as the earlier run made them"
    if run.not_reached:
        line += f"; {run.not_reached:,} not done (--resume carries on)"
    return line


def _previous_records(out, resume):
    path = os.path.join(out, manifest.NAME)
    if not resume or not os.path.exists(path):
        return {}
    return {record["path"]: record for record in manifest.read(path)}


def convert(paths, out, table, errors, resume, engine, run):
    """Converts each file of `paths` into the tree `out`, the counts and
    manifest lines in `run` (a Run) as they come; the manifest is written by
    the caller, after the engine has ended."""
    token = outputs.run_token()
    check_places([("--out", out)], paths, token)
    failed = []
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)))
    check_one_output_each(sources, out)
    for source in sources:
        if source.relative == manifest.NAME:
            raise UsageError(f"{os.fsdecode(source.name)} would be written over the manifest "
                             f"{os.fsdecode(os.path.join(os.fsencode(out), manifest.NAME))}")
    out = os.path.abspath(os.fsencode(out))
    existed = os.path.isdir(out)
    os.makedirs(out, exist_ok=True)
    previous = _previous_records(out, resume)
    if previous:
        sources = [Resumed(*source, previous.get(os.fsdecode(source.name)))
                   for source in sources]
    # The conversion and what it imports (threads, codecs, hashes) only for
    # a run of convert: the other commands start without them.
    from double_byte.corpus.conversion import Settings, convert_one

    digest = hashlib.sha256(table.source).hexdigest() if table is not None else None
    settings = Settings(out, table, digest, errors, token)
    run.start(sources, out, previous, token)

    def targets(chunk):
        return [os.path.join(out, source.relative) for source in chunk]

    if existed:  # what a run ended by force left
        outputs.remove_temporaries(targets(sources), None)
    task = engines.Task(convert_one, (settings,), targets, token)
    runner.run(NAME, sources, failed, task, engine, None, run, each=run.checkpoint)


def finish(run, ending=None):
    """Writes the manifest of the run and says what the run did; a manifest
    that cannot be written is named, and the run has failed."""
    try:
        run.write()
    except outputs.OutputError as error:
        console.say(os.fsencode(error.target) + b": " + error.reason.encode(errors="replace"))
        run.unwritten = True
    console.end_counter(keep=ending is None)
    console.say(summary(run, ending))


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


def run(options, closed):
    table = load_table(options.table) if options.table is not None else None
    done = Run()

    def work():
        with engines.start(options) as engine:
            convert(options.paths, options.out, table, options.errors, options.resume, engine,
                    done)

    failed = runner.summed_up(work, done, lambda ending: finish(done, ending))
    return failed or (1 if done.failures or done.unwritten else 0)
