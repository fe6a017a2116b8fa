#!/usr/bin/env python3
"""Runs the example sessions of the README and the manual pages and compares
what each command prints with the lines the text shows after it.

An example session is
  - in Markdown, a fenced block opened by a line "```console" (indented or
    not; its lines lose that indentation), or "```console module" for one
    that runs the Python module (left out with --skip-module);
  - in a manual page, a block between .EX and .EE whose first line begins
    with "$ " (other .EX blocks are illustrations and are left alone); a
    comment line `.\" module` in it marks one that runs the Python module.
In a session, a line "$ command" is a command, a line "> more" right after
it continues the command on a new line, and every other line is a line the
command prints (standard output and standard error together).

Each session runs in a fresh scratch copy of the samples directory, with the
given program directories first on PATH, LC_ALL=C and the variables of
--env. Each command runs on
its own in bash, so only files carry over from one command to the next. A
command must end with status 0 (examples of failures show the status with
echo). The printed lines must match exactly, byte for byte, with one
allowance: a line may end in CR LF or in LF, since the programs end their
lines with CR LF and the text shows lines without the CR.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

COMMAND_TIMEOUT = 20


class Session:
    def __init__(self, path, line):
        self.path = path
        self.line = line
        self.steps = []  # [command text, [expected lines], line number]
        self.needs_module = False  # "```console module": runs the Python module


class DocError(Exception):
    pass


TROFF_NAMED = {
    "-": "-",
    "e": "\\",
    "&": "",
    " ": " ",
    "(aq": "'",
    "(dq": '"',
    "(ha": "^",
    "(ti": "~",
    "(ga": "`",
    "(rs": "\\",
    "fB": "",
    "fI": "",
    "fR": "",
    "fP": "",
}
TROFF_ESCAPE = re.compile(r"\\(\[u[0-9A-F]{4,5}\]|\([a-z]{2}|f[BIRP]|.)")


def troff_text(line, where):
    """The text a line of a no-fill block shows."""

    def replace(match):
        name = match.group(1)
        if name.startswith("[u"):
            return chr(int(name[2:-1], 16))
        if name in TROFF_NAMED:
            return TROFF_NAMED[name]
        raise DocError(f"{where}: escape \\{name} is not understood by this check")

    return TROFF_ESCAPE.sub(replace, line)


def parse_session_lines(path, first_line, lines):
    """The session of `lines`, pairs of line number and text."""
    session = Session(path, first_line)
    continuing = False
    for number, text in lines:
        if text.startswith("$ "):
            session.steps.append([text[2:], [], number])
            continuing = True
        elif text.startswith("> ") and continuing:
            session.steps[-1][0] += "\n" + text[2:]
        elif not session.steps:
            raise DocError(f"{path}:{number}: a session begins with a '$ ' command line")
        else:
            session.steps[-1][1].append(text)
            continuing = False
    if not session.steps:
        raise DocError(f"{path}:{first_line}: empty example session")
    return session


def blocks(path, text, opening, closing):
    """(line number of the opening line, match of it, [(line number, line)])
    for each block from a line that matches `opening` to the next line that
    `closing(match)` gives."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        match = re.fullmatch(opening, lines[i].rstrip())
        if match:
            start = i + 1
            end = closing(match)
            body = []
            i += 1
            while i < len(lines) and lines[i].rstrip() != end:
                body.append((i + 1, lines[i]))
                i += 1
            if i == len(lines):
                raise DocError(f"{path}:{start}: block without its closing line {end}")
            yield start, match, body
        i += 1


def markdown_sessions(path, text):
    sessions = []
    for start, match, body in blocks(path, text, r"( *)```console( module)?",
                                     lambda m: m.group(1) + "```"):
        indent = match.group(1)
        lines = []
        for number, line in body:
            if not line.startswith(indent) and line.strip():
                raise DocError(f"{path}:{number}: line less indented than its block")
            lines.append((number, line[len(indent):]))
        session = parse_session_lines(path, start, lines)
        session.needs_module = match.group(2) is not None
        sessions.append(session)
    return sessions


def troff_sessions(path, text):
    sessions = []
    for start, _, body in blocks(path, text, r"\.EX", lambda m: ".EE"):
        lines = []
        needs_module = False
        for number, line in body:
            if line.startswith('.\\"'):
                # The comment line `.\" module` marks a session that runs the module.
                needs_module |= line.strip() == '.\\" module'
                continue
            if line.startswith(".") or line.startswith("'"):
                raise DocError(f"{path}:{number}: request inside an example block")
            lines.append((number, troff_text(line, f"{path}:{number}")))
        if lines and lines[0][1].startswith("$ "):
            session = parse_session_lines(path, start, lines)
            session.needs_module = needs_module
            sessions.append(session)
    return sessions


def sessions_of(path):
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    if path.endswith(".md"):
        return markdown_sessions(path, text)
    return troff_sessions(path, text)


def printed_lines(output):
    """The lines of `output`, each without its LF or CR LF; None when the
    output does not end with a line end."""
    if not output:
        return []
    if not output.endswith(b"\n"):
        return None
    lines = output[:-1].split(b"\n")
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def shown(line):
    """A printed line as text, with control and invalid bytes escaped."""
    return repr(line.decode("utf-8", "backslashreplace"))[1:-1]


def run_session(session, samples, environment):
    failures = []
    with tempfile.TemporaryDirectory(prefix="docs-example-") as scratch:
        work = os.path.join(scratch, "samples")
        shutil.copytree(samples, work)
        environment = dict(environment, HOME=scratch)
        for command, expected, number in session.steps:
            where = f"{session.path}:{number}"
            try:
                done = subprocess.run(
                    ["bash", "-c", command],
                    cwd=work,
                    env=environment,
                    stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT,
                    timeout=COMMAND_TIMEOUT,
                )
            except subprocess.TimeoutExpired:
                failures.append(f"{where}: $ {command}\n  did not end within {COMMAND_TIMEOUT} s")
                break
            got = printed_lines(done.stdout)
            want = [line.encode("utf-8") for line in expected]
            problems = []
            if done.returncode != 0:
                problems.append(f"  ended with status {done.returncode}")
            if got is None:
                problems.append("  the output does not end with a line end")
            elif got != want:
                difference = difflib.unified_diff(
                    [shown(line) for line in want],
                    [shown(line) for line in got],
                    "documented",
                    "printed",
                    lineterm="",
                )
                problems.extend(f"  {line}" for line in difference)
            if problems:
                failures.append(f"{where}: $ {command}\n" + "\n".join(problems))
                break  # the later commands of the session build on this one
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", action="append", default=[], help="a directory of programs")
    parser.add_argument("--samples", required=True, help="the samples directory")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable for the sessions, such as the module's paths")
    parser.add_argument("--skip-module", action="store_true",
                        help="leave out the sessions that run the Python module")
    parser.add_argument("documents", nargs="+")
    arguments = parser.parse_args()

    search = [os.path.abspath(directory) for directory in arguments.bin]
    environment = {
        "PATH": os.pathsep.join(search + ["/usr/local/bin", "/usr/bin", "/bin"]),
        "LC_ALL": "C",
        "TZ": "UTC",
    }
    environment.update(item.split("=", 1) for item in arguments.env)
    samples = os.path.abspath(arguments.samples)

    failures = []
    for path in arguments.documents:
        try:
            sessions = sessions_of(path)
        except DocError as error:
            failures.append(str(error))
            continue
        if not sessions:
            failures.append(f"{path}: no example sessions found")
            continue
        commands = sum(len(session.steps) for session in sessions)
        print(f"{path}: {len(sessions)} sessions, {commands} commands", flush=True)
        for session in sessions:
            if session.needs_module and arguments.skip_module:
                print(f"{path}:{session.line}: left out, it runs the module", flush=True)
                continue
            failures.extend(run_session(session, samples, environment))

    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
