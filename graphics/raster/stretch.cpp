// The stretch entries of PagePlaneMode: whether the driver draws a stretch itself or leaves it to
// the engine (which stretches and calls the blit hooks back), the tiling that keeps source copies
// within the Division budget, and the core that turns a source into plane orientation, clips it
// and hands it to the image members.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "plane_blit.h"
#include "rotate.h"

namespace {

constexpr DWORD kDefaultDivision = 0x80000;

bool Flipped(const DriverPdev* pdev) { return (pdev->dm.priv.FlipBits & 0x3) == 0x3; }

bool ModuleLoaded(const DriverPdev* pdev) {
  const ColorModuleState& cm = pdev->colorModule;
  if (!HasColorPlanes(pdev)) return cm.pfnTranslateStretchRGBBitmapToGrayBinary != nullptr;
  return cm.pfnTranslateStretchRGBBitmapToBinary || (cm.hSpecialColorModule && cm.pfnTranslateStretchRGBBitmapToBinarySC);
}

ULONG64 Extent(LONG a, LONG b) { return ULONG64(std::llabs(LONG64(b) - a)); }

// One axis of a tile: the evenly cut side spans [start + (k - 1) e / n, start + k e / n); the
// other side's edges follow it, rounded to the nearest pixel. Both are held to their ranges.
void CutAxis(LONG t0, LONG t1, LONG s0, LONG s1, DWORD n, DWORD k, LONG* ta, LONG* tb, LONG* sa, LONG* sb) {
  const LONG64 te = LONG64(t1) - t0, se = LONG64(s1) - s0;
  const bool cutTarget = std::llabs(se) >= std::llabs(te);
  const LONG64 cutStart = cutTarget ? t0 : s0, cutExt = cutTarget ? te : se;
  const LONG64 otherStart = cutTarget ? s0 : t0, otherExt = cutTarget ? se : te;
  auto edge = [&](DWORD i, LONG64* cut, LONG64* other) {
    *cut = cutStart + LONG64(i) * cutExt / LONG64(n);
    if (cutExt == 0) {
      *other = otherStart + LONG64(i) * otherExt / LONG64(n);
      return;
    }
    *other = otherStart + ((cutExt + 1) / 2 + (*cut - cutStart) * otherExt) / cutExt;
    if (i == n) *other = otherStart + otherExt;
    if (i == 0) *other = otherStart;
  };
  auto hold = [](LONG64 v, LONG64 a, LONG64 b) { return std::clamp(v, std::min(a, b), std::max(a, b)); };
  LONG64 c0, o0, c1, o1;
  edge(k, &c0, &o0);
  edge(k + 1, &c1, &o1);
  const LONG64 ot0 = cutTarget ? s0 : t0, ot1 = cutTarget ? s1 : t1;
  o0 = hold(o0, ot0, ot1);
  o1 = hold(o1, ot0, ot1);
  if (cutTarget) {
    *ta = LONG(c0), *tb = LONG(c1), *sa = LONG(o0), *sb = LONG(o1);
  } else {
    *sa = LONG(c0), *sb = LONG(c1), *ta = LONG(o0), *tb = LONG(o1);
  }
}

// The parts the budget splits a stretch into: the engine path's target tiles and the source
// copy's tiles, both counted in plane orientation, then given back as columns and rows of the
// page.
struct Tiling {
  DWORD columns = 1;
  DWORD rows = 1;
};

Tiling PlanTiles(DriverPdev* pdev, SURFOBJ* source, const RECTL& rect, const RECTL& src, bool engine, bool masked) {
  const ULONG64 budget = pdev->cbDivision ? pdev->cbDivision : kDefaultDivision;
  // Only the part on the page is ever drawn: a target far larger than the page needs no more
  // tiles than the page would.
  ULONG64 p = std::min<ULONG64>(Extent(rect.left, rect.right), ULONG64(std::max<LONG>(pdev->sizlPage.cx, 1)));
  ULONG64 q = std::min<ULONG64>(Extent(rect.top, rect.bottom), ULONG64(std::max<LONG>(pdev->sizlPage.cy, 1)));
  if (pdev->bTurned) std::swap(p, q);
  ULONG64 C = 1, D = 1;
  if ((masked || engine) && p * q > budget) {
    do {
      if (p / C > q / D)
        ++C;
      else
        ++D;
    } while (q * (p / C) / D > budget);
  }
  ULONG64 I = 1, H = 1;
  const bool padded = source && StrideIsPadded(source);
  if (source && (engine || padded || pdev->bTurned || Flipped(pdev))) {
    // Only the bitmap's own pixels are copied.
    ULONG64 e = std::min<ULONG64>(Extent(src.left, src.right), ULONG64(std::max<LONG>(source->sizlBitmap.cx, 0)));
    ULONG64 g = std::min<ULONG64>(Extent(src.top, src.bottom), ULONG64(std::max<LONG>(source->sizlBitmap.cy, 0)));
    if (pdev->bTurned) std::swap(e, g);
    const DWORD k = engine || padded ? 24 : FormatPixelBits(source->iBitmapFormat);
    const ULONG64 need = g * SourceRowBytes(DWORD(std::min<ULONG64>(e, 0xFFFFFFFFu)), k);
    if (pdev->cbConvBuffer < need) {
      if (pdev->pConvBuffer) GlobalFree(pdev->pConvBuffer);
      pdev->pConvBuffer = nullptr;
      pdev->cbConvBuffer = 0;
      for (ULONG64 ask = std::min(need, budget); ask > 0; ask /= 2) {
        pdev->pConvBuffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, SIZE_T(ask)));
        if (pdev->pConvBuffer) {
          pdev->cbConvBuffer = DWORD(ask);
          break;
        }
      }
    }
    if (pdev->pConvBuffer && pdev->cbConvBuffer < need) {
      do {
        if (g / H < e / I)
          ++I;
        else
          ++H;
      } while (pdev->cbConvBuffer < g * SourceRowBytes(DWORD(std::min<ULONG64>(e / I, 0xFFFFFFFFu)), k) / H);
    }
  }
  Tiling t;
  const ULONG64 n = std::max(C, I), m = std::max(D, H);
  // n and m count plane columns and rows; a turned page holds a page column in a plane row.
  t.columns = DWORD(std::min<ULONG64>(pdev->bTurned ? m : n, 0xFFFFFFFFu));
  t.rows = DWORD(std::min<ULONG64>(pdev->bTurned ? n : m, 0xFFFFFFFFu));
  return t;
}

struct StretchCall {
  SURFOBJ* target;
  SURFOBJ* source;
  SURFOBJ* mask;
  CLIPOBJ* clip;
  XLATEOBJ* xlate;
  COLORADJUSTMENT* ca;
  POINTL* htOrigin;
  RECTL* rect;
  RECTL* sourceRect;
  POINTL* maskPoint;
  BRUSHOBJ* brush;  // the ROP variant only
  ROP4 rop4;
  bool withRop;
  ULONG mode;  // the caller's stretch mode
};

// Shrinking in BLACKONWHITE or WHITEONBLACK keeps the pixels it drops by their AND or their OR,
// so that thin lines of the kept colour survive; the colour module's stretch samples, so such a
// stretch is the engine's, in that mode. Every other stretch is drawn as COLORONCOLOR.
ULONG EngineMode(const StretchCall& c) {
  if (c.mode != BLACKONWHITE && c.mode != WHITEONBLACK) return COLORONCOLOR;
  const RECTL& t = *c.rect;
  const RECTL& s = *c.sourceRect;
  const bool shrinks =
      Extent(s.left, s.right) > Extent(t.left, t.right) || Extent(s.top, s.bottom) > Extent(t.top, t.bottom);
  return shrinks ? c.mode : COLORONCOLOR;
}

BOOL EngineTile(const StretchCall& c, RECTL* rect, RECTL* sourceRect, POINTL* maskPoint) {
  const ULONG mode = EngineMode(c);
  if (c.withRop)
    return EngStretchBltROP(c.target, c.source, c.mask, c.clip, c.xlate, c.ca, c.htOrigin, rect, sourceRect,
                            maskPoint, mode, c.brush, c.rop4);
  return EngStretchBlt(c.target, c.source, c.mask, c.clip, c.xlate, c.ca, c.htOrigin, rect, sourceRect, maskPoint,
                       mode);
}

BOOL StretchEntry(const StretchCall& c) {
  DriverPdev* pdev = PlaneTargetPdev(c.target);
  const RECTL& rect = *c.rect;
  const RECTL& src = *c.sourceRect;
  bool engine = !pdev || (pdev->flState & PDEV_AND_MODE) || !c.source ||
                (c.clip && c.clip->iDComplexity == DC_COMPLEX && StrideIsPadded(c.source)) || !ModuleLoaded(pdev) ||
                c.mask;
  // Mirrored images are the engine's: the colour module only stretches forwards. A target drawn
  // bottom to top is turned by the core on a turned page only.
  engine = engine || rect.left > rect.right || src.left > src.right || src.top > src.bottom ||
           (rect.top > rect.bottom && !(pdev && pdev->bTurned));
  engine = engine || (c.source && EngineMode(c) != COLORONCOLOR);
  if (c.withRop) {
    const ROP4 r = c.rop4 & 0xFFFF;
    engine = engine || r == 0xB8B8 || r == 0xBBBB || r == 0xE2E2 || r == 0xEEEE;
  }
  if (!pdev) return EngineTile(c, c.rect, c.sourceRect, c.maskPoint);
  if (rect.left == rect.right || rect.top == rect.bottom || (c.source && (src.left == src.right || src.top == src.bottom)))
    return TRUE;

  const DWORD flags = c.withRop && !XlateChanges24Bit(c.source, c.xlate) ? BLIT_SOURCE_MARKED : 0;
  const ROP4 coreRop = c.withRop ? c.rop4 : 0xCCCC;
  BRUSHOBJ* coreBrush = c.withRop ? c.brush : nullptr;
  const bool untiled = c.withRop && (c.rop4 & 0xFFFF) == 0xB8B8;
  const Tiling t = untiled ? Tiling{} : PlanTiles(pdev, c.source, rect, src, engine, c.mask != nullptr);

  auto draw = [&](RECTL* r, RECTL* s, POINTL* m) {
    if (engine) return EngineTile(c, r, s, m);
    return StretchBltCore(c.target, c.source, c.mask, c.clip, c.xlate, c.ca, c.htOrigin, r, s, m, COLORONCOLOR,
                          coreBrush, coreRop, flags);
  };
  if (t.columns == 1 && t.rows == 1) return draw(c.rect, c.sourceRect, c.maskPoint);

  const RECTL noSource = {0, 0, 0, 0};
  for (DWORD row = 0; row < t.rows; ++row)
    for (DWORD column = 0; column < t.columns; ++column) {
      StretchTile tile = CutStretchTile(rect, c.source ? src : noSource, t.columns, t.rows, column, row);
      if (tile.target.left == tile.target.right || tile.target.top == tile.target.bottom) continue;
      if (c.source && (tile.source.left == tile.source.right || tile.source.top == tile.source.bottom)) continue;
      // The mask point refers to the source rectangle's first pixel and moves with the tile.
      POINTL mp = c.maskPoint ? *c.maskPoint : POINTL{0, 0};
      mp.x += tile.source.left - src.left;
      mp.y += tile.source.top - src.top;
      if (!draw(&tile.target, c.source ? &tile.source : nullptr, c.maskPoint ? &mp : nullptr)) return FALSE;
    }
  return TRUE;
}

}  // namespace

DWORD SourceRowBytes(DWORD w, DWORD k) {
  const ULONG64 m = w;
  ULONG64 bytes;
  if (k == 1)
    bytes = ((m + 31) / 8) & ~ULONG64(3);
  else if (k == 4)
    bytes = ((m + 7) / 2) & ~ULONG64(3);
  else
    bytes = (m * k / 8 + 3) & ~ULONG64(3);
  return DWORD(std::min<ULONG64>(bytes, 0xFFFFFFFFu));
}

BOOL StrideIsPadded(const SURFOBJ* source) {
  if (!source) return FALSE;
  const ULONG64 w = ULONG64(std::max<LONG>(source->sizlBitmap.cx, 0));
  ULONG64 packed;
  switch (source->iBitmapFormat) {
    case BMF_1BPP: packed = ((w + 31) / 8) & ~ULONG64(3); break;
    case BMF_4BPP: packed = (w + 7) / 8 * 4; break;
    case BMF_8BPP: packed = (w + 3) & ~ULONG64(3); break;
    case BMF_16BPP: packed = (2 * w + 3) & ~ULONG64(3); break;
    case BMF_24BPP: packed = (3 * w + 3) & ~ULONG64(3); break;
    case BMF_32BPP: packed = 4 * w; break;
    default: packed = 0; break;
  }
  return ULONG64(std::llabs(source->lDelta)) != packed;
}

namespace {

// Targets reaching beyond this, far past any page, are cut to it (and their sources with them),
// so that the page mapping's arithmetic stays inside a LONG.
constexpr LONG64 kTargetWindow = LONG64(1) << 24;

void HoldTargetToWindow(RECTL* target, RECTL* source) {
  auto axis = [](LONG* t0, LONG* t1, LONG* s0, LONG* s1) {
    const LONG64 a = *t0, b = *t1, sa = *s0, sb = *s1;
    const LONG64 te = b - a, se = sb - sa;
    if (te == 0) return;
    auto cut = [&](LONG64 t) { return std::clamp<LONG64>(t, -kTargetWindow, kTargetWindow); };
    const LONG64 na = cut(a), nb = cut(b);
    if (na == a && nb == b) return;
    // The source edges follow the target's, the far one rounded outwards; only input far off
    // any page comes here, so a double's precision is ample.
    const double per = double(se) / double(te);
    const LONG64 lo = std::min(sa, sb), hi = std::max(sa, sb);
    *s0 = LONG(std::clamp<LONG64>(sa + LONG64(std::floor(double(na - a) * per)), lo, hi));
    *s1 = LONG(std::clamp<LONG64>(sa + LONG64(std::ceil(double(nb - a) * per)), lo, hi));
    *t0 = LONG(na);
    *t1 = LONG(nb);
  };
  axis(&target->left, &target->right, &source->left, &source->right);
  axis(&target->top, &target->bottom, &source->top, &source->bottom);
}

}  // namespace

BOOL HoldSourceToBitmap(RECTL* target, RECTL* source, SIZEL size) {
  const RECTL s = *source, t = *target;
  const LONG64 sw = LONG64(s.right) - s.left, sh = LONG64(s.bottom) - s.top;
  if (sw <= 0 || sh <= 0) return FALSE;
  const RECTL held = {std::max<LONG>(s.left, 0), std::max<LONG>(s.top, 0), std::min(s.right, size.cx),
                      std::min(s.bottom, size.cy)};
  if (held.left >= held.right || held.top >= held.bottom) return FALSE;
  const LONG64 tw = LONG64(t.right) - t.left, th = LONG64(t.bottom) - t.top;
  auto at = [](LONG64 start, LONG64 extent, LONG64 part, LONG64 whole) { return LONG(start + part * extent / whole); };
  target->left = at(t.left, tw, held.left - s.left, sw);
  target->right = at(t.left, tw, held.right - s.left, sw);
  target->top = at(t.top, th, held.top - s.top, sh);
  target->bottom = at(t.top, th, held.bottom - s.top, sh);
  *source = held;
  return target->left != target->right && target->top != target->bottom;
}

StretchTile CutStretchTile(const RECTL& target, const RECTL& source, DWORD columns, DWORD rows, DWORD column,
                           DWORD row) {
  StretchTile t;
  CutAxis(target.left, target.right, source.left, source.right, columns, column, &t.target.left, &t.target.right,
          &t.source.left, &t.source.right);
  CutAxis(target.top, target.bottom, source.top, source.bottom, rows, row, &t.target.top, &t.target.bottom,
          &t.source.top, &t.source.bottom);
  return t;
}

BOOL PlaneStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     COLORADJUSTMENT* ca, POINTL* htOrigin, RECTL* rect, RECTL* sourceRect, POINTL* maskPoint,
                     ULONG mode) {
  if (!target || !rect || !sourceRect) return FALSE;
  if (target->iType != STYPE_DEVICE)
    return EngStretchBlt(target, source, mask, clip, xlate, ca, htOrigin, rect, sourceRect, maskPoint, mode);
  return StretchEntry({target, source, mask, clip, xlate, ca, htOrigin, rect, sourceRect, maskPoint, nullptr, 0xCCCC,
                       false, mode});
}

BOOL PlaneStretchBltROP(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                        COLORADJUSTMENT* ca, POINTL* htOrigin, RECTL* rect, RECTL* sourceRect, POINTL* maskPoint,
                        ULONG mode, BRUSHOBJ* brush, ROP4 rop4) {
  if (!target || !rect || !sourceRect) return FALSE;
  if (target->iType != STYPE_DEVICE)
    return EngStretchBltROP(target, source, mask, clip, xlate, ca, htOrigin, rect, sourceRect, maskPoint, mode, brush,
                            rop4);
  // As for a blit: the destination operation leaves the page untouched, outside AND mode.
  const DriverPdev* pdev = PlaneTargetPdev(target);
  if ((rop4 & 0xFFFF) == 0xAAAA && pdev && !(pdev->flState & PDEV_AND_MODE)) return TRUE;
  return StretchEntry({target, source, mask, clip, xlate, ca, htOrigin, rect, sourceRect, maskPoint, brush, rop4,
                       true, mode});
}

BOOL StretchBltCore(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                    COLORADJUSTMENT*, POINTL*, RECTL* rect, RECTL* sourceRect, POINTL* maskPoint, ULONG,
                    BRUSHOBJ* brush, ROP4 rop4, DWORD blitFlags) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev || !source || !rect || !sourceRect) return FALSE;
  const DWORD pair = PlaneOpPair(rop4);
  RECTL src = *sourceRect;
  if (!DispatchImageBlit(target, source, mask, xlate, nullptr, &src, nullptr, maskPoint, brush, pair, 0, blitFlags))
    return FALSE;
  if (xlate && (xlate->flXlate & XO_TRIVIAL)) xlate = nullptr;
  if (!mask) maskPoint = nullptr;
  RECTL trg = *rect;

  // Only pixels of the source are read: the source rectangle is held to the bitmap, and the
  // target with it.
  HoldTargetToWindow(&trg, &src);
  if (!HoldSourceToBitmap(&trg, &src, source->sizlBitmap)) return TRUE;

  SURFOBJ turned;
  SURFOBJ* drawn = source;
  BYTE* copy = nullptr;
  const PageTurn turn = PageSourceTurn(pdev);
  if (turn != PAGE_TURN_NONE) {
    SURFOBJ view = *source;
    RECTL region = src;
    if (pdev->bTurned && trg.bottom < trg.top) {
      // Drawn bottom to top: the source is read from its last row up.
      const LONG cy = source->sizlBitmap.cy;
      view.pvScan0 = static_cast<BYTE*>(source->pvScan0) + LONG64(cy - 1) * source->lDelta;
      view.lDelta = -source->lDelta;
      region.top = cy - src.bottom;
      region.bottom = cy - src.top;
      std::swap(trg.top, trg.bottom);
    }
    DWORD rowBytes = 0;
    copy = RotateSurfaceRegion(pdev, &view, &region, &rowBytes);
    if (!copy) return FALSE;
    const LONG w = region.right - region.left, h = region.bottom - region.top;
    turned = *source;
    turned.sizlBitmap = turn == PAGE_TURN_FLIPPED ? SIZEL{w, h} : SIZEL{h, w};
    turned.lDelta = LONG(rowBytes);
    turned.pvBits = turned.pvScan0 = copy;
    turned.cjBits = ULONG(rowBytes * ULONG(turned.sizlBitmap.cy));
    turned.fjBitmap |= BMF_TOPDOWN;
    drawn = &turned;
    src = {0, 0, turned.sizlBitmap.cx, turned.sizlBitmap.cy};
    blitFlags |= BLIT_SOURCE_PREPARED;
  }
  struct Release {
    DriverPdev* pdev;
    BYTE* copy;
    ~Release() {
      if (copy && copy != pdev->pConvBuffer) GlobalFree(copy);
    }
  } release{pdev, copy};

  RECTL bounds = {0, 0, pdev->sizlPage.cx, pdev->sizlPage.cy};
  if (clip && !IntersectClipRect(&bounds, &bounds, &clip->rclBounds, nullptr, nullptr)) return TRUE;
  auto piece = [&](RECTL part) -> BOOL {
    if (!NormalizeClipRect(&part, &trg)) return TRUE;
    return DispatchImageBlit(target, drawn, mask, xlate, &trg, &src, &part, maskPoint, brush, pair, 0, blitFlags);
  };
  if (!clip || clip->iDComplexity == DC_TRIVIAL || clip->iDComplexity == DC_RECT) return piece(bounds);
  if (clip->iDComplexity != DC_COMPLEX) return FALSE;
  auto eachPiece = [&] {
    return EnumClipRects(clip, CD_ANY, [&](const RECTL& r) {
      RECTL c;
      if (!IntersectClipRect(&c, &r, &bounds, nullptr, nullptr)) return TRUE;
      return piece(c);
    });
  };
  // A mask is fetched for the rectangle it is drawn through: masked images go piece by piece.
  if (mask) return eachPiece();
  // The clip's pieces that the image reaches, converted once over their bounds: a conversion
  // for each piece would cost the image's area times the clip's rectangles.
  std::vector<RECTL> pieces;
  RECTL reach = {0, 0, 0, 0};
  try {
    const BOOL listed = EnumClipRects(clip, CD_ANY, [&](const RECTL& r) {
      RECTL c;
      if (!IntersectClipRect(&c, &r, &bounds, nullptr, nullptr) || !NormalizeClipRect(&c, &trg)) return TRUE;
      if (pieces.empty()) {
        reach = c;
      } else {
        reach = {std::min(reach.left, c.left), std::min(reach.top, c.top), std::max(reach.right, c.right),
                 std::max(reach.bottom, c.bottom)};
      }
      pieces.push_back(c);
      return TRUE;
    });
    if (!listed) return FALSE;
  } catch (const std::bad_alloc&) {
    pieces.clear();
    return eachPiece();
  }
  if (pieces.empty()) return TRUE;
  if (pieces.size() == 1) return piece(pieces.front());
  return DispatchImageBlitPieces(target, drawn, mask, xlate, &trg, &src, &reach, pieces.data(), ULONG(pieces.size()),
                                 maskPoint, pair, blitFlags);
}
