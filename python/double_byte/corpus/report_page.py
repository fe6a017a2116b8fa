"""The report of a corpus as one HTML page that needs nothing else: no
script, no style sheet or image from elsewhere, the charts as SVG inside
it, drawn by matplotlib (its SVG backend; no display).

    page(records, title) -> str

A record is a line of a convert manifest or a triage of one file: path,
family, encoding, reason, pairs, big5_score, gb_score, and for a manifest
status, replacements, reversible, first_bad_offset, detail. The records
of a dry run (dry_run true) are a plan: the page shows what convert will do
with each group of files, and what changes it."""

import collections
import html
import io
import re
from collections.abc import Iterable, Sequence
from typing import Any

# A record of one file: a manifest's or a triage's.
Record = dict[str, Any]

# detection's thresholds: a verdict needs one score at least HIGH and the
# other below LOW.
HIGH, LOW = 0.7, 0.4
# The most files the table of files to look at shows; the manifest has all.
TABLE_ROWS = 2000
# Above this many points the scatter is drawn as an image inside the SVG.
VECTOR_POINTS = 5000

COLOURS = {"BIG5": "#1f77b4", "GB": "#d62728", "UTF-8": "#2ca02c", "UTF-16": "#98df8a",
           "UTF-32": "#bcbd22", "ASCII": "#7f7f7f", "EUC-TW": "#17becf", "EUC-JP": "#9467bd",
           "EUC-KR": "#c5b0d5", "other": "#8c564b", "binary": "#000000",
           "undecided": "#ff7f0e"}
OTHER_COLOUR = "#e377c2"

STYLE = """
body { font-family: sans-serif; margin: 2em auto; padding: 0 1.5em; max-width: 1100px;
       color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; margin-top: 2em; }
table { border-collapse: collapse; margin: 1em 0; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f0f0f0; } td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.path { font-family: monospace; word-break: break-all; min-width: 18em; }
figure { margin: 1em 0; } figure svg { max-width: 100%; height: auto; }
figcaption { color: #555; font-size: 0.9em; }
"""


def shown(text: object) -> str:
    """Text for the page: a name's undecodable bytes (surrogates) as \\udcXX."""
    if text is None:
        return ""
    text = str(text).encode("utf-8", "backslashreplace").decode("utf-8")
    return html.escape(text)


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


def label(record: Record) -> str:
    family, encoding = record.get("family"), record.get("encoding")
    return f"{family} · {encoding}" if encoding else str(family)


def counts_chart(counts: Sequence[tuple[str, int]], Figure: Any) -> str:
    """A bar a family and encoding, the most files at the top."""
    from matplotlib.ticker import MaxNLocator

    names = [name for name, _ in counts]
    figure = Figure(figsize=(8, 0.45 * len(names) + 1.2))
    axes = figure.add_subplot()
    colours = [COLOURS.get(name.split(" · ")[0], OTHER_COLOUR) for name in names]
    bars = axes.barh(range(len(names)), [count for _, count in counts], color=colours)
    axes.set_yticks(range(len(names)), names)
    axes.invert_yaxis()
    axes.bar_label(bars, padding=3)
    axes.set_xlabel("files")
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    axes.margins(x=0.12)
    axes.spines[["top", "right"]].set_visible(False)
    figure.tight_layout()
    return _figure_svg(figure, "counts")


def scores_chart(records: Iterable[Record], Figure: Any) -> str:
    """The BIG5 and GB scores of every file with pairs, by family, with the
    thresholds of the verdict."""
    figure = Figure(figsize=(7.5, 7))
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
        if record.get("pairs"):
            by_family[record.get("family")].append(record)
    rasterized = sum(map(len, by_family.values())) > VECTOR_POINTS
    for family in sorted(by_family, key=str):
        points = by_family[family]
        axes.scatter([record.get("big5_score") or 0.0 for record in points],
                     [record.get("gb_score") or 0.0 for record in points],
                     s=18, alpha=0.75, color=COLOURS.get(family, OTHER_COLOUR),
                     label=f"{family} ({len(points)})", rasterized=rasterized, linewidths=0)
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
    """Why the file needs a look, or None."""
    reasons = []
    if record.get("family") in ("undecided", "other"):
        reasons.append(record["family"])
    if record.get("status") == "failed":
        reasons.append("failed")
    if record.get("reversible") is False:
        reasons.append("not reversible")
    if record.get("replacements"):
        reasons.append(f"{record['replacements']} replaced")
    if record.get("name_kept"):
        reasons.append("name kept")
    return ", ".join(reasons) or None


def _table(headers: Sequence[str], rows: Iterable[Sequence[str]], *,
           numeric: Sequence[int] = (), paths: Sequence[int] = ()) -> str:
    lines = ["<table>", "<tr>" + "".join(f"<th>{header}</th>" for header in headers) + "</tr>"]
    for row in rows:
        cells = []
        for number, value in enumerate(row):
            kind = ' class="n"' if number in numeric else ' class="path"' if number in paths \
                else ""
            cells.append(f"<td{kind}>{value}</td>")
        lines.append("<tr>" + "".join(cells) + "</tr>")
    lines.append("</table>")
    return "\n".join(lines)


# The statuses of a manifest, in its order; what a plan says of each.
STATUSES = ("converted", "copied", "carried", "skipped", "failed")
PLANNED = {"converted": "will be converted", "copied": "will be copied (UTF-8 already)",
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


def plan_section(records: Sequence[Record]) -> str:
    """The plan of a dry run: each group of files with what will happen to
    it and the option that changes it, and the files of each folder."""
    rows = [(shown(what), f"{count:,}", shown(fix)) for what, count, fix in _plan_groups(records)]
    folders: dict[str, collections.Counter[str]] = collections.defaultdict(collections.Counter)
    for record in records:
        path = str(record.get("path"))
        folder = folders[path.rsplit("/", 1)[0] if "/" in path else "."]
        folder[str(record.get("status"))] += 1
        folder["renamed"] += record.get("renamed_from") is not None
        folder["name kept"] += bool(record.get("name_kept"))
    columns = STATUSES + ("renamed", "name kept")
    per_folder = [[shown(name)] + [f"{counts[column]:,}" for column in columns]
                  for name, counts in sorted(folders.items())[:TABLE_ROWS]]
    parts = ["<h2 id=\"plan\">What convert will do</h2>",
             "<p>A dry run: nothing was written. Run convert with the same options, and it does "
             "this, file for file; each group says what changes it.</p>",
             _table(["files that", "files", "what changes it"], rows, numeric=(1,)),
             "<h2 id=\"plan-folders\">Per folder</h2>",
             _table(["folder"] + list(columns), per_folder,
                    numeric=tuple(range(1, len(columns) + 1)), paths=(0,))]
    if len(folders) > TABLE_ROWS:
        parts.append(f"<p>And {len(folders) - TABLE_ROWS:,} more folders: see the plan.</p>")
    return "\n".join(parts)


def _score(value: float | None) -> str:
    return "" if value is None else f"{value:.4f}"


def page(records: Sequence[Record], title: str) -> str:
    """The HTML page of `records` (dicts), headed `title`."""
    Figure = _figure_class()
    counts = sorted(collections.Counter(label(record) for record in records).items(),
                    key=lambda item: (-item[1], item[0]))
    statuses = collections.Counter(record.get("status") for record in records)
    look = [(record, why) for record in records if (why := why_to_look(record))]
    total = sum(record.get("bytes_in") or record.get("bytes") or 0 for record in records)
    parts = ["<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">",
             f"<title>{shown(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>",
             f"<h1>{shown(title)}</h1>",
             f"<p>{len(records):,} files, {total:,} bytes."]
    if None not in statuses:
        parts[-1] += " " + ", ".join(f"{statuses[name]:,} {name}" for name in STATUSES
                                     if statuses[name] or name in ("converted", "failed")) + "."
    parts[-1] += f" {len(look):,} need a look.</p>"
    if any(record.get("dry_run") for record in records):
        parts.append(plan_section(records))
    parts += ["<h2 id=\"counts\">Files per family and encoding</h2>",
              "<figure id=\"counts-chart\">", counts_chart(counts, Figure) if counts else "",
              "<figcaption>How many files triage put in each family, with the encoding that "
              "reads them.</figcaption></figure>",
              _table(["family · encoding", "files"], [(shown(name), f"{count:,}")
                                                      for name, count in counts], numeric=(1,)),
              "<h2 id=\"scores\">BIG5 and GB scores</h2>",
              "<figure id=\"scores-chart\">", scores_chart(records, Figure),
              "<figcaption>Each file with double-byte pairs at its two scores. Detection says "
              f"BIG5 (lower right) or GB (upper left) where one score is at least {HIGH} (solid "
              f"lines) and the other below {LOW} (dashed lines); the files near the lines are "
              f"the borderline ones.</figcaption></figure>",
              "<h2 id=\"look\">Files that need a look</h2>"]
    if look:
        rows = []
        for record, why in look[:TABLE_ROWS]:
            offset = record.get("first_bad_offset")
            if offset is None:
                offset = record.get("first_irreversible_offset")
            rows.append((shown(record.get("path")), shown(why), shown(label(record)),
                         shown(record.get("reason")), shown(offset),
                         _score(record.get("big5_score")), _score(record.get("gb_score")),
                         shown(record.get("detail"))))
        parts.append(_table(["file", "why", "family · encoding", "reason", "first offset",
                             "BIG5 score", "GB score", "detail"], rows, numeric=(4, 5, 6),
                            paths=(0,)))
        if len(look) > TABLE_ROWS:
            parts.append(f"<p>And {len(look) - TABLE_ROWS:,} more: see the manifest.</p>")
    else:
        parts.append("<p>None: every file was converted or copied whole and goes back to its "
                     "bytes.</p>")
    parts.append("</body>\n</html>\n")
    return "\n".join(parts)

