"""decode() and Decoder against Python's codecs: every pair of each mapping
and every four-byte sequence of gb18030; any input, however it is cut into
pieces, strict and with replacements; the errors as the codecs raise them;
the count of what does not encode back against the corpus command's own
check of it; and the sequences that iconv decodes otherwise."""

import codecs
import importlib.util
import os
import pickle

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import double_byte
from cases import pairs_not_back
from double_byte.corpus import reversibility

MAPPINGS = ["big5", "cp950", "big5hkscs", "gb2312", "gbk", "gb18030"]


def replaced_by_codec(data, mapping):
    """data.decode(mapping, "replace") as UTF-8, with the count of the
    replacements and the offset of the first, as the codec gives them."""
    found = []

    def note(error):
        found.append(error.start)
        return "\ufffd", error.end

    codecs.register_error("test_decode.note", note)
    text = data.decode(mapping, "test_decode.note")
    return text.encode(), len(found), (found[0] if found else None)


def expect_codec(data, mapping):
    """decode() of `data` with both modes is what the codec gives."""
    output, count, first = replaced_by_codec(data, mapping)
    replaced = double_byte.decode(data, mapping, "replace")
    assert (replaced.output, replaced.replaced, replaced.first_replaced) == (output, count, first)
    try:
        text = data.decode(mapping)
    except UnicodeDecodeError as error:
        with pytest.raises(double_byte.DecodingError) as raised:
            double_byte.decode(data, mapping)
        got = raised.value
        assert (got.encoding, got.object, got.start, got.end, got.reason, str(got)) == \
            (error.encoding, error.object, error.start, error.end, error.reason, str(error))
        assert got.offset == error.start
    else:
        assert double_byte.decode(data, mapping).output == text.encode()


@pytest.mark.parametrize("mapping", MAPPINGS)
def test_every_pair_decodes_as_the_codec(mapping):
    # Each pair before a line feed, which is no trail byte and opens nothing:
    # each decodes as it would alone, the bad ones one byte at a time.
    pairs = [bytes((lead, trail)) for lead in range(0x80, 0x100) for trail in range(0x100)]
    expect_codec(b"\n".join(pairs), mapping)
    good = b"".join(pair for pair in pairs if len(pair.decode(mapping, "replace")) <= 2
                    and "\ufffd" not in pair.decode(mapping, "replace"))
    assert double_byte.decode(good, mapping).output == good.decode(mapping).encode()
    for byte in range(0x100):  # single bytes, alone and at the end
        expect_codec(bytes([byte]), mapping)
        expect_codec(b"ab" + bytes([byte]), mapping)


def test_every_four_byte_sequence_decodes_as_gb18030():
    four = [bytes((b1, b2, b3, b4)) for b1 in range(0x81, 0xFF) for b2 in range(0x30, 0x3A)
            for b3 in range(0x81, 0xFF) for b4 in range(0x30, 0x3A)]
    expect_codec(b"\n".join(four), "gb18030")
    # The first bytes that no four-byte sequence takes, before a digit.
    for b1 in (0x80, 0xFF):
        expect_codec(bytes((b1, 0x30, 0x81, 0x30, b1, 0x35)), "gb18030")


def sequences_of(mapping):
    """The pairs that decode in `mapping`, and those among them that do not
    encode back."""
    pairs, not_back = [], set(pairs_not_back(mapping))
    for lead in range(0x80, 0x100):
        for trail in range(0x40, 0x100):
            pair = bytes((lead, trail))
            try:
                pair.decode(mapping)
            except UnicodeDecodeError:
                continue
            pairs.append(pair)
    return pairs, sorted(not_back)


SEQUENCES = {mapping: sequences_of(mapping) for mapping in MAPPINGS}
JUNK = [b"\x80", b"\xff", b"\x81", b"\xa1", b"\x30", b"\n", b"\x81\x30", b"\x84\x31\xa4",
        b"\x81\x30\x81", b"\xa4\x40", b"\x88\x62", b"\x88\x66", b"\xfe\x39\xfe\x39"]


@st.composite
def texts(draw, valid_only=False):
    """A mapping and text in it: runs of ASCII and of its pairs, its pairs
    that do not encode back, four-byte sequences of gb18030, and (unless
    `valid_only`) bytes that break the sequences."""
    mapping = draw(st.sampled_from(MAPPINGS))
    pairs, not_back = SEQUENCES[mapping]
    fragment = st.one_of(
        st.lists(st.sampled_from(pairs), min_size=1, max_size=60).map(b"".join),
        st.binary(max_size=90).map(lambda data: bytes(byte & 0x7F for byte in data)),
        st.sampled_from(not_back) if not_back else st.just(b"a"),
        st.builds(lambda b1, b2, b3, b4: bytes((b1, b2, b3, b4)), st.integers(0x81, 0x84),
                  st.integers(0x30, 0x39), st.integers(0x81, 0xFE), st.integers(0x30, 0x39))
        if mapping == "gb18030" else st.just(b"z"))
    if not valid_only:
        fragment = fragment | st.sampled_from(JUNK) | st.binary(min_size=1, max_size=5)
    # Repeated, for inputs long enough for the bulk steps.
    data = b"".join(draw(st.lists(fragment, min_size=1, max_size=12))) * draw(st.integers(1, 3)
                                                                 | st.integers(20, 60))
    if mapping == "gb18030" and valid_only:
        data = data.decode(mapping, "replace").encode(mapping, "replace")
    return mapping, data


@st.composite
def cut_texts(draw):
    mapping, data = draw(texts())
    cuts = sorted(draw(st.lists(st.integers(0, len(data)), max_size=10)))
    return mapping, data, [data[start:end] for start, end in zip([0] + cuts, cuts + [len(data)])]


PROPERTY = settings(max_examples=300, derandomize=True, database=None, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


@PROPERTY
@given(cut_texts())
def test_any_cut_decodes_as_the_whole_and_as_the_codec(case):
    mapping, data, pieces = case
    expect_codec(data, mapping)
    whole = double_byte.decode(data, mapping, "replace")
    decoder = double_byte.Decoder(mapping, "replace")
    output = b"".join(decoder.feed(piece) for piece in pieces) + decoder.finish()
    got = decoder.result(output)
    assert (got.output, got.replaced, got.first_replaced, got.irreversible,
            got.first_irreversible, got.byte_count) == \
        (whole.output, whole.replaced, whole.first_replaced, whole.irreversible,
         whole.first_irreversible, whole.byte_count)

    # Strict: the text of the pieces fed until the error, and the error where
    # the codec has it.
    decoder = double_byte.Decoder(mapping)
    output = b""
    try:
        for piece in pieces:
            output += decoder.feed(piece)
        output += decoder.finish()
    except double_byte.DecodingError as error:
        with pytest.raises(UnicodeDecodeError) as codec:
            data.decode(mapping)
        assert error.offset == codec.value.start
        assert error.end - error.start == codec.value.end - codec.value.start
        assert error.object[error.start:error.end] == data[error.offset:codec.value.end]
        assert error.reason == codec.value.reason
        assert data[:error.offset].decode(mapping).encode().startswith(output)
        with pytest.raises(double_byte.DecodingError):  # and again, taking nothing
            decoder.feed(b"a")
    else:
        assert output == data.decode(mapping).encode()


@PROPERTY
@given(texts(valid_only=True))
def test_what_does_not_encode_back_is_what_the_corpus_check_finds(case):
    mapping, data = case
    decoded = double_byte.decode(data, mapping)
    assert decoded.reversible == (decoded.text.encode(mapping) == data)
    count, first = reversibility.not_back(data, decoded.text, mapping, base=0)
    assert (decoded.irreversible, decoded.first_irreversible) == (count, first)


@PROPERTY
@given(texts())
def test_replaced_sequences_do_not_encode_back(case):
    mapping, data = case
    decoded = double_byte.decode(data, mapping, "replace")
    assert decoded.irreversible >= decoded.replaced
    if mapping.startswith("gb"):  # no pair of theirs fails to go back
        assert (decoded.irreversible, decoded.first_irreversible) == \
            (decoded.replaced, decoded.first_replaced)
    elif decoded.irreversible:
        # The corpus check finds the first, sequence by sequence.
        assert reversibility.not_back(data, decoded.text, mapping, base=0)[1] == \
            decoded.first_irreversible
    else:
        assert decoded.text.encode(mapping) == data


def test_a_decoders_error_names_the_bytes_it_held():
    decoder = double_byte.Decoder("big5")
    assert decoder.feed(b"\xa4\x40\xa4") == "一".encode()
    with pytest.raises(double_byte.DecodingError) as raised:
        decoder.feed(bytearray(b"\x30xyz"))
    error = raised.value
    assert (error.object, error.start, error.end, error.offset) == (b"\xa4\x30xyz", 0, 1, 2)
    assert error.reason == "illegal multibyte sequence"
    assert isinstance(error, double_byte.DoubleByteError) and error.status == 261
    assert pickle.loads(pickle.dumps(error)).offset == 2

    decoder = double_byte.Decoder("gb18030")
    decoder.feed(memoryview(b"abc\x81"))
    decoder.feed(b"\x30")
    with pytest.raises(double_byte.DecodingError) as raised:
        decoder.finish()
    error = raised.value
    assert (error.object, error.start, error.end, error.offset, error.reason) == \
        (b"\x81\x30", 0, 2, 3, "incomplete multibyte sequence")


def test_the_mapping_and_errors_are_named_as_for_the_codecs():
    data = "編碼".encode("big5hkscs")
    assert double_byte.decode(data, "big5-hkscs").mapping == "big5hkscs"
    assert double_byte.decode(b"\xc4\xe3", "cp936").text == "你"
    with pytest.raises(LookupError):
        double_byte.decode(data, "no such codec")
    with pytest.raises(ValueError, match="decodes big5, cp950"):
        double_byte.decode(data, "utf-8")
    with pytest.raises(ValueError, match="'strict' or 'replace'"):
        double_byte.Decoder("big5", "ignore")
    with pytest.raises(TypeError):
        double_byte.decode("text", "big5")
    decoder = double_byte.Decoder("gbk", "replace")
    assert decoder.feed(b"\xc4") == b"" and decoder.finish() == "\ufffd".encode()
    with pytest.raises(ValueError, match="finished"):
        decoder.feed(b"a")


def test_feed_into_reuses_one_buffer():
    data = "中文，BIG5。".encode("big5") * 3
    decoder = double_byte.Decoder("cp950")
    out = bytearray(decoder.output_room(7))
    output = b""
    for start in range(0, len(data), 7):
        output += out[:decoder.feed_into(data[start:start + 7], out)]
    output += decoder.finish()
    assert output == data.decode("cp950").encode()


def iconv_differences():
    """The differences from iconv that CONTRIBUTING.md lists, as
    core/decode/iconv_differences.txt holds them, and iconv's decoders."""
    here = os.path.join(os.path.dirname(__file__), "..", "..", "core", "decode")
    module_spec = importlib.util.spec_from_file_location("iconv_differences",
                                                         os.path.join(here, "iconv_differences.py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    with open(os.path.join(here, "iconv_differences.txt"), encoding="ascii") as stream:
        lines = [line.split() for line in stream if not line.startswith("#")]
    return lines, module.iconv(), module.shown


def test_iconv_decodes_the_listed_sequences_otherwise():
    lines, reader, shown = iconv_differences()
    assert len(lines) > 900
    decoders = {}
    for mapping, name, hex_bytes, ours, theirs in lines:
        data = bytes.fromhex(hex_bytes)
        try:
            text = double_byte.decode(data, mapping).text
        except double_byte.DecodingError:
            text = None
        decode = decoders.setdefault(name, reader.decoder(name))
        assert (shown(text), shown(decode(data))) == (ours, theirs), (mapping, name, hex_bytes)
