#!/usr/bin/python3
"""Writes evidence_tables.inc: how plausible each character is as text of
simplified Chinese, traditional Chinese, Japanese, Korean and the Latin
scripts, for the evidence of core/repair/evidence.cpp.

    make_evidence.py [OUTPUT]   (default: evidence_tables.inc beside this file)
    make_evidence.py --check    writes them anew and compares with that file:
                                1 when they differ, 77 when the sources are
                                not the ones the file was written from

The model is one of character classes (letters, Han, kana, Hangul,
punctuation, ...; CLASSES below): the cost in bits of a character after
another is the cost of its class after the other's class plus its cost
within its class, in each language. Both are counted from the training half
of Debian's text of that language (debian_text.py), blended with an even
share of the class's characters for those the text does not have: within
Han and Hangul, by the levels of the national character sets (GB 2312,
BIG5, JIS X 0208, KS X 1001), which rank the common characters first.

Sources: Python's unicodedata (the classes) and codecs (the levels), and
the text of debian_text.py. The file records the Python version and a
digest of each language's text; --check with other sources is skipped.
"""

import math
import os
import platform
import sys
import unicodedata
from collections import Counter
from typing import List, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian_text  # noqa: E402

LANGUAGES = list(debian_text.LANGUAGES)
CLASSES = ["ascii_letter", "ascii_digit", "ascii_space", "ascii_punctuation", "ascii_control",
           "latin_letter", "latin_symbol", "c1_control", "han", "kana", "halfwidth_kana",
           "hangul", "cjk_punctuation", "symbol", "other_letter", "rare"]
K = {name: number for number, name in enumerate(CLASSES)}
TIERS = 4
QUARTERS = 4  # costs are kept in quarter bits
MAX_COST = 255
SEEN_SHARE = 0.8  # of a character's probability from its count, the rest from its tier
TRANSITION_PRIOR = 0.5
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(HERE, "evidence_tables.inc")


def char_class(point: int) -> int:
    if point < 0x80:
        c = chr(point)
        if c.isalpha():
            return K["ascii_letter"]
        if c.isdigit():
            return K["ascii_digit"]
        if c in " \t\n\r\f\v":
            return K["ascii_space"]
        if 0x21 <= point <= 0x7E:
            return K["ascii_punctuation"]
        return K["ascii_control"]
    if point < 0xA0:
        return K["c1_control"]
    c = chr(point)
    category = unicodedata.category(c)
    if point == 0xFFFD or category in ("Cn", "Co", "Cs", "Cc") or (point & 0xFFFE) == 0xFFFE:
        return K["rare"]
    name = unicodedata.name(c, "")
    if name.startswith(("CJK UNIFIED IDEOGRAPH", "CJK COMPATIBILITY IDEOGRAPH")) \
            or point in (0x3005, 0x3007):
        return K["han"]
    if 0x3040 <= point <= 0x30FF or 0x31F0 <= point <= 0x31FF:
        return K["kana"]
    if 0xFF61 <= point <= 0xFF9F:
        return K["halfwidth_kana"]
    if 0xAC00 <= point <= 0xD7A3 or 0x1100 <= point <= 0x11FF or 0x3130 <= point <= 0x318F \
            or 0xA960 <= point <= 0xA97F or 0xD7B0 <= point <= 0xD7FF \
            or 0xFFA0 <= point <= 0xFFDC:
        return K["hangul"]
    if 0x3000 <= point <= 0x303F or 0xFF00 <= point <= 0xFF60 or 0xFFE0 <= point <= 0xFFEE \
            or 0xFE30 <= point <= 0xFE4F:
        return K["cjk_punctuation"]
    if point < 0xC0 or point in (0xD7, 0xF7):
        return K["latin_symbol"]
    if category.startswith("L") and (point < 0x250 or 0x1E00 <= point <= 0x1EFF
                                     or 0x2C60 <= point <= 0x2C7F or 0xA720 <= point <= 0xA7FF
                                     or 0xFB00 <= point <= 0xFB06):
        return K["latin_letter"]
    if category[0] in "PSZN" or category == "Cf":
        return K["symbol"]
    return K["other_letter"]


def level(c: str, codec: str, first: range, second: range) -> int:
    """1 and 2 for the two levels of common characters of a character set
    (by the lead byte of the character's pair), 3 for the rest it has, 0 for
    none: as core/repair/codecs.cpp ranks them."""
    try:
        data = c.encode(codec)
    except UnicodeEncodeError:
        return 0
    if len(data) == 2 and data[0] in first:
        return 1
    if len(data) == 2 and data[0] in second:
        return 2
    return 3 if len(data) >= 2 else 0


def tier(language: str, klass: int, c: str) -> int:
    """The tier of a character within its class, in a language."""
    if klass == K["han"]:
        if language == "zh_hans":
            found = level(c, "gb2312", range(0xB0, 0xD8), range(0xD8, 0xF8))
            return found or (3 if level(c, "gbk", range(0), range(0)) else 0)
        if language == "zh_hant":
            found = level(c, "cp950", range(0xA4, 0xC7), range(0xC9, 0xFA))
            return found or (3 if level(c, "big5hkscs", range(0), range(0)) else 0)
        if language == "ja":
            return level(c, "euc_jp", range(0xB0, 0xD0), range(0xD0, 0xF5))
        if language == "ko":
            return 3 if level(c, "euc_kr", range(0), range(0)) else 0
        return 0
    if klass == K["hangul"] and language == "ko":
        return 1 if level(c, "euc_kr", range(0xB0, 0xC9), range(0)) == 1 else 2
    return 0


def quarter_bits(probability: float) -> int:
    return min(MAX_COST, max(0, round(-math.log2(probability) * QUARTERS)))


def class_ranges() -> list[tuple[int, int]]:
    ranges: "list[tuple[int, int]]" = []
    for point in range(0x110000):
        klass = char_class(point)
        if not ranges or ranges[-1][1] != klass:
            ranges.append((point, klass))
    return ranges


def model(language: str, ranges: "list[tuple[int, int]]") -> Tuple[List[List[int]], List[List[int]], List[Tuple[int, int]]]:
    counts: Counter = Counter()
    transitions = [[0] * len(CLASSES) for _ in CLASSES]
    class_of: "dict[str, int]" = {}

    def klass(c: str) -> int:
        found = class_of.get(c)
        if found is None:
            found = class_of[c] = char_class(ord(c))
        return found

    for _, text in debian_text.texts(language, "training"):
        counts.update(text)
        before = K["ascii_space"]
        for c in text:
            now = klass(c)
            transitions[before][now] += 1
            before = now
    transition_costs = []
    for row in transitions:
        total = sum(row) + TRANSITION_PRIOR * len(row)
        transition_costs.append([quarter_bits((n + TRANSITION_PRIOR) / total) for n in row])
    # Characters and their tiers: the count of each class, the share of each
    # tier in it, and the size of each tier over all of Unicode.
    in_class: "Counter[int]" = Counter()
    in_tier: "Counter[tuple[int, int]]" = Counter()
    for c, n in counts.items():
        if ord(c) >= 0x80:
            k = klass(c)
            in_class[k] += n
            in_tier[(k, tier(language, k, c))] += n
    sizes: "Counter[tuple[int, int]]" = Counter()
    for number, (start, k) in enumerate(ranges):
        end = ranges[number + 1][0] if number + 1 < len(ranges) else 0x110000
        if k in (K["han"], K["hangul"]):
            for point in range(start, end):
                sizes[(k, tier(language, k, chr(point)))] += 1
        else:
            sizes[(k, 0)] += end - start

    def prior(k: int, t: int) -> float:
        share = (in_tier[(k, t)] + 1) / (in_class[k] + TIERS)
        return share / max(sizes[(k, t)], 1)

    tier_costs = [[quarter_bits((1 - SEEN_SHARE) * prior(k, t)) if sizes[(k, t)] else MAX_COST
                   for t in range(TIERS)] for k in range(len(CLASSES))]
    seen = []
    for c, n in sorted(counts.items()):
        point = ord(c)
        if point < 0x80:
            continue
        k = klass(c)
        t = tier(language, k, c)
        probability = SEEN_SHARE * n / in_class[k] + (1 - SEEN_SHARE) * prior(k, t)
        cost = quarter_bits(probability)
        if cost < tier_costs[k][t]:
            seen.append((point, cost))
    return transition_costs, tier_costs, seen


def render() -> str:
    ranges = class_ranges()
    lines = [
        "// Generated by core/repair/make_evidence.py; do not edit. Sources: Python",
        f"// {platform.python_version()}'s unicodedata {unicodedata.unidata_version} and codecs,"
        " and the training half",
        "// of Debian's text (core/repair/debian_text.py), whose digests by language are:",
    ]
    digests = {language: debian_text.digest(language, "training") for language in LANGUAGES}
    lines.append("// sources: python " + platform.python_version() + " "
                 + " ".join(f"{language}={value}" for language, value in digests.items()))
    lines.append("// Costs in quarter bits.")
    lines.append(f"constexpr class_range class_ranges[{len(ranges)}] = {{")
    for start in range(0, len(ranges), 8):
        lines.append("    " + " ".join(f"{{0x{p:X}, {k}}}," for p, k in ranges[start:start + 8]))
    lines.append("};")
    models = [model(language, ranges) for language in LANGUAGES]
    lines.append(f"constexpr uint8_t transition_costs[{len(LANGUAGES)}][{len(CLASSES)}]"
                 f"[{len(CLASSES)}] = {{")
    for language, (transitions, _, _) in zip(LANGUAGES, models):
        lines.append(f"    {{  // {language}")
        lines.extend("        {" + ", ".join(map(str, row)) + "}," for row in transitions)
        lines.append("    },")
    lines.append("};")
    lines.append(f"constexpr uint8_t tier_costs[{len(LANGUAGES)}][{len(CLASSES)}][{TIERS}] = {{")
    for language, (_, tiers, _) in zip(LANGUAGES, models):
        lines.append(f"    {{  // {language}")
        lines.extend("        {" + ", ".join(map(str, row)) + "}," for row in tiers)
        lines.append("    },")
    lines.append("};")
    for language, (_, _, seen) in zip(LANGUAGES, models):
        lines.append(f"constexpr seen_cost seen_{language}[{len(seen)}] = {{")
        for start in range(0, len(seen), 8):
            lines.append("    " + " ".join(f"{{0x{p:X}, {c}}}," for p, c in seen[start:start + 8]))
        lines.append("};")
    return "\n".join(lines) + "\n"


def sources_line(text: str) -> str:
    for line in text.splitlines():
        if line.startswith("// sources: "):
            return line
    return ""


def main() -> int:
    if sys.argv[1:] == ["--check"]:
        try:
            with open(DEFAULT_OUTPUT, encoding="utf-8") as stream:
                kept = stream.read()
        except OSError as error:
            print(f"make_evidence: {error}", file=sys.stderr)
            return 1
        digests = " ".join(f"{language}={debian_text.digest(language, 'training')}"
                           for language in LANGUAGES)
        now = f"// sources: python {platform.python_version()} {digests}"
        if now != sources_line(kept):
            print(f"make_evidence: the sources differ from those of the file:\n  file: "
                  f"{sources_line(kept)}\n  here: {now}", file=sys.stderr)
            return 77
        if render() != kept:
            print("make_evidence: evidence_tables.inc differs from what its sources give",
                  file=sys.stderr)
            return 1
        return 0
    output = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUTPUT
    text = render()
    with open(output + ".new", "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(output + ".new", output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
