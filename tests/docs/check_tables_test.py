#!/usr/bin/env python3
"""Faults that check_tables.py must find: each case copies the documents and
the headers it reads into a scratch tree, plants one fault and runs the
check, which must fail naming the fault; the untouched copy must pass."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_tables.py")
COPIED = [
    "core/failure_codes.h",
    "runtime/failure.h",
    "core/detect/places.h",
    "core/normalize/places.h",
    "man/enc_detect.1",
    "man/b5_norm.1",
    "README.md",
]

CODE_TABLE = "| code | meaning |\n|---|---|\n| 002 | file not found |\n| `101` | disk full |\n"
PLACE_TABLE = "| place | step |\n|---|---|\n| 0001:0002 | opening |\n| 0002:0005 | opening |\n"


def append(path, text):
    def plant(root):
        with open(os.path.join(root, path), "a", encoding="utf-8") as handle:
            handle.write(text)

    return plant


def drop_line(path, line):
    def plant(root):
        full = os.path.join(root, path)
        with open(full, encoding="utf-8") as handle:
            text = handle.read()
        assert line in text, f"{line!r} not in {path}"
        with open(full, "w", encoding="utf-8") as handle:
            handle.write(text.replace(line, "", 1))

    return plant


CASES = [
    # (what, planting, a text the failure must show)
    ("a code table in a new Markdown document", append("docs/NEW.md", CODE_TABLE), "docs/NEW.md:1"),
    ("a place table in the README", append("README.md", "\n" + PLACE_TABLE), "README.md:"),
    ("a place the programs do not have", append("README.md", "\nSee 0002:0099.\n"), "0002:0099"),
    ("a code the programs do not have", append("README.md", "\n`042 at 0001:0002`\n"), "code 42"),
    ("a place of b5_norm in the page of enc_detect",
     append("man/enc_detect.1", ".PP\n0003:0001\n"), "man/enc_detect.1: places listed"),
    ("a place left out of its page", drop_line("man/b5_norm.1", ".B 0004:0002\n"),
     "man/b5_norm.1: places not listed: 0004:0002"),
    ("a code left out of its page", drop_line("man/enc_detect.1", ".B 152\n"),
     "man/enc_detect.1: codes not listed: 152"),
]


def scratch_copy(source, target):
    for path in COPIED:
        os.makedirs(os.path.join(target, os.path.dirname(path)), exist_ok=True)
        shutil.copy(os.path.join(source, path), os.path.join(target, path))
    os.makedirs(os.path.join(target, "docs"), exist_ok=True)


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the top of the source tree")
    source = parser.parse_args().root

    failures = []
    with tempfile.TemporaryDirectory(prefix="check-tables-") as scratch:
        clean = os.path.join(scratch, "clean")
        scratch_copy(source, clean)
        status, output = run_check(clean)
        if status != 0:
            failures.append(f"the untouched copy fails:\n{output}")
        for number, (what, plant, shown) in enumerate(CASES):
            root = os.path.join(scratch, str(number))
            scratch_copy(source, root)
            plant(root)
            status, output = run_check(root)
            if status == 0 or shown not in output:
                failures.append(f"{what}: status {status}, no {shown!r} in:\n{output}")

    for failure in failures:
        print(f"FAIL {failure}")
    if not failures:
        print(f"check_tables.py passes the clean tree and finds {len(CASES)} planted faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
