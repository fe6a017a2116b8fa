"""The module gives the programs' bytes: enc_detect's report lines, and
b5_norm's output, protokol.txt and progress lines, on the samples and on
generated cases."""

import os
import random

import pytest

import double_byte
from cases import detect_case_inputs, generated
from conftest import SAMPLES, run_b5_norm, run_enc_detect


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as stream:
        return stream.read()


@pytest.mark.parametrize("name", ["big5.txt", "gb.txt", "b5_stand.txt"])
def test_report_lines_of_the_samples(scratch, name):
    status, line = run_enc_detect(scratch, sample(name), name)
    assert status == 0
    assert double_byte.detect(sample(name)).report_line(name.encode()) == line
    assert double_byte.detect_file(os.path.join(SAMPLES, name)).report_line(name) == line


def scan_inputs():
    """The cases of detect_cases.txt (among them 5/32 = 0.15625, written as
    0.1563), and inputs of mixed bytes or of a few pairs repeated past the
    stop at 1000."""
    yield from detect_case_inputs()
    rng = random.Random(1606)
    for _ in range(30):
        if rng.random() < 0.5:
            pairs = [bytes([rng.randrange(0x80, 0x100), rng.randrange(256)]) for _ in range(2)]
            yield b"".join(rng.choice(pairs) for _ in range(rng.randrange(1, 3000)))
        else:
            yield bytes(rng.randrange(256) for _ in range(rng.randrange(1, 800)))


def test_report_lines_of_generated_inputs(scratch):
    for data in scan_inputs():
        status, line = run_enc_detect(scratch, data, "input.dat")
        assert status == 0
        assert double_byte.detect(data).report_line(b"input.dat") == line, data[:40]


def test_the_samples_normalized(scratch):
    table = sample("b5_stand.txt")
    for name in ("big5.txt", "gb.txt", "b5_stand.txt"):
        status, progress, output, log = run_b5_norm(scratch, sample(name), table)
        assert status == 0
        got = double_byte.normalize(sample(name), double_byte.Table(table), progress=True)
        assert (got.output, got.log, got.progress) == (output, log, progress), name
    assert double_byte.normalize(sample("big5.txt"), double_byte.Table(table)).hits == (1,) * 6


def test_generated_tables_and_inputs_normalized(scratch):
    outcomes = set()
    for table, data in generated(1607, 120):
        status, stdout, output, log = run_b5_norm(scratch, table=table, data=data)
        if stdout == b"Net ^$^.\r\n":
            outcomes.add("no marker")
            with pytest.raises(double_byte.NoMarkerLineError):
                double_byte.Table(table)
        elif status == 201:
            outcomes.add("too many entries")
            with pytest.raises(double_byte.TooManyEntriesError) as failure:
                double_byte.Table(table)
            assert stdout == f"Runtime error 201 at {failure.value.place}.\r\n".encode()
        else:
            outcomes.add("normalized")
            assert status == 0
            got = double_byte.normalize(data, double_byte.Table(table), progress=True)
            assert got.output == output, (table, data)
            assert got.log == log, (table, data)
            assert got.progress == stdout, (table, data)
            assert got.byte_count == len(data)
            if stdout:
                outcomes.add("progress lines")
        for name in ("out.txt", "protokol.txt"):
            if os.path.exists(os.path.join(scratch, name)):
                os.remove(os.path.join(scratch, name))
    assert outcomes == {"no marker", "too many entries", "normalized", "progress lines"}
