"""One file of a corpus to UTF-8: triaged, normalized where it is BIG5 and
a table is given, decoded with the run's mapping of its family, written
whole; a file that is not decoded is carried into the output tree as it is
(or skipped); what happened goes into its manifest record. A dry run does
the same, writing nothing: its record is the one the conversion will give,
less what only the writing knows.

BIG5 and GB are decoded by the library, fed the file's pieces as they are
read (a sequence cut between two is held), which counts what does not
encode back as it decodes. Python's codecs decode the rest: EUC-KR in
pieces that end at line ends, where the codec holds nothing, so that each
piece decodes on its own and an offset within it is its start plus the
offset; UTF-16 and UTF-32 through one incremental decoder; EUC-JP whole. A
file of more than one piece is decoded as the triage of its first piece
says, while a Triager reads every byte beside it (and the file is done
again in the rare case that the whole says otherwise)."""

import codecs
import contextlib
import dataclasses
import hashlib
import json
import os
import sys
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any, BinaryIO, NamedTuple

import double_byte
from double_byte.corpus import atomic, garbling, pieces, signals
from double_byte.corpus.decoding import (LIBRARY, STREAM, BadSequence, Decoding,
                                         LibraryDecoding, counted, decode_whole)
from double_byte.corpus.files import Source, open_input_stream
from double_byte.corpus.manifest import KEYS, Entry, Record
from double_byte.corpus.mappings import Mappings, option, surely_reads
from double_byte.corpus.pieces import InputPieces, SideThreads
from double_byte.corpus.reversibility import ROUND_TRIP, not_back
from double_byte.corpus.work import FAILED, FileResult

triage, triage_file = double_byte.triage, double_byte.triage_file
# What triages a large file beside its conversion; None: the whole file is
# triaged first.
Triager: type[double_byte.Triager] | None = double_byte.Triager
# How soon a thread that waits for the interpreter's lock asks for it, while
# a file of more than one piece is converted (Python's default: 5 ms).
SWITCH_SECONDS = 0.0005

# Families that are not converted: no text, or no encoding to read it with.
NOT_TEXT = frozenset({"undecided", "other", "binary"})
# Files in these encodings are UTF-8 already: copied as they are.
COPIED = frozenset({"ascii", "utf-8", "utf-8-sig"})
# The status of a garbled file that --repair repaired.
REPAIRED = "repaired"
# What the writing alone knows of a file: null in a dry run's records.
WRITTEN = ("bytes_out", "sha256_out")
# Encodings of Python's codecs cut into pieces at line ends; any other that
# is not decoded as a stream is decoded whole.
_LINES = frozenset({"ascii", "utf-8", "euc_kr", "cp949", "euc_jp", "euc_jisx0213", "euc_jis_2004",
                    "shift_jis", "cp932"})


@dataclasses.dataclass(frozen=True)
class Settings:
    """What every file of a run shares: the output tree (absolute), the
    table (None) and its sha256, the --errors mode, the mapping of each
    family, whether a file that is not decoded is carried as it is (else
    skipped), whether nothing is written (a dry run), whether garbled
    UTF-8 is repaired (else copied as it is), and whether the run repairs
    alone (the repair command: UTF-8 that needs no repair is copied, or
    skipped where files not decoded are, and every other file is carried
    as it is, or skipped)."""

    out: bytes
    table: double_byte.Table | None
    table_digest: str | None
    errors: str
    mappings: Mappings = Mappings()
    carry: bool = True
    dry_run: bool = False
    repair: bool = False
    repair_only: bool = False


def family_of(found: Any) -> str:
    """The family of a triage as its name ("BIG5", "undecided", ...)."""
    return str(getattr(found.family, "value", found.family))


# What is done with a file: "carry" (as it is, or skip it), "copy" (UTF-8
# already) or "decode"; and the mapping that decodes it.
Treatment = tuple[str, str | None]


def treatment(family: str, encoding: str | None, mappings: Mappings,
              repair_only: bool = False) -> Treatment:
    """What is done with a file of `family` that triage reads with the
    narrowest `encoding` (None: none); with `repair_only`, only UTF-8 is
    copied (and repaired where it is garbled), the rest carried."""
    if family in NOT_TEXT:
        return "carry", None
    if encoding is not None and codecs.lookup(encoding).name in COPIED:
        return "copy", None
    if repair_only:
        return "carry", None
    mapping = mappings.of(family, encoding)
    return ("carry", None) if mapping is None else ("decode", mapping)


def treatment_of(found: Any, settings: Settings) -> Treatment:
    return treatment(family_of(found), found.encoding, settings.mappings, settings.repair_only)


# ---- the job ------------------------------------------------------------------

def convert_job(source: Source, settings: Settings,
                batch: atomic.OutputBatch) -> FileResult[Entry]:
    """Converts one file, or leaves it alone where the record an earlier run
    left of it (source.previous) still holds: a result whose outcome is the
    file's status and whose value is its manifest entry. Inside a chunk the
    output waits to be synced and renamed with the others, at the chunk's
    end. In a dry run nothing is written, and the record is the plan's."""
    conversion = FileConversion(source, settings, batch)
    record, reused = conversion.planned() if settings.dry_run else conversion.record()
    if record["output"] is None and not settings.dry_run and not conversion.unwritten:
        batch.remove(conversion.target)  # an older output: the file has none now
    note = record["detail"] if record["status"] in ("failed", "skipped", "carried") or \
        record["remedy"] is not None or record["status"] == "copied" and \
        ("repair" in record or record["reason"] == garbling.GARBLED) else None
    message = None if note is None else source.name + b": " + os.fsencode(note)
    return FileResult(record["status"], message=message, value=Entry.of(record, reused))


def given_up(settings: Settings, source: Source, reason: str,
             batch: atomic.OutputBatch | None) -> FileResult[Entry]:
    """The result of a file that the run gave up on (it stalled): failed,
    with no output (an older one goes)."""
    conversion = FileConversion(source, settings, batch)
    record = conversion.record_of(status=FAILED, detail=reason)
    if batch is not None and not settings.dry_run:
        batch.remove(conversion.target)
    return FileResult(FAILED, message=source.name + b": " + os.fsencode(reason),
                      value=Entry.of(dict(record, dry_run=True) if settings.dry_run else record))


def unwritten(_settings: Settings, result: FileResult[Entry],
              error: atomic.OutputError) -> FileResult[Entry]:
    """The result of a file whose output could not be renamed into place."""
    assert result.value is not None
    shown = _output_reason(error)
    record = dict(result.value.record, status=FAILED, output=None, renamed_from=None,
                  bytes_out=None, sha256_out=None, detail=shown)
    path = os.fsencode(record["path"])
    return FileResult(FAILED, message=path + b": " + os.fsencode(shown),
                      value=Entry.of(record))


def targets(settings: Settings, chunk: Sequence[Source]) -> list[bytes]:
    """The outputs of the files of a chunk."""
    return [os.path.join(settings.out, source.output_relative) for source in chunk]


def _triage_fields(found: Any) -> dict[str, Any]:
    detection = found.detection
    return dict(family=family_of(found), encoding=found.encoding, reason=found.reason,
                pairs=found.pair_count,
                big5_score=round(detection.big5_score, 4) if detection else None,
                gb_score=round(detection.gb_score, 4) if detection else None)


def _output_reason(error: atomic.OutputError) -> str:
    return f"{os.fsdecode(error.target)}: {error.reason}"


# Bytes that no sequence of more than one byte holds, in the encodings of
# more than one byte that triage names but UTF-16 and UTF-32.
_ALONE = [bytes((byte,)) for byte in range(0x30)]


def _sequence_end(first: bytes) -> int:
    """Where the first piece of a large file is cut for the triage that
    guesses the whole: after its last line end, where no sequence is cut in
    two; in a piece of none, after the last byte that stands alone near its
    end; else at its end."""
    end = first.rfind(b"\n") + 1
    if not end:
        near = max(0, len(first) - 65536)
        end = max(first.rfind(byte, near) for byte in _ALONE) + 1
    return end or len(first)


class Mispredicted(Exception):
    """The triage of the whole file asks for other work than that of its
    first piece: `found`."""

    def __init__(self, found: Any) -> None:
        super().__init__(found)
        self.found = found


# The treatment of a triage of a file's first piece taken for the whole;
# None where the whole was triaged.
Guess = Treatment | None


class _Discarded:
    """The output of a dry run: nothing is written."""

    def write(self, data: bytes | bytearray | memoryview) -> None:
        pass


class FileConversion:
    """The conversion of one file into its output below the run's tree."""

    def __init__(self, source: Source, settings: Settings,
                 batch: atomic.OutputBatch | None) -> None:
        self.source = source
        self.settings = settings
        self.batch = batch
        self.target = os.path.join(settings.out, source.output_relative)
        self.status: os.stat_result | None = None  # the input's
        # Its output could not be written: an older one stays, whole.
        self.unwritten = False
        # The account of its repair, where it is garbled and that fits a record.
        self.account: dict[str, Any] | None = None

    def record(self) -> tuple[Record, bool]:
        """The manifest record of the file, and whether it was left alone as
        the earlier run made it."""
        return self._opened(self._open)

    def planned(self) -> tuple[Record, bool]:
        """The record the conversion will give the file, less what only the
        writing knows (WRITTEN), and whether it will be left alone as the
        earlier run made it. Where triage settles what the conversion does,
        the file is not decoded; elsewhere (a few bad sequences, a mapping
        that triage cannot answer for, a table) it is, into nothing."""
        record, reused = self._opened(self._plan)
        return dict(record, dry_run=True, **({} if reused else dict.fromkeys(WRITTEN))), reused

    def _opened(self, make: Callable[[BinaryIO, os.stat_result], Record]) -> tuple[Record, bool]:
        try:
            stream, status = open_input_stream(self.source)
        except OSError as error:
            return self.record_of(status="failed", detail=error.strerror or str(error)), False
        self.status = status
        with stream:
            try:
                if self.source.previous is not None:
                    previous = json.loads(self.source.previous)
                    if self.still_good(previous, stream, status):
                        return previous, True
                return make(stream, status), False
            except atomic.OutputError as error:
                reason = _output_reason(error)
                self.unwritten = True
            except OSError as error:  # reading the input
                reason = error.strerror or str(error)
        return self.record_of(status="failed", bytes_in=status.st_size,
                              mtime_ns=status.st_mtime_ns, detail=reason), False

    def record_of(self, **fields: Any) -> Record:
        record: Record = dict.fromkeys(KEYS)
        record.update(path=os.fsdecode(self.source.name), name_kept=self.source.name_kept,
                      errors=self.settings.errors, table=self.settings.table_digest,
                      dry_run=False)
        record.update(fields)
        if record["output"] is not None and self.source.output is not None:
            record["renamed_from"] = os.fsdecode(self.source.relative)
        return record

    def still_good(self, previous: Record, stream: BinaryIO, status: os.stat_result) -> bool:
        """Whether the record of an earlier run stands for this file (open as
        `stream`): the same options, size, modification time and sha256, the
        same mapping and name, and its output, if it has one, still with its
        recorded sha256."""
        settings = self.settings
        if previous.get("dry_run") is not False:
            return False
        done = previous["status"]
        kind, mapping = treatment(previous["family"], previous["encoding"], settings.mappings,
                                  settings.repair_only)
        # A file that did not decode with the same mapping and was carried
        # fails again: it is left as it is too.
        decoded = done == "converted" or done == FAILED and settings.carry and \
            previous["first_bad_offset"] is not None and previous["output"] is not None
        # Garbled UTF-8 is copied or repaired as the run's --repair says (but
        # for one whose account is more than a record holds: copied).
        garbled = previous.get("reason") == garbling.GARBLED and "repair" in previous
        if not (decoded and (kind, mapping) == ("decode", previous.get("mapping"))
                or done == "copied" and kind == "copy" and not (garbled and settings.repair)
                or done == REPAIRED and kind == "copy" and settings.repair
                or done == "skipped" and kind == "copy" and settings.repair_only
                and not settings.carry and not garbled
                or done == ("carried" if settings.carry else "skipped") and kind == "carry"):
            return False
        if (previous["errors"], previous["table"]) != (settings.errors, settings.table_digest) \
                or (previous["bytes_in"], previous["mtime_ns"]) != (status.st_size,
                                                                    status.st_mtime_ns) \
                or previous.get("name_kept") != self.source.name_kept:
            return False
        same_input = pieces.stream_hash(stream) == previous["sha256_in"]
        stream.seek(0)
        if not same_input:
            return False
        if done == "skipped":
            return True
        if previous["output"] != os.fsdecode(self.source.output_relative) or self.batch is None:
            return False
        output = self.batch.open_existing(self.target)
        if output is None:
            return False
        with open(output, "rb", buffering=0) as written:
            return pieces.stream_hash(written) == previous["sha256_out"]

    def _open(self, stream: BinaryIO, status: os.stat_result) -> Record:
        """The record of the file open as `stream`. A large file is triaged
        beside its conversion, which takes the triage of its first piece for
        the whole, and is done again in the rare case that the whole says
        otherwise."""
        data = _small_file(stream, status)
        if data is not None:
            return self._convert(InputPieces(status, stream, data=data), triage(data), None)
        guess = None
        first = b""
        if Triager is not None:
            first = stream.read(pieces.PIECE)
            guess = triage(memoryview(first)[:_sequence_end(first)])
            stream.seek(0)
        if Triager is None or guess is None or treatment_of(guess, self.settings)[0] == "carry":
            found = triage_file(stream)  # nothing written on a guess
            stream.seek(0)
            return self._convert(InputPieces(status, stream), found, None)
        stream.seek(len(first))
        try:
            return self._convert(InputPieces(status, stream, first=first, triager=Triager()),
                                 guess, treatment_of(guess, self.settings))
        except Mispredicted as wrong:
            stream.seek(0)
            return self._convert(InputPieces(status, stream), wrong.found, None)

    def _plan(self, stream: BinaryIO, status: os.stat_result) -> Record:
        """The record of a dry run of the file open as `stream`: from its
        triage where that settles it, else from a conversion into nothing."""
        whole = _small_file(stream, status)
        if whole is not None:
            found, source_input = triage(whole), InputPieces(status, stream, data=whole)
        elif Triager is not None:
            source_input = InputPieces(status, stream, triager=Triager()).rest()
            found = source_input.triager.result()  # type: ignore[union-attr]
        else:
            found = triage_file(stream)
            source_input = InputPieces(status, stream).again().rest()
        kind, mapping = treatment_of(found, self.settings)
        codec = codecs.lookup(mapping).name if mapping is not None else ""
        if kind == "decode" and (codec not in ROUND_TRIP | LIBRARY or
                                 not surely_reads(str(mapping), found.encoding) or
                                 self.settings.table is not None and family_of(found) == "BIG5"):
            return self._convert(source_input.again(), found, None)
        # Settled by triage: what is written as it is, and what the run's
        # mapping is sure to decode, with the codes that do not go back
        # counted by the library's decoder, whose output is not kept.
        if whole is not None:
            size, sha256 = len(whole), hashlib.sha256(whole).hexdigest()
        else:
            size, sha256 = source_input.size, source_input.sha256
        fields = dict(_triage_fields(found), mtime_ns=status.st_mtime_ns)
        if kind == "copy" and whole is not None:
            garbled = self._garbled(whole, fields)
            if garbled is not None:
                return self._garbled_record(garbled, size=size, sha256=sha256, fields=fields)
        if kind != "decode":
            status_of, detail = self._copied(whole is not None) if kind == "copy" \
                else self._not_decoded(found)
            return self._as_is(status_of, size=size, sha256=sha256, fields=fields, detail=detail)
        assert mapping is not None
        irreversible, first = 0, None
        if codec not in ROUND_TRIP:
            decoded = counted([whole] if whole is not None else source_input.again().pieces(),
                              codec, "strict")
            irreversible, first = decoded.irreversible, decoded.first_irreversible
        return self._converted_record(size, sha256, fields, mapping=mapping, replacements=0,
                                      first_bad_offset=None, irreversible=irreversible,
                                      first_irreversible=first, variants_replaced=None)

    def _not_decoded(self, found: Any) -> tuple[str, str]:
        """The status and line of a file that is not decoded: carried as it
        is, or skipped."""
        family = family_of(found)
        why = f"{family}, {found.reason}" if family in NOT_TEXT else \
            f"{family}, {found.reason}: not UTF-8" if self.settings.repair_only else \
            f"{family}, {found.reason}: no codec reads it"
        if self.settings.carry:
            return "carried", f"carried as it is: {why}"
        return "skipped", f"not converted: {why}"

    def _convert(self, source_input: InputPieces, found: Any, guessed: Guess) -> Record:
        """The record of the file: `found` its triage, `guessed` the treatment
        of a triage of its first piece taken for the whole."""
        fields = _triage_fields(found)
        fields.update(mtime_ns=source_input.mtime_ns)
        kind, mapping = treatment_of(found, self.settings)
        if kind == "carry":
            status, detail = self._not_decoded(found)
            if status == "carried":
                confirm = _Confirmation(source_input, None, fields, settings=self.settings)
                return self._copy(source_input, confirm, status=status, detail=detail)
            source_input.rest()
            return self.record_of(status=status, bytes_in=source_input.size,
                                  sha256_in=source_input.sha256, detail=detail, **fields)
        confirm = _Confirmation(source_input, guessed, fields, settings=self.settings)
        if kind == "copy" and source_input.data is not None:
            garbled = self._garbled(source_input.data, fields)
            if garbled is not None:
                return self._repaired(source_input, confirm, garbled)
        if kind == "copy":
            copied, said = self._copied(source_input.data is not None)
            if copied == "skipped":
                source_input.rest()
                return self.record_of(status=copied, bytes_in=source_input.size,
                                      sha256_in=source_input.sha256, detail=said, **fields)
            return self._copy(source_input, confirm, detail=said)
        assert mapping is not None
        record = _decoded(self, source_input, confirm, mapping=mapping)
        if record["status"] == FAILED and self.settings.carry:
            carried = self._copy(source_input.again(),
                                 _Confirmation(source_input, None, {}, settings=self.settings))
            record.update(output=carried["output"], renamed_from=carried["renamed_from"],
                          bytes_out=carried["bytes_out"], sha256_out=carried["sha256_out"],
                          detail=record["detail"] + "; carried as it is")
        return record

    @contextlib.contextmanager
    def _output(self) -> Iterator[atomic.AtomicFile | _Discarded]:
        """The sink of the output, written whole, with the input's mode and
        times: it waits for the chunk's commit when the block ends well, else
        goes. In a dry run, a sink that keeps nothing."""
        if self.settings.dry_run:
            yield _Discarded()
            return
        assert self.batch is not None
        with self.batch.writing():
            yield self.batch.add(self.target, like=self.status)

    def _copy(self, source_input: InputPieces, confirm: "_Confirmation", *,
              status: str = "copied", detail: str | None = None,
              account: dict[str, Any] | None = None) -> Record:
        """The record of the file written as it is: UTF-8 already (copied),
        or not decoded (carried)."""
        inline = source_input.data is not None
        with self._output() as sink, SideThreads(inline) as side:
            for piece in source_input.pieces(side):
                side.do(pieces.WRITE_OUT, sink.write, piece)
            side.finish()
            confirm()
        return self._as_is(status, size=source_input.size, sha256=source_input.sha256,
                           fields=confirm.fields, detail=detail, account=account)

    def _copied(self, weighed: bool) -> tuple[str, str | None]:
        """The status and line of UTF-8 that needs no repair (`weighed`: read
        whole and weighed by repair): copied, or in the repair command
        skipped where files not decoded are, and said so."""
        if not self.settings.repair_only:
            return "copied", None
        why = "needs no repair" if weighed else \
            f"larger than repair weighs ({garbling.PIECE >> 20} MiB)"
        if self.settings.carry:
            return "copied", f"copied as it is: {why}"
        return "skipped", f"not repaired: {why}"

    def _garbled(self, data: bytes, fields: dict[str, Any]) -> double_byte.Repair | None:
        """The repair of a file read whole that triage names UTF-8, where it
        is garbled (its reason in `fields` then says so), or where the repair
        command cannot tell; else None."""
        found = garbling.weighed(data, fields["family"], fields["encoding"])
        if found is None:
            return None
        if garbling.garbled(found):
            fields["reason"] = garbling.GARBLED
        elif not (self.settings.repair_only and
                  found.verdict is double_byte.RepairVerdict.CANNOT_TELL):
            return None
        self.account = garbling.account(found)
        if not garbling.fits(self.account):
            self.account = None
        return found

    def _repaired(self, source_input: InputPieces, confirm: "_Confirmation",
                  found: double_byte.Repair) -> Record:
        """The record of a garbled file: repaired into its output with
        --repair, else copied as it is; one that repair cannot tell about,
        copied (or skipped) and said so."""
        if found.verdict is double_byte.RepairVerdict.CANNOT_TELL:
            status, detail = self._cannot_tell(found)
            if status == "skipped":
                source_input.rest()
                return self._garbled_record(found, size=source_input.size,
                                            sha256=source_input.sha256, fields=confirm.fields)
            return self._copy(source_input, confirm, detail=detail, account=self.account)
        if not self.settings.repair or self.account is None:
            if self._left_out():
                source_input.rest()
                return self._garbled_record(found, size=source_input.size,
                                            sha256=source_input.sha256, fields=confirm.fields)
            return self._copy(source_input, confirm,
                              detail=_garbled_detail(found, self.account is not None),
                              account=self.account)
        text = found.text
        assert isinstance(text, bytes)
        with self._output() as sink:
            sink.write(text)
        source_input.rest()
        return self._garbled_record(found, size=source_input.size, sha256=source_input.sha256,
                                    fields=confirm.fields, bytes_out=len(text),
                                    sha256_out=hashlib.sha256(text).hexdigest())

    def _garbled_record(self, found: double_byte.Repair, *, size: int, sha256: str,
                        fields: dict[str, Any], bytes_out: int | None = None,
                        sha256_out: str | None = None) -> Record:
        """The record of a garbled file: repaired (with --repair) or copied,
        with the account of the repair; of one that repair cannot tell
        about, copied or skipped."""
        if found.verdict is double_byte.RepairVerdict.CANNOT_TELL:
            status, detail = self._cannot_tell(found)
            return self._as_is(status, size=size, sha256=sha256, fields=fields, detail=detail,
                               account=self.account)
        if not self.settings.repair or self.account is None:
            left_out = self._left_out()
            return self._as_is("skipped" if left_out else "copied", size=size, sha256=sha256,
                               fields=fields,
                               detail=_garbled_detail(found, self.account is not None, left_out),
                               account=self.account)
        lost = f", {found.lost_bytes} byte(s) lost in {len(found.lost)} run(s)" \
            if found.lost else ""
        return self.record_of(
            output=os.fsdecode(self.source.output_relative), status=REPAIRED, bytes_in=size,
            bytes_out=bytes_out, sha256_in=sha256, sha256_out=sha256_out, replacements=0,
            reversible=True, irreversible=0,
            detail=f"repaired: {found.describe()}, {len(found.spans)} span(s) changed{lost}",
            **fields, repair=self.account)

    def _left_out(self) -> bool:
        """Whether a file that is not repaired is left out: in the repair
        command, with --skip-unrepaired."""
        return self.settings.repair_only and not self.settings.carry

    def _cannot_tell(self, found: double_byte.Repair) -> tuple[str, str]:
        """The status and line of a file that repair cannot tell about."""
        weighed = f" ({found.describe()} weighed)" if found.chain else ""
        if self.settings.carry:
            return "copied", f"copied as it is: repair cannot tell whether it is garbled{weighed}"
        return "skipped", f"not repaired: repair cannot tell whether it is garbled{weighed}"

    def _as_is(self, status: str, *, size: int, sha256: str, fields: dict[str, Any],
               detail: str | None, account: dict[str, Any] | None = None) -> Record:
        """The record of a file whose output is its bytes (`status` copied or
        carried), or that has none (skipped)."""
        decoded: dict[str, Any] = dict(replacements=0, reversible=True, irreversible=0) \
            if status == "copied" else {}
        written: dict[str, Any] = {} if status == "skipped" else dict(
            output=os.fsdecode(self.source.output_relative), bytes_out=size, sha256_out=sha256)
        record = self.record_of(status=status, bytes_in=size, sha256_in=sha256, detail=detail,
                                **written, **decoded, **fields)
        if account is not None:
            record["repair"] = account
        return record

    def _converted_record(self, size: int, sha256: str, fields: dict[str, Any], *,
                          mapping: str, replacements: int, first_bad_offset: int | None,
                          irreversible: int, first_irreversible: int | None,
                          variants_replaced: int | None, bytes_out: int | None = None,
                          sha256_out: str | None = None, remedy: str | None = None) -> Record:
        """The record of a converted file of `size` bytes."""
        details = []
        if remedy is not None:
            details.append(f"{replacements} sequence(s) that {mapping} does not read replaced, "
                           f"the first at byte {first_bad_offset} ({remedy} reads it)")
        if irreversible:
            details.append(f"not reversible: {irreversible} sequence(s), the first at byte "
                           f"{first_irreversible}")
        return self.record_of(
            output=os.fsdecode(self.source.output_relative), status="converted", mapping=mapping,
            bytes_in=size, bytes_out=bytes_out, sha256_in=sha256, sha256_out=sha256_out,
            replacements=replacements, reversible=irreversible == 0, irreversible=irreversible,
            first_irreversible_offset=first_irreversible, first_bad_offset=first_bad_offset,
            variants_replaced=variants_replaced, remedy=remedy,
            detail="; ".join(details) or None, **fields)

    def remedy(self, source_input: InputPieces, *, family: str, encoding: str | None,
               mapping: str) -> str | None:
        """The option of another mapping of the family that decodes the file
        strictly (the default first), where one does: from triage's encoding
        where that answers for it, else by decoding the file."""
        others = [other for other in self.settings.mappings.choices(family) if other != mapping]
        for other in others:
            if surely_reads(other, encoding):
                return option(family, other)
        for other in others:
            if _reads(source_input.again(), other, self.settings.table if family == "BIG5"
                      else None):
                return option(family, other)
        return None

def _garbled_detail(found: double_byte.Repair, accounted: bool, left_out: bool = False) -> str:
    done = "not repaired" if left_out else "copied as it is"
    if not accounted:
        return f"garbled ({found.describe()}): {done}: the account of its repair would be " \
               "more than a record holds"
    return f"garbled ({found.describe()}): {done} (--repair repairs it)"


class _Confirmation:
    """The fields of the file's record from its triage, confirmed by the
    triage of the whole file where that of its first piece was taken for it
    (`guessed`, its treatment): the same treatment, or Mispredicted."""

    def __init__(self, source_input: InputPieces, guessed: Guess, fields: dict[str, Any], *,
                 settings: Settings) -> None:
        self.source_input = source_input
        self.guessed = guessed
        self.fields = fields
        self.settings = settings

    def __call__(self) -> None:
        if self.guessed is None:
            return
        assert self.source_input.triager is not None
        found = self.source_input.triager.result()
        if treatment_of(found, self.settings) != self.guessed:
            raise Mispredicted(found)
        self.fields.update(_triage_fields(found))


class _OutputSide:
    """The output of a decoding, each piece hashed and written in the
    output's lanes of `side`; its size."""

    def __init__(self, sink: atomic.AtomicFile | _Discarded, side: SideThreads) -> None:
        self.sink = sink
        self.side = side
        self.digest = hashlib.sha256()
        self.size = 0

    def put(self, data: pieces.Bytes) -> tuple[pieces.Done, pieces.Done]:
        """Hands on the next piece of the output; the work on it."""
        self.size += len(data)
        return (self.side.do(pieces.HASH_OUT, self.digest.update, data),
                self.side.do(pieces.WRITE_OUT, self.sink.write, data))


class _Counts(NamedTuple):
    """What a decoding replaced and what of it does not encode back: how
    many, and the offset of the first (None for none)."""

    replacements: int
    first_replaced: int | None
    irreversible: int
    first_irreversible: int | None


def _by_library(source_input: InputPieces, output: _OutputSide, *, mapping: str, errors: str,
                normalizer: double_byte.Normalizer | None) -> _Counts:
    """The file decoded by the library's decoder of `mapping`: a small one
    at once, a large one piece by piece as it is read, in parts of
    DECODED_PIECE bytes, each into one of a few buffers used again in turn
    and handed on to be hashed and written while the next is decoded."""
    large = source_input.data is None
    decoded: Iterable[pieces.Bytes] = source_input.pieces(
        output.side, pieces.Ring() if large else None)
    if normalizer is not None:
        decoded = pieces.normalized(decoded, normalizer)
    if not large:
        result = decode_whole(b"".join(decoded), mapping, errors)
        output.put(result.output)
    else:
        decoding = LibraryDecoding(mapping, errors)
        outputs = pieces.Ring()
        for piece in decoded:
            for start in range(0, len(piece), pieces.DECODED_PIECE):
                part = memoryview(piece)[start:start + pieces.DECODED_PIECE]
                out = outputs.take(decoding.room(len(part)))
                outputs.hold(*output.put(memoryview(out)[:decoding.decode_into(part, out)]))
        result = decoding.finish()
        if result.output:
            output.put(result.output)
    return _Counts(result.replaced, result.first_replaced, result.irreversible,
                   result.first_irreversible)


def _by_codec(source_input: InputPieces, output: _OutputSide, *, encoding: str,
              errors: str) -> _Counts:
    """The file decoded by Python's codec of `encoding`, its text encoded
    back piece by piece where not every sequence of the encoding goes back."""
    decoding = Decoding(encoding, errors)
    decoded: Iterable[pieces.Bytes] = source_input.pieces(output.side)
    if encoding in _LINES:
        decoded = pieces.cut_at_lines(decoded, pieces.DECODED_PIECE,
                                      boundary=pieces.sequence_boundary(encoding))
    elif encoding not in STREAM:
        decoded = [b"".join(decoded)]
    offset, irreversible = 0, 0
    first: int | None = None
    for piece in decoded:
        signals.check_stop()
        text = decoding.decode(piece, offset, False)
        if encoding not in ROUND_TRIP:
            count, at = not_back(piece, text, encoding, base=offset)
            irreversible += count
            first = at if first is None else first
        output.put(text.encode("utf-8"))
        offset += len(piece)
    if encoding in STREAM:
        tail = decoding.decode(b"", offset, True)
        if tail:
            output.put(tail.encode("utf-8"))
    if encoding in ROUND_TRIP:
        irreversible, first = decoding.replacements, decoding.first_replaced
    return _Counts(decoding.replacements, decoding.first_replaced, irreversible, first)


def _decoded(conversion: FileConversion, source_input: InputPieces, confirm: _Confirmation, *,
             mapping: str) -> Record:
    """The record of the file of `conversion`, decoded to UTF-8 with
    `mapping`."""
    settings, fields = conversion.settings, confirm.fields
    encoding = codecs.lookup(mapping).name
    normalizer = double_byte.Normalizer(settings.table) \
        if settings.table is not None and fields["family"] == "BIG5" else None
    inline = source_input.data is not None
    switch = sys.getswitchinterval()
    if not inline:
        sys.setswitchinterval(SWITCH_SECONDS)
    try:
        with conversion._output() as sink, SideThreads(inline) as side:
            output = _OutputSide(sink, side)
            if encoding in LIBRARY:
                counts = _by_library(source_input, output, mapping=encoding,
                                     errors=settings.errors, normalizer=normalizer)
            else:
                assert normalizer is None  # a table is for BIG5 alone
                counts = _by_codec(source_input, output, encoding=encoding,
                                   errors=settings.errors)
            side.finish()
            confirm()
    except BadSequence as bad:
        source_input.rest()
        confirm()
        family = fields["family"]
        remedy = conversion.remedy(source_input, family=family, encoding=fields["encoding"],
                                   mapping=mapping)
        fix = f"{remedy} reads it" if remedy is not None else "--errors replace converts it"
        return conversion.record_of(
            status="failed", mapping=mapping, bytes_in=source_input.size,
            sha256_in=source_input.sha256, first_bad_offset=bad.offset,
            remedy=remedy or "--errors replace",
            detail=f"not converted: not {mapping} at byte {bad.offset} ({family}, "
                   f"{fields['reason']}; {fix})", **fields)
    finally:
        sys.setswitchinterval(switch)
    remedy = conversion.remedy(source_input, family=fields["family"],
                               encoding=fields["encoding"], mapping=mapping) \
        if counts.replacements else None
    return conversion._converted_record(
        source_input.size, source_input.sha256, dict(fields, mtime_ns=source_input.mtime_ns),
        mapping=mapping, replacements=counts.replacements,
        first_bad_offset=counts.first_replaced, irreversible=counts.irreversible,
        first_irreversible=counts.first_irreversible, bytes_out=output.size,
        sha256_out=output.digest.hexdigest(),
        variants_replaced=sum(normalizer.hits) if normalizer is not None else None,
        remedy=remedy)


def _small_file(stream: BinaryIO, status: os.stat_result) -> bytes | None:
    """The bytes of a file of no more than a piece (by `status`) read whole,
    also where it grew a little since; None, and the file at its start,
    where it is larger."""
    if status.st_size > pieces.PIECE:
        return None
    data = stream.read(status.st_size + 1)  # the end comes with the last byte
    if len(data) > status.st_size:  # it grew since
        data += stream.read(pieces.PIECE + 1 - len(data))
        if len(data) > pieces.PIECE:
            stream.seek(0)
            return None
    return data


def _reads(source_input: InputPieces, mapping: str, table: double_byte.Table | None) -> bool:
    """Whether `mapping` (one the library decodes) decodes the file's bytes
    strictly (after the table's normalization, where one is given)."""
    decoded: Iterable[pieces.Bytes] = source_input.pieces()
    if table is not None:
        decoded = pieces.normalized(decoded, double_byte.Normalizer(table))
    try:
        counted(decoded, codecs.lookup(mapping).name, "strict")
    except BadSequence:
        return False
    return True
