"""python3 -m double_byte.corpus report: the page of a convert manifest and of
a triaged tree needs nothing from elsewhere and lists the files to look at;
headless Chromium renders it, charts and all, with no console message."""

import html
import json
import os
import re
import subprocess
import sys

import pytest

from mixed_tree import make_mixed

CORPUS = [sys.executable, "-m", "double_byte.corpus"]
SCREENSHOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                          "scripts", "page_screenshot.py")
TIMEOUT = 60


def run(arguments, cwd):
    return subprocess.run(arguments, cwd=cwd, capture_output=True, timeout=TIMEOUT, check=False)


def read(path):
    with open(path, encoding="utf-8") as stream:
        return stream.read()


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """The report of the mixed tree's manifest (twice), and of its triage."""
    pytest.importorskip("matplotlib", reason="report needs Debian's python3-matplotlib")
    root = str(tmp_path_factory.mktemp("report"))
    make_mixed(os.path.join(root, "mixed"))
    assert run(CORPUS + ["convert", "--out", "out", "mixed"], root).returncode == 1
    with open(os.path.join(root, "triage.jsonl"), "wb") as stream:
        subprocess.run(CORPUS + ["triage", "--format", "jsonl", "mixed"], cwd=root,
                       stdout=stream, stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=True)
    for page, source in (("manifest.html", "out/manifest.jsonl"),
                         ("again.html", "out/manifest.jsonl"), ("triage.html", "mixed"),
                         ("records.html", "triage.jsonl")):
        done = run(CORPUS + ["report", source, "-o", page], root)
        assert done.returncode == 0, done.stderr
        assert done.stdout == b""
    return root


def rows(text, section):
    """The first cells of the rows of the table after the heading `section`."""
    table = text.split(f'<h2 id="{section}">', 1)[1].split("</table>", 1)[0]
    return [html.unescape(cell) for cell in re.findall(r"<tr><td[^>]*>([^<]*)</td>", table)]


def count_table(text):
    """{family · encoding: files} of the table of counts."""
    counts = text.split('<h2 id="counts">', 1)[1].split("</table>", 1)[0]
    return {html.unescape(name): count for name, count in
            re.findall(r'<tr><td>([^<]*)</td><td class="n">([0-9,]+)</td></tr>', counts)}


def test_the_page_needs_nothing_from_elsewhere_and_is_the_same_each_time(pages):
    text = read(os.path.join(pages, "manifest.html"))
    assert text == read(os.path.join(pages, "again.html"))
    assert "<script" not in text and "<link" not in text and "@import" not in text
    references = re.findall(r'(?:src|href)\s*=\s*"([^"]*)"', text)
    assert references and all(value.startswith(("#", "data:")) for value in references)
    assert re.findall(r"https?://[^\"]*", text) == ["http://www.w3.org/1999/xlink",
                                                    "http://www.w3.org/2000/svg"] * 2
    ids = re.findall(r'\bid="([^"]+)"', text)
    assert len(ids) == len(set(ids))
    assert text.count("<svg") == 2


def test_the_page_lists_the_files_that_need_a_look(pages):
    manifest = read(os.path.join(pages, "manifest.html"))
    assert rows(manifest, "look") == ["mixed/big5/not-reversible.txt",
                                      "mixed/big5/undecodable.txt", "mixed/undecided.txt"]
    assert "15 files" in manifest and "8 converted, 4 copied, 2 carried, 1 failed" in manifest
    counts = count_table(manifest)
    # Triage's encodings, whatever mapping read the files; the file that no
    # BIG5 encoding reads has none.
    assert counts["BIG5 · big5"] == "3" and counts["BIG5"] == "1" and counts["binary"] == "1"
    # From the files themselves: what triage says, no conversion's statuses.
    triage = read(os.path.join(pages, "triage.html"))
    assert rows(triage, "look") == ["mixed/undecided.txt"]
    assert count_table(triage) == counts
    # The same from corpus triage's JSON Lines.
    records = read(os.path.join(pages, "records.html"))
    assert count_table(records) == counts and rows(records, "look") == rows(triage, "look")


def test_the_page_of_a_plan_shows_each_group_with_what_changes_it(tmp_path):
    pytest.importorskip("matplotlib", reason="report needs Debian's python3-matplotlib")
    make_mixed(str(tmp_path / "mixed"))
    assert run(CORPUS + ["convert", "--dry-run", "--out", "out", "mixed"], tmp_path).returncode == 1
    done = run(CORPUS + ["report", "out/plan.jsonl", "-o", "plan.html"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = read(tmp_path / "plan.html")
    groups = {what: (count, fix) for what, count, fix in re.findall(
        r'<tr><td>([^<]*)</td><td class="n">([0-9,]+)</td><td>([^<]*)</td></tr>',
        text.split('<h2 id="plan">', 1)[1].split("</table>", 1)[0])}
    assert groups["will be converted: BIG5 with cp950"] == ("3", "")
    assert groups["will fail: BIG5 that cp950 does not decode (carried as they are)"] == \
        ("1", "--errors replace converts them")
    assert groups["will be carried as they are: binary"] == \
        ("1", "--skip-unconverted leaves them out")
    assert rows(text, "plan-folders") == ["mixed", "mixed/big5", "mixed/gb", "mixed/utf-16",
                                          "mixed/utf-8"]


def test_a_record_that_is_no_record_is_a_usage_error(tmp_path):
    (tmp_path / "bad.jsonl").write_text('{"path": "a"}\n[1, 2]\n')
    done = run(CORPUS + ["report", "bad.jsonl", "-o", "page.html"], tmp_path)
    assert done.returncode == 2
    assert done.stderr == b"corpus: bad.jsonl:2: not a record of files (a JSON object with a " \
        b"\"path\")\n"
    assert not (tmp_path / "page.html").exists()


def screenshot(page, shot, *selectors):
    done = subprocess.run([sys.executable, SCREENSHOT, page, shot,
                           *[f"--count={selector}" for selector in selectors]],
                          capture_output=True, timeout=TIMEOUT, check=False)
    if done.returncode == 77:
        pytest.skip(done.stderr.decode().strip())
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_the_browser_check_sees_what_goes_wrong_in_a_page(tmp_path):
    page = tmp_path / "broken.html"
    page.write_text('<!DOCTYPE html><html><body><img src="missing.png"><script>'
                    'console.error("from the page"); null.x;</script></body></html>')
    problems = screenshot(str(page), str(tmp_path / "shot.png"))["problems"]
    # The browser reports the failed load and the script's faults in either
    # order.
    assert len(problems) == 3
    assert "console.error: from the page" in problems
    assert any(problem.startswith("exception: TypeError") for problem in problems)
    assert any(problem.startswith("log error: Failed to load resource")
               and problem.endswith("missing.png") for problem in problems)


def test_chromium_renders_the_page_with_its_charts(pages):
    image = pytest.importorskip("PIL.Image", reason="the screenshot is read with python3-pil")
    shot = os.path.join(pages, "manifest.png")
    found = screenshot(os.path.join(pages, "manifest.html"), shot, "svg", "svg path",
                       "table tr", "figure")
    assert found["problems"] == []
    assert found["counts"]["svg"] == 2 and found["counts"]["figure"] == 2
    assert found["counts"]["svg path"] > 100 and found["counts"]["table tr"] > 10
    with image.open(shot) as picture:
        assert picture.size == (found["width"], found["height"]) and picture.size[1] > 1000
        colours = picture.convert("RGB").getcolors(1 << 24)
    pixels = {colour: count for count, colour in colours}
    total = sum(pixels.values())
    assert pixels.get((255, 255, 255), 0) < 0.95 * total  # not blank
    # The bars of BIG5 and GB, drawn in their colours.
    assert pixels.get((0x1f, 0x77, 0xb4), 0) > 500 and pixels.get((0xd6, 0x27, 0x28), 0) > 500


def test_the_guide_screenshot_is_made_by_its_script(tmp_path):
    pytest.importorskip("PIL.Image", reason="the screenshot is read with python3-pil")
    from PIL import Image

    script = os.path.join(os.path.dirname(SCREENSHOT), "guide_report.py")
    shot = tmp_path / "report.png"
    done = subprocess.run([sys.executable, script, str(shot)], capture_output=True,
                          timeout=TIMEOUT, check=False)
    if done.returncode == 77:
        pytest.skip(done.stderr.decode().strip())
    assert done.returncode == 0, done.stderr
    with Image.open(shot) as picture:
        assert picture.size[0] == 1000 and picture.size[1] > 1000
        assert len(picture.convert("RGB").getcolors(1 << 24)) > 100
