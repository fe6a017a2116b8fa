"""corpus triage: one record per file, in order: its family, the encoding
that decodes it, the reason, and the detection's numbers; a count of the
files of each family on standard error at the end."""

import argparse
import csv
import io
import json
import os
import sys
import threading
from typing import Any

import double_byte
from double_byte.corpus import atomic, engines, garbling, pieces, progress, streams
from double_byte.corpus.context import RunContext
from double_byte.corpus.files import (STANDARD_INPUT, Source, open_input, open_standard_input,
                                      reads_standard_input, walk)
from double_byte.corpus.streams import console
from double_byte.corpus.work import DONE, FAILED, FileResult, failed

# A triage record: the values of FIELDS.
Fields = tuple[Any, ...]

NAME = "triage"

FIELDS = ("path", "family", "encoding", "reason", "bytes", "pairs", "big5_score", "gb_score",
          "verdict")
FORMATS = ("tsv", "jsonl", "csv")
# A tab, a line end or a backslash in a name would break a row of TSV.
_TSV_ESCAPES = {ord("\\"): "\\\\", ord("\t"): "\\t", ord("\n"): "\\n", ord("\r"): "\\r"}


# os.fsdecode of a name, without its calls for each file.
_FS_ENCODING = sys.getfilesystemencoding()
_FS_ERRORS = sys.getfilesystemencodeerrors()
# The names of the library's numbers, in its order.
_FAMILY_NAMES = tuple(family.value for family in double_byte.Family)
_REASON_NAMES = double_byte._REASONS
_VERDICT_NAMES = tuple(double_byte._VERDICTS[number].value for number in range(3))
_UTF_8 = _FAMILY_NAMES.index("UTF-8")
# A file larger than this (and standard input) is read here in pieces, so
# that the progress line and a signal reach it between two; a smaller one
# is triaged in one call.
LARGE = 8 << 20


def _result_record(name: bytes, result: Any, reason: str | None = None) -> Fields:
    """record() from the library's result itself (a TriageResult), without
    the objects of the module; `reason` in place of the library's."""
    if not result.has_detection:
        scores = (None, None, None)
    else:
        detection = result.detection
        scores = (round(detection.big5_score, 4), round(detection.gb_score, 4),
                  _VERDICT_NAMES[detection.verdict])
    return (name.decode(_FS_ENCODING, _FS_ERRORS), _FAMILY_NAMES[result.family],
            result.encoding.decode("ascii"), reason or _REASON_NAMES[result.reason],
            result.total_bytes,
            result.pair_count) + scores


def _triage_record(name: bytes, found: double_byte.Triage) -> Fields:
    """_result_record() from the module's Triage."""
    detection = found.detection
    scores = (None, None, None) if detection is None else (
        round(detection.big5_score, 4), round(detection.gb_score, 4), detection.verdict.value)
    return (name.decode(_FS_ENCODING, _FS_ERRORS), found.family.value, found.encoding or "",
            found.reason, found.total_bytes, found.pair_count) + scores


def _text(value: object) -> str:
    return "" if value is None else f"{value:.4f}" if isinstance(value, float) else str(value)


def line(fields: Fields, form: str) -> bytes:
    """A record as a line of `form`, in bytes; the name's bytes as they were
    (TSV and CSV) or escaped as \\udcXX (JSON Lines)."""
    if form == "tsv":
        name, family, encoding, reason, total, pairs, big5, gb, verdict = fields
        if big5 is None:
            text = f"{name.translate(_TSV_ESCAPES)}\t{family}\t{encoding}\t{reason}\t{total}" \
                   f"\t{pairs}\t\t\t\n"
        else:
            text = f"{name.translate(_TSV_ESCAPES)}\t{family}\t{encoding}\t{reason}\t{total}" \
                   f"\t{pairs}\t{big5:.4f}\t{gb:.4f}\t{verdict}\n"
        return text.encode("utf-8", "surrogateescape")
    if form == "jsonl":
        record = dict(zip(FIELDS, fields))
        record["encoding"] = record["encoding"] or None  # absent, as in every JSON: null
        return (json.dumps(record) + "\n").encode("ascii")
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerow([_text(value) for value in fields])
    return buffer.getvalue().encode("utf-8", "surrogateescape")


def header(form: str) -> bytes:
    if form == "tsv":
        return ("\t".join(FIELDS) + "\n").encode()
    if form == "csv":
        return (",".join(FIELDS) + "\n").encode()
    return b""


# The library's result of each thread's last file, filled anew for each.
_results = threading.local()


def fields_of(source: Source) -> Fields:
    """The fields of one file's record (FIELDS; the name as text, bytes that
    are not UTF-8 as Python's surrogateescape gives them); OSError where the
    file cannot be read."""
    if source.path == STANDARD_INPUT:
        with open_standard_input() as stream:
            return _triage_record(source.name, pieces.triaged(stream))
    descriptor, status = open_input(source)
    if status.st_size > LARGE:
        with open(descriptor, "rb", buffering=0) as stream:
            return _triage_record(source.name, pieces.triaged(stream))
    reason = None
    try:
        result = getattr(_results, "result", None)
        if result is None:
            result = _results.result = double_byte._library.TriageResult()
        double_byte._triage_descriptor(descriptor, source.path, result, progress.read)
        if result.family == _UTF_8 and result.total_bytes <= pieces.PIECE:
            # UTF-8 alone is read again, for repair to weigh.
            found = garbling.weighed(os.pread(descriptor, result.total_bytes, 0), "UTF-8",
                                     result.encoding.decode("ascii"))
            if garbling.garbled(found):
                assert found is not None
                reason = garbling.reason(found)
    finally:
        os.close(descriptor)
    return _result_record(source.name, result, reason)


def triage_job(source: Source, form: str,
               _batch: atomic.OutputBatch) -> FileResult[tuple[str, bool]]:
    """One file's record as a line of `form`, its family's name and whether
    it is garbled."""
    try:
        fields = fields_of(source)
    except OSError as error:
        return failed(source, error)
    return FileResult(DONE, line(fields, form),
                      value=(fields[1], fields[3].startswith(garbling.GARBLED)))


def summary(families: dict[str, int], ending: str | None = None, not_done: int = 0,
            garbled: int = 0) -> str:
    """The count of the files of each family, in the library's order, with
    the garbled among the UTF-8; after a run cut short, how many files it
    did not reach."""
    order = [family.value for family in double_byte.Family]
    counted = ", ".join(f"{family} {families[family]}" + (f" ({garbled} garbled)" if garbled
                                                           and family == "UTF-8" else "")
                        for family in order if family in families)
    total = sum(families.values())
    files = "1 file" if total == 1 else f"{total} files"
    if ending is None:
        return f"triage: {files}: {counted or 'none'}"
    return f"{ending}: triage: {files}: {counted or 'none'}; {not_done:,} not done"


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--format", choices=FORMATS, default="tsv",
                        help="tab-separated with a header line (default), JSON Lines, or CSV "
                             "with a header line")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help="a file, a directory of files, or - for standard input")


def run(options: argparse.Namespace, closed: set[int]) -> int:
    lines = streams.Lines(1 in closed)
    families: dict[str, int] = {}
    garbled = 0
    standard_input = reads_standard_input(options.paths, closed)

    def tally(result: FileResult[tuple[str, bool]]) -> None:
        nonlocal garbled
        if result.value is not None:
            family, is_garbled = result.value
            families[family] = families.get(family, 0) + 1
            garbled += is_garbled

    with RunContext(NAME, options, lines, standard_input=standard_input) as context:
        # The sizes cost a call a file: only for the bytes of the progress line.
        sized = console.terminal
        sources, walk_failures = walk(options.paths, sizes=sized, standard_input=True)
        lines.write(header(options.format))
        ending = context.run(context.work(triage_job, options.format), sources, walk_failures,
                             each=tally, sized=sized)
    status = context.end(ending, summary(families, ending.label, context.counts.not_reached,
                                         garbled) if ending.failure is None else None)
    return status or (1 if context.counts[FAILED] else 0)
