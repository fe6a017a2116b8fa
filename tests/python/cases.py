"""Generated cases for the module's tests, from a seeded generator: tables
with headers, marker lines, entries of every length and line ends of both
kinds; inputs of single bytes, listed pairs, other pairs and lone lead
bytes; and the inputs of tests/data/detect_cases.txt."""

import os
import random

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data")

# Every byte but CR and Ctrl-Z, which end a table's line or its text.
_LINE_BYTES = [b for b in range(256) if b not in (0x0D, 0x1A)]


def random_pairs(rng):
    """One to six pairs for a table's variants, a few with "?" as trail byte."""
    return [bytes([rng.randrange(0x80, 0x100),
                   0x3F if rng.random() < 0.1 else rng.choice(_LINE_BYTES)])
            for _ in range(rng.randrange(1, 7))]


def random_table(rng, pairs):
    """A table file; one in ten has no marker line, one in thirty about 300
    entries (more than 300 in some)."""
    lines = [b" ^$^" if rng.random() < 0.2 else b"header line" for _ in range(rng.randrange(3))]
    if rng.random() < 0.9:
        lines.append(b"^$^")
    count = rng.randrange(298, 303) if rng.random() < 0.03 else rng.randrange(12)
    for _ in range(count):
        if rng.random() < 0.85:
            standard = bytes(rng.choice(_LINE_BYTES) for _ in range(rng.choice([2, 2, 2, 0, 1])))
            line = rng.choice(pairs) + bytes([rng.choice(_LINE_BYTES)]) + standard
            if rng.random() < 0.3:
                line += b" remark\n"
        else:
            line = bytes(rng.choice(_LINE_BYTES) for _ in range(rng.randrange(5)))
        lines.append(line)
    ends = [b"\r\n" if rng.random() < 0.8 else b"\r" for _ in lines]
    text = b"".join(line + end for line, end in zip(lines, ends))
    if lines and rng.random() < 0.3:
        text = text[:-len(ends[-1])]
    if rng.random() < 0.1:
        text += b"\x1aab cd\r\n"
    return text


def random_input(rng, pairs, length=None):
    """Single bytes, listed pairs, other pairs, and now and then a lone lead
    byte at the end; one in five of 1000 to 4000 bytes, the others below 300."""
    if length is None:
        length = rng.randrange(1000, 4000) if rng.random() < 0.2 else rng.randrange(300)
    parts = []
    size = 0
    while size < length:
        pick = rng.randrange(10)
        if pick < 4:
            part = rng.choice(pairs)
        elif pick < 7:
            part = bytes([rng.randrange(0x80)])
        else:
            part = bytes([rng.randrange(256)])
        parts.append(part)
        size += len(part)
    if rng.random() < 0.2:
        parts.append(bytes([rng.randrange(0x80, 0x100)]))
    return b"".join(parts)


def generated(seed, count):
    """`count` (table, input) cases."""
    rng = random.Random(seed)
    for _ in range(count):
        pairs = random_pairs(rng)
        yield random_table(rng, pairs), random_input(rng, pairs)


def _from_groups(text):
    """Hex digit pairs in groups, each optionally "*N" repeated."""
    data = bytearray()
    for group in text.split():
        digits, _, repeat = group.partition("*")
        data += bytes.fromhex(digits) * int(repeat or 1)
    return bytes(data)


def detect_case_inputs():
    """The inputs of the cases of detect_cases.txt."""
    with open(os.path.join(DATA, "detect_cases.txt"), encoding="ascii") as stream:
        for line in stream:
            if line.startswith("bytes "):
                yield _from_groups(line[6:])


def pairs_not_back(encoding, _found={}):
    """The pairs of `encoding` that decode but do not encode back to
    themselves (big5: 0xA1FE, 0xA240, 0xA2CC, 0xA2CE), by Python's codec."""
    if encoding not in _found:
        pairs = []
        for lead in range(0x81, 0xFF):
            for trail in range(0x40, 0xFF):
                pair = bytes((lead, trail))
                try:
                    back = pair.decode(encoding).encode(encoding)
                except UnicodeError:
                    continue
                if back != pair:
                    pairs.append(pair)
        _found[encoding] = tuple(pairs)
    return _found[encoding]
