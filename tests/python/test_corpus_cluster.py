"""The corpus command on a Dask cluster that loses parts of itself: a
worker, every worker, the scheduler; or that has no worker at all; or a run
stopped by a signal. Each cluster here is the test's own, on 127.0.0.1."""

import os
import signal
import subprocess
import time

import pytest

from corpus_runs import (CORPUS, FAULT_SHIM, SLOW_CORPUS_FILES, TIMEOUT, assert_whole,
                         cluster_of, make_slow_corpus, outputs_of, run, tree, wait_for_outputs,
                         with_faults)

pytest.importorskip("distributed", reason="dask.distributed is not installed "
                                          "(Debian: python3-distributed)")
pytestmark = [pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set"),
              pytest.mark.slow]


# The workers read slow.txt less slowly than the pool's tests do: a run on
# one worker lasts a second or two.
SLOW = ["slow 50 slow.txt"]


@pytest.fixture(scope="module")
def slow_corpus(tmp_path_factory):
    return make_slow_corpus(str(tmp_path_factory.mktemp("cluster-faults")))


@pytest.fixture
def new_cluster(tmp_path):
    """Makes clusters (directory, workers) whose workers read slowly, each
    stopped at the end of the test."""
    with_clusters = []

    def make(workers):
        started = cluster_of(str(tmp_path), workers, with_faults(SLOW))
        with_clusters.append(started)
        return started.__enter__()

    yield make
    for started in with_clusters:
        started.__exit__(None, None, None)


def start(root, arguments, **options):
    return subprocess.Popen(CORPUS + arguments, cwd=root, stdin=subprocess.DEVNULL,
                            start_new_session=True, **options)


def test_a_lost_worker_has_its_files_done_again_by_one_that_joins_later(slow_corpus,
                                                                        new_cluster):
    cluster = new_cluster(1)
    process = start(slow_corpus, ["normalize", "--scheduler", cluster.address, "--out",
                                  "out-lost-worker", "texts"], stderr=subprocess.PIPE)
    wait_for_outputs(slow_corpus, "out-lost-worker", process)
    os.killpg(cluster.workers[0].pid, signal.SIGKILL)
    time.sleep(0.5)
    # The table goes with every chunk: a worker that was not there at the
    # start takes the rest.
    cluster.start_workers(1, wait=False, environment=with_faults(SLOW))
    _, stderr = process.communicate(timeout=TIMEOUT)
    assert process.returncode == 0, stderr
    assert outputs_of(slow_corpus, "out-lost-worker") == tree(
        os.path.join(slow_corpus, "reference"))
    assert stderr.splitlines()[-1] == \
        f"corpus: {SLOW_CORPUS_FILES} files: {SLOW_CORPUS_FILES} written, 0 left alone, " \
        "0 failed".encode()


def test_a_lost_scheduler_ends_the_run_with_one_line(slow_corpus, new_cluster):
    cluster = new_cluster(2)
    process = start(slow_corpus, ["detect", "--scheduler", cluster.address, "texts"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = process.stdout.readline()
    os.killpg(cluster.scheduler.pid, signal.SIGKILL)
    killed = time.monotonic()
    # Read on from the buffer of the first line (communicate would not).
    rest = process.stdout.read()
    stderr = process.stderr.read()
    process.wait(timeout=TIMEOUT)
    assert time.monotonic() - killed < 8
    assert process.returncode == 1
    assert stderr == f"corpus: lost the Dask scheduler at {cluster.address}\n".encode()
    expected = run(CORPUS + ["detect", "--workers", "1", "texts"], slow_corpus).stdout
    assert expected.startswith(first + rest)


def test_every_worker_lost_ends_the_run_after_the_time_given(slow_corpus, new_cluster):
    cluster = new_cluster(2)
    process = start(slow_corpus, ["normalize", "--scheduler", cluster.address,
                                  "--worker-timeout", "1", "--out", "out-no-worker", "texts"],
                    stderr=subprocess.PIPE)
    wait_for_outputs(slow_corpus, "out-no-worker", process)
    for worker in cluster.workers:
        os.killpg(worker.pid, signal.SIGKILL)
    killed = time.monotonic()
    _, stderr = process.communicate(timeout=TIMEOUT)
    assert time.monotonic() - killed < 8
    assert process.returncode == 1
    lines = stderr.splitlines()
    assert lines[-2] == f"corpus: no Dask worker at {cluster.address} for 1 s".encode()
    assert lines[-1].startswith(b"corpus: the run failed: ")
    assert_whole(slow_corpus, "out-no-worker")


def test_a_cluster_without_workers_ends_the_run_after_the_time_given(slow_corpus, new_cluster):
    cluster = new_cluster(0)
    started = time.monotonic()
    done = run(CORPUS + ["detect", "--scheduler", cluster.address, "--worker-timeout", "1",
                         "texts"], slow_corpus)
    assert time.monotonic() - started < 10
    assert (done.returncode, done.stdout, done.stderr) == (
        1, b"", f"corpus: no Dask worker at {cluster.address} for 1 s\n".encode())


def test_a_signal_releases_the_work_of_the_cluster(slow_corpus, new_cluster):
    cluster = new_cluster(2)
    process = start(slow_corpus, ["normalize", "--scheduler", cluster.address, "--out",
                                  "out-released", "texts"], stderr=subprocess.PIPE)
    wait_for_outputs(slow_corpus, "out-released", process)
    process.send_signal(signal.SIGTERM)
    sent = time.monotonic()
    _, stderr = process.communicate(timeout=TIMEOUT)
    assert time.monotonic() - sent < 6
    assert process.returncode == 143
    written = assert_whole(slow_corpus, "out-released")
    assert stderr.splitlines() == [
        f"corpus: stopped by SIGTERM: {SLOW_CORPUS_FILES} files: {len(written)} written, 0 left "
        f"alone, 0 failed, {SLOW_CORPUS_FILES - len(written)} not done".encode()]
    # Nothing of the run goes on on the cluster, which serves the next run.
    time.sleep(1)
    assert outputs_of(slow_corpus, "out-released") == written
    assert cluster.scheduler.poll() is None and all(w.poll() is None for w in cluster.workers)
    done = run(CORPUS + ["detect", "--scheduler", cluster.address, "texts/d1"], slow_corpus)
    assert done.returncode == 0
