"""The manifest of a conversion, OUT/manifest.jsonl: one JSON object a line,
one line per input file in the order of the files, the keys in a fixed
order; written whole, so that the same inputs give the same bytes.

Names are text as Python's file system encoding decodes them: a byte that
is not UTF-8 is a surrogate (surrogateescape), written as its JSON escape
(\\udcXX), which json.loads and os.fsencode turn back into the byte."""

import json
import os
import time
from collections.abc import Callable
from typing import Any, NamedTuple

from double_byte.corpus.errors import UsageError

NAME = b"manifest.jsonl"
# A dry run's records, in the same form: what the conversion will do.
PLAN_NAME = b"plan.jsonl"

KEYS = ("path", "output", "renamed_from", "name_kept", "family", "encoding", "mapping",
        "reason", "status", "bytes_in", "bytes_out", "sha256_in", "sha256_out", "replacements",
        "reversible", "irreversible", "first_irreversible_offset", "first_bad_offset",
        "variants_replaced", "pairs", "big5_score", "gb_score", "mtime_ns", "errors", "table",
        "remedy", "detail", "dry_run")
# The statuses of a file, in the order the summary gives them.
STATUSES = ("converted", "copied", "carried", "skipped", "failed")

# A record of one file: the values of KEYS.
Record = dict[str, Any]

# The manifest is written whole now and then during a run, for --resume
# after a run that could not write it at its end.
CHECKPOINT_SECONDS = 10.0


def record_line(record: Record) -> bytes:
    return json.dumps(record, ensure_ascii=False).encode("utf-8", "backslashreplace") + b"\n"


class Entry(NamedTuple):
    """What the command keeps of one file: its manifest line, and what the
    summary counts (the family of a file not decoded, carried or skipped;
    whether a failed file was carried as it is; whether it is not
    reversible or had replacements; whether it was renamed or a name of it
    kept as its bytes; whether it was left as an earlier run made it)."""

    line: bytes
    not_decoded: str | None
    carried_failure: bool
    irreversible: bool
    replaced: bool
    renamed: bool
    name_kept: bool
    reused: bool

    @classmethod
    def of(cls, record: Record, reused: bool = False) -> "Entry":
        status = record["status"]
        return cls(line=record_line(record),
                   not_decoded=(record["family"] or "unread")
                   if status in ("carried", "skipped") else None,
                   carried_failure=status == "failed" and record["output"] is not None,
                   irreversible=record["reversible"] is False,
                   replaced=bool(record["replacements"]),
                   renamed=record.get("renamed_from") is not None,
                   name_kept=record.get("name_kept") is not None, reused=reused)

    @property
    def record(self) -> Record:
        loaded: Record = json.loads(self.line)
        return loaded


class Log:
    """The lines of the manifest at OUT/manifest.jsonl, one for each file of
    the run in order: a file this run did has its own line, taken as soon as
    the engine has it (also after a stop); one it did not reach keeps the
    line of the earlier run (`previous`), which the next --resume checks as
    it checks any. `write(path, lines)` writes it whole; a dry run's goes to
    OUT/plan.jsonl (`name`)."""

    def __init__(self, out: bytes, previous: list[Record | None],
                 write: Callable[[bytes, bytes], None], name: bytes = NAME) -> None:
        self.path = os.path.join(out, name)
        self.lines = [None if record is None else record_line(record) for record in previous]
        self.entries: dict[int, Entry] = {}
        self._write = write
        self.written_at = time.monotonic()
        self.write_seconds = 0.0

    def add(self, position: int, entry: Entry) -> None:
        self.lines[position] = entry.line
        self.entries[position] = entry

    def write(self) -> None:
        """The manifest of the files so far, whole."""
        started = time.monotonic()
        self._write(self.path, b"".join(line for line in self.lines if line is not None))
        self.written_at = time.monotonic()
        self.write_seconds = self.written_at - started

    def due(self) -> bool:
        """Whether a checkpoint is due: some seconds since the last write, and
        many times what the last write took."""
        return time.monotonic() - self.written_at > max(CHECKPOINT_SECONDS,
                                                        20 * self.write_seconds)


def read(path: bytes) -> list[Record]:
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
