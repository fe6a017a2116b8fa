"""The C library libdouble-byte, loaded with ctypes, and the ways to hand it
bytes without copying them."""

import ctypes
import os
import sys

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

PAIR_COUNTS = 65536
LOG_ROOM = 10500


def progress_room(size):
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


FAMILY_COUNT = 12


class TriageResult(ctypes.Structure):
    _fields_ = [("family", ctypes.c_int), ("reason", ctypes.c_int),
                ("encoding", ctypes.c_char * 16), ("total_bytes", ctypes.c_int64),
                ("pair_count", ctypes.c_int64), ("low_trail_count", ctypes.c_int64),
                ("invalid", ctypes.c_int64 * FAMILY_COUNT),
                ("first_invalid", ctypes.c_int64 * FAMILY_COUNT),
                ("has_detection", ctypes.c_int), ("detection", Detection)]


class Entry(ctypes.Structure):
    _fields_ = [("variant", ctypes.c_uint8 * 2), ("variant_size", ctypes.c_uint8),
                ("standard", ctypes.c_uint8 * 2), ("standard_size", ctypes.c_uint8)]


class Buffer(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("room", ctypes.c_size_t), ("used", ctypes.c_size_t)]


CODEC_COUNT = 11
LANGUAGE_COUNT = 5


class RepairStep(ctypes.Structure):
    _fields_ = [("encoded_as", ctypes.c_int), ("read_as", ctypes.c_int)]


class RepairResult(ctypes.Structure):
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


def _names():
    """Where to look for the library: DOUBLE_BYTE_LIBRARY first (a path),
    then the system's own search by name."""
    given = os.environ.get("DOUBLE_BYTE_LIBRARY")
    if given:
        return [given]
    if sys.platform == "win32":
        return ["double-byte.dll", os.path.join(os.path.dirname(__file__), "double-byte.dll")]
    if sys.platform == "darwin":
        return ["libdouble-byte.0.dylib"]
    return ["libdouble-byte.so.0"]


def _load():
    errors = []
    for name in _names():
        try:
            # CDLL, not PyDLL: every call releases the GIL while it runs.
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(f"{name}: {error}")
    raise ImportError("double_byte needs the C library libdouble-byte (Debian package "
                      "libdouble-byte0), or DOUBLE_BYTE_LIBRARY set to its path; "
                      + "; ".join(errors))


lib = _load()

_P = ctypes.c_void_p
_SIZE = ctypes.c_size_t
_STATUS = ctypes.c_int
_SIGNATURES = {
    "dbt_version": (ctypes.c_char_p, []),
    "dbt_status_text": (ctypes.c_char_p, [_STATUS]),
    "dbt_detect": (_STATUS, [_P, _SIZE, ctypes.POINTER(Detection)]),
    "dbt_detector_new": (_P, []),
    "dbt_detector_free": (None, [_P]),
    "dbt_detector_feed": (_STATUS, [_P, _P, _SIZE]),
    "dbt_detector_done": (ctypes.c_int, [_P]),
    "dbt_detector_result": (_STATUS, [_P, ctypes.POINTER(Detection)]),
    "dbt_report_line": (_SIZE, [ctypes.POINTER(Detection), _P, _SIZE, _P, _SIZE]),
    "dbt_triage_bytes": (_STATUS, [_P, _SIZE, ctypes.POINTER(TriageResult)]),
    "dbt_triage_new": (_P, []),
    "dbt_triage_free": (None, [_P]),
    "dbt_triage_reset": (None, [_P]),
    "dbt_triage_feed": (_STATUS, [_P, _P, _SIZE]),
    "dbt_triage_so_far": (_STATUS, [_P, ctypes.POINTER(TriageResult)]),
    "dbt_family_name": (ctypes.c_char_p, [ctypes.c_int]),
    "dbt_reason_name": (ctypes.c_char_p, [ctypes.c_int]),
    "dbt_reason_text": (ctypes.c_char_p, [ctypes.c_int]),
    "dbt_table_parse": (_STATUS, [_P, _SIZE, ctypes.POINTER(_P), ctypes.POINTER(Failure)]),
    "dbt_table_free": (None, [_P]),
    "dbt_table_entry_count": (ctypes.c_int, [_P]),
    "dbt_table_entry": (_STATUS, [_P, ctypes.c_int, ctypes.POINTER(Entry)]),
    "dbt_normalizer_new": (_P, [_P]),
    "dbt_normalizer_free": (None, [_P]),
    "dbt_normalizer_reset": (None, [_P]),
    "dbt_normalizer_feed": (_STATUS, [_P, _P, _SIZE, ctypes.POINTER(Buffer),
                                      ctypes.POINTER(Buffer)]),
    "dbt_normalizer_finish": (_STATUS, [_P, ctypes.POINTER(Buffer), ctypes.POINTER(Buffer)]),
    "dbt_normalizer_output_room": (_SIZE, [_P, _SIZE]),
    "dbt_normalizer_byte_count": (ctypes.c_int64, [_P]),
    "dbt_normalizer_hits": (ctypes.c_int64, [_P, ctypes.c_int]),
    "dbt_normalizer_hit_counts": (_SIZE, [_P, _P, _SIZE]),
    "dbt_normalizer_log": (_SIZE, [_P, _P, _SIZE]),
    "dbt_pair_counter_new": (_P, []),
    "dbt_pair_counter_free": (None, [_P]),
    "dbt_pair_counter_feed": (_STATUS, [_P, _P, _SIZE]),
    "dbt_pair_counter_end_text": (_STATUS, [_P]),
    "dbt_pair_counter_counts": (ctypes.POINTER(ctypes.c_uint64), [_P]),
    "dbt_pair_counter_bytes": (ctypes.c_int64, [_P]),
    "dbt_pair_counter_pairs": (ctypes.c_int64, [_P]),
    "dbt_codec_name": (ctypes.c_char_p, [ctypes.c_int]),
    "dbt_language_name": (ctypes.c_char_p, [ctypes.c_int]),
    "dbt_repairer_new": (_P, []),
    "dbt_repairer_free": (None, [_P]),
    "dbt_repairer_reset": (None, [_P]),
    "dbt_repairer_feed": (_STATUS, [_P, _P, _SIZE]),
    "dbt_repairer_result": (_STATUS, [_P, ctypes.POINTER(RepairResult)]),
    "dbt_repairer_text": (_SIZE, [_P, _P, _SIZE]),
    "dbt_repairer_spans": (_SIZE, [_P, _P, _SIZE]),
    "dbt_repairer_losses": (_SIZE, [_P, _P, _SIZE]),
    "dbt_repair": (_STATUS, [_P, _SIZE, ctypes.POINTER(Buffer), ctypes.POINTER(RepairResult)]),
}
for _name, (_result, _arguments) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


class _BufferView(ctypes.Structure):
    """Python's Py_buffer, for the address of any buffer, read-only ones too."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_PyBUF_SIMPLE = 0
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

    def __init__(self, data, what="data"):
        if isinstance(data, str):
            raise TypeError(f"{what} must be bytes, not str: pass the encoded bytes "
                            "(for example text.encode('big5'), or open the file in 'rb' mode)")
        self._view = None
        self._keep = None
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

    def release(self):
        if self._view is not None:
            _release_buffer(ctypes.byref(self._view))
            self._view = None
        self._keep = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.release()


try:
    _bytes_new = ctypes.pythonapi.PyBytes_FromStringAndSize
    _bytes_new.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _bytes_new.restype = ctypes.py_object
    _bytes_storage = ctypes.pythonapi.PyBytes_AsString
    _bytes_storage.argtypes = [ctypes.py_object]
    _bytes_storage.restype = ctypes.c_void_p
except AttributeError:  # not CPython
    _bytes_new = None

# Outputs at least this long are written into a new bytes object directly.
_LARGE = 1 << 16


class OutputBytes:
    """Storage of `room` bytes for the library to write into, taken as bytes.
    A large one is a new bytes object, written before anyone else sees it, as
    C code builds bytes; when the library filled it exactly it is the result,
    with no copy. Otherwise the bytes written are copied out."""

    def __init__(self, room):
        self.room = room
        if _bytes_new is not None and room >= _LARGE:
            self._object = _bytes_new(None, room)
            self.address = _bytes_storage(self._object)
        else:
            self._object = bytearray(max(room, 1))
            self.address = ctypes.addressof(
                (ctypes.c_char * len(self._object)).from_buffer(self._object))
        self.buffer = Buffer(self.address, room, 0)

    def take(self):
        """The bytes written."""
        result, self._object = self._object, None
        size = self.buffer.used
        if isinstance(result, bytes) and size == self.room:
            return result
        return bytes(memoryview(result)[:size])
