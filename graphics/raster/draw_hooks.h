// The text, paint and path hooks and the routines behind them. In EngineBandMode the hooks hand
// the call to the engine on the band bitmap; in PagePlaneMode text and areas are drawn through
// the driver's own DrvBitBlt and strokes through the line rasterizers; path fills are declined
// so that the engine breaks them down into paints and blits.
#pragma once
#include <windows.h>
#include <winddi.h>

#include "lines.h"
#include "pdev.h"

// The ROP3 that combines pattern and destination as a two-operand raster operation does; index
// = R2 code modulo 16 (R2_WHITE is 0).
inline constexpr BYTE kMixToRop3[16] = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A,
                                        0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA};
inline BYTE MixToRop3(ULONG r2) { return kMixToRop3[r2 & 0xF]; }
// The ROP4 of a MIX: its background half in the high byte, its foreground half in the low byte.
inline ROP4 MixToRop4(MIX mix) { return ROP4(MixToRop3(mix >> 8)) << 8 | MixToRop3(mix); }

// Text in PagePlaneMode: the glyphs composed into one 1-bit mask, the opaque rectangle filled,
// then the foreground brush blitted through the mask.
BOOL RenderTextMask(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                    BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
// ORs the part of one glyph inside `clipped` into the 1-bit mask; both rectangles in mask
// coordinates with right and bottom exclusive, `clipped` inside both `glyph` and the mask.
void OrGlyphBits(const GLYPHBITS* pgb, const RECTL* clipped, SURFOBJ* mask, const RECTL* glyph);

// DrvPaint in PagePlaneMode.
BOOL PaintWithBitBlt(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
// DrvStrokePath in PagePlaneMode.
BOOL StrokePathOwn(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix);

// Clips the segment a-b in place to the rectangle, whose edges are inclusive; FALSE when
// nothing of it remains.
BOOL ClipSegment(const RECTL* rect, POINTL* a, POINTL* b);

// One segment of a stroke against one clip rectangle (plane coordinates, inclusive edges), with
// the extra lines of the doubled resolution and the line adjustment.
BOOL DrawClippedSegment(DriverPdev* pdev, SURFOBJ* pso, BRUSHOBJ* pbo, const RECTL* clip, POINTL from, POINTL to,
                        LINEATTRS* la, StyleState* st, MIX mix);
// Picks the rasterizer by plane depth, colour and MIX.
BOOL DrawSegment(DriverPdev* pdev, POINTL p1, POINTL p2, RealizedBrush* rb, BOOL xMajor, BOOL vertical,
                 BOOL horizontal, BOOL reversed, LINEATTRS* la, StyleState* st, MIX mix);
