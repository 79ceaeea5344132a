#!/usr/bin/env python3
"""Draws the device options page's printer pictures that the paper page has no use for.

The page shows picture 320 + t, 390 + t, 400 + t or 410 + t for a printer with t trays; the
paper page's pictures (tray_<id>.bmp) cover most of them. Each missing one is the picture of one
tray fewer with its lowest tray repeated once more below it. Writes
outside/resources/device_<id>.bmp; device_pictures.rci lists them.

    python3 scripts/draw-device-pictures.py [source root]
"""
import os
import struct
import sys

TRAY = 4  # the tray colour's index in the pictures' colour table
CLEAR = 0


def read_bmp(path):
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width + 3) // 4 * 4
    rows = [bytearray(data[offset + y * stride: offset + y * stride + width]) for y in range(height)]
    rows.reverse()  # top row first
    return data[:offset], width, height, rows


def write_bmp(path, header, width, rows):
    stride = (width + 3) // 4 * 4
    body = b"".join(bytes(r) + b"\0" * (stride - width) for r in reversed(rows))
    open(path, "wb").write(header + body)


def add_tray(rows):
    tray_rows = [y for y, r in enumerate(rows) if TRAY in r]
    if not tray_rows:
        return rows
    bottom = tray_rows[-1]
    top = bottom
    while top > 0 and (top - 1) in tray_rows:
        top -= 1
    height = bottom - top + 3
    out = [bytearray(r) for r in rows]
    for y in range(top - 2, bottom + 1):
        target = y + height
        if 0 <= y < len(rows) and target < len(rows):
            for x, value in enumerate(rows[y]):
                if value != CLEAR:
                    out[target][x] = value
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    folder = os.path.join(root, "outside", "resources")
    for picture, base in ((323, 322), (395, 394), (405, 404), (415, 414)):
        header, width, _, rows = read_bmp(os.path.join(folder, "tray_%d.bmp" % base))
        write_bmp(os.path.join(folder, "device_%d.bmp" % picture), header, width, add_tray(rows))


if __name__ == "__main__":
    main()
