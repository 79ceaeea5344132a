#!/usr/bin/env python3
"""Draws the layout preview's page pictures 340-379 as 8-bit BMP files into OUTDIR/layout/ and
lists them in OUTDIR/layout_pictures.rci: one solid colour each, so that a stretched picture is
known by its colour.

340 + k is the first page of picture kind k in colour, +10 the same in monochrome (a grey),
+20 every other page. Even kinds are upright pages, odd kinds lying ones.

Usage: draw-layout-pictures.py OUTDIR (outside/resources)
"""
import os
import struct
import sys

# First-page colours of the ten kinds (R, G, B); other pages take a lighter mix with white.
FIRST = [
    (0x20, 0x60, 0xC0), (0xC0, 0x40, 0x20), (0x30, 0xA0, 0x50), (0xA0, 0x30, 0x90), (0xD0, 0x90, 0x10),
    (0x10, 0x90, 0xA0), (0x60, 0x40, 0xB0), (0xB0, 0x60, 0x50), (0x50, 0x70, 0x20), (0x90, 0x20, 0x40),
]


def colour(picture):
    k, mono, other = picture % 10, (picture - 340) // 10 % 2, (picture - 340) >= 20
    r, g, b = FIRST[k]
    if mono:
        r = g = b = (r * 30 + g * 59 + b * 11) // 100
    if other:
        r, g, b = ((c + 0xFF) // 2 for c in (r, g, b))
    return r, g, b


def bmp(width, height, rgb):
    # An 8-bit bitmap with a one-entry colour table; every pixel is entry 0.
    stride = (width + 3) // 4 * 4
    pixels = bytes(stride * height)
    table = bytes((rgb[2], rgb[1], rgb[0], 0))
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 1, 1)
    offset = 14 + len(info) + len(table)
    head = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    return head + info + table + pixels


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'outside/resources'
    os.makedirs(os.path.join(out, 'layout'), exist_ok=True)
    lines = ['// Pictures of the layout preview: 340 + kind (+10 monochrome, +20 pages after the first),',
             '// written by scripts/draw-layout-pictures.py.']
    for picture in range(340, 380):
        upright = picture % 2 == 0
        w, h = (20, 28) if upright else (28, 20)
        name = 'layout/page_%d.bmp' % picture
        with open(os.path.join(out, name), 'wb') as f:
            f.write(bmp(w, h, colour(picture)))
        lines.append('%d BITMAP "%s"' % (picture, name))
    with open(os.path.join(out, 'layout_pictures.rci'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
