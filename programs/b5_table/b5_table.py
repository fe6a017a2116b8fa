#!/usr/bin/python3
"""b5_table: builds a variant table b5_stand.txt for b5_norm from the BIG5
files at hand and the variant data of OpenCC and of the Unihan database.

It asks enc_detect whether each file is BIG5, pairs the bytes of each BIG5
file as b5_norm does, counts the pairs that the variant data call a variant
with a standard form in BIG5, and writes the table of the variants that
occur, the most frequent first.
"""

import argparse
import bz2
import collections
import datetime
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

VERSION = "@PROJECT_VERSION@"
MAX_ENTRIES = 300
# b5_norm reads at most 255 bytes of a line; no line of a table is longer.
LINE_LIMIT = 255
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


class Stopped(Exception):
    """SIGTERM or SIGHUP: ends the run like Ctrl-C, temporary files removed."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


# --- the standard streams ---------------------------------------------------


class ClosedOutput:
    """Standard output when it was closed at the start: any write fails."""

    def write(self, _text):
        raise Failure("standard output is closed")

    def flush(self):
        pass


def reopen_closed_descriptors():
    """Opens /dev/null on each standard descriptor (0, 1, 2) that was closed
    at the start, so that no file the run opens later takes its number;
    gives the set of those that were closed. (The corpus command and
    b5_table, which runs without the module, each have this function; a
    test holds the two to each other.)"""
    closed = set()
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            closed.add(descriptor)
    for descriptor in sorted(closed):
        opened = os.open(os.devnull, os.O_RDWR)
        if opened != descriptor:
            os.dup2(opened, descriptor)
            os.close(opened)
    return closed


def guard_standard_streams():
    """The standard descriptors (0, 1, 2) that were closed at the start,
    each opened on /dev/null: the table, a temporary file or a pipe never
    becomes "standard error", and messages never go into the table."""
    closed = reopen_closed_descriptors()
    if 1 in closed:
        sys.stdout = ClosedOutput()
    if 2 in closed:
        # Messages go nowhere, as with 2>/dev/null; what matters of them is
        # also in the table's free text.
        sys.stderr = open(2, "w", closefd=False)
    return closed


_SHORT = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}


def escaped(text):
    """`text` (bytes, or str whose surrogates stand for bytes) as the corpus
    command shows it, so that no byte of a name reaches the terminal, or the
    table, as a control: a backslash doubled; tab, line feed and carriage
    return as \\t, \\n, \\r; any other control and each byte that is not
    UTF-8 as \\xHH; any other character that is not printable as \\uHHHH.
    (The corpus command has the same function, in escaping.py; a test
    holds the two to each other.)"""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    if text.isprintable() and "\\" not in text:
        return text
    shown = []
    for char in text:
        code = ord(char)
        if char in _SHORT:
            shown.append(_SHORT[char])
        elif code < 0x20 or code == 0x7F or 0xDC80 <= code <= 0xDCFF:
            shown.append(f"\\x{code & 0xFF:02x}")
        elif char.isprintable():
            shown.append(char)
        elif code <= 0xFFFF:
            shown.append(f"\\u{code:04x}")
        else:
            shown.append(f"\\U{code:08x}")
    return "".join(shown)


def say(message):
    """One line on standard error, every name in it escaped; a standard
    error that cannot take it (a full disk, a reader gone) changes nothing
    else."""
    try:
        sys.stderr.write(f"b5_table: {escaped(message)}\n")
        sys.stderr.flush()
    except (OSError, ValueError, AttributeError):
        pass


def stop_on_signal(signum, _frame):
    raise Stopped(signum)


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
    `directory`: a dict of character to its candidates, the first the one
    OpenCC takes; and the file read. The text form NAME.txt is read as it
    is; NAME.ocd2 is written as text by opencc_dict first. A file that is
    not a character dictionary fails."""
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
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        key, tab, values = line.partition("\t")
        candidates = values.split()
        if not tab or not key or not candidates:
            raise Failure(f"{path}: line {number} is not a line of an OpenCC dictionary "
                          f"(a key, a tab, its forms): {line[:40]!r}")
        if len(key) == 1 and len(candidates[0]) == 1:
            entries.setdefault(key, candidates)
    if not entries:
        raise Failure(f"{path} has no entry for a single character: it is empty or not "
                      "an OpenCC character dictionary")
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
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  errors="replace", check=False)
        except OSError as error:
            raise Failure(f"cannot run {tool}: {error.strerror}") from error
        if done.returncode != 0 or not os.path.isfile(text_path):
            message = " ".join((done.stderr or done.stdout).split()) or \
                f"exit status {done.returncode}"
            raise Failure(f"opencc_dict could not read {path}: {message}")
        return read_text(text_path)


def unihan_file(directory, name):
    """The lines of the Unihan file `name` (NAME.txt.bz2 or NAME.txt) in
    `directory`, and the file read. Each Unihan file ends with the line
    "# EOF": one without it was cut short."""
    for path, opener in ((os.path.join(directory, name + ".txt.bz2"), bz2.open),
                         (os.path.join(directory, name + ".txt"), open)):
        if os.path.isfile(path):
            try:
                with opener(path, "rt", encoding="utf-8") as stream:
                    lines = stream.read().splitlines()
            except (OSError, EOFError, UnicodeDecodeError, ValueError) as error:
                raise Failure(f"cannot read {path}: {error}") from error
            filled = [line for line in lines if line.strip()]
            if not filled:
                raise Failure(f"{path} is empty")
            if filled[-1].strip() != "# EOF":
                raise Failure(f"{path} is cut short: its last line is not \"# EOF\"")
            return lines, path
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
    """(character, value) of each line of the Unihan field `wanted`; a file
    without one is not the file it should be."""
    found = []
    for number, line in enumerate(lines, 1):
        if line.startswith("#") or not line.strip():
            continue
        parts = line.split("\t")
        if len(parts) == 3 and parts[1] == wanted:
            try:
                found.append((code_point(parts[0]), parts[2]))
            except ValueError as error:
                raise Failure(f"{path}:{number}: not a Unihan line: {line!r}") from error
    if not found:
        raise Failure(f"{path} has no {wanted} line: it is not the Unihan file it should be")
    return found


def unicode_version(lines):
    for line in lines[:20]:
        if line.startswith("# Unicode version:"):
            return line.split(":", 1)[1].strip()
    return None


DEFAULT_RULE = [
    "Rule: the default, for text that people read: a character that traditional text also "
    "writes in its own right is never replaced.",
    "Standard forms: OpenCC {variants}, but not for a variant that it lists among its own "
    "forms;",
    "and through the simplified form (TSCharacters, then STCharacters and {variants} as in "
    "{conversion}) where Unihan kSemanticVariant agrees, but not for a variant that "
    "STCharacters lists as a traditional form.",
]
FOLD_RULE = [
    "Rule: --fold, for search keys and indexes: it also merges characters that traditional "
    "text keeps apart, which changes the meaning of text that people read.",
    "Standard forms: OpenCC {variants};",
    "and through the simplified form (TSCharacters, then STCharacters and {variants} as in "
    "{conversion}) where Unihan kSemanticVariant agrees.",
]


class VariantData:
    """The variant pairs of one standard and rule, both forms BIG5
    characters; the pairs whose standard form is not a BIG5 character;
    Unihan's definitions of the characters."""

    def __init__(self, standard, fold, opencc_dir, unihan_dir):
        variants_name, from_simplified = STANDARDS[standard]
        direct, direct_path = opencc_dictionary(opencc_dir, variants_name)
        to_simplified, _ = opencc_dictionary(opencc_dir, "TSCharacters")
        from_simplified_chars, _ = opencc_dictionary(opencc_dir, "STCharacters")
        # Every character that STCharacters gives as a traditional form of a
        # simplified one: traditional text writes it in its own right.
        traditional = {form for forms in from_simplified_chars.values() for form in forms}

        mapping_lines, mapping_path = unihan_file(unihan_dir, "Unihan_OtherMappings")
        variant_lines, variant_path = unihan_file(unihan_dir, "Unihan_Variants")
        reading_lines, reading_path = unihan_file(unihan_dir, "Unihan_Readings")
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
        self.definitions = dict(unihan_fields(reading_lines, "kDefinition", reading_path))

        def standard_form(char):
            if char in direct:
                # By default, a variant that the dictionary lists among its
                # own forms stays: the standard writes it too.
                forms = direct[char]
                return char if not fold and char in forms else forms[0]
            if not fold and char in traditional:
                return char
            simplified = to_simplified.get(char, [char])[0]
            form = from_simplified_chars.get(simplified, [simplified])[0]
            form = direct.get(form, [form])[0]
            return form if (char, form) in semantic else char

        # variant bytes -> (variant, standard form), both in BIG5 and distinct
        self.pairs = {}
        # variant bytes -> (variant, standard form), the form not in BIG5
        self.outside = {}
        for char, code in self.big5_of.items():
            form = standard_form(char)
            if form == char:
                continue
            if form in self.big5_of:
                self.pairs[code] = (char, form)
            else:
                self.outside[code] = (char, form)
        if not self.pairs:
            raise Failure(f"the variant data give no pair at all: they are not what they "
                          f"should be (OpenCC: {opencc_dir}, Unihan: {unihan_dir})")

        rule = FOLD_RULE if fold else DEFAULT_RULE
        self.sources = [line.format(variants=variants_name, conversion=from_simplified)
                        for line in rule]
        self.sources += [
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


# --- the judging of a file --------------------------------------------------

# The verdict of enc_detect's report line, the ten characters before the
# file name.
VERDICTS = {b" - BIG5 - ": "BIG5", b" - GB   - ": "GB", b" - ???  - ": "???"}


def find_enc_detect():
    """enc_detect beside this script (where the package and the build put
    it), else the first on PATH."""
    here = os.path.dirname(os.path.realpath(__file__))
    beside = os.path.join(here, "enc_detect")
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which("enc_detect")
    if found is None:
        raise Failure(f"enc_detect, which tells whether a file is BIG5, is neither in {here} "
                      "nor on PATH; it comes with b5_table")
    return found


def in_process():
    """The module double_byte (package python3-double-byte), which detects
    and counts in-process with enc_detect's and b5_norm's own code; None
    where it is not installed, and b5_table runs enc_detect and counts in
    Python instead, with the same results."""
    try:
        import double_byte  # pylint: disable=import-outside-toplevel
    except ImportError:
        return None
    return double_byte


def judge(enc_detect, name, path, module=None):
    """Whether the file `path` is BIG5: (True or False, the family or
    verdict, what said so). With
    the module, triage's family (every byte read: UTF-8, GB and other
    encodings that decode strictly are told apart, and BIG5 text that the
    detector leaves undecided is taken); without it, enc_detect's verdict."""
    if module is not None:
        try:
            found = module.triage_file(path)
        except OSError as error:
            raise Failure(f"cannot read {name}: {error.strerror}") from error
        family = str(found.family)
        return family == "BIG5", family, f"triage says {family} ({found.reason})"
    verdict = enc_detect_verdict(enc_detect, name, path)
    return verdict == "BIG5", verdict, f"enc_detect says {verdict}"


def enc_detect_verdict(enc_detect, name, path):
    """enc_detect's verdict on the file `path`: "BIG5", "GB" or "???"."""
    argument = os.fsencode(path)
    try:
        done = subprocess.run([enc_detect, argument], stdin=subprocess.DEVNULL,
                              capture_output=True, check=False)
    except OSError as error:
        raise Failure(f"cannot run {enc_detect}: {error.strerror}") from error
    report = done.stdout
    if done.returncode != 0:
        last = report.strip().splitlines()[-1:] or [f"exit status {done.returncode}".encode()]
        raise Failure(f"enc_detect failed on {name}: "
                      f"{last[0].decode('ascii', 'replace')}")
    end = argument + b"\r\n"
    verdict = VERDICTS.get(report[-len(end) - 10:-len(end)]) if report.endswith(end) else None
    if verdict is None:
        raise Failure(f"enc_detect gave no verdict on {name}: {report[:80]!r}")
    return verdict


# --- the files --------------------------------------------------------------


def input_files(arguments):
    """(name to show, path or None for standard input) of every file, the
    regular files of a directory in the order of their names: a link found
    there is not followed (as find -H leaves it), a link named is."""
    for argument in arguments:
        if argument == "-":
            yield "-", None
        elif os.path.isdir(argument):
            walked = []
            for top, directories, files in os.walk(argument, onerror=walk_failed):
                directories.sort()
                walked.extend(os.path.join(top, name) for name in sorted(files))
            for path in walked:
                try:
                    regular = stat.S_ISREG(os.lstat(path).st_mode)
                except OSError:
                    regular = False
                if regular:
                    yield path, path
        else:
            yield argument, argument


def walk_failed(error):
    raise Failure(f"cannot read the directory {error.filename}: {error.strerror}")


# What a FILE may not be: it would be copied as a stream is, and
# /dev/zero would fill the copy's disk before its end. (Standard input is
# read whatever it is: the caller chose it.)
DEVICES = ((stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
           (stat.S_ISSOCK, "a socket"))


def regular_file(name, path, scratch):
    """A regular file that holds the input: the file itself, or for
    standard input or a pipe a copy in `scratch` (removed by the caller
    once counted), since the input is read twice: judged, then counted.
    None for an empty file."""
    try:
        if path is not None:
            status = os.stat(path)
            if stat.S_ISREG(status.st_mode):
                return path if status.st_size else None
            refuse_device(name, status)
            source = open(path, "rb")
            refuse_device(name, os.fstat(source.fileno()))
        else:
            source = os.fdopen(os.dup(0), "rb")
    except OSError as error:
        raise Failure(f"cannot read {name}: {error.strerror}") from error
    copy = os.path.join(scratch, "input")
    size = 0
    with source:
        try:
            fd = os.open(copy, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            try:
                while True:
                    try:
                        block = source.read(BLOCK_SIZE)
                    except OSError as error:
                        raise Failure(f"cannot read {name}: {error.strerror}") from error
                    if not block:
                        break
                    write_all(fd, block)
                    size += len(block)
            finally:
                os.close(fd)
        except OSError as error:
            raise Failure(f"cannot keep a copy of {name} in {scratch}: "
                          f"{error.strerror}") from error
    return copy if size else None


def refuse_device(name, status):
    """A Failure for a FILE of `status` that is a device or a socket."""
    for test, kind in DEVICES:
        if test(status.st_mode):
            raise Failure(f"cannot read {name}: it is {kind}, not a file or a pipe")


BLOCK_SIZE = 1 << 20
# A pair: a byte from 0x80 up and the byte after it, whatever that is. The
# expression finds them left to right without overlap, as b5_norm forms them.
PAIR = re.compile(rb"[\x80-\xff].", re.DOTALL)
HIGH_BYTES = bytes(range(0x80, 0x100))


def count_file(name, path, counts):
    """Counts the pairs of one file into `counts` (a ModuleCounts, or a
    PythonCounts), in blocks. Returns the numbers of bytes and of pairs."""
    try:
        with open(path, "rb") as stream:
            return counts.count(stream)
    except OSError as error:
        raise Failure(f"cannot read {name}: {error.strerror}") from error


class ModuleCounts:
    """The pairs of the files counted by double_byte's PairCounter, in
    blocks read into one buffer: bounded memory at the speed of the C code."""

    def __init__(self, module):
        self.counter = module.PairCounter()
        self.block = bytearray(BLOCK_SIZE)

    def count(self, stream):
        bytes_before = self.counter.byte_count
        pairs_before = self.counter.pair_count
        view = memoryview(self.block)
        while got := stream.readinto(self.block):
            self.counter.feed(view[:got])
        self.counter.end_text()
        return self.counter.byte_count - bytes_before, self.counter.pair_count - pairs_before

    def items(self):
        """(pair, count) of every pair that occurs, as Counter.items gives."""
        counts = self.counter.counts()
        return [(bytes((key & 0xFF, key >> 8)), count)
                for key, count in enumerate(counts) if count]


class PythonCounts:
    """The pairs of the files counted in Python, where the module is not
    installed: the same counts as ModuleCounts gives."""

    def __init__(self):
        self.counter = collections.Counter()

    def count(self, stream):
        """Counts the pairs of `stream` as b5_norm forms them; a lead byte at
        the very end takes "?" as its trail byte. Returns the numbers of
        bytes and of pairs."""
        byte_total = 0
        pair_total = 0
        carry = b""  # a lead byte at the end of the last block, waiting for its trail
        while block := stream.read(BLOCK_SIZE):
            byte_total += len(block)
            data = carry + block
            # The byte after a byte below 0x80 always starts a character, so
            # the run of bytes from 0x80 up at the end of the data is whole
            # pairs and, when its length is odd, a lead byte whose trail is
            # still to come.
            run = len(data) - len(data.rstrip(HIGH_BYTES))
            carry = data[-1:] if run % 2 else b""
            pairs = PAIR.findall(data, 0, len(data) - len(carry))
            self.counter.update(pairs)
            pair_total += len(pairs)
        if carry:
            self.counter[carry + b"?"] += 1
            pair_total += 1
        return byte_total, pair_total

    def items(self):
        """(pair, count) of every pair that occurs."""
        return self.counter.items()


# --- the table --------------------------------------------------------------


def free_text(text, big5_of):
    """A line before the marker, in BIG5 like the rest of the table, so that
    `iconv -f BIG5` reads it whole: printable ASCII as it is, a character
    with a BIG5 code by that code, anything else escaped in ASCII (controls
    and bytes that are not UTF-8 as the messages show them, the characters
    that BIG5 has not as \\uHHHH); cut to LINE_LIMIT bytes, never inside a
    character."""
    data = b""
    for char in escaped(text):
        if " " <= char <= "~":
            piece = char.encode("ascii")
        else:
            piece = big5_of.get(char) or _big5_codec(char) or \
                (f"\\u{ord(char):04x}" if ord(char) <= 0xFFFF else f"\\U{ord(char):08x}").encode()
        if len(data) + len(piece) > LINE_LIMIT:
            break
        data += piece
    return data


def _big5_codec(char):
    """The BIG5 code of a character that Unihan does not give one
    (punctuation, full-width forms) by Python's codec, or None."""
    try:
        code = char.encode("big5")
    except UnicodeEncodeError:
        return None
    return code if len(code) == 2 else None


def table_text(text, big5_of):
    """`text` in the bytes of the table: printable ASCII as it is, a
    character with a BIG5 code by that code, anything else "?"."""
    return b"".join(char.encode("ascii") if " " <= char <= "~" else big5_of.get(char, b"?")
                    for char in text)


def cut(gloss, room):
    """`gloss` in at most `room` bytes: whole, or cut at a semicolon, a comma
    or a blank where one lies in its second half, and marked "..."."""
    if len(gloss) <= room:
        return gloss
    part = gloss[:max(room - 3, 0)]
    # Never in the middle of a BIG5 character: a lead byte without its trail
    # at the end goes (a trail byte is never a separator below 0x40).
    high = len(part) - len(part.rstrip(HIGH_BYTES))
    part = part[:len(part) - high % 2]
    for separator in (b"; ", b", ", b" "):
        at = part.rfind(separator)
        if at > len(part) // 2:
            part = part[:at]
            break
    return part + b"..."[:room - len(part)]


def glosses(first, second, room):
    """The two glosses, quoted, in `room` bytes: each whole where both fit,
    else each in half the room, the shorter giving the other what it leaves."""
    room -= 5  # the quotes and the blank between
    half = room // 2
    if len(first) + len(second) > room:
        if len(first) <= half:
            second = cut(second, room - len(first))
        elif len(second) <= half:
            first = cut(first, room - len(second))
        else:
            first, second = cut(first, half), cut(second, room - half)
    return b'"' + first + b'" "' + second + b'"'


def entry_line(code, variant, standard, count, data):
    """An entry: the two forms, the code points of both and the count, then
    Unihan's definitions of both, the whole within what b5_norm reads."""
    line = (code + b" " + data.big5_of[standard] + b" " +
            f"U+{ord(variant):04X} U+{ord(standard):04X} {count}".encode("ascii") + b" ")
    first, second = (table_text(data.definitions.get(char, ""), data.big5_of)
                     for char in (variant, standard))
    return line + glosses(first, second, LINE_LIMIT - len(line))


def build_table(entries, data, header_lines):
    lines = [free_text(line, data.big5_of) for line in header_lines]
    lines.append(b"^$^")
    for code, (variant, standard), count in entries:
        lines.append(entry_line(code, variant, standard, count, data))
    return b"".join(line + b"\r\n" for line in lines)


# --- writing the table ------------------------------------------------------


def write_all(fd, data):
    """Writes all of `data` to `fd`, again after a short write."""
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        if written <= 0:
            raise OSError(0, "nothing was written")
        view = view[written:]


def write_standard_output(table):
    try:
        write_all(1, table)
        # On a file, a disk that fills while the kernel writes its buffers out
        # shows only here.
        if stat.S_ISREG(os.fstat(1).st_mode):
            os.fsync(1)
    except OSError as error:
        raise Failure(f"cannot write the table to standard output: {error.strerror}") from error


def check_output(output, files):
    """Refuses an -o FILE that is one of the inputs, under any name (the
    table would replace what the run reads), or the file that standard
    output goes to."""
    try:
        target = os.stat(output)
    except OSError:
        return  # none yet, or one that write_file reports
    identity = (target.st_dev, target.st_ino)
    for name, path in input_files(files):
        try:
            status = os.fstat(0) if path is None else os.stat(path)
        except OSError:
            continue
        if (status.st_dev, status.st_ino) == identity:
            raise Failure(f"-o {output} is the input {name}: the table would replace it; "
                          "write it to another file")
    try:
        status = os.fstat(1)
    except OSError:
        return
    if stat.S_ISREG(status.st_mode) and (status.st_dev, status.st_ino) == identity:
        raise Failure(f"-o {output} is the file that standard output goes to")


def write_file(name, table):
    """Writes the table to a temporary file in the folder of `name`, then
    renames it over `name`: a run that fails leaves `name` as it was. A
    symbolic link is written through: the file it names gets the table."""
    target = os.path.realpath(name)
    try:
        old = os.stat(target)
    except FileNotFoundError:
        old = None
    except OSError as error:
        raise Failure(f"cannot write the table to {name}: {error.strerror}") from error
    if os.path.islink(target) or (old is not None and not stat.S_ISREG(old.st_mode)):
        raise Failure(f"cannot write the table to {name}: not a regular file; "
                      "write to standard output for that")
    if old is not None:
        mode = stat.S_IMODE(old.st_mode)
    else:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    folder = os.path.dirname(target)
    try:
        fd, temporary = tempfile.mkstemp(prefix=".b5_table.", dir=folder)
    except OSError as error:
        raise Failure(f"cannot write the table to {name}: cannot make a file in {folder}: "
                      f"{error.strerror}") from error
    try:
        try:
            write_all(fd, table)
            if old is not None and (old.st_uid, old.st_gid) != (os.getuid(), os.getgid()):
                try:
                    os.fchown(fd, old.st_uid, old.st_gid)
                except PermissionError:
                    pass  # then the new file is ours, as any new file would be
            os.fchmod(fd, mode)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, target)
    except BaseException as error:
        try:
            os.remove(temporary)
        except OSError:
            pass
        if isinstance(error, OSError):
            raise Failure(f"cannot write the table to {name}: {error.strerror}; "
                          f"{name} is left as it was") from error
        raise
    try:
        directory = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(directory)
        finally:
            os.close(directory)
    except OSError:
        pass  # the rename is done; only its durability is less sure


# --- the run ----------------------------------------------------------------


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="b5_table",
        description="Build a variant table b5_stand.txt for b5_norm from BIG5 files.")
    parser.add_argument("--standard", choices=sorted(STANDARDS), default="tw",
                        help="the standard forms: tw (Taiwan, the default) or hk (Hong Kong)")
    parser.add_argument("--fold", action="store_true",
                        help="also merge characters that traditional text keeps apart "
                             "(for search keys and indexes, not for text people read)")
    parser.add_argument("--force", action="store_true",
                        help="count the files that are not BIG5 (by triage, or by enc_detect "
                             "without the module) as well")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="write the table to FILE, replacing it only once the table "
                             "is whole (default: standard output)")
    parser.add_argument("--max", type=int, default=MAX_ENTRIES, metavar="N",
                        help=f"at most N entries (1 to {MAX_ENTRIES}, the default)")
    parser.add_argument("--opencc", default=OPENCC_DIR, metavar="DIR",
                        help=f"the OpenCC dictionaries (default {OPENCC_DIR})")
    parser.add_argument("--unihan", default=UNIHAN_DIR, metavar="DIR",
                        help=f"the Unihan files (default {UNIHAN_DIR})")
    parser.add_argument("--verbose", action="store_true",
                        help="name each file that is left out, or counted with --force")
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


def plural(number, word):
    return f"{number} {word}" if number == 1 else f"{number} {word}s"


# What the inputs gave: the names of the files counted and of those left
# out, the bytes and pairs counted, and what judged them (triage or enc_detect).
Collected = collections.namedtuple("Collected", "names left_out byte_total pair_total judged_by")


def not_big5_line(judged_by, families, force):
    """The line that sums up the files that are not BIG5: left out, or with
    --force counted all the same."""
    count = sum(families.values())
    files = plural(count, "file")
    which = f"{files} that {judged_by} does not call BIG5 (" + ", ".join(
        f"{number:,} {family}" for family, number in
        sorted(families.items(), key=lambda item: (-item[1], item[0]))) + ")"
    them = "it" if count == 1 else "them"
    if force:
        return f"counted {which} all the same (--force; --verbose names {them})"
    return f"left out {which}; --verbose names {them}, --force counts {them}"


def collect(arguments, counts, enc_detect, module):
    """Judges each input and counts the pairs of those that are BIG5 (of
    all with --force) into `counts`; fails when none is. The files that are
    not BIG5 are summed up in one line, and named one by one with
    --verbose."""
    names = []
    left_out = []
    not_big5 = collections.Counter()
    byte_total = 0
    pair_total = 0
    judged_by = "enc_detect" if module is None else "triage"
    with tempfile.TemporaryDirectory(prefix="b5_table.") as scratch:
        for name, path in input_files(arguments.files):
            path = regular_file(name, path, scratch)
            big5, family, said = judge(enc_detect, name, path, module) if path else \
                (False, "empty", "")
            if not big5:
                not_big5[family] += 1
                if not arguments.force:
                    if arguments.verbose:
                        say(f"left out {name}: " + ("it is empty" if path is None else
                            f"{said}, not BIG5 (--force counts it)"))
                    left_out.append(name)
                    continue
                if path is not None and arguments.verbose:
                    say(f"{name}: {said}, counted all the same (--force)")
            names.append(name)
            if path is not None:
                file_bytes, file_pairs = count_file(name, path, counts)
                byte_total += file_bytes
                pair_total += file_pairs
            if path is not None and os.path.dirname(path) == scratch:
                os.remove(path)
    if not_big5:
        say(not_big5_line(judged_by, not_big5, arguments.force))
    if not names:
        raise Failure(f"no input is BIG5: {plural(len(left_out), 'file')} left out, "
                      "no table written")
    return Collected(names, left_out, byte_total, pair_total,
                     "enc_detect" if module is None else "triage")


def header_lines(arguments, data, inputs, found_count, kept_count):
    """The free text before the marker line: who made the table from what,
    by which rule, and what its entries are."""
    now = datetime.datetime.now(datetime.timezone.utc)
    header = [f"Variant table for b5_norm, made by b5_table {VERSION} on "
              f"{now:%Y-%m-%d %H:%M} UTC, standard {arguments.standard}."]
    header.extend(data.sources)
    if data.outside:
        header.append(f"Not listed: {plural(len(data.outside), 'pair')} of the data whose "
                      "standard form is not a BIG5 character.")
    names = inputs.names
    header.append(f"Input: {plural(len(names), 'file')}, {inputs.byte_total} bytes, "
                  f"{inputs.pair_total} pairs:")
    header.extend("  " + name for name in names[:20])
    if len(names) > 20:
        header.append(f"  and {len(names) - 20} files more")
    if inputs.left_out:
        header.append(f"Left out: {plural(len(inputs.left_out), 'file')}, empty or not BIG5 "
                      f"by {inputs.judged_by}.")
    header.append(f"Entries: {kept_count} of the {found_count} variants found, the most "
                  "frequent first; remarks: the code points of both forms, the count, and "
                  "Unihan's definitions of both forms.")
    return header


def summarize(arguments, data, counted, found, kept):
    """The lines on standard error about what the table leaves out."""
    outside = [count for code, count in counted if code in data.outside]
    # Hong Kong's own forms outside BIG5 are many and common: the line is
    # always given for hk, and for tw where such a variant occurs.
    if data.outside and (arguments.standard == "hk" or outside):
        one = len(data.outside) == 1
        if not outside:
            occurring = "none occurs in the files"
        elif one:
            occurring = f"it occurs in the files {plural(sum(outside), 'time')}"
        else:
            occurring = (f"{len(outside)} of them occur in the files, "
                         f"{plural(sum(outside), 'time')}")
        say(f"{plural(len(data.outside), 'pair')} of the variant data "
            f"{'is' if one else 'are'} left out: {'its' if one else 'their'} standard "
            f"form{'' if one else 's'} {'is not a BIG5 character' if one else 'are not BIG5 characters'} "
            f"({occurring})")
    if not found:
        say("no variant found; the table has no entries "
            "(b5_norm answers it with Net ^$^.)")
    elif len(found) > len(kept):
        left = found[len(kept):]
        say(f"{len(found)} variants found; the table holds the {len(kept)} most "
            f"frequent and leaves out {len(left)} ({sum(entry[2] for entry in left)} "
            "occurrences). For a second run: run b5_norm with this table, then b5_table "
            "on its output for a second table, and b5_norm again with that.")


def run(argv, closed):
    arguments = parse_arguments(argv)
    if arguments.output is None and 1 in closed:
        raise Failure("standard output is closed: no table can be written there "
                      "(-o FILE writes it to a file)")
    if "-" in arguments.files and 0 in closed:
        raise Failure("standard input (-) is closed")
    if arguments.output is not None:
        check_output(arguments.output, arguments.files)
    module = in_process()
    enc_detect = find_enc_detect() if module is None else None
    data = VariantData(arguments.standard, arguments.fold, arguments.opencc, arguments.unihan)

    counts = PythonCounts() if module is None else ModuleCounts(module)
    inputs = collect(arguments, counts, enc_detect, module)
    counted = counts.items()
    found = [(code, data.pairs[code], count) for code, count in counted
             if code in data.pairs]
    found.sort(key=lambda entry: (-entry[2], entry[0]))
    kept = found[:arguments.max]
    table = build_table(kept, data, header_lines(arguments, data, inputs, len(found), len(kept)))
    if arguments.output is None:
        write_standard_output(table)
    else:
        write_file(arguments.output, table)
    summarize(arguments, data, counted, found, kept)
    return 0


def main():
    closed = guard_standard_streams()
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, stop_on_signal)
    try:
        return run(sys.argv[1:], closed)
    except Failure as failure:
        say(str(failure))
        return failure.status
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    except Stopped as stopped:
        return 128 + stopped.signum


if __name__ == "__main__":
    sys.exit(main())
