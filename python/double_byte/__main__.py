"""python3 -m double_byte: what the module offers, and how to run the
corpus commands."""

import sys

import double_byte
from double_byte.corpus import cli


def overview() -> str:
    """The module's summary, the library's version and the usage line and
    purpose of each corpus command."""
    lines = [double_byte.__doc__.strip(), "",
             f"The library: libdouble-byte {double_byte.version()}; this interpreter: "
             f"{sys.executable}.", "",
             "Over a whole corpus, in a pool of processes or on a Dask cluster:", ""]
    for parser in cli.parsers()[1].values():
        usage = " ".join(parser.format_usage().split()).removeprefix("usage: ")
        lines += [f"  {usage}", f"      {parser.description}"]
    lines += ["", "Each command's options: python3 -m double_byte.corpus COMMAND --help."]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.stdout.write(overview())
