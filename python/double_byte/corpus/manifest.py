"""The manifest of a conversion, OUT/manifest.jsonl: one JSON object a line,
one line per input file in the order of the files, the keys in a fixed
order; written whole, so that the same inputs give the same bytes.

Names are text as Python's file system encoding decodes them: a byte that
is not UTF-8 is a surrogate (surrogateescape), written as its JSON escape
(\\udcXX), which json.loads and os.fsencode turn back into the byte.

A manifest that is read (--resume, a plan, report) is read as a regular file
of at most MANIFEST_LIMIT bytes, lines of at most LINE_LIMIT, and each
record is checked, its fields and their types, before anything uses it: a
line that is no such record is a UsageError that names the file and the
line."""

import codecs
import json
import os
import time
from collections.abc import Callable, Iterator, Sequence
from typing import Any, NamedTuple

from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import open_regular

NAME = b"manifest.jsonl"
# A dry run's records, in the same form: what the conversion will do.
PLAN_NAME = b"plan.jsonl"

KEYS = ("path", "output", "renamed_from", "name_kept", "family", "encoding", "mapping",
        "reason", "status", "bytes_in", "bytes_out", "sha256_in", "sha256_out", "replacements",
        "reversible", "irreversible", "first_irreversible_offset", "first_bad_offset",
        "variants_replaced", "pairs", "big5_score", "gb_score", "mtime_ns", "errors", "table",
        "remedy", "detail", "dry_run")
# The statuses of a file, in the order the summary gives them.
STATUSES = ("converted", "copied", "repaired", "carried", "skipped", "failed")
# The reason of a file that triage names UTF-8 and repair finds garbled; its
# record has a "repair" field after the others, the account of the repair.
GARBLED = "garbled"

# A record of one file: the values of KEYS.
Record = dict[str, Any]

# The manifest is written whole now and then during a run, for --resume
# after a run that could not write it at its end.
CHECKPOINT_SECONDS = 10.0

# The most a manifest read back may hold (some six million files), and a
# line of it (a record with a path of 4,096 bytes, each escaped, is 40 kB).
MANIFEST_LIMIT = 4 << 30
LINE_LIMIT = 1 << 20

# The type of each field a record may have (those of convert's manifest and
# of triage's JSON Lines); None is null, which any field may be but "path".
_TEXT = ("path", "output", "renamed_from", "name_kept", "family", "encoding", "mapping",
         "reason", "sha256_in", "sha256_out", "errors", "table", "remedy", "detail", "verdict")
_COUNTS = ("bytes_in", "bytes_out", "bytes", "replacements", "irreversible",
           "first_irreversible_offset", "first_bad_offset", "variants_replaced", "pairs")
_NUMBERS = ("big5_score", "gb_score")
_FLAGS = ("reversible", "dry_run")
# What --resume reads of a record: each of these must be there.
RESUMED = ("path", "output", "family", "encoding", "status", "bytes_in", "sha256_in",
           "sha256_out", "first_bad_offset", "mtime_ns", "errors", "table")
# The largest count or time a record may give (a signed 64-bit number).
_LARGEST = (1 << 63) - 1


def record_line(record: Record) -> bytes:
    return json.dumps(record, ensure_ascii=False).encode("utf-8", "backslashreplace") + b"\n"


class Entry(NamedTuple):
    """What the command keeps of one file: its manifest line, and what the
    summary counts (the family of a file not decoded, carried or skipped;
    whether a failed file was carried as it is; whether it is not
    reversible or had replacements; whether it was renamed or a name of it
    kept as its bytes; whether it was left as an earlier run made it;
    whether it is garbled UTF-8 copied as it is, or UTF-8 that repair cannot
    tell about; the bytes its repair lost)."""

    line: bytes
    not_decoded: str | None
    carried_failure: bool
    irreversible: bool
    replaced: bool
    renamed: bool
    name_kept: bool
    reused: bool
    garbled: bool = False
    cannot_tell: bool = False
    lost_bytes: int = 0

    @classmethod
    def of(cls, record: Record, reused: bool = False) -> "Entry":
        status = record["status"]
        # The account is not among the fields checked: an earlier run's, read
        # back, is taken only where it has the form this version writes.
        account = record.get("repair")
        if not isinstance(account, dict):
            account = {}
        lost = account.get("lost_bytes")
        return cls(line=record_line(record),
                   not_decoded=(record["family"] or "unread")
                   if status in ("carried", "skipped") else None,
                   carried_failure=status == "failed" and record["output"] is not None,
                   irreversible=record["reversible"] is False,
                   replaced=bool(record["replacements"]),
                   renamed=record.get("renamed_from") is not None,
                   name_kept=record.get("name_kept") is not None, reused=reused,
                   garbled=record.get("reason") == GARBLED and status == "copied",
                   cannot_tell=account.get("verdict") == "cannot-tell",
                   lost_bytes=lost if status == "repaired" and isinstance(lost, int) and
                   not isinstance(lost, bool) and 0 <= lost <= _LARGEST else 0)

    @property
    def record(self) -> Record:
        loaded: Record = json.loads(self.line)
        return loaded


class Log:
    """The lines of the manifest at OUT/manifest.jsonl, one for each file of
    the run in order: a file this run did has its own line, taken as soon as
    the engine has it (also after a stop); one it did not reach keeps the
    line of the earlier run (`earlier`), which the next --resume checks as
    it checks any. After them come the lines of the earlier run's files that
    this run was not given (`kept`), whose outputs stay. `write(path, lines)`
    writes it whole; a dry run's goes to OUT/plan.jsonl (`name`)."""

    def __init__(self, out: bytes, earlier: Sequence[bytes | None],
                 write: Callable[[bytes, bytes, bool], None], name: bytes = NAME,
                 kept: Sequence[bytes] = ()) -> None:
        self.path = os.path.join(out, name)
        self.lines = list(earlier)
        self.kept = list(kept)
        self.entries: dict[int, Entry] = {}
        self._write = write
        self.written_at = time.monotonic()
        self.write_seconds = 0.0

    def add(self, position: int, entry: Entry) -> None:
        self.lines[position] = entry.line
        self.entries[position] = entry

    def write(self, last: bool = False) -> None:
        """The manifest of the files so far, whole; the `last` write at the
        run's end."""
        started = time.monotonic()
        self._write(self.path, b"".join([line for line in self.lines if line is not None]
                                        + self.kept), last)
        self.written_at = time.monotonic()
        self.write_seconds = self.written_at - started

    def due(self) -> bool:
        """Whether a checkpoint is due: some seconds since the last write, and
        many times what the last write took."""
        return time.monotonic() - self.written_at > max(CHECKPOINT_SECONDS,
                                                        20 * self.write_seconds)


_NO_OBJECT = "not an object"


def _no_constant(name: str) -> Any:
    raise ValueError(f"{name} is no number of a record")


def problem(record: Any, required: Sequence[str] = ("path",)) -> str | None:
    """What makes `record` (as JSON gave it) no record of files, or None:
    not an object, a field of `required` missing, a field of the wrong
    type, a count out of range."""
    if not isinstance(record, dict) or not isinstance(record.get("path"), str):
        return _NO_OBJECT
    for key in required:
        if key not in record:
            return f"\"{key}\" is missing"
    for key, value in record.items():
        if value is None:
            if key == "path":
                return "\"path\" is null"
            continue
        if key in _TEXT:
            wrong = not isinstance(value, str)
            kind = "text"
        elif key in _COUNTS or key == "mtime_ns":
            wrong = isinstance(value, bool) or not isinstance(value, int) or \
                not (-_LARGEST if key == "mtime_ns" else 0) <= value <= _LARGEST
            kind = "a count" if key in _COUNTS else "a time in nanoseconds"
        elif key in _NUMBERS:
            wrong = isinstance(value, bool) or not isinstance(value, (int, float)) or \
                not 0 <= value <= 1
            kind = "a score from 0 to 1"
        elif key in _FLAGS:
            wrong = not isinstance(value, bool)
            kind = "true or false"
        elif key == "status":
            wrong = value not in STATUSES
            kind = "one of " + ", ".join(STATUSES)
        else:
            continue  # a field of another version: not read
        if wrong:
            return f"\"{key}\" is {_shown(value)}, not {kind}"
    return None


def _shown(value: Any) -> str:
    text = json.dumps(value, ensure_ascii=True)
    return text if len(text) <= 40 else text[:37] + "..."


def _known_codec(record: Record) -> str | None:
    for key in ("encoding", "mapping"):
        value = record.get(key)
        if value is not None:
            try:
                codecs.lookup(value)
            except LookupError:
                return f"\"{key}\" is {_shown(value)}, not an encoding"
    return None


def _lines(path: bytes, shown: str, *, follow: bool) -> Iterator[tuple[int, bytes]]:
    """(number, line) of each line of the file at `path` (`shown` so) that is
    not blank; a UsageError where it is no regular file, cannot be read, or
    holds more than the limits."""
    try:
        descriptor, status = open_regular(path, follow=follow)
    except OSError as error:
        raise UsageError(f"{shown}: {error.strerror}") from None
    with os.fdopen(descriptor, "rb") as stream:
        if status.st_size > MANIFEST_LIMIT:
            raise UsageError(f"{shown}: larger than 4 GiB, more than any manifest holds")
        total = 0
        number = 0
        while True:
            number += 1
            try:
                line = stream.readline(LINE_LIMIT + 1)
            except OSError as error:
                raise UsageError(f"{shown}: {error.strerror}") from None
            if not line:
                return
            total += len(line)
            if len(line) > LINE_LIMIT:
                raise UsageError(f"{shown}:{number}: a line longer than 1 MiB, more than any "
                                 "record holds")
            if total > MANIFEST_LIMIT:
                raise UsageError(f"{shown}: larger than 4 GiB, more than any manifest holds")
            if line.strip():
                yield number, line


def _parsed(shown: str, number: int, line: bytes, required: Sequence[str],
            codecs_known: bool) -> Record:
    try:
        record = json.loads(line, parse_constant=_no_constant)
    except (ValueError, RecursionError):
        why: str | None = _NO_OBJECT
        record = None
    else:
        why = problem(record, required) or (_known_codec(record) if codecs_known else None)
    if why is not None:
        said = " (a JSON object with a \"path\")" if why is _NO_OBJECT else f": {why}"
        raise UsageError(f"{shown}:{number}: not a record of files{said}")
    assert isinstance(record, dict)
    return record


def read(path: bytes, *, follow: bool = True, shown: str | None = None) -> list[Record]:
    """The records of the manifest (or other JSON Lines of records) at
    `path` (named `shown` in errors), in order, each checked; a UsageError
    for a file that is not one. A last link of `path` is followed where
    `follow`."""
    name = os.fsdecode(path) if shown is None else shown
    return [_parsed(name, number, line, ("path",), False)
            for number, line in _lines(path, name, follow=follow)]


def earlier(path: bytes, shown: str) -> dict[str, bytes]:
    """The lines of the manifest at `path` (named `shown` in errors) that a
    run into its tree takes over, by their files' paths, each checked as
    --resume reads it; a UsageError for a line that is no such record. (Its
    lines as bytes: a record a file takes a tenth of the memory of its
    dict.)"""
    lines = {}
    for number, line in _lines(path, shown, follow=False):
        record = _parsed(shown, number, line, RESUMED, True)
        lines[record["path"]] = line if line.endswith(b"\n") else line + b"\n"
    return lines
