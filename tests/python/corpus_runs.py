"""What the tests of the corpus command share: running it and the programs
over files, reading back the trees they write, the fault shim, and a Dask
cluster of its own on 127.0.0.1."""

import contextlib
import ctypes
import json
import os
import signal
import subprocess
import sys
import time

from conftest import ENC_DETECT, PROGRAM_ENVIRONMENT

CORPUS = [sys.executable, "-m", "double_byte.corpus"]
TIMEOUT = 60
FAULT_SHIM = os.environ.get("DBT_FAULT_SHIM")

# The files of each PATH, as the command takes them: a directory's regular
# files in byte order, any other PATH as it is; NUL-separated.
LISTING = r"""
for p in "$@"; do
  if [ -d "$p" ]; then find -H "$p" -type f -print0 | LC_ALL=C sort -z
  else printf '%s\0' "$p"; fi
done"""


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def run(arguments, cwd, **options):
    return subprocess.run(arguments, cwd=cwd, capture_output=True, timeout=TIMEOUT, check=False,
                          **options)


def xargs_enc_detect(cwd, paths, prefix=(), env=None):
    return run([*prefix, "bash", "-c", LISTING + f' | xargs -0 -n1 "{ENC_DETECT}"', "-",
                *paths], cwd, env=env or PROGRAM_ENVIRONMENT)


def tree(top):
    """{path below `top`: bytes} of every file under `top`."""
    found = {}
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = read(path)
    return found


def with_faults(faults, environment=None):
    """`environment` (this process's by default) with the fault shim loaded
    and `faults` (see fault_shim.c) chosen; after any preloaded library, as
    a sanitizer's run-time must come first."""
    environment = dict(os.environ if environment is None else environment)
    preloaded = environment.get("LD_PRELOAD")
    environment["LD_PRELOAD"] = f"{preloaded}:{FAULT_SHIM}" if preloaded else FAULT_SHIM
    environment["DBT_FAULTS"] = "|".join(faults)
    return environment


def die_with_parent():
    # PR_SET_PDEATHSIG: the process ends with the test's process, however
    # that ends.
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)


class Cluster:
    """A `dask scheduler` and `dask worker`s on 127.0.0.1 at ports the
    system chose, each in a process group of its own."""

    def __init__(self, directory):
        self.directory = directory
        self.scheduler = None
        self.workers = []
        self.address = None

    def _start(self, *arguments):
        log = open(os.path.join(self.directory, f"{arguments[0]}-{len(self.workers)}.log"), "ab")
        with log:
            return subprocess.Popen(
                [sys.executable, "-m", "dask", *arguments, "--host", "127.0.0.1",
                 "--no-dashboard"],
                cwd=self.directory, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=log, start_new_session=True, preexec_fn=die_with_parent)

    def start_scheduler(self):
        scheduler_file = os.path.join(self.directory, "scheduler.json")
        if os.path.exists(scheduler_file):
            os.remove(scheduler_file)
        self.scheduler = self._start("scheduler", "--port", "0", "--scheduler-file",
                                     scheduler_file)
        deadline = time.monotonic() + 30
        while not os.path.exists(scheduler_file) or not os.path.getsize(scheduler_file):
            assert self.scheduler.poll() is None, "the scheduler ended at its start"
            assert time.monotonic() < deadline, "the scheduler did not start within 30 s"
            time.sleep(0.05)
        time.sleep(0.1)  # written whole
        with open(scheduler_file) as stream:
            self.address = json.load(stream)["address"]
        assert self.address.startswith("tcp://127.0.0.1:")

    def start_workers(self, count, wait=True):
        import distributed

        for _ in range(count):
            self.workers.append(self._start(
                "worker", self.address, "--no-nanny", "--nthreads", "1", "--death-timeout", "30",
                "--local-directory", self.directory))
        if wait:
            with distributed.Client(self.address, timeout="30s", set_as_default=False) as client:
                client.wait_for_workers(len([w for w in self.workers if w.poll() is None]),
                                        timeout=30)

    def processes(self):
        return [self.scheduler] + self.workers if self.scheduler else self.workers

    def stop(self):
        for process in self.processes():
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes():
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@contextlib.contextmanager
def cluster_of(directory, workers=2):
    """A Cluster of a scheduler and `workers` workers, stopped at the end."""
    cluster = Cluster(directory)
    try:
        cluster.start_scheduler()
        if workers:
            cluster.start_workers(workers)
        yield cluster
    finally:
        cluster.stop()
