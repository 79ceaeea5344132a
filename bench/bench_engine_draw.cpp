// The engine's drawing services on one band of a 600-dpi A4 page in 24-bit colour (4,960 x 256
// pixels): a path fill of the whole band beside the PatBlt of the same rectangle (the price of
// scan conversion), a star and a wide stroked polyline, a line of text, and a stretch that
// doubles an image into the band beside the same-size copy.
#include <windows.h>
#include <winddi.h>

#include "gdi/engine/engine.h"
#include "gdi/engine/font.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace zrkv;

constexpr LONG kWidth = 4960;
constexpr LONG kHeight = 256;

// Owns one 24-bit surface for the length of a benchmark. The null bits pointer makes the engine
// supply the memory, and cjBits gives its size: at the default size a row takes 4,960 x 3 = 14,880
// bytes, already a multiple of four.
struct Band {
  HSURF hsurf;
  SURFOBJ *so;
  Band(LONG cx = kWidth, LONG cy = kHeight) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
    so = EngLockSurface(hsurf);
  }
  // The lock is given back before the surface goes, because so points into the surface that hsurf
  // names.
  ~Band() {
    EngUnlockSurface(so);
    EngDeleteSurface(hsurf);
  }
};

void SetBytes(benchmark::State &state, size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Builds a path from one figure; pts must hold at least one point, since pts[0] is read unchecked.
// The first point becomes the move and the other size - 1 the lines. The caller owns the path and
// ends it with EngDeletePath.
PATHOBJ *Polygon(const std::vector<POINTFIX> &pts, bool close) {
  PATHOBJ *po = EngCreatePath();
  PATHOBJ_bMoveTo(po, pts[0]);
  PATHOBJ_bPolyLineTo(po, const_cast<POINTFIX *>(pts.data() + 1), ULONG(pts.size() - 1));
  if (close) PATHOBJ_bCloseFigure(po);
  return po;
}

void BM_EngFillPath_BandRectangle(benchmark::State &state) {
  Band band;
  BRUSHOBJ brush = {0x336699, nullptr, 0};
  // Path coordinates are 28.4 fixed point, so LTOFX(4960) is 79,360. The corners lie on whole
  // pixels, which makes the fill cover exactly the rectangle that the PatCopy case below paints.
  PATHOBJ *po = Polygon({{0, 0}, {LTOFX(kWidth), 0}, {LTOFX(kWidth), LTOFX(kHeight)}, {0, LTOFX(kHeight)}}, true);
  for (auto _ : state) {
    EngFillPath(band.so, po, nullptr, &brush, nullptr, 0x0D0D, FP_ALTERNATEMODE);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  SetBytes(state, band.so->cjBits);
  EngDeletePath(po);
}
BENCHMARK(BM_EngFillPath_BandRectangle);

void BM_EngBitBlt_PatCopySameRectangle(benchmark::State &state) {
  Band band;
  BRUSHOBJ brush = {0x336699, nullptr, 0};
  RECTL r = {0, 0, kWidth, kHeight};
  for (auto _ : state) {
    EngBitBlt(band.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &brush, nullptr, 0xF0F0);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  SetBytes(state, band.so->cjBits);
}
BENCHMARK(BM_EngBitBlt_PatCopySameRectangle);

void BM_EngFillPath_Star(benchmark::State &state) {
  Band band;
  BRUSHOBJ brush = {0x336699, nullptr, 0};
  std::vector<POINTFIX> pts;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees visit every second corner of a pentagon, so the edges cross. The first
    // point is the top one: x = 2480 and y = 128 - 127 = 1, stored as 39,680 and 16 after the
    // scaling by 16.
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    pts.push_back({FIX((2480 + 2400 * std::cos(a)) * 16), FIX((128 + 127 * std::sin(a)) * 16)});
  }
  PATHOBJ *po = Polygon(pts, true);
  for (auto _ : state) {
    // Winding mode also fills the inner pentagon, which the outline circles twice; alternate mode
    // would leave it empty.
    EngFillPath(band.so, po, nullptr, &brush, nullptr, 0x0D0D, FP_WINDINGMODE);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  EngDeletePath(po);
}
BENCHMARK(BM_EngFillPath_Star);

void BM_EngStrokePath_WidePolyline(benchmark::State &state) {
  Band band;
  BRUSHOBJ brush = {0x336699, nullptr, 0};
  std::vector<POINTFIX> pts;
  // Forty segments zigzag from x = 60 to 4,860 between y = 216 and y = 40, far enough from the
  // edges for the 12-wide pen to stay inside the band.
  for (int i = 0; i <= 40; ++i) pts.push_back({LTOFX(60 + i * 120), LTOFX(i % 2 ? 40 : 216)});
  PATHOBJ *po = Polygon(pts, false);
  LINEATTRS la = {};
  la.fl = LA_GEOMETRIC;
  // For a geometric line the width is the float member of the union; a cosmetic line would use the
  // integer one.
  la.elWidth.e = 12;
  la.iJoin = JOIN_ROUND;
  la.iEndCap = ENDCAP_ROUND;
  for (auto _ : state) {
    EngStrokePath(band.so, po, nullptr, nullptr, &brush, nullptr, &la, 0x0D0D);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  EngDeletePath(po);
}
BENCHMARK(BM_EngStrokePath_WidePolyline);

void BM_EngTextOut_Line(benchmark::State &state) {
  Band band;
  BRUSHOBJ brush = {0, nullptr, 0};
  LOGFONTW lf = {};
  // A negative height asks for the em height, not the cell height: 12 x 600 / 72 = 100 pixels.
  lf.lfHeight = -100;  // 12 points at 600 dpi
  FONTOBJ *font = CreateRealizedFont(lf, 600, 600);
  static const char16_t kText[] = u"The quick brown fox jumps over the lazy dog, 0123456789";
  ULONG n = ULONG(std::char_traits<char16_t>::length(kText));
  STROBJ *str = CreateStringObject(font, reinterpret_cast<const WCHAR *>(kText), n, 40, 160, nullptr, 0);
  for (auto _ : state) {
    EngTextOut(band.so, str, font, nullptr, nullptr, nullptr, &brush, nullptr, nullptr, 0x0D0D);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  // The rate is in characters, 55 for each pass, since text touches only part of the band's bytes.
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  DeleteStringObject(str);
  DeleteRealizedFont(font);
}
BENCHMARK(BM_EngTextOut_Line);

void BM_EngStretchBlt_DoubleIntoBand(benchmark::State &state) {
  Band src(kWidth / 2, kHeight / 2), band;
  std::memset(src.so->pvBits, 0x5A, src.so->cjBits);
  // Both axes double, so with COLORONCOLOR each source pixel becomes a 2 x 2 block without
  // blending.
  RECTL d = {0, 0, kWidth, kHeight}, s = {0, 0, kWidth / 2, kHeight / 2};
  for (auto _ : state) {
    EngStretchBlt(band.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  // Counts destination bytes, as the copy below does, so the two rates compare directly although
  // the stretch reads only a quarter as many source pixels.
  SetBytes(state, band.so->cjBits);
}
BENCHMARK(BM_EngStretchBlt_DoubleIntoBand);

void BM_EngCopyBits_SameSizeIntoBand(benchmark::State &state) {
  Band src, band;
  RECTL d = {0, 0, kWidth, kHeight};
  POINTL p = {0, 0};
  for (auto _ : state) {
    EngCopyBits(band.so, src.so, nullptr, nullptr, &d, &p);
    benchmark::DoNotOptimize(band.so->pvBits);
  }
  SetBytes(state, band.so->cjBits);
}
BENCHMARK(BM_EngCopyBits_SameSizeIntoBand);

}  // namespace
