#!/usr/bin/env python3
"""b5_table on fixture variant data: which pairs each rule keeps, the
remarks, the order and the limit, the files it reads and how it judges
them; its failures (bad data, input that is not BIG5, outputs that cannot
be written, closed standard streams); and, end to end, a table made for
the samples and used by b5_norm."""

import importlib
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile

import unittest

import table_support
from table_support import ScratchTest, normalized, paths, run, table_lines, write_data

# b5_table judges and counts through the module where it imports.
try:
    importlib.import_module("double_byte")
    IN_PROCESS = True
except ImportError:
    IN_PROCESS = False

# Real characters with their real BIG5 codes; the fixture data around them
# are made for each case.
BIG5 = {
    "脣": "B2E5", "唇": "AE42",  # TWVariants lists it
    "棱": "D9B1", "稜": "B857",  # TWVariants lists it, and the variant among its forms
    "污": "A6C3",                # TWVariants: 汙, which has no BIG5 code here
    "週": "B667", "周": "A950",  # through 周, which STCharacters takes back to 周 or 週
    "与": "C94F", "與": "BB50",  # STCharacters takes 与 to 與, a semantic variant
    "閑": "B67E", "閒": "B6A2",  # through 闲, but no semantic variant
    "歎": "BCDB", "嘆": "B9C4",  # TWVariants lists it; it never occurs
    "菴": "B5DA", "庵": "B167",  # only HKVariants lists it
}
OPENCC = {
    "TWVariants": {"脣": "唇", "棱": "稜 棱", "污": "汙", "歎": "嘆"},
    "HKVariants": {"菴": "庵", "啓": "啓 啟"},
    "TSCharacters": {"週": "周", "閑": "闲", "閒": "闲", "唇": "唇"},
    "STCharacters": {"周": "周 週", "闲": "閒 閑", "与": "與"},
}
SEMANTIC = [("週", "周"), ("脣", "唇"), ("与", "與")]


def code(char):
    return bytes.fromhex(BIG5[char])


def entry(variant, standard, count):
    """An entry line with the fixture's definitions ("def" and the code)."""
    return (code(variant) + b" " + code(standard) +
            f" U+{ord(variant):04X} U+{ord(standard):04X} {count} ".encode() +
            f'"def {BIG5[variant]}" "def {BIG5[standard]}"'.encode())


MIB = 1 << 20
TEXT = b"".join([b"Title\r\n", code("脣") * 3, b" ", code("週") * 2, code("棱"), code("与"),
                 code("污"), code("閑"), code("菴"), b"\r\n"])


def sample(name):
    with open(os.path.join(paths.samples, name), "rb") as stream:
        return stream.read()


class Fixtures(ScratchTest):
    def make(self, args, files=None, stdin=b"", data=None, force=True, **data_options):
        """b5_table on fixture data and `files`; with --force, since short
        made-up texts are seldom BIG5 to enc_detect."""
        data_args = write_data(tempfile.mkdtemp(dir=self.dir),
                               OPENCC if data is None else data, BIG5, SEMANTIC, **data_options)
        for name, content in (files or {}).items():
            self.write(name, content)
        return run([paths.b5_table] + data_args + (["--force"] if force else []) + args,
                   self.dir, stdin)

    def test_what_each_rule_keeps(self):
        """By default a pair goes where traditional text writes the variant
        in its own right: STCharacters lists it (週), or the variants
        dictionary lists it among its own forms (棱). --fold keeps both.
        Both leave out 閑 (no semantic variant) and 污 (汙 is not BIG5)."""
        cases = [
            # arguments, entries, words of the header
            ([], [entry("脣", "唇", 3), entry("与", "與", 1)], b"Rule: the default"),
            (["--fold"], [entry("脣", "唇", 3), entry("週", "周", 2), entry("与", "與", 1),
                          entry("棱", "稜", 1)], b"Rule: --fold"),
            (["--standard", "hk"], [entry("菴", "庵", 1), entry("与", "與", 1)],
             b"Standard forms: OpenCC HKVariants, but not"),
            (["--standard", "hk", "--fold"],
             [entry("週", "周", 2), entry("菴", "庵", 1), entry("与", "與", 1)],
             b"Standard forms: OpenCC HKVariants;"),
        ]
        for args, entries, words in cases:
            with self.subTest(args):
                self.setUp()
                done = self.make(args + ["a.txt"], {"a.txt": TEXT})
                self.assertEqual(done.returncode, 0, done.stderr)
                header, got = table_lines(done.stdout)
                self.assertEqual(got, entries)
                header = b"\n".join(header)
                self.assertIn(words, header)
                self.assertIn(b"Unicode 99.0.0", header)
                if "hk" not in args:
                    self.assertIn(b"Not listed: 1 pair of the data whose standard form is not "
                                  b"a BIG5 character.", header)

    def test_counting(self):
        split = code("脣")
        cases = [
            # name, arguments, files, entries
            ("a tie goes in the order of the BIG5 codes", ["a.txt"],
             {"a.txt": code("与") + code("脣")},
             [entry("脣", "唇", 1), entry("与", "與", 1)]),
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
             {"a.txt": b"x" * (MIB - 1) + split + code("与")},
             [entry("脣", "唇", 1), entry("与", "與", 1)]),
            ("a stray byte before a run of pairs across 1 MiB", ["a.txt"],
             {"a.txt": b"\xa4" + split * (MIB // 2) + code("与")}, []),
        ]
        for name, args, files, entries in cases:
            with self.subTest(name):
                self.setUp()
                done = self.make(args, files)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(table_lines(done.stdout)[1], entries)

    def test_definitions_fit_the_line(self):
        """Each entry ends with Unihan's definitions of both forms, quoted,
        cut where both do not fit in the 255 bytes b5_norm reads; a
        character of a definition goes as its BIG5 code, or "?"."""
        long_text = "; ".join(f"sense {number}, meaning {number}" for number in range(40))
        head = entry("脣", "唇", 1).split(b'"')[0]
        cases = [
            # definitions of 脣 and 唇, the remark after the count
            ({"脣": "lips", "唇": "(same as U+8123 脣) lips\x1aé"},
             b'"lips" "(same as U+8123 ' + code("脣") + b') lips??"'),
            ({}, b'"" ""'),
        ]
        for definitions, remark in cases:
            with self.subTest(definitions):
                self.setUp()
                done = self.make(["a.txt"], {"a.txt": code("脣")}, definitions=definitions)
                self.assertEqual(table_lines(done.stdout)[1], [head + remark])

        for first, second in ((long_text, long_text), ("lips", long_text), (long_text, "lips")):
            with self.subTest(lengths=(len(first), len(second))):
                self.setUp()
                done = self.make(["a.txt"], {"a.txt": code("脣")},
                                 definitions={"脣": first, "唇": second})
                line = table_lines(done.stdout)[1][0]
                self.assertTrue(line.startswith(head))
                # Each gloss is whole or a cut of it, and the room is used.
                glosses = line[len(head):].split(b'"')[1::2]
                for gloss, text in zip(glosses, (first, second)):
                    if gloss.endswith(b"..."):
                        self.assertTrue(text.encode().startswith(gloss[:-3]), gloss)
                        self.assertGreater(len(gloss), 80 if text == second == first else 180)
                    else:
                        self.assertEqual(gloss, text.encode())

    def test_data_in_the_forms_debian_installs(self):
        data_args = write_data(os.path.join(self.dir, "data"), OPENCC, BIG5, SEMANTIC,
                               compressed=True)
        self.write("a.txt", TEXT)
        done = run([paths.b5_table, "--force"] + data_args + ["a.txt"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(table_lines(done.stdout)[1], [entry("脣", "唇", 3), entry("与", "與", 1)])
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
        self.assertIn(b"leaves out 1 (1 occurrences)", done.stderr)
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
        files = {"texts/b.txt": code("与"), "texts/sub/a.txt": code("脣"),
                 "texts/odd\r\x1aname.txt": code("脣"), "c.txt": code("与")}
        done = self.make(["texts", "-", "c.txt"], files, stdin=code("脣"))
        self.assertEqual(done.returncode, 0, done.stderr)
        header, entries = table_lines(done.stdout)
        self.assertEqual(entries, [entry("脣", "唇", 3), entry("与", "與", 2)])
        self.assertEqual(header[-7:-1], [b"Input: 5 files, 10 bytes, 5 pairs:",
                                         b"  texts/b.txt", b"  texts/odd\\r\\x1aname.txt",
                                         b"  texts/sub/a.txt", b"  -", b"  c.txt"])

    def test_links_in_a_folder_and_devices(self):
        """A link found in a walked folder is not followed (a link named is);
        a device named is refused before anything is copied of it."""
        self.write("elsewhere.txt", code("与"))
        os.makedirs(os.path.join(self.dir, "texts"))
        self.write("texts/b.txt", code("脣"))
        os.symlink(os.path.join(self.dir, "elsewhere.txt"),
                   os.path.join(self.dir, "texts", "link.txt"))
        done = self.make(["texts"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(table_lines(done.stdout)[1], [entry("脣", "唇", 1)])
        done = self.make(["texts/link.txt"])
        self.assertEqual(table_lines(done.stdout)[1], [entry("与", "與", 1)])
        done = self.make(["/dev/zero"])
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr, b"b5_table: cannot read /dev/zero: it is a character "
                                      b"device, not a file or a pipe\n")

    def test_the_whole_table_reads_as_big5_whatever_the_names(self):
        """The header names the inputs in BIG5 where their characters have
        a BIG5 code, escaped in ASCII where they have not (as the corpus
        command shows names), so that iconv reads the table to its end."""
        names = {"中文.txt": "中文.txt", "straße-😀.txt": "stra\\u00dfe-\\U0001f600.txt",
                 "ctl\x1b[2J\n.txt": "ctl\\x1b[2J\\n.txt",
                 os.fsdecode(b"bad\xa4\xff.txt"): "bad\\xa4\\xff.txt"}
        done = self.make(list(names), {name: code("脣") for name in names})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.write("table.txt", done.stdout)
        iconv = run(["iconv", "-f", "BIG5", "-t", "UTF-8", "table.txt"], self.dir)
        self.assertEqual((iconv.returncode, iconv.stderr), (0, b""))
        shown = iconv.stdout.decode("utf-8").split("\r\n")
        listed = shown[shown.index("Input: 4 files, 8 bytes, 4 pairs:") + 1:][:4]
        self.assertEqual(listed, ["  " + name for name in names.values()])
        # The messages name them the same way.
        self.assertIn(b"ctl\\x1b[2J\\n.txt: ", self.make(["--verbose"] + list(names)).stderr)

    def test_input_that_is_not_big5(self):
        """Each input is judged (by triage where the module is there, by
        enc_detect otherwise); what is not BIG5 is left out, unless --force,
        summed up in one line that says what judged it, and named one by
        one with --verbose."""
        big5 = sample("big5.txt")
        files = {"big5.txt": big5, "gb.txt": sample("gb.txt"),
                 "utf8.txt": big5.decode("big5").encode("utf-8"),
                 "random.bin": random.Random(15).randbytes(4000), "empty.txt": b""}
        if IN_PROCESS:
            judge = b"triage"
            said = [b"triage says GB (profile-agrees)", b"triage says UTF-8 (utf-8-structure)",
                    b"triage says binary (control-bytes)"]
            families = b"1 GB, 1 UTF-8, 1 binary, 1 empty"
        else:
            judge = b"enc_detect"
            said = [b"enc_detect says GB", b"enc_detect says ???", b"enc_detect says ???"]
            families = b"2 ???, 1 GB, 1 empty"
        left_out = [b"b5_table: left out %s: %s, not BIG5 (--force counts it)" % (name, words)
                    for name, words in zip([b"gb.txt", b"utf8.txt", b"random.bin"], said)]
        left_out.append(b"b5_table: left out empty.txt: it is empty")
        summed_up = b"b5_table: left out 4 files that %s does not call BIG5 (%s); --verbose " \
            b"names them, --force counts them" % (judge, families)
        done = self.make(list(files), files, force=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.splitlines(), [summed_up])
        done = self.make(["--verbose"] + list(files), files, force=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.splitlines(), left_out + [summed_up])
        header = table_lines(done.stdout)[0]
        self.assertIn(b"Input: 1 file, 410 bytes, 199 pairs:", header)
        self.assertIn(b"Left out: 4 files, empty or not BIG5 by %s." % judge, header)

        done = self.make(["--verbose"] + list(files), files, force=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"gb.txt: %s, counted all the same (--force)" % said[0], done.stderr)
        self.assertIn(b"Input: 5 files,", b"\n".join(table_lines(done.stdout)[0]))

        # Standard input is judged too; a run that leaves out every input fails.
        done = self.make(["--verbose", "-", "empty.txt"], stdin=sample("gb.txt"), force=False)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.splitlines()[0],
                         b"b5_table: left out -: %s, not BIG5 (--force counts it)" % said[0])
        self.assertIn(b"no input is BIG5: 2 files left out", done.stderr)

    @unittest.skipUnless(IN_PROCESS, "triage needs the module double_byte")
    def test_triage_takes_big5_that_detection_leaves_undecided(self):
        """Punctuation-heavy BIG5, which enc_detect calls ???, is counted."""
        text = "甲、乙、丙、丁；（一）「說明」：……，——《書名》、〈篇名〉！？髮\n".encode("big5") * 4
        done = self.make(["list.txt"], {"list.txt": text}, force=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")

    def test_where_enc_detect_is_found(self):
        """enc_detect beside b5_table's real path first, then on PATH; one
        that fails is a failure of b5_table, naming the file."""
        failing = "#!/bin/sh\nprintf 'Runtime error 005 at 0001:0002.\\r\\n'\nexit 5\n"
        cases = [
            # name, enc_detect beside, PATH, status, words
            ("a failing one beside", failing, "real", 1,
             b"enc_detect failed on big5.txt: Runtime error 005 at 0001:0002."),
            ("none beside, one on PATH", None, "real", 0, b""),
            ("none at all", None, "", 1, b"enc_detect, which tells whether a file is BIG5, "
                                         b"is neither in"),
        ]
        real = os.path.join(os.path.dirname(os.path.realpath(paths.b5_table)), "enc_detect")
        for name, beside, path, status, words in cases:
            with self.subTest(name):
                self.setUp()
                copy = os.path.join(self.dir, "bin", "b5_table")
                os.makedirs(os.path.dirname(copy))
                shutil.copy(paths.b5_table, copy)
                # Called through a link elsewhere: the real path counts.
                os.symlink(copy, os.path.join(self.dir, "b5_table"))
                if beside is not None:
                    self.write("bin/enc_detect", beside.encode())
                    os.chmod(os.path.join(self.dir, "bin", "enc_detect"), 0o755)
                on_path = os.path.join(self.dir, "path")
                os.makedirs(on_path)
                if path == "real":
                    os.symlink(real, os.path.join(on_path, "enc_detect"))
                data_args = write_data(os.path.join(self.dir, "data"), OPENCC, BIG5, SEMANTIC)
                self.write("big5.txt", sample("big5.txt"))
                done = run([os.path.join(self.dir, "b5_table")] + data_args + ["big5.txt"],
                           self.dir, env={"PATH": on_path})
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(words, done.stderr)
                self.assertEqual(done.stdout == b"", status != 0)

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

    def test_bad_data(self):
        """Data that are missing, empty, cut or not what they should be: no
        table, and a message that names the file."""
        mappings = "unicode/Unihan_OtherMappings.txt"
        cases = [
            # name, file written in the data, its content, status, words
            ("an empty dictionary", "opencc/TSCharacters.txt", b"", 1,
             b"opencc/TSCharacters.txt has no entry for a single character"),
            ("a dictionary of phrases only", "opencc/TSCharacters.txt", "週期\t周期\n".encode(),
             1, b"opencc/TSCharacters.txt has no entry for a single character"),
            ("not a dictionary", "opencc/STCharacters.txt", b"A text\nof two lines\n", 1,
             b"opencc/STCharacters.txt: line 1 is not a line of an OpenCC dictionary"),
            ("a Unihan file cut short", "unicode/Unihan_Variants.txt",
             b"# Unicode version: 99.0.0\nU+8123\tkSemanticVariant\tU+5507\n", 1,
             b"unicode/Unihan_Variants.txt is cut short"),
            ("an empty Unihan file", mappings, b"", 1, mappings.encode() + b" is empty"),
            ("another Unihan file", "unicode/Unihan_Readings.txt",
             b"U+8123\tkBigFive\tB2E5\n# EOF\n", 1,
             b"unicode/Unihan_Readings.txt has no kDefinition line"),
            ("data that give no pair", mappings, b"U+8123\tkBigFive\tB2E5\n# EOF\n", 1,
             b"the variant data give no pair at all"),
            ("a code point that is none", "unicode/Unihan_Variants.txt",
             b"U+ZZZZ\tkSemanticVariant\tU+4E00\n# EOF\n", 1,
             b"unicode/Unihan_Variants.txt:1: not a Unihan line"),
            # A code with a CR as its trail byte would break the table's line.
            ("a code that is not BIG5", mappings, b"U+8123\tkBigFive\tB20D\n# EOF\n", 1,
             b"not a BIG5 code: 'B20D'"),
            ("a missing Unihan file", "unicode/Unihan_Readings.txt", None, 2,
             b"apt-get install unicode-data"),
        ]
        for name, relative, content, status, words in cases:
            with self.subTest(name):
                self.setUp()
                data_dir = os.path.join(self.dir, "data")
                data_args = write_data(data_dir, OPENCC, BIG5, SEMANTIC)
                if content is None:
                    os.remove(os.path.join(data_dir, relative))
                else:
                    self.write(os.path.join(data_dir, relative), content)
                self.write("a.txt", TEXT)
                done = run([paths.b5_table, "--force"] + data_args + ["a.txt"], self.dir)
                self.assertEqual((done.returncode, done.stdout), (status, b""), done.stderr)
                self.assertIn(words, done.stderr)


# Twenty direct pairs with long definitions: a table of more than 4 KiB.
BIG_BIG5 = {bytes([0xA5, 0x40 + n]).decode("big5"): f"A5{0x40 + n:02X}" for n in range(40)}
BIG_CHARS = list(BIG_BIG5)
BIG_OPENCC = {"TWVariants": {BIG_CHARS[n]: BIG_CHARS[n + 1] for n in range(0, 40, 2)},
              "TSCharacters": {"a": "b"}, "STCharacters": {"a": "b"}}
BIG_TEXT = "".join(BIG_CHARS).encode("big5")


class Outputs(ScratchTest):
    """Where the table goes: -o FILE, replaced only by a whole table;
    standard output, every write checked; closed standard streams."""

    def setUp(self):
        super().setUp()
        definitions = {char: "a long definition, " * 10 for char in BIG_CHARS}
        self.data_args = write_data(os.path.join(self.dir, "data"), BIG_OPENCC, BIG_BIG5,
                                    definitions=definitions)
        # BIG5 to enc_detect, with the sample text before the pairs.
        self.write("a.txt", sample("big5.txt") + BIG_TEXT)
        self.command = [paths.b5_table] + self.data_args + ["a.txt"]

    def shell(self, script, *args):
        """`script` in sh, with $0 b5_table and its arguments in "$@"."""
        return subprocess.run(["sh", "-c", script] + self.command + list(args), cwd=self.dir,
                              capture_output=True, timeout=60, check=False)

    def test_output_file(self):
        expected = table_lines(run(self.command, self.dir).stdout)[1]
        self.assertEqual(len(expected), 20)
        self.write("shared/old.txt", b"an old table\r\n^$^\r\n")
        os.chmod(os.path.join(self.dir, "shared", "old.txt"), 0o604)
        os.symlink("shared/old.txt", os.path.join(self.dir, "link.txt"))
        os.symlink("shared/new.txt", os.path.join(self.dir, "dangling.txt"))
        cases = [
            # name, FILE, the file that gets the table, its mode
            ("a new file, with the umask's mode", "new.txt", "new.txt", 0o640),
            ("an old file keeps its mode", "shared/old.txt", "shared/old.txt", 0o604),
            ("a link is written through", "link.txt", "shared/old.txt", 0o604),
            ("a dangling link makes its file", "dangling.txt", "shared/new.txt", 0o640),
        ]
        for name, output, written, mode in cases:
            with self.subTest(name):
                done = self.shell('umask 027; exec "$0" "$@"', "--output", output)
                self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
                self.assertEqual(table_lines(self.read(written))[1], expected)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.dir, written)).st_mode),
                                 mode)
        self.assertTrue(os.path.islink(os.path.join(self.dir, "link.txt")))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["a.txt", "dangling.txt", "data", "link.txt", "new.txt", "shared"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "shared"))),
                         ["new.txt", "old.txt"])

    def test_a_failed_run_keeps_the_old_file(self):
        old = b"an old table\r\n^$^\r\n"
        os.makedirs(os.path.join(self.dir, "folder"))
        cases = [
            # name, arguments, FILE, words of the message
            ("an input that cannot be read", ["missing.txt"], "b5_stand.txt", b"missing.txt"),
            ("FILE is a folder", [], "folder", b"folder: not a regular file"),
            ("FILE in a missing folder", [], "none/b5_stand.txt", b"cannot make a file in"),
        ]
        for name, args, output, words in cases:
            with self.subTest(name):
                self.write("b5_stand.txt", old)
                done = run(self.command + args + ["-o", output], self.dir)
                self.assertEqual((done.returncode, done.stdout), (1, b""), done.stderr)
                self.assertIn(words, done.stderr)
                self.assertEqual(self.read("b5_stand.txt"), old)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["a.txt", "b5_stand.txt", "data", "folder"])

    def test_output_that_is_an_input_or_standard_output(self):
        os.link(os.path.join(self.dir, "a.txt"), os.path.join(self.dir, "hard.txt"))
        os.makedirs(os.path.join(self.dir, "texts"))
        os.link(os.path.join(self.dir, "a.txt"), os.path.join(self.dir, "texts", "in.txt"))
        cases = [
            # name, the script's redirections and arguments after the input, words
            ("the input itself", '"$@" -o a.txt', b"-o a.txt is the input a.txt"),
            ("a hard link to it", '"$@" -o hard.txt', b"-o hard.txt is the input a.txt"),
            ("a file of a folder read", '"$@" texts -o hard.txt',
             b"-o hard.txt is the input a.txt"),
            ("standard input", '"$@" - -o a.txt < a.txt', b"-o a.txt is the input a.txt"),
            ("standard output's file", '"$@" -o out.txt > out.txt',
             b"-o out.txt is the file that standard output goes to"),
        ]
        before = self.read("a.txt")
        for name, script, words in cases:
            with self.subTest(name):
                done = self.shell(f'exec "$0" {script}')
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(b"b5_table: " + words, done.stderr)
                self.assertEqual(self.read("a.txt"), before)

    def test_full_disk(self):
        """A disk with one page (4 KiB) free, less than the table: -o keeps
        the old table and leaves no temporary file; standard output takes
        part of the table, and the run fails with a message."""
        with open("/dev/full", "wb") as full:
            done = subprocess.run(self.command, cwd=self.dir, stdout=full,
                                  stderr=subprocess.PIPE, timeout=60, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot write the table to standard output: No space left on device",
                      done.stderr)

        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("mounting a small tmpfs needs root and unshare")
        self.assertGreater(len(run(self.command, self.dir).stdout), 4096)
        self.write("old.txt", b"an old table\r\n^$^\r\n")
        script = """
            mount -t tmpfs -o size=16k tmpfs full 2>/dev/null || { echo "mount refused"; exit 0; }
            cp old.txt full/b5_stand.txt
            head -c 65536 /dev/zero > full/filler 2>/dev/null
            truncate -s -4096 full/filler
            "$0" "$@" -o full/b5_stand.txt; echo "status $?"
            "$0" "$@" > full/out.txt; echo "status $?"
            cmp -s old.txt full/b5_stand.txt && echo "old table kept"
            ls -A full; wc -c < full/out.txt
        """
        os.makedirs(os.path.join(self.dir, "full"))
        done = subprocess.run(["unshare", "-m", "sh", "-c", script] + self.command,
                              cwd=self.dir, capture_output=True, timeout=60, check=False)
        if b"refused" in done.stdout or done.returncode != 0:
            self.skipTest(f"the kernel refused the mount here: {done.stdout + done.stderr!r}")
        self.assertEqual(done.stdout, b"status 1\nstatus 1\nold table kept\n"
                                      b"b5_stand.txt\nfiller\nout.txt\n4096\n")
        self.assertEqual(done.stderr.splitlines(), [
            b"b5_table: cannot write the table to full/b5_stand.txt: No space left on device; "
            b"full/b5_stand.txt is left as it was",
            b"b5_table: cannot write the table to standard output: No space left on device"])

    def test_closed_standard_streams(self):
        cases = [
            # name, redirection, arguments, status, standard error
            ("standard output", ">&-", [], 1,
             b"b5_table: standard output is closed: no table can be written there "
             b"(-o FILE writes it to a file)\n"),
            ("--version to a closed standard output", ">&-", ["--version"], 1,
             b"b5_table: standard output is closed\n"),
            ("standard input, read", "<&-", ["-"], 1,
             b"b5_table: standard input (-) is closed\n"),
            ("standard input, not read", "<&-", [], 0, b""),
        ]
        for name, redirection, args, status, stderr in cases:
            with self.subTest(name):
                done = self.shell(f'exec "$0" "$@" {redirection}', *args)
                self.assertEqual((done.returncode, done.stderr), (status, stderr))
                if status == 0:
                    self.assertEqual(len(table_lines(done.stdout)[1]), 20)

        # With standard output closed, -o still works.
        done = self.shell('exec "$0" "$@" >&-', "-o", "b5_stand.txt")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(len(table_lines(self.read("b5_stand.txt"))[1]), 20)

        # With standard error closed, the messages (here: gb.txt left out,
        # and --force) go nowhere, and never into the table; a failure is
        # still 1.
        self.write("gb.txt", sample("gb.txt"))
        done = self.shell('exec "$0" "$@" 2>&-', "gb.txt")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(len(table_lines(done.stdout)[1]), 20)
        self.assertNotIn(b"b5_table:", done.stdout)
        done = self.shell('exec "$0" "$@" 2>&-', "missing.txt")
        self.assertEqual((done.returncode, done.stdout), (1, b""))


class EndToEnd(ScratchTest):
    def test_a_table_for_the_samples(self):
        """Fixture data that call the six pairs of the samples' own table
        variants: b5_table finds them in the sample text, and b5_norm with
        its table replaces exactly those, with the log to match."""
        pairs = [(line[0:2], line[3:5]) for line in table_lines(sample("b5_stand.txt"))[1]]
        big5 = {}
        variants = {}
        for variant, standard in pairs:
            variant_char, standard_char = variant.decode("big5"), standard.decode("big5")
            big5[variant_char], big5[standard_char] = variant.hex(), standard.hex()
            variants[variant_char] = standard_char
        opencc = {"TWVariants": variants, "TSCharacters": {"a": "b"}, "STCharacters": {"a": "b"}}
        data_args = write_data(os.path.join(self.dir, "data"), opencc, big5)
        text = sample("big5.txt")
        self.write("big5.txt", text)

        done = run([paths.b5_table] + data_args + ["big5.txt", "-o", "b5_stand.txt"], self.dir)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        entries = table_lines(self.read("b5_stand.txt"))[1]
        self.assertEqual(sorted(line[:5] for line in entries),
                         sorted(variant + b" " + standard for variant, standard in pairs))

        norm = run([paths.b5_norm, "big5.txt", "normalized.txt"], self.dir)
        self.assertEqual((norm.returncode, norm.stdout, norm.stderr), (0, b"", b""))
        output = self.read("normalized.txt")
        self.assertNotEqual(output, text)
        self.assertEqual(output, normalized(text, entries))
        counts = [int(line.split()[4]) for line in entries]
        self.assertEqual(self.read("protokol.txt"), b"".join(
            b"%4d %s %s %5d\r\n" % (number, line[0:2], line[3:5], count)
            for number, (line, count) in enumerate(zip(entries, counts), 1)))


if __name__ == "__main__":
    table_support.main()
