"""python3 -m double_byte.corpus against the programs run over the same files
one by one (xargs, a loop): in a pool of processes, in one process, and on a
Dask cluster of a scheduler and two workers on 127.0.0.1 started here."""

import os
import pty
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

from conftest import B5_NORM, PROGRAM_ENVIRONMENT, SAMPLES
from corpus_runs import (CORPUS, TIMEOUT, cluster_of, read, read_terminal, run, tree,
                         unprivileged, write, xargs_enc_detect)

B5_NORM_LOOP = r"""
out=$1 logs=$2; shift 2
each() {
  mkdir -p "$out/$(dirname "$2")" "$logs/$(dirname "$2")"
  "$B5_NORM" "$1" "$out/$2" > /dev/null && mv protokol.txt "$logs/$2"
}
for p in "$@"; do
  if [ -d "$p" ]; then
    find -H "$p" -type f -print0 | LC_ALL=C sort -z |
      while IFS= read -r -d '' f; do each "$f" "${f#"$p"/}"; done
  else each "$p" "$(basename "$p")"; fi
done"""


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """A directory with the table and `texts`: the samples, files whose order
    differs between a sorted walk and sorted paths, a BIG5 file name, an
    empty file, a lone lead byte, a file read in more than one piece,
    symbolic links, and enough small files for several chunks."""
    root = os.fsencode(tmp_path_factory.mktemp("corpus"))
    texts = os.path.join(root, b"texts")
    shutil.copytree(os.fsencode(SAMPLES), os.path.join(texts, b"samples"))
    big5, gb = read(os.path.join(SAMPLES, "big5.txt")), read(os.path.join(SAMPLES, "gb.txt"))
    rng = random.Random(16)
    for number in range(40):
        text = rng.choice([big5, gb, big5 + gb])
        write(os.path.join(texts, b"many", b"%02d.txt" % number),
              text[rng.randrange(len(text)):] + text[:rng.randrange(len(text))])
    for name, data in ((b"a-b/c", big5), (b"a.txt", gb), (b"a/b.txt", big5[:101]),
                       (b"\xa4\xa4.txt", big5), (b"empty", b""), (b"lone-lead", b"ab\xa4"),
                       (b"long.txt", b"x" * 150_000 + big5)):
        write(os.path.join(texts, name), data)
    os.symlink(b"a.txt", os.path.join(texts, b"link-to-file"))
    os.symlink(b"a", os.path.join(texts, b"link-to-dir"))
    shutil.copy(os.fsencode(os.path.join(SAMPLES, "b5_stand.txt")),
                os.path.join(root, b"b5_stand.txt"))
    write(os.path.join(root, b"no-marker.txt"), b"^$^ \r\n\xa4\x40 \xa4\x41\r\n")
    return root


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """The address of a `dask scheduler` with two `dask worker`s, all on
    127.0.0.1, ended after the module's tests."""
    pytest.importorskip(
        "distributed", reason="dask.distributed is not installed (Debian: python3-distributed)")
    with cluster_of(str(tmp_path_factory.mktemp("cluster"))) as started:
        yield started.address


ENGINES = {"pool": [], "in-process": ["--workers", "1"], "dask": None}


@pytest.fixture(params=ENGINES)
def engine(request):
    """The options that choose where the work runs, and a name for outputs."""
    if request.param == "dask":
        return request.param, ["--scheduler", request.getfixturevalue("cluster")]
    return request.param, ENGINES[request.param]


DETECT_PATHS = ["texts", "missing.txt", "no-such-directory/x.txt", "texts/a.txt"]
DETECT_FAILURES = [b"texts/empty", b"missing.txt", b"no-such-directory/x.txt"]


def test_detect_prints_the_lines_of_enc_detect_over_each_file(corpus, engine):
    expected = xargs_enc_detect(corpus, DETECT_PATHS)
    assert expected.returncode == 123  # xargs: some run failed
    assert b"Runtime error 100 at 0001:0003." in expected.stdout
    assert b"Runtime error 003 at 0001:0002." in expected.stdout

    done = run(CORPUS + ["detect", *engine[1], *DETECT_PATHS], corpus)
    assert done.stdout == expected.stdout
    assert done.returncode == 1
    # One line for each failure, naming the file, and no progress counter.
    lines = done.stderr.splitlines()
    assert len(lines) == len(DETECT_FAILURES), done.stderr
    for name, line in zip(DETECT_FAILURES, lines):
        assert line.startswith(b"corpus: " + name + b": ")


def b5_norm_loop(corpus, out, logs, paths):
    return run(["bash", "-c", B5_NORM_LOOP, "-", out, logs, *paths], corpus,
               env=dict(PROGRAM_ENVIRONMENT, B5_NORM=B5_NORM))


def test_normalize_with_force_writes_what_b5_norm_writes_for_each_file(corpus, engine):
    name = engine[0]
    paths = ["texts", "missing.txt"]
    expected = b5_norm_loop(corpus, f"expected-out-{name}", f"expected-logs-{name}", paths)
    assert expected.returncode == 2, expected.stderr  # b5_norm missing.txt ..., the last

    done = run(CORPUS + ["normalize", *engine[1], "--force", "--out", f"out-{name}", "--logs",
                         f"logs-{name}", *paths], corpus)
    assert done.returncode == 1
    assert done.stderr == (b"corpus: missing.txt: No such file or directory\n"
                           b"corpus: 52 files: 51 written, 0 left alone, 1 failed\n")
    outputs = tree(os.path.join(corpus, f"out-{name}".encode()))
    assert outputs == tree(os.path.join(corpus, f"expected-out-{name}".encode()))
    assert tree(os.path.join(corpus, f"logs-{name}".encode())) == \
        tree(os.path.join(corpus, f"expected-logs-{name}".encode()))
    assert len(outputs) == 51 and outputs[b"lone-lead"] == b"ab\xa4?"
    assert outputs[b"samples/big5.txt"] != read(os.path.join(SAMPLES, "big5.txt"))


def test_normalize_takes_only_what_triage_calls_big5(tmp_path):
    big5 = read(os.path.join(SAMPLES, "big5.txt"))
    punctuation = "甲、乙、丙、丁；（一）「說明」：……，——《書名》、〈篇名〉！？\n".encode("big5") * 4
    files = {"big5.txt": big5, "list.txt": punctuation, "gb.txt": read(os.path.join(SAMPLES, "gb.txt")),
             "utf8.txt": big5.decode("big5").encode("utf-8")}
    (tmp_path / "texts").mkdir()
    for name, data in files.items():
        (tmp_path / "texts" / name).write_bytes(data)
    (tmp_path / "b5_stand.txt").write_bytes(read(os.path.join(SAMPLES, "b5_stand.txt")))
    done = run(CORPUS + ["normalize", "--workers", "1", "--out", "out", "texts"], str(tmp_path))
    assert done.returncode == 1
    summary = b"corpus: 4 files: 2 written, 2 left alone (1 GB, 1 UTF-8), 0 failed"
    assert done.stderr.splitlines() == [summary]
    # Each file left alone is named with --verbose.
    done = run(CORPUS + ["normalize", "--workers", "1", "--verbose", "--out", "out", "texts"],
               str(tmp_path))
    assert done.returncode == 1
    assert done.stderr.splitlines() == [
        b"corpus: texts/gb.txt: left out: triage says GB (profile-agrees), not BIG5 "
        b"(--force takes it)",
        b"corpus: texts/utf8.txt: left out: triage says UTF-8 (utf-8-structure), not BIG5 "
        b"(--force takes it)", summary]
    # The punctuation-heavy page, which detection leaves undecided, is taken.
    assert sorted(os.listdir(tmp_path / "out")) == ["big5.txt", "list.txt"]


def test_a_utf8_text_is_left_as_it_is(scratch):
    # The table's pair AF A6 (祕) lies inside the UTF-8 bytes of 實: b5_norm
    # makes 的實體 into 的寵體.
    write(os.path.join(scratch, "b5_stand.txt"), b"^$^\r\n" + "祕 秘\r\n".encode("big5"))
    write(os.path.join(scratch, "texts", "u.txt"), "的實體\n".encode())
    done = run(CORPUS + ["normalize", "--workers", "1", "--out", "out", "texts"], scratch)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [b"corpus: 1 file: 0 written, 1 left alone (1 UTF-8), 0 failed"]
    assert not os.path.exists(os.path.join(scratch, "out", "u.txt"))
    done = run(CORPUS + ["normalize", "--workers", "1", "--force", "--out", "out", "texts"],
               scratch)
    assert done.returncode == 0
    assert read(os.path.join(scratch, "out", "u.txt")).decode() == "的寵體\n"


@pytest.mark.parametrize("arguments", [
    ["detect"],
    ["detect", "--workers", "0", "texts"],
    ["detect", "--workers", "2", "--scheduler", "tcp://127.0.0.1:9", "texts"],
    ["normalize", "texts"],
    ["normalize", "--out", "texts/out", "texts"],
    ["normalize", "--out", "out", "--logs", "out/logs", "texts"],
    ["normalize", "--table", "missing.txt", "--out", "out", "texts"],
    ["normalize", "--table", "no-marker.txt", "--out", "out", "texts"],
    ["normalize", "--out", "out", "texts/a.txt", "texts/a-b/../a.txt"],
    ["normalize", "--out", "b5_stand.txt", "texts"],
    ["normalize", "--out", "out", "--logs", "b5_stand.txt/logs", "texts"],
    ["normalize", "--out", "texts/many", "texts/many/00.txt"],
    ["detect", "--scheduler", "tcp://127.0.0.1", "texts"],
    ["detect", "--scheduler", "foo://bar", "texts"],
    ["detect", "--scheduler", "tcp://127.0.0.1:1", "--worker-timeout", "0", "texts"],
], ids=["no path", "no worker", "workers and scheduler", "no --out", "--out in an input",
        "--logs in --out", "no table", "no marker line", "one output for two files",
        "--out a file", "--logs below a file", "an input in --out", "an address without port",
        "an address of no scheme", "no time for workers"])
def test_usage_errors_end_with_2_at_once_before_any_work(corpus, arguments):
    before = tree(corpus)
    started = time.monotonic()
    done = run(CORPUS + arguments, corpus)
    assert time.monotonic() - started < 15
    assert done.returncode == 2
    assert done.stdout == b""
    assert len(done.stderr.splitlines()) == 1 or done.stderr.startswith(b"usage: ")
    assert done.stderr.startswith((b"corpus: ", b"usage: "))
    assert tree(corpus) == before


def test_a_refused_scheduler_fails_at_once(corpus):
    pytest.importorskip("distributed")
    started = time.monotonic()
    done = run(CORPUS + ["detect", "--scheduler", "tcp://127.0.0.1:1", "texts"], corpus)
    assert time.monotonic() - started < 8
    assert (done.returncode, done.stdout, done.stderr) == (
        1, b"", b"corpus: no Dask scheduler at tcp://127.0.0.1:1: Connection refused\n")


def test_what_cannot_be_read_or_written_is_reported_as_enc_detect_and_find_report_it():
    """An unreadable file gets enc_detect's line for access denied; an
    unreadable directory is reported and left out, as find leaves it out;
    an output tree that cannot be written is a usage error."""
    with tempfile.TemporaryDirectory() as scratch:
        texts = os.path.join(scratch, "texts")
        write(os.path.join(texts, "a.txt"), b"\xa4\x40")
        write(os.path.join(texts, "locked.txt"), b"\xa4\x40")
        write(os.path.join(texts, "closed", "b.txt"), b"\xa4\x40")
        os.mkdir(os.path.join(scratch, "shut"))
        write(os.path.join(scratch, "b5_stand.txt"), b"^$^\r\n\xa4\x40 \xa4\x41\r\n")
        prefix, environment, enc_detect = unprivileged(scratch)
        os.chmod(os.path.join(texts, "locked.txt"), 0)
        os.chmod(os.path.join(texts, "closed"), 0)
        os.chmod(os.path.join(scratch, "shut"), 0o555)
        expected = xargs_enc_detect(scratch, ["texts"], prefix, enc_detect=enc_detect)
        assert b"Runtime error 005 at 0001:0002." in expected.stdout
        done = run(prefix + CORPUS + ["detect", "texts"], scratch, env=environment)
        assert done.stdout == expected.stdout
        assert done.returncode == 1
        assert sorted(done.stderr.splitlines()) == [
            b"corpus: texts/closed: Permission denied",
            b"corpus: texts/locked.txt: Permission denied"]
        done = run(prefix + CORPUS + ["normalize", "--out", "shut/out", "texts"], scratch,
                   env=environment)
        assert (done.returncode, done.stderr) == (
            2, b"corpus: --out shut/out: cannot write in shut: Permission denied\n")


def test_a_counter_of_the_files_done_goes_to_a_terminal(corpus):
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen(CORPUS + ["detect", "--workers", "2", "texts/samples"],
                                   cwd=corpus, stdout=subprocess.PIPE, stderr=terminal)
    finally:
        os.close(terminal)
    shown = read_terminal(controller)
    os.close(controller)
    assert process.wait(timeout=TIMEOUT) == 0
    assert len(process.stdout.read().splitlines()) == 4
    process.stdout.close()
    # The line drawn, and erased at the end.
    assert shown.startswith(b"\rdetect: 0 of 4 files") and shown.endswith(b"\x1b[K\r\x1b[K")


def test_the_module_run_as_a_program_says_what_it_offers_and_how_to_run_each_command():
    from double_byte.corpus.commands import COMMANDS

    done = subprocess.run([sys.executable, "-m", "double_byte"], capture_output=True,
                          timeout=TIMEOUT, check=True)
    assert b"detect_file(path)" in done.stdout and b"Normalizer(table)" in done.stdout
    for name in COMMANDS:
        assert f"  python3 -m double_byte.corpus {name} [-h]".encode() in done.stdout


def test_the_registry_the_help_and_the_package_docstring_name_the_same_subcommands():
    import double_byte.corpus
    from double_byte.corpus.commands import COMMANDS, load

    names = list(COMMANDS)
    assert [load(name).NAME for name in names] == names
    documented = re.findall(r"^    python3 -m double_byte\.corpus (\w+) ",
                            double_byte.corpus.__doc__, flags=re.M)
    assert documented == names
    shown = run(CORPUS + ["--help"], ".").stdout.decode()
    assert "{" + ",".join(names) + "}" in shown
    assert re.findall(r"^    (\w+) ", shown, flags=re.M) == names
