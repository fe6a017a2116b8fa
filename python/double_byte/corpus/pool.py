"""The chunks of a run in a pool of processes on this machine.

Each worker process is sent one chunk at a time through a pipe of its own
and answers with its results, so that no more than one chunk a worker is in
flight. A worker that dies (killed, out of memory) is replaced and its chunk
done again once, its temporary files removed first; a chunk that loses its
worker twice ends the run. When the run stops early the workers at work
are told to stop (SIGUSR1: each stops at the next step of its chunk, drops
its temporary file and sends the results of the files it finished), and those that have not ended
after a few seconds are killed; then the command removes any temporary file
of their chunks that is left. A worker ignores SIGINT (a Ctrl-C reaches the
whole process group: the command decides) and ends with the command's
process if that ends first.

A worker whose chunk makes no progress (no byte read or written) for the
stall timeout, stopped or waiting on a read that never returns, is killed
and replaced, and its chunk sent again with the file at hand given up (the
second time, that file and those after it: a chunk costs at most two
timeouts); the run goes on."""

import collections
import multiprocessing
import multiprocessing.connection
import multiprocessing.context
import os
import signal
import sys
import time
from collections.abc import Iterator, Sequence
from multiprocessing.connection import Connection
from types import TracebackType
from typing import Any

from double_byte.corpus import progress, signals
from double_byte.corpus.errors import RunFailed
from double_byte.corpus.files import Source
from double_byte.corpus.streams import console
from double_byte.corpus.work import (END_WAIT, Counted, FileResult, Stalls, Tick, Work,
                                     not_counted, run_chunk)

# How long the command waits for its workers before it looks at a signal.
_WAKE = 0.1

Chunk = tuple[int, Sequence[Source]]
Reply = tuple[int, "list[FileResult[Any]] | None", "str | None"]


def _context() -> multiprocessing.context.BaseContext:
    return multiprocessing.get_context("fork" if sys.platform.startswith("linux") else "spawn")


def _serve(connection: Connection, parent: int, cells: Any, slot: int) -> None:
    """A worker's life: chunks in, results out, until told to end. STOP
    (the run is stopping) ends the chunk at its next step (between files, or
    between the pieces of a file), the results of the files done sent as
    they are; SIGTERM and SIGHUP end the worker at once, and the command
    removes what temporary file that leaves."""
    signals.serve_as_pool_worker()
    progress.serve_slot(cells, slot)
    if os.getppid() != parent:
        return
    while True:
        try:
            message = connection.recv()
        except (EOFError, OSError):
            return
        if message is None:
            return
        index, work, chunk, given_up = message
        reply: Reply
        try:
            reply = index, run_chunk(work, chunk, signals.stop_requested,
                                     given_up=given_up), None
        except Exception as error:  # a fault of the work itself: the run ends with it
            reply = index, None, f"{type(error).__name__}: {error}"
        try:
            connection.send(reply)
        except OSError:
            return
        if signals.end_after_reply():
            return


class _Worker:
    def __init__(self, context: multiprocessing.context.BaseContext, cells: Any,
                 slot: int) -> None:
        self.connection, child_end = context.Pipe()
        # The worker counts what it has read of its chunk in cells[slot].
        self.cells, self.slot = cells, slot
        self.process = context.Process(  # type: ignore[attr-defined]
            target=_serve, args=(child_end, os.getpid(), cells, slot), daemon=True)
        self.process.start()
        child_end.close()
        self.chunk: Chunk | None = None  # in flight
        # The beats of its chunk as last seen, and when they last changed.
        self.beats = 0
        self.moved = time.monotonic()

    def send(self, index: int, chunk: Sequence[Source], work: Work[Any, Any],
             given_up: dict[int, str]) -> None:
        for which in range(progress.CELLS):
            self.cells[self.slot * progress.CELLS + which] = 0
        self.chunk = index, chunk
        self.beats, self.moved = 0, time.monotonic()
        try:
            self.connection.send((index, work, chunk, given_up))
        except OSError:
            pass  # it has died: its sentinel says so

    def cell(self, which: int) -> int:
        return progress.cell(self.cells, self.slot, which)

    def stalled_for(self, now: float) -> float:
        """How long its chunk has made no progress."""
        beats = self.cell(progress.BEATS)
        if beats != self.beats:
            self.beats, self.moved = beats, now
        return now - self.moved

    def how_it_ended(self) -> str:
        code = self.process.exitcode
        if code is not None and code < 0:
            return f"ended by {signal.Signals(-code).name}"
        return f"ended with status {code}"


def _tell(worker: _Worker, message: None) -> None:
    try:
        worker.connection.send(message)
    except OSError:
        pass  # it has ended


def _signal(worker: _Worker, signum: int) -> bool:
    try:
        os.kill(worker.process.pid, signum)
    except ProcessLookupError:
        return False
    return True


class Pool:
    """The chunks in `processes` worker processes."""

    def __init__(self, processes: int, stall_timeout: float = 60.0) -> None:
        self.processes = processes
        self.parallelism = processes
        self.context = _context()
        # How far each worker has come with its chunk, shared with the workers.
        self.cells = self.context.RawArray("q", processes * progress.CELLS)
        self.workers: list[_Worker] = []
        self.work: Work[Any, Any] | None = None
        self.counted: Counted = not_counted
        # The chunks of the run: waiting, and how often each lost its worker.
        self.pending: collections.deque[Chunk] = collections.deque()
        self.losses: collections.Counter[int] = collections.Counter()
        # The files of the chunks that stalled, given up.
        self.stalls = Stalls(stall_timeout)

    def results(self, work: Work[Any, Any], chunks: Sequence[Sequence[Source]],
                counted: Counted, tick: Tick) -> Iterator[tuple[int, list[FileResult[Any]]]]:
        self.work, self.counted = work, counted
        self.pending = collections.deque(enumerate(chunks))
        idle = []
        for _ in range(min(self.processes, len(chunks))):
            idle.append(self._start_worker())
        busy: dict[Any, _Worker] = {}
        while self.pending or busy:
            # A step that a signal does not cut short: a message half sent
            # or half read would leave a worker that never answers.
            with signals.deferred():
                done = self._step(work, idle, busy)
            signals.raise_if_interrupted()
            tick()
            yield from done
        self._end(gently=True)

    def _step(self, work: Work[Any, Any], idle: list[_Worker],
              busy: dict[Any, _Worker]) -> list[tuple[int, list[FileResult[Any]]]]:
        """Sends chunks to the idle workers and takes the answers that come
        within a moment: the (index, results) of the chunks done."""
        pending = self.pending
        while idle and pending:
            worker = idle.pop()
            index, chunk = pending.popleft()
            worker.send(index, chunk, work, self.stalls.of(index))
            busy[worker.connection] = worker
        waited = list(busy) + [worker.process.sentinel for worker in busy.values()]
        ready = set(multiprocessing.connection.wait(waited, _WAKE))
        done = []
        for connection, worker in list(busy.items()):
            reply = None
            if connection in ready:
                try:
                    reply = connection.recv()
                except (EOFError, OSError):  # it has died
                    pass
            elif worker.process.sentinel not in ready:
                if worker.stalled_for(time.monotonic()) >= self.stalls.timeout:
                    del busy[connection]
                    assert worker.chunk is not None
                    index = worker.chunk[0]
                    given_up = self._stalled(worker)
                    if given_up is not None:
                        self.counted(index, given_up)
                        done.append((index, given_up))
                    if pending:
                        idle.append(self._start_worker())
                continue
            del busy[connection]
            if reply is None:
                self._lost(worker)
                if pending:
                    idle.append(self._start_worker())
                continue
            index, results, failure = reply
            if failure is not None or results is None:
                raise RunFailed(f"a worker process failed: {failure}")
            assert worker.chunk is not None
            if len(results) < len(worker.chunk[1]):  # told to stop by another
                worker.process.terminate()
                self._lost(worker)
                if pending:
                    idle.append(self._start_worker())
                continue
            worker.chunk = None
            idle.append(worker)
            self.counted(index, results)
            done.append((index, results))
        return done

    def in_flight(self) -> int:
        return sum(worker.cell(progress.BYTES) for worker in list(self.workers)
                   if worker.chunk is not None)

    def _start_worker(self) -> _Worker:
        taken = {worker.slot for worker in self.workers}
        slot = next(slot for slot in range(self.processes) if slot not in taken)
        worker = _Worker(self.context, self.cells, slot)
        self.workers.append(worker)
        return worker

    def _lost(self, worker: _Worker) -> None:
        """A worker died with a chunk: the chunk is done again, once."""
        worker.process.join()
        self.workers.remove(worker)
        assert worker.chunk is not None and self.work is not None
        index, chunk = worker.chunk
        self.work.remove_temporaries([chunk])
        self.losses[index] += 1
        first = os.fsdecode(chunk[0].name)
        if self.losses[index] > 1:
            raise RunFailed(f"worker process {worker.process.pid} {worker.how_it_ended()}, the "
                            f"second to die on the {len(chunk)} files from {first}")
        console.note(f"worker process {worker.process.pid} {worker.how_it_ended()}; its "
                    f"{len(chunk)} files from {first} are done again")
        self.pending.appendleft((index, chunk))

    def _stalled(self, worker: _Worker) -> list[FileResult[Any]] | None:
        """A worker whose chunk made no progress: killed (it may be stopped,
        or wait on a read that never returns), and its chunk sent again
        without what Stalls gives up; the results of a chunk given up
        whole."""
        assert worker.chunk is not None and self.work is not None
        index, chunk = worker.chunk
        at = worker.cell(progress.AT)
        worker.process.kill()
        worker.process.join()
        self.workers.remove(worker)
        self.work.remove_temporaries([chunk])
        given_up = self.stalls.stalled(self.work, index, chunk, at=at,
                                       who=f"worker process {worker.process.pid}")
        if given_up is None:
            self.pending.appendleft((index, chunk))
        return given_up

    def _end(self, gently: bool) -> None:
        """Ends every worker. At the end of the run each is told to end; a
        run that stops early tells those at work to stop (STOP), and
        hands what they send to `counted`. Those still at work after
        END_WAIT get SIGTERM (one that is renaming its files into place ends
        after that, and sends what it renamed), and SIGKILL after END_WAIT
        more."""
        at_work: dict[Any, _Worker] = {}
        cut_short = []  # chunks stopped at work: what a signal caught is removed
        for worker in self.workers:
            if worker.chunk is None or gently:
                _tell(worker, None)
            elif _signal(worker, signals.STOP):
                at_work[worker.connection] = worker
                cut_short.append(worker.chunk[1])
        self._hear_out(at_work)
        for worker in at_work.values():
            _signal(worker, signal.SIGTERM)
        self._hear_out(at_work)
        for worker in self.workers:
            worker.process.join(END_WAIT if worker.process.is_alive() else None)
        for worker in self.workers:
            if worker.process.is_alive():
                worker.process.kill()
                worker.process.join()
            worker.connection.close()
        self.workers = []
        if cut_short and self.work is not None:
            self.work.remove_temporaries(cut_short)

    def _hear_out(self, at_work: dict[Any, _Worker]) -> None:
        """Takes what the workers of `at_work` send within END_WAIT, each
        told to end once it has sent; those that send nothing or end stay or
        leave `at_work`."""
        deadline = time.monotonic() + END_WAIT
        while at_work and time.monotonic() < deadline:
            waited = list(at_work) + [worker.process.sentinel for worker in at_work.values()]
            ready = multiprocessing.connection.wait(waited, deadline - time.monotonic())
            for connection, worker in list(at_work.items()):
                if connection in ready:
                    try:
                        index, results, _ = connection.recv()
                        worker.chunk = None
                        if results:
                            self.counted(index, results)
                    except (EOFError, OSError):
                        pass
                    _tell(worker, None)
                elif worker.process.sentinel not in ready:
                    continue
                del at_work[connection]

    def __enter__(self) -> "Pool":
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        if self.workers:
            self._end(gently=False)
