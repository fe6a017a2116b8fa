"""corpus detect: the line `enc_detect FILE` prints, for each file in order."""

import sys

import double_byte
from double_byte.corpus import engines, programs, runner
from double_byte.corpus.files import corpus_files

NAME = "detect"
HELP = "the line of enc_detect FILE for each file"


def detect_one(name, path):
    """(the line enc_detect prints for the file `name`, opened at `path`;
    None, or the reason it failed)."""
    try:
        return double_byte.detect_file(path).report_line(name), None
    except double_byte.EmptyInputError:
        return programs.failure_line(100, programs.READ_PLACE), "empty file"
    except double_byte.CheckFailedError as failure:
        return programs.failure_line(failure.code, failure.place), str(failure)
    except OSError as error:
        # Opening names the file in its error, a failed read does not.
        place = programs.OPEN_PLACE if error.filename is not None else programs.READ_PLACE
        return programs.failure_line(programs.failure_code(error, path), place), error.strerror


def detect_chunk(chunk):
    return [detect_one(source.name, source.path) for source in chunk]


def detect(paths, engine, stdout=None):
    """Writes enc_detect's line for each file of `paths` to `stdout` (a binary
    stream), in order; the number of files that failed."""
    failed = []
    # The scan stops early in most files: chunks by their number alone.
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)),
                           sizes=False)
    return runner.run("detect", sources, failed, detect_chunk, (), engine,
                      stdout or sys.stdout.buffer)


def add_arguments(parser):
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options):
    engines.check_options(options)
    engine = engines.start(options)
    try:
        return 1 if detect(options.paths, engine) else 0
    finally:
        engines.close(engine)
