"""What a run shows on standard error: the failures, each naming its file,
and on a terminal a counter of the files done."""

import os
import sys
import time


class Progress:
    """A counter of the files done on standard error, when it is a terminal
    (and standard output, if the lines go there, is not: they show the
    progress themselves); the messages of failures go there too, above it."""

    def __init__(self, verb, total, prints_lines):
        self.stream = sys.stderr
        self.shown = self.stream.isatty() and not (prints_lines and sys.stdout.isatty())
        self.verb, self.total, self.done, self.last = verb, total, 0, 0.0

    def _draw(self):
        self.stream.write(f"\r{self.verb}: {self.done:,} of {self.total:,} files")
        self.stream.flush()

    def advance(self, count):
        self.done += count
        now = time.monotonic()
        if self.shown and (now - self.last >= 0.1 or self.done == self.total):
            self.last = now
            self._draw()

    def message(self, name, reason):
        if self.shown:
            self.stream.write("\r\x1b[K")
        self.stream.flush()
        sys.stderr.buffer.write(b"corpus: " + os.fsencode(name) + b": "
                                + reason.encode(errors="replace") + b"\n")
        sys.stderr.buffer.flush()
        if self.shown:
            self._draw()

    def end(self):
        if self.shown and self.total:
            self.stream.write("\n")
            self.stream.flush()
