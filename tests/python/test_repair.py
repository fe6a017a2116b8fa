"""Repair through the module: a table of texts that known chains garbled,
each with what it must give back; lost bytes marked and counted, never
guessed; clean text and short strings left alone; the account undoes the
repair; str and bytes; pieces; and a fixed sample of the measured set (Debian's
text through every chain of one step and a share of those of two, and clean
text of every kind), which must come back with nothing changed wrongly."""

import codecs
import os
import pickle
import random
import sys

import pytest

import double_byte
from double_byte import Repairer, RepairVerdict, repair

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "core", "repair"))
import garble  # noqa: E402

V = RepairVerdict
SIMPLIFIED = "我们在这个文件里记录了系统的设置，以及每一个程序的使用方法。"
TRADITIONAL = "我們在這個檔案裡記錄了系統的設定，以及每一個程式的使用方法。"
JAPANESE = "このファイルにはシステムの設定と、それぞれのプログラムの使い方が書かれています。"
KOREAN = "이 파일에는 시스템 설정과 각 프로그램의 사용 방법이 기록되어 있습니다."
# A word a line costs more a character than running text.
WORDS = "模板\n影片\n程式\n桌面\n文件\n下載\n電影\n音樂\n相片\n圖片\n封存"
# Long enough to be glanced at before the search of its window.
LONG = "\n".join([SIMPLIFIED, TRADITIONAL] * 12)


def c1(error: UnicodeError) -> "tuple[str, int]":
    """cp1252's bytes without a character as the C1 controls, as Windows reads them."""
    assert isinstance(error, UnicodeDecodeError)
    return "".join(chr(b) for b in error.object[error.start:error.end]), error.end


codecs.register_error("c1", c1)


def garbled(text: str, *chain: "tuple[str, str]") -> "str | None":
    """The text through the chain, each step decoding strictly (cp1252's
    bytes without a character as C1 controls); None where a step loses
    bytes."""
    for encoded_as, read_as in chain:
        try:
            text = text.encode(encoded_as).decode(read_as, "c1" if read_as == "cp1252" else "strict")
        except UnicodeDecodeError:
            return None
    return text


CHAINS = [
    (SIMPLIFIED, [("utf-8", "gbk")]),
    (SIMPLIFIED, [("utf-8", "cp1252")]),
    (SIMPLIFIED, [("utf-8", "latin-1")]),
    (SIMPLIFIED, [("gbk", "cp950")]),
    (SIMPLIFIED, [("gb18030", "euc_kr")]),
    (TRADITIONAL, [("cp950", "gbk")]),
    (TRADITIONAL, [("utf-8", "big5hkscs")]),
    (JAPANESE, [("utf-8", "shift_jis")]),
    (JAPANESE, [("shift_jis", "gbk")]),
    (JAPANESE, [("euc_jp", "cp1252")]),
    (KOREAN, [("euc_kr", "cp1252")]),
    (KOREAN, [("utf-8", "gbk")]),
    (WORDS, [("utf-8", "latin-1")]),
    (WORDS, [("big5hkscs", "cp1252")]),
    (LONG, [("gbk", "cp1252")]),
    (LONG, [("utf-8", "gbk")]),
    (SIMPLIFIED, [("utf-8", "cp1252"), ("utf-8", "cp1252")]),
    (SIMPLIFIED, [("utf-8", "gbk"), ("utf-8", "latin-1")]),
    (JAPANESE, [("utf-8", "shift_jis"), ("utf-8", "cp1252")]),
]


@pytest.mark.parametrize("text,chain", CHAINS, ids=[garble.name(tuple(c)) for _, c in CHAINS])
def test_chains_undone(text: str, chain: "list[tuple[str, str]]") -> None:
    made = garbled(text, *chain)
    if made is not None:
        result = repair(made)
        assert result.verdict is V.REPAIRED, result
        assert result.text == text
        assert result.lost == ()
    else:
        # A step lost bytes: what it lost is marked, never guessed.
        lossy = garble.garble(text, tuple(chain))
        assert lossy is not None
        made = lossy.text
        result = repair(made)
        assert result.verdict is V.REPAIRED, result
        assert garble.outcome(result.text, lossy) in ("restored", "more-lost")
        assert result.lost
    assert result.undo() == made


def test_lost_bytes_are_marked_counted_and_placed() -> None:
    # — in UTF-8 is E2 80 94; read as GBK, 94 had no trail byte and became
    # U+FFFD, which a save as GBK wrote as "?".
    text = "请稍候—正在载入配置文件，请不要关闭这个窗口"
    made = text.encode().decode("gbk", "replace").replace("\ufffd", "?")
    result = repair(made)
    assert result.verdict is V.REPAIRED
    assert result.chain == (double_byte.Step("utf-8", "gbk"),)
    assert "\ufffd" in result.text and "—" not in result.text
    ideal = garble.garble(text, (("utf-8", "gbk"),), question_marks=True)
    assert ideal is not None and ideal.text == made
    assert garble.outcome(result.text, ideal) == "restored"
    assert len(result.lost) == result.text.count("\ufffd")
    for loss in result.lost:
        assert result.text[loss.at] == "\ufffd"
        assert loss.bytes >= 1
        assert any(span.start <= loss.start and loss.end <= span.end for span in result.spans)
    assert result.lost_bytes == sum(loss.bytes for loss in result.lost)
    assert result.undo() == made


@pytest.mark.parametrize("chain", [
    (("gbk", "cp950"), ("big5hkscs", "euc_kr")),
    (("gbk", "cp950"), ("big5hkscs", "shift_jis")),
    (("gbk", "big5hkscs"), ("cp950", "euc_kr")),
], ids=garble.name)
def test_step_through_alike_codecs_never_guessed(chain: "garble.Chain") -> None:
    # Read as cp950 and saved as big5hkscs (or back), most characters come
    # through, but 请 and 前 come out as other characters of the same bytes
    # once the rest is undone in one step: they are marked lost instead.
    for text in [SIMPLIFIED.replace("，", "，请"), "消息返回当前设置的调试等级，可以向所有目标发送。"]:
        made = garble.garble(text, chain)
        assert made is not None and made.text != made.ideal
        result = repair(made.text)
        assert garble.outcome(result.text, made) != "wrong", (result.text, result)


def test_alike_readings_far_apart_never_guessed() -> None:
    # Read as big5hkscs and saved as cp950, 派 came back as 内: that one
    # step reads 7 bits better than the two that made it, on two characters
    # that the evidence cannot weigh alone.
    text = "ISO 8859-4\tスカンジナビア/バルト語派の言語 (Latin-4)"
    made = garble.garble(text, (("euc_jp", "big5hkscs"), ("cp950", "big5hkscs")))
    assert made is not None and made.ideal == text and made.text != text
    assert garble.outcome(repair(made.text).text, made) != "wrong"


@pytest.mark.parametrize("text,chain", [
    ("터리를 지정하지 않았습니다 off on pg_control 마지막 변", (("euc_kr", "big5hkscs"), ("cp950", "gbk"))),
    ("출력하고 나갑니다. 간단", (("euc_kr", "big5hkscs"), ("cp950", "latin-1"))),
], ids=["to GBK", "to cp1252"])
def test_alike_readings_told_apart_by_a_rare_rival(text: str, chain: "garble.Chain") -> None:
    # Through big5hkscs and cp950, 하 and 펨 are the two readings of one
    # pair: 펨 is so rare in Korean that 하 is kept rather than marked lost.
    made = garble.garble(text, chain)
    assert made is not None and made.ideal == text and made.text != text
    result = repair(made.text)
    assert result.text == text, result
    assert result.undo() == made.text


@pytest.mark.parametrize("text,chain", [
    ("ンにより 0、1 あるいは 2 個の", (("euc_jp", "euc_kr"),)),
    ("のエントリがオプションを提供す", (("euc_jp", "gb18030"), ("gbk", "big5hkscs"))),
], ids=["last but one", "two before the last"])
def test_readings_that_differ_near_the_end_are_alike(text: str, chain: "garble.Chain") -> None:
    # The next reading gives 改 for 個 (GBK read as EUC-KR), or 戻工 for
    # 提供: a difference one or two characters before the end is still a
    # difference of a few characters, marked lost, not a reason to leave
    # the whole text as it is.
    made = garble.garble(text, chain)
    assert made is not None and made.ideal == text
    result = repair(made.text)
    assert result.verdict is V.REPAIRED, result
    assert garble.outcome(result.text, made) in ("restored", "more-lost")


def test_question_mark_and_trail_of_a_lost_lead_marked_lost() -> None:
    # 是 in cp950 is AC 4F: read as EUC-JP, AC lost its trail, saved as "?",
    # and 4F stayed "O"; neither is text of the snippet.
    made = garble.garble("是支", (("cp950", "euc_jp"), ("gb2312", "shift_jis")))
    assert made is not None and made.text.startswith("?O")
    assert garble.outcome(repair(made.text).text, made) != "wrong"


def test_question_mark_that_the_bytes_decide_is_no_doubt() -> None:
    # Read as Shift_JIS, the last byte of 果 (B9 FB) was a lead byte with
    # no trail, lost, and saved as "?". Of the two readings at the "?" (a
    # "?", or a lost character with the byte after it), one fails at once:
    # the bytes decide, and the rest reads back whole.
    made = garble.garble("[,...]\n如果此系统可以访", (("gb18030", "shift_jis"), ("euc_jp", "cp1252")))
    assert made is not None and "?" in made.text
    result = repair(made.text)
    assert result.verdict is V.REPAIRED, result
    assert garble.outcome(result.text, made) == "restored"
    assert result.undo() == made.text


def test_long_text_with_losses() -> None:
    # Longer than the window the chain is found on, then undone on the
    # whole: every line comes back but for the characters marked lost.
    text = "\n".join([SIMPLIFIED, TRADITIONAL, "ok: 设置 v2.0"] * 40)
    made = garble.garble(text, (("utf-8", "gbk"),))
    assert made is not None and "\ufffd" in made.text
    result = repair(made.text)
    assert result.verdict is V.REPAIRED, result
    assert garble.outcome(result.text, made) in ("restored", "more-lost")
    assert result.undo() == made.text


@pytest.mark.parametrize("text", [
    SIMPLIFIED, TRADITIONAL, JAPANESE, KOREAN, LONG, "Größe, café, naïve, São Paulo",
    "plain ASCII, nothing to do", "", "😀 emoji 👍🏽 and 中文", "int main() { return 0; } // 注释",
    "中文 日本語 한국어 mixed", "\ufffd lost already",
])
def test_clean_text_stays(text: str) -> None:
    result = repair(text)
    assert result.text is text or result.text == text
    assert result.verdict is not V.REPAIRED
    assert result.spans == () and result.lost == ()


@pytest.mark.parametrize("short", ["璁㈤槄", "è®¢", "鈥?", "Ã©"])
def test_short_strings_cannot_tell(short: str) -> None:
    result = repair(short)
    assert result.verdict in (V.CANNOT_TELL, V.CLEAN)
    assert result.text == short
    if result.verdict is V.CANNOT_TELL:
        assert result.chain  # the chain weighed is named


def test_bytes_in_bytes_out_and_pieces() -> None:
    made = str(garbled(KOREAN, ("euc_kr", "cp1252"))).encode()
    whole = repair(made)
    assert isinstance(whole.text, bytes) and whole.text == KOREAN.encode()
    assert all(isinstance(span.original, bytes) for span in whole.spans)
    assert whole.undo() == made
    repairer = Repairer()
    for n in range(0, len(made), 5):  # cuts inside characters
        repairer.feed(made[n:n + 5])
    assert repairer.result() == whole
    repairer.reset()
    repairer.feed(SIMPLIFIED.encode())  # clean: the same repairer, the next text
    assert repairer.result().verdict is V.CLEAN


def test_account_as_plain_data_and_pickled() -> None:
    result = repair(str(garbled(KOREAN, ("euc_kr", "cp1252"))))
    record = result.as_record()
    assert record["verdict"] == "repaired" and record["chain"] == [["euc_kr", "cp1252"]]
    assert all(len(span) == 4 for span in record["spans"])  # type: ignore[attr-defined]
    assert pickle.loads(pickle.dumps(result)) == result
    assert result.describe() == "EUC-KR read as cp1252"
    assert result.language_after == "ko"


def test_refusals() -> None:
    with pytest.raises(ValueError):
        repair(b"\xff\xfe")
    with pytest.raises(TypeError):
        repair(12)  # type: ignore[arg-type]
    lone = "\ud800 surrogate"  # as surrogateescape and surrogatepass leave them
    assert repair(lone).text == lone


def test_fixed_sample_of_the_set() -> None:
    """Every one-step chain and every 20th two-step chain of each language,
    two snippets each; 800 clean snippets. Nothing changed wrongly, whether
    a chain lost bytes or not, and no clean text changed (the full set, with
    the tables of CONTRIBUTING, is benchmarks/repair_set.py)."""
    rng = random.Random(35)
    outcomes: "dict[str, int]" = {}
    long_lossless = restored = lossy = 0
    for language in garble.debian_text.SOURCE_CODECS:
        chains = garble.chains(language)
        sample = [c for c in chains if len(c) == 1] + [c for c in chains if len(c) == 2][::20]
        for chain, snippet, made in garble.cases(language, rng, 2, sample):
            if made.text == made.ideal:
                continue
            outcome = garble.outcome(repair(made.text).text, made)
            assert outcome != "wrong", (garble.name(chain), snippet, made.text)
            if made.ideal != snippet:
                lossy += 1
                continue
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            if len(snippet) >= 10:
                long_lossless += 1
                restored += outcome == "restored"
    assert long_lossless > 60 and lossy > 400
    assert restored / long_lossless >= 0.9, outcomes
    for kind, text in garble.clean_snippets(random.Random(36), 800):
        if not garble.garbled_already(text):
            assert repair(text).text == text, (kind, text)
