#!/usr/bin/env python3
"""Draws the image page's pictures as 8-bit BMP files into outside/resources.

The preview scenes (200 colour, 210 monochrome, 221 vivid) keep their colours in the palette, so
that the preview control can brighten and contrast them by adjusting the palette alone. The
small slider-end and black-finish pictures are transparent where they are magenta.
"""
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "outside", "resources")
MAGENTA = (255, 0, 255)


def write_bmp(name, width, height, palette, pixels):
    """pixels[y][x] are palette indices, top row first."""
    palette = list(palette) + [(0, 0, 0)] * (256 - len(palette))
    row = (width + 3) & ~3
    image = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytes(pixels[y]) + bytes(row - width)
        image += line
    header_size = 14 + 40 + 256 * 4
    data = struct.pack('<2sIHHI', b'BM', header_size + len(image), 0, 0, header_size)
    data += struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, len(image), 2835, 2835, 256, 0)
    for r, g, b in palette:
        data += struct.pack('<BBBB', b, g, r, 0)
    data += image
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


class Canvas:
    """An RGB canvas mapped onto a fixed palette when saved."""

    def __init__(self, width, height, colour):
        self.w, self.h = width, height
        self.p = [[colour] * width for _ in range(height)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.p[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def save(self, name, palette):
        index = {c: i for i, c in enumerate(palette)}

        def nearest(c):
            if c in index:
                return index[c]
            best = min(range(len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], c)))
            index[c] = best
            return best

        write_bmp(name, self.w, self.h, palette, [[nearest(c) for c in row] for row in self.p])


def cube_palette():
    levels = [0, 51, 102, 153, 204, 255]
    pal = [(r, g, b) for r in levels for g in levels for b in levels]
    pal += [(v, v, v) for v in range(6, 256, 6)][:40]
    return pal


def grey_palette():
    return [(v, v, v) for v in range(256)]


def scene(saturation):
    """A landscape with sky, sun, hills, a house and a band of the printer's colours."""
    w, h = 160, 96

    def tone(c):
        grey = sum(c) / 3
        return tuple(max(0, min(255, int(grey + (v - grey) * saturation))) for v in c)

    cv = Canvas(w, h, (255, 255, 255))
    for y in range(62):
        t = y / 62
        cv.rect(0, y, w, y + 1, tone((int(90 + 120 * t), int(150 + 80 * t), 235)))
    cv.disc(126, 20, 11, tone((255, 214, 40)))
    for x in range(w):
        top = int(58 + 8 * math.sin(x / 17.0))
        for y in range(top, 80):
            cv.put(x, y, tone((60, 150 - (y - top), 50)))
        top2 = int(66 + 5 * math.sin(x / 9.0 + 1))
        for y in range(max(top2, 0), 80):
            cv.put(x, y, tone((100, 175, 60)))
    cv.rect(30, 48, 58, 70, tone((220, 200, 160)))
    for i in range(16):
        cv.rect(28 + i, 48 - i // 2, 60 - i, 49 - i // 2, tone((180, 40, 40)))
    cv.rect(40, 58, 47, 70, tone((110, 70, 40)))
    cv.rect(50, 53, 55, 58, tone((90, 160, 220)))
    band = [(0, 160, 230), (230, 0, 130), (255, 230, 0), (30, 30, 30), (230, 40, 40), (40, 170, 70), (40, 60, 200)]
    for i, c in enumerate(band):
        x0 = i * w // len(band)
        cv.rect(x0, 82, (i + 1) * w // len(band), h, tone(c))
    return cv


def icon(draw):
    cv = Canvas(16, 16, MAGENTA)
    draw(cv)
    return cv


def sun(cv, c):
    cv.disc(7.5, 7.5, 3.2, c)
    for a in range(8):
        x = 7.5 + 6 * math.cos(a * math.pi / 4)
        y = 7.5 + 6 * math.sin(a * math.pi / 4)
        cv.disc(x, y, 0.9, c)


def halves(cv, left, right):
    for y in range(16):
        for x in range(16):
            if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 42:
                cv.put(x, y, left if x < 8 else right)


def swatches(cv, colours):
    for i, c in enumerate(colours):
        cv.rect(1 + (i % 2) * 7, 1 + (i // 2) * 7, 8 + (i % 2) * 7, 8 + (i // 2) * 7, c)


def letter(cv, colours):
    """An "A" of 40 x 40 dots, of one colour or of a repeating pattern of several."""
    strokes = []
    for t in range(41):
        y = 4 + t
        xl = 24 - t * 0.45
        strokes += [(int(xl + d), y) for d in range(6)]
        strokes += [(int(48 - xl - 6 + d), y) for d in range(6)]
    strokes += [(x, y) for x in range(14, 34) for y in range(30, 35)]
    for x, y in strokes:
        cv.put(x, y, colours[(x + y) % len(colours)])


def main():
    cube = cube_palette()
    scene(1.0).save('image_preview_colour.bmp', cube)
    scene(0.0).save('image_preview_mono.bmp', grey_palette())
    scene(1.6).save('image_preview_vivid.bmp', cube)

    small = [MAGENTA, (0, 0, 0), (255, 255, 255), (128, 128, 128), (255, 200, 0), (60, 60, 60), (200, 200, 200),
             (230, 0, 0), (0, 170, 0), (0, 0, 230), (200, 130, 130), (130, 180, 130), (140, 140, 210),
             (0, 160, 230), (230, 0, 130), (255, 230, 0)]
    icon(lambda cv: sun(cv, (60, 60, 60))).save('image_slider_dark.bmp', small)
    icon(lambda cv: sun(cv, (255, 200, 0))).save('image_slider_light.bmp', small)
    icon(lambda cv: halves(cv, (128, 128, 128), (200, 200, 200))).save('image_slider_flat.bmp', small)
    icon(lambda cv: halves(cv, (0, 0, 0), (255, 255, 255))).save('image_slider_steep.bmp', small)
    icon(lambda cv: swatches(cv, [(200, 130, 130), (130, 180, 130), (140, 140, 210), (200, 200, 200)])).save(
        'image_slider_pale.bmp', small)
    icon(lambda cv: swatches(cv, [(230, 0, 0), (0, 170, 0), (0, 0, 230), (255, 230, 0)])).save(
        'image_slider_vivid.bmp', small)

    mixed = Canvas(48, 48, MAGENTA)
    letter(mixed, [(0, 160, 230), (230, 0, 130), (255, 230, 0), (0, 0, 0)])
    mixed.save('image_black_mixed.bmp', small)
    pure = Canvas(48, 48, MAGENTA)
    letter(pure, [(0, 0, 0)])
    pure.save('image_black_pure.bmp', small)


if __name__ == '__main__':
    main()
