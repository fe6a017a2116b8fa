"""The decoding of one file's pieces to text, with Python's codecs: strict
(the first bad sequence raised as BadSequence, with its offset in the file)
or replacing each bad sequence by U+FFFD, counted with the offset of the
first."""

import codecs
import threading

# Encodings decoded through one incremental decoder, which holds what a
# piece cuts in two; any other is decoded a piece at a time, each piece
# ending where a sequence does.
STREAM = frozenset({"utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le",
                    "utf-32-be"})

_REPLACE = "double_byte.corpus.replace"
# In each thread: the replacements of the decoding under way.
_replacing = threading.local()


class _Replaced:
    """The replacements of one file: how many, the first's offset, and the
    offset of the piece being decoded."""

    def __init__(self) -> None:
        self.count = 0
        self.first: int | None = None
        self.base = 0


def _replace_and_count(error: UnicodeError) -> tuple[str, int]:
    assert isinstance(error, UnicodeDecodeError)
    state: _Replaced = _replacing.state
    state.count += 1
    if state.first is None:
        state.first = state.base + error.start
    return "\ufffd", error.end


codecs.register_error(_REPLACE, _replace_and_count)


class BadSequence(Exception):
    """A sequence that does not decode strictly, at `offset`."""

    def __init__(self, offset: int) -> None:
        super().__init__(offset)
        self.offset = offset


class Decoding:
    """The decoding of one file's pieces in `encoding` (a codec's own name),
    with `errors` "strict" or "replace"."""

    def __init__(self, encoding: str, errors: str) -> None:
        self.encoding = encoding
        self.errors = _REPLACE if errors == "replace" else "strict"
        self.replaced = _Replaced()
        self.stream = codecs.getincrementaldecoder(encoding)(self.errors) \
            if encoding in STREAM else None
        self.function = codecs.lookup(encoding).decode

    def decode(self, piece: bytes | memoryview, offset: int, final: bool) -> str:
        """The text of the piece that starts at `offset` of the file."""
        if self.stream is not None:
            offset -= len(self.stream.getstate()[0])
        self.replaced.base = offset
        _replacing.state = self.replaced
        try:
            if self.stream is not None:
                return self.stream.decode(piece, final)
            return self.function(piece, self.errors)[0]
        except UnicodeDecodeError as error:
            raise BadSequence(offset + error.start) from None

    @property
    def replacements(self) -> int:
        return self.replaced.count

    @property
    def first_replaced(self) -> int | None:
        return self.replaced.first
