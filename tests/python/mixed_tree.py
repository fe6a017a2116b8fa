"""A mixed tree of the corpus tests: BIG5 with and without variants of the
sample table, a code that does not go back, a sequence that does not
decode; GB2312, GBK and GB18030 text; UTF-8 with and without a BOM;
UTF-16 LE and BE; ASCII; undecided and binary bytes."""

import codecs
import json
import os

from conftest import SAMPLES


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as stream:
        return stream.read()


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
    "undecided.txt": (b"\xb0\xa1\xb0\xa2", "undecided", "carried"),
    "binary.png": (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256)) * 4, "binary", "carried"),
}
# What each file's text is, where the test knows it apart from Python's decoding.
TEXTS = {"big5/plain.txt": PLAIN, "gb/gbk-only.txt": GB_TEXT + "朱镕基和李堃。\n",
         "gb/gb18030.txt": GB_TEXT + "𠮷野家。\n", "utf-16/le.txt": PLAIN, "utf-16/be.txt": PLAIN}


def make_mixed(top):
    """Writes the files of MIXED below the directory `top`."""
    for name, (data, _, _) in MIXED.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)


def records(out):
    """The records of the manifest of the output tree `out`."""
    with open(os.path.join(out, "manifest.jsonl"), "rb") as stream:
        return [json.loads(line) for line in stream]
