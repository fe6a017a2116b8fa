"""Where the chunks of a run are done: in this process, in a pool of
processes (pool.py), or on a Dask cluster (cluster.py). Each engine gives
the results of the chunks as they complete, holds a bounded number of them
in flight, and when the run stops early (a signal, a failure) ends or
releases its work and removes the temporary files of the chunks it had in
flight. Each engine hands the results of every chunk to `counted` as soon
as it has them, at a step that a signal does not cut short, also those that
its workers finished while the run stopped; then it gives them, in any
order, for the lines to come out in order. A chunk whose work makes no
progress (no byte read or written) for the stall timeout has the file at
hand given up, and goes on without it."""

import argparse
import os
from collections.abc import Iterator, Sequence
from types import TracebackType
from typing import Any, Protocol

from double_byte.corpus import progress, signals
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import Source
from double_byte.corpus.work import Counted, FileResult, Tick, Work, run_chunk

# How long a file may make no progress before the run gives it up.
STALL_TIMEOUT = 60.0


class Engine(Protocol):
    """What the run context needs of an engine."""

    parallelism: int

    def results(self, work: Work[Any, Any], chunks: Sequence[Sequence[Source]],
                counted: Counted, tick: Tick) -> Iterator[tuple[int, list[FileResult[Any]]]]:
        """(index, results) of each chunk as it completes, in any order;
        `tick()` at each step of the engine's loop."""

    def in_flight(self) -> int:
        """The bytes read so far of the chunks under way (for the progress
        line; asked from another thread)."""

    def __enter__(self) -> "Engine":
        ...

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        ...


def add_options(parser: argparse.ArgumentParser) -> None:
    """The options that choose the engine, for a command that has one."""
    parser.add_argument("--workers", type=int, default=None, metavar="N",
                        help="processes of the pool (default: the CPUs; 1: no pool)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://HOST:8786)")
    parser.add_argument("--worker-timeout", type=float, default=60.0, metavar="SECONDS",
                        help="with --scheduler: how long the run waits while the cluster has "
                             "no worker (default: 60)")
    parser.add_argument("--stall-timeout", type=float, default=STALL_TIMEOUT, metavar="SECONDS",
                        help="how long a file may make no progress (no byte read or written) "
                             "before the run gives it up as stalled and goes on (default: "
                             f"{STALL_TIMEOUT:g})")


def check_options(options: argparse.Namespace) -> None:
    """The usage errors of the engine's options."""
    if options.workers is not None and options.workers < 1:
        raise UsageError("--workers must be at least 1")
    if options.scheduler and options.workers is not None:
        raise UsageError("--workers and --scheduler exclude each other")
    if not options.worker_timeout > 0:
        raise UsageError("--worker-timeout must be more than 0 seconds")
    if not 0 < options.stall_timeout < float("inf"):
        raise UsageError("--stall-timeout must be more than 0 seconds")


def start(options: argparse.Namespace, here: bool = False) -> Engine:
    """The engine the options choose, to be used as a context manager; this
    process where the run reads standard input (`here`), which only it has,
    and which may wait for its writer as long as a filter's input does (no
    stall timeout)."""
    check_options(options)
    stall = options.stall_timeout
    if here:
        if options.scheduler:
            raise UsageError("- (standard input) is read by the command itself, not on a "
                             "cluster: --scheduler cannot take it")
        return InProcess(None)
    if options.scheduler:
        from double_byte.corpus import cluster
        return cluster.Cluster(options.scheduler, options.worker_timeout, stall)
    processes = options.workers or worker_count()
    if processes == 1:
        return InProcess(stall)
    from double_byte.corpus import pool
    return pool.Pool(processes, stall)


def worker_count() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class InProcess:
    """The chunks one after another in this process. A signal stops the
    chunk at its next step; one that finds it blocked (a read that waits)
    ends it a second later wherever it is, its temporary file removed. A
    file that makes no progress for `stall_timeout` seconds is ended where
    it waits, and given up."""

    parallelism = 1

    def __init__(self, stall_timeout: float | None = STALL_TIMEOUT) -> None:
        self.running = False
        self.stall_timeout = stall_timeout  # None: none

    def in_flight(self) -> int:
        return progress.here() if self.running else 0

    def results(self, work: Work[Any, Any], chunks: Sequence[Sequence[Source]],
                counted: Counted, tick: Tick) -> Iterator[tuple[int, list[FileResult[Any]]]]:
        for index, chunk in enumerate(chunks):
            done: list[FileResult[Any]] = []
            told = False
            try:
                with signals.deferred(), signals.watching_stalls(self.stall_timeout,
                                                                  progress.beats):
                    self.running = True
                    run_chunk(work, chunk, signals.interrupted, results=done)
                    signals.disarm()  # it came to its step: no need to end it where it is
                    self.running = False
                    counted(index, done)
                    told = True
            except BaseException:
                # Cut short where it was: the files done so far are counted,
                # and a temporary file that the signal caught goes.
                self.running = False
                if signals.interrupted():
                    signals.take_interrupt()
                if not told:
                    counted(index, done)
                work.remove_temporaries([chunk])
                raise
            signals.raise_if_interrupted()
            tick()
            yield index, done

    def __enter__(self) -> "InProcess":
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        pass
