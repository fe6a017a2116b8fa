"""The C library libdouble-byte, loaded with ctypes and each of its
functions declared, the statuses turned into exceptions as the calls
return, and the ways to hand it bytes without copying them."""

import ctypes
import os
import sys
from typing import Any, Callable, Dict, List, NoReturn, Optional, Tuple, Type, Union

# The library's statuses, counts and rooms, as double_byte.h defines them
# (a test reads the header and holds these copies to it).
OK = 0
OUT_OF_MEMORY = 8
EMPTY_INPUT = 100
TOO_MANY_ENTRIES = 201
NO_MARKER = 256
BAD_ARGUMENT = 257
ROOM_TOO_SMALL = 258
CHECK_FAILED = 259
FINISHED = 260
BAD_SEQUENCE = 261

PAIR_COUNTS = 65536
LOG_ROOM = 10500
MAX_ENTRIES = 300
FAMILY_COUNT = 12
FAMILY_SLOTS = 32
REASON_COUNT = 21

# The interface's version: the soname's number.
INTERFACE = 1


def progress_room(size: int) -> int:
    return (size // 1000 + 2) * 22


class Failure(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint16), ("place_segment", ctypes.c_uint16),
                ("place_offset", ctypes.c_uint16)]


class Detection(ctypes.Structure):
    _fields_ = [("total_bytes", ctypes.c_int64), ("pair_count", ctypes.c_int64),
                ("pair_ratio", ctypes.c_double), ("big5_score", ctypes.c_double),
                ("gb_score", ctypes.c_double), ("verdict", ctypes.c_int),
                ("stopped", ctypes.c_int), ("lead_count", ctypes.c_uint16 * 128),
                ("trail_count", ctypes.c_uint16 * 256), ("failure", Failure)]


class _Sized(ctypes.Structure):
    """A result that grows: made with its size set, as the library wants it."""

    def __init__(self) -> None:
        super().__init__(ctypes.sizeof(self))


class TriageResult(_Sized):
    _fields_ = [("size", ctypes.c_size_t), ("family", ctypes.c_int), ("reason", ctypes.c_int),
                ("encoding", ctypes.c_char * 16), ("total_bytes", ctypes.c_int64),
                ("pair_count", ctypes.c_int64), ("low_trail_count", ctypes.c_int64),
                ("family_count", ctypes.c_size_t),
                ("invalid", ctypes.c_int64 * FAMILY_SLOTS),
                ("first_invalid", ctypes.c_int64 * FAMILY_SLOTS),
                ("has_detection", ctypes.c_int), ("detection", Detection),
                ("control_count", ctypes.c_int64)]


class Normalization(_Sized):
    _fields_ = [("size", ctypes.c_size_t), ("byte_count", ctypes.c_int64),
                ("entry_count", ctypes.c_size_t), ("hits", ctypes.c_int64 * MAX_ENTRIES)]


class PairTally(_Sized):
    _fields_ = [("size", ctypes.c_size_t), ("byte_count", ctypes.c_int64),
                ("pair_count", ctypes.c_int64), ("counts", ctypes.POINTER(ctypes.c_uint64))]


class Entry(ctypes.Structure):
    _fields_ = [("variant", ctypes.c_uint8 * 2), ("variant_size", ctypes.c_uint8),
                ("standard", ctypes.c_uint8 * 2), ("standard_size", ctypes.c_uint8)]


class Buffer(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("room", ctypes.c_size_t), ("used", ctypes.c_size_t)]


# The mappings of dbt_mapping, in its order, and the modes of dbt_errors.
MAPPINGS = ("big5", "cp950", "big5hkscs", "gb2312", "gbk", "gb18030")
ERRORS = ("strict", "replace")


class Decoding(_Sized):
    _fields_ = [("size", ctypes.c_size_t), ("bytes_in", ctypes.c_int64),
                ("bytes_out", ctypes.c_int64), ("replaced", ctypes.c_int64),
                ("first_replaced", ctypes.c_int64), ("irreversible", ctypes.c_int64),
                ("first_irreversible", ctypes.c_int64), ("bad_offset", ctypes.c_int64),
                ("bad_size", ctypes.c_size_t), ("finished", ctypes.c_int)]


CODEC_COUNT = 11
LANGUAGE_COUNT = 5


class RepairStep(ctypes.Structure):
    _fields_ = [("encoded_as", ctypes.c_int), ("read_as", ctypes.c_int)]


class RepairResult(_Sized):
    _fields_ = [("size", ctypes.c_size_t), ("verdict", ctypes.c_int),
                ("step_count", ctypes.c_size_t), ("steps", RepairStep * 2),
                ("text_size", ctypes.c_size_t), ("span_count", ctypes.c_size_t),
                ("lost_count", ctypes.c_size_t), ("lost_bytes", ctypes.c_int64),
                ("characters", ctypes.c_int64), ("bits_before", ctypes.c_double),
                ("bits_after", ctypes.c_double), ("bits_next", ctypes.c_double),
                ("characters_after", ctypes.c_int64), ("language_before", ctypes.c_int),
                ("language_after", ctypes.c_int)]


class RepairSpan(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "input_start", "input_end", "output_start", "output_end", "input_start_character",
        "input_end_character", "output_start_character", "output_end_character")]


class RepairLoss(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "output", "input_start", "input_end", "output_character", "input_start_character",
        "input_end_character")] + [("bytes", ctypes.c_int64)]


def _names() -> List[str]:
    """Where to look for the library: DOUBLE_BYTE_LIBRARY first (a path),
    then the system's own search by name."""
    given = os.environ.get("DOUBLE_BYTE_LIBRARY")
    if given:
        return [given]
    if sys.platform == "win32":
        name = f"double-byte-{INTERFACE}.dll"
        return [name, os.path.join(os.path.dirname(__file__), name)]
    if sys.platform == "darwin":
        return [f"libdouble-byte.{INTERFACE}.dylib"]
    return [f"libdouble-byte.so.{INTERFACE}"]


def _load() -> ctypes.CDLL:
    errors = []
    for name in _names():
        try:
            # CDLL, not PyDLL: every call releases the GIL while it runs.
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(f"{name}: {error}")
    raise ImportError(f"double_byte needs the C library libdouble-byte (Debian package "
                      f"libdouble-byte{INTERFACE}), or DOUBLE_BYTE_LIBRARY set to its path; "
                      + "; ".join(errors))


lib = _load()

# What a call that failed says of its failure: the dbt_failure among the
# call's arguments, which the caller passes as the structures themselves.
_FailureOf = Optional[Callable[[Tuple[Any, ...]], Failure]]

class _Status(ctypes.c_int):
    """A dbt_status in the table below: a C int, checked as it returns."""


_P = ctypes.c_void_p
_SIZE = ctypes.c_size_t
_STATUS = _Status
_Type = Optional[Type[Any]]
_SIGNATURES: Dict[str, Tuple[_Type, List[Type[Any]], _FailureOf]] = {
    "dbt_version": (ctypes.c_char_p, [], None),
    "dbt_status_text": (ctypes.c_char_p, [ctypes.c_int], None),
    "dbt_detect": (_STATUS, [_P, _SIZE, ctypes.POINTER(Detection)],
                   lambda arguments: arguments[2].failure),
    "dbt_detector_new": (_P, [], None),
    "dbt_detector_free": (None, [_P], None),
    "dbt_detector_feed": (_STATUS, [_P, _P, _SIZE], None),
    "dbt_detector_done": (ctypes.c_int, [_P], None),
    "dbt_detector_result": (_STATUS, [_P, ctypes.POINTER(Detection)],
                            lambda arguments: arguments[1].failure),
    "dbt_report_line": (_SIZE, [ctypes.POINTER(Detection), _P, _SIZE, _P, _SIZE], None),
    "dbt_triage": (_STATUS, [_P, _SIZE, ctypes.POINTER(TriageResult)],
                   lambda arguments: arguments[2].detection.failure),
    "dbt_triager_new": (_P, [], None),
    "dbt_triager_free": (None, [_P], None),
    "dbt_triager_feed": (_STATUS, [_P, _P, _SIZE], None),
    "dbt_triager_result": (_STATUS, [_P, ctypes.POINTER(TriageResult)],
                           lambda arguments: arguments[1].detection.failure),
    "dbt_family_name": (ctypes.c_char_p, [ctypes.c_int], None),
    "dbt_reason_name": (ctypes.c_char_p, [ctypes.c_int], None),
    "dbt_reason_text": (ctypes.c_char_p, [ctypes.c_int], None),
    "dbt_table_parse": (_STATUS, [_P, _SIZE, ctypes.POINTER(_P), ctypes.POINTER(Failure)],
                        lambda arguments: arguments[3]),
    "dbt_table_free": (None, [_P], None),
    "dbt_table_entry_count": (_SIZE, [_P], None),
    "dbt_table_entry": (_STATUS, [_P, _SIZE, ctypes.POINTER(Entry)], None),
    "dbt_normalizer_new": (_P, [_P], None),
    "dbt_normalizer_free": (None, [_P], None),
    "dbt_normalizer_feed": (_STATUS, [_P, _P, _SIZE, ctypes.POINTER(Buffer),
                                      ctypes.POINTER(Buffer)], None),
    "dbt_normalizer_finish": (_STATUS, [_P, ctypes.POINTER(Buffer), ctypes.POINTER(Buffer)],
                              None),
    "dbt_normalizer_output_room": (_SIZE, [_P, _SIZE], None),
    "dbt_normalizer_result": (_STATUS, [_P, ctypes.POINTER(Normalization)], None),
    "dbt_normalizer_log": (_SIZE, [_P, _P, _SIZE], None),
    "dbt_pair_counter_new": (_P, [], None),
    "dbt_pair_counter_free": (None, [_P], None),
    "dbt_pair_counter_feed": (_STATUS, [_P, _P, _SIZE], None),
    "dbt_pair_counter_end_text": (_STATUS, [_P], None),
    "dbt_pair_counter_result": (_STATUS, [_P, ctypes.POINTER(PairTally)], None),
    "dbt_mapping_name": (ctypes.c_char_p, [ctypes.c_int], None),
    "dbt_mapping_find": (_STATUS, [_P, _SIZE, ctypes.POINTER(ctypes.c_int)], None),
    "dbt_decoder_new": (_P, [ctypes.c_int, ctypes.c_int], None),
    "dbt_decoder_free": (None, [_P], None),
    "dbt_decoder_reset": (None, [_P], None),
    "dbt_decoder_output_room": (_SIZE, [_P, _SIZE], None),
    # The decoder's feeds give DBT_BAD_SEQUENCE, which the module turns into
    # the codec's error from the decoder's result: checked there.
    "dbt_decoder_feed": (ctypes.c_int, [_P, _P, _SIZE, ctypes.POINTER(Buffer)], None),
    "dbt_decoder_finish": (ctypes.c_int, [_P, ctypes.POINTER(Buffer)], None),
    "dbt_decoder_result": (_STATUS, [_P, ctypes.POINTER(Decoding)], None),
    "dbt_decode_output_room": (_SIZE, [ctypes.c_int, _SIZE], None),
    "dbt_decode": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, _P, _SIZE, ctypes.POINTER(Buffer),
                                  ctypes.POINTER(Decoding)], None),
    # The repairer's statuses are turned into the module's exceptions by
    # _repair._check.
    "dbt_codec_name": (ctypes.c_char_p, [ctypes.c_int], None),
    "dbt_language_name": (ctypes.c_char_p, [ctypes.c_int], None),
    "dbt_repairer_new": (_P, [], None),
    "dbt_repairer_free": (None, [_P], None),
    "dbt_repairer_reset": (None, [_P], None),
    "dbt_repairer_feed": (ctypes.c_int, [_P, _P, _SIZE], None),
    "dbt_repairer_result": (ctypes.c_int, [_P, ctypes.POINTER(RepairResult)], None),
    "dbt_repairer_text": (_SIZE, [_P, _P, _SIZE], None),
    "dbt_repairer_spans": (_SIZE, [_P, _P, _SIZE], None),
    "dbt_repairer_losses": (_SIZE, [_P, _P, _SIZE], None),
    "dbt_repair": (ctypes.c_int, [_P, _SIZE, ctypes.POINTER(Buffer), ctypes.POINTER(RepairResult)],
                   None),
}
for _name, (_result, _arguments, _failure_of) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = ctypes.c_int if _result is _STATUS else _result
    _function.argtypes = _arguments

# How the module raises its exception for a status and, with
# CHECK_FAILED or TOO_MANY_ENTRIES, the failure.
Raiser = Callable[[int, Optional[Failure]], NoReturn]


def _status_check(raise_for: Raiser, failure_of: _FailureOf) -> Callable[..., int]:
    def check(status: int, function: Any, arguments: Tuple[Any, ...]) -> int:
        if status:
            raise_for(status, failure_of(arguments) if failure_of is not None else None)
        return status
    return check


def check_statuses(raise_for: Raiser) -> None:
    """Makes each function that gives a status raise, through `raise_for`,
    when it gives any but OK (ctypes' errcheck)."""
    for name, (result, _, failure_of) in _SIGNATURES.items():
        if result is _STATUS:
            getattr(lib, name).errcheck = _status_check(raise_for, failure_of)


class _BufferView(ctypes.Structure):
    """Python's Py_buffer, for the address of any buffer, read-only ones too."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_PyBUF_SIMPLE = 0
_get_buffer: Any
try:
    _get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_BufferView), ctypes.c_int]
    _get_buffer.restype = ctypes.c_int
    _release_buffer = ctypes.pythonapi.PyBuffer_Release
    _release_buffer.argtypes = [ctypes.POINTER(_BufferView)]
    _release_buffer.restype = None
except AttributeError:  # not CPython: copies instead
    _get_buffer = None

class InputBytes:
    """The address and length of the bytes of `data` (bytes, bytearray,
    memoryview or any other contiguous buffer), held for a `with` block."""

    address: Union[bytes, int, None]
    size: int

    def __init__(self, data: Any, what: str = "data") -> None:
        if isinstance(data, str):
            raise TypeError(f"{what} must be bytes, not str: pass the encoded bytes "
                            "(for example text.encode('big5'), or open the file in 'rb' mode)")
        self._view: Optional[_BufferView] = None
        self._keep: Optional[bytes] = None
        if isinstance(data, bytes):
            # A bytes argument of a c_void_p parameter is passed as the
            # address of its own storage: no copy, and no conversion here.
            self.address = data
            self.size = len(data)
            return
        try:
            view = memoryview(data)
        except TypeError:
            raise TypeError(f"{what} must be bytes, bytearray or memoryview, "
                            f"not {type(data).__name__}") from None
        if not view.c_contiguous or _get_buffer is None:
            self._keep = view.tobytes()
            self.address = ctypes.cast(ctypes.c_char_p(self._keep), ctypes.c_void_p).value
            self.size = len(self._keep)
            return
        self._view = _BufferView()
        if _get_buffer(data, ctypes.byref(self._view), _PyBUF_SIMPLE) != 0:
            raise BufferError(f"{what}: no simple buffer")
        self.address = self._view.buf
        self.size = self._view.len

    def copy(self) -> bytes:
        """The bytes, as a bytes object of their own."""
        if not self.size:
            return b""
        assert self.address is not None
        return ctypes.string_at(self.address, self.size)

    def release(self) -> None:
        if self._view is not None:
            _release_buffer(ctypes.byref(self._view))
            self._view = None
        self._keep = None

    def __enter__(self) -> "InputBytes":
        return self

    def __exit__(self, *exception: object) -> None:
        self.release()


_bytes_new: Any
try:
    _bytes_new = ctypes.pythonapi.PyBytes_FromStringAndSize
    _bytes_new.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _bytes_new.restype = ctypes.py_object
    _bytes_storage = ctypes.pythonapi.PyBytes_AsString
    _bytes_storage.argtypes = [ctypes.py_object]
    _bytes_storage.restype = ctypes.c_void_p
    _bytes_resize = ctypes.pythonapi._PyBytes_Resize
    _bytes_resize.argtypes = [ctypes.POINTER(ctypes.py_object), ctypes.c_ssize_t]
    _bytes_resize.restype = ctypes.c_int
except AttributeError:  # not CPython
    _bytes_new = None

# Outputs at least this long are written into a new bytes object directly.
_LARGE = 1 << 16


class OutputBytes:
    """Storage of `room` bytes for the library to write into, taken as bytes.
    A large one is a new bytes object, written before anyone else sees it, as
    C code builds bytes; it is the result, with no copy: cut to the bytes
    written where the library did not fill it (as C code cuts one it built,
    which gives the memory beyond back without moving the rest). Otherwise
    the bytes written are copied out."""

    _object: Union[bytes, bytearray, None]

    def __init__(self, room: int) -> None:
        self.room = room
        if _bytes_new is not None and room >= _LARGE:
            self._object = _bytes_new(None, room)
            self.address = _bytes_storage(self._object)
        else:
            self._object = bytearray(max(room, 1))
            self.address = ctypes.addressof(
                (ctypes.c_char * len(self._object)).from_buffer(self._object))
        self.buffer = Buffer(self.address, room, 0)

    def take(self) -> bytes:
        """The bytes written."""
        result, self._object = self._object, None
        assert result is not None, "taken once"
        size = self.buffer.used
        if isinstance(result, bytes) and size == self.room:
            return result
        if isinstance(result, bytes) and size > 0:
            held = ctypes.py_object(result)
            del result
            # The object must have no other reference to be cut where it lies.
            if sys.getrefcount(held.value) == 2 and _bytes_resize(ctypes.byref(held), size) == 0:
                return held.value
            result = held.value
        return bytes(memoryview(result)[:size])
