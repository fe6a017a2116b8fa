#!/usr/bin/python3
"""The library's side of the benchmark: the batch, the normalization and the
pair counts through the module double_byte (PYTHONPATH and
DOUBLE_BYTE_LIBRARY set by benchmarks/run).

    library.py loop DIR RUNS JSON   the batch's detection in a loop in this
                                    process, RUNS times, the times to JSON
    library.py bag DIR              the batch through dask.bag, processes
    library.py cluster DIR          the batch on a local Dask cluster,
                                    its start and end included
    library.py normalize IN OUT LOG normalize_file with b5_stand.txt,
                                    the log to LOG
    library.py normalize-calls IN OUT RUNS JSON
                                    normalize_file called RUNS times in
                                    this process, the times of the calls
                                    alone to JSON
    library.py count IN TIMES       the pair counts of IN read TIMES over:
                                    prints the bytes and the pairs counted
    library.py triage JSON IN...    triage() of each whole file in memory, the
                                    best of 5 runs each, in bytes a second
    library.py chardet DIR JSON     chardet.detect over the batch's files in
                                    this process, once, the time to JSON

The batch commands write enc_detect's lines to standard output.
"""

import json
import os
import sys
import time

import double_byte

# The corpus modules are imported where they are used, so that the runs of
# normalize_file cost what a program that imports double_byte alone pays.

# The pieces in which the counts read their input: memory stays bounded.
COUNT_PIECE = 1 << 20


def loop(directory, runs, json_path):
    """The detection of the batch as a program that has the names of its
    files does it: detect_file and report_line for each, the lines written
    out; the listing is made once, before the timed runs."""
    names = batch_files(directory)
    times = []
    with open(os.devnull, "wb") as sink:
        for _ in range(int(runs)):
            start = time.perf_counter()
            sink.write(b"".join(double_byte.detect_file(name).report_line(name)
                                for name in names))
            times.append(time.perf_counter() - start)
    with open(json_path, "w") as stream:
        json.dump({"times": times}, stream)


def batch_files(directory):
    from double_byte.corpus.files import corpus_files

    return [source.name for source in corpus_files([directory], print, sizes=False)]


def detect_line(name):
    from double_byte.corpus.commands import detect

    return detect.detect_one(name, name)[0]


def bag(directory):
    import dask.bag

    from double_byte.corpus import engines

    files = batch_files(directory)
    lines = dask.bag.from_sequence(files, npartitions=engines.worker_count() * 4).map(detect_line)
    sys.stdout.buffer.write(b"".join(lines.compute(scheduler="processes")))


def cluster(directory):
    from distributed import LocalCluster

    from double_byte.corpus import cli, engines
    from double_byte.corpus.commands import detect

    with LocalCluster(n_workers=engines.worker_count(), threads_per_worker=1, processes=True,
                      dashboard_address=None, host="127.0.0.1") as local:
        arguments = ["detect", "--scheduler", local.scheduler_address, directory]
        options = cli.parser(arguments).parse_args(arguments)
        detect.run(options, set())


def normalize(source, target, log):
    done = double_byte.normalize_file(source, target, double_byte.Table.from_file("b5_stand.txt"))
    with open(log, "wb") as stream:
        stream.write(done.log)


def normalize_calls(source, target, runs, json_path):
    """normalize_file in a process that has started and loaded the module
    and the table: what the call itself costs, beside the whole process."""
    table = double_byte.Table.from_file("b5_stand.txt")
    times = []
    for _ in range(int(runs)):
        os.sync()  # as before each run of the programs it is compared with
        start = time.perf_counter()
        double_byte.normalize_file(source, target, table)
        times.append(time.perf_counter() - start)
    with open(json_path, "w") as stream:
        json.dump({"times": times}, stream)


def count(source, times):
    counter = double_byte.PairCounter()
    piece = bytearray(COUNT_PIECE)
    view = memoryview(piece)
    for _ in range(int(times)):
        with open(source, "rb", buffering=0) as stream:
            while True:
                got = stream.readinto(piece)
                if not got:
                    break
                counter.feed(view[:got])
        counter.end_text()
    print(counter.byte_count, counter.pair_count)


def triage(json_path, *sources):
    """The speed of triage over each file held in memory: every byte is read."""
    speeds = {}
    for source in sources:
        with open(source, "rb") as stream:
            data = stream.read()
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            found = double_byte.triage(data)
            best = min(best, time.perf_counter() - start)
        speeds[os.path.basename(source)] = {"bytes": len(data), "seconds": best,
                                            "family": found.family.value}
    with open(json_path, "w") as stream:
        json.dump(speeds, stream)


def chardet_batch(directory, json_path):
    """chardet.detect over the files of the batch, read once before."""
    import chardet

    datas = []
    for name in batch_files(directory):
        with open(name, "rb") as stream:
            datas.append(stream.read())
    start = time.perf_counter()
    for data in datas:
        chardet.detect(data)
    with open(json_path, "w") as stream:
        json.dump({"seconds": time.perf_counter() - start, "files": len(datas)}, stream)


if __name__ == "__main__":
    {"loop": loop, "bag": bag, "cluster": cluster, "normalize": normalize,
     "normalize-calls": normalize_calls, "count": count, "triage": triage,
     "chardet": chardet_batch}[sys.argv[1]](*sys.argv[2:])
