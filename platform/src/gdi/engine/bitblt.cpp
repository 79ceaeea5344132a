// EngBitBlt and EngCopyBits: the engine's bit-block transfer on bitmaps of 1 to 32 bits per pixel.
//
// One general routine serves every ROP4: row by row it gathers the destination, the source
// translated into the destination's format, the brush pattern and the mask, and combines them.
// Calls that a simpler loop can do (solid fills, copies between bitmaps of one format) are
// recognised first from a table of fast paths. Both work on the same clipped rectangles: the
// target rectangle cut by the surface, by the clip object's rectangles and by the parts of
// source and mask that exist.
#include "gdi/engine/engine.h"
#include "gdi/engine/pixels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

namespace {

struct Blit {
  PixelView dst;
  PixelView src;
  PixelView mask;
  bool haveSrc = false;
  bool haveMask = false;
  bool tiledMask = false;  // the brush's own mask, repeated from the brush origin
  LONG dxSrc = 0, dySrc = 0;    // source point minus target point
  LONG dxMask = 0, dyMask = 0;  // mask point minus target point
  BYTE fg = 0, bg = 0;          // ROP3 where the mask is 1, where it is 0
  XLATEOBJ *pxlo = nullptr;
  EngXlate *xlate = nullptr;  // the engine's translation behind pxlo, when there is no table
  // The brush: a solid colour, or a pattern already in the target's format.
  bool solid = true;
  uint32_t color = 0;
  std::vector<uint32_t> pattern;
  LONG cxPat = 0, cyPat = 0;
  POINTL brushOrg = {0, 0};
  std::vector<BYTE> srcCopy;  // the source rows when they overlap the target
};

uint32_t PixelMask(ULONG bpp) { return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }

bool IsTrivial(const XLATEOBJ *pxlo) { return !pxlo || (pxlo->flXlate & XO_TRIVIAL); }

// Source pixels translated into the target's format.
void TranslateRow(const Blit &b, uint32_t *s, LONG n) {
  const XLATEOBJ *x = b.pxlo;
  if (IsTrivial(x)) return;
  if (x->flXlate & XO_TABLE) {
    const ULONG *t = x->pulXlate;
    ULONG c = t ? x->cEntries : 0;
    for (LONG i = 0; i < n; ++i) s[i] = s[i] < c ? t[s[i]] : 0;
    return;
  }
  // Images have runs of one colour; remembering the last pixel saves most conversions.
  uint32_t lastIn = ~s[0], lastOut = 0;
  for (LONG i = 0; i < n; ++i) {
    if (s[i] != lastIn) {
      lastIn = s[i];
      lastOut = b.xlate ? XlateColor(*b.xlate, lastIn) : XLATEOBJ_iXlate(b.pxlo, lastIn);
    }
    s[i] = lastOut;
  }
}

void PatternRow(const Blit &b, LONG x, LONG y, LONG n, uint32_t *p) {
  if (b.solid) {
    for (LONG i = 0; i < n; ++i) p[i] = b.color;
    return;
  }
  LONGLONG py = (LONGLONG(y) - b.brushOrg.y) % b.cyPat;
  if (py < 0) py += b.cyPat;
  LONGLONG px = (LONGLONG(x) - b.brushOrg.x) % b.cxPat;
  if (px < 0) px += b.cxPat;
  const uint32_t *row = b.pattern.data() + size_t(py) * size_t(b.cxPat);
  for (LONG i = 0; i < n; ++i) {
    p[i] = row[px];
    if (++px == b.cxPat) px = 0;
  }
}

// A row of the brush's mask, repeated across the target from the brush origin.
void TiledMaskRow(const Blit &b, LONG x, LONG y, LONG n, uint32_t *m) {
  LONGLONG my = (LONGLONG(y) - b.brushOrg.y) % b.mask.cy;
  if (my < 0) my += b.mask.cy;
  LONGLONG mx = (LONGLONG(x) - b.brushOrg.x) % b.mask.cx;
  if (mx < 0) mx += b.mask.cx;
  const BYTE *row = b.mask.Row(LONG(my));
  for (LONG i = 0; i < n; ++i) {
    m[i] = ((row[mx >> 3] >> (7 - (mx & 7))) & 1) ? 0xFFFFFFFFu : 0u;
    if (++mx == b.mask.cx) mx = 0;
  }
}

// The general routine: any ROP4, any formats.
void GeneralBlit(const Blit &b, const RECTL &r) {
  LONG n = r.right - r.left;
  bool masked = b.fg != b.bg;
  bool useS = RopUsesSource(b.fg) || RopUsesSource(b.bg);
  bool useP = RopUsesPattern(b.fg) || RopUsesPattern(b.bg);
  bool useD = RopUsesDest(b.fg) || RopUsesDest(b.bg);
  std::vector<uint32_t> buf(size_t(n) * 6);  // zeroed: rows of unused operands stay defined
  uint32_t *D = buf.data(), *S = D + n, *P = S + n, *M = P + n, *F = M + n, *G = F + n;
  for (LONG y = r.top; y < r.bottom; ++y) {
    if (useD) ReadRow(b.dst, r.left, y, n, D);
    if (useS) {
      ReadRow(b.src, r.left + b.dxSrc, y + b.dySrc, n, S);
      TranslateRow(b, S, n);
    }
    if (useP) PatternRow(b, r.left, y, n, P);
    if (masked) {
      if (b.tiledMask)
        TiledMaskRow(b, r.left, y, n, M);
      else
        ReadMaskRow(b.mask, r.left + b.dxMask, y + b.dyMask, n, M);
      ApplyRop3(b.fg, P, S, D, F, n);
      ApplyRop3(b.bg, P, S, D, G, n);
      for (LONG i = 0; i < n; ++i) F[i] = (F[i] & M[i]) | (G[i] & ~M[i]);
    } else {
      ApplyRop3(b.fg, P, S, D, F, n);
    }
    WriteRow(b.dst, r.left, y, n, F);
  }
}

// ---------------------------------------------------------------------------------------------
// Fast paths

// The colour a fill writes, when the call is a fill of one colour.
bool FillColor(const Blit &b, uint32_t *color) {
  if (b.fg != b.bg) return false;
  switch (b.fg) {
    case 0x00: *color = 0; return true;
    case 0xFF: *color = PixelMask(b.dst.bpp); return true;
    case 0xF0:
      if (!b.solid) return false;
      *color = b.color & PixelMask(b.dst.bpp);
      return true;
    case 0x0F:
      if (!b.solid) return false;
      *color = ~b.color & PixelMask(b.dst.bpp);
      return true;
    default: return false;
  }
}

bool MatchSolidFill(const Blit &b) {
  uint32_t c;
  return FillColor(b, &c);
}

void SolidFill(const Blit &b, const RECTL &r) {
  uint32_t c = 0;
  FillColor(b, &c);
  LONG n = r.right - r.left;
  const PixelView &v = b.dst;
  switch (v.bpp) {
    case 8:
      for (LONG y = r.top; y < r.bottom; ++y) std::memset(v.Row(y) + r.left, int(c), size_t(n));
      return;
    case 16:
      for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE *p = v.Row(y) + ptrdiff_t(r.left) * 2;
        uint16_t w = uint16_t(c);
        for (LONG i = 0; i < n; ++i) std::memcpy(p + 2 * i, &w, 2);
      }
      return;
    case 24:
      for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE *p = v.Row(y) + ptrdiff_t(r.left) * 3;
        size_t total = size_t(n) * 3;
        // One pixel, then the filled part doubles itself until the row is full.
        p[0] = BYTE(c);
        p[1] = BYTE(c >> 8);
        p[2] = BYTE(c >> 16);
        size_t done = 3;
        while (done < total) {
          size_t chunk = std::min(done, total - done);
          std::memcpy(p + done, p, chunk);
          done += chunk;
        }
      }
      return;
    case 32:
      for (LONG y = r.top; y < r.bottom; ++y) {
        uint32_t *p = reinterpret_cast<uint32_t *>(v.Row(y) + ptrdiff_t(r.left) * 4);
        std::fill(p, p + n, c);
      }
      return;
    default: {
      // 1 and 4 bits: whole bytes of the replicated colour, the partial bytes at the ends merged.
      BYTE fillByte = v.bpp == 1 ? (c ? 0xFF : 0x00) : BYTE(c * 0x11);
      LONGLONG bit0 = LONGLONG(r.left) * v.bpp, bit1 = LONGLONG(r.right) * v.bpp;
      LONGLONG byte0 = bit0 >> 3, byte1 = (bit1 - 1) >> 3;
      BYTE headMask = BYTE(0xFF >> (bit0 & 7));
      BYTE tailMask = BYTE(0xFF << (7 - ((bit1 - 1) & 7)));
      for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE *row = v.Row(y);
        if (byte0 == byte1) {
          BYTE m = headMask & tailMask;
          row[byte0] = BYTE((row[byte0] & ~m) | (fillByte & m));
          continue;
        }
        row[byte0] = BYTE((row[byte0] & ~headMask) | (fillByte & headMask));
        if (byte1 > byte0 + 1) std::memset(row + byte0 + 1, fillByte, size_t(byte1 - byte0 - 1));
        row[byte1] = BYTE((row[byte1] & ~tailMask) | (fillByte & tailMask));
      }
      return;
    }
  }
}

bool MatchSameFormatCopy(const Blit &b) {
  return b.fg == 0xCC && b.bg == 0xCC && b.haveSrc && b.src.bpp == b.dst.bpp && b.dst.bpp >= 8 &&
         IsTrivial(b.pxlo);
}

void SameFormatCopy(const Blit &b, const RECTL &r) {
  size_t bytes = size_t(r.right - r.left) * (b.dst.bpp / 8);
  ptrdiff_t dx = ptrdiff_t(r.left) * (b.dst.bpp / 8);
  ptrdiff_t sx = ptrdiff_t(r.left + b.dxSrc) * (b.dst.bpp / 8);
  for (LONG y = r.top; y < r.bottom; ++y)
    std::memmove(b.dst.Row(y) + dx, b.src.Row(y + b.dySrc) + sx, bytes);
}

// Glyph masks: a solid colour where the mask is 1, the target kept where it is 0 (ROP4 0xAAF0).
bool MatchMaskedSolid(const Blit &b) {
  return b.fg == 0xF0 && b.bg == 0xAA && b.solid && b.haveMask && !b.tiledMask && b.dst.bpp >= 8;
}

void MaskedSolid(const Blit &b, const RECTL &r) {
  const ULONG bytes = b.dst.bpp / 8;
  BYTE color[4] = {BYTE(b.color), BYTE(b.color >> 8), BYTE(b.color >> 16), BYTE(b.color >> 24)};
  for (LONG y = r.top; y < r.bottom; ++y) {
    const BYTE *m = b.mask.Row(y + b.dyMask);
    BYTE *d = b.dst.Row(y);
    for (LONG x = r.left; x < r.right; ++x) {
      LONG mx = x + b.dxMask;
      if (!(m[mx >> 3] & (0x80 >> (mx & 7)))) {
        // Skip a whole empty mask byte at once.
        if ((mx & 7) == 0 && m[mx >> 3] == 0) x += 7;
        continue;
      }
      std::memcpy(d + ptrdiff_t(x) * bytes, color, bytes);
    }
  }
}

struct FastPath {
  bool (*match)(const Blit &);
  void (*run)(const Blit &, const RECTL &);
};

constexpr FastPath kFastPaths[] = {
    {MatchSolidFill, SolidFill},
    {MatchSameFormatCopy, SameFormatCopy},
    {MatchMaskedSolid, MaskedSolid},
};

// ---------------------------------------------------------------------------------------------
// Set-up

// Realizes an engine pattern brush into the target's format.
bool PreparePattern(Blit &b, BRUSHOBJ *pbo) {
  EngBrush *brush = BrushFromObject(pbo);
  if (!brush || !brush->psoPattern) return false;
  PixelView pv;
  if (!ViewOfSurface(brush->psoPattern, &pv)) return false;
  b.solid = false;
  b.cxPat = pv.cx;
  b.cyPat = pv.cy;
  b.pattern.resize(size_t(pv.cx) * size_t(pv.cy));
  Blit tx;  // the pattern's own translation
  tx.pxlo = brush->pxlo;
  tx.xlate = (brush->pxlo && !(brush->pxlo->flXlate & (XO_TRIVIAL | XO_TABLE))) ? XlateFromObject(brush->pxlo) : nullptr;
  uint32_t mask = PixelMask(b.dst.bpp);
  for (LONG y = 0; y < pv.cy; ++y) {
    uint32_t *row = b.pattern.data() + size_t(y) * size_t(pv.cx);
    ReadRow(pv, 0, y, pv.cx, row);
    TranslateRow(tx, row, pv.cx);
    for (LONG x = 0; x < pv.cx; ++x) row[x] &= mask;
  }
  return true;
}

RECTL Intersect(const RECTL &a, const RECTL &b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECTL &r) { return r.left >= r.right || r.top >= r.bottom; }

// The target-space rectangle where a view offset by (dx, dy) from the target has pixels.
RECTL ViewInTarget(const PixelView &v, LONG dx, LONG dy) {
  auto clamp = [](LONGLONG x) { return LONG(std::clamp<LONGLONG>(x, INT32_MIN, INT32_MAX)); };
  return {clamp(-LONGLONG(dx)), clamp(-LONGLONG(dy)), clamp(LONGLONG(v.cx) - dx),
          clamp(LONGLONG(v.cy) - dy)};
}

bool Offset(LONG point, LONG origin, LONG *out) {
  LONGLONG d = LONGLONG(point) - origin;
  if (d < INT32_MIN || d > INT32_MAX) return false;
  *out = LONG(d);
  return true;
}

// Byte ranges of two views overlap: the same bitmap or one inside the other.
bool Overlaps(const PixelView &a, const PixelView &b) {
  auto range = [](const PixelView &v, const BYTE **lo, const BYTE **hi) {
    const BYTE *first = v.Row(0), *last = v.Row(v.cy - 1);
    size_t rowBytes = (size_t(v.cx) * v.bpp + 7) / 8;
    *lo = std::min(first, last);
    *hi = std::max(first, last) + rowBytes;
  };
  const BYTE *alo, *ahi, *blo, *bhi;
  range(a, &alo, &ahi);
  range(b, &blo, &bhi);
  return alo < bhi && blo < ahi;
}

// Moves the source rows the call reads into a private copy, so that writing the target cannot
// change a source pixel before it is read.
bool DetachSource(Blit &b, const RECTL &area) {
  LONG sy0 = area.top + b.dySrc, sy1 = area.bottom + b.dySrc;
  size_t rowBytes = (size_t(b.src.cx) * b.src.bpp + 7) / 8;
  size_t rows = size_t(sy1 - sy0);
  try {
    b.srcCopy.resize(rowBytes * rows);
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (size_t i = 0; i < rows; ++i) std::memcpy(b.srcCopy.data() + i * rowBytes, b.src.Row(sy0 + LONG(i)), rowBytes);
  // The copy keeps the source's coordinates: row sy0 is its first row.
  b.src.scan0 = b.srcCopy.data() - ptrdiff_t(sy0) * ptrdiff_t(rowBytes);
  b.src.delta = ptrdiff_t(rowBytes);
  return true;
}

}  // namespace

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

BOOL APIENTRY EngBitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                        XLATEOBJ *pxlo, RECTL *prclTrg, POINTL *pptlSrc, POINTL *pptlMask,
                        BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4) {
  Blit b;
  if (!prclTrg || !ViewOfSurface(psoTrg, &b.dst) || (rop4 & 0xFFFF0000)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECTL trg = *prclTrg;
  if (trg.left > trg.right || trg.top > trg.bottom) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  b.fg = BYTE(rop4);
  b.bg = BYTE(rop4 >> 8);
  bool useS = RopUsesSource(b.fg) || RopUsesSource(b.bg);
  bool useP = RopUsesPattern(b.fg) || RopUsesPattern(b.bg);

  // Everything the call reads must be there before anything is drawn.
  RECTL area = Intersect(trg, {0, 0, b.dst.cx, b.dst.cy});
  if (useS) {
    if (!ViewOfSurface(psoSrc, &b.src) ||
        !Offset(pptlSrc ? pptlSrc->x : trg.left, trg.left, &b.dxSrc) ||
        !Offset(pptlSrc ? pptlSrc->y : trg.top, trg.top, &b.dySrc)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    b.haveSrc = true;
    area = Intersect(area, ViewInTarget(b.src, b.dxSrc, b.dySrc));
  }
  EngBrush *brushWithMask = nullptr;
  if (b.fg != b.bg && !psoMask && pbo) {
    // Without a mask of its own, a call that needs one uses the brush's (hatch brushes carry one).
    EngBrush *brush = BrushFromObject(pbo);
    if (brush && brush->psoMask) brushWithMask = brush;
  }
  if (brushWithMask) {
    if (!ViewOfSurface(brushWithMask->psoMask, &b.mask) || b.mask.bpp != 1) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    b.haveMask = true;
    b.tiledMask = true;
    if (pptlBrush) b.brushOrg = *pptlBrush;
  } else if (b.fg != b.bg) {
    if (!ViewOfSurface(psoMask, &b.mask) || b.mask.bpp != 1 ||
        !Offset(pptlMask ? pptlMask->x : trg.left, trg.left, &b.dxMask) ||
        !Offset(pptlMask ? pptlMask->y : trg.top, trg.top, &b.dyMask)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    b.haveMask = true;
    area = Intersect(area, ViewInTarget(b.mask, b.dxMask, b.dyMask));
  }
  if (useP) {
    if (!pbo) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (pbo->iSolidColor != 0xFFFFFFFF) {
      b.color = pbo->iSolidColor & PixelMask(b.dst.bpp);
    } else {
      try {
        if (!PreparePattern(b, pbo)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
      } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
    }
    if (pptlBrush) b.brushOrg = *pptlBrush;
  }
  b.pxlo = pxlo;
  if (pxlo && !(pxlo->flXlate & (XO_TRIVIAL | XO_TABLE))) b.xlate = XlateFromObject(pxlo);

  // The clip's rectangles, cut to what can be drawn.
  std::vector<RECTL> rects;
  try {
    if (!pco || pco->iDComplexity == DC_TRIVIAL) {
      rects.push_back(area);
    } else if (pco->iDComplexity == DC_RECT) {
      rects.push_back(Intersect(area, pco->rclBounds));
    } else {
      const Region *region = ClipRegion(pco);
      if (!region) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      for (const RECTL &r : region->Rects()) rects.push_back(Intersect(area, r));
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  rects.erase(std::remove_if(rects.begin(), rects.end(), IsEmpty), rects.end());
  if (rects.empty()) return TRUE;

  if (useS && Overlaps(b.src, b.dst)) {
    RECTL span = rects.front();
    for (const RECTL &r : rects) {
      span.top = std::min(span.top, r.top);
      span.bottom = std::max(span.bottom, r.bottom);
    }
    if (!DetachSource(b, span)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }

  void (*run)(const Blit &, const RECTL &) = GeneralBlit;
  for (const FastPath &f : kFastPaths)
    if (f.match(b)) {
      run = f.run;
      break;
    }
  try {
    for (const RECTL &r : rects) run(b, r);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (auto surface = SurfaceFromObject(psoTrg)) ++surface->so.iUniq;
  return TRUE;
}

BOOL APIENTRY EngCopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo,
                          RECTL *prclDest, POINTL *pptlSrc) {
  if (!psoSrc || !pptlSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr,
                   0xCCCC);
}

ZRKV_END_API
