"""corpus convert: each file triaged and written as UTF-8 below OUT, in the
same tree, with its names in UTF-8, its mode and times; the files that are
not decoded carried as they are; a record of each in OUT/manifest.jsonl. A
dry run writes the records of what it would do to OUT/plan.jsonl, and
nothing else."""

import argparse
import collections
import hashlib
import os
from collections.abc import Iterable, Sequence

from double_byte.corpus import atomic, engines, manifest, signals
from double_byte.corpus.context import Counts, RunContext
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import (Folder, Source, check_one_output_each, check_places,
                                      load_table, walk)
from double_byte.corpus.mappings import BIG5, GB, Mappings
from double_byte.corpus.streams import console
from double_byte.corpus.work import FileResult

NAME = "convert"

EXIT_STATUSES = """\
exit status:
  0    every file converted, copied, or carried as it is because it is no
       text that a codec reads (binary, other, undecided: each named on
       standard error, in the manifest, and counted in the summary)
  1    a file failed: it does not decode with the run's mapping (with
       --errors strict), cannot be read, or its output cannot be written; a
       directory could not be read or written; the manifest could not be
       written; or the run itself failed (a worker or the cluster lost);
       for --dry-run, a file would fail
  2    a usage error: the command line, the table, the output tree
  128+N  stopped by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP;
       every output already written is whole, no temporary file is left,
       the manifest holds the files done, and --resume carries on"""

# The families of --names.
NAME_FAMILIES = {"big5": "BIG5", "gb": "GB"}
# What a plan's record leaves out of the comparison with the run's: what
# only the writing knows, and whether it is a plan.
_NOT_PLANNED = frozenset({"bytes_out", "sha256_out", "dry_run"})


def summary(counts: Counts, entries: Iterable[manifest.Entry], *, ending: str | None = None,
            carry: bool = True, dry_run: bool = False, unplanned: int = 0) -> str:
    """The line that says what the run did (or, for a dry run, will do);
    after a run cut short, how many files it did not reach."""
    done = list(entries)
    not_decoded = collections.Counter(each.not_decoded for each in done
                                      if each.not_decoded is not None)
    shown = ("converted", "copied", "carried" if carry else "skipped", "failed")
    words = dict(zip(shown, ("to convert", "to copy", "to carry" if carry else "to skip",
                             "to fail"))) if dry_run else {status: status for status in shown}
    parts = [f"{counts[status]:,} {words[status]}" for status in shown]
    if not_decoded:
        parts[2] += " (" + ", ".join(f"{count:,} {family}"
                                     for family, count in sorted(not_decoded.items())) + ")"
    carried_failures = sum(each.carried_failure for each in done)
    if carried_failures:
        parts[3] += f" ({carried_failures:,} carried as it is)"
    files = "1 file" if counts.files == 1 else f"{counts.files:,} files"
    verb = f"{NAME} --dry-run" if dry_run else NAME
    line = f"{ending or verb}: {files}: {', '.join(parts)}; " \
           f"{sum(each.irreversible for each in done):,} not reversible, " \
           f"{sum(each.replaced for each in done):,} with replacements"
    renamed, kept = sum(each.renamed for each in done), sum(each.name_kept for each in done)
    if renamed or kept:
        line += f"; {renamed:,} {'to rename' if dry_run else 'renamed'}, {kept:,} with a name " \
                "kept as it is"
    reused = sum(each.reused for each in done)
    if reused:
        line += f"; {reused:,} {'to leave' if dry_run else 'left'} as the earlier run made them"
    if unplanned:
        line += f"; {unplanned:,} not as planned"
    if counts.not_reached:
        line += f"; {counts.not_reached:,} not done (--resume carries on)"
    return line


def _sources(options: argparse.Namespace, token: bytes) \
        -> tuple[bytes, bool, list[Source], list[Folder], list[tuple[bytes, str]]]:
    """The output tree (absolute, made) and whether it was there before, the
    files of the run (with the records of an earlier run, for --resume), the
    folders below the PATHs and the failures of the walk; a UsageError where
    the run cannot start."""
    check_places([("--out", options.out)], options.paths, token)
    folders: list[Folder] = []
    # A dry run reads each file once, as triage does: its chunks go by the
    # number of files, with no size to take for each.
    sources, walk_failures = walk(options.paths, sizes=not options.dry_run, folders=folders)
    check_one_output_each(sources, options.out)
    for source in sources:
        for name, what in ((manifest.NAME, "manifest"), (manifest.PLAN_NAME, "plan")):
            if source.relative == name:
                raise UsageError(f"{os.fsdecode(source.name)} would be written over the {what} "
                                 f"{os.fsdecode(os.path.join(os.fsencode(options.out), name))}")
    out = os.path.abspath(os.fsencode(options.out))
    existed = os.path.isdir(out)
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, manifest.NAME)
    if options.resume and os.path.exists(path):
        previous = {record["path"]: record for record in manifest.read(path)}
        sources = [source._replace(previous=previous.get(os.fsdecode(source.name)))
                   for source in sources]
    return out, existed, sources, folders, walk_failures


def _the_plan(out: bytes) -> dict[str, manifest.Record] | None:
    """The records of OUT/plan.jsonl by path, less what a plan does not
    know; None where there is no plan."""
    path = os.path.join(out, manifest.PLAN_NAME)
    if not os.path.exists(path):
        return None
    return {record["path"]: {key: value for key, value in record.items()
                             if key not in _NOT_PLANNED} for record in manifest.read(path)}


def _not_as_planned(record: manifest.Record, planned: manifest.Record | None) -> str | None:
    """How the record of a file differs from the plan's, or None."""
    if planned is None:
        return "not as planned: the plan has no record of it"
    first = ("status", "output", "mapping")  # what tells most, first
    differ = [key for key in first + manifest.KEYS if key not in _NOT_PLANNED
              and record.get(key) != planned.get(key)]
    differ = sorted(set(differ), key=differ.index)
    if not differ:
        return None
    return "not as planned: " + "; ".join(f"{key} {planned.get(key)!r} in the plan, "
                                          f"{record.get(key)!r} now" for key in differ[:3])


def _folders_writable(out: bytes, folders: Sequence[Folder], names: dict[bytes, bytes]) -> None:
    """Gives the output folders that an earlier run left without their
    owner's write permission (an input folder's bits) that permission
    again, for this run's files; the folders' own bits come back at the
    end."""
    for folder in folders:
        target = os.path.join(out, names[folder.relative])
        try:
            mode = os.lstat(target).st_mode
            if not mode & 0o200:
                os.chmod(target, (mode & 0o777) | 0o700)
        except OSError:
            pass  # not there yet, or not ours: the writes say so


def _keep_folders(out: bytes, folders: Sequence[Folder],
                  names: dict[bytes, bytes]) -> list[tuple[bytes, str]]:
    """Makes each folder's output folder (those that hold no output too),
    with the folder's permission bits and times, the deepest first, after
    their files; (folder, why) of each that could not be made so."""
    failures = []
    with signals.deferred():
        for folder in sorted(folders, key=lambda folder: folder.relative.count(b"/"),
                             reverse=True):
            target = os.path.join(out, names[folder.relative])
            try:
                status = os.lstat(folder.name)
                os.makedirs(target, exist_ok=True)
                atomic.keep_mode_and_times(target, status)
            except OSError as error:
                failures.append((target, error.strerror or str(error)))
    return failures


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="the tree of the UTF-8 outputs and manifest.jsonl")
    parser.add_argument("--big5", choices=BIG5, default=BIG5[0],
                        help="the mapping that decodes every BIG5 file and name of the run "
                             f"(default: {BIG5[0]})")
    parser.add_argument("--gb", choices=GB, default=GB[0],
                        help=f"the mapping that decodes every GB file and name (default: {GB[0]})")
    parser.add_argument("--table", metavar="FILE",
                        help="normalize BIG5 files with this table (as b5_norm) before decoding")
    parser.add_argument("--errors", choices=("strict", "replace"), default="strict",
                        help="strict: a file that does not decode is not converted (the "
                             "default); replace: U+FFFD for what does not decode, counted")
    parser.add_argument("--skip-unconverted", action="store_true",
                        help="leave out of OUT the files that are not decoded (binary, other, "
                             "undecided, failed), instead of carrying them as they are")
    names = parser.add_mutually_exclusive_group()
    names.add_argument("--keep-names", action="store_true",
                       help="keep the names that are not UTF-8 as their bytes")
    names.add_argument("--names", choices=tuple(NAME_FAMILIES),
                       help="decode the names that are not UTF-8 as BIG5 or GB (default: as "
                            "triage finds them, all together)")
    parser.add_argument("--dry-run", action="store_true",
                        help="write nothing but OUT/plan.jsonl: the records of what convert "
                             "would do")
    parser.add_argument("--resume", action="store_true",
                        help="leave alone each file whose record in the manifest still holds")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options: argparse.Namespace, _closed: set[int]) -> int:
    table = load_table(options.table) if options.table is not None else None
    # The conversion and what it imports (threads, codecs, hashes) only for
    # a run of convert: the other commands start without them.
    from double_byte.corpus import conversion, naming

    mappings = Mappings(big5=options.big5, gb=options.gb)
    dry_run = options.dry_run
    with RunContext(NAME, options) as context:
        out, existed, sources, folders, walk_failures = _sources(options, context.token)
        names = naming.output_names(sources, folders, mappings=mappings, keep=options.keep_names,
                                    family=NAME_FAMILIES.get(options.names))
        sources = names.sources
        for shown, why in names.kept:
            console.note(shown + b": name kept as it is: " + os.fsencode(why))
        if existed and not dry_run:
            # What a run ended by force left.
            atomic.remove_temporaries([os.path.join(out, source.output_relative)
                                       for source in sources], None)
            _folders_writable(out, folders, names.folders)
        settings = conversion.Settings(
            out=out, table=table, errors=options.errors, mappings=mappings,
            carry=not options.skip_unconverted, dry_run=dry_run,
            table_digest=hashlib.sha256(table.source).hexdigest() if table is not None else None)
        log = manifest.Log(out, [source.previous for source in sources], context.write_whole,
                           name=manifest.PLAN_NAME if dry_run else manifest.NAME)
        plan = None if dry_run else _the_plan(out)
        unplanned = 0

        def counted(position: int, result: FileResult[manifest.Entry]) -> None:
            assert result.value is not None
            log.add(position, result.value)

        def each(result: FileResult[manifest.Entry]) -> None:
            nonlocal unplanned
            assert result.value is not None
            if plan is not None:
                record = result.value.record
                differs = _not_as_planned(record, plan.get(record["path"]))
                if differs is not None:
                    unplanned += 1
                    console.note(os.fsencode(record["path"]) + b": " +
                                differs.encode(errors="replace"))
            if log.due():
                log.write()
                signals.raise_if_interrupted()

        work = context.work(conversion.convert_job, settings, targets=conversion.targets,
                            unwritten=conversion.unwritten)
        ending = context.run(work, sources, walk_failures, counted=counted, each=each)
    failures = 0
    try:
        log.write()
    except atomic.OutputError as error:
        console.failure(error.target + b": " + error.reason.encode(errors="replace"))
        failures += 1
    if not dry_run:
        for target, reason in _keep_folders(out, folders, names.folders):
            console.failure(target + b": " + os.fsencode(reason))
            failures += 1
    listed = os.path.join(options.out,
                          os.fsdecode(manifest.PLAN_NAME if dry_run else manifest.NAME))
    status = context.end(ending, summary(context.counts, log.entries.values(),
                                         ending=ending.label, carry=settings.carry,
                                         dry_run=dry_run, unplanned=unplanned),
                         whole_list=f"in {listed} (\"status\": \"failed\")")
    return status or (1 if context.counts.failures or failures else 0)
