// Turning and converting sources, masks and brush patterns into the orientation and resolution of
// the page planes.
#pragma once
#include "brushes.h"
#include "pdev.h"

// How sources are turned for the page. A different numbering from the screen turns (ScreenTurn,
// screens.h): keep the two apart.
enum PageTurn : DWORD {
  PAGE_TURN_NONE = 0,
  PAGE_TURN_BOTH = 1,     // turned and flipped: the source's top edge goes to the right
  PAGE_TURN_FLIPPED = 2,  // a half turn
  PAGE_TURN_TURNED = 3,   // a quarter turn: the source's top edge goes to the left
};
PageTurn PageSourceTurn(const DriverPdev* pdev);

// Bytes of a row of n pixels of a bitmap format in the buffers made here (0 for other formats).
DWORD FormatRowBytes(ULONG format, DWORD n);
// Bits per pixel of BMF_1BPP .. BMF_32BPP; 0 for any other format.
DWORD FormatPixelBits(ULONG format);
// Whether every row of the surface's width, at bpp bits a pixel, can be read: a size that is
// not empty, a row step no shorter than a row, and, when the surface states its block, all rows
// inside it.
bool SurfaceRowsReadable(const SURFOBJ* so, DWORD bpp);

// 24-bit rows ((3 width + 3) & ~3 bytes apart) of size.cx pixels from size.cy source rows
// starting at origin, each pixel through pxlo when given. FALSE when the region is not inside
// the surface or bpp is not the surface's.
BOOL ConvertToRgb24(const SURFOBJ* pso, BYTE* out, XLATEOBJ* pxlo, POINTL origin, DWORD bpp, SIZEL size);

// The turned copy of a region of the surface, in rows of *rowBytes; the shared conversion buffer
// when it is large enough (not cleared), else a new block the caller frees (compare with
// pConvBuffer). Null when the page needs no turn, and on failure (the last error says which:
// ERROR_SUCCESS for no turn).
BYTE* RotateSurfaceRegion(DriverPdev* pdev, const SURFOBJ* pso, const RECTL* region, DWORD* rowBytes);

// Turns planeCount work planes of n rows of w dots (rows of ceil(w / 8) bytes; 2-bit: four dots
// a byte) drawn in logical orientation into plane orientation. Returns the work buffer itself
// when the page needs no turn; otherwise a new block, and the work buffer is freed, also when
// the block cannot be made (then null).
BYTE* Rotate1bppBuffer(DriverPdev* pdev, BYTE* work, DWORD w, DWORD n, const RECTL* planeRect, DWORD planeCount);
BYTE* Rotate2bppBuffer(DriverPdev* pdev, BYTE* work, DWORD w, DWORD n, const RECTL* planeRect, DWORD planeCount);
// The quarter turn of 1-bit planes runs on the widest vectors the processor has: 4 (AVX-512), 2
// (AVX2) or 1 (SSE2) lanes of 128 bits, 0 for the plain 8 x 8 transpose. This caps the lanes
// (so that every width can be checked on one machine) and returns the cap it replaces.
DWORD LimitTurnLanes(DWORD lanes);

// The mask rows for the plane rectangle in plane orientation, with *rowBytes their spacing and
// *maskPoint moved to where the rectangle's first dot is in them. The mask's own bits when the
// page needs no turn (1-bit fetch); otherwise a block the caller frees. Null on failure.
BYTE* FetchRotatedSource1bpp(DriverPdev* pdev, const SURFOBJ* mask, LONG* rowBytes, POINTL* maskPoint,
                             const RECTL* planeRect);
// The same with every mask dot widened to two equal bits; always a block of its own.
BYTE* FetchRotatedSource2bpp(DriverPdev* pdev, const SURFOBJ* mask, LONG* rowBytes, POINTL* maskPoint,
                             const RECTL* planeRect);

// A SURFOBJ record copied from a source with bits of its own (or, as a fall-back, the bits of
// a brush), that never goes back to an Eng* service: its hsurf is the source's.
#define SURFACE_OWNS_BITS 0x1    // so.pvBits is a block of this copy's own
#define SURFACE_BRUSH_BITS 0x2   // so.pvBits lies inside a RealizedBrush
struct SurfaceCopy {
  SURFOBJ so;
  DWORD flOwn;
};
// Frees the copy and, when they are its own, its bits.
void FreeSurfaceCopy(SurfaceCopy* copy);

// Largest surface copy made here, in bytes of bits.
#define SURFACE_COPY_LIMIT (256u << 20)

// A new copy with the bitmap repeated factors->cx times across and factors->cy times down
// (null: once). Null on failure.
SurfaceCopy* ScaleSurface(const SURFOBJ* source, const SIZEL* factors);

// The brush's pattern (or its mask copy) at plane resolution, turned and aligned with the brush
// origin. When the scaled bits cannot be made, a record of the brush's own bits, unscaled and
// unturned (SURFACE_BRUSH_BITS). Null when there is nothing to copy or no record can be made.
SurfaceCopy* ScaleBrushPattern(DriverPdev* pdev, RealizedBrush* rb, const POINTL* origin);
SurfaceCopy* ScaleBrushSurface(DriverPdev* pdev, RealizedBrush* rb, const POINTL* origin);
// The scale factors of the brush's pattern at plane resolution.
SIZEL BrushPatternScale(const DriverPdev* pdev, const RealizedBrush* rb);
