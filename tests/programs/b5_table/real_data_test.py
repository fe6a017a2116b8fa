#!/usr/bin/env python3
"""b5_table on Debian's own variant data (opencc and unicode-data): on the
sample text, then b5_norm with that table; and on every BIG5 character.
Exits with 77, which ctest counts as skipped, when the data are not
installed."""

import bz2
import os
import shutil
import subprocess
import sys

import table_support
from table_support import ScratchTest, normalized, paths, run, table_lines

UNIHAN_BIG5 = "/usr/share/unicode/Unihan_OtherMappings.txt.bz2"
NEEDED = {
    "/usr/share/opencc/TWVariants.ocd2": "opencc",
    "/usr/share/opencc/HKVariants.ocd2": "opencc",
    "/usr/share/unicode/Unihan_Variants.txt.bz2": "unicode-data",
    UNIHAN_BIG5: "unicode-data",
    "/usr/share/unicode/Unihan_Readings.txt.bz2": "unicode-data",
}
SKIPPED = 77


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                          capture_output=True, text=True, check=True).stdout


# Characters that Taiwan text writes in its own right, which the simplified
# form merged with another (週 周, 准 準, 曆 歷, 于 於, 冑 胄 ...): --fold pairs
# them, the default never does. And pairs of OpenCC's TWVariants that the
# default keeps.
MERGED = "週准曆于慾蹟崙饑倖弔熏冑"
DIRECT = {"喫": "吃", "纔": "才", "污": "汙", "癡": "痴", "脣": "唇", "檐": "簷", "泄": "洩",
          "祕": "秘"}


class RealData(ScratchTest):
    def test_tables_for_the_sample_text(self):
        text = sample_text()
        self.write("big5.txt", text)
        for args in (["--standard", "tw"], ["--standard", "hk"], ["--fold"]):
            with self.subTest(args):
                done = run([paths.b5_table] + args + ["big5.txt", "-o", "b5_stand.txt"],
                           self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                header, entries = table_lines(self.read("b5_stand.txt"))
                header = b"\n".join(header).decode("ascii")
                self.assertIn(f"Debian package unicode-data {package_version('unicode-data')}",
                              header)
                self.assertIn(f"{package_version('libopencc1.1')})", header)
                # Both forms are BIG5 characters that differ, and the
                # remark gives their code points, the count and Unihan's
                # definitions of both.
                for line in entries:
                    variant, standard_form = line[0:2].decode("big5"), line[3:5].decode("big5")
                    self.assertNotEqual(variant, standard_form)
                    self.assertEqual(line[5:].split()[:2], [
                        f"U+{ord(variant):04X}".encode(), f"U+{ord(standard_form):04X}".encode()])
                    self.assertEqual(int(line.split()[4]), normalized_count(text, line[0:2]))
                    self.assertRegex(line, rb' [0-9]+ "[^"]+" "[^"]+"$')
                pairs = [line[:5].decode("big5") for line in entries]
                self.assertIn("脣 唇", pairs)
                self.assertEqual("箇 個" in pairs, "--fold" in args)
                # Hong Kong's standard forms outside BIG5 are left out, and said so.
                self.assertEqual(b"standard forms are not BIG5 characters" in done.stderr,
                                 "hk" in args, done.stderr)

                norm = run([paths.b5_norm, "big5.txt", "normalized.txt"], self.dir)
                self.assertEqual((norm.returncode, norm.stdout), (0, b""))
                self.assertEqual(self.read("normalized.txt"), normalized(text, entries))
                self.assertEqual(len(self.read("protokol.txt").split(b"\r\n")) - 1, len(entries))

    def test_every_big5_character(self):
        """A text of every BIG5 character once: the pairs that each rule
        can make at all."""
        with bz2.open(UNIHAN_BIG5, "rt", encoding="utf-8") as stream:
            codes = [line.split("\t")[2] for line in stream if "\tkBigFive\t" in line]
        self.write("all.txt", b"".join(bytes.fromhex(code) for code in codes))
        tables = {}
        for rule in ("default", "--fold"):
            args = [] if rule == "default" else [rule]
            done = run([paths.b5_table, "--force"] + args + ["all.txt"], self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)
            tables[rule] = dict(line[:5].decode("big5").split()
                                for line in table_lines(done.stdout)[1])
        default, fold = tables["default"], tables["--fold"]
        self.assertLessEqual(default.items(), fold.items())
        self.assertEqual([char for char in MERGED if char in default], [])
        self.assertEqual([char for char in MERGED if char not in fold], [])
        self.assertEqual({char: default.get(char) for char in DIRECT}, DIRECT)


def sample_text():
    with open(os.path.join(paths.samples, "big5.txt"), "rb") as stream:
        return stream.read()


def normalized_count(text, pair):
    """How often b5_norm's pairing meets `pair` in `text`."""
    return normalized(text, [pair + b" \x00\x00"]).count(b"\x00\x00")


if __name__ == "__main__":
    missing = sorted({package for path, package in NEEDED.items() if not os.path.isfile(path)})
    if not shutil.which("opencc_dict"):
        missing = sorted(set(missing) | {"opencc"})
    if missing:
        print(f"SKIPPED: Debian's variant data are not installed (missing: {' '.join(missing)}); "
              "scripts/install_deps.sh installs them", file=sys.stderr)
        sys.exit(SKIPPED)
    table_support.main()
