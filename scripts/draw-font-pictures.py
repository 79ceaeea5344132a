#!/usr/bin/env python3
"""Draws the font dialog's two pictures as 8-bit BMP files into outside/resources.

113: a letter sent as an outline (a smooth contour), 114: the same letter sent as a bitmap (a
coarse grid of dots). Magenta is transparent.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "outside", "resources")
PALETTE = [(255, 0, 255), (0, 0, 0), (40, 90, 200), (200, 210, 235)]
SIZE = 48


def write_bmp(name, pixels):
    palette = PALETTE + [(0, 0, 0)] * (256 - len(PALETTE))
    row = (SIZE + 3) & ~3
    image = bytearray()
    for y in range(SIZE - 1, -1, -1):
        image += bytes(pixels[y]) + bytes(row - SIZE)
    header_size = 14 + 40 + 256 * 4
    data = struct.pack('<2sIHHI', b'BM', header_size + len(image), 0, 0, header_size)
    data += struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE, 1, 8, 0, len(image), 2835, 2835, 256, 0)
    for r, g, b in palette:
        data += struct.pack('<BBBB', b, g, r, 0)
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data + image)


def inside_letter(x, y):
    """A capital A with a crossbar and a counter, in a 48 x 48 cell (top row 0)."""
    top, bottom = 5.0, 43.0
    if y < top or y > bottom:
        return False
    t = (y - top) / (bottom - top)
    half_outer = 3 + 17 * t
    half_inner = half_outer - 8
    dx = abs(x - 24)
    if dx > half_outer:
        return False
    if dx < half_inner and not (27 <= y <= 32):
        return False
    return True


def outline():
    px = [[0] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if inside_letter(x + 0.5, y + 0.5):
                edge = any(not inside_letter(x + 0.5 + dx, y + 0.5 + dy)
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                px[y][x] = 2 if edge else 3
    return px


def bitmap():
    px = [[0] * SIZE for _ in range(SIZE)]
    cell = 4
    for cy in range(0, SIZE, cell):
        for cx in range(0, SIZE, cell):
            on = inside_letter(cx + cell / 2, cy + cell / 2)
            for y in range(cy, cy + cell - 1):
                for x in range(cx, cx + cell - 1):
                    px[y][x] = 1 if on else 0
    return px


write_bmp("font_outline.bmp", outline())
write_bmp("font_bitmap.bmp", bitmap())
