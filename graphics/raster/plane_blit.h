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
struct ConvertedRows;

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
  ConvertedRows* converted;   // the pattern's rows as dots, kept for the blit's later pieces
  BYTE* scratch;              // working rows of the fill, kept for the blit's later pieces
  SIZE_T scratchBytes;
};

// Makes (or, with a new rectangle, re-tiles) the record for the brush; a null record only asks
// whether the brush can be filled with the pair, a null rectangle makes the base copies only.
BOOL MakePatternRecord(DriverPdev* pdev, const RECTL* rect, BRUSHOBJ* brush, DWORD pair, POINTL* brushOrigin,
                       PatternRecord* record);
// Frees what the record owns; the record itself is the caller's.
void FreePatternRecord(DriverPdev* pdev, PatternRecord* record);
// ORs length bytes of source into destination; returns length.
SIZE_T OrBytes(BYTE* destination, const BYTE* source, SIZE_T length);

// Every rectangle of a complex clip, in batches of up to 50; f's first FALSE ends the walk.
constexpr ULONG kClipBatch = 50;
struct ClipRectBatch {
  ULONG c;
  RECTL arcl[kClipBatch];
};
template <class F>
BOOL EnumClipRects(CLIPOBJ* clip, ULONG direction, F&& f) {
  CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, direction, kClipBatch);
  ClipRectBatch batch;
  BOOL more;
  do {
    batch.c = 0;
    more = CLIPOBJ_bEnum(clip, sizeof(batch), reinterpret_cast<ULONG*>(&batch));
    const ULONG n = batch.c < kClipBatch ? batch.c : kClipBatch;
    for (ULONG i = 0; i < n; ++i)
      if (!f(batch.arcl[i])) return FALSE;
  } while (more);
  return TRUE;
}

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
// One band of a clip filled with the pattern of a record: rect spans the band's pieces (page
// rectangles on rect's rows), each strip converted once across it and combined through each.
BOOL PatternFillPieces(SURFOBJ* target, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                       PatternRecord* record, const RECTL* pieces, ULONG count);
BOOL DispatchPatternFill(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                         DWORD pair, PatternRecord* record);
// Pieces of one call without a mask (disjoint rectangles of the target) to the brush member of
// the planes, with one set-up for all of them.
BOOL DispatchMaskBlitPieces(SURFOBJ* target, XLATEOBJ* xlate, const RECTL* pieces, ULONG count, BRUSHOBJ* brush,
                            POINTL* brushOrigin, DWORD pair);
// The pieces of one clip band under a mask: rectangles of the target on the same rows, in order of
// x, the mask point the first one's.
BOOL DispatchMaskBlitBand(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, const RECTL* pieces, ULONG count,
                          POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);
BOOL DispatchMaskBlit(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                      BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);
BOOL DispatchImageBlit(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                       RECTL* sourceRect, RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ* brush, DWORD pair,
                       DWORD reserved, DWORD blitFlags);

// The image over the pieces of one clip (page rectangles within bounds): converted once over
// bounds, combined through each piece.
BOOL DispatchImageBlitPieces(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                             RECTL* sourceRect, RECTL* bounds, const RECTL* pieces, ULONG count, POINTL* maskPoint,
                             DWORD pair, DWORD blitFlags);

// The image members: a source bitmap halftoned by the colour module into the planes (all four,
// or the K plane of a monochrome job).
BOOL ImageBlitColor(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, RECTL* sourceRect,
                    RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ* brush, DWORD pair, DWORD reserved,
                    DWORD blitFlags);
BOOL ImageBlitMono(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, RECTL* sourceRect,
                   RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ* brush, DWORD pair, DWORD reserved,
                   DWORD blitFlags);
// The same into planes of two bits a dot.
BOOL ImageBlit2BitColor(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                        RECTL* sourceRect, RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ* brush, DWORD pair,
                        DWORD reserved, DWORD blitFlags);
BOOL ImageBlit2BitMono(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                       RECTL* sourceRect, RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ* brush, DWORD pair,
                       DWORD reserved, DWORD blitFlags);

// The stretch entries of PagePlaneMode and their core.
BOOL PlaneStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     COLORADJUSTMENT* ca, POINTL* htOrigin, RECTL* rect, RECTL* sourceRect, POINTL* maskPoint,
                     ULONG mode);
BOOL PlaneStretchBltROP(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                        COLORADJUSTMENT* ca, POINTL* htOrigin, RECTL* rect, RECTL* sourceRect, POINTL* maskPoint,
                        ULONG mode, BRUSHOBJ* brush, ROP4 rop4);
BOOL StretchBltCore(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                    COLORADJUSTMENT* ca, POINTL* htOrigin, RECTL* rect, RECTL* sourceRect, POINTL* maskPoint,
                    ULONG mode, BRUSHOBJ* brush, ROP4 rop4, DWORD blitFlags);
// TRUE when the source's row step is not the packed 4-byte-aligned row of its width.
BOOL StrideIsPadded(const SURFOBJ* source);
// Orders a's corners, then intersects it with b (taken in its own order); TRUE when not empty.
inline BOOL NormalizeClipRect(RECTL* a, const RECTL* b) {
  RECTL r = {a->left < a->right ? a->left : a->right, a->top < a->bottom ? a->top : a->bottom,
             a->left < a->right ? a->right : a->left, a->top < a->bottom ? a->bottom : a->top};
  const LONG bl = b->left < b->right ? b->left : b->right, br = b->left < b->right ? b->right : b->left;
  const LONG bt = b->top < b->bottom ? b->top : b->bottom, bb = b->top < b->bottom ? b->bottom : b->top;
  if (bl > r.left) r.left = bl;
  if (bt > r.top) r.top = bt;
  if (br < r.right) r.right = br;
  if (bb < r.bottom) r.bottom = bb;
  *a = r;
  return r.left < r.right && r.top < r.bottom;
}
// Holds a forward source rectangle to a bitmap of the size, and cuts the target by the same
// share of its extent (signed: a target drawn backwards is cut at the matching ends). FALSE when
// nothing of either is left.
BOOL HoldSourceToBitmap(RECTL* target, RECTL* source, SIZEL size);
// Bytes of a packed source row of w pixels at k bits per pixel.
DWORD SourceRowBytes(DWORD w, DWORD k);

// One stretch tile: the target and source rectangles of tile (column, row) of columns x rows.
struct StretchTile {
  RECTL target;
  RECTL source;
};
StretchTile CutStretchTile(const RECTL& target, const RECTL& source, DWORD columns, DWORD rows, DWORD column,
                           DWORD row);

// A 1-bit image of a source: bit 1 where the (translated) pixel is not 0, inverted with invert.
void CopyMonoSource(SURFOBJ* source, SURFOBJ* target, XLATEOBJ* xlate, DWORD invert);
// TRUE when every pixel of the source is black or white after translation.
BOOL IsBlackWhiteSource(SURFOBJ* source, XLATEOBJ* xlate);

// The brush and mask members: a solid brush's plane patterns through a pair, selected by a 1-bit
// mask when one is given; bitmap-pattern and hatch brushes go on to the pattern fill.
BOOL MaskBlitColor(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                   BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);
BOOL MaskBlitMono(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                  BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);
BOOL MaskBlit2BitColor(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                       BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);
BOOL MaskBlit2BitMono(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                      BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair);

// The pattern-fill members (bitmap-pattern and hatch brushes).
BOOL PatternFillColor(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                      DWORD pair, PatternRecord* record);
BOOL PatternFillMono(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                     DWORD pair, PatternRecord* record);
BOOL PatternFill2BitColor(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                          DWORD pair, PatternRecord* record);
BOOL PatternFill2BitMono(SURFOBJ* target, XLATEOBJ* xlate, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                         DWORD pair, PatternRecord* record);

// Dots of a plane line (four a byte in 2-bit page planes) and plane lines the planes hold.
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

// The 2-bit writers: the same spans and cases, four dots a byte, the mask widened.
BOOL WriteBrushSpans2Bit(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushSpans2Bit(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                               RealizedBrush* rb, DWORD pair);
BOOL WriteTransparentBrushSpans2Bit(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint,
                                    const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteBrushByte2Bit(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushByte2Bit(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                              RealizedBrush* rb, DWORD pair);
BOOL WriteBrushSpans2BitMono(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushSpans2BitMono(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                               RealizedBrush* rb, DWORD pair);
BOOL WriteTransparentBrushSpans2BitMono(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint,
                                    const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteBrushByte2BitMono(DriverPdev* pdev, const RECTL* planeRect, RealizedBrush* rb, DWORD pair);
BOOL WriteMaskedBrushByte2BitMono(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL* planeRect,
                              RealizedBrush* rb, DWORD pair);
