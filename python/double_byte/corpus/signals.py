"""Every signal of a corpus run, in one place.

In the command's process, SIGINT, SIGTERM and SIGHUP stop the run: the
first raises Interrupted, or waits for the end of a step that must not be
left half done (`deferred()`: a message half sent to a worker, a chunk
being renamed into place) and is raised after it (`raise_if_interrupted`).
A chunk done in the command's own process stops at its next step, and one
that does not come to a step within a second (a read that waits) is ended
where it is by SIGALRM; so is a file of it that makes no progress for the
run's stall timeout (`watching_stalls`): the file is given up, the chunk
goes on.

In any process that does chunks, the chunk under way stops between two
steps (`check_stop`) once its stop test says so; never while its files are
renamed into place (`committing()`).

A pool worker ignores SIGINT (Ctrl-C reaches the whole process group: the
command decides), stops its chunk at the next step on STOP (the run is
stopping), ends at once on SIGTERM and SIGHUP (after its renames, where it
is doing them) and ends with the command's process. A Dask worker stops
the chunks of a run once the run is marked stopped there (`stop_run`)."""

import contextlib
import ctypes
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator
from types import FrameType

from double_byte.corpus.errors import Interrupted

# (Windows has no SIGHUP.)
ENDING_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP")
                       if hasattr(signal, name))
# The run is stopping: a pool worker stops at the next step of its chunk and
# sends what it has done. (Windows has no SIGUSR1.)
STOP = getattr(signal, "SIGUSR1", signal.SIGTERM)
# How long the command's own chunk may take to come to its next step once
# told to stop.
_ALARM_SECONDS = 1.0
_PR_SET_PDEATHSIG = 1


class Stopped(BaseException):
    """The run said to stop: the chunk under way ends between two steps."""


class Abandoned(BaseException):
    """No one waits for the chunk under way (the command has gone, or gave it
    up): it ends between two steps, and what it wrote goes."""


class Stalled(BaseException):
    """The file at hand made no progress for the stall timeout: `reason`."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


class _State(threading.local):
    """What a thread knows of the chunk it is doing."""

    def __init__(self) -> None:
        super().__init__()
        self.stop_test: Callable[[], bool] | None = None
        self.abandon_test: Callable[[], bool] | None = None
        self.committing = False


class _Signals:
    """The state of the process's signals."""

    def __init__(self) -> None:
        self.thread = _State()
        self.deferring = 0  # the depth of the steps under way that are not cut short
        self.deferred: list[int] = []  # ending signals that came during one
        self.first: int | None = None  # the first ending signal that came
        self.stop_requested = False  # a pool worker's chunk is to stop
        self.end_after_reply = False  # a pool worker is to end once it has answered
        self.stopped_runs: set[bytes] = set()  # on a Dask worker: the runs told to stop
        self.abandoned: set[str] = set()  # and the keys of the chunks given up
        self.stall: str | None = None  # why the file at hand is to be given up
        self.in_file: set[int] = set()  # the threads whose job is at work on a file


_signals = _Signals()


# ---- the command's process -------------------------------------------------------

def catch_ending_signals() -> None:
    """SIGINT, SIGTERM and SIGHUP stop the run; one that the caller ignores
    (nohup, a background job) stays ignored."""
    for signum in ENDING_SIGNALS:
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, _stop)


def _stop(signum: int, _frame: FrameType | None) -> None:
    # The first ending signal stops the run; those that follow while it
    # cleans up are taken as the same request.
    for each in ENDING_SIGNALS:
        if signal.getsignal(each) is _stop:
            signal.signal(each, signal.SIG_IGN)
    if _signals.first is None:
        _signals.first = signum
    if not _signals.deferring:
        raise Interrupted(signum)
    _signals.deferred.append(signum)
    if _signals.thread.stop_test is interrupted and hasattr(signal, "setitimer"):
        signal.signal(signal.SIGALRM, _alarm)
        signal.setitimer(signal.ITIMER_REAL, _ALARM_SECONDS)


@contextlib.contextmanager
def deferred() -> Iterator[None]:
    """A step that an ending signal does not cut short: the signal is taken
    after it, by raise_if_interrupted."""
    _signals.deferring += 1
    try:
        yield
    finally:
        _signals.deferring -= 1


def interrupted() -> bool:
    """Whether an ending signal came during a step: the stop test of a chunk
    done in the command's process."""
    return bool(_signals.deferred)


def ending_signal() -> int | None:
    """The first ending signal that came to the command, if one did (a
    reader of standard output that goes with it is part of the same stop:
    Ctrl-C ends a whole pipeline)."""
    return _signals.first


def raise_if_interrupted() -> None:
    """Raises the Interrupted of an ending signal that came during a step."""
    if _signals.deferred:
        raise take_interrupt()


def take_interrupt() -> Interrupted:
    """The Interrupted of the first ending signal that came during a step,
    which is then taken; its alarm disarmed."""
    disarm()
    return Interrupted(_signals.deferred.pop(0))


def disarm() -> None:
    """The chunk came to its step: no need to end it where it is."""
    if _signals.deferred and hasattr(signal, "setitimer"):
        signal.setitimer(signal.ITIMER_REAL, 0)


def _alarm(_signum: int, _frame: FrameType | None) -> None:
    # SIGALRM in the command's process: the chunk did not come to its step
    # within a second of an ending signal, or the file at hand stalled.
    if _signals.deferred:
        raise Interrupted(_signals.deferred[0])
    stall, _signals.stall = _signals.stall, None
    if stall is not None and threading.get_ident() in _signals.in_file and \
            not _signals.thread.committing:
        raise Stalled(stall)


class _StallWatch:
    """The thread of the command's process that watches the chunk under way
    in its main thread, if any: started once, for the first chunk, and kept
    for the next ones (a thread started a chunk cost a batch of small files
    a millisecond each time)."""

    def __init__(self) -> None:
        self.changed = threading.Condition()
        # The chunk watched: its timeout, its beats and the reason it is
        # given up with; a new tuple for each chunk.
        self.chunk: tuple[float, Callable[[], int], str] | None = None
        self.thread: threading.Thread | None = None

    def start(self, timeout: float, beats: Callable[[], int], reason: str) -> None:
        with self.changed:
            self.chunk = (timeout, beats, reason)
            self.changed.notify()
            if self.thread is None:
                self.thread = threading.Thread(target=self._run, name="stall watch", daemon=True)
                self.thread.start()

    def stop(self) -> None:
        """No alarm for the chunk once this returns."""
        with self.changed:
            self.chunk = None
            self.changed.notify()

    def _run(self) -> None:
        target = threading.main_thread().ident
        assert target is not None
        with self.changed:
            while True:
                while self.chunk is None:
                    self.changed.wait()
                chunk = timeout, beats, reason = self.chunk
                seen, since = beats(), time.monotonic()
                while self.chunk is chunk:
                    self.changed.wait(min(0.25, timeout / 4))
                    if self.chunk is not chunk:
                        break
                    now, count = time.monotonic(), beats()
                    if count != seen or target not in _signals.in_file:
                        seen, since = count, now
                    elif now - since >= timeout:
                        _signals.stall = reason
                        signal.pthread_kill(target, signal.SIGALRM)
                        seen, since = count, now


_stall_watch = _StallWatch()


@contextlib.contextmanager
def watching_stalls(timeout: float | None, beats: Callable[[], int]) -> Iterator[None]:
    """The chunk done in this thread (the main thread of the command) inside
    the block: a file of it whose `beats()` stay the same for `timeout`
    seconds (None: no time is too long) is ended where it waits (Stalled, by
    SIGALRM)."""
    if timeout is None or threading.current_thread() is not threading.main_thread() or \
            not hasattr(signal, "pthread_kill"):
        yield
        return
    signal.signal(signal.SIGALRM, _alarm)
    _stall_watch.start(timeout, beats, f"stalled: no progress for {timeout:g} s")
    try:
        yield
    finally:
        _stall_watch.stop()
        _signals.stall = None


# ---- any process that does chunks -------------------------------------------------

@contextlib.contextmanager
def stopping_when(test: Callable[[], bool],
                  abandoned: Callable[[], bool] | None = None) -> Iterator[None]:
    """The chunk done in this thread inside the block stops at its next step
    once `test()` says so, and is dropped there once `abandoned()` does."""
    _signals.thread.stop_test, _signals.thread.abandon_test = test, abandoned
    try:
        yield
    finally:
        _signals.thread.stop_test = _signals.thread.abandon_test = None


def check_stop() -> None:
    """Ends the chunk under way (Stopped) where the run has said to stop, or
    drops it (Abandoned) where no one waits for it. Called between the files
    of a chunk and between the pieces of a file, never while a file is
    renamed into place: a file is either done and counted, or its temporary
    file goes."""
    state = _signals.thread
    if state.abandon_test is not None and state.abandon_test():
        raise Abandoned()
    if state.stop_test is not None and state.stop_test():
        raise Stopped()


class _OnFile:
    """The block of on_file(): a class, not a generator, for it is entered
    for every file."""

    def __enter__(self) -> None:
        self.thread = threading.get_ident()
        _signals.in_file.add(self.thread)

    def __exit__(self, *_: object) -> None:
        _signals.in_file.discard(self.thread)


def on_file() -> _OnFile:
    """A job at work on one file: where it stalls, it may be ended inside
    the block."""
    return _OnFile()


@contextlib.contextmanager
def committing() -> Iterator[None]:
    """The files of a chunk being renamed into place (a sync of a busy disk
    may take seconds): a pool worker told to end ends after it, so that what
    it renamed is told."""
    _signals.thread.committing = True
    try:
        yield
    finally:
        _signals.thread.committing = False


# ---- a pool worker ---------------------------------------------------------------

def serve_as_pool_worker() -> None:
    """The signals of a pool worker: see the module's docstring."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for signum in (signal.SIGTERM, getattr(signal, "SIGHUP", signal.SIGTERM)):
        signal.signal(signum, _end_worker)
    signal.signal(STOP, _stop_soon)
    if sys.platform.startswith("linux"):
        ctypes.CDLL(None).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _end_worker(signum: int, _frame: FrameType | None) -> None:
    if _signals.thread.committing:
        # Renaming its files into place: it ends once it has said which.
        _signals.stop_requested = _signals.end_after_reply = True
        return
    sys.exit(128 + signum)


def _stop_soon(_signum: int, _frame: FrameType | None) -> None:
    _signals.stop_requested = True


def stop_requested() -> bool:
    """Whether the pool worker was told to stop its chunk."""
    return _signals.stop_requested


def end_after_reply() -> bool:
    """Whether the pool worker was told to end while it renamed its files."""
    return _signals.end_after_reply


# ---- a Dask worker ----------------------------------------------------------------

def stop_run(token: bytes) -> None:
    """Marks the run of `token` stopped in this worker's process (called on
    each worker by the command)."""
    _signals.stopped_runs.add(token)


def run_stopped(token: bytes) -> bool:
    return token in _signals.stopped_runs


def abandon_chunk(key: str) -> None:
    """Marks the chunk of the task `key` given up in this worker's process
    (called on each worker by the command): it is dropped at its next
    step, if it ever comes to one."""
    _signals.abandoned.add(key)


def chunk_abandoned(key: str) -> bool:
    return key in _signals.abandoned
