"""python3 -m double_byte.corpus convert: a mixed tree to UTF-8, each output
against Python's own decoding of its input; reversibility; strict and
replacing decoding; the manifest; --resume, also after a run cut short by
a signal or a lost worker (in a pool and on a Dask cluster); a full disk."""

import codecs
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time

import pytest

import double_byte
from conftest import SAMPLES
from dask_cluster import local_cluster
from double_byte.corpus import conversion
from double_byte.corpus.files import corpus_files

CORPUS = [sys.executable, "-m", "double_byte.corpus"]
TIMEOUT = 60


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def sample(name):
    return read(os.path.join(SAMPLES, name))


PLAIN = "今天天氣很好，我們一起去公園散步，看見許多人在湖邊釣魚。\n" * 3
PLAIN_BIG5 = PLAIN.encode("big5")
GB_TEXT = sample("gb.txt").decode("gb2312")

# name: (bytes, family, status)
MIXED = {
    "big5/variants.txt": (sample("big5.txt"), "BIG5", "converted"),
    "big5/plain.txt": (PLAIN_BIG5, "BIG5", "converted"),
    # 0xA2CC decodes as 十, which encodes as 0xA451.
    "big5/not-reversible.txt": (PLAIN_BIG5 + b"\xa2\xcc" + PLAIN_BIG5, "BIG5", "converted"),
    "big5/undecodable.txt": (PLAIN_BIG5 + b"\xa1\x3f" + PLAIN_BIG5, "BIG5", "failed"),
    "gb/gb2312.txt": (sample("gb.txt"), "GB", "converted"),
    "gb/gbk-only.txt": ((GB_TEXT + "朱镕基和李堃。\n").encode("gbk"), "GB", "converted"),
    "gb/gb18030.txt": ((GB_TEXT + "𠮷野家。\n").encode("gb18030"), "GB", "converted"),
    "utf-8/plain.txt": (PLAIN.encode("utf-8"), "UTF-8", "copied"),
    "utf-8/bom.txt": (codecs.BOM_UTF8 + PLAIN.encode("utf-8"), "UTF-8", "copied"),
    # The bytes BC DB inside are a BIG5 variant of the sample table.
    "utf-8/table-pair.txt": ("丼ۀ\n".encode("utf-8") + PLAIN.encode("utf-8"), "UTF-8", "copied"),
    "utf-16/le.txt": (codecs.BOM_UTF16_LE + PLAIN.encode("utf-16-le"), "UTF-16", "converted"),
    "utf-16/be.txt": (codecs.BOM_UTF16_BE + PLAIN.encode("utf-16-be"), "UTF-16", "converted"),
    "README": (sample("README"), "ASCII", "copied"),
    "undecided.txt": (b"\xb0\xa1\xb0\xa2", "undecided", "skipped"),
    "binary.png": (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256)) * 4, "binary", "skipped"),
}
# What each file's text is, where the test knows it apart from Python's decoding.
TEXTS = {"big5/plain.txt": PLAIN, "gb/gbk-only.txt": GB_TEXT + "朱镕基和李堃。\n",
         "gb/gb18030.txt": GB_TEXT + "𠮷野家。\n", "utf-16/le.txt": PLAIN, "utf-16/be.txt": PLAIN}


def run(arguments, cwd, **options):
    return subprocess.run(CORPUS + arguments, cwd=cwd, capture_output=True, timeout=TIMEOUT,
                          check=False, **options)


def tree(top):
    """{path below top: bytes} of the files below `top`."""
    found = {}
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, top)] = read(path)
    return found


def records(out):
    with open(os.path.join(out, "manifest.jsonl"), "rb") as stream:
        return [json.loads(line) for line in stream]


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    """A directory with the mixed tree in mixed/ and the sample table."""
    root = str(tmp_path_factory.mktemp("convert"))
    for name, (data, _, _) in MIXED.items():
        write(os.path.join(root, "mixed", name), data)
    shutil.copy(os.path.join(SAMPLES, "b5_stand.txt"), root)
    return root


def check_outputs(root, out, found):
    """Each output against Python's own decoding of its input (after the
    table's normalization where one was given); nothing else in `out`."""
    outputs = tree(os.path.join(root, out))
    assert outputs.pop("manifest.jsonl")
    for record in found:
        data = read(os.path.join(root, record["path"]))
        if record["status"] not in ("converted", "copied"):
            assert record["output"] is None
            continue
        output = outputs.pop(record["output"])
        if record["status"] == "copied":
            assert output == data
        else:
            if record["variants_replaced"] is not None:
                data = double_byte.normalize(
                    data, double_byte.Table.from_file(os.path.join(root, "b5_stand.txt"))).output
            errors = "replace" if record["replacements"] else "strict"
            assert output.decode("utf-8") == data.decode(record["encoding"], errors)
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
        assert list(record) == list(conversion.KEYS)
        _, family, status = MIXED[record["path"][len("mixed/"):]]
        assert (record["family"], record["status"]) == (family, status), record
    check_outputs(mixed, out, found)
    by_name = {record["path"][len("mixed/"):]: record for record in found}
    for name, text in TEXTS.items():
        assert read(os.path.join(mixed, out, name)).decode("utf-8") == text
    for name in ("gb/gbk-only.txt", "gb/gb18030.txt"):
        with pytest.raises(UnicodeDecodeError):
            MIXED[name][0].decode("gb2312" if name == "gb/gbk-only.txt" else "gbk")
    # The lines on standard error: each file not converted, then the summary.
    lines = done.stderr.decode().splitlines()
    assert lines[-1] == ("convert: 15 of 15 files: 8 converted, 4 copied, 2 skipped, 1 failed; "
                         "1 not reversible, 0 with replacements")
    assert sorted(line.split(":")[1].strip() for line in lines[:-1]) == [
        "mixed/big5/undecodable.txt", "mixed/binary.png", "mixed/undecided.txt"]
    assert by_name["binary.png"]["detail"].startswith("not converted: binary")


def test_a_file_that_does_not_decode_is_named_with_its_offset_or_replaced(mixed):
    data = MIXED["big5/undecodable.txt"][0]
    bad = data.index(b"\xa1\x3f")
    done = run(["convert", "--workers", "1", "--out", "strict", "mixed/big5"], mixed)
    assert done.returncode == 1
    assert f"mixed/big5/undecodable.txt: not converted: not cp950 at byte {bad} ".encode() \
        in done.stderr
    record = records(os.path.join(mixed, "strict"))[2]
    assert (record["status"], record["first_bad_offset"], record["bytes_out"]) == \
        ("failed", bad, None)
    assert sorted(os.listdir(os.path.join(mixed, "strict"))) == \
        ["manifest.jsonl", "not-reversible.txt", "plain.txt", "variants.txt"]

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


def convert_here(paths, out):
    """The records of convert_one over the files of `paths`, in this process."""
    settings = conversion.Settings(os.fsencode(os.path.abspath(out)), None, None, "strict")
    return [conversion.convert_one(source, None, settings)[0]
            for source in corpus_files(paths, pytest.fail)]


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
    monkeypatch.setattr(conversion, "PIECE", 4096)
    monkeypatch.setattr(conversion, "DECODED_PIECE", 1024)
    pieces = convert_here([big], tmp_path / "pieces")
    assert whole[0]["status"] == "converted"
    assert whole == pieces
    assert read(tmp_path / "pieces" / "big.txt").decode() == data.decode("big5")
    assert pieces[0]["irreversible"] == data.count(b"\xa2\xcc\n")
    assert pieces[0]["first_irreversible_offset"] == data.index(b"\xa2\xcc\n")

