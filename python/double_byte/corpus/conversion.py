"""One file of a corpus to UTF-8: triaged, normalized where it is BIG5 and
a table is given, decoded with the encoding triage named, written whole;
what happened goes into its manifest record.

The bytes are taken in pieces of about PIECE bytes. For the encodings in
which no byte sequence holds a line feed but the line feed itself (ASCII,
UTF-8 and the double-byte ones) a piece ends at a line end, where a decoder
holds nothing, so each piece decodes on its own and an offset within it is
its start plus the offset; UTF-16 and UTF-32 go through one incremental
decoder. A file of more than one piece is decoded as the triage of its
first piece says, while a Triager reads every byte beside it (and the file
is done again in the rare case that the whole says otherwise); its input's
hash and triage, and its output's hash, writes and pair counts, are done in
two more threads (they release the interpreter's lock) while this one
decodes."""

import codecs
import collections
import concurrent.futures
import contextlib
import hashlib
import itertools
import json
import os
import sys
import threading

import double_byte
from double_byte.corpus import engines, manifest, outputs
from double_byte.corpus.runner import FAILED, FileResult

PIECE = 4 << 20
triage, triage_file, Triager = double_byte.triage, double_byte.triage_file, double_byte.Triager
# Decoding holds the interpreter's lock: in pieces of this size, so that
# the second thread gets it back soon after each of its steps.
DECODED_PIECE = 1 << 20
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

# How each encoding is cut into pieces: at line ends, or through an
# incremental decoder ("stream"); any other encoding is decoded whole.
_LINES = frozenset({"ascii", "utf-8", "big5", "cp950", "big5hkscs", "gb2312", "gbk", "gb18030",
                    "euc_kr", "cp949", "euc_jp", "shift_jis", "cp932"})
_STREAM = frozenset({"utf-8-sig", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le",
                     "utf-32-be"})
# Encodings in which every sequence that decodes strictly encodes back to
# itself, each on its own, whatever stands around it (tests enumerate their
# sequences): a file of them that decodes is reversible, and what is not
# reversible is exactly what was replaced.
_ROUND_TRIP = frozenset({"ascii", "utf-8", "gb2312", "gbk", "gb18030", "euc_kr", "cp949"}) \
    | _STREAM
# Encodings whose sequences are single bytes below 0x80 and pairs from a
# lead byte 0x81..0xFE, as the library's pair counter pairs them, and whose
# only codes that do not encode back to themselves are pairs (a few, found
# by PAIRS_BACK): counted by that counter.
_PAIRED = frozenset({"big5", "cp950"})

# What every file of a run shares: the output tree (absolute, bytes), the
# table (None) and its sha256, the --errors mode, the token of the run's
# temporary files.
Settings = collections.namedtuple("Settings", "out table table_digest errors token")


class Done(collections.namedtuple("Done", "name line skipped irreversible replaced left_alone")):
    """What the command keeps of one file: its name, its manifest line, and
    what the summary counts (the family of a file not converted, whether it
    is not reversible or had replacements, whether it was left as an earlier
    run made it)."""

    @property
    def record(self):
        return json.loads(self.line)

KEYS = ("path", "output", "family", "encoding", "reason", "status", "bytes_in", "bytes_out",
        "sha256_in", "sha256_out", "replacements", "reversible", "irreversible",
        "first_irreversible_offset", "first_bad_offset", "variants_replaced", "pairs",
        "big5_score", "gb_score", "mtime_ns", "errors", "table", "detail")


def pairs_not_back(encoding, _found={}):  # noqa: B006 -- a cache of the process
    """The pairs of `encoding` that decode but do not encode back to
    themselves (big5: 0xA1FE, 0xA240, 0xA2CC, 0xA2CE)."""
    if encoding not in _found:
        pairs = []
        for lead in range(0x81, 0xFF):
            for trail in range(0x40, 0xFF):
                pair = bytes((lead, trail))
                try:
                    back = pair.decode(encoding).encode(encoding)
                except UnicodeError:
                    continue
                if back != pair:
                    pairs.append(pair)
        _found[encoding] = tuple(pairs)
    return _found[encoding]


# ---- replacements -------------------------------------------------------------

_replacing = threading.local()
REPLACE = "double_byte.corpus.replace"


def _replace_and_count(error):
    state = _replacing.state
    state[0] += 1
    if state[1] is None:
        state[1] = state[2] + error.start
    return "\ufffd", error.end


codecs.register_error(REPLACE, _replace_and_count)


class Decoding:
    """The decoding of one file's pieces: text out, with the replacements
    counted ([count, first offset, offset of the piece]) or the first bad
    sequence raised as BadSequence."""

    def __init__(self, encoding, errors):
        self.encoding = encoding
        self.errors = REPLACE if errors == "replace" else "strict"
        self.state = [0, None, 0]
        self.stream = codecs.getincrementaldecoder(encoding)(self.errors) \
            if encoding in _STREAM else None
        self.function = codecs.lookup(encoding).decode

    def decode(self, piece, offset, final):
        if self.stream is not None:
            offset -= len(self.stream.getstate()[0])
        self.state[2] = offset
        _replacing.state = self.state
        try:
            if self.stream is not None:
                return self.stream.decode(piece, final)
            return self.function(piece, self.errors)[0]
        except UnicodeDecodeError as error:
            raise BadSequence(offset + error.start) from None

    @property
    def replacements(self):
        return self.state[0]

    @property
    def first_replaced(self):
        return self.state[1]


class BadSequence(Exception):
    """A sequence that does not decode strictly, at `offset`."""

    def __init__(self, offset):
        super().__init__(offset)
        self.offset = offset


# ---- reversibility ------------------------------------------------------------

def _round_trips(text, encoding, data):
    try:
        return text.encode(encoding) == data
    except UnicodeEncodeError:
        return False


def _spans_not_back(line, encoding, base):
    """(count, first offset) of the sequences of `line` (which starts where
    a sequence does) whose text does not encode back to them."""
    decoder = codecs.getincrementaldecoder(encoding)("replace")
    count, first, start = 0, None, 0
    view = memoryview(line)
    for end in range(1, len(line) + 1):
        text = decoder.decode(view[end - 1:end])
        if text:
            if not _round_trips(text, encoding, line[start:end]):
                count += 1
                first = base + start if first is None else first
            start = end
    text = decoder.decode(b"", True)
    if (text or start < len(line)) and not _round_trips(text, encoding, line[start:]):
        count += 1
        first = base + start if first is None else first
    if not count:  # the sequences each go back, but not side by side
        count, first = 1, base
    return count, first


def not_back(piece, text, encoding, base):
    """(count, first offset) of what in `piece`, decoded as `text`, does
    not encode back to its bytes; the piece is cut at its line ends and each
    line that does not go back is taken sequence by sequence."""
    if _round_trips(text, encoding, piece):
        return 0, None
    piece = bytes(piece)
    lines, texts = piece.split(b"\n"), text.split("\n")
    if len(lines) != len(texts):  # a replacement took a line feed with it
        return _spans_not_back(piece, encoding, base)
    count, first, offset = 0, None, base
    for line, line_text in zip(lines, texts):
        if not _round_trips(line_text, encoding, line):
            found, at = _spans_not_back(line, encoding, offset)
            count += found
            first = at if first is None else first
        offset += len(line) + 1
    return count, first


def first_aligned(piece, pairs):
    """The offset of the first of `pairs` in `piece` that stands where a
    sequence starts (pairs from a lead byte 0x80 up, single bytes below),
    or None."""
    best = None
    for pair in pairs:
        at = piece.find(pair)
        while at >= 0 and (best is None or at < best):
            # Back to a byte below 0x40, which is never a trail byte, then
            # forward in sequences to see whether one starts at `at`.
            start = at
            while start > 0 and piece[start - 1] >= 0x40:
                start -= 1
            while start < at:
                start += 2 if piece[start] >= 0x80 else 1
            if start == at:
                best = at
                break
            at = piece.find(pair, at + 1)
    return best


class PairCheck:
    """The codes that do not go back, counted by a pair counter over the
    pieces (in the second thread), with the first one's offset."""

    def __init__(self, encoding):
        self.pairs = pairs_not_back(encoding)
        self.indexes = [pair[0] | pair[1] << 8 for pair in self.pairs]
        self.counter = double_byte.PairCounter()
        self.total = 0
        self.found = {}  # piece offset -> (count, first offset)

    def feed(self, piece, offset):
        self.counter.feed(piece)
        counts = self.counter.counts()
        total = sum(counts[index] for index in self.indexes)
        if total > self.total:
            piece = bytes(piece)
            self.found[offset] = total - self.total, offset + first_aligned(piece, self.pairs)
            self.total = total


# ---- pieces -------------------------------------------------------------------

def read_pieces(stream, data):
    """The file's bytes in pieces: `data` when it was read whole already."""
    if data is not None:
        yield data
        return
    while True:
        piece = stream.read(PIECE)
        if not piece:
            return
        yield piece


def cut_at_lines(pieces, size):
    """The bytes of `pieces` again in pieces of about `size` bytes (views
    where they can be), each ending at a line feed but the last; none
    empty."""
    held = []
    for piece in pieces:
        view, start = memoryview(piece), 0
        if held:
            first = piece.find(b"\n") + 1
            if not first:
                held.append(piece)
                continue
            held.append(view[:first])
            yield b"".join(held)
            held, start = [], first
        while start < len(piece):
            end = piece.rfind(b"\n", start, start + size) + 1
            if end <= start:  # a line longer than `size`
                end = piece.find(b"\n", start + size) + 1
                if end <= 0:
                    break
            yield view[start:end]
            start = end
        if start < len(piece):
            held.append(view[start:])
    if held:
        yield b"".join(held)


def normalized(pieces, normalizer):
    for piece in pieces:
        out = normalizer.feed(piece)
        if out:
            yield out
    last = normalizer.finish()
    if last:
        yield last


class Behind:
    """Work done in order in two more threads, one for the input's side
    (lane 0) and one for the output's (lane 1), each at most two steps ahead
    of the caller; in the caller's thread when `inline`."""

    def __init__(self, inline):
        self.pools = None if inline else [concurrent.futures.ThreadPoolExecutor(1)
                                          for _ in range(2)]
        self.pending = [collections.deque(), collections.deque()]

    def do(self, lane, function, *arguments):
        if self.pools is None:
            function(*arguments)
            return
        pending = self.pending[lane]
        pending.append(self.pools[lane].submit(function, *arguments))
        while len(pending) > 2:
            pending.popleft().result()

    def finish(self):
        for pending in self.pending:
            while pending:
                pending.popleft().result()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if self.pools is not None:
            for pool in self.pools:
                pool.shutdown(wait=True)  # nothing writes once the output is gone
        if kind is None:
            self.finish()
        return False


# ---- one file -----------------------------------------------------------------

def _hash(pieces):
    digest = hashlib.sha256()
    size = 0
    for piece in pieces:
        digest.update(piece)
        size += len(piece)
    return digest.hexdigest(), size


def _checked_pieces(stream):
    while True:
        engines.check_stop()
        piece = stream.read(PIECE)
        if not piece:
            return
        yield piece


def _file_hash(path):
    try:
        with open(path, "rb", buffering=0) as stream:
            return _hash(_checked_pieces(stream))[0]
    except OSError:
        return None


def record_of(source, settings, **fields):
    record = dict.fromkeys(KEYS)
    record.update(path=os.fsdecode(source.name), errors=settings.errors,
                  table=settings.table_digest)
    record.update(fields)
    return record


def _triage_fields(found):
    detection = found.detection
    return dict(family=family_of(found), encoding=found.encoding, reason=found.reason,
                pairs=found.pair_count,
                big5_score=round(detection.big5_score, 4) if detection else 0.0,
                gb_score=round(detection.gb_score, 4) if detection else 0.0)


def still_good(previous, source, settings, status):
    """Whether the record of an earlier run stands for this file: the same
    options, size, modification time and sha256, and its output, if it has
    one, still with its recorded sha256."""
    if previous is None or previous["status"] not in ("converted", "copied", "skipped"):
        return False
    if (previous["errors"], previous["table"]) != (settings.errors, settings.table_digest) or \
            (previous["bytes_in"], previous["mtime_ns"]) != (status.st_size, status.st_mtime_ns):
        return False
    if _file_hash(source.path) != previous["sha256_in"]:
        return False
    if previous["status"] == "skipped":
        return True
    return previous["output"] == os.fsdecode(source.relative) and \
        _file_hash(os.path.join(settings.out, source.relative)) == previous["sha256_out"]


def convert_one(source, settings):
    """Converts one file (a Source, with the record of an earlier run as
    `previous` where --resume has one), or leaves it alone where that record
    still holds: a FileResult whose outcome is the file's status and whose
    value is its Done. Inside a chunk the output waits to be synced and
    renamed with the others, at the chunk's end; its rename failing then
    makes the file failed."""
    record, note, left_alone = _record(source, getattr(source, "previous", None), settings)
    return result_of(source, record, note, left_alone)


def result_of(source, record, note, left_alone=False):
    status = record["status"]
    done = Done(source.name, manifest.record_line(record),
                (record["family"] or "unread") if status == "skipped" else None,
                record["reversible"] is False, bool(record["replacements"]), left_alone)
    message = None if note is None else source.name + b": " + note.encode(errors="replace")
    return FileResult(b"", status, message, done)


class _Written:
    """The `failed` of a file's outputs.Replacements: the file's result
    where its rename into place fails at the chunk's end, from its record,
    which is known by then."""

    def __init__(self, source):
        self.source = source
        self.record = None

    def __call__(self, target, reason):
        return result_of(self.source, *not_written(self.record, target, reason))


def _record(source, previous, settings):
    """(the manifest record of one file, None or why it was not converted,
    whether it was left alone)."""
    try:
        stream = open(source.path, "rb", buffering=0)
    except OSError as error:
        return record_of(source, settings, status="failed", detail=error.strerror), \
            error.strerror, False
    written = _Written(source)
    with stream:
        try:
            status = os.fstat(stream.fileno())
            if still_good(previous, source, settings, status):
                return previous, previous["detail"] if previous["status"] == "skipped" \
                    else None, True
            record = _convert_open(source, stream, status, settings, written)
        except outputs.OutputError as error:
            reason = _output_reason(error.target, error.reason)
            return record_of(source, settings, status="failed", bytes_in=status.st_size,
                             mtime_ns=status.st_mtime_ns, detail=reason), reason, False
        except OSError as error:  # reading the input
            return record_of(source, settings, status="failed", bytes_in=status.st_size,
                             mtime_ns=status.st_mtime_ns, detail=error.strerror), \
                error.strerror, False
    written.record = record
    note = record["detail"] if record["status"] in ("failed", "skipped") else None
    return record, note, False


def _output_reason(target, reason):
    return f"{os.fsdecode(target)}: {reason}"


def not_written(record, target, reason):
    """The record and note of a file whose output could not be written."""
    reason = _output_reason(target, reason)
    return dict(record, status=FAILED, output=None, bytes_out=None, sha256_out=None,
                detail=reason), reason


# In each process: the folders of the outputs made so far, by the run's
# token (a worker may serve one run after another).
_made = {"token": None, "folders": set()}


def _make_folder(folder, token):
    if _made["token"] != token:
        _made.update(token=token, folders=set())
    if folder in _made["folders"]:
        return
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise outputs.OutputError(os.fsencode(error.filename or folder), error.strerror) \
            from None
    _made["folders"].add(folder)


@contextlib.contextmanager
def _output(target, settings, written):
    """The sink of the output `target`, written whole: renamed into place
    when the block ends well (at the chunk's end, within one), else gone."""
    _make_folder(os.path.dirname(target), settings.token)
    with outputs.Replacements(settings.token, written) as files:
        yield files.add(target)


class Input:
    """The bytes of one file in pieces: `data` where it was read whole, else
    read from `stream`, `first` the piece read already; the sha256 and the
    size of what was taken, and a Triager fed the same pieces, if any."""

    def __init__(self, status, stream, data=None, first=None, triager=None):
        self.stream, self.data, self.first, self.triager = stream, data, first, triager
        self.mtime_ns = status.st_mtime_ns
        self.digest, self.size = hashlib.sha256(), 0

    def _take(self, piece):
        self.digest.update(piece)
        if self.triager is not None:
            self.triager.feed(piece)

    def pieces(self, behind=None):
        """The pieces, each hashed (and triaged) on the input's side of
        `behind`, or here."""
        if self.data is not None:
            source, self.data = iter([self.data]), b""
        else:
            source = read_pieces(self.stream, None)
            if self.first is not None:
                source, self.first = itertools.chain([self.first], source), None
        for piece in source:
            engines.check_stop()
            if behind is None:
                self._take(piece)
            else:
                behind.do(0, self._take, piece)
            self.size += len(piece)
            yield piece

    def rest(self):
        """Takes what is not taken yet."""
        for _ in self.pieces():
            pass
        return self


class Mispredicted(Exception):
    """The triage of the whole file asks for other work than that of its
    first piece: `found`."""

    def __init__(self, found):
        super().__init__(found)
        self.found = found


def family_of(found):
    """The family of a triage as its name ("BIG5", "undecided", ...)."""
    return getattr(found.family, "value", found.family)


def _plan(found):
    """What is done with a file of this triage: ("skip" | "copy" | "decode",
    the encoding that reads it)."""
    family, encoding = family_of(found), found.encoding
    if family in NOT_TEXT or (encoding is None and family not in WIDEST):
        return "skip", encoding
    if encoding is not None and codecs.lookup(encoding).name in COPIED:
        return "copy", encoding
    return "decode", encoding or WIDEST[family]


def _convert_open(source, stream, status, settings, written):
    """The record of the file open as `stream`. A large file is triaged
    beside its conversion, which takes the triage of its first piece for
    the whole, and is done again in the rare case that the whole says
    otherwise."""
    if status.st_size <= PIECE:
        data = stream.read()  # to its end, also where it grew since fstat
        return _convert_input(source, Input(status, stream, data), triage(data), settings,
                              written, None)
    guess = None
    if Triager is not None:
        first = stream.read(PIECE)
        # Up to a line end, where no sequence is cut in two.
        guess = triage(memoryview(first)[:first.rfind(b"\n") + 1 or len(first)])
        stream.seek(0)
    if guess is None or _plan(guess)[0] == "skip":  # nothing written on a guess
        found = triage_file(stream)
        stream.seek(0)
        return _convert_input(source, Input(status, stream), found, settings, written, None)
    stream.seek(len(first))
    try:
        return _convert_input(source, Input(status, stream, first=first, triager=Triager()),
                              guess, settings, written, _plan(guess))
    except Mispredicted as wrong:
        stream.seek(0)
        return _convert_input(source, Input(status, stream), wrong.found, settings, written, None)


def _confirmed(source_input, guessed, fields):
    """The fields of the whole file's triage, where its first piece's was
    taken for it (`guessed`, its plan): the same plan, or Mispredicted."""
    if guessed is None:
        return
    found = source_input.triager.result()
    if _plan(found) != guessed:
        raise Mispredicted(found)
    fields.update(_triage_fields(found))


def _convert_input(source, source_input, found, settings, written, guessed):
    """The record of one file: `found` its triage, `guessed` the plan of a
    triage of its first piece taken for the whole."""
    fields = _triage_fields(found)
    fields.update(mtime_ns=source_input.mtime_ns)
    kind, encoding = _plan(found)
    if kind == "skip":
        source_input.rest()
        family = fields["family"]
        why = f"{family}, {found.reason}" if family in NOT_TEXT else \
            f"{family}, {found.reason}: no codec reads it"
        return record_of(source, settings, status="skipped", bytes_in=source_input.size,
                         sha256_in=source_input.digest.hexdigest(),
                         detail=f"not converted: {why}", **fields)
    output = _output(os.path.join(settings.out, source.relative), settings, written)
    if kind == "copy":
        return _copy(source, source_input, output, settings, fields, guessed)
    fields["encoding"] = encoding
    return _decode(source, source_input, output, settings, fields, found, guessed)


def _copy(source, source_input, output, settings, fields, guessed):
    inline = source_input.data is not None
    with output as sink, Behind(inline) as behind:
        for piece in source_input.pieces(behind):
            behind.do(1, sink.write, piece)
        behind.finish()
        _confirmed(source_input, guessed, fields)
    sha256 = source_input.digest.hexdigest()
    return record_of(source, settings, output=os.fsdecode(source.relative), status="copied",
                     bytes_in=source_input.size, bytes_out=source_input.size,
                     sha256_in=sha256, sha256_out=sha256, replacements=0, reversible=True,
                     irreversible=0, **fields)


def _decode(source, source_input, output, settings, fields, found, guessed):
    encoding = codecs.lookup(fields["encoding"]).name
    decoding = Decoding(encoding, settings.errors)
    digest_out = hashlib.sha256()
    size_out = [0]
    inline = source_input.data is not None
    # A small file is encoded back at once; a large one's pairs are counted
    # beside its decoding.
    pair_check = PairCheck(encoding) if encoding in _PAIRED and not inline else None
    back_checked = {}  # piece offset -> (count, first offset), where not the pair counter's

    def written(group):
        """The outputs of a run of decoded pieces, and the pair counts of
        those whose codes were not checked here."""
        out = b"".join(out for _, _, out in group)
        digest_out.update(out)
        size_out[0] += len(out)
        sink.write(out)
        if pair_check is None:
            return
        if all(counted for counted, _, _ in group):
            pair_check.feed(b"".join(piece for piece, _, _ in group), group[0][1])
        else:
            for piece, offset, _ in group:
                if piece:
                    pair_check.feed(piece, offset)

    normalizer = double_byte.Normalizer(settings.table) \
        if settings.table is not None and fields["family"] == "BIG5" else None
    switch = sys.getswitchinterval()
    if not inline:
        sys.setswitchinterval(SWITCH_SECONDS)
    try:
        with output as sink, Behind(inline) as behind:
            pieces = source_input.pieces(behind)
            if normalizer is not None:
                pieces = normalized(pieces, normalizer)
            if encoding in _LINES:
                pieces = cut_at_lines(pieces, DECODED_PIECE)
            elif encoding not in _STREAM:
                pieces = iter([b"".join(pieces)])
            offset, group, group_size = 0, [], 0
            piece = next(pieces, None)
            while piece is not None:
                engines.check_stop()
                following = next(pieces, None)
                replaced = decoding.replacements
                text = decoding.decode(piece, offset, following is None)
                out = text.encode("utf-8")
                counted = piece
                if encoding not in _ROUND_TRIP and \
                        (pair_check is None or decoding.replacements > replaced):
                    back_checked[offset] = not_back(piece, text, encoding, offset)
                    counted = b""  # not for the pair counter
                group.append((counted, offset, out))
                group_size += len(out)
                offset += len(piece)
                if group_size >= PIECE or following is None:
                    behind.do(1, written, group)
                    group, group_size = [], 0
                piece = following
            if encoding in _STREAM:
                tail = decoding.decode(b"", offset, True)
                if tail:
                    behind.do(1, written, [(b"", offset, tail.encode("utf-8"))])
            behind.finish()
            _confirmed(source_input, guessed, fields)
    except BadSequence as bad:
        source_input.rest()
        _confirmed(source_input, guessed, fields)
        return record_of(source, settings, status="failed", bytes_in=source_input.size,
                         sha256_in=source_input.digest.hexdigest(), first_bad_offset=bad.offset,
                         detail=f"not converted: not {fields['encoding']} at byte {bad.offset} "
                                f"({fields['family']}, {fields['reason']}; --errors replace "
                                "converts it)", **fields)
    finally:
        sys.setswitchinterval(switch)
    if encoding in _ROUND_TRIP:
        irreversible, first = decoding.replacements, decoding.first_replaced
    else:
        found_back = dict(pair_check.found) if pair_check is not None else {}
        found_back.update(back_checked)
        irreversible = sum(count for count, _ in found_back.values())
        first = min((at for _, at in found_back.values() if at is not None), default=None)
    return record_of(
        source, settings, output=os.fsdecode(source.relative), status="converted",
        bytes_in=source_input.size, bytes_out=size_out[0],
        sha256_in=source_input.digest.hexdigest(), sha256_out=digest_out.hexdigest(),
        replacements=decoding.replacements, reversible=irreversible == 0,
        irreversible=irreversible, first_irreversible_offset=first,
        first_bad_offset=decoding.first_replaced,
        variants_replaced=sum(normalizer.hits) if normalizer is not None else None,
        detail=None if irreversible == 0 else
        f"not reversible: {irreversible} sequence(s), the first at byte {first}", **fields)
