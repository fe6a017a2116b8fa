"""python3 -m double_byte.corpus against the programs run over the same files
one by one (xargs, a loop): in a pool of processes, in one process, and on a
Dask cluster of a scheduler and two workers on 127.0.0.1 started here."""

import os
import pty
import random
import shutil
import subprocess
import sys
import tempfile

import pytest

from conftest import B5_NORM, ENC_DETECT, PROGRAM_ENVIRONMENT, SAMPLES, tree
from dask_cluster import local_cluster

CORPUS = [sys.executable, "-m", "double_byte.corpus"]
TIMEOUT = 60

# The files of each PATH, as the command takes them: a directory's regular
# files in byte order, any other PATH as it is; NUL-separated.
LISTING = r"""
for p in "$@"; do
  if [ -d "$p" ]; then find -H "$p" -type f -print0 | LC_ALL=C sort -z
  else printf '%s\0' "$p"; fi
done"""

# b5_norm over each file into OUT/REL, its protokol.txt moved to LOGS/REL.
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


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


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


def run(arguments, cwd, **options):
    return subprocess.run(arguments, cwd=cwd, capture_output=True, timeout=TIMEOUT, check=False,
                          **options)


def xargs_enc_detect(cwd, paths, prefix=()):
    return run([*prefix, "bash", "-c", LISTING + f' | xargs -0 -n1 "{ENC_DETECT}"', "-",
                *paths], cwd, env=PROGRAM_ENVIRONMENT)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """The address of a scheduler with two workers, all on 127.0.0.1, ended
    after the module's tests."""
    pytest.importorskip(
        "distributed", reason="dask.distributed is not installed (Debian: python3-distributed)")
    with local_cluster(str(tmp_path_factory.mktemp("cluster"))) as (address, _):
        yield address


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


def test_normalize_writes_what_b5_norm_writes_for_each_file(corpus, engine):
    name = engine[0]
    paths = ["texts", "missing.txt"]
    expected = run(["bash", "-c", B5_NORM_LOOP, "-", f"expected-out-{name}",
                    f"expected-logs-{name}", *paths], corpus,
                   env=dict(PROGRAM_ENVIRONMENT, B5_NORM=B5_NORM))
    assert expected.returncode == 2, expected.stderr  # b5_norm missing.txt ..., the last

    done = run(CORPUS + ["normalize", *engine[1], "--force", "--out", f"out-{name}", "--logs",
                         f"logs-{name}", *paths], corpus)
    assert done.returncode == 1
    assert done.stderr == b"corpus: missing.txt: No such file or directory\n"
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
    assert done.stderr.splitlines() == [
        b"corpus: texts/gb.txt: left out: triage says GB (profile-agrees), not BIG5 "
        b"(--force takes it)",
        b"corpus: texts/utf8.txt: left out: triage says UTF-8 (utf-8-structure), not BIG5 "
        b"(--force takes it)"]
    # The punctuation-heavy page, which detection leaves undecided, is taken.
    assert sorted(os.listdir(tmp_path / "out")) == ["big5.txt", "list.txt"]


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
], ids=["no path", "no worker", "workers and scheduler", "no --out", "--out in an input",
        "--logs in --out", "no table", "no marker line", "one output for two files"])
def test_usage_errors_end_with_2_before_any_work(corpus, arguments):
    before = tree(corpus)
    done = run(CORPUS + arguments, corpus)
    assert done.returncode == 2
    assert done.stdout == b""
    assert done.stderr.startswith((b"corpus: ", b"usage: "))
    assert tree(corpus) == before


def test_what_cannot_be_read_is_reported_as_enc_detect_and_find_report_it():
    """An unreadable file gets enc_detect's line for access denied; an
    unreadable directory is reported and left out, as find leaves it out."""
    prefix = []
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            pytest.skip("no setpriv to run the command as an unprivileged user")
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        texts = os.path.join(scratch, "texts")
        write(os.path.join(texts, "a.txt"), b"\xa4\x40")
        write(os.path.join(texts, "locked.txt"), b"\xa4\x40")
        write(os.path.join(texts, "closed", "b.txt"), b"\xa4\x40")
        os.chmod(texts, 0o755)
        os.chmod(os.path.join(texts, "locked.txt"), 0)
        os.chmod(os.path.join(texts, "closed"), 0)
        expected = xargs_enc_detect(scratch, ["texts"], prefix)
        assert b"Runtime error 005 at 0001:0002." in expected.stdout
        done = run(prefix + CORPUS + ["detect", "texts"], scratch)
        assert done.stdout == expected.stdout
        assert done.returncode == 1
        assert sorted(done.stderr.splitlines()) == [
            b"corpus: texts/closed: Permission denied",
            b"corpus: texts/locked.txt: Permission denied"]


def test_a_counter_of_the_files_done_goes_to_a_terminal(corpus):
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen(CORPUS + ["detect", "--workers", "2", "texts/samples"],
                                   cwd=corpus, stdout=subprocess.PIPE, stderr=terminal)
    finally:
        os.close(terminal)
    shown = b""
    while True:
        try:
            piece = os.read(controller, 4096)
        except OSError:  # the terminal's other side is closed
            break
        if not piece:
            break
        shown += piece
    os.close(controller)
    assert process.wait(timeout=TIMEOUT) == 0
    assert len(process.stdout.read().splitlines()) == 4
    process.stdout.close()
    assert shown.endswith(b"\rdetect: 4 of 4 files\r\n")


def test_the_module_run_as_a_program_says_what_it_offers_and_how_to_run_each_command():
    from double_byte.corpus.commands import COMMANDS

    done = subprocess.run([sys.executable, "-m", "double_byte"], capture_output=True,
                          timeout=TIMEOUT, check=True)
    assert b"detect_file(path)" in done.stdout and b"Normalizer(table)" in done.stdout
    for command in COMMANDS:
        assert f"  python3 -m double_byte.corpus {command.NAME} [-h]".encode() in done.stdout
