#!/usr/bin/env python3
"""Writes the benchmark inputs into a directory, the same bytes on every run.

    make_inputs.py DIR [SIZE_MB]

DIR/big5.txt   traditional Chinese text in BIG5: characters drawn with a
               Zipf-like frequency from the common block, a few from the
               rare block, full-width punctuation, some ASCII (numbers,
               Latin words, blanks), CR LF line ends, blank lines between
               paragraphs
DIR/gb.txt     the same kind of text in GB2312
DIR/ascii.txt  English-like ASCII text with about one BIG5 character per
               64 KiB, few enough that no counter of enc_detect reaches its
               limit, so the whole file is scanned
DIR/b5_stand.txt  a table of 300 entries: 250 variants that occur in
               big5.txt (the six of samples/b5_stand.txt among them), 50
               that never occur

Only the standard library is used; each file is built from one seeded
random generator.
"""

import os
import random
import sys


def big5_characters(first_lead, last_lead):
    """Every pair of the BIG5 block that Python's codec decodes."""
    trails = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
    found = []
    for lead in range(first_lead, last_lead + 1):
        for trail in trails:
            pair = bytes((lead, trail))
            try:
                pair.decode("big5")
            except UnicodeDecodeError:
                continue
            found.append(pair)
    return found


def gb_characters(first_lead, last_lead):
    found = []
    for lead in range(first_lead, last_lead + 1):
        for trail in range(0xA1, 0xFF):
            pair = bytes((lead, trail))
            try:
                pair.decode("gb2312")
            except UnicodeDecodeError:
                continue
            found.append(pair)
    return found


def zipf_weights(count, offset=10.0):
    return [1.0 / (rank + offset) for rank in range(count)]


def cumulative(weights):
    total = 0.0
    sums = []
    for weight in weights:
        total += weight
        sums.append(total)
    return sums


LATIN = [b"DOS", b"BIG5", b"GB", b"Unicode", b"ISBN", b"PC", b"OK", b"CD-ROM", b"Windows",
         b"IBM", b"Email", b"http://", b"A", b"B", b"C", b"No."]


def whole_lines(text, size):
    """The first `size` bytes, ending with the last whole line in them and
    blanks before its line end, so that no character is cut."""
    cut = text.rfind(b"\r\n", 0, size - 1)
    return bytes(text[:cut]) + b" " * (size - cut - 2) + b"\r\n"


# How often GB text uses each lead byte 0xB0..0xD7 of the level-1 block,
# relative: that block is in pinyin order, so its rows differ widely.
GB_LEAD_SHAPE = [63, 175, 168, 129, 105, 260, 144, 189, 141, 200, 144, 241, 389, 242, 82, 91,
                 94, 238, 51, 47, 115, 6, 100, 77, 151, 128, 234, 145, 129, 79, 134, 304,
                 209, 95, 197, 261, 129, 28, 208, 192]


def chinese_text(rng, size, common, rare, punctuation, lead_shape=None, zipf_offset=10.0,
                 line_end=b"\r\n"):
    """Text of `size` bytes: lines of sentences, each sentence a run of
    characters closed by punctuation, with an ASCII fragment now and then.
    `lead_shape` weighs the common characters by their lead byte."""
    # Frequency ranks loosely follow the code order, as characters with few
    # strokes, which the blocks put first, tend to be the frequent ones.
    keys = [index * rng.uniform(0.1, 1.9) for index in range(len(common))]
    order = [pair for _, pair in sorted(zip(keys, common))]
    pool = order + rare
    weights = zipf_weights(len(order), zipf_offset)
    if lead_shape is not None:
        first_lead = min(pair[0] for pair in order)
        weights = [w * lead_shape[pair[0] - first_lead] for w, pair in zip(weights, order)]
    common_total = sum(weights)
    # The rare block takes about 2% of the characters.
    weights += [common_total * 0.02 / len(rare)] * len(rare)
    sums = cumulative(weights)
    comma, full_stop, pause, open_quote, close_quote, colon = punctuation

    out = bytearray()
    while len(out) < size:
        block = rng.choices(pool, cum_weights=sums, k=200_000)
        position = 0
        while position < len(block):
            line = bytearray()
            line_length = rng.randint(18, 38)  # characters per line
            while line_length > 0 and position < len(block):
                run = min(rng.randint(3, 14), line_length)
                if rng.random() < 0.06:
                    line += open_quote
                line += b"".join(block[position:position + run])
                position += run
                line_length -= run
                pick = rng.random()
                if pick < 0.08:
                    # an ASCII fragment: a number or a Latin word between blanks
                    if rng.random() < 0.5:
                        line += b" " + str(rng.randint(1, 2030)).encode() + b" "
                    else:
                        line += b" " + rng.choice(LATIN) + b" "
                elif pick < 0.5:
                    line += comma
                elif pick < 0.6:
                    line += pause
                elif pick < 0.65:
                    line += colon + open_quote
                elif pick < 0.7:
                    line += close_quote + full_stop
                else:
                    line += full_stop
            out += line + line_end
            if rng.random() < 0.1:
                out += line_end
    return whole_lines(out, size)


WORDS = (b"the of and to in is that it was for on are as with his they at be this from "
         b"have or by one had not but what all were when we there can an your which their "
         b"said if do will each about how up out them then she many some so these would "
         b"other into has more her two like him see time could no make than first been its "
         b"who now people my made over did down only way find use may water long little "
         b"very after words called just where most know file text encoding character byte "
         b"table output input program system record index archive chapter section page").split()


def ascii_text(rng, size, double_bytes, double_byte_every):
    out = bytearray()
    sums = cumulative(zipf_weights(len(WORDS), offset=2.0))
    next_double = rng.randint(1, 2 * double_byte_every)
    while len(out) < size:
        words = rng.choices(WORDS, cum_weights=sums, k=100_000)
        position = 0
        while position < len(words):
            count = rng.randint(6, 16)
            line = b" ".join(words[position:position + count])
            position += count
            if rng.random() < 0.3:
                line += b","
            if rng.random() < 0.2:
                line = line[:1].upper() + line[1:] + b"."
            if len(out) + len(line) >= next_double:
                line += b" " + rng.choice(double_bytes)
                next_double += rng.randint(1, 2 * double_byte_every)
            out += line + b"\r\n"
    return whole_lines(out, size)


# The six real variant pairs of samples/b5_stand.txt.
SAMPLE_ENTRIES = [bytes.fromhex(h) for h in (
    "bcdb20b9c4", "b67e20b6a2", "f9d220b2ca", "b5da20b167", "bae720add3", "b2e520ae42")]


def table(rng, common, absent):
    """300 entries: 250 variants among the characters of big5.txt and the 50
    `absent` ones, which it never holds."""
    taken = {entry[:2] for entry in SAMPLE_ENTRIES}
    present = [pair for pair in common[300:] if pair not in taken]
    variants = rng.sample(present, 250 - len(SAMPLE_ENTRIES))
    lines = [b"Benchmark table: variant form, a blank, standard form.", b"^$^"]
    lines += SAMPLE_ENTRIES
    for variant in variants + absent:
        lines.append(variant + b" " + rng.choice(common) + b" bench")
    return b"\r\n".join(lines) + b"\r\n"


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    directory = sys.argv[1]
    size = int(sys.argv[2]) * 1_000_000 if len(sys.argv) == 3 else 200_000_000
    os.makedirs(directory, exist_ok=True)

    big5_common = big5_characters(0xA4, 0xC6)
    big5_rare = big5_characters(0xC9, 0xF9)
    big5_punctuation = tuple(bytes.fromhex(h) for h in ("a141", "a143", "a142", "a175", "a176",
                                                        "a147"))
    gb_common = gb_characters(0xB0, 0xD7)
    gb_rare = gb_characters(0xD8, 0xF7)
    gb_punctuation = tuple(bytes.fromhex(h) for h in ("a3ac", "a1a3", "a1a2", "a1b0", "a1b1",
                                                      "a3ba"))

    samples = {entry[:2] for entry in SAMPLE_ENTRIES}
    absent = random.Random(50).sample([p for p in big5_rare if p not in samples], 50)
    big5_rare_in_text = [pair for pair in big5_rare if pair not in set(absent)]

    outputs = {
        "big5.txt": lambda: chinese_text(random.Random(5), size, big5_common, big5_rare_in_text,
                                         big5_punctuation),
        "gb.txt": lambda: chinese_text(random.Random(2312), size, gb_common, gb_rare,
                                       gb_punctuation, GB_LEAD_SHAPE, 100.0),
        "ascii.txt": lambda: ascii_text(random.Random(128), size, big5_common, 64 * 1024),
        "b5_stand.txt": lambda: table(random.Random(300), big5_common, absent),
    }
    for name, make in outputs.items():
        path = os.path.join(directory, name)
        with open(path + ".part", "wb") as file:
            file.write(make())
        os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
