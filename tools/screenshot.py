#!/usr/bin/env python3
"""Renders a headless dump of the player's screen as a PNG picture.

Usage: tools/screenshot.py SCREEN ATTRS PALETTE OUT.png [--font HEX] [--psf FONT]
                           [--scale N | --window WxH] [--blink shown|hidden]

SCREEN, ATTRS and PALETTE are the files the script commands `screen`, `attrs`
and `palette` write. Each cell is drawn as an 8x16 glyph of the font (GNU
Unifont's .hex form, /usr/share/unifont/unifont.hex by default) in the display
colours its attribute is mapped to. Blinking cells are drawn in their visible
phase, or with --blink hidden as the VGA shows them in the other phase (the
background alone). Needs only the Python standard library.

With --psf the glyphs come as `zemotra --window` draws them: from that console
font (PSF1 or PSF2, gzip'd or not) where its Unicode table has the character,
from the .hex font where it has not, and as an empty box where neither has it.
With --window the page is drawn as the window shows it in a window of that
size: scaled by the largest whole number that fits, centred on black.
An OUT ending in .ppm is written as a binary PPM instead of a PNG.
"""

import argparse
import gzip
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


# Code page 437 as the screen shows it: codes 1-31 and 127 as their PC pictures.
_PICTURES = [0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
             0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
             0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]
CP437 = {}
for _code in range(255, -1, -1):
    _point = _PICTURES[_code] if _code < 32 else 0x2302 if _code == 127 else ord(bytes([_code]).decode("cp437"))
    CP437[_point] = _code  # the lowest code of a point (0 and 32 are both blanks)

# What a character no font has is drawn as (the window draws the same box).
MISSING_GLYPH = [0x00, 0x00, 0x7E] + [0x42] * 10 + [0x7E, 0x00, 0x00]


def load_psf(path):
    """An 8x16 PSF font: its glyphs and the first glyph its table gives each code point (None without a table)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        start = 4
        has_table = mode & 6
    elif data[:4] == b"\x72\xb5\x4a\x86":
        start, flags, count, size, height, width = struct.unpack("<6I", data[8:32])
        if width != CELL_W or size != CELL_H:
            raise ValueError(f"{path}: its glyphs are not 8x16")
        has_table = flags & 1
    else:
        raise ValueError(f"{path} is no PSF font")
    if height != CELL_H:
        raise ValueError(f"{path}: its glyphs are not 8x16")
    end = start + count * CELL_H
    if len(data) < end:
        raise ValueError(f"{path}: its glyphs are cut short")
    glyphs = [list(data[start + g * CELL_H:start + (g + 1) * CELL_H]) for g in range(count)]
    if not has_table:
        return glyphs, None
    table, glyph, in_sequences = {}, 0, False
    if data[:2] == b"\x36\x04":
        for i in range(end, len(data) - 1, 2):
            if glyph >= count:
                break
            u = data[i] | data[i + 1] << 8
            if u == 0xFFFF:
                glyph, in_sequences = glyph + 1, False
            elif u == 0xFFFE:
                in_sequences = True
            elif not in_sequences:
                table.setdefault(u, glyph)
    else:
        i = end
        while i < len(data) and glyph < count:
            b = data[i]
            if b == 0xFF:
                glyph, in_sequences, i = glyph + 1, False, i + 1
                continue
            if b == 0xFE:
                in_sequences, i = True, i + 1
                continue
            n = 1 if b < 0x80 else 2 if 0xC2 <= b <= 0xDF else 3 if 0xE0 <= b <= 0xEF else 4 if 0xF0 <= b <= 0xF4 else 0
            try:
                point = ord(data[i:i + n].decode("utf-8")) if n else None
            except (UnicodeDecodeError, TypeError):
                point = None
            if point is None:
                i += 1
                continue
            if not in_sequences:
                table.setdefault(point, glyph)
            i += n
    return glyphs, table


def psf_glyphs(psf_path, hex_path, wanted):
    """The glyph of every wanted code point as the window takes it: the console font, then the .hex font, then a box."""
    glyphs, table = load_psf(psf_path)
    found = {}
    if table is None:
        # A font without a table is in code page 437 order.
        for point in wanted:
            code = CP437.get(point)
            if code is not None and code < len(glyphs):
                found[point] = glyphs[code]
    else:
        for point in wanted:
            if point in table:
                found[point] = glyphs[table[point]]
    rest = wanted - set(found)
    if rest and hex_path:
        try:
            found.update(load_font(hex_path, rest))
        except OSError:
            pass
    for point in wanted - set(found):
        found[point] = MISSING_GLYPH
    return found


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


def render(text, attrs, palette, glyphs, scale, blink_shown=True):
    rgb = [display_rgb(c) for c in palette]
    width, height = COLUMNS * CELL_W * scale, ROWS * CELL_H * scale
    lines = []
    for r in range(ROWS):
        for y in range(CELL_H):
            line = bytearray()
            for c in range(COLUMNS):
                attr = attrs[r][c]
                fore, back = rgb[attr & 0x0F], rgb[(attr >> 4) & 0x07]
                if attr & 0x80 and not blink_shown:
                    fore = back
                bits = glyphs.get(ord(text[r][c]), [0] * CELL_H)[y]
                for x in range(CELL_W):
                    line += bytes(fore if (bits >> (7 - x)) & 1 else back) * scale
            for _ in range(scale):
                lines.append(bytes(line))
    return width, height, lines


def in_window(page, window_width, window_height):
    """The page as the window shows it: its largest whole scale that fits, centred on black."""
    page_width, page_height, lines = page
    left = max(0, (window_width - page_width) // 2)
    top = max(0, (window_height - page_height) // 2)
    black = bytes(3 * window_width)
    out = []
    for y in range(window_height):
        if top <= y < top + page_height:
            line = black[:3 * left] + lines[y - top]
            out.append((line + black)[:3 * window_width])
        else:
            out.append(black)
    return window_width, window_height, out


def window_scale(window_width, window_height):
    return max(1, min(window_width // (COLUMNS * CELL_W), window_height // (ROWS * CELL_H)))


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


def write_ppm(path, width, height, lines):
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height))
        for line in lines:
            out.write(line)


def main():
    parser = argparse.ArgumentParser(description="Render a headless screen dump as a PNG.")
    parser.add_argument("screen")
    parser.add_argument("attrs")
    parser.add_argument("palette")
    parser.add_argument("out")
    parser.add_argument("--font", default="/usr/share/unifont/unifont.hex")
    parser.add_argument("--psf", help="a console font (PSF) to take glyphs from before the .hex font")
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--window", help="WIDTHxHEIGHT: the page as a window of that size shows it")
    parser.add_argument("--blink", choices=["shown", "hidden"], default="shown")
    args = parser.parse_args()
    try:
        text, attrs, palette = read_dumps(args.screen, args.attrs, args.palette)
        wanted = {ord(ch) for row in text for ch in row}
        glyphs = psf_glyphs(args.psf, args.font, wanted) if args.psf else load_font(args.font, wanted)
        window = None
        if args.window:
            w, _, h = args.window.partition("x")
            window = (int(w), int(h))
            if window[0] <= 0 or window[1] <= 0:
                raise ValueError("--window needs WIDTHxHEIGHT")
    except (OSError, ValueError) as e:
        print(f"screenshot: {e}", file=sys.stderr)
        return 2
    scale = window_scale(*window) if window else max(1, args.scale)
    picture = render(text, attrs, palette, glyphs, scale, args.blink == "shown")
    if window:
        picture = in_window(picture, *window)
    (write_ppm if args.out.endswith(".ppm") else write_png)(args.out, *picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
