"""The work of a run as the engines see it: a job over each file of a chunk,
the files it writes committed together at the chunk's end.

A command's job is a function `job(source, settings, batch)` that gives the
file's FileResult and writes its outputs, if any, through `batch` (an
atomic.OutputBatch); `settings` are what every file of the run shares. The
engines send a Work (the job, its settings and the run's token) to wherever
chunks are done, and know nothing of the commands."""

import dataclasses
import os
from collections.abc import Callable, Iterable, Sequence
from typing import Any, Generic, NamedTuple, TypeVar

from double_byte.corpus import atomic, progress, signals
from double_byte.corpus.files import Source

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


def not_counted(_index: int, _results: list[FileResult[Any]]) -> None:
    """The `counted` of an engine before its run has one."""


# The files a job writes for the files of a chunk, for removing the
# temporary files of a chunk cut short.
Targets = Callable[[S, Sequence[Source]], Iterable[bytes]]


@dataclasses.dataclass(frozen=True)
class Work(Generic[S, V]):
    """A command's job over the files of a run, as the engines send it."""

    job: Job[S, V]
    settings: S
    token: bytes
    targets: Targets[S] | None = None  # None: the job writes no file
    unwritten: Unwritten[S, V] | None = None

    def remove_temporaries(self, chunks: Iterable[Sequence[Source]]) -> None:
        """Removes the temporary files that the run left for the files of
        `chunks`."""
        if self.targets is not None:
            atomic.remove_temporaries([target for chunk in chunks
                                       for target in self.targets(self.settings, chunk)],
                                      self.token)


def run_chunk(work: Work[S, V], chunk: Sequence[Source], stopped: Callable[[], bool], *,
              results: list[FileResult[V]] | None = None) -> list[FileResult[V]]:
    """The results of the job for the files of `chunk` (in `results`, if
    given, as they come), their outputs committed at the end (synced and
    renamed into place together); fewer, those of the files done, when
    `stopped()` says to stop."""
    results = [] if results is None else results
    batch = atomic.OutputBatch(work.token)
    progress.chunk_started()
    try:
        with signals.stopping_when(stopped):
            for source in chunk:
                signals.check_stop()
                batch.input(len(results))
                results.append(work.job(source, work.settings, batch))
                progress.file_done(source.size)
    except signals.Stopped:
        pass
    except BaseException:
        batch.discard()
        raise
    for position, error in batch.commit():
        if work.unwritten is not None:
            results[position] = work.unwritten(work.settings, results[position], error)
    return results


def make_folder(folder: bytes) -> None:
    """Makes the folder of an output, and those above it; an OutputError
    where it cannot."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise atomic.OutputError(os.fsencode(error.filename or folder),
                                 error.strerror or str(error)) from None
