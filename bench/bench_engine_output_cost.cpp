// Drawing calls whose cost must follow what they draw, not what the application hands over: each
// case runs beside a baseline in the same run that draws the same output from a small input, and
// reports the ratio of the two beside the target it is held to.
#include <windows.h>
#include <winddi.h>

#include "gdi/engine/font.h"
#include "gdi/engine/region.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace zrkv;

// Times subject and baseline alternately so both see the same machine; the benchmark's own time
// is the subject's.
template <typename Subject, typename Baseline>
void Paired(benchmark::State &state, Subject subject, Baseline baseline, double target) {
  using Clock = std::chrono::steady_clock;
  double subjectSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    subject();
    auto t1 = Clock::now();
    baseline();
    auto t2 = Clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count();
    subjectSeconds += s;
    baselineSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(s);
  }
  double n = double(state.iterations());
  state.counters["baseline_us"] = baselineSeconds * 1e6 / n;
  state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
  state.counters["target"] = target;
}

// A memory DC on a small 32-bit bitmap.
struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  Canvas(int cx, int cy) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(cx, cy, 1, 32, nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

// FillRgn of a slanted band of 16,000 rows (a band a row) beside building the same rows' region
// from spans, the engine's own linear construction; under MM_TEXT (0) and a mapping that turns
// y upside down (1), which rebuilds the region from its mapped rectangles.
void BM_FillRgn_SlantedBandBesideFromSpans(benchmark::State &state) {
  constexpr int kRows = 16000;
  POINT band[4] = {{0, 0}, {8, 0}, {8 + kRows, kRows}, {kRows, kRows}};
  HRGN rgn = CreatePolygonRgn(band, 4, ALTERNATE);
  Canvas canvas(64, 64);
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  if (state.range(0)) {
    SetMapMode(canvas.dc, MM_ANISOTROPIC);
    SetWindowExtEx(canvas.dc, 1, 1, nullptr);
    SetViewportExtEx(canvas.dc, 1, -1, nullptr);
    SetViewportOrgEx(canvas.dc, 0, 64, nullptr);
  }
  std::vector<Region::Span> rows;
  for (LONG y = 0; y < kRows; ++y) rows.push_back({y, y, y + 8});
  Paired(
      state, [&] { benchmark::DoNotOptimize(FillRgn(canvas.dc, rgn, brush)); },
      [&] {
        std::vector<Region::Span> spans = rows;
        Region r = Region::FromSpans(spans);
        benchmark::DoNotOptimize(r.Rects().data());
      },
      2.0);
  DeleteObject(brush);
  DeleteObject(rgn);
}
BENCHMARK(BM_FillRgn_SlantedBandBesideFromSpans)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// SelectClipPath of a three-pixel sliver reaching the last row of the coordinate range beside the
// clip path of the whole 40 x 30 bitmap.
void BM_SelectClipPath_SliverBesideFullBitmap(benchmark::State &state) {
  Canvas canvas(40, 30);
  auto clipTo = [&](const POINT (&pts)[4]) {
    BeginPath(canvas.dc);
    Polygon(canvas.dc, pts, 4);
    EndPath(canvas.dc);
    benchmark::DoNotOptimize(SelectClipPath(canvas.dc, RGN_COPY));
  };
  const POINT sliver[4] = {{10, 0}, {13, 0}, {14, (1 << 27) - 1}, {11, (1 << 27) - 1}};
  const POINT full[4] = {{0, 0}, {40, 0}, {40, 30}, {0, 30}};
  Paired(state, [&] { clipTo(sliver); }, [&] { clipTo(full); }, 2.0);
}
BENCHMARK(BM_SelectClipPath_SliverBesideFullBitmap)->UseManualTime()->Unit(benchmark::kMicrosecond);

// An engine bitmap of the engine's own memory.
struct Surface {
  HSURF hsurf;
  SURFOBJ *so;
  Surface(LONG cx, LONG cy, ULONG format) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr));
    so = EngLockSurface(hsurf);
  }
  ~Surface() {
    EngUnlockSurface(so);
    EngDeleteSurface(hsurf);
  }
};

// Sixteen source pixels of a 1-bpp row 50,000,000 pixels wide (6 MB) stretched onto 16 x 100,
// beside the same stretch from a row of just those sixteen pixels.
void BM_EngStretchBlt_WideRowBesideNarrowRow(benchmark::State &state) {
  Surface wide(50000000, 1, BMF_1BPP), narrow(16, 1, BMF_1BPP), target(16, 100, BMF_1BPP);
  RECTL d = {0, 0, 16, 100}, s = {0, 0, 16, 1};
  auto stretch = [&](Surface &src) {
    benchmark::DoNotOptimize(EngStretchBlt(target.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s,
                                           nullptr, COLORONCOLOR));
  };
  Paired(state, [&] { stretch(wide); }, [&] { stretch(narrow); }, 2.0);
}
BENCHMARK(BM_EngStretchBlt_WideRowBesideNarrowRow)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Forty different glyphs at 16,000 pixels per em (lfHeight -16000 at 600 dpi) whose first glyph
// covers a 64 x 64 band with its stem, beside the same forty glyphs at 16 pixels per em placed in
// the band; each time with a font made afresh. The heap the large font holds after drawing is
// held to a cap (one of its glyphs' bitmap alone would be some 15 MB).
void BM_EngTextOut_FortyHugeGlyphsBesideSmallOnes(benchmark::State &state) {
  constexpr double kCapMB = 16;
  Surface band(64, 64, BMF_1BPP);
  BRUSHOBJ brush = {1, nullptr, 0};
  const char16_t text[] = u"HABCDEFGIJKLMNOPQRSTUVWXYZabcdefghijklm";
  double heldMB = 0;
  LONG inked = 0;
  auto draw = [&](LONG height, LONG x, LONG y, bool measure) {
    auto inUse = [] {
      struct mallinfo2 mi = mallinfo2();
      return double(mi.uordblks + mi.hblkhd);
    };
    LOGFONTW lf = {};
    lf.lfHeight = height;
    std::copy(u"Arial", u"Arial" + 6, lf.lfFaceName);
    FONTOBJ *font = CreateRealizedFont(lf, 600, 600);
    double before = inUse();
    STROBJ *str = CreateStringObject(font, reinterpret_cast<const WCHAR *>(text), 40, x, y, nullptr, 0);
    EngTextOut(band.so, str, font, nullptr, nullptr, nullptr, &brush, nullptr, nullptr, 0x0D0D);
    DeleteStringObject(str);
    if (measure) heldMB = std::max(heldMB, (inUse() - before) / (1 << 20));
    DeleteRealizedFont(font);
  };
  Paired(
      state, [&] { draw(-16000, -1700, 8000, true); }, [&] { draw(-16, 0, 40, false); }, 2.0);
  // The band shows ink (the stem), so the large glyph was drawn, not skipped.
  std::memset(band.so->pvBits, 0, band.so->cjBits);
  draw(-16000, -1700, 8000, false);
  for (ULONG i = 0; i < band.so->cjBits; ++i) inked += __builtin_popcount(static_cast<BYTE *>(band.so->pvBits)[i]);
  state.counters["held_MB"] = heldMB;
  state.counters["cap_MB"] = kCapMB;
  state.counters["inked_px"] = double(inked);
}
BENCHMARK(BM_EngTextOut_FortyHugeGlyphsBesideSmallOnes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
