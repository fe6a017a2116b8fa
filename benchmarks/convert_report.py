#!/usr/bin/env python3
"""Writes benchmarks/RESULTS-convert.md from the hyperfine results that
benchmarks/convert left in WORK/json and the parts in WORK/parts.json.

    convert_report.py WORK SIZE_MB RESULTS
"""

import glob
import json
import os
import re
import statistics
import sys


def medians(pattern, runs=None):
    """{command: median seconds} of the hyperfine results of the files that
    `pattern` names (the rounds in order); each command's times go into
    `runs`."""
    times = {}
    for path in sorted(glob.glob(pattern),
                       key=lambda name: int(re.sub(r"\D", "", os.path.basename(name)) or 0)):
        with open(path) as stream:
            for result in json.load(stream)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    if runs is not None:
        runs.update(times)
    return {command: statistics.median(each) for command, each in times.items()}


def listed(times):
    return ", ".join(f"{seconds:.2f}" for seconds in times)


def row(*cells):
    return "| " + " | ".join(cells) + " |"


def verdict(good):
    return "yes" if good else "**no**"


def parts_table(parts):
    """The rows of where the time of the large files goes."""
    lines = [row("part", *(f"{mapping}" for mapping in parts if mapping != "start")),
             row("---", *("---:" for mapping in parts if mapping != "start"))]
    mappings = [mapping for mapping in parts if mapping != "start"]
    names = list(parts[mappings[0]]["parts"])
    for name in names:
        lines.append(row(f"{name}, alone", *(
            f"{parts[mapping]['parts'][name] * 1000:.0f} ms" for mapping in mappings)))
    for lane in parts[mappings[0]]["lanes"]:
        lines.append(row(f"its lane busy in the job: {lane}", *(
            f"{parts[mapping]['lanes'].get(lane, 0) * 1000:.0f} ms" for mapping in mappings)))
    lines.append(row("the job in one process (all of the above side by side)", *(
        f"{parts[mapping]['job'] * 1000:.0f} ms" for mapping in mappings)))
    lines.append(row("the commit after it (the sync, the rename)", *(
        f"{parts[mapping]['commit'] * 1000:.0f} ms" for mapping in mappings)))
    lines.append(row("the command's start and end, on a file of one line", *(
        f"{parts['start'] * 1000:.0f} ms" for _ in mappings)))
    lines.append(row("input, output", *(
        f"{parts[mapping]['bytes_in'] / 1e6:.0f} MB, {parts[mapping]['bytes_out'] / 1e6:.0f} MB"
        for mapping in mappings)))
    return lines


def main():
    work, size_mb, results = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    runs = {}
    one = medians(os.path.join(work, "json", "one-*.json"), runs)
    batch = medians(os.path.join(work, "json", "batch-*.json"), runs)
    batch.update(medians(os.path.join(work, "json", "loop.json"), runs))
    with open(os.path.join(work, "nproc.txt")) as stream:
        cpus = stream.read().strip()
    with open(os.path.join(work, "identical.txt")) as stream:
        identical = stream.read().strip().splitlines()
    with open(os.path.join(work, "out-batch", "manifest.jsonl")) as stream:
        files = sum(1 for _ in stream)
    with open(os.path.join(work, "parts.json")) as stream:
        parts = json.load(stream)
    convert, iconv = one["corpus convert --workers 1"], one["iconv -f BIG5 -t UTF-8"]
    convert_gb, iconv_gb = one["corpus convert --workers 1, GB"], one["iconv -f GB18030 -t UTF-8"]
    base_gb = one.get("baseline: corpus convert --workers 1, GB")
    batch_convert, detect = batch["corpus convert"], batch["corpus detect"]
    copy, loop = batch["cp -r of the outputs"], batch["a loop of iconv, once a file"]
    plan, triage = batch["corpus convert --dry-run"], batch["corpus triage"]
    base_one = one.get("baseline: corpus convert --workers 1")
    base_batch = batch.get("baseline: corpus convert")
    lines = [
        "# Benchmark results: corpus convert",
        "",
        f"Made by `benchmarks/convert` ({cpus} CPUs); medians of the timed runs (hyperfine), "
        "in rounds that run each command once in turn. "
        "Every output of convert is synced to disk before its rename; iconv's and cp's are not.",
        "",
        f"## {size_mb} MB of BIG5 and of GB in one process",
        "",
        row("command", "median", "throughput", "against iconv"),
        row("---", "---:", "---:", "---:"),
        row("`corpus convert --workers 1 --out OUT DIR` of BIG5 (the whole command: triage, "
            "decoding, reversibility, both sha256, the sync, the manifest)", f"{convert:.3f} s",
            f"{size_mb / convert:.0f} MB/s", f"{iconv / convert:.1f}x"),
        row("`iconv -f BIG5 -t UTF-8 IN > OUT`", f"{iconv:.3f} s", f"{size_mb / iconv:.0f} MB/s",
            ""),
        *([row("the same convert of the baseline (`BASELINE`)", f"{base_one:.3f} s",
               f"{size_mb / base_one:.0f} MB/s", f"{iconv / base_one:.1f}x")]
          if base_one else []),
        row("`corpus convert --workers 1 --out OUT DIR` of GB", f"{convert_gb:.3f} s",
            f"{size_mb / convert_gb:.0f} MB/s", f"{iconv_gb / convert_gb:.1f}x"),
        row("`iconv -f GB18030 -t UTF-8 IN > OUT`", f"{iconv_gb:.3f} s",
            f"{size_mb / iconv_gb:.0f} MB/s", ""),
        *([row("the same convert of the baseline", f"{base_gb:.3f} s",
               f"{size_mb / base_gb:.0f} MB/s", f"{iconv_gb / base_gb:.1f}x")]
          if base_gb else []),
        "",
        "Where the time goes (`benchmarks/convert_parts.py`: the best of five runs of each "
        "part alone over the file in memory, of the job over the file in one process, and of "
        "the command on a file of one line):",
        "",
        *parts_table(parts),
        "",
        f"## The batch: {files:,} small files",
        "",
        row("command", "median", "per file"),
        row("---", "---:", "---:"),
        *(row(name, f"{seconds:.2f} s", f"{seconds / files * 1e6:.0f} µs")
          for name, seconds in (("`corpus convert --out OUT batch` (a pool, all CPUs; a new "
                                 "OUT each run)", batch_convert),
                                ("`corpus detect batch` (a pool, all CPUs)", detect),
                                ("`cp -r OUT COPY` (the bytes convert writes; a new COPY "
                                 "each run)", copy),
                                ("a loop running `iconv -f ENC -t UTF-8` once a file, the "
                                 "encodings from the manifest (one run)", loop),
                                ("`corpus convert --dry-run --out OUT batch` (the plan)", plan),
                                ("`corpus triage batch`", triage),
                                *((("the same convert of the baseline", base_batch),)
                                  if base_batch else ()))),
        "",
        "## The targets",
        "",
        row("target", "measured", "met"),
        row("---", "---:", "---"),
        row(f"convert of {size_mb} MB of BIG5 in one process at least 5x faster than iconv",
            f"{iconv / convert:.1f}x ({convert:.3f} s against {iconv:.3f} s)",
            verdict(iconv >= 5 * convert)),
        row(f"convert of {size_mb} MB of GB in one process at least 5x faster than iconv",
            f"{iconv_gb / convert_gb:.1f}x ({convert_gb:.3f} s against {iconv_gb:.3f} s)",
            verdict(iconv_gb >= 5 * convert_gb)),
        row("the batch at least 50x faster than iconv once a file",
            f"{loop / batch_convert:.0f}x", verdict(loop >= 50 * batch_convert)),
        row("the batch no slower than 2x `corpus detect` plus the bytes written",
            f"{batch_convert:.2f} s against {2 * detect + copy:.2f} s",
            verdict(batch_convert <= 2 * detect + copy)),
        row("a dry run of the batch no slower than `corpus triage` plus 20 %",
            f"{plan:.2f} s against {1.2 * triage:.2f} s", verdict(plan <= 1.2 * triage)),
        *([row(f"{size_mb} MB and the batch no slower than the baseline",
               f"{convert:.2f} s and {batch_convert:.2f} s against {base_one:.2f} s and "
               f"{base_batch:.2f} s", verdict(convert <= base_one and batch_convert <= base_batch))]
          if base_one and base_batch else []),
        "",
        "Byte for byte: " + "; ".join(identical) + ".",
        "",
        "Every timed run, in seconds, in the order they ran (where convert's syncs meet the "
        "writes of other processes on the same disk, its runs take longer):",
        "",
        *(f"- {command}: {listed(times)}" for command, times in runs.items()),
        "",
    ]
    with open(results, "w") as stream:
        stream.write("\n".join(lines))


if __name__ == "__main__":
    main()
