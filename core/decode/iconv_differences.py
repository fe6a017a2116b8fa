#!/usr/bin/python3
"""Writes iconv_differences.txt: where the C library's iconv, under the same
name, decodes a sequence otherwise than Python's codec (and so the decoder)
does: every single byte and pair from 0x80 up, and every four-byte sequence
of gb18030.

    iconv_differences.py [OUTPUT]   (default: iconv_differences.txt beside this file)
    iconv_differences.py --check    writes it anew and compares with that file:
                                    1 when they differ

A line: the mapping, iconv's name, the bytes in hex, then what Python's
codec and iconv decode them to, as code points ("-" where one of them
decodes them to nothing: it stops there). Pairs from 0x80, which iconv
takes as a byte of its own before the next, are left out where 0x80 alone
is listed.
"""

import importlib.util
import os
import platform
import sys
import tempfile

NAMES = [("big5", "BIG5"), ("cp950", "CP950"), ("big5hkscs", "BIG5-HKSCS"),
         ("gb2312", "GB2312"), ("gb2312", "EUC-CN"), ("gbk", "GBK"), ("gb18030", "GB18030")]
HERE = os.path.dirname(os.path.abspath(__file__))


def iconv():
    """The triage's reader of iconv (core/triage/make_tables.py)."""
    path = os.path.join(HERE, "..", "triage", "make_tables.py")
    module_spec = importlib.util.spec_from_file_location("triage_make_tables", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module.Iconv()


def python_decode(data, mapping):
    try:
        return data.decode(mapping)
    except UnicodeDecodeError:
        return None


def shown(text):
    return "-" if text is None else "+".join(f"U+{ord(c):04X}" for c in text)


def differences():
    reader = iconv()
    lines = [f"# Python {platform.python_version()}'s codecs against iconv of glibc "
             f"{reader.version()}: mapping, iconv's name, bytes, Python, iconv"]
    for mapping, name in NAMES:
        decode = reader.decoder(name)

        def differ(data):
            ours, theirs = python_decode(data, mapping), decode(data)
            if ours != theirs:
                lines.append(f"{mapping} {name} {data.hex()} {shown(ours)} {shown(theirs)}")
            return ours != theirs

        alone = {byte for byte in range(0x80, 0x100) if differ(bytes([byte]))}
        for lead in range(0x80, 0x100):
            if lead in alone:
                continue
            for trail in range(0x100):
                differ(bytes((lead, trail)))
        if mapping == "gb18030":
            for b1 in range(0x81, 0xFF):
                for b2 in range(0x30, 0x3A):
                    for b3 in range(0x81, 0xFF):
                        row = b"".join(bytes((b1, b2, b3, b4)) for b4 in range(0x30, 0x3A))
                        if python_decode(row, mapping) == decode(row):
                            continue
                        for b4 in range(0x30, 0x3A):
                            differ(bytes((b1, b2, b3, b4)))
    return "\n".join(lines) + "\n"


def main(arguments):
    kept = os.path.join(HERE, "iconv_differences.txt")
    if arguments == ["--check"]:
        with open(kept, encoding="ascii") as stream:
            if stream.read() == differences():
                return 0
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False,
                                         encoding="ascii") as fresh:
            fresh.write(differences())
        print(f"iconv_differences: {kept} is not what Python's codecs and iconv give now "
              f"(written to {fresh.name}): look at the difference, then update the file "
              "and the list in CONTRIBUTING.md")
        return 1
    with open(arguments[0] if arguments else kept, "w", encoding="ascii") as stream:
        stream.write(differences())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
