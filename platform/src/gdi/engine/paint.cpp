// EngPaint, EngLineTo and the path services: each turns its call into the region of pixels it
// covers and paints that region with the brush through the bit-block transfer.
#include "gdi/engine/engine.h"
#include "gdi/engine/path.h"
#include "gdi/engine/path_object.h"
#include "gdi/engine/pixels.h"
#include "gdi/engine/raster.h"

#include <algorithm>
#include <new>

// Checks a drawing call's arguments, trims its shape to the surface and clip, and hands the result
// to EngBitBlt with a ROP4 made from the caller's MIX. The entry points share one order:
// DrawableBounds rejects an unusable surface or clip, a no-op mix then returns success, and the
// shape is built against the bounds just found. They meet in PaintRegion, which cuts the shape
// down to a complex clip's region and picks a plain rectangle or a temporary clip object for the
// transfer.
ZRKV_INTERNAL_NAMESPACE {

namespace {

// R2 codes (1..16, taken modulo 16) as ROP3s on pattern and destination.
constexpr BYTE kMixToRop3[16] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A,
                                 0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA};

// Index 11 of the table above gives 0xAA, which leaves the destination as it is. Both halves must
// be R2_NOP for a call to be skipped, as a masked brush can still paint through the other half.
constexpr MIX kMixNop = 0x0B0B;  // R2_NOP in both halves

bool HasBrushMask(BRUSHOBJ *pbo) {
  EngBrush *b = BrushFromObject(pbo);
  return b && b->psoMask;
}

}  // namespace

ROP4 MixToRop4(MIX mix) { return ROP4(kMixToRop3[(mix >> 8) & 0xF]) << 8 | kMixToRop3[mix & 0xF]; }

bool DrawableBounds(SURFOBJ *pso, CLIPOBJ *pco, RECTL *bounds) {
  PixelView v;
  if (!ViewOfSurface(pso, &v)) return false;
  RECTL r = {0, 0, v.cx, v.cy};
  if (pco && pco->iDComplexity != DC_TRIVIAL) {
    // PaintRegion dereferences ClipRegion once this test has passed, so a complex clip without a
    // region must stop here.
    if (pco->iDComplexity == DC_COMPLEX && !ClipRegion(pco)) return false;
    r.left = std::max(r.left, pco->rclBounds.left);
    r.top = std::max(r.top, pco->rclBounds.top);
    r.right = std::min(r.right, pco->rclBounds.right);
    r.bottom = std::min(r.bottom, pco->rclBounds.bottom);
    // A clip beyond the surface turns the rectangle inside out; it is collapsed to an empty one.
    // On a surface 100 wide, a clip from 120 to 150 gives left 120 and right 100, and right
    // becomes 120.
    if (r.left > r.right) r.right = r.left;
    if (r.top > r.bottom) r.bottom = r.top;
  }
  *bounds = r;
  return true;
}

BOOL PaintRegion(SURFOBJ *pso, const Region &area, CLIPOBJ *pco, BRUSHOBJ *pbo,
                 POINTL *pptlBrushOrg, ROP4 rop4) {
  RECTL bounds;
  if (!DrawableBounds(pso, pco, &bounds)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE fg = BYTE(rop4), bg = BYTE(rop4 >> 8);
  // The two halves matter separately under a brush mask; without one the foreground half serves
  // for both. MIX 0x0B0D gives ROP4 0xAAF0, which becomes 0xF0F0 here.
  if (fg != bg && !HasBrushMask(pbo)) rop4 = ROP4(fg) << 8 | fg;
  Region target;
  try {
    target = area.Intersect(bounds);
    if (pco && pco->iDComplexity == DC_COMPLEX) target = target.Intersect(*ClipRegion(pco));
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // A shape wholly clipped away counts as painted.
  if (target.IsEmpty()) return TRUE;
  RECTL rect = target.Bounds();
  if (target.IsRect())
    return EngBitBlt(pso, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, pbo,
                     pptlBrushOrg, rop4);
  // The transfer takes one rectangle, so any other shape travels as a clip and rect is merely its
  // bounding box. The clip belongs to this call and is deleted whether or not the transfer
  // succeeds.
  CLIPOBJ *clip = CreateClip(target);
  if (!clip) return FALSE;
  BOOL ok = EngBitBlt(pso, nullptr, nullptr, clip, nullptr, &rect, nullptr, nullptr, pbo,
                      pptlBrushOrg, rop4);
  DeleteClip(clip);
  return ok;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

BOOL APIENTRY EngPaint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix) {
  RECTL bounds;
  if (!DrawableBounds(pso, pco, &bounds)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Tested after the arguments, so a bad surface or clip fails even when nothing would be drawn.
  if (mix == kMixNop) return TRUE;
  // The clip is the area: the whole surface when it clips nothing.
  return PaintRegion(pso, Region(bounds), pco, pbo, pptlBrushOrg, MixToRop4(mix));
}

BOOL APIENTRY EngLineTo(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, LONG x1, LONG y1, LONG x2,
                        LONG y2, RECTL *prclBounds, MIX mix) {
  (void)prclBounds;  // only a hint of the pixels touched; the line itself decides
  RECTL bounds;
  if (!DrawableBounds(pso, pco, &bounds) || !pbo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mix == kMixNop) return TRUE;
  // Both the spans and the region made from them can run out of memory, hence one try around the
  // two.
  try {
    std::vector<Region::Span> spans;
    RasterizeCosmeticLine(x1, y1, x2, y2, nullptr, nullptr, bounds, spans);
    return PaintRegion(pso, Region::FromSpans(spans), pco, pbo, nullptr, MixToRop4(mix));
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL APIENTRY EngStrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo, BRUSHOBJ *pbo,
                            POINTL *pptlBrushOrg, LINEATTRS *plineattrs, MIX mix) {
  RECTL bounds;
  if (!DrawableBounds(pso, pco, &bounds) || !PathFromObject(ppo) || !pbo || !plineattrs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mix == kMixNop) return TRUE;
  Region area;
  StyleStep step;
  if (auto device = ReferenceDevice(pso->hdev)) step = device->styleStep;
  if (!PathStrokeRegion(ppo, pxo, plineattrs, bounds, &area, step)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return PaintRegion(pso, area, pco, pbo, pptlBrushOrg, MixToRop4(mix));
}

BOOL APIENTRY EngFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo,
                          POINTL *pptlBrushOrg, MIX mix, FLONG flOptions) {
  RECTL bounds;
  if (!DrawableBounds(pso, pco, &bounds) || !PathFromObject(ppo) || !pbo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mix == kMixNop) return TRUE;
  Region area;
  if (!PathFillRegion(ppo, flOptions, bounds, &area)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return PaintRegion(pso, area, pco, pbo, pptlBrushOrg, MixToRop4(mix));
}

BOOL APIENTRY EngStrokeAndFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo,
                                   BRUSHOBJ *pboStroke, LINEATTRS *plineattrs, BRUSHOBJ *pboFill,
                                   POINTL *pptlBrushOrg, MIX mixFill, FLONG flOptions) {
  // The interior first, then the outline over it, both with the one MIX the call has.
  if (!EngFillPath(pso, ppo, pco, pboFill, pptlBrushOrg, mixFill, flOptions)) return FALSE;
  // Reached once the fill has succeeded; if the outline then fails, the painted interior stays.
  return EngStrokePath(pso, ppo, pco, pxo, pboStroke, pptlBrushOrg, plineattrs, mixFill);
}

ZRKV_END_API
