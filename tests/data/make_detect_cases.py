#!/usr/bin/env python3
"""Writes detect_cases.txt beside this script, with the profiles read from
detect/profiles.txt.

The expected report lines come from a model of enc_detect of its own: a
plain scan loop, the cosine scores in IEEE double (Python floats) and the
four-decimal rounding half away from zero done by `decimal` on the exact
value of each double. Run it again only to add cases; the output is
deterministic and committed, so the tests need no Python.

detect_cases.txt holds one case per three lines:
    case NAME
    bytes GROUPS    groups of hex digit pairs, each optionally "*N" repeated
    line "TEXT"     the report line up to the file name
"""

import math
import random
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path


def read_profiles(path):
    """The BIG5 and GB weights of lead bytes 0x80..0xFF from the profiles'
    source, in which every lead byte not listed weighs 0 in both."""
    big5, gb = [0] * 128, [0] * 128
    for line in path.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            lead, b, g = line.split()
            big5[int(lead, 16) - 0x80], gb[int(lead, 16) - 0x80] = int(b), int(g)
    return big5, gb


BIG5, GB = read_profiles(Path(__file__).resolve().parents[2] / "detect" / "profiles.txt")
LIMIT = 1000


def scan(data):
    lead = [0] * 128
    trail = [0] * 256
    total = pairs = 0
    stop = False
    i = 0
    while True:
        first = data[i]
        i += 1
        total += 1
        if first >= 0x80 and i < len(data):
            second = data[i]
            i += 1
            total += 1
            pairs += 1
            if lead[first - 0x80] >= LIMIT:
                stop = True
            else:
                lead[first - 0x80] += 1
            if trail[second] >= LIMIT:
                stop = True
            else:
                trail[second] += 1
        if i >= len(data) or stop:
            break
    return total, pairs, lead


def cosine(counts, weights):
    count_sq = sum(c * c for c in counts)
    if count_sq == 0:
        return 0.0
    dot = sum(c * w for c, w in zip(counts, weights))
    weight_sq = sum(w * w for w in weights)
    # Both integers are exact as doubles; the product is below 2^53.
    return float(dot) / math.sqrt(float(weight_sq) * float(count_sq))


def fixed(value):
    text = str(Decimal(value).quantize(Decimal("0.0001"), rounding=ROUND_HALF_UP))
    return text.rjust(8)


def report(data):
    total, pairs, lead = scan(data)
    big5 = cosine(lead, BIG5)
    gb = cosine(lead, GB)
    if big5 >= 0.7 and gb < 0.4:
        verdict = " - BIG5 - "
    elif gb >= 0.7 and big5 < 0.4:
        verdict = " - GB   - "
    else:
        verdict = " - ???  - "
    return f"{total:5d} {pairs:5d}{fixed(pairs / total)} {fixed(big5)}{fixed(gb)}{verdict}"


class Input:
    """Bytes built from groups, kept as groups for a compact notation."""

    def __init__(self):
        self.groups = []

    def add(self, unit, repeat=1):
        self.groups.append((bytes(unit), repeat))
        return self

    def add_random(self, data):
        for start in range(0, len(data), 32):
            self.add(data[start:start + 32])
        return self

    def bytes(self):
        return b"".join(unit * repeat for unit, repeat in self.groups)

    def groups_text(self):
        return " ".join(unit.hex().upper() + (f"*{repeat}" if repeat != 1 else "")
                        for unit, repeat in self.groups)


def text_like(rng, weights, length, single_share):
    """Pairs with leads drawn after `weights`, between runs of ASCII."""
    leads = [0x80 + i for i in range(128)]
    trails = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
    out = bytearray()
    while len(out) < length:
        if rng.random() < single_share:
            out += rng.choice([b" ", b"\r\n", b"a", b"Z", b"1", b",", b"."])
        else:
            out.append(rng.choices(leads, weights)[0])
            out.append(rng.choice(trails))
    return bytes(out)


def cases():
    rng = random.Random(20240521)
    norm_big5 = [w / math.sqrt(sum(x * x for x in BIG5)) for w in BIG5]
    norm_gb = [w / math.sqrt(sum(x * x for x in GB)) for w in GB]

    for n in range(3):
        yield f"big5_text_{n}", Input().add_random(text_like(rng, BIG5, 300 + 400 * n, 0.2))
    for n in range(3):
        yield f"gb_text_{n}", Input().add_random(text_like(rng, GB, 300 + 400 * n, 0.3))
    # Leads after a blend of both profiles: both scores high, or one high
    # and the other at 0.4 or more; undecided either way.
    for share in (0.5, 0.3, 0.7):
        blend = [share * b + (1 - share) * g for b, g in zip(norm_big5, norm_gb)]
        yield f"blend_{int(share * 10)}", Input().add_random(text_like(rng, blend, 3000, 0.0))
    for n in range(2):
        yield f"random_bytes_{n}", Input().add_random(bytes(rng.randrange(256) for _ in range(700)))

    # A share of pairs of an odd number of 32nds lies on a rounding midpoint.
    yield "ratio_five_32nds", Input().add(b"s", 44).add(b"\xB0\xA1\xC1\xA2", 5)
    yield "six_digit_byte_count", Input().add(b"A", 123456).add(b"\xA4\x40")
    # Leads cycle through all 128 values and trails through all 256, so no
    # trail reaches the limit: every lead reaches 1000 and the next pair stops.
    period = bytes(b for i in range(256) for b in (0x80 + i % 128, i))
    yield "six_digit_pair_count", Input().add(period, 501)
    yield "stop_leaves_the_rest_unread", Input().add(b"\xB0\xA1", 1001).add(b"\xC9\xA1", 50).add(b"x", 9)
    yield "trail_stop_with_many_leads", Input().add(bytes(b for lead in range(0xA1, 0xC7)
                                                          for b in (lead, 0x40)), 28)
    yield "lead_stop_with_many_trails", Input().add(bytes(b for t in range(0x40, 0x7F)
                                                          for b in (0xCA, t)), 17)
    # The first read block of the program holds 262144 bytes: a pair across
    # its end, and a lone lead byte as its last and as the next block's first.
    yield "pair_across_block_end", Input().add(b"a", 262143).add(b"\xA4\x40").add(b"b", 3)
    yield "lone_lead_ends_first_block", Input().add(b"a", 262143).add(b"\xA4")
    yield "lone_lead_starts_second_block", Input().add(b"a", 262144).add(b"\xCF")
    yield "control_bytes_are_data", Input().add(b"\x1A\x00\r\n\xA1\x1A\xBC\x00\x1A")
    yield "only_lead_bytes", Input().add(b"\xD3", 9)


def main():
    here = Path(__file__).resolve().parent
    lines = ["# Generated by make_detect_cases.py; see there for the format."]
    for name, data in cases():
        lines += [f"case {name}", f"bytes {data.groups_text()}", f'line "{report(data.bytes())}"']
    (here / "detect_cases.txt").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
