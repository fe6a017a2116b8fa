"""However the input is cut into pieces, a Detector gives the detection of
the whole input and a Normalizer the output, hits, log and progress lines of
normalize() over it, whatever kind of buffer each piece comes in."""

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import double_byte

TABLE = double_byte.Table(
    b"header\r\n^$^\r\n"
    b"\xa4\x40 \xa4\x41 a pair\r\n"
    b"\xa4? \xb1\xa1 a lead byte at the end\r\n"
    b"\xa4\x40 xx never applied\r\n"
    b"\xa5\xa5 \xa6\r\n"  # a standard form of one byte
    b"\xa6\xa6\r\n"       # and of none
    b"\r\n")

# Fragments that the table lists, lone lead bytes, line ends and any bytes,
# repeated often enough for progress lines and for the scan's stop at 1000.
FRAGMENTS = st.sampled_from([b"\xa4\x40", b"\xa4", b"\xa5\xa5", b"\xa6\xa6", b"a", b"\r\n",
                             b"\xa4?", b"\xff"]) | st.binary(min_size=1, max_size=6)


@st.composite
def cut_inputs(draw):
    repeat = draw(st.integers(1, 3) | st.integers(300, 1100))
    data = b"".join(draw(st.lists(FRAGMENTS, max_size=8))) * repeat
    data += draw(st.sampled_from([b"", b"\xa4", b"z"]))
    cuts = sorted(draw(st.lists(st.integers(0, len(data)), max_size=12)))
    kinds = draw(st.lists(st.sampled_from([bytes, bytearray, memoryview]), min_size=1,
                          max_size=3))
    pieces = [kinds[n % len(kinds)](data[start:end])
              for n, (start, end) in enumerate(zip([0] + cuts, cuts + [len(data)]))]
    return data, pieces


PROPERTY = settings(max_examples=150, derandomize=True, database=None, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


def fields(detection):
    return (detection.total_bytes, detection.pair_count, detection.pair_ratio,
            detection.big5_score, detection.gb_score, detection.verdict, detection.stopped,
            detection.lead_count, detection.trail_count, detection.report_line(b"in.txt"))


@PROPERTY
@given(cut_inputs())
def test_detector_in_pieces(case):
    data, pieces = case
    detector = double_byte.Detector()
    for piece in pieces:
        detector.feed(piece)
    if not data:
        return
    assert fields(detector.result()) == fields(double_byte.detect(data))
    assert detector.done == detector.result().stopped


@PROPERTY
@given(cut_inputs())
def test_normalizer_in_pieces(case):
    data, pieces = case
    whole = double_byte.normalize(data, TABLE, progress=True)
    normalizer = double_byte.Normalizer(TABLE, progress=True)
    output = b"".join(normalizer.feed(piece) for piece in pieces) + normalizer.finish()
    assert output == whole.output
    assert normalizer.hits == whole.hits
    assert normalizer.log == whole.log
    assert normalizer.progress == whole.progress
    assert normalizer.byte_count == whole.byte_count == len(data)

    # The same through one buffer used again for every piece.
    normalizer = double_byte.Normalizer(TABLE, progress=True)
    room = bytearray(max(map(len, pieces)) + 1)
    output = bytearray()
    for piece in pieces:
        output += room[:normalizer.feed_into(piece, room)]
    assert bytes(output) + normalizer.finish() == whole.output
    assert (normalizer.hits, normalizer.progress) == (whole.hits, whole.progress)
