"""A Dask cluster on 127.0.0.1 for the tests: a `dask scheduler` and its
`dask worker`s at ports the system chose, each worker a process of its own
(no nanny), so that a test can end one."""

import contextlib
import ctypes
import json
import os
import signal
import subprocess
import sys
import time


def _die_with_parent():
    # PR_SET_PDEATHSIG: the cluster ends with the test's process, however
    # that ends.
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)


@contextlib.contextmanager
def local_cluster(directory, workers=2):
    """(the scheduler's address, the workers' Popen objects) while the
    block runs; every process ended after it."""
    import distributed

    scheduler_file = os.path.join(directory, "scheduler.json")
    processes = []

    def start(*arguments):
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "dask", *arguments, "--host", "127.0.0.1", "--no-dashboard"],
            cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(directory, f"{arguments[0]}-{len(processes)}.log"), "wb"),
            start_new_session=True, preexec_fn=_die_with_parent))

    try:
        start("scheduler", "--port", "0", "--scheduler-file", scheduler_file)
        deadline = time.monotonic() + 30
        while not os.path.exists(scheduler_file) or not os.path.getsize(scheduler_file):
            assert processes[0].poll() is None, "the scheduler ended at its start"
            assert time.monotonic() < deadline, "the scheduler did not start within 30 s"
            time.sleep(0.05)
        time.sleep(0.1)  # written whole
        with open(scheduler_file) as stream:
            address = json.load(stream)["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for _ in range(workers):
            start("worker", address, "--no-nanny", "--nthreads", "1", "--death-timeout", "30",
                  "--local-directory", directory)
        with distributed.Client(address, timeout="30s", set_as_default=False) as client:
            client.wait_for_workers(workers, timeout=30)
        yield address, processes[1:]
    finally:
        for process in processes:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
