#!/usr/bin/python3
"""Every replacement that a table from b5_table makes, in its context, for
a person to judge: b5_table on the files (all of them counted, as with
--force: give it BIG5 files), then each place where b5_norm would replace
a variant, shown as UTF-8 with the characters around it and grouped by
those, the most frequent first.

    scripts/table_in_context.py [--b5-table PATH] [--fold] [--standard tw|hk] FILE...

It fetches nothing and is not run by the tests. Natural Taiwan text for it,
outside the repository:

    mkdir -p ~/natural && cd ~/natural
    apt-get download libreoffice-help-zh-tw manpages-zh
    for deb in *.deb; do dpkg-deb -x "$deb" unpacked; done

then the HTML of unpacked/usr/share/libreoffice/help/zh-TW stripped of its
tags, the pages of unpacked/usr/share/man/zh_TW unzipped, and the msgstr of
/usr/share/locale/zh_TW/LC_MESSAGES/*.mo, each converted to BIG5 with
iconv -c -f UTF-8 -t BIG5 (which drops what BIG5 lacks).
"""

import argparse
import collections
import os
import signal
import subprocess
import sys
import tempfile

WIDTH = 4  # characters shown on each side


def entries(table):
    """{variant bytes: standard bytes} of a table's entry lines."""
    lines = table.split(b"\r\n")
    found = {}
    for line in lines[lines.index(b"^$^") + 1:]:
        if len(line) >= 5:
            found.setdefault(line[0:2], line[3:5])
    return found


def characters(data):
    """The characters of `data` as b5_norm forms them: (bytes, start)."""
    index = 0
    while index < len(data):
        size = 2 if data[index] >= 0x80 else 1
        yield data[index:index + size], index
        index += size


def shown(chars):
    text = b"".join(chars).decode("big5", "replace")
    return "".join(c if c.isprintable() else " " for c in text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--b5-table", default="b5_table")
    parser.add_argument("--fold", action="store_true")
    parser.add_argument("--standard", default="tw")
    parser.add_argument("files", nargs="+", metavar="FILE")
    arguments = parser.parse_args()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into head or less
    files = arguments.files
    options = ["--force", "--standard", arguments.standard] + ["--fold"] * arguments.fold
    with tempfile.TemporaryDirectory() as scratch:
        table_path = os.path.join(scratch, "b5_stand.txt")
        done = subprocess.run([arguments.b5_table, *options, "-o", table_path, "--", *files],
                              check=False)
        if done.returncode != 0:
            return done.returncode
        with open(table_path, "rb") as stream:
            table = entries(stream.read())

    places = collections.defaultdict(collections.Counter)
    total_bytes = 0
    for path in files:
        with open(path, "rb") as stream:
            data = stream.read()
        total_bytes += len(data)
        chars = [char for char, _ in characters(data)]
        for number, char in enumerate(chars):
            if char in table:
                before = chars[max(number - WIDTH, 0):number]
                after = chars[number + 1:number + 1 + WIDTH]
                places[char][(shown(before), shown(after))] += 1

    total = sum(sum(counter.values()) for counter in places.values())
    print(f"{len(files)} files, {total_bytes} bytes, {len(table)} entries, "
          f"{total} replacements")
    for variant, counter in sorted(places.items(), key=lambda item: -sum(item[1].values())):
        standard = table[variant]
        print(f"\n{shown([variant])} -> {shown([standard])}: {sum(counter.values())}")
        for (before, after), count in counter.most_common():
            print(f"  {count:5}  {before:>{WIDTH}}[{shown([variant])}]{after}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
