"""Garbled text made on purpose, for measuring repair: snippets of Debian's
text (debian_text.py: a quarter of it for choosing the thresholds, tuning,
and another for measuring them, measured) passed through chains of one or
two wrong steps with Python's codecs, each with the text that an ideal
repair gives back (the snippet, with one U+FFFD for each run of characters
whose bytes a step lost), and the sorting of what a repair made of it.

A step is bytes in one codec read as another, with U+FFFD where the reader
could not read a byte (Python's errors="replace"); a one-step chain may also
have saved each U+FFFD as "?", as a program that writes the text back in
the codec it read with does. The second step reads the text of the first
as it was saved again: in UTF-8, or in any other codec that encodes it (the
codec the first step read with excepted, which gives the bytes before).
"""

import codecs
import os
import random
import re
import sys
from typing import Iterator, NamedTuple, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian_text  # noqa: E402

CODECS = ["utf-8", "gbk", "gb18030", "gb2312", "cp950", "big5hkscs", "shift_jis", "euc_jp",
          "euc_kr", "cp1252", "latin-1"]
Chain = tuple  # of (encoded_as, read_as) pairs, in the order they happened


class Garbled(NamedTuple):
    text: str   # what the chain made
    ideal: str  # what a repair that loses nothing more gives back


def _recording(codec: str) -> "tuple[str, list[tuple[int, int]]]":
    errors: "list[tuple[int, int]]" = []
    name = f"garble-{codec}-{id(errors)}"

    def handler(error: UnicodeError) -> "tuple[str, int]":
        assert isinstance(error, UnicodeDecodeError)
        errors.append((error.start, error.end))
        return "\ufffd", error.end

    codecs.register_error(name, handler)
    return name, errors


def _decode(data: bytes, codec: str) -> "tuple[str, list[tuple[int, int]], list[tuple[int, int]]]":
    """The text of `data` read as `codec`, the byte ranges it could not
    read, and the byte range of each character of the text."""
    name, errors = _recording(codec)
    text = data.decode(codec, name)
    errors = sorted(set(errors))
    spans: "list[tuple[int, int]]" = []
    at = 0
    next_error = 0
    for c in text:
        if c == "\ufffd" and next_error < len(errors) and errors[next_error][0] == at:
            spans.append(errors[next_error])
            at = errors[next_error][1]
            next_error += 1
            continue
        try:
            length = len(c.encode(codec))
        except UnicodeEncodeError:
            length = 0  # the second code point of a pair that decodes to two
        spans.append((at, at + length))
        at += length
    assert at == len(data), (codec, data)
    return text, errors, spans


def _encode(text: str, codec: str) -> "Optional[tuple[bytes, list[tuple[int, int]]]]":
    """The bytes of `text` in `codec` and the range of each character, with
    "?" for U+FFFD where the codec has none; None where another character
    does not encode."""
    out = []
    spans = []
    at = 0
    for c in text:
        try:
            data = c.encode(codec)
        except UnicodeEncodeError:
            if c != "\ufffd":
                return None
            data = b"?"
        out.append(data)
        spans.append((at, at + len(data)))
        at += len(data)
    return b"".join(out), spans


def _hit(span: "tuple[int, int]", ranges: "list[tuple[int, int]]") -> bool:
    return any(a < span[1] and span[0] < b for a, b in ranges)


def garble(snippet: str, chain: Chain, question_marks: bool = False) -> Optional[Garbled]:
    """The snippet through the chain; None where a step cannot encode what
    it is given, or changes nothing."""
    encoded = _encode(snippet, chain[0][0])
    if encoded is None or "\ufffd" in snippet:
        return None
    first_bytes, snippet_spans = encoded
    once, lost_first, once_spans = _decode(first_bytes, chain[0][1])
    if once == snippet:
        return None
    lost = list(lost_first)
    if len(chain) == 1:
        text = once.replace("\ufffd", "?") if question_marks else once
    else:
        saved = _encode(once, chain[1][0])
        if saved is None:
            return None
        second_bytes, saved_spans = saved
        text, lost_second, _ = _decode(second_bytes, chain[1][1])
        if text == once:
            return None
        for n, span in enumerate(saved_spans):
            if not _hit(span, lost_second):
                continue
            first_span = once_spans[n]
            if second_bytes[span[0]:span[1]] == first_bytes[first_span[0]:first_span[1]]:
                # Saved as the same bytes: only the bytes the second step
                # lost are lost.
                lost += [(first_span[0] + a - span[0], first_span[0] + b - span[0])
                         for a, b in lost_second if a < span[1] and span[0] < b]
            else:
                lost.append(first_span)
    ideal: "list[str]" = []
    for n, c in enumerate(snippet):
        if _hit(snippet_spans[n], lost):
            if not ideal or ideal[-1] != "\ufffd":
                ideal.append("\ufffd")
        else:
            ideal.append(c)
    return Garbled(text, "".join(ideal))


def chains(language: str) -> "list[Chain]":
    """Every chain of one and two steps from the codecs the language's text
    is kept in."""
    found: "list[Chain]" = []
    for first_encoded in debian_text.SOURCE_CODECS[language]:
        for first_read in CODECS:
            if first_read == first_encoded:
                continue
            found.append(((first_encoded, first_read),))
            for saved in CODECS:
                if saved == first_read:
                    continue
                for read in CODECS:
                    if read != saved:
                        found.append(((first_encoded, first_read), (saved, read)))
    return found


def name(chain: Chain) -> str:
    return " | ".join(f"{a}>{b}" for a, b in chain)


def snippets(language: str, rng: random.Random, count: int, shortest: int = 2,
             longest: int = 500, half: str = "measured") -> "list[str]":
    """`count` snippets of a half of a language's text, of
    lengths spread evenly on a log scale from `shortest` to `longest`
    characters, each the language's text: at least half of its characters
    (spaces aside) above U+007F, and none of its lines garbled already."""
    texts = [text for _, text in debian_text.texts(language, half) if len(text) > 50]
    found: "list[str]" = []
    while len(found) < count:
        text = rng.choice(texts)
        length = int(round(shortest * (longest / shortest) ** rng.random()))
        start = rng.randrange(max(1, len(text) - length))
        piece = text[start:start + length]
        letters = [c for c in piece if not c.isspace()]
        high = sum(1 for c in letters if ord(c) >= 0x80)
        if len(piece) >= shortest and high and 2 * high >= len(letters) \
                and not garbled_already(piece):
            found.append(piece)
    return found


def _collapse(text: str) -> str:
    out: "list[str]" = []
    for c in text:
        if c != "\ufffd" or not out or out[-1] != "\ufffd":
            out.append(c)
    return "".join(out)


def outcome(repaired: str, garbled: Garbled) -> str:
    """How a repair did: "restored" (the ideal text, where a run of lost
    characters may also stand as the "?" that a step saved for it),
    "more-lost" (the ideal with more of it marked lost, nothing else
    different), "left" (the text as the chain made it) or "wrong" (anything
    else)."""
    if repaired == garbled.text:
        return "left"
    if _collapse(repaired) == garbled.ideal:
        return "restored"
    if _fits(garbled.ideal, repaired, "\ufffd?"):
        return "restored"
    if _fits(repaired, garbled.ideal, "\ufffd"):
        return "more-lost"
    return "wrong"


def _fits(pattern: str, text: str, lost: str) -> bool:
    """Whether `text` is `pattern` with each run of U+FFFD in the pattern
    standing for one or more characters of `text` (and, where `lost` has
    "?", each run of "?" and U+FFFD in `text` taken as one U+FFFD first):
    pieces in order, found leftmost, which is enough for such patterns."""
    if "?" in lost:
        text = re.sub("[\ufffd?]+", "\ufffd", text)
        pattern = re.sub("[\ufffd?]+", "\ufffd", pattern)
        return _collapse(text) == _collapse(pattern)
    pieces = _collapse(pattern).split("\ufffd")
    if len(pieces) == 1:
        return pattern == text
    if not text.startswith(pieces[0]) or not text.endswith(pieces[-1]):
        return False
    at = len(pieces[0])
    end = len(text) - len(pieces[-1])
    for piece in pieces[1:-1]:
        found = text.find(piece, at + 1, end)
        if found < 0:
            return False
        at = found + len(piece)
    return at < end or (at == end and len(pieces) == 1)


def cases(language: str, rng: random.Random, per_chain: int,
          chains_of: "Optional[list[Chain]]" = None,
          half: str = "measured") -> Iterator["tuple[Chain, str, Garbled]"]:
    """(chain, snippet, garbled) for `per_chain` snippets of `half` tried on
    each chain (those that the chain cannot take are skipped)."""
    pool = snippets(language, rng, max(per_chain * 4, 200), half=half)
    for chain in chains_of if chains_of is not None else chains(language):
        for snippet in rng.sample(pool, per_chain):
            marks = len(chain) == 1 and rng.random() < 0.5
            made = garble(snippet, chain, marks)
            if made is not None:
                yield chain, snippet, made


EMOJI = ([chr(c) for c in range(0x1F600, 0x1F650)] + [chr(c) for c in range(0x1F300, 0x1F360)]
         + [chr(c) for c in range(0x1F900, 0x1F950)]
         + ["\u2764\ufe0f", "\u2600\ufe0f", "\U0001F468\u200d\U0001F469\u200d\U0001F467",
            "\U0001F1E8\U0001F1F3", "\U0001F44D\U0001F3FD", "\u2705", "\u26a0\ufe0f"])
CODE_FILES = ["/usr/lib/python3.11/argparse.py", "/usr/lib/python3.11/json/decoder.py",
              "/usr/include/stdio.h", "/usr/include/string.h"]
CLEAN_KINDS = ["zh_hans", "zh_hant", "ja", "ko", "latin", "emoji", "code", "mixed"]


def clean_snippets(rng: random.Random, count: int,
                   half: str = "measured") -> "list[tuple[str, str]]":
    """(kind, text) of clean text, `count` in all, as many of each kind:
    Chinese in both scripts, Japanese, Korean, Latin with accents (each
    from `half` of Debian's text), emoji in such text, code with comments
    and strings in those languages, and several languages mixed."""
    pools = {language: snippets(language, rng, count // len(CLEAN_KINDS) + 50, half=half)
             for language in debian_text.LANGUAGES}
    code: "list[str]" = []
    for path in CODE_FILES:
        try:
            with open(path, encoding="utf-8") as stream:
                code += [line for line in stream.read().splitlines() if line.strip()]
        except OSError:
            pass
    found: "list[tuple[str, str]]" = []
    for n in range(count):
        kind = CLEAN_KINDS[n % len(CLEAN_KINDS)]
        if kind in pools:
            text = pools[kind][n // len(CLEAN_KINDS) % len(pools[kind])]
        elif kind == "emoji":
            words = list(rng.choice(pools[rng.choice(list(pools))]))
            for _ in range(rng.randint(1, 4)):
                words.insert(rng.randrange(len(words) + 1), rng.choice(EMOJI))
            text = "".join(words)
        elif kind == "code" and code:
            start = rng.randrange(max(1, len(code) - 8))
            lines = code[start:start + rng.randint(1, 8)]
            remark = rng.choice(pools[rng.choice(["zh_hans", "zh_hant", "ja", "ko"])])[:60]
            remark = remark.replace("\n", " ")
            lines.insert(rng.randrange(len(lines) + 1),
                         rng.choice([f"# {remark}", f"/* {remark} */", f'msg = "{remark}"']))
            text = "\n".join(lines)
        else:
            parts = [rng.choice(pools[language])[:rng.randint(2, 80)]
                     for language in rng.sample(list(pools), rng.randint(2, 3))]
            text = " ".join(parts)
        found.append((kind, text))
    return found


def garbled_already(text: str) -> bool:
    """Whether a line of the text is itself UTF-8 read as cp1252 or Latin-1
    (Debian's catalogs hold a few such lines), or as a double-byte codec in
    a line long enough that its encoding is not UTF-8 by chance: the line
    encodes with that codec to UTF-8 of characters above U+007F."""
    for line in text.splitlines():
        high = sum(1 for c in line if ord(c) >= 0x80)
        if high < 2:
            continue
        for codec in ["cp1252", "latin-1", "gbk", "cp950", "shift_jis", "euc_kr"]:
            if codec not in ("cp1252", "latin-1") and high < 8:
                continue
            try:
                undone = line.encode(codec).decode("utf-8")
            except (UnicodeEncodeError, UnicodeDecodeError):
                continue
            if undone != line and any(ord(c) >= 0x80 for c in undone):
                return True
    return False
