"""The decoding of one file's pieces: strict (the first bad sequence raised
as BadSequence, with its offset in the file) or replacing each bad sequence
by U+FFFD, counted with the offset of the first. BIG5 and GB go to UTF-8
through the library's decoder, which also counts what does not encode back;
every other encoding to text through Python's codec (the library has no
decoder of UTF-8, UTF-16 or UTF-32, EUC-KR or EUC-JP)."""

import codecs
import threading
from collections.abc import Iterable

import double_byte

# Encodings decoded through one incremental decoder, which holds what a
# piece cuts in two; any other is decoded a piece at a time, each piece
# ending where a sequence does.
STREAM = frozenset({"utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le",
                    "utf-32-be"})

# The mappings that the library decodes (Python's codecs of these names).
LIBRARY = frozenset({"big5", "cp950", "big5hkscs", "gb2312", "gbk", "gb18030"})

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


class LibraryDecoding:
    """The decoding of one file's pieces to UTF-8 by the library's decoder
    of `mapping` (one of LIBRARY), with `errors` "strict" or "replace": a
    sequence that a piece cuts in two is held for the next."""

    def __init__(self, mapping: str, errors: str) -> None:
        self.decoder = double_byte.Decoder(mapping, errors)

    def room(self, size: int) -> int:
        """The output room that decode_into() of `size` bytes needs."""
        return self.decoder.output_room(size)

    def decode_into(self, piece: bytes | memoryview, out: bytearray) -> int:
        """Decodes the next piece into `out`; the bytes written."""
        try:
            return self.decoder.feed_into(piece, out)
        except double_byte.DecodingError as error:
            raise BadSequence(error.offset) from None

    def finish(self) -> double_byte.Decoded:
        """The counts of the whole, with the last of its output."""
        try:
            last = self.decoder.finish()
        except double_byte.DecodingError as error:
            raise BadSequence(error.offset) from None
        return self.decoder.result(last)


def decode_whole(data: bytes, mapping: str, errors: str) -> double_byte.Decoded:
    """`data` decoded by the library at once."""
    try:
        return double_byte.decode(data, mapping, errors)
    except double_byte.DecodingError as error:
        raise BadSequence(error.offset) from None


def counted(pieces: Iterable[bytes | memoryview], mapping: str,
            errors: str) -> double_byte.Decoded:
    """The counts of the decoding of `pieces` by the library, whose output
    is not kept."""
    decoding = LibraryDecoding(mapping, errors)
    scratch = bytearray()
    for piece in pieces:
        room = decoding.room(len(piece))
        if len(scratch) < room:
            scratch = bytearray(room)
        decoding.decode_into(piece, scratch)
    return decoding.finish()
