#!/usr/bin/python3
"""Writes codec_tables.inc: how Python's codecs decode every byte sequence of
the encodings that repair undoes, for the decoders and encoders of
core/repair/codecs.cpp.

    make_codecs.py OUTPUT        writes the tables (the build does, when it
                                 is configured), unless OUTPUT holds them
    make_codecs.py --list        lists every sequence that each codec decodes
                                 ("D CODEC BYTES POINTS", in hexadecimal) and
                                 the bytes each text encodes back to ("E
                                 CODEC POINTS BYTES"), from the codecs alone,
                                 for the test that reads the tables back

The one source is the codecs of this interpreter (/usr/bin/python3, the one
the module runs under): every byte and every pair from a byte 0x80 up is
decoded on its own, gb18030's four-byte sequences and euc_jp's three-byte
ones too. The encoders are the decoders inverted (a text that a codec made
encodes back to the bytes it came from); where two sequences decode to the
same character, the one that Python's encoder gives is the one kept. The
script also checks what the decoders take for granted, and fails where the
codecs break it: bytes below 0x80 are themselves, a pair's trail byte is
0x40 or above, a sequence decodes to one character (or, in big5hkscs, one of
a few listed pairs of two).
"""

import functools
import os
import platform
import sys
from typing import Dict, Iterator, List, NoReturn, Optional, Tuple

# The order of repair::codec after utf8 and latin1, which need no table.
TABLED = ["gbk", "gb18030", "gb2312", "cp950", "big5hkscs", "shift_jis", "euc_jp", "euc_kr",
          "cp1252"]
SINGLE_BYTE = {"cp1252"}
INVALID = 0xFFFFFFFF
LEAD = 0xFFFFFFFE
FIRST_TRAIL = 0x40
DIGITS = range(0x30, 0x3A)
# cp1252's five bytes without a character, which Windows reads as the C1
# controls of the same number: encoded back to themselves.
CP1252_HOLES = [0x81, 0x8D, 0x8F, 0x90, 0x9D]


def fail(message: str) -> NoReturn:
    sys.exit(f"make_codecs: {message}")


def decoded(data: bytes, codec: str) -> Optional[str]:
    try:
        return data.decode(codec)
    except UnicodeDecodeError:
        return None


def encoded(text: str, codec: str) -> Optional[bytes]:
    try:
        return text.encode(codec)
    except UnicodeEncodeError:
        return None


class Tables:
    def __init__(self, codec: str) -> None:
        self.codec = codec
        self.single: List[int] = []
        self.pairs: Dict[Tuple[int, int], str] = {}  # (lead, trail) -> one or two code points
        for byte in range(256):
            text = decoded(bytes([byte]), codec)
            if byte < 0x80 and text != chr(byte):
                fail(f"{codec} does not decode byte {byte:02X} as itself")
            self.single.append(ord(text) if text is not None and len(text) == 1 else INVALID)
        if codec in SINGLE_BYTE:
            return
        for lead in range(0x80, 0x100):
            if self.single[lead] != INVALID:
                continue
            for trail in range(0x100):
                text = decoded(bytes([lead, trail]), codec)
                if text is None:
                    continue
                if trail < FIRST_TRAIL:
                    fail(f"{codec} decodes the pair {lead:02X}{trail:02X}")
                if len(text) != 1 and not (codec == "big5hkscs" and len(text) == 2):
                    fail(f"{codec} decodes {lead:02X}{trail:02X} to {len(text)} characters")
                self.pairs[(lead, trail)] = text
            if any(key[0] == lead for key in self.pairs) or self.longer(lead):
                self.single[lead] = LEAD

    def longer(self, lead: int) -> bool:
        if self.codec == "gb18030":
            return 0x81 <= lead <= 0xFE
        return self.codec == "euc_jp" and lead == 0x8F

    def sequences(self) -> Iterator[Tuple[bytes, str]]:
        """(bytes, text) of every sequence that decodes, shortest first."""
        for byte, value in enumerate(self.single):
            if value not in (INVALID, LEAD):
                yield bytes([byte]), chr(value)
        for (lead, trail), text in sorted(self.pairs.items()):
            yield bytes([lead, trail]), text
        if self.codec == "euc_jp":
            for index, point in enumerate(euc_jp_triples()):
                if point:
                    yield bytes([0x8F, 0xA1 + index // 94, 0xA1 + index % 94]), chr(point)


def gb18030_four_bytes() -> List[List[int]]:
    """The four-byte sequences of the Basic Multilingual Plane as runs of
    (index, first code point, length): sequence 81 30 81 30 has index 0, and
    each next sequence (last byte first, 30..39, 81..FE, 30..39, 81..) the
    next index. The supplementary planes follow from 90 30 81 30, U+10000, by
    the same count; the script checks that."""
    runs: List[List[int]] = []
    index = 0
    for b1 in range(0x81, 0x85):
        for b2 in DIGITS:
            for b3 in range(0x81, 0xFF):
                for b4 in DIGITS:
                    text = decoded(bytes([b1, b2, b3, b4]), "gb18030")
                    if text is not None:
                        if len(text) != 1 or ord(text) > 0xFFFF:
                            fail(f"gb18030 decodes {b1:02X}{b2:02X}{b3:02X}{b4:02X} to {text!r}")
                        point = ord(text)
                        if runs and runs[-1][0] + runs[-1][2] == index \
                                and runs[-1][1] + runs[-1][2] == point:
                            runs[-1][2] += 1
                        else:
                            runs.append([index, point, 1])
                    index += 1
    for before, after in zip(runs, runs[1:]):
        if after[1] < before[1] + before[2]:
            fail("gb18030's four-byte sequences are not in code point order")
    for point in [0x10000, 0x10001, 0x1F600, 0x20000, 0x2A6D6, 0x10FFFF]:
        offset = point - 0x10000
        digits = []
        for radix in (10, 126, 10):
            digits.append(offset % radix)
            offset //= radix
        sequence = bytes([0x90 + offset, 0x30 + digits[2], 0x81 + digits[1], 0x30 + digits[0]])
        if decoded(sequence, "gb18030") != chr(point):
            fail(f"gb18030 does not decode {sequence.hex()} to U+{point:04X}")
    return runs


@functools.lru_cache(maxsize=None)
def euc_jp_triples() -> List[int]:
    """8F, row byte, cell byte: JIS X 0212, 94 x 94, 0 where none."""
    values = []
    for row in range(0xA1, 0xFF):
        for cell in range(0xA1, 0xFF):
            text = decoded(bytes([0x8F, row, cell]), "euc_jp")
            if text is not None and (len(text) != 1 or ord(text) > 0xFFFF):
                fail(f"euc_jp decodes 8F{row:02X}{cell:02X} to {text!r}")
            values.append(ord(text) if text else 0)
    return values


def numbers(values: List[int], per_line: int = 16, width: int = 0) -> str:
    lines = []
    for start in range(0, len(values), per_line):
        part = values[start:start + per_line]
        lines.append("    " + ", ".join(f"0x{v:0{width}X}" for v in part) + ",")
    return "\n".join(lines)


def write(path: str) -> None:
    tables = {codec: Tables(codec) for codec in TABLED}
    extras = []  # (first, second) code points of pair values that a u16 cannot hold
    out = [
        f"// Generated by core/repair/make_codecs.py from Python {platform.python_version()}'s"
        " codecs; do not edit.",
        "// Singles: the code point of each byte, kInvalid, or kLead where a longer",
        "// sequence starts. Pairs: lead 0x80..0xFF by trail 0x40..0xFF, 0 for none,",
        "// 0xD800 + n for extra n (a code point above U+FFFF, or two).",
        "",
    ]
    for codec, table in tables.items():
        name = codec.replace("-", "_")
        out.append(f"constexpr uint32_t {name}_single[256] = {{")
        out.append(numbers(table.single, 8, 8))
        out.append("};")
        if codec in SINGLE_BYTE:
            continue
        pairs = []
        for lead in range(0x80, 0x100):
            for trail in range(FIRST_TRAIL, 0x100):
                text = table.pairs.get((lead, trail))
                if text is None:
                    pairs.append(0)
                elif len(text) == 1 and ord(text) <= 0xFFFF:
                    if 0xD800 <= ord(text) < 0xE000:
                        fail(f"{codec} decodes {lead:02X}{trail:02X} to a surrogate")
                    pairs.append(ord(text))
                else:
                    extras.append((ord(text[0]), ord(text[1]) if len(text) == 2 else 0))
                    pairs.append(0xD800 + len(extras) - 1)
        out.append(f"constexpr uint16_t {name}_pairs[128 * 192] = {{")
        out.append(numbers(pairs, 16, 4))
        out.append("};")
    if len(extras) > 0x800:
        fail("too many extra pair values")
    out.append(f"constexpr uint32_t pair_extras[{len(extras)}][2] = {{")
    out.extend(f"    {{0x{a:X}, 0x{b:X}}}," for a, b in extras)
    out.append("};")

    runs = gb18030_four_bytes()
    out.append(f"constexpr four_byte_run gb18030_runs[{len(runs)}] = {{")
    out.extend(f"    {{{index}, 0x{point:04X}, {length}}}," for index, point, length in runs)
    out.append("};")
    out.append("constexpr uint16_t euc_jp_triples[94 * 94] = {")
    out.append(numbers(euc_jp_triples(), 16, 4))
    out.append("};")

    # Where several sequences decode to one character, the inverse keeps the
    # first in byte order; these are the ones Python's encoder gives instead.
    preferred: List[Tuple[int, int, bytes]] = []
    pages: List[int] = []
    for number, (codec, table) in enumerate(tables.items()):
        seen: Dict[str, List[bytes]] = {}
        for data, text in table.sequences():
            seen.setdefault(text, []).append(data)
        for text, found in sorted(seen.items()):
            if len(found) > 1:
                given = encoded(text, codec)
                if given is not None and given in found and given != found[0]:
                    preferred.append((number, ord(text[0]), given))
        # The 256-code-point pages that the inverse needs.
        used = {ord(text[0]) >> 8 for text in seen if len(text) == 1}
        if codec == "cp1252":
            used |= {0}
        pages.append(len(used))
    out.append(f"constexpr preferred_sequence preferred[{max(len(preferred), 1)}] = {{")
    out.extend(f"    {{0x{p:04X}, 0x{int.from_bytes(d, 'big'):X}, {n}, {len(d)}}},"
               for n, p, d in preferred)
    if not preferred:
        out.append("    {0, 0, 0, 0},")
    out.append("};")
    out.append(f"constexpr size_t preferred_count = {len(preferred)};")
    out.append(f"constexpr uint16_t inverse_pages[{len(pages)}] = {{"
               + ", ".join(map(str, pages)) + "};")
    out.append(f"constexpr uint8_t cp1252_holes[{len(CP1252_HOLES)}] = {{"
               + ", ".join(f"0x{b:02X}" for b in CP1252_HOLES) + "};")
    text = "\n".join(out) + "\n"
    if os.path.exists(path):
        with open(path, encoding="utf-8") as stream:
            if stream.read() == text:
                return
    with open(path + ".new", "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(path + ".new", path)


def listing() -> Iterator[str]:
    def points(text: str) -> str:
        return ",".join(f"{ord(c):X}" for c in text)

    for codec in TABLED:
        table = Tables(codec)
        found: Dict[str, List[bytes]] = {}
        for data, text in table.sequences():
            yield f"D {codec} {data.hex()} {points(text)}"
            found.setdefault(text, []).append(data)
        for text, sequences in sorted(found.items()):
            given = encoded(text, codec)
            chosen = given if given in sequences else sequences[0]
            yield f"E {codec} {points(text)} {chosen.hex()}"
        if codec == "cp1252":
            for byte in CP1252_HOLES:
                yield f"E cp1252 {byte:X} {byte:02x}"
    for b1 in range(0x81, 0x85):
        for b2 in DIGITS:
            for b3 in range(0x81, 0xFF):
                for b4 in DIGITS:
                    data = bytes([b1, b2, b3, b4])
                    text = decoded(data, "gb18030")
                    if text is not None:
                        yield f"D gb18030 {data.hex()} {points(text)}"
                        yield f"E gb18030 {points(text)} {data.hex()}"
    for point in [0x10000, 0x1F600, 0x20000, 0x2A6D6, 0x10FFFF]:
        data = chr(point).encode("gb18030")
        yield f"D gb18030 {data.hex()} {point:X}"
        yield f"E gb18030 {point:X} {data.hex()}"


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        for line in listing():
            print(line)
        sys.exit(0)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write(sys.argv[1])
