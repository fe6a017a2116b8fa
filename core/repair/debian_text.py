"""Text of Debian's own, by language: the translations of the message
catalogs (/usr/share/locale/LANG/LC_MESSAGES/*.mo) and the manual pages
(/usr/share/man/LANG/, roff requests and escapes taken out). The evidence
of repair is counted from one half of each language's files (training) and
measured on the other half (evaluation), so that no measurement sees the
text it was counted from; the evaluation half is split in two again, one
quarter for choosing the repair's thresholds (tuning) and one for
measuring what they give (measured).
"""

import gettext
import glob
import gzip
import hashlib
import os
import re
from typing import Iterator

LOCALE = "/usr/share/locale"
MAN = "/usr/share/man"

# The languages of the evidence, and the folders of their text.
LANGUAGES = {
    "zh_hans": ["zh_CN"],
    "zh_hant": ["zh_TW"],
    "ja": ["ja"],
    "ko": ["ko"],
    "latin": ["de", "fr", "es", "pt_BR", "it", "pl", "cs", "sv", "hu", "tr", "vi", "ro"],
}
# The languages whose text the catalogs and manual pages give in Chinese,
# Japanese and Korean, and the codecs their text is kept in.
SOURCE_CODECS = {
    "zh_hans": ["utf-8", "gbk", "gb18030", "gb2312"],
    "zh_hant": ["utf-8", "cp950", "big5hkscs"],
    "ja": ["utf-8", "shift_jis", "euc_jp"],
    "ko": ["utf-8", "euc_kr"],
}

_REQUEST_WITH_TEXT = {".SH", ".SS", ".B", ".I", ".BI", ".BR", ".IB", ".IR", ".RB", ".RI", ".IP",
                      ".TP", ".TH"}
_ESCAPE = re.compile(r"\\f(?:\[[^]]*\]|\(..|.)|\\\(..|\\\*(?:\(..|.)|\\[&|^%:]|\\s[-+]?\d")


def catalog_text(path: str) -> str:
    """The translations of a message catalog, one a line, in the order of
    their messages; "" for a catalog that does not read."""
    try:
        with open(path, "rb") as stream:
            catalog = gettext.GNUTranslations(stream)._catalog  # type: ignore[attr-defined]
    except Exception:
        return ""
    lines = [value for key, value in sorted(catalog.items(), key=lambda item: str(item[0]))
             if key and isinstance(value, str) and value.strip()]
    return "\n".join(lines)


def manual_text(path: str) -> str:
    """The text of a manual page: the lines of text and the text of the
    requests that take some, with the font and character escapes out."""
    try:
        with gzip.open(path, "rt", encoding="utf-8") as stream:
            source = stream.read()
    except (OSError, UnicodeDecodeError, EOFError):
        return ""
    lines = []
    for line in source.split("\n"):
        if line.startswith((".", "'")):
            parts = line.split(None, 1)
            if len(parts) < 2 or parts[0] not in _REQUEST_WITH_TEXT:
                continue
            line = parts[1]
        line = _ESCAPE.sub("", line).replace("\\-", "-").replace("\\e", "\\")
        lines.append(line.replace('"', "") if line.startswith('"') else line)
    return "\n".join(lines)


def files(language: str) -> list[str]:
    """The catalogs and manual pages of a language, in one order."""
    found = []
    for folder in LANGUAGES[language]:
        found += sorted(glob.glob(f"{LOCALE}/{folder}/LC_MESSAGES/*.mo"))
        found += sorted(glob.glob(f"{MAN}/{folder}/man*/*.gz"))
    return found


# The places of files() in each half, as (step, offset): place % step == offset.
HALVES = {"training": (2, 0), "evaluation": (2, 1), "tuning": (4, 1), "measured": (4, 3)}


def texts(language: str, half: str) -> Iterator[tuple[str, str]]:
    """(path, text) of the files of `half` that hold some text: "training"
    (the even places of files()), "evaluation" (the odd), or the two
    quarters of evaluation, "tuning" (places 1, 5, 9 ...) and "measured"
    (3, 7, 11 ...)."""
    if half not in HALVES:
        raise ValueError(half)
    step, offset = HALVES[half]
    for place, path in enumerate(files(language)):
        if place % step != offset:
            continue
        text = manual_text(path) if path.endswith(".gz") else catalog_text(path)
        if text.strip():
            yield os.path.relpath(path, "/usr/share"), text


def digest(language: str, half: str) -> str:
    """A digest of the text of a half, to tell whether two runs read the same."""
    hasher = hashlib.sha256()
    for path, text in texts(language, half):
        hasher.update(path.encode() + b"\0" + text.encode("utf-8", "surrogatepass") + b"\0")
    return hasher.hexdigest()[:16]
