#!/usr/bin/env python3
"""Writes the colour models' colour-matching data: the record file data/ZVCCM050.BIN (the
rendering choices of the image page) and the preset records (CCMNT<ID>, CCMNV<ID>) of
data/ZRKVCCMI.INI.

Each record is the part of a colour-matching request that the interface DLL copies into the
request from its word 6 on: a parameter block of 228 bytes, laid out as the colour-matching
engine reads it. The u32 and float words of bytes 0..67 and 192..227 are big-endian, bytes
68..191 single bytes. The float at byte 4 chooses, part by part, which values the engine takes
from the record instead of the colour-data library's own:

  1  bytes 8..63 (source gammas, primaries, source white)
  2  bytes 64..191 (the gamut mapping's levels and settings)
  6  bytes 64..191 and 192..227 (also the output white)

and the block's marker at byte 64 must be 0x11de784a for the choice to count. A record holds
only the bytes up to the last part it gives, so the words the request sets after the block
(output mode, ink-limit type and the rest) stay as the request made them.

The gamut mapping's values (bytes 64..191) start from the colour-data library's own, which
Automatic prints with, and each choice changes what it is about:

  Perceptual             the whole gamut compressed in chroma, out-of-gamut colours kept apart
  Saturation             each hue onto the printer's own primary and secondary, chroma pushed out
  Relative colorimetric  lightness and chroma kept as they are, colours outside clipped
  Absolute colorimetric  as relative, and the source white kept (no adaptation to the paper)
  Printer matching       as relative, with each hue onto the printer's own primary and secondary

Run from the source tree's root; the output does not depend on anything but this script.
"""
import pathlib
import re
import struct

MARKER = 0x11DE784A
BLOCK = 228
RECORD = 256


def library_mapping():
    """Bytes 64..191 as the colour-data library gives them (marker included)."""
    b = bytearray(128)  # block bytes 64..191, index = offset - 64

    def put(offset, value):
        b[offset - 64] = value & 0xFF

    struct.pack_into(">I", b, 0, MARKER)
    for o in range(124, 130):
        put(o, 100)  # anchor lightness 50
    for o in range(130, 136):
        put(o, 100)  # anchor weight 0.5
    put(136, 67), put(137, 133), put(138, 40), put(139, 100)  # lightness curve
    for o in range(140, 146):
        put(o, 67)  # chroma curve x1
    for o in range(146, 152):
        put(o, 133)  # chroma curve x2
    for o in range(152, 158):
        put(o, 67)  # chroma curve y1
    for o in range(158, 164):
        put(o, 133)  # chroma curve y2
    put(176, 10), put(177, 10)  # neutral thresholds 1.0
    put(180, 160), put(181, 120), put(182, 80), put(183, 40)  # axis fractions
    return b


def sextants(b, first, values):
    for k, v in enumerate(values if isinstance(values, (list, tuple)) else [values] * 6):
        b[first - 64 + k] = v & 0xFF


def chroma_curve(b, x1, x2, y1, y2):
    sextants(b, 140, x1), sextants(b, 146, x2), sextants(b, 152, y1), sextants(b, 158, y2)


def block(selector, mapping=None, gamma=None, output_white=None):
    """A 228-byte block; the length kept is up to the last part the selector takes."""
    out = bytearray(BLOCK)
    struct.pack_into(">f", out, 4, selector)
    if gamma is not None:
        # The source part as the library has it, with the given gamma: gains 1, sRGB primaries,
        # D65 white.
        for c in range(3):
            struct.pack_into(">ff", out, 8 + 8 * c, gamma, 1.0)
        for i, v in enumerate((0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329)):
            struct.pack_into(">f", out, 32 + 4 * i, v)
    out[64:192] = mapping if mapping is not None else library_mapping()
    if output_white is not None:
        struct.pack_into(">ff", out, 192, *output_white)
        return bytes(out)
    return bytes(out[:192]) if mapping is not None else bytes(out[:68])


def arcs(b, source_cusp=0, printer_cusp=0, source=(0, 0), printer=(0, 0)):
    """Where a colour on the source gamut's outline lands on the printer's: the cusp shifts
    (levels -100..100) and the exponents of the outline's lower and upper arcs (levels; 0 is an
    even spread, above 0 gathers the colours toward the cusp, below 0 spreads them away)."""
    sextants(b, 88, source_cusp), sextants(b, 94, printer_cusp)
    sextants(b, 100, source[0]), sextants(b, 106, source[1])
    sextants(b, 112, printer[0]), sextants(b, 118, printer[1])


def perceptual():
    m = library_mapping()
    chroma_curve(m, 60, 140, 70, 120)  # the inner chroma lifted a little, the outer pressed in
    arcs(m, source_cusp=20, source=(-50, -50), printer=(30, 30))  # the outline kept in proportion
    return block(2, m)


def saturation():
    m = library_mapping()
    sextants(m, 72, 101)  # hues onto the printer's own
    chroma_curve(m, 40, 100, 80, 170)
    arcs(m, source=(60, 60))  # the outline gathered toward the printer's most colourful
    return block(2, m)


def colorimetric():
    m = library_mapping()
    m[136 - 64], m[137 - 64], m[138 - 64], m[139 - 64] = 67, 133, 67, 133  # lightness as it is
    sextants(m, 130, 0)  # no anchor: colours move straight in
    arcs(m, source_cusp=-25, printer_cusp=-25)  # the cusp held where the source has it
    return m


def relative():
    return block(2, colorimetric())


def absolute():
    return block(6, colorimetric(), output_white=(0.3127, 0.329))


def printer_matching():
    m = colorimetric()
    sextants(m, 72, 101)
    return block(2, m)


def vivid_presentation():
    m = library_mapping()
    sextants(m, 72, 101)
    chroma_curve(m, 20, 60, 90, 170)  # the inner colours far out
    m[138 - 64], m[139 - 64] = 70, 140  # a lighter middle
    return block(2, m)


def natural_photo():
    m = library_mapping()
    chroma_curve(m, 67, 150, 67, 120)
    m[138 - 64], m[139 - 64] = 55, 120  # open shadows
    arcs(m, source=(-50, -50))
    return block(2, m)


def office_colours():
    m = library_mapping()
    sextants(m, 72, 101)
    chroma_curve(m, 50, 120, 80, 160)
    arcs(m, printer_cusp=20)
    return block(2, m)


def gamma(value):
    return block(1, gamma=value)


# Record k of the file is the rendering choice the model data gives index k.
CHOICES = [perceptual(), saturation(), relative(), absolute(), printer_matching()]
PRESETS = {1: vivid_presentation(), 2: natural_photo(), 3: office_colours(), 11: gamma(1.8), 12: gamma(2.2)}


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    data = bytearray()
    for r in CHOICES:
        assert len(r) <= 255
        data += bytes([len(r)]) + r + bytes(RECORD - 1 - len(r))
    (root / "data" / "ZVCCM050.BIN").write_bytes(bytes(data))

    ini = root / "data" / "ZRKVCCMI.INI"
    text = ini.read_bytes().decode("ascii")
    for ident, r in PRESETS.items():
        assert 2 * len(r) <= 510
        for key in ("CCMNT", "CCMNV"):
            text, n = re.subn(r"(?m)^%s%d=.*?(\r?)$" % (key, ident), "%s%d=%s\\1" % (key, ident, r.hex().upper()), text)
            assert n == 1, (key, ident)
    ini.write_bytes(text.encode("ascii"))


if __name__ == "__main__":
    main()
