"""corpus normalize: what `b5_norm FILE OUT/REL` writes, for each file, and
with --logs its protokol.txt as LOGS/REL."""

import os

import double_byte
from double_byte.corpus import engines, guard, runner
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import (check_one_output_each, check_outside_inputs, corpus_files,
                                      inside)

NAME = "normalize"
HELP = "b5_norm FILE OUT/REL for each file"


def normalize_one(source, table, out, logs, force=False):
    """Normalizes one file into `out` (and its log into `logs`, which may be
    None): (b"", as nothing is printed; None, or the reason it failed or was
    left out). Unless `force`, only a file that triage calls BIG5."""
    target = os.path.join(out, source.relative)
    try:
        if not force:
            refused = guard.refusal(source.path)
            if refused is not None:
                return b"", f"left out: {refused} (--force takes it)"
        os.makedirs(os.path.dirname(target), exist_ok=True)
        done = double_byte.normalize_file(source.path, target, table)
        if logs is not None:
            log = os.path.join(logs, source.relative)
            os.makedirs(os.path.dirname(log), exist_ok=True)
            with open(log, "wb") as stream:
                stream.write(done.log)
    except (OSError, ValueError) as error:
        return b"", getattr(error, "strerror", None) or str(error)
    return b"", None


def normalize_chunk(chunk, table, out, logs, force=False):
    return [normalize_one(source, table, out, logs, force) for source in chunk]


def normalize(paths, table, out, logs, engine, force=False):
    """Normalizes each file of `paths` that triage calls BIG5 (every file
    with `force`) into the tree `out` (and its log into `logs`, or None); the
    number of files that failed or were left out."""
    places = [("--out", out)] + ([("--logs", logs)] if logs is not None else [])
    for option, place in places:
        check_outside_inputs(option, place, paths)
    if logs is not None and (inside(logs, out) or inside(out, logs)):
        raise UsageError("--out and --logs must not lie inside each other")
    failed = []
    sources = corpus_files(paths, lambda name, reason: failed.append((name, reason)))
    check_one_output_each(sources, out)
    out = os.path.abspath(os.fsencode(out))
    logs = None if logs is None else os.path.abspath(os.fsencode(logs))
    return runner.run("normalize", sources, failed, normalize_chunk, (table, out, logs, force),
                      engine, None)


def load_table(path):
    try:
        return double_byte.Table.from_file(path)
    except OSError as error:
        raise UsageError(f"{path}: {error.strerror}") from None
    except double_byte.NoMarkerLineError:
        raise UsageError(f"{path}: no marker line ^$^ with entries after it "
                         "(b5_norm prints \"Net ^$^.\")") from None
    except double_byte.TooManyEntriesError:
        raise UsageError(f"{path}: more than 300 entries (b5_norm stops with 201)") from None


def add_arguments(parser):
    parser.add_argument("--table", default="b5_stand.txt",
                        help="the table (default: b5_stand.txt here, as b5_norm reads it)")
    parser.add_argument("--out", required=True, metavar="DIR", help="the tree of the outputs")
    parser.add_argument("--logs", metavar="DIR", help="the tree of the protokol.txt of each file")
    parser.add_argument("--force", action="store_true",
                        help="normalize the files that triage does not call BIG5 as well")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options):
    engines.check_options(options)
    table = load_table(options.table)
    engine = engines.start(options)
    try:
        return 1 if normalize(options.paths, table, options.out, options.logs, engine,
                              options.force) else 0
    finally:
        engines.close(engine)
