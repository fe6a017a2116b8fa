"""corpus convert: each file triaged and written as UTF-8 below OUT, in the
same tree, with its names in UTF-8, its mode and times; the files that are
not decoded carried as they are; a record of each in OUT/manifest.jsonl. A
dry run writes the records of what it would do to OUT/plan.jsonl, and
nothing else.

OUT is what its manifest says: a file that has no output now (it fails, is
skipped) loses its older one; one that an earlier run into OUT did and that
is gone from its PATH loses its output; the records of an earlier run's
files that this run was not given stay, with their outputs."""

import argparse
import collections
import dataclasses
import hashlib
import json
import os
from collections.abc import Callable, Iterable, Sequence
from typing import TYPE_CHECKING

from double_byte.corpus import atomic, engines, manifest, pieces, signals
from double_byte.corpus.context import Counts, RunContext
from double_byte.corpus.errors import UsageError
from double_byte.corpus.files import (Folder, Source, avoided, check_one_output_each,
                                      check_places, load_table, walk)
from double_byte.corpus.mappings import BIG5, GB, Mappings
from double_byte.corpus.streams import console
from double_byte.corpus.work import FileResult

if TYPE_CHECKING:
    from double_byte.corpus import conversion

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
  2    a usage error: the command line, the table, the output tree (also one
       that another run holds), a manifest or plan record that is none
  128+N  stopped by signal N: 130 SIGINT (Ctrl-C), 143 SIGTERM, 129 SIGHUP;
       every output already written is whole, no temporary file is left,
       the manifest holds the files done, and --resume carries on"""

# The families of --names.
NAME_FAMILIES = {"big5": "BIG5", "gb": "GB"}
# What a plan's record leaves out of the comparison with the run's: what
# only the writing knows, and whether it is a plan.
_NOT_PLANNED = frozenset({"bytes_out", "sha256_out", "dry_run"})
# The room a record takes in the manifest, at most but for its names.
_RECORD_ROOM = 900


def summary(counts: Counts, entries: Iterable[manifest.Entry], *, ending: str | None = None,
            carry: bool = True, dry_run: bool = False, unplanned: int = 0,
            removed: int = 0) -> str:
    """The line that says what the run did (or, for a dry run, will do);
    after a run cut short, how many files it did not reach."""
    done = list(entries)
    not_decoded = collections.Counter(each.not_decoded for each in done
                                      if each.not_decoded is not None)
    parts = status_parts(counts, "converted", "to convert", carry=carry, dry_run=dry_run)
    garbled = sum(each.garbled for each in done)
    if garbled:
        parts[1] += f" ({garbled:,} garbled)"
    if not_decoded:
        parts[2] += " (" + ", ".join(f"{count:,} {family}"
                                     for family, count in sorted(not_decoded.items())) + ")"
    carried_failures = sum(each.carried_failure for each in done)
    if carried_failures:
        parts[3] += f" ({carried_failures:,} carried as it is)"
    if counts["repaired"]:
        parts.insert(2, f"{counts['repaired']:,} {'to repair' if dry_run else 'repaired'}")
    files = "1 file" if counts.files == 1 else f"{counts.files:,} files"
    verb = f"{NAME} --dry-run" if dry_run else NAME
    line = f"{ending or verb}: {files}: {', '.join(parts)}; " \
           f"{sum(each.irreversible for each in done):,} not reversible, " \
           f"{sum(each.replaced for each in done):,} with replacements"
    renamed, kept = sum(each.renamed for each in done), sum(each.name_kept for each in done)
    if renamed or kept:
        line += f"; {renamed:,} {'to rename' if dry_run else 'renamed'}, {kept:,} with a name " \
                "kept as it is"
    return line + run_notes(counts, done, dry_run=dry_run, unplanned=unplanned, removed=removed)


def run_notes(counts: Counts, done: Sequence[manifest.Entry], *, dry_run: bool, unplanned: int,
              removed: int) -> str:
    """The end of a summary: the files left as an earlier run made them, not
    as planned, removed, and not reached."""
    line = ""
    reused = sum(each.reused for each in done)
    if reused:
        line += f"; {reused:,} {'to leave' if dry_run else 'left'} as the earlier run made them"
    if unplanned:
        line += f"; {unplanned:,} not as planned"
    if removed:
        line += f"; {removed:,} removed ({'its input' if removed == 1 else 'their inputs'} " \
                "gone)"
    if counts.not_reached:
        line += f"; {counts.not_reached:,} not done (--resume carries on)"
    return line


def status_parts(counts: Counts, first: str, planned: str, *, carry: bool,
                 dry_run: bool) -> list[str]:
    """The counts of a summary by status: `first` (`planned` in a dry run),
    copied, carried or skipped, failed."""
    shown = (first, "copied", "carried" if carry else "skipped", "failed")
    words = dict(zip(shown, (planned, "to copy", "to carry" if carry else "to skip",
                             "to fail"))) if dry_run else {status: status for status in shown}
    return [f"{counts[status]:,} {words[status]}" for status in shown]


def _sources(options: argparse.Namespace, context: RunContext) \
        -> tuple[bytes, bool, list[Source], list[Folder], list[tuple[bytes, str]],
                 dict[str, bytes]]:
    """The output tree (absolute, made, claimed by the run) and whether it
    was there before, the files of the run (with the records of an earlier
    run, for --resume), the folders below the PATHs, the failures of the
    walk and the lines of the earlier run's manifest by path; a UsageError
    where the run cannot start."""
    places = [("--out", options.out)]
    check_places(places, options.paths, context.token)
    out = os.path.abspath(os.fsencode(options.out))
    existed = os.path.isdir(out)
    if existed:  # before anything is read, a run that holds it is named
        context.claim(out, "--out", options.out)
    folders: list[Folder] = []
    # A dry run reads each file once, as triage does: its chunks go by the
    # number of files, with no size to take for each.
    sources, walk_failures = walk(options.paths, sizes=not options.dry_run, folders=folders,
                                  avoid=avoided(places))
    check_one_output_each(sources, options.out)
    for source in sources:
        for name, what in ((manifest.NAME, "manifest"), (manifest.PLAN_NAME, "plan")):
            if source.relative == name:
                raise UsageError(f"{os.fsdecode(source.name)} would be written over the {what} "
                                 f"{os.fsdecode(os.path.join(os.fsencode(options.out), name))}")
    if not existed:
        context.claim(out, "--out", options.out)
    path = os.path.join(out, manifest.NAME)
    shown = os.path.join(options.out, os.fsdecode(manifest.NAME))
    earlier = manifest.earlier(path, shown) if existed and not options.dry_run and \
        os.path.lexists(path) else {}
    if options.resume:
        sources = [source._replace(previous=earlier.get(os.fsdecode(source.name)))
                   for source in sources]
    return out, existed, sources, folders, walk_failures, earlier


def _the_plan(out: bytes, given: str) -> dict[str, manifest.Record] | None:
    """The records of OUT/plan.jsonl (OUT `given` so) by path, less what a
    plan does not know; None where there is no plan."""
    path = os.path.join(out, manifest.PLAN_NAME)
    shown = os.path.join(given, os.fsdecode(manifest.PLAN_NAME))
    if not os.path.lexists(path):
        return None
    return {record["path"]: {key: value for key, value in record.items()
                             if key not in _NOT_PLANNED}
            for record in manifest.read(path, follow=False, shown=shown)}


def _below(path: str, paths: Sequence[str]) -> bool:
    """Whether a file of `path` (as a record names it) would be found by a
    walk of the PATHs: one of them, or below one that is a directory, as the
    walk joins the names."""
    for given in paths:
        if path == given or os.path.isdir(given) and path.startswith(os.path.join(given, "")):
            return True
    return False


def _taken_over(sources: Sequence[Source], earlier: dict[str, bytes], paths: Sequence[str]
                ) -> tuple[list[bytes | None], list[bytes], list[manifest.Record]]:
    """The earlier run's lines of this run's files (None: none), those of
    its files that lie outside this run's PATHs (kept, with their outputs),
    and the records of its files that the walk of the PATHs no longer finds
    (gone)."""
    lines = [earlier.get(os.fsdecode(source.name)) for source in sources]
    names = {os.fsdecode(source.name) for source in sources}
    kept, gone = [], []
    for path, line in earlier.items():
        if path in names:
            continue
        if _below(path, paths):
            gone.append(json.loads(line))
        else:
            kept.append(line)
    return lines, kept, gone


def _remove_gone(out: bytes, shown: str, gone: Sequence[manifest.Record],
                 sources: Sequence[Source], token: bytes) -> int:
    """Removes the output of each file of `gone` that this run does not
    write again and that is still the output its record names; each said
    (below OUT as `shown`). Gives how many went."""
    written = {os.fsdecode(source.output_relative) for source in sources}
    removed = 0
    with signals.deferred():
        batch = atomic.OutputBatch(token, trees=(out,))
        try:
            for record in gone:
                output = record["output"]
                if output is None or output in written:
                    continue
                target = os.path.join(out, os.fsencode(output))
                descriptor = batch.open_existing(target)
                if descriptor is None:
                    continue
                with open(descriptor, "rb", buffering=0) as stream:
                    if pieces.stream_hash(stream) != record["sha256_out"]:
                        continue  # changed since: not the run's to remove
                batch.remove(target)
                console.note(os.fsencode(os.path.join(shown, output)) + b": removed: its input "
                             + os.fsencode(record["path"]) + b" is gone")
                removed += 1
            batch.commit()
        finally:
            batch.close()
    return removed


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
    below = atomic.Folders((out,))
    try:
        for folder in folders:
            target = os.path.join(out, names[folder.relative])
            try:
                descriptor = below.descriptor(target, target=target, make=False)
                if descriptor is not None:
                    mode = os.fstat(descriptor).st_mode
                    if not mode & 0o200:
                        os.chmod(descriptor, (mode & 0o777) | 0o700)
            except (OSError, atomic.OutputError):
                pass  # not ours: the writes say so
    finally:
        below.close()


def _keep_folders(out: bytes, folders: Sequence[Folder],
                  names: dict[bytes, bytes]) -> list[tuple[bytes, str]]:
    """Makes each folder's output folder (those that hold no output too),
    with the folder's permission bits and times, the deepest first, after
    their files, none through a link; (folder, why) of each that could not
    be made so."""
    failures = []
    below = atomic.Folders((out,))
    with signals.deferred():
        try:
            for folder in sorted(folders, key=lambda folder: folder.relative.count(b"/"),
                                 reverse=True):
                target = os.path.join(out, names[folder.relative])
                try:
                    status = os.lstat(folder.name)
                    descriptor = below.descriptor(target, target=target, make=True)
                    atomic.keep_mode_and_times(target if descriptor is None else descriptor,
                                               status)
                except OSError as error:
                    failures.append((target, error.strerror or str(error)))
                except atomic.OutputError as error:
                    failures.append((target, error.reason))
        finally:
            below.close()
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
    parser.add_argument("--repair", action="store_true",
                        help="repair the UTF-8 files that repair finds garbled (default: copy "
                             "them as they are and name them garbled)")
    add_run_options(parser, NAME)


def add_run_options(parser: argparse.ArgumentParser, name: str) -> None:
    """The options of a run into OUT with a manifest (convert's, repair's),
    and its PATHs."""
    parser.add_argument("--dry-run", action="store_true",
                        help="write nothing but OUT/plan.jsonl: the records of what "
                             f"{name} would do")
    parser.add_argument("--resume", action="store_true",
                        help="leave alone each file whose record in the manifest still holds")
    engines.add_options(parser)
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a directory of files")


def run(options: argparse.Namespace, _closed: set[int]) -> int:
    table = load_table(options.table) if options.table is not None else None
    # The conversion and what it imports (threads, codecs, hashes) only for
    # a run of convert: the other commands start without them.
    from double_byte.corpus import conversion

    mappings = Mappings(big5=options.big5, gb=options.gb)
    settings = conversion.Settings(
        out=b"", table=table, errors=options.errors, mappings=mappings,
        carry=not options.skip_unconverted, dry_run=options.dry_run, repair=options.repair,
        table_digest=hashlib.sha256(table.source).hexdigest() if table is not None else None)
    return run_files(NAME, options, settings, summary,
                     keep_names=options.keep_names, names=NAME_FAMILIES.get(options.names))


# The line that says what a run did: summary's arguments.
Summary = Callable[..., str]


def run_files(name: str, options: argparse.Namespace, given: "conversion.Settings",
              summary_of: Summary, *, keep_names: bool, names: str | None) -> int:
    """A run of `name` (convert, or repair) over the PATHs of `options` into
    OUT with the job of conversion.py and `given` settings (all but the
    tree): the manifest or the plan, the folders, the summary of
    `summary_of` (as summary's)."""
    from double_byte.corpus import conversion, naming

    dry_run = options.dry_run
    with RunContext(name, options) as context:
        out, existed, sources, folders, walk_failures, earlier = _sources(options, context)
        named = naming.output_names(sources, folders, mappings=given.mappings, keep=keep_names,
                                    family=names)
        sources = named.sources
        for shown, why in named.kept:
            console.note(shown + b": name kept as it is: " + os.fsencode(why))
        if existed and not dry_run:
            _folders_writable(out, folders, named.folders)
        settings = dataclasses.replace(given, out=out)
        lines, kept, gone = _taken_over(sources, earlier, options.paths)
        removed = _remove_gone(out, options.out, gone, sources, context.token)
        log = manifest.Log(out, lines, context.write_whole,
                           name=manifest.PLAN_NAME if dry_run else manifest.NAME, kept=kept)
        # Room for the manifest, so that a disk that the outputs fill keeps
        # the record of what is done.
        context.keep_room(out, sum(_RECORD_ROOM + 3 * len(source.name) for source in sources)
                          + sum(map(len, kept)))
        plan = None if dry_run else _the_plan(out, options.out)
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

        def checkpoint() -> None:
            # On a timer too, so that a run that waits long keeps a record.
            if log.due():
                try:
                    log.write()
                except atomic.OutputError:
                    pass  # a full disk: the last write takes the room kept for it
                signals.raise_if_interrupted()

        work = context.work(conversion.convert_job, settings, targets=conversion.targets,
                            unwritten=conversion.unwritten, given_up=conversion.given_up,
                            trees=(out,))
        ending = context.run(work, sources, walk_failures, counted=counted, each=each,
                             tick=checkpoint)
        failures = 0
        try:
            log.write(last=True)
        except atomic.OutputError as error:
            console.failure(error.target + b": " + error.reason.encode(errors="replace"))
            failures += 1
        if not dry_run:
            for target, reason in _keep_folders(out, folders, named.folders):
                console.failure(target + b": " + os.fsencode(reason))
                failures += 1
    listed = os.path.join(options.out,
                          os.fsdecode(manifest.PLAN_NAME if dry_run else manifest.NAME))
    status = context.end(ending, summary_of(context.counts, log.entries.values(),
                                         ending=ending.label, carry=settings.carry,
                                         dry_run=dry_run, unplanned=unplanned, removed=removed),
                         whole_list=f"in {listed} (\"status\": \"failed\")")
    return status or (1 if context.counts.failures or failures else 0)
