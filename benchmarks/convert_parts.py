#!/usr/bin/python3
"""Where the time of `corpus convert` of one large file goes: each part of
its work timed alone over the file in memory (read, triage, the input's
sha256, the decoding, the output's sha256, the writes), then the job of the
command over the file in this process, with the time each lane of its side
threads was busy, and the command's start on a file of one line. The parts
run side by side in the job, so the job takes about as long as its slowest
lane, and the command about that plus its start. PYTHONPATH and
DOUBLE_BYTE_LIBRARY as benchmarks/convert sets them.

    convert_parts.py JSON MAPPING IN [MAPPING IN ...]
"""

import collections
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import double_byte
from double_byte.corpus import atomic, conversion, files, pieces

RUNS = 5
PART = pieces.DECODED_PIECE
LANES = {pieces.HASH_IN: "sha256 of the input", pieces.TRIAGE_IN: "triage",
         pieces.HASH_OUT: "sha256 of the output", pieces.WRITE_OUT: "writes"}


def best(work):
    """The best of RUNS timings of work(), in seconds."""
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def read(path):
    buffer = bytearray(pieces.PIECE)
    with open(path, "rb", buffering=0) as stream:
        while stream.readinto(buffer):
            pass


def triage(data):
    triager = double_byte.Triager()
    for start in range(0, len(data), pieces.PIECE):
        triager.feed(data[start:start + pieces.PIECE])
    triager.result()


def decode(data, mapping):
    decoder = double_byte.Decoder(mapping)
    out = bytearray(decoder.output_room(PART) + 8)  # and what a piece held
    for start in range(0, len(data), PART):
        decoder.feed_into(data[start:start + PART], out)
    decoder.finish()


def write(output, folder):
    path = os.path.join(folder, "written")
    with open(path, "wb", buffering=0) as stream:
        for start in range(0, len(output), PART):
            stream.write(output[start:start + PART])
        os.fsync(stream.fileno())
    os.unlink(path)


def job(path, folder):
    """The seconds of the command's job over `path` and of its commit (the
    sync and the rename), and {lane: seconds busy}."""
    busy = collections.Counter()
    do = pieces.SideThreads.do

    def timed(self, lane, function, *arguments):
        def step(*given):
            start = time.perf_counter()
            function(*given)
            busy[LANES[lane]] += time.perf_counter() - start
        return do(self, lane, step, *arguments)

    out = os.path.join(folder, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.sync()
    settings = conversion.Settings(out=os.fsencode(out), table=None, table_digest=None,
                                   errors="strict")
    source = files.corpus_files([path], print)[0]
    batch = atomic.OutputBatch(b"parts")
    pieces.SideThreads.do = timed
    try:
        start = time.perf_counter()
        record = conversion.convert_job(source, settings, batch).value.record
        middle = time.perf_counter()
        batch.commit()
        end = time.perf_counter()
    finally:
        pieces.SideThreads.do = do
    assert record["status"] == "converted", record
    return middle - start, end - middle, dict(busy)


def start(folder):
    """The seconds of the whole command on a file of one line."""
    tiny = os.path.join(folder, "tiny")
    os.makedirs(tiny, exist_ok=True)
    with open(os.path.join(tiny, "one.txt"), "wb") as stream:
        stream.write(b"one line\n")
    times = []
    for _ in range(RUNS):
        shutil.rmtree(os.path.join(folder, "tiny-out"), ignore_errors=True)
        begun = time.perf_counter()
        subprocess.run([sys.executable, "-m", "double_byte.corpus", "convert", "--workers", "1",
                        "--out", os.path.join(folder, "tiny-out"), tiny], check=True,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - begun)
    return min(times)


def main():
    results, pairs = sys.argv[1], sys.argv[2:]
    found = {}
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(results))) as folder:
        found["start"] = start(folder)
        for mapping, path in zip(pairs[::2], pairs[1::2]):
            with open(path, "rb") as stream:
                data = memoryview(stream.read())
            output = double_byte.decode(data, mapping).output
            parts = {"read": best(lambda: read(path)), "triage": best(lambda: triage(data)),
                     "sha256 of the input": best(lambda: hashlib.sha256(data).digest()),
                     "decoding": best(lambda: decode(data, mapping)),
                     "sha256 of the output": best(lambda: hashlib.sha256(output).digest()),
                     "writes and their sync": best(lambda: write(output, folder))}
            jobs = [job(path, folder) for _ in range(RUNS)]
            seconds, commit, busy = min(jobs)
            found[mapping] = dict(bytes_in=len(data), bytes_out=len(output), parts=parts,
                                  job=seconds, commit=commit, lanes=busy)
    with open(results, "w") as stream:
        json.dump(found, stream, indent=1)


if __name__ == "__main__":
    main()
