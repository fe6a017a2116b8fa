#!/usr/bin/env python3
"""b5_table on Debian's own variant data (opencc and unicode-data) and the
sample text, then b5_norm with that table. Exits with 77, which ctest counts
as skipped, when the data are not installed."""

import os
import shutil
import subprocess
import sys

import table_support
from table_support import ScratchTest, normalized, paths, run, table_lines

NEEDED = {
    "/usr/share/opencc/TWVariants.ocd2": "opencc",
    "/usr/share/opencc/HKVariants.ocd2": "opencc",
    "/usr/share/unicode/Unihan_Variants.txt.bz2": "unicode-data",
    "/usr/share/unicode/Unihan_OtherMappings.txt.bz2": "unicode-data",
}
SKIPPED = 77


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                          capture_output=True, text=True, check=True).stdout


class RealData(ScratchTest):
    def test_tables_for_the_sample_text(self):
        with open(os.path.join(paths.samples, "big5.txt"), "rb") as stream:
            text = stream.read()
        self.write("big5.txt", text)
        for standard in ("tw", "hk"):
            with self.subTest(standard):
                done = run([paths.b5_table, "--standard", standard, "big5.txt"], self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                header, entries = table_lines(done.stdout)
                header = b"\n".join(header).decode("ascii")
                self.assertIn(f"Debian package unicode-data {package_version('unicode-data')}",
                              header)
                self.assertIn(f"{package_version('libopencc1.1')})", header)
                # Both forms are BIG5 characters that differ, and the
                # remark gives their code points and the count.
                self.assertTrue(entries)
                for line in entries:
                    variant, standard_form = line[0:2].decode("big5"), line[3:5].decode("big5")
                    self.assertNotEqual(variant, standard_form)
                    self.assertEqual(line[5:].split()[:2], [
                        f"U+{ord(variant):04X}".encode(), f"U+{ord(standard_form):04X}".encode()])
                    self.assertEqual(int(line.split()[-1]), normalized_count(text, line[0:2]))
                if standard == "tw":
                    self.assertIn("脣 唇".encode("big5"), [line[:5] for line in entries])

                self.write("b5_stand.txt", done.stdout)
                norm = run([paths.b5_norm, "big5.txt", "normalized.txt"], self.dir)
                self.assertEqual((norm.returncode, norm.stdout), (0, b""))
                self.assertEqual(self.read("normalized.txt"), normalized(text, entries))
                self.assertEqual(len(self.read("protokol.txt").split(b"\r\n")) - 1, len(entries))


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
