"""corpus repair: each UTF-8 file that repair finds garbled (one or two wrong
decodings, undone) written repaired below OUT, in the same tree, with its
mode and times; UTF-8 that needs no repair, or that repair cannot tell
about, copied as it is; every other file carried as it is; a record of
each in OUT/manifest.jsonl, the account of each repair in it. The run is
convert's (conversion.py's job, the manifest, --resume, --dry-run), with
nothing decoded but garbled UTF-8 and the names kept as they are."""

import argparse
from collections.abc import Iterable

from double_byte.corpus import manifest
from double_byte.corpus.commands import convert
from double_byte.corpus.context import Counts
from double_byte.corpus.mappings import Mappings

NAME = "repair"

EXIT_STATUSES = """\
exit status:
  0    every file repaired, copied (needing no repair, or repair cannot tell:
       each of those named on standard error and in the manifest), or
       carried as it is (not UTF-8)
  1    a file failed: it cannot be read, or its output cannot be written; a
       directory could not be read or written; the manifest could not be
       written; or the run itself failed (a worker or the cluster lost)
  2    a usage error: the command line, the output tree (also one that
       another run holds), a manifest record that is none
  128+N  stopped by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP;
       every output already written is whole, no temporary file is left,
       the manifest holds the files done, and --resume carries on"""


def summary(counts: Counts, entries: Iterable[manifest.Entry], *, ending: str | None = None,
            carry: bool = True, dry_run: bool = False, unplanned: int = 0,
            removed: int = 0) -> str:
    """The line that says what the run did (or, for a dry run, will do)."""
    done = list(entries)
    parts = convert.status_parts(counts, "repaired", "to repair", carry=carry, dry_run=dry_run)
    files = "1 file" if counts.files == 1 else f"{counts.files:,} files"
    line = f"{ending or (f'{NAME} --dry-run' if dry_run else NAME)}: {files}: {', '.join(parts)}"
    cannot_tell = sum(each.cannot_tell for each in done)
    if cannot_tell:
        line += f"; {cannot_tell:,} that repair cannot tell about"
    lost = sum(each.lost_bytes for each in done)
    if lost:
        line += f"; {lost:,} byte(s) lost"
    return line + convert.run_notes(counts, done, dry_run=dry_run, unplanned=unplanned,
                                    removed=removed)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="the tree of the outputs and manifest.jsonl")
    parser.add_argument("--skip-unrepaired", action="store_true",
                        help="leave out of OUT the files that are not repaired (needing no "
                             "repair, cannot tell, not UTF-8, failed), instead of copying them "
                             "as they are")
    convert.add_run_options(parser, NAME)


def run(options: argparse.Namespace, _closed: set[int]) -> int:
    from double_byte.corpus import conversion

    settings = conversion.Settings(out=b"", table=None, table_digest=None, errors="strict",
                                   mappings=Mappings(), carry=not options.skip_unrepaired,
                                   dry_run=options.dry_run, repair=True, repair_only=True)
    return convert.run_files(NAME, options, settings, summary, keep_names=True, names=None)
