"""A Table pickles as the bytes it was parsed from, so that it crosses
processes: here into the workers of a pool started by spawn, which import
the module afresh."""

import multiprocessing
import pickle

import double_byte
from cases import generated

SOURCE = b"header\r\n^$^\r\n\xa4\x40 \xa4\x41\r\n\xb6\x7e \xb6\xa2 remark\r\n\xa5\xa5 \xa6"


def test_a_table_pickles_as_its_source():
    data = b"\xa4\x40 \xb6\x7e\xa5\xa5\xa4"
    buffer = bytearray(SOURCE)
    table = double_byte.Table(buffer)
    buffer[:] = b"changed later"
    expected = double_byte.normalize(data, table)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(table, protocol))
        assert copy.source == SOURCE
        assert copy.entries == table.entries
        got = double_byte.normalize(data, copy)
        assert (got.output, got.hits, got.log) == (expected.output, expected.hits, expected.log)


def normalized_in_worker(table, data):
    result = double_byte.normalize(data, table, progress=True)
    return result.output, result.hits, result.log, result.progress


def tables_and_inputs(count):
    for table, data in generated(1608, count):
        try:
            yield double_byte.Table(table), data
        except double_byte.DoubleByteError:  # no marker line, or too many entries
            pass


def test_a_table_crosses_into_spawned_workers():
    work = list(tables_and_inputs(30))
    expected = [normalized_in_worker(table, data) for table, data in work]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        assert pool.starmap(normalized_in_worker, work) == expected
