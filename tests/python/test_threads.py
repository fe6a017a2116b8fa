"""One Table serves many threads at once, each call with the GIL released:
the results are those of the same calls one after another."""

import random
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import double_byte
from cases import random_input, random_pairs


def work(seed=1609, count=32):
    """A table and inputs of about a megabyte, each its own."""
    rng = random.Random(seed)
    pairs = random_pairs(rng)
    table = double_byte.Table(b"^$^\r\n" + b"".join(pair + b" \xa4\x40\r\n" for pair in pairs))
    inputs = []
    for _ in range(count):
        base = random_input(rng, pairs, length=rng.randrange(2_000, 6_000))
        inputs.append(base * rng.randrange(150, 400) + random_input(rng, pairs))
    return table, inputs


def results(data, table):
    normalized = double_byte.normalize(data, table, progress=True)
    return (normalized.output, normalized.hits, normalized.log, normalized.progress,
            double_byte.detect(data).report_line(b"x"))


def test_threads_over_one_table_give_the_sequential_results():
    table, inputs = work()
    expected = [results(data, table) for data in inputs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(results, inputs, [table] * len(inputs))) == expected


def test_the_library_runs_without_the_gil():
    # With a switch interval this long the interpreter never takes the GIL
    # from a thread that holds it: another thread runs during a call only
    # when the call itself lets the GIL go.
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.0002)

    counter = double_byte.PairCounter()
    data = b"\xa4\x40a" * 10_000_000
    interval = sys.getswitchinterval()
    thread = threading.Thread(target=ticker)
    sys.setswitchinterval(1000)
    try:
        thread.start()
        while not ticks:
            time.sleep(0.001)
        start = time.perf_counter()
        counter.feed(data)
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert counter.pair_count == 10_000_000
    assert any(start < tick < end for tick in ticks), f"no tick in {end - start:.3f} s"


def shared_by_threads(feed, piece, threads=4, seconds=20.0):
    """Feeds `piece` through `feed` from `threads` threads, started together,
    each feeding it again until one of them has been refused and it has fed
    a few times itself (or `seconds` have passed, on a machine that never
    ran two at once): the total length of the pieces it took, and how many
    it refused."""
    taken, refused = [], []
    together = threading.Barrier(threads)
    deadline = time.monotonic() + seconds

    def worker():
        together.wait()
        fed = 0
        while not (refused and fed >= 3) and time.monotonic() < deadline:
            try:
                feed(piece)
                taken.append(len(piece))
            except RuntimeError:
                refused.append(len(piece))
            fed += 1

    workers = [threading.Thread(target=worker) for _ in range(threads)]
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join()
    return sum(taken), len(refused)


def test_a_normalizer_or_detector_used_by_two_threads_at_once_refuses_and_loses_nothing():
    table = double_byte.Table(b"^$^\r\n\xa4\x40 \xa4\x41\r\n")
    normalizer = double_byte.Normalizer(table)
    taken, refused = shared_by_threads(normalizer.feed, b"a\xa4\x40" * 1_000_000)
    assert refused > 0
    assert normalizer.byte_count == taken
    assert normalizer.hits == (taken // 3,)

    # No pairs: the scan never stops, and counts every byte it is given.
    detector = double_byte.Detector()
    taken, refused = shared_by_threads(detector.feed, b"ascii text " * 400_000)
    assert refused > 0
    assert detector.result().total_bytes == taken
