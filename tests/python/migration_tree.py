"""A folder to migrate, as people bring them: the same Debian text (the
zh_TW and zh_CN message catalogs of coreutils, or of another package) in
the BIG5 and GB encodings as iconv and Python's codecs write them, the
pairs that Python's mappings of a family decode to different characters,
files with a bad sequence, UTF-8 and UTF-16, binary and undecided bytes,
names in BIG5 (one that would take another's name, one that decodes in no
mapping), folders with their own permission bits and times."""

import codecs
import os
import subprocess

import pytest

from triage_corpus import catalog_texts

CANTONESE = "佢哋嚟咗，冇人知佢哋講嘅嘢係咩。\n"
# A HKSCS character whose pair cp950 and big5 do not decode: 嘅.
HKSCS_ONLY = "嘅"
BIG5_MAPPINGS = ("big5", "cp950", "big5hkscs")
GB_MAPPINGS = ("gb2312", "gbk", "gb18030")


def debian_text(language, size=1500):
    """About `size` characters of the lines with Chinese of a message
    catalog of `language` (coreutils' where it is installed)."""
    catalogs = dict(catalog_texts(language))
    if not catalogs:
        pytest.skip(f"no {language} message catalog to make the tree from")
    name = "coreutils" if "coreutils" in catalogs else sorted(catalogs)[0]
    lines = [line for line in catalogs[name].splitlines()
             if sum("\u4e00" <= c <= "\u9fff" for c in line) >= 4 and len(line) < 200]
    text, taken = "", 0
    for line in lines:
        text += line + "\n"
        taken += len(line)
        if taken >= size:
            break
    return text


def encodable(text, encoding):
    return text.encode(encoding, errors="ignore").decode(encoding)


def iconv(text, encoding):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", encoding], input=text.encode(),
                          capture_output=True, check=True).stdout


def decodes(data, mapping):
    try:
        data.decode(mapping)
    except UnicodeDecodeError:
        return False
    return True


def differing_pairs(mappings):
    """The pairs that two or more of `mappings` decode, to different text."""
    found = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            pair = bytes((lead, trail))
            texts = set()
            for mapping in mappings:
                try:
                    texts.add(pair.decode(mapping))
                except UnicodeDecodeError:
                    pass
            if len(texts) > 1:
                found.append(pair)
    return found


def with_pairs(text_bytes, pairs):
    """The lines of `text_bytes`, over again until each of `pairs` starts
    one of them."""
    lines = text_bytes.split(b"\n")
    out = []
    while len(out) < len(pairs):
        out += lines
    return b"\n".join(pairs[at] + b" " + line if at < len(pairs) else line
                      for at, line in enumerate(out))


def make_tree(top):
    """Writes the tree below `top` (str); gives {relative name: bytes} of
    its files."""
    traditional = encodable(debian_text("zh_TW"), "big5")
    simplified = encodable(debian_text("zh_CN"), "gb2312")
    big5_text = traditional.encode("big5")
    gb_text = simplified.encode("gb2312")
    files = {
        # The same text written by iconv and by Python, in every BIG5 mapping.
        "big5/iconv-BIG5.txt": iconv(traditional, "BIG5"),
        "big5/iconv-CP950.txt": iconv(traditional + "價格 100€。\n", "CP950"),
        "big5/python-big5.txt": big5_text,
        # The pairs of those that big5 decodes too: triage names big5 for it,
        # cp950 for the file above.
        "big5/python-big5-symbols.txt": with_pairs(big5_text, [
            pair for pair in differing_pairs(BIG5_MAPPINGS) if decodes(pair, "big5")]),
        "big5/python-cp950.txt": (traditional + "價格 100€。\n").encode("cp950"),
        "big5/python-big5hkscs.txt": (traditional + CANTONESE).encode("big5hkscs"),
        # Every pair that big5, cp950 and big5hkscs decode to different text,
        # among BIG5 text.
        "big5/differing-pairs.txt": with_pairs(big5_text, differing_pairs(BIG5_MAPPINGS)),
        "big5/one-bad-pair.txt": big5_text + b"\xa1\x3f" + big5_text,
        "gb/iconv-GB2312.txt": iconv(simplified, "GB2312"),
        "gb/iconv-GBK.txt": iconv(simplified + "朱镕基。\n", "GBK"),
        "gb/iconv-GB18030.txt": iconv(simplified + "𠮷野家。\n", "GB18030"),
        "gb/python-gb2312.txt": gb_text,
        "gb/python-gbk.txt": (simplified + "朱镕基和李堃。\n").encode("gbk") + b"\xa1\xa4\xa1\xaa\n",
        "gb/python-gb18030.txt": (simplified + "𠮷野家。\n").encode("gb18030"),
        "gb/differing-pairs.txt": with_pairs(gb_text, differing_pairs(GB_MAPPINGS)),
        "gb/one-bad-pair.txt": gb_text + b"\xa1\x20" + gb_text,
        "utf-8/plain.txt": traditional.encode(),
        "utf-8/mark.txt": codecs.BOM_UTF8 + simplified.encode(),
        "utf-8/one-bad-byte.txt": traditional.encode() + b"\xff" + traditional.encode(),
        "utf-16/le-mark.txt": codecs.BOM_UTF16_LE + traditional.encode("utf-16-le"),
        "utf-16/be.txt": simplified.encode("utf-16-be"),
        "euc-tw.txt": iconv(traditional, "EUC-TW"),
        "binary.png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256)) * 4,
        "undecided.txt": b"\xb0\xa1\xb0\xa2",
        "README": b"Plain ASCII.\n",
        "empty.txt": b"",
    }
    tree = {os.fsencode(name): data for name, data in files.items()}
    # Names in BIG5: enough of them that triage tells their family.
    lines = big5_text[:big5_text.index(b"\n", 200) + 1]
    for name in ("說明文件.txt", "系統設定.txt", "使用方法.txt", "我們的資料.txt",
                 "資料夾/檔案.txt"):
        tree[("名稱/" + name).encode("big5")] = lines
    # In UTF-8 the name of the next file: it keeps its bytes.
    tree["名稱/中文.txt".encode("big5")] = b"big5-named\n"
    tree["名稱/".encode("big5") + "中文.txt".encode()] = b"utf8-named\n"
    tree["名稱/".encode("big5") + b"\xff\xfe.txt"] = b"no mapping decodes its name\n"
    for relative, data in tree.items():
        path = os.path.join(os.fsencode(top), relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
    os.makedirs(os.path.join(os.fsencode(top), "名稱/空的".encode("big5")))
    # Modes and times of their own: the outputs must have the same.
    os.chmod(os.path.join(top, "README"), 0o640)
    os.chmod(os.path.join(top, "big5", "python-big5.txt"), 0o444)
    for number, (directory, folders, names) in enumerate(sorted(os.walk(os.fsencode(top)))):
        for name in names:
            os.utime(os.path.join(directory, name), ns=(10**18, 10**18 + number * 10**9))
    for number, (directory, _, _) in enumerate(sorted(os.walk(os.fsencode(top)), reverse=True)):
        os.utime(directory, ns=(10**18, 10**18 - number * 10**9))
    os.chmod(os.path.join(top, "gb"), 0o750)
    return tree
