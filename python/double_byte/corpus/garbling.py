"""Garbled UTF-8: a file that triage names UTF-8 and that repair reads as the
work of one or two wrong decodings (GBK bytes read as cp1252 and saved as
UTF-8, UTF-8 read as GBK), with the chain that repair finds and undoes.

Only a file read whole is weighed (PIECE bytes at most): repair holds the
text it is fed, and a larger file stays as triage names it. Repair leaves
text that reads very well at once; other text, most UTF-8 prose among it,
costs its search, a fraction of a millisecond for a text of a few kB.
What the account of a repair holds, for a record: the chain, the spans
changed with the input's text of each (so that the record undoes them),
the runs lost with their offsets, all offsets in bytes."""

import json
import threading
from typing import Any

import double_byte
from double_byte.corpus.manifest import GARBLED, LINE_LIMIT
from double_byte.corpus.pieces import PIECE

__all__ = ["GARBLED", "PIECE", "weighed", "garbled", "account", "fits", "reason"]
# What triage names garbled: valid UTF-8 without a mark.
_WEIGHED = frozenset({"utf-8"})

# The most bytes the account of a repair takes in a record: a file whose
# account is larger (spans of much text) is not repaired, and its record has
# none.
ACCOUNT_LIMIT = LINE_LIMIT * 3 // 4

_repairers = threading.local()


def weighed(data: bytes, family: str, encoding: str | None) -> double_byte.Repair | None:
    """What repair makes of the bytes of a file that triage names `family`
    and `encoding`; None for a file it does not weigh (not UTF-8, a mark,
    too large)."""
    if family != "UTF-8" or encoding not in _WEIGHED or len(data) > PIECE:
        return None
    repairer = getattr(_repairers, "repairer", None)
    if repairer is None:
        repairer = _repairers.repairer = double_byte.Repairer()
    try:
        repairer.feed(data)
        return repairer.result()
    except ValueError:  # not UTF-8 after all (the file changed since its triage)
        return None
    finally:
        repairer.reset()  # the text is not held after the file


def garbled(found: double_byte.Repair | None) -> bool:
    """Whether repair found a chain and changes the text."""
    return found is not None and found.verdict is double_byte.RepairVerdict.REPAIRED \
        and found.text != found.original


def account(found: double_byte.Repair) -> dict[str, Any]:
    """The account of a repair for a record: repair's verdict (repaired, or
    cannot-tell: nothing changed), the chain in words and as
    [encoded_as, read_as] steps, each span as [start, end, repaired_start,
    repaired_end, the input's text of it], each run lost as [at, start,
    end, bytes], and the bytes lost."""
    original = found.original
    assert isinstance(original, bytes)
    return {"verdict": found.verdict.value, "chain": found.describe(),
            "steps": [[step.encoded_as, step.read_as] for step in found.chain],
            "spans": [[span.start, span.end, span.repaired_start, span.repaired_end,
                       original[span.start:span.end].decode("utf-8", "surrogatepass")]
                      for span in found.spans],
            "lost": [list(loss) for loss in found.lost],
            "lost_bytes": found.lost_bytes}


def fits(account: dict[str, Any]) -> bool:
    """Whether the account fits a record, whose line --resume and report
    read back (at most LINE_LIMIT bytes), with room for the rest."""
    return len(json.dumps(account, ensure_ascii=False).encode("utf-8", "surrogatepass")) \
        <= ACCOUNT_LIMIT


def reason(found: double_byte.Repair) -> str:
    """Triage's reason for a garbled file, with its chain."""
    return f"{GARBLED}: {found.describe()}"
