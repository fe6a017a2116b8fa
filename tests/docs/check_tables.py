#!/usr/bin/env python3
"""Checks that the failure codes and places that the programs can report are
exactly the ones the README and the manual pages list.

Places come from the failure_place constants of common/, detect/ and
normalize/. Codes come from the failure_code names of
common/failure.h. In the documents, a
place is any text of the form SSSS:OOOO; a code is a README table row
"| CCC |" or, in the section "Failure codes" of a manual page, a tag
".B CCC" right after ".TP".

The README must list every place and code of both programs. Each manual
page must list the codes and the places of its own program (the frame's
places included) and no place of the other.
"""

import argparse
import os
import re
import sys

PLACE_CONSTANT = re.compile(r"failure_place\s+\w+\{0x([0-9A-Fa-f]{4}),\s*0x([0-9A-Fa-f]{4})\}")
CODE_NAME = re.compile(r"^\s*(\w+) = (\d+),", re.MULTILINE)
PLACE_IN_TEXT = re.compile(r"\b([0-9A-F]{4}:[0-9A-F]{4})\b")
README_CODE_ROW = re.compile(r"^\| (\d{3}) \|", re.MULTILINE)
MAN_CODE_SECTION = re.compile(r"^\.SS Failure codes\n(.*?)^\.S[SH] ", re.MULTILINE | re.DOTALL)
MAN_CODE_TAG = re.compile(r"^\.TP[^\n]*\n\.B (\d{3})$", re.MULTILINE)


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def places_in(path):
    return {f"{s.upper()}:{o.upper()}" for s, o in PLACE_CONSTANT.findall(read(path))}


def codes_in_sources(root):
    header = read(os.path.join(root, "common", "failure.h"))
    codes = {int(value) for _, value in CODE_NAME.findall(header)}
    codes.discard(0)
    return codes


def compare(failures, document, what, documented, wanted):
    missing = sorted(wanted - documented)
    extra = sorted(documented - wanted)
    if missing:
        failures.append(f"{document}: {what} not listed: {', '.join(map(str, missing))}")
    if extra:
        failures.append(f"{document}: {what} listed but not in the code: {', '.join(map(str, extra))}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the top of the source tree")
    root = parser.parse_args().root

    frame_places = places_in(os.path.join(root, "common", "failure.h"))
    program_places = {
        "enc_detect": frame_places | places_in(os.path.join(root, "detect", "places.h")),
        "b5_norm": frame_places | places_in(os.path.join(root, "normalize", "places.h")),
    }
    all_places = program_places["enc_detect"] | program_places["b5_norm"]
    codes = codes_in_sources(root)
    if len(all_places) < 10 or len(codes) < 10:
        print(f"FAIL found only {len(all_places)} places and {len(codes)} codes in the sources")
        return 1

    failures = []
    readme = read(os.path.join(root, "README.md"))
    compare(failures, "README.md", "places", set(PLACE_IN_TEXT.findall(readme)), all_places)
    compare(failures, "README.md", "codes", {int(c) for c in README_CODE_ROW.findall(readme)}, codes)
    for program, places in program_places.items():
        page = os.path.join("man", f"{program}.1")
        text = read(os.path.join(root, page))
        compare(failures, page, "places", set(PLACE_IN_TEXT.findall(text)), places)
        section = MAN_CODE_SECTION.search(text)
        listed = {int(c) for c in MAN_CODE_TAG.findall(section.group(1))} if section else set()
        compare(failures, page, "codes", listed, codes)

    for failure in failures:
        print(f"FAIL {failure}")
    if not failures:
        print(f"{len(all_places)} places and {len(codes)} codes, each listed where it belongs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
