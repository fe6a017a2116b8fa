"""Faults of the host (fault_shim.c): the corpus command and detect_file
meet each one where enc_detect meets it, and print enc_detect's line."""

import errno
import os
import sys

import pytest

from conftest import ENC_DETECT, PROGRAM_ENVIRONMENT, SAMPLES
from corpus_runs import CORPUS, FAULT_SHIM, read, run, with_faults, write
from double_byte.corpus import programs

pytestmark = pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")

BIG5 = read(os.path.join(SAMPLES, "big5.txt"))
BLOCK = 256 << 10  # the blocks enc_detect reads its input in
PAIR = b"\xa4\x40"
# Not in the programs' table: a general failure.
OUTSIDE_THE_TABLE = errno.EOVERFLOW


def error_cases():
    """Each error number of the programs' table, and one outside it, in
    opening the file and in its first read."""
    for number in programs.TABLE_ERRORS + (OUTSIDE_THE_TABLE,):
        name = errno.errorcode[number]
        yield f"open-{name}", BIG5, [f"open {number}"]
        yield f"read-{name}", BIG5, [f"read {number} 0"]


def read_cases():
    """Reads that fail after the first, in a regular file and in a stream
    (a file that looks like a FIFO): at each step of the scan that reads,
    and where the program reads no further."""
    # Few pairs: the scan goes on to the end.
    lead_at_block_end = b"a" * (BLOCK - 1) + PAIR + b"a" * 1000
    pair_before_block_end = b"a" * BLOCK + PAIR + b"a" * 1000
    # The 1001st pair stops the scan with the last byte of the first block.
    stops_at_block_end = b"a" * (BLOCK - 2002) + PAIR * 1001 + b"a" * 10
    long_big5 = (BIG5 * 70)[:27_828]
    for kind, faults in (("file", []), ("stream", ["stream"])):
        yield f"{kind}-past-10000", long_big5, faults + ["read 5 10000"]
        yield f"{kind}-at-its-end", BIG5, faults + [f"read 5 {len(BIG5)}"]
        yield f"{kind}-trail-in-next-block", lead_at_block_end, faults + [f"read 5 {BLOCK}"]
        yield f"{kind}-next-block", pair_before_block_end, faults + [f"read 5 {BLOCK}"]
        yield f"{kind}-stopped-at-block-end", stops_at_block_end, faults + [f"read 5 {BLOCK}"]


def test_each_fault_gives_the_line_of_enc_detect(scratch):
    names, faults = [], []
    for name, data, file_faults in (*error_cases(), *read_cases()):
        write(os.path.join(scratch, "texts", name), data)
        names.append(f"texts/{name}")
        faults += [f"{fault} {name}" for fault in file_faults]
    names.sort()
    environment = with_faults(faults, PROGRAM_ENVIRONMENT)
    expected = [run([ENC_DETECT, name], scratch, env=environment).stdout for name in names]
    failures = {line for line in expected if line.startswith(b"Runtime error ")}
    # The faults reached the program: many codes, and every step that reads.
    assert len(failures) > 12, expected
    for place in ("0001:0002", "0001:0003", "0001:0004", "0001:0005", "0001:0006"):
        assert any(place.encode() in line for line in failures), place

    # The command reads regular files alone: what looks like a FIFO is
    # refused as enc_detect refuses a folder, where it opens it; the
    # module's detect_file reads it as the program does.
    done = run(CORPUS + ["detect", "--workers", "1", "texts"], scratch,
               env=with_faults(faults))
    streams = [name.startswith("texts/stream-") for name in names]
    assert done.stdout.splitlines(keepends=True) == [
        b"Runtime error 005 at 0001:0002.\r\n" if stream else line
        for line, stream in zip(expected, streams)]
    assert done.stderr.count(b": not a regular file: a FIFO\n") == sum(streams)
    assert done.returncode == 1
    module = run([sys.executable, "-c", DETECT_FILES, *names], scratch, env=with_faults(faults))
    assert module.stdout.splitlines(keepends=True) == expected, module.stderr


# detect_file over each file named, each line as enc_detect prints it.
DETECT_FILES = """
import os, sys
import double_byte
from double_byte.corpus import programs
for name in sys.argv[1:]:
    try:
        line = double_byte.detect_file(name).report_line(name.encode())
    except double_byte.EmptyInputError:
        line = programs.failure_line(programs.EMPTY_INPUT, programs.READ_FIRST_PLACE)
    except OSError as error:
        place = getattr(error, "place", None)
        if place is None:
            line = programs.failure_line(
                programs.open_failure_code(name.encode(), error.errno), programs.OPEN_PLACE)
        else:
            line = programs.failure_line(programs.failure_code(error.errno, "read"), place)
    sys.stdout.buffer.write(line)
"""
