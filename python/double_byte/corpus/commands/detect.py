"""corpus detect: the line `enc_detect FILE` prints, for each file in order."""

import sys

import double_byte
from double_byte.corpus import engines, outputs, programs, runner, streams
from double_byte.corpus.files import corpus_files
from double_byte.corpus.runner import DONE, FAILED, FileResult

NAME = "detect"
HELP = "the line of enc_detect FILE for each file"


def detect_one(name, path):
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


def detect_source(source):
    line, reason = detect_one(source.name, source.path)
    if reason is None:
        return FileResult(line, DONE, None)
    return FileResult(line, FAILED, source.name + b": " + reason.encode(errors="replace"))


def detect(paths, engine, stdout=None):
    """Writes enc_detect's line for each file of `paths` to `stdout` (a binary
    stream), in order; gives the runner's Counts."""
    failed = []
    # The scan stops early in most files: chunks by their number alone.
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)),
                           sizes=False)
    task = engines.Task(detect_source, (), None, outputs.run_token())
    return runner.run(NAME, sources, failed, task, engine,
                      stdout if stdout is not None else sys.stdout.buffer)


def add_arguments(parser):
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options, closed):
    lines = streams.Lines(1 in closed)
    with engines.start(options) as engine:
        counts = detect(options.paths, engine, lines)
    return 1 if counts[FAILED] else 0
