"""The work of a run as the engines see it: a job over each file of a chunk,
the files it writes committed together at the chunk's end.

A command's job is a function `job(source, settings, batch)` that gives the
file's FileResult and writes its outputs, if any, through `batch` (an
atomic.OutputBatch); `settings` are what every file of the run shares. The
engines send a Work (the job, its settings and the run's token) to wherever
chunks are done, and know nothing of the commands."""

import collections
import dataclasses
import os
from collections.abc import Callable, Iterable, Sequence
from typing import Any, Generic, NamedTuple, TypeVar

from double_byte.corpus import atomic, progress, signals
from double_byte.corpus.files import Source
from double_byte.corpus.streams import console

# The outcomes of the commands that have no statuses of their own.
DONE = "done"
LEFT_ALONE = "left alone"
FAILED = "failed"
# Convert's statuses of a file that it does not decode (no text, or no
# mapping reads it): copied as it is, or left out.
CARRIED = "carried"
SKIPPED = "skipped"
# The outcomes of files that a command does not take by design: counted in
# its summary, named one by one only with --verbose.
NOT_TAKEN = frozenset({LEFT_ALONE, CARRIED, SKIPPED})

V = TypeVar("V")
S = TypeVar("S")

# How long a run waits for its workers to end, once told to.
END_WAIT = 5.0


class FileResult(NamedTuple, Generic[V]):
    """What the job gives for one file: its outcome, the bytes for standard
    output (in the order of the files), the message for standard error
    (after "corpus: "; None), and what else the command keeps of the file."""

    outcome: str
    line: bytes = b""
    message: bytes | None = None
    value: V | None = None


def failed(source: Source, error: OSError) -> FileResult[V]:
    """The result of a file that could not be read, named with the reason."""
    return FileResult(FAILED, message=source.name + b": "
                      + (error.strerror or str(error)).encode(errors="replace"))


Job = Callable[[Source, S, atomic.OutputBatch], FileResult[V]]
# What a file's result becomes when one of its outputs could not be renamed
# into place at the chunk's end: from the settings, the result and the
# failure.
Unwritten = Callable[[S, FileResult[V], atomic.OutputError], FileResult[V]]
# Hears of the results of a chunk (its index) as soon as the engine has them.
Counted = Callable[[int, list[FileResult[Any]]], None]
# Called by the engines at each step of their loop, results or none: the
# run's checkpoints on a timer.
Tick = Callable[[], None]


def not_counted(_index: int, _results: list[FileResult[Any]]) -> None:
    """The `counted` of an engine before its run has one."""


def no_tick() -> None:
    """The `tick` of a run that keeps nothing on a timer."""


# The files a job writes for the files of a chunk, for removing the
# temporary files of a chunk cut short.
Targets = Callable[[S, Sequence[Source]], Iterable[bytes]]
# What a file's result is when the run gives up on it (it stalled): from
# the settings, the file, why, and the batch of its chunk (None where no
# chunk is under way), through which its older output may be removed.
GiveUp = Callable[[S, Source, str, "atomic.OutputBatch | None"], FileResult[V]]


@dataclasses.dataclass(frozen=True)
class Work(Generic[S, V]):
    """A command's job over the files of a run, as the engines send it."""

    job: Job[S, V]
    settings: S
    token: bytes
    targets: Targets[S] | None = None  # None: the job writes no file
    unwritten: Unwritten[S, V] | None = None
    given_up: GiveUp[S, V] | None = None
    # The trees the job writes below (OUT, LOGS): each file reached from its
    # tree one folder at a time, no link followed.
    trees: tuple[bytes, ...] = ()

    def give_up(self, source: Source, reason: str,
                batch: atomic.OutputBatch | None) -> FileResult[V]:
        """The result of a file the run gave up on (it stalled)."""
        if self.given_up is not None:
            return self.given_up(self.settings, source, reason, batch)
        return FileResult(FAILED, message=source.name + b": " + reason.encode())

    def remove_temporaries(self, chunks: Iterable[Sequence[Source]]) -> None:
        """Removes the temporary files that the run left for the files of
        `chunks`."""
        if self.targets is not None:
            atomic.remove_temporaries([target for chunk in chunks
                                       for target in self.targets(self.settings, chunk)],
                                      self.token, self.trees)


class Stalls:
    """What an engine gives up of a chunk whose worker made no progress for
    `timeout` seconds, the worker ended: the first time, the file at hand
    (none where it stalled between files or renaming them into place); the
    second, that file and those after it (or all); the third, the whole
    chunk, in the command."""

    def __init__(self, timeout: float) -> None:
        self.timeout = timeout
        self.reason = f"stalled: no progress for {timeout:g} s"
        self.given_up: dict[int, dict[int, str]] = {}  # chunk: position: why
        self.counts: collections.Counter[int] = collections.Counter()

    def of(self, index: int) -> dict[int, str]:
        """The files of the chunk `index` given up so far."""
        return self.given_up.get(index, {})

    def stalled(self, work: "Work[Any, V]", index: int, chunk: Sequence[Source], *, at: int,
                who: str, ended: str = "ended") -> list[FileResult[V]] | None:
        """The chunk `index`, whose worker (`who`, as said) stalled at `at`
        (a position, or progress.BETWEEN or COMMITTING) and was `ended`: what
        is given up from now on is kept, and said; the results of the chunk
        where it is given up whole, else None (it is to be sent again)."""
        self.counts[index] += 1
        count = self.counts[index]
        if at >= 0:
            where = f"on {os.fsdecode(chunk[at].name)}"
            stalled = range(at, at + 1 if count == 1 else len(chunk))
        else:
            where = "renaming its files into place" if at == progress.COMMITTING else \
                "between files"
            stalled = range(0 if count > 1 else len(chunk), len(chunk))
        said = f"{who} made no progress for {self.timeout:g} s {where}: {ended}; "
        if count > 2:
            console.note(said + f"its {len(chunk)} files from {os.fsdecode(chunk[0].name)} are "
                         "given up")
            return [work.give_up(source, self.reason, None) for source in chunk]
        self.given_up.setdefault(index, {}).update(dict.fromkeys(stalled, self.reason))
        console.note(said + "its chunk is done again" + (
            "" if not stalled else " without that file" if len(stalled) == 1 else
            f" without the {len(stalled)} files from there"))
        return None


def run_chunk(work: Work[S, V], chunk: Sequence[Source], stopped: Callable[[], bool], *,
              results: list[FileResult[V]] | None = None,
              given_up: dict[int, str] | None = None,
              abandoned: Callable[[], bool] | None = None) -> list[FileResult[V]]:
    """The results of the job for the files of `chunk` (in `results`, if
    given, as they come), their outputs committed at the end (synced and
    renamed into place together); fewer, those of the files done, when
    `stopped()` says to stop; none, and nothing written, when `abandoned()`
    says no one waits for them. The files of `given_up` (position: why) are
    not read: the run gave up on them. A file that stalls here is given up
    and the chunk goes on; after the second, so are the files after it."""
    results = [] if results is None else results
    given_up = dict(given_up or {})
    batch = atomic.OutputBatch(work.token, trees=work.trees)
    progress.chunk_started()
    try:
        with signals.stopping_when(stopped, abandoned):
            for position, source in enumerate(chunk):
                signals.check_stop()
                batch.input(position)
                if position in given_up:
                    results.append(work.give_up(source, given_up[position], batch))
                    continue
                progress.file_started(position)
                try:
                    with signals.on_file():
                        result = work.job(source, work.settings, batch)
                except signals.Stalled as stall:
                    result = work.give_up(source, stall.reason, batch)
                    if any(reason == stall.reason for reason in given_up.values()):
                        given_up.update(dict.fromkeys(range(position + 1, len(chunk)),
                                                      stall.reason))
                    given_up[position] = stall.reason
                results.append(result)
                progress.file_done(source.size)
    except signals.Stopped:
        pass
    except signals.Abandoned:
        batch.discard()
        results.clear()
        return results
    except BaseException:
        batch.discard()
        raise
    progress.committing()
    try:
        for position, error in batch.commit():
            if work.unwritten is not None:
                results[position] = work.unwritten(work.settings, results[position], error)
    finally:
        batch.close()
    return results
