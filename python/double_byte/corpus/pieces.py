"""The pipeline of one file's pieces: the bytes read in pieces of about
PIECE bytes, cut again at line ends where Python's codecs decode them (or,
where a line is longer than a piece, where a sequence of the encoding ends,
so that a piece is never much larger whatever the file), normalized where a
table is given, with the work beside the decoding (the input's hash and
triage, the output's hash and writes) done in four more threads (lanes),
which release the interpreter's lock while this one decodes; a large file's
buffers are used again in turn."""

import codecs
import collections
import hashlib
import itertools
import os
import queue
import threading
from collections.abc import Callable, Iterable, Iterator
from types import TracebackType
from typing import Any, BinaryIO, Optional, Protocol

import double_byte
from double_byte.corpus import progress, signals

PIECE = 4 << 20
# Decoded in parts of this size: Python's codecs hold the interpreter's lock
# while they decode, and the side threads get it back soon after each of
# their steps; the library's decoder hands on its output as soon, so that
# the output's hash and writes start early and end soon after the decoding.
DECODED_PIECE = 1 << 20
# The lanes of SideThreads: the input's hash, its triage, the output's
# hash, the writes of the output.
HASH_IN, TRIAGE_IN, HASH_OUT, WRITE_OUT = range(4)
# How many steps a lane may be behind the caller.
AHEAD = 2

Bytes = bytes | memoryview
# The work of a side thread under way, or None for work done at once.
Done = Optional["Step"]


class Feeding(Protocol):
    """A triage fed the pieces of a file beside its conversion."""

    def feed(self, data: Bytes) -> None:
        ...

    def result(self) -> Any:
        ...


def read_pieces(stream: BinaryIO) -> Iterator[bytes]:
    """The file's bytes in pieces of PIECE bytes."""
    while True:
        piece = stream.read(PIECE)
        if not piece:
            return
        yield piece


# Where a piece may end short of a line end: (the bytes, where the piece
# starts, where it may end at most) -> where it ends.
Boundary = Callable[[memoryview, int, int], int]


def sequence_boundary(encoding: str) -> Boundary:
    """The boundary of `encoding` (a codec's name): the end of the last
    sequence that ends by the end given, as the codec's own incremental
    decoder finds it from the piece's start, where a sequence starts. (Only
    lines longer than a piece pay for this second decoding.)"""
    decoder = codecs.getincrementaldecoder(encoding)

    def boundary(view: memoryview, start: int, end: int) -> int:
        reading = decoder("replace")
        reading.decode(view[start:end], False)
        held, state = reading.getstate()
        cut = end - len(held)
        return cut if cut > start and not state else end

    return boundary


def cut_at_lines(pieces: Iterable[Bytes], size: int,
                 boundary: Boundary | None = None) -> Iterator[Bytes]:
    """The bytes of `pieces` again in pieces of about `size` bytes (views
    where they can be), each ending at a line feed but the last; none
    empty. Where no line feed comes within `size` bytes, the piece ends
    where `boundary` says, or without one at the line's end, however far."""
    held = b""
    for piece in pieces:
        data = held + piece if held else piece if isinstance(piece, bytes) else bytes(piece)
        view, start = memoryview(data), 0
        while len(data) - start > size:
            end = data.rfind(b"\n", start, start + size) + 1
            if end <= start:  # a line longer than `size`
                if boundary is not None:
                    end = boundary(view, start, start + size)
                else:
                    end = data.find(b"\n", start + size) + 1
                    if end <= 0:
                        break
            yield view[start:end]
            start = end
        held = data[start:]
    if held:
        yield held


def normalized(pieces: Iterable[Bytes], normalizer: double_byte.Normalizer) -> Iterator[bytes]:
    """The pieces through the table's normalization, as b5_norm writes them."""
    for piece in pieces:
        out = normalizer.feed(piece)
        if out:
            yield out
    last = normalizer.finish()
    if last:
        yield last


class Step:
    """One piece of work given to a lane: `result()` waits for it, and
    raises what it raised."""

    def __init__(self, function: Callable[..., None], arguments: tuple[Any, ...]) -> None:
        self.function: Callable[..., None] | None = function
        self.arguments = arguments
        self.error: BaseException | None = None
        self.done = threading.Event()

    def run(self) -> None:
        assert self.function is not None
        try:
            self.function(*self.arguments)
        except BaseException as error:  # raised again in the caller's thread
            self.error = error
        finally:
            self.function, self.arguments = None, ()  # the piece's buffer is free
            self.done.set()

    def result(self) -> None:
        self.done.wait()
        if self.error is not None:
            raise self.error


class _Lane:
    """A thread that does the steps given it, in order, until closed."""

    def __init__(self) -> None:
        self.steps: queue.SimpleQueue[Step | None] = queue.SimpleQueue()
        self.thread = threading.Thread(target=self._run, name="double-byte lane", daemon=True)
        self.thread.start()

    def _run(self) -> None:
        while (step := self.steps.get()) is not None:
            step.run()

    def close(self) -> None:
        """Ends the thread once it has done the steps given it."""
        self.steps.put(None)
        self.thread.join()


class SideThreads:
    """Work done in order in four more threads, one for each lane (HASH_IN,
    TRIAGE_IN, HASH_OUT, WRITE_OUT), each at most AHEAD steps behind the
    caller; in the caller's thread when `inline`."""

    def __init__(self, inline: bool) -> None:
        self.lanes = [] if inline else [_Lane() for _ in range(4)]
        self.pending: list[collections.deque[Step]] = [collections.deque() for _ in range(4)]

    def do(self, lane: int, function: Callable[..., None], *arguments: Any) -> Done:
        """Runs function(*arguments) in `lane`, after what was given it
        before; gives the step (None where it ran here)."""
        if not self.lanes:
            function(*arguments)
            return None
        step = Step(function, arguments)
        pending = self.pending[lane]
        pending.append(step)
        self.lanes[lane].steps.put(step)
        while len(pending) > AHEAD:
            pending.popleft().result()
        return step

    def finish(self) -> None:
        for pending in self.pending:
            while pending:
                pending.popleft().result()

    def __enter__(self) -> "SideThreads":
        return self

    def __exit__(self, kind: type[BaseException] | None, value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        for lane in self.lanes:
            lane.close()  # nothing writes once the output is gone
        if kind is None:
            self.finish()


def triaged(stream: BinaryIO, counted: Callable[[int], None] = progress.read) -> Any:
    """The triage of the open file `stream`, read in pieces from where it
    stands, each piece's size to `counted`."""
    triager = double_byte.Triager()
    while True:
        signals.check_stop()
        piece = stream.read(double_byte.FILE_PIECE)
        if not piece:
            return triager.result()
        triager.feed(piece)
        counted(len(piece))


class Ring:
    """Buffers used again in turn, so that a large file's pieces do not
    each take new memory: a buffer is given out again once the work handed
    what it last held (`hold`) is done."""

    def __init__(self, count: int = 0) -> None:
        count = count or AHEAD + 1
        self.buffers = [bytearray() for _ in range(count)]
        self.users: list[list[Done]] = [[] for _ in range(count)]
        self.at = count - 1

    def take(self, size: int) -> bytearray:
        """The next buffer, of `size` bytes at least."""
        self.at = (self.at + 1) % len(self.buffers)
        for future in self.users[self.at]:
            if future is not None:
                future.result()
        self.users[self.at] = []
        if len(self.buffers[self.at]) < size:
            self.buffers[self.at] = bytearray(size)
        return self.buffers[self.at]

    def hold(self, *futures: Done) -> None:
        """The work on the buffer taken last."""
        self.users[self.at].extend(futures)


def _read_into(stream: BinaryIO, ring: Ring) -> Iterator[memoryview]:
    """The file's bytes in pieces of PIECE bytes, read into the buffers of
    `ring` in turn."""
    while True:
        buffer = ring.take(PIECE)
        size = stream.readinto(buffer)  # type: ignore[attr-defined]  # a raw file
        if not size:
            return
        yield memoryview(buffer)[:size]


def stream_hash(stream: BinaryIO) -> str | None:
    """The sha256 of the open file `stream`, read in pieces from where it
    stands; None where it cannot be read."""
    try:
        digest = hashlib.sha256()
        while True:
            signals.check_stop()
            piece = stream.read(PIECE)
            if not piece:
                return digest.hexdigest()
            digest.update(piece)
            progress.beat()
    except OSError:
        return None


def _at_once(_lane: int, function: Callable[..., None], *arguments: Any) -> Done:
    function(*arguments)
    return None


class InputPieces:
    """The bytes of one file in pieces: `data` where it was read whole, else
    read from `stream`, `first` the piece read already; the sha256 and the
    size of what was taken, and a triage fed the same pieces, if any."""

    def __init__(self, status: os.stat_result, stream: BinaryIO, *, data: bytes | None = None,
                 first: bytes | None = None, triager: Feeding | None = None) -> None:
        self.stream, self.data, self.first, self.triager = stream, data, first, triager
        self.status, self.whole = status, data
        self.mtime_ns = status.st_mtime_ns
        self.digest, self.size = hashlib.sha256(), 0

    def again(self) -> "InputPieces":
        """The same bytes once more, from the first."""
        if self.whole is None:
            self.stream.seek(0)
        return InputPieces(self.status, self.stream, data=self.whole)

    def pieces(self, side: SideThreads | None = None, ring: Ring | None = None) \
            -> Iterator[Bytes]:
        """The pieces, each hashed (and triaged) in the input's lanes of
        `side`, or here. With a `ring`, the pieces read from the stream are
        views of its buffers, each good until the next piece is asked for."""
        source: Iterable[Bytes]
        if self.data is not None:
            source, self.data = [self.data], b""
        else:
            source = read_pieces(self.stream) if ring is None else _read_into(self.stream, ring)
            if self.first is not None:
                source, self.first = itertools.chain([self.first], source), None
        do = side.do if side is not None else _at_once
        for piece in source:
            signals.check_stop()
            hashed = do(HASH_IN, self.digest.update, piece)
            triaged = None if self.triager is None else do(TRIAGE_IN, self.triager.feed, piece)
            if ring is not None and isinstance(piece, memoryview):
                ring.hold(hashed, triaged)
            self.size += len(piece)
            progress.read(len(piece))
            yield piece

    def rest(self) -> "InputPieces":
        """Takes what is not taken yet."""
        for _ in self.pieces():
            pass
        return self

    @property
    def sha256(self) -> str:
        return self.digest.hexdigest()
