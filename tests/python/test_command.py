"""double-byte, the corpus command as a command of its own: installed under
a prefix it runs its own Python with the module and library installed
beside it, whatever python3 comes first on PATH; its version and help; and
standard input as the file "-"."""

import os
import subprocess
import sys

import pytest

import double_byte
from corpus_runs import TIMEOUT, read, run
from conftest import SAMPLES

BUILD = os.environ.get("DBT_BUILD", "")
COMMAND = os.path.join(BUILD, "bin", "double-byte")
BIG5 = read(os.path.join(SAMPLES, "big5.txt"))


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """double-byte, the module and the library installed into a prefix of
    their own, and a python3 first on PATH that sees no module."""
    if not BUILD:
        pytest.skip("DBT_BUILD is not set: run through ctest")
    prefix = tmp_path_factory.mktemp("prefix")
    for component in ("python", "library"):
        subprocess.run(["cmake", "--install", BUILD, "--component", component, "--prefix",
                        str(prefix)], check=True, capture_output=True)
    stub = tmp_path_factory.mktemp("stub")
    (stub / "python3").write_text("#!/bin/sh\necho \"No module named 'double_byte'\" >&2\n"
                                  "exit 1\n")
    (stub / "python3").chmod(0o755)
    environment = {"PATH": f"{stub}:/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
    return str(prefix / "bin" / "double-byte"), environment


def test_installed_it_runs_with_its_own_module_whatever_python3_is_first(installed, tmp_path):
    command, environment = installed
    assert subprocess.run(["python3", "-c", "import double_byte"], env=environment,
                          capture_output=True, check=False).returncode == 1
    done = run([command, "--version"], tmp_path, env=environment)
    assert (done.returncode, done.stdout) == (0, f"double-byte {double_byte.__version__}\n"
                                              .encode())
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "big5.txt").write_bytes(BIG5)
    done = run([command, "convert", "--out", "out", "in"], tmp_path, env=environment)
    assert done.returncode == 0, done.stderr
    assert done.stderr == (b"double-byte: convert: 1 file: 1 converted, 0 copied, 0 carried, "
                           b"0 failed; 0 not reversible, 0 with replacements\n")
    assert (tmp_path / "out" / "big5.txt").read_bytes() == BIG5.decode("big5").encode()
    # The module and the library of the prefix, not those of the build.
    done = run([command, "triage", "-"], tmp_path, env=dict(
        environment, LD_DEBUG="libs"), input=BIG5)
    assert done.stdout.splitlines()[1].startswith(b"-\tBIG5\tbig5\t")
    prefix = os.path.dirname(os.path.dirname(command))
    assert f"calling init: {prefix}/lib/libdouble-byte.so".encode() in done.stderr


def test_version_help_and_usage_name_the_command(tmp_path):
    done = run([COMMAND, "--version"], tmp_path)
    assert (done.returncode, done.stdout) == (0, f"double-byte {double_byte.__version__}\n"
                                              .encode())
    done = run([COMMAND, "-h"], tmp_path)
    assert done.returncode == 0 and done.stdout.startswith(b"usage: double-byte [-h] [--version]")
    done = run([COMMAND, "triage", "-h"], tmp_path)
    assert b"-q, --quiet" in done.stdout and b"- for standard input" in done.stdout
    done = run([COMMAND, "triage", "--quiet", "--verbose", "x"], tmp_path)
    assert done.returncode == 2 and b"not allowed with argument" in done.stderr
    done = run([sys.executable, "-m", "double_byte.corpus", "--version"], tmp_path)
    assert done.stdout == f"double_byte.corpus {double_byte.__version__}\n".encode()


STANDARD_INPUT = {
    # arguments, status, standard output, standard error
    "triage": (["triage", "--workers", "2", "-"], 0,
               b"path\tfamily\tencoding\treason\tbytes\tpairs\tbig5_score\tgb_score\tverdict\n"
               b"-\tBIG5\tbig5\tprofile-agrees\t410\t199\t0.9242\t0.3225\tBIG5\n",
               b"double-byte: triage: 1 file: BIG5 1\n"),
    "detect": (["detect", "-"], 0,
               b"  410   199  0.4854   0.9242  0.3225 - BIG5 - -\r\n", b""),
    "not on a cluster": (["detect", "--scheduler", "tcp://127.0.0.1:9", "-"], 2, b"",
                         b"double-byte: - (standard input) is read by the command itself, not on"
                         b" a cluster: --scheduler cannot take it\n"),
}


@pytest.mark.parametrize("case", STANDARD_INPUT)
def test_standard_input_is_the_file_named_dash(tmp_path, case):
    arguments, status, output, errors = STANDARD_INPUT[case]
    done = run([COMMAND, *arguments], tmp_path, input=BIG5)
    assert (done.returncode, done.stdout, done.stderr) == (status, output, errors)


def test_standard_input_closed_is_a_usage_error(tmp_path):
    done = subprocess.run([COMMAND, "triage", "-"], cwd=tmp_path, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT, check=False,
                          preexec_fn=lambda: os.close(0))
    assert (done.returncode, done.stderr) == (2, b"double-byte: standard input (-) is closed\n")
