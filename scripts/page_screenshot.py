#!/usr/bin/env python3
"""Loads an HTML file in headless Chromium and takes a screenshot of the
whole page; prints what the page did as JSON: the console's messages, the
exceptions and the log's errors (a resource that did not load), and the
number of each element named with --count.

    page_screenshot.py PAGE.html SHOT.png [--width PX] [--count SELECTOR]...
                       [--place SELECTOR]...

Chromium is `chromium` on PATH (Debian's package) or $CHROMIUM; where there
is none, the script says so and ends with 77. It runs with a new, empty
profile, no network of its own (no QUIC, no background requests, no
component updates, no sync), no GPU, and the sandbox off only for root,
whom Chromium refuses it. The page is driven through the DevTools protocol
on a pipe (--remote-debugging-pipe): nothing listens on a port."""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TIMEOUT = 60
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--remote-debugging-pipe"]


def chromium():
    return os.environ.get("CHROMIUM") or shutil.which("chromium")


class Browser:
    """A Chromium process and the DevTools protocol over its pipe: messages
    of JSON, each ended by a NUL byte."""

    def __init__(self, program, profile):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        flags = FLAGS + [f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        # Chromium reads the protocol on descriptor 3 and writes it on 4.
        self.process = subprocess.Popen(
            ["bash", "-c", f'exec "$@" 3<&{commands_read} 4>&{replies_write}', "bash", program,
             *flags, "about:blank"],
            pass_fds=(commands_read, replies_write), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            # Not the sanitizer run-time that a sanitized build's tests preload.
            env={name: value for name, value in os.environ.items() if name != "LD_PRELOAD"})
        os.close(commands_read)
        os.close(replies_write)
        self.buffer, self.number, self.events = b"", 0, []

    def _message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("Chromium did not answer in time")
            piece = os.read(self.replies, 1 << 16)
            if not piece:
                raise EOFError("Chromium ended")
            self.buffer += piece
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, **params):
        """The result of a command; the events that come before it are kept."""
        self.number += 1
        message = {"id": self.number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            reply = self._message(deadline)
            if reply.get("id") == self.number:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, method):
        deadline = time.monotonic() + TIMEOUT
        while not any(event.get("method") == method for event in self.events):
            self.events.append(self._message(deadline))

    def close(self):
        try:
            self.call("Browser.close")
        except (OSError, EOFError, RuntimeError, TimeoutError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)


def problems(events):
    """The console's messages, the exceptions and the log's warnings and
    errors among the protocol's events, as lines."""
    found = []
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            text = " ".join(str(argument.get("value", argument.get("description", "")))
                            for argument in params.get("args", []))
            found.append(f"console.{params.get('type')}: {text}")
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            found.append("exception: " + details.get("exception", {}).get(
                "description", details.get("text", "")))
        elif method == "Log.entryAdded" and params["entry"]["level"] in ("warning", "error"):
            entry = params["entry"]
            found.append(f"log {entry['level']}: {entry['text']} {entry.get('url', '')}".strip())
    return found


PLACE = """(() => {{ const found = document.querySelectorAll({});
  return Array.from(found, e => {{ const r = e.getBoundingClientRect();
    return [r.left + scrollX, r.top + scrollY, r.width, r.height]; }}); }})()"""


def screenshot(page, shot, width=1200, selectors=(), places=()):
    """Loads `page` and writes its screenshot to `shot`; what it found: the
    problems, the count of each of `selectors`, the boxes (left, top, width,
    height) of the elements of each of `places` in a window 800 pixels high,
    and the width of the page's content (wider than the window: it scrolls
    sideways)."""
    program = chromium()
    if not program:
        raise FileNotFoundError("no Chromium: install Debian's chromium, or set CHROMIUM")
    with tempfile.TemporaryDirectory(prefix="page-screenshot-") as profile:
        browser = Browser(program, profile)
        try:
            target = browser.call("Target.createTarget", url="about:blank")["targetId"]
            session = browser.call("Target.attachToTarget", targetId=target,
                                   flatten=True)["sessionId"]
            for domain in ("Page", "Runtime", "Log"):
                browser.call(f"{domain}.enable", session)
            browser.call("Emulation.setDeviceMetricsOverride", session, width=width, height=800,
                         deviceScaleFactor=1, mobile=False)
            browser.call("Page.navigate", session, url="file://" + os.path.abspath(page))
            browser.wait_for("Page.loadEventFired")
            boxes = {}
            for selector in places:
                boxes[selector] = browser.call(
                    "Runtime.evaluate", session, expression=PLACE.format(json.dumps(selector)),
                    returnByValue=True)["result"]["value"]
            metrics = browser.call("Page.getLayoutMetrics", session)["cssContentSize"]
            height = metrics["height"]
            browser.call("Emulation.setDeviceMetricsOverride", session, width=width,
                         height=int(height + 0.5), deviceScaleFactor=1, mobile=False)
            counts = {}
            for selector in selectors:
                counts[selector] = browser.call(
                    "Runtime.evaluate", session,
                    expression=f"document.querySelectorAll({json.dumps(selector)}).length",
                    returnByValue=True)["result"]["value"]
            data = browser.call("Page.captureScreenshot", session, format="png")["data"]
            with open(shot, "wb") as stream:
                stream.write(base64.b64decode(data))
            return {"problems": problems(browser.events), "counts": counts, "places": boxes,
                    "width": width, "height": int(height + 0.5),
                    "content_width": int(metrics["width"] + 0.5)}
        finally:
            browser.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("page")
    parser.add_argument("shot")
    parser.add_argument("--width", type=int, default=1200)
    parser.add_argument("--count", action="append", default=[], metavar="SELECTOR")
    parser.add_argument("--place", action="append", default=[], metavar="SELECTOR")
    options = parser.parse_args()
    try:
        found = screenshot(options.page, options.shot, options.width, options.count,
                           options.place)
    except FileNotFoundError as error:
        print(f"page_screenshot: {error}", file=sys.stderr)
        return SKIP
    json.dump(found, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
