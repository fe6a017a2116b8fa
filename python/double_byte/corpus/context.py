"""The context of one corpus run: its token (which names its temporary
files), its counts, the trees it holds (one run a tree: a lock in each,
the temporary files that runs ended by force left there cleared), and the
run of a job over the files on the engine the options choose: each file's
line to standard output in order, each file's message to standard error,
and how the run ended."""

import argparse
import collections
import dataclasses
import errno
import os
from collections.abc import Callable, Iterable, Iterator, Sequence
from types import TracebackType
from typing import Any, TypeVar

from double_byte.corpus import atomic, engines, signals
from double_byte.corpus.errors import BrokenOutput, Interrupted, RunFailed, UsageError
from double_byte.corpus.files import Source, chunks
from double_byte.corpus.streams import Lines, console
from double_byte.corpus.work import (FAILED, LEFT_ALONE, NOT_TAKEN, FileResult, GiveUp, Job,
                                     Targets, Tick, Unwritten, Work, no_tick)

S = TypeVar("S")
T = TypeVar("T")
V = TypeVar("V")


class Counts(collections.Counter[str]):
    """How many files had each outcome; `files` in the run (None until it
    starts)."""

    def __init__(self) -> None:
        super().__init__()
        self.files: int | None = None

    def add(self, results: Iterable[FileResult[Any]]) -> None:
        self.update(result.outcome for result in results)

    @property
    def failures(self) -> int:
        return self[FAILED] + self[LEFT_ALONE]

    @property
    def not_reached(self) -> int:
        return (self.files or 0) - sum(self.values())


@dataclasses.dataclass(frozen=True)
class Ending:
    """How a run that started ended: whole, stopped by a signal, or failed
    (a worker or the cluster lost)."""

    signum: int | None = None
    failure: str | None = None

    @property
    def whole(self) -> bool:
        return self.signum is None and self.failure is None

    @property
    def label(self) -> str | None:
        """What the summary of a run that did not end whole begins with."""
        if self.signum is not None:
            return f"stopped by {Interrupted(self.signum).name}"
        return None if self.failure is None else "the run failed"

    @property
    def status(self) -> int | None:
        """The exit status the ending sets (None: the command's own)."""
        if self.signum is not None:
            return 128 + self.signum
        return None if self.failure is None else 1


def in_order(completed: Iterable[tuple[int, T]]) -> Iterator[T]:
    """The results of (index, result) pairs that come in any order, in the
    order of their indexes, each as soon as all before it are there."""
    held: dict[int, T] = {}
    next_index = 0
    for index, result in completed:
        held[index] = result
        while next_index in held:
            yield held.pop(next_index)
            next_index += 1


class RunContext:
    """One run of the command `verb`: `with RunContext(...) as context:`
    starts the engine that `options` choose, which `run` ends once it has
    handed over what its workers did (or the block's end, where no run
    came); the trees the run claims are its own until the block ends. The
    run's lines go to `stdout` (None: it has none); a run that reads
    standard input does its files in this process."""

    def __init__(self, verb: str, options: argparse.Namespace,
                 stdout: Lines | None = None, *, standard_input: bool = False) -> None:
        self.verb = verb
        self.options = options
        self.stdout = stdout
        self.standard_input = standard_input
        self.token = atomic.run_token()
        self.counts = Counts()
        self.engine: engines.Engine | None = None
        self.locks: list[atomic.OutputLock] = []
        self.reserve: atomic.Reserve | None = None
        console.configure(options)

    def __enter__(self) -> "RunContext":
        self.engine = engines.start(self.options, here=self.standard_input)
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        try:
            self._end_engine(kind, error, trace)
        finally:
            if self.reserve is not None:
                self.reserve.release()
            locks, self.locks = self.locks, []
            for lock in reversed(locks):
                lock.release()

    def _end_engine(self, kind: type[BaseException] | None = None,
                    error: BaseException | None = None,
                    trace: TracebackType | None = None) -> None:
        engine, self.engine = self.engine, None
        if engine is not None:
            engine.__exit__(kind, error, trace)

    def claim(self, tree: bytes, option: str, shown: str) -> None:
        """Makes the tree `tree` (absolute; `shown` as the command line gave
        it to `option`) this run's until the context ends, made where it is
        missing: its lock held (a UsageError where another run holds it,
        which names that run), and the temporary files that runs ended by
        force left below it removed."""
        try:
            os.makedirs(tree, exist_ok=True)
            lock = atomic.OutputLock(tree, f"{self.verb} into {shown}")
        except atomic.Busy as busy:
            raise UsageError(f"{option} {shown} is in use by another run: {busy.holder}") \
                from None
        except atomic.OutputError as error:
            raise UsageError(f"{os.fsdecode(error.target)}: {error.reason}") from None
        except OSError as error:
            raise UsageError(f"{shown}: {error.strerror}") from None
        self.locks.append(lock)
        atomic.clear_temporaries(tree)

    def keep_room(self, tree: bytes, size: int) -> None:
        """Keeps `size` bytes of the disk of `tree` for the file the run
        writes at its end (write_whole takes it back where the disk is
        full)."""
        self.reserve = atomic.Reserve(tree, self.token, size)

    def work(self, job: Job[S, V], settings: S, *, targets: Targets[S] | None = None,
             unwritten: Unwritten[S, V] | None = None, given_up: GiveUp[S, V] | None = None,
             trees: Sequence[bytes] = ()) -> Work[S, V]:
        """The job over the files of this run, as the engines send it; a job
        that writes files names them (`targets`), what a file's result
        becomes when its output cannot be renamed into place (`unwritten`)
        or when the run gives up on it (`given_up`), and the trees it writes
        below (`trees`)."""
        return Work(job=job, settings=settings, token=self.token, targets=targets,
                    unwritten=unwritten, given_up=given_up, trees=tuple(trees))

    def run(self, work: Work[Any, V], sources: Sequence[Source],
            walk_failures: Sequence[tuple[bytes, str]] = (), *,
            counted: Callable[[int, FileResult[V]], None] | None = None,
            each: Callable[[FileResult[V]], None] | None = None,
            tick: Tick = no_tick, sized: bool = True) -> Ending:
        """Runs `work` over `sources` and reports each failure, those of the
        walk first. Each file's result goes to `counted` with its position
        as soon as the engine has it (also after a stop), and to `each` in
        the order of the files; `tick` is called at each step of the
        engine, results or none. The progress line counts bytes where the
        sources are `sized`. A run cut short by a signal or a failure of
        the run ends with the progress line erased, the failure named; so
        does one whose reader of standard output went with the signal (a
        pipeline ended by Ctrl-C), so that its summary still comes. The
        engine has ended, and handed over all its workers did, when it
        returns."""
        engine = self.engine
        assert engine is not None, "a run inside `with RunContext(...)`"
        self.counts.files = len(sources) + len(walk_failures)
        for name, reason in walk_failures:
            console.failure(name + b": " + reason.encode(errors="replace"))
            self.counts[FAILED] += 1
        try:
            self._over(engine, work, sources, counted=counted, each=each, tick=tick,
                       sized=sized)
        except Interrupted as stop:
            console.end_counter()
            return Ending(signum=stop.signum)
        except BrokenOutput:
            came = signals.ending_signal()
            if came is None:
                raise
            console.end_counter()
            return Ending(signum=came)
        except RunFailed as failure:
            console.end_counter()
            console.say(str(failure))
            return Ending(failure=str(failure))
        finally:
            self._end_engine()
        console.end_counter()
        return Ending()

    def _over(self, engine: engines.Engine, work: Work[Any, V], sources: Sequence[Source], *,
              counted: Callable[[int, FileResult[V]], None] | None,
              each: Callable[[FileResult[V]], None] | None, tick: Tick, sized: bool) -> None:
        pieces = chunks(sources, engine.parallelism)
        starts = [0]
        for chunk in pieces:
            starts.append(starts[-1] + len(chunk))
        done, done_bytes = 0, 0

        def count(index: int, results: list[FileResult[V]]) -> None:
            # Counted as they complete, so that the counts of a run cut short
            # hold every file done, also those whose lines wait for others.
            nonlocal done, done_bytes
            self.counts.add(results)
            done += len(results)
            done_bytes += sum(source.size for source in pieces[index][:len(results)])
            console.count()
            if counted is not None:
                for offset, result in enumerate(results):
                    counted(starts[index] + offset, result)

        console.start_counter(prints_lines=self.stdout is not None, verb=self.verb,
                              files=len(sources),
                              total_bytes=sum(source.size for source in sources) if sized
                              else None,
                              probe=lambda: (done, done_bytes + engine.in_flight()))
        for results in in_order(engine.results(work, pieces, count, tick)):
            if self.stdout is not None:
                self.stdout.write(b"".join(result.line for result in results))
            for result in results:
                if result.message is not None:
                    if result.outcome in NOT_TAKEN:
                        console.skipped(result.message)
                    elif result.outcome == FAILED:
                        console.failure(result.message)
                    else:
                        console.note(result.message)
                if each is not None:
                    each(result)

    def write_whole(self, target: bytes, data: bytes, last: bool = False) -> None:
        """Writes one file of the run's own (a manifest) whole, in its tree;
        an ending signal that comes meanwhile is taken after it. The `last`
        write of it, on a full disk, takes back the room kept for it."""
        trees = [lock.tree for lock in self.locks]
        with signals.deferred():
            try:
                atomic.write_whole(target, data, self.token, trees)
            except atomic.OutputError as error:
                if not (last and error.number in (errno.ENOSPC, errno.EDQUOT) and
                        self.reserve is not None and self.reserve.held):
                    raise
                self.reserve.release()
                atomic.write_whole(target, data, self.token, trees)

    def end(self, ending: Ending, summary: str | None = None,
            whole_list: str = "above") -> int | None:
        """Says the summary of the run, where it has one, and on a terminal
        the failures again, with where their `whole_list` is; the exit status
        that its ending sets (None for a run that ended whole)."""
        if summary is not None:
            console.say(summary)
        console.repeat_failures(whole_list)
        return ending.status
