#!/usr/bin/env python3
"""Draws the launcher's icon and writes res/launcher.ico.

A rounded square with a blue gradient and a white "Z" with an orange
download arrow under it, rendered with supersampling at every size the
window asks for. 16 to 128 px are stored as 32-bit DIBs, 256 px as PNG.
Standard library only; the output is deterministic, so rerunning it leaves
the committed file unchanged unless this script changes.
"""

import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)


def lerp(a, b, t):
    return a + (b - a) * t


def in_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_polygon(x, y, points):
    inside = False
    n = len(points)
    for i in range(n):
        x1, y1 = points[i]
        x2, y2 = points[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            if x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                inside = not inside
    return inside


# The letter, in unit coordinates (y grows downwards).
Z_TOP = [(0.24, 0.18), (0.76, 0.18), (0.76, 0.30), (0.24, 0.30)]
Z_DIAGONAL = [(0.60, 0.30), (0.76, 0.30), (0.40, 0.62), (0.24, 0.62)]
Z_BOTTOM = [(0.24, 0.62), (0.76, 0.62), (0.76, 0.72), (0.24, 0.72)]
ARROW = [(0.38, 0.76), (0.62, 0.76), (0.50, 0.88)]

BLUE_TOP = (44, 122, 235)
BLUE_BOTTOM = (14, 52, 138)
WHITE = (255, 255, 255)
ORANGE = (255, 152, 32)


def sample(x, y):
    """Colour and coverage (0 or 1) of one sample point."""
    if not in_rounded_square(x, y, 0.03, 0.19):
        return None
    if (in_polygon(x, y, Z_TOP) or in_polygon(x, y, Z_DIAGONAL)
            or in_polygon(x, y, Z_BOTTOM)):
        return WHITE
    if in_polygon(x, y, ARROW):
        return ORANGE
    t = (y - 0.03) / 0.94
    return tuple(lerp(a, b, t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM))


def render(size):
    """Rows top to bottom of (r, g, b, a) tuples, straight (not premultiplied) alpha."""
    grid = 4 if size <= 64 else 3
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = 0.0
            hits = 0
            for sy in range(grid):
                for sx in range(grid):
                    colour = sample((px + (sx + 0.5) / grid) / size,
                                    (py + (sy + 0.5) / grid) / size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        hits += 1
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = round(255 * hits / (grid * grid))
                row.append((round(r / hits), round(g / hits), round(b / hits), alpha))
        rows.append(row)
    return rows


def dib(size, rows):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):  # DIBs are stored bottom-up
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + mask


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type None
        for pixel in row:
            raw += bytes(pixel)
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9))
            + chunk(b'IEND', b''))


def build_ico():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else dib(size, rows)))
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 means 256 in an icon directory
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), 'launcher.ico')
    with open(target, 'wb') as f:
        f.write(build_ico())


if __name__ == '__main__':
    main()
