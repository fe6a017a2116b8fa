#!/usr/bin/python3
"""b5_table: builds a variant table b5_stand.txt for b5_norm from the BIG5
files at hand and the variant data of OpenCC and of the Unihan database.

It pairs the bytes of each file as b5_norm does, counts the pairs that the
variant data call a variant with a standard form in BIG5, and writes the
table of the variants that occur, the most frequent first.
"""

import argparse
import bz2
import collections
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

VERSION = "@PROJECT_VERSION@"
MAX_ENTRIES = 300
OPENCC_DIR = "/usr/share/opencc"
UNIHAN_DIR = "/usr/share/unicode"
EXIT_FAILURE = 1
EXIT_NO_DATA = 2

# The standards: the dictionary of variants that OpenCC applies last on its
# way to the standard, and the name of its conversion from simplified text.
STANDARDS = {
    "tw": ("TWVariants", "s2tw"),
    "hk": ("HKVariants", "s2hk"),
}


class Failure(Exception):
    """A failure to report: a message and the exit status."""

    def __init__(self, message, status=EXIT_FAILURE):
        super().__init__(message)
        self.status = status


# --- the variant data -------------------------------------------------------


def package_of(path):
    """'package version' of the Debian package that installed path, or None."""
    if not shutil.which("dpkg-query"):
        return None
    try:
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)],
                               capture_output=True, text=True, check=False)
        if owner.returncode != 0:
            return None
        package = owner.stdout.split(":", 1)[0].strip()
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                                 capture_output=True, text=True, check=False)
    except OSError:
        return None
    if version.returncode != 0 or not version.stdout:
        return None
    return f"{package} {version.stdout}"


def opencc_dictionary(directory, name):
    """The one-character entries of the OpenCC dictionary `name` in
    `directory`: a dict of character to its first candidate, and the file
    read. The text form NAME.txt is read as it is; NAME.ocd2 is written as
    text by opencc_dict first."""
    text_path = os.path.join(directory, name + ".txt")
    binary_path = os.path.join(directory, name + ".ocd2")
    if os.path.isfile(text_path):
        path = text_path
        text = read_text(text_path)
    elif os.path.isfile(binary_path):
        path = binary_path
        text = ocd2_text(binary_path)
    else:
        raise Failure(f"the OpenCC dictionary {name} is not in {directory} "
                      f"(neither {name}.ocd2 nor {name}.txt); it comes with the Debian "
                      "package opencc: apt-get install opencc", EXIT_NO_DATA)
    entries = {}
    for line in text.splitlines():
        key, _, values = line.partition("\t")
        candidates = values.split()
        if len(key) == 1 and candidates and len(candidates[0]) == 1:
            entries.setdefault(key, candidates[0])
    return entries, path


def ocd2_text(path):
    """The dictionary `path` (.ocd2) in text form, by opencc_dict."""
    tool = shutil.which("opencc_dict")
    if tool is None:
        raise Failure(f"{path} can be read only with opencc_dict, which is not installed; "
                      "it comes with the Debian package opencc: apt-get install opencc",
                      EXIT_NO_DATA)
    with tempfile.TemporaryDirectory(prefix="b5_table.") as scratch:
        text_path = os.path.join(scratch, "dictionary.txt")
        try:
            done = subprocess.run([tool, "-i", path, "-o", text_path, "-f", "ocd2", "-t", "text"],
                                  capture_output=True, text=True, check=False)
        except OSError as error:
            raise Failure(f"cannot run {tool}: {error.strerror}") from error
        if done.returncode != 0 or not os.path.isfile(text_path):
            message = (done.stderr or done.stdout).strip() or f"exit status {done.returncode}"
            raise Failure(f"opencc_dict could not read {path}: {message}")
        return read_text(text_path)


def unihan_file(directory, name):
    """The lines of the Unihan file `name` (NAME.txt.bz2 or NAME.txt) in
    `directory`, and the file read."""
    for path, opener in ((os.path.join(directory, name + ".txt.bz2"), bz2.open),
                         (os.path.join(directory, name + ".txt"), open)):
        if os.path.isfile(path):
            try:
                with opener(path, "rt", encoding="utf-8") as stream:
                    return stream.read().splitlines(), path
            except (OSError, EOFError, UnicodeDecodeError, ValueError) as error:
                raise Failure(f"cannot read {path}: {error}") from error
    raise Failure(f"the Unihan file {name} is not in {directory} (neither {name}.txt.bz2 "
                  f"nor {name}.txt); it comes with the Debian package unicode-data: "
                  "apt-get install unicode-data", EXIT_NO_DATA)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as stream:
            return stream.read()
    except (OSError, UnicodeDecodeError) as error:
        raise Failure(f"cannot read {path}: {error}") from error


def code_point(field):
    """The character of a field "U+4E00" (remarks after "<" dropped)."""
    text = field.split("<", 1)[0]
    if not text.startswith("U+"):
        raise ValueError(field)
    return chr(int(text[2:], 16))


def unihan_fields(lines, wanted, path):
    """(character, value) of each line of the Unihan field `wanted`."""
    for number, line in enumerate(lines, 1):
        if line.startswith("#") or not line.strip():
            continue
        parts = line.split("\t")
        if len(parts) == 3 and parts[1] == wanted:
            try:
                yield code_point(parts[0]), parts[2]
            except ValueError as error:
                raise Failure(f"{path}:{number}: not a Unihan line: {line!r}") from error


def unicode_version(lines):
    for line in lines[:20]:
        if line.startswith("# Unicode version:"):
            return line.split(":", 1)[1].strip()
    return None


class VariantData:
    """The variant pairs of one standard, both forms BIG5 characters."""

    def __init__(self, standard, opencc_dir, unihan_dir):
        variants_name, from_simplified = STANDARDS[standard]
        direct, direct_path = opencc_dictionary(opencc_dir, variants_name)
        to_simplified, _ = opencc_dictionary(opencc_dir, "TSCharacters")
        from_simplified_chars, _ = opencc_dictionary(opencc_dir, "STCharacters")

        mapping_lines, mapping_path = unihan_file(unihan_dir, "Unihan_OtherMappings")
        variant_lines, variant_path = unihan_file(unihan_dir, "Unihan_Variants")
        self.big5_of = {}  # character -> its two BIG5 bytes
        for char, value in unihan_fields(mapping_lines, "kBigFive", mapping_path):
            try:
                code = bytes.fromhex(value)
            except ValueError as error:
                raise Failure(f"{mapping_path}: not a BIG5 code: {value!r}") from error
            # A lead byte 0x81-0xFE and a trail byte 0x40-0x7E or 0xA1-0xFE:
            # never a CR or a Ctrl-Z, which would end a line of the table.
            if (len(code) != 2 or not 0x81 <= code[0] <= 0xFE or
                    not (0x40 <= code[1] <= 0x7E or 0xA1 <= code[1] <= 0xFE)):
                raise Failure(f"{mapping_path}: not a BIG5 code: {value!r}")
            self.big5_of[char] = code
        semantic = set()
        for char, value in unihan_fields(variant_lines, "kSemanticVariant", variant_path):
            for field in value.split():
                try:
                    other = code_point(field)
                except ValueError as error:
                    raise Failure(f"{variant_path}: not a code point: {field!r}") from error
                semantic.add((char, other))
                semantic.add((other, char))

        def standard_form(char):
            if char in direct:
                return direct[char]
            simplified = to_simplified.get(char, char)
            form = from_simplified_chars.get(simplified, simplified)
            form = direct.get(form, form)
            return form if (char, form) in semantic else char

        # variant bytes -> (variant, standard form), both in BIG5 and distinct
        self.pairs = {}
        for char, code in self.big5_of.items():
            form = standard_form(char)
            if form != char and form in self.big5_of:
                self.pairs[code] = (char, form)

        self.sources = [
            f"OpenCC {variants_name}, and TSCharacters then STCharacters and "
            f"{variants_name} ({from_simplified}) where Unihan kSemanticVariant agrees",
            source_line("OpenCC", opencc_dir, direct_path, None),
            source_line("Unihan", unihan_dir, variant_path,
                        unicode_version(variant_lines) or unicode_version(mapping_lines)),
        ]


def source_line(what, directory, sample_path, unicode):
    line = f"{what}: {directory}"
    details = []
    if unicode:
        details.append(f"Unicode {unicode}")
    package = package_of(sample_path)
    details.append(f"Debian package {package}" if package else "not from a Debian package")
    return f"{line} ({'; '.join(details)})"


# --- the files --------------------------------------------------------------


def input_files(arguments):
    """(name to show, path or None for standard input) of every file, the
    files of a directory in the order of their names."""
    for argument in arguments:
        if argument == "-":
            yield "-", None
        elif os.path.isdir(argument):
            walked = []
            for top, directories, files in os.walk(argument, onerror=walk_failed):
                directories.sort()
                walked.extend(os.path.join(top, name) for name in sorted(files))
            for path in walked:
                if os.path.isfile(path):
                    yield path, path
        else:
            yield argument, argument


def walk_failed(error):
    raise Failure(f"cannot read the directory {error.filename}: {error.strerror}")


BLOCK_SIZE = 1 << 20
# A pair: a byte from 0x80 up and the byte after it, whatever that is. The
# expression finds them left to right without overlap, as b5_norm forms them.
PAIR = re.compile(rb"[\x80-\xff].", re.DOTALL)
HIGH_BYTES = bytes(range(0x80, 0x100))


def count_file(name, path, counts):
    """Counts the pairs of one file (standard input when path is None) into
    `counts`, in blocks. Returns the numbers of bytes and of pairs."""
    try:
        if path is None:
            return count_pairs(sys.stdin.buffer, counts)
        with open(path, "rb") as stream:
            return count_pairs(stream, counts)
    except OSError as error:
        raise Failure(f"cannot read {name}: {error.strerror}") from error


def count_pairs(stream, counts):
    """Counts the pairs of `stream` as b5_norm forms them; a lead byte at the
    very end takes "?" as its trail byte."""
    byte_total = 0
    pair_total = 0
    carry = b""  # a lead byte at the end of the last block, waiting for its trail
    while block := stream.read(BLOCK_SIZE):
        byte_total += len(block)
        data = carry + block
        # The byte after a byte below 0x80 always starts a character, so the
        # run of bytes from 0x80 up at the end of the data is whole pairs and,
        # when its length is odd, a lead byte whose trail is still to come.
        run = len(data) - len(data.rstrip(HIGH_BYTES))
        carry = data[-1:] if run % 2 else b""
        pairs = PAIR.findall(data, 0, len(data) - len(carry))
        counts.update(pairs)
        pair_total += len(pairs)
    if carry:
        counts[carry + b"?"] += 1
        pair_total += 1
    return byte_total, pair_total


# --- the table --------------------------------------------------------------


def free_text(text):
    """A line before the marker: bytes that end a line or the table (CR, LF,
    Ctrl-Z) and other control bytes become "?", and long lines are cut."""
    data = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text
    data = bytes(byte if byte >= 0x20 and byte != 0x7F else 0x3F for byte in data)
    return data[:250]


def build_table(entries, big5_of, header_lines):
    lines = [free_text(line) for line in header_lines]
    lines.append(b"^$^")
    for code, (variant, standard), count in entries:
        remark = f"U+{ord(variant):04X} U+{ord(standard):04X} {count}".encode("ascii")
        lines.append(code + b" " + big5_of[standard] + b" " + remark)
    return b"".join(line + b"\r\n" for line in lines)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="b5_table",
        description="Build a variant table b5_stand.txt for b5_norm from BIG5 files.")
    parser.add_argument("--standard", choices=sorted(STANDARDS), default="tw",
                        help="the standard forms: tw (Taiwan, the default) or hk (Hong Kong)")
    parser.add_argument("--max", type=int, default=MAX_ENTRIES, metavar="N",
                        help=f"at most N entries (1 to {MAX_ENTRIES}, the default)")
    parser.add_argument("--opencc", default=OPENCC_DIR, metavar="DIR",
                        help=f"the OpenCC dictionaries (default {OPENCC_DIR})")
    parser.add_argument("--unihan", default=UNIHAN_DIR, metavar="DIR",
                        help=f"the Unihan files (default {UNIHAN_DIR})")
    parser.add_argument("--version", action="version", version=f"b5_table {VERSION}")
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="BIG5 files, directories (walked) or - for standard input")
    parser.error = lambda message: usage_failed(parser, message)
    arguments = parser.parse_args(argv)
    if not 1 <= arguments.max <= MAX_ENTRIES:
        usage_failed(parser, f"--max must be 1 to {MAX_ENTRIES}, not {arguments.max}")
    return arguments


def usage_failed(parser, message):
    parser.print_usage(sys.stderr)
    raise Failure(message)


def run(argv):
    arguments = parse_arguments(argv)
    data = VariantData(arguments.standard, arguments.opencc, arguments.unihan)

    counts = collections.Counter()
    names = []
    byte_total = 0
    pair_total = 0
    for name, path in input_files(arguments.files):
        names.append(name)
        file_bytes, file_pairs = count_file(name, path, counts)
        byte_total += file_bytes
        pair_total += file_pairs

    found = [(code, data.pairs[code], count) for code, count in counts.items()
             if code in data.pairs]
    found.sort(key=lambda entry: (-entry[2], entry[0]))
    kept = found[:arguments.max]
    now = datetime.datetime.now(datetime.timezone.utc)

    header = [f"Variant table for b5_norm, made by b5_table {VERSION} on "
              f"{now:%Y-%m-%d %H:%M} UTC, standard {arguments.standard}."]
    header.append("Standard forms: " + data.sources[0] + ".")
    header.extend(data.sources[1:])
    files = "1 file" if len(names) == 1 else f"{len(names)} files"
    header.append(f"Input: {files}, {byte_total} bytes, {pair_total} pairs:")
    header.extend(b"  " + os.fsencode(name) for name in names[:20])
    if len(names) > 20:
        header.append(f"  and {len(names) - 20} files more")
    header.append(f"Entries: {len(kept)} of the {len(found)} variants found, the most "
                  "frequent first; remarks: the code points of both forms, the count.")
    table = build_table(kept, data.big5_of, header)
    try:
        sys.stdout.buffer.write(table)
        sys.stdout.buffer.flush()
    except OSError as error:
        raise Failure(f"cannot write the table: {error.strerror}") from error

    if not found:
        print("b5_table: no variant found; the table has no entries "
              "(b5_norm answers it with Net ^$^.)", file=sys.stderr)
    elif len(found) > len(kept):
        left = found[len(kept):]
        print(f"b5_table: {len(found)} variants found; the table holds the {len(kept)} most "
              f"frequent and leaves out {len(left)} ({sum(entry[2] for entry in left)} "
              "occurrences). For a second run: run b5_norm with this table, then b5_table "
              "on its output for a second table, and b5_norm again with that.",
              file=sys.stderr)
    return 0


def main():
    try:
        return run(sys.argv[1:])
    except Failure as failure:
        print(f"b5_table: {failure}", file=sys.stderr)
        return failure.status
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
