"""What the tests of the corpus command share: running it and the programs
over files, reading back the trees they write, the fault shim, and a Dask
cluster of its own on 127.0.0.1."""

import contextlib
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import ENC_DETECT, PROGRAM_ENVIRONMENT
CORPUS = [sys.executable, "-m", "double_byte.corpus"]
TIMEOUT = 60
FAULT_SHIM = os.environ.get("DBT_FAULT_SHIM")

# The files of each PATH, as the command takes them: a directory's regular
# files in byte order, any other PATH as it is; NUL-separated.
LISTING = r"""
for p in "$@"; do
  if [ -d "$p" ]; then find -H "$p" -type f -print0 | LC_ALL=C sort -z
  else printf '%s\0' "$p"; fi
done"""


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def run(arguments, cwd, timeout=TIMEOUT, **options):
    return subprocess.run(arguments, cwd=cwd, capture_output=True, timeout=timeout, check=False,
                          **options)


def xargs_enc_detect(cwd, paths, prefix=(), env=None, enc_detect=ENC_DETECT):
    return run([*prefix, "bash", "-c", LISTING + f' | xargs -0 -n1 "{enc_detect}"', "-",
                *paths], cwd, env=env or PROGRAM_ENVIRONMENT)


def unprivileged(scratch):
    """How to run the command and enc_detect as an unprivileged user: (the
    prefix of the command line, the environment, enc_detect). As root they
    run as uid 65534 from copies in `scratch` (made world-readable), since
    the checkout may lie in a folder that only its owner can enter."""
    if os.geteuid() != 0:
        return [], dict(os.environ), ENC_DETECT
    if not shutil.which("setpriv"):
        pytest.skip("no setpriv to run the command as an unprivileged user")
    import double_byte

    tools = os.path.join(scratch, "tools")
    shutil.copytree(os.path.dirname(double_byte.__file__), os.path.join(tools, "double_byte"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    library = shutil.copy(os.environ["DOUBLE_BYTE_LIBRARY"], tools)
    enc_detect = shutil.copy(ENC_DETECT, tools)
    for directory, folders, names in os.walk(scratch):
        os.chmod(directory, 0o755)
        for name in names:
            os.chmod(os.path.join(directory, name), 0o755)
    environment = dict(os.environ, PYTHONPATH=tools, DOUBLE_BYTE_LIBRARY=library)
    return (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"], environment,
            enc_detect)


def tree(top):
    """{path below `top`: bytes} of every file under `top`."""
    found = {}
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = read(path)
    return found


# Every read of a file named slow.txt takes a while: a run over the slow
# corpus lasts seconds.
SLOW = ["slow 150 slow.txt"]
SLOW_CORPUS_FILES = 131


def make_slow_corpus(root):
    """`root` with the table, `texts` (ten folders of twelve BIG5 files and
    a slow.txt, and d0/unreadable.txt), and `reference`, the outputs of a
    run that nothing stopped."""
    samples = os.environ["DBT_SAMPLES"]
    big5 = read(os.path.join(samples, "big5.txt"))
    write(os.path.join(root, "b5_stand.txt"), read(os.path.join(samples, "b5_stand.txt")))
    for folder in range(10):
        for number in range(12):
            write(os.path.join(root, "texts", f"d{folder}", f"{number:02d}.txt"),
                  big5 * (1 + (folder + number) % 5))
        write(os.path.join(root, "texts", f"d{folder}", "slow.txt"), big5)
    write(os.path.join(root, "texts", "d0", "unreadable.txt"), big5)
    done = run(CORPUS + ["normalize", "--workers", "1", "--out", "reference", "texts"], root)
    assert done.returncode == 0, done.stderr
    return root


def outputs_of(root, out):
    return tree(os.path.join(root, out)) if os.path.isdir(os.path.join(root, out)) else {}


def wait_for_outputs(root, out, process):
    """Waits until the run of `process` has written an output into `out`."""
    deadline = time.monotonic() + TIMEOUT
    while not any(not name.startswith(".") for _, _, names in os.walk(os.path.join(root, out))
                  for name in names):
        assert process.poll() is None, "the run ended before it was stopped"
        assert time.monotonic() < deadline
        time.sleep(0.02)


def assert_whole(root, out):
    """The outputs of `out`: each the whole output of its file, no temporary
    file among them."""
    written = outputs_of(root, out)
    reference = tree(os.path.join(root, "reference"))
    for name, data in written.items():
        assert data == reference[name], name
    return written


def read_terminal(controller, until=None):
    """What a terminal's other side shows: up to `until` (bytes), or else
    until that side closes."""
    shown = b""
    while until is None or until not in shown:
        try:
            piece = os.read(controller, 4096)
        except OSError:  # the other side is closed
            break
        if not piece:
            break
        shown += piece
    return shown


def with_faults(faults, environment=None):
    """`environment` (this process's by default) with the fault shim loaded
    and `faults` (see fault_shim.c) chosen; after any preloaded library, as
    a sanitizer's run-time must come first."""
    environment = dict(os.environ if environment is None else environment)
    preloaded = environment.get("LD_PRELOAD")
    environment["LD_PRELOAD"] = f"{preloaded}:{FAULT_SHIM}" if preloaded else FAULT_SHIM
    environment["DBT_FAULTS"] = "|".join(faults)
    return environment


def die_with_parent():
    # PR_SET_PDEATHSIG: the process ends with the test's process, however
    # that ends.
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)


class Cluster:
    """A `dask scheduler` and `dask worker`s on 127.0.0.1 at ports the
    system chose, each in a process group of its own."""

    def __init__(self, directory):
        self.directory = directory
        self.scheduler = None
        self.workers = []
        self.address = None

    def _start(self, *arguments, environment=None):
        log = open(os.path.join(self.directory, f"{arguments[0]}-{len(self.workers)}.log"), "ab")
        with log:
            return subprocess.Popen(
                [sys.executable, "-m", "dask", *arguments, "--host", "127.0.0.1",
                 "--no-dashboard"],
                cwd=self.directory, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=log, start_new_session=True, preexec_fn=die_with_parent,
                env=environment)

    def start_scheduler(self):
        scheduler_file = os.path.join(self.directory, "scheduler.json")
        if os.path.exists(scheduler_file):
            os.remove(scheduler_file)
        self.scheduler = self._start("scheduler", "--port", "0", "--scheduler-file",
                                     scheduler_file)
        deadline = time.monotonic() + 30
        while not os.path.exists(scheduler_file) or not os.path.getsize(scheduler_file):
            assert self.scheduler.poll() is None, "the scheduler ended at its start"
            assert time.monotonic() < deadline, "the scheduler did not start within 30 s"
            time.sleep(0.05)
        time.sleep(0.1)  # written whole
        with open(scheduler_file) as stream:
            self.address = json.load(stream)["address"]
        assert self.address.startswith("tcp://127.0.0.1:")

    def start_workers(self, count, wait=True, environment=None):
        import distributed

        for _ in range(count):
            self.workers.append(self._start(
                "worker", self.address, "--no-nanny", "--nthreads", "1", "--death-timeout", "30",
                "--local-directory", self.directory, environment=environment))
        if wait:
            with distributed.Client(self.address, timeout="30s", set_as_default=False) as client:
                client.wait_for_workers(len([w for w in self.workers if w.poll() is None]),
                                        timeout=30)

    def processes(self):
        return [self.scheduler] + self.workers if self.scheduler else self.workers

    def stop(self):
        for process in self.processes():
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.processes():
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@contextlib.contextmanager
def cluster_of(directory, workers=2, environment=None):
    """A Cluster of a scheduler and `workers` workers (with `environment`),
    stopped at the end."""
    cluster = Cluster(directory)
    try:
        cluster.start_scheduler()
        if workers:
            cluster.start_workers(workers, environment=environment)
        yield cluster
    finally:
        cluster.stop()
