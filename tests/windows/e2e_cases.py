#!/usr/bin/env python3
"""End-to-end cases of the Windows build, run through wine.

Each case runs one program in a fresh directory that holds the samples and
compares standard output, the exit status and the files left behind. The
cases are those where Windows differs from the POSIX host: names with \\,
drives and other letter case, the null device, a file held open without
sharing, a pipe whose reader has gone, Ctrl-C, a BIG5 file name and a
standard output that the Windows shell redirects to the output. Cases
that only a POSIX host has are listed as skipped.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

REPORT = re.compile(rb"^Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n$")
GUARD = b"!!!\r\n"
SAMPLES = ("big5.txt", "gb.txt", "b5_stand.txt")
# What a run of enc_detect on big5.txt says before the name.
BIG5_REPORT = b"  410   199  0.4854   0.9242  0.3225 - BIG5 - "


@dataclass
class Case:
    name: str
    program: str  # enc_detect or b5_norm
    arguments: list
    status: int
    stdout: object = None  # bytes, or a compiled pattern; None: not looked at
    setup: object = None  # called with the directory before the run
    created: tuple = ()  # files the run makes, beside the samples and the setup
    environment: dict = field(default_factory=dict)


def make_sub(directory):
    os.mkdir(os.path.join(directory, "sub"))
    shutil.copy(os.path.join(directory, "big5.txt"), os.path.join(directory, "sub"))


def make_log(directory):
    with open(os.path.join(directory, "protokol.txt"), "wb") as log:
        log.write(b"an older log\r\n")


def remove_table(directory):
    os.remove(os.path.join(directory, "b5_stand.txt"))


def dos_path(directory, name):
    """The name in `directory` as a name from the root of the current drive."""
    return directory.replace("/", "\\") + "\\" + name


def cases(locale_dir):
    big5_name = "\u4e2d\u6587.txt"  # 中文.txt
    big5_bytes = "\u4e2d\u6587.txt".encode("big5")
    yield from [
        Case("backslash name", "enc_detect", ["sub\\big5.txt"], 0,
             BIG5_REPORT + b"sub\\big5.txt\r\n", setup=make_sub),
        Case("slash name", "enc_detect", ["sub/big5.txt"], 0,
             BIG5_REPORT + b"sub/big5.txt\r\n", setup=make_sub),
        Case("backslash output", "b5_norm", ["big5.txt", "sub\\out.txt"], 0, b"",
             setup=make_sub, created=("sub/out.txt", "protokol.txt")),
        Case("case-changed name", "enc_detect", ["BIG5.TXT"], 0, BIG5_REPORT + b"BIG5.TXT\r\n"),
        Case("drive-relative name", "enc_detect", ["Z:big5.txt"], 0,
             BIG5_REPORT + b"Z:big5.txt\r\n"),
        Case("missing file", "enc_detect", ["missing.txt"], 2, REPORT),
        Case("missing directory", "enc_detect", ["missing\\big5.txt"], 3, REPORT),
        Case("directory as input", "enc_detect", ["sub"], 5, REPORT, setup=make_sub),
        Case("invalid name", "enc_detect", ["a|b.txt"], 3, REPORT),
        Case("NUL as output", "b5_norm", ["big5.txt", "NUL"], 0, b"", created=("protokol.txt",)),
        Case("nul as output", "b5_norm", ["big5.txt", "nul"], 0, b"", created=("protokol.txt",)),
        Case("NUL as input", "enc_detect", ["NUL"], 100, REPORT),
        # The guard: the table, the log and the input under any spelling.
        Case("guard: table in capitals", "b5_norm", ["big5.txt", "B5_STAND.TXT"], 0, GUARD),
        Case("guard: table in capitals, table missing", "b5_norm", ["big5.txt", "B5_STAND.TXT"],
             0, GUARD, setup=remove_table),
        Case("guard: table through .\\", "b5_norm", ["big5.txt", ".\\b5_stand.txt"], 0, GUARD),
        Case("guard: log in capitals", "b5_norm", ["big5.txt", ".\\PROTOKOL.TXT"], 0, GUARD),
        Case("guard: log in capitals, existing", "b5_norm", ["big5.txt", ".\\PROTOKOL.TXT"], 0,
             GUARD, setup=make_log),
        Case("guard: log through sub\\..", "b5_norm", ["big5.txt", "sub\\..\\protokol.txt"], 0,
             GUARD),
        Case("guard: log with a trailing dot", "b5_norm", ["big5.txt", "protokol.txt."], 0, GUARD),
        Case("guard: log on the drive", "b5_norm", ["big5.txt", "Z:Protokol.txt"], 0, GUARD),
        Case("guard: input in capitals", "b5_norm", ["big5.txt", "BIG5.txt"], 0, GUARD),
        Case("guard: input through the root", "b5_norm", ["big5.txt", None], 0, GUARD),
        Case("BIG5 file name", "enc_detect", [big5_name], 0,
             BIG5_REPORT + big5_bytes + b"\r\n",
             setup=lambda d: shutil.copy(os.path.join(d, "big5.txt"), os.path.join(d, big5_name)),
             environment={"LOCPATH": locale_dir, "LC_ALL": "zh_TW.UTF-8"}),
    ]


class Runner:
    def __init__(self, options):
        self.options = options
        self.programs = {"enc_detect": options.enc_detect, "b5_norm": options.b5_norm}
        self.failures = []

    def command(self, program, arguments):
        return [self.options.wine, self.programs[program], *arguments]

    def fresh_directory(self):
        directory = tempfile.mkdtemp(prefix="dbt_windows_")
        for name in SAMPLES:
            shutil.copy(os.path.join(self.options.samples, name), directory)
        return directory

    def check(self, label, condition, detail=""):
        if not condition:
            self.failures.append(f"{label}: {detail}")
            print(f"FAIL {label}: {detail}")
        return condition

    def run_case(self, case):
        directory = self.fresh_directory()
        try:
            if case.setup:
                case.setup(directory)
            before = files_of(directory)
            arguments = [dos_path(directory, "big5.txt") if a is None else a
                         for a in case.arguments]
            result = subprocess.run(self.command(case.program, arguments), cwd=directory,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    env=dict(os.environ, **case.environment), timeout=60)
            ok = self.check(case.name, result.returncode == case.status,
                            f"status {result.returncode}, expected {case.status}")
            if isinstance(case.stdout, bytes):
                ok &= self.check(case.name, result.stdout == case.stdout,
                                 f"stdout {result.stdout!r}, expected {case.stdout!r}")
            elif case.stdout is not None:
                ok &= self.check(case.name, case.stdout.match(result.stdout) is not None and
                                 result.stdout[14:17] == b"%03d" % case.status,
                                 f"stdout {result.stdout!r}")
            after = files_of(directory)
            made = sorted(set(after) - set(before))
            ok &= self.check(case.name, made == sorted(case.created),
                             f"files made {made}, expected {sorted(case.created)}")
            changed = [name for name in before if name in after and before[name] != after[name]
                       and name not in case.created]
            ok &= self.check(case.name, not changed, f"files changed {changed}")
            if ok:
                print(f"ok   {case.name}")
        finally:
            shutil.rmtree(directory)

    def sharing_violation(self):
        """A file held open without sharing: opening it is access denied."""
        for program, arguments, held in (("enc_detect", ["big5.txt"], "big5.txt"),
                                         ("b5_norm", ["big5.txt", "out.txt"], "out.txt")):
            label = f"sharing violation: {program} with {held} held"
            directory = self.fresh_directory()
            holder = subprocess.Popen([self.options.wine, self.options.hold_open, held],
                                      cwd=directory, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
            try:
                line = holder.stdout.readline()
                if not self.check(label, line == b"held\n", f"the helper said {line!r}"):
                    continue
                result = subprocess.run(self.command(program, arguments), cwd=directory,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        timeout=60)
                if (self.check(label, result.returncode == 5, f"status {result.returncode}") and
                        self.check(label, REPORT.match(result.stdout) is not None and
                                   result.stdout[14:17] == b"005", f"stdout {result.stdout!r}")):
                    print(f"ok   {label}")
            finally:
                holder.stdin.close()
                holder.wait(timeout=30)
                shutil.rmtree(directory)

    def reader_gone(self):
        """Standard output is a pipe whose reader has gone: a write fault, 160."""
        for program, arguments in (("enc_detect", ["big5.txt"]),
                                   ("b5_norm", ["in.txt", "out.txt"])):
            label = f"pipe whose reader has gone: {program}"
            directory = self.fresh_directory()
            if program == "b5_norm":
                with open(os.path.join(directory, "in.txt"), "wb") as text:
                    text.write(b"ab" * 20000)  # progress lines beyond a pipe's buffer
            reader, writer = os.pipe()
            os.close(reader)
            try:
                result = subprocess.run(self.command(program, arguments), cwd=directory,
                                        stdin=subprocess.DEVNULL, stdout=writer, timeout=60)
                if self.check(label, result.returncode == 160, f"status {result.returncode}"):
                    print(f"ok   {label}")
            finally:
                os.close(writer)
                shutil.rmtree(directory)

    def named_pipe(self):
        """b5_norm's output a named pipe of another program: opened, not made;
        a reader that leaves early makes the writes fail with 160."""
        for limit, status, said in ((-1, 0, b"read 40000"), (0, 160, b"read 0")):
            label = f"named pipe as output, reader taking {'all' if limit < 0 else 'nothing'}"
            directory = self.fresh_directory()
            with open(os.path.join(directory, "in.txt"), "wb") as text:
                text.write(b"ab" * 20000)
            name = f"\\\\.\\pipe\\dbt_{os.getpid()}_{limit + 1}"
            reader = subprocess.Popen([self.options.wine, self.options.pipe_reader, name,
                                       str(limit)], cwd=directory, stdout=subprocess.PIPE)
            try:
                line = reader.stdout.readline()
                if not self.check(label, line.rstrip() == b"ready", f"the helper said {line!r}"):
                    continue
                result = subprocess.run(self.command("b5_norm", ["in.txt", name]), cwd=directory,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        timeout=60)
                rest = reader.communicate(timeout=30)[0].rstrip()
                ok = self.check(label, result.returncode == status,
                                f"status {result.returncode}, expected {status}")
                ok &= self.check(label, rest == said, f"the reader said {rest!r}")
                ok &= self.check(label, sorted(os.listdir(directory)) ==
                                 sorted([*SAMPLES, "in.txt"] + (["protokol.txt"] if status == 0
                                                                else [])),
                                 f"files {sorted(os.listdir(directory))}")
                if ok:
                    print(f"ok   {label}")
            finally:
                end(reader)
                shutil.rmtree(directory)

    def missing_standard_output(self):
        """Standard output closed when wine starts the program: the handle is
        missing, and writing to it gives 006."""
        for program, arguments, status in (("enc_detect", ["big5.txt"], 6),
                                           ("enc_detect", ["missing.txt"], 2),
                                           ("b5_norm", ["big5.txt", "out.txt"], 0)):
            label = f"missing standard output: {program} {' '.join(arguments)}"
            directory = self.fresh_directory()
            try:
                result = subprocess.run(self.command(program, arguments), cwd=directory,
                                        stdin=subprocess.DEVNULL,
                                        preexec_fn=lambda: os.close(1), timeout=60)
                if self.check(label, result.returncode == status,
                              f"status {result.returncode}, expected {status}"):
                    print(f"ok   {label}")
            finally:
                shutil.rmtree(directory)

    def standard_output_is_the_output(self):
        """b5_norm's output the file that cmd sends standard output to: the
        guard answers and nothing but the redirection touches a file; another
        output beside a redirected standard output is made as usual."""
        program = self.options.b5_norm.replace("/", "\\")
        for what, line, earlier, expected, made in (
                ("redirected to the output", "big5.txt out.txt > out.txt", None, GUARD, []),
                ("appended to, in capitals", "big5.txt .\\OUT.TXT >> out.txt", b"earlier\r\n",
                 b"earlier\r\n" + GUARD, []),
                ("another output", "big5.txt new.txt > out.txt", None, b"",
                 ["new.txt", "protokol.txt"])):
            label = f"standard output is the output: {what}"
            directory = self.fresh_directory()
            try:
                if earlier is not None:
                    with open(os.path.join(directory, "out.txt"), "wb") as out:
                        out.write(earlier)
                before = files_of(directory)
                # The shell of Windows makes the redirection, so that the
                # standard handle is a file of the Windows host's own.
                result = subprocess.run([self.options.wine, "cmd", "/c", f"{program} {line}"],
                                        cwd=directory, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, timeout=60)
                after = files_of(directory)
                ok = self.check(label, result.returncode == 0, f"status {result.returncode}")
                ok &= self.check(label, after.get("out.txt") == expected,
                                 f"out.txt {after.get('out.txt')!r}, expected {expected!r}")
                new = sorted(set(after) - set(before) - {"out.txt"})
                ok &= self.check(label, new == made, f"files made {new}, expected {made}")
                changed = [name for name in before if name != "out.txt" and
                           before[name] != after.get(name)]
                ok &= self.check(label, not changed, f"files changed {changed}")
                if ok:
                    print(f"ok   {label}")
            finally:
                shutil.rmtree(directory)

    def ctrl_c(self):
        """Ctrl-C (SIGINT, which wine passes on as CTRL_C_EVENT) ends the run with
        255 and no report, keeping what was written."""
        label = "Ctrl-C"
        directory = self.fresh_directory()
        fifo = os.path.join(directory, "in.fifo")
        os.mkfifo(fifo)
        # Both ends are held here, so that opening it blocks no one and its
        # reader never sees an end.
        feed = os.open(fifo, os.O_RDWR)
        stop = threading.Event()

        def keep_feeding():
            while not stop.is_set():
                try:
                    os.write(feed, b"ab" * 1000)
                except OSError:
                    return
                time.sleep(0.05)

        feeder = threading.Thread(target=keep_feeding)
        feeder.start()
        process = subprocess.Popen(self.command("b5_norm", ["in.fifo", "out.txt"]),
                                   cwd=directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE)
        try:
            out_file = os.path.join(directory, "out.txt")
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and (not os.path.exists(out_file) or
                                                   os.path.getsize(out_file) < 10000):
                time.sleep(0.05)
            process.send_signal(signal.SIGINT)
            stdout, _ = process.communicate(timeout=30)
            ok = self.check(label, process.returncode == 255, f"status {process.returncode}")
            ok &= self.check(label, b"Runtime error" not in stdout and stdout.endswith(b"\r\n"),
                             f"stdout ends {stdout[-60:]!r}")
            ok &= self.check(label, os.path.getsize(out_file) >= 10000, "output lost")
            ok &= self.check(label, not os.path.exists(os.path.join(directory, "protokol.txt")),
                             "a log was written")
            if ok:
                print(f"ok   {label}")
        finally:
            end(process)
            stop.set()
            feeder.join()
            os.close(feed)
            shutil.rmtree(directory)

    def ctrl_c_while_waiting(self):
        """Ctrl-C while a program waits on a named pipe of another program:
        reading one that gives nothing, writing to one that is read slowly
        (every byte the run wrote reaches the reader) and to one that is
        never read. Each run ends with 255 and no report, in time."""
        cases = (("enc_detect reading a pipe that gives nothing", "enc_detect",
                  [self.options.idle_pipe]),
                 ("b5_norm writing to a pipe read slowly", "b5_norm",
                  [self.options.pipe_reader, "-1", "10"]),
                 ("b5_norm writing to a pipe never read", "b5_norm",
                  [self.options.pipe_reader, "-1", "600000"]))
        for number, (what, program, helper) in enumerate(cases):
            label = f"Ctrl-C, {what}"
            directory = self.fresh_directory()
            with open(os.path.join(directory, "in.txt"), "wb") as text:
                text.write(b"ab" * 2000000)
            name = f"\\\\.\\pipe\\dbt_{os.getpid()}_waiting_{number}"
            other = subprocess.Popen([self.options.wine, helper[0], name, *helper[1:]],
                                     cwd=directory, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
            process = None
            try:
                line = other.stdout.readline()
                if not self.check(label, line.rstrip() == b"ready", f"the helper said {line!r}"):
                    continue
                arguments = [name] if program == "enc_detect" else ["in.txt", name]
                process = subprocess.Popen(self.command(program, arguments), cwd=directory,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                time.sleep(1.5)
                process.send_signal(signal.SIGINT)
                sent = time.monotonic()
                stdout, _ = process.communicate(timeout=30)
                took = time.monotonic() - sent
                ok = self.check(label, process.returncode == 255, f"status {process.returncode}")
                ok &= self.check(label, b"Runtime error" not in stdout, "a failure report")
                ok &= self.check(label, took < 10, f"ended {took:.1f} s after Ctrl-C")
                if "slowly" in what:
                    said = other.communicate(timeout=30)[0].split()
                    lines = stdout.split(b"\r\n")
                    shown = int(lines[-2]) if len(lines) > 1 else 0
                    # The progress line of count n follows n - 1 bytes of output.
                    ok &= self.check(label, said[:1] == [b"read"] and int(said[1]) >= shown - 1,
                                     f"the reader said {said}, the last progress line {shown}")
                if ok:
                    print(f"ok   {label}")
            finally:
                if process is not None:
                    end(process)
                end(other)
                shutil.rmtree(directory)


def end(process):
    """Ends `process` where it still runs."""
    if process.poll() is None:
        process.kill()
        process.wait()


def files_of(directory):
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, directory)] = f.read()
    return found


def make_locale(directory):
    """A zh_TW.UTF-8 locale of our own: with it wine takes code page 950 as
    the ANSI code page and gives the programs BIG5 names."""
    subprocess.run(["localedef", "-i", "zh_TW", "-f", "UTF-8",
                    os.path.join(directory, "zh_TW.UTF-8")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.isdir(os.path.join(directory, "zh_TW.UTF-8"))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--wine", "--enc-detect", "--b5-norm", "--hold-open", "--pipe-reader",
                   "--idle-pipe", "--samples"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    for name in ("wine", "enc_detect", "b5_norm", "hold_open", "pipe_reader", "idle_pipe",
                 "samples"):
        setattr(options, name, os.path.abspath(getattr(options, name)))
    runner = Runner(options)
    with tempfile.TemporaryDirectory(prefix="dbt_locale_") as locale_dir:
        have_locale = make_locale(locale_dir)
        for case in cases(locale_dir):
            if "LOCPATH" in case.environment and not have_locale:
                print(f"skip {case.name}: no zh_TW locale could be made (localedef)")
                continue
            runner.run_case(case)
    runner.sharing_violation()
    runner.reader_gone()
    runner.named_pipe()
    runner.missing_standard_output()
    runner.standard_output_is_the_output()
    runner.ctrl_c()
    runner.ctrl_c_while_waiting()
    for skipped in ("access denied to an unprivileged user (uid 65534)",
                    "SIGTERM and SIGHUP end the run with 255"):
        print(f"skip {skipped}: POSIX only, not on this host")
    if runner.failures:
        print(f"{len(runner.failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
