// DrvBitBlt and DrvCopyBits in PagePlaneMode: the raster operation restated on ink, the call cut
// to the page and the clip, and each piece dispatched to the member of its family.
#include <algorithm>
#include <new>
#include <vector>

#include "brushes.h"
#include "plane_blit.h"

namespace {

bool AndMode(const DriverPdev* pdev) { return (pdev->flState & PDEV_AND_MODE) != 0; }
bool TwoBit(const DriverPdev* pdev) { return (pdev->wResFlags & RES_TWO_BIT) != 0; }

template <class F>
BOOL EnumClip(CLIPOBJ* clip, ULONG direction, F&& f) {
  return EnumClipRects(clip, direction, static_cast<F&&>(f));
}

RECTL PageBounds(const DriverPdev* pdev, const CLIPOBJ* clip) {
  RECTL bounds = {0, 0, pdev->sizlPage.cx, pdev->sizlPage.cy};
  if (clip) IntersectClipRect(&bounds, &bounds, &clip->rclBounds, nullptr, nullptr);
  return bounds;
}

// One open run of a logical column on a turned page.
struct ColumnRun {
  LONG top;
  LONG bottom;
  BOOL open;
};

// A turned page holds a logical column in one plane row: the clip is cut into one-pixel-wide
// column runs, each drawn with one call. Two vertically adjacent rectangles give one run.
template <class F>
BOOL EnumColumnRuns(CLIPOBJ* clip, const RECTL& target, const RECTL& bounds, F&& draw) {
  const LONG left = std::max(target.left, bounds.left), right = std::min(target.right, bounds.right);
  if (left >= right) return TRUE;
  const SIZE_T columns = SIZE_T(LONG64(right) - left);
  auto* runs = static_cast<ColumnRun*>(GlobalAlloc(GPTR, columns * sizeof(ColumnRun)));
  if (!runs) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto emit = [&](LONG x, const ColumnRun& run) { return draw(RECTL{x, run.top, x + 1, run.bottom}); };
  BOOL ok = EnumClip(clip, CD_RIGHTDOWN, [&](const RECTL& r) {
    if (r.top >= target.bottom || r.bottom <= target.top) return TRUE;
    // The columns the rectangle covers, held to the column range.
    const LONG x0 = std::max(r.left, left), x1 = std::min(r.right, right);
    for (LONG x = x0; x < x1; ++x) {
      ColumnRun& run = runs[x - left];
      if (!run.open || run.bottom != r.top) {
        if (run.open && !emit(x, run)) return FALSE;
        run.top = r.top;
        run.open = TRUE;
      }
      run.bottom = r.bottom;
    }
    return TRUE;
  });
  for (SIZE_T i = 0; ok && i < columns; ++i)
    if (runs[i].open) ok = emit(left + LONG(i), runs[i]);
  GlobalFree(runs);
  return ok;
}

}  // namespace

DriverPdev* PlaneTargetPdev(SURFOBJ* so) {
  if (!so) return nullptr;
  void* owner = so->iType == STYPE_DEVICE ? static_cast<void*>(so->dhsurf) : static_cast<void*>(so->dhpdev);
  auto* pdev = static_cast<DriverPdev*>(owner);
  return PdevValid(pdev) ? pdev : nullptr;
}

BOOL PlaneBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rect,
                 POINTL* sourcePoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop4) {
  if (!target || !rect) return FALSE;
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (target->iType != STYPE_DEVICE) {
    // The engine draws into bitmaps; a colour job's AND mode still ORs the source's ink.
    if (pdev && pdev->dm.priv.ColorOn != 0 && AndMode(pdev)) rop4 = 0xA8A8;
    return EngBitBlt(target, source, mask, clip, xlate, rect, sourcePoint, maskPoint, brush, brushOrigin, rop4);
  }
  if (!pdev) return FALSE;
  // The destination raster operation in both halves leaves the page as it is: there is nothing
  // to draw and nothing that could fail (programs end drawings with it). AND mode replaces every
  // operation, this one too.
  if ((rop4 & 0xFFFF) == 0xAAAA && !AndMode(pdev)) return TRUE;
  // BLACKNESS prints the black that every other black prints, a black brush's: the conversion's
  // own black, within the ink limit, and the toning's on a toned job; not every ink at full.
  BRUSHOBJ black = {};
  if ((rop4 & 0xFFFF) == 0x0000 && !AndMode(pdev)) {
    rop4 = 0xF0F0;
    brush = &black;
  }
  const DWORD pair = AndMode(pdev) ? PLANE_PAIR_AND_MODE : PlaneOpPair(rop4);
  const DWORD flags = XlateChanges24Bit(source, xlate) ? 0 : BLIT_SOURCE_MARKED;
  if (!DispatchBlit(target, source, mask, xlate, nullptr, sourcePoint, maskPoint, brush, brushOrigin, pair, 0, flags))
    return FALSE;
  if (xlate && (xlate->flXlate & XO_TRIVIAL)) xlate = nullptr;
  const RECTL bounds = PageBounds(pdev, clip);
  const POINTL sp = sourcePoint ? *sourcePoint : POINTL{0, 0};
  const POINTL mp = maskPoint ? *maskPoint : POINTL{0, 0};

  // A piece of the target inside a clip rectangle, with the points moved as its edges moved.
  auto piece = [&](const RECTL& clipRect, auto&& draw) -> BOOL {
    RECTL c, r;
    if (!IntersectClipRect(&c, &clipRect, &bounds, nullptr, nullptr)) return TRUE;
    POINTL s = sp, m = mp;
    if (!IntersectClipRect(&r, rect, &c, &s, &m)) return TRUE;
    return draw(&r, &s, &m);
  };
  auto blit = [&](RECTL* r, POINTL* s, POINTL* m) {
    return DispatchBlit(target, source, mask, xlate, r, source ? s : nullptr, mask ? m : nullptr, brush,
                        brushOrigin, pair, 0, flags);
  };

  if (!clip || clip->iDComplexity == DC_TRIVIAL || clip->iDComplexity == DC_RECT) return piece(bounds, blit);
  if (clip->iDComplexity != DC_COMPLEX) return FALSE;
  if (source || !brush) return EnumClip(clip, CD_ANY, [&](const RECTL& cr) { return piece(cr, blit); });

  // A bitmap-pattern brush is scaled, turned and repeated once for the whole region; without
  // the record every piece would prepare it again (the mask member does so for itself).
  PatternRecord record = {};
  bool haveRecord = false;
  if (brush->iSolidColor == 0xFFFFFFFFu) {
    auto* rb = static_cast<RealizedBrush*>(brush->pvRbrush ? brush->pvRbrush : BRUSHOBJ_pvGetRbrush(brush));
    if (rb && !(rb->ulColor & RB_DITHERCOLOR))
      haveRecord = MakePatternRecord(pdev, &bounds, brush, pair, brushOrigin, &record) != FALSE;
    if (!haveRecord) FreePatternRecord(pdev, &record);
  }
  auto fill = [&](RECTL* r, POINTL*, POINTL* m) {
    if (haveRecord) return DispatchPatternFill(target, xlate, r, brush, brushOrigin, pair, &record);
    return DispatchMaskBlit(target, mask, xlate, r, mask ? m : nullptr, brush, brushOrigin, pair);
  };
  BOOL result;
  if (haveRecord && !pdev->bTurned) {
    // The pieces of one band of the clip share their pattern strips: they go together, so a band
    // cut into many pieces is converted once.
    std::vector<RECTL> band;
    auto flush = [&]() -> BOOL {
      if (band.empty()) return TRUE;
      BOOL ok;
      if (band.size() == 1) {
        ok = DispatchPatternFill(target, xlate, &band[0], brush, brushOrigin, pair, &record);
      } else {
        RECTL across = {band.front().left, band.front().top, band.front().right, band.front().bottom};
        for (const RECTL& b : band) {
          across.left = std::min(across.left, b.left);
          across.right = std::max(across.right, b.right);
        }
        ok = PatternFillPieces(target, &across, brush, brushOrigin, pair, &record, band.data(), ULONG(band.size()));
      }
      band.clear();
      return ok;
    };
    try {
      result = EnumClip(clip, CD_ANY, [&](const RECTL& cr) {
        return piece(cr, [&](RECTL* r, POINTL*, POINTL*) -> BOOL {
          if (!band.empty() && (band.front().top != r->top || band.front().bottom != r->bottom) && !flush())
            return FALSE;
          band.push_back(*r);
          return TRUE;
        });
      });
      result = result && flush();
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      result = FALSE;
    }
  } else if (!haveRecord && !mask && !pdev->bTurned) {
    // A solid brush without a mask: the pieces go in batches that share the brush's set-up.
    RECTL batch[256];
    ULONG n = 0;
    auto flush = [&]() -> BOOL {
      const BOOL ok = n == 0 || DispatchMaskBlitPieces(target, xlate, batch, n, brush, brushOrigin, pair);
      n = 0;
      return ok;
    };
    result = EnumClip(clip, CD_ANY, [&](const RECTL& cr) {
      return piece(cr, [&](RECTL* r, POINTL*, POINTL*) -> BOOL {
        batch[n++] = *r;
        return n < std::size(batch) || flush();
      });
    });
    result = result && flush();
  } else if (!haveRecord && mask && !pdev->bTurned) {
    // Under a mask (text, a masked brush): the pieces of one band of the clip share one mask
    // fetch and one pass over the band's bytes a row.
    RECTL band[256];
    ULONG n = 0;
    POINTL bandMask = {0, 0};
    auto flush = [&]() -> BOOL {
      const BOOL ok = n == 0 || DispatchMaskBlitBand(target, mask, xlate, band, n, &bandMask, brush, brushOrigin, pair);
      n = 0;
      return ok;
    };
    result = EnumClip(clip, CD_ANY, [&](const RECTL& cr) {
      return piece(cr, [&](RECTL* r, POINTL*, POINTL* m) -> BOOL {
        if (n && (n == std::size(band) || band[0].top != r->top || band[0].bottom != r->bottom) && !flush())
          return FALSE;
        if (n == 0) bandMask = *m;
        band[n++] = *r;
        return TRUE;
      });
    });
    result = result && flush();
  } else {
    result = !pdev->bTurned
                 ? EnumClip(clip, CD_ANY, [&](const RECTL& cr) { return piece(cr, fill); })
                 : EnumColumnRuns(clip, *rect, bounds, [&](const RECTL& column) { return piece(column, fill); });
  }
  if (haveRecord) FreePatternRecord(pdev, &record);
  return result;
}

BOOL PlaneCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rect,
                   POINTL* sourcePoint) {
  if (!target || !source || !rect) return FALSE;
  DriverPdev* pdev = PlaneTargetPdev(target);
  const bool device = target->iType == STYPE_DEVICE;
  if (!device && (!pdev || pdev->dm.priv.ColorOn != 0))
    return EngCopyBits(target, source, clip, xlate, rect, sourcePoint);
  if (!pdev) return FALSE;
  const DWORD pair = AndMode(pdev) ? PLANE_PAIR_AND_MODE : PLANE_PAIR_COPY_SOURCE;
  const DWORD flags = XlateChanges24Bit(source, xlate) ? 0 : BLIT_SOURCE_MARKED;
  if (xlate && (xlate->flXlate & XO_TRIVIAL)) xlate = nullptr;

  if (device) {
    // The device surface has no bits: what the members cannot draw, nothing else can.
    if (!DispatchBlit(target, source, nullptr, xlate, nullptr, sourcePoint, nullptr, nullptr, nullptr, pair, 0,
                      flags))
      return FALSE;
    const RECTL bounds = PageBounds(pdev, clip);
    const POINTL sp = sourcePoint ? *sourcePoint : POINTL{0, 0};
    auto piece = [&](const RECTL& clipRect) -> BOOL {
      RECTL c, r;
      if (!IntersectClipRect(&c, &clipRect, &bounds, nullptr, nullptr)) return TRUE;
      POINTL s = sp;
      if (!IntersectClipRect(&r, rect, &c, &s, nullptr)) return TRUE;
      return DispatchBlit(target, source, nullptr, xlate, &r, &s, nullptr, nullptr, nullptr, pair, 0, flags);
    };
    if (!clip || clip->iDComplexity == DC_TRIVIAL || clip->iDComplexity == DC_RECT) return piece(bounds);
    if (clip->iDComplexity != DC_COMPLEX) return FALSE;
    return EnumClip(clip, CD_ANY, piece);
  }

  // A monochrome job's bitmap: the engine copies, and a 1-bit source's indices in a 24-bit
  // bitmap become pure black and white.
  const BOOL ok = EngCopyBits(target, source, clip, xlate, rect, sourcePoint);
  if (!ok || target->iBitmapFormat != BMF_24BPP || source->iBitmapFormat != BMF_1BPP || xlate) return ok;
  RECTL area = *rect;
  if (clip && clip->iDComplexity != DC_TRIVIAL && !IntersectClipRect(&area, rect, &clip->rclBounds, nullptr, nullptr))
    return TRUE;
  const RECTL bitmap = {0, 0, target->sizlBitmap.cx, target->sizlBitmap.cy};
  if (!target->pvScan0 || !IntersectClipRect(&area, &area, &bitmap, nullptr, nullptr)) return ok;
  for (LONG y = area.top; y < area.bottom; ++y) {
    BYTE* row = static_cast<BYTE*>(target->pvScan0) + LONG64(y) * target->lDelta;
    for (LONG x = area.left; x < area.right; ++x) {
      BYTE* px = row + SIZE_T(x) * 3;
      const BYTE v = (px[0] & 1) ? 0x00 : 0xFF;
      px[0] = px[1] = px[2] = v;
    }
  }
  return ok;
}

BOOL DispatchBlit(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                  POINTL* sourcePoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                  DWORD reserved, DWORD blitFlags) {
  if (source) {
    const POINTL sp = sourcePoint ? *sourcePoint : POINTL{0, 0};
    RECTL sourceRect, clamped = {0, 0, 0, 0};
    if (rect) {
      const LONG64 w = std::abs(LONG64(rect->right) - rect->left), h = std::abs(LONG64(rect->bottom) - rect->top);
      sourceRect = {sp.x, sp.y, LONG(std::min<LONG64>(sp.x + w, 0x7FFFFFFF)),
                    LONG(std::min<LONG64>(sp.y + h, 0x7FFFFFFF))};
      clamped = {std::max<LONG>(rect->left, 0), std::max<LONG>(rect->top, 0), rect->right, rect->bottom};
    } else {
      sourceRect = {sp.x, sp.y, source->sizlBitmap.cx, source->sizlBitmap.cy};
    }
    return DispatchImageBlit(target, source, mask, xlate, rect, &sourceRect, &clamped, maskPoint, brush, pair,
                             reserved, blitFlags);
  }
  if (!brush) {
    // Only the operations without an operand draw without a brush: as a black solid.
    if (pair != PLANE_PAIR_BLACKNESS && pair != PLANE_PAIR_WHITENESS && pair != PLANE_PAIR_DSTINVERT) return FALSE;
    BRUSHOBJ solid = {};
    solid.iSolidColor = 0;
    return DispatchMaskBlit(target, mask, xlate, rect, maskPoint, &solid, brushOrigin, pair);
  }
  return DispatchMaskBlit(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair);
}

BOOL DispatchPatternFill(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                         DWORD pair, PatternRecord* record) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev) return FALSE;
  if (TwoBit(pdev))
    return HasColorPlanes(pdev) ? PatternFill2BitColor(target, xlate, rect, brush, brushOrigin, pair, record)
                                : PatternFill2BitMono(target, xlate, rect, brush, brushOrigin, pair, record);
  return HasColorPlanes(pdev) ? PatternFillColor(target, xlate, rect, brush, brushOrigin, pair, record)
                              : PatternFillMono(target, xlate, rect, brush, brushOrigin, pair, record);
}

BOOL DispatchMaskBlit(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                      BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev) return FALSE;
  if (TwoBit(pdev))
    return HasColorPlanes(pdev) ? MaskBlit2BitColor(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair)
                                : MaskBlit2BitMono(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair);
  return HasColorPlanes(pdev) ? MaskBlitColor(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair)
                              : MaskBlitMono(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair);
}
