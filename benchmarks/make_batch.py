#!/usr/bin/env python3
"""Writes the small files of the batch benchmark, the same bytes on every run.

    make_batch.py DIR COUNT

DIR/batch/NNNNN.txt  COUNT files of 300 to 6,000 bytes, cut at line ends out
               of DIR/big5.txt (six in ten), DIR/gb.txt (three in ten) and
               DIR/ascii.txt (one in ten), which make_inputs.py made; in
               directories of 1,000 files each
"""

import os
import random
import sys


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(10)
    sources = []
    for name, weight in (("big5", 6), ("gb", 3), ("ascii", 1)):
        with open(os.path.join(directory, f"{name}.txt"), "rb") as file:
            # The first 20 MB are enough to cut from.
            sources += [file.read(20_000_000)] * weight
    for n in range(count):
        text = rng.choice(sources)
        size = int(300 * (20 ** rng.random()))  # 300 to 6,000, more small than large
        start = text.find(b"\r\n", rng.randrange(len(text) - 2 * size)) + 2
        end = text.find(b"\r\n", start + size) + 2
        folder = os.path.join(directory, "batch", f"{n // 1000:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{n:05d}.txt"), "wb") as file:
            file.write(text[start:end])


if __name__ == "__main__":
    main()
