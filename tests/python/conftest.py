"""What the module's tests share: the programs of this build and the samples,
from the environment that ctest sets, and runs of the programs in a scratch
directory."""

import os
import subprocess
import sys

import pytest

# The tests' own modules beside the C++ ones: processes.py.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "support"))


def _path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.exit(f"{variable} is not set: run these tests through ctest", returncode=2)
    return value


ENC_DETECT = _path("DBT_ENC_DETECT")
B5_NORM = _path("DBT_B5_NORM")
SAMPLES = _path("DBT_SAMPLES")


# The programs run without a preloaded sanitizer run-time, which a sanitized
# build gives Python alone: they carry their own.
PROGRAM_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def run_enc_detect(directory, data, name="in.txt"):
    """enc_detect on a file of `data`: (status, standard output)."""
    with open(os.path.join(directory, name), "wb") as stream:
        stream.write(data)
    done = subprocess.run([ENC_DETECT, name], cwd=directory, env=PROGRAM_ENVIRONMENT,
                          capture_output=True, timeout=60, check=False)
    return done.returncode, done.stdout


def run_b5_norm(directory, data, table):
    """b5_norm on a file of `data` with the table `table` (bytes):
    (status, standard output, output file or None, protokol.txt or None)."""
    for name, content in (("in.txt", data), ("b5_stand.txt", table)):
        with open(os.path.join(directory, name), "wb") as stream:
            stream.write(content)
    done = subprocess.run([B5_NORM, "in.txt", "out.txt"], cwd=directory, env=PROGRAM_ENVIRONMENT,
                          capture_output=True, timeout=60, check=False)

    def read(name):
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as stream:
            return stream.read()

    return done.returncode, done.stdout, read("out.txt"), read("protokol.txt")


@pytest.fixture
def scratch(tmp_path):
    return str(tmp_path)


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes seconds, for clusters of its own")
