#!/usr/bin/env python3
"""Draws the job options page's pictures as 24-bit BMPs, magenta where clear:
job_quality_20.bmp .. job_quality_23.bmp (a printed disc, coarser to finer screens) and
job_orientation_130.bmp .. job_orientation_133.bmp (a page with a letter: portrait, landscape
turned one way, landscape turned the other way, portrait upside down)."""
import struct

SIZE = 40
MAGENTA = (255, 0, 255)
WHITE = (255, 255, 255)
EDGE = (64, 64, 64)
INK = (0, 0, 0)
SHADE = (160, 160, 160)


def write_bmp(path, pixels):
    h = len(pixels)
    w = len(pixels[0])
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for (r, g, b) in pixels[y]:
            line += bytes((b, g, r))
        line += b"\0" * (row - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def canvas():
    return [[MAGENTA] * SIZE for _ in range(SIZE)]


def sheet(p, x0, y0, x1, y1):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            edge = x in (x0, x1) or y in (y0, y1)
            p[y][x] = EDGE if edge else WHITE
    # the shadow on the right and below
    for y in range(y0 + 2, y1 + 2):
        if x1 + 1 < SIZE:
            p[y][x1 + 1] = SHADE
    for x in range(x0 + 2, x1 + 2):
        if y1 + 1 < SIZE:
            p[y1 + 1][x] = SHADE


def quality(pitch):
    p = canvas()
    sheet(p, 5, 3, 32, 36)
    cx, cy, r = 18.5, 19.5, 10.5
    for y in range(4, 36):
        for x in range(6, 32):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x % pitch == 0 and y % pitch == 0:
                p[y][x] = INK
    return p


# The letter "A" of an upright page, as strokes on a 10 x 12 grid.
LETTER = [(1, 11), (2, 8), (3, 5), (4, 2), (5, 0), (6, 2), (7, 5), (8, 8), (9, 11),
          (3, 7), (4, 7), (5, 7), (6, 7), (7, 7)]


def letter_points():
    points = set()
    for (x, y) in LETTER:
        points.add((x, y))
    # join the strokes of the two legs
    for y in range(12):
        points.add((5 - (y * 4) // 11, y))
        points.add((5 + (y * 4) // 11, y))
    return points


def orientation(kind):
    p = canvas()
    landscape = kind in (131, 132)
    if landscape:
        sheet(p, 2, 8, 36, 31)
        ox, oy = 14, 13
    else:
        sheet(p, 8, 2, 31, 36)
        ox, oy = 14, 13
    for (x, y) in letter_points():
        # scale the 10 x 12 letter by 1 and turn it as the page turns
        if kind == 130:
            px, py = x, y
        elif kind == 133:
            px, py = 10 - x, 11 - y
        elif kind == 131:
            px, py = y, 10 - x
        else:
            px, py = 11 - y, x
        # strokes two dots wide across the letter's own width
        for d in (0, 1):
            X, Y = (ox + px + d, oy + py) if not landscape else (ox + px, oy + py + d)
            if 0 <= X < SIZE and 0 <= Y < SIZE:
                p[Y][X] = INK
    return p


if __name__ == "__main__":
    for bitmap, pitch in ((20, 4), (21, 3), (22, 2), (23, 1)):
        write_bmp("job_quality_%d.bmp" % bitmap, quality(pitch))
    for bitmap in (130, 131, 132, 133):
        write_bmp("job_orientation_%d.bmp" % bitmap, orientation(bitmap))
