"""Garbled UTF-8 through the corpus command: triage names it with its chain,
convert copies it as it is and says so, convert --repair repairs it with an
account in the record that undoes the repair, the plan and --resume follow;
clean UTF-8 comes out byte for byte and is never named garbled."""

import hashlib
import json
import os
import signal
import subprocess

import pytest

from conftest import SAMPLES
from corpus_runs import (CORPUS, FAULT_SHIM, TIMEOUT, read, run, wait_for_outputs,
                         with_faults, write)
from corpus_runs import tree as files_below

GB_TEXT = read(os.path.join(SAMPLES, "gb.txt")).decode("gbk")
BIG5_TEXT = read(os.path.join(SAMPLES, "big5.txt")).decode("cp950")

# name: (the file's UTF-8, the chain triage names, the repaired bytes, or
# None where a step lost bytes).
GARBLED = {
    "gbk-as-cp1252.txt": (GB_TEXT.encode("gbk").decode("cp1252", "replace").encode(),
                          "GBK read as cp1252", GB_TEXT.encode()),
    "gbk-as-latin-1.txt": (GB_TEXT.encode("gbk").decode("latin-1").encode(),
                           "GBK read as cp1252", GB_TEXT.encode()),
    "utf-8-as-gbk.txt": (BIG5_TEXT.encode().decode("gbk", "replace").encode(),
                         "UTF-8 read as GBK", None),
}
CLEAN = {"clean-traditional.txt": BIG5_TEXT.encode(), "clean-simplified.txt": GB_TEXT.encode(),
         "clean-latin.txt": "Çà et là, déjà vu: naïve façade, 95 €.\n".encode() * 3}


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("garbled"))
    for name, (data, _, _) in GARBLED.items():
        write(os.path.join(root, "in", name), data)
    for name, data in CLEAN.items():
        write(os.path.join(root, "in", name), data)
    write(os.path.join(root, "in", "big5.txt"), read(os.path.join(SAMPLES, "big5.txt")))
    return root


def records(path):
    return {os.path.basename(record["path"]): record
            for record in map(json.loads, read(path).splitlines())}


def test_triage_names_garbled_files_with_their_chain(tree):
    done = run(CORPUS + ["triage", "in"], tree)
    assert done.returncode == 0, done.stderr
    rows = {row.split(b"\t")[0].decode(): row.split(b"\t") for row in done.stdout.splitlines()[1:]}
    for name, (_, chain, _) in GARBLED.items():
        assert rows[f"in/{name}"][1:4] == [b"UTF-8", b"utf-8", f"garbled: {chain}".encode()]
    for name in CLEAN:
        assert rows[f"in/{name}"][3] == b"utf-8-structure"
    # A file that is not garbled has the row it has alone, and the summary
    # counts the garbled among the UTF-8.
    alone = run(CORPUS + ["triage", "in/clean-simplified.txt"], tree)
    assert alone.stdout.splitlines()[1] == b"\t".join(rows["in/clean-simplified.txt"])
    assert alone.stderr == b"corpus: triage: 1 file: UTF-8 1\n"
    assert done.stderr == b"corpus: triage: 7 files: BIG5 1, UTF-8 6 (3 garbled)\n"
    jsonl = run(CORPUS + ["triage", "--format", "jsonl", "in/utf-8-as-gbk.txt"], tree)
    assert json.loads(jsonl.stdout)["reason"] == "garbled: UTF-8 read as GBK"


def test_convert_copies_garbled_files_and_names_them(tree):
    done = run(CORPUS + ["convert", "--workers", "1", "--out", "out-copied", "in"], tree)
    assert done.returncode == 0, done.stderr
    found = records(os.path.join(tree, "out-copied", "manifest.jsonl"))
    for name, (data, chain, _) in GARBLED.items():
        record = found[name]
        assert (record["status"], record["reason"], record["repair"]["chain"]) == \
            ("copied", "garbled", chain)
        assert read(os.path.join(tree, "out-copied", name)) == data
        assert f"in/{name}: garbled ({chain}): copied as it is (--repair repairs it)".encode() \
            in done.stderr
    for name, data in CLEAN.items():
        assert read(os.path.join(tree, "out-copied", name)) == data
        assert found[name]["status"] == "copied" and "repair" not in found[name]
    assert done.stderr.splitlines()[-1] == (
        b"corpus: convert: 7 files: 1 converted, 6 copied (3 garbled), 0 carried, 0 failed; "
        b"0 not reversible, 0 with replacements")
    page = os.path.join(tree, "copied.html")
    assert run(CORPUS + ["report", "-q", "-o", page, "out-copied/manifest.jsonl"],
               tree).returncode == 0
    assert "garbled: UTF-8 read as GBK" in read(page).decode()


def undone(output, account):
    """The input again, from a repaired file and its record's account."""
    pieces, at = [], 0
    for _start, _end, repaired_start, repaired_end, text in account["spans"]:
        pieces += [output[at:repaired_start], text.encode("utf-8", "surrogatepass")]
        at = repaired_end
    return b"".join(pieces + [output[at:]])


def test_repair_plans_repairs_and_accounts(tree):
    plan = run(CORPUS + ["convert", "--workers", "1", "--repair", "--dry-run", "--out",
                         "out-repaired", "in"], tree)
    assert plan.returncode == 0, plan.stderr
    assert plan.stderr.splitlines()[-1] == (
        b"corpus: convert --dry-run: 7 files: 1 to convert, 3 to copy, 3 to repair, 0 to carry, "
        b"0 to fail; 0 not reversible, 0 with replacements")
    done = run(CORPUS + ["convert", "--workers", "2", "--repair", "--out", "out-repaired", "in"],
               tree)
    assert done.returncode == 0, done.stderr
    assert b"not as planned" not in done.stderr
    assert done.stderr.splitlines()[-1] == (
        b"corpus: convert: 7 files: 1 converted, 3 copied, 3 repaired, 0 carried, 0 failed; "
        b"0 not reversible, 0 with replacements")
    found = records(os.path.join(tree, "out-repaired", "manifest.jsonl"))
    for name, (data, chain, expected) in GARBLED.items():
        record, output = found[name], read(os.path.join(tree, "out-repaired", name))
        account = record["repair"]
        assert (record["status"], account["chain"]) == ("repaired", chain)
        assert record["sha256_out"] == hashlib.sha256(output).hexdigest()
        assert undone(output, account) == data
        if expected is not None:
            assert output == expected and account["lost"] == []
        else:  # each run lost is one U+FFFD, where the account places it
            assert account["lost"] and account["lost_bytes"] >= len(account["lost"])
            for at, start, end, _bytes in account["lost"]:
                assert output[at:at + 3] == "\ufffd".encode()
                assert start < end <= len(data)
    for name, data in CLEAN.items():
        assert read(os.path.join(tree, "out-repaired", name)) == data
        assert found[name]["status"] == "copied" and "repair" not in found[name]


def test_resume_follows_repair(tree):
    first = run(CORPUS + ["convert", "--workers", "1", "--out", "out-resumed", "in"], tree)
    assert first.returncode == 0, first.stderr
    # Copied as they were, the garbled files are done again with --repair;
    # then every file is left as the run made it.
    again = run(CORPUS + ["convert", "--workers", "1", "--repair", "--resume", "--out",
                          "out-resumed", "in"], tree)
    assert b"3 repaired" in again.stderr and b"; 4 left as the earlier run made them" \
        in again.stderr, again.stderr
    last = run(CORPUS + ["convert", "--workers", "1", "--repair", "--resume", "--out",
                         "out-resumed", "in"], tree)
    assert b"; 7 left as the earlier run made them" in last.stderr, last.stderr
    back = run(CORPUS + ["convert", "--workers", "1", "--resume", "--out", "out-resumed", "in"],
               tree)
    assert b"6 copied (3 garbled)" in back.stderr and b"; 4 left" in back.stderr, back.stderr
    for name, (data, _, _) in GARBLED.items():
        assert read(os.path.join(tree, "out-resumed", name)) == data


def test_repair_command(tree):
    write(os.path.join(tree, "in", "short.txt"), "璁㈤槄\n".encode())  # too short to tell
    try:
        names = sorted(os.listdir(os.path.join(tree, "in")))
        done = run(CORPUS + ["repair", "--workers", "2", "--out", "fixed", "in"], tree)
        assert done.returncode == 0, done.stderr
        found = records(os.path.join(tree, "fixed", "manifest.jsonl"))
        for name, (data, chain, expected) in GARBLED.items():
            output = read(os.path.join(tree, "fixed", name))
            assert (found[name]["status"], found[name]["repair"]["chain"]) == ("repaired", chain)
            assert undone(output, found[name]["repair"]) == data
            assert expected is None or output == expected
        for name in set(names) - set(GARBLED):  # written as they are
            assert read(os.path.join(tree, "fixed", name)) == read(os.path.join(tree, "in", name))
        assert found["big5.txt"]["status"] == "carried"
        assert found["short.txt"]["repair"]["verdict"] == "cannot-tell"
        assert [line for line in done.stderr.splitlines()[:-1]] == [
            b"corpus: in/short.txt: copied as it is: repair cannot tell whether it is garbled "
            b"(UTF-8 read as GBK weighed)"]
        lost = sum(found[name]["repair"]["lost_bytes"] for name in GARBLED)
        assert done.stderr.splitlines()[-1] == (
            f"corpus: repair: 8 files: 3 repaired, 4 copied, 1 carried, 0 failed; 1 that repair "
            f"cannot tell about; {lost} byte(s) lost").encode()
        page = os.path.join(tree, "fixed.html")
        assert run(CORPUS + ["report", "-q", "-o", page, "fixed/manifest.jsonl"],
                   tree).returncode == 0
        assert "repaired: UTF-8 read as GBK" in read(page).decode()
        again = run(CORPUS + ["repair", "--resume", "--out", "fixed", "in"], tree)
        assert b"; 8 left as the earlier run made them" in again.stderr, again.stderr
        # The files given one by one, those not repaired left out.
        given = [f"in/{name}" for name in ("utf-8-as-gbk.txt", "short.txt", "big5.txt")]
        skipped = run(CORPUS + ["repair", "--skip-unrepaired", "--out", "few", *given], tree)
        assert skipped.returncode == 0, skipped.stderr
        assert sorted(os.listdir(os.path.join(tree, "few"))) == ["manifest.jsonl",
                                                                 "utf-8-as-gbk.txt"]
        assert skipped.stderr.splitlines()[-1].startswith(
            b"corpus: repair: 3 files: 1 repaired, 0 copied, 2 skipped, 0 failed; 1 that")
    finally:
        os.remove(os.path.join(tree, "in", "short.txt"))


def test_an_account_of_another_form_is_not_read(tree):
    """The account is not among the fields a record is checked for: one of
    another form, read back by --resume, is taken as none."""
    out = os.path.join(tree, "out-other")
    assert run(CORPUS + ["convert", "--workers", "1", "--out", "out-other", "in"],
               tree).returncode == 0
    path = os.path.join(out, "manifest.jsonl")
    lines = [json.loads(line) for line in read(path).splitlines()]
    for record, account in zip([r for r in lines if "repair" in r], ("text", {"verdict": 3,
                                                                      "lost_bytes": -1}, [])):
        record["repair"] = account
    write(path, b"".join(json.dumps(record).encode() + b"\n" for record in lines))
    again = run(CORPUS + ["convert", "--workers", "1", "--resume", "--out", "out-other", "in"],
                tree)
    assert again.returncode == 0, again.stderr
    assert b"; 7 left as the earlier run made them" in again.stderr, again.stderr


def test_an_account_larger_than_a_record_holds(tmp_path):
    """A garbled file whose account would not fit the line of a record that
    --resume reads back is copied as it is, named, with no account."""
    data = GB_TEXT.encode("gbk").decode("latin-1").encode() * 1300  # 0.9 MB, most of it changed
    write(str(tmp_path / "in" / "large.txt"), data)
    done = run(CORPUS + ["convert", "--repair", "--out", "out", "in"], str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines()[0] == (
        b"corpus: in/large.txt: garbled (GBK read as cp1252): copied as it is: the account of "
        b"its repair would be more than a record holds")
    (record,) = records(str(tmp_path / "out" / "manifest.jsonl")).values()
    assert (record["status"], record["reason"], "repair" in record) == ("copied", "garbled", False)
    assert read(str(tmp_path / "out" / "large.txt")) == data
    again = run(CORPUS + ["convert", "--repair", "--resume", "--out", "out", "in"], str(tmp_path))
    assert b"1 left as the earlier run made them" in again.stderr, again.stderr


@pytest.mark.skipif(not FAULT_SHIM, reason="DBT_FAULT_SHIM is not set")
def test_repair_cut_short_by_sigint_then_resumed_ends_as_one_whole_run(tmp_path):
    root = str(tmp_path)
    texts = [data for data, _, _ in GARBLED.values()] + list(CLEAN.values()) + \
        [read(os.path.join(SAMPLES, "big5.txt"))]
    for number in range(240):
        folder = os.path.join(root, "in", f"{number // 40:02d}")
        write(os.path.join(folder, f"{number:03d}.txt"), texts[number % len(texts)])
        if number % 40 == 20:
            write(os.path.join(folder, "slow.txt"), texts[0])
    reference = run(CORPUS + ["repair", "--workers", "1", "--out", "reference", "in"], root)
    assert reference.returncode == 0, reference.stderr
    process = subprocess.Popen(CORPUS + ["repair", "--workers", "2", "--out", "cut", "in"],
                               cwd=root, env=with_faults(["slow 100 slow.txt"]),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_for_outputs(root, "cut", process)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 128 + signal.SIGINT, stderr
    assert stderr.splitlines()[-1].startswith(b"corpus: stopped by SIGINT: 246 files: ")
    assert stderr.splitlines()[-1].endswith(b"not done (--resume carries on)")
    reference = files_below(os.path.join(root, "reference"))
    cut = files_below(os.path.join(root, "cut"))
    # Each output whole (a temporary file left would be no name of the reference).
    assert {name: data for name, data in cut.items() if name != "manifest.jsonl"} == \
        {name: reference[name] for name in cut if name != "manifest.jsonl"}
    resumed = run(CORPUS + ["repair", "--resume", "--out", "cut", "in"], root)
    assert resumed.returncode == 0, resumed.stderr
    assert files_below(os.path.join(root, "cut")) == reference
