#!/usr/bin/env python3
"""Renders a headless dump of the player's screen as a PNG picture.

Usage: tools/screenshot.py SCREEN ATTRS PALETTE OUT.png [--font HEX] [--scale N]

SCREEN, ATTRS and PALETTE are the files the script commands `screen`, `attrs`
and `palette` write. Each cell is drawn as an 8x16 glyph of the font (GNU
Unifont's .hex form, /usr/share/unifont/unifont.hex by default) in the display
colours its attribute is mapped to. Blinking cells are drawn in their visible
phase. Needs only the Python standard library.
"""

import argparse
import struct
import sys
import zlib

ROWS, COLUMNS = 25, 80
CELL_W, CELL_H = 8, 16


def display_rgb(colour):
    """The RGB of an EGA/VGA display colour 0-63 (rgbRGB bits)."""
    def level(high_bit, low_bit):
        return 0xAA * ((colour >> high_bit) & 1) + 0x55 * ((colour >> low_bit) & 1)
    return (level(2, 5), level(1, 4), level(0, 3))


def load_font(path, wanted):
    """The 16 rows of 8 pixels of every wanted code point found in a .hex font."""
    glyphs = {}
    with open(path, encoding="ascii") as font:
        for line in font:
            code, _, bits = line.strip().partition(":")
            point = int(code, 16)
            if point not in wanted:
                continue
            if len(bits) == 32:
                rows = [int(bits[i:i + 2], 16) for i in range(0, 32, 2)]
            elif len(bits) == 64:
                # A wide glyph: keep every other column.
                rows = []
                for i in range(0, 64, 4):
                    wide = int(bits[i:i + 4], 16)
                    rows.append(sum(((wide >> (15 - 2 * k)) & 1) << (7 - k) for k in range(8)))
            else:
                continue
            glyphs[point] = rows
    return glyphs


def read_dumps(screen_path, attrs_path, palette_path):
    with open(screen_path, encoding="utf-8") as f:
        text = [line.rstrip("\n") for line in f][:ROWS]
    with open(attrs_path, encoding="ascii") as f:
        attrs = [line.strip() for line in f][:ROWS]
    with open(palette_path, encoding="ascii") as f:
        palette = [int(v) for v in f.read().split()]
    if len(text) != ROWS or len(attrs) != ROWS or len(palette) != 16:
        raise ValueError("expected 25 screen lines, 25 attribute lines and 16 palette values")
    for r in range(ROWS):
        if len(text[r]) != COLUMNS or len(attrs[r]) != 2 * COLUMNS:
            raise ValueError(f"row {r + 1} is not 80 cells wide")
    return text, [[int(a[2 * c:2 * c + 2], 16) for c in range(COLUMNS)] for a in attrs], palette


def render(text, attrs, palette, glyphs, scale):
    rgb = [display_rgb(c) for c in palette]
    width, height = COLUMNS * CELL_W * scale, ROWS * CELL_H * scale
    lines = []
    for r in range(ROWS):
        for y in range(CELL_H):
            line = bytearray()
            for c in range(COLUMNS):
                attr = attrs[r][c]
                fore, back = rgb[attr & 0x0F], rgb[(attr >> 4) & 0x07]
                bits = glyphs.get(ord(text[r][c]), [0] * CELL_H)[y]
                for x in range(CELL_W):
                    line += bytes(fore if (bits >> (7 - x)) & 1 else back) * scale
            for _ in range(scale):
                lines.append(bytes(line))
    return width, height, lines


def write_png(path, width, height, lines):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + line for line in lines)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description="Render a headless screen dump as a PNG.")
    parser.add_argument("screen")
    parser.add_argument("attrs")
    parser.add_argument("palette")
    parser.add_argument("out")
    parser.add_argument("--font", default="/usr/share/unifont/unifont.hex")
    parser.add_argument("--scale", type=int, default=1)
    args = parser.parse_args()
    try:
        text, attrs, palette = read_dumps(args.screen, args.attrs, args.palette)
        glyphs = load_font(args.font, {ord(ch) for row in text for ch in row})
    except (OSError, ValueError) as e:
        print(f"screenshot: {e}", file=sys.stderr)
        return 2
    write_png(args.out, *render(text, attrs, palette, glyphs, max(1, args.scale)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
