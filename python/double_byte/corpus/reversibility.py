"""Whether a file's text encodes back to its bytes: how many of its
sequences do not, and the offset of the first.

In some encodings every sequence that decodes strictly encodes back to
itself, each on its own, whatever stands around it (tests enumerate their
sequences): a file in one of them that decodes is reversible, and what is
not reversible is exactly what was replaced. The others are checked by
encoding the text back, piece by piece; big5 and cp950, whose only codes
that do not go back are a few pairs, by counting those pairs beside the
decoding."""

import codecs
import re
from collections.abc import Sequence
from typing import Any

import double_byte
from double_byte.corpus.decoding import STREAM

ROUND_TRIP = frozenset({"ascii", "utf-8", "gb2312", "gbk", "gb18030", "euc_kr", "cp949"}) \
    | STREAM
# Encodings whose sequences are single bytes below 0x80 and pairs from a
# lead byte 0x81..0xFE, as the library's pair counter pairs them, and whose
# only codes that do not encode back to themselves are pairs (a few, found
# by pairs_not_back): counted by that counter.
PAIRED = frozenset({"big5", "cp950"})

# (count, first offset) of the sequences that do not go back.
Found = tuple[int, int | None]


def pairs_not_back(encoding: str, _found: dict[str, tuple[bytes, ...]] = {}) \
        -> tuple[bytes, ...]:  # noqa: B006 -- a cache of the process
    """The pairs of `encoding` that decode but do not encode back to
    themselves (big5: 0xA1FE, 0xA240, 0xA2CC, 0xA2CE)."""
    if encoding not in _found:
        pairs = []
        for lead in range(0x81, 0xFF):
            for trail in range(0x40, 0xFF):
                pair = bytes((lead, trail))
                try:
                    back = pair.decode(encoding).encode(encoding)
                except UnicodeError:
                    continue
                if back != pair:
                    pairs.append(pair)
        _found[encoding] = tuple(pairs)
    return _found[encoding]


def _round_trips(text: str, encoding: str, data: bytes | memoryview) -> bool:
    try:
        return text.encode(encoding) == data
    except UnicodeEncodeError:
        return False


def _spans_not_back(line: bytes, encoding: str, base: int) -> Found:
    """(count, first offset) of the sequences of `line` (which starts where
    a sequence does) whose text does not encode back to them."""
    decoder = codecs.getincrementaldecoder(encoding)("replace")
    count, first, start = 0, None, 0
    view = memoryview(line)
    for end in range(1, len(line) + 1):
        text = decoder.decode(view[end - 1:end])
        if text:
            if not _round_trips(text, encoding, line[start:end]):
                count += 1
                first = base + start if first is None else first
            start = end
    text = decoder.decode(b"", True)
    if (text or start < len(line)) and not _round_trips(text, encoding, line[start:]):
        count += 1
        first = base + start if first is None else first
    if not count:  # the sequences each go back, but not side by side
        count, first = 1, base
    return count, first


def not_back(piece: bytes | memoryview, text: str, encoding: str, *, base: int) -> Found:
    """(count, first offset) of what in `piece`, decoded as `text`, does
    not encode back to its bytes; the piece is cut at its line ends and each
    line that does not go back is taken sequence by sequence."""
    if _round_trips(text, encoding, piece):
        return 0, None
    data = bytes(piece)
    lines, texts = data.split(b"\n"), text.split("\n")
    if len(lines) != len(texts):  # a replacement took a line feed with it
        return _spans_not_back(data, encoding, base)
    count, first, offset = 0, None, base
    for line, line_text in zip(lines, texts):
        if not _round_trips(line_text, encoding, line):
            found, at = _spans_not_back(line, encoding, offset)
            count += found
            first = at if first is None else first
        offset += len(line) + 1
    return count, first


def _starts_sequence(piece: bytes, at: int) -> bool:
    """Whether a sequence starts at `at` of `piece` (pairs from a lead byte
    0x80 up, single bytes below): back to a byte below 0x40, which is never
    a trail byte, then forward in sequences."""
    start = at
    while start > 0 and piece[start - 1] >= 0x40:
        start -= 1
    while start < at:
        start += 2 if piece[start] >= 0x80 else 1
    return start == at


def first_aligned(piece: bytes, pairs: Sequence[bytes]) -> int | None:
    """The offset of the first of `pairs` in `piece` that stands where a
    sequence starts, or None."""
    best: int | None = None
    for pair in pairs:
        at = piece.find(pair)
        while at >= 0 and (best is None or at < best):
            if _starts_sequence(piece, at):
                best = at
                break
            at = piece.find(pair, at + 1)
    return best


def _pattern(pairs: tuple[bytes, ...],
             _made: dict[tuple[bytes, ...], re.Pattern[bytes]] = {}) -> re.Pattern[bytes]:
    if pairs not in _made:  # noqa: B006 -- a cache of the process
        _made[pairs] = re.compile(b"|".join(re.escape(pair) for pair in pairs))
    return _made[pairs]


def pairs_in(piece: bytes, pairs: tuple[bytes, ...], *, base: int) -> Found:
    """(count, first offset) of `pairs` in `piece` (which starts where a
    sequence does, at `base` of its file) that stand where a sequence
    starts: without a pair counter, for a few pairs in a small piece."""
    count = 0
    first: int | None = None
    for pair in pairs if _pattern(pairs).search(piece) else ():
        at = piece.find(pair)
        while at >= 0:
            if _starts_sequence(piece, at):
                count += 1
                first = at if first is None or at < first else first
            at = piece.find(pair, at + 1)
    return count, None if first is None else base + first


class PairCheck:
    """The codes that do not go back, counted by a pair counter over the
    pieces (in the second thread), with the first one's offset."""

    def __init__(self, encoding: str) -> None:
        self.pairs = pairs_not_back(encoding)
        self.indexes = [pair[0] | pair[1] << 8 for pair in self.pairs]
        self.counter = double_byte.PairCounter()
        self.total = 0
        self.found: dict[int, Found] = {}  # piece offset -> (count, first offset)

    def feed(self, piece: bytes | memoryview, offset: int) -> None:
        self.counter.feed(piece)
        counts: Any = self.counter.counts()
        total = sum(counts[index] for index in self.indexes)
        if total > self.total:
            data = bytes(piece)
            first = first_aligned(data, self.pairs)
            assert first is not None
            self.found[offset] = total - self.total, offset + first
            self.total = total
