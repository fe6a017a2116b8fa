#!/usr/bin/python3
"""Writes assigned_tables.inc: which byte pairs each double-byte encoding
assigns, and which pairs are the common characters of each family's
language, for the triage scan.

    make_tables.py [OUTPUT]     (default: assigned_tables.inc beside this file)
    make_tables.py --check      writes them anew and compares with that file:
                                1 when they differ, 77 when a source is missing

Sources, all installed on the system that runs it:
  - Python's codecs (this interpreter, /usr/bin/python3) and the C
    library's iconv (libc6, through ctypes): a pair is assigned in an
    encoding when both decode it to one character, so that a name the
    triage gives decodes the input with either tool;
  - the EUC-TW charmap of the C library's locales
    (/usr/share/i18n/charmaps/EUC-TW.gz): Python has no EUC-TW codec;
  - the Unicode character database's Unihan files (unicode-data,
    /usr/share/unicode): kFrequency and kGradeLevel for the common
    traditional characters, kHanyuPinlu for the common simplified ones.
A test runs this script again and compares its output with the file.
"""

import bz2
import ctypes
import gzip
import os
import platform
import re
import sys

ENCODINGS = [  # bit, Python name, iconv name
    (0, "big5", "BIG5"), (1, "cp950", "CP950"), (2, "big5hkscs", "BIG5-HKSCS"),
    (3, "gb2312", "GB2312"), (4, "gbk", "GBK"), (5, "gb18030", "GB18030"),
    (6, "euc_kr", "EUC-KR"), (7, "cp949", "CP949"), (8, "euc_jp", "EUC-JP"),
]
EUC_TW_BIT = 9
SPECIAL_BIT = 10
COMMON_BITS = {"BIG5": 11, "GB": 12, "EUC-KR": 13, "EUC-JP": 14, "EUC-TW": 15}
CHARMAP = "/usr/share/i18n/charmaps/EUC-TW.gz"
UNIHAN = "/usr/share/unicode"
# The four-byte planes of EUC-TW that the charmap has (8E A2..A7 and 8E AF).
EUC_TW_PLANES = [2, 3, 4, 5, 6, 7, 15]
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
    return text if text is not None and len(text) == 1 else None


def python_decode(data, name):
    try:
        return one_character(data.decode(name))
    except UnicodeDecodeError:
        return None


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
    decoders = [(bit, python, iconv.decoder(name)) for bit, python, name in ENCODINGS]
    charmap = euc_tw_charmap()
    common = common_sets()
    table = []
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            pair = bytes((lead, trail))
            entry = 0
            text = {}
            for bit, python, decode in decoders:
                character = python_decode(pair, python)
                if character is None or one_character(decode(pair)) is None:
                    entry |= 1 << bit
                else:
                    text[python] = character
            tw = charmap.get(pair)
            if tw is None:
                entry |= 1 << EUC_TW_BIT
            if 0x30 <= trail <= 0x39 and 0x81 <= lead <= 0xFE or \
                    lead == 0x8E and 0xA1 <= trail <= 0xB0:
                entry |= 1 << SPECIAL_BIT
            readings = {"BIG5": text.get("big5hkscs") or text.get("cp950"),
                        "GB": text.get("gb18030"), "EUC-KR": text.get("euc_kr"),
                        "EUC-JP": text.get("euc_jp"), "EUC-TW": tw}
            for family, bit in COMMON_BITS.items():
                if readings[family] is not None and readings[family] in common[family]:
                    entry |= 1 << bit
            table.append(entry)
    return table, iconv.version(), charmap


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


def write(path):
    table, libc, charmap = pair_table()
    planes = plane_bitmaps(charmap)
    lines = [
        "// Generated by core/triage/make_tables.py; do not edit. Sources: Python",
        f"// {platform.python_version()}'s codecs and the C library's iconv (glibc {libc}),"
        " both",
        "// decoding the pair to one character; the EUC-TW charmap of the locales",
        "// (/usr/share/i18n/charmaps/EUC-TW.gz); the Unihan files of unicode-data",
        "// (kFrequency, kGradeLevel, kHanyuPinlu).",
        "//",
        "// pair_classes[(lead - 0x80) * 256 + trail] is the pair's class, an index",
        "// of class_entries, whose bits 0-9 are set where the pair is not one",
        "// assigned character of big5, cp950, big5hkscs, gb2312, gbk, gb18030,",
        "// euc-kr, cp949, euc-jp, euc-tw; bit 10 where it may open a four-byte code",
        "// of gb18030 or euc-tw; bits 11-15 where it is a common character of BIG5,",
        "// GB, EUC-KR, EUC-JP, EUC-TW text.",
    ]
    entries = sorted(set(table))
    if len(entries) > 256:
        sys.exit(f"make_tables: {len(entries)} kinds of pairs do not fit a byte")
    index = {entry: number for number, entry in enumerate(entries)}
    lines.append(f"inline constexpr int pair_class_count = {len(entries)};")
    lines.append("inline constexpr uint16_t class_entries[256] = {")
    for start in range(0, len(entries), 12):
        lines.append("  " + " ".join(f"0x{value:04x}," for value in entries[start:start + 12]))
    lines.append("};")
    lines.append("alignas(64) inline constexpr uint8_t pair_classes[32768] = {")
    for start in range(0, len(table), 24):
        lines.append("  " + " ".join(f"{index[value]}," for value in table[start:start + 24]))
    lines.append("};")
    lines.append("")
    lines.append("// The assigned codes of the four-byte planes of euc-tw, in the order of")
    lines.append("// euc_tw_planes: bit row * 94 + cell of each.")
    lines.append("inline constexpr uint8_t euc_tw_planes[] = {"
                 + ", ".join(str(plane) for plane in EUC_TW_PLANES) + "};")
    lines.append(f"inline constexpr uint64_t euc_tw_plane_bits[{len(planes)}][{len(planes[0])}] = {{")
    for bits in planes:
        lines.append("  {")
        for start in range(0, len(bits), 4):
            lines.append("    " + " ".join(f"0x{word:016x}," for word in bits[start:start + 4]))
        lines.append("  },")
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
