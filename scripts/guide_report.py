#!/usr/bin/env python3
"""Makes the screenshot of the corpus report that the guide shows
(docs/report.png): a mixed folder cut from samples/ (BIG5 and GB pieces
of every length, some too short to tell, UTF-8, UTF-16, ASCII, a BIG5 file
with a code that does not go back, one that does not decode, an image),
converted, reported, and the page loaded in headless Chromium.

    scripts/guide_report.py [PNG]      (default: docs/report.png)

It runs the module of this checkout (python/) with the library that
DOUBLE_BYTE_LIBRARY names or the system's; it ends with 77 where there is
no Chromium."""

import codecs
import os
import random
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "scripts"))

import page_screenshot  # noqa: E402


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)


def make_folder(top):
    """The mixed folder, the same bytes on every run."""
    def sample(name):
        with open(os.path.join(REPO, "samples", name), "rb") as stream:
            return stream.read()

    big5, gb = sample("big5.txt").decode("big5"), sample("gb.txt").decode("gb2312")
    rng = random.Random(21)
    for number in range(24):
        text, encoding, folder = rng.choice([(big5, "big5", "taiwan"), (gb, "gb2312", "china")])
        start = rng.randrange(len(text) - 8)
        piece = text[start:start + rng.choice([8, 16, 40, 120, 400])]
        write(os.path.join(top, folder, f"note-{number:02d}.txt"), piece.encode(encoding))
    write(os.path.join(top, "taiwan", "故事.txt"), sample("big5.txt"))
    write(os.path.join(top, "taiwan", "tally.txt"), sample("big5.txt") + b"\xa2\xcc\r\n")
    write(os.path.join(top, "taiwan", "damaged.txt"),
          sample("big5.txt")[:200] + b"\xa1\x3f" + sample("big5.txt")[200:])
    write(os.path.join(top, "china", "散文.txt"), sample("gb.txt"))
    write(os.path.join(top, "converted", "story-utf8.txt"), big5.encode("utf-8"))
    write(os.path.join(top, "converted", "story-utf16.txt"),
          codecs.BOM_UTF16_LE + big5.encode("utf-16-le"))
    write(os.path.join(top, "README"), sample("README"))
    write(os.path.join(top, "scan.png"), b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(range(256)))


def main():
    shot = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(REPO, "docs", "report.png"))
    if not page_screenshot.chromium():
        print("guide_report: no Chromium: install Debian's chromium, or set CHROMIUM",
              file=sys.stderr)
        return page_screenshot.SKIP
    environment = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    with tempfile.TemporaryDirectory(prefix="guide-report-") as work:
        make_folder(os.path.join(work, "mixed"))
        corpus = [sys.executable, "-m", "double_byte.corpus"]
        subprocess.run(corpus + ["convert", "--workers", "1", "--out", "utf8", "mixed"],
                       cwd=work, env=environment, check=False, capture_output=True)
        subprocess.run(corpus + ["report", "utf8/manifest.jsonl", "-o", "report.html"],
                       cwd=work, env=environment, check=True)
        found = page_screenshot.screenshot(os.path.join(work, "report.html"), shot, width=1000)
    if found["problems"]:
        print("guide_report: the page had problems:", *found["problems"], sep="\n  ",
              file=sys.stderr)
        return 1
    print(f"guide_report: {shot} ({found['width']} x {found['height']})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
