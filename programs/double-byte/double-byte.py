#!@DBT_PYTHON@
"""double-byte: the corpus command of the module double_byte (the same as
python3 -m double_byte.corpus) as a command of its own, run by the Python
that sees the module and its library where this one was built or installed.

    double-byte {detect,triage,normalize,convert,report} ...

See double-byte(1)."""

import os
import sys

# Where the module and the library are, from this script's directory
# (relative) or anywhere (absolute): filled in by the build.
MODULE_DIRECTORY = "@DBT_MODULE_DIRECTORY@"
LIBRARY = "@DBT_LIBRARY@"
# Under this prefix the interpreter and the loader find both by themselves.
SYSTEM_PREFIX = "/usr"


def find_module() -> None:
    """Puts the module's directory first on the path, and names the library
    for the module (and its workers), where a prefix of one's own holds
    them; a DOUBLE_BYTE_LIBRARY of the caller's stays."""
    here = os.path.dirname(os.path.realpath(__file__))
    if os.path.dirname(here) == SYSTEM_PREFIX:
        return
    module = os.path.normpath(os.path.join(here, MODULE_DIRECTORY))
    library = os.path.normpath(os.path.join(here, LIBRARY))
    if os.path.isdir(os.path.join(module, "double_byte")):
        sys.path.insert(0, module)
    if os.path.exists(library):
        os.environ.setdefault("DOUBLE_BYTE_LIBRARY", library)


if __name__ == "__main__":
    find_module()
    from double_byte.corpus.cli import main

    sys.exit(main(prog="double-byte"))
