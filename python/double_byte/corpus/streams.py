"""The standard streams of a corpus run: lines to standard output, whose
reader may go; messages to standard error, which may be closed or full and
never changes the result, each name in them escaped; and on a terminal a
progress line below them (files and bytes done, the rate, the time left),
cleared before any other line and at the end."""

import argparse
import os
import signal
import sys
import threading
import time
from collections.abc import Callable
from typing import NoReturn

from double_byte.corpus.errors import BrokenOutput, RunFailed
from double_byte.corpus.escaping import escaped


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


# The progress line is drawn at most this often, and at least this often
# while it is shown (a timer of its own draws it through a long file).
_DRAW_EVERY = 0.1
_DRAW_AT_LEAST = 0.25
# Failures said again after the summary on a terminal, the first of them.
REPEATED = 20
# (files done, bytes done) of a run, as far as the engine knows them.
Probe = Callable[[], tuple[int, int]]


def add_options(parser: argparse.ArgumentParser) -> None:
    """-q and --verbose, for every subcommand."""
    said = parser.add_mutually_exclusive_group()
    said.add_argument("-q", "--quiet", action="store_true",
                      help="only the failures and the summary on standard error: no progress "
                           "line, no notes")
    said.add_argument("--verbose", action="store_true",
                      help="also a line for each file that is skipped or left alone")


def size_text(count: int) -> str:
    """A number of bytes as a person reads it: 812 bytes, 4.0 KiB, 1.6 GiB."""
    if count < 1024:
        return "1 byte" if count == 1 else f"{count:,} bytes"
    value = float(count)
    for unit in ("KiB", "MiB", "GiB", "TiB"):
        value /= 1024
        if value < 1024 or unit == "TiB":
            break
    return f"{value:.1f} {unit}" if value < 100 else f"{value:,.0f} {unit}"


def _clock(seconds: float) -> str:
    whole = int(seconds + 0.5)
    hours, rest = divmod(whole, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60}:{rest % 60:02d}"


class _Progress:
    """The progress line of a run: files (and bytes, where their sizes are
    known) done of the total, the rate and the time left."""

    def __init__(self, verb: str, files: int, total_bytes: int | None, probe: Probe) -> None:
        self.verb = verb
        self.files = files
        self.total_bytes = total_bytes
        self.probe = probe
        self.started = time.monotonic()
        self.files_done = 0
        self.bytes_done = 0

    def text(self, width: int) -> bytes:
        files_done, bytes_done = self.probe()
        # What the workers report of the chunks under way may run ahead of
        # what comes back; the line never goes back.
        self.files_done = min(max(self.files_done, files_done), self.files)
        parts = [f"{self.verb}: {self.files_done:,} of {self.files:,} files"]
        elapsed = time.monotonic() - self.started
        if self.total_bytes is not None:
            self.bytes_done = min(max(self.bytes_done, bytes_done), self.total_bytes)
            done, total = self.bytes_done, self.total_bytes
            parts.append(f"{size_text(done)} of {size_text(total)}")
            rate = done / elapsed if elapsed > 0 else 0.0
            if rate > 0:
                parts.append(f"{size_text(int(rate))}/s")
        else:
            done, total = self.files_done, self.files
            rate = done / elapsed if elapsed > 0 else 0.0
            if rate > 0:
                parts.append(f"{rate:,.0f} files/s")
        if rate > 0 and elapsed >= 1.0 and done < total:
            parts.append(f"{_clock((total - done) / rate)} left")
        return ", ".join(parts)[:max(width - 1, 1)].encode()


class Console:
    """Standard error: a line for each message, every name in it escaped
    (escaping.py); with -q only failures and summaries, with --verbose also
    the skipped files; on a terminal one progress line below the messages,
    and the failures said again after the summary."""

    def __init__(self) -> None:
        self.name = "corpus"  # what every line starts with
        self.quiet = False
        self.verbose = False
        self.failures: list[str | bytes] = []  # the first REPEATED failures said
        self.failure_count = 0
        self._progress: _Progress | None = None
        self._shown = b""  # the progress line as it stands on the terminal
        self._drawn = 0.0
        self._lock = threading.RLock()
        self._timer: threading.Thread | None = None
        self._ended = threading.Event()

    def configure(self, options: argparse.Namespace) -> None:
        self.quiet = bool(getattr(options, "quiet", False))
        self.verbose = bool(getattr(options, "verbose", False))

    @property
    def terminal(self) -> bool:
        return _is_terminal(2)

    # ---- messages -----------------------------------------------------------

    def say(self, message: str | bytes, indent: str = "") -> None:
        """One line, the command's name and `message` (str, or bytes for
        names as they are), escaped, above the progress line."""
        line = f"{self.name}: {indent}{escaped(message)}\n".encode("utf-8", "backslashreplace")
        with self._lock:
            self._put(b"\r\x1b[K" if self._shown else b"", line, self._shown)

    def failure(self, message: str | bytes) -> None:
        """A file or folder that failed: said, and kept to be said again."""
        self.failure_count += 1
        if len(self.failures) < REPEATED:
            self.failures.append(message)
        self.say(message)

    def skipped(self, message: str | bytes) -> None:
        """A file that the command does not take: said only with --verbose."""
        if self.verbose:
            self.say(message)

    def note(self, message: str | bytes) -> None:
        """What the run meets on its way (a lost worker): not with -q."""
        if not self.quiet:
            self.say(message)

    def repeat_failures(self, where: str) -> None:
        """On a terminal, the failures said again after the summary, the
        first REPEATED of them and `where` the whole list is."""
        if not self.failure_count or not self.terminal:
            return
        count = self.failure_count
        self.say(f"{count:,} failed:" if count <= REPEATED else
                 f"{count:,} failed, the first {REPEATED}:")
        for message in self.failures:
            self.say(message, indent="  ")
        if count > REPEATED:
            self.say(f"all {count:,} {where}")

    # ---- the progress line --------------------------------------------------

    def start_counter(self, prints_lines: bool, verb: str = "", files: int = 0,
                      total_bytes: int | None = None, probe: Probe | None = None) -> None:
        """The progress line of a run of `files` files (of `total_bytes`
        bytes, where known), on a terminal and without -q (for a command
        whose lines go to the same terminal, none: the lines show the
        progress); `probe` says how far the run is."""
        if self.quiet or not self.terminal or (prints_lines and _is_terminal(1)):
            return
        self._progress = _Progress(verb, files, total_bytes,
                                   probe if probe is not None else lambda: (0, 0))
        self._ended.clear()
        self._draw()
        self._timer = threading.Thread(target=self._keep_drawing, name="progress", daemon=True)
        self._timer.start()

    def count(self) -> None:
        """The run went on: the line is drawn again, at most every
        _DRAW_EVERY seconds."""
        if self._progress is not None and time.monotonic() - self._drawn >= _DRAW_EVERY:
            self._draw()

    def _keep_drawing(self) -> None:
        while not self._ended.wait(_DRAW_AT_LEAST):
            if time.monotonic() - self._drawn >= _DRAW_AT_LEAST * 0.9:
                self._draw()

    def _draw(self) -> None:
        with self._lock:
            progress = self._progress
            if progress is None:
                return
            self._drawn = time.monotonic()
            try:
                width = os.get_terminal_size(2).columns or 80  # 0: not known
            except OSError:
                width = 80
            self._shown = b"\r" + progress.text(width) + b"\x1b[K"
            self._put(self._shown)

    def end_counter(self, keep: bool = False) -> None:
        """The progress line ends: erased, or with `keep` left on a line of
        its own as it last stood."""
        self._ended.set()
        timer, self._timer = self._timer, None
        if timer is not None and timer is not threading.current_thread():
            timer.join()
        with self._lock:
            if self._shown:
                self._put(b"\n" if keep else b"\r\x1b[K")
            self._progress = None
            self._shown = b""

    def flush(self) -> None:
        self.end_counter(keep=False)

    @staticmethod
    def _put(*pieces: bytes) -> None:
        view = memoryview(b"".join(pieces))
        while view:
            try:
                view = view[os.write(2, view):]
            except InterruptedError:
                continue
            except OSError:
                return  # closed, full or gone: the result stays what it is


def _is_terminal(descriptor: int) -> bool:
    try:
        return os.isatty(descriptor)
    except OSError:
        return False


console = Console()
