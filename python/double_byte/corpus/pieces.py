"""The pipeline of one file's pieces: the bytes read in pieces of about
PIECE bytes, cut again at line ends for decoding (or, where a line is
longer than a piece, where a sequence of the encoding ends, so that a
piece is never much larger whatever the file), normalized where a table
is given, with the work beside the decoding (the input's hash and triage,
the output's hash, writes and pair counts) done in two more threads, which
release the interpreter's lock while this one decodes."""

import codecs
import collections
import hashlib
import itertools
import os
from collections.abc import Callable, Iterable, Iterator
from types import TracebackType
from typing import Any, BinaryIO, Protocol

import double_byte
from double_byte.corpus import progress, signals

PIECE = 4 << 20
# Decoding holds the interpreter's lock: in pieces of this size, so that
# the second thread gets it back soon after each of its steps.
DECODED_PIECE = 1 << 20

Bytes = bytes | memoryview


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


class SideThreads:
    """Work done in order in two more threads, one for the input's side
    (lane 0) and one for the output's (lane 1), each at most two steps ahead
    of the caller; in the caller's thread when `inline`."""

    def __init__(self, inline: bool) -> None:
        import concurrent.futures  # for large files alone: a small one's run starts without it

        self.pools = None if inline else [concurrent.futures.ThreadPoolExecutor(1)
                                          for _ in range(2)]
        self.pending: list[collections.deque[concurrent.futures.Future[None]]] = \
            [collections.deque(), collections.deque()]

    def do(self, lane: int, function: Callable[..., None], *arguments: Any) -> None:
        if self.pools is None:
            function(*arguments)
            return
        pending = self.pending[lane]
        pending.append(self.pools[lane].submit(function, *arguments))
        while len(pending) > 2:
            pending.popleft().result()

    def finish(self) -> None:
        for pending in self.pending:
            while pending:
                pending.popleft().result()

    def __enter__(self) -> "SideThreads":
        return self

    def __exit__(self, kind: type[BaseException] | None, value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        if self.pools is not None:
            for pool in self.pools:
                pool.shutdown(wait=True)  # nothing writes once the output is gone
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

    def _take(self, piece: Bytes) -> None:
        self.digest.update(piece)
        if self.triager is not None:
            self.triager.feed(piece)

    def pieces(self, side: SideThreads | None = None) -> Iterator[bytes]:
        """The pieces, each hashed (and triaged) on the input's side of
        `side`, or here."""
        source: Iterator[bytes]
        if self.data is not None:
            source, self.data = iter([self.data]), b""
        else:
            source = read_pieces(self.stream)
            if self.first is not None:
                source, self.first = itertools.chain([self.first], source), None
        for piece in source:
            signals.check_stop()
            if side is None:
                self._take(piece)
            else:
                side.do(0, self._take, piece)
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
