"""Which files the corpus command normalizes: those that triage calls BIG5.
A table applied to text in another encoding changes bytes that are no BIG5
characters (a BIG5 pair lies inside the UTF-8 bytes of many characters)."""

import double_byte


def refusal(path):
    """None for a file that triage calls BIG5; otherwise why it is left out,
    naming the family triage gives it."""
    found = double_byte.triage_file(path)
    if found.family == double_byte.Family.BIG5:
        return None
    return f"triage says {found.family} ({found.reason}), not BIG5"
