#!/usr/bin/env python3
"""Checks the failure codes and places that the documents name against the
code. The manual pages are the one copy of the code and place tables: each
lists every code and every place of its own program (the frame's places
included) and no place of the other. The Markdown documents point to them:
none holds a table of codes or places, and every code and place they name
is one the programs have.

Places come from the failure_place constants of runtime/failure.h (the
frame's), core/detect/places.h and core/normalize/places.h; codes from the
failure_code names of core/failure_codes.h. In a manual page, a place is any text of the form
SSSS:OOOO, and a code is a tag ".B CCC" right after ".TP" in the section
"Failure codes". In Markdown, a code or place table is a table of which two
rows or more have a cell that is a code (three digits) or a place; a named
code is the CCC of "CCC at SSSS:OOOO".
"""

import argparse
import os
import re
import sys

PLACE_CONSTANT = re.compile(r"failure_place\s+\w+\{0x([0-9A-Fa-f]{4}),\s*0x([0-9A-Fa-f]{4})\}")
CODE_NAME = re.compile(r"^\s*(\w+) = (\d+),", re.MULTILINE)
PLACE_IN_TEXT = re.compile(r"\b([0-9A-F]{4}:[0-9A-F]{4})\b")
CODE_AT_PLACE = re.compile(r"\b(\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\b")
MAN_CODE_SECTION = re.compile(r"^\.SS Failure codes\n(.*?)^\.S[SH] ", re.MULTILINE | re.DOTALL)
MAN_CODE_TAG = re.compile(r"^\.TP[^\n]*\n\.B (\d{3})$", re.MULTILINE)
CODE_CELL = re.compile(r"\d{3}")
PLACE_CELL = re.compile(r"[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}")
SKIPPED_DIRECTORIES = {"build", ".git", "node_modules"}


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def places_in(path):
    return {f"{s.upper()}:{o.upper()}" for s, o in PLACE_CONSTANT.findall(read(path))}


def codes_in_sources(root):
    header = read(os.path.join(root, "core", "failure_codes.h"))
    codes = {int(value) for _, value in CODE_NAME.findall(header)}
    codes.discard(0)
    return codes


def compare(failures, document, what, documented, wanted, program):
    missing = sorted(wanted - documented)
    extra = sorted(documented - wanted)
    if missing:
        failures.append(f"{document}: {what} not listed: {', '.join(map(str, missing))}")
    if extra:
        failures.append(f"{document}: {what} listed that {program} does not have: "
                        f"{', '.join(map(str, extra))}")


def markdown_documents(root):
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories if d not in SKIPPED_DIRECTORIES)
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.relpath(os.path.join(directory, name), root)


def code_or_place_tables(text):
    """The line numbers of the Markdown tables in `text` that list codes or
    places."""
    found = []
    table_start, rows = None, 0
    for number, line in enumerate(text.split("\n") + [""], start=1):
        if line.lstrip().startswith("|"):
            if table_start is None:
                table_start, rows = number, 0
            cells = [cell.strip().strip("`").strip() for cell in line.strip().strip("|").split("|")]
            if any(CODE_CELL.fullmatch(cell) or PLACE_CELL.fullmatch(cell) for cell in cells):
                rows += 1
            continue
        if table_start is not None and rows >= 2:
            found.append(table_start)
        table_start = None
    return found


def check_markdown(failures, root, codes, places):
    for document in markdown_documents(root):
        text = read(os.path.join(root, document))
        for line in code_or_place_tables(text):
            failures.append(
                f"{document}:{line}: a table of failure codes or places; they are listed in the "
                "manual pages only: point to them")
        unknown = sorted(set(PLACE_IN_TEXT.findall(text)) - places)
        unknown += sorted(f"code {c}" for c in {int(c) for c in CODE_AT_PLACE.findall(text)} - codes)
        if unknown:
            failures.append(f"{document}: names what the programs do not have: {', '.join(unknown)}")

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the top of the source tree")
    root = parser.parse_args().root

    frame_places = places_in(os.path.join(root, "runtime", "failure.h"))
    program_places = {
        "enc_detect": frame_places | places_in(os.path.join(root, "core", "detect", "places.h")),
        "b5_norm": frame_places | places_in(os.path.join(root, "core", "normalize", "places.h")),
    }
    all_places = program_places["enc_detect"] | program_places["b5_norm"]
    codes = codes_in_sources(root)
    if len(all_places) < 10 or len(codes) < 10:
        print(f"FAIL found only {len(all_places)} places and {len(codes)} codes in the sources")
        return 1

    failures = []
    for program, places in program_places.items():
        page = os.path.join("man", f"{program}.1")
        text = read(os.path.join(root, page))
        compare(failures, page, "places", set(PLACE_IN_TEXT.findall(text)), places, program)
        section = MAN_CODE_SECTION.search(text)
        listed = {int(c) for c in MAN_CODE_TAG.findall(section.group(1))} if section else set()
        compare(failures, page, "codes", listed, codes, program)
    check_markdown(failures, root, codes, all_places)

    for failure in failures:
        print(f"FAIL {failure}")
    if not failures:
        print(f"{len(all_places)} places and {len(codes)} codes, each in the manual page of its "
              "program; no table of them in a Markdown document")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
