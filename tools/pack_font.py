#!/usr/bin/env python3
"""Packs the console font at build time: the glyphs of kernel/console_font.txt
(the characters 0x20 to 0x7F, each a line with its code and 8 rows of 8
'#' or '.') become the 2,048-byte table that the console's glyph writer
reads: row r of character c at r x 256 + (c xor 1), bit 7 the leftmost
pixel; the 160 characters outside 0x20 to 0x7F stay blank.

    tools/pack_font.py SOURCE OUTPUT.cpp
"""

import os
import sys

FIRST, LAST, ROWS = 0x20, 0x7F, 8


def fail(path, line, why):
    sys.exit(f"{path}:{line}: {why}")


def read_glyphs(path):
    glyphs = {}
    lines = open(path, encoding="ascii").read().split("\n")
    i = 0
    while i < len(lines):
        text = lines[i].strip()
        if not text or text.startswith("//"):
            i += 1
            continue
        head = text.split()[0]
        try:
            code = int(head, 16)
        except ValueError:
            fail(path, i + 1, f"a glyph starts with its character code, not {head!r}")
        if not FIRST <= code <= LAST:
            fail(path, i + 1, f"character 0x{code:02X} is outside 0x20 to 0x7F")
        if code in glyphs:
            fail(path, i + 1, f"character 0x{code:02X} is given twice")
        rows = []
        for r in range(ROWS):
            at = i + 1 + r
            row = lines[at].strip() if at < len(lines) else ""
            if len(row) != 8 or set(row) - {"#", "."}:
                fail(path, at + 1, f"row {r} of 0x{code:02X} must be 8 of '#' and '.'")
            rows.append(sum(0x80 >> x for x, ch in enumerate(row) if ch == "#"))
        glyphs[code] = rows
        i += 1 + ROWS
    missing = [c for c in range(FIRST, LAST + 1) if c not in glyphs]
    if missing:
        fail(path, len(lines), "no glyph for " + ", ".join(f"0x{c:02X}" for c in missing))
    return glyphs


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    glyphs = read_glyphs(sys.argv[1])
    table = bytearray(ROWS * 256)
    for c, rows in glyphs.items():
        for r, bits in enumerate(rows):
            table[r * 256 + (c ^ 1)] = bits
    body = ",\n".join(
        "    " + ", ".join(f"0x{b:02X}" for b in table[at : at + 16]) for at in range(0, len(table), 16)
    )
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[2])), exist_ok=True)
    with open(sys.argv[2], "w", encoding="ascii") as out:
        out.write("// Written by tools/pack_font.py from kernel/console_font.txt.\n")
        out.write('#include "kernel/font.h"\n\n')
        out.write("namespace orvane {\n\n")
        out.write("const std::array<std::uint8_t, kConsoleFontBytes> kConsoleFont = {{\n")
        out.write(body + "\n}};\n\n}  // namespace orvane\n")


if __name__ == "__main__":
    main()
