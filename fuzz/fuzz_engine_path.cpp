// The engine's rasterizers on hostile paths, line attributes, stretch rectangles and strings:
// whatever the bytes say is built into a path and filled, stroked (cosmetic and geometric, styled
// or not) through a complex clip, stretched and drawn as text on small bitmaps. Any result is
// acceptable; reading or writing outside a bitmap, overflow or a hang is not.
#include <windows.h>
#include <winddi.h>

#include "gdi/engine/engine.h"
#include "gdi/engine/font.h"
#include "gdi/engine/path.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace zrkv;

// Hands out the input in order as fixed-size values. Get never fails: it copies what is left into
// a zeroed value, so a four-byte read with two bytes left fills two and leaves the rest 0, and an
// empty reader gives 0 from then on.
struct Reader {
  const uint8_t *p;
  size_t n;
  template <class T>
  T Get() {
    T v{};
    size_t k = n < sizeof(T) ? n : sizeof(T);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  bool Empty() const { return n == 0; }
};

struct Bitmap {
  HSURF hsurf;
  SURFOBJ *so;
  Bitmap(LONG cx, LONG cy, ULONG format) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr));
    so = hsurf ? EngLockSurface(hsurf) : nullptr;
  }
  ~Bitmap() {
    // The lock is released before the surface is deleted. Either pointer may be null here, after a
    // create or lock that failed.
    if (so) EngUnlockSurface(so);
    if (hsurf) EngDeleteSurface(hsurf);
  }
};

// A coordinate: mostly near the bitmap, sometimes anywhere in 28.4.
FIX Coordinate(Reader &r) {
  uint8_t kind = r.Get<uint8_t>();
  if (kind & 0x80) return r.Get<FIX>();
  // Whole pixels from -128 to 127 in sixteenths, plus an offset of -16 to 47 sixteenths. Kind 0x18
  // and byte 10 give 160 + 24 - 16 = 168, or 10.5 pixels.
  return FIX(int8_t(r.Get<uint8_t>())) * 16 + FIX(kind & 0x3F) - 16;
}

FONTOBJ *Font(uint8_t which) {
  static FONTOBJ *fonts[4] = {};
  static const LONG heights[4] = {-9, -17, 30, -40};
  uint8_t i = which & 3;
  // A slot is picked by the low two bits and filled once, with the escapement and pitch bits of
  // the call that fills it. Fonts stay cached across inputs, so callers must not delete them; a
  // failed creation is tried again next time.
  if (!fonts[i]) {
    LOGFONTW lf = {};
    lf.lfHeight = heights[i];
    lf.lfEscapement = (which & 4) ? 450 : 0;
    lf.lfPitchAndFamily = BYTE(which & 0x30);
    fonts[i] = CreateRealizedFont(lf, 96, 96);
  }
  return fonts[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader r{data, size};
  // Bits 0-1 pick the target format, 4 turns on the stretch and 7 the text. The others serve more
  // than one step: bit 2 picks the hatch and the opaque text rectangle, bit 3 the winding fill and
  // a null text font, bits 5-6 the stretch source format and the string options.
  uint8_t flags = r.Get<uint8_t>();
  static const ULONG kFormats[] = {BMF_1BPP, BMF_8BPP, BMF_24BPP, BMF_32BPP};
  Bitmap target(61, 47, kFormats[flags & 3]);
  if (!target.so) return 0;
  BRUSHOBJ *solid = CreateSolidBrush(r.Get<uint8_t>(), 0);
  BRUSHOBJ *hatch = CreateHatchBrush(r.Get<uint8_t>() % 6, target.so->iBitmapFormat, 1, 0, 0);
  BRUSHOBJ *brush = (flags & 4) && hatch ? hatch : solid;
  // One nibble each for the foreground and background mix, so each is 0 to 15: zero gets through,
  // R2_WHITE (16) does not.
  MIX mix = MIX(r.Get<uint16_t>()) & 0x0F0F;

  // A clip of up to three rectangles.
  std::vector<RECTL> rects;
  for (int i = 0, n = r.Get<uint8_t>() % 4; i < n; ++i) {
    // The edges are signed bytes and are not sorted, so a rectangle may be empty, inverted or
    // partly off the bitmap.
    RECTL rc = {r.Get<int8_t>(), r.Get<int8_t>(), r.Get<int8_t>(), r.Get<int8_t>()};
    rects.push_back(rc);
  }
  CLIPOBJ *clip = rects.empty() ? nullptr : CreateClip(Region::FromRects(rects.data(), rects.size()));

  // The path: records of a kind and points until the bytes run out or a stop record.
  PATHOBJ *path = EngCreatePath();
  // The cap bounds the work on long inputs. A 0xFF record leaves the remaining bytes for the
  // attributes below; if the path uses up the input instead, all later values read as 0.
  for (int records = 0; !r.Empty() && records < 64; ++records) {
    uint8_t kind = r.Get<uint8_t>();
    if (kind == 0xFF) break;
    switch (kind % 4) {
      case 0: PATHOBJ_bMoveTo(path, {Coordinate(r), Coordinate(r)}); break;
      case 1: {
        POINTFIX p = {Coordinate(r), Coordinate(r)};
        PATHOBJ_bPolyLineTo(path, &p, 1);
        break;
      }
      case 2: {
        POINTFIX p[3];
        for (POINTFIX &q : p) q = {Coordinate(r), Coordinate(r)};
        PATHOBJ_bPolyBezierTo(path, p, 3);
        break;
      }
      default: PATHOBJ_bCloseFigure(path); break;
    }
  }

  LINEATTRS la = {};
  uint8_t lf = r.Get<uint8_t>();
  // The mask keeps just these flags, which leaves bit 7 of the same byte free to ask for a
  // transform further down.
  la.fl = lf & (LA_GEOMETRIC | LA_ALTERNATE | LA_STARTGAP | LA_STYLED);
  la.iJoin = r.Get<uint8_t>() % 3;
  la.iEndCap = r.Get<uint8_t>() % 3;
  la.eMiterLimit = float(r.Get<uint8_t>()) / 8;
  FLOAT_LONG style[5];
  // At most 5, the size of style; the two must change together.
  la.cstyle = r.Get<uint8_t>() % 6;
  for (ULONG i = 0; i < la.cstyle; ++i) {
    // The style entries, width and style state are unions: geometric lines use the float member
    // and cosmetic lines the integer one, so each must be filled to match the flag.
    if (la.fl & LA_GEOMETRIC)
      style[i].e = float(r.Get<uint8_t>()) / 4;
    else
      style[i].l = r.Get<uint8_t>();
  }
  la.pstyle = la.cstyle ? style : nullptr;
  if (la.fl & LA_GEOMETRIC) {
    la.elWidth.e = float(r.Get<uint16_t>()) / 64;
    la.elStyleState.e = float(r.Get<uint8_t>());
  } else {
    la.elWidth.l = 1;
    la.elStyleState.l = LONG(r.Get<uint32_t>());
  }
  XFORMOBJ *xo = nullptr;
  // A scale without rotation, each factor from -8 to 7.9375: byte 24 gives 1.5, a negative byte
  // mirrors and 0 collapses the axis.
  if (lf & 0x80) xo = CreateXform({float(int8_t(r.Get<uint8_t>())) / 16, 0, 0, float(int8_t(r.Get<uint8_t>())) / 16, 0, 0});

  EngFillPath(target.so, path, clip, brush, nullptr, mix, (flags & 8) ? FP_WINDINGMODE : FP_ALTERNATEMODE);
  EngStrokePath(target.so, path, clip, xo, brush, nullptr, &la, mix);
  // The flattened path is a separate object with its own delete; the original is still needed
  // until the end.
  PATHOBJ *flat = FlattenPath(path);
  EngStrokeAndFillPath(target.so, flat, clip, xo, solid, &la, brush, nullptr, mix, FP_WINDINGMODE);
  EngDeletePath(flat);
  EngLineTo(target.so, clip, brush, r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), nullptr, mix);
  EngPaint(target.so, clip, brush, nullptr, mix);

  // A stretch from a small source with arbitrary rectangles, mode and ROP4.
  if (flags & 0x10) {
    Bitmap src(7, 5, kFormats[(flags >> 5) & 3]);
    Bitmap mask(7, 5, BMF_1BPP);
    if (src.so && mask.so) {
      std::memset(src.so->pvBits, 0xA5, src.so->cjBits);
      std::memset(mask.so->pvBits, 0x3C, mask.so->cjBits);
      // The destination may lie far outside the 61 by 47 target, and the source rectangle and mask
      // origin may exceed the 7 by 5 bitmaps.
      RECTL d = {r.Get<int16_t>(), r.Get<int16_t>(), r.Get<int16_t>(), r.Get<int16_t>()};
      RECTL s = {r.Get<int8_t>(), r.Get<int8_t>(), r.Get<int8_t>(), r.Get<int8_t>()};
      POINTL m = {r.Get<int8_t>(), r.Get<int8_t>()};
      ULONG mode = 1 + r.Get<uint8_t>() % 4;
      EngStretchBltROP(target.so, src.so, mask.so, clip, nullptr, nullptr, nullptr, &d, &s, &m, mode, brush,
                       r.Get<uint16_t>());
    }
  }

  // Text from the rest of the bytes.
  if (flags & 0x80) {
    FONTOBJ *font = Font(r.Get<uint8_t>());
    std::vector<WCHAR> text;
    std::vector<LONG> dx;
    LONG x = r.Get<int16_t>(), y = r.Get<int16_t>();
    // Each character takes two bytes and its advance one, keeping dx as long as text. Advances are
    // signed, so the text may run backwards.
    while (!r.Empty() && text.size() < 40) {
      text.push_back(WCHAR(r.Get<uint16_t>()));
      dx.push_back(r.Get<int8_t>());
    }
    if (font) {
      STROBJ *str = CreateStringObject(font, text.data(), ULONG(text.size()), x, y,
                                       (flags & 0x40) ? dx.data() : nullptr, (flags & 0x20) ? STRING_GLYPH_INDICES : 0);
      if (str) {
        RECTL opaque = str->rclBkGround;
        EngTextOut(target.so, str, (flags & 8) ? nullptr : font, clip, nullptr, (flags & 4) ? &opaque : nullptr,
                   brush, solid, nullptr, mix);
        DeleteStringObject(str);
      }
    }
  }

  DeleteXform(xo);
  EngDeletePath(path);
  DeleteClip(clip);
  // brush is only an alias for hatch or solid, so it gets no delete of its own.
  DeleteBrush(hatch);
  DeleteBrush(solid);
  return 0;
}
