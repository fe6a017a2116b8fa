"""What the tests of b5_table share: the programs' paths from the command
line, fixture variant data written to a directory, runs in a scratch
directory, and the reading of a table."""

import argparse
import bz2
import os
import subprocess
import sys
import tempfile
import unittest

paths = argparse.Namespace()


def main():
    """unittest.main, after taking --b5-table, --b5-norm and --samples."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--b5-table", required=True)
    parser.add_argument("--b5-norm", required=True)
    parser.add_argument("--samples", required=True)
    known, rest = parser.parse_known_args()
    vars(paths).update({key: os.path.abspath(value) for key, value in vars(known).items()})
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def write_data(directory, opencc, big5, semantic=(), compressed=False, definitions=None):
    """Fixture variant data in `directory`: the OpenCC dictionaries of
    `opencc` ({name: {character: candidates}}) as text (no other), and the
    Unihan files with the kBigFive codes of `big5` ({character: "B2E5"}), the
    kSemanticVariant pairs of `semantic` and the kDefinition texts of
    `definitions` ({character: text}, by default "def" and the character's
    code); bzip2-compressed when `compressed`."""
    if definitions is None:
        definitions = {char: f"def {code}" for char, code in big5.items()}
    opencc_dir = os.path.join(directory, "opencc")
    unihan_dir = os.path.join(directory, "unicode")
    os.makedirs(opencc_dir)
    os.makedirs(unihan_dir)
    for name, entries in opencc.items():
        lines = [f"{key}\t{values}\n" for key, values in entries.items()]
        with open(os.path.join(opencc_dir, name + ".txt"), "w", encoding="utf-8") as stream:
            stream.writelines(lines)
    # Each Unihan file also holds a line of a character outside the
    # fixtures, as a real one always holds lines of its fields.
    unihan = {
        "Unihan_OtherMappings": [f"U+{ord(char):04X}\tkBigFive\t{code}"
                                 for char, code in big5.items()],
        "Unihan_Variants": [f"U+{ord(a):04X}\tkSemanticVariant\tU+{ord(b):04X}<kMatthews"
                            for a, b in semantic] + ["U+3400\tkSemanticVariant\tU+4E18"],
        "Unihan_Readings": [f"U+{ord(char):04X}\tkDefinition\t{text}"
                            for char, text in definitions.items()] +
                           ["U+3400\tkDefinition\thillock or mound"],
    }
    for name, lines in unihan.items():
        text = ("#\n# Unicode version: 99.0.0\n#\n" + "".join(line + "\n" for line in lines) +
                "\n# EOF\n")
        if compressed:
            with bz2.open(os.path.join(unihan_dir, name + ".txt.bz2"), "wt",
                          encoding="utf-8") as stream:
                stream.write(text)
        else:
            with open(os.path.join(unihan_dir, name + ".txt"), "w", encoding="utf-8") as stream:
                stream.write(text)
    return ["--opencc", opencc_dir, "--unihan", unihan_dir]


def run(command, cwd, stdin=b"", env=None):
    """The run of `command`; an environment of the test's own keeps this
    one's PYTHONPATH and DOUBLE_BYTE_LIBRARY, which choose the module that
    b5_table sees (or hide the system's)."""
    if env is not None:
        env = dict(env, **{name: os.environ[name] for name in ("PYTHONPATH", "DOUBLE_BYTE_LIBRARY")
                           if name in os.environ})
    return subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, env=env,
                          timeout=60, check=False)


def table_lines(table):
    """The lines of a table as b5_norm reads them, each of which must end
    in CR LF and fit in the 255 bytes that b5_norm reads of a line: (the
    lines before the marker, the entry lines)."""
    if not table.endswith(b"\r\n"):
        raise AssertionError(f"the table does not end in CR LF: {table[-20:]!r}")
    lines = table[:-2].split(b"\r\n")
    for line in lines:
        if b"\r" in line or b"\n" in line or b"\x1a" in line:
            raise AssertionError(f"a line holds CR, LF or Ctrl-Z: {line!r}")
        if len(line) > 255:
            raise AssertionError(f"a line is longer than 255 bytes: {line!r}")
    marker = lines.index(b"^$^")
    return lines[:marker], lines[marker + 1:]


def normalized(data, entries):
    """`data` with the variants of `entries` (entry lines) replaced, paired
    as b5_norm pairs: a byte from 0x80 up takes the byte after it."""
    standards = {}
    for line in entries:
        standards.setdefault(line[0:2], line[3:5])
    result = bytearray()
    index = 0
    while index < len(data):
        if data[index] < 0x80:
            result.append(data[index])
            index += 1
            continue
        pair = data[index:index + 2] if index + 1 < len(data) else data[index:] + b"?"
        result += standards.get(pair, pair)
        index += 2
    return bytes(result)


class ScratchTest(unittest.TestCase):
    """A test with a fresh scratch directory, self.dir."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="b5_table_test.")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as stream:
            return stream.read()
