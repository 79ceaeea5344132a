// The engine's area rasterizer: polygons and lines become spans of pixels, spans become regions,
// and regions are painted with a brush through the bit-block transfer, so that every fill, line
// and glyph takes the same road as a PatBlt and each pixel is touched once.
#pragma once
#include <winddi.h>

#include "gdi/engine/region.h"

#include <vector>

ZRKV_INTERNAL_NAMESPACE {

// An edge of a polygon in 28.4 device coordinates.
struct FixEdge {
  LONGLONG x0, y0, x1, y1;
};

// The spans within bounds of the area the edges enclose. Pixel (x, y) is inside when the point
// (x, y) is, with edges on the left and top inside and on the right and bottom outside.
void RasterizeEdges(const std::vector<FixEdge> &edges, bool winding, const RECTL &bounds,
                    std::vector<Region::Span> &out);

// GDIINFO's style step of the device drawn on: a pixel along a line's major axis advances the
// style by x (x-major lines) or y (y-major) over den style units. A memory surface has the step
// of a screen, three pixels a style unit.
struct StyleStep {
  LONG x = 1, y = 1, den = 3;
};
// The step a device declared, or the screen's when it declared none or one out of range.
StyleStep CheckedStyleStep(LONG x, LONG y, LONG den);

// The pixels of a one-pixel line from a to b in pixel coordinates, the end pixel left out, cut to
// bounds. With a style (lengths in ticks, dashes first unless startGap), phase is the position in
// ticks where the line starts; each pixel along the major axis takes xAdvance (x-major) or
// yAdvance ticks, and phase advances by what the line's pixels took.
struct CosmeticStyle {
  const LONG *lengths = nullptr;
  ULONG count = 0;
  LONGLONG period = 0;
  bool startGap = false;
  LONG xAdvance = 1, yAdvance = 1;
};
void RasterizeCosmeticLine(LONGLONG ax, LONGLONG ay, LONGLONG bx, LONGLONG by,
                           const CosmeticStyle *style, LONGLONG *phase, const RECTL &bounds,
                           std::vector<Region::Span> &out);

// Paints the area, cut by the surface and the clip object, with the brush and ROP4. A ROP4 whose
// two halves differ needs a brush with a mask (a hatch brush); with any other brush its
// foreground half is used everywhere, as GDI ignores the background mix of a solid brush.
BOOL PaintRegion(SURFOBJ *pso, const Region &area, CLIPOBJ *pco, BRUSHOBJ *pbo,
                 POINTL *pptlBrushOrg, ROP4 rop4);

// The rectangle a drawing call on the surface can reach: the bitmap cut by the clip's bounds.
// False for surfaces the engine cannot draw on and for foreign complex clips.
bool DrawableBounds(SURFOBJ *pso, CLIPOBJ *pco, RECTL *bounds);

}  // namespace zrkv
