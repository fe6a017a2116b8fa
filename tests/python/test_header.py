"""The module's copies of what double_byte.h defines: every status with its
value, and the counts and rooms of its macros, read from the header itself."""

import os
import re

from double_byte import _library

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "lib", "double_byte.h")


def header():
    with open(HEADER, encoding="ascii") as stream:
        return re.sub(r"/\*.*?\*/", "", stream.read(), flags=re.S)


def macro(name):
    """The macro's parameters and its body as a Python expression."""
    found = re.search(rf"#define DBT_{name}(\(\w+\))?\s+(.+)", header())
    return found.group(1), re.sub(r"(\d+)u\b", r"\1", found.group(2)).replace("/", "//")


def test_every_status_is_copied_with_its_value():
    body = re.search(r"typedef enum dbt_status \{(.*?)\} dbt_status;", header(), re.S).group(1)
    statuses = {name: int(value) for name, value in re.findall(r"DBT_(\w+) = (\d+)", body)}
    assert len(statuses) >= 9
    assert {name: getattr(_library, name, None) for name in statuses} == statuses


def test_the_counts_and_rooms_are_the_headers():
    for name in ("PAIR_COUNTS", "LOG_ROOM", "MAX_ENTRIES", "FAMILY_COUNT", "FAMILY_SLOTS",
                 "REASON_COUNT", "CODEC_COUNT", "LANGUAGE_COUNT"):
        copy = getattr(_library, name)
        parameters, body = macro(name)
        assert parameters is None and eval(body) == copy, name
    parameters, body = macro("PROGRESS_ROOM")
    for size in (0, 1, 999, 1000, 1001, 12_345, 1 << 20):
        assert _library.progress_room(size) == eval(body, {}, {parameters[1:-1]: size}), size
