#!/usr/bin/python3
"""Which mapping of each family decodes the most real files, and agrees with
iconv: the measurement behind convert's defaults (--big5, --gb).

    benchmarks/mappings.py [RESULTS]

The files are Debian's own Chinese text (the zh_TW, zh_HK and zh_CN message
catalogs and manual pages, one file each), written by iconv in each of the
family's encodings, as tools wrote the legacy files people keep; a text
that iconv cannot write in an encoding has no file in it. Each file is then
decoded with each of Python's mappings of the family: does it decode
strictly, is its text the text iconv was given, is it what iconv reads back
with the name it wrote. Below that, the pairs on which each mapping and each
of iconv's names differ. Writes RESULTS (default
benchmarks/RESULTS-mappings.md)."""

import collections
import ctypes
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "python"))
from triage_corpus import catalog_texts, manual_texts  # noqa: E402

FAMILIES = {
    "BIG5": (("big5", "cp950", "big5hkscs"), ("BIG5", "CP950", "BIG5-HKSCS"),
             ("zh_TW", "zh_HK")),
    "GB": (("gb2312", "gbk", "gb18030"), ("GB2312", "GBK", "GB18030"), ("zh_CN",)),
}

_libc = ctypes.CDLL(None, use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]


def iconv_pair(name, data):
    """The text of `data` as the C library's iconv reads it from `name`, or
    None where it does not read all of it (one call, for the pairs)."""
    handle = _libc.iconv_open(b"UTF-8", name.encode())
    source, left = ctypes.c_char_p(data), ctypes.c_size_t(len(data))
    out = ctypes.create_string_buffer(4 * len(data) + 16)
    target, room = ctypes.c_char_p(ctypes.addressof(out)), ctypes.c_size_t(len(out))
    done = _libc.iconv(handle, ctypes.byref(source), ctypes.byref(left), ctypes.byref(target),
                       ctypes.byref(room))
    _libc.iconv_close(handle)
    if done == ctypes.c_size_t(-1).value or left.value:
        return None
    return out.raw[:len(out) - room.value].decode("utf-8")


def iconv(data, source, target):
    done = subprocess.run(["iconv", "-f", source, "-t", target], input=data,
                          capture_output=True, check=False)
    return done.stdout if done.returncode == 0 else None


def decoded(data, mapping):
    try:
        return data.decode(mapping)
    except UnicodeDecodeError:
        return None


def texts(languages):
    found = []
    for language in languages:
        found += [(f"{language}/{name}", text) for name, text in
                  catalog_texts(language) + manual_texts(language)]
    return found


def files_table(family):
    mappings, names, languages = FAMILIES[family]
    sources = texts(languages)
    lines = [f"### {family}: {len(sources)} texts", "",
             "| written by iconv as | made | " + " | ".join(
                 f"{mapping}: decodes / the text / as iconv" for mapping in mappings) + " |",
             "| --- | ---: |" + " ---: |" * len(mappings)]
    totals = collections.Counter()
    whole: dict[str, list[str]] = collections.defaultdict(list)
    for name in names:
        made = [(text, data) for _, text in sources
                if (data := iconv(text.encode(), "UTF-8", name)) is not None]
        row = [f"`{name}`", f"{len(made)} files"]
        for mapping in mappings:
            reads = same_text = as_iconv = 0
            for text, data in made:
                text_read = decoded(data, mapping)
                if text_read is None:
                    continue
                reads += 1
                same_text += text_read == text
                as_iconv += text_read.encode() == iconv(data, name, "UTF-8")
            totals[mapping, "reads"] += reads
            totals[mapping, "as iconv"] += as_iconv
            if as_iconv == len(made):
                whole[mapping].append(f"`{name}`")
            row.append(f"{reads} / {same_text} / {as_iconv}")
        lines.append("| " + " | ".join(row) + " |")
    lines += ["", "In all: " + "; ".join(
        f"{mapping} decodes {totals[mapping, 'reads']} and reads "
        f"{totals[mapping, 'as iconv']} as iconv does, every file of "
        f"{', '.join(whole[mapping]) or 'no encoding'}" for mapping in mappings) + ".", ""]
    return lines


def pairs_table(family):
    mappings, names, _ = FAMILIES[family]
    lines = [f"### {family}: the pairs (lead 0x81..0xFE, trail 0x40..0xFE)", "",
             "| Python | " + " | ".join(f"against `{name}`" for name in names) + " |",
             "| --- |" + " ---: |" * len(names)]
    pairs = [bytes((lead, trail)) for lead in range(0x81, 0xFF) for trail in range(0x40, 0xFF)]
    read_by = {name: {pair: iconv_pair(name, pair) for pair in pairs} for name in names}
    for mapping in mappings:
        row = [f"`{mapping}` ({sum(decoded(pair, mapping) is not None for pair in pairs)} pairs)"]
        for name in names:
            both = differ = 0
            for pair in pairs:
                ours, theirs = decoded(pair, mapping), read_by[name][pair]
                if ours is not None and theirs is not None:
                    both += 1
                    differ += ours != theirs
            row.append(f"{differ} of {both} differ")
        lines.append("| " + " | ".join(row) + " |")
    return lines + [""]


def main():
    results = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "RESULTS-mappings.md")
    lines = ["# The mappings of BIG5 and GB: which decodes the most real files", "",
             "Made by `benchmarks/mappings.py`. Each cell: the files the mapping decodes "
             "strictly / whose text is the text iconv wrote / whose text is what iconv reads "
             "back.", ""]
    for family in FAMILIES:
        lines += files_table(family)
    lines += ["## The pairs on which Python's mappings and iconv's names differ", ""]
    for family in FAMILIES:
        lines += pairs_table(family)
    with open(results, "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
