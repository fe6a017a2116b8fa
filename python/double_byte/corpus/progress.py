"""How far the chunk under way in a process has come: the bytes of the files
of the chunk done so far and of what was read of the file at hand, for the
progress line of the command; a beat for every piece read or written, and
the position of the file at hand (or that the chunk is being renamed into
place), for the watch of stalled work. In the command's own process the
counts are numbers of its own; a pool worker keeps them in a slot of memory
that it shares with the command, which reads the slots of the chunks in
flight. A Dask worker keeps the counts of each chunk under way in cells of
that chunk's own (`task_cells`), which the command asks for now and then
(`tasks_of`), for the watch alone: on a cluster the line moves by
chunks."""

import contextlib
import threading
from collections.abc import Iterator, MutableSequence

# The cells of a slot: the bytes, the beats, the file at hand.
BYTES, BEATS, AT = range(3)
CELLS = 3
# What the cell of the file at hand holds when no file is: between files,
# or while the chunk's outputs are synced and renamed into place.
BETWEEN = -1
COMMITTING = -2

# The cells of this process's chunk (a slot of the pool's shared array in
# a pool worker), and where its slot starts.
_cells: MutableSequence[int] = [0, 0, BETWEEN]
_base = 0
# The count where the file at hand started.
_file_start = 0


class _Task(threading.local):
    """The cells of the chunk a thread of a Dask worker does, if any."""

    def __init__(self) -> None:
        super().__init__()
        self.cells: list[int] | None = None
        self.file_start = 0


_task = _Task()
# On a Dask worker: the run's token, the chunk's index and the cells of each
# chunk under way, by its task's key.
_tasks: dict[str, tuple[bytes, int, list[int]]] = {}


def _slot() -> tuple[MutableSequence[int], int]:
    cells = _task.cells
    return (_cells, _base) if cells is None else (cells, 0)


@contextlib.contextmanager
def task_cells(token: bytes, index: int, key: str) -> Iterator[None]:
    """The chunk `index` of the run of `token`, done in this thread of a Dask
    worker inside the block as the task `key`, counts into cells of its
    own."""
    cells = [0, 0, BETWEEN]
    _task.cells, _task.file_start = cells, 0
    _tasks[key] = token, index, cells
    try:
        yield
    finally:
        _task.cells = None
        _tasks.pop(key, None)


def tasks_of(token: bytes) -> dict[str, tuple[int, int, int]]:
    """(chunk index, beats, file at hand) of each task of the run of `token`
    under way in this process, by its key (run on each Dask worker by the
    command)."""
    return {key: (index, cells[BEATS], cells[AT])
            for key, (owner, index, cells) in list(_tasks.items()) if owner == token}


def serve_slot(cells: MutableSequence[int], slot: int) -> None:
    """A pool worker counts into the cells of `slot` of `cells`, shared with
    the command."""
    global _cells, _base
    _cells, _base = cells, slot * CELLS


def cell(cells: MutableSequence[int], slot: int, which: int) -> int:
    """The cell `which` (BYTES, BEATS, AT) of `slot`, as the command reads it."""
    return cells[slot * CELLS + which]


def chunk_started() -> None:
    global _file_start
    cells, base = _slot()
    cells[base + BYTES] = 0
    cells[base + AT] = BETWEEN
    cells[base + BEATS] += 1
    if _task.cells is None:
        _file_start = 0
    else:
        _task.file_start = 0


def file_started(position: int) -> None:
    """The file at `position` of the chunk is at hand."""
    cells, base = _slot()
    cells[base + AT] = position
    cells[base + BEATS] += 1


def committing() -> None:
    """The chunk's outputs are being synced and renamed into place."""
    cells, base = _slot()
    cells[base + AT] = COMMITTING
    cells[base + BEATS] += 1


def read(count: int) -> None:
    """`count` more bytes of the file at hand were read."""
    cells, base = _slot()
    cells[base + BYTES] += count
    cells[base + BEATS] += 1


def beat() -> None:
    """The work went on: a piece written, or read for a check."""
    cells, base = _slot()
    cells[base + BEATS] += 1


def file_done(size: int) -> None:
    """The file at hand, of `size` bytes, is done: the count is the files
    done so far, whatever part of this one was read."""
    global _file_start
    cells, base = _slot()
    if _task.cells is None:
        _file_start += size
        cells[base + BYTES] = _file_start
    else:
        _task.file_start += size
        cells[base + BYTES] = _task.file_start
    cells[base + AT] = BETWEEN
    cells[base + BEATS] += 1


def here() -> int:
    """The bytes of the chunk done in this process."""
    return _cells[_base + BYTES]


def beats() -> int:
    """The beats of this process so far."""
    return _cells[_base + BEATS]
