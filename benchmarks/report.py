#!/usr/bin/env python3
"""Writes the results file from what benchmarks/run left in its directory.

    report.py DIR RESULTS_FILE
"""

import datetime
import glob
import hashlib
import json
import os
import platform
import re
import statistics
import subprocess
import sys


def command_output(*args):
    try:
        return subprocess.run(args, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def timings(pattern):
    """The results of the hyperfine runs whose files match `pattern`, by
    command name, the times of all rounds taken together."""
    merged = {}
    for path in sorted(glob.glob(pattern)):
        with open(path) as file:
            for result in json.load(file)["results"]:
                entry = merged.setdefault(result["command"], {"times": [], "user": 0.0,
                                                              "system": 0.0})
                count = len(result["times"])
                entry["times"] += result["times"]
                entry["user"] += result["user"] * count
                entry["system"] += result["system"] * count
    for entry in merged.values():
        times = entry["times"]
        entry["user"] /= len(times)
        entry["system"] /= len(times)
        entry["median"] = statistics.median(times)
        entry["mean"] = statistics.mean(times)
        entry["stddev"] = statistics.stdev(times) if len(times) > 1 else 0.0
    return merged


def ms(seconds, like=None):
    """Milliseconds below a second, else seconds (or the unit `like` would get)."""
    scale = seconds if like is None else like
    return f"{seconds * 1000:.1f} ms" if scale < 1 else f"{seconds:.2f} s"


def row(cells):
    return "| " + " | ".join(cells) + " |"


def machine(directory):
    cpu = next((line.split(":", 1)[1].strip() for line in command_output("lscpu").splitlines()
                if line.startswith("Model name")), platform.processor())
    memory = next((line.split()[1] for line in open("/proc/meminfo") if line.startswith("MemTotal")),
                  "0")
    file_system = command_output("stat", "-f", "-c", "%T", directory)
    def version(tool):
        text = command_output(tool, "--version")
        found = re.search(r"\d+\.\d+(\.\d+)?", text)
        return f"{tool} {found.group(0)}" if found else tool

    versions = [version(tool) for tool in ("hyperfine", "opencc", "uchardet", "iconv", "cat")]
    return [
        f"- Date: {datetime.date.today().isoformat()}",
        f"- CPU: {cpu}, {os.cpu_count()} logical CPUs; memory {int(memory) // 1024} MiB; "
        f"kernel {platform.release()}",
        f"- File system of the inputs and outputs: {file_system} ({directory})",
        "- Tools: " + "; ".join(v for v in versions if v),
    ]


def inputs(directory):
    lines = [row(["input", "bytes", "sha256 (first 16)", "enc_detect's line", "uchardet"]),
             row(["---", "---:", "---", "---", "---"])]
    for text in ("big5", "gb", "ascii"):
        path = os.path.join(directory, f"{text}.txt")
        digest = hashlib.sha256()
        with open(path, "rb") as file:
            for chunk in iter(lambda: file.read(1 << 20), b""):
                digest.update(chunk)
        report = open(os.path.join(directory, f"enc_detect-{text}.txt"), "rb").read()
        report = report.decode("ascii", "replace").strip()
        verdict = open(os.path.join(directory, f"uchardet-{text}.txt")).read().strip()
        lines.append(row([f"{text}.txt", f"{os.path.getsize(path):,}", digest.hexdigest()[:16],
                          f"`{report}`", verdict]))
    return lines


def big5_hits(directory):
    """Pairs of big5.txt and replacements made, from the text and the log."""
    data = open(os.path.join(directory, "big5.txt"), "rb").read()
    # A run of bytes from 0x80 starts where a character starts, so a run of
    # n of them opens (n + 1) // 2 pairs; the last one of an odd run takes
    # the byte after the run, unless the text ends there.
    pairs = 0
    for match in re.finditer(rb"[\x80-\xff]+", data):
        pairs += (match.end() - match.start() + 1) // 2
    if data and data[-1] >= 0x80 and (len(data) - len(data.rstrip(bytes(range(0x80, 0x100))))) % 2:
        pairs -= 1
    log = open(os.path.join(directory, "protokol.txt"), "rb").read().split(b"\r\n")
    hits = sum(int(line[11:]) for line in log if line)
    entries = sum(1 for line in log if line)
    return pairs, hits, entries


def micro_table(micro):
    lines = [row(["benchmark", "time", "throughput", "ns per byte"]),
             row(["---", "---:", "---:", "---:"])]
    for b in micro["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        unit = b.get("time_unit", "ns")
        rate = (f"{b['bytes_per_second'] / 1e9:.2f} GB/s" if "bytes_per_second" in b
                else f"{b['items_per_second'] / 1e6:.1f} M values/s" if "items_per_second" in b
                else "")
        per_byte = f"{1e9 / b['bytes_per_second']:.3f}" if "bytes_per_second" in b else ""
        lines.append(row([b["run_name"], f"{b['real_time']:.3g} {unit}", rate, per_byte]))
    return lines


def round_ratios(json_dir, numerator, denominator):
    """The ratio of the medians of two commands in each round of the
    b5_norm runs: how much the load of the machine moved it."""
    ratios = []
    for path in sorted(glob.glob(os.path.join(json_dir, "b5_norm-*.json"))):
        with open(path) as file:
            medians = {r["command"]: statistics.median(r["times"])
                       for r in json.load(file)["results"]}
        if numerator in medians and denominator in medians:
            ratios.append(medians[numerator] / medians[denominator])
    return ratios


def micro_median_ns(json_dir, name, file_name="micro.json"):
    """A microbenchmark's median in ns per byte; None where it did not run."""
    path = os.path.join(json_dir, file_name)
    if not os.path.exists(path):
        return None
    with open(path) as file:
        for b in json.load(file)["benchmarks"]:
            if b.get("run_name") == name and b.get("aggregate_name") == "median":
                return 1e9 / b["bytes_per_second"]
    return None


def micro_pass_ns(json_dir):
    """The pass's ns per byte on the BIG5 text, from the microbenchmarks: over
    byte files without system calls, so that the output stays in a buffer of
    256 KiB as in the program."""
    with open(os.path.join(json_dir, "micro.json")) as file:
        for b in json.load(file)["benchmarks"]:
            if b.get("run_name") == "pass_big5_byte_files" and b.get("aggregate_name") == "median":
                return 1e9 / b["bytes_per_second"]
    return 0.0


def floor(directory, norm, pass_ns, on_file, on_null, dd):
    """What b5_norm must spend beyond the copy that dd makes, each cost on its
    own."""
    size = os.path.getsize(os.path.join(directory, "big5.txt"))
    progress = norm["the progress lines, 128 bytes a write (dd)"]["median"]
    created = sorted(float(line) for line in open(os.path.join(directory, "log-creation.txt"))
                     if line.strip())
    log = statistics.median(created) if created else 0.0
    in_memory = pass_ns * size * 1e-9
    total = dd + progress + log + in_memory
    return [
        "### The floor", "",
        "What b5_norm cannot avoid beside the two copies that dd makes (read and write, "
        "256 KiB a call, as b5_norm's), each measured on its own:", "",
        row(["cost", "time", "how measured"]), row(["---", "---:", "---"]),
        row(["the copy: dd bs=256K", ms(dd), "above"]),
        row(["the progress lines to a file", ms(progress),
             "`dd if=progress.txt of=… ibs=1M obs=128`: the same bytes in writes of 128 bytes, with a "
             "process start"]),
        row(["creating protokol.txt", ms(log),
             f"the open call in b5_norm, `strace -T`, median of {len(created)} runs"]),
        row(["the pass in memory", ms(in_memory),
             f"{pass_ns:.3f} ns per byte (microbenchmark pass_byte_files/big5, the path in use, "
             f"on the first 8 MiB of big5.txt) × {size:,} bytes"]),
        row(["**sum**", ms(total), f"{total / dd:.2f} × dd"]), "",
        f"b5_norm with stdout on a file takes {ms(on_file)}, {on_file / total:.2f} × that sum. "
        f"With stdout on /dev/null the progress lines are not written at all (the null "
        f"device takes everything and never fails): {ms(on_file - on_null)} less than on a "
        "file.", ""]


def micro_path_in_use(json_dir):
    """The widest byte path that the microbenchmarks ran: the one in use."""
    with open(os.path.join(json_dir, "micro.json")) as file:
        names = {b.get("run_name", "") for b in json.load(file)["benchmarks"]}
    for path in ("AVX-512", "AVX2", "SSE2", "portable"):
        if f"pass_byte_files/big5/{path}" in names:
            return path
    return "portable"


def instructions_section(directory):
    """The instructions of b5_norm counted by callgrind, ours and the
    baseline's: the figure that the load of the machine does not move."""
    path = os.path.join(directory, "instructions.txt")
    if not os.path.exists(path):
        return []
    counts = {}
    for line in open(path):
        name, _, value = line.partition(" ")
        if value.strip():
            counts[name] = int(value)
    if "b5_norm" not in counts:
        return []
    size = 20_000_000
    lines = ["The instructions of b5_norm on the first 20 MB of big5.txt (stdout on /dev/null), "
             "counted by `valgrind --tool=callgrind`, all of the run's user code:", "",
             row(["version", "instructions", "per byte"]), row(["---", "---:", "---:"]),
             row(["this one", f"{counts['b5_norm']:,}", f"{counts['b5_norm'] / size:.2f}"])]
    if "before" in counts:
        lines.append(row(["before (`BASELINE`)", f"{counts['before']:,}",
                          f"{counts['before'] / size:.2f}"]))
        lines += ["", f"{counts['before'] / counts['b5_norm']:.2f} × fewer instructions than "
                  "before."]
    return lines + [""]


def library_section(directory, json_dir, batch, nproc, files):
    """The batch, and the pair counts of 1 GB, through the module double_byte."""
    serial = timings(os.path.join(json_dir, "batch-serial.json"))["xargs -n1 enc_detect"]
    ways = timings(os.path.join(json_dir, "batch-library.json"))
    with open(os.path.join(json_dir, "batch-loop.json")) as file:
        loop_times = json.load(file)["times"]
    loop = statistics.median(loop_times)
    rows = [("`xargs -n1 enc_detect`, one process at a time", serial["median"]),
            (f"`xargs -P {nproc} -n1 enc_detect`", batch["enc_detect"]["median"]),
            ("a loop in a running process over the listed files: `detect_file(name)"
             f".report_line(name)` for each ({len(loop_times)} runs)", loop),
            ("`python3 -m double_byte.corpus detect --workers 1`, the whole command",
             ways["corpus detect --workers 1"]["median"]),
            (f"`python3 -m double_byte.corpus detect`, a pool of {nproc} processes",
             ways["corpus detect (a process pool)"]["median"]),
            ("`dask.bag`, processes", ways["dask.bag, processes"]["median"]),
            (f"`dask.distributed`, {nproc} local workers, the cluster's start and end included",
             ways["dask.distributed, local cluster"]["median"])]
    lines = ["## The library: the batch in-process", "",
             f"The {files:,} files of the batch above, each way with its lines written to "
             "/dev/null; the commands with hyperfine (5 runs, 3 for the serial xargs), the loop "
             "timed inside its process:", "",
             row(["way", "median", "per file", "× faster than xargs -n1"]),
             row(["---", "---:", "---:", "---:"])]
    for name, median in rows:
        lines.append(row([name, ms(median), f"{median / files * 1e6:.1f} µs",
                          f"{serial['median'] / median:.1f}"]))
    identical = [line.strip() for line in open(os.path.join(directory, "identical-library.txt"))
                 if line.strip()]
    lines += ["", "Byte for byte, in the order of the files (`find batch -type f | LC_ALL=C sort`), "
              "and b5_norm against normalize_file on big5.txt: "
              + "; ".join(f"`{line}`" for line in identical) + ".", ""]

    count = timings(os.path.join(json_dir, "count.json"))["PairCounter, big5.txt 5 times"]
    size, pairs = (int(n) for n in open(os.path.join(directory, "count.txt")).read().split())
    rss = int(open(os.path.join(directory, "count-memory.txt")).read().strip())
    lines += ["## The library: pair counts of 1 GB", "",
              "`double_byte.PairCounter` fed big5.txt five times over in pieces of 1 MiB, as "
              "b5_table counts its inputs (benchmarks/library.py count), 5 runs:", "",
              row(["what", "median", "throughput", "maximum resident set size"]),
              row(["---", "---:", "---:", "---:"]),
              row([f"{size:,} bytes, {pairs:,} pairs", ms(count["median"]),
                   f"{size / count['median'] / 1e6:.0f} MB/s", f"{rss:,} KiB"]), ""]

    table = timings(os.path.join(json_dir, "b5_table.json"))["b5_table, 1 GB, through double_byte"]
    pure = timings(os.path.join(json_dir, "b5_table-python.json"))[
        "b5_table, 200 MB, counting in Python"]
    table_rss = int(open(os.path.join(directory, "b5_table-memory.txt")).read().strip())
    lines += ["## b5_table on 1 GB", "",
              "`b5_table big5-1g.txt -o table.txt` (big5.txt five times over, one file): its "
              "start (the variant data read and decompressed), enc_detect's verdict and the "
              "pair counts through the module double_byte, 3 runs; and, for the difference, "
              "its counting in Python where the module is not installed, on the 200 MB "
              "(1 run):", "",
              row(["what", "median", "throughput", "maximum resident set size"]),
              row(["---", "---:", "---:", "---:"]),
              row(["1 GB, through double_byte", ms(table["median"]),
                   f"{size / table['median'] / 1e6:.0f} MB/s", f"{table_rss:,} KiB"]),
              row(["200 MB, counting in Python", ms(pure["median"]),
                   f"{size / 5 / pure['median'] / 1e6:.0f} MB/s", ""]), ""]
    return {"lines": lines, "loop_speedup": serial["median"] / loop, "count": count["median"],
            "b5_table": table["median"]}


def triage_section(directory, json_dir):
    """Triage: its speed over every byte of the big texts, and corpus triage
    of the batch beside chardet.detect in one process each."""
    with open(os.path.join(json_dir, "triage-speed.json")) as file:
        speeds = json.load(file)
    with open(os.path.join(json_dir, "chardet-batch.json")) as file:
        peer = json.load(file)
    ours = timings(os.path.join(json_dir, "triage-batch.json"))["corpus triage --workers 1"]
    summary = open(os.path.join(directory, "triage-summary.txt"), errors="replace").read().strip()
    lines = ["## Triage", "",
             "Every byte of each text, in one process (`triage()` of the text in memory, the "
             "best of 5):", "",
             row(["text", "bytes", "time", "speed", "family"]), row(["---", "---:", "---:", "---:", "---"])]
    for name, r in speeds.items():
        lines.append(row([name, f"{r['bytes']:,}", ms(r["seconds"]),
                          f"{r['bytes'] / r['seconds'] / 1e9:.2f} GB/s", r["family"]]))
    ratio = peer["seconds"] / ours["median"]
    lines += ["", f"The {peer['files']:,} files of the batch: `corpus triage --workers 1 batch`, the "
              f"whole process, {ms(ours['median'])}; `chardet.detect` over the same files in one "
              f"process (read before), {ms(peer['seconds'])}: {ratio:.0f} ×. Its summary: "
              f"`{summary}`.", ""]
    slowest = min(r["bytes"] / r["seconds"] for r in speeds.values())
    targets = [("triage of 200 MB of BIG5, GB and UTF-8 ≥ 1 GB/s", f"{slowest / 1e9:.2f} GB/s",
                slowest >= 1e9),
               ("corpus triage of the batch ≥ 1,000 × faster than chardet.detect",
                f"{ratio:.0f} ×", ratio >= 1000)]
    return lines, targets


def main():
    directory, results_path = sys.argv[1], sys.argv[2]
    json_dir = os.path.join(directory, "json")
    norm = timings(os.path.join(json_dir, "b5_norm-*.json"))
    pipeline = timings(os.path.join(json_dir, "pipeline.json"))["iconv | opencc | iconv"]
    cat = norm["cat IN > OUT"]["median"]
    dd = norm["dd bs=256K"]["median"]
    on_file = norm["b5_norm, stdout on a file"]["median"]
    on_null = norm["b5_norm, stdout on /dev/null"]["median"]
    status = open(os.path.join(directory, "pipeline-status.txt")).read().strip()
    errors = open(os.path.join(directory, "pipeline-errors.txt"), errors="replace").read().strip()
    pairs, hits, entries = big5_hits(directory)

    runs = len(norm["cat IN > OUT"]["times"])
    out = ["# Benchmark results", "",
           "Made by `benchmarks/run` (see CONTRIBUTING.md); every figure below comes from one run of it.",
           "Times are medians of hyperfine runs of whole processes after warm-up runs, with the",
           "inputs in the page cache; ratios are of medians measured side by side in that run",
           f"({runs} runs of each quick command, in rounds). Each run of b5_norm, cat, dd and",
           "normalize_file starts after a sync, so that none pays for writing back the 200 MB",
           "that the run before it left to the kernel.", ""]
    out += machine(directory)
    out += ["", "## Inputs", ""]
    out += inputs(directory)
    out += ["", f"big5.txt holds {pairs:,} pairs; with the 300-entry b5_stand.txt, b5_norm replaced "
            f"{hits:,} of them ({100 * hits / max(pairs, 1):.2f}%) by {entries} different entries.",
            ""]

    with open(os.path.join(json_dir, "normalize-calls.json")) as file:
        calls = json.load(file)["times"]
    norm["normalize_file, the call alone"] = {
        "median": statistics.median(calls), "mean": statistics.mean(calls),
        "stddev": statistics.stdev(calls) if len(calls) > 1 else 0.0, "user": None,
        "system": None}
    out += ["## b5_norm on big5.txt", "",
            row(["command", "median", "mean ± σ", "user", "system", "ratio to dd bs=256K",
                 "ratio to cat"]),
            row(["---", "---:", "---:", "---:", "---:", "---:", "---:"])]
    for name in ["cat IN > OUT", "dd bs=256K", "dd bs=1M", "b5_norm, stdout on a file",
                 "b5_norm, stdout on /dev/null", "normalize_file (double_byte)",
                 "normalize_file, the call alone"] + [n for n in norm if n.startswith("before: ")]:
        r = norm[name]
        out.append(row([name, ms(r["median"]), f"{ms(r['mean'])} ± {ms(r['stddev'] or 0, r['mean'])}",
                        ms(r["user"]) if r["user"] is not None else "",
                        ms(r["system"]) if r["system"] is not None else "",
                        f"{r['median'] / dd:.2f}", f"{r['median'] / cat:.2f}"]))
    out.append(row(["iconv \\| opencc \\| iconv", ms(pipeline["median"]),
                    f"{ms(pipeline['mean'])} ± {ms(pipeline['stddev'] or 0, pipeline['mean'])}",
                    ms(pipeline["user"]), ms(pipeline["system"]),
                    f"{pipeline['median'] / dd:.1f}", f"{pipeline['median'] / cat:.1f}"]))
    rounds = {name: round_ratios(json_dir, name, "dd bs=256K")
              for name in ("b5_norm, stdout on /dev/null", "b5_norm, stdout on a file")}
    out += ["", "The ratio to dd bs=256K in each round (the rounds one after the other, so that "
            "the load of the machine falls on both alike): "
            + "; ".join(f"{name}: " + ", ".join(f"{r:.2f}" for r in ratios)
                        for name, ratios in rounds.items()) + "."]
    befores = [n for n in norm if n.startswith("before: ")]
    if befores:
        out += ["Against the baseline in the same rounds: " + "; ".join(
            f"{n[len('before: '):]} {norm[n]['median'] / norm[n[len('before: '):]]['median']:.2f}"
            " × the time of this version" for n in befores if n[len('before: '):] in norm) + "."]
    out += ["", f"The pipeline is `iconv -f BIG5 -t UTF-8 IN | opencc -c t2tw.json | iconv -f UTF-8 "
            f"-t BIG5 > OUT` with Debian's t2tw.json (traditional characters to the Taiwan "
            f"standard); its exit status on big5.txt was {status}"
            + (f", with: `{errors[:200]}`" if errors else ", with no message") + ".",
            f"b5_norm is {pipeline['median'] / on_file:.0f} times faster than it "
            f"(stdout on a file).",
            "normalize_file (double_byte) is a Python process that loads the module and the "
            "table and calls normalize_file, which writes the output and gives the log "
            "(benchmarks/library.py normalize); it writes no progress line. The call alone is "
            f"normalize_file timed inside a process that has loaded them ({len(calls)} calls, "
            "benchmarks/library.py normalize-calls), without the start of Python and of the "
            "module.", ""]
    pass_ns = micro_median_ns(json_dir, "pass_byte_files/big5/" + micro_path_in_use(json_dir))
    out += floor(directory, norm, pass_ns or micro_pass_ns(json_dir), on_file, on_null, dd)
    out += instructions_section(directory)
    identical_path = os.path.join(directory, "identical.txt")
    compared = [line.strip() for line in open(identical_path) if line.strip()] \
        if os.path.exists(identical_path) else []
    if compared:
        out += ["Byte for byte against the baseline (`BASELINE`): "
                + "; ".join(f"`{line}`" for line in compared) + ".", ""]
    profile_path = os.path.join(directory, "profile.txt")
    if os.path.exists(profile_path) and os.path.getsize(profile_path) > 0:
        out += ["Where the time of one run of b5_norm on big5.txt goes (stdout on a file; `perf "
                "record -e cpu-clock`, the share of samples by library and function; "
                "`[kernel.kallsyms]` is the kernel, mostly the copies of read and write):", "",
                "```"]
        for line in open(profile_path):
            line = " ".join(line.split())
            while re.search(r"<[^<>]*>", line):
                line = re.sub(r"<[^<>]*>", "\u2026", line)
            line = re.sub(r"( -)+$", "", line)
            out.append(line.replace("(anonymous namespace)", "(anon)"))
        out += ["```", ""]

    out += ["## enc_detect", "",
            row(["input", "enc_detect", "cat IN > /dev/null", "uchardet IN",
                 "enc_detect / cat", "uchardet / enc_detect"]),
            row(["---", "---:", "---:", "---:", "---:", "---:"])]
    detect = {}
    for text in ("big5", "gb", "ascii"):
        r = timings(os.path.join(json_dir, f"enc_detect-{text}-*.json"))
        r.update(timings(os.path.join(json_dir, f"uchardet-{text}.json")))
        detect[text] = r
        e, c, u = (r[name]["median"] for name in ("enc_detect", "cat IN > /dev/null", "uchardet IN"))
        out.append(row([f"{text}.txt", ms(e), ms(c), ms(u), f"{e / c:.2f}", f"{u / e:.0f}"]))
    out += ["", "On big5.txt and gb.txt enc_detect stops at the count limit after the first few "
            "thousand bytes (the first column of its line), so its time is that of starting a "
            "process; on ascii.txt no counter reaches the limit and it reads the whole file.", ""]

    start = timings(os.path.join(json_dir, "start-*.json"))
    true_time = start["/bin/true"]["median"]
    out += ["## Start-up on a small file", "",
            "Each command on samples/big5.txt (410 bytes), `hyperfine -N` (no shell), "
            f"{len(start['/bin/true']['times'])} runs of each in rounds:", "",
            row(["command", "median", "mean ± σ", "ratio to /bin/true"]),
            row(["---", "---:", "---:", "---:"])]
    for name, r in start.items():
        out.append(row([name.replace("/bin/true", "`/bin/true`"), ms(r["median"]),
                        f"{ms(r['mean'])} ± {ms(r['stddev'], r['mean'])}",
                        f"{r['median'] / true_time:.2f}"]))
    out.append("")
    batch = timings(os.path.join(json_dir, "batch-round-*.json"))
    nproc = open(os.path.join(directory, "nproc.txt")).read().strip()
    files = sum(len(names) for _, _, names in os.walk(os.path.join(directory, "batch")))
    out += ["## A batch of small files", "",
            f"{files:,} files of 300 to 6,000 bytes cut at line ends from the three texts (BIG5 six "
            f"in ten, GB three, ASCII one), made by benchmarks/make_batch.py: `find batch -type f "
            f"-print0 | xargs -0 -P {nproc} -n 1 PROGRAM > /dev/null` (one process a file, "
            f"{nproc} at a time), 5 rounds of one run of each:", "",
            row(["program", "median", "per file", "ratio to enc_detect"]),
            row(["---", "---:", "---:", "---:"])]
    for name, r in batch.items():
        out.append(row([name, ms(r["median"]), f"{r['median'] / files * 1e6:.0f} µs",
                        f"{r['median'] / batch['enc_detect']['median']:.2f}"]))
    out += ["", f"With {nproc} processes at a time a file takes "
            f"{batch['enc_detect']['median'] / files * 1e6:.0f} µs of the batch, where one run "
            f"of enc_detect alone takes {start['enc_detect']['median'] * 1e6:.0f} µs; `/bin/true` "
            f"through the same xargs takes {ms(batch['/bin/true']['median'])}. Starting the "
            "processes, one after the other from xargs, sets the pace, not the programs.", ""]

    library = library_section(directory, json_dir, batch, nproc, files)
    out += library["lines"]

    out += ["## Peak memory", "", row(["program", "input", "maximum resident set size"]),
            row(["---", "---", "---:"])]
    for line in open(os.path.join(directory, "memory.txt")):
        program, text, kib = line.split()
        name = "samples/big5.txt (410 bytes)" if text == "sample" else f"{text}.txt"
        out.append(row([program, name, f"{int(kib):,} KiB"]))
    out += ["", "(`/usr/bin/time -v`; for b5_norm with the 300-entry table.)", ""]

    with open(os.path.join(json_dir, "micro.json")) as file:
        micro = json.load(file)
    out += ["## Microbenchmarks", "",
            "Google Benchmark, `build/bench/benchmarks/micro/microbenchmarks`, on bytes in memory: "
            "`pass_*` is the conversion core over memory on the 8 MiB texts of "
            "benchmarks/micro/texts.cpp, `pass_big5_byte_files` the pass over byte files (the "
            "bytes changed where they were read) through a host that makes no system call, on "
            "the same text; `pass_byte_files/TEXT/PATH` that pass on each byte path on the "
            "first 8 MiB of big5.txt, gb.txt and ascii.txt with b5_stand.txt; medians of 5 "
            "repetitions.", ""]
    out += micro_table(micro)
    before_path = os.path.join(json_dir, "micro-before.json")
    if os.path.exists(before_path):
        with open(before_path) as file:
            out += ["", "The baseline's microbenchmarks of the pass, in the same run:", ""]
            out += micro_table(json.load(file))

    out += ["", "## Targets", "",
            row(["target", "measured", "met"]), row(["---", "---:", "---"])]
    ascii_ratio = (detect["ascii"]["enc_detect"]["median"]
                   / detect["ascii"]["cat IN > /dev/null"]["median"])
    uchardet_ratio = (detect["ascii"]["uchardet IN"]["median"]
                      / detect["ascii"]["enc_detect"]["median"])
    slowest_stop = max(detect[t]["enc_detect"]["median"] for t in ("big5", "gb"))
    rss = max(int(line.split()[2]) for line in open(os.path.join(directory, "memory.txt")))
    start_ratio = start["enc_detect"]["median"] / true_time
    targets = [
        ("b5_norm ≤ 1.7 × cat IN > OUT (stdout on a file)", f"{on_file / cat:.2f} ×",
         on_file / cat <= 1.7),
        ("b5_norm ≤ 1.7 × cat IN > OUT (stdout on /dev/null)", f"{on_null / cat:.2f} ×",
         on_null / cat <= 1.7),
        ("enc_detect on a 410-byte file ≤ 1.1 × /bin/true", f"{start_ratio:.2f} ×",
         start_ratio <= 1.1),
        ("b5_norm ≥ 100 × faster than iconv | opencc | iconv", f"{pipeline['median'] / on_file:.0f} ×",
         pipeline["median"] / on_file >= 100),
        ("enc_detect on ascii.txt ≤ 1.5 × cat IN > /dev/null", f"{ascii_ratio:.2f} ×",
         ascii_ratio <= 1.5),
        ("enc_detect on ascii.txt ≥ 5 × faster than uchardet", f"{uchardet_ratio:.0f} ×",
         uchardet_ratio >= 5),
        ("enc_detect on big5.txt and gb.txt: a few milliseconds", ms(slowest_stop),
         slowest_stop < 0.01),
        ("peak RSS < 8 MiB, both programs, every input", f"{rss:,} KiB", rss < 8 * 1024),
    ]
    triage_lines, triage_targets = triage_section(directory, json_dir)
    out[out.index("## Targets"):out.index("## Targets")] = triage_lines
    targets += triage_targets
    library_norm = norm["normalize_file (double_byte)"]["median"]
    library_call = norm["normalize_file, the call alone"]["median"]
    pass_ns = micro_median_ns(json_dir, "pass_byte_files/big5/" + micro_path_in_use(json_dir))
    generated_ns = micro_pass_ns(json_dir)
    memory = {line.split()[0] + " " + line.split()[1]: int(line.split()[2])
              for line in open(os.path.join(directory, "memory.txt"))}
    targets += [
        ("b5_norm ≤ 1.3 × dd bs=256K (stdout on /dev/null)", f"{on_null / dd:.2f} ×",
         on_null / dd <= 1.3),
        ("b5_norm ≤ 1.45 × dd bs=256K (stdout on a file)", f"{on_file / dd:.2f} ×",
         on_file / dd <= 1.45),
        ("the pass ≤ 0.3 ns a byte on big5.txt (pass_byte_files/big5, the path in use)",
         f"{pass_ns:.3f} ns" if pass_ns else "not run", bool(pass_ns) and pass_ns <= 0.3),
        ("the pass ≤ 0.3 ns a byte on the generated BIG5 text (pass_big5_byte_files)",
         f"{generated_ns:.3f} ns", generated_ns <= 0.3),
        ("normalize_file ≤ 1.1 × b5_norm (stdout on /dev/null), the call alone",
         f"{library_call / on_null:.2f} ×", library_call / on_null <= 1.1),
        ("normalize_file ≤ 1.1 × b5_norm (stdout on /dev/null), the whole Python process",
         f"{library_norm / on_null:.2f} ×", library_norm / on_null <= 1.1),
        ("enc_detect's peak RSS < 8 MiB on every input",
         f"{max(v for k, v in memory.items() if k.startswith('enc_detect')):,} KiB",
         max(v for k, v in memory.items() if k.startswith("enc_detect")) < 8 * 1024),
    ]
    targets += [
        ("in-process detection of the batch ≥ 50 × faster than xargs -n1 enc_detect",
         f"{library['loop_speedup']:.0f} ×", library["loop_speedup"] >= 50),
        ("normalize_file on big5.txt ≤ 1.25 × b5_norm (stdout on /dev/null)",
         f"{library_norm / on_null:.2f} ×", library_norm / on_null <= 1.25),
        ("normalize_file on big5.txt ≤ 1.25 × b5_norm (stdout on a file)",
         f"{library_norm / on_file:.2f} ×", library_norm / on_file <= 1.25),
        ("the pair counts of 1 GB of BIG5 in < 5 s", ms(library["count"]), library["count"] < 5),
        ("b5_table on 1 GB of BIG5 in < 5 s", ms(library["b5_table"]), library["b5_table"] < 5),
    ]
    for name, measured, met in targets:
        out.append(row([name.replace("|", "\\|"), measured, "yes" if met else "**no**"]))
    out.append("")

    if on_null / dd > 1.3 or on_file / dd > 1.45:
        r_file, r_null, r_dd = (norm[n] for n in ("b5_norm, stdout on a file",
                                                  "b5_norm, stdout on /dev/null", "dd bs=256K"))
        out += [
            "## Where b5_norm's time goes beyond dd's", "",
            f"- dd bs=256K spends {ms(r_dd['user'])} in user code and {ms(r_dd['system'])} in the "
            f"kernel; b5_norm (stdout on /dev/null) {ms(r_null['user'])} and "
            f"{ms(r_null['system'])}: the same read and write calls and copies, and in user code "
            f"the pass over the {pairs:,} pairs, in place in the buffer it read "
            f"({r_null['user'] / max(pairs, 1) * 1e9:.2f} ns per pair).",
            "- The pass finds the lead bytes 64 at a time. On AVX-512 it tests the pairs of 64 "
            "bytes at once against a filter of the table by byte permutes, and the byte map of "
            "the listed variants (64 KiB) tells apart the few that pass; on AVX2, SSE2 or the "
            "portable path it tests each pair with one load from that map: three instructions a "
            "pair, two of them loads. The profile above shows its share.",
            f"- On a file the progress lines cost {ms(r_file['median'] - r_null['median'])} more "
            "than on /dev/null.", ""]

    if on_file / cat > 1.7 or on_null / cat > 1.7:
        r_file, r_cat = norm["b5_norm, stdout on a file"], norm["cat IN > OUT"]
        progress = open(os.path.join(directory, "progress.txt"), "rb").read()
        progress_lines, progress_bytes = progress.count(b"\n"), len(progress)
        null_extra = on_null - on_file
        out += [
            "## Why b5_norm misses its target against cat", "",
            f"- cat copies the file inside the kernel (copy_file_range: one copy from page cache "
            f"to page cache, {ms(r_cat['system'])} of system time); b5_norm reads the bytes into "
            f"its buffer and writes them out again from there, two copies (as dd makes), and "
            f"looks at each of the {pairs:,} pairs in between. Its system time is "
            f"{ms(r_file['system'])}, its user time {ms(r_file['user'])} "
            f"({r_file['user'] / max(pairs, 1) * 1e9:.2f} ns per pair).",
            f"- The pass replaces the {hits:,} listed pairs where the bytes were read; the "
            "profile above shows its share (bulk_steps_avx512 and its like: the lead byte masks "
            "and the pair tests) and that of the kernel's copy functions.",
            f"- It writes {progress_lines:,} progress lines. On a file they go out in blocks of "
            f"128 bytes, {progress_bytes // 128:,} writes; on /dev/null none is written, "
            f"{ms(-null_extra)} less than on a file here.",
            ""]

    with open(results_path, "w") as file:
        file.write("\n".join(out))


if __name__ == "__main__":
    main()
