"""python3 -m double_byte.corpus convert: a mixed tree to UTF-8, each output
against Python's own decoding of its input; reversibility; strict and
replacing decoding; the manifest and --resume; usage errors."""

import codecs
import collections
import dataclasses
import hashlib
import importlib
import os
import random
import shutil

import pytest

import double_byte
from cases import pairs_not_back
from conftest import SAMPLES
from corpus_runs import CORPUS, read, tree, write
from corpus_runs import run as run_command
from hard_cases import cases
from mixed_tree import GB_TEXT, MIXED, PLAIN, PLAIN_BIG5, TEXTS, make_mixed, records, sample
from double_byte.corpus import atomic, conversion, decoding, manifest, pieces, reversibility
from double_byte.corpus.files import corpus_files
from double_byte.corpus.mappings import Mappings


def run(arguments, cwd, **options):
    return run_command(CORPUS + arguments, cwd, **options)


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    """A directory with the mixed tree in mixed/ and the sample table."""
    root = str(tmp_path_factory.mktemp("convert"))
    make_mixed(os.path.join(root, "mixed"))
    shutil.copy(os.path.join(SAMPLES, "b5_stand.txt"), root)
    return root


def check_outputs(root, out, found):
    """Each output against Python's own decoding of its input (after the
    table's normalization where one was given); nothing else in `out`."""
    outputs = tree(os.path.join(root, out))
    assert outputs.pop("manifest.jsonl")
    for record in found:
        data = read(os.path.join(root, record["path"]))
        if record["output"] is None:
            assert record["status"] in ("skipped", "failed")
            continue
        output = outputs.pop(record["output"])
        if record["status"] != "converted":  # copied, or carried as it is
            assert output == data
        else:
            if record["variants_replaced"] is not None:
                data = double_byte.normalize(
                    data, double_byte.Table.from_file(os.path.join(root, "b5_stand.txt"))).output
            errors = "replace" if record["replacements"] else "strict"
            assert output.decode("utf-8") == data.decode(record["mapping"], errors)
    assert outputs == {}


@pytest.mark.parametrize("engine", [["--workers", "1"], ["--workers", "3"]],
                         ids=["in-process", "pool"])
def test_a_mixed_tree_is_converted_as_python_decodes_each_file(mixed, engine):
    out = f"out-{engine[1]}"
    done = run(["convert", *engine, "--out", out, "mixed"], mixed)
    assert done.returncode == 1, done.stderr  # the undecodable file
    assert done.stdout == b""
    found = records(os.path.join(mixed, out))
    assert [record["path"] for record in found] == sorted(f"mixed/{name}" for name in MIXED)
    for record in found:
        assert list(record) == list(manifest.KEYS)
        _, family, status = MIXED[record["path"][len("mixed/"):]]
        assert (record["family"], record["status"]) == (family, status), record
    check_outputs(mixed, out, found)
    by_name = {record["path"][len("mixed/"):]: record for record in found}
    for name, text in TEXTS.items():
        assert read(os.path.join(mixed, out, name)).decode("utf-8") == text
    for name in ("gb/gbk-only.txt", "gb/gb18030.txt"):
        with pytest.raises(UnicodeDecodeError):
            MIXED[name][0].decode("gb2312" if name == "gb/gbk-only.txt" else "gbk")
    # The lines on standard error: each file that failed, then the summary
    # (the skipped ones are named only with --verbose).
    lines = done.stderr.decode().splitlines()
    assert lines[-1] == ("corpus: convert: 15 files: 8 converted, 4 copied, 2 carried "
                         "(1 binary, 1 undecided), 1 failed (1 carried as it is); 1 not "
                         "reversible, 0 with replacements")
    assert [line.split(":")[1].strip() for line in lines[:-1]] == ["mixed/big5/undecodable.txt"]
    assert by_name["binary.png"]["detail"] == "carried as it is: binary, control-bytes"


def test_a_file_that_does_not_decode_is_named_with_its_offset_or_replaced(mixed):
    data = MIXED["big5/undecodable.txt"][0]
    bad = data.index(b"\xa1\x3f")
    done = run(["convert", "--workers", "1", "--out", "strict", "mixed/big5"], mixed)
    assert done.returncode == 1
    assert f"mixed/big5/undecodable.txt: not converted: not cp950 at byte {bad} (BIG5, " \
           "mostly-valid; --errors replace converts it); carried as it is".encode() in done.stderr
    record = records(os.path.join(mixed, "strict"))[2]
    assert (record["status"], record["first_bad_offset"], record["remedy"]) == \
        ("failed", bad, "--errors replace")
    assert (record["encoding"], record["mapping"]) == (None, "cp950")
    # Carried as it is.
    assert read(os.path.join(mixed, "strict", "undecodable.txt")) == data
    assert record["sha256_out"] == record["sha256_in"]

    done = run(["convert", "--workers", "1", "--errors", "replace", "--out", "replace",
                "mixed/big5"], mixed)
    assert done.returncode == 0, done.stderr
    assert done.stderr.endswith(b"2 not reversible, 1 with replacements\n")
    record = records(os.path.join(mixed, "replace"))[2]
    assert record["status"] == "converted"
    assert (record["replacements"], record["first_bad_offset"]) == (1, bad)
    assert (record["reversible"], record["first_irreversible_offset"]) == (False, bad)
    assert read(os.path.join(mixed, "replace", "undecodable.txt")).decode() == \
        data.decode("cp950", "replace")


def test_what_does_not_encode_back_is_counted_with_its_first_offset(mixed):
    data = MIXED["big5/not-reversible.txt"][0]
    done = run(["convert", "--out", "back", "mixed/big5/not-reversible.txt",
                "mixed/big5/plain.txt"], mixed)
    assert done.returncode == 0
    assert done.stderr.endswith(b"1 not reversible, 0 with replacements\n")
    changed, plain = records(os.path.join(mixed, "back"))
    at = data.index(b"\xa2\xcc")
    assert (changed["reversible"], changed["irreversible"]) == (False, 1)
    assert changed["first_irreversible_offset"] == at
    assert changed["detail"] == f"not reversible: 1 sequence(s), the first at byte {at}"
    assert (plain["reversible"], plain["irreversible"]) == (True, 0)
    text = read(os.path.join(mixed, "back", "not-reversible.txt")).decode()
    assert text.encode("big5") != data and text == data.decode("big5")


def test_the_table_normalizes_big5_files_only_and_reversibility_is_after_it(mixed):
    done = run(["convert", "--table", "b5_stand.txt", "--out", "table", "mixed"], mixed)
    assert done.returncode == 1
    found = records(os.path.join(mixed, "table"))
    check_outputs(mixed, "table", found)
    by_name = {record["path"][len("mixed/"):]: record for record in found}
    variants = by_name["big5/variants.txt"]
    assert (variants["variants_replaced"], variants["reversible"]) == (6, True)
    assert "歎" in sample("big5.txt").decode("big5")
    assert "歎" not in read(os.path.join(mixed, "table", "big5/variants.txt")).decode()
    assert by_name["big5/plain.txt"]["variants_replaced"] == 0
    for name in ("utf-8/table-pair.txt", "gb/gb2312.txt"):
        assert by_name[name]["variants_replaced"] is None
    assert read(os.path.join(mixed, "table", "utf-8/table-pair.txt")) == \
        MIXED["utf-8/table-pair.txt"][0]
    assert len({record["table"] for record in found}) == 1 and found[0]["table"]


def settings_for(out, big5="cp950", errors="strict"):
    return conversion.Settings(out=os.fsencode(os.path.abspath(out)), table=None,
                               table_digest=None, errors=errors, mappings=Mappings(big5=big5))


def convert_one(source, settings):
    """The record of the job over one file, its output renamed into place."""
    batch = atomic.OutputBatch(b"test")
    result = conversion.convert_job(source, settings, batch)
    assert batch.commit() == []
    return result.value.record


def convert_here(paths, out):
    """The records of the job over the files of `paths`, in this process."""
    return [convert_one(source, settings_for(out)) for source in corpus_files(paths, pytest.fail)]


def test_a_file_larger_than_a_piece_converts_as_in_one_piece(tmp_path, monkeypatch):
    """Pieces cut at line ends (and inside long lines), with the second
    thread: the same output and record as one piece."""
    rng = random.Random(21)
    long_line = PLAIN.replace("\n", "").encode("big5") * 40 + b"\n"
    lines = [PLAIN_BIG5, b"x" * 3000 + PLAIN_BIG5, b"\xa2\xcc\n", long_line]
    data = b"".join(rng.choice(lines) for _ in range(400))
    big = str(tmp_path / "big.txt")
    write(big, data)
    whole = convert_here([big], tmp_path / "whole")
    monkeypatch.setattr(pieces, "PIECE", 4096)
    monkeypatch.setattr(pieces, "DECODED_PIECE", 1024)
    in_pieces = convert_here([big], tmp_path / "pieces")
    assert whole[0]["status"] == "converted"
    assert whole == in_pieces
    assert read(tmp_path / "pieces" / "big.txt").decode() == data.decode("big5")
    assert in_pieces[0]["irreversible"] == data.count(b"\xa2\xcc\n")
    assert in_pieces[0]["first_irreversible_offset"] == data.index(b"\xa2\xcc\n")


# Text without a line feed, in each way a piece can cut a sequence: pairs,
# gb18030's four-byte codes, UTF-8 with a bad byte (replaced), EUC-JIS X 0213.
JAPANESE = "これは日本語で書かれた文章です。漢字と平仮名と片仮名が使われています。"
WITHOUT_LINE_FEEDS = {
    "BIG5": (PLAIN.replace("\n", "").encode("cp950"), "cp950", "strict"),
    "GB18030": ((GB_TEXT.replace("\n", "") + "𠮷").encode("gb18030"), "gb18030", "strict"),
    "UTF-8": ((PLAIN.replace("\n", "") * 3).encode() + b"\xe4\xb8", "utf-8", "replace"),
    "EUC-JP": (JAPANESE.encode("euc_jisx0213"), "euc_jisx0213", "strict"),
}


@pytest.mark.parametrize("text, mapping, errors", WITHOUT_LINE_FEEDS.values(),
                         ids=WITHOUT_LINE_FEEDS)
def test_a_file_without_line_feeds_converts_within_a_few_pieces_of_memory(tmp_path, monkeypatch,
                                                                        text, mapping, errors):
    """A line longer than a piece is cut where a sequence ends: the same
    output and record as in one piece, and what the job holds at once does
    not grow with the file."""
    import tracemalloc

    importlib.import_module("concurrent.futures")  # before the count, as in a run

    def converted(size, out, piece):
        data = (text * (size // len(text) + 1))[:size]
        data = data[:len(data.decode(mapping, "ignore").encode(mapping))]  # whole sequences
        path = str(tmp_path / f"long-{size}.txt")
        if not os.path.exists(path):
            write(path, data)
        monkeypatch.setattr(pieces, "PIECE", piece)
        monkeypatch.setattr(pieces, "DECODED_PIECE", piece // 4)
        tracemalloc.start()
        try:
            record = convert_one(corpus_files([path], pytest.fail)[0],
                                 settings_for(tmp_path / out, errors=errors))
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert read(tmp_path / out / f"long-{size}.txt").decode() == data.decode(mapping, errors)
        return record, peak

    whole, _ = converted(1 << 20, "whole", 4 << 20)
    assert whole["status"] == "converted"
    assert codecs.lookup(whole["mapping"]).name == codecs.lookup(mapping).name
    small, small_peak = converted(1 << 20, "pieces", 16 << 10)
    assert small == whole
    _, large_peak = converted(4 << 20, "pieces", 16 << 10)
    assert large_peak < small_peak + (256 << 10), (small_peak, large_peak)


def test_a_large_file_without_line_feeds_is_decoded_as_it_is_read(tmp_path, monkeypatch):
    """No line end to cut at: the first piece is triaged up to a byte that
    stands alone, and the pieces go to the decoder as they are read, a pair
    cut between two held; the same record as the whole triaged first."""
    monkeypatch.setattr(pieces, "PIECE", 4095)
    data = PLAIN.replace("\n", " ").encode("big5") * 300 + b"\xa2\xcc"
    write(tmp_path / "in" / "big.txt", data)
    monkeypatch.setattr(conversion, "triage_file", lambda stream: pytest.fail("triaged first"))
    fed = []
    decode_into = decoding.LibraryDecoding.decode_into
    monkeypatch.setattr(decoding.LibraryDecoding, "decode_into",
                        lambda self, piece, out: fed.append(len(piece)) or
                        decode_into(self, piece, out))
    record = convert_one(corpus_files([str(tmp_path / "in")], pytest.fail)[0],
                         settings_for(tmp_path / "out"))
    assert (record["status"], record["irreversible"]) == ("converted", 1)
    assert sum(fed) == len(data) and max(fed) <= 4095  # never the whole held in memory
    assert read(tmp_path / "out" / "big.txt").decode() == data.decode("cp950")
    monkeypatch.setattr(conversion, "triage_file", double_byte.triage_file)
    monkeypatch.setattr(conversion, "Triager", None)
    assert convert_here([str(tmp_path / "in")], tmp_path / "again") == [record]


# ---- reversibility: the checks against a sequence-by-sequence oracle -----------

def sequences(data):
    """The sequences of double-byte text: a byte below 0x80, or a lead byte
    and the byte after it."""
    at = 0
    while at < len(data):
        size = 2 if data[at] >= 0x80 else 1
        yield at, data[at:at + size]
        at += size


# A triage as a test names it.
Named = collections.namedtuple("Named", "family encoding reason detection pair_count")


@pytest.mark.parametrize("encoding", ["big5", "cp950", "big5hkscs"])
def test_codes_that_do_not_go_back_are_found_as_an_oracle_finds_them(tmp_path, monkeypatch,
                                                                      encoding):
    """The decoder's count, in one piece and in many, against each sequence
    decoded and encoded on its own."""
    named = Named("BIG5", encoding, "named here", None, 0)
    monkeypatch.setattr(conversion, "triage", lambda data: named)
    monkeypatch.setattr(conversion, "triage_file", lambda stream: named)
    monkeypatch.setattr(conversion, "Triager", None)
    valid = [bytes((lead, trail)) for lead in range(0x81, 0xFF) for trail in range(0x40, 0xFF)]
    valid = [pair for pair in valid if "\ufffd" not in pair.decode(encoding, "replace")]
    odd = pairs_not_back(encoding)
    assert odd and set(odd) <= set(valid)
    rng = random.Random(encoding)
    settings = settings_for(tmp_path / "out", big5=encoding)
    for trial in range(20):
        monkeypatch.setattr(pieces, "PIECE", 4096 if trial % 2 else 4 << 20)
        monkeypatch.setattr(pieces, "DECODED_PIECE", 1024 if trial % 2 else 1 << 20)
        parts = [rng.choice(valid) if rng.random() < 0.6 else bytes([rng.randrange(0x20, 0x7F)])
                 for _ in range(rng.randrange(1, 6000))]
        for _ in range(rng.randrange(3)):
            parts.insert(rng.randrange(len(parts) + 1), rng.choice(odd))
        data = b"\n".join(b"".join(parts[i:i + 40]) for i in range(0, len(parts), 40))
        changed = [at for at, code in sequences(data)
                   if code.decode(encoding).encode(encoding) != code]
        path = tmp_path / f"{trial}.txt"
        write(path, data)
        record = convert_one(corpus_files([str(path)], pytest.fail)[0], settings)
        assert (record["irreversible"], record["first_irreversible_offset"]) == \
            (len(changed), changed[0] if changed else None)
        assert read(tmp_path / "out" / f"{trial}.txt").decode() == data.decode(encoding)


@pytest.mark.parametrize("piece", [4096, 4 << 20], ids=["cut after the bad byte", "whole"])
def test_a_bad_lead_byte_before_a_pair_is_one_sequence_that_does_not_go_back(tmp_path,
                                                                             monkeypatch, piece):
    """81 between two pairs is one U+FFFD, and the one sequence that does not
    encode back (encoding the text back line by line counted the pair after
    it too), wherever a piece ends."""
    monkeypatch.setattr(pieces, "PIECE", piece)
    start = PLAIN_BIG5 * 40
    start = start[:start.rindex(b"\n", 0, 4093) + 1]
    start += b"x" * (4093 - len(start))
    data = start + b"\xa4\xa4\x81\xa4\xe5\n" + PLAIN_BIG5 * 40
    write(tmp_path / "in" / "bad.txt", data)
    record = convert_one(corpus_files([str(tmp_path / "in")], pytest.fail)[0],
                         settings_for(tmp_path / "out", errors="replace"))
    assert (record["status"], record["replacements"], record["irreversible"]) == \
        ("converted", 1, 1)
    assert record["first_bad_offset"] == record["first_irreversible_offset"] == 4095
    assert read(tmp_path / "out" / "bad.txt").decode() == data.decode("cp950", "replace")


@pytest.mark.parametrize("encoding", ["gb2312", "gbk", "gb18030", "euc_kr", "cp949"])
def test_every_sequence_of_a_round_trip_encoding_goes_back_to_itself(encoding):
    """The encodings whose files need no check of reversibility: every
    sequence that decodes strictly encodes back to itself."""
    assert encoding in reversibility.ROUND_TRIP
    codes = [bytes([lead, trail]) for lead in range(0x80, 0x100) for trail in range(0x100)]
    if encoding == "gb18030":
        codes += [bytes([a, b, c, d]) for a in range(0x81, 0xFF) for b in range(0x30, 0x3A)
                  for c in range(0x81, 0xFF) for d in range(0x30, 0x3A)]
    for code in codes:
        try:
            text = code.decode(encoding)
        except UnicodeDecodeError:
            continue
        assert text.encode(encoding) == code, code.hex()


# ---- the manifest and --resume ------------------------------------------------

def outputs_state(out):
    """{path below out: (inode, change time)}: what a rewrite changes (the
    modification time is the input's)."""
    found = {}
    for directory, _, names in os.walk(out):
        for name in names:
            status = os.stat(os.path.join(directory, name))
            found[os.path.relpath(os.path.join(directory, name), out)] = \
                (status.st_ino, status.st_ctime_ns)
    return found


def test_resume_leaves_alone_what_still_holds_and_redoes_the_rest(mixed, tmp_path):
    tree_copy = str(tmp_path / "mixed")
    shutil.copytree(os.path.join(mixed, "mixed"), tree_copy)
    out = str(tmp_path / "out")
    first = run(["convert", "--out", out, "mixed"], tmp_path)
    manifest = read(os.path.join(out, "manifest.jsonl"))
    again = run(["convert", "--out", str(tmp_path / "again"), "mixed"], tmp_path)
    assert read(tmp_path / "again" / "manifest.jsonl") == manifest  # the same bytes
    before = outputs_state(out)

    resumed = run(["convert", "--resume", "--out", out, "mixed"], tmp_path)
    assert resumed.returncode == first.returncode == again.returncode == 1
    assert read(os.path.join(out, "manifest.jsonl")) == manifest
    state = outputs_state(out)
    assert {name: state[name] for name in before if name != "manifest.jsonl"} == \
        {name: before[name] for name in before if name != "manifest.jsonl"}
    # Each, the file that does not decode too (carried as it is, it would fail again).
    assert resumed.stderr.endswith(b"; 15 left as the earlier run made them\n")

    # An input changed (the same size, a new time), an output changed, an
    # output gone, other options: each of those files is done again.
    write(os.path.join(tree_copy, "big5", "plain.txt"),
          PLAIN_BIG5.replace(b"\xa4\xd1", b"\xa4\xeb"))
    write(os.path.join(out, "gb", "gb2312.txt"), b"changed")
    os.unlink(os.path.join(out, "README"))
    resumed = run(["convert", "--resume", "--out", out, "mixed"], tmp_path)
    assert resumed.stderr.endswith(b"; 12 left as the earlier run made them\n")
    check_outputs(str(tmp_path), "out", records(out))
    state = outputs_state(out)
    changed = sorted(name for name in before if name != "manifest.jsonl"
                     and state.get(name) != before[name])
    assert changed == ["README", "big5/plain.txt", "gb/gb2312.txt"]
    replaced = run(["convert", "--resume", "--errors", "replace", "--out", out, "mixed"],
                   tmp_path)
    assert b"left as the earlier run" not in replaced.stderr


def test_usage_errors_end_with_2_before_any_work(mixed):
    write(os.path.join(mixed, "named", "manifest.jsonl"), b"{}\n")
    before = tree(mixed)
    for arguments in (["convert", "mixed"],
                      ["convert", "--out", "mixed/out", "mixed"],
                      ["convert", "--out", "b5_stand.txt", "mixed"],
                      ["convert", "--errors", "loose", "--out", "o", "mixed"],
                      ["convert", "--table", "missing.txt", "--out", "o", "mixed"],
                      ["convert", "--out", "o", "mixed/README", "mixed/big5/../README"],
                      ["convert", "--out", "o", "named"],
                      ["convert", "--workers", "0", "--out", "o", "mixed"]):
        done = run(arguments, mixed)
        assert done.returncode == 2, (arguments, done.stderr)
        assert done.stderr.startswith((b"corpus: ", b"usage: ")), done.stderr
        assert tree(mixed) == before, arguments
    shutil.rmtree(os.path.join(mixed, "named"))


class WholeTriager:
    """A triage fed in pieces, as the module's Triager: the stand-in's
    triage of the pieces joined."""

    def __init__(self):
        self.pieces = []

    def feed(self, piece):
        self.pieces.append(bytes(piece))

    def result(self):
        return conversion.triage(b"".join(self.pieces))


@pytest.mark.parametrize("tail, status, encoding", [
    (b"", "converted", "big5"),
    (b"\xf9\xf9\xf9\xfe\n", "converted", "cp950"),  # box drawing: cp950 only
    (b"\0" * 4096 + bytes(range(256)) * 16, "carried", None),
], ids=["as its start", "another encoding", "not text"])
def test_a_large_file_whose_whole_differs_from_its_start_is_done_again(tmp_path, monkeypatch,
                                                                        tail, status, encoding):
    """A file of many pieces is converted on the triage of its first piece
    while its whole is triaged beside; where the whole says otherwise, the
    file is done again as the whole says."""
    monkeypatch.setattr(conversion, "Triager", WholeTriager)
    monkeypatch.setattr(pieces, "PIECE", 4096)
    data = PLAIN_BIG5 * 200 + tail
    write(str(tmp_path / "in" / "big.txt"), data)
    record = convert_one(corpus_files([str(tmp_path / "in")], pytest.fail)[0],
                         settings_for(tmp_path / "out"))
    assert (record["status"], record["encoding"]) == (status, encoding)
    monkeypatch.setattr(conversion, "Triager", None)  # the whole triaged first
    assert record == convert_here([str(tmp_path / "in")], tmp_path / "again")[0]
    assert record["sha256_in"] == hashlib.sha256(data).hexdigest()
    if status == "converted":
        assert read(tmp_path / "out" / "big.txt").decode() == data.decode("cp950")
    else:
        assert read(tmp_path / "out" / "big.txt") == data
    assert read(tmp_path / "out" / "big.txt") == read(tmp_path / "again" / "big.txt")
    assert os.listdir(tmp_path / "out") == ["big.txt"]


@pytest.mark.parametrize("errors", ["strict", "replace"])
@pytest.mark.parametrize("at", [500, 3 * 4096 + 7], ids=["in the first piece", "after it"])
def test_a_large_file_with_a_bad_sequence_names_the_mapping_and_its_offset(tmp_path, monkeypatch,
                                                                         at, errors):
    monkeypatch.setattr(pieces, "PIECE", 4096)
    text = PLAIN_BIG5 * 200
    at = text.index(b"\n", at) + 1
    data = text[:at] + b"\xa1\x3f" + text[at:]
    write(str(tmp_path / "in" / "big.txt"), data)
    record = convert_one(corpus_files([str(tmp_path / "in")], pytest.fail)[0],
                         settings_for(tmp_path / "out", errors=errors))
    # Triage names no encoding; the run's mapping read it.
    assert (record["family"], record["encoding"], record["mapping"]) == ("BIG5", None, "cp950")
    assert record["first_bad_offset"] == at
    if errors == "strict":
        assert record["status"] == "failed"
        assert record["detail"].startswith(f"not converted: not cp950 at byte {at} (BIG5, ")
    else:
        assert (record["status"], record["replacements"]) == ("converted", 1)
        assert read(tmp_path / "out" / "big.txt").decode() == data.decode("cp950", "replace")


@pytest.mark.parametrize("piece", [4096, 4 << 20], ids=["in pieces", "whole"])
def test_a_dry_run_gives_the_record_of_the_conversion_less_what_writing_tells(tmp_path,
                                                                            monkeypatch, piece):
    """From triage alone where that settles it (cp950 with its codes that do
    not go back counted, gb18030, UTF-8), from a decoding into nothing where
    it does not (a bad pair, big5hkscs), and for files carried."""
    monkeypatch.setattr(pieces, "PIECE", piece)
    body = PLAIN_BIG5 * 100
    files = {"not-reversible.txt": body + b"\xa2\xcc\n" + body,
             "bad.txt": body + b"\xa1\x3f" + body,
             "gb.txt": ("𠮷野家。\n" + PLAIN).encode("gb18030") * 100,
             "utf8.txt": PLAIN.encode() * 100, "binary.png": bytes(range(256)) * 64}
    for name, data in files.items():
        write(str(tmp_path / "in" / name), data)
    sources = corpus_files([str(tmp_path / "in")], pytest.fail)
    for big5 in ("cp950", "big5hkscs"):
        for errors in ("strict", "replace"):
            out = tmp_path / f"out-{big5}-{errors}"
            settings = settings_for(out, big5=big5, errors=errors)
            for source in sources:
                batch = atomic.OutputBatch(b"test")
                planned = conversion.convert_job(
                    source, dataclasses.replace(settings, dry_run=True), batch).value.record
                assert batch.commit() == []
                assert not os.path.exists(os.path.join(os.fsencode(out), source.relative))
                done = convert_one(source, settings)
                assert planned == dict(done, bytes_out=None, sha256_out=None, dry_run=True)


HARD = cases() or []


# The hard cases of triage, and bytes that triage cannot back with one
# reading: UTF-16 whose NULs and UTF-8 both read as text.
UNBACKED = {"utf-16-or-utf-8.txt": ("".join(f"\0{c}" for c in "records of the year" * 8) +
                                    "名字").encode()}


@pytest.mark.skipif(not HARD, reason="no zh_TW, zh_CN, ko and ja catalogs to make the cases from")
def test_convert_follows_triage_on_the_hard_cases(tmp_path):
    inputs = {f"case-{number:02d}": (data, encoding)
              for number, (_, data, _, encoding, _) in enumerate(HARD)}
    inputs.update({name: (data, None) for name, data in UNBACKED.items()})
    for name, (data, _) in inputs.items():
        write(tmp_path / "hard" / name, data)
    done = run(["convert", "--workers", "1", "--out", "out", "hard"], str(tmp_path))
    assert done.returncode in (0, 1), done.stderr
    for record in records(tmp_path / "out"):
        data, encoding = inputs[record["path"][len("hard/"):]]
        if record["status"] in ("converted", "copied"):
            # Triage's encoding, read with the run's mapping of its family,
            # or copied as UTF-8 and ASCII are.
            assert encoding is not None and record["encoding"] == encoding, record
            text = read(tmp_path / "out" / record["output"]).decode("utf-8")
            assert text == data.decode(record["mapping"] or encoding), record
        elif record["status"] == "failed":
            # Named as written, but the run's mapping does not read it (a
            # table of big5hkscs under cp950): the mapping that does is named.
            assert record["encoding"] == encoding and record["remedy"], record
            data.decode(record["remedy"].split()[-1])
        else:
            # Named by no encoding that decodes it (EUC-TW, UTF-7, two
            # readings): carried as it is, never converted.
            assert record["encoding"] in (None, "utf-7"), record
            assert record["family"] in ("EUC-TW", "other", "undecided"), record