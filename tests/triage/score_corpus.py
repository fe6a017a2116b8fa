#!/usr/bin/python3
"""Triage of a labelled corpus (make_corpus.py) against its labels: the
precision and recall of each family, the encodings named wrongly, and the
files that triage named BIG5 or GB that are not.

    score_corpus.py DIR [--wrong N]   (N: how many wrong files to list, 20)

Exits 1 when a file that is not BIG5 (GB) is named BIG5 (GB), or when an
encoding named does not decode its file with Python's codecs.
"""

import argparse
import collections
import os
import sys

import double_byte


def main():
    options = argparse.ArgumentParser()
    options.add_argument("directory")
    options.add_argument("--wrong", type=int, default=20)
    arguments = options.parse_args()
    named = collections.Counter()
    truly = collections.Counter()
    right = collections.Counter()
    wrong = []
    faults = []
    with open(os.path.join(arguments.directory, "labels.tsv"), encoding="utf-8") as labels:
        rows = [line.rstrip("\n").split("\t") for line in labels]
    for path, family, encoding, case in rows:
        with open(os.path.join(arguments.directory, path), "rb") as stream:
            data = stream.read()
        found = double_byte.triage(data)
        got = found.family.value
        named[got] += 1
        truly[family] += 1
        if got == family:
            right[family] += 1
        else:
            wrong.append((path, family, got, found.reason, case))
            if got in ("BIG5", "GB"):
                faults.append(f"{path}: a {family} file named {got} ({found.reason})")
        if found.encoding is not None:
            try:
                data.decode(found.encoding)
            except UnicodeDecodeError as error:
                faults.append(f"{path}: named {found.encoding}, which fails: {error}")
            if got == family and encoding != "none" and found.encoding != encoding:
                wrong.append((path, encoding, found.encoding, found.reason, "encoding"))
    print(f"{'family':10} {'files':>6} {'named':>6} {'precision':>9} {'recall':>7}")
    for family in sorted(set(named) | set(truly)):
        precision = right[family] / named[family] if named[family] else float("nan")
        recall = right[family] / truly[family] if truly[family] else float("nan")
        print(f"{family:10} {truly[family]:6} {named[family]:6} {precision:9.4f} {recall:7.4f}")
    print(f"all: {sum(right.values())} of {len(rows)} named right")
    by_kind = collections.Counter((label, got, why, case) for _, label, got, why, case in wrong)
    for (label, got, why, case), count in by_kind.most_common(arguments.wrong):
        print(f"  {count:5}  {label} -> {got} ({why}, {case})")
    for fault in faults:
        print("FAULT", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
