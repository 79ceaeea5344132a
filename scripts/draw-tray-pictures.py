#!/usr/bin/env python3
"""Draws the paper page's printer pictures from the tray polygons of ui/controls/tray_regions.cpp.

Each picture is an 8-bit bitmap: magenta where it is clear, a printer body under every region
any model places on the picture, and the regions of the picture's own model drawn as trays with
their outlines. Writes outside/resources/tray_<id>.bmp and tray_pictures.rci; run it again
whenever the polygon table changes.

    python3 scripts/draw-tray-pictures.py [source root]
"""
import os
import re
import struct
import sys

WIDTH, HEIGHT = 136, 136

# The colour table; index 0 is the clear colour.
PALETTE = [
    (255, 0, 255),    # 0 clear
    (0, 0, 0),        # 1 outline
    (192, 192, 192),  # 2 body
    (128, 128, 128),  # 3 body edge
    (160, 160, 164),  # 4 tray
    (255, 255, 255),  # 5 paper, feeder
    (96, 96, 96),     # 6 darker body of the second picture set
    (166, 202, 240),  # 7 large-capacity feeder
]
CLEAR, OUTLINE, BODY, EDGE, TRAY, PAPER, DARK_BODY, LARGE = range(8)


def parse(source):
    points = {}
    for name, body in re.findall(r"constexpr POINT (k\w+)\[\] = \{(.*?)\};", source, re.S):
        points[name] = [(int(x), int(y)) for x, y in re.findall(r"\{(-?\d+), (-?\d+)\}", body)]
    sets = {}
    for name, body in re.findall(r"constexpr TrayPolygon (k\w+)\[\] = \{(.*?)\};", source, re.S):
        members = []
        for item in body.split(","):
            item = item.strip()
            m = re.match(r"POLY\((k\w+)\)", item)
            members.append(m.group(1) if m else "kEmpty")
        sets[name] = members
    rows = []
    table = re.search(r"constexpr ModelRow kRows\[\] = \{(.*?)\n\};", source, re.S).group(1)
    for model, choices in re.findall(r"\{(\d+), \{(.*?)\}\}", table):
        rows.append((int(model), re.findall(r"CHOICE\((\d+), (k\w+)\)", choices)))
    other = re.search(r"constexpr ModelRow kOther = \{0, \{(.*?)\}\};", source, re.S).group(1)
    rows.append((0, re.findall(r"CHOICE\((\d+), (k\w+)\)", other)))
    return points, sets, rows


def fill_polygon(pixels, poly, colour):
    """Even-odd fill, a pixel in when its centre is inside."""
    n = len(poly)
    for y in range(HEIGHT):
        cy = y + 0.5
        xs = []
        for i in range(n):
            (x0, y0), (x1, y1) = poly[i], poly[(i + 1) % n]
            if (y0 <= cy) != (y1 <= cy):
                xs.append(x0 + (cy - y0) * (x1 - x0) / (y1 - y0))
        xs.sort()
        for a, b in zip(xs[0::2], xs[1::2]):
            for x in range(max(0, int(a + 0.5)), min(WIDTH, int(b + 0.5))):
                pixels[y][x] = colour


def line(pixels, p0, p1, colour):
    (x0, y0), (x1, y1) = p0, p1
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
    err = dx + dy
    while True:
        if 0 <= x0 < WIDTH and 0 <= y0 < HEIGHT:
            pixels[y0][x0] = colour
        if (x0, y0) == (x1, y1):
            return
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def outline(pixels, poly, colour):
    for i in range(len(poly)):
        line(pixels, poly[i], poly[(i + 1) % len(poly)], colour)


def draw(own, others, dark):
    pixels = [[CLEAR] * WIDTH for _ in range(HEIGHT)]
    # Lone points keep the region numbering of sources the picture does not show: not the body's.
    everything = [p for _, poly in own if len(poly) > 2 for p in poly] + [p for poly in others if len(poly) > 2 for p in poly]
    left = max(0, min(x for x, _ in everything) - 5)
    right = min(WIDTH - 1, max(x for x, _ in everything) + 5)
    top = max(0, min(y for _, y in everything) - 5)
    bottom = min(HEIGHT - 1, max(y for _, y in everything) + 5)
    # The body: a box under every region, its top edge slanted like a printer seen from above
    # the front.
    body = [(left + 6, top), (right, top), (right, bottom - 6), (right - 6, bottom), (left, bottom), (left, top + 6)]
    fill_polygon(pixels, body, DARK_BODY if dark else BODY)
    outline(pixels, body, EDGE)
    for name, poly in own:
        if len(poly) < 3:
            continue  # a source the picture does not show
        # kM: the feeder, kN: the feeder with the large-capacity source, the rest trays.
        colour = PAPER if name.startswith("kM") else LARGE if name.startswith("kN") else TRAY
        fill_polygon(pixels, poly, colour)
        outline(pixels, poly, OUTLINE)
    return pixels


def bmp(pixels):
    stride = (WIDTH + 3) // 4 * 4
    rows = b"".join(bytes(row) + b"\0" * (stride - WIDTH) for row in reversed(pixels))
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, len(rows), 2835, 2835, len(PALETTE), 0)
    offset = 14 + len(header) + len(table)
    return struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset) + header + table + rows


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    with open(os.path.join(root, "ui/controls/tray_regions.cpp")) as f:
        points, sets, rows = parse(f.read())
    polys = lambda name: [points[member] for member in sets[name]]
    named = lambda name: [(member, points[member]) for member in sets[name]]
    # Each picture is drawn with the regions of the first model that shows it; every other
    # model's regions on it still land on its body.
    own, others = {}, {}
    for model, choices in rows:
        for picture, name in choices:
            picture = int(picture)
            ids = [picture] + ([picture + 10] if model == 17 else [])
            for pid in ids:
                own.setdefault(pid, named(name))
                others.setdefault(pid, []).extend(polys(name))
    out = os.path.join(root, "outside/resources")
    lines = ["// The printer pictures of the paper page's region control, by model and tray configuration",
             "// (drawn by scripts/draw-tray-pictures.py from the tray polygons); magenta is clear."]
    for pid in sorted(own):
        name = "tray_%d.bmp" % pid
        with open(os.path.join(out, name), "wb") as f:
            f.write(bmp(draw(own[pid], others[pid], 411 <= pid <= 414)))
        lines.append('%d BITMAP "%s"' % (pid, name))
    with open(os.path.join(out, "tray_pictures.rci"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
