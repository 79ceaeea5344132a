// Text output. In PagePlaneMode the driver has no device fonts: the glyph bitmaps the engine
// supplies are composed into one 1-bit mask covering the text, the opaque rectangle is filled,
// and the foreground brush is blitted through the mask with the driver's own DrvBitBlt, so text
// takes the same road to the planes as every other brush blit.
#include <algorithm>

#include "draw_hooks.h"
#include "hooks.h"
#include "plane_blit.h"
#include "plane_ops.h"

namespace {

constexpr BYTE kFirstByteMask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
constexpr BYTE kLastByteMask[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// The mask block, its engine bitmap and the locked surface, released in reverse on every path.
class TextMask {
 public:
  TextMask(DriverPdev* pdev, LONG width, LONG height) {
    const SIZE_T bytes = SIZE_T(width / 8) * SIZE_T(height);
    bits_ = bytes ? static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes)) : nullptr;
    if (!bits_) return;
    const SIZEL size = {width, height};
    bitmap_ = EngCreateBitmap(size, width / 8, BMF_1BPP, BMF_TOPDOWN, bits_);
    if (!bitmap_) return;
    so_ = EngLockSurface(reinterpret_cast<HSURF>(bitmap_));
    if (so_) so_->dhpdev = reinterpret_cast<DHPDEV>(pdev);
  }
  ~TextMask() {
    if (so_) EngUnlockSurface(so_);
    if (bitmap_) EngDeleteSurface(reinterpret_cast<HSURF>(bitmap_));
    if (bits_) GlobalFree(bits_);
  }
  TextMask(const TextMask&) = delete;
  TextMask& operator=(const TextMask&) = delete;
  SURFOBJ* get() const { return so_; }

 private:
  BYTE* bits_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

LONG ClampLong(LONG64 v) { return LONG(std::clamp<LONG64>(v, -0x7FFFFFFF - 1, 0x7FFFFFFF)); }

// The pen rule of a string: how far the pen moves per glyph, or no rule (each glyph at its own
// position).
struct PenRule {
  bool advances;
  bool fromBitmap;  // the glyph bitmap's size is the advance
  LONG64 inc;
  LONG64 sx, sy;    // which parts apply, and their sign
};

PenRule PenRuleOf(const STROBJ* s) {
  PenRule r = {false, false, 0, 0, 0};
  const LONG64 sign = (s->flAccel & SO_REVERSED) ? -1 : 1;
  r.sx = (s->flAccel & SO_HORIZONTAL) ? sign : 0;
  r.sy = (s->flAccel & SO_VERTICAL) ? sign : 0;
  // Neither direction flag leaves nothing to advance along: each glyph keeps its own position.
  if (!r.sx && !r.sy) return r;
  if (s->ulCharInc) {
    r.advances = true;
    r.inc = s->ulCharInc;
  } else if (s->flAccel & SO_CHAR_INC_EQUAL_BM_BASE) {
    r.advances = true;
    r.fromBitmap = true;
  }
  return r;
}

// One walk of the whole string for one clip rectangle: every glyph's part inside the clip and
// the mask ORed into the mask. FALSE on an enumeration or glyph error.
BOOL ComposeGlyphs(STROBJ* pstro, FONTOBJ* pfo, const RECTL& clip, SURFOBJ* mask, POINTL origin) {
  const RECTL maskRect = {origin.x, origin.y, origin.x + mask->sizlBitmap.cx, origin.y + mask->sizlBitmap.cy};
  RECTL limit;
  if (!IntersectClipRect(&limit, &clip, &maskRect, nullptr, nullptr)) return TRUE;
  const PenRule rule = PenRuleOf(pstro);
  bool first = true;
  LONG64 penX = 0, penY = 0;
  const bool ownArray = pstro->pgp != nullptr;
  if (!ownArray) STROBJ_vEnumStart(pstro);
  BOOL more;
  do {
    ULONG count = 0;
    GLYPHPOS* pgp = nullptr;
    if (ownArray) {
      count = pstro->cGlyphs;
      pgp = pstro->pgp;
      more = FALSE;
    } else {
      more = STROBJ_bEnum(pstro, &count, &pgp);
      if (more == BOOL(DDI_ERROR)) return FALSE;
    }
    if (!pgp) count = 0;
    for (ULONG i = 0; i < count; ++i) {
      const GLYPHPOS& gp = pgp[i];
      if (first || !rule.advances) {
        penX = gp.ptl.x;
        penY = gp.ptl.y;
        first = false;
      }
      GLYPHBITS* pgb = nullptr;
      if (pfo) {
        HGLYPH hg = gp.hg;
        GLYPHDATA* pgd = nullptr;
        if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&pgd)) != 1 || !pgd) return FALSE;
        pgb = pgd->gdf.pgb;
      } else if (gp.pgdf) {
        pgb = gp.pgdf->pgb;
      }
      if (!pgb || pgb->sizlBitmap.cx < 0 || pgb->sizlBitmap.cy < 0) return FALSE;
      const LONG64 left = penX + pgb->ptlOrigin.x, top = penY + pgb->ptlOrigin.y;
      const RECTL glyph = {ClampLong(left), ClampLong(top), ClampLong(left + pgb->sizlBitmap.cx),
                           ClampLong(top + pgb->sizlBitmap.cy)};
      if (rule.advances) {
        const LONG64 ax = rule.fromBitmap ? pgb->sizlBitmap.cx : rule.inc;
        const LONG64 ay = rule.fromBitmap ? pgb->sizlBitmap.cy : rule.inc;
        penX += rule.sx * ax;
        penY += rule.sy * ay;
      }
      RECTL clipped;
      if (!IntersectClipRect(&clipped, &glyph, &limit, nullptr, nullptr)) continue;
      // A glyph clamped at the coordinate limits is not where its bits say: leave it out.
      if (LONG64(glyph.right) - glyph.left != pgb->sizlBitmap.cx || LONG64(glyph.bottom) - glyph.top != pgb->sizlBitmap.cy)
        continue;
      const RECTL c = {clipped.left - origin.x, clipped.top - origin.y, clipped.right - origin.x,
                       clipped.bottom - origin.y};
      const LONG64 gl = LONG64(glyph.left) - origin.x, gt = LONG64(glyph.top) - origin.y;
      if (gl < -0x7FFFFFFF || gt < -0x7FFFFFFF) continue;
      const RECTL g = {LONG(gl), LONG(gt), LONG(LONG64(glyph.right) - origin.x), LONG(LONG64(glyph.bottom) - origin.y)};
      OrGlyphBits(pgb, &c, mask, &g);
    }
  } while (more);
  return TRUE;
}

}  // namespace

void OrGlyphBits(const GLYPHBITS* pgb, const RECTL* c, SURFOBJ* mask, const RECTL* g) {
  const LONG64 glyphRow = (LONG64(pgb->sizlBitmap.cx) + 7) / 8;
  const LONG firstByte = c->left / 8, lastByte = (c->right - 1) / 8;
  const BYTE firstMask = kFirstByteMask[c->left % 8], lastMask = kLastByteMask[(c->right - 1) % 8];
  BYTE* maskBits = static_cast<BYTE*>(mask->pvScan0);
  for (LONG y = c->top; y < c->bottom; ++y) {
    const BYTE* src = pgb->aj + (LONG64(y) - g->top) * glyphRow;
    BYTE* dst = maskBits + LONG64(y) * mask->lDelta;
    // Mask byte j holds glyph columns 8j - g.left on; bytes outside the glyph row read as 0, so
    // nothing is read past a row whatever the shift.
    auto glyphByte = [&](LONG64 i) -> unsigned { return i >= 0 && i < glyphRow ? src[i] : 0u; };
    for (LONG j = firstByte; j <= lastByte; ++j) {
      const LONG64 s = LONG64(j) * 8 - g->left;
      const LONG64 at = s >> 3;
      const int shift = int(s & 7);
      unsigned v = glyphByte(at);
      if (shift) v = ((v << shift) | (glyphByte(at + 1) >> (8 - shift))) & 0xFF;
      BYTE m = 0xFF;
      if (j == firstByte) m &= firstMask;
      if (j == lastByte) m &= lastMask;
      dst[j] |= BYTE(v & m);
    }
  }
}

BOOL RenderTextMask(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL*, RECTL* prclOpaque,
                    BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  if (!pso || pso->iType != STYPE_DEVICE || !pstro) return FALSE;
  DriverPdev* pdev = PlaneTargetPdev(pso);
  if (!pdev) return FALSE;

  // The text's bounds: its background, the clip's bounds and the page, so that a string placed
  // far off the page costs no mask.
  RECTL bounds = pstro->rclBkGround;
  if (pco) {
    bounds.left = std::max(bounds.left, pco->rclBounds.left);
    bounds.top = std::max(bounds.top, pco->rclBounds.top);
    bounds.right = std::min(bounds.right, pco->rclBounds.right);
    bounds.bottom = std::min(bounds.bottom, pco->rclBounds.bottom);
  }
  bounds.left = std::max<LONG>(bounds.left, 0);
  bounds.top = std::max<LONG>(bounds.top, 0);
  bounds.right = std::min(bounds.right, pdev->sizlPage.cx);
  bounds.bottom = std::min(bounds.bottom, pdev->sizlPage.cy);
  const bool visible = bounds.left < bounds.right && bounds.top < bounds.bottom;

  auto opaque = [&]() -> BOOL {
    if (!pboOpaque || !prclOpaque) return TRUE;
    return DrvBitBlt(pso, nullptr, nullptr, pco, nullptr, prclOpaque, nullptr, nullptr, pboOpaque, pptlOrg,
                     MixToRop4(mix));
  };
  // Nothing of the string shows: there is nothing to compose, but its opaque box may still show.
  if (!visible) return opaque();

  const LONG x0 = bounds.left & ~31;
  const LONG width = LONG(((LONG64(bounds.right) + 31) & ~LONG64(31)) - x0);
  const LONG height = bounds.bottom - bounds.top;
  TextMask mask(pdev, width, height);
  if (!mask.get()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const POINTL origin = {x0, bounds.top};

  // A complex clip is composed over its bounds: the blit of the mask below goes through the clip
  // itself, so walking the string once for each of its rectangles would only multiply the cost.
  const RECTL& area = !pco || pco->iDComplexity == DC_TRIVIAL ? pstro->rclBkGround : pco->rclBounds;
  if (!ComposeGlyphs(pstro, pfo, area, mask.get(), origin)) return FALSE;

  if (!opaque()) return FALSE;
  POINTL maskPoint = {bounds.left - x0, 0};
  const ROP4 rop4 = pboFore && pboFore->iSolidColor == 0 && (pdev->dm.priv.OverPrint & 1) ? 0xAAA0 : 0xAAF0;
  return DrvBitBlt(pso, nullptr, mask.get(), pco, nullptr, &bounds, nullptr, &maskPoint, pboFore, pptlOrg, rop4);
}

BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                         BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  DriverPdev* pdev = PlaneTargetPdev(pso);
  if (!pdev) return FALSE;
  if (pso->iType == STYPE_DEVICE) {
    if (!EngineBandMode(pdev))
      return RenderTextMask(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
    SURFOBJ* band = pdev->hsurfPrimary ? EngLockSurface(pdev->hsurfPrimary) : nullptr;
    if (!band) return FALSE;
    const BOOL ok = EngTextOut(band, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
    EngUnlockSurface(band);
    return ok;
  }
  // Another surface of the device: the engine draws it in EngineBandMode; in PagePlaneMode the
  // call is answered without drawing.
  if (EngineBandMode(pdev))
    return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
  return TRUE;
}
