"""How names are shown to a person (messages and the report): every byte
that could drive a terminal escaped, undecodable bytes as \\xHH, one line
whatever the name holds; and b5_table's copies of the command's functions
(it runs without the module) the same as the command's."""

import ast
import os
import re

import pytest

from double_byte.corpus.escaping import escaped

CASES = [
    # name as bytes, as shown
    (b"plain.txt", "plain.txt"),
    ("中文/檔案.txt".encode(), "中文/檔案.txt"),
    (b"esc\x1b[2J", "esc\\x1b[2J"),
    (b"line\nbreak\rtab\t", "line\\nbreak\\rtab\\t"),
    (b"back\\slash", "back\\\\slash"),
    (b"nul\x00del\x7f", "nul\\x00del\\x7f"),
    (b"big5-\xa4\xa4\xa4\xe5", "big5-\\xa4\\xa4\\xa4\\xe5"),  # 中文 in BIG5: not UTF-8
    ("c1-\x9b-csi".encode(), "c1-\\u009b-csi"),  # UTF-8 of U+009B, not the byte 0x9b
    (b"c1-\x9b-byte", "c1-\\x9b-byte"),
    ("rlo-\u202e-fdp.exe".encode(), "rlo-\\u202e-fdp.exe"),
    ("sep-\u2028-nbsp\u00a0".encode(), "sep-\\u2028-nbsp\\u00a0"),
    ("emoji-😀".encode(), "emoji-😀"),
]


ESCAPE = re.compile(r"\\(\\|t|n|r|x[0-9a-f]{2}|u[0-9a-f]{4}|U[0-9a-f]{8})")
SHORT = {"\\": b"\\", "t": b"\t", "n": b"\n", "r": b"\r"}


def unescaped(shown):
    """The bytes that `shown` stands for."""
    parts, at = [], 0
    for match in ESCAPE.finditer(shown):
        parts.append(shown[at:match.start()].encode())
        code = match.group(1)
        parts.append(SHORT.get(code) or (bytes([int(code[1:], 16)]) if code[0] == "x"
                                         else chr(int(code[1:], 16)).encode()))
        at = match.end()
    return b"".join(parts) + shown[at:].encode()


@pytest.mark.parametrize("name, shown", CASES)
def test_a_name_is_shown_escaped_and_reads_back(name, shown):
    assert escaped(name) == shown
    assert escaped(os.fsdecode(name)) == shown  # as Python's names decode
    assert shown.isprintable()
    assert unescaped(shown) == name  # nothing is lost


B5_TABLE = os.path.join(os.path.dirname(__file__), "..", "..", "programs", "b5_table",
                        "b5_table.py")


def definitions(path, *names):
    """The definitions of `names` in the module at `path`, as text to
    compare: docstrings and annotations aside."""
    with open(path, encoding="utf-8") as stream:
        tree = ast.parse(stream.read())
    found = []
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and node.name in names:
            node.returns = None
            for argument in node.args.args:
                argument.annotation = None
            if isinstance(node.body[0], ast.Expr) and isinstance(node.body[0].value, ast.Constant):
                node.body = node.body[1:]
            found.append(ast.dump(node))
        elif isinstance(node, ast.Assign) and getattr(node.targets[0], "id", None) in names:
            found.append(ast.dump(node))
    assert len(found) == len(names), names
    return found


@pytest.mark.parametrize("module, names", [("escaping", ("_SHORT", "escaped")),
                                           ("streams", ("reopen_closed_descriptors",))])
def test_b5_table_has_the_commands_own_functions(module, names):
    import importlib

    command = importlib.import_module(f"double_byte.corpus.{module}").__file__
    assert definitions(B5_TABLE, *names) == definitions(command, *names)
