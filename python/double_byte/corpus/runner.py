"""A run of one command's work over the files of a corpus: the chunks to
the engine, each file's line to standard output in order, each file's
message to standard error, and the count of each outcome."""

import collections

from double_byte.corpus import engines
from double_byte.corpus.errors import Interrupted, RunFailed
from double_byte.corpus.files import chunks
from double_byte.corpus.streams import console

# What the work of one file gives: the bytes for standard output, its
# outcome, None or the message for standard error (after "corpus: "), and
# what else the command wants to know of it (None).
FileResult = collections.namedtuple("FileResult", "line outcome message value",
                                    defaults=(None,))
DONE = "done"
LEFT_ALONE = "left alone"
FAILED = "failed"


class Counts(collections.Counter):
    """How many files had each outcome; `total` files in the run (None
    until it starts)."""

    def __init__(self, total):
        super().__init__()
        self.total = total

    def add(self, results):
        """Counts the FileResults of a chunk, as the engine has them."""
        self.update(result.outcome for result in results)

    @property
    def failures(self):
        return self[FAILED] + self[LEFT_ALONE]

    @property
    def not_reached(self):
        return self.total - sum(self.values())


def run(verb, sources, walk_failures, task, engine, stdout, counts=None, each=None):
    """Runs `task` over the chunks of `sources` on `engine` and writes the
    lines it gives to `stdout` (None: it gives none) in order; reports each
    failure, those of the walk (`walk_failures`, (name, reason)) first, and
    hands each FileResult to `each`, where given, in order. Gives the
    Counts, which `counts` (if given) holds as the run goes, for a summary
    after a run cut short."""
    counts = counts if counts is not None else Counts(len(sources))
    counts.total = len(sources) + len(walk_failures)
    console.start_counter(prints_lines=stdout is not None)
    for name, reason in walk_failures:
        console.say(name + b": " + reason.encode(errors="replace"))
        counts[FAILED] += 1
    work = chunks(sources, engine.parallelism)
    # Counted by the engine as they complete, so that the counts of a run
    # cut short hold every file done, also those whose lines wait for others.
    engine.count = counts.add

    def counted(completed):
        done = 0
        for index, results in completed:
            done += len(work[index])
            console.count(verb, done, len(sources))
            yield index, results

    for results in engines.in_order(counted(engine.results(work, task))):
        if stdout is not None:
            stdout.write(b"".join(result.line for result in results))
        for result in results:
            if result.message is not None:
                console.say(result.message)
            if each is not None:
                each(result)
    console.end_counter(keep=True)
    return counts


def summed_up(work, counts, say):
    """Runs `work()`, a command's run whose Counts are `counts`, and has
    `say(ending)` give its last lines, once it has started (counts.total
    set): after an ending signal with ending "stopped by SIG...", and the
    signal goes on; after a failure of the run, its line, then "the run
    failed", and gives 1; at its end with None, and gives None."""
    try:
        work()
    except Interrupted as stop:
        if counts.total is not None:
            console.end_counter(keep=False)
            say(f"stopped by {stop.name}")
        raise
    except RunFailed as failure:
        if counts.total is None:
            raise
        console.end_counter(keep=False)
        console.say(str(failure))
        say("the run failed")
        return 1
    say(None)
    return None
