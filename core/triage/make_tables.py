#!/usr/bin/python3
"""Writes assigned_tables.inc: which byte pairs each double-byte encoding
assigns, and which pairs are the common characters of each family's
language, for the triage scan.

    make_tables.py [OUTPUT]     (default: assigned_tables.inc beside this file)
    make_tables.py --check      writes them anew and compares with that file:
                                1 when they differ, 77 when a source is missing

The encodings, their order and their names come from pair_encodings.h
beside this file. Sources, all installed on the system that runs it:
  - Python's codecs (this interpreter, /usr/bin/python3) and the C
    library's iconv (libc6, through ctypes), each under the name of
    pair_encodings.h: a pair is assigned in an encoding when both decode it
    to one character (or to two, as some codes of big5hkscs and
    euc-jisx0213 do), so that a name the triage gives
    decodes the input with either tool; Python's euc-kr decoder also gives
    the 8-byte compositions of hangul syllables that it reads;
  - the EUC-TW charmap of the C library's locales
    (/usr/share/i18n/charmaps/EUC-TW.gz): Python has no EUC-TW codec;
  - the Unicode character database's Unihan files (unicode-data,
    /usr/share/unicode): kFrequency and kGradeLevel for the common
    traditional characters, kHanyuPinlu for the common simplified ones;
  - Python's unicodedata: which code points of the basic plane are
    characters of text, for the decoded units of UTF-16, UTF-32 and UTF-7.
A test runs this script again and compares its output with the file.
"""

import bz2
import ctypes
import gzip
import os
import platform
import re
import sys
import textwrap
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
# The language of each family's text, in the order of triage::language.
LANGUAGES = {"big5_text": "BIG5", "gb_text": "GB", "korean_text": "EUC-KR",
             "japanese_text": "EUC-JP", "cns_text": "EUC-TW"}


def pair_encodings():
    """[(bit, name, family)] in the order of pair_encodings.h; the name is ""
    for EUC-TW, which the charmap gives."""
    with open(os.path.join(HERE, "pair_encodings.h"), encoding="ascii") as stream:
        text = stream.read()
    rows = re.findall(r'\{"([a-z0-9-]*)", (\w+)\}', text.split("pair_encoding_infos")[1])
    return [(bit, name, LANGUAGES[language]) for bit, (name, language) in enumerate(rows)]


ENCODINGS = pair_encodings()
FAMILIES = list(LANGUAGES.values())
SPECIAL_BIT = len(ENCODINGS)
COMMON_BITS = {family: SPECIAL_BIT + 1 + k for k, family in enumerate(FAMILIES)}
EXCLUSIVE_SHIFT = SPECIAL_BIT + 1 + len(FAMILIES)
CHARMAP = "/usr/share/i18n/charmaps/EUC-TW.gz"
UNIHAN = "/usr/share/unicode"
# The four-byte planes of EUC-TW that the charmap has (8E A2..A7 and 8E AF).
EUC_TW_PLANES = [2, 3, 4, 5, 6, 7, 15]
# A4 D4, the hangul filler, opens a syllable composed of three jamo in
# euc-kr; alone it is not euc-kr's, which sends it the slow way while euc-kr
# decodes.
KOREAN_OPENING = b"\xa4\xd4"
# The script groups of the rows of the basic plane, for telling text in
# UTF-16 from bytes that only decode as it: text has most of its units in
# one or two groups beside the first, the common one. The last takes the
# rows that none lists.
SCRIPT_GROUPS = [
    ("common", [(0x00, 0x00), (0x20, 0x2B)]),
    ("latin", [(0x01, 0x02), (0x1D, 0x1E), (0x2C, 0x2C), (0xA7, 0xA7), (0xAB, 0xAB)]),
    ("greek", [(0x03, 0x03), (0x1F, 0x1F)]),
    ("cyrillic, armenian, hebrew", [(0x04, 0x05), (0xA6, 0xA6)]),
    ("arabic, syriac, thaana", [(0x06, 0x08), (0xFB, 0xFD)]),
    ("indic", [(0x09, 0x0D), (0xA8, 0xA8)]),
    ("southeast asian, tibetan, georgian", [(0x0E, 0x10), (0x17, 0x1C), (0xA9, 0xAA)]),
    ("cjk", [(0x2E, 0x9F), (0xF9, 0xFA), (0xFE, 0xFF)]),
    ("hangul", [(0x11, 0x11), (0xAC, 0xD7)]),
    ("other", []),
]
# How many of the simplified characters, by their kHanyuPinlu counts, are common.
COMMON_SIMPLIFIED = 1500


class Iconv:
    """The C library's iconv, one pair at a time."""

    def __init__(self):
        self.libc = ctypes.CDLL("libc.so.6")
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        pointer = ctypes.POINTER(ctypes.c_char_p)
        size = ctypes.POINTER(ctypes.c_size_t)
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [ctypes.c_void_p, pointer, size, pointer, size]
        self.libc.gnu_get_libc_version.restype = ctypes.c_char_p

    def version(self):
        return self.libc.gnu_get_libc_version().decode()

    def decoder(self, name):
        handle = self.libc.iconv_open(b"UTF-32LE", name.encode())
        if handle in (None, ctypes.c_void_p(-1).value):
            sys.exit(f"make_tables: iconv has no {name}")
        failed = ctypes.c_size_t(-1).value

        def decode(data):
            self.libc.iconv(handle, None, None, None, None)
            source = ctypes.create_string_buffer(data, len(data))
            target = ctypes.create_string_buffer(64)
            in_at = ctypes.c_char_p(ctypes.addressof(source))
            in_left = ctypes.c_size_t(len(data))
            out_at = ctypes.c_char_p(ctypes.addressof(target))
            out_left = ctypes.c_size_t(64)
            if self.libc.iconv(handle, ctypes.byref(in_at), ctypes.byref(in_left),
                               ctypes.byref(out_at), ctypes.byref(out_left)) == failed \
                    or in_left.value:
                return None
            if self.libc.iconv(handle, None, None, ctypes.byref(out_at),
                               ctypes.byref(out_left)) == failed:
                return None
            return target.raw[:64 - out_left.value].decode("utf-32-le")

        return decode


def one_character(text):
    """`text` where it is one character, or two that one code stands for (as
    some of big5hkscs and euc-jisx0213 do)."""
    return text if text is not None and 1 <= len(text) <= 2 else None


def python_decode(data, name):
    try:
        return one_character(data.decode(name))
    except UnicodeDecodeError:
        return None


def private(character):
    return any(unicodedata.category(c) == "Co" for c in character)


def euc_tw_charmap():
    """{bytes: character} of the EUC-TW charmap's two- and four-byte codes."""
    codes = {}
    line_form = re.compile(r"^<U([0-9A-F]+)>\s+((?:/x[0-9a-f]{2})+)")
    with gzip.open(CHARMAP, "rt", encoding="ascii") as stream:
        for line in stream:
            match = line_form.match(line)
            if match:
                data = bytes(int(part, 16) for part in match.group(2).split("/x")[1:])
                if len(data) in (2, 4):
                    codes.setdefault(data, chr(int(match.group(1), 16)))
    return codes


def unihan(name, field):
    found = {}
    with bz2.open(os.path.join(UNIHAN, name), "rt", encoding="utf-8") as stream:
        for line in stream:
            if line.startswith("U+"):
                code, key, value = line.rstrip("\n").split("\t", 2)
                if key == field:
                    found[chr(int(code[2:], 16))] = value
    return found


def common_sets():
    """The characters that count as common text of each family's language."""
    frequency = unihan("Unihan_DictionaryLikeData.txt.bz2", "kFrequency")
    grade = unihan("Unihan_DictionaryLikeData.txt.bz2", "kGradeLevel")
    pinlu = unihan("Unihan_Readings.txt.bz2", "kHanyuPinlu")
    counts = {c: sum(int(n) for n in re.findall(r"\((\d+)\)", v)) for c, v in pinlu.items()}
    traditional = {c for c, v in frequency.items() if int(v) <= 3}
    traditional |= {c for c, v in grade.items() if int(v) <= 2}
    simplified = set(sorted(counts, key=lambda c: (-counts[c], c))[:COMMON_SIMPLIFIED])
    punctuation = {chr(c) for c in [*range(0x3000, 0x3040), *range(0xFF01, 0xFF5F),
                                    *range(0x2010, 0x2028)]}
    kana = {chr(c) for c in [*range(0x3041, 0x3097), *range(0x30A1, 0x30FB), 0x30FC]}
    hangul = {chr(c) for c in range(0xAC00, 0xD7A4)}
    return {"BIG5": traditional | punctuation, "GB": simplified | punctuation,
            "EUC-KR": hangul | punctuation, "EUC-JP": kana | punctuation,
            "EUC-TW": traditional | punctuation}


def pair_table():
    iconv = Iconv()
    decoders = [(bit, name, family, iconv.decoder(name)) for bit, name, family in ENCODINGS
                if name]
    tw_bit = next(bit for bit, name, _ in ENCODINGS if not name)
    charmap = euc_tw_charmap()
    common = common_sets()
    table = []
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            pair = bytes((lead, trail))
            entry = 0
            text = {}
            for bit, name, _, decode in decoders:
                character = python_decode(pair, name)
                if character is None or one_character(decode(pair)) is None:
                    entry |= 1 << bit
                else:
                    text[name] = character
            tw = charmap.get(pair)
            if tw is None:
                entry |= 1 << tw_bit
            else:
                text[""] = tw
            if 0x30 <= trail <= 0x39 and 0x81 <= lead <= 0xFE or \
                    lead == 0x8E and 0xA1 <= trail <= 0xB0:
                entry |= 1 << SPECIAL_BIT
            # The families that have the pair as a character (not one of private use).
            holders = {family for _, name, family in ENCODINGS
                       if name in text and not private(text[name])}
            gb18030 = text.get("gb18030")
            # Korean: KS X 1001's syllables; those that cp949 adds read BIG5's
            # pairs as hangul.
            readings = {"BIG5": text.get("big5hkscs") or text.get("cp950"),
                        "GB": gb18030, "EUC-KR": text.get("euc-kr"),
                        "EUC-JP": text.get("euc-jp") or text.get("euc-jisx0213"), "EUC-TW": tw}
            for family, bit in COMMON_BITS.items():
                if readings[family] is not None and readings[family] in common[family]:
                    entry |= 1 << bit
            # What gb18030 alone of the GB encodings has counts for GB too.
            if gb18030 is not None and "gbk" not in text and not private(gb18030):
                entry |= 1 << COMMON_BITS["GB"]
            if len(holders) == 1:
                entry |= (FAMILIES.index(holders.pop()) + 1) << EXCLUSIVE_SHIFT
            table.append(entry)
    return table, iconv.version(), charmap


def korean_jamo():
    """The trail bytes after A4 that Python's euc-kr decoder takes in each of the
    three places after A4 D4 of a composed syllable: initial, medial, final.
    They are checked to combine freely."""
    places = [set(), set(), set()]
    for place in range(3):
        for byte in range(0xA1, 0xFF):
            jamo = [0xA1, 0xBF, 0xD4]
            jamo[place] = byte
            data = KOREAN_OPENING + b"".join(bytes((0xA4, b)) for b in jamo)
            try:
                if len(data.decode("euc_kr")) == 1:
                    places[place].add(byte)
            except UnicodeDecodeError:
                pass
    every = 0
    for a in places[0]:
        for b in places[1]:
            for c in places[2]:
                data = KOREAN_OPENING + bytes((0xA4, a, 0xA4, b, 0xA4, c))
                every += len(data.decode("euc_kr")) == 1
    if every != len(places[0]) * len(places[1]) * len(places[2]):
        sys.exit("make_tables: the jamo of euc-kr's compositions do not combine freely")
    return [sum(1 << (byte - 0xA1) for byte in place) for place in places]


def unit_tables():
    """For the units of UTF-16 and UTF-32: a bit per code point of the basic
    plane that is a character of text (assigned, not private use, no
    surrogate, no control but tab, line feed, form feed and carriage
    return), and the script group of each row of 256 code points."""
    bits = [0] * 1024
    for code in range(0x10000):
        category = unicodedata.category(chr(code))
        if category not in ("Cn", "Co", "Cs", "Cc") or code in (0x09, 0x0A, 0x0C, 0x0D):
            bits[code // 64] |= 1 << (code % 64)
    groups = [len(SCRIPT_GROUPS) - 1] * 256
    for number, (_, rows) in enumerate(SCRIPT_GROUPS):
        for first, last in rows:
            for row in range(first, last + 1):
                groups[row] = number
    return bits, groups


def plane_bitmaps(charmap):
    """For each four-byte plane of EUC-TW, 94 * 94 bits: bit (b3 - 0xA1) * 94
    + (b4 - 0xA1) set when 8E, the plane byte, b3, b4 is assigned."""
    planes = []
    for plane in EUC_TW_PLANES:
        bits = [0] * ((94 * 94 + 63) // 64)
        for row in range(94):
            for cell in range(94):
                if bytes((0x8E, 0xA0 + plane, 0xA1 + row, 0xA1 + cell)) in charmap:
                    index = row * 94 + cell
                    bits[index // 64] |= 1 << (index % 64)
        planes.append(bits)
    return planes


def rows(values, per_line, form, indent="  "):
    """The lines of an array's values, `per_line` to a line."""
    return [indent + " ".join(form(value) + "," for value in values[start:start + per_line])
            for start in range(0, len(values), per_line)]


def write(path):
    table, libc, charmap = pair_table()
    planes = plane_bitmaps(charmap)
    names = ", ".join(name or "euc-tw" for _, name, _ in ENCODINGS)
    lines = [
        "// Generated by core/triage/make_tables.py; do not edit. Sources: Python",
        f"// {platform.python_version()}'s codecs and the C library's iconv (glibc {libc}),"
        " both",
        "// decoding the pair to one character; the EUC-TW charmap of the locales",
        "// (/usr/share/i18n/charmaps/EUC-TW.gz); the Unihan files of unicode-data",
        "// (kFrequency, kGradeLevel, kHanyuPinlu); Python's unicodedata"
        f" ({unicodedata.unidata_version}).",
        "//",
        "// pair_classes[(lead - 0x80) * 256 + trail] is the pair's class, an index",
        f"// of class_entries, whose bits 0-{SPECIAL_BIT - 1} are set where the pair is not one",
        *textwrap.wrap(f"assigned character of {names}; bit {SPECIAL_BIT} where it may open a"
                       " four-byte code of gb18030 or euc-tw;"
                       f" bits {SPECIAL_BIT + 1}-{EXCLUSIVE_SHIFT - 1} where it is a common"
                       " character of BIG5, GB, EUC-KR, EUC-JP, EUC-TW text; bits"
                       f" {EXCLUSIVE_SHIFT}-{EXCLUSIVE_SHIFT + 2}, the family (1 to 5, in that"
                       " order) that alone has it as a character, 0 for none.",
                       width=77, initial_indent="// ", subsequent_indent="// ",
                       break_on_hyphens=False),
    ]
    entries = sorted(set(table))
    if len(entries) > 256:
        sys.exit(f"make_tables: {len(entries)} kinds of pairs do not fit a byte")
    index = {entry: number for number, entry in enumerate(entries)}
    lines.append(f"inline constexpr int pair_class_count = {len(entries)};")
    lines.append("inline constexpr uint32_t class_entries[256] = {")
    lines += rows(entries, 8, lambda value: f"0x{value:06x}")
    lines.append("};")
    lines.append("alignas(64) inline constexpr uint8_t pair_classes[32768] = {")
    lines += rows(table, 24, lambda value: str(index[value]))
    lines.append("};")
    lines.append("")
    lines.append("// The assigned codes of the four-byte planes of euc-tw, in the order of")
    lines.append("// euc_tw_planes: bit row * 94 + cell of each.")
    lines.append("inline constexpr uint8_t euc_tw_planes[] = {"
                 + ", ".join(str(plane) for plane in EUC_TW_PLANES) + "};")
    lines.append(f"inline constexpr uint64_t euc_tw_plane_bits[{len(planes)}][{len(planes[0])}] = {{")
    for bits in planes:
        lines.append("  {")
        lines += rows(bits, 4, lambda word: f"0x{word:016x}", "    ")
        lines.append("  },")
    lines.append("};")
    lines.append("")
    lines.append("// The trail bytes after A4 of the initial, medial and final jamo of a")
    lines.append("// syllable that euc-kr composes after A4 D4: bit (trail - 0xA1) of each.")
    lines.append("inline constexpr uint64_t korean_jamo_bits[3][2] = {")
    for bits in korean_jamo():
        lines.append(f"  {{0x{bits & (2**64 - 1):016x}, 0x{bits >> 64:016x}}},")
    lines.append("};")
    lines.append("")
    bits, groups = unit_tables()
    lines.append("// Bit c % 64 of text_unit_bits[c / 64] is set where the code point c of the")
    lines.append("// basic plane is a character of text; unit_groups[c / 256] is its script")
    lines.append("// group: " + ", ".join(f"{k} {name}" for k, (name, _) in enumerate(SCRIPT_GROUPS))
                 + ".")
    lines.append(f"inline constexpr int unit_group_count = {len(SCRIPT_GROUPS)};")
    lines.append("inline constexpr uint64_t text_unit_bits[1024] = {")
    lines += rows(bits, 4, lambda word: f"0x{word:016x}")
    lines.append("};")
    lines.append("inline constexpr uint8_t unit_groups[256] = {")
    lines += rows(groups, 32, str)
    lines.append("};")
    with open(path, "w", encoding="ascii") as stream:
        stream.write("\n".join(lines) + "\n")


def check(path):
    for source in (CHARMAP, os.path.join(UNIHAN, "Unihan_Readings.txt.bz2")):
        if not os.path.exists(source):
            print(f"make_tables: {source} is missing (install locales and unicode-data)")
            return 77
    import tempfile
    with tempfile.TemporaryDirectory() as scratch:
        fresh = os.path.join(scratch, "assigned_tables.inc")
        write(fresh)
        with open(fresh, encoding="ascii") as made, open(path, encoding="ascii") as kept:
            if made.read() == kept.read():
                return 0
    print(f"make_tables: {path} differs from what its sources give now; run "
          "core/triage/make_tables.py and look at the difference")
    return 1


if __name__ == "__main__":
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assigned_tables.inc")
    if sys.argv[1:] == ["--check"]:
        sys.exit(check(beside))
    write(sys.argv[1] if len(sys.argv) > 1 else beside)
