"""corpus convert as a migration of a mixed folder, whole and consistent:
one mapping per family for the run (no byte pair becomes two characters
anywhere in OUT, each output is Python's decoding with the run's mapping,
reversibility as an oracle finds it, the mapping that would read a failed
file named), every file carried into OUT, names in UTF-8 with their bytes
in the manifest, modes and times kept, and a dry run whose plan convert
follows file for file."""

import json
import os
import shutil
import stat

import pytest

import double_byte
from conftest import SAMPLES
from corpus_runs import CORPUS, read, run, write
from migration_tree import BIG5_MAPPINGS, GB_MAPPINGS, decodes, make_tree
from mixed_tree import records
from double_byte.corpus.escaping import escaped

FAMILY_MAPPINGS = {"BIG5": BIG5_MAPPINGS, "GB": GB_MAPPINGS}
OPTIONS = {"BIG5": "--big5", "GB": "--gb"}
DEFAULTS = {"BIG5": "cp950", "GB": "gb18030"}
# The mappings of each run (None: the default, no option).
RUNS = {"the defaults": (None, None), "big5 and gbk": ("big5", "gbk"),
        "big5hkscs and gb2312": ("big5hkscs", "gb2312")}


def options_of(big5, gb):
    return (["--big5", big5] if big5 else []) + (["--gb", gb] if gb else [])


class Migration:
    """The tree in `root`/in, and the runs of convert over it, each made
    once."""

    def __init__(self, root):
        self.root = root
        self.tree = make_tree(os.path.join(root, "in"))
        self.done = {}

    def convert(self, *options):
        """(the run, its records) of convert with `options` into its own OUT."""
        if options not in self.done:
            out = os.path.join(self.root, f"out-{len(self.done)}")
            done = run(CORPUS + ["convert", "--workers", "2", *options, "--out", out, "in"],
                       self.root)
            found = records(out) if os.path.exists(os.path.join(out, "manifest.jsonl")) else []
            self.done[options] = (done, out, found)
        return self.done[options]


@pytest.fixture(scope="module")
def migration(tmp_path_factory):
    return Migration(str(tmp_path_factory.mktemp("migration")))


def sequences(data):
    """(offset, bytes) of each sequence of double-byte text: a byte below
    0x80, GB18030's four bytes, or a pair."""
    at = 0
    while at < len(data):
        if data[at] < 0x80:
            size = 1
        elif at + 1 < len(data) and 0x30 <= data[at + 1] <= 0x39:
            size = 4
        else:
            size = 2
        yield at, data[at:at + size]
        at += size


def relative(record):
    """The input's path below in/, as bytes."""
    return os.fsencode(record["path"])[len(b"in/"):]


@pytest.mark.parametrize("run_name", RUNS)
def test_one_mapping_per_family_for_the_whole_run(migration, run_name):
    big5, gb = RUNS[run_name]
    done, out, found = migration.convert(*options_of(big5, gb))
    assert done.returncode == 1, done.stderr  # the files with a bad sequence
    chosen = {"BIG5": big5 or DEFAULTS["BIG5"], "GB": gb or DEFAULTS["GB"]}
    characters = {"BIG5": {}, "GB": {}}
    assert len(found) == len(migration.tree)
    for record in found:
        data = migration.tree[relative(record)]
        family, mapping = record["family"], record["mapping"]
        # Triage's own encoding, beside the mapping that read the file.
        assert record["encoding"] == double_byte.triage(data).encoding, record["path"]
        if family in chosen:
            assert mapping == chosen[family], record["path"]
        output = read(os.path.join(out, record["output"])) if record["output"] else None
        if record["status"] == "converted":
            text = output.decode("utf-8")
            assert text == data.decode(mapping), record["path"]
            if family not in chosen:
                assert record["reversible"] is True
                continue
            # Reversibility as each sequence decoded and encoded on its own finds it.
            codes = list(sequences(data))
            changed = [at for at, code in codes if code.decode(mapping).encode(mapping) != code]
            assert (record["irreversible"], record["first_irreversible_offset"]) == \
                (len(changed), changed[0] if changed else None), record["path"]
            assert len(codes) == len(text), record["path"]  # a character a sequence
            for (_, code), character in zip(codes, text):
                characters[family].setdefault(code, set()).add(character)
        elif record["status"] == "failed":
            # Carried as it is, with the mapping that reads it named.
            assert output == data
            readers = [other for other in FAMILY_MAPPINGS.get(family, ()) if decodes(data, other)]
            if readers:
                option, reader = record["remedy"].split()
                assert option == OPTIONS[family] and reader in readers, record["path"]
                assert record["detail"].endswith(
                    f"; {record['remedy']} reads it); carried as it is")
            else:
                assert record["remedy"] == "--errors replace", record["path"]
                assert not decodes(data, mapping)
        else:
            assert record["status"] in ("copied", "carried"), record
            assert output == data
    for family, seen in characters.items():
        assert seen, family
        two = {code.hex(): sorted(found) for code, found in seen.items() if len(found) > 1}
        assert two == {}, family


def test_replace_converts_each_family_with_its_replacements_counted(migration):
    done, out, found = migration.convert("--errors", "replace")
    assert done.returncode == 0, done.stderr
    by_name = {relative(record): record for record in found}
    for name in (b"big5/one-bad-pair.txt", b"gb/one-bad-pair.txt", b"utf-8/one-bad-byte.txt",
                 b"big5/python-big5hkscs.txt"):
        record, data = by_name[name], migration.tree[name]
        assert record["status"] == "converted", record
        text = data.decode(record["mapping"], "replace")
        assert read(os.path.join(out, record["output"])).decode() == text
        with pytest.raises(UnicodeDecodeError) as first:
            data.decode(record["mapping"])
        assert (record["replacements"], record["first_bad_offset"]) == \
            (text.count("\ufffd"), first.value.start), name
    assert by_name[b"utf-8/one-bad-byte.txt"]["family"] == "UTF-8"
    # The HKSCS characters that cp950 does not read: replaced, and said so.
    hkscs = by_name[b"big5/python-big5hkscs.txt"]
    assert hkscs["remedy"] == "--big5 big5hkscs"
    assert b"in/big5/python-big5hkscs.txt: " + hkscs["detail"].encode() in done.stderr
    assert "(--big5 big5hkscs reads it)" in hkscs["detail"]
    assert by_name[b"big5/one-bad-pair.txt"]["remedy"] is None


def entries(top):
    """{path below `top`: its status} of every file and folder."""
    found = {}
    for directory, folders, names in os.walk(os.fsencode(top)):
        for name in folders + names:
            path = os.path.join(directory, name)
            found[os.path.relpath(path, os.fsencode(top))] = os.lstat(path)
    return found


def in_utf8(name, mapping="cp950"):
    """`name` with each part that is not UTF-8 decoded with `mapping`."""
    parts = []
    for part in name.split(b"/"):
        try:
            part.decode("utf-8")
        except UnicodeDecodeError:
            part = part.decode(mapping).encode()
        parts.append(part)
    return b"/".join(parts)


def test_out_holds_every_entry_with_names_in_utf8_modes_and_times(migration):
    done, out, found = migration.convert()
    inputs, outputs = entries(os.path.join(migration.root, "in")), entries(out)
    outputs.pop(b"manifest.jsonl")
    folder = "名稱/".encode("big5")  # "/" ends it
    collision, undecodable = folder + "中文.txt".encode("big5"), folder + b"\xff\xfe.txt"
    # Every entry has its output, named in UTF-8 but for the two names kept.
    expected = {name: in_utf8(folder) + name[len(folder):]
                if name in (collision, undecodable) else in_utf8(name) for name in inputs}
    assert sorted(outputs) == sorted(expected.values())
    for name, status in inputs.items():
        output = outputs[expected[name]]
        assert (output.st_mtime_ns, stat.S_IMODE(output.st_mode)) == \
            (status.st_mtime_ns, stat.S_IMODE(status.st_mode)), name
    by_name = {relative(record): record for record in found}
    for name, record in by_name.items():
        assert os.fsencode(record["output"]) == expected[name]
        if record["status"] != "converted":
            assert read(os.path.join(os.fsencode(out), expected[name])) == migration.tree[name]
        # The bytes of a name changed are in the manifest.
        assert record["renamed_from"] == (os.fsdecode(name) if expected[name] != name else None)
    assert read(os.path.join(out, "名稱", "中文.txt")) == b"utf8-named\n"
    # The other name as the input names it (its bytes), escaped on the terminal.
    assert by_name[collision]["name_kept"] == "in UTF-8 it would be 中文.txt, the name of " \
        + os.fsdecode(b"in/\xa6W\xba\xd9/") + "中文.txt"
    assert by_name[undecodable]["name_kept"] == "not cp950 (the names are BIG5, as triage finds " \
        "them)"
    lines = [line for line in done.stderr.splitlines() if b": name kept as it is: " in line]
    assert lines == [b"corpus: " + escaped(b"in/" + name + b": name kept as it is: ").encode()
                     + escaped(by_name[name]["name_kept"]).encode()
                     for name in sorted((collision, undecodable))]

    done, out, found = migration.convert("--keep-names")
    assert all(os.fsencode(record["output"]) == relative(record) for record in found)
    assert b"name kept" not in done.stderr


def test_a_dry_run_writes_its_plan_alone_and_convert_does_what_it_says(migration):
    out = os.path.join(migration.root, "planned")
    plan = run(CORPUS + ["convert", "--workers", "2", "--dry-run", "--out", out, "in"],
               migration.root)
    assert os.listdir(out) == ["plan.jsonl"]
    planned = records_of(os.path.join(out, "plan.jsonl"))
    done = run(CORPUS + ["convert", "--workers", "2", "--out", out, "in"], migration.root)
    assert plan.returncode == done.returncode == 1
    # The same lines but the summary, and the records less what writing tells.
    assert plan.stderr.splitlines()[:-1] == done.stderr.splitlines()[:-1]
    assert plan.stderr.splitlines()[-1].startswith(
        f"corpus: convert --dry-run: {len(migration.tree)} files: ".encode())
    converted = records(out)
    assert all(record["dry_run"] is True for record in planned)
    for record in planned + converted:
        record.pop("dry_run")
    assert [dict(record, bytes_out=None, sha256_out=None) for record in converted] == planned
    assert b"not as planned" not in done.stderr


def records_of(path):
    with open(path, "rb") as stream:
        return [json.loads(line) for line in stream]


def test_convert_names_each_file_that_does_not_go_as_planned(tmp_path):
    big5 = read(os.path.join(SAMPLES, "big5.txt"))
    write(str(tmp_path / "in" / "a.txt"), big5)
    write(str(tmp_path / "in" / "b.txt"), b"ascii\n")
    plan = run(CORPUS + ["convert", "--workers", "1", "--dry-run", "--out", "out", "in"],
               tmp_path)
    assert plan.returncode == 0, plan.stderr
    write(str(tmp_path / "in" / "a.txt"), big5 + b"\xa1\x3f\n")
    done = run(CORPUS + ["convert", "--workers", "1", "--out", "out", "in"], tmp_path)
    lines = done.stderr.splitlines()
    assert lines[0].startswith(b"corpus: in/a.txt: not converted: ")
    assert lines[1].startswith(b"corpus: in/a.txt: not as planned: status 'converted' in the "
                               b"plan, 'failed' now; encoding 'big5' in the plan, None now; ")
    assert lines[-1].endswith(b"; 1 not as planned")


def test_skip_unconverted_leaves_out_what_is_not_decoded(migration):
    done, out, found = migration.convert("--skip-unconverted")
    statuses = {relative(record): record["status"] for record in found}
    for name in (b"binary.png", b"undecided.txt", b"euc-tw.txt"):
        assert statuses[name] == "skipped"
        assert not os.path.exists(os.path.join(os.fsencode(out), name))
    assert statuses[b"big5/one-bad-pair.txt"] == "failed"
    assert not os.path.exists(os.path.join(out, "big5", "one-bad-pair.txt"))
    assert b" 3 skipped (1 EUC-TW, 1 binary, 1 undecided), " in done.stderr.splitlines()[-1]


def test_absent_values_are_null_in_every_json(migration):
    done, out, found = migration.convert()
    empty = next(record for record in found if record["path"] == "in/empty.txt")
    assert (empty["big5_score"], empty["gb_score"]) == (None, None)
    triaged = run(CORPUS + ["triage", "--workers", "1", "--format", "jsonl", "in/binary.png",
                            "in/empty.txt"], migration.root)
    binary, nothing = [json.loads(line) for line in triaged.stdout.splitlines()]
    assert binary["encoding"] is None and nothing["verdict"] is None


def test_usage_errors_of_the_new_options(tmp_path):
    write(str(tmp_path / "in" / "plan.jsonl"), b"{}\n")
    for arguments, message in (
            (["--big5", "big5-hkscs"], b"invalid choice"),
            (["--keep-names", "--names", "big5"], b"not allowed with argument"),
            ([], b"in/plan.jsonl would be written over the plan ")):
        done = run(CORPUS + ["convert", *arguments, "--out", "out", "in"], tmp_path)
        assert done.returncode == 2 and message in done.stderr, (arguments, done.stderr)
    shutil.rmtree(tmp_path / "out", ignore_errors=True)
