"""The repair of text that wrong decodings garbled, over the library's
repairer: repair(text) and Repairer, and what they give, Repair."""

import array
import ctypes
import enum
import threading
from typing import NamedTuple, Sequence, TypeVar, Union, overload

from double_byte import _library
from double_byte._library import lib

Text = Union[str, bytes]

# The codecs of a step, in the order of the library's dbt_codec: the names
# Python's codecs take.
CODECS: "tuple[str, ...]" = tuple(lib.dbt_codec_name(number).decode("ascii")
                                  for number in range(_library.CODEC_COUNT))
LANGUAGES: "tuple[str, ...]" = tuple(lib.dbt_language_name(number).decode("ascii")
                                     for number in range(_library.LANGUAGE_COUNT))
_SHOWN = {"utf-8": "UTF-8", "gbk": "GBK", "gb18030": "GB18030", "gb2312": "GB2312",
          "cp950": "BIG5 (cp950)", "big5hkscs": "BIG5-HKSCS", "shift_jis": "Shift_JIS",
          "euc_jp": "EUC-JP", "euc_kr": "EUC-KR", "cp1252": "cp1252", "latin-1": "Latin-1"}


class Verdict(str, enum.Enum):
    """What repair made of a text. A Verdict is its name as a str too."""

    CLEAN = "clean"  #: plausible as it is, or nothing undoes it to a more plausible text
    REPAIRED = "repaired"  #: a chain of wrong steps found and undone
    CANNOT_TELL = "cannot-tell"  #: a chain may have made it; too little evidence to say

    def __str__(self) -> str:
        return str(self.value)

    def __format__(self, format_spec: str) -> str:
        return format(str(self.value), format_spec)


_VERDICTS = (Verdict.CLEAN, Verdict.REPAIRED, Verdict.CANNOT_TELL)


class Step(NamedTuple):
    """One wrong step: bytes that were `encoded_as` read as `read_as` (both
    names of Python's codecs)."""

    encoded_as: str
    read_as: str

    def __str__(self) -> str:
        return f"{_SHOWN[self.encoded_as]} read as {_SHOWN[self.read_as]}"


class Span(NamedTuple):
    """A stretch of the input, text[start:end], changed into
    repaired[repaired_start:repaired_end] (offsets in characters for a str,
    in bytes for bytes), with both pieces."""

    start: int
    end: int
    repaired_start: int
    repaired_end: int
    original: Text
    repaired: Text


class Loss(NamedTuple):
    """A run of characters lost in a step: the U+FFFD at `at` of the
    repaired text stands for them, which the input's stretch
    text[start:end] held; `bytes` bytes at least did not come through."""

    at: int
    start: int
    end: int
    bytes: int


class Repair(NamedTuple):
    """What repair made of a text: the `verdict`, the `text` after it (the
    input itself unless repaired), the input as `original`, the `chain` of
    steps found (in the order they happened; for cannot-tell, the chain
    weighed), the `spans` changed and the runs `lost` (with `lost_bytes`,
    the bytes lost at least), and the evidence in bits of the input, of the
    chain's text and of the next best reading (0 for none that costs less
    than the input and 3 bits: a dearer one is not weighed to its end), with the
    languages the input and the chain's text read best as. undo() gives the
    input back from the text and the spans."""

    verdict: Verdict
    text: Text
    original: Text
    chain: "tuple[Step, ...]"
    spans: "Spans"
    lost: "Losses"
    lost_bytes: int
    bits_before: float
    bits_after: float
    bits_next: float
    language_before: str
    language_after: str

    @property
    def changed(self) -> bool:
        """Whether the text differs from the input (only when repaired)."""
        return self.verdict is Verdict.REPAIRED

    def describe(self) -> str:
        """The chain in words: "UTF-8 read as GBK", two steps joined by
        "then"; "" for none."""
        return ", then ".join(str(step) for step in self.chain)

    def undo(self) -> Text:
        """The input again, from the repaired text and the spans alone."""
        pieces = []
        at = 0
        for span in self.spans:
            pieces.append(self.text[at:span.repaired_start])
            pieces.append(span.original)
            at = span.repaired_end
        pieces.append(self.text[at:])
        return pieces[0][:0].join(pieces)  # type: ignore[arg-type]

    def as_record(self) -> "dict[str, object]":
        """The account as plain data (for a manifest): the verdict, the
        chain as [encoded_as, read_as] pairs, the spans as [start, end,
        repaired_start, repaired_end], the losses as [at, start, end,
        bytes], the lost bytes and the evidence."""
        return {"verdict": self.verdict.value,
                "chain": [[step.encoded_as, step.read_as] for step in self.chain],
                "spans": [[s.start, s.end, s.repaired_start, s.repaired_end] for s in self.spans],
                "lost": [list(loss) for loss in self.lost], "lost_bytes": self.lost_bytes,
                "bits_before": round(self.bits_before, 2), "bits_after": round(self.bits_after, 2)}

    def __repr__(self) -> str:
        chain = f" {self.describe()}" if self.chain else ""
        return (f"<Repair {self.verdict.value}{chain}, {len(self.spans)} spans, "
                f"{len(self.lost)} lost>")


def _encoded(text: "str | bytes | bytearray | memoryview") -> bytes:
    if isinstance(text, str):
        return text.encode("utf-8", "surrogatepass")
    if isinstance(text, (bytes, bytearray, memoryview)):
        return bytes(text)
    raise TypeError(f"text must be str or UTF-8 bytes, not {type(text).__name__}")


class Repairer:
    """A repair fed a text's UTF-8 in pieces (a character may be cut between
    them), for a whole file read in blocks: result() repairs what was fed,
    as bytes, with offsets in bytes. One thread at a time."""

    def __init__(self) -> None:
        handle = lib.dbt_repairer_new()
        if not handle:
            raise MemoryError("no room for a repairer")
        self._handle = handle
        self._busy = threading.Lock()
        self._pieces: "list[bytes]" = []

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            lib.dbt_repairer_free(handle)

    def _enter(self) -> None:
        if not self._busy.acquire(blocking=False):
            raise RuntimeError("this Repairer is in use by another thread; "
                               "give each thread one of its own")

    def feed(self, data: "bytes | bytearray | memoryview") -> None:
        """Feeds the next piece of UTF-8."""
        self._enter()
        try:
            piece = bytes(data)
            status = lib.dbt_repairer_feed(self._handle, piece, len(piece))
            if status == _library.OK:
                self._pieces.append(piece)
        finally:
            self._busy.release()
        _check(status)

    def reset(self) -> None:
        """Forgets what was fed, for the next text."""
        self._enter()
        try:
            lib.dbt_repairer_reset(self._handle)
            self._pieces = []
        finally:
            self._busy.release()

    def result(self) -> Repair:
        """The repair of the bytes fed so far, taken as the whole text: a
        ValueError when they are not UTF-8."""
        self._enter()
        try:
            return self._result(None)
        finally:
            self._busy.release()

    def _result(self, text: "str | None") -> Repair:
        """The repair of what was fed; offsets and pieces in characters of
        `text` where it is the str that was fed, else in bytes."""
        result = _library.RepairResult()
        _check(lib.dbt_repairer_result(self._handle, ctypes.byref(result)))
        verdict = _VERDICTS[result.verdict]
        chain = tuple(Step(CODECS[result.steps[n].encoded_as], CODECS[result.steps[n].read_as])
                      for n in range(result.step_count))
        repaired_bytes = b""
        if verdict is Verdict.REPAIRED:
            storage = ctypes.create_string_buffer(max(result.text_size, 1))
            lib.dbt_repairer_text(self._handle, storage, result.text_size)
            repaired_bytes = storage.raw[:result.text_size]
        span_numbers = array.array("Q", bytes(ctypes.sizeof(_library.RepairSpan)
                                              * result.span_count))
        lib.dbt_repairer_spans(self._handle, _address(span_numbers), result.span_count)
        loss_numbers = array.array("q", bytes(ctypes.sizeof(_library.RepairLoss)
                                              * result.lost_count))
        lib.dbt_repairer_losses(self._handle, _address(loss_numbers), result.lost_count)
        in_characters = text is not None
        if text is None:
            original: Text = self._pieces[0] if len(self._pieces) == 1 else b"".join(self._pieces)
            repaired: Text = repaired_bytes if verdict is Verdict.REPAIRED else original
        else:
            original = text
            repaired = (repaired_bytes.decode("utf-8", "surrogatepass")
                        if verdict is Verdict.REPAIRED else text)
        spans = Spans(span_numbers, original, repaired, in_characters)
        lost = Losses(loss_numbers, in_characters)
        return Repair(verdict, repaired, original, chain, spans, lost, int(result.lost_bytes),
                      float(result.bits_before), float(result.bits_after),
                      float(result.bits_next), LANGUAGES[result.language_before],
                      LANGUAGES[result.language_after])


def _address(numbers: "array.array[int]") -> "int | None":
    return numbers.buffer_info()[0] if len(numbers) else None


Item = TypeVar("Item")


class _Packed(Sequence[Item]):
    """Records of the library kept as its numbers, each made a tuple as it
    is read (a long text may have many): equal to the tuple of them."""

    _WIDTH = 1

    def __init__(self, numbers: "array.array[int]") -> None:
        self._numbers = numbers

    def _make(self, at: int) -> Item:
        raise NotImplementedError

    def __len__(self) -> int:
        return len(self._numbers) // self._WIDTH

    @overload
    def __getitem__(self, index: int) -> Item: ...

    @overload
    def __getitem__(self, index: slice) -> "tuple[Item, ...]": ...

    def __getitem__(self, index: "int | slice") -> "Item | tuple[Item, ...]":
        if isinstance(index, slice):
            return tuple(self[n] for n in range(len(self))[index])
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError(f"{type(self).__name__} index out of range")
        return self._make(index * self._WIDTH)

    def __eq__(self, other: object) -> bool:
        return tuple(self) == (tuple(other) if isinstance(other, Sequence) else other)

    def __hash__(self) -> int:
        return hash(tuple(self))

    def __repr__(self) -> str:
        return repr(tuple(self))


class Spans(_Packed[Span]):
    """The spans of a Repair."""

    _WIDTH = 8  # the fields of dbt_repair_span: in bytes, then in characters

    def __init__(self, numbers: "array.array[int]", original: Text, repaired: Text,
                 characters: bool) -> None:
        super().__init__(numbers)
        self._original = original
        self._repaired = repaired
        self._characters = characters

    def _make(self, at: int) -> Span:
        at += 4 if self._characters else 0
        start, end, repaired_start, repaired_end = self._numbers[at:at + 4]
        return Span(start, end, repaired_start, repaired_end, self._original[start:end],
                    self._repaired[repaired_start:repaired_end])

    def __reduce__(self) -> "tuple[object, ...]":
        return (Spans, (self._numbers, self._original, self._repaired, self._characters))


class Losses(_Packed[Loss]):
    """The lost runs of a Repair."""

    _WIDTH = 7  # the fields of dbt_repair_loss: in bytes, in characters, the bytes lost

    def __init__(self, numbers: "array.array[int]", characters: bool) -> None:
        super().__init__(numbers)
        self._characters = characters

    def _make(self, at: int) -> Loss:
        first = at + (3 if self._characters else 0)
        output, start, end = self._numbers[first:first + 3]
        return Loss(output, start, end, self._numbers[at + 6])

    def __reduce__(self) -> "tuple[object, ...]":
        return (Losses, (self._numbers, self._characters))


def _check(status: int) -> None:
    if status == _library.OK:
        return
    text = lib.dbt_status_text(status).decode("ascii")
    if status == _library.OUT_OF_MEMORY:
        raise MemoryError(text)
    if status == _library.BAD_ARGUMENT:
        raise ValueError(f"{text}: the text is not UTF-8")
    raise RuntimeError(f"repair: {text} (status {status})")


def repair(text: "str | bytes | bytearray | memoryview") -> Repair:
    """The repair of a text: a str, or its UTF-8 as bytes (then the text,
    the spans' pieces and the offsets of the Repair are bytes too).

    It finds whether the text is the work of one or two wrong steps (bytes
    in one of the codecs of CODECS read as another, and saved again), and
    undoes them where what it gives back reads plainly better as Chinese,
    Japanese, Korean or Latin-script text than the text as it stands. Text
    that reads well as it is stays as it is; where the evidence is too thin
    (a few characters), the verdict is CANNOT_TELL and nothing is changed.
    Bytes a step lost are not guessed: each run lost is one U+FFFD in the
    repaired text, with a Loss in `lost`."""
    repairer = Repairer()
    repairer.feed(_encoded(text))
    return repairer._result(text if isinstance(text, str) else None)
