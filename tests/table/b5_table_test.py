#!/usr/bin/env python3
"""b5_table on fixture variant data: which pairs become entries, the order
and the limit, the files it reads, and its failures; and, end to end, a
table made for the samples and used by b5_norm."""

import os
import subprocess
import sys
import tempfile

import table_support
from table_support import ScratchTest, normalized, paths, run, table_lines, write_data

# Real characters with their real BIG5 codes; the fixture data around them
# are made for each case.
BIG5 = {
    "脣": "B2E5", "唇": "AE42",  # TWVariants lists it
    "污": "A6C3",                # TWVariants: 汙, which has no BIG5 code here
    "箇": "BAE7", "個": "ADD3",  # through 个, and a semantic variant
    "閑": "B67E", "閒": "B6A2",  # through 闲, but no semantic variant
    "歎": "BCDB", "嘆": "B9C4",  # TWVariants lists it; it never occurs
    "菴": "B5DA", "庵": "B167",  # only HKVariants lists it
}
OPENCC = {
    "TWVariants": {"脣": "唇", "污": "汙", "歎": "嘆"},
    "HKVariants": {"菴": "庵", "啓": "啓 啟"},
    "TSCharacters": {"箇": "个", "個": "个", "閑": "闲", "唇": "唇"},
    "STCharacters": {"个": "個 箇", "闲": "閒 閑"},
}
SEMANTIC = [("箇", "個"), ("脣", "唇")]


def code(char):
    return bytes.fromhex(BIG5[char])


def entry(variant, standard, count):
    return (code(variant) + b" " + code(standard) +
            f" U+{ord(variant):04X} U+{ord(standard):04X} {count}".encode())


MIB = 1 << 20
TEXT = b"".join([b"Title\r\n", code("脣") * 3, b" ", code("箇") * 2, code("污"),
                 code("閑"), code("菴"), b"\r\n"])


class Fixtures(ScratchTest):
    def make(self, args, files=None, stdin=b"", data=None, compressed=False):
        data_args = write_data(tempfile.mkdtemp(dir=self.dir),
                               OPENCC if data is None else data, BIG5, SEMANTIC, compressed)
        for name, content in (files or {}).items():
            self.write(name, content)
        return run([paths.b5_table] + data_args + args, self.dir, stdin)

    def test_entries(self):
        split = code("脣")
        cases = [
            # name, arguments, files, entries
            ("tw: direct, and through the simplified form", ["a.txt"], {"a.txt": TEXT},
             [entry("脣", "唇", 3), entry("箇", "個", 2)]),
            ("tw is the default", ["--standard", "tw", "a.txt"], {"a.txt": TEXT},
             [entry("脣", "唇", 3), entry("箇", "個", 2)]),
            ("hk", ["--standard", "hk", "a.txt"], {"a.txt": TEXT},
             [entry("箇", "個", 2), entry("菴", "庵", 1)]),
            ("a tie goes in the order of the BIG5 codes", ["a.txt"],
             {"a.txt": code("箇") + code("脣")},
             [entry("脣", "唇", 1), entry("箇", "個", 1)]),
            ("a stray byte before the pair shifts the pairing", ["a.txt"],
             {"a.txt": b"\xa4" + split + b"x" + split[:1]}, []),
            ("each file is paired on its own", ["a.txt", "b.txt"],
             {"a.txt": b"x" + split[:1], "b.txt": split[1:] + b"y"}, []),
            ("a lead byte before a CR pairs with it", ["a.txt"],
             {"a.txt": split[:1] + b"\r" + split[1:] + b"\n"}, []),
            ("--max keeps the most frequent", ["--max", "1", "a.txt"], {"a.txt": TEXT},
             [entry("脣", "唇", 3)]),
            # b5_table reads in blocks of 1 MiB: pairs across a block's end.
            ("a pair across 1 MiB", ["a.txt"],
             {"a.txt": b"x" * (MIB - 1) + split + code("箇")},
             [entry("脣", "唇", 1), entry("箇", "個", 1)]),
            ("a stray byte before a run of pairs across 1 MiB", ["a.txt"],
             {"a.txt": b"\xa4" + code("箇") * (MIB // 2 - 1) + split + code("箇")}, []),
        ]
        for name, args, files, entries in cases:
            with self.subTest(name):
                self.setUp()
                done = self.make(args, files)
                self.assertEqual(done.returncode, 0, done.stderr)
                header, got = table_lines(done.stdout)
                self.assertEqual(got, entries)
                self.assertIn(b"Unicode 99.0.0", b"\n".join(header))

    def test_data_in_the_forms_debian_installs(self):
        data_args = write_data(os.path.join(self.dir, "data"), OPENCC, BIG5, SEMANTIC,
                               compressed=True)
        self.write("a.txt", TEXT)
        done = run([paths.b5_table] + data_args + ["a.txt"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(table_lines(done.stdout)[1], [entry("脣", "唇", 3), entry("箇", "個", 2)])
        # An .ocd2 dictionary is read through opencc_dict: without it on
        # PATH, the message names the package to install.
        opencc_dir = data_args[1]
        os.rename(os.path.join(opencc_dir, "TWVariants.txt"),
                  os.path.join(opencc_dir, "TWVariants.ocd2"))
        done = run([sys.executable, paths.b5_table] + data_args + ["a.txt"], self.dir,
                   env={"PATH": self.dir})
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertIn(b"opencc_dict", done.stderr)
        self.assertIn(b"apt-get install opencc", done.stderr)

    def test_left_out_and_no_entries(self):
        done = self.make(["--max", "1", "a.txt"], {"a.txt": TEXT})
        self.assertIn(b"2 variants found", done.stderr)
        self.assertIn(b"leaves out 1 (2 occurrences)", done.stderr)
        self.assertIn(b"b5_table on its output", done.stderr)

        done = self.make(["a.txt"], {"a.txt": b"plain text\r\n" + code("歎")[::-1]})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(table_lines(done.stdout)[1], [])
        self.assertIn(b"no variant found", done.stderr)
        # b5_norm reads it as a table without entries.
        self.write("b5_stand.txt", done.stdout)
        norm = run([paths.b5_norm, "a.txt", "out.txt"], self.dir)
        self.assertEqual((norm.returncode, norm.stdout), (0, b"Net ^$^.\r\n"))

    def test_directories_and_standard_input(self):
        files = {"texts/b.txt": code("箇"), "texts/sub/a.txt": code("脣"),
                 "texts/odd\r\x1aname.txt": code("脣"), "c.txt": code("箇")}
        done = self.make(["texts", "-", "c.txt"], files, stdin=code("脣"))
        self.assertEqual(done.returncode, 0, done.stderr)
        header, entries = table_lines(done.stdout)
        self.assertEqual(entries, [entry("脣", "唇", 3), entry("箇", "個", 2)])
        self.assertEqual(header[-7:-1], [b"Input: 5 files, 10 bytes, 5 pairs:",
                                         b"  texts/b.txt", b"  texts/odd??name.txt",
                                         b"  texts/sub/a.txt", b"  -", b"  c.txt"])

    def test_failures_write_no_table(self):
        cases = [
            # name, arguments, data, status, words of the message
            ("no OpenCC dictionaries", ["a.txt"], {}, 2, b"apt-get install opencc"),
            ("an input that cannot be read", ["missing.txt"], None, 1, b"missing.txt"),
            ("--max 0", ["--max", "0", "a.txt"], None, 1, b"--max"),
            ("--max 301", ["--max", "301", "a.txt"], None, 1, b"--max"),
            ("no file", [], None, 1, b"FILE"),
            ("an unknown standard", ["--standard", "cn", "a.txt"], None, 1, b"cn"),
        ]
        for name, args, data, status, words in cases:
            with self.subTest(name):
                self.setUp()
                done = self.make(args, {"a.txt": TEXT}, data=data)
                self.assertEqual((done.returncode, done.stdout), (status, b""), done.stderr)
                self.assertIn(words, done.stderr)

    def test_data_and_output_failures(self):
        data_args = write_data(os.path.join(self.dir, "data"), OPENCC, BIG5, SEMANTIC)
        command = [paths.b5_table] + data_args + ["a.txt"]
        self.write("a.txt", TEXT)
        with open("/dev/full", "wb") as full:
            done = subprocess.run(command, cwd=self.dir, stdout=full, stderr=subprocess.PIPE,
                                  timeout=60, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot write the table", done.stderr)

        variants = os.path.join(data_args[3], "Unihan_Variants.txt")
        self.write(variants, b"U+ZZZZ\tkSemanticVariant\tU+4E00\n")
        done = run(command, self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertIn(b"Unihan_Variants.txt:1", done.stderr)

        # A code with a CR as its trail byte would break the table's line.
        mappings = os.path.join(data_args[3], "Unihan_OtherMappings.txt")
        self.write(mappings, b"U+8123\tkBigFive\tB20D\n")
        done = run(command, self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertIn(b"not a BIG5 code: 'B20D'", done.stderr)

        os.remove(variants)
        done = run(command, self.dir)
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertIn(b"apt-get install unicode-data", done.stderr)


class EndToEnd(ScratchTest):
    def test_a_table_for_the_samples(self):
        """Fixture data that call the six pairs of the samples' own table
        variants: b5_table finds them in the sample text, and b5_norm with
        its table replaces exactly those, with the log to match."""
        with open(os.path.join(paths.samples, "b5_stand.txt"), "rb") as stream:
            pairs = [(line[0:2], line[3:5]) for line in table_lines(stream.read())[1]]
        big5 = {}
        variants = {}
        for variant, standard in pairs:
            variant_char, standard_char = variant.decode("big5"), standard.decode("big5")
            big5[variant_char], big5[standard_char] = variant.hex(), standard.hex()
            variants[variant_char] = standard_char
        opencc = {"TWVariants": variants, "TSCharacters": {}, "STCharacters": {}}
        data_args = write_data(os.path.join(self.dir, "data"), opencc, big5)
        with open(os.path.join(paths.samples, "big5.txt"), "rb") as stream:
            text = stream.read()
        self.write("big5.txt", text)

        done = run([paths.b5_table] + data_args + ["big5.txt"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.write("b5_stand.txt", done.stdout)
        entries = table_lines(done.stdout)[1]
        self.assertEqual(sorted(line[:5] for line in entries),
                         sorted(variant + b" " + standard for variant, standard in pairs))

        norm = run([paths.b5_norm, "big5.txt", "normalized.txt"], self.dir)
        self.assertEqual((norm.returncode, norm.stdout, norm.stderr), (0, b"", b""))
        output = self.read("normalized.txt")
        self.assertNotEqual(output, text)
        self.assertEqual(output, normalized(text, entries))
        counts = [int(line.split()[-1]) for line in entries]
        self.assertEqual(self.read("protokol.txt"), b"".join(
            b"%4d %s %s %5d\r\n" % (number, line[0:2], line[3:5], count)
            for number, (line, count) in enumerate(zip(entries, counts), 1)))


if __name__ == "__main__":
    table_support.main()
