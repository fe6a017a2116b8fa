#!/usr/bin/python3
"""A labelled corpus of text files in many encodings, made from Debian's own
text: the message catalogs of installed packages
(/usr/share/locale/LANG/LC_MESSAGES/*.mo) and the Chinese manual pages of
manpages-zh, encoded with Python's codecs and with iconv (EUC-TW); and the
triage of it scored against its labels.

    triage_corpus.py make DIR [--quick]
    triage_corpus.py score DIR [--wrong N]

DIR/FAMILY/ENCODING/NAME  one file each; FAMILY is the family triage
                          should name, ENCODING the narrowest encoding that
                          decodes the file strictly ("none" where none
                          does), NAME says where its text came from
DIR/labels.tsv            path, family, encoding, case: one line a file

The same installed packages give the same bytes on every run. --quick makes
a small corpus (a few files of each kind) for the tests.

score prints the precision and recall of each family, the kinds of files
named wrongly (N of them, 20), and every fault: a file that is not BIG5 (GB)
named BIG5 (GB), or an encoding named that does not decode its file with
Python's codecs; it exits 1 when there is a fault.
"""

import argparse
import collections
import gettext
import glob
import gzip
import os
import random
import subprocess
import sys

LOCALE = "/usr/share/locale"
MAN = "/usr/share/man"


def catalog_texts(language):
    """(name, text) of each message catalog of `language`: its translations
    joined by line ends, in name order."""
    found = []
    for path in sorted(glob.glob(f"{LOCALE}/{language}/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as stream:
                catalog = gettext.GNUTranslations(stream)._catalog
        except (OSError, UnicodeDecodeError, Exception):
            continue
        lines = [value for key, value in sorted(catalog.items(), key=lambda item: str(item[0]))
                 if key and isinstance(value, str) and value.strip()]
        text = "\n".join(lines)
        if len(text) > 200:
            found.append((os.path.basename(path)[:-3], text))
    return found


def manual_texts(language):
    found = []
    for path in sorted(glob.glob(f"{MAN}/{language}/man*/*.gz")):
        try:
            with gzip.open(path, "rt", encoding="utf-8") as stream:
                text = stream.read()
        except (OSError, UnicodeDecodeError):
            continue
        if len(text) > 200:
            found.append((os.path.basename(path)[:-3], text))
    return found


def english_texts():
    """The original English messages of the Chinese catalogs."""
    found = []
    for path in sorted(glob.glob(f"{LOCALE}/zh_TW/LC_MESSAGES/*.mo")):
        try:
            with open(path, "rb") as stream:
                catalog = gettext.GNUTranslations(stream)._catalog
        except Exception:
            continue
        keys = [key for key in sorted(catalog, key=str) if isinstance(key, str) and key]
        text = "\n".join(keys)
        if len(text) > 200 and all(ord(c) < 128 for c in text):
            found.append((os.path.basename(path)[:-3], text))
    return found


def piece(rng, text, characters):
    """About `characters` characters of `text` from a random line start."""
    if len(text) <= characters:
        return text
    start = text.find("\n", rng.randrange(len(text) - characters)) + 1
    return text[start:start + characters]


def encodable(text, encoding):
    """`text` without the characters that `encoding` cannot encode."""
    return text.encode(encoding, errors="ignore").decode(encoding)


def narrowest(data, encodings):
    for encoding in encodings:
        try:
            data.decode(encoding)
            return encoding
        except UnicodeDecodeError:
            pass
    return "none"


def iconv(text, encoding):
    done = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", encoding], input=text.encode(),
                          capture_output=True, check=False)
    return done.stdout


BIG5_NAMES = ("big5", "cp950", "big5hkscs")
GB_NAMES = ("gb2312", "gbk", "gb18030")


class Corpus:
    def __init__(self, directory):
        self.directory = directory
        self.labels = []

    def add(self, family, encoding, name, data, case="plain"):
        folder = os.path.join(self.directory, family, encoding)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as stream:
            stream.write(data)
        self.labels.append((os.path.relpath(path, self.directory), family, encoding, case))

    def write_labels(self):
        with open(os.path.join(self.directory, "labels.tsv"), "w") as stream:
            for row in self.labels:
                stream.write("\t".join(row) + "\n")


def han(text):
    """The CJK characters of `text`."""
    return sum(1 for c in text if "\u3000" <= c <= "\u9fff" or "\uff00" <= c <= "\uffef")


def chinese(corpus, rng, sources, traditional, sizes):
    for name, text in sources:
        for size in sizes:
            part = piece(rng, text, size)
            if han(part) < min(size // 4, 20):
                continue  # not Chinese text: mostly markup
            tag = f"{name}-{size}"
            case = "short" if size < 100 else "plain"
            if traditional:
                big5 = encodable(part, "big5").encode("big5")
                corpus.add("BIG5", narrowest(big5, BIG5_NAMES), tag, big5, case)
                euc_tw = iconv(part, "EUC-TW")
                corpus.add("EUC-TW", "none", tag, euc_tw, case)
                gbk = encodable(part, "gbk").encode("gbk")
                corpus.add("GB", narrowest(gbk, GB_NAMES), tag + "-traditional", gbk,
                           "traditional-gbk")
            else:
                gb = encodable(part, "gb2312").encode("gb2312")
                corpus.add("GB", "gb2312", tag, gb, case)
                hz = encodable(part, "hz").encode("hz")
                corpus.add("other", "none", tag + "-hz", hz, "hz")
            if size >= 100:
                corpus.add("UTF-8", "utf-8", tag, part.encode("utf-8"))
                corpus.add("UTF-8", "utf-8-sig", tag, b"\xef\xbb\xbf" + part.encode("utf-8"), "bom")
                corpus.add("UTF-16", "utf-16", tag + "-le", b"\xff\xfe" + part.encode("utf-16-le"),
                           "bom")
                corpus.add("UTF-16", "utf-16", tag + "-be", b"\xfe\xff" + part.encode("utf-16-be"),
                           "bom")
                corpus.add("UTF-16", "utf-16le", tag, part.encode("utf-16-le"), "no-bom")
                corpus.add("UTF-16", "utf-16be", tag, part.encode("utf-16-be"), "no-bom")
                corpus.add("UTF-32", "utf-32", tag, b"\xff\xfe\x00\x00" + part.encode("utf-32-le"),
                           "bom")
                corpus.add("UTF-32", "utf-32le", tag, part.encode("utf-32-le"), "no-bom")


def others(corpus, rng, quick):
    count = 2 if quick else 100
    for language, encoding, family in (("ja", "euc_jp", "EUC-JP"), ("ko", "euc_kr", "EUC-KR")):
        for name, text in catalog_texts(language)[:count]:
            for size in (60, 1500) if quick else (60, 400, 1500):
                part = piece(rng, text, size)
                if sum(1 for c in part if ord(c) > 0x2FFF) < min(size // 4, 20):
                    continue
                data = encodable(part, encoding).encode(encoding)
                corpus.add(family, encoding.replace("_", "-"), f"{name}-{size}", data,
                           "short" if size < 100 else "plain")
            corpus.add("UTF-8", "utf-8", f"{language}-{name}", part.encode("utf-8"))
    for language in ("ru", "el", "ar", "he"):
        for name, text in catalog_texts(language)[:max(1, count // 2)]:
            part = piece(rng, text, 1500)
            corpus.add("UTF-16", "utf-16le", f"{language}-{name}", part.encode("utf-16-le"),
                       "no-bom")
            corpus.add("UTF-16", "utf-16be", f"{language}-{name}", part.encode("utf-16-be"),
                       "no-bom")
            corpus.add("UTF-8", "utf-8", f"{language}-{name}", part.encode("utf-8"))
    for language, encoding in (("fr", "latin-1"), ("de", "cp1252"), ("ru", "cp1251"),
                               ("ru", "koi8-r")):
        for name, text in catalog_texts(language)[:max(1, count // 2)]:
            part = piece(rng, text, 1500)
            data = encodable(part, encoding).encode(encoding)
            family = "ASCII" if all(byte < 0x80 for byte in data) else "other"
            corpus.add(family, "ascii" if family == "ASCII" else "none",
                       f"{language}-{encoding}-{name}", data, "latin")
    for name, text in english_texts()[:count]:
        part = piece(rng, text, 1500)
        corpus.add("ASCII", "ascii", name, part.encode("ascii"))
        corpus.add("UTF-16", "utf-16le", f"en-{name}", part.encode("utf-16-le"), "no-bom")
    for path in ("/bin/ls", "/bin/cp", "/usr/bin/python3")[:count]:
        with open(os.path.realpath(path), "rb") as stream:
            data = stream.read()
        for offset in (0, len(data) // 2):
            corpus.add("binary", "none", f"{os.path.basename(path)}-{offset}",
                       data[offset:offset + 4096], "binary")
    for path in sorted(glob.glob(f"{MAN}/man1/*.gz"))[:count]:
        with open(path, "rb") as stream:
            corpus.add("binary", "none", os.path.basename(path), stream.read()[:4096], "binary")


def make(directory, quick=False):
    """Writes the corpus into `directory`; False when the Chinese text is missing."""
    rng = random.Random(24)
    corpus = Corpus(directory)
    per = 3 if quick else 1000
    sizes = (40, 1500) if quick else (30, 60, 400, 3000)
    sources_tw = catalog_texts("zh_TW")[:per] + manual_texts("zh_TW")[:per]
    sources_cn = catalog_texts("zh_CN")[:per] + manual_texts("zh_CN")[:per]
    if not sources_tw or not sources_cn:
        return False
    chinese(corpus, rng, sources_tw, True, sizes)
    chinese(corpus, rng, sources_cn, False, sizes)
    others(corpus, rng, quick)
    corpus.write_labels()
    return True


class Score:
    """The triage of a corpus against its labels."""

    def __init__(self, directory):
        import double_byte

        self.named = collections.Counter()
        self.truly = collections.Counter()
        self.right = collections.Counter()
        self.wrong = []
        self.faults = []
        with open(os.path.join(directory, "labels.tsv"), encoding="utf-8") as labels:
            rows = [line.rstrip("\n").split("\t") for line in labels]
        self.files = len(rows)
        for path, family, encoding, case in rows:
            with open(os.path.join(directory, path), "rb") as stream:
                data = stream.read()
            found = double_byte.triage(data)
            got = found.family.value
            self.named[got] += 1
            self.truly[family] += 1
            if got == family:
                self.right[family] += 1
            else:
                self.wrong.append((path, family, got, found.reason, case))
                if got in ("BIG5", "GB"):
                    self.faults.append(f"{path}: a {family} file named {got} ({found.reason})")
            if found.encoding is not None:
                try:
                    data.decode(found.encoding)
                except UnicodeDecodeError as error:
                    self.faults.append(f"{path}: named {found.encoding}, which fails: {error}")
                if got == family and encoding != "none" and found.encoding != encoding:
                    self.wrong.append((path, encoding, found.encoding, found.reason, "encoding"))

    def precision(self, family):
        return self.right[family] / self.named[family] if self.named[family] else float("nan")

    def recall(self, family):
        return self.right[family] / self.truly[family] if self.truly[family] else float("nan")

    def report(self, wrong=20):
        lines = [f"{'family':10} {'files':>6} {'named':>6} {'precision':>9} {'recall':>7}"]
        for family in sorted(set(self.named) | set(self.truly)):
            lines.append(f"{family:10} {self.truly[family]:6} {self.named[family]:6} "
                         f"{self.precision(family):9.4f} {self.recall(family):7.4f}")
        lines.append(f"all: {sum(self.right.values())} of {self.files} named right")
        kinds = collections.Counter((label, got, why, case)
                                    for _, label, got, why, case in self.wrong)
        for (label, got, why, case), count in kinds.most_common(wrong):
            lines.append(f"  {count:5}  {label} -> {got} ({why}, {case})")
        lines += [f"FAULT {fault}" for fault in self.faults]
        return "\n".join(lines)


def main():
    options = argparse.ArgumentParser()
    verbs = options.add_subparsers(dest="verb", required=True)
    making = verbs.add_parser("make")
    making.add_argument("directory")
    making.add_argument("--quick", action="store_true")
    scoring = verbs.add_parser("score")
    scoring.add_argument("directory")
    scoring.add_argument("--wrong", type=int, default=20)
    arguments = options.parse_args()
    if arguments.verb == "make":
        if not make(arguments.directory, arguments.quick):
            sys.exit("triage_corpus: no Chinese catalogs or manual pages (install manpages-zh)")
        return 0
    score = Score(arguments.directory)
    print(score.report(arguments.wrong))
    return 1 if score.faults else 0


if __name__ == "__main__":
    sys.exit(main())
