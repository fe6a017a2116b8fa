"""The failures as exceptions: the programs' codes and messages become
exceptions with their status, a str where bytes belong is a TypeError that
says so, and file errors are Python's own OSErrors."""

import array
import os

import pytest

import double_byte
from double_byte import (Detector, EmptyInputError, NoMarkerLineError, Normalizer, PairCounter,
                         Table, TooManyEntriesError)

ENTRY = b"\xa4\x40 \xa4\x41\r\n"
TABLE = Table(b"^$^\r\n" + ENTRY)


def finished_normalizer():
    normalizer = Normalizer(TABLE)
    normalizer.finish()
    return normalizer


FAILURES = {
    "detection of no bytes": (lambda: double_byte.detect(b""), EmptyInputError, 100),
    "a detector fed nothing": (lambda: Detector().result(), EmptyInputError, 100),
    "a detector fed empty pieces": (lambda: (d := Detector(), d.feed(b""), d.result()),
                                    EmptyInputError, 100),
    "an empty table": (lambda: Table(b""), NoMarkerLineError, 256),
    "a marker line with a blank": (lambda: Table(b"^$^ \r\n" + ENTRY), NoMarkerLineError, 256),
    "lines ended by LF alone": (lambda: Table(b"^$^\n" + ENTRY.replace(b"\r", b"")),
                                NoMarkerLineError, 256),
    "nothing after the marker line": (lambda: Table(b"head\r\n^$^\r\n\x1a" + ENTRY),
                                      NoMarkerLineError, 256),
    "301 entries": (lambda: Table(b"^$^\r\n" + ENTRY * 301), TooManyEntriesError, 201),
    "a feed after the finish": (lambda: finished_normalizer().feed(b"a"), ValueError, None),
    "a second finish": (lambda: finished_normalizer().finish(), ValueError, None),
    "a feed_into after the finish": (lambda: finished_normalizer().feed_into(b"a", bytearray(0)),
                                     ValueError, None),
    "a normalizer of a table's bytes": (lambda: Normalizer(b"^$^\r\n" + ENTRY), TypeError, None),
}


@pytest.mark.parametrize("call, error, status", FAILURES.values(), ids=FAILURES.keys())
def test_failures(call, error, status):
    with pytest.raises(error) as raised:
        call()
    if status is not None:
        assert raised.value.status == status


def test_more_than_300_entries_fail_as_the_program_stops():
    assert len(Table(b"^$^\r\n" + ENTRY * 300)) == 300
    with pytest.raises(TooManyEntriesError) as raised:
        Table(b"^$^\r\n" + ENTRY * 300 + b"\r\n")
    assert (raised.value.code, raised.value.place) == (201, "0003:0009")


STR_ARGUMENTS = {
    "detect": lambda: double_byte.detect("abc"),
    "Detector.feed": lambda: Detector().feed("abc"),
    "Table": lambda: Table("^$^\r\nab cd\r\n"),
    "normalize": lambda: double_byte.normalize("abc", TABLE),
    "Normalizer.feed": lambda: Normalizer(TABLE).feed("abc"),
    "Normalizer.feed_into": lambda: Normalizer(TABLE).feed_into("abc", bytearray(8)),
    "PairCounter.feed": lambda: PairCounter().feed("abc"),
}


@pytest.mark.parametrize("call", STR_ARGUMENTS.values(), ids=STR_ARGUMENTS.keys())
def test_a_str_is_a_type_error_that_asks_for_bytes(call):
    with pytest.raises(TypeError, match="bytes"):
        call()


@pytest.mark.parametrize("argument", [None, 42, ["a"]], ids=["None", "int", "list"])
def test_other_types_are_type_errors(argument):
    with pytest.raises(TypeError):
        double_byte.detect(argument)


DATA = b"ab\xa4\x40\xa4\x40\xa5\xa5cd\xa4"
TABLE_BYTES = b"^$^\r\n" + ENTRY
BUFFERS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "a slice of a memoryview": lambda data: memoryview(b"--" + data + b"--")[2:-2],
    "an array": lambda data: array.array("B", data),
    "a non-contiguous memoryview":
        lambda data: memoryview(bytes(b for byte in data for b in (byte, 0)))[::2],
}


@pytest.mark.parametrize("kind", BUFFERS.values(), ids=BUFFERS.keys())
def test_any_buffer_is_taken_as_its_bytes(kind):
    line = double_byte.detect(kind(DATA)).report_line(b"x")
    assert line == double_byte.detect(DATA).report_line(b"x")
    table = Table(kind(TABLE_BYTES))
    assert table.source == TABLE_BYTES
    got = double_byte.normalize(kind(DATA), table)
    assert (got.output, got.hits) == (b"ab\xa4\x41\xa4\x41\xa5\xa5cd\xa4?", (2,))
    normalizer = Normalizer(table)
    assert normalizer.feed(kind(DATA)) + normalizer.finish() == got.output


@pytest.fixture
def files(scratch):
    """The scratch directory and the path of in.txt in it."""
    path = os.path.join(scratch, "in.txt")
    with open(path, "wb") as stream:
        stream.write(DATA)
    return scratch, path


def other_names(scratch, path):
    """Other names of in.txt: the same path, another spelling, a hard link
    and a symbolic link."""
    os.link(path, os.path.join(scratch, "hard.txt"))
    os.symlink("in.txt", os.path.join(scratch, "soft.txt"))
    return {"the same name": path,
            "another spelling": os.path.join(scratch, ".", "sub", os.pardir, "in.txt"),
            "a hard link": os.path.join(scratch, "hard.txt"),
            "a symbolic link": os.path.join(scratch, "soft.txt"),
            "bytes": os.fsencode(path)}


def test_normalize_file_onto_its_own_input_is_a_value_error(files):
    scratch, path = files
    os.mkdir(os.path.join(scratch, "sub"))
    for what, name in other_names(scratch, path).items():
        with pytest.raises(ValueError, match="input"):
            double_byte.normalize_file(path, name, TABLE)
        with open(path, "rb") as stream:
            assert stream.read() == DATA, what


def test_missing_files_are_file_not_found_errors(files):
    scratch, path = files
    missing = os.path.join(scratch, "missing.txt")
    out = os.path.join(scratch, "out.txt")
    for call in (lambda: double_byte.detect_file(missing), lambda: Table.from_file(missing),
                 lambda: double_byte.normalize_file(missing, out, TABLE),
                 lambda: double_byte.normalize_file(path, os.path.join(missing, "out.txt"),
                                                    TABLE)):
        with pytest.raises(FileNotFoundError):
            call()
    assert sorted(os.listdir(scratch)) == ["in.txt"]
