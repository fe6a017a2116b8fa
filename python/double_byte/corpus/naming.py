"""The names of a conversion's outputs: each name of a file or folder that
is not UTF-8 decoded to UTF-8 with the mapping of the family that triage
finds for the names of the run, triaged together (the names of one tree
almost always share one encoding). A name that does not decode, or that
would become the name of another entry of its folder, keeps its bytes, and
says why; nothing is ever written over another's output.

Each name is decided once, in its folder below the output tree, from the
top down: the folders' names first, so that the files below a folder go
where it goes."""

import collections
import os
from collections.abc import Iterable, Sequence
from typing import NamedTuple

import double_byte
from double_byte.corpus.files import Folder, Source
from double_byte.corpus.mappings import Mappings

# The families of --names.
FAMILIES = {"big5": "BIG5", "gb": "GB"}


class Names(NamedTuple):
    """The outputs' names of a run: the sources with their `output` and
    `name_kept` set, each folder's path below the output tree by its
    `relative`, and (the entry's name, why) of each name kept as its bytes."""

    sources: list[Source]
    folders: dict[bytes, bytes]
    kept: list[tuple[bytes, str]]


def _utf8(name: bytes) -> bool:
    try:
        name.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def _decoded(name: bytes, mapping: str) -> bytes | None:
    try:
        return name.decode(mapping).encode("utf-8")
    except UnicodeError:
        return None


def names_mapping(names: Sequence[bytes], mappings: Mappings,
                  family: str | None) -> tuple[str | None, str]:
    """The mapping that decodes the names that are not UTF-8, and what it is
    (None and why there is none). The names that no mapping of BIG5 or GB
    decodes tell nothing and are left out of the triage."""
    if family is None:
        told = [name for name in names if any(_decoded(name, mapping) is not None
                                              for mapping in (mappings.big5, mappings.gb))]
        found = double_byte.triage(b"\n".join(told))
        family = str(getattr(found.family, "value", found.family))
        mapping = mappings.of(family, found.encoding) if told else None
        if mapping is None:
            return None, f"the names' encoding is not known (triage of them: {family}, " \
                         f"{found.reason}): --names big5 or --names gb decodes them"
        return mapping, f"the names are {family}, as triage finds them"
    mapping = mappings.of(family, None)
    assert mapping is not None
    return mapping, f"the names are {family}, as --names says"


def output_names(sources: Sequence[Source], folders: Iterable[Folder], *, mappings: Mappings,
                 keep: bool = False, family: str | None = None) -> Names:
    """The names of the outputs of `sources` and `folders` below the output
    tree: each name that is not UTF-8 decoded (unless `keep`), with the
    mapping of `family` (None: the family triage finds for them)."""
    folders = list(folders)
    relatives = [source.relative for source in sources] + [folder.relative for folder in folders]
    if keep or all(_utf8(relative) for relative in relatives):
        return Names(list(sources), {folder.relative: folder.relative for folder in folders}, [])
    # Each folder's entries, by the folder's relative path, and the name of
    # an entry as found, for its line.
    entries: dict[bytes, set[bytes]] = collections.defaultdict(set)
    shown: dict[bytes, bytes] = {}
    for relative, name in [(source.relative, source.name) for source in sources] + \
            [(folder.relative, folder.name) for folder in folders]:
        parts = relative.split(b"/")
        prefix = name[:len(name) - len(relative)]
        for depth in range(len(parts)):
            inner = b"/".join(parts[:depth + 1])
            entries[b"/".join(parts[:depth])].add(parts[depth])
            shown.setdefault(inner, prefix + inner)
    legacy = sorted({part for parts in entries.values() for part in parts if not _utf8(part)})
    mapping, told = names_mapping(legacy, mappings, family)
    output: dict[bytes, bytes] = {b"": b""}
    why_kept: dict[bytes, str] = {}
    kept: list[tuple[bytes, str]] = []
    for folder in sorted(entries, key=lambda relative: (relative.count(b"/"), relative)):
        names: dict[bytes, bytes] = {}
        reasons: dict[bytes, str] = {}
        for part in sorted(entries[folder]):
            if _utf8(part):
                names[part] = part
                continue
            new = _decoded(part, mapping) if mapping is not None else None
            if new is None:
                names[part] = part
                reasons[part] = told if mapping is None else f"not {mapping} ({told})"
            else:
                names[part] = new
        decided = dict(names)
        taken = collections.Counter(decided.values())
        for part, new in decided.items():
            if new != part and taken[new] > 1:
                others = [other for other, name in decided.items() if name == new and other != part]
                names[part] = part
                taken_by = sorted(os.fsdecode(shown[_inner(folder, other)]) for other in others)
                reasons[part] = f"in UTF-8 it would be {new.decode()}, the name of " + \
                    ", ".join(taken_by)
        for part, new in names.items():
            inner = _inner(folder, part)
            output[inner] = _inner(output[folder], new)
            reason = reasons.get(part) or why_kept.get(folder)
            if reason is not None:
                why_kept[inner] = reason
            if part in reasons:
                kept.append((shown[inner], reasons[part]))
    renamed = []
    for source in sources:
        new = output[source.relative]
        renamed.append(source._replace(output=None if new == source.relative else new,
                                       name_kept=why_kept.get(source.relative)))
    return Names(renamed, {folder.relative: output[folder.relative] for folder in folders},
                 sorted(kept))


def _inner(folder: bytes, name: bytes) -> bytes:
    return folder + b"/" + name if folder else name
