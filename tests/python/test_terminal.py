"""The corpus command on a terminal (a pty), compared byte for byte: the
progress line with files, bytes, rate and time left, redrawn at most ten
times a second and at least once a second through a large file; -q and
--verbose; the failures said again after the summary; names that can never
drive the terminal; the summary after Ctrl-C ends a pipeline."""

import os
import pty
import re
import subprocess
import time

import pytest

from conftest import SAMPLES
from corpus_runs import CORPUS, TIMEOUT, make_slow_corpus, read, with_faults, write

BIG5 = read(os.path.join(SAMPLES, "big5.txt"))


def read_all(controller, started):
    """[(seconds since `started`, bytes)] of what the terminal shows until
    its other side closes."""
    pieces = []
    while True:
        try:
            piece = os.read(controller, 4096)
        except OSError:
            break
        if not piece:
            break
        pieces.append((time.monotonic() - started, piece))
    os.close(controller)
    return pieces


def on_terminal(arguments, cwd, env=None, stdin=subprocess.DEVNULL):
    """Runs `arguments` with standard error on a pty: (status, [(seconds
    since the start, bytes read from the terminal)], standard output)."""
    controller, terminal = pty.openpty()
    started = time.monotonic()
    try:
        process = subprocess.Popen(arguments, cwd=cwd, env=env, stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=terminal)
    finally:
        os.close(terminal)
    pieces = read_all(controller, started)
    output = process.stdout.read()
    process.stdout.close()
    return process.wait(timeout=TIMEOUT), pieces, output


def shown(pieces):
    return b"".join(piece for _, piece in pieces)


# The progress line's own controls: a redraw, and the erasing of the line.
OWN_CONTROLS = re.compile(rb"\r(?=[a-z])|\x1b\[K|\r\x1b\[K|\r\n")


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """A folder with a large file that reads slowly (the fault shim sleeps
    in each read), and two small ones."""
    root = str(tmp_path_factory.mktemp("large"))
    write(os.path.join(root, "in", "slow-large.txt"), BIG5 * (24 * 2560))  # 24 MiB
    write(os.path.join(root, "in", "a.txt"), BIG5)
    write(os.path.join(root, "in", "b.txt"), BIG5)
    return root


RUNS = {
    # convert reads 4 MiB a piece, triage 1 MiB.
    "convert in a pool": (["convert", "--workers", "2", "--out", "out-pool", "in"], 350),
    "convert in one process": (["convert", "--workers", "1", "--out", "out-one", "in"], 350),
    "triage": (["triage", "--workers", "1", "in"], 90),
}


@pytest.mark.parametrize("run", RUNS)
def test_the_progress_line_moves_through_a_large_file(large, run):
    arguments, pause = RUNS[run]
    status, pieces, _ = on_terminal(CORPUS + arguments, large,
                                    env=with_faults([f"slow {pause} slow-large.txt"]))
    assert status == 0
    draws = [(at, line) for at, piece in pieces
             for line in re.findall(rb"\r([a-z]+: [^\r\x1b]*)\x1b\[K", piece)]
    verb = arguments[0].encode()
    assert draws and all(line.startswith(verb + b": ") for _, line in draws)
    times = [at for at, _ in draws]
    assert times[-1] - times[0] > 1.5
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    assert max(gaps) < 1.0  # at least once a second
    assert min(gaps) > 0.08  # at most ten times a second
    # Files and bytes of the total, the rate, the time left; the bytes move
    # while the large file is read.
    form = re.compile(rb"[a-z]+: (\d) of 3 files, ([0-9.,]+ (?:bytes|KiB|MiB)) of 24.0 MiB"
                      rb"(, [0-9.,]+ (?:bytes|KiB|MiB)/s(, \d+:\d\d left)?)?")
    assert all(form.fullmatch(line) for _, line in draws), draws
    amounts = [form.fullmatch(line).group(2) for _, line in draws]
    assert len(set(amounts)) >= 4
    assert any(b" left" in line for _, line in draws)
    # The line is erased at the end, before the summary.
    assert re.search(rb"\x1b\[K\r\x1b\[Kcorpus: " + verb + rb": 3 files: ", shown(pieces))


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    """Files whose names hold ESC[2J, CR, LF, a tab, a backslash and bytes
    that are not UTF-8: two binary files (carried by convert) and one that
    cannot be opened (with the fault shim)."""
    root = tmp_path_factory.mktemp("hostile")
    folder = root / "in"
    folder.mkdir()
    image = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256))
    for name, data in ((b"esc\x1b[2J.png", image), (b"cr\rlf\n\ttab\\.png", image),
                       (b"bad\xa4\xa4\xff-denied.txt", BIG5), (b"plain.txt", BIG5)):
        (folder / os.fsdecode(name)).write_bytes(data)
    return str(root)


ESCAPED_DENIED = b"in/bad\\xa4\\xa4\\xff-denied.txt: Permission denied"
# Its name is the only one not in UTF-8: too little for triage to tell its encoding.
ESCAPED_KEPT = (b"in/bad\\xa4\\xa4\\xff-denied.txt: name kept as it is: the names' encoding is "
                b"not known (triage of them: ASCII, empty): --names big5 or --names gb decodes "
                b"them")
ESCAPED_CARRIED = [b"in/cr\\rlf\\n\\ttab\\\\.png: carried as it is: binary, control-bytes",
                   b"in/esc\\x1b[2J.png: carried as it is: binary, control-bytes"]
SUMMARY = (b"convert: 4 files: 1 converted, 0 copied, 2 carried (2 binary), 1 failed; "
           b"0 not reversible, 0 with replacements; 0 renamed, 1 with a name kept as it is")

SAID = {
    # Options: the lines on the terminal, less the progress line.
    "plain": ([], [ESCAPED_KEPT, ESCAPED_DENIED, SUMMARY, b"1 failed:", b"  " + ESCAPED_DENIED]),
    "quiet": (["-q"], [ESCAPED_DENIED, SUMMARY, b"1 failed:", b"  " + ESCAPED_DENIED]),
    "verbose": (["--verbose"], [ESCAPED_KEPT, ESCAPED_DENIED, *ESCAPED_CARRIED, SUMMARY,
                                b"1 failed:", b"  " + ESCAPED_DENIED]),
}


@pytest.mark.parametrize("said", SAID)
def test_what_reaches_the_terminal_names_escaped(hostile, said):
    options, lines = SAID[said]
    status, pieces, output = on_terminal(
        CORPUS + ["convert", "--workers", "1", *options, "--out", f"out-{said}", "in"], hostile,
        env=with_faults(["open 13 " + os.fsdecode(b"bad\xa4\xa4\xff-denied.txt")]))
    assert (status, output) == (1, b"")
    text = shown(pieces)
    # No control reaches the terminal but the progress line's own and the
    # line ends; with -q not even those of the progress line.
    assert b"\x1b" not in OWN_CONTROLS.sub(b"", text) and b"\r" not in OWN_CONTROLS.sub(b"", text)
    if said == "quiet":
        assert b"\r" not in text.replace(b"\r\n", b"")
    messages = re.sub(rb"\r[a-z]+: [^\r\x1b]*\x1b\[K|\r\x1b\[K", b"", text)
    assert messages.split(b"\r\n") == [b"corpus: " + line for line in lines] + [b""]


def test_failures_are_said_again_after_the_summary_on_a_terminal_only(tmp_path):
    for number in range(25):
        write(str(tmp_path / "in" / f"{number:02d}-denied.txt"), BIG5)
    environment = with_faults([f"open 13 {number:02d}-denied.txt" for number in range(25)])
    status, pieces, _ = on_terminal(CORPUS + ["convert", "--workers", "1", "--out", "out", "in"],
                                    str(tmp_path), env=environment)
    assert status == 1
    lines = re.sub(rb"\r[a-z]+: [^\r\x1b]*\x1b\[K|\r\x1b\[K", b"", shown(pieces)).split(b"\r\n")
    failures = [f"corpus: in/{number:02d}-denied.txt: Permission denied".encode()
                for number in range(25)]
    summary = lines.index(b"corpus: convert: 25 files: 0 converted, 0 copied, 0 carried, "
                          b"25 failed; 0 not reversible, 0 with replacements")
    assert lines[:summary] == failures
    assert lines[summary + 1:] == [
        b"corpus: 25 failed, the first 20:",
        *[line.replace(b"corpus: ", b"corpus:   ") for line in failures[:20]],
        b"corpus: all 25 in out/manifest.jsonl (\"status\": \"failed\")", b""]
    # Into a file or a pipe, each failure once.
    done = subprocess.run(CORPUS + ["convert", "--workers", "1", "--out", "out", "in"],
                          cwd=tmp_path, env=environment, capture_output=True, timeout=TIMEOUT,
                          check=False)
    assert done.stderr.splitlines() == [line[:-1] if line.endswith(b"\r") else line
                                        for line in failures] + [lines[summary]]


def test_the_summary_comes_after_ctrl_c_ends_a_pipeline(tmp_path):
    """Ctrl-C on the terminal ends the whole pipeline, the reader of the
    command's records among them: the command still says where it stopped."""
    root = make_slow_corpus(str(tmp_path))
    controller, terminal = pty.openpty()
    try:
        # setsid -c: the pty is the pipeline's controlling terminal, which
        # sends SIGINT to all of it for the ^C written to it.
        process = subprocess.Popen(
            ["setsid", "-c", "bash", "-c", " ".join(CORPUS) + " triage --workers 2 texts"
             " | grep -v no-such-line > /dev/null"],
            cwd=root, env=with_faults(["slow 150 slow.txt"]), stdin=terminal, stdout=terminal,
            stderr=terminal)
    finally:
        os.close(terminal)
    text = b""
    while b"triage: " not in text:
        text += os.read(controller, 4096)
    time.sleep(0.5)
    os.write(controller, b"\x03")
    text += shown(read_all(controller, 0.0))
    process.wait(timeout=TIMEOUT)
    assert re.search(rb"corpus: stopped by SIGINT: triage: \d+ files: BIG5 \d+; \d+ not done\r\n",
                     text), text
