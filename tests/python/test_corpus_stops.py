"""How runs of the corpus command end other than by finishing: a signal, a
killed worker, a reader of standard output that goes, closed standard
streams, a file that cannot be written whole. Each leaves only whole
outputs under their final names, no temporary file and no process."""

import os
import pty
import resource
import shlex
import signal
import subprocess
import time

import pytest

from conftest import SAMPLES
from corpus_runs import (CORPUS, FAULT_SHIM, SLOW, SLOW_CORPUS_FILES, TIMEOUT, assert_whole,
                         make_slow_corpus, outputs_of, read, read_terminal, run, tree,
                         wait_for_outputs, with_faults, write)
from processes import children, session_processes

pytestmark = pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")

BIG5 = read(os.path.join(SAMPLES, "big5.txt"))
FILES = SLOW_CORPUS_FILES


@pytest.fixture(scope="module")
def slow_corpus(tmp_path_factory):
    return make_slow_corpus(str(tmp_path_factory.mktemp("stops")))


def start(root, arguments, **options):
    return subprocess.Popen(CORPUS + arguments, cwd=root, env=with_faults(SLOW),
                            stdin=subprocess.DEVNULL, start_new_session=True, **options)


STOPS = {
    "SIGINT to a pool": (signal.SIGINT, "2"),
    "SIGTERM to a pool": (signal.SIGTERM, "2"),
    "SIGHUP to a pool": (signal.SIGHUP, "2"),
    "SIGTERM in one process": (signal.SIGTERM, "1"),
}


@pytest.mark.parametrize("signum, workers", STOPS.values(), ids=STOPS.keys())
def test_a_signal_stops_the_run_with_its_status_and_only_whole_outputs(slow_corpus, signum,
                                                                       workers):
    out = f"out-{signum}-{workers}"
    process = start(slow_corpus, ["normalize", "--workers", workers, "--out", out, "texts"],
                    stderr=subprocess.PIPE)
    wait_for_outputs(slow_corpus, out, process)
    process.send_signal(signum)
    sent = time.monotonic()
    _, stderr = process.communicate(timeout=TIMEOUT)
    took = time.monotonic() - sent
    assert process.returncode == 128 + signum, stderr
    assert took < 4, f"{took:.1f} s to end"
    assert session_processes(process.pid) == []
    written = assert_whole(slow_corpus, out)
    assert 0 < len(written) < FILES
    assert stderr.splitlines() == [
        f"corpus: stopped by {signal.Signals(signum).name}: {FILES} files: {len(written)} "
        f"written, 0 left alone, 0 failed, {FILES - len(written)} not done".encode()]


def test_a_killed_pool_worker_has_its_files_done_again(scratch):
    """One folder, every file read slowly: while the killed worker's chunk
    is done again, the other worker writes beside it, and keeps what it
    writes."""
    write(os.path.join(scratch, "b5_stand.txt"), read(os.path.join(SAMPLES, "b5_stand.txt")))
    names = [f"f{number:02d}.txt" for number in range(12)]
    for number, name in enumerate(names):
        write(os.path.join(scratch, "texts", name), BIG5 * (1 + number % 3))
    done = run(CORPUS + ["normalize", "--workers", "1", "--out", "reference", "texts"], scratch)
    assert done.returncode == 0, done.stderr
    process = subprocess.Popen(
        CORPUS + ["normalize", "--force", "--workers", "2", "--out", "out", "texts"], cwd=scratch,
        env=with_faults([f"slow 60 {name}" for name in names]), stdin=subprocess.DEVNULL,
        stderr=subprocess.PIPE, start_new_session=True)
    wait_for_outputs(scratch, "out", process)
    os.kill(children(process.pid)[0], signal.SIGKILL)
    _, stderr = process.communicate(timeout=TIMEOUT)
    assert process.returncode == 0, stderr
    assert b"ended by SIGKILL; its " in stderr and b" are done again" in stderr
    assert outputs_of(scratch, "out") == tree(os.path.join(scratch, "reference"))
    assert session_processes(process.pid) == []


def test_a_reader_that_goes_ends_detect_as_it_ends_a_filter(slow_corpus):
    command = shlex.join(CORPUS + ["detect", "--workers", "2", "texts"])
    done = run(["bash", "-c", f'{command} | head -n 1 > /dev/null; echo "${{PIPESTATUS[0]}}"'],
               slow_corpus, env=with_faults(SLOW))
    assert done.stdout == b"141\n"  # 128 + SIGPIPE, as for cat | head
    assert done.stderr == b""


def test_closed_standard_streams(slow_corpus):
    """A closed standard output is a failure of detect, which must write
    there; a closed standard error changes nothing but what is seen."""
    done = run(["bash", "-c", " ".join(CORPUS) + " detect --workers 1 texts/d0 >&-"],
               slow_corpus)
    assert (done.returncode, done.stderr) == (
        1, b"corpus: standard output is closed: the lines cannot be written\n")
    done = run(["bash", "-c", " ".join(CORPUS) + " normalize --workers 1 --out closed-err "
                "texts/d0 missing.txt 2>&-"], slow_corpus)
    assert done.returncode == 1
    assert len(outputs_of(slow_corpus, "closed-err")) == 14


def test_a_counter_on_a_terminal_is_cleared_before_each_message_and_after_ctrl_c(slow_corpus):
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen(
            CORPUS + ["normalize", "--workers", "2", "--out", "out-pty", "texts"],
            cwd=slow_corpus, env=with_faults(SLOW + ["open 13 unreadable.txt"]),
            stdin=subprocess.DEVNULL, stderr=terminal, start_new_session=True)
    finally:
        os.close(terminal)
    shown = read_terminal(controller, until=b"unreadable.txt: Permission denied")
    process.send_signal(signal.SIGINT)
    shown += read_terminal(controller)
    os.close(controller)
    assert process.wait(timeout=TIMEOUT) == 130
    # A message erases the progress line first, and draws it again below;
    # at the end the line is erased, and the summary comes, then the
    # failure again.
    assert b"\x1b[K\r\x1b[Kcorpus: texts/d0/unreadable.txt: Permission denied\r\n\rnormalize: " \
        in shown
    assert shown.count(b"\r\x1b[Kcorpus: ") == 2
    assert b"\x1b[K\r\x1b[Kcorpus: stopped by SIGINT: " in shown
    assert shown.endswith(b" not done\r\ncorpus: 1 failed:\r\n"
                          b"corpus:   texts/d0/unreadable.txt: Permission denied\r\n")


def test_an_output_that_cannot_be_written_whole_is_not_there(scratch):
    """A file size limit stands for a full disk: the output that does not
    fit is named, and the older one stays as it was."""
    write(os.path.join(scratch, "b5_stand.txt"), read(os.path.join(SAMPLES, "b5_stand.txt")))
    write(os.path.join(scratch, "texts", "small.txt"), BIG5)
    write(os.path.join(scratch, "texts", "large.txt"), BIG5 * 20)
    write(os.path.join(scratch, "out", "large.txt"), b"older\n")
    # An output that cannot be renamed into place, at the end of its chunk.
    write(os.path.join(scratch, "texts", "folder.txt"), BIG5)
    os.makedirs(os.path.join(scratch, "out", "folder.txt"))

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

    done = run(CORPUS + ["normalize", "--workers", "1", "--out", "out", "texts"], scratch,
               preexec_fn=limit_file_size)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [b"corpus: out/folder.txt: Is a directory",
                                        b"corpus: out/large.txt: File too large",
                                        b"corpus: 3 files: 1 written, 0 left alone, 2 failed"]
    written = tree(os.path.join(scratch, "out"))
    assert written.keys() == {"small.txt", "large.txt"}
    assert written["large.txt"] == b"older\n"
    assert len(written["small.txt"]) == len(BIG5)


def test_a_signal_ends_work_that_waits_on_a_read(scratch):
    """A read that waits as one of an idle pipe waits (the shim's): the work
    in the command's own process never comes to its next step, and the
    signal ends it a second later."""
    write(os.path.join(scratch, "b5_stand.txt"), read(os.path.join(SAMPLES, "b5_stand.txt")))
    write(os.path.join(scratch, "stalled"), BIG5)
    process = subprocess.Popen(
        CORPUS + ["normalize", "--force", "--workers", "1", "--out", "out", "stalled"],
        cwd=scratch, env=with_faults(["hang 60000 stalled"]), stdin=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    out = os.path.join(scratch, "out")
    deadline = time.monotonic() + TIMEOUT
    while not (os.path.isdir(out) and [name for name in os.listdir(out)
                                       if name.endswith(".tmp")]):  # its temporary file
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.02)
    process.send_signal(signal.SIGTERM)
    sent = time.monotonic()
    _, stderr = process.communicate(timeout=TIMEOUT)
    assert 0.5 < time.monotonic() - sent < 4
    assert process.returncode == 143, stderr
    assert os.listdir(out) == []
