"""The chunks of a run on the workers of a Dask cluster.

The address is checked before anything else (a malformed one is a usage
error), and a scheduler that refuses the connection fails the run at once.
Chunks go out a bounded number at a time, each with all it needs (the
table's bytes among them), so that a worker that joins late can take any;
a worker lost mid-chunk has its chunk done again by Dask. While it waits the
run watches the cluster: a scheduler lost, or no worker for
--worker-timeout seconds, ends it with one line. A run that stops early
tells the workers to stop its chunks at their next step, cancels those not
under way, waits a few seconds for those under way to send what they did,
and removes what temporary files remain.

A chunk on a worker drops what it did at its next step once the scheduler
no longer wants it (the command has gone: killed, it cannot tell the
workers), so that nothing is written for a run that is over. A chunk whose
work makes no progress for the stall timeout (the command asks the workers
how far each chunk has come) is given up on its worker, which drops it if
its read ever returns, and sent again without the file at hand, as in a
pool; the worker's thread stays with the read that waits."""

import collections
import logging
import os
import queue
import socket
import time
from collections.abc import Iterator, Sequence
from types import TracebackType
from typing import Any

from double_byte.corpus import progress, signals
from double_byte.corpus.errors import RunFailed, UsageError
from double_byte.corpus.files import Source
from double_byte.corpus.streams import console
from double_byte.corpus.work import (END_WAIT, Counted, FileResult, Stalls, Tick, Work,
                                     not_counted, run_chunk)

# How long the scheduler may be out of reach before the run ends.
SCHEDULER_GRACE = 2.0
# The schemes whose addresses are HOST:PORT over TCP.
_TCP_SCHEMES = {"tcp", "tls", "ws", "wss"}
_POLL = 0.25
# How often the command asks the workers how far their chunks have come.
_WATCH_EVERY = 1.0

Chunk = tuple[int, Sequence[Source]]


def _chunk_on_worker(work: Work[Any, Any], chunk: Sequence[Source], index: int,
                     given_up: dict[int, str]) -> list[FileResult[Any]]:
    """A chunk on a worker: it stops at its next step when the run says so,
    or when the worker closes (it has lost the scheduler); it is dropped
    there when the scheduler no longer wants it (its client has gone, or
    gave it up)."""
    from distributed import get_worker
    from distributed.core import Status
    from distributed.worker import thread_state

    worker = get_worker()
    key = getattr(thread_state, "key", None)
    ending = {Status.closing, Status.closing_gracefully, Status.closed, Status.failed}

    def unwanted() -> bool:
        if key is None:
            return False
        if signals.chunk_abandoned(key):
            return True
        state = getattr(worker, "state", None)
        task = state.tasks.get(key) if state is not None else None
        return state is not None and (task is None or task.state in ("cancelled", "released",
                                                                      "forgotten"))

    with progress.task_cells(work.token, index, str(key)):
        return run_chunk(work, chunk,
                         lambda: signals.run_stopped(work.token) or worker.status in ending,
                         given_up=given_up, abandoned=unwanted)


def check_address(address: str) -> tuple[str, str | None, int | None]:
    """(scheme, host, port) of a scheduler's address; host and port None for
    a scheme that has none. A malformed address is a UsageError."""
    try:
        from distributed.comm.addressing import parse_address, parse_host_port
        from distributed.comm.registry import get_backend
    except ImportError:
        raise UsageError("--scheduler needs dask.distributed (Debian: python3-distributed)") \
            from None
    try:
        scheme, location = parse_address(address)
        get_backend(scheme)
        if scheme not in _TCP_SCHEMES:
            return scheme, None, None
        host, port = parse_host_port(location)
        if not host or not 0 < int(port) < 65536:
            raise ValueError("a host and a port from 1 to 65535 are needed")
    except (ValueError, TypeError) as error:
        raise UsageError(f"--scheduler {address}: not a scheduler's address: {error} "
                         "(for example tcp://HOST:8786)") from None
    return scheme, host, int(port)


class Cluster:
    """The chunks on the workers of the scheduler at `address`."""

    def __init__(self, address: str, worker_timeout: float, stall_timeout: float = 60.0) -> None:
        self.address = address
        self.worker_timeout = worker_timeout
        self.stalls = Stalls(stall_timeout)
        # (beats, file at hand, when the beats last changed) of each task
        # under way, by its key, as the workers last said.
        self.seen: dict[str, tuple[int, int, float]] = {}
        self.watched = 0.0
        self.client: Any = None
        self.futures: dict[Any, Chunk] = {}
        self.completed: queue.SimpleQueue[Any] = queue.SimpleQueue()  # futures, as they are done
        self.work: Work[Any, Any] | None = None
        self.counted: Counted = not_counted
        _, host, port = check_address(address)
        if host is not None and port is not None:
            # A refused connection is known at once; Dask would retry it
            # until its time-out.
            try:
                socket.create_connection((host, port), timeout=SCHEDULER_GRACE).close()
            except OSError as error:
                raise RunFailed(f"no Dask scheduler at {address}: "
                                f"{error.strerror or error}") from None
        from distributed import Client
        # The client's own account of a lost connection is a traceback on
        # standard error; the run says it in one line.
        for name in ("distributed", "tornado", "asyncio"):
            quiet = logging.getLogger(name)
            quiet.handlers[:] = [logging.NullHandler()]
            quiet.propagate = False
        try:
            self.client = Client(address, timeout="10s", set_as_default=False)
        except (OSError, TimeoutError) as error:
            raise RunFailed(f"no Dask scheduler at {address}: {error}") from None
        threads = self.client.sync(self.client.scheduler.ncores, callback_timeout=SCHEDULER_GRACE)
        self.workers = set(threads)
        self.parallelism = max(1, sum(threads.values()))

    def results(self, work: Work[Any, Any], chunks: Sequence[Sequence[Source]],
                counted: Counted, tick: Tick) -> Iterator[tuple[int, list[FileResult[Any]]]]:
        self.work, self.counted = work, counted
        pending: collections.deque[Chunk] = collections.deque(enumerate(chunks))
        watch = _Watch(self)
        while pending or self.futures:
            # A step that a signal does not cut short, within the client.
            with signals.deferred():
                done = self._step(work, pending, watch)
                done += self._watch_stalls(pending)
            signals.raise_if_interrupted()
            tick()
            yield from done
        # A worker lost mid-chunk (Dask did its chunk again) may have left a
        # temporary file.
        work.remove_temporaries(chunks)

    def _step(self, work: Work[Any, Any], pending: "collections.deque[Chunk]",
              watch: "_Watch") -> list[tuple[int, list[FileResult[Any]]]]:
        """Submits chunks up to the bound and takes those that come within a
        poll: the (index, results) of the chunks done."""
        limit = max(4, 2 * watch.threads)
        while pending and len(self.futures) < limit:
            index, chunk = pending.popleft()
            future = self.client.submit(_chunk_on_worker, work, chunk, index,
                                        self.stalls.of(index), pure=False)
            self.futures[future] = index, chunk
            future.add_done_callback(self.completed.put)
        try:
            ready = [self.completed.get(timeout=_POLL)]
            while not self.completed.empty():
                ready.append(self.completed.get())
        except queue.Empty:
            ready = []
        done: list[tuple[int, list[FileResult[Any]]]] = []
        again = []
        for future in ready:
            if future not in self.futures:  # given up (it stalled): cancelled since
                continue
            index, chunk = self.futures[future]
            results = self._result(future, chunk)
            if results is None:
                again.append(future)
                continue
            del self.futures[future]
            if len(results) < len(chunk):
                # Its worker closed mid-chunk (it lost the scheduler): the
                # chunk goes out again, whole.
                pending.appendleft((index, chunk))
                continue
            self.counted(index, results)
            done.append((index, results))
        watch.check()
        for future in again:  # asked for again after a poll, once it is done anew
            future.add_done_callback(self.completed.put)
        return done

    def _watch_stalls(self, pending: "collections.deque[Chunk]"
                      ) -> list[tuple[int, list[FileResult[Any]]]]:
        """Asks the workers how far their chunks have come, now and then;
        gives up (on its worker) each chunk that has made no progress for the
        stall timeout, and sends it again without what Stalls gives up: the
        (index, results) of a chunk given up whole."""
        now = time.monotonic()
        if now - self.watched < _WATCH_EVERY or not self.futures:
            return []
        self.watched = now
        assert self.work is not None
        try:
            told = self.client.run(progress.tasks_of, self.work.token)
        except Exception:  # a worker gone meanwhile: the next time
            return []
        under_way: dict[str, tuple[int, int, int]] = {}
        for tasks in told.values():
            under_way.update(tasks)
        for key in list(self.seen):
            if key not in under_way:
                del self.seen[key]
        futures = {future.key: future for future in self.futures}
        stalled = []
        for key, (_, beats, at) in under_way.items():
            last = self.seen.get(key)
            if last is None or last[0] != beats:
                self.seen[key] = beats, at, now
            elif now - last[2] >= self.stalls.timeout and key in futures:
                stalled.append((futures[key], self.seen.pop(key)[1]))
        done = []
        for future, at in stalled:
            index = self.futures[future][0]
            given_up = self._give_up(future, at, pending)
            if given_up is not None:
                self.counted(index, given_up)
                done.append((index, given_up))
        return done

    def _give_up(self, future: Any, at: int, pending: "collections.deque[Chunk]"
                 ) -> list[FileResult[Any]] | None:
        index, chunk = self.futures.pop(future)
        assert self.work is not None
        try:
            self.client.run(signals.abandon_chunk, future.key)
            self.client.cancel([future])
        except Exception:
            pass
        self.work.remove_temporaries([chunk])
        given_up = self.stalls.stalled(self.work, index, chunk, at=at,
                                       who="a Dask worker", ended="its chunk given up there")
        if given_up is None:
            pending.appendleft((index, chunk))
        return given_up

    def _result(self, future: Any,
                chunk: Sequence[Source]) -> list[FileResult[Any]] | None:
        """The results of a chunk whose future is done; None while they are
        not to be had (its worker lost before it handed them over: Dask does
        the chunk again)."""
        first = os.fsdecode(chunk[0].name)
        if future.status == "finished":
            try:
                results: list[FileResult[Any]] = future.result(timeout=_POLL)
                return results
            except Exception:
                if self.client.status != "running":
                    raise RunFailed(f"lost the Dask scheduler at {self.address}") from None
                return None
        if future.status == "cancelled":
            if self.client.status != "running":
                raise RunFailed(f"lost the Dask scheduler at {self.address}")
            raise RunFailed(f"the Dask scheduler at {self.address} dropped the work of the "
                            f"{len(chunk)} files from {first}")
        if future.status == "error":
            error = future.exception(timeout=_POLL)
            raise RunFailed(f"the work of the {len(chunk)} files from {first} failed on the "
                            f"cluster: {type(error).__name__}: {error}")
        return None

    def _stop(self) -> None:
        """Stops the run's work on the cluster: the chunks under way stop at
        their next step and what they did goes to `counted`; the others
        are cancelled, and the temporary files of those cut short removed."""
        client, self.client = self.client, None
        if client is None:
            return
        if self.futures and client.status == "running":
            try:
                assert self.work is not None
                client.sync(client._run, signals.stop_run, self.work.token,
                            callback_timeout=SCHEDULER_GRACE)
                # Those under way on a worker, and those done whose results the
                # client has not heard of yet.
                processing = client.sync(client.scheduler.processing,
                                         callback_timeout=SCHEDULER_GRACE)
                held = client.sync(client.scheduler.who_has,
                                   keys=[future.key for future in self.futures],
                                   callback_timeout=SCHEDULER_GRACE)
                under_way = {key for keys in processing.values() for key in keys}
                under_way.update(key for key, workers in held.items() if workers)
                client.cancel([future for future in self.futures
                               if future.key not in under_way and future.status != "finished"])
                deadline = time.monotonic() + END_WAIT
                for future in list(self.futures):
                    if future.key not in under_way and future.status != "finished":
                        continue
                    try:
                        results = future.result(timeout=max(0.1, deadline - time.monotonic()))
                    except Exception:  # failed, or not done in time: cut short
                        continue
                    index, _ = self.futures.pop(future)
                    if results:
                        self.counted(index, results)
            except Exception:  # the scheduler is gone as well
                pass
            try:
                client.cancel(list(self.futures))
            except Exception:
                pass
        if self.futures and self.work is not None:
            self.work.remove_temporaries([chunk for _, chunk in self.futures.values()])
        self.futures = {}
        try:
            client.close(timeout=SCHEDULER_GRACE)
        except Exception:
            pass

    def in_flight(self) -> int:
        return 0  # a Dask worker's count stays there: the line moves by chunks

    def __enter__(self) -> "Cluster":
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        self._stop()


class _Watch:
    """The state of the cluster, checked while the run waits: the scheduler
    in reach, and a worker within --worker-timeout."""

    def __init__(self, cluster: Cluster) -> None:
        self.cluster = cluster
        self.threads = cluster.parallelism
        self.workers = cluster.workers
        self.lost_workers = False
        self.unreachable_since: float | None = None
        self.no_worker_since: float | None = None
        self.last = 0.0

    def check(self) -> None:
        now = time.monotonic()
        if now - self.last < _POLL:
            return
        self.last = now
        client = self.cluster.client
        try:
            if client.status != "running":
                raise OSError(client.status)
            threads = client.sync(client.scheduler.ncores, callback_timeout=SCHEDULER_GRACE)
        except Exception:
            if self.unreachable_since is None:
                self.unreachable_since = now
            elif now - self.unreachable_since >= SCHEDULER_GRACE:
                raise RunFailed(f"lost the Dask scheduler at {self.cluster.address}") from None
            return
        self.unreachable_since = None
        workers = set(threads)
        if self.workers - workers:
            self.lost_workers = True
        self.workers = workers
        self.threads = max(1, sum(threads.values()))
        if workers:
            self.no_worker_since = None
        elif self.no_worker_since is None:
            self.no_worker_since = now
            if self.lost_workers:
                console.note(f"every Dask worker of {self.cluster.address} is lost; waiting "
                            f"{self.cluster.worker_timeout:g} s for one")
        elif now - self.no_worker_since >= self.cluster.worker_timeout:
            raise RunFailed(f"no Dask worker at {self.cluster.address} for "
                            f"{self.cluster.worker_timeout:g} s")
