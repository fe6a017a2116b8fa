"""Runs the corpus command's subcommands over the mixed tree of the tests
(and larger files, names that are not UTF-8, usage errors and --help) and
prints a listing of everything they leave: statuses, standard output and
error, and every file of the trees they write (manifests without their time
fields). Two versions of the module whose outputs are the same give the same
listing: run it with each, then diff.

    PYTHONPATH=TREE/python DOUBLE_BYTE_LIBRARY=BUILD/lib/libdouble-byte.so.N \
        /usr/bin/python3 tests/python/outputs_listing.py SCRATCH > listing.txt

SCRATCH is emptied and filled with the inputs and outputs."""

import hashlib
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "..", "samples")
# What conftest.py takes from ctest's environment; the programs are not run.
for variable, value in (("DBT_ENC_DETECT", "enc_detect"), ("DBT_B5_NORM", "b5_norm"),
                        ("DBT_SAMPLES", SAMPLES)):
    os.environ.setdefault(variable, value)
sys.path.insert(0, HERE)
from mixed_tree import PLAIN, make_mixed  # noqa: E402

CORPUS = ["/usr/bin/python3", "-m", "double_byte.corpus"]


def large(top):
    text = (PLAIN * 2000)
    files = {
        "large/big5.txt": text.encode("big5") * 6,
        "large/gb.txt": text.encode("gb18030") * 6,
        "large/utf16.txt": b"\xff\xfe" + text.encode("utf-16-le") * 4,
        "large/utf8.txt": text.encode("utf-8") * 5,
        "large/big5-bad.txt": text.encode("big5") * 3 + b"\xa1\x3f" + text.encode("big5") * 3,
        "large/big5-back.txt": text.encode("big5") * 3 + b"\xa2\xcc" + text.encode("big5") * 3,
        "large/nolines.txt": text.replace("\n", "").encode("big5") * 5,
        "names/中.txt": b"abc\n",
    }
    for name, data in files.items():
        path = os.path.join(os.fsencode(top), os.fsencode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
    # A name in BIG5, not UTF-8.
    with open(os.path.join(os.fsencode(top), b"names", b"\xa4\xa4.txt"), "wb") as stream:
        stream.write("中文\n".encode("big5"))


def listing_of_tree(top):
    lines = []
    for directory, folders, names in os.walk(os.fsencode(top)):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, os.fsencode(top))
            with open(path, "rb") as stream:
                data = stream.read()
            if name.endswith(b".jsonl"):
                for line in data.splitlines():
                    record = json.loads(line)
                    record.pop("mtime_ns", None)
                    lines.append(f"  {relative!r} {json.dumps(record, ensure_ascii=False)}")
            else:
                lines.append(f"  {relative!r} {len(data)} {hashlib.sha256(data).hexdigest()}")
    return lines


def main():
    scratch = sys.argv[1]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    make_mixed(os.path.join(scratch, "mixed"))
    large(os.path.join(scratch, "big"))
    shutil.copy(os.path.join(SAMPLES, "b5_stand.txt"), scratch)
    shutil.copy(os.path.join(SAMPLES, "big5.txt"), os.path.join(scratch, "mixed-big5.txt"))
    runs = [
        ["detect", "--workers", "1", "mixed"],
        ["detect", "--workers", "3", "mixed", "big"],
        ["triage", "--workers", "1", "mixed", "big"],
        ["triage", "--workers", "2", "--format", "jsonl", "mixed", "big"],
        ["triage", "--workers", "1", "--format", "csv", "mixed", "big"],
        ["normalize", "--workers", "1", "--out", "n1", "--logs", "l1", "mixed", "big"],
        ["normalize", "--workers", "2", "--force", "--out", "n2", "mixed"],
        ["convert", "--workers", "1", "--out", "c1", "mixed", "big"],
        ["convert", "--workers", "3", "--out", "c2", "--errors", "replace", "mixed", "big"],
        ["convert", "--workers", "2", "--out", "c3", "--table", "b5_stand.txt", "mixed"],
        ["convert", "--workers", "2", "--out", "c1", "--resume", "mixed", "big"],
        ["convert", "--workers", "1", "--out", "c4", "mixed-big5.txt", "missing.txt"],
        ["report", "--workers", "1", "-o", "r1.html", "mixed"],
        ["report", "-o", "r2.html", "c1/manifest.jsonl"],
        ["convert", "--out", "mixed/o", "mixed"],
        ["normalize", "--out", "n3", "--table", "missing", "mixed"],
        ["triage", "nothing-here"],
        [],
        ["convert"],
        ["--help"],
        ["convert", "--help"],
        ["triage", "--help"],
        ["normalize", "--help"],
        ["detect", "--help"],
        ["report", "--help"],
    ]
    for arguments in runs:
        done = subprocess.run(CORPUS + arguments, cwd=scratch, capture_output=True, timeout=300)
        print("$", " ".join(arguments), "->", done.returncode)
        print("stdout:", len(done.stdout), hashlib.sha256(done.stdout).hexdigest())
        for line in done.stdout.decode("utf-8", "backslashreplace").splitlines()[:60]:
            print("  >", line)
        for line in done.stderr.decode("utf-8", "backslashreplace").splitlines():
            print("  2>", line)
    for tree in ("n1", "l1", "n2", "c1", "c2", "c3", "c4"):
        print("tree", tree)
        print("\n".join(listing_of_tree(os.path.join(scratch, tree))))
    for page in ("r1.html", "r2.html"):
        with open(os.path.join(scratch, page), "rb") as stream:
            data = stream.read()
        print("page", page, len(data), hashlib.sha256(data).hexdigest())


main()
