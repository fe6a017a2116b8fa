"""How a name, or any text of a message, is shown to a person: on the
terminal and in the report alike, as one line that no byte of it can turn
into a control of the terminal.

- a backslash is shown doubled, `\\\\`, so that every escape reads back;
- a tab, line feed and carriage return as `\\t`, `\\n`, `\\r`;
- any other C0 control and DEL as `\\xHH`, and so is each byte that is not
  part of valid UTF-8 (a name in BIG5 or GB: `\\xa4\\xa4`);
- any other character that is not printable (C1 controls, format
  characters such as the direction marks, the line and paragraph
  separators, spaces other than the blank, unassigned code points) as
  `\\uHHHH` or `\\UHHHHHHHH`;
- everything else as it is.

Names are bytes, or text as Python's file system encoding decodes them
(each byte that is not UTF-8 a surrogate, U+DC80 to U+DCFF)."""

_SHORT = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}


def escaped(text: str | bytes) -> str:
    """`text` (bytes, or str whose surrogates stand for bytes) as it is
    shown: see the module's docstring. (b5_table, which runs without the
    module, has the same function; a test holds the two to each other.)"""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    if text.isprintable() and "\\" not in text:
        return text
    shown = []
    for char in text:
        code = ord(char)
        if char in _SHORT:
            shown.append(_SHORT[char])
        elif code < 0x20 or code == 0x7F or 0xDC80 <= code <= 0xDCFF:
            shown.append(f"\\x{code & 0xFF:02x}")
        elif char.isprintable():
            shown.append(char)
        elif code <= 0xFFFF:
            shown.append(f"\\u{code:04x}")
        else:
            shown.append(f"\\U{code:08x}")
    return "".join(shown)
