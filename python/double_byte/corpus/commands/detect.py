"""corpus detect: the line `enc_detect FILE` prints, for each file in order."""

import argparse

import double_byte
from double_byte.corpus import atomic, engines, programs, streams
from double_byte.corpus.context import RunContext
from double_byte.corpus.files import Source, walk
from double_byte.corpus.work import DONE, FAILED, FileResult

NAME = "detect"


def detect_one(name: bytes, path: bytes) -> tuple[bytes, str | None]:
    """(the line enc_detect prints for the file `name`, opened at `path`;
    None, or the reason it failed)."""
    try:
        return double_byte.detect_file(path).report_line(name), None
    except double_byte.EmptyInputError:
        return programs.failure_line(programs.EMPTY_INPUT, programs.READ_FIRST_PLACE), \
            "empty file"
    except double_byte.CheckFailedError as failure:
        return programs.failure_line(failure.code, failure.place), str(failure)
    except OSError as error:
        place = getattr(error, "place", None)  # a failed read's; opening has none
        if place is None:
            code, place = programs.open_failure_code(path, error.errno), programs.OPEN_PLACE
        else:
            code = programs.failure_code(error.errno, "read")
        return programs.failure_line(code, place), error.strerror


def detect_job(source: Source, _settings: None,
               _batch: atomic.OutputBatch) -> FileResult[None]:
    line, reason = detect_one(source.name, source.path)
    if reason is None:
        return FileResult(DONE, line)
    return FileResult(FAILED, line, source.name + b": " + reason.encode(errors="replace"))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options: argparse.Namespace, closed: set[int]) -> int:
    with RunContext(NAME, options, streams.Lines(1 in closed)) as context:
        # The scan stops early in most files: chunks by their number alone.
        sources, walk_failures = walk(options.paths, sizes=False)
        ending = context.run(context.work(detect_job, None), sources, walk_failures)
    return context.end(ending) or (1 if context.counts[FAILED] else 0)
