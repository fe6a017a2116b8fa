#!/usr/bin/python3
"""python3 -m double_byte.corpus normalize under faults, over a corpus of
large files and one of many small files: a pool worker killed, a Dask worker
killed, the Dask scheduler killed, and SIGINT, SIGTERM, SIGHUP sent to the
command. Each run is compared with a run that nothing disturbed: how long
it took to end after the fault, its status, its outputs byte for byte
(whole and equal, missing, or different: never), its temporary files, and
the processes of the run left behind.

    corpus_faults.py DIR [LARGE_MB [SMALL_FILES]]

DIR holds big5.txt and the other inputs of make_inputs.py (benchmarks/run
makes them); the corpora are made there once: DIR/faults/large (sixteen
files, LARGE_MB in all, default 1000) and DIR/faults/small (SMALL_FILES files,
default 50000, by make_batch.py). The module and its library come from
PYTHONPATH and DOUBLE_BYTE_LIBRARY, as benchmarks/run sets them. Prints a
Markdown table; the figures also go to DIR/faults/results.json.
"""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time

PYTHON = "/usr/bin/python3"
CORPUS = [PYTHON, "-m", "double_byte.corpus", "normalize", "--force"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "support"))
from processes import children, session_processes
WORKERS = 4
# Four rounds of the workers: the first outputs come a quarter of the way in.
LARGE_FILES = 16
# The fault comes when this share of an undisturbed run's time has passed
# (and an output is there).
AT = 0.4


def make_corpora(top, large_mb, small_files):
    large = os.path.join(top, "large")
    if not os.path.isdir(large):
        os.makedirs(large + ".part")
        with open(os.path.join(top, os.pardir, "big5.txt"), "rb") as source:
            piece = large_mb * 1_000_000 // LARGE_FILES
            for number in range(LARGE_FILES):
                data = source.read(piece)
                if len(data) < piece:
                    source.seek(0)
                    data += source.read(piece - len(data))
                with open(os.path.join(large + ".part", f"{number}.txt"), "wb") as out:
                    out.write(data)
        os.rename(large + ".part", large)
    small = os.path.join(top, "small")
    if not os.path.isdir(small):
        for name in ("big5.txt", "gb.txt", "ascii.txt"):
            target = os.path.join(top, "small-inputs", name)
            if not os.path.exists(target):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                os.link(os.path.join(top, os.pardir, name), target)
        subprocess.run([PYTHON, os.path.join(HERE, "make_batch.py"),
                        os.path.join(top, "small-inputs"), str(small_files)], check=True)
        os.rename(os.path.join(top, "small-inputs", "batch"), small)
    shutil.copy(os.path.join(top, os.pardir, "b5_stand.txt"), top)
    return {"large": large, "small": small}


def digests(top):
    """{path below top: sha256} of every file, temporary files apart."""
    found, temporary = {}, 0
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            if name.startswith(".corpus-"):
                temporary += 1
                continue
            digest = hashlib.sha256()
            with open(path, "rb") as stream:
                for block in iter(lambda: stream.read(1 << 20), b""):
                    digest.update(block)
            found[os.path.relpath(path, top)] = digest.hexdigest()
    return found, temporary


class Cluster:
    """A scheduler and WORKERS workers of one thread on 127.0.0.1."""

    def __init__(self, top):
        self.top = top
        scheduler_file = os.path.join(top, "scheduler.json")
        if os.path.exists(scheduler_file):
            os.remove(scheduler_file)
        self.scheduler = self._start("scheduler", "--port", "0", "--scheduler-file",
                                     scheduler_file)
        while not os.path.exists(scheduler_file) or not os.path.getsize(scheduler_file):
            time.sleep(0.05)
        time.sleep(0.2)
        with open(scheduler_file) as stream:
            self.address = json.load(stream)["address"]
        self.workers = [self._start("worker", self.address, "--no-nanny", "--nthreads", "1",
                                    "--local-directory", top) for _ in range(WORKERS)]
        from distributed import Client
        with Client(self.address, timeout="30s", set_as_default=False) as client:
            client.wait_for_workers(WORKERS, timeout=60)

    def _start(self, *arguments):
        return subprocess.Popen([PYTHON, "-m", "dask", *arguments, "--host", "127.0.0.1",
                                 "--no-dashboard"], cwd=self.top, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def stop(self):
        for process in [self.scheduler] + self.workers:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in [self.scheduler] + self.workers:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def run(top, corpus, out, engine, fault=None, at=None, cluster=None):
    """A run into `out`; `fault` comes `at` seconds after its start, once
    the run has written an output."""
    shutil.rmtree(out, ignore_errors=True)
    started = time.monotonic()
    process = subprocess.Popen(CORPUS + engine + ["--out", out, corpus], cwd=top,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, start_new_session=True)
    struck = None
    if fault is not None:
        while process.poll() is None and (time.monotonic() - started < at
                                          or not _has_output(out)):
            time.sleep(0.01)
        if process.poll() is None:
            struck = time.monotonic()
            if fault == "pool worker killed":
                os.kill(children(process.pid)[0], signal.SIGKILL)
            elif fault == "Dask worker killed":
                os.killpg(cluster.workers[0].pid, signal.SIGKILL)
            elif fault == "Dask scheduler killed":
                os.killpg(cluster.scheduler.pid, signal.SIGKILL)
            else:
                process.send_signal(getattr(signal, fault))
    _, stderr = process.communicate(timeout=600)
    ended = time.monotonic()
    left = session_processes(process.pid)
    return {"status": process.returncode, "seconds": ended - started,
            "to end": None if struck is None else ended - struck,
            "processes left": len(left), "last line": stderr.decode().splitlines()[-1:]}


def _has_output(out):
    return any(not name.startswith(".") for _, _, names in os.walk(out) for name in names)


def compare(out, reference):
    written, temporary = digests(out)
    same = sum(1 for name, digest in written.items() if reference.get(name) == digest)
    return {"whole and equal": same, "different": len(written) - same,
            "missing": len(reference) - len(written), "temporary": temporary}


def main():
    directory = os.path.abspath(sys.argv[1])
    large_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    small_files = int(sys.argv[3]) if len(sys.argv) > 3 else 50000
    top = os.path.join(directory, "faults")
    os.makedirs(top, exist_ok=True)
    corpora = make_corpora(top, large_mb, small_files)
    pool = ["--workers", str(WORKERS)]
    results = []
    cluster = Cluster(top)
    try:
        for name, corpus in corpora.items():
            out = os.path.join(top, f"out-{name}")
            first = run(top, corpus, out, pool)
            reference = digests(out)[0]
            results.append(dict(corpus=name, engine="pool", fault="none", **first,
                                **compare(out, reference)))
            faults = {"pool": ["pool worker killed", "SIGINT", "SIGTERM", "SIGHUP"],
                      "Dask": ["none", "Dask worker killed", "Dask scheduler killed",
                               "SIGTERM"]}
            for engine_name, engine_faults in faults.items():
                undisturbed = first["seconds"]
                for fault in engine_faults:
                    engine = pool if engine_name == "pool" else ["--scheduler", cluster.address]
                    if fault == "none":
                        figures = run(top, corpus, out, engine)
                        undisturbed = figures["seconds"]
                    else:
                        figures = run(top, corpus, out, engine, fault, AT * undisturbed,
                                      cluster)
                    results.append(dict(corpus=name, engine=engine_name, fault=fault,
                                        **figures, **compare(out, reference)))
                    print(results[-1], file=sys.stderr, flush=True)
                    if fault.startswith("Dask"):  # the next run has the whole cluster
                        cluster.stop()
                        cluster = Cluster(top)
            shutil.rmtree(out, ignore_errors=True)
    finally:
        cluster.stop()
    with open(os.path.join(top, "results.json"), "w") as stream:
        json.dump(results, stream, indent=1)
    print("| corpus | engine | fault | status | s to end after it | s in all | whole and equal "
          "| missing | different | temporary files | processes left |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for row in results:
        to_end = "" if row["to end"] is None else f"{row['to end']:.2f}"
        print(f"| {row['corpus']} | {row['engine']} | {row['fault']} | {row['status']} | "
              f"{to_end} | {row['seconds']:.1f} | {row['whole and equal']:,} | "
              f"{row['missing']:,} | {row['different']} | {row['temporary']} | "
              f"{row['processes left']} |")


if __name__ == "__main__":
    main()
