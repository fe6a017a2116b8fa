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


def groups(text):
    """{group: (count, [the files listed])} of the files that need a look."""
    found = {}
    for count, name, table in re.findall(
            r'<details class="group"><summary><span class="count">([0-9,]+)</span>([^<]*)'
            r"</summary>(.*?)</details>", text, flags=re.S):
        files = [html.unescape(cell) for cell in
                 re.findall(r'<tr><td class="path">([^<]*)</td>', table)]
        found[html.unescape(name)] = (int(count.replace(",", "")), files)
    return found


def looked_at(text):
    """The files that need a look, in every group."""
    return sorted(name for _, files in groups(text).values() for name in files)


def count_table(text):
    """{family · encoding: files} of the table of counts."""
    counts = text.split('<h2 id="counts">', 1)[1].split("</table>", 1)[0]
    return {html.unescape(name): count for name, count in
            re.findall(r'<tr><td>([^<]*)</td><td class="n">([0-9,]+)</td>', counts)}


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


def test_the_page_groups_the_files_that_need_a_look(pages):
    manifest = read(os.path.join(pages, "manifest.html"))
    assert groups(manifest) == {
        "failed: not converted: not cp950 at byte N (BIG5, mostly-valid; --errors replace "
        "converts it); carried as it is": (1, ["mixed/big5/undecodable.txt"]),
        "not reversible: BIG5 · big5": (1, ["mixed/big5/not-reversible.txt"]),
        "undecided: ambiguous": (1, ["mixed/undecided.txt"])}
    # What needs a look comes before what is in the folder.
    assert manifest.index('id="look"') < manifest.index('id="counts"')
    assert "15 files, " in manifest and "8 converted, 4 copied, 2 carried, 1 failed" in manifest
    counts = count_table(manifest)
    # The file that failed is apart from its family.
    assert counts["BIG5 · big5"] == "3" and counts["failed"] == "1" and counts["binary"] == "1"
    # From the files themselves: what triage says, no conversion's statuses;
    # the file that no BIG5 encoding reads has none.
    triage = read(os.path.join(pages, "triage.html"))
    assert looked_at(triage) == ["mixed/undecided.txt"]
    counts["BIG5"] = counts.pop("failed")
    assert count_table(triage) == counts
    # The same from corpus triage's JSON Lines.
    records = read(os.path.join(pages, "records.html"))
    assert count_table(records) == counts and groups(records) == groups(triage)


def folder_rows(text):
    """The cells of each row of the folder view, as text."""
    folders = text.split('<h2 id="folders">', 1)[1].split("</table>", 1)[0]
    return [[html.unescape(re.sub(r"<[^>]+>", "", cell)).replace("\xa0", " ") for cell in
             re.findall(r"<td[^>]*>(.*?)</td>", row)]
            for row in re.findall(r"<tr>(<td.*?)</tr>", folders)]


def test_the_page_shows_sizes_folders_and_the_double_byte_scores(pages):
    from double_byte.corpus import report_page

    manifest = read(os.path.join(pages, "manifest.html"))
    # Sizes in units, the bytes on hover.
    assert re.search(r'<span title="[0-9,]+ bytes">[0-9.]+ KiB</span>', manifest)
    rows = folder_rows(manifest)
    assert [row[0] for row in rows] == ["mixed/", "  mixed/big5/", "  mixed/gb/",
                                        "  mixed/utf-16/", "  mixed/utf-8/"]
    # folder, files, size, families, converted, copied, carried, failed
    assert rows[0][1] == "15" and rows[0][4:] == ["8", "4", "2", "1"]
    assert rows[1][1] == "4" and rows[1][3] == "BIG5 4" and rows[1][4:] == ["3", "0", "0", "1"]
    # The scatter holds only double-byte files: no binary, no UTF.
    with open(os.path.join(pages, "out", "manifest.jsonl"), encoding="utf-8") as stream:
        records = [json.loads(line) for line in stream]
    plotted = report_page.on_scatter(records)
    assert {record["family"] for record in plotted} == {"BIG5", "GB", "undecided"}
    assert [record["path"] for record in plotted if report_page.borderline(record)] == \
        ["mixed/undecided.txt"]
    assert '<p id="borderline">1 borderline:</p>' in manifest


def test_names_on_the_page_are_escaped_as_on_the_terminal(tmp_path):
    from double_byte.corpus import report_page

    records = [{"path": os.fsdecode(b"in/esc\x1b[2J-\xa4\xa4.txt"), "family": "binary",
                "status": "failed", "detail": "cut\nshort"}]
    text = report_page.page(records, "Hostile\r\x1b[2J")
    assert "\x1b" not in text and "\r" not in text.replace("\r\n", "")
    assert "in/esc\\x1b[2J-\\xa4\\xa4.txt" in text and "cut\\nshort" in text
    assert "<h1>Hostile\\r\\x1b[2J</h1>" in text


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
    assert [row[0].strip() for row in folder_rows(text)] == [
        "mixed/", "mixed/big5/", "mixed/gb/", "mixed/utf-16/", "mixed/utf-8/"]


def test_a_record_that_is_no_record_is_a_usage_error(tmp_path):
    (tmp_path / "bad.jsonl").write_text('{"path": "a"}\n[1, 2]\n')
    done = run(CORPUS + ["report", "bad.jsonl", "-o", "page.html"], tmp_path)
    assert done.returncode == 2
    assert done.stderr == b"corpus: bad.jsonl:2: not a record of files (a JSON object with a " \
        b"\"path\")\n"
    assert not (tmp_path / "page.html").exists()


def screenshot(page, shot, *selectors, width=1200, places=()):
    done = subprocess.run([sys.executable, SCREENSHOT, page, shot, f"--width={width}",
                           *[f"--count={selector}" for selector in selectors],
                           *[f"--place={selector}" for selector in places]],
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


def test_a_page_of_2500_failures_shows_its_groups_on_the_first_screen(tmp_path):
    """Thousands of files that failed alike make one group with its count,
    on the first screen of a window 1000 by 800 pixels; every page reads
    from 800 pixels wide without scrolling sideways."""
    pytest.importorskip("matplotlib", reason="report needs Debian's python3-matplotlib")
    lines = []
    for number in range(3000):
        failed = number < 2500
        lines.append(json.dumps({
            "path": f"corpus/d{number % 40:02d}/{number:04d}-天氣.txt", "family": "BIG5",
            "encoding": None if failed else "big5", "reason": "mostly-valid" if failed else
            "profile-agrees", "status": "failed" if failed else "converted",
            "bytes_in": 40_000 + number, "pairs": 100, "big5_score": 0.9, "gb_score": 0.3,
            "first_bad_offset": number if failed else None,
            "detail": f"not converted: not cp950 at byte {number} (BIG5, mostly-valid; "
                      "--errors replace converts it)" if failed else None}))
    lines += [json.dumps({"path": "corpus/undecided.bin", "family": "undecided",
                          "reason": "ambiguous", "status": "skipped", "bytes_in": 10})]
    (tmp_path / "manifest.jsonl").write_text("\n".join(lines) + "\n")
    done = run(CORPUS + ["report", "manifest.jsonl", "-o", "page.html"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = read(str(tmp_path / "page.html"))
    assert {name: count for name, (count, _) in groups(text).items()} == {
        "failed: not converted: not cp950 at byte N (BIG5, mostly-valid; --errors replace "
        "converts it)": 2500, "undecided: ambiguous": 1}
    assert "And 2,000 more: every file is in the manifest." in text
    found = screenshot(str(tmp_path / "page.html"), str(tmp_path / "shot.png"), width=1000,
                       places=["#look", "details.group > summary"])
    assert found["problems"] == []
    summaries = found["places"]["details.group > summary"]
    assert len(summaries) == 2 and all(top + height < 800 for _, top, _, height in summaries)
    assert found["content_width"] <= 1000


def test_the_page_reads_from_800_pixels_wide(pages):
    found = screenshot(os.path.join(pages, "manifest.html"), os.path.join(pages, "narrow.png"),
                       "svg", width=800, places=["table", "svg"])
    assert found["problems"] == [] and found["counts"]["svg"] == 2
    assert found["content_width"] <= 800
    assert all(left + width <= 800 for boxes in found["places"].values()
               for left, _, width, _ in boxes)


def test_a_table_run_shows_its_table_and_what_it_replaced(tmp_path):
    pytest.importorskip("matplotlib", reason="report needs Debian's python3-matplotlib")
    make_mixed(str(tmp_path / "mixed"))
    table = os.path.join(os.environ["DBT_SAMPLES"], "b5_stand.txt")
    done = run(CORPUS + ["convert", "--table", table, "--out", "out", "mixed/big5"], tmp_path)
    assert done.returncode == 1  # the undecodable file
    done = run(CORPUS + ["report", "out/manifest.jsonl", "-o", "page.html"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = read(str(tmp_path / "page.html"))
    section = text.split('<h2 id="table">', 1)[1]
    assert re.search(r"3 BIG5 files normalized with the table \(sha256 [0-9a-f]{64}\) before "
                     r"they were decoded: 6 variants replaced, in 1 file\.", section)
    assert "<td class=\"path\">mixed/big5/variants.txt</td><td class=\"n\">6</td>" in section


def test_a_chart_of_thousands_of_families_keeps_the_largest_and_groups_the_rest(tmp_path):
    """3,000 families and encodings (a hand-made manifest): the chart shows
    the largest and one bar of the others, at a height a page can hold; the
    table beside it lists them all."""
    pytest.importorskip("matplotlib", reason="report needs Debian's python3-matplotlib")
    lines = [json.dumps({"path": f"corpus/{number}.txt", "family": f"family-{number:04d}",
                         "encoding": "x", "status": "carried", "bytes_in": 10 + number})
             for number in range(3000)]
    (tmp_path / "manifest.jsonl").write_text("\n".join(lines) + "\n")
    done = run(CORPUS + ["report", "manifest.jsonl", "-o", "page.html"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = read(str(tmp_path / "page.html"))
    chart = text.split('<figure id="counts-chart">', 1)[1].split("</figure>", 1)[0]
    height = float(re.search(r'<svg[^>]* height="([0-9.]+)pt"', chart).group(1))
    assert height < 1000, height
    assert "others (2,977)" in chart
    assert len(count_table(text)) == 3000
