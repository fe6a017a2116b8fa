#!/usr/bin/python3
"""The files that triage used to misname, made from Debian's text (the
catalogs of zh_TW, zh_CN, ko and ja, iso_3166-2 as a .po file) and the
codecs' own tables, each with the family, encoding and reason that it
must get.

    hard_cases.py          prints a Markdown table of what triage (the
                           library of DOUBLE_BYTE_LIBRARY) says of each
"""

import gettext
import os
import random

from triage_corpus import (LOCALE, catalog_texts, euc_tw_table_rows, only_in_jisx0213, piece,
                           strays, table, table_rows)

CONTROLS = (6, 7, 8)


def _texts(language):
    return dict(catalog_texts(language))


def _po(language, name):
    """The catalog `name` of `language` written out as a .po file; None
    where it is not installed."""
    path = os.path.join(LOCALE, language, "LC_MESSAGES", name + ".mo")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as stream:
        catalog = gettext.GNUTranslations(stream)._catalog
    return "".join(f'msgid "{key}"\nmsgstr "{value}"\n\n'
                   for key, value in sorted(catalog.items(), key=lambda item: str(item[0]))
                   if isinstance(key, str) and key)


def cases():
    """[(case, bytes, family, encoding or None, reason)]; None when the
    catalogs are missing."""
    rng = random.Random(33)
    tw, cn, ko, ja = (_texts(language) for language in ("zh_TW", "zh_CN", "ko", "ja"))
    po = _po("zh_CN", "iso_3166-2")
    if po is None or not all(text.get("coreutils") for text in (tw, cn, ko, ja)):
        return None
    chinese = piece(rng, tw["coreutils"], 600)
    simplified = piece(rng, cn["coreutils"], 600)
    korean = piece(rng, ko["coreutils"], 1500)
    japanese = piece(rng, ja["coreutils"], 1500)
    found = []

    def add(case, data, family, encoding, reason):
        found.append((case, data, family, encoding, reason))

    # UTF-8 with NUL and other C0 controls: a string table (each entry ends
    # in NUL), exported records, a table of code points that lists the
    # controls themselves.
    add("UTF-8 strings, each ending in NUL", b"".join(c.encode() + b"\0" for c in chinese),
        "UTF-8", "utf-8", "utf-8-structure")
    fields = simplified.split()
    records = "\x1e".join("\x1f".join(fields[i:i + 3]) + "\0" for i in range(0, len(fields), 3))
    add("UTF-8 records, NUL, US and RS between fields", records.encode(), "UTF-8", "utf-8",
        "utf-8-structure")
    points = sorted({ord(c) for c in chinese} | set(range(0x20)))
    add("UTF-8 table of code points with the C0 controls",
        "".join(f"{code:04X} {chr(code)}\n" for code in points).encode(), "UTF-8", "utf-8",
        "utf-8-structure")
    # A BIG5 article with a control byte between one character in ten.
    article = piece(rng, tw["coreutils"], 900).encode("big5", errors="ignore")[:1800]
    add("BIG5 article with stray controls 0x06..0x08", strays(rng, article, 0.1, CONTROLS), "BIG5",
        "big5", None)
    add("GB text with stray controls", strays(rng, simplified.encode("gb2312", "ignore"), 0.1),
        "GB", "gb2312", None)
    # UTF-16 with controls, and without ASCII's NULs.
    add("UTF-16LE with BEL between characters",
        "".join(c + ("\a" if i % 20 == 0 else "") for i, c in enumerate(japanese)).encode(
            "utf-16-le"), "UTF-16", "utf-16le", "nul-pattern")
    add("UTF-16BE Chinese, no ASCII", "".join(c for c in chinese if ord(c) > 0x2FFF).encode(
        "utf-16-be"), "UTF-16", "utf-16be", "utf-16-text")
    # Korean with the syllables that KS X 1001 lacks: euc-kr composes them
    # of jamo, cp949 has them as pairs of its own.
    rare = "".join(c + ("똠햏뷁쀍"[i % 4] if "가" <= c <= "힣" and i % 25 == 0 else "")
                   for i, c in enumerate(korean))
    add("EUC-KR with composed syllables", rare.encode("euc_kr"), "EUC-KR", "euc-kr", None)
    add("CP949 with its own syllables", rare.encode("cp949"), "EUC-KR", "cp949", None)
    # A catalog of Chinese names as a .po file in gb18030: Latin names with
    # accents are four-byte codes.
    add("iso_3166-2.po in GB18030", piece(rng, po, 20000).encode("gb18030"), "GB", "gb18030",
        None)
    # The tables of the charsets, every pair in code order.
    for encoding, family in (("gbk", "GB"), ("gb2312", "GB"), ("big5hkscs", "BIG5"),
                             ("euc_jisx0213", "EUC-JP")):
        add(f"{encoding} table", table(table_rows(encoding), "lines"), family,
            encoding.replace("_", "-"), "pair-structure")
    add("EUC-TW table (the charmap's codes)", table(euc_tw_table_rows(), "spaced"), "EUC-TW", None,
        "pair-structure")
    # Japanese with the characters that JIS X 0213 adds.
    extra = only_in_jisx0213()
    mixed = "".join(c + (extra[i % len(extra)] if i % 30 == 0 else "")
                    for i, c in enumerate(japanese))
    add("EUC-JIS X 0213 text", mixed.encode("euc_jisx0213"), "EUC-JP", "euc-jisx0213", None)
    # UTF-7: 7-bit, its shifts hold the text.
    add("UTF-7 Chinese", chinese.encode("utf-7"), "other", "utf-7", "seven-bit-codes")
    add("UTF-7 French", "Le système a été configuré. Vérifiez.\n".encode("utf-7"), "other",
        "utf-7", "seven-bit-codes")
    return found


def main():
    import double_byte

    found = cases()
    if found is None:
        raise SystemExit("hard_cases: the catalogs of zh_TW, zh_CN, ko and ja (coreutils, "
                         "iso-codes) are missing")
    print("| case | bytes | family | encoding | reason |")
    print("|---|---|---|---|---|")
    for case, data, _, _, _ in found:
        result = double_byte.triage(data)
        print(f"| {case} | {len(data):,} | {result.family.value} | {result.encoding or '-'} "
              f"| {result.reason} |")


if __name__ == "__main__":
    main()
