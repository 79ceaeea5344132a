// Paths, transforms and the drawing routines GDI's front shares with the engine.
//
// A path is built with the DDI's own calls (EngCreatePath, PATHOBJ_bMoveTo, PATHOBJ_bPolyLineTo,
// PATHOBJ_bPolyBezierTo, PATHOBJ_bCloseFigure) in 28.4 device coordinates and released with
// EngDeletePath. The routines here are what GDI does around the DDI: flattening curves for a
// driver without GCAPS_BEZIERS, turning a path into the region it fills (the fall-back when a
// driver declines DrvFillPath: DrvPaint through a clip of that region), and the transforms and
// brushes the front hands to the hooks.
#pragma once
#include <winddi.h>

#include "gdi/engine/raster.h"
#include "gdi/engine/region.h"

ZRKV_INTERNAL_NAMESPACE {

// A new path holding only lines: every Bezier of ppo replaced by line segments no further than a
// quarter pixel from the curve. Null with the last error on failure. Release with EngDeletePath.
PATHOBJ *FlattenPath(PATHOBJ *ppo);

// The pixels within bounds that a fill of the path covers (FP_ALTERNATEMODE or FP_WINDINGMODE;
// every figure closed): pixel (x, y) is in when the point (x, y) is inside, with left and top
// edges inside and right and bottom edges outside. False (region empty) when memory runs out or
// the path is not the engine's.
bool PathFillRegion(PATHOBJ *ppo, FLONG flOptions, const RECTL &bounds, Region *out);
// The pixels within bounds that a stroke of the path covers. Cosmetic lines are one pixel wide,
// the last pixel of each figure left out as LineTo leaves it, and their style array counts style
// units of the device's style step; geometric lines (LA_GEOMETRIC) have the width, joins, end caps
// and style of the line attributes in world units, which pxo maps to the device (null: world
// units are pixels).
bool PathStrokeRegion(PATHOBJ *ppo, XFORMOBJ *pxo, const LINEATTRS *pla, const RECTL &bounds,
                      Region *out, const StyleStep &step);

// A transform the engine hands to StrokePath hooks and as a font's transform. Release with
// DeleteXform.
XFORMOBJ *CreateXform(const XFORML &xform);
void DeleteXform(XFORMOBJ *pxo);

// A hatch brush (HS_HORIZONTAL .. HS_DIAGCROSS): an 8 x 8 pattern in the target's format, the
// hatch lines in iForeColor and the rest in iBackColor (colours in that format), with a mask
// that is 1 on the lines, so that a MIX whose background half leaves the destination alone draws
// only the lines. rgbFore is the logical colour of the lines. Release with DeleteBrush.
BRUSHOBJ *CreateHatchBrush(ULONG iHatch, ULONG iFormat, ULONG iForeColor, ULONG iBackColor,
                           ULONG rgbFore);

// The ROP4 of a MIX: each R2 code (low byte foreground, next byte background) as the ROP3 that
// combines pattern and destination the same way.
ROP4 MixToRop4(MIX mix);

}  // namespace zrkv
