// Brush fills of the page planes against memset of the same bytes, measured in the same run: a
// whole A4 600-dpi colour page filled with a solid tint, with black and with white through
// PlaneBitBlt; a page of transparent spans through a mask (the path of all text); and a turned
// page filled through a complex clip (one call per logical column run). Each benchmark reports
// "ratio" (the fill's speed over memset's) beside "target", the least ratio it is meant to reach
// (0: reported only).
#include <windows.h>
#include <winddi.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "gdi/engine/engine.h"
#include "plane_blit.h"
#include "screens.h"

namespace {

constexpr LONG kPageCx = 4960, kPageCy = 7016;

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
double BestSeconds(const std::function<void()>& fn, int runs = 7) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(fn));
  return best;
}

struct Page {
  DriverPdev* p;
  SURFOBJ device = {};
  SIZE_T planeBytes;
  explicit Page(bool turned) {
    p = static_cast<DriverPdev*>(GlobalAlloc(GPTR, sizeof(DriverPdev)));
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->sDpi = 600;
    p->dm.priv.ColorOn = 1;
    p->bTurned = turned ? 1 : 0;
    const LONG cx = turned ? kPageCy : kPageCx, cy = turned ? kPageCx : kPageCy;  // plane dots and lines
    p->cxPlane = DWORD(cx);
    p->cyPlane = DWORD(cy);
    p->cxPlaneLine = DWORD((cx + 7) & ~7);
    p->cbPlaneLine = p->cxPlaneLine / 8;
    p->cyPageAlloc = DWORD(cy);
    p->sizlPrintable = {cx, cy};
    p->sizlPage = {kPageCx, kPageCy};
    p->iSolidColor = 0xFFFFFFFFu;
    planeBytes = SIZE_T(p->cbPlaneLine) * p->cyPageAlloc;
    for (BYTE*& plane : p->pPlane) plane = static_cast<BYTE*>(GlobalAlloc(GPTR, planeBytes));
    EnsureScreenSets(p);
    device.iType = STYPE_DEVICE;
    device.dhsurf = reinterpret_cast<DHSURF>(p);
    device.dhpdev = reinterpret_cast<DHPDEV>(p);
  }
  ~Page() {
    for (BYTE* plane : p->pPlane) GlobalFree(plane);
    for (ScreenSet* s : {&p->screenColor, &p->screenColorTurned, &p->screenMono, &p->screenMonoTurned}) FreeScreenSet(s);
    ForgetRealizedBrushes(p);
    GlobalFree(p);
  }
  double MemsetSeconds() {
    return BestSeconds([&] {
      for (BYTE* plane : p->pPlane) memset(plane, 0x5A, planeBytes);
      benchmark::ClobberMemory();
    });
  }
};

void Report(benchmark::State& state, double baseline, double best, double target) {
  state.counters["ratio"] = baseline / best;
  state.counters["target"] = target;
}

void BM_FillPage(benchmark::State& state) {
  Page page(false);
  const double baseline = page.MemsetSeconds();
  BRUSHOBJ brush = {};
  brush.iSolidColor = ULONG(state.range(0));
  RECTL rect = {0, 0, kPageCx, kPageCy};
  double best = 1e30;
  for (auto _ : state)
    best = std::min(best, Seconds([&] {
      benchmark::DoNotOptimize(PlaneBitBlt(&page.device, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr,
                                           &brush, nullptr, 0xF0F0));
    }));
  Report(state, baseline, best, 0.5);
}
// A tint, black (four-ink black under PATCOPY) and white (the fast clear).
BENCHMARK(BM_FillPage)->Arg(0x3399CC)->Arg(0x000000)->Arg(0xFFFFFF)->Unit(benchmark::kMillisecond);

void BM_TransparentSpans(benchmark::State& state) {
  Page page(false);
  const double baseline = page.MemsetSeconds();
  // A page-sized mask of text-like strokes.
  const LONG row = (kPageCx + 31) / 32 * 4;
  std::vector<BYTE> bits(SIZE_T(row) * kPageCy);
  for (LONG y = 0; y < kPageCy; ++y)
    for (LONG x = 0; x < row; ++x) bits[SIZE_T(y) * row + x] = BYTE((y / 3 + x) % 7 ? 0x3C : 0x00);
  SURFOBJ mask = {};
  mask.iType = STYPE_BITMAP;
  mask.iBitmapFormat = BMF_1BPP;
  mask.sizlBitmap = {kPageCx, kPageCy};
  mask.pvBits = mask.pvScan0 = bits.data();
  mask.cjBits = ULONG(bits.size());
  mask.lDelta = row;
  mask.fjBitmap = BMF_TOPDOWN;
  BRUSHOBJ brush = {};
  brush.iSolidColor = 0x202020;
  RECTL rect = {0, 0, kPageCx, kPageCy};
  POINTL maskPoint = {0, 0};
  double best = 1e30;
  for (auto _ : state)
    best = std::min(best, Seconds([&] {
      benchmark::DoNotOptimize(PlaneBitBlt(&page.device, nullptr, &mask, nullptr, nullptr, &rect, nullptr, &maskPoint,
                                           &brush, nullptr, 0xAAF0));
    }));
  Report(state, baseline, best, 0);
}
BENCHMARK(BM_TransparentSpans)->Unit(benchmark::kMillisecond);

void BM_TurnedComplexClip(benchmark::State& state) {
  Page page(true);
  const double baseline = page.MemsetSeconds();
  // A grid of 40 x 40 boxes over the whole page.
  std::vector<RECTL> boxes;
  for (LONG y = 0; y < kPageCy; y += kPageCy / 40)
    for (LONG x = 0; x < kPageCx; x += kPageCx / 40)
      boxes.push_back({x, y, x + kPageCx / 40 - 10, y + kPageCy / 40 - 10});
  const zrkv::Region region = zrkv::Region::FromRects(boxes.data(), boxes.size());
  CLIPOBJ* clip = zrkv::CreateClip(region);
  BRUSHOBJ brush = {};
  brush.iSolidColor = 0x3399CC;
  RECTL rect = {0, 0, kPageCx, kPageCy};
  double best = 1e30;
  for (auto _ : state)
    best = std::min(best, Seconds([&] {
      benchmark::DoNotOptimize(PlaneBitBlt(&page.device, nullptr, nullptr, clip, nullptr, &rect, nullptr, nullptr,
                                           &brush, nullptr, 0xF0F0));
    }));
  zrkv::DeleteClip(clip);
  Report(state, baseline, best, 0);
}
BENCHMARK(BM_TurnedComplexClip)->Unit(benchmark::kMillisecond);

}  // namespace
