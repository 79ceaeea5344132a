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

// The pixels of a one-pixel line from a to b in pixel coordinates, the end pixel left out, cut to
// bounds. With a style (lengths in pixels, dashes first unless startGap), phase is the pixel
// position in the style where the line starts and advances by the line's length.
struct CosmeticStyle {
  const LONG *lengths = nullptr;
  ULONG count = 0;
  LONGLONG period = 0;
  bool startGap = false;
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
