"""The processes of this machine as /proc shows them, for the tests and the
benchmarks that look for what a run left behind."""

from __future__ import annotations

import os
from typing import Iterator


def processes() -> Iterator[tuple[int, int, int]]:
    """(pid, parent, session) of each process there is, zombies left out."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as stream:
                    # The name may hold blanks and parentheses: the fields
                    # come after its last ")".
                    fields = stream.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != b"Z":
                yield int(entry), int(fields[1]), int(fields[3])


def session_processes(session: int) -> list[int]:
    """The processes of the session `session` that are still there."""
    return [pid for pid, _, of in processes() if of == session]


def children(parent: int) -> list[int]:
    """The processes whose parent is `parent`."""
    return [pid for pid, of, _ in processes() if of == parent]
