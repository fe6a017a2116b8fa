"""double_byte: enc_detect's detection and b5_norm's normalization of Chinese
double-byte text (BIG5, GB) in-process, over bytes, through the C library
libdouble-byte, with the triage of any file and the decoding of BIG5 and GB
text to UTF-8. Every result is the programs' own, byte for byte, and every
decoding Python's codec's own.

    detect(data) / detect_file(path) -> Detection
    Detector(): feed(data), result()
    Table(data) / Table.from_file(path): a b5_stand.txt, picklable
    normalize(data, table) -> Normalized (output, hits, log)
    Normalizer(table): feed(data) -> bytes, finish() -> bytes
    normalize_file(src, dst, table) -> Normalized (output None)
    triage(data) / triage_file(path or binary file) -> Triage (family,
        encoding, reason, detection, counts; decode())
    Triager(): feed(data), result()
    decode(data, mapping, errors="strict") -> Decoded (output as UTF-8,
        replaced, irreversible): data.decode(mapping, errors) for big5,
        cp950, big5hkscs, gb2312, gbk, gb18030, several times as fast
    Decoder(mapping, errors="strict"): feed(data) -> bytes, finish() -> bytes
    repair(text) -> Repair (verdict, text, chain, spans, lost; undo()):
        text that one or two wrong decodings garbled, undone where the
        language evidence plainly says so; Repairer(): feed(data), result()

Bytes in, bytes out: data may be bytes, bytearray or memoryview; a str is a
TypeError (but for repair(), which takes text: a str gives a str). Every
call into the library releases the GIL. A Table may be used
by any number of threads at once; a Detector, Triager, Normalizer, Decoder or
PairCounter by one at a time: a call while another thread's is under way is
a RuntimeError. A bad sequence that a strict decoding meets is a
DecodingError, a UnicodeDecodeError as the codec raises it.
"""

from __future__ import annotations

import array
import codecs
import ctypes
import enum
import errno
import functools
import os
import stat
import sys
import threading
from typing import IO, Any, BinaryIO, Callable, Iterator, NoReturn, TypeVar, Union

from double_byte import _library
from double_byte._library import lib
from double_byte._repair import Loss, Repair, Repairer, Span, Step, repair
from double_byte._repair import Verdict as RepairVerdict

__all__ = [
    "Verdict", "Detection", "Detector", "detect", "detect_file",
    "Table", "Normalized", "Normalizer", "normalize", "normalize_file", "PairCounter",
    "DoubleByteError", "EmptyInputError", "NoMarkerLineError", "TooManyEntriesError",
    "CheckFailedError", "version",
    "Family", "Triage", "Triager", "triage", "triage_file",
    "Decoded", "Decoder", "DecodingError", "decode", "__version__",
    "repair", "Repair", "Repairer", "RepairVerdict", "Step", "Span", "Loss",
]

# The module comes with its library, whose version it has (installed, its
# metadata says the same: importlib.metadata.version("double_byte")).
__version__: str = lib.dbt_version().decode("ascii")

# The pieces in which files are read and written.
FILE_PIECE = 1 << 20
# detect_file reads in blocks of this size, as enc_detect does (its byte
# file's buffer, runtime/byte_file.h).
DETECT_PIECE = 256 << 10
_OPEN_FLAGS = (getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOCTTY", 0)
               | getattr(os, "O_BINARY", 0))


def version() -> str:
    """The version of the C library, "MAJOR.MINOR.PATCH": the version of the module too."""
    return lib.dbt_version().decode("ascii")


class DoubleByteError(Exception):
    """A failure that the programs report with a code or message. `status` is
    the library's status (the programs' failure code where they have one)."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


class EmptyInputError(DoubleByteError, ValueError):
    """Detection of no bytes at all (enc_detect ends with code 100)."""


class NoMarkerLineError(DoubleByteError, ValueError):
    """A table without the marker line ^$^, or with nothing after it
    (b5_norm prints "Net ^$^.")."""


class TooManyEntriesError(DoubleByteError, ValueError):
    """A table of more than 300 entry lines (b5_norm stops with 201)."""

    def __init__(self, message: str, status: int, place: str | None) -> None:
        super().__init__(message, status)
        self.code = 201
        self.place = place


class CheckFailedError(DoubleByteError):
    """A check of the core failed, as a program would stop with `code` at
    `place` ("SSSS:OOOO")."""

    def __init__(self, message: str, status: int, code: int, place: str) -> None:
        super().__init__(message, status)
        self.code = code
        self.place = place


def _place(failure: _library.Failure) -> str:
    return f"{failure.place_segment:04X}:{failure.place_offset:04X}"


def _raise_for(status: int, failure: _library.Failure | None = None) -> NoReturn:
    """Raises the exception of a status other than OK; `failure` is the
    library's for CHECK_FAILED and TOO_MANY_ENTRIES."""
    text = lib.dbt_status_text(status).decode("ascii")
    if status == _library.OUT_OF_MEMORY:
        raise MemoryError(text)
    if status == _library.EMPTY_INPUT:
        raise EmptyInputError(text, status)
    if status == _library.NO_MARKER:
        raise NoMarkerLineError(text, status)
    if status == _library.TOO_MANY_ENTRIES:
        raise TooManyEntriesError(text, status, _place(failure) if failure else None)
    if status == _library.CHECK_FAILED and failure is not None:
        raise CheckFailedError(f"{text}: code {failure.code} at {_place(failure)}", status,
                               failure.code, _place(failure))
    if status == _library.BAD_ARGUMENT:
        raise ValueError(text)
    if status == _library.FINISHED:  # the module's objects have no reset
        raise ValueError("the normalizer has finished; make a new one for the next input")
    raise DoubleByteError(text, status)


# Every call that gives a status raises the status's exception as it returns.
_library.check_statuses(_raise_for)


# ---- detection ---------------------------------------------------------------


class Verdict(enum.Enum):
    """enc_detect's verdict, as its report line shows it."""
    BIG5 = "BIG5"
    GB = "GB"
    UNDECIDED = "???"


_VERDICTS = {0: Verdict.BIG5, 1: Verdict.GB, 2: Verdict.UNDECIDED}


class Detection:
    """What enc_detect found in a file of these bytes: the counts of its scan,
    the share of pairs, the two scores and the verdict."""

    __slots__ = ("_result",)

    def __init__(self, result: _library.Detection) -> None:
        self._result = result

    @property
    def total_bytes(self) -> int:
        """Bytes the scan read."""
        return self._result.total_bytes

    @property
    def pair_count(self) -> int:
        """Pairs: a byte from 0x80 up and the byte after it."""
        return self._result.pair_count

    @property
    def pair_ratio(self) -> float:
        """Pair_count / total_bytes."""
        return self._result.pair_ratio

    @property
    def big5_score(self) -> float:
        """Cosine similarity of the lead bytes with the BIG5 profile, 0..1."""
        return self._result.big5_score

    @property
    def gb_score(self) -> float:
        """Cosine similarity of the lead bytes with the GB profile, 0..1."""
        return self._result.gb_score

    @property
    def verdict(self) -> Verdict:
        """BIG5: big5_score >= 0.7 and gb_score < 0.4; GB likewise; else ???"""
        return _VERDICTS[self._result.verdict]

    @property
    def stopped(self) -> bool:
        """A count reached 1000 and the scan stopped before the end."""
        return bool(self._result.stopped)

    @property
    def lead_count(self) -> tuple[int, ...]:
        """Per lead byte 0x80..0xFF, index lead - 0x80."""
        return tuple(self._result.lead_count)

    @property
    def trail_count(self) -> tuple[int, ...]:
        """Per trail byte 0x00..0xFF."""
        return tuple(self._result.trail_count)

    def _key(self) -> tuple[object, ...]:
        return (self.total_bytes, self.pair_count, self.pair_ratio, self.big5_score,
                self.gb_score, self.verdict, self.stopped, self.lead_count, self.trail_count)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Detection):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def report_line(self, name: str | bytes | bytearray | memoryview) -> bytes:
        """The line enc_detect prints for an input file named `name` (bytes,
        or a str encoded as the file system encodes names), CR LF included."""
        if isinstance(name, str):
            name = os.fsencode(name)
        if type(name) is not bytes:
            with _library.InputBytes(name, "name") as given:
                name = given.copy()
        # The line's numbers take at most 100 bytes before the name.
        room = 128 + len(name)
        out = ctypes.create_string_buffer(room)
        length = _dbt_report_line(self._result, name, len(name), out, room)
        return out.raw[:length]

    def __repr__(self) -> str:
        return (f"Detection(total_bytes={self.total_bytes}, pair_count={self.pair_count}, "
                f"big5_score={self.big5_score:.4f}, gb_score={self.gb_score:.4f}, "
                f"verdict={self.verdict.value!r})")


_dbt_detect = lib.dbt_detect
_dbt_report_line = lib.dbt_report_line


def detect(data: bytes | bytearray | memoryview) -> Detection:
    """The detection of `data`, as enc_detect gives it for a file of these bytes."""
    result = _library.Detection()
    if type(data) is bytes:  # the common case, without a buffer to hold: once per small file
        _dbt_detect(data, len(data), result)
    else:
        with _library.InputBytes(data) as given:
            _dbt_detect(given.address, given.size, result)
    return Detection(result)


class _Owned:
    """An object of the library, held by a Python object and freed with it
    by the kind's `_free` function."""

    _handle: int | None = None
    # The kind's C function, which a class attribute holds unbound.
    _free: Callable[[int], None]
    _busy: threading.Lock

    def _own(self, handle: int | None, what: str) -> None:
        if not handle:
            raise MemoryError(f"no room for {what}")
        self._handle = handle
        self._busy = threading.Lock()

    def __del__(self) -> None:
        handle, self._handle = self._handle, None
        if handle:
            self._free(handle)


_Result = TypeVar("_Result")


def _one_thread(method: Callable[..., _Result]) -> Callable[..., _Result]:
    """A method of an object that serves one thread at a time: a call while
    another thread's call is under way raises RuntimeError and takes
    nothing, where the two at once would lose bytes."""
    @functools.wraps(method)
    def call(self: _Owned, *arguments: object) -> _Result:
        if not self._busy.acquire(blocking=False):
            raise RuntimeError(f"this {type(self).__name__} is in use by another thread; "
                               "give each thread one of its own")
        try:
            return method(self, *arguments)
        finally:
            self._busy.release()
    return call


class Detector(_Owned):
    """A detection fed in pieces: the same result as detect() of the pieces
    joined, however they are cut."""

    _free = lib.dbt_detector_free

    def __init__(self) -> None:
        self._own(lib.dbt_detector_new(), "a detector")

    @_one_thread
    def feed(self, data: bytes | bytearray | memoryview) -> None:
        """Feeds the next piece; pieces after the scan has stopped are ignored."""
        with _library.InputBytes(data) as given:
            lib.dbt_detector_feed(self._handle, given.address, given.size)

    @property
    @_one_thread
    def done(self) -> bool:
        """True once the scan has stopped: later bytes change nothing."""
        return bool(lib.dbt_detector_done(self._handle))

    @_one_thread
    def result(self) -> Detection:
        """The detection of the bytes fed so far, taken as the whole input."""
        result = _library.Detection()
        lib.dbt_detector_result(self._handle, result)
        return Detection(result)


# enc_detect's steps that read its input (core/detect/places.h), where a failed
# read stops it: the first byte of a step, the end test after a lead byte,
# the trail byte, the end test after a step.
_READ_FIRST = "0001:0003"
_END_AFTER_LEAD = "0001:0004"
_READ_TRAIL = "0001:0005"
_END_AFTER_STEP = "0001:0006"
_HIGH_BYTES = bytes(range(0x80, 0x100))
# File systems whose files give a size that is not their content, as
# sizes_are_made_up() in runtime/linux_platform.cpp lists them: proc, sysfs,
# debugfs, tracefs, securityfs, configfs, cgroup, cgroup2, efivarfs.
_MADE_UP_SIZES = {0x9fa0, 0x62656572, 0x64626720, 0x74726163, 0x73636673, 0x62656570,
                  0x27e0eb, 0x63677270, 0xde5e81e4}
_made_up_by_device: dict[int, bool] = {}
_LIBC = ctypes.CDLL(None) if sys.platform.startswith("linux") else None


def _sizes_made_up(descriptor: int, device: int) -> bool:
    """Whether the file system of `descriptor` (on `device`) makes up the
    sizes of its files; asked once for each device. Those of a block device
    never do."""
    if _LIBC is None or os.major(device) != 0:
        return False
    made_up = _made_up_by_device.get(device)
    if made_up is None:
        system = ctypes.create_string_buffer(256)  # a struct statfs; f_type comes first
        made_up = bool(_LIBC.fstatfs(descriptor, system) == 0
                       and ctypes.c_ulong.from_buffer(system).value & 0xFFFFFFFF
                       in _MADE_UP_SIZES)
        _made_up_by_device[device] = made_up
    return made_up


def _ends_in_lead(data: bytes, trail_first: bool) -> bool:
    """Whether `data`, paired as the scan pairs it, ends in a lead byte whose
    trail byte comes later; `trail_first`: its first byte is the trail byte
    of a lead byte before it. A byte below 0x80 is never a lead byte, so the
    run of bytes from 0x80 up at the end starts a step, unless it is all of
    `data`."""
    run = len(data) - len(data.rstrip(_HIGH_BYTES))
    if run == len(data) and trail_first:
        run -= 1
    return run % 2 == 1


class _InputFile:
    """enc_detect's input file: read in blocks of DETECT_PIECE bytes, and at
    its end when a regular file's size says so or, for any other file, when
    a read gives nothing."""

    def __init__(self, descriptor: int, status: os.stat_result) -> None:
        self.descriptor = descriptor
        self.sized = (stat.S_ISREG(status.st_mode) and status.st_size > 0
                      and not _sizes_made_up(descriptor, status.st_dev))
        self.position = 0

    def read(self, place: str) -> bytes:
        try:
            data = os.read(self.descriptor, DETECT_PIECE)
        except OSError as error:
            error.place = place  # type: ignore[attr-defined]
            raise
        self.position += len(data)
        return data

    def at_size(self) -> bool:
        """Whether a regular file's size is reached: asked anew each time, as
        the program asks."""
        try:
            size = os.fstat(self.descriptor).st_size
        except OSError:
            return False
        return 0 < size <= self.position

    def next_block(self, lead_waiting: bool) -> bytes | None:
        """The block after the last one, all of which the scan has taken;
        None at the end. The end test of a stream is the read itself."""
        if not self.sized:
            return self.read(_END_AFTER_LEAD if lead_waiting else _END_AFTER_STEP) or None
        if self.at_size():
            return None
        return self.read(_READ_TRAIL if lead_waiting else _READ_FIRST) or None


# What names a file: a path, as str, bytes or a path object.
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]


def _read_piece(descriptor: int, path: _Path, size: int = DETECT_PIECE) -> bytes:
    try:
        return os.read(descriptor, size)
    except IsADirectoryError as error:  # as open() reports it, with the name
        raise IsADirectoryError(error.errno, error.strerror, path) from None


def _read_stream(stream: IO[Any], size: int) -> bytes:
    """The next piece of a binary file object: bytes, never str (a file
    opened in text mode, against the annotations, is a TypeError)."""
    piece = stream.read(size)
    if isinstance(piece, str):
        raise TypeError("the file must be opened in binary mode ('rb'), not text mode")
    return bytes(piece) if piece is not None else b""


def detect_file(file: str | bytes | os.PathLike[str] | os.PathLike[bytes] | BinaryIO
                ) -> Detection:
    """The detection of a file: a path, read as enc_detect reads it (in
    blocks of DETECT_PIECE bytes, a regular file no further than its size,
    and no further than the scan goes; a directory is an IsADirectoryError,
    and the OSError of a failed read has `place`, the step of enc_detect
    that made that read, "0001:0003" to "0001:0006"), or a binary file
    object read from where it stands, as far as the scan goes."""
    if not isinstance(file, (str, bytes, os.PathLike)):
        detector = Detector()
        while not detector.done:
            piece = _read_stream(file, DETECT_PIECE)
            if not piece:
                break
            detector.feed(piece)
        return detector.result()
    path = file
    # os.open and os.read, not a file object: for a batch of small files the
    # file objects cost more than the detection.
    descriptor = os.open(path, os.O_RDONLY | _OPEN_FLAGS)
    try:
        status = os.fstat(descriptor)
        if stat.S_ISDIR(status.st_mode):  # opened, then refused as access denied
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        return _detect_descriptor(descriptor, status)
    finally:
        os.close(descriptor)


def _detect_descriptor(descriptor: int, status: os.stat_result,
                       read: Callable[[int], None] | None = None) -> Detection:
    """The detection of the file open as `descriptor` (of `status`), read as
    enc_detect reads it from its start; `read(count)` hears of each block."""
    source = _InputFile(descriptor, status)
    first = source.read(_READ_FIRST)
    if not first or (source.sized and source.position >= status.st_size):
        return detect(first)  # the whole file: one call
    data: bytes | None = first
    detector = Detector()
    lead_waiting = False
    while data is not None:
        detector.feed(data)
        if read is not None:
            read(len(data))
        if detector.done:
            # The end test after the step that stopped the scan reads a
            # stream on when that step took the last byte read.
            if not source.sized and detector.result().total_bytes == source.position:
                source.read(_END_AFTER_STEP)
            break
        lead_waiting = _ends_in_lead(data, lead_waiting)
        data = source.next_block(lead_waiting)
    return detector.result()


# ---- triage --------------------------------------------------------------------


class Family(str, enum.Enum):
    """What kind of text (or not text) an input is: exactly one of these. A
    Family is its name as a str too: Family.BIG5 == "BIG5"."""

    def __str__(self) -> str:
        return str.__str__(self)

    def __format__(self, format_spec: str) -> str:
        return str.__format__(self, format_spec)

    BIG5 = "BIG5"
    GB = "GB"
    UTF_8 = "UTF-8"
    UTF_16 = "UTF-16"
    UTF_32 = "UTF-32"
    ASCII = "ASCII"
    EUC_TW = "EUC-TW"
    EUC_JP = "EUC-JP"
    EUC_KR = "EUC-KR"
    OTHER = "other"  #: text in an encoding that triage does not name
    BINARY = "binary"  #: not text
    UNDECIDED = "undecided"  #: readings that cannot be told apart: BIG5 or GB, UTF-16 or UTF-8


def _reason_names() -> "tuple[str, ...]":
    """The library's reasons in the order of dbt_reason: it names each, and
    none past the last."""
    names: list[str] = []
    while name := lib.dbt_reason_name(len(names)):
        names.append(name.decode("ascii"))
    return tuple(names)


# In the order of the library's dbt_family and dbt_reason.
_FAMILIES = tuple(Family)
_REASONS = _reason_names()
_REASON_TEXTS = {name: lib.dbt_reason_text(number).decode("ascii")
                 for number, name in enumerate(_REASONS)}


class Triage:
    """What triage made of an input, every byte of it read: its `family`, the
    narrowest `encoding` that decodes it strictly (a name that Python's codecs
    and iconv both take, but "utf-8-sig", which iconv calls UTF-8; None where
    none does), the `reason` (a short name; `reason_text` says it in words),
    the `detection` of the same bytes (None for no bytes), and the counts
    behind it: `invalid` and `first_invalid`, per family, the invalid
    sequences of its best fitting encoding and the offset of the first, and
    `control_count`, the control bytes that text does not have."""

    __slots__ = ("_result",)

    def __init__(self, result: _library.TriageResult) -> None:
        self._result = result

    @property
    def family(self) -> Family:
        """The Family: exactly one."""
        return _FAMILIES[self._result.family]

    @property
    def encoding(self) -> str | None:
        """The narrowest encoding that decodes the input strictly, or None."""
        return self._result.encoding.decode("ascii") or None

    @property
    def reason(self) -> str:
        """Why, as a short name from a fixed list ('profile-agrees')."""
        return _REASONS[self._result.reason]

    @property
    def total_bytes(self) -> int:
        """Bytes read: all."""
        return self._result.total_bytes

    @property
    def pair_count(self) -> int:
        """Pairs over all the bytes (the detection stops at 1000 counts)."""
        return self._result.pair_count

    @property
    def low_trail_count(self) -> int:
        """Pairs whose trail byte is 0x40..0x7E."""
        return self._result.low_trail_count

    @property
    def control_count(self) -> int:
        """Control bytes that text does not have, NUL among them."""
        return self._result.control_count

    @property
    def detection(self) -> Detection | None:
        """The detection of the same bytes, as detect() gives it; None for no bytes."""
        return Detection(self._result.detection) if self._result.has_detection else None

    @property
    def invalid(self) -> dict[Family, int]:
        """Per family: the invalid sequences of its best fitting encoding."""
        return dict(zip(_FAMILIES, self._result.invalid))

    @property
    def first_invalid(self) -> dict[Family, int | None]:
        """Per family: the offset of the first invalid sequence, or None."""
        return {family: (None if first < 0 else first)
                for family, first in zip(_FAMILIES, self._result.first_invalid)}

    @property
    def reason_text(self) -> str:
        """The reason in words."""
        return _REASON_TEXTS[self.reason]

    def decode(self, data: bytes | bytearray | memoryview, errors: str = "strict") -> str:
        """`data` (the bytes triaged) decoded with the encoding triage named; a
        ValueError where it named none."""
        encoding = self.encoding
        if encoding is None:
            raise ValueError(f"triage named no encoding for this input ({self.family.value}, "
                             f"{self.reason})")
        return bytes(data).decode(encoding, errors)

    def _key(self) -> tuple[object, ...]:
        return (self.family, self.encoding, self.reason, self.detection, self.total_bytes,
                self.pair_count, self.low_trail_count, tuple(self._result.invalid),
                tuple(self._result.first_invalid), self.control_count)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Triage):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        return (f"Triage(family={self.family.value!r}, encoding={self.encoding!r}, "
                f"reason={self.reason!r}, total_bytes={self.total_bytes}, "
                f"pair_count={self.pair_count})")


_dbt_triage = lib.dbt_triage


def triage(data: bytes | bytearray | memoryview) -> Triage:
    """The triage of `data`: its family, encoding and reason, and the counts."""
    result = _library.TriageResult()
    if type(data) is bytes:
        _dbt_triage(data, len(data), result)
    else:
        with _library.InputBytes(data) as given:
            _dbt_triage(given.address, given.size, result)
    return Triage(result)


class Triager(_Owned):
    """A triage fed in pieces: the same result as triage() of the pieces
    joined, however they are cut."""

    _free = lib.dbt_triager_free

    def __init__(self) -> None:
        self._own(lib.dbt_triager_new(), "a triager")

    @_one_thread
    def feed(self, data: bytes | bytearray | memoryview) -> None:
        """Feeds the next piece."""
        with _library.InputBytes(data) as given:
            lib.dbt_triager_feed(self._handle, given.address, given.size)

    @_one_thread
    def result(self) -> Triage:
        """The triage of the bytes fed so far, taken as the whole input."""
        result = _library.TriageResult()
        lib.dbt_triager_result(self._handle, result)
        return Triage(result)


def triage_file(file: str | bytes | os.PathLike[str] | os.PathLike[bytes] | BinaryIO
                ) -> Triage:
    """The triage of a whole file: a path, or a binary file object read from
    where it stands to its end."""
    if not isinstance(file, (str, bytes, os.PathLike)):
        return _triage_stream(file)
    return Triage(_triage_path(file, _library.TriageResult()))


def _triage_path(path: _Path, result: _library.TriageResult) -> _library.TriageResult:
    """Fills `result` (a TriageResult) with the triage of the file at `path`
    and gives it: a file smaller than a piece in one call."""
    descriptor = os.open(path, os.O_RDONLY | _OPEN_FLAGS)
    try:
        return _triage_descriptor(descriptor, path, result)
    finally:
        os.close(descriptor)


def _triage_descriptor(descriptor: int, path: _Path, result: _library.TriageResult,
                       read: Callable[[int], None] | None = None) -> _library.TriageResult:
    """_triage_path() of the file open as `descriptor`, read from where it
    stands (`path` names it in errors); `read(count)` hears of each piece of
    a file read in more than one."""
    data = _read_piece(descriptor, path, FILE_PIECE)
    if len(data) < FILE_PIECE:
        more = _read_piece(descriptor, path, FILE_PIECE)
        if not more:  # the whole file: one call
            _dbt_triage(data, len(data), result)
            return result
        data += more
    triager = Triager()
    while data:
        triager.feed(data)
        if read is not None:
            read(len(data))
        data = _read_piece(descriptor, path, FILE_PIECE)
    lib.dbt_triager_result(triager._handle, result)
    return result


def _triage_stream(stream: BinaryIO) -> Triage:
    triager = Triager()
    while True:
        piece = _read_stream(stream, FILE_PIECE)
        if not piece:
            return triager.result()
        triager.feed(piece)


# ---- tables and normalization -------------------------------------------------


class Table(_Owned):
    """An equivalence table, parsed from the bytes of a b5_stand.txt exactly
    as b5_norm reads it. It never changes; it pickles as its bytes."""

    _free = lib.dbt_table_free

    def __init__(self, data: bytes | bytearray | memoryview) -> None:
        handle = ctypes.c_void_p()
        failure = _library.Failure()
        with _library.InputBytes(data) as given:
            source = given.copy()
            lib.dbt_table_parse(given.address, given.size, ctypes.byref(handle), failure)
        self._handle = handle.value
        self._source = source

    @classmethod
    def from_file(cls, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Table:
        """The table in the file at `path`."""
        with open(path, "rb") as stream:
            return cls(stream.read())

    def __reduce__(self) -> tuple[type[Table], tuple[bytes]]:
        return (Table, (self._source,))

    def __eq__(self, other: object) -> bool:
        """Tables parsed from the same bytes are equal: they load alike."""
        if not isinstance(other, Table):
            return NotImplemented
        return self._source == other._source

    def __hash__(self) -> int:
        return hash(self._source)

    def __len__(self) -> int:
        """The number of entries: the lines after the marker line."""
        return lib.dbt_table_entry_count(self._handle)

    @property
    def source(self) -> bytes:
        """The bytes the table was parsed from."""
        return self._source

    @property
    def entries(self) -> tuple[tuple[bytes, bytes], ...]:
        """(variant, standard) of each entry, as loaded: 0 to 2 bytes each."""
        found = []
        entry = _library.Entry()
        for number in range(1, len(self) + 1):
            lib.dbt_table_entry(self._handle, number, entry)
            found.append((bytes(entry.variant[:entry.variant_size]),
                          bytes(entry.standard[:entry.standard_size])))
        return tuple(found)

    def __repr__(self) -> str:
        return f"Table({len(self)} entries)"


class Normalized:
    """The result of a normalization: the output bytes (None for
    normalize_file, whose output is in its file), the hits of each entry
    (hits[0] is entry 1), the text of protokol.txt, and the progress lines
    that b5_norm prints (when asked for)."""

    __slots__ = ("output", "hits", "log", "progress", "byte_count")

    def __init__(self, output: bytes | None, hits: tuple[int, ...], log: bytes,
                 progress: bytes | None, byte_count: int) -> None:
        self.output = output
        self.hits = hits
        self.log = log
        self.progress = progress
        self.byte_count = byte_count

    def __repr__(self) -> str:
        size = "None" if self.output is None else f"{len(self.output)} bytes"
        return f"Normalized(output={size}, replaced={sum(self.hits)})"


class Normalizer(_Owned):
    """A normalization fed in pieces: feed() gives the output of the steps the
    piece completes, finish() the rest; joined, the output, hits, log and
    progress lines of b5_norm over the pieces joined, however they are cut."""

    _free = lib.dbt_normalizer_free

    def __init__(self, table: Table, progress: bool = False) -> None:
        if not isinstance(table, Table):
            raise TypeError(f"table must be a double_byte.Table, not {type(table).__name__}")
        self._table = table  # kept alive while the normalizer is
        self._progress: list[bytes] | None = [] if progress else None
        self._own(lib.dbt_normalizer_new(table._handle), "a normalizer")

    def _progress_buffer(self, size: int) -> tuple[ctypes.Array[ctypes.c_char] | None,
                                                   _library.Buffer | None]:
        if self._progress is None:
            return None, None
        storage = ctypes.create_string_buffer(_library.progress_room(size))
        return storage, _library.Buffer(ctypes.cast(storage, ctypes.c_void_p),
                                        len(storage), 0)

    def _keep_progress(self, storage: ctypes.Array[ctypes.c_char] | None,
                       buffer: _library.Buffer | None) -> None:
        if self._progress is not None and storage is not None and buffer is not None \
                and buffer.used:
            self._progress.append(storage.raw[:buffer.used])

    def _feed(self, given: _library.InputBytes, buffer: _library.Buffer) -> None:
        """Feeds the bytes of `given`, their output into `buffer`, keeping
        their progress lines where asked."""
        storage, progress = self._progress_buffer(given.size)
        lib.dbt_normalizer_feed(self._handle, given.address, given.size, buffer, progress)
        self._keep_progress(storage, progress)

    def _holds_lead(self) -> bool:
        """Whether a lead byte that ended the last piece waits for its trail."""
        return bool(lib.dbt_normalizer_output_room(self._handle, 0) > 0)

    @_one_thread
    def feed_into(self, data: bytes | bytearray | memoryview, out: bytearray | memoryview
                  ) -> int:
        """Feeds `data` and writes its output into the writable buffer `out`
        (room for len(data) + 1 bytes always suffices); gives the number of
        bytes written. For loops that reuse one buffer. `out` may be the
        memory of `data` itself, changed where it lies: from its first byte,
        or from the byte before it while a lead byte is held back."""
        with _library.InputBytes(data) as given:
            target = (ctypes.c_char * len(out)).from_buffer(out)
            buffer = _library.Buffer(ctypes.addressof(target), len(out), 0)
            try:
                self._feed(given, buffer)
            finally:
                del target
        return int(buffer.used)

    @_one_thread
    def feed(self, data: bytes | bytearray | memoryview) -> bytes:
        """Feeds the next piece; gives the output of the steps it completes."""
        with _library.InputBytes(data) as given:
            output = _library.OutputBytes(lib.dbt_normalizer_output_room(self._handle,
                                                                         given.size))
            self._feed(given, output.buffer)
        return output.take()

    @_one_thread
    def finish(self) -> bytes:
        """Ends the input; gives the last bytes of the output (a lead byte
        without its trail byte takes "?")."""
        output = _library.OutputBytes(2)
        storage, progress = self._progress_buffer(0)
        lib.dbt_normalizer_finish(self._handle, output.buffer, progress)
        self._keep_progress(storage, progress)
        return output.take()

    @_one_thread
    def _counts(self) -> tuple[tuple[int, ...], int]:
        """The hits and the byte count so far."""
        counts = _library.Normalization()
        lib.dbt_normalizer_result(self._handle, counts)
        return tuple(counts.hits[:counts.entry_count]), int(counts.byte_count)

    @property
    def byte_count(self) -> int:
        """Input bytes taken so far."""
        return self._counts()[1]

    @property
    def hits(self) -> tuple[int, ...]:
        """How often each entry was applied so far; hits[0] is entry 1."""
        return self._counts()[0]

    @property
    @_one_thread
    def log(self) -> bytes:
        """The text of protokol.txt for the hits so far."""
        out = ctypes.create_string_buffer(_library.LOG_ROOM)
        length = lib.dbt_normalizer_log(self._handle, out, _library.LOG_ROOM)
        return out.raw[:length]

    @property
    def progress(self) -> bytes | None:
        """The progress lines so far (b5_norm's standard output), when the
        normalizer was made with progress=True; None otherwise."""
        return None if self._progress is None else b"".join(self._progress)

    def result(self, output: bytes | None) -> Normalized:
        """The Normalized of the input so far, with `output` as its output."""
        hits, byte_count = self._counts()
        return Normalized(output, hits, self.log, self.progress, byte_count)


def normalize(data: bytes | bytearray | memoryview, table: Table,
              progress: bool = False) -> Normalized:
    """b5_norm over `data` with `table`: the output bytes, the hits, the log,
    and with progress=True the progress lines."""
    normalizer = Normalizer(table, progress)
    output = normalizer.feed(data)
    last = normalizer.finish()
    return normalizer.result(output + last if last else output)


def _same_file(src: _Path, dst: _Path) -> bool:
    try:
        return os.path.samefile(src, dst)
    except OSError:
        return False


# The buffers of normalize_file, one pair per thread (calls release the GIL
# and may run at once), kept from call to call: for a batch of small files a
# megabyte made new each time cost more than the normalization.
_thread_buffers = threading.local()


def _file_buffer(file_size: int) -> bytearray:
    """The calling thread's buffer for a file of `file_size` bytes: room for
    the whole file where it is smaller than a piece, for a piece otherwise,
    and one byte before it. It grows, and never shrinks."""
    wanted = min(file_size + 1, FILE_PIECE) + 1
    buffer: bytearray | None = getattr(_thread_buffers, "buffer", None)
    if buffer is None or len(buffer) < wanted:
        buffer = _thread_buffers.buffer = bytearray(wanted)
    return buffer


def _normalized_pieces(normalizer: Normalizer, source: BinaryIO
                       ) -> Iterator[bytes | memoryview]:
    """The output of `normalizer` over the open binary file `source`, piece
    by piece, the last that of finish(). Each piece is read a byte into the
    thread's buffer and changed where it lies; its output, a view of that
    buffer valid until the next piece is asked for, starts a byte before it
    where a lead byte held back comes first."""
    view = memoryview(_file_buffer(os.fstat(source.fileno()).st_size))
    while True:
        got = source.readinto(view[1:])  # type: ignore[attr-defined]
        if not got:
            break
        start = 0 if normalizer._holds_lead() else 1
        written = normalizer.feed_into(view[1:1 + got], view[start:])
        yield view[start:start + written]
    yield normalizer.finish()


def normalize_file(src: str | bytes | os.PathLike[str] | os.PathLike[bytes],
                   dst: str | bytes | os.PathLike[str] | os.PathLike[bytes],
                   table: Table, progress: bool = False) -> Normalized:
    """b5_norm from the file `src` to the file `dst` (created, or emptied),
    in pieces of FILE_PIECE bytes. A `dst` that is `src` is a ValueError, as
    b5_norm refuses it; file errors are OSErrors."""
    if _same_file(src, dst):
        raise ValueError(f"the output {os.fsdecode(dst)!r} is the input itself")
    normalizer = Normalizer(table, progress)
    with open(src, "rb") as source, open(dst, "wb") as target:
        for output in _normalized_pieces(normalizer, source):
            target.write(output)
    return normalizer.result(None)


class PairCounter(_Owned):
    """How often each pair occurs in texts fed in pieces, paired as b5_norm
    pairs them (a lead byte at the end of a text takes "?"). For making
    tables: counts()[lead | trail << 8]."""

    _free = lib.dbt_pair_counter_free

    def __init__(self) -> None:
        self._own(lib.dbt_pair_counter_new(), "a pair counter")

    @_one_thread
    def feed(self, data: bytes | bytearray | memoryview) -> None:
        """Counts the pairs of the next piece of the text."""
        with _library.InputBytes(data) as given:
            lib.dbt_pair_counter_feed(self._handle, given.address, given.size)

    @_one_thread
    def end_text(self) -> None:
        """Ends the text fed so far; the next feed starts another."""
        lib.dbt_pair_counter_end_text(self._handle)

    def _tally(self) -> _library.PairTally:
        """The counts so far; the caller holds the object for its thread."""
        tally = _library.PairTally()
        lib.dbt_pair_counter_result(self._handle, tally)
        return tally

    @_one_thread
    def counts(self) -> array.array:  # of int: array.array[int] fails at run time
        """The counts of all 65536 pairs, an array of unsigned 64-bit numbers
        indexed by lead | trail << 8."""
        counts = array.array("Q", bytes(_library.PAIR_COUNTS * 8))
        ctypes.memmove(counts.buffer_info()[0], self._tally().counts, _library.PAIR_COUNTS * 8)
        return counts

    @property
    @_one_thread
    def byte_count(self) -> int:
        """The bytes counted so far."""
        return int(self._tally().byte_count)

    @property
    @_one_thread
    def pair_count(self) -> int:
        """The pairs counted so far."""
        return int(self._tally().pair_count)



# ---- decoding -------------------------------------------------------------------

_DECODER_ERRORS = {name: number for number, name in enumerate(_library.ERRORS)}
# The numbers of the names asked for so far, the codecs' own names first.
_MAPPING_NUMBERS = {name: number for number, name in enumerate(_library.MAPPINGS)}


def _mapping_number(mapping: str) -> int:
    """The library's number of `mapping`: a name of one of the six codecs,
    or any alias that Python's codecs take for it ("big5-hkscs", "cp936")."""
    number = _MAPPING_NUMBERS.get(mapping) if isinstance(mapping, str) else None
    if number is not None:
        return number
    if not isinstance(mapping, str):
        raise TypeError(f"mapping must be a str, not {type(mapping).__name__}")
    name = codecs.lookup(mapping).name  # LookupError for a name no codec has
    if name not in _MAPPING_NUMBERS:
        raise ValueError(f"double_byte decodes {', '.join(_library.MAPPINGS)}, "
                         f"not {mapping!r}")
    number = _MAPPING_NUMBERS[mapping] = _MAPPING_NUMBERS[name]
    return number


def _errors_number(errors: str) -> int:
    try:
        return _DECODER_ERRORS[errors]
    except (KeyError, TypeError):
        raise ValueError(f"errors must be 'strict' or 'replace', not {errors!r}") from None


def _offset(value: int) -> "int | None":
    return None if value < 0 else value


class DecodingError(DoubleByteError, UnicodeDecodeError):
    """A sequence that the mapping does not decode, met with errors="strict":
    a UnicodeDecodeError as Python's codec raises it (its `encoding`, the
    bytes `object`, `start` and `end` of the bad sequence in them, and the
    `reason`, "illegal multibyte sequence" or, for one cut off by the end,
    "incomplete multibyte sequence"), with `offset`, where the sequence
    starts in the whole input. decode() gives the whole input as `object`;
    a Decoder the bytes still held from earlier pieces and the piece fed."""

    def __init__(self, encoding: str, data: bytes, start: int, end: int, reason: str,
                 offset: int) -> None:
        UnicodeDecodeError.__init__(self, encoding, data, start, end, reason)
        self.status = _library.BAD_SEQUENCE
        self.offset = offset

    def __reduce__(self) -> "tuple[type, tuple[object, ...]]":
        return (DecodingError, (self.encoding, self.object, self.start, self.end, self.reason,
                                self.offset))


def _decoding_error(mapping: str, data: bytes, base: int, result: "_library.Decoding",
                    at_end: bool) -> DecodingError:
    """The error of the bad sequence that `result` names, in `data`, whose
    first byte is at offset `base` of the input."""
    start = result.bad_offset - base
    reason = "incomplete multibyte sequence" if at_end else "illegal multibyte sequence"
    return DecodingError(mapping, data, start, start + result.bad_size, reason,
                         result.bad_offset)


class Decoded:
    """The result of a decoding: the UTF-8 `output`, the bad sequences
    `replaced` by U+FFFD and the offset of the first (None for none), the
    sequences whose text does not encode back to them with the same mapping
    (`irreversible`: the replaced ones and a few pairs of the BIG5 mappings)
    and the offset of the first, and the bytes decoded."""

    __slots__ = ("output", "mapping", "replaced", "first_replaced", "irreversible",
                 "first_irreversible", "byte_count")

    def __init__(self, output: bytes, mapping: str, result: "_library.Decoding") -> None:
        self.output = output
        self.mapping = mapping
        self.replaced: int = result.replaced
        self.first_replaced = _offset(result.first_replaced)
        self.irreversible: int = result.irreversible
        self.first_irreversible = _offset(result.first_irreversible)
        self.byte_count: int = result.bytes_in

    @property
    def text(self) -> str:
        """The output as a str: what bytes.decode(mapping, errors) gives."""
        return self.output.decode("utf-8")

    @property
    def reversible(self) -> bool:
        """Whether the output encodes back to the input with the mapping."""
        return self.irreversible == 0

    def __repr__(self) -> str:
        return (f"Decoded(output={len(self.output)} bytes, mapping={self.mapping!r}, "
                f"replaced={self.replaced}, irreversible={self.irreversible})")


_dbt_decode = lib.dbt_decode


def decode(data: "bytes | bytearray | memoryview", mapping: str,
           errors: str = "strict") -> Decoded:
    """`data` decoded to UTF-8 exactly as data.decode(mapping, errors) decodes
    it, for the mappings big5, cp950, big5hkscs, gb2312, gbk and gb18030 (or
    any alias of theirs) and errors "strict" or "replace": the text as
    UTF-8 bytes, with the counts of what was replaced and of what does not
    encode back. A bad sequence with "strict" is a DecodingError, a
    UnicodeDecodeError as the codec raises it."""
    number, mode = _mapping_number(mapping), _errors_number(errors)
    name = _library.MAPPINGS[number]
    result = _library.Decoding()
    with _library.InputBytes(data) as given:
        output = _library.OutputBytes(given.size * (2 + mode))  # dbt_decode_output_room
        status = _dbt_decode(number, mode, given.address, given.size, ctypes.byref(output.buffer),
                             ctypes.byref(result))
        if status == _library.BAD_SEQUENCE:
            raise _decoding_error(name, _last_bytes(given, given.size), 0, result,
                                  result.bad_offset + result.bad_size == given.size)
    if status:
        _raise_for(status)
    return Decoded(output.take(), name, result)


def _last_bytes(given: "_library.InputBytes", count: int) -> bytes:
    """The last `count` bytes (at most) of the bytes held by `given`."""
    count = min(count, given.size)
    if isinstance(given.address, bytes):
        return given.address[given.size - count:]
    assert given.address is not None
    return ctypes.string_at(given.address + given.size - count, count)


def _raise_for_decoder(status: int) -> None:
    """Raises the exception of a decoder's status other than OK and
    BAD_SEQUENCE, which the caller turns into a DecodingError."""
    if status == _library.OK:
        return
    if status == _library.FINISHED:
        raise ValueError("the decoder has finished; make a new one for the next input")
    _raise_for(status)


class Decoder(_Owned):
    """A decoding fed in pieces: feed() gives the UTF-8 of the sequences the
    piece completes (a sequence cut off by its end waits for the next),
    finish() the rest; joined, decode() of the pieces joined, however they
    are cut. A bad sequence with errors="strict" is a DecodingError, after
    which the decoder takes nothing more."""

    _free = staticmethod(lib.dbt_decoder_free)

    def __init__(self, mapping: str, errors: str = "strict") -> None:
        number, mode = _mapping_number(mapping), _errors_number(errors)
        self.mapping: str = _library.MAPPINGS[number]
        self.errors: str = errors
        # The last bytes fed, among which are those held: for a DecodingError.
        self._tail = b""
        self._failure: "DecodingError | None" = None  # raised again by every later call
        self._fed = 0
        self._own(lib.dbt_decoder_new(number, mode), "a decoder")

    def _result(self) -> "_library.Decoding":
        result = _library.Decoding()
        lib.dbt_decoder_result(self._handle, ctypes.byref(result))
        return result

    def _held(self) -> bytes:
        """The bytes held from earlier pieces, the start of a sequence: the
        last ones fed."""
        count = lib.dbt_decoder_output_room(self._handle, 0) // 2  # a strict decoder's room
        return self._tail[len(self._tail) - count:] if count else b""

    def _feed(self, given: "_library.InputBytes", buffer: "_library.Buffer") -> None:
        if self._failure is not None:
            raise self._failure
        held = self._held() if self.errors == "strict" else b""
        fed = self._fed
        status = lib.dbt_decoder_feed(self._handle, given.address, given.size,
                                      ctypes.byref(buffer))
        if status == _library.BAD_SEQUENCE:
            data = held + _last_bytes(given, given.size)
            self._failure = _decoding_error(self.mapping, data, fed - len(held), self._result(),
                                            False)
            raise self._failure
        _raise_for_decoder(status)
        self._fed += given.size
        if given.size:
            self._tail = (self._tail + _last_bytes(given, 3))[-3:]

    def output_room(self, size: int) -> int:
        """The room that feed_into() of `size` bytes needs in its output."""
        return lib.dbt_decoder_output_room(self._handle, size)

    @_one_thread
    def feed(self, data: "bytes | bytearray | memoryview") -> bytes:
        """Feeds the next piece; gives the UTF-8 of the sequences it completes."""
        with _library.InputBytes(data) as given:
            output = _library.OutputBytes(lib.dbt_decoder_output_room(self._handle,
                                                                      given.size))
            self._feed(given, output.buffer)
        return output.take()

    @_one_thread
    def feed_into(self, data: "bytes | bytearray | memoryview",
                  out: "bytearray | memoryview") -> int:
        """Feeds `data` and writes its UTF-8 into the writable buffer `out`,
        which needs output_room(len(data)) bytes and lies apart from `data`;
        gives the number of bytes written. For loops that reuse one buffer."""
        with _library.InputBytes(data) as given:
            target = (ctypes.c_char * len(out)).from_buffer(out)
            buffer = _library.Buffer(ctypes.addressof(target), len(out), 0)
            try:
                self._feed(given, buffer)
            finally:
                del target
        return buffer.used

    @_one_thread
    def finish(self) -> bytes:
        """Ends the input; gives the last UTF-8: U+FFFD for a sequence cut off
        by the end, with errors="replace"."""
        if self._failure is not None:
            raise self._failure
        held = self._held() if self.errors == "strict" else b""
        output = _library.OutputBytes(lib.dbt_decoder_output_room(self._handle, 0))
        status = lib.dbt_decoder_finish(self._handle, ctypes.byref(output.buffer))
        if status == _library.BAD_SEQUENCE:
            self._failure = _decoding_error(self.mapping, held, self._fed - len(held),
                                            self._result(), True)
            raise self._failure
        _raise_for_decoder(status)
        return output.take()

    @_one_thread
    def result(self, output: bytes = b"") -> Decoded:
        """The Decoded of the input so far, with `output` as its output."""
        return Decoded(output, self.mapping, self._result())
