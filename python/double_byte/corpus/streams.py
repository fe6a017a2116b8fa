"""The standard streams of a corpus run: lines to standard output, whose
reader may go; messages to standard error, which may be closed or full and
never changes the result; and on a terminal a counter of the files done,
cleared before any other line and at the end."""

import os
import signal
import sys
import time
from typing import NoReturn

from double_byte.corpus.errors import BrokenOutput, RunFailed


def reopen_closed_descriptors() -> set[int]:
    """Opens /dev/null on each standard descriptor (0, 1, 2) that was closed
    at the start, so that no file the run opens later takes its number;
    gives the set of those that were closed. (The corpus command and
    b5_table, which runs without the module, each have this function; a
    test holds the two to each other.)"""
    closed = set()
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            closed.add(descriptor)
    for descriptor in sorted(closed):
        opened = os.open(os.devnull, os.O_RDWR)
        if opened != descriptor:
            os.dup2(opened, descriptor)
            os.close(opened)
    return closed


def guard_standard_streams() -> set[int]:
    """The standard descriptors that were closed at the start, each opened
    on /dev/null. Python has no stream for a descriptor that was closed: what
    would go there (usage lines, --help) goes nowhere."""
    closed = reopen_closed_descriptors()
    if 1 in closed:
        sys.stdout = open(1, "w", closefd=False)
    if 2 in closed:
        sys.stderr = open(2, "w", closefd=False)
    return closed


class Lines:
    """Standard output as the lines of a run go there."""

    def __init__(self, closed: bool) -> None:
        if closed:
            raise RunFailed("standard output is closed: the lines cannot be written")
        self.descriptor = 1

    def write(self, data: bytes) -> None:
        view = memoryview(data)
        while view:
            try:
                written = os.write(self.descriptor, view)
            except BrokenPipeError:
                raise BrokenOutput() from None
            except OSError as error:
                raise RunFailed(f"cannot write to standard output: {error.strerror}") from None
            view = view[written:]


def end_by_broken_pipe() -> NoReturn:
    """Ends the process as a filter whose reader has gone ends: by SIGPIPE."""
    console.flush()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGPIPE)
    os._exit(128 + signal.SIGPIPE)  # where the signal is held back


class Console:
    """Standard error: a line for each message, and on a terminal a counter
    of the files done (for a command whose lines go to the same terminal,
    none: the lines show the progress)."""

    def __init__(self) -> None:
        self.counter: str | None = None  # the counter's text while it is shown
        self.shown = False
        self.last = 0.0

    def start_counter(self, prints_lines: bool) -> None:
        self.shown = _is_terminal(2) and not (prints_lines and _is_terminal(1))

    def count(self, verb: str, done: int, total: int) -> None:
        now = time.monotonic()
        if self.shown and (now - self.last >= 0.1 or done == total):
            self.last = now
            self.counter = f"\r{verb}: {done:,} of {total:,} files"
            self._put(self.counter.encode())

    def say(self, message: str | bytes) -> None:
        """One line, "corpus: " and `message` (str, or bytes for names as
        they are), above the counter."""
        if isinstance(message, str):
            message = message.encode(errors="replace")
        self._put((b"\r\x1b[K" if self.counter else b"") + b"corpus: " + message + b"\n"
                  + (self.counter.encode() if self.counter else b""))

    def end_counter(self, keep: bool) -> None:
        """The counter ends: with its last count on a line of its own, or
        erased (after an interrupt or a failure of the run)."""
        if self.counter:
            self._put(b"\n" if keep else b"\r\x1b[K")
        self.counter = None
        self.shown = False

    def flush(self) -> None:
        self.end_counter(keep=False)

    @staticmethod
    def _put(data: bytes) -> None:
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(2, view):]
            except OSError:
                return  # closed, full or gone: the result stays what it is


def _is_terminal(descriptor: int) -> bool:
    try:
        return os.isatty(descriptor)
    except OSError:
        return False


console = Console()
