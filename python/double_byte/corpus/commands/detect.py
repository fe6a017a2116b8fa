"""corpus detect: the line `enc_detect FILE` prints, for each file in order."""

import argparse
import os

import double_byte
from double_byte.corpus import atomic, engines, programs, progress, streams
from double_byte.corpus.context import RunContext
from double_byte.corpus.files import (STANDARD_INPUT, Refused, Source, open_input,
                                      open_standard_input, reads_standard_input, walk)
from double_byte.corpus.work import DONE, FAILED, FileResult

NAME = "detect"


def _detected(source: Source) -> double_byte.Detection:
    descriptor, status = open_input(source)
    try:
        return double_byte._detect_descriptor(descriptor, status, progress.read)
    finally:
        os.close(descriptor)


def detect_one(source: Source) -> tuple[bytes, str | None]:
    """(the line enc_detect prints for the file of `source`; None, or the
    reason it failed). A file that is no regular file is refused as enc_detect
    refuses a folder: access denied, where it is opened."""
    name, path = source.name, source.path
    try:
        if path == STANDARD_INPUT:
            with open_standard_input() as stream:
                return double_byte.detect_file(stream).report_line(name), None
        return _detected(source).report_line(name), None
    except Refused as refused:
        return programs.failure_line(programs.ACCESS_DENIED, programs.OPEN_PLACE), \
            refused.strerror
    except double_byte.EmptyInputError:
        return programs.failure_line(programs.EMPTY_INPUT, programs.READ_FIRST_PLACE), \
            "empty file"
    except double_byte.CheckFailedError as failure:
        return programs.failure_line(failure.code, failure.place), str(failure)
    except OSError as error:
        place = getattr(error, "place", None)  # a failed read's; opening has none
        if path == STANDARD_INPUT:
            code, place = programs.failure_code(error.errno, "read"), programs.READ_FIRST_PLACE
        elif place is None:
            code, place = programs.open_failure_code(path, error.errno), programs.OPEN_PLACE
        else:
            code = programs.failure_code(error.errno, "read")
        return programs.failure_line(code, place), error.strerror


def detect_job(source: Source, _settings: None,
               _batch: atomic.OutputBatch) -> FileResult[None]:
    line, reason = detect_one(source)
    if reason is None:
        return FileResult(DONE, line)
    return FileResult(FAILED, line, source.name + b": " + reason.encode(errors="replace"))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH",
                        help="a file, a directory of files, or - for standard input")


def run(options: argparse.Namespace, closed: set[int]) -> int:
    standard_input = reads_standard_input(options.paths, closed)
    with RunContext(NAME, options, streams.Lines(1 in closed),
                    standard_input=standard_input) as context:
        # The scan stops early in most files: chunks, and the progress line,
        # by their number alone.
        sources, walk_failures = walk(options.paths, sizes=False, standard_input=True)
        ending = context.run(context.work(detect_job, None), sources, walk_failures,
                             sized=False)
    counts = context.counts
    said = None
    if ending.signum is not None:  # the lines say the rest
        said = f"{ending.label}: detect: {counts.files:,} files: {counts[DONE]:,} detected, " \
               f"{counts[FAILED]:,} failed, {counts.not_reached:,} not done"
    return context.end(ending, said) or (1 if counts[FAILED] else 0)
