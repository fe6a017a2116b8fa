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
process if that ends first."""

import collections
import ctypes
import multiprocessing
import multiprocessing.connection
import os
import signal
import sys
import time

from double_byte.corpus import engines, outputs
from double_byte.corpus.errors import RunFailed
from double_byte.corpus.streams import console

_PR_SET_PDEATHSIG = 1
# How long the command waits for its workers before it looks at a signal.
_WAKE = 0.1


def _context():
    if sys.platform.startswith("linux"):
        return multiprocessing.get_context("fork")
    return multiprocessing.get_context("spawn")


# The run is stopping: a worker stops at the next step of its chunk and
# sends what it has done.
_STOP = getattr(signal, "SIGUSR1", signal.SIGTERM)  # (Windows has no SIGUSR1)


_stop_requested = False
_end_after_reply = False


def _end_worker(signum, _frame):
    global _stop_requested, _end_after_reply
    if outputs.committing():
        # Renaming its files into place: it ends once it has said which.
        _stop_requested = _end_after_reply = True
        return
    sys.exit(128 + signum)


def _stop_soon(_signum, _frame):
    global _stop_requested
    _stop_requested = True


def _stopping():
    return _stop_requested


def _serve(connection, parent):
    """A worker's life: chunks in, results out, until told to end. SIGUSR1
    (the run is stopping) ends the chunk at its next step (between files, or
    between the pieces of a file), the results of the files done sent as
    they are; SIGTERM and SIGHUP end the worker at once, and the command
    removes what temporary file that leaves."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for signum in (signal.SIGTERM, getattr(signal, "SIGHUP", signal.SIGTERM)):
        signal.signal(signum, _end_worker)
    signal.signal(_STOP, _stop_soon)
    if sys.platform.startswith("linux"):
        ctypes.CDLL(None).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        return
    while True:
        try:
            message = connection.recv()
        except (EOFError, OSError):
            return
        if message is None:
            return
        index, each, chunk, extra = message
        try:
            reply = index, engines.run_chunk(each, chunk, extra, _stopping), None
        except Exception as error:  # a fault of the work itself: the run ends with it
            reply = index, None, f"{type(error).__name__}: {error}"
        try:
            connection.send(reply)
        except OSError:
            return
        if _end_after_reply:
            return


class _Worker:
    def __init__(self, context):
        self.connection, child_end = context.Pipe()
        self.process = context.Process(target=_serve, args=(child_end, os.getpid()),
                                       daemon=True)
        self.process.start()
        child_end.close()
        self.chunk = None  # (index, chunk) in flight

    def send(self, index, chunk, task):
        self.chunk = index, chunk
        try:
            self.connection.send((index, task.each, chunk, task.extra))
        except OSError:
            pass  # it has died: its sentinel says so

    def how_it_ended(self):
        code = self.process.exitcode
        if code is not None and code < 0:
            return f"ended by {signal.Signals(-code).name}"
        return f"ended with status {code}"


def _tell(worker, message):
    try:
        worker.connection.send(message)
    except OSError:
        pass  # it has ended


def _signal(worker, signum):
    try:
        os.kill(worker.process.pid, signum)
    except ProcessLookupError:
        return False
    return True


class Pool:
    """The chunks in `processes` worker processes."""

    count = None

    def __init__(self, processes):
        self.processes = processes
        self.parallelism = processes
        self.context = _context()
        self.workers = []
        self.task = None

    def results(self, work, task):
        self.task = task
        pending = collections.deque(enumerate(work))
        losses = collections.Counter()
        idle = []
        for _ in range(min(self.processes, len(work))):
            idle.append(self._start_worker())
        busy = {}
        while pending or busy:
            # A step that a signal does not cut short: a message half sent
            # or half read would leave a worker that never answers.
            with engines.interrupts_deferred():
                done = self._step(task, pending, idle, busy, losses)
            engines.raise_if_interrupted()
            yield from done
        self._end(gently=True)

    def _step(self, task, pending, idle, busy, losses):
        """Sends chunks to the idle workers and takes the answers that come
        within a moment: the (index, results) of the chunks done."""
        while idle and pending:
            worker = idle.pop()
            worker.send(*pending.popleft(), task)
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
                continue
            del busy[connection]
            if reply is None:
                self._lost(worker, pending, losses)
                if pending:
                    idle.append(self._start_worker())
                continue
            index, results, failure = reply
            if failure is not None:
                raise RunFailed(f"a worker process failed: {failure}")
            if len(results) < len(worker.chunk[1]):  # told to stop by another
                worker.process.terminate()
                self._lost(worker, pending, losses)
                if pending:
                    idle.append(self._start_worker())
                continue
            worker.chunk = None
            idle.append(worker)
            engines.count(self, results)
            done.append((index, results))
        return done

    def _start_worker(self):
        worker = _Worker(self.context)
        self.workers.append(worker)
        return worker

    def _lost(self, worker, pending, losses):
        """A worker died with a chunk: the chunk is done again, once."""
        worker.process.join()
        self.workers.remove(worker)
        index, chunk = worker.chunk
        engines.remove_temporaries(self.task, [chunk])
        losses[index] += 1
        first = os.fsdecode(chunk[0].name)
        if losses[index] > 1:
            raise RunFailed(f"worker process {worker.process.pid} {worker.how_it_ended()}, the "
                            f"second to die on the {len(chunk)} files from {first}")
        console.say(f"worker process {worker.process.pid} {worker.how_it_ended()}; its "
                    f"{len(chunk)} files from {first} are done again")
        pending.appendleft((index, chunk))

    def _end(self, gently):
        """Ends every worker. At the end of the run each is told to end; a
        run that stops early tells those at work to stop (SIGUSR1), and
        hands what they send to `count`. Those still at work after
        END_WAIT get SIGTERM (one that is renaming its files into place ends
        after that, and sends what it renamed), and SIGKILL after END_WAIT
        more."""
        at_work = {}
        cut_short = []  # chunks stopped at work: what a signal caught is removed
        for worker in self.workers:
            if worker.chunk is None or gently:
                _tell(worker, None)
            elif _signal(worker, _STOP):
                at_work[worker.connection] = worker
                cut_short.append(worker.chunk[1])
        self._hear_out(at_work)
        for worker in at_work.values():
            _signal(worker, signal.SIGTERM)
        self._hear_out(at_work)
        for worker in self.workers:
            worker.process.join(engines.END_WAIT if worker.process.is_alive() else None)
        for worker in self.workers:
            if worker.process.is_alive():
                worker.process.kill()
                worker.process.join()
            worker.connection.close()
        self.workers = []
        if cut_short and self.task is not None:
            engines.remove_temporaries(self.task, cut_short)

    def _hear_out(self, at_work):
        """Takes what the workers of `at_work` send within END_WAIT, each
        told to end once it has sent; those that send nothing or end stay or
        leave `at_work`."""
        deadline = time.monotonic() + engines.END_WAIT
        while at_work and time.monotonic() < deadline:
            waited = list(at_work) + [worker.process.sentinel for worker in at_work.values()]
            ready = multiprocessing.connection.wait(waited, deadline - time.monotonic())
            for connection, worker in list(at_work.items()):
                if connection in ready:
                    try:
                        _, results, _ = connection.recv()
                        worker.chunk = None
                        if results:
                            engines.count(self, results)
                    except (EOFError, OSError):
                        pass
                    _tell(worker, None)
                elif worker.process.sentinel not in ready:
                    continue
                del at_work[connection]

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if self.workers:
            self._end(gently=False)
        return False
