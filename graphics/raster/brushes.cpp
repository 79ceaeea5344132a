// Brush realization and the cache of solid-colour plane patterns.
#include "brushes.h"

#include <algorithm>
#include <cstring>

#include "hooks.h"
#include "rotate.h"
#include "screens.h"
#include "zrkv_colour_module.h"

namespace {

// GMEM_FIXED makes the returned handle the pointer itself. The zero fill matters:
// WritePlanePattern only ORs dots in, and the cache relies on null pointers and a zero count.
BYTE* AllocZeroed(SIZE_T bytes) { return static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes)); }

void FreeBlock(void* block) {
  if (block) GlobalFree(block);
}

// Rounds up to a multiple of 8 (13 gives 16, 16 stays 16), so that the parts of a brush block,
// among them a SURFOBJ with pointers, start aligned.
constexpr ULONG64 Align8(ULONG64 n) { return (n + 7) & ~ULONG64(7); }

// Widened before the minus, so that even the most negative LONG has a proper magnitude.
LONG64 AbsDelta(const SURFOBJ* so) { return so->lDelta < 0 ? -LONG64(so->lDelta) : LONG64(so->lDelta); }

// A pattern or mask the block can take: readable rows and sides within the limit.
bool RowsReadable(const SURFOBJ* so, DWORD bpp) {
  return SurfaceRowsReadable(so, bpp) && so->sizlBitmap.cx <= BRUSH_SIDE_LIMIT && so->sizlBitmap.cy <= BRUSH_SIDE_LIMIT;
}

const BYTE* SourceRow(const SURFOBJ* so, LONG y) {
  return static_cast<const BYTE*>(so->pvScan0) + LONG64(y) * so->lDelta;
}

// With a BRUSHOBJ and a bitmap target this gives null, and RealizeDriverBrush then makes the
// pattern, palette and mask but no plane patterns.
DriverPdev* BrushPdev(BRUSHOBJ* pbo, SURFOBJ* target) {
  if (!target) return nullptr;
  DriverPdev* pdev = nullptr;
  if (target->iType == STYPE_DEVICE)
    pdev = reinterpret_cast<DriverPdev*>(target->dhsurf);
  else if (!pbo)
    pdev = reinterpret_cast<DriverPdev*>(target->dhpdev);
  return PdevValid(pdev) ? pdev : nullptr;
}

bool TwoBitPlanes(const DriverPdev* pdev) { return (pdev->wResFlags & RES_TWO_BIT) != 0; }

const ScreenSet& BrushScreens(const DriverPdev* pdev) {
  return HasColorPlanes(pdev) ? pdev->screenColor : pdev->screenMono;
}
const BYTE* BrushRepeat(const DriverPdev* pdev) { return HasColorPlanes(pdev) ? pdev->pRepeatColor : pdev->pRepeatMono; }

// Plane p's pattern: each matrix row repeated F times across; a 1-bit dot is set when the matrix
// byte is below the ink value, a 2-bit dot takes the level row of the ink value.
void WritePlanePattern(const DriverPdev* pdev, int p, BYTE value, BYTE* out, DWORD bytes) {
  // The output must be zeroed beforehand, since dots are only ORed in. A plane without bytes,
  // matrix or repeat factors is left blank.
  const ScreenPlane& plane = BrushScreens(pdev).plane[p];
  const BYTE* repeat = BrushRepeat(pdev);
  if (!bytes || !plane.pMatrix || !repeat) return;
  const bool twoBit = TwoBitPlanes(pdev);
  // The repeat factor is there to make a row whole bytes: a 52-dot matrix repeated twice gives 104
  // dots, 13 bytes at 1 bit or 26 at 2 bits.
  const DWORD dots = plane.cx * repeat[p];
  const DWORD rowBytes = bytes / plane.cy;
  // The ink value picks one row of the level table, and the matrix byte then picks the dot value
  // within that row.
  const BYTE* level = twoBit && plane.pLevels ? plane.pLevels + SIZE_T(value) * plane.cbLevelRow : nullptr;
  if (twoBit && !level) return;
  for (DWORD y = 0; y < plane.cy; ++y) {
    const BYTE* m = plane.pMatrix + SIZE_T(y) * plane.cbStride;
    BYTE* row = out + SIZE_T(y) * rowBytes;
    for (DWORD x = 0; x < dots; ++x) {
      const BYTE t = m[x % plane.cx];
      if (twoBit) {
        // An index beyond the row gives an empty dot instead of a read past it. The leftmost dot
        // takes the top two bits: x = 5 goes into byte 1, shifted left by 4.
        const BYTE dot = t < plane.cbLevelRow ? BYTE(level[t] & 3) : 0;
        row[x / 4] |= BYTE(dot << (6 - 2 * (x % 4)));
      } else if (t < value) {
        // Ink 0 sets nothing, as no byte is below 0. The leftmost dot is the high bit, so x = 10
        // sets 0x20 in byte 1.
        row[x / 8] |= BYTE(0x80 >> (x % 8));
      }
    }
  }
}

// The device's colour conversion of one RGB colour (8-bit channels) into four ink amounts.
bool TranslateColour(const DriverPdev* pdev, BYTE r, BYTE g, BYTE b, BYTE ink[PLANE_COUNT]) {
  const ColorModuleState& cm = pdev->colorModule;
  auto translate = reinterpret_cast<PFN_TranslateColors>(reinterpret_cast<void*>(cm.pfnTranslateColors));
  if (!translate) {
    // No colour module: the plain conversion with full grey replacement.
    const int c = 255 - r, m = 255 - g, y = 255 - b;
    // The grey shared by the three inks moves to black. RGB 200, 100, 50 gives c, m, y = 55, 155,
    // 205, so k = 55 and the inks are 0, 100, 150, 55.
    const int k = c < m ? (c < y ? c : y) : (m < y ? m : y);
    ink[0] = BYTE(c - k), ink[1] = BYTE(m - k), ink[2] = BYTE(y - k), ink[3] = BYTE(k);
    return true;
  }
  COLOR in = {};
  COLOR out = {};
  // Multiplying by 257 spreads 8 bits over 16: 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
  in.rgb = {WORD(r * 257), WORD(g * 257), WORD(b * 257)};
  // A failure here passes up through ColourPlanes, and the whole brush is then not realized.
  if (!translate(cm.hBlackWhiteTransform, &in, 1, COLOR_RGB, &out, COLOR_CMYK)) return false;
  // The cast keeps the low byte of each 16-bit channel as the ink amount.
  ink[0] = BYTE(out.cmyk.cyan), ink[1] = BYTE(out.cmyk.magenta), ink[2] = BYTE(out.cmyk.yellow);
  ink[3] = BYTE(out.cmyk.black);
  return true;
}

// Fills the four planes in one of three ways: solid for the marked black, copied from the cache,
// or converted and screened afresh and then offered to the cache.
bool ColourPlanes(DriverPdev* pdev, RealizedBrush* rb) {
  // The marker is cleared once read, so ulColor is left with the colour. All four planes are
  // filled solid without screen or cache, yet BRUSH_USES_BLACK is the only use flag set here.
  if (rb->ulColor & BRUSH_FOUR_INK_BLACK) {
    rb->ulColor &= ~BRUSH_FOUR_INK_BLACK;
    rb->flBrush |= BRUSH_USES_BLACK;
    for (int p = 0; p < PLANE_COUNT; ++p) {
      rb->bPlaneValue[p] = 0xFF;
      memset(BrushPlane(rb, p), 0xFF, rb->cbPlane[p]);
    }
    return true;
  }
  // Flag bits are stripped first, so that one colour has one cache key. Red is in the low byte.
  const DWORD rgb = rb->ulColor & BRUSH_RGB_MASK;
  if (pdev->pBrushCache && LookupBrushCache(rgb, pdev->pBrushCache, rb)) return true;
  BYTE ink[PLANE_COUNT];
  if (!TranslateColour(pdev, BYTE(rgb), BYTE(rgb >> 8), BYTE(rgb >> 16), ink)) return false;
  static constexpr DWORD kUses[PLANE_COUNT] = {BRUSH_USES_CYAN, BRUSH_USES_MAGENTA, BRUSH_USES_YELLOW,
                                               BRUSH_USES_BLACK};
  for (int p = 0; p < PLANE_COUNT; ++p) {
    rb->bPlaneValue[p] = ink[p];
    // A plane with no ink keeps its flag clear, so flBrush tells which planes the colour needs.
    if (ink[p]) rb->flBrush |= kUses[p];
    WritePlanePattern(pdev, p, ink[p], BrushPlane(rb, p), rb->cbPlane[p]);
  }
  // A colour the cache cannot take is still realized; it is only made again next time.
  if (pdev->pBrushCache) InsertBrushCache(rgb, pdev->pBrushCache, rb, rb->cbPlane);
  return true;
}

// The darkness of a grey on the one black plane of a monochrome job: its distance to white once
// the job's transform has toned it (toner saving, brightness and contrast), as the colour module
// makes the grey of an image and of every band the engine drew. So a fill, a line or text prints
// the same grey as an image of that colour. Without a colour module the grey is untoned.
BYTE MonoDarkness(const DriverPdev* pdev, BYTE grey) {
  const ColorModuleState& cm = pdev->colorModule;
  auto tone = reinterpret_cast<PFN_TranslateRGBBitmapBits>(reinterpret_cast<void*>(cm.pfnTranslateRGBBitmapBits));
  // Both this path and a failed transform fall back to the untoned distance to white, so a
  // darkness always results.
  if (!tone) return BYTE(255 - grey);
  const BYTE in[3] = {grey, grey, grey};
  BYTE out[3] = {grey, grey, grey};
  if (!tone(cm.hBlackWhiteTransform, in, 1, out)) return BYTE(255 - grey);
  // The weights add up to 256, so the shift by 8 divides them out: 255 in all three gives 65280 >>
  // 8 = 255, darkness 0. The transform's output is read blue first.
  const DWORD luma = 77 * out[2] + 151 * out[1] + 28 * out[0];
  return BYTE(255 - (luma >> 8));
}

// Reduces the colour to a grey and screens its darkness on the black plane. It has no failing
// path; the bool matches ColourPlanes.
bool MonoPlane(DriverPdev* pdev, RealizedBrush* rb) {
  const DWORD rgb = rb->ulColor & BRUSH_RGB_MASK;
  // Red is the low byte here. Pure red gives 77 * 255 = 19635, grey 76, and so an untoned darkness
  // of 179.
  const DWORD luma = 77 * (rgb & 0xFF) + 151 * ((rgb >> 8) & 0xFF) + 28 * ((rgb >> 16) & 0xFF);
  const BYTE v = MonoDarkness(pdev, BYTE(luma >> 8));
  rb->bPlaneValue[PLANE_BLACK] = v;
  if (v) rb->flBrush |= BRUSH_USES_BLACK;
  WritePlanePattern(pdev, PLANE_BLACK, v, BrushPlane(rb, PLANE_BLACK), rb->cbPlane[PLANE_BLACK]);
  return true;
}

// Copies the pattern rows, 16- and 32-bit pixels converted to 24-bit ones.
void CopyPattern(RealizedBrush* rb, const SURFOBJ* pattern, XLATEOBJ* pxlo, DWORD bpp) {
  // cbPatternRow must be set before this call, as it spaces the rows written here.
  BYTE* out = BrushPatternBits(rb);
  const DWORD cx = DWORD(pattern->sizlBitmap.cx);
  const bool widen = bpp == 16 || bpp == 32;
  for (LONG y = 0; y < pattern->sizlBitmap.cy; ++y) {
    const BYTE* src = SourceRow(pattern, y);
    BYTE* dst = out + SIZE_T(y) * rb->cbPatternRow;
    if (!widen) {
      // The smaller row length keeps both rows in bounds; what is left of the target row stays
      // zero. These pixels are not translated, as an indexed pattern has its palette stored in the
      // brush block.
      const LONG64 n = AbsDelta(pattern) < rb->cbPatternRow ? AbsDelta(pattern) : rb->cbPatternRow;
      memcpy(dst, src, SIZE_T(n));
      continue;
    }
    for (DWORD x = 0; x < cx; ++x) {
      ULONG v;
      if (bpp == 16) {
        WORD w;
        memcpy(&w, src + 2 * x, 2);
        v = w;
      } else {
        memcpy(&v, src + 4 * x, 4);
      }
      if (pxlo) {
        // A translated colour comes as the device palette has it, red in the low byte; the
        // 24-bit pattern keeps the bitmap's order, blue first.
        v = XLATEOBJ_iXlate(pxlo, v);
        // A translated 0x00332211, with red 0x11, is stored as the bytes 33, 22, 11.
        dst[3 * x] = BYTE(v >> 16), dst[3 * x + 1] = BYTE(v >> 8), dst[3 * x + 2] = BYTE(v);
      } else {
        // Untranslated pixels keep their byte order and lose the fourth byte; for a 16-bit pixel
        // the third byte is 0.
        dst[3 * x] = BYTE(v), dst[3 * x + 1] = BYTE(v >> 8), dst[3 * x + 2] = BYTE(v >> 16);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cache

BrushCache* CreateBrushCache(void) {
  // Zeroed memory already is an empty cache: no entries used and no pattern blocks. The result is
  // null when the allocation fails.
  auto* cache = reinterpret_cast<BrushCache*>(AllocZeroed(sizeof(BrushCache)));
  if (cache)
    for (BrushCacheEntry& e : cache->entry) e.key = 0xFFFFFFFFu;
  return cache;
}

// Frees the pattern blocks but keeps the cache itself and its hit counters. Old keys may stay
// behind, because lookups go through the first cUsed pointers of pMru.
BrushCache* ClearBrushCache(BrushCache* cache) {
  if (!cache) return cache;
  for (LONG i = 0; i < cache->cUsed && i < BRUSH_CACHE_ENTRIES; ++i) {
    BrushCacheEntry& e = cache->entry[i];
    for (int p = 0; p < PLANE_COUNT; ++p) {
      FreeBlock(e.pPattern[p]);
      e.pPattern[p] = nullptr;
    }
  }
  for (BrushCacheEntry*& m : cache->pMru) m = nullptr;
  cache->cUsed = 0;
  return cache;
}

void FreeBrushCache(BrushCache* cache) {
  ClearBrushCache(cache);
  FreeBlock(cache);
}

// Searches from the most recently used entry on. A hit overwrites the brush's patterns, plane
// values and flags; a miss leaves the brush untouched.
BOOL LookupBrushCache(DWORD colour, BrushCache* cache, RealizedBrush* brush) {
  if (!cache || !brush) return FALSE;
  ++cache->cLookups;
  for (LONG i = 0; i < cache->cUsed; ++i) {
    BrushCacheEntry* e = cache->pMru[i];
    if (e->key != colour) continue;
    for (int p = 0; p < PLANE_COUNT; ++p) {
      // Brush and entry may have been sized differently, so the smaller length bounds the copy.
      const DWORD n = e->cbPattern[p] < brush->cbPlane[p] ? e->cbPattern[p] : brush->cbPlane[p];
      if (n && e->pPattern[p]) memcpy(BrushPlane(brush, p), e->pPattern[p], n);
      brush->bPlaneValue[p] = e->bPlaneValue[p];
    }
    brush->flBrush = e->flBrush;
    ++cache->cHits;
    // Moves the hit to the front: with A, B, C and a hit on C at i = 2, two pointers shift and the
    // order becomes C, A, B.
    memmove(&cache->pMru[1], &cache->pMru[0], SIZE_T(i) * sizeof cache->pMru[0]);
    cache->pMru[0] = e;
    return TRUE;
  }
  ++cache->cMisses;
  return FALSE;
}

// TRUE means that an older entry was replaced; FALSE covers both a new entry and a failure. There
// is no search for an equal key, so the caller looks the colour up first, as ColourPlanes does.
BOOL InsertBrushCache(DWORD colour, BrushCache* cache, RealizedBrush* brush, const DWORD sizes[PLANE_COUNT]) {
  if (!cache || !brush) return FALSE;
  BrushCacheEntry* e;
  BOOL reused;
  LONG n = cache->cUsed;
  if (n < BRUSH_CACHE_ENTRIES) {
    e = &cache->entry[n];
    for (int p = 0; p < PLANE_COUNT; ++p) {
      e->cbPattern[p] = sizes[p];
      e->pPattern[p] = sizes[p] ? AllocZeroed(sizes[p]) : nullptr;
      if (sizes[p] && !e->pPattern[p]) {
        // cUsed has not been raised yet, so after freeing the blocks already taken the slot simply
        // counts as unused.
        for (BYTE*& block : e->pPattern) {
          FreeBlock(block);
          block = nullptr;
        }
        return FALSE;
      }
    }
    e->flBrush = 0;
    ++cache->cUsed;
    ++n;
    reused = FALSE;
  } else {
    // When full, the least recently used entry gives way. It keeps its blocks at their old sizes,
    // so the sizes argument plays no part here.
    e = cache->pMru[BRUSH_CACHE_ENTRIES - 1];
    reused = TRUE;
  }
  // For a new entry n is already raised: going from 3 to 4 entries shifts 3 pointers. In a full
  // cache the shift overwrites the last pointer, which e still holds.
  memmove(&cache->pMru[1], &cache->pMru[0], SIZE_T(n - 1) * sizeof cache->pMru[0]);
  cache->pMru[0] = e;
  e->key = colour;
  for (int p = 0; p < PLANE_COUNT; ++p) {
    e->bPlaneValue[p] = brush->bPlaneValue[p];
    const DWORD bytes = e->cbPattern[p] < brush->cbPlane[p] ? e->cbPattern[p] : brush->cbPlane[p];
    if (bytes && e->pPattern[p]) memcpy(e->pPattern[p], BrushPlane(brush, p), bytes);
  }
  e->flBrush = brush->flBrush;
  return reused;
}

// Drops the cached patterns and the solid brush, so that later colours are screened anew. Any
// pointer to the old solid brush is invalid afterwards.
void ForgetRealizedBrushes(DriverPdev* pdev) {
  if (!pdev) return;
  ClearBrushCache(pdev->pBrushCache);
  FreeBlock(pdev->prbSolid);
  pdev->prbSolid = nullptr;
  pdev->iSolidColor = 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------------------------
// Realization

DWORD PlanePatternBytes(const DriverPdev* pdev, int p) {
  const ScreenPlane& plane = BrushScreens(pdev).plane[p];
  const BYTE* repeat = BrushRepeat(pdev);
  // Returning 0 for an incomplete plane also protects WritePlanePattern, which stops at zero bytes
  // before it divides by the height.
  if (!plane.pMatrix || !plane.cx || !plane.cy || !repeat) return 0;
  const DWORD dots = plane.cx * repeat[p];
  // A 52 x 52 matrix repeated twice needs 52 * 13 = 676 bytes at 1 bit and 52 * 26 = 1352 at 2
  // bits. The division drops any remainder, so the repeat factor must make rows whole.
  return plane.cy * (TwoBitPlanes(pdev) ? dots / 4 : dots / 8);
}

// Works out the size of every part first, takes one block for all of them, then fills it. The
// order in the block is header, pattern, palette, four planes, mask surface, mask bits; they are
// found by offset.
RealizedBrush* RealizeDriverBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                                  XLATEOBJ* pxlo, ULONG colour) {
  DriverPdev* pdev = BrushPdev(pbo, psoTarget);
  // Plane patterns are made for a call without a BRUSHOBJ or for a colour flagged RB_DITHERCOLOR.
  // The screen sets must exist before PlanePatternBytes measures them.
  const bool solid = !pbo || (colour & RB_DITHERCOLOR);
  if (pdev && solid && !EnsureScreenSets(pdev)) return nullptr;

  // Sizes, all in 64 bits and checked against the limits before anything is taken.
  DWORD bpp = 0, cbRow = 0, cPalette = 0, cbMaskRow = 0;
  if (psoPattern) {
    bpp = FormatPixelBits(psoPattern->iBitmapFormat);
    if (!bpp || !RowsReadable(psoPattern, bpp)) return nullptr;
    const DWORD stored = bpp >= 16 ? 24 : bpp;
    // Rows are padded to 32 bits at the stored depth: 5 pixels of 24 bits are 120 bits, which
    // gives 16 bytes.
    cbRow = DWORD((ULONG64(psoPattern->sizlBitmap.cx) * stored + 31) / 32 * 4);
    if (pxlo && (pxlo->flXlate & XO_TABLE) && pxlo->pulXlate)
      cPalette = pxlo->cEntries < BRUSH_PALETTE_LIMIT ? pxlo->cEntries : BRUSH_PALETTE_LIMIT;
  }
  if (psoMask) {
    if (psoMask->iBitmapFormat != BMF_1BPP || !RowsReadable(psoMask, 1)) return nullptr;
    cbMaskRow = DWORD((ULONG64(psoMask->sizlBitmap.cx) + 31) / 32 * 4);
  }
  DWORD cbPlane[PLANE_COUNT] = {};
  if (pdev && solid)
    for (int p = 0; p < PLANE_COUNT; ++p) cbPlane[p] = PlanePatternBytes(pdev, p);

  ULONG64 at = Align8(sizeof(RealizedBrush));
  if (psoPattern) at += Align8(ULONG64(cbRow) * ULONG64(psoPattern->sizlBitmap.cy));
  const ULONG64 offPalette = at;
  at += Align8(ULONG64(cPalette) * 4);
  ULONG64 offPlane[PLANE_COUNT];
  for (int p = 0; p < PLANE_COUNT; ++p) {
    // An empty plane takes no room and shares its offset with the next part, so cbPlane, not the
    // offset, tells whether it exists.
    offPlane[p] = at;
    at += Align8(cbPlane[p]);
  }
  const ULONG64 offMask = at;
  if (psoMask) at += Align8(sizeof(SURFOBJ));
  const ULONG64 offMaskBits = at;
  if (psoMask) at += ULONG64(cbMaskRow) * ULONG64(psoMask->sizlBitmap.cy);
  // Checked before the total and the offsets are narrowed to 32 bits below.
  if (at > BRUSH_BLOCK_LIMIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  RealizedBrush* rb;
  if (pbo) {
    rb = static_cast<RealizedBrush*>(BRUSHOBJ_pvAllocRbrush(pbo, ULONG(at)));
    // The engine's block is cleared by hand because the plane writers OR into it and unset fields
    // are expected to be zero.
    if (rb) memset(rb, 0, SIZE_T(at));
  } else {
    if (pdev) {
      // A device keeps a single solid brush of its own. The old one is freed before the new one is
      // taken, and pointer and colour are reset with it, so a later failure leaves no dangling
      // pointer.
      FreeBlock(pdev->prbSolid);
      pdev->prbSolid = nullptr;
      pdev->iSolidColor = 0xFFFFFFFFu;
    }
    rb = reinterpret_cast<RealizedBrush*>(AllocZeroed(SIZE_T(at)));
  }
  if (!rb) return nullptr;

  // The colour, offsets and sizes must be in place before the plane functions run, as they read
  // them from rb.
  rb->pbo = pbo;
  rb->psoTarget = psoTarget;
  rb->psoPattern = psoPattern;
  rb->ulColor = colour;
  rb->cbMaskRow = cbMaskRow;
  rb->cPalette = cPalette;
  rb->offPalette = DWORD(offPalette);
  for (int p = 0; p < PLANE_COUNT; ++p) {
    rb->offPlane[p] = DWORD(offPlane[p]);
    rb->cbPlane[p] = cbPlane[p];
  }
  rb->offMaskBits = DWORD(offMaskBits);

  if (psoMask) {
    auto* copy = reinterpret_cast<SURFOBJ*>(BrushData(rb, DWORD(offMask)));
    *copy = *psoMask;
    BYTE* bits = BrushData(rb, DWORD(offMaskBits));
    // The copied surface still points at the caller's bits, so it is redirected to the block. Rows
    // are stored top row first with a positive stride, whatever the direction of the original.
    copy->pvBits = copy->pvScan0 = bits;
    copy->lDelta = LONG(cbMaskRow);
    copy->cjBits = cbMaskRow * DWORD(psoMask->sizlBitmap.cy);
    copy->fjBitmap |= BMF_TOPDOWN;
    const LONG64 n = AbsDelta(psoMask) < cbMaskRow ? AbsDelta(psoMask) : cbMaskRow;
    for (LONG y = 0; y < psoMask->sizlBitmap.cy; ++y)
      memcpy(bits + SIZE_T(y) * cbMaskRow, SourceRow(psoMask, y), SIZE_T(n));
    rb->psoMaskCopy = copy;
  }
  if (cPalette) memcpy(BrushData(rb, rb->offPalette), pxlo->pulXlate, SIZE_T(cPalette) * 4);

  bool ok = true;
  if (pdev && solid) ok = HasColorPlanes(pdev) ? ColourPlanes(pdev, rb) : MonoPlane(pdev, rb);

  if (ok && psoPattern) {
    rb->cbPatternRow = cbRow;
    CopyPattern(rb, psoPattern, pxlo, bpp);
    rb->cxPattern = DWORD(psoPattern->sizlBitmap.cx);
    rb->cyPattern = DWORD(psoPattern->sizlBitmap.cy);
    rb->iPatternFormat = bpp >= 16 ? BMF_24BPP : psoPattern->iBitmapFormat;
    rb->flPattern = psoPattern->fjBitmap | BMF_TOPDOWN;
  }
  // The block has not been stored in pbo or pdev yet, so nothing is left pointing at it.
  if (!ok) {
    // An engine block goes with the brush's realization; the driver's own is freed here.
    if (!pbo) FreeBlock(rb);
    return nullptr;
  }
  // Stored only after everything has succeeded. With neither a BRUSHOBJ nor a device record, the
  // returned pointer is the sole reference to the block.
  if (pbo)
    pbo->pvRbrush = rb;
  else if (pdev)
    pdev->prbSolid = rb;
  return rb;
}

BOOL APIENTRY DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                              XLATEOBJ* pxlo, ULONG iHatch) {
  if (!pbo) return FALSE;
  // iHatch goes in as the colour: its RB_DITHERCOLOR bit decides whether plane patterns are made.
  return RealizeDriverBrush(pbo, psoTarget, psoPattern, psoMask, pxlo, iHatch) ? TRUE : FALSE;
}
