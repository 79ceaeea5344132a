#!/usr/bin/env python3
"""Draws the paper page's pictures as 24-bit BMP files (magenta is clear):

  duplex_off.bmp, duplex_long.bmp, duplex_short.bmp  - one sheet, or two sheets turned over
                                                       along the long or the short edge
  logo.bmp, logo_new.bmp                             - the sheet logo in its two editions

Usage: draw-setup-pictures.py OUTDIR
"""
import struct
import sys
from pathlib import Path

MAGENTA = (255, 0, 255)
WHITE = (255, 255, 255)
GREY = (128, 128, 128)
DARK = (64, 64, 64)
BLUE = (0, 70, 160)
CYAN = (0, 160, 220)
PINK = (220, 0, 120)
YELLOW = (250, 210, 0)
BLACK = (0, 0, 0)


class Picture:
    def __init__(self, width, height, background=MAGENTA):
        self.width, self.height = width, height
        self.pixels = [[background] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1):
            self.put(x, y0, colour)
            self.put(x, y1 - 1, colour)
        for y in range(y0, y1):
            self.put(x0, y, colour)
            self.put(x1 - 1, y, colour)

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.put(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), colour)

    def save(self, path):
        row_bytes = (self.width * 3 + 3) & ~3
        data = bytearray()
        for y in range(self.height - 1, -1, -1):
            row = bytearray()
            for r, g, b in self.pixels[y]:
                row += bytes((b, g, r))
            row += b"\0" * (row_bytes - len(row))
            data += row
        header = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(data), 0, 0, 14 + len(header))
        Path(path).write_bytes(file_header + header + data)


def sheet(p, x, y, w, h, lines=True, shade=WHITE):
    """A sheet of paper with a folded corner and lines of print."""
    p.rect(x, y, x + w, y + h, shade)
    p.frame(x, y, x + w, y + h, DARK)
    for i in range(5):
        p.put(x + w - 1 - i, y + 4 - i, DARK)
    if lines:
        for ly in range(y + 4, y + h - 3, 3):
            p.line(x + 3, ly, x + w - 7 if ly < y + 7 else x + w - 4, ly, GREY)


def arrow(p, x0, y0, x1, y1, colour):
    p.line(x0, y0, x1, y1, colour)
    if x0 == x1:  # vertical
        d = 1 if y1 > y0 else -1
        for i in range(1, 4):
            p.line(x1 - i, y1 - d * i, x1 + i, y1 - d * i, colour)
    else:
        d = 1 if x1 > x0 else -1
        for i in range(1, 4):
            p.line(x1 - d * i, y1 - i, x1 - d * i, y1 + i, colour)


def duplex_pictures(out):
    w, h = 60, 33
    off = Picture(w, h)
    sheet(off, 21, 3, 19, 27)
    off.save(out / "duplex_off.bmp")

    # Long edge: the back page stands beside the front, turned over the long side.
    long_edge = Picture(w, h)
    sheet(long_edge, 8, 3, 19, 27)
    sheet(long_edge, 33, 3, 19, 27, shade=(230, 236, 245))
    arrow(long_edge, 23, 1, 37, 1, BLUE)
    long_edge.line(29, 3, 29, 30, BLUE)
    long_edge.save(out / "duplex_long.bmp")

    # Short edge: the back page is turned over the top edge, so its print stands upside down.
    short_edge = Picture(w, h)
    sheet(short_edge, 6, 3, 19, 27)
    back = Picture(19, 27)
    sheet(back, 0, 0, 19, 27, shade=(230, 236, 245))
    for y in range(27):
        for x in range(19):
            short_edge.put(35 + x, 3 + y, back.pixels[26 - y][18 - x])
    arrow(short_edge, 29, 28, 29, 6, BLUE)
    short_edge.line(26, 3, 32, 3, BLUE)
    short_edge.save(out / "duplex_short.bmp")


def logo(out, name, new):
    w, h = 150, 30
    p = Picture(w, h)
    # Four ink drops, the colours the printers print with.
    for i, colour in enumerate((CYAN, PINK, YELLOW, BLACK)):
        cx, cy, r = 12 + i * 14, 15, 6
        for y in range(-r - 3, r + 1):
            for x in range(-r, r + 1):
                inside = x * x + y * y <= r * r or (y < 0 and abs(x) * (r + 3) <= (y + r + 3) * r // 2 + 1)
                if inside:
                    p.put(cx + x, cy + y + 2, colour)
    # A sheet leaving the printer, in the new edition in colour.
    base = 66
    p.rect(base, 8, base + 72, 24, BLUE if new else DARK)
    p.rect(base + 6, 3, base + 66, 10, WHITE)
    p.frame(base + 6, 3, base + 66, 10, DARK)
    for x in range(base + 4, base + 68, 6):
        p.rect(x, 27, x + 3, 29, CYAN if new else GREY)
    p.rect(base + 56, 14, base + 64, 18, (0, 200, 80) if new else WHITE)
    p.save(out / name)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    duplex_pictures(out)
    logo(out, "logo.bmp", False)
    logo(out, "logo_new.bmp", True)


if __name__ == "__main__":
    main()
