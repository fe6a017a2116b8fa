"""Triage of labelled files made from Debian's text at test time (the
zh_TW and zh_CN catalogs and manual pages, the ja, ko, ru, el, ar, he, fr
and de catalogs, the charsets' tables, formatted manual pages) in every
encoding triage names, with and without byte order marks, with control
bytes, composed hangul, JIS X 0213, UTF-7 and Shift_JIS: no file is named
BIG5 or GB that is not, UTF-8 of multi-byte text is never named UTF-16 or
binary, every encoding named decodes its file, and each family, and each
kind of hard case, is found in nearly all of its files."""

import pytest

from triage_corpus import Score, make


@pytest.fixture(scope="module")
def score(tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("corpus"))
    if not make(directory, quick=True):
        pytest.skip("no Chinese catalogs or manual pages to make the corpus from: "
                    "install manpages-zh (scripts/install_deps.sh does)")
    return Score(directory)


def test_no_file_is_named_big5_or_gb_that_is_not_nor_utf8_utf16_or_binary(score):
    assert not score.faults, score.report()


@pytest.mark.parametrize("family", ["BIG5", "GB", "UTF-8", "UTF-16", "UTF-32", "EUC-TW",
                                    "EUC-JP", "EUC-KR", "ASCII", "binary", "other"])
def test_each_family_is_found(score, family):
    assert score.truly[family] > 0, f"the corpus has no {family} file"
    assert score.recall(family) >= 0.9, score.report()


@pytest.mark.parametrize("case", ["table", "controls", "composed", "catalog-po", "jisx0213",
                                  "utf-7", "shift-jis", "overstrike", "plus-signs"])
def test_each_hard_case_is_named(score, case):
    assert score.cases[case] > 0, f"the corpus has no file of case {case}"
    assert score.case_recall(case) >= 0.9, score.report()
