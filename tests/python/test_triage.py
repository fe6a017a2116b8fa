"""Triage through the module: a table of cases, each a real confusion
between encodings, and the hard cases made from Debian's text and the
codecs' tables (hard_cases.py), with the family, encoding and reason each
must give; every encoding named decodes its input with Python's codecs and
with iconv; UTF-7 is named only where Python decodes it; the detection
inside is the program's own; pieces give what the whole gives."""

import io
import os
import subprocess

import pytest
from hypothesis import given
from hypothesis import strategies as st

import double_byte
import hard_cases
from conftest import run_enc_detect
from test_pieces import PROPERTY

F = double_byte.Family

TRADITIONAL = ("我們在這個檔案裡記錄了系統的設定，以及每一個程式的使用方法。如果你有任何問題，"
               "請先閱讀說明文件，再與管理員聯絡。這些資料會定期更新，請大家注意最新的版本。\n")
SIMPLIFIED = ("我们在这个文件里记录了系统的设置，以及每一个程序的使用方法。如果你有任何问题，"
              "请先阅读说明文档，再与管理员联系。这些资料会定期更新，请大家注意最新的版本。\n")
KOREAN = ("이 파일에는 시스템 설정과 각 프로그램의 사용 방법이 기록되어 있습니다. 질문이 있으면 "
          "먼저 설명서를 읽고 관리자에게 연락하십시오. 이 자료는 정기적으로 갱신됩니다.\n")
JAPANESE = ("このファイルにはシステムの設定と、それぞれのプログラムの使い方が書かれています。"
            "質問があれば、まず説明書を読んでから管理者に連絡してください。\n")
KANA = "これはとてもかんたんなぶんしょうです。ひらがなだけでかいてあります。よんでみてください。\n"
PUNCTUATION = "甲、乙、丙、丁；（一）「說明」：……，——《書名》、〈篇名〉！？\n"
CANTONESE = "佢哋嚟咗，冇人知佢哋講嘅嘢係咩，啲人都唔明白。\n"
FRENCH = "Le système a été configuré pour créer des fichiers à chaque démarrage. Vérifiez.\n"
CYRILLIC = "Файл содержит настройки системы и описание каждой программы.\n"
GREEK = "Το αρχείο περιέχει τις ρυθμίσεις του συστήματος και κάθε προγράμματος.\n"
ARABIC = "يحتوي الملف على إعدادات النظام ووصف كل برنامج.\n"
HEBREW = "הקובץ מכיל את הגדרות המערכת ותיאור של כל תוכנית.\n"
ENGLISH = "This file records the settings of the system and how to use each program.\n"


def gb_that_reads_as_big5():
    """Simplified text of the characters whose GB2312 pairs BIG5 also assigns."""
    kept = []
    for character in SIMPLIFIED * 2:
        data = character.encode("gb2312")
        try:
            data.decode("big5")
        except UnicodeDecodeError:
            continue
        kept.append(character)
    return "".join(kept).encode("gb2312")


def euc_tw(text):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", "EUC-TW"], input=text.encode(),
                          capture_output=True, check=True).stdout


# (case, bytes, family, encoding, reason or None for any)
CASES = [
    ("empty", b"", F.ASCII, "ascii", "empty"),
    ("ascii", ENGLISH.encode() * 3, F.ASCII, "ascii", "no-high-byte"),
    ("ascii with a stray NUL", ENGLISH.encode() * 3 + b"\x00" + ENGLISH.encode(), F.ASCII, "ascii",
     "no-high-byte"),
    ("utf-16le Cyrillic, no mark", CYRILLIC.encode("utf-16-le") * 2, F.UTF_16, "utf-16le",
     "nul-pattern"),
    ("utf-16be Greek, no mark", GREEK.encode("utf-16-be"), F.UTF_16, "utf-16be", "nul-pattern"),
    ("utf-16le Arabic, no mark", ARABIC.encode("utf-16-le"), F.UTF_16, "utf-16le", "nul-pattern"),
    ("utf-16be Hebrew, no mark", HEBREW.encode("utf-16-be"), F.UTF_16, "utf-16be", "nul-pattern"),
    ("utf-16le ASCII, no mark", ENGLISH.encode("utf-16-le"), F.UTF_16, "utf-16le", "nul-pattern"),
    ("utf-16le Chinese, no mark", (TRADITIONAL + ENGLISH).encode("utf-16-le"), F.UTF_16,
     "utf-16le", "nul-pattern"),
    ("utf-16 with its mark", TRADITIONAL.encode("utf-16"), F.UTF_16, "utf-16", "byte-order-mark"),
    ("utf-16be with its mark", b"\xfe\xff" + SIMPLIFIED.encode("utf-16-be"), F.UTF_16, "utf-16",
     "byte-order-mark"),
    ("utf-32 with its mark", SIMPLIFIED.encode("utf-32"), F.UTF_32, "utf-32", "byte-order-mark"),
    ("utf-32le, no mark", SIMPLIFIED.encode("utf-32-le"), F.UTF_32, "utf-32le", "nul-pattern"),
    ("utf-32be, no mark", ENGLISH.encode("utf-32-be"), F.UTF_32, "utf-32be", "nul-pattern"),
    ("utf-8 Chinese", TRADITIONAL.encode(), F.UTF_8, "utf-8", "utf-8-structure"),
    ("utf-8 with its mark", b"\xef\xbb\xbf" + SIMPLIFIED.encode(), F.UTF_8, "utf-8-sig",
     "byte-order-mark"),
    ("a UTF-8 mark before BIG5", b"\xef\xbb\xbf" + TRADITIONAL.encode("big5") * 2, F.BIG5, None,
     "mark-of-another"),
    ("big5", TRADITIONAL.encode("big5"), F.BIG5, "big5", None),
    ("big5, punctuation-heavy", PUNCTUATION.encode("big5") * 4, F.BIG5, "big5", None),
    ("big5, 35 pairs", TRADITIONAL[:35].encode("big5"), F.BIG5, "big5", None),
    ("big5, one word repeated", "這個檔案".encode("big5") * 20, F.BIG5, "big5", None),
    # Sixty pairs and not one trail byte 0x40..0x7E: no BIG5 text looks so,
    # and as GB the pairs are no text either.
    ("big5, one word repeated, no low trail", "說明".encode("big5") * 30, F.OTHER, None,
     "trail-bytes"),
    ("big5 with HKSCS characters", (TRADITIONAL + CANTONESE).encode("big5hkscs"), F.BIG5,
     "big5hkscs", None),
    ("cp950 with the euro sign", (TRADITIONAL + "價格 100€\n").encode("cp950"), F.BIG5, "cp950",
     None),
    ("gb2312", SIMPLIFIED.encode("gb2312"), F.GB, "gb2312", None),
    ("gb2312, 35 pairs", SIMPLIFIED[:35].encode("gb2312"), F.GB, "gb2312", None),
    ("traditional text in gbk", TRADITIONAL.encode("gbk"), F.GB, "gbk", None),
    ("gb18030 with a four-byte code", (SIMPLIFIED + "𠀀𠀁\n").encode("gb18030"), F.GB, "gb18030",
     None),
    ("gb text that BIG5 decodes too", gb_that_reads_as_big5(), F.GB, "gb2312", None),
    ("euc-kr", KOREAN.encode("euc_kr"), F.EUC_KR, "euc-kr", None),
    ("euc-jp", JAPANESE.encode("euc_jp"), F.EUC_JP, "euc-jp", None),
    ("euc-jp, kana near the BIG5 profile", KANA.encode("euc_jp") * 2, F.EUC_JP, "euc-jp", None),
    ("euc-tw", euc_tw(TRADITIONAL * 2), F.EUC_TW, None, None),
    ("latin-1 French", FRENCH.encode("latin-1") * 2, F.OTHER, None, None),
    ("cp1252 French, one accent", ("Le fichier créé.\n" + ENGLISH).encode("cp1252"), F.OTHER, None,
     None),
    ("cp1251 Russian", CYRILLIC.encode("cp1251"), F.OTHER, None, None),
    ("hz", SIMPLIFIED.encode("hz"), F.OTHER, None, "seven-bit-codes"),
    ("iso-2022-jp", JAPANESE.encode("iso-2022-jp"), F.OTHER, None, "seven-bit-codes"),
    ("binary", bytes(range(256)) * 4, F.BINARY, None, "control-bytes"),
    ("big5 with one bad pair at the end", TRADITIONAL.encode("big5") * 3 + b"\xa4", F.BIG5, None,
     "mostly-valid"),
    ("utf-8 with one bad byte", TRADITIONAL.encode() * 2 + b"\xff" + TRADITIONAL.encode(),
     F.UTF_8, None, "mostly-valid"),
]


def check_named(data, family, encoding, reason):
    found = double_byte.triage(data)
    assert (found.family, found.encoding) == (family, encoding), found.reason
    if reason is not None:
        assert found.reason == reason
    if encoding is not None:
        text = found.decode(data)
        assert text == data.decode(encoding)
        # iconv takes the same name, but utf-8-sig, which it calls UTF-8.
        iconv_name = "UTF-8" if encoding == "utf-8-sig" else encoding
        done = subprocess.run(["iconv", "-f", iconv_name, "-t", "UTF-8"], input=data,
                              capture_output=True, check=False)
        assert done.returncode == 0, done.stderr
    else:
        with pytest.raises(ValueError):
            found.decode(data)
    return found


@pytest.mark.parametrize("name, data, family, encoding, reason", CASES, ids=[c[0] for c in CASES])
def test_triage_names_the_family_encoding_and_reason(name, data, family, encoding, reason):
    check_named(data, family, encoding, reason)


HARD = hard_cases.cases() or []


def odd_controls(data):
    return sum(1 for byte in data if (byte < 0x20 and byte not in b"\t\n\f\r\x1b") or byte == 0x7F)


@pytest.mark.skipif(not HARD, reason="no zh_TW, zh_CN, ko and ja catalogs to make them from (coreutils, iso-codes)")
@pytest.mark.parametrize("name, data, family, encoding, reason", HARD, ids=[c[0] for c in HARD])
def test_the_hard_cases_are_named_with_their_encoding(name, data, family, encoding, reason):
    found = check_named(data, family, encoding, reason)
    assert found.control_count == odd_controls(data)


SEVEN_BIT = st.text(alphabet="+-/ ABZabz019.~\n", max_size=40)


@PROPERTY
@given(st.one_of(SEVEN_BIT, st.text(max_size=40).map(lambda text: text.encode("utf-7").decode())))
def test_utf7_is_named_only_where_python_decodes_it_to_more_than_ascii(text):
    data = text.encode("ascii")
    found = double_byte.triage(data)
    if found.encoding == "utf-7":
        assert any(ord(c) >= 0x80 for c in data.decode("utf-7"))
    else:
        try:
            decoded = data.decode("utf-7")
        except UnicodeDecodeError:
            return
        readable = all(c.isprintable() or c in "\n" for c in decoded)
        # Decodable UTF-7 of readable text above ASCII is named, but where
        # HZ's or ISO-2022's codes come first.
        assert not (readable and any(ord(c) >= 0x80 for c in decoded) and "~" not in text), found


def test_punctuation_heavy_big5_is_what_detection_leaves_undecided():
    data = PUNCTUATION.encode("big5") * 4
    assert double_byte.detect(data).verdict is double_byte.Verdict.UNDECIDED
    assert double_byte.triage(data).family is F.BIG5


def test_counts_say_where_each_family_fails():
    data = TRADITIONAL.encode("big5")
    found = double_byte.triage(data)
    assert found.invalid[F.BIG5] == 0 and found.first_invalid[F.BIG5] is None
    assert found.invalid[F.ASCII] == sum(1 for byte in data if byte >= 0x80)
    assert found.first_invalid[F.ASCII] == 0
    # GB18030 takes every BIG5 pair: that BIG5 text decodes as GB proves little.
    assert found.invalid[F.GB] == 0
    # Where the others fail first is where Python's own decoders do.
    for family, codec in ((F.EUC_KR, "cp949"), (F.UTF_8, "utf-8"), (F.EUC_JP, "euc_jisx0213")):
        assert found.invalid[family] > 0
        with pytest.raises(UnicodeDecodeError) as failure:
            data.decode(codec)
        assert found.first_invalid[family] == failure.value.start, family
    assert found.total_bytes == len(data) and found.pair_count == len(data) // 2


@pytest.mark.parametrize("name, data", [(c[0], c[1]) for c in CASES if c[1]],
                         ids=[c[0] for c in CASES if c[1]])
def test_the_detection_inside_is_the_programs_own(scratch, name, data):
    found = double_byte.triage(data)
    status, line = run_enc_detect(scratch, data)
    assert status == 0
    assert found.detection == double_byte.detect(data)
    assert found.detection.report_line(b"in.txt") == line


def test_triage_file_takes_a_path_or_a_binary_file_object(tmp_path):
    data = TRADITIONAL.encode("big5") * 40000  # more than one piece
    path = tmp_path / "big5.txt"
    path.write_bytes(data)
    whole = double_byte.triage(data)
    assert double_byte.triage_file(path) == whole
    assert double_byte.triage_file(os.fsencode(path)) == whole
    with open(path, "rb") as stream:
        assert double_byte.triage_file(stream) == whole
    assert double_byte.triage_file(io.BytesIO(data)) == whole
    with open(path, "r", encoding="latin-1") as stream, pytest.raises(TypeError):
        double_byte.triage_file(stream)
    with pytest.raises(FileNotFoundError):
        double_byte.triage_file(tmp_path / "missing")


def test_a_triage_compares_and_shows_itself():
    a = double_byte.triage(TRADITIONAL.encode("big5"))
    assert a == double_byte.triage(TRADITIONAL.encode("big5"))
    assert a != double_byte.triage(SIMPLIFIED.encode("gb2312"))
    assert hash(a) == hash(double_byte.triage(TRADITIONAL.encode("big5")))
    assert repr(a).startswith("Triage(family='BIG5', encoding='big5', reason=")
    assert a.reason_text


@PROPERTY
@given(st.sampled_from([c[1] for c in CASES]), st.lists(st.integers(0, 400), max_size=8))
def test_triage_in_pieces_is_the_whole_ones(data, cuts):
    cuts = sorted(min(cut, len(data)) for cut in cuts)
    triager = double_byte.Triager()
    for start, end in zip([0] + cuts, cuts + [len(data)]):
        triager.feed(data[start:end])
    assert triager.result() == double_byte.triage(data)
