"""How far the chunk under way in a process has read, for the progress line
of the command: the bytes of the files of the chunk done so far and of what
was read of the file at hand. In the command's own process the count is a
number of its own; a pool worker keeps it in a slot of memory that it shares
with the command, which reads the slots of the chunks in flight. (A Dask
worker's count stays where it is: on a cluster the line moves by chunks.)"""

from collections.abc import MutableSequence

# The counts of this process's chunk (a slot of the pool's shared array in
# a pool worker), and which of them is this process's.
_cells: MutableSequence[int] = [0]
_index = 0
# The count where the file at hand started.
_file_start = 0


def serve_slot(cells: MutableSequence[int], index: int) -> None:
    """A pool worker counts into `cells[index]`, shared with the command."""
    global _cells, _index
    _cells, _index = cells, index


def chunk_started() -> None:
    global _file_start
    _cells[_index] = _file_start = 0


def read(count: int) -> None:
    """`count` more bytes of the file at hand were read."""
    _cells[_index] += count


def file_done(size: int) -> None:
    """The file at hand, of `size` bytes, is done: the count is the files
    done so far, whatever part of this one was read."""
    global _file_start
    _file_start += size
    _cells[_index] = _file_start


def here() -> int:
    """The count of the chunk done in this process."""
    return _cells[_index]
