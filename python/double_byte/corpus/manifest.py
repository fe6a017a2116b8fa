"""The manifest of a conversion, OUT/manifest.jsonl: one JSON object a line,
one line per input file in the order of the files, the keys in a fixed
order; written whole, so that the same inputs give the same bytes.

Names are text as Python's file system encoding decodes them: a byte that
is not UTF-8 is a surrogate (surrogateescape), written as its JSON escape
(\\udcXX), which json.loads and os.fsencode turn back into the byte."""

import json
import os

from double_byte.corpus import outputs
from double_byte.corpus.errors import UsageError

NAME = b"manifest.jsonl"


def record_line(record):
    return json.dumps(record, ensure_ascii=False).encode("utf-8", "backslashreplace") + b"\n"


def write_lines(path, lines, token):
    """Writes the records' lines to `path` (bytes) whole, through a
    temporary file named by the run's `token`; an OutputError where it
    cannot."""
    with outputs.Replacements(token) as files:
        files.add(path).write(b"".join(lines))


def read(path):
    """The records of the manifest (or other JSON Lines of records) at
    `path`, in order; a UsageError for a file that is not one."""
    records = []
    try:
        with open(path, "rb") as stream:
            for number, line in enumerate(stream, 1):
                if not line.strip():
                    continue
                try:
                    record = json.loads(line)
                except ValueError:
                    record = None
                if not isinstance(record, dict) or not isinstance(record.get("path"), str):
                    raise UsageError(f"{os.fsdecode(path)}:{number}: not a record of files "
                                     "(a JSON object with a \"path\")")
                records.append(record)
    except OSError as error:
        raise UsageError(f"{os.fsdecode(path)}: {error.strerror}") from None
    return records
