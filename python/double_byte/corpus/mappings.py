"""The mapping that decodes each family's files in a conversion: one per
family for the whole run, so that a byte pair becomes the same character in
every file of the run, whatever encoding triage named for each file.

Python's big5, cp950 and big5hkscs decode 255 pairs to other characters
than one another, gb2312 and gbk two (0xA1A4, 0xA1AA): a file is read with
the run's mapping of its family (--big5, --gb), never with the narrowest
encoding that triage names for it. The defaults are those that read every
file that iconv writes in the family's common encodings as iconv reads it
back (benchmarks/mappings.py measures it)."""

import dataclasses

BIG5 = ("cp950", "big5", "big5hkscs")  # the default first
GB = ("gb18030", "gbk", "gb2312")
OPTIONS = {"BIG5": "--big5", "GB": "--gb"}

# The encodings triage names whose files a mapping decodes for certain:
# those whose pairs it decodes too (big5's and cp950's pairs are all in
# cp950; big5hkscs lacks a few of both). Triage names an encoding where
# Python and iconv both read every pair, so where it names one of these,
# the mapping decodes the file strictly.
_READS = {"cp950": {"big5", "cp950"}, "big5": {"big5"}, "big5hkscs": {"big5hkscs"},
          "gb18030": {"gb2312", "gbk", "gb18030"}, "gbk": {"gb2312", "gbk"},
          "gb2312": {"gb2312"}, "cp949": {"cp949"}, "euc-kr": {"euc-kr"},
          "euc-jisx0213": {"euc-jp", "euc-jisx0213"}}

# The mapping of the families that have one choice: euc-jisx0213 decodes
# every pair of euc-jp as euc-jp does, and JIS X 0213's characters too.
_FIXED = {"EUC-KR": "cp949", "EUC-JP": "euc-jisx0213", "UTF-8": "utf-8", "UTF-16": "utf-16",
          "UTF-32": "utf-32"}


@dataclasses.dataclass(frozen=True)
class Mappings:
    """The run's mapping of BIG5 and of GB."""

    big5: str = BIG5[0]
    gb: str = GB[0]

    def of(self, family: str, encoding: str | None) -> str | None:
        """The mapping that decodes a file of `family`, whose narrowest
        encoding triage named `encoding` (None: none), or None where no codec
        reads the family (EUC-TW, and what is no text)."""
        if family == "BIG5":
            return self.big5
        if family == "GB":
            return self.gb
        if family in ("UTF-16", "UTF-32") and encoding is not None:
            return encoding  # the byte order, from the mark or the NULs
        if family == "EUC-KR" and encoding == "euc-kr":
            # cp949 decodes every pair of euc-kr as euc-kr does, but not the
            # syllables that euc-kr composes of eight bytes (filler and
            # jamo): a file that triage names euc-kr is read as such.
            return encoding
        return _FIXED.get(family)

    def choices(self, family: str) -> tuple[str, ...]:
        """The mappings a run may choose for `family`, the default first."""
        return BIG5 if family == "BIG5" else GB if family == "GB" else ()


def surely_reads(mapping: str, encoding: str | None) -> bool:
    """Whether `mapping` decodes strictly every file that triage names in
    `encoding`; False where only decoding the file tells."""
    return encoding is not None and (encoding == mapping or encoding in _READS.get(mapping, ()))


def option(family: str, mapping: str) -> str:
    """The option that makes a run read `family` with `mapping`."""
    return f"{OPTIONS[family]} {mapping}"
