"""The corpus command against hostile trees and misuse: devices, FIFOs and
links where files should be, links planted in the output tree, tables and
manifests that never end or are no records, a busy output tree, outputs
that no longer stand for their inputs. Each run ends at once with the
stated status, changes nothing outside its output tree, and leaves there
what a run that met no such thing leaves."""

import fcntl
import json
import os
import shutil
import stat
import subprocess

import pytest

from conftest import PROGRAM_ENVIRONMENT, SAMPLES
from corpus_runs import CORPUS, FAULT_SHIM, read, run, tree, with_faults, write

BIG5 = read(os.path.join(SAMPLES, "big5.txt"))
GB = read(os.path.join(SAMPLES, "gb.txt"))
# Each run of a case must end well within this (it used to wait for ever,
# or read /dev/zero until memory ran out).
QUICK = 20


def snapshot(root, leave_out=()):
    """{path below `root`: (kind and mode, bytes or link)} of everything
    below `root` but the entries named in `leave_out` at its top."""
    found = {}
    for directory, folders, names in os.walk(root):
        if directory == root:
            folders[:] = [folder for folder in folders if folder not in leave_out]
            names = [name for name in names if name not in leave_out]
        for name in folders + names:
            path = os.path.join(directory, name)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(status.st_mode):
                content = read(path)
            else:
                content = None
            found[os.path.relpath(path, root)] = (status.st_mode, content)
    return found


@pytest.fixture
def scene(tmp_path):
    """`tmp_path` with the table, `in/` (two BIG5 files and a GB one, one in a
    folder), `elsewhere/` (a file outside every tree) and `reference/`,
    in/'s conversion by a run that met nothing."""
    root = str(tmp_path)
    shutil.copy(os.path.join(SAMPLES, "b5_stand.txt"), root)
    for name, data in (("a.txt", BIG5), ("b.txt", GB), ("sub/c.txt", BIG5)):
        write(os.path.join(root, "in", name), data)
    write(os.path.join(root, "elsewhere", "kept.txt"), b"not the run's\n")
    done = run(CORPUS + ["convert", "--workers", "1", "--out", "reference", "in"], root)
    assert done.returncode == 0, done.stderr
    return root


def outputs(root, out):
    """The outputs below `out`, the manifest and the folders' own files aside."""
    found = tree(os.path.join(root, out))
    found.pop("manifest.jsonl", None)
    return found


def fifo(path):
    os.mkfifo(path)


def planted_link(root, name, to):
    os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
    os.symlink(to, os.path.join(root, name))


# name: (how the scene is made hostile, the command line, the status, a line
# of standard error, the files of in/ whose outputs the run writes as the
# reference has them)
CASES = {
    "a link to /dev/zero named as an input": (
        lambda root: planted_link(root, "zero", "/dev/zero"),
        ["convert", "--out", "out", "in", "zero"], 1,
        b"corpus: zero: not a regular file: a character device", ["a.txt", "b.txt", "sub/c.txt"]),
    "a FIFO named as an input": (
        lambda root: fifo(os.path.join(root, "pipe")),
        ["convert", "--out", "out", "in", "pipe"], 1,
        b"corpus: pipe: not a regular file: a FIFO", ["a.txt", "b.txt", "sub/c.txt"]),
    "a FIFO named to triage": (
        lambda root: fifo(os.path.join(root, "pipe")),
        ["triage", "pipe"], 1, b"corpus: pipe: not a regular file: a FIFO", []),
    "a FIFO named to detect": (
        lambda root: fifo(os.path.join(root, "pipe")),
        ["detect", "pipe"], 1, b"corpus: pipe: not a regular file: a FIFO", []),
    "a FIFO named to normalize": (
        lambda root: fifo(os.path.join(root, "pipe")),
        ["normalize", "--force", "--out", "out", "pipe"], 1,
        b"corpus: pipe: not a regular file: a FIFO", []),
    "--table /dev/zero": (
        lambda root: None, ["convert", "--table", "/dev/zero", "--out", "out", "in"], 2,
        b"corpus: /dev/zero: not a regular file: a character device", None),
    "normalize --table, a link to /dev/zero": (
        lambda root: planted_link(root, "zero.txt", "/dev/zero"),
        ["normalize", "--table", "zero.txt", "--out", "out", "in"], 2,
        b"corpus: zero.txt: not a regular file: a character device", None),
    "--table, a FIFO": (
        lambda root: fifo(os.path.join(root, "table")),
        ["convert", "--table", "table", "--out", "out", "in"], 2,
        b"corpus: table: not a regular file: a FIFO", None),
    "--table of more than 1 MiB": (
        lambda root: write(os.path.join(root, "huge.txt"), b"x" * (1 << 20) + b"\r\n^$^\r\n"),
        ["convert", "--table", "huge.txt", "--out", "out", "in"], 2,
        b"corpus: huge.txt: larger than 1 MiB, more than any table holds", None),
    "a manifest that links to /dev/zero, --resume": (
        lambda root: planted_link(root, "out/manifest.jsonl", "/dev/zero"),
        ["convert", "--resume", "--out", "out", "in"], 2,
        b"manifest.jsonl: a symbolic link, not followed", None),
    "a manifest that is a FIFO, --resume": (
        lambda root: (os.mkdir(os.path.join(root, "out")),
                      fifo(os.path.join(root, "out", "manifest.jsonl"))),
        ["convert", "--resume", "--out", "out", "in"], 2,
        b"manifest.jsonl: not a regular file: a FIFO", None),
    "a manifest line of 2 MiB without an end": (
        lambda root: write(os.path.join(root, "out", "manifest.jsonl"), b"[" * (2 << 20)),
        ["convert", "--resume", "--out", "out", "in"], 2,
        b"manifest.jsonl:1: a line longer than 1 MiB, more than any record holds", None),
    "a report of a FIFO named *.jsonl": (
        lambda root: fifo(os.path.join(root, "records.jsonl")),
        ["report", "records.jsonl", "-o", "page.html"], 1,
        b"corpus: records.jsonl: not a regular file: a FIFO", None),
    "a folder link planted in OUT": (
        lambda root: planted_link(root, "out/sub", os.path.join(root, "elsewhere")),
        ["convert", "--out", "out", "in"], 1,
        b"/out/sub is a symbolic link, not followed", ["a.txt", "b.txt"]),
    "a file link planted in OUT where an output goes": (
        lambda root: planted_link(root, "out/a.txt", os.path.join(root, "elsewhere", "kept.txt")),
        ["convert", "--out", "out", "in"], 0, None, ["a.txt", "b.txt", "sub/c.txt"]),
    "normalize, folder links planted in OUT and LOGS": (
        lambda root: (planted_link(root, "out/sub", os.path.join(root, "elsewhere")),
                      planted_link(root, "logs/sub", os.path.join(root, "elsewhere"))),
        ["normalize", "--out", "out", "--logs", "logs", "in"], 1,
        b"/sub is a symbolic link, not followed", None),
    "--out that is empty": (
        lambda root: None, ["convert", "--out", "", "in"], 2,
        b"corpus: --out needs the name of a directory, not an empty one", None),
    "--out inside the input through a link to it": (
        lambda root: planted_link(root, "link-to-in", "in"),
        ["convert", "--out", "link-to-in/out", "in"], 2,
        b"corpus: --out link-to-in/out lies inside the input in", None),
    "--stall-timeout of 0": (
        lambda root: None, ["convert", "--stall-timeout", "0", "--out", "out", "in"], 2,
        b"corpus: --stall-timeout must be more than 0 seconds", None),
}


@pytest.mark.parametrize("make, arguments, status, said, written", CASES.values(), ids=CASES)
def test_a_hostile_tree_or_misuse_ends_at_once_and_changes_nothing_outside_out(
        scene, make, arguments, status, said, written):
    make(scene)
    theirs = ("out", "logs", "page.html")  # what the run writes
    before = snapshot(scene, leave_out=theirs)
    done = run(CORPUS + arguments + ["--workers", "2"], scene, timeout=QUICK)
    assert done.returncode == status, done.stderr
    if said is not None:
        assert said in done.stderr, done.stderr
    assert snapshot(scene, leave_out=theirs) == before
    if written is not None:
        reference = outputs(scene, "reference")
        assert {name: data for name, data in outputs(scene, "out").items()
                if not name.startswith(".")} == {name: reference[name] for name in written}


def test_a_busy_out_is_refused_with_the_run_that_holds_it_and_its_temporaries_stay(scene):
    """The lock of a live run (held here as a run holds it): a second run
    ends with 2 and one line, and touches nothing; once the lock is let go,
    the next run clears what a run that was killed left."""
    os.makedirs(os.path.join(scene, "out", "sub"))
    left = os.path.join(scene, "out", "sub", ".corpus-dead01-0123456789abcdef-01234567.tmp")
    write(left, b"half")
    lock = os.open(os.path.join(scene, "out", ".corpus-lock"), os.O_RDWR | os.O_CREAT)
    try:
        os.write(lock, b"convert into out, process 4242 on host, since 2027-01-05 10:00:00\n")
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        done = run(CORPUS + ["convert", "--out", "out", "in"], scene, timeout=QUICK)
        assert (done.returncode, done.stderr) == (2, b"corpus: --out out is in use by another "
                                                     b"run: convert into out, process 4242 on "
                                                     b"host, since 2027-01-05 10:00:00\n")
        assert os.path.exists(left)
    finally:
        os.close(lock)  # as the kernel lets go of a run's at its end, however it ends
    done = run(CORPUS + ["convert", "--out", "out", "in"], scene, timeout=QUICK)
    assert done.returncode == 0, done.stderr
    assert tree(os.path.join(scene, "out")) == tree(os.path.join(scene, "reference"))


def changed(**fields):
    """The line of a record of the reference's manifest with `fields` changed."""
    return lambda record: json.dumps(dict(record, **fields))


# A manifest line of every kind that is no record (from a good record of
# it), what is said of it, and whether report takes it (a triage's record
# has fewer fields, and report reads no codec).
MALFORMED = {
    "a path alone": (lambda record: '{"path": "in/b.txt"}', '"output" is missing', True),
    "not an object": (lambda record: "[1, 2]", None, False),
    "nesting without end": (lambda record: "[" * 100_000 + "]" * 100_000, None, False),
    "a status that is no status": (changed(status=3), '"status" is 3, not one of converted, '
                                   "copied, repaired, carried, skipped, failed", False),
    "a score that is text": (changed(big5_score="high"),
                             '"big5_score" is "high", not a score from 0 to 1', False),
    "a score that is NaN": (changed(gb_score=float("nan")), None, False),
    "a family that is a list": (changed(family=["BIG5"]), '"family" is ["BIG5"], not text',
                                False),
    "a count that is true": (changed(bytes_in=True), '"bytes_in" is true, not a count', False),
    "a count beyond 64 bits": (changed(pairs=10 ** 30), None, False),
    "an encoding that no codec has": (changed(encoding="no-such"),
                                      '"encoding" is "no-such", not an encoding', True),
}


@pytest.mark.parametrize("make, why, report_takes", MALFORMED.values(), ids=MALFORMED)
def test_a_record_that_is_no_record_is_named_by_its_line(scene, make, why, report_takes):
    """--resume and report check every field of every record before they use
    one: status 2 and the file's name and line."""
    good = read(os.path.join(scene, "reference", "manifest.jsonl")).splitlines(keepends=True)
    bad = make(json.loads(good[1])).encode() + b"\n"
    write(os.path.join(scene, "out", "manifest.jsonl"), good[0] + bad + b"".join(good[2:]))
    before = tree(os.path.join(scene, "out"))
    for arguments in (["convert", "--resume", "--out", "out", "in"],
                      ["report", "out/manifest.jsonl", "-o", "page.html"]):
        if arguments[0] == "report" and report_takes:
            continue
        done = run(CORPUS + arguments, scene, timeout=QUICK)
        assert done.returncode == 2, (arguments, done.stderr)
        assert done.stderr.startswith(b"corpus: out/manifest.jsonl:2: not a record of files"), \
            done.stderr
        assert done.stderr.count(b"\n") == 1
        if why is not None:
            assert done.stderr == f"corpus: out/manifest.jsonl:2: not a record of files: " \
                                  f"{why}\n".encode()
    assert tree(os.path.join(scene, "out")) == before
    assert not os.path.exists(os.path.join(scene, "page.html"))


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
@pytest.mark.parametrize("resume", [[], ["--resume"]], ids=["again", "resumed"])
def test_out_is_what_the_manifest_says_after_inputs_change(tmp_path, resume):
    """Converted once; then one file is binary, one cannot be opened, one
    fails mid-read, one is gone and one is left: the run into the same OUT
    leaves what a run into a new one leaves, the earlier outputs of the
    files that have none now removed, and the removal of the gone one's
    said."""
    root = str(tmp_path)
    for name in ("binary.txt", "denied.txt", "cut.txt", "gone.txt", "kept.txt"):
        # cut.txt of more than a piece: read in pieces, the second fails.
        write(os.path.join(root, "in", name), BIG5 * (20_000 if name == "cut.txt" else 40))
    done = run(CORPUS + ["convert", "--workers", "1", "--out", "out", "in"], root)
    assert done.returncode == 0, done.stderr
    write(os.path.join(root, "in", "binary.txt"), b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(256))
    os.remove(os.path.join(root, "in", "gone.txt"))
    faults = with_faults(["open 13 denied.txt", "read 5 5000000 cut.txt"])
    command = ["convert", "--workers", "1", "--skip-unconverted"]
    done = run(CORPUS + command + resume + ["--out", "out", "in"], root, env=faults)
    assert done.returncode == 1
    assert b"corpus: out/gone.txt: removed: its input in/gone.txt is gone\n" in done.stderr
    assert done.stderr.endswith(b"; 1 removed (its input gone)\n"), done.stderr
    fresh = run(CORPUS + command + ["--out", "fresh", "in"], root, env=faults)
    assert fresh.returncode == 1
    assert tree(os.path.join(root, "out")) == tree(os.path.join(root, "fresh"))
    assert sorted(tree(os.path.join(root, "out"))) == ["kept.txt", "manifest.jsonl"]


def test_the_records_of_files_outside_the_run_stay_with_their_outputs(scene):
    """A run over part of what an earlier run into OUT converted: the other
    files' records stay in the manifest, after the run's own, and so do
    their outputs."""
    shutil.copytree(os.path.join(scene, "reference"), os.path.join(scene, "out"))
    done = run(CORPUS + ["convert", "--out", "out", "in/b.txt"], scene, timeout=QUICK)
    assert done.returncode == 0, done.stderr
    lines = read(os.path.join(scene, "out", "manifest.jsonl")).splitlines()
    assert [json.loads(line)["path"] for line in lines] == ["in/b.txt", "in/a.txt",
                                                            "in/sub/c.txt"]
    assert outputs(scene, "out") == outputs(scene, "reference")


def test_out_inside_the_input_through_a_bind_mount_is_refused(scene):
    """The folders themselves, not their names: a bind mount of the input,
    and a mount inside it that leads to OUT, are both seen."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("a bind mount needs root (and mount)")
    os.makedirs(os.path.join(scene, "mount"))
    os.makedirs(os.path.join(scene, "in", "mounted"))
    mounted = []
    try:
        for source, target in (("in", "mount"), ("elsewhere", "in/mounted")):
            done = subprocess.run(["mount", "--bind", os.path.join(scene, source),
                                   os.path.join(scene, target)], capture_output=True,
                                  check=False, env=PROGRAM_ENVIRONMENT)
            if done.returncode != 0:
                pytest.skip(f"no bind mount here: {done.stderr.decode().strip()}")
            mounted.append(os.path.join(scene, target))
        before = snapshot(os.path.join(scene, "elsewhere"))
        done = run(CORPUS + ["convert", "--out", "mount/out", "in"], scene, timeout=QUICK)
        assert (done.returncode, done.stderr) == (
            2, b"corpus: --out mount/out lies inside the input in\n")
        done = run(CORPUS + ["convert", "--out", "elsewhere/out", "in"], scene, timeout=QUICK)
        assert done.returncode == 2
        assert done.stderr == b"corpus: --out elsewhere/out lies inside the input in (as " \
                              b"in/mounted/out)\n"
        assert snapshot(os.path.join(scene, "elsewhere")) == before
        assert not os.path.exists(os.path.join(scene, "in", "out"))
    finally:
        for target in reversed(mounted):
            subprocess.run(["umount", target], check=True, env=PROGRAM_ENVIRONMENT)
