// Brush realization: the RealizedBrush block (pattern copy, palette, the four halftoned plane
// patterns of its colour, the mask copy) and the most-recently-used cache of solid-colour plane
// patterns.
#pragma once
#include "pdev.h"


// Colour word bits.
#define BRUSH_FOUR_INK_BLACK 0x40000000u
#define BRUSH_RGB_MASK 0x00FFFFFFu

// flBrush: the inks the plane patterns use.
#define BRUSH_USES_CYAN 0x2
#define BRUSH_USES_MAGENTA 0x4
#define BRUSH_USES_YELLOW 0x8
#define BRUSH_USES_BLACK 0x10

// Largest brush pattern or mask taken from an application, per side; a block never exceeds
// BRUSH_BLOCK_LIMIT bytes.
#define BRUSH_SIDE_LIMIT 4096
#define BRUSH_BLOCK_LIMIT (64u << 20)
#define BRUSH_PALETTE_LIMIT 256

struct RealizedBrush {
  BRUSHOBJ* pbo;
  SURFOBJ* psoTarget;
  SURFOBJ* psoPattern;
  SURFOBJ* psoMaskCopy;
  ULONG ulColor;
  DWORD cbPatternRow;
  DWORD cxPattern;
  DWORD cyPattern;
  DWORD iPatternFormat;
  DWORD flPattern;
  DWORD cbMaskRow;
  DWORD cPalette;
  DWORD offPalette;
  DWORD offPlane[PLANE_COUNT];
  DWORD offMaskBits;
  BYTE bPlaneValue[PLANE_COUNT];
  DWORD flBrush;
  // Bytes of each plane pattern (0: the plane has no pattern), so no reader depends on the sets
  // staying as they were at realization.
  DWORD cbPlane[PLANE_COUNT];
};

inline BYTE* BrushData(RealizedBrush* rb, DWORD offset) { return reinterpret_cast<BYTE*>(rb) + offset; }
inline BYTE* BrushPatternBits(RealizedBrush* rb) { return BrushData(rb, sizeof(RealizedBrush)); }
inline BYTE* BrushPlane(RealizedBrush* rb, int p) { return BrushData(rb, rb->offPlane[p]); }

#define BRUSH_CACHE_ENTRIES 128

struct BrushCacheEntry {
  DWORD key;  // RGB colour, 0xFFFFFFFF while unused
  BYTE* pPattern[PLANE_COUNT];
  BYTE bPlaneValue[PLANE_COUNT];
  DWORD cbPattern[PLANE_COUNT];
  DWORD flBrush;
};

struct BrushCache {
  LONG cUsed;
  DWORD cHits;
  DWORD cMisses;
  DWORD cLookups;
  BrushCacheEntry* pMru[BRUSH_CACHE_ENTRIES];
  BrushCacheEntry entry[BRUSH_CACHE_ENTRIES];
};

// pdev.h declares CreateBrushCache, ClearBrushCache and FreeBrushCache.
BOOL LookupBrushCache(DWORD colour, BrushCache* cache, RealizedBrush* brush);
BOOL InsertBrushCache(DWORD colour, BrushCache* cache, RealizedBrush* brush, const DWORD sizes[PLANE_COUNT]);

// Bytes of plane p's pattern for the device's current sets (0 for a plane that is not screened).
DWORD PlanePatternBytes(const DriverPdev* pdev, int p);

// DrvRealizeBrush's body with a BRUSHOBJ; with none, the driver's own solid brush, which
// replaces pdev->prbSolid. Null on failure.
RealizedBrush* RealizeDriverBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                                  XLATEOBJ* pxlo, ULONG colour);
