#!/usr/bin/python3
"""A labelled corpus of text files in many encodings, made from Debian's own
text: the message catalogs of installed packages
(/usr/share/locale/LANG/LC_MESSAGES/*.mo, and as .po files again), the
Chinese, Korean and Japanese manual pages, encoded with Python's codecs and
with iconv (EUC-TW); the character tables of the double-byte charsets, made
from the codecs themselves; text with control bytes, with the rare hangul
syllables that euc-kr composes of jamo, with the characters of JIS X 0213;
UTF-7 and Shift_JIS; formatted manual pages (overstruck with backspaces) and
binaries; and the triage of it scored against its labels.

    triage_corpus.py make DIR [--quick]
    triage_corpus.py score DIR [--wrong N]

DIR/FAMILY/ENCODING/NAME  one file each; FAMILY is the family triage
                          should name, ENCODING the narrowest encoding that
                          decodes the file strictly ("none" where none
                          does), NAME says where its text came from
DIR/labels.tsv            path, family, encoding, case: one line a file

The same installed packages give the same bytes on every run. --quick makes
a small corpus (a few files of each kind) for the tests.

score prints the precision and recall of each family, the kinds of files
named wrongly (N of them, 20), the measures behind the thresholds (the most
pairs in code order of a file that is no table, the largest share of
control bytes of a text), and every fault: a file that is not BIG5 (GB)
named BIG5 (GB), UTF-8 with multi-byte text named UTF-16 or binary, or an
encoding named that does not decode its file with Python's codecs; it exits
1 when there is a fault.
"""

import argparse
import collections
import gettext
import glob
import gzip
import os
import random
import re
import subprocess
import sys

LOCALE = "/usr/share/locale"
MAN = "/usr/share/man"


def catalog_entries(language):
    """(name, [(message, translation)]) of each message catalog of
    `language`, in name order, its entries in message order (a plural's
    message is a tuple)."""
    found = []
    for path in sorted(glob.glob(f"{LOCALE}/{language}/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as stream:
                catalog = gettext.GNUTranslations(stream)._catalog
        except Exception:
            continue
        entries = [(key, value)
                   for key, value in sorted(catalog.items(), key=lambda item: str(item[0]))
                   if key and isinstance(value, str)]
        found.append((os.path.basename(path)[:-3], entries))
    return found


def long_enough(named_texts):
    return [(name, text) for name, text in named_texts if len(text) > 200]


def catalog_texts(language):
    """(name, text) of each message catalog of `language`: its translations
    joined by line ends."""
    return long_enough((name, "\n".join(value for _, value in entries if value.strip()))
                       for name, entries in catalog_entries(language))


def manual_texts(language):
    found = []
    for path in sorted(glob.glob(f"{MAN}/{language}/man*/*.gz")):
        try:
            with gzip.open(path, "rt", encoding="utf-8") as stream:
                text = stream.read()
        except (OSError, UnicodeDecodeError):
            continue
        if len(text) > 200:
            found.append((os.path.basename(path)[:-3], text))
    return found


def english_texts():
    """The original English messages of the Chinese catalogs."""
    return [(name, text) for name, text in
            long_enough((name, "\n".join(key for key, _ in entries if isinstance(key, str)))
                        for name, entries in catalog_entries("zh_TW"))
            if text.isascii()]


def po_texts(language):
    """(name, text) of each message catalog of `language` written out as a
    .po file again: each message and its translation."""
    return long_enough(
        (name, "".join(f'msgid "{key}"\nmsgstr "{value}"\n\n' for key, value in entries
                       if isinstance(key, str)))
        for name, entries in catalog_entries(language))


def piece(rng, text, characters):
    """About `characters` characters of `text` from a random line start."""
    if len(text) <= characters:
        return text
    start = text.find("\n", rng.randrange(len(text) - characters)) + 1
    return text[start:start + characters]


def encodable(text, encoding):
    """`text` without the characters that `encoding` cannot encode."""
    return text.encode(encoding, errors="ignore").decode(encoding)


def narrowest(data, encodings):
    for encoding in encodings:
        try:
            data.decode(encoding)
            return encoding
        except UnicodeDecodeError:
            pass
    return "none"


def iconv(text, encoding):
    done = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", encoding], input=text.encode(),
                          capture_output=True, check=False)
    return done.stdout


def iconv_decodes(data, encoding):
    """Whether iconv decodes all of `data` (Python's name: iconv takes it too)."""
    return subprocess.run(["iconv", "-f", encoding, "-t", "UTF-8"], input=data,
                          capture_output=True, check=False).returncode == 0


# The pairs of each charset's table: (lead bytes, trail bytes).
TABLE_RANGES = {
    "gb2312": (range(0xA1, 0xF8), range(0xA1, 0xFF)),
    "gbk": (range(0x81, 0xFF), range(0x40, 0xFF)),
    "big5": (range(0xA1, 0xFA), range(0x40, 0xFF)),
    "big5hkscs": (range(0x87, 0xFF), range(0x40, 0xFF)),
    "euc_kr": (range(0xA1, 0xFE), range(0xA1, 0xFF)),
    "cp949": (range(0x81, 0xFE), range(0x41, 0xFF)),
    "euc_jp": (range(0xA1, 0xF5), range(0xA1, 0xFF)),
    "euc_jisx0213": (range(0xA1, 0xFF), range(0xA1, 0xFF)),
}


def table_rows(encoding):
    """The rows of a character table of `encoding`: each lead byte's pairs
    that Python's codec and iconv both decode, in code order."""
    leads, trails = TABLE_RANGES[encoding]
    rows = []
    for lead in leads:
        row = []
        for trail in trails:
            pair = bytes((lead, trail))
            try:
                pair.decode(encoding)
            except UnicodeDecodeError:
                continue
            row.append(pair)
        if row:
            rows.append(row)
    # The few pairs that iconv does not take: in the rows where what it
    # decodes, leaving them out, is not what Python decodes.
    name = encoding.replace("_", "-")
    done = subprocess.run(["iconv", "-c", "-f", name, "-t", "UTF-8"],
                          input=b"".join(b"".join(row) + b"\n" for row in rows),
                          capture_output=True, check=False)
    lines = done.stdout.decode("utf-8").split("\n")
    for row, line in zip(rows, lines):
        if line != b"".join(row).decode(encoding):
            row[:] = [pair for pair in row if iconv_decodes(pair, name)]
    return [row for row in rows if row]


def euc_tw_table_rows():
    """The codes of the EUC-TW charmap, two- and four-byte, in code order,
    a row for each plane and row."""
    line_form = re.compile(r"^<U[0-9A-F]+>\s+((?:/x[0-9a-f]{2})+)")
    codes = set()
    with gzip.open("/usr/share/i18n/charmaps/EUC-TW.gz", "rt", encoding="ascii") as stream:
        for line in stream:
            match = line_form.match(line)
            if match:
                data = bytes(int(part, 16) for part in match.group(1).split("/x")[1:])
                if len(data) in (2, 4):
                    codes.add(data)
    rows = collections.defaultdict(list)
    for code in sorted(codes):
        rows[code[:-1]].append(code)
    return [rows[key] for key in sorted(rows)]


def table(rows, layout):
    """A table's bytes: a line a row, its codes side by side or apart."""
    between = b" " if layout == "spaced" else b""
    return b"".join(between.join(row) + b"\n" for row in rows)


BIG5_NAMES = ("big5", "cp950", "big5hkscs")
GB_NAMES = ("gb2312", "gbk", "gb18030")
FAMILY_NAMES = {"BIG5": BIG5_NAMES, "GB": GB_NAMES, "EUC-KR": ("euc_kr", "cp949"),
                "EUC-JP": ("euc_jp", "euc_jisx0213")}


class Corpus:
    def __init__(self, directory):
        self.directory = directory
        self.labels = []

    def add(self, family, encoding, name, data, case="plain"):
        if family == "UTF-8" and data.isascii():
            family, encoding = "ASCII", "ascii"
        folder = os.path.join(self.directory, family, encoding)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as stream:
            stream.write(data)
        self.labels.append((os.path.relpath(path, self.directory), family, encoding, case))

    def write_labels(self):
        with open(os.path.join(self.directory, "labels.tsv"), "w") as stream:
            for row in self.labels:
                stream.write("\t".join(row) + "\n")


def han(text):
    """The CJK characters of `text`."""
    return sum(1 for c in text if "\u3000" <= c <= "\u9fff" or "\uff00" <= c <= "\uffef")


def chinese(corpus, rng, sources, traditional, sizes):
    for name, text in sources:
        for size in sizes:
            part = piece(rng, text, size)
            if han(part) < min(size // 4, 20):
                continue  # not Chinese text: mostly markup
            tag = f"{name}-{size}"
            case = "short" if size < 100 else "plain"
            if traditional:
                big5 = encodable(part, "big5").encode("big5")
                corpus.add("BIG5", narrowest(big5, BIG5_NAMES), tag, big5, case)
                euc_tw = iconv(part, "EUC-TW")
                corpus.add("EUC-TW", "none", tag, euc_tw, case)
                gbk = encodable(part, "gbk").encode("gbk")
                corpus.add("GB", narrowest(gbk, GB_NAMES), tag + "-traditional", gbk,
                           "traditional-gbk")
            else:
                gb = encodable(part, "gb2312").encode("gb2312")
                corpus.add("GB", "gb2312", tag, gb, case)
                hz = encodable(part, "hz").encode("hz")
                corpus.add("other", "none", tag + "-hz", hz, "hz")
            if size >= 100:
                corpus.add("UTF-8", "utf-8", tag, part.encode("utf-8"))
                corpus.add("UTF-8", "utf-8-sig", tag, b"\xef\xbb\xbf" + part.encode("utf-8"), "bom")
                corpus.add("UTF-16", "utf-16", tag + "-le", b"\xff\xfe" + part.encode("utf-16-le"),
                           "bom")
                corpus.add("UTF-16", "utf-16", tag + "-be", b"\xfe\xff" + part.encode("utf-16-be"),
                           "bom")
                corpus.add("UTF-16", "utf-16le", tag, part.encode("utf-16-le"), "no-bom")
                corpus.add("UTF-16", "utf-16be", tag, part.encode("utf-16-be"), "no-bom")
                corpus.add("UTF-32", "utf-32", tag, b"\xff\xfe\x00\x00" + part.encode("utf-32-le"),
                           "bom")
                corpus.add("UTF-32", "utf-32le", tag, part.encode("utf-32-le"), "no-bom")


def others(corpus, rng, quick):
    count = 2 if quick else 100
    for language, encoding, family in (("ja", "euc_jp", "EUC-JP"), ("ko", "euc_kr", "EUC-KR")):
        for name, text in catalog_texts(language)[:count]:
            for size in (60, 1500) if quick else (60, 400, 1500):
                part = piece(rng, text, size)
                if sum(1 for c in part if ord(c) > 0x2FFF) < min(size // 4, 20):
                    continue
                data = encodable(part, encoding).encode(encoding)
                corpus.add(family, encoding.replace("_", "-"), f"{name}-{size}", data,
                           "short" if size < 100 else "plain")
            if not part.isascii():
                corpus.add("UTF-8", "utf-8", f"{language}-{name}", part.encode("utf-8"))
    for language in ("ru", "el", "ar", "he"):
        for name, text in catalog_texts(language)[:max(1, count // 2)]:
            part = piece(rng, text, 1500)
            corpus.add("UTF-16", "utf-16le", f"{language}-{name}", part.encode("utf-16-le"),
                       "no-bom")
            corpus.add("UTF-16", "utf-16be", f"{language}-{name}", part.encode("utf-16-be"),
                       "no-bom")
            corpus.add("UTF-8", "utf-8", f"{language}-{name}", part.encode("utf-8"))
    for language, encoding in (("fr", "latin-1"), ("de", "cp1252"), ("ru", "cp1251"),
                               ("ru", "koi8-r")):
        for name, text in catalog_texts(language)[:max(1, count // 2)]:
            part = piece(rng, text, 1500)
            data = encodable(part, encoding).encode(encoding)
            family = "ASCII" if all(byte < 0x80 for byte in data) else "other"
            corpus.add(family, "ascii" if family == "ASCII" else "none",
                       f"{language}-{encoding}-{name}", data, "latin")
    for name, text in english_texts()[:count]:
        part = piece(rng, text, 1500)
        corpus.add("ASCII", "ascii", name, part.encode("ascii"))
        corpus.add("UTF-16", "utf-16le", f"en-{name}", part.encode("utf-16-le"), "no-bom")
    for path in ("/bin/ls", "/bin/cp", "/usr/bin/python3")[:count]:
        with open(os.path.realpath(path), "rb") as stream:
            data = stream.read()
        for offset in (0, len(data) // 2):
            corpus.add("binary", "none", f"{os.path.basename(path)}-{offset}",
                       data[offset:offset + 4096], "binary")
    for path in sorted(glob.glob(f"{MAN}/man1/*.gz"))[:count]:
        with open(path, "rb") as stream:
            corpus.add("binary", "none", os.path.basename(path), stream.read()[:4096], "binary")


def strays(rng, data, share, controls=(6, 7, 8)):
    """`data` with a control byte after about `share` of its characters (a
    byte below 0x80, or a pair), never inside a pair."""
    out = bytearray()
    i = 0
    while i < len(data):
        width = 2 if data[i] >= 0x80 else 1
        out += data[i:i + width]
        i += width
        if rng.random() < share:
            out.append(rng.choice(controls))
    return bytes(out)


def only_in_jisx0213():
    """The characters that euc-jisx0213 has and euc-jp has not, in pairs."""
    found = []
    for lead in range(0xA1, 0xFF):
        for trail in range(0xA1, 0xFF):
            pair = bytes((lead, trail))
            try:
                character = pair.decode("euc_jisx0213")
            except UnicodeDecodeError:
                continue
            try:
                pair.decode("euc_jp")
            except UnicodeDecodeError:
                if len(character) == 1:
                    found.append(character)
    return found


def formatted_pages(count):
    """Manual pages of man1 formatted by groff for a terminal, bold and
    underlined by overstriking with backspaces."""
    found = []
    for path in sorted(glob.glob(f"{MAN}/man1/*.gz"))[:count]:
        with gzip.open(path, "rb") as stream:
            source = stream.read()
        done = subprocess.run(["groff", "-man", "-Tascii", "-P-c"], input=source,
                              capture_output=True, check=False)
        if done.returncode == 0 and len(done.stdout) > 200:
            found.append((os.path.basename(path)[:-3], done.stdout))
    return found


def hard_cases(corpus, rng, quick):
    """The files that named triage's second round: tables of the charsets,
    text with controls, composed hangul, catalogs in gb18030, JIS X 0213,
    UTF-7, Shift_JIS, overstruck pages and more binaries."""
    count = 2 if quick else 40
    for encoding in TABLE_RANGES:
        rows = table_rows(encoding)
        data = table(rows, "lines")
        family = next(f for f, names in FAMILY_NAMES.items() if encoding in names)
        label = narrowest(data, FAMILY_NAMES[family]).replace("_", "-")
        corpus.add(family, label, f"table-{encoding}", data, "table")
        corpus.add(family, label, f"table-{encoding}-spaced", table(rows, "spaced"), "table")
        # Parts of a table: its first rows, of symbols that several charsets
        # share, then its first characters.
        for first in (8,) if quick else (1, 3, 8):
            part = table(rows[:first], "lines")
            corpus.add(family, narrowest(part, FAMILY_NAMES[family]).replace("_", "-"),
                       f"table-{encoding}-{first}-rows", part, "table")
    rows = euc_tw_table_rows()
    corpus.add("EUC-TW", "none", "table-euc-tw", table(rows, "spaced"), "table")
    corpus.add("EUC-TW", "none", "table-euc-tw-plane-1", table(rows[:93], "lines"), "table")

    # Text with control bytes: UTF-8 tables of code points and records,
    # UTF-16 and double-byte text with stray controls.
    sources = [(language, name, text) for language in ("zh_TW", "zh_CN", "ja", "ko", "ru", "el")
               for name, text in catalog_texts(language)[:count]]
    for language, name, text in sources:
        part = piece(rng, text, 600)
        points = sorted({ord(c) for c in part} | set(range(0x20)))
        listing = "".join(f"U+{code:04X}\t{chr(code)}\n" for code in points)
        corpus.add("UTF-8", "utf-8", f"{language}-{name}-points", listing.encode(), "controls")
        fields = part.split()
        records = "\x1e".join("\x1f".join(fields[i:i + 4]) for i in range(0, len(fields), 4))
        corpus.add("UTF-8", "utf-8", f"{language}-{name}-records", records.encode() + b"\0",
                   "controls")
        corpus.add("UTF-8", "utf-8", f"{language}-{name}-strings",
                   b"".join(field.encode() + b"\0" for field in fields), "controls")
        scattered = "".join(c + (chr(rng.choice((6, 7, 8))) if rng.random() < 0.1 else "")
                            for c in part)
        corpus.add("UTF-8", "utf-8", f"{language}-{name}-strays", scattered.encode(), "controls")
        for order in ("le", "be"):
            wide = "".join(c + ("\x07" if rng.random() < 0.05 else "") for c in part)
            corpus.add("UTF-16", f"utf-16{order}", f"{language}-{name}-strays",
                       wide.encode(f"utf-16-{order}"), "controls")
        for encoding, family in (("big5", "BIG5"), ("gb2312", "GB")):
            if language == ("zh_TW" if family == "BIG5" else "zh_CN"):
                data = encodable(part, encoding).encode(encoding)
                corpus.add(family, narrowest(data, FAMILY_NAMES[family]), f"{name}-strays",
                           strays(rng, data, 0.1), "controls")
    for name, page in formatted_pages(count):
        corpus.add("ASCII", "ascii", f"{name}-formatted", page, "overstrike")

    # Korean with the syllables that KS X 1001 lacks: euc-kr composes them of
    # jamo, cp949 has them.
    korean = catalog_texts("ko")[:count] + manual_texts("ko")[:count]
    for name, text in korean:
        for share in (0.02, 0.05):
            part = piece(rng, text, 1500)
            rare = "".join(c + (chr(0xAC00 + rng.randrange(11172)) if "가" <= c <= "힣" and
                                rng.random() < share else "") for c in part)
            for encoding in ("euc_kr", "cp949"):
                data = rare.encode(encoding, errors="ignore")
                corpus.add("EUC-KR", narrowest(data, ("euc_kr", "cp949")).replace("_", "-"),
                           f"{name}-{share}-{encoding}", data, "composed")

    # Catalogs written as .po files in gb18030: Latin names as four-byte codes.
    for name, text in po_texts("zh_CN")[:count]:
        for size in (400, 3000, 20000):
            data = piece(rng, text, size).encode("gb18030")
            if any(byte >= 0x80 for byte in data):
                corpus.add("GB", narrowest(data, GB_NAMES), f"{name}-po-{size}", data,
                           "catalog-po")

    # Japanese with the characters of JIS X 0213; in Shift_JIS, which is none
    # of the families.
    extra = only_in_jisx0213()
    for name, text in catalog_texts("ja")[:count]:
        part = piece(rng, text, 1500)
        mixed = "".join(c + (rng.choice(extra) if rng.random() < 0.03 else "") for c in part)
        data = mixed.encode("euc_jisx0213", errors="ignore")
        corpus.add("EUC-JP", narrowest(data, ("euc_jp", "euc_jisx0213")).replace("_", "-"),
                   f"{name}-jisx0213", data, "jisx0213")
        corpus.add("other", "none", f"{name}-shift-jis", part.encode("cp932", errors="ignore"),
                   "shift-jis")

    # UTF-7 of text in many scripts; ASCII with plus signs.
    for language in ("zh_TW", "zh_CN", "ja", "ko", "fr", "ru"):
        for name, text in catalog_texts(language)[:max(1, count // 4)]:
            for size in (100, 1500):
                data = piece(rng, text, size).encode("utf-7")
                if any(byte == ord("+") for byte in data):
                    corpus.add("other", "utf-7", f"{language}-{name}-{size}", data, "utf-7")
    for path in sorted(glob.glob(f"{MAN}/man3/*.gz"))[:count]:
        with gzip.open(path, "rb") as stream:
            source = stream.read()[:6000]
        if b"+" in source and all(byte < 0x80 for byte in source):
            corpus.add("ASCII", "ascii", os.path.basename(path)[:-3], source, "plus-signs")

    # More binaries: message catalogs, compressed text, libraries.
    catalogs = sorted(glob.glob(f"{LOCALE}/zh_TW/LC_MESSAGES/*.mo"))[:count]
    changelogs = sorted(glob.glob("/usr/share/doc/*/changelog.Debian.gz"))[:count]
    libraries = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/lib*.so.*"))[:count]
    for path in catalogs + changelogs + libraries:
        with open(path, "rb") as stream:
            data = stream.read()
        # Compressed data anywhere; the tables of a catalog and a library at
        # their start, not the strings further on.
        start = len(data) // 3 if path.endswith(".gz") else 0
        corpus.add("binary", "none", os.path.basename(path), data[start:start + 8192], "binary")


def make(directory, quick=False):
    """Writes the corpus into `directory`; False when the Chinese text is missing."""
    rng = random.Random(24)
    corpus = Corpus(directory)
    per = 3 if quick else 1000
    sizes = (40, 1500) if quick else (30, 60, 400, 3000)
    sources_tw = catalog_texts("zh_TW")[:per] + manual_texts("zh_TW")[:per]
    sources_cn = catalog_texts("zh_CN")[:per] + manual_texts("zh_CN")[:per]
    if not sources_tw or not sources_cn:
        return False
    chinese(corpus, rng, sources_tw, True, sizes)
    chinese(corpus, rng, sources_cn, False, sizes)
    others(corpus, rng, quick)
    hard_cases(corpus, rng, quick)
    corpus.write_labels()
    return True


def pairs_in_order(data):
    """Of the first 64 pairs, paired as the detector pairs them, how many
    follow the pair before them in code order, or the one before that (as
    triage's scan counts them)."""
    successive = pairs = 0
    last = [0, 0, 0]
    i = 3 if data.startswith(b"\xef\xbb\xbf") else 0
    while i + 1 < len(data) and pairs < 64:
        if data[i] < 0x80:
            i += 1
            continue
        pair = data[i] << 8 | data[i + 1]
        successive += pair in ((last[0] + 1) & 0xFFFF, (last[1] + 1) & 0xFFFF) or (
            pair == last[1] and last[0] == (last[2] + 1) & 0xFFFF)
        last = [pair, last[0], last[1]]
        pairs += 1
        i += 2
    return successive


def control_share(data):
    """The share of the bytes that are controls text does not have, NUL aside."""
    controls = sum(data.count(bytes((byte,))) for byte in [*range(1, 9), 0x0B, *range(0x0E, 0x1B),
                                                            *range(0x1C, 0x20), 0x7F])
    return controls / len(data) if data else 0.0


def multi_byte_utf8(data):
    """Whether `data` is UTF-8 with more than a few multi-byte sequences."""
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return sum(1 for byte in data if byte >= 0xC2) >= 4


class Score:
    """The triage of a corpus against its labels."""

    def __init__(self, directory):
        import double_byte

        self.named = collections.Counter()
        self.truly = collections.Counter()
        self.right = collections.Counter()
        self.cases = collections.Counter()
        self.right_cases = collections.Counter()
        self.wrong = []
        self.faults = []
        # The measures behind the thresholds: of the files that are no table
        # and reach the double-byte families (not UTF-8, UTF-16, UTF-32 or
        # ASCII), the most of their first 64 pairs in code order; the fewest
        # of a table's; of the text files of bytes (not UTF-16 or UTF-32),
        # the largest share of controls.
        self.most_in_order = (0, "")
        self.fewest_in_order = (64, "")
        self.most_controls = (0.0, "")
        with open(os.path.join(directory, "labels.tsv"), encoding="utf-8") as labels:
            rows = [line.rstrip("\n").split("\t") for line in labels]
        self.files = len(rows)
        for path, family, encoding, case in rows:
            with open(os.path.join(directory, path), "rb") as stream:
                data = stream.read()
            found = double_byte.triage(data)
            got = found.family.value
            if case == "table" and got == family:
                self.fewest_in_order = min(self.fewest_in_order, (pairs_in_order(data), path))
            elif case != "table" and family not in ("UTF-8", "UTF-16", "UTF-32", "ASCII"):
                self.most_in_order = max(self.most_in_order, (pairs_in_order(data), path))
            if family not in ("binary", "UTF-16", "UTF-32"):
                self.most_controls = max(self.most_controls, (control_share(data), path))
            if family == "UTF-8" and got in ("UTF-16", "binary") and multi_byte_utf8(data):
                self.faults.append(f"{path}: UTF-8 of multi-byte text named {got} ({found.reason})")
            self.named[got] += 1
            self.truly[family] += 1
            self.cases[case] += 1
            if got == family:
                self.right[family] += 1
                self.right_cases[case] += 1
            else:
                self.wrong.append((path, family, got, found.reason, case))
                if got in ("BIG5", "GB"):
                    self.faults.append(f"{path}: a {family} file named {got} ({found.reason})")
            if found.encoding is not None:
                try:
                    data.decode(found.encoding)
                except UnicodeDecodeError as error:
                    self.faults.append(f"{path}: named {found.encoding}, which fails: {error}")
                if got == family and encoding != "none" and found.encoding != encoding:
                    self.wrong.append((path, encoding, found.encoding, found.reason, "encoding"))

    def precision(self, family):
        return self.right[family] / self.named[family] if self.named[family] else float("nan")

    def recall(self, family):
        return self.right[family] / self.truly[family] if self.truly[family] else float("nan")

    def case_recall(self, case):
        return self.right_cases[case] / self.cases[case] if self.cases[case] else float("nan")

    def report(self, wrong=20):
        lines = [f"{'family':10} {'files':>6} {'named':>6} {'precision':>9} {'recall':>7}"]
        for family in sorted(set(self.named) | set(self.truly)):
            lines.append(f"{family:10} {self.truly[family]:6} {self.named[family]:6} "
                         f"{self.precision(family):9.4f} {self.recall(family):7.4f}")
        lines.append(f"all: {sum(self.right.values())} of {self.files} named right")
        lines.append(f"of their first 64 pairs, at most {self.most_in_order[0]} in code order in a "
                     f"file that is no table ({self.most_in_order[1]}), at least "
                     f"{self.fewest_in_order[0]} in a table named ({self.fewest_in_order[1]})")
        lines.append(f"no text has more than {self.most_controls[0]:.3f} of its bytes controls "
                     f"({self.most_controls[1]})")
        kinds = collections.Counter((label, got, why, case)
                                    for _, label, got, why, case in self.wrong)
        for (label, got, why, case), count in kinds.most_common(wrong):
            lines.append(f"  {count:5}  {label} -> {got} ({why}, {case})")
        lines += [f"FAULT {fault}" for fault in self.faults]
        return "\n".join(lines)


def main():
    options = argparse.ArgumentParser()
    verbs = options.add_subparsers(dest="verb", required=True)
    making = verbs.add_parser("make")
    making.add_argument("directory")
    making.add_argument("--quick", action="store_true")
    scoring = verbs.add_parser("score")
    scoring.add_argument("directory")
    scoring.add_argument("--wrong", type=int, default=20)
    arguments = options.parse_args()
    if arguments.verb == "make":
        if not make(arguments.directory, arguments.quick):
            sys.exit("triage_corpus: no Chinese catalogs or manual pages (install manpages-zh)")
        return 0
    score = Score(arguments.directory)
    print(score.report(arguments.wrong))
    return 1 if score.faults else 0


if __name__ == "__main__":
    sys.exit(main())
