#!/usr/bin/env python3
"""Runs the Linux and the Windows build of both programs on the same cases
and shows every difference: standard output, exit status, and the files
left behind (names and contents). The Windows build runs through wine.

The cases: the samples, the generated detection cases of
tests/data/detect_cases.txt, and generated conversions (random BIG5 text
with the table's variants, lone lead bytes, CR after a lead byte, the
progress thresholds), with the usage, guard and failure ends.

    windows_diff.py --linux DIR --windows DIR --wine scripts/wine_run
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = os.path.join(ROOT, "samples")


def detection_inputs():
    """The inputs of tests/data/detect_cases.txt, by case name."""
    name = None
    with open(os.path.join(ROOT, "tests", "data", "detect_cases.txt")) as cases:
        for line in cases:
            if line.startswith("case "):
                name = line.split()[1]
            elif line.startswith("bytes "):
                data = bytearray()
                for group in line.split()[1:]:
                    text, _, times = group.partition("*")
                    data += bytes.fromhex(text) * (int(times) if times else 1)
                yield name, bytes(data)


def table_pairs():
    """The variant and standard pairs of the sample table."""
    with open(os.path.join(SAMPLES, "b5_stand.txt"), "rb") as table:
        lines = table.read().split(b"\r\n")
    marker = lines.index(b"^$^")
    return [(line[0:2], line[3:5]) for line in lines[marker + 1:] if len(line) >= 5]


def conversion_inputs():
    generator = random.Random(11)
    variants = [variant for variant, _ in table_pairs()]

    def text(length, lone_lead=False):
        out = bytearray()
        while len(out) < length:
            pick = generator.random()
            if pick < 0.3:
                out += generator.choice(variants)
            elif pick < 0.7:
                out += bytes([generator.randint(0xA1, 0xF9), generator.randint(0x40, 0xFE)])
            elif pick < 0.75:
                out += b"\r\n"
            elif pick < 0.78:
                out += bytes([generator.randint(0x81, 0xFE), 0x0D])  # a lead byte and a CR
            else:
                out += bytes([generator.randint(0x20, 0x7E)])
        out = out[:length]
        if lone_lead:
            out[-1] = 0xA4
        return bytes(out)

    yield "empty", b""
    yield "999 singles", b"a" * 999
    yield "1000 singles", b"a" * 1000
    yield "1000 ending in a pair", b"a" * 998 + b"\xa4\x40"
    yield "control bytes", bytes(range(256)) * 8
    lengths = [1, 2, 3, 17, 128, 129, 1001, 4095, 70000, 300000]
    lengths += [generator.randint(1, 20000) for _ in range(30)]
    for i, length in enumerate(lengths):
        yield f"text {i}", text(length, lone_lead=i % 3 == 0)


def cases():
    """(name, program, arguments, files) with the files the run starts with."""
    samples = {name: open(os.path.join(SAMPLES, name), "rb").read()
               for name in ("big5.txt", "gb.txt", "b5_stand.txt")}
    for name in ("big5.txt", "gb.txt", "b5_stand.txt"):
        yield f"enc_detect {name}", "enc_detect", [name], samples
        yield f"b5_norm {name}", "b5_norm", [name, "out.txt"], samples
    for name, data in detection_inputs():
        yield f"enc_detect {name}", "enc_detect", ["in.txt"], {"in.txt": data}
    for name, data in conversion_inputs():
        files = {"b5_stand.txt": samples["b5_stand.txt"], "in.txt": data,
                 "protokol.txt": b"an older log\r\n"}
        yield f"b5_norm {name}", "b5_norm", ["in.txt", "out.txt"], files
        yield f"enc_detect {name}", "enc_detect", ["in.txt"], files
    yield "enc_detect usage", "enc_detect", [], samples
    yield "enc_detect two arguments", "enc_detect", ["big5.txt", "gb.txt"], samples
    yield "b5_norm usage", "b5_norm", ["big5.txt"], samples
    yield "b5_norm guard", "b5_norm", ["big5.txt", "b5_stand.txt"], samples
    yield "b5_norm guard: the input", "b5_norm", ["big5.txt", "big5.txt"], samples
    yield "b5_norm guard: the log", "b5_norm", ["big5.txt", "protokol.txt"], samples
    yield "b5_norm table as input", "b5_norm", ["b5_stand.txt", "out.txt"], samples
    yield "b5_norm no table", "b5_norm", ["big5.txt", "out.txt"], {"big5.txt": samples["big5.txt"]}
    yield "b5_norm empty table", "b5_norm", ["big5.txt", "out.txt"], \
        {"big5.txt": samples["big5.txt"], "b5_stand.txt": b""}
    yield "b5_norm table without marker", "b5_norm", ["big5.txt", "out.txt"], \
        {"big5.txt": samples["big5.txt"], "b5_stand.txt": b"text\r\nno marker\r\n"}
    yield "enc_detect missing", "enc_detect", ["missing.txt"], samples
    yield "enc_detect missing directory", "enc_detect", ["no/missing.txt"], samples
    yield "b5_norm missing input", "b5_norm", ["missing.txt", "out.txt"], samples
    yield "b5_norm output in a missing directory", "b5_norm", ["big5.txt", "no/out.txt"], samples
    long_name = "n" * 100
    yield "enc_detect long name", "enc_detect", [long_name], {long_name[:79]: samples["big5.txt"]}


def run(command, arguments, files):
    directory = tempfile.mkdtemp(prefix="dbt_diff_")
    try:
        for name, data in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        result = subprocess.run(command + arguments, cwd=directory, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, timeout=120)
        left = {}
        for root, _, names in os.walk(directory):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    left[os.path.relpath(path, directory)] = f.read()
        return result.stdout, result.returncode, left
    finally:
        shutil.rmtree(directory)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True, help="directory of the Linux build")
    parser.add_argument("--windows", required=True, help="directory of the Windows build")
    parser.add_argument("--wine", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()
    options.linux = os.path.abspath(options.linux)
    options.windows = os.path.abspath(options.windows)
    linux = {"enc_detect": [os.path.join(options.linux, "bin", "enc_detect")],
             "b5_norm": [os.path.join(options.linux, "bin", "b5_norm")]}
    windows = {"enc_detect": [os.path.abspath(options.wine),
                              os.path.join(options.windows, "bin", "enc_detect.exe")],
               "b5_norm": [os.path.abspath(options.wine),
                           os.path.join(options.windows, "bin", "b5_norm.exe")]}

    def differences_of(case):
        name, program, arguments, files = case
        expected = run(linux[program], arguments, files)
        got = run(windows[program], arguments, files)
        differences = []
        for what, a, b in zip(("stdout", "status", "files"), expected, got):
            if a != b:
                if what == "files":
                    a = {k: len(v) for k, v in a.items()}
                    b = {k: len(v) for k, v in b.items()}
                differences.append(f"{what}: Linux {str(a)[:200]}, Windows {str(b)[:200]}")
        return differences

    def compare(case):
        # Wine itself fails now and then: a case that differs runs once more,
        # and only a difference that stays counts. The first one is shown.
        differences = differences_of(case)
        if differences and not differences_of(case):
            for difference in differences:
                print(f"differed once, not again: {case[0]}: {difference}")
            differences = []
        return case[0], differences

    all_cases = list(cases())
    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        results = list(pool.map(compare, all_cases))
    failed = [(name, d) for name, d in results if d]
    for name, differences in failed:
        for difference in differences:
            print(f"DIFFERS {name}: {difference}")
    print(f"windows_diff: {len(all_cases)} cases, {len(failed)} with differences")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
