// Pixel rows of engine bitmaps and the raster operations on them.
//
// Every drawing routine of the engine works on rows of 32-bit pixel values in the target's
// format: it reads the rows it needs (destination, translated source, pattern, mask), combines
// them with the ROP3 and writes the row back. Pixels are packed most significant bit first in 1-
// and 4-bit formats; 16- and 32-bit pixels are little-endian words, 24-bit pixels three bytes,
// the first the least significant.
#pragma once
#include <winddi.h>

#include <cstdint>

ZRKV_INTERNAL_NAMESPACE {

// A bitmap as the rasterizer addresses it.
struct PixelView {
  BYTE *scan0 = nullptr;
  ptrdiff_t delta = 0;
  LONG cx = 0;
  LONG cy = 0;
  ULONG bpp = 0;

  BYTE *Row(LONG y) const { return scan0 + ptrdiff_t(y) * delta; }
};

// A locked top-down engine bitmap that lives for one call.
struct TempBitmap {
  HSURF hsurf = nullptr;
  SURFOBJ *so = nullptr;
  TempBitmap() = default;
  TempBitmap(const TempBitmap &) = delete;
  TempBitmap &operator=(const TempBitmap &) = delete;
  bool Create(LONG cx, LONG cy, ULONG format) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr));
    if (hsurf) so = EngLockSurface(hsurf);
    return so != nullptr;
  }
  ~TempBitmap() {
    if (so) EngUnlockSurface(so);
    if (hsurf) EngDeleteSurface(hsurf);
  }
};

// The view of a SURFOBJ whose bits the engine can draw; false for device surfaces, unknown
// formats and rows shorter than their pixels.
bool ViewOfSurface(const SURFOBJ *pso, PixelView *view);

void ReadRow(const PixelView &v, LONG x, LONG y, LONG n, uint32_t *out);
void WriteRow(const PixelView &v, LONG x, LONG y, LONG n, const uint32_t *in);
// Reads n bits of a 1-bit row as 0 / 0xFFFFFFFF values.
void ReadMaskRow(const PixelView &v, LONG x, LONG y, LONG n, uint32_t *out);

// A ROP3 applied to whole rows: out[i] = rop(P[i], S[i], D[i]). All three rows must be there;
// the rows of operands the ROP does not use may hold anything.
void ApplyRop3(BYTE rop, const uint32_t *p, const uint32_t *s, const uint32_t *d, uint32_t *out,
               LONG n);

constexpr bool RopUsesSource(BYTE rop) { return ((rop >> 2) ^ rop) & 0x33; }
constexpr bool RopUsesPattern(BYTE rop) { return ((rop >> 4) ^ rop) & 0x0F; }
constexpr bool RopUsesDest(BYTE rop) { return ((rop >> 1) ^ rop) & 0x55; }

}  // namespace zrkv
