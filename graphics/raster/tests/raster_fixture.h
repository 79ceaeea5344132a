// A DriverPdev for the raster engine's tests, without the DLL: the resolution mode, colour mode,
// page turn and N-up grid a test asks for, page planes of exactly the page's size (no slack, so
// the sanitizer sees every byte written past them), a brush cache, and the colour module's
// TranslateColors bound to an in-test converter whose calls are counted.
#pragma once
#include <windows.h>
#include <winddi.h>

#include <gtest/gtest.h>
#include <zrkv/memory.h>

#include <cstring>
#include <memory>
#include <vector>

#include "brushes.h"
#include "pdev.h"
#include "screens.h"
#include "zrkv_colour_module.h"

namespace raster_test {

struct PdevShape {
  SHORT dpi = 600;
  WORD resFlags = 0;
  bool colour = true;
  bool turned = false;
  WORD flipBits = 0;
  int nupA = 1, nupB = 1;
  DWORD cxPlane = 256;  // dots of a plane line
  DWORD cyPlane = 64;   // plane lines
};

// The converter: the plain conversion with full grey replacement, one ink amount per channel,
// whatever the transform; counted.
inline int g_translateCalls = 0;
inline BOOL WINAPI CountingTranslate(HANDLE, const COLOR* in, DWORD count, COLORTYPE inType, COLOR* out,
                                     COLORTYPE outType) {
  if (inType != COLOR_RGB || outType != COLOR_CMYK) return FALSE;
  ++g_translateCalls;
  for (DWORD i = 0; i < count; ++i) {
    const int c = 255 - (in[i].rgb.red >> 8), m = 255 - (in[i].rgb.green >> 8), y = 255 - (in[i].rgb.blue >> 8);
    const int k = std::min(c, std::min(m, y));
    out[i].cmyk = {WORD(c - k), WORD(m - k), WORD(y - k), WORD(k)};
  }
  return TRUE;
}

class RasterPdev {
 public:
  explicit RasterPdev(const PdevShape& shape = {}) {
    pdev_ = static_cast<DriverPdev*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DriverPdev)));
    DriverPdev& d = *pdev_;
    d.dwSignature = d.dwSignature2 = DRIVER_PDEV_SIGNATURE;
    d.sDpi = shape.dpi;
    d.wResFlags = shape.resFlags;
    d.dm.priv.ColorOn = shape.colour ? 1 : 8;
    d.dm.dm.dmColor = shape.colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    d.dm.priv.ImageAdjustA = d.dm.priv.ImageAdjustB = 128;
    d.dm.priv.FlipBits = shape.flipBits;
    d.dm.priv.NupGridA = SHORT(shape.nupA);
    d.dm.priv.NupGridB = SHORT(shape.nupB);
    if (shape.nupA * shape.nupB > 1) d.flNup = NUP_ON;
    d.bTurned = shape.turned ? 1 : 0;
    d.cxPlane = shape.cxPlane;
    d.cyPlane = shape.cyPlane;
    d.cxPlaneLine = (shape.cxPlane + 7) & ~7u;
    d.cbPlaneLine = d.cxPlaneLine / 8 * ((shape.resFlags & RES_TWO_BIT) ? 2 : 1);
    d.cyPageAlloc = shape.cyPlane;
    d.sizlPrintable = {LONG(shape.cxPlane), LONG(shape.cyPlane)};
    d.iSolidColor = 0xFFFFFFFFu;
    d.pRaster = GetRasterServices();
    d.pBrushCache = CreateBrushCache();
    d.colorModule.pfnTranslateColors = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CountingTranslate));
    for (int p = 0; p < PLANE_COUNT; ++p)
      d.pPlane[p] = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(d.cbPlaneLine) * d.cyPageAlloc));
    device_.iType = STYPE_DEVICE;
    device_.dhsurf = reinterpret_cast<DHSURF>(pdev_);
    device_.dhpdev = reinterpret_cast<DHPDEV>(pdev_);
  }
  ~RasterPdev() {
    DriverPdev& d = *pdev_;
    for (BYTE* plane : d.pPlane)
      if (plane) GlobalFree(plane);
    for (ScreenSet* s : {&d.screenColor, &d.screenColorTurned, &d.screenMono, &d.screenMonoTurned}) FreeScreenSet(s);
    ForgetRealizedBrushes(pdev_);
    FreeBrushCache(d.pBrushCache);
    if (d.pConvBuffer) GlobalFree(d.pConvBuffer);
    GlobalFree(pdev_);
  }
  RasterPdev(const RasterPdev&) = delete;
  RasterPdev& operator=(const RasterPdev&) = delete;

  DriverPdev* operator->() const { return pdev_; }
  DriverPdev* get() const { return pdev_; }
  // The device surface the engine hands the hooks.
  SURFOBJ* device() { return &device_; }

 private:
  DriverPdev* pdev_;
  SURFOBJ device_ = {};
};

// A logical page of cx x cy pixels in a resolution mode, colour or mono, turned and flipped as
// the shape says, with planes of exactly the size the page maps to (no slack).
struct PageShape {
  const char* name;
  SHORT dpi;
  WORD resFlags;
  bool colour;
  bool turned;
  WORD flipBits;
};
inline std::unique_ptr<RasterPdev> MakePageDevice(const PageShape& s, LONG cx, LONG cy) {
  PdevShape shape;
  shape.dpi = s.dpi;
  shape.resFlags = s.resFlags;
  shape.colour = s.colour;
  shape.turned = s.turned;
  shape.flipBits = s.flipBits;
  const bool twoByTwo = s.dpi == 300 && (s.resFlags & RES_UPSCALED_300);
  const bool doubled = twoByTwo || (s.dpi == 600 && (s.resFlags & RES_DOUBLE_LINES));
  const LONG dots = s.turned ? cy : cx, lines = s.turned ? cx : cy;
  shape.cxPlane = DWORD(twoByTwo ? 2 * dots : dots);
  shape.cyPlane = DWORD(doubled ? 2 * lines : lines);
  auto dev = std::make_unique<RasterPdev>(shape);
  DriverPdev& d = *dev->get();
  d.cyPlane = DWORD(lines);  // the lines before doubling
  d.sizlPrintable = d.sizlPage = {cx, cy};
  return dev;
}

// The 2-bit shapes every differential table runs besides its own: colour and mono, 600 and
// 1,200 dpi, turned and flipped.
inline constexpr PageShape kTwoBitShapes[] = {
    {"600 2-bit", 600, RES_TWO_BIT, true, false, 0},
    {"600 2-bit turned", 600, RES_TWO_BIT, true, true, 0},
    {"1200 2-bit flipped", 1200, RES_TWO_BIT, true, false, 3},
    {"1200 2-bit turned flipped", 1200, RES_TWO_BIT, true, true, 3},
    {"mono 600 2-bit", 600, RES_TWO_BIT, false, false, 0},
    {"mono 600 2-bit turned", 600, RES_TWO_BIT, false, true, 0},
    {"mono 1200 2-bit flipped", 1200, RES_TWO_BIT, false, false, 3},
};
// A table's own shapes followed by the 2-bit ones.
template <size_t N>
std::vector<PageShape> WithTwoBitShapes(const PageShape (&own)[N]) {
  std::vector<PageShape> all(own, own + N);
  all.insert(all.end(), std::begin(kTwoBitShapes), std::end(kTwoBitShapes));
  return all;
}

// An engine-style top-down bitmap over bits the caller keeps.
inline SURFOBJ TopDownBitmap(ULONG format, LONG cx, LONG cy, std::vector<BYTE>& bits, LONG rowBytes) {
  SURFOBJ so = {};
  so.iType = STYPE_BITMAP;
  so.iBitmapFormat = format;
  so.sizlBitmap = {cx, cy};
  so.pvBits = so.pvScan0 = bits.data();
  so.cjBits = ULONG(bits.size());
  so.lDelta = rowBytes;
  so.fjBitmap = BMF_TOPDOWN;
  return so;
}

// The page planes' bytes, and their dots.
using PlaneImages = std::vector<std::vector<BYTE>>;
inline PlaneImages SnapshotPlanes(const DriverPdev* d) {
  PlaneImages out(PLANE_COUNT);
  const size_t bytes = size_t(d->cbPlaneLine) * d->cyPageAlloc;
  for (int p = 0; p < PLANE_COUNT; ++p) out[p].assign(d->pPlane[p], d->pPlane[p] + bytes);
  return out;
}
inline int PlaneDot(const std::vector<BYTE>& plane, DWORD cbLine, LONG x, LONG y) {
  return (plane[size_t(y) * cbLine + size_t(x / 8)] >> (7 - x % 8)) & 1;
}
inline void SetPlaneDot(std::vector<BYTE>& plane, DWORD cbLine, LONG x, LONG y, int v) {
  BYTE& b = plane[size_t(y) * cbLine + size_t(x / 8)];
  const BYTE m = BYTE(0x80 >> (x % 8));
  b = v ? BYTE(b | m) : BYTE(b & ~m);
}

// The in-test colour converters' dots: value v (1 in 1-bit planes, a 2-bit level otherwise) at
// dot (x, y) of plane p of a plane descriptor, and whether the descriptor holds that dot.
inline bool DescriptorHolds(const PlaneDescriptor* pd, LONG x, LONG y) {
  return x >= 0 && y >= 0 && DWORD(x) < pd->cx && DWORD(y) < pd->cLines &&
         ULONG64(x) * pd->cBitsPerDot / 8 < pd->cbLine;
}
inline void PutDot(const PlaneDescriptor* pd, int p, LONG x, LONG y, int v) {
  const int bits = int(pd->cBitsPerDot);
  const LONG64 b = LONG64(x) * bits;
  BYTE& t = pd->plane[p][size_t(y) * pd->cbLine + size_t(b / 8)];
  const int shift = 8 - bits - int(b % 8);
  const BYTE m = BYTE(((1 << bits) - 1) << shift);
  t = BYTE((t & ~m) | ((v << shift) & m));
}
// The level an inked dot of plane p gets from those converters: 1 in 1-bit planes; in 2-bit
// planes a level of its own per plane, so that a member that treats a dot as one bit shows.
inline int InkLevel(int p, int bitsPerDot) {
  static const int kLevels[4] = {1, 2, 3, 2};
  return bitsPerDot == 2 ? kLevels[p] : 1;
}
inline int DotBitsOf(const DriverPdev* d) { return (d->wResFlags & RES_TWO_BIT) ? 2 : 1; }

// Random bytes in every plane.
template <class Rng>
inline void RandomPlanes(DriverPdev* d, Rng& rng) {
  const size_t bytes = size_t(d->cbPlaneLine) * d->cyPageAlloc;
  for (int p = 0; p < PLANE_COUNT; ++p)
    for (size_t i = 0; i < bytes; ++i) d->pPlane[p][i] = BYTE(rng());
}

// A top-down 1-bit mask with random bits.
struct MaskBitmap {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  LONG cx, cy;
  template <class Rng>
  MaskBitmap(LONG w, LONG h, Rng& rng) : cx(w), cy(h) {
    const LONG row = (w + 31) / 32 * 4;
    bits.assign(size_t(row) * size_t(h), 0);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (rng() & 1) bits[size_t(y) * row + x / 8] |= BYTE(0x80 >> (x % 8));
    so = TopDownBitmap(BMF_1BPP, w, h, bits, row);
  }
  int At(LONG x, LONG y) const {
    if (x < 0 || y < 0 || x >= cx || y >= cy) return 0;
    return (bits[size_t(y) * size_t(so.lDelta) + size_t(x / 8)] >> (7 - x % 8)) & 1;
  }
};

// Set bits of a block.
inline size_t CountBits(const BYTE* p, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes; ++i) n += size_t(__builtin_popcount(p[i]));
  return n;
}

// Styled line attributes over `style`, which keeps the entries.
inline LINEATTRS StyledLine(std::vector<FLOAT_LONG>& style, std::initializer_list<LONG> entries,
                            bool startGap = false) {
  style.clear();
  for (LONG e : entries) {
    FLOAT_LONG f;
    f.l = e;
    style.push_back(f);
  }
  LINEATTRS la = {};
  la.fl = LA_STYLED | (startGap ? LA_STARTGAP : 0);
  la.cstyle = ULONG(style.size());
  la.pstyle = style.data();
  return la;
}

// Resets the allocation-failure hook when a test ends, whatever it asserted.
struct FailureHookGuard {
  ~FailureHookGuard() { ZrkvResetAllocationFailures(); }
};

}  // namespace raster_test
