"""Whether a file's text encodes back to its bytes: how many of its
sequences do not, and the offset of the first.

The library's decoder counts them as it decodes BIG5 and GB. In some
encodings every sequence that decodes strictly encodes back to itself, each
on its own, whatever stands around it (tests enumerate their sequences): a
file in one of them that decodes is reversible, and what is not reversible
is exactly what was replaced. The text of any other encoding that Python's
codecs decode is encoded back, piece by piece."""

import codecs

from double_byte.corpus.decoding import STREAM

ROUND_TRIP = frozenset({"ascii", "utf-8", "gb2312", "gbk", "gb18030", "euc_kr", "cp949"}) \
    | STREAM

# (count, first offset) of the sequences that do not go back.
Found = tuple[int, int | None]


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
