"""The report of a corpus as one HTML page that needs nothing else: no
script, no style sheet or image from elsewhere, the charts as SVG inside
it, drawn by matplotlib (its SVG backend; no display). It answers, from
the top: what needs me (the files to look at, grouped by why, each group
open to its files), then what is in the folder (files and bytes per family
and encoding, each folder), the scores of the double-byte files with the
borderline ones listed, and the table of a --table run.

    page(records, title) -> str

A record is a line of a convert manifest or a triage of one file: path,
family, encoding, reason, pairs, big5_score, gb_score, bytes_in or bytes,
and for a manifest status, replacements, reversible, first_bad_offset,
first_irreversible_offset, variants_replaced, table, detail, renamed_from,
name_kept. The records of a dry run (dry_run true) are a plan: the page
shows what convert will do with each group of files, and what changes it.
Names are shown as the terminal shows them (escaping.py)."""

import collections
import html
import io
import os
import re
from collections.abc import Callable, Iterable, Sequence
from typing import Any

from double_byte.corpus.escaping import escaped
from double_byte.corpus.streams import size_text

# A record of one file: a manifest's or a triage's.
Record = dict[str, Any]

# detection's thresholds: a verdict needs one score at least HIGH and the
# other below LOW.
HIGH, LOW = 0.7, 0.4
# The most files a group of the files to look at lists; the manifest has all.
GROUP_ROWS = 500
# The most folders the folder view shows (the deepest are left out first).
FOLDER_ROWS = 300
# The most borderline files numbered on the scatter, and listed below it.
LABELLED, BORDERLINE_ROWS = 30, 200
# The families whose files the scatter shows: double-byte text.
DOUBLE_BYTE = ("BIG5", "GB", "undecided", "EUC-TW", "EUC-JP", "EUC-KR")
# The statuses of a manifest, in its order; what a plan says of each.
STATUSES = ("converted", "copied", "repaired", "carried", "skipped", "failed")
PLANNED = {"converted": "will be converted", "copied": "will be copied (UTF-8 already)",
           "repaired": "will be repaired (garbled UTF-8)",
           "carried": "will be carried as they are", "skipped": "will be left out",
           "failed": "will fail"}
# What keeps a name as its bytes, by the start of the reason, and what
# changes it.
_NAMES_KEPT = (("not ", "do not decode with the mapping of the names' family",
                "--names with the other family, where they are in it"),
               ("in UTF-8 it would be", "would take the name of another file or folder",
                "rename one of them in the input"),
               ("the names' encoding is not known", "are in an encoding triage cannot tell",
                "--names big5 or --names gb"))
# Above this many points the scatter is drawn as an image inside the SVG.
VECTOR_POINTS = 5000
# The most bars of the chart of families and encodings: the rest are one
# bar, "others", so that the chart stays readable with thousands of them.
CHART_BARS = 24

COLOURS = {"BIG5": "#1f77b4", "GB": "#d62728", "UTF-8": "#2ca02c", "UTF-16": "#98df8a",
           "UTF-32": "#bcbd22", "ASCII": "#7f7f7f", "EUC-TW": "#17becf", "EUC-JP": "#9467bd",
           "EUC-KR": "#c5b0d5", "other": "#8c564b", "binary": "#000000",
           "undecided": "#ff7f0e"}
OTHER_COLOUR = "#e377c2"

# Readable from 800 pixels wide: tables wrap their long cells, and one that
# is still too wide scrolls inside its own box; names in a CJK font where
# the system has one.
STYLE = """
body { font-family: "Noto Sans CJK TC", "Noto Sans CJK SC", "Source Han Sans TC",
       "Source Han Sans SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "AR PL UMing TW",
       "PingFang TC", "Microsoft JhengHei", "Microsoft YaHei", sans-serif;
       margin: 1.5em auto; padding: 0 1em; max-width: 1100px; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.8em; }
.wide { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; margin: 0.6em 0; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top;
         overflow-wrap: anywhere; }
th { background: #f0f0f0; } td.n { text-align: right; font-variant-numeric: tabular-nums;
                                   white-space: nowrap; }
td.path { font-family: monospace, monospace; min-width: 12em; }
details { margin: 0.3em 0; } summary { cursor: pointer; padding: 0.2em 0; }
summary .count { font-weight: bold; display: inline-block; min-width: 4em; text-align: right;
                 margin-right: 0.5em; font-variant-numeric: tabular-nums; }
figure { margin: 1em 0; } figure svg { max-width: 100%; height: auto; }
figcaption, p.note { color: #555; font-size: 0.9em; }
"""


def shown(text: object) -> str:
    """Text for the page, escaped as HTML, a name's controls and
    undecodable bytes (surrogates) as the terminal shows them."""
    if text is None:
        return ""
    return html.escape(escaped(str(text)))


def _figure_svg(figure: Any, name: str) -> str:
    """The figure as an <svg> element, the same text for the same figure,
    its ids prefixed with `name`, so that two in a page do not clash."""
    import matplotlib

    out = io.StringIO()
    with matplotlib.rc_context({"svg.hashsalt": "double_byte.corpus", "svg.fonttype": "path"}):
        figure.savefig(out, format="svg", metadata={"Date": None, "Creator": None})
    svg = out.getvalue()
    svg = re.sub(r"\s*<metadata>.*?</metadata>", "", svg[svg.index("<svg"):], flags=re.S)
    svg = re.sub(r'\bid="([^"]+)"', rf'id="{name}-\1"', svg)
    return re.sub(r'(href="#|url\(#)([^")]+)', rf"\1{name}-\2", svg)


def _figure_class() -> Any:
    try:
        from matplotlib.figure import Figure  # no pyplot: no display, no global state
    except ImportError:
        raise ImportError("report needs matplotlib (Debian: python3-matplotlib)") from None
    return Figure


def size_of(record: Record) -> int:
    return int(record.get("bytes_in") or record.get("bytes") or 0)


def label(record: Record) -> str:
    """The family and encoding of a file; "failed" for one that failed,
    apart from the family whose encoding did not read it."""
    if record.get("status") == "failed":
        return "failed"
    family, encoding = record.get("family"), record.get("encoding")
    return f"{family} · {encoding}" if encoding else str(family)


def _colour(name: str) -> str:
    if name.startswith("others ("):
        return "#c7c7c7"
    return "#9e0142" if name == "failed" else COLOURS.get(name.split(" · ")[0], OTHER_COLOUR)


def charted(counts: Sequence[tuple[str, int, int]]) -> list[tuple[str, int, int]]:
    """The bars of the chart of `counts` (the most files first): the first
    CHART_BARS, and the rest as one, "others (N)"."""
    if len(counts) <= CHART_BARS:
        return list(counts)
    shown, rest = list(counts[:CHART_BARS - 1]), counts[CHART_BARS - 1:]
    shown.append((f"others ({len(rest):,})", sum(files for _, files, _ in rest),
                  sum(size for _, _, size in rest)))
    return shown


def counts_chart(counts: Sequence[tuple[str, int, int]], Figure: Any) -> str:
    """A bar a family and encoding for its files and one for its bytes, the
    most files at the top; past CHART_BARS, the rest as one."""
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    counts = charted(counts)
    names = [name for name, _, _ in counts]
    figure = Figure(figsize=(9, 0.4 * len(names) + 1.3))
    files_axes, bytes_axes = figure.subplots(1, 2, sharey=True)
    colours = [_colour(name) for name in names]
    for axes, values, text in ((files_axes, [files for _, files, _ in counts], "files"),
                               (bytes_axes, [size for _, _, size in counts], "bytes")):
        bars = axes.barh(range(len(names)), values, color=colours)
        axes.bar_label(bars, padding=3, labels=[f"{value:,}" if text == "files" else
                                                size_text(value) for value in values],
                       fontsize="small")
        axes.set_xlabel(text)
        axes.margins(x=0.3)
        axes.spines[["top", "right"]].set_visible(False)
    files_axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    bytes_axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _: size_text(int(value))))
    bytes_axes.xaxis.set_major_locator(MaxNLocator(3))
    files_axes.set_yticks(range(len(names)), names)
    files_axes.invert_yaxis()
    figure.tight_layout()
    return _figure_svg(figure, "counts")


def borderline(record: Record) -> bool:
    """Whether detection's scores alone name no family: neither one score at
    least HIGH with the other below LOW."""
    big5, gb = record.get("big5_score") or 0.0, record.get("gb_score") or 0.0
    return not ((big5 >= HIGH and gb < LOW) or (gb >= HIGH and big5 < LOW))


def on_scatter(records: Iterable[Record]) -> list[Record]:
    """The files of double-byte families with pairs: those the scores are
    about (binaries and UTFs have pairs too, which tell nothing here)."""
    return [record for record in records
            if record.get("pairs") and record.get("family") in DOUBLE_BYTE]


def scores_chart(records: Sequence[Record], marked: Sequence[Record], Figure: Any) -> str:
    """The BIG5 and GB scores of the files, by family, with the thresholds of
    the verdict; the `marked` ones numbered."""
    figure = Figure(figsize=(7, 6.5))
    axes = figure.add_subplot()
    axes.fill_between([HIGH, 1.0], 0, LOW, color=COLOURS["BIG5"], alpha=0.07, linewidth=0)
    axes.fill_betweenx([HIGH, 1.0], 0, LOW, color=COLOURS["GB"], alpha=0.07, linewidth=0)
    for value, style in ((HIGH, "-"), (LOW, "--")):
        axes.axvline(value, color="#555", linestyle=style, linewidth=1)
        axes.axhline(value, color="#555", linestyle=style, linewidth=1)
    axes.text(0.99, 0.01, "BIG5", ha="right", va="bottom", color=COLOURS["BIG5"])
    axes.text(0.01, 0.99, "GB", ha="left", va="top", color=COLOURS["GB"])
    by_family: dict[Any, list[Record]] = collections.defaultdict(list)
    for record in records:
        by_family[record.get("family")].append(record)
    rasterized = len(records) > VECTOR_POINTS
    for family in sorted(by_family, key=str):
        points = by_family[family]
        axes.scatter([record.get("big5_score") or 0.0 for record in points],
                     [record.get("gb_score") or 0.0 for record in points],
                     s=18, alpha=0.75, color=COLOURS.get(family, OTHER_COLOUR),
                     label=f"{family} ({len(points):,})", rasterized=rasterized, linewidths=0)
    for number, record in enumerate(marked[:LABELLED], 1):
        axes.annotate(str(number), (record.get("big5_score") or 0.0, record.get("gb_score") or 0.0),
                      xytext=(4, 3), textcoords="offset points", fontsize="x-small")
    axes.set_xlim(0, 1)
    axes.set_ylim(0, 1)
    axes.set_xticks([0, 0.2, LOW, 0.6, HIGH, 0.8, 1.0])
    axes.set_yticks([0, 0.2, LOW, 0.6, HIGH, 0.8, 1.0])
    axes.set_xlabel("BIG5 score")
    axes.set_ylabel("GB score")
    axes.set_aspect("equal")
    if by_family:
        axes.legend(loc="upper right", fontsize="small", title="triage family")
    figure.tight_layout()
    return _figure_svg(figure, "scores")


def why_to_look(record: Record) -> str | None:
    """Why the file needs a look (the first reason, where there are more),
    or None."""
    if record.get("status") == "failed":
        return "failed"
    if record.get("family") in ("undecided", "other"):
        return str(record["family"])
    if record.get("reversible") is False:
        return "not reversible"
    if record.get("replacements"):
        return "with replacements"
    if record.get("name_kept"):
        return "name kept"
    if str(record.get("reason")).startswith("garbled"):
        return "repaired" if record.get("status") == "repaired" else "garbled"
    return None


def group_of(record: Record, why: str) -> str:
    """The group of a file to look at: why, and what makes the files of the
    group alike (numbers such as offsets aside)."""
    if why == "failed":
        detail = re.sub(r"\b\d+\b", "N", str(record.get("detail") or "no detail"))
        return f"failed: {detail}"
    if why in ("undecided", "other"):
        return f"{why}: {record.get('reason')}"
    if why == "name kept":
        return f"{why}: {record.get('name_kept')}"
    if why in ("garbled", "repaired"):
        return f"{why}: {chain_of(record)}"
    return f"{why}: {label(record)}"


def chain_of(record: Record) -> str:
    """The chain of wrong decodings of a garbled file: from the account of a
    manifest's record, or after the reason of a triage's."""
    account = record.get("repair")
    if isinstance(account, dict) and isinstance(account.get("chain"), str):
        return str(account["chain"])
    return str(record.get("reason")).partition(": ")[2] or "garbled"


def _table(headers: Sequence[str], rows: Iterable[Sequence[str]], *,
           numeric: Sequence[int] = (), paths: Sequence[int] = ()) -> str:
    lines = ['<div class="wide"><table>',
             "<tr>" + "".join(f"<th>{header}</th>" for header in headers) + "</tr>"]
    for row in rows:
        cells = []
        for number, value in enumerate(row):
            kind = ' class="n"' if number in numeric else ' class="path"' if number in paths \
                else ""
            cells.append(f"<td{kind}>{value}</td>")
        lines.append("<tr>" + "".join(cells) + "</tr>")
    lines.append("</table></div>")
    return "\n".join(lines)


def _score(value: float | None) -> str:
    return "" if value is None else f"{value:.4f}"


def _size(count: int) -> str:
    """A size, with the exact number of bytes on hover."""
    return f'<span title="{count:,} bytes">{size_text(count)}</span>'


# ---- the sections -------------------------------------------------------------

Section = Callable[[Sequence[Record], Any], str]


def summary_section(records: Sequence[Record], _Figure: Any) -> str:
    total = sum(map(size_of, records))
    statuses = collections.Counter(record.get("status") for record in records)
    look = sum(1 for record in records if why_to_look(record))
    said = f"<p>{len(records):,} files, {_size(total)}."
    if None not in statuses:
        said += " " + ", ".join(f"{statuses[name]:,} {name}" for name in STATUSES
                                if statuses[name] or name in ("converted", "failed")) + "."
    return said + f" <a href=\"#look\">{look:,} need a look</a>.</p>"


def look_section(records: Sequence[Record], _Figure: Any) -> str:
    """The files to look at, a group for each why, with its count, open to
    its files (the first GROUP_ROWS: the manifest has them all)."""
    groups: dict[str, list[Record]] = collections.defaultdict(list)
    for record in records:
        why = why_to_look(record)
        if why is not None:
            groups[group_of(record, why)].append(record)
    parts = ['<h2 id="look">Files that need a look</h2>']
    if not groups:
        parts.append("<p>None: every file was converted or copied whole and goes back to its "
                     "bytes.</p>")
        return "\n".join(parts)
    order = sorted(groups, key=lambda name: (-len(groups[name]), name))
    for name in order:
        members = groups[name]
        rows = []
        for record in members[:GROUP_ROWS]:
            offset = record.get("first_bad_offset")
            if offset is None:
                offset = record.get("first_irreversible_offset")
            rows.append((shown(record.get("path")), shown(record.get("family")),
                         shown(record.get("reason")), shown(offset),
                         _score(record.get("big5_score")), _score(record.get("gb_score")),
                         shown(record.get("detail"))))
        parts.append(f'<details class="group"><summary><span class="count">{len(members):,}'
                     f"</span>{shown(name)}</summary>")
        parts.append(_table(["file", "family", "reason", "first offset", "BIG5", "GB",
                             "detail"], rows, numeric=(3, 4, 5), paths=(0,)))
        if len(members) > GROUP_ROWS:
            parts.append(f'<p class="note">And {len(members) - GROUP_ROWS:,} more: every file '
                         "is in the manifest.</p>")
        parts.append("</details>")
    return "\n".join(parts)


def _plan_groups(records: Sequence[Record]) -> list[tuple[str, int, str]]:
    """(what will happen to a group of files, how many, what changes it), in
    the order of the statuses, the names last."""
    groups: collections.Counter[tuple[int, str, str]] = collections.Counter()
    order = {status: rank for rank, status in enumerate(STATUSES)}
    for record in records:
        status = record.get("status")
        family, mapping, remedy = record.get("family"), record.get("mapping"), record.get("remedy")
        rank = order.get(str(status), len(order))
        if status == "converted":
            groups[rank, f"{PLANNED[status]}: {family} with {mapping}", ""] += 1
            if record.get("replacements"):
                groups[rank, "will be converted with sequences replaced by U+FFFD",
                       f"{remedy} reads them whole" if remedy else "--errors strict leaves "
                       "them as they are"] += 1
            if record.get("reversible") is False:
                groups[rank, "will be converted, but some of their codes do not encode back "
                       "to the same bytes", ""] += 1
        elif status == "failed" and record.get("first_bad_offset") is not None:
            carried = " (carried as they are)" if record.get("output") is not None else ""
            groups[rank, f"{PLANNED[status]}: {family} that {mapping} does not decode{carried}",
                   f"{remedy} reads them" if remedy != "--errors replace"
                   else "--errors replace converts them"] += 1
        elif status == "failed":
            groups[rank, f"{PLANNED[status]}: cannot be read", "see the detail of each"] += 1
        elif status == "carried":
            groups[rank, f"{PLANNED[status]}: {family}", "--skip-unconverted leaves them out"] += 1
        elif status == "skipped":
            groups[rank, f"{PLANNED[status]}: {family}", ""] += 1
        elif status == "copied" and record.get("reason") == "garbled":
            groups[rank, f"{PLANNED[status]}, though garbled: {chain_of(record)}",
                   "--repair repairs them"] += 1
        elif status == "repaired":
            groups[rank, f"{PLANNED[status]}: {chain_of(record)}", ""] += 1
        elif status in PLANNED:
            groups[rank, PLANNED[str(status)], ""] += 1
        if record.get("renamed_from") is not None:
            groups[len(order), "will get their names in UTF-8", "--keep-names keeps the bytes"] += 1
        kept = record.get("name_kept")
        if kept:
            what, fix = next(((what, fix) for start, what, fix in _NAMES_KEPT
                              if kept.startswith(start)), ("are kept", ""))
            groups[len(order) + 1, f"keep a name as its bytes: names that {what}", fix] += 1
    return [(what, count, fix) for (_, what, fix), count in sorted(groups.items())]


def plan_section(records: Sequence[Record], _Figure: Any) -> str:
    """The plan of a dry run, where the records are one: each group of files
    with what will happen to it and the option that changes it (the folder
    view below says it folder by folder)."""
    if not any(record.get("dry_run") for record in records):
        return ""
    rows = [(shown(what), f"{count:,}", shown(fix)) for what, count, fix in _plan_groups(records)]
    return "\n".join([
        '<h2 id="plan">What convert will do</h2>',
        "<p>A dry run: nothing was written. Run convert with the same options, and it does "
        "this, file for file; each group says what changes it.</p>",
        _table(["files that", "files", "what changes it"], rows, numeric=(1,))])


def families_section(records: Sequence[Record], Figure: Any) -> str:
    files: collections.Counter[str] = collections.Counter()
    sizes: collections.Counter[str] = collections.Counter()
    for record in records:
        files[label(record)] += 1
        sizes[label(record)] += size_of(record)
    counts = sorted(((name, files[name], sizes[name]) for name in files),
                    key=lambda item: (-item[1], item[0]))
    return "\n".join([
        '<h2 id="counts">Files and bytes per family and encoding</h2>',
        '<figure id="counts-chart">', counts_chart(counts, Figure) if counts else "",
        "<figcaption>What triage found in each family, with the encoding that reads it; the "
        "files that failed apart.</figcaption></figure>",
        _table(["family · encoding", "files", "size"],
               [(shown(name), f"{count:,}", _size(size)) for name, count, size in counts],
               numeric=(1, 2))])


def folder_of(record: Record) -> str:
    return os.path.dirname(str(record.get("path") or "")) or "."


def folders_section(records: Sequence[Record], _Figure: Any) -> str:
    """Each folder with what lies below it: files, size, families, and what
    convert did with them."""
    totals: dict[str, dict[str, Any]] = {}
    for record in records:
        folder = folder_of(record)
        chain = [folder]
        while os.path.dirname(chain[-1]) not in ("", chain[-1]):
            chain.append(os.path.dirname(chain[-1]))
        for each in chain:
            total = totals.setdefault(each, {"files": 0, "size": 0,
                                             "families": collections.Counter(),
                                             "statuses": collections.Counter()})
            total["files"] += 1
            total["size"] += size_of(record)
            total["families"][record.get("family")] += 1
            total["statuses"][record.get("status")] += 1
            total["statuses"]["renamed"] += record.get("renamed_from") is not None
            total["statuses"]["name kept"] += bool(record.get("name_kept"))
    depth = max((folder.count("/") for folder in totals), default=0)
    while depth > 0 and sum(1 for folder in totals if folder.count("/") <= depth) > FOLDER_ROWS:
        depth -= 1
    shown_folders = sorted(folder for folder in totals if folder.count("/") <= depth)[:FOLDER_ROWS]
    with_statuses = None not in collections.Counter(record.get("status") for record in records)
    # The statuses that some file has (converted and failed always), then
    # the names changed and kept where any was.
    columns = [name for name in STATUSES + ("renamed", "name kept")
               if name in ("converted", "failed")
               or any(total["statuses"][name] for total in totals.values())]
    rows = []
    for folder in shown_folders:
        total = totals[folder]
        families = ", ".join(f"{family} {count:,}" for family, count in
                             total["families"].most_common(4))
        if len(total["families"]) > 4:
            families += ", …"
        indent = "&nbsp;&nbsp;" * folder.count("/")
        row = [indent + shown(folder + "/"), f"{total['files']:,}", _size(total["size"]),
               shown(families)]
        if with_statuses:
            row += [f"{total['statuses'][name]:,}" for name in columns]
        rows.append(row)
    headers = ["folder", "files", "size", "families"] + (columns if with_statuses else [])
    note = "" if len(shown_folders) == len(totals) else \
        f'<p class="note">{len(totals) - len(shown_folders):,} deeper folders are counted in ' \
        "those above them.</p>"
    return "\n".join(['<h2 id="folders">Folders</h2>',
                      _table(headers, rows, numeric=(1, 2, *range(4, len(headers))),
                             paths=(0,)), note])


def scores_section(records: Sequence[Record], Figure: Any) -> str:
    plotted = on_scatter(records)
    marked = [record for record in plotted if borderline(record)]
    parts = ['<h2 id="scores">BIG5 and GB scores</h2>',
             '<figure id="scores-chart">', scores_chart(plotted, marked, Figure),
             "<figcaption>Each file of a double-byte family at its two scores. Detection says "
             f"BIG5 (lower right) or GB (upper left) where one score is at least {HIGH} (solid "
             f"lines) and the other below {LOW} (dashed lines); the borderline files, which "
             "the scores alone do not name, are numbered and listed below.</figcaption>"
             "</figure>"]
    if marked:
        rows = [(str(number), shown(record.get("path")), shown(label(record)),
                 shown(record.get("reason")), _score(record.get("big5_score")),
                 _score(record.get("gb_score")))
                for number, record in enumerate(marked[:BORDERLINE_ROWS], 1)]
        parts.append(f'<p id="borderline">{len(marked):,} borderline:</p>')
        parts.append(_table(["", "file", "family · encoding", "reason", "BIG5", "GB"], rows,
                            numeric=(0, 4, 5), paths=(1,)))
        if len(marked) > BORDERLINE_ROWS:
            parts.append(f'<p class="note">And {len(marked) - BORDERLINE_ROWS:,} more.</p>')
    return "\n".join(parts)


def table_section(records: Sequence[Record], _Figure: Any) -> str:
    """The table of a --table run: which one, and what it replaced."""
    normalized = [record for record in records if record.get("variants_replaced") is not None]
    if not normalized:
        return ""
    digests = sorted({str(record.get("table")) for record in normalized})
    replaced = sum(int(record["variants_replaced"]) for record in normalized)
    most = sorted((record for record in normalized if record["variants_replaced"]),
                  key=lambda record: (-int(record["variants_replaced"]), str(record.get("path"))))
    rows = [(shown(record.get("path")), f"{int(record['variants_replaced']):,}")
            for record in most[:20]]
    return "\n".join([
        '<h2 id="table">The table</h2>',
        f"<p>{len(normalized):,} BIG5 files normalized with the table (sha256 "
        f"{', '.join(shown(digest) for digest in digests)}) before they were decoded: "
        f"{replaced:,} variants replaced, in {len(most):,} file{'' if len(most) == 1 else 's'}."
        "</p>",
        _table(["file", "variants replaced"], rows, numeric=(1,), paths=(0,)) if rows else ""])


# The page's sections, from the top: what needs a look comes first.
SECTIONS: tuple[Section, ...] = (summary_section, look_section, plan_section, families_section,
                                 folders_section, scores_section, table_section)


def page(records: Sequence[Record], title: str) -> str:
    """The HTML page of `records` (dicts), headed `title`."""
    Figure = _figure_class()
    parts = ["<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">",
             '<meta name="viewport" content="width=device-width, initial-scale=1">',
             f"<title>{shown(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>",
             f"<h1>{shown(title)}</h1>"]
    parts += [text for section in SECTIONS if (text := section(records, Figure))]
    parts.append("</body>\n</html>\n")
    return "\n".join(parts)
