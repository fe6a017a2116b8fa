"""corpus convert cut short: by SIGINT, SIGTERM or a killed worker, in a pool
and on a Dask cluster, then resumed, ends as one uninterrupted run, the
manifest byte for byte; a resumed run stopped keeps the records it did not
reach; a full disk leaves no incomplete output. And what the trees and the
machine do to a run under way: a file swapped for a FIFO or a link, a
worker stopped, a read that never returns, a second run into the same
OUT, the command killed (its Dask workers write nothing more, and the
manifest it kept on a timer holds what is whole)."""

import os
import random
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import PROGRAM_ENVIRONMENT
from corpus_runs import (CORPUS, FAULT_SHIM, TIMEOUT, cluster_of, read, run, tree,
                         wait_for_outputs, with_faults, write)
from mixed_tree import PLAIN, PLAIN_BIG5, records, sample
from processes import children, session_processes

# Each read of a file named slow.txt takes a while: a run over `many` lasts
# seconds under the fault shim. On the cluster a read of hang.txt waits as
# one of an idle pipe does, for a while.
SLOW = ["slow 100 slow.txt"]
CLUSTER_FAULTS = SLOW + ["hang 2500 hang.txt"]


@pytest.fixture(scope="module")
def many(tmp_path_factory):
    """A directory with `many/`: 1,200 small files of BIG5 (a few not
    reversible), GB, UTF-8 and ASCII, and binary files carried as they are,
    in 12 folders, a few named in BIG5, and a slow.txt in each; and
    `reference/`, their conversion in one uninterrupted run."""
    root = str(tmp_path_factory.mktemp("many"))
    rng = random.Random(1200)
    texts = [PLAIN_BIG5, PLAIN_BIG5 + b"\xa2\xcc\n", sample("big5.txt"), sample("gb.txt"),
             PLAIN.encode("utf-8"), sample("README"), bytes(range(256))]
    for number in range(1200):
        folder = os.path.join(os.fsencode(root), b"many", b"%02d" % (number // 100))
        if number // 100 in (3, 7):
            folder += "資料".encode("big5")
        name = b"%04d" % number + ("系統設定".encode("big5") if number % 10 == 3 else b"") + b".txt"
        write(os.path.join(folder, name), rng.choice(texts) * rng.randrange(1, 4))
        if number % 100 == 50:
            write(os.path.join(folder, b"slow.txt"), PLAIN_BIG5)
    done = run(CORPUS + ["convert", "--workers", "1", "--out", "reference", "many"], root)
    assert done.returncode == 0, done.stderr
    assert os.path.exists(os.path.join(root, "reference", "03資料", "0303系統設定.txt"))
    return root


@pytest.fixture(scope="module")
def slow_cluster(tmp_path_factory):
    """A Dask cluster of two workers that read slow.txt slowly."""
    pytest.importorskip(
        "distributed", reason="dask.distributed is not installed (Debian: python3-distributed)")
    with cluster_of(str(tmp_path_factory.mktemp("cluster")),
                    environment=with_faults(CLUSTER_FAULTS)) as cluster:
        yield cluster


def _executing(dask_worker):
    return dask_worker.executing_count


def wait_idle(address):
    """Until no worker of the cluster runs a task: work that a client
    released when it ended still runs to its end."""
    import cloudpickle
    import distributed

    cloudpickle.register_pickle_by_value(sys.modules[__name__])  # not on the workers' path
    with distributed.Client(address, timeout="10s", set_as_default=False) as client:
        deadline = time.monotonic() + TIMEOUT
        while any(client.run(_executing).values()):
            assert time.monotonic() < deadline
            time.sleep(0.05)


def check_whole(root, out):
    """Every output standing under its final name is the uninterrupted
    run's, no temporary file is left, and the manifest holds the
    uninterrupted run's records of the files done: the number of outputs."""
    reference = tree(os.path.join(root, "reference"))
    found = tree(os.path.join(root, out))
    manifest = found.pop("manifest.jsonl")
    assert all(found[name] == reference[name] for name in found), \
        [name for name in found if found[name] != reference.get(name)][:5]
    lines = set(reference["manifest.jsonl"].splitlines(keepends=True))
    assert all(line in lines for line in manifest.splitlines(keepends=True))
    return len(found)


EVENTS = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM, "a worker killed": None}


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
@pytest.mark.parametrize("event", EVENTS)
@pytest.mark.parametrize("engine", ["pool", "dask"])
def test_a_run_cut_short_then_resumed_ends_as_one_uninterrupted_run(many, request, engine,
                                                                    event):
    out = f"cut-{engine}-{event.replace(' ', '-')}"
    options = ["--workers", "2"]
    if engine == "dask":
        cluster = request.getfixturevalue("slow_cluster")
        if event == "a worker killed" and cluster.workers[0].poll() is not None:
            pytest.fail("the cluster's first worker is gone already")
        options = ["--scheduler", cluster.address]
    process = subprocess.Popen(CORPUS + ["convert", *options, "--out", out, "many"], cwd=many,
                               env=with_faults(SLOW), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        wait_for_outputs(many, out, process)
        if EVENTS[event] is not None:
            process.send_signal(EVENTS[event])
        elif engine == "pool":
            os.kill(children(process.pid)[0], signal.SIGKILL)
        else:
            cluster.workers[0].kill()
        _, stderr = process.communicate(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
    if engine == "dask":
        wait_idle(cluster.address)
    done = check_whole(many, out)
    last = stderr.splitlines()[-1].decode()
    if EVENTS[event] is not None:
        assert process.returncode == 128 + EVENTS[event], stderr
        assert 0 < done < 1212, stderr
        assert last.startswith(f"corpus: stopped by {event}: 1,212 files: ") and \
            last.endswith(f"; {1212 - done:,} not done (--resume carries on)"), last
    else:  # the lost worker's files done again
        assert process.returncode == 0, stderr
        assert done == 1212
        assert b" are done again" in stderr or engine == "dask", stderr
    resumed = run(CORPUS + ["convert", "--resume", *options, "--out", out, "many"], many)
    assert resumed.returncode == 0, resumed.stderr
    assert tree(os.path.join(many, out)) == tree(os.path.join(many, "reference"))
    assert modes_and_times(os.path.join(many, out)) == \
        modes_and_times(os.path.join(many, "reference"))


def modes_and_times(top):
    """{path below `top`: (mode, modification time)} of every file and
    folder but the manifest."""
    found = {}
    for directory, folders, names in os.walk(os.fsencode(top)):
        for name in folders + names:
            if name != b"manifest.jsonl":
                status = os.lstat(os.path.join(directory, name))
                found[os.path.relpath(os.path.join(directory, name), os.fsencode(top))] = \
                    (status.st_mode, status.st_mtime_ns)
    return found


def test_a_resumed_run_cut_short_keeps_the_records_it_did_not_reach(many, monkeypatch):
    """A --resume stopped after its first chunk: the manifest keeps every
    record of the earlier run, those checked again and those not reached."""
    from double_byte.corpus import cli, engines
    from double_byte.corpus.commands import convert
    from double_byte.corpus.errors import Interrupted

    out = os.path.join(many, "kept")
    shutil.copytree(os.path.join(many, "reference"), out)
    results = engines.InProcess.results

    def first_chunk_then_interrupt(self, work, chunks, counted, tick):
        yield next(results(self, work, chunks, counted, tick))
        raise Interrupted(signal.SIGINT)

    monkeypatch.setattr(engines.InProcess, "results", first_chunk_then_interrupt)
    monkeypatch.chdir(many)
    arguments = ["convert", "--workers", "1", "--resume", "--out", out, "many"]
    options = cli.parser(arguments).parse_args(arguments)
    assert convert.run(options, set()) == 128 + signal.SIGINT
    assert tree(out) == tree(os.path.join(many, "reference"))


def test_a_full_disk_leaves_no_incomplete_output_and_ends_with_1(tmp_path):
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("a small tmpfs needs root (and mount)")
    full = tmp_path / "full"
    full.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(full)],
                             capture_output=True, check=False, env=PROGRAM_ENVIRONMENT)
    if mounted.returncode != 0:
        pytest.skip(f"no tmpfs here: {mounted.stderr.decode().strip()}")
    try:
        # Outputs of about 400 KB each: two fit, the third does not. Before
        # them a small file carried as it is and one renamed.
        for number in range(4):
            write(str(tmp_path / "in" / f"{number}.txt"), PLAIN_BIG5 * (1600 + number))
        write(str(tmp_path / "in" / "0-pixel.png"), bytes(range(256)) * 4)
        write(os.path.join(os.fsencode(tmp_path), b"in", "0-中文.txt".encode("big5")), PLAIN_BIG5)
        done = run(CORPUS + ["convert", "--workers", "1", "--names", "big5", "--out",
                             str(full / "out"), "in"], tmp_path)
        assert done.returncode == 1
        assert f"corpus: in/2.txt: {full}/out/2.txt: No space left on device".encode() \
            in done.stderr, done.stderr
        names = sorted(os.listdir(full / "out"))
        assert [name for name in names if name.startswith(".")] == []
        assert names[:2] == ["0-pixel.png", "0-中文.txt"]
        assert read(full / "out" / "0-pixel.png") == bytes(range(256)) * 4
        for name in names[2:]:
            if name != "manifest.jsonl":
                assert read(full / "out" / name).decode() == \
                    read(tmp_path / "in" / name).decode("big5")
        assert "0.txt" in names and "3.txt" not in names and "2.txt" not in names
        # The room kept for the manifest: it holds what is done.
        assert [record["status"] for record in records(full / "out")] == \
            ["carried", "converted", "converted", "converted", "failed", "failed"]
        # Full to the last byte: no output and no manifest either.
        filler = os.open(full / "filler", os.O_WRONLY | os.O_CREAT)
        with pytest.raises(OSError):
            while True:
                os.write(filler, b"\0" * 512)
        os.close(filler)
        done = run(CORPUS + ["convert", "--out", str(full / "out"), "in/0.txt"], tmp_path)
        assert done.returncode == 1
        assert f"corpus: {full}/out/manifest.jsonl: No space left on device".encode() \
            in done.stderr
        assert sorted(os.listdir(full / "out")) == names
        assert read(full / "out" / "0.txt").decode() == \
            read(tmp_path / "in" / "0.txt").decode("big5")  # the earlier one, whole
        # With room again, --resume does the two that failed alone.
        os.remove(full / "filler")
        subprocess.run(["mount", "-o", "remount,size=8m", str(full)], check=True,
                       env=PROGRAM_ENVIRONMENT)
        done = run(CORPUS + ["convert", "--workers", "1", "--names", "big5", "--resume",
                             "--out", str(full / "out"), "in"], tmp_path)
        assert done.returncode == 0, done.stderr
        assert done.stderr.endswith(b"; 4 left as the earlier run made them\n"), done.stderr
        assert [record["status"] for record in records(full / "out")] == \
            ["carried", "converted", "converted", "converted", "converted", "converted"]
    finally:
        subprocess.run(["umount", str(full)], check=True, env=PROGRAM_ENVIRONMENT)


# A small tree whose every file is read slowly: a run of it in a pool of two
# takes about two seconds.
SLOW_NAMES = [f"f{number:02d}.txt" for number in range(24)]
SLOW_FILES = [f"slow 80 {name}" for name in SLOW_NAMES]


@pytest.fixture
def small(tmp_path):
    """`tmp_path` with `in/` (SLOW_NAMES, BIG5 and GB) and `reference/`."""
    root = str(tmp_path)
    for number, name in enumerate(SLOW_NAMES):
        write(os.path.join(root, "in", name), sample("big5.txt" if number % 3 else "gb.txt"))
    done = run(CORPUS + ["convert", "--workers", "1", "--out", "reference", "in"], root)
    assert done.returncode == 0, done.stderr
    return root


def started(root, arguments, faults=SLOW_FILES, command=CORPUS):
    return subprocess.Popen(command + arguments, cwd=root, env=with_faults(faults),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)


def ended(process, within=TIMEOUT):
    try:
        _, stderr = process.communicate(timeout=within)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return stderr


def resumed_equals_reference(root, out, options=("--workers", "2")):
    done = run(CORPUS + ["convert", "--resume", *options, "--out", out, "in"], root)
    assert done.returncode == 0, done.stderr
    assert tree(os.path.join(root, out)) == tree(os.path.join(root, "reference"))


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_a_file_swapped_for_a_fifo_or_a_link_mid_run_is_refused_and_the_run_goes_on(small):
    process = started(small, ["convert", "--workers", "2", "--out", "out", "in"])
    wait_for_outputs(small, "out", process)
    for name in SLOW_NAMES[-2:]:
        os.rename(os.path.join(small, "in", name), os.path.join(small, name))
    os.mkfifo(os.path.join(small, "in", SLOW_NAMES[-2]))
    os.symlink("/dev/zero", os.path.join(small, "in", SLOW_NAMES[-1]))
    stderr = ended(process, within=20)
    assert process.returncode == 1, stderr
    assert f"corpus: in/{SLOW_NAMES[-2]}: not a regular file: a FIFO\n".encode() in stderr
    assert f"corpus: in/{SLOW_NAMES[-1]}: a symbolic link, not followed\n".encode() in stderr
    reference = tree(os.path.join(small, "reference"))
    written = tree(os.path.join(small, "out"))
    assert set(written) == set(reference) - set(SLOW_NAMES[-2:])
    assert all(written[name] == reference[name] for name in written if name != "manifest.jsonl")
    for name in SLOW_NAMES[-2:]:
        os.remove(os.path.join(small, "in", name))
        os.rename(os.path.join(small, name), os.path.join(small, "in", name))
    resumed_equals_reference(small, "out")


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_a_stopped_worker_is_ended_and_its_chunk_done_again_without_the_file_at_hand(small):
    """SIGSTOP to a pool worker: after --stall-timeout the run ends it, and
    its chunk is done again without the file it stalled on (failed,
    "stalled"), or whole where it stalled between files."""
    process = started(small, ["convert", "--workers", "2", "--stall-timeout", "1", "--out",
                              "out", "in"])
    wait_for_outputs(small, "out", process)
    stopped = children(process.pid)[0]
    os.kill(stopped, signal.SIGSTOP)
    sent = time.monotonic()
    stderr = ended(process, within=20)
    assert time.monotonic() - sent < 10
    assert session_processes(process.pid) == []
    assert f"corpus: worker process {stopped} made no progress for 1 s ".encode() in stderr
    stalled = [record["path"] for record in records(os.path.join(small, "out"))
               if record["detail"] == "stalled: no progress for 1 s"]
    assert process.returncode == (1 if stalled else 0), stderr
    assert len(stalled) <= 1
    reference = tree(os.path.join(small, "reference"))
    written = tree(os.path.join(small, "out"))
    assert all(written[name] == reference[name] for name in written if name != "manifest.jsonl")
    resumed_equals_reference(small, "out")


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_a_read_that_never_returns_in_one_process_is_given_up_and_the_run_goes_on(small):
    process = started(small, ["convert", "--workers", "1", "--stall-timeout", "1", "--out",
                              "out", "in"], faults=[f"hang 60000 {SLOW_NAMES[3]}"])
    stderr = ended(process, within=20)
    assert process.returncode == 1, stderr
    assert stderr.splitlines()[0] == \
        f"corpus: in/{SLOW_NAMES[3]}: stalled: no progress for 1 s".encode()
    reference = tree(os.path.join(small, "reference"))
    written = tree(os.path.join(small, "out"))
    assert set(written) == set(reference) - {SLOW_NAMES[3]}
    assert all(written[name] == reference[name] for name in written if name != "manifest.jsonl")


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_a_second_run_into_a_busy_out_is_refused_and_the_first_ends_whole(small):
    first = started(small, ["convert", "--workers", "2", "--out", "out", "in"])
    wait_for_outputs(small, "out", first)
    second = run(CORPUS + ["convert", "--workers", "2", "--out", "out", "in"], small)
    assert second.returncode == 2
    line = second.stderr.decode()
    assert line.startswith(f"corpus: --out out is in use by another run: convert into out, "
                           f"process {first.pid} on ") and line.count("\n") == 1, line
    stderr = ended(first)
    assert first.returncode == 0, stderr
    assert tree(os.path.join(small, "out")) == tree(os.path.join(small, "reference"))


# The command with its manifest kept on a timer of half a second.
QUICK_CHECKPOINTS = [sys.executable, "-c", "import sys\n"
                     "from double_byte.corpus import cli, manifest\n"
                     "manifest.CHECKPOINT_SECONDS = 0.5\n"
                     "sys.exit(cli.main(sys.argv[1:]))"]


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_a_run_killed_while_it_waits_leaves_a_manifest_of_what_is_whole(small):
    """One file's read waits; the other chunks are done (24 files in chunks
    of three). The manifest written on the timer meanwhile holds their
    records; the command killed, --resume then leaves what an uninterrupted
    run leaves."""
    process = started(small, ["convert", "--workers", "2", "--out", "out", "in"],
                      faults=[f"hang 60000 {SLOW_NAMES[0]}"], command=QUICK_CHECKPOINTS)
    path = os.path.join(small, "out", "manifest.jsonl")
    reference = read(os.path.join(small, "reference", "manifest.jsonl")).splitlines()
    deadline = time.monotonic() + TIMEOUT
    while not (os.path.exists(path) and len(read(path).splitlines()) == len(reference) - 3):
        assert process.poll() is None and time.monotonic() < deadline
        time.sleep(0.05)
    os.kill(process.pid, signal.SIGKILL)
    ended(process)
    assert set(read(path).splitlines()) < set(reference)
    deadline = time.monotonic() + TIMEOUT
    while session_processes(process.pid):  # the workers end with the command
        assert time.monotonic() < deadline
        time.sleep(0.05)
    resumed_equals_reference(small, "out")


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_a_chunk_that_stalls_on_a_dask_worker_is_done_again_without_the_file(small,
                                                                           slow_cluster):
    write(os.path.join(small, "in", "hang.txt"), PLAIN_BIG5)
    done = run(CORPUS + ["convert", "--scheduler", slow_cluster.address, "--stall-timeout", "1",
                         "--out", "out", "in"], small)
    assert done.returncode == 1, done.stderr
    assert b"corpus: in/hang.txt: stalled: no progress for 1 s\n" in done.stderr, done.stderr
    wait_idle(slow_cluster.address)  # the read that waited returns, and drops its chunk
    reference = tree(os.path.join(small, "reference"))
    assert tree(os.path.join(small, "out")).keys() == reference.keys()
    os.remove(os.path.join(small, "in", "hang.txt"))


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_dask_workers_write_nothing_once_the_command_is_killed(many, slow_cluster):
    out = "killed-dask"
    process = subprocess.Popen(CORPUS + ["convert", "--scheduler", slow_cluster.address,
                                         "--out", out, "many"], cwd=many,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_outputs(many, out, process)
    time.sleep(0.3)
    process.kill()
    process.wait()

    def outputs():
        return {name for name in tree(os.path.join(many, out))
                if not os.path.basename(name).startswith(".corpus-")}

    written = outputs()
    time.sleep(1.0)
    assert outputs() == written
    wait_idle(slow_cluster.address)
    assert outputs() == written
    # What the chunks under way had written went with them; the command's
    # own room for the manifest and its lock file stay for the next run.
    left = [name for name in tree(os.path.join(many, out)) if name.endswith(".tmp")]
    assert len(left) <= 1 and all("/" not in name for name in left), left
    resumed = run(CORPUS + ["convert", "--resume", "--scheduler", slow_cluster.address, "--out",
                            out, "many"], many)
    assert resumed.returncode == 0, resumed.stderr
    assert tree(os.path.join(many, out)) == tree(os.path.join(many, "reference"))
