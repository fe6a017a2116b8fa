"""The file functions: detect_file reads no further than the scan goes, and
normalize_file writes what b5_norm writes, in pieces of a megabyte."""

import os
import random
import threading
from concurrent.futures import ThreadPoolExecutor

import double_byte
from cases import random_input, random_pairs
from conftest import run_b5_norm

PAIR = b"\xa4\x40"


def test_detect_file_reads_only_as_far_as_the_scan_goes(scratch):
    # Ten megabytes of one pair offered through a FIFO: the scan stops after
    # the 1001st pair, and the writer finds the reading end closed long
    # before it is done.
    fifo = os.path.join(scratch, "fifo")
    os.mkfifo(fifo)
    total = 10 * 1024 * 1024
    written = []

    def writer():
        done = 0
        with open(fifo, "wb", buffering=0) as stream:
            try:
                while done < total:
                    done += stream.write(PAIR * 2048)
            except BrokenPipeError:
                pass
        written.append(done)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        detection = double_byte.detect_file(fifo)
    finally:
        thread.join(timeout=60)
    assert (detection.total_bytes, detection.pair_count, detection.stopped) == (2002, 1001, True)
    assert written[0] < 1024 * 1024


def test_normalize_file_writes_what_b5_norm_writes(scratch):
    rng = random.Random(1610)
    pairs = random_pairs(rng)
    table = (b"^$^\r\n" + b"".join(pair + b" \xa4\x40\r\n" for pair in pairs)
             + b"\xbc\xdb \xb9\xc4\r\n\xa5\xa5")  # the last with no standard form
    pairs += [b"\xbc\xdb", b"\xa5\xa5"]
    # A few megabytes, with a pair across the edge of each of the first two
    # pieces, and a lone lead byte at the end.
    base = random_input(rng, pairs, length=9_000)
    piece = double_byte.FILE_PIECE

    def filler(length):
        return (base * (length // len(base) + 1))[:length]

    data = (filler(piece - 2) + b"a\xbc\xdb" + filler(piece - 3) + b"a\xbc\xdb"
            + filler(piece + 12_345) + b"\xbc")
    assert data[piece - 1:piece + 1] == data[2 * piece - 1:2 * piece + 1] == b"\xbc\xdb"
    status, progress, output, log = run_b5_norm(scratch, data, table)
    assert status == 0
    got = double_byte.normalize_file(os.path.join(scratch, "in.txt"),
                                     os.path.join(scratch, "module.txt"),
                                     double_byte.Table(table), progress=True)
    with open(os.path.join(scratch, "module.txt"), "rb") as stream:
        assert stream.read() == output
    assert (got.log, got.progress, got.byte_count) == (log, progress, len(data))
    assert got.output is None


def test_normalize_file_in_threads_at_once_gives_what_normalize_gives(scratch):
    # The files' buffers are kept from call to call: files of a few bytes and
    # of more than a piece, in threads at once and one after another in each,
    # must each come out as normalize() gives them.
    rng = random.Random(1611)
    pairs = random_pairs(rng)
    table = double_byte.Table(b"^$^\r\n" + b"".join(pair + b" \xa4\x40\r\n" for pair in pairs))
    base = random_input(rng, pairs, length=5_000)
    sizes = [0, 1, 300, double_byte.FILE_PIECE + 7, 40, 5_000, 2 * double_byte.FILE_PIECE, 3] * 3
    names = []
    for number, size in enumerate(sizes):
        name = os.path.join(scratch, f"{number}.txt")
        with open(name, "wb") as stream:
            # ending in a lead byte, which only the end of its own file completes
            stream.write((base * (size // len(base) + 1))[:max(size - 1, 0)] + b"\xa4"[:size])
        names.append(name)

    def run(name):
        done = double_byte.normalize_file(name, name + ".out", table)
        with open(name + ".out", "rb") as stream:
            return stream.read(), done.hits, done.log

    def expected(name):
        with open(name, "rb") as stream:
            normalized = double_byte.normalize(stream.read(), table)
        return normalized.output, normalized.hits, normalized.log

    with ThreadPoolExecutor(max_workers=6) as pool:
        assert list(pool.map(run, names)) == [expected(name) for name in names]
