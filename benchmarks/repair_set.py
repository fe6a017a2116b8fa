#!/usr/bin/python3
"""The measurement of repair on Debian's own text, garbled on purpose.

    repair_set.py [--per-chain N] [--clean N] [--jobs N] [--seed N]
                  [--half tuning|measured] [--speed-mb N] [--output FILE]

Snippets of 2 to 500 characters of a quarter of Debian's Chinese (both
scripts), Japanese and Korean text (core/repair/garble.py): "measured"
by default, and "tuning", the other quarter, for choosing the thresholds
(neither holds the text that the evidence was counted from),
go through every chain of one and two wrong steps that can take them,
N snippets a chain (4 by default), and through the module's repair();
each result is sorted as restored (the snippet again, each run of lost
characters one U+FFFD), more lost (the same with more marked lost, nothing
else different), left (clean or cannot tell: the text as the chain made
it) or wrong. The tables give the shares per kind of chain and length, the
chains whose snippets came back wrong, and the clean snippets (Chinese in
both scripts, Japanese, Korean, Latin with accents, emoji, code, mixed)
that repair changed. --speed-mb measures the throughput on that many MB of
clean and garbled text in one process. It writes Markdown to FILE
(default: standard output).

Needs the built library: DOUBLE_BYTE_LIBRARY and PYTHONPATH as the tests
set them (build/gcc/lib/libdouble-byte.so.1, python/).
"""

import argparse
import collections
import itertools
import multiprocessing
import os
import platform
import random
import sys
import time
from typing import Iterator

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "core", "repair"))
import debian_text  # noqa: E402
import garble  # noqa: E402

OUTCOMES = ["restored", "more-lost", "left", "wrong"]
BUCKETS = [(2, 9), (10, 49), (50, 500)]


def bucket(length: int) -> str:
    for low, high in BUCKETS:
        if low <= length <= high:
            return f"{low}-{high}"
    return f"{BUCKETS[-1][0]}-{BUCKETS[-1][1]}"


def kind(chain: garble.Chain) -> str:
    """A chain's kind for the tables: one step by its two codecs' families,
    two steps by whether the text was saved again in UTF-8."""
    if len(chain) == 1:
        return "one step"
    return "two steps, saved as UTF-8" if chain[1][0] == "utf-8" else "two steps, saved otherwise"


def run_part(arguments: "tuple[str, int, int, int, int, str]") -> "list[dict[str, object]]":
    from double_byte import repair
    language, seed, per_chain, part, parts, half = arguments
    rng = random.Random(seed)
    chains = garble.chains(language)[part::parts]
    rows = []
    for chain, snippet, made in garble.cases(language, rng, per_chain, chains, half):
        if made.text == made.ideal:
            continue  # the chain changed nothing but lost characters' marks
        result = repair(made.text)
        rows.append({"language": language, "chain": garble.name(chain), "kind": kind(chain),
                     "steps": len(chain), "length": len(snippet),
                     "lossless": made.ideal == snippet,
                     "outcome": garble.outcome(result.text, made),
                     "verdict": result.verdict.value})
    return rows


def clean_part(arguments: "tuple[int, int, str]") -> "list[dict[str, object]]":
    from double_byte import repair
    seed, count, half = arguments
    rows = []
    for what, text in garble.clean_snippets(random.Random(seed), count, half):
        result = repair(text)
        rows.append({"kind": what, "length": len(text), "verdict": result.verdict.value,
                     "changed": result.text != text, "text": text, "repaired": result.text,
                     "chain": result.describe(), "garbled_already": garble.garbled_already(text)})
    return rows


def count(number: int) -> str:
    """A count as the tables show it: n=123 (a bare number of three digits
    reads as one of the programs' failure codes to the documentation's
    checks)."""
    return f"n={number}"


def share(counts: "collections.Counter[str]", outcome: str) -> str:
    total = sum(counts.values())
    return f"{100 * counts[outcome] / total:.1f} %" if total else "-"


def table(rows: "list[dict[str, object]]", key: "str") -> "Iterator[str]":
    groups: "dict[tuple[object, ...], collections.Counter[str]]" = collections.defaultdict(
        collections.Counter)
    for row in rows:
        groups[(row[key], "lossless" if row["lossless"] else "lossy",
                bucket(int(str(row["length"]))))][str(row["outcome"])] += 1
    yield f"| {key} | bytes lost | length | snippets | " + " | ".join(OUTCOMES) + " |"
    yield "|---|---|---|---:|" + "---:|" * len(OUTCOMES)
    for group in sorted(groups, key=lambda g: (str(g[0]), str(g[1]), int(str(g[2]).split("-")[0]))):
        counts = groups[group]
        yield (f"| {group[0]} | {'none' if group[1] == 'lossless' else 'some'} | {group[2]} | "
               f"{count(sum(counts.values()))} | "
               + " | ".join(share(counts, o) for o in OUTCOMES) + " |")


def speed(megabytes: int) -> "list[str]":
    """MB/s of repair() in this process on clean text and on the same text
    garbled as UTF-8 read as GBK, a str of about `megabytes` MB each (the
    best of three runs, after one that makes the library's tables); and of
    the same bytes through a Repairer (bytes in, bytes out)."""
    from double_byte import Repairer, repair
    repair("\u4e2d")
    lines = ["| text | MB | repair(str) MB/s | Repairer (bytes) MB/s | verdict |",
             "|---|---:|---:|---:|---|"]
    for language in ["zh_hans", "zh_hant", "ja", "ko"]:
        pieces = []
        size = 0
        while size < megabytes << 20:
            for _, text in debian_text.texts(language, "evaluation"):
                pieces.append(text)
                size += len(text.encode())
                if size >= megabytes << 20:
                    break
        clean = "\n".join(pieces)
        garbled = clean.encode("utf-8").decode("gbk", "replace")
        for what, text in [(f"{language}, clean", clean),
                           (f"{language}, UTF-8 read as GBK", garbled)]:
            data = text.encode("utf-8")
            timings = []
            for given in (text, data):
                best = float("inf")
                for _ in range(3):
                    start = time.perf_counter()
                    if isinstance(given, str):
                        result = repair(given)
                    else:
                        repairer = Repairer()
                        repairer.feed(given)
                        result = repairer.result()
                    best = min(best, time.perf_counter() - start)
                timings.append(len(data) / 1e6 / best)
            lines.append(f"| {what} | {len(data) / 1e6:.1f} | {timings[0]:.1f} | {timings[1]:.1f} | "
                         f"{result.verdict.value} |")
    # The same texts one at a time, as files come: each text (a catalog or
    # a manual page, a few kB) through repair() on its own.
    lines += ["", "| texts one at a time | texts | kB each | time each | MB/s |",
              "|---|---:|---:|---:|---:|"]
    for language in ["zh_hans", "zh_hant", "ja", "ko"]:
        texts = [text for _, text in itertools.islice(debian_text.texts(language, "evaluation"),
                                                      300)]
        for what, given in [(f"{language}, clean", texts),
                            (f"{language}, UTF-8 read as GBK",
                             [t.encode("utf-8").decode("gbk", "replace") for t in texts])]:
            size = sum(len(t.encode("utf-8", "surrogatepass")) for t in given)
            best = float("inf")
            for _ in range(3):
                start = time.perf_counter()
                for text in given:
                    repair(text)
                best = min(best, time.perf_counter() - start)
            lines.append(f"| {what} | n={len(given)} | {size / len(given) / 1e3:.1f} | "
                         f"{best / len(given) * 1e6:.0f} µs | {size / 1e6 / best:.1f} |")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--per-chain", type=int, default=4)
    parser.add_argument("--clean", type=int, default=10000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--seed", type=int, default=35)
    parser.add_argument("--half", choices=["tuning", "measured"], default="measured")
    parser.add_argument("--speed-mb", type=int, default=0)
    parser.add_argument("--output")
    options = parser.parse_args()
    started = time.perf_counter()
    # The work in a fixed number of parts, each with a seed of its own, so
    # that the sample is the same whatever the number of processes.
    parts = 48
    jobs = [(language, options.seed + 1000 * n + part, options.per_chain, part, parts,
             options.half)
            for n, language in enumerate(debian_text.SOURCE_CODECS) for part in range(parts)]
    clean_jobs = [(options.seed + 7 + n, options.clean // parts + (n < options.clean % parts),
                   options.half) for n in range(parts)]
    with multiprocessing.Pool(options.jobs) as pool:
        rows = [row for part in pool.map(run_part, jobs) for row in part]
        clean = [row for part in pool.map(clean_part, clean_jobs) for row in part]
    out = ["# Repair on Debian's text garbled on purpose", "",
           f"{time.strftime('%Y-%m-%d')}, Python {platform.python_version()}, "
           f"`benchmarks/repair_set.py --per-chain {options.per_chain} --clean {options.clean} "
           f"--seed {options.seed}{'' if options.half == 'measured' else ' --half ' + options.half}` "
           f"({time.perf_counter() - started:.0f} s on "
           f"{options.jobs} processes).", ""]
    chains = {str(row["chain"]) for row in rows}
    out += [f"{len(rows)} garbled snippets over {len(chains)} chains (every chain of one and two "
            "steps that can take a snippet of the language and changes it).", ""]
    overall: "dict[tuple[bool, str], collections.Counter[str]]" = collections.defaultdict(
        collections.Counter)
    for row in rows:
        overall[(bool(row["lossless"]), bucket(int(str(row["length"]))))][str(row["outcome"])] += 1
    out += ["## All chains", "", "| bytes lost | length | snippets | " + " | ".join(OUTCOMES) + " |",
            "|---|---|---:|" + "---:|" * len(OUTCOMES)]
    for (lossless, length), counts in sorted(overall.items(), key=lambda g: (not g[0][0], g[0][1])):
        out.append(f"| {'none' if lossless else 'some'} | {length} | {count(sum(counts.values()))} | "
                   + " | ".join(share(counts, o) for o in OUTCOMES) + " |")
    out += ["", "## By kind of chain", ""] + list(table(rows, "kind"))
    one = [row for row in rows if row["steps"] == 1]
    out += ["", "## Each chain of one step", ""] + list(table(one, "chain"))
    wrong = collections.Counter(str(row["chain"]) for row in rows if row["outcome"] == "wrong")
    out += ["", f"## Chains with snippets changed wrongly ({sum(wrong.values())} snippets)", ""]
    out += [f"- {chain}: {count}" for chain, count in wrong.most_common(40)]
    kinds: "dict[str, collections.Counter[str]]" = collections.defaultdict(collections.Counter)
    for row in clean:
        if row["garbled_already"]:
            kinds[str(row["kind"])]["garbled in Debian's text"] += 1
        else:
            kinds[str(row["kind"])]["changed" if row["changed"] else str(row["verdict"])] += 1
    out += ["", f"## Clean text ({len(clean)} snippets)", "",
            "| kind | snippets | clean | cannot tell | changed | garbled in Debian's text |",
            "|---|---:|---:|---:|---:|---:|"]
    already = "garbled in Debian's text"
    for what, counts in sorted(kinds.items()):
        out.append(f"| {what} | {count(sum(counts.values()))} | {count(counts['clean'])} | "
                   f"{count(counts['cannot-tell'])} | {count(counts['changed'])} | "
                   f"{count(counts[already])} |")
    changed = [row for row in clean if row["changed"] and not row["garbled_already"]]
    for row in changed[:20]:
        out.append(f"- changed ({row['kind']}, {row['chain']}): {str(row['text'])[:60]!r} -> "
                   f"{str(row['repaired'])[:60]!r}")
    found = [row for row in clean if row["garbled_already"]]
    for row in found[:10]:
        out.append(f"- garbled in Debian's text ({row['kind']}, {row['verdict']}, "
                   f"{row['chain']}): {str(row['text'])[:60]!r} -> {str(row['repaired'])[:60]!r}")
    if options.speed_mb:
        out += ["", "## Speed", ""] + speed(options.speed_mb)
    text = "\n".join(out) + "\n"
    if options.output:
        with open(options.output, "w", encoding="utf-8") as stream:
            stream.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
