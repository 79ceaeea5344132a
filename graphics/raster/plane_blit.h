// The page-plane rasterizer's blit entries (DrvBitBlt and DrvCopyBits in PagePlaneMode), its
// dispatch over the colour/mono and 1-bit/2-bit members of the three operation families, and
// the members of the brush and mask family.
//
// Every dispatcher and member takes a null target rectangle as a probe: it only answers whether
// it could draw the call. Rectangles handed to the members are in logical-page coordinates,
// already cut to the page and the clip; the members map them to the planes.
#pragma once
#include <windows.h>
#include <winddi.h>

#include "pdev.h"
#include "plane_ops.h"

struct RealizedBrush;
struct SurfaceCopy;

// A bitmap-pattern brush prepared once for one blit, shared by every clip piece: its pattern
// (and mask) at plane resolution, turned and shifted by the brush origin, the same repeated
// across the rectangle, and the header that describes the repeated pattern to the colour module.
#define PATTERN_INFO_BYTES 1064  // BITMAPINFOHEADER and 256 colour entries
struct PatternRecord {
  RealizedBrush* brush;
  SurfaceCopy* pattern;
  SurfaceCopy* mask;        // null: the brush has no mask
  SurfaceCopy* tiledPattern;  // the pattern itself when it was not repeated
  SurfaceCopy* tiledMask;     // the mask itself when it was not repeated
  BITMAPINFO* info;           // PATTERN_INFO_BYTES
  DWORD bitsPerPixel;         // of the brush's pattern copy: 1, 4, 8 or 24 (it widens 16 and 32)
};

// Makes (or, with a new rectangle, re-tiles) the record for the brush; a null record only asks
// whether the brush can be filled with the pair, a null rectangle makes the base copies only.
BOOL MakePatternRecord(DriverPdev* pdev, const RECTL* rect, BRUSHOBJ* brush, DWORD pair, POINTL* brushOrigin,
                       PatternRecord* record);
// Frees what the record owns; the record itself is the caller's.
void FreePatternRecord(DriverPdev* pdev, PatternRecord* record);
// ORs length bytes of source into destination; returns length.
SIZE_T OrBytes(BYTE* destination, const BYTE* source, SIZE_T length);

// The DriverPdev behind a surface of the device (the device surface, or a bitmap associated with
// the device); null for any other surface.
DriverPdev* PlaneTargetPdev(SURFOBJ* so);

BOOL PlaneBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rect,
                 POINTL* sourcePoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop4);
BOOL PlaneCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rect,
                   POINTL* sourcePoint);

BOOL DispatchBlit(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                  POINTL* sourcePoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                  DWORD reserved, DWORD blitFlags);
BOOL DispatchPatternFill(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                         DWORD pair, PatternRecord* record);
BOOL DispatchMaskBlit(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                      BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);
BOOL DispatchImageBlit(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                       RECTL* sourceRect, RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ* brush, DWORD pair,
                       DWORD reserved, DWORD blitFlags);

// The brush and mask members: a solid brush's plane patterns through a pair, selected by a 1-bit
// mask when one is given; bitmap-pattern and hatch brushes go on to the pattern fill.
BOOL MaskBlitColor(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                   BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);
BOOL MaskBlitMono(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                  BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);

// The pattern-fill members (bitmap-pattern and hatch brushes).
BOOL PatternFillColor(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                      DWORD pair, PatternRecord* record);
BOOL PatternFillMono(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                     DWORD pair, PatternRecord* record);

// Dots of a plane line and plane lines the planes hold.
LONG PlaneDots(const DriverPdev* pdev);
LONG PlaneLines(const DriverPdev* pdev);

// The validity rules of the brush families, shared with the probes.
bool BrushPairValid(DWORD pair, bool haveMask);

// The span writers, in plane coordinates; they draw and return TRUE. The masked writers fetch
// the mask themselves and return FALSE (nothing drawn) when it cannot be fetched.
struct RealizedBrush;
BOOL WriteBrushSpans(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushSpans(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                           RealizedBrush* rb, DWORD pair);
BOOL WriteTransparentBrushSpans(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                                RealizedBrush* rb, DWORD pair);
BOOL WriteBrushByte(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushByte(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                          RealizedBrush* rb, DWORD pair);
BOOL WriteBrushSpansMono(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushSpansMono(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                               RealizedBrush* rb, DWORD pair);
BOOL WriteTransparentBrushSpansMono(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                                    RealizedBrush* rb, DWORD pair);
BOOL WriteBrushByteMono(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushByteMono(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                              RealizedBrush* rb, DWORD pair);
