#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24 or 32 bits a pixel) into a PNG picture.

Usage: tools/xwd_to_png.py IN.xwd OUT.png
Needs only the Python standard library.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screenshot import write_png  # noqa: E402


def level(value, mask):
    if mask == 0:
        return 0
    shift = (mask & -mask).bit_length() - 1
    return (value & mask) >> shift & 0xFF


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, pixmap_format, width, height = header[0], header[2], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red, green, blue, colours = header[14], header[15], header[16], header[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"{path}: not a 24 or 32-bit ZPixmap dump")
    start = header_size + colours * 12
    size = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    lines = []
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * size]
        line = bytearray()
        for x in range(width):
            v = int.from_bytes(row[x * size:(x + 1) * size], order)
            line += bytes((level(v, red), level(v, green), level(v, blue)))
        lines.append(bytes(line))
    return width, height, lines


def main():
    if len(sys.argv) != 3:
        print("usage: tools/xwd_to_png.py IN.xwd OUT.png", file=sys.stderr)
        return 2
    try:
        write_png(sys.argv[2], *read_xwd(sys.argv[1]))
    except (OSError, ValueError) as e:
        print(f"xwd_to_png: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
