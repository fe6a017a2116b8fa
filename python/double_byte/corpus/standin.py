"""What convert and report take of triage: double_byte.triage and
triage_file where the module has them; until then a small stand-in that
decides from BOMs, NUL lanes, detection's verdict and strict decoding in
Python, with the same fields (family, encoding, reason, detection,
pair_count)."""

import codecs
import collections

import double_byte

StandIn = collections.namedtuple("StandIn", "family encoding reason detection pair_count")

_BOMS = ((codecs.BOM_UTF32_LE, "UTF-32", "utf-32"), (codecs.BOM_UTF32_BE, "UTF-32", "utf-32"),
         (codecs.BOM_UTF8, "UTF-8", "utf-8-sig"), (codecs.BOM_UTF16_LE, "UTF-16", "utf-16"),
         (codecs.BOM_UTF16_BE, "UTF-16", "utf-16"))
_FAMILIES = (("BIG5", ("big5", "cp950", "big5hkscs")), ("GB", ("gb2312", "gbk", "gb18030")))
_TEXT_CONTROLS = frozenset(b"\t\n\f\r\x1a\x1b")


def _decodes(data, encoding):
    try:
        data.decode(encoding)
    except UnicodeDecodeError:
        return False
    return True


def _first_decoding(data, encodings):
    return next((encoding for encoding in encodings if _decodes(data, encoding)), None)


def _stand_in(data):
    data = bytes(data)
    detection = double_byte.detect(data) if data else None
    pairs = detection.pair_count if detection else 0

    def result(family, encoding, reason):
        return StandIn(family, encoding, reason, detection, pairs)

    if not data:
        return result("ASCII", "ascii", "empty")
    for bom, family, encoding in _BOMS:
        if data.startswith(bom):
            if _decodes(data, encoding):
                return result(family, encoding, "byte-order-mark")
            break
    if len(data) % 2 == 0 and b"\0" in data:
        half = len(data) // 2
        even, odd = data[0::2].count(0) / half, data[1::2].count(0) / half
        encoding = "utf-16-le" if odd > 0.3 and even < 0.05 else \
            "utf-16-be" if even > 0.3 and odd < 0.05 else None
        if encoding and _decodes(data, encoding):
            return result("UTF-16", encoding, "nul-pattern")
    if any(byte < 0x20 and byte not in _TEXT_CONTROLS for byte in set(data)):
        return result("binary", None, "control-bytes")
    if max(data) < 0x80:
        return result("ASCII", "ascii", "no-high-byte")
    if _decodes(data, "utf-8"):
        return result("UTF-8", "utf-8", "utf8-structure")
    found = {family: _first_decoding(data, encodings) for family, encodings in _FAMILIES}
    verdict = detection.verdict.value
    if verdict in found:
        return result(verdict, found[verdict],
                      "profile-agrees" if found[verdict] else "mostly-valid")
    decoding = [family for family, encoding in found.items() if encoding]
    if len(decoding) == 1:
        return result(decoding[0], found[decoding[0]], "only-family")
    if decoding:
        return result("undecided", None, "ambiguous")
    return result("other", None, "invalid-everywhere")


def _stand_in_file(file):
    if hasattr(file, "read"):
        return _stand_in(file.read())
    with open(file, "rb") as stream:
        return _stand_in(stream.read())


triage = getattr(double_byte, "triage", _stand_in)
triage_file = getattr(double_byte, "triage_file", _stand_in_file)
Triager = getattr(double_byte, "Triager", None)


def family_of(found):
    """The family of a triage as its name ("BIG5", "undecided", ...)."""
    return getattr(found.family, "value", found.family)
