"""One file of a corpus to UTF-8: triaged, normalized where it is BIG5 and
a table is given, decoded with the encoding triage named, written whole;
what happened goes into its manifest record.

For the encodings in which no byte sequence holds a line feed but the line
feed itself (ASCII, UTF-8 and the double-byte ones) a piece ends at a line
end, where a decoder holds nothing, so each piece decodes on its own and an
offset within it is its start plus the offset; UTF-16 and UTF-32 go through
one incremental decoder. A file of more than one piece is decoded as the
triage of its first piece says, while a Triager reads every byte beside it
(and the file is done again in the rare case that the whole says
otherwise)."""

import codecs
import contextlib
import dataclasses
import hashlib
import os
import sys
from collections.abc import Iterator, Sequence
from typing import Any, BinaryIO

import double_byte
from double_byte.corpus import atomic, pieces, signals
from double_byte.corpus.decoding import STREAM, BadSequence, Decoding
from double_byte.corpus.files import Source
from double_byte.corpus.manifest import KEYS, Entry, Record
from double_byte.corpus.pieces import InputPieces, SideThreads
from double_byte.corpus.reversibility import PAIRED, ROUND_TRIP, Found, PairCheck, not_back
from double_byte.corpus.work import FAILED, FileResult, make_folder

triage, triage_file, Triager = double_byte.triage, double_byte.triage_file, double_byte.Triager
# How soon a thread that waits for the interpreter's lock asks for it, while
# a file of more than one piece is converted (Python's default: 5 ms).
SWITCH_SECONDS = 0.0005

# Families that are not converted: no text, or no encoding to read it with.
NOT_TEXT = frozenset({"undecided", "other", "binary"})
# Where triage names no encoding (a few invalid sequences), the widest one
# of the family reads the file: with --errors strict to name the first bad
# sequence, with --errors replace to convert the rest.
WIDEST = {"BIG5": "cp950", "GB": "gb18030", "UTF-8": "utf-8", "UTF-16": "utf-16",
          "UTF-32": "utf-32", "EUC-JP": "euc_jp", "EUC-KR": "euc_kr"}
# Files in these encodings are UTF-8 already: copied as they are.
COPIED = frozenset({"ascii", "utf-8", "utf-8-sig"})
# Encodings cut into pieces at line ends; any other that is not decoded as a
# stream is decoded whole.
_LINES = frozenset({"ascii", "utf-8", "big5", "cp950", "big5hkscs", "gb2312", "gbk", "gb18030",
                    "euc_kr", "cp949", "euc_jp", "shift_jis", "cp932"})


@dataclasses.dataclass(frozen=True)
class Settings:
    """What every file of a run shares: the output tree (absolute), the
    table (None) and its sha256, the --errors mode."""

    out: bytes
    table: double_byte.Table | None
    table_digest: str | None
    errors: str


def family_of(found: Any) -> str:
    """The family of a triage as its name ("BIG5", "undecided", ...)."""
    return str(getattr(found.family, "value", found.family))


def plan(found: Any) -> tuple[str, str | None]:
    """What is done with a file of this triage: ("skip" | "copy" | "decode",
    the encoding that reads it)."""
    family, encoding = family_of(found), found.encoding
    if family in NOT_TEXT or (encoding is None and family not in WIDEST):
        return "skip", encoding
    if encoding is not None and codecs.lookup(encoding).name in COPIED:
        return "copy", encoding
    return "decode", encoding or WIDEST[family]


# ---- the job ------------------------------------------------------------------

def convert_job(source: Source, settings: Settings,
                batch: atomic.OutputBatch) -> FileResult[Entry]:
    """Converts one file, or leaves it alone where the record an earlier run
    left of it (source.previous) still holds: a result whose outcome is the
    file's status and whose value is its manifest entry. Inside a chunk the
    output waits to be synced and renamed with the others, at the chunk's
    end."""
    conversion = FileConversion(source, settings, batch)
    record, reused = conversion.record()
    note = record["detail"] if record["status"] in ("failed", "skipped") else None
    message = None if note is None else source.name + b": " + note.encode(errors="replace")
    return FileResult(record["status"], message=message, value=Entry.of(record, reused))


def unwritten(_settings: Settings, result: FileResult[Entry],
              error: atomic.OutputError) -> FileResult[Entry]:
    """The result of a file whose output could not be renamed into place."""
    assert result.value is not None
    shown = _output_reason(error)
    record = dict(result.value.record, status=FAILED, output=None, bytes_out=None,
                  sha256_out=None, detail=shown)
    path = os.fsencode(record["path"])
    return FileResult(FAILED, message=path + b": " + shown.encode(errors="replace"),
                      value=Entry.of(record))


def targets(settings: Settings, chunk: Sequence[Source]) -> list[bytes]:
    """The outputs of the files of a chunk."""
    return [os.path.join(settings.out, source.relative) for source in chunk]


def _triage_fields(found: Any) -> dict[str, Any]:
    detection = found.detection
    return dict(family=family_of(found), encoding=found.encoding, reason=found.reason,
                pairs=found.pair_count,
                big5_score=round(detection.big5_score, 4) if detection else 0.0,
                gb_score=round(detection.gb_score, 4) if detection else 0.0)


def _output_reason(error: atomic.OutputError) -> str:
    return f"{os.fsdecode(error.target)}: {error.reason}"


# In each process: the folders of the outputs made so far, by the run's
# token (a worker may serve one run after another).
_made: dict[str, Any] = {"token": None, "folders": set()}


def _make_folder(folder: bytes, token: bytes) -> None:
    if _made["token"] != token:
        _made.update(token=token, folders=set())
    if folder in _made["folders"]:
        return
    make_folder(folder)
    _made["folders"].add(folder)


class Mispredicted(Exception):
    """The triage of the whole file asks for other work than that of its
    first piece: `found`."""

    def __init__(self, found: Any) -> None:
        super().__init__(found)
        self.found = found


# The plan of a triage of a file's first piece taken for the whole; None
# where the whole was triaged.
Guess = tuple[str, str | None] | None


class FileConversion:
    """The conversion of one file into its output below the run's tree."""

    def __init__(self, source: Source, settings: Settings, batch: atomic.OutputBatch) -> None:
        self.source = source
        self.settings = settings
        self.batch = batch
        self.target = os.path.join(settings.out, source.relative)

    def record(self) -> tuple[Record, bool]:
        """The manifest record of the file, and whether it was left alone as
        the earlier run made it."""
        try:
            stream = open(self.source.path, "rb", buffering=0)
        except OSError as error:
            return self.record_of(status="failed", detail=error.strerror or str(error)), False
        with stream:
            try:
                status = os.fstat(stream.fileno())
                previous = self.source.previous
                if previous is not None and self.still_good(status):
                    return previous, True
                return self._open(stream, status), False
            except atomic.OutputError as error:
                reason = _output_reason(error)
            except OSError as error:  # reading the input
                reason = error.strerror or str(error)
        return self.record_of(status="failed", bytes_in=status.st_size,
                              mtime_ns=status.st_mtime_ns, detail=reason), False

    def record_of(self, **fields: Any) -> Record:
        record: Record = dict.fromkeys(KEYS)
        record.update(path=os.fsdecode(self.source.name), errors=self.settings.errors,
                      table=self.settings.table_digest)
        record.update(fields)
        return record

    def still_good(self, status: os.stat_result) -> bool:
        """Whether the record of an earlier run stands for this file: the
        same options, size, modification time and sha256, and its output, if
        it has one, still with its recorded sha256."""
        previous, settings = self.source.previous, self.settings
        if previous is None or previous["status"] not in ("converted", "copied", "skipped"):
            return False
        if (previous["errors"], previous["table"]) != (settings.errors, settings.table_digest) \
                or (previous["bytes_in"], previous["mtime_ns"]) != (status.st_size,
                                                                    status.st_mtime_ns):
            return False
        if pieces.file_hash(self.source.path) != previous["sha256_in"]:
            return False
        if previous["status"] == "skipped":
            return True
        return bool(previous["output"] == os.fsdecode(self.source.relative) and
                    pieces.file_hash(self.target) == previous["sha256_out"])

    def _open(self, stream: BinaryIO, status: os.stat_result) -> Record:
        """The record of the file open as `stream`. A large file is triaged
        beside its conversion, which takes the triage of its first piece for
        the whole, and is done again in the rare case that the whole says
        otherwise."""
        if status.st_size <= pieces.PIECE:
            data = stream.read()  # to its end, also where it grew since fstat
            return self._convert(InputPieces(status, stream, data=data), triage(data), None)
        guess = None
        first = b""
        if Triager is not None:
            first = stream.read(pieces.PIECE)
            # Up to a line end, where no sequence is cut in two.
            guess = triage(memoryview(first)[:first.rfind(b"\n") + 1 or len(first)])
            stream.seek(0)
        if guess is None or plan(guess)[0] == "skip":  # nothing written on a guess
            found = triage_file(stream)
            stream.seek(0)
            return self._convert(InputPieces(status, stream), found, None)
        stream.seek(len(first))
        try:
            return self._convert(InputPieces(status, stream, first=first, triager=Triager()),
                                 guess, plan(guess))
        except Mispredicted as wrong:
            stream.seek(0)
            return self._convert(InputPieces(status, stream), wrong.found, None)

    def _convert(self, source_input: InputPieces, found: Any, guessed: Guess) -> Record:
        """The record of the file: `found` its triage, `guessed` the plan of a
        triage of its first piece taken for the whole."""
        fields = _triage_fields(found)
        fields.update(mtime_ns=source_input.mtime_ns)
        kind, encoding = plan(found)
        if kind == "skip":
            source_input.rest()
            family = fields["family"]
            why = f"{family}, {found.reason}" if family in NOT_TEXT else \
                f"{family}, {found.reason}: no codec reads it"
            return self.record_of(status="skipped", bytes_in=source_input.size,
                                  sha256_in=source_input.sha256, detail=f"not converted: {why}",
                                  **fields)
        confirm = _Confirmation(source_input, guessed, fields)
        if kind == "copy":
            return self._copy(source_input, confirm)
        fields["encoding"] = encoding
        return _decoded(self, source_input, confirm)

    @contextlib.contextmanager
    def _output(self) -> Iterator[atomic.AtomicFile]:
        """The sink of the output, written whole: it waits for the chunk's
        commit when the block ends well, else goes."""
        _make_folder(os.path.dirname(self.target), self.batch.token)
        with self.batch.writing():
            yield self.batch.add(self.target)

    def _copy(self, source_input: InputPieces, confirm: "_Confirmation") -> Record:
        inline = source_input.data is not None
        with self._output() as sink, SideThreads(inline) as side:
            for piece in source_input.pieces(side):
                side.do(1, sink.write, piece)
            side.finish()
            confirm()
        sha256 = source_input.sha256
        return self.record_of(output=os.fsdecode(self.source.relative), status="copied",
                              bytes_in=source_input.size, bytes_out=source_input.size,
                              sha256_in=sha256, sha256_out=sha256, replacements=0,
                              reversible=True, irreversible=0, **confirm.fields)

class _Confirmation:
    """The fields of the file's record from its triage, confirmed by the
    triage of the whole file where that of its first piece was taken for it
    (`guessed`, its plan): the same plan, or Mispredicted."""

    def __init__(self, source_input: InputPieces, guessed: Guess, fields: dict[str, Any]) -> None:
        self.source_input = source_input
        self.guessed = guessed
        self.fields = fields

    def __call__(self) -> None:
        if self.guessed is None:
            return
        assert self.source_input.triager is not None
        found = self.source_input.triager.result()
        if plan(found) != self.guessed:
            raise Mispredicted(found)
        self.fields.update(_triage_fields(found))


class _OutputSide:
    """The output's side of a decoding: its hash and size, and the pair
    counts of the pieces whose codes were not checked where they were
    decoded."""

    def __init__(self, sink: atomic.AtomicFile, pair_check: PairCheck | None) -> None:
        self.sink = sink
        self.pair_check = pair_check
        self.digest = hashlib.sha256()
        self.size = 0

    def __call__(self, group: list[tuple[pieces.Bytes, int, bytes]]) -> None:
        """Writes a run of decoded pieces: (piece for the pair counter, its
        offset, its UTF-8)."""
        out = b"".join(out for _, _, out in group)
        self.digest.update(out)
        self.size += len(out)
        self.sink.write(out)
        if self.pair_check is None:
            return
        if all(counted for counted, _, _ in group):
            self.pair_check.feed(b"".join(piece for piece, _, _ in group), group[0][1])
        else:
            for piece, offset, _ in group:
                if piece:
                    self.pair_check.feed(piece, offset)


def _decoded(conversion: FileConversion, source_input: InputPieces,
             confirm: _Confirmation) -> Record:
    """The record of the file of `conversion`, decoded to UTF-8."""
    settings, fields = conversion.settings, confirm.fields
    encoding = codecs.lookup(fields["encoding"]).name
    decoding = Decoding(encoding, settings.errors)
    inline = source_input.data is not None
    # A small file is encoded back at once; a large one's pairs are counted
    # beside its decoding.
    pair_check = PairCheck(encoding) if encoding in PAIRED and not inline else None
    back_checked: dict[int, Found] = {}  # piece offset -> found, where not the pair counter's
    normalizer = double_byte.Normalizer(settings.table) \
        if settings.table is not None and fields["family"] == "BIG5" else None
    switch = sys.getswitchinterval()
    if not inline:
        sys.setswitchinterval(SWITCH_SECONDS)
    try:
        with conversion._output() as sink, SideThreads(inline) as side:
            written = _OutputSide(sink, pair_check)
            decoded: Iterator[pieces.Bytes] = source_input.pieces(side)
            if normalizer is not None:
                decoded = pieces.normalized(decoded, normalizer)
            if encoding in _LINES:
                decoded = pieces.cut_at_lines(decoded, pieces.DECODED_PIECE)
            elif encoding not in STREAM:
                decoded = iter([b"".join(decoded)])
            offset, group_size = 0, 0
            group: list[tuple[pieces.Bytes, int, bytes]] = []
            piece = next(decoded, None)
            while piece is not None:
                signals.check_stop()
                following = next(decoded, None)
                replaced = decoding.replacements
                text = decoding.decode(piece, offset, following is None)
                out = text.encode("utf-8")
                counted: pieces.Bytes = piece
                if encoding not in ROUND_TRIP and \
                        (pair_check is None or decoding.replacements > replaced):
                    back_checked[offset] = not_back(piece, text, encoding, base=offset)
                    counted = b""  # not for the pair counter
                group.append((counted, offset, out))
                group_size += len(out)
                offset += len(piece)
                if group_size >= pieces.PIECE or following is None:
                    side.do(1, written, group)
                    group, group_size = [], 0
                piece = following
            if encoding in STREAM:
                tail = decoding.decode(b"", offset, True)
                if tail:
                    side.do(1, written, [(b"", offset, tail.encode("utf-8"))])
            side.finish()
            confirm()
    except BadSequence as bad:
        source_input.rest()
        confirm()
        return conversion.record_of(status="failed", bytes_in=source_input.size,
                         sha256_in=source_input.sha256, first_bad_offset=bad.offset,
                         detail=f"not converted: not {fields['encoding']} at byte {bad.offset} "
                                f"({fields['family']}, {fields['reason']}; --errors replace "
                                "converts it)", **fields)
    finally:
        sys.setswitchinterval(switch)
    if encoding in ROUND_TRIP:
        irreversible, first = decoding.replacements, decoding.first_replaced
    else:
        found_back = dict(pair_check.found) if pair_check is not None else {}
        found_back.update(back_checked)
        irreversible = sum(count for count, _ in found_back.values())
        first = min((at for _, at in found_back.values() if at is not None), default=None)
    return conversion.record_of(
        output=os.fsdecode(conversion.source.relative), status="converted",
        bytes_in=source_input.size, bytes_out=written.size,
        sha256_in=source_input.sha256, sha256_out=written.digest.hexdigest(),
        replacements=decoding.replacements, reversible=irreversible == 0,
        irreversible=irreversible, first_irreversible_offset=first,
        first_bad_offset=decoding.first_replaced,
        variants_replaced=sum(normalizer.hits) if normalizer is not None else None,
        detail=None if irreversible == 0 else
        f"not reversible: {irreversible} sequence(s), the first at byte {first}", **fields)
