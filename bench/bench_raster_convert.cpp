// The raster engine's set-up and conversion paths against plain copies of the same bytes, measured
// in the same run: building the four working screen sets against copying them, turning a 24-bit
// band of an A4 600-dpi page (a quarter and a half turn) and converting an 8-bit band to 24 bits
// through a colour table against memcpy of the band, and turning a whole A4 1-bit plane against
// memcpy of the plane. Each benchmark reports "ratio" (the operation's speed over its baseline's)
// beside "target", the least ratio it is meant to reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "pdev.h"
#include "rotate.h"
#include "screens.h"

namespace {

// A4 at 600 dpi, and the 24-bit band EnableBandSurface makes for it unturned.
constexpr DWORD kPageCx = 4960, kPageCy = 7016;
constexpr DWORD kBandCx = 4992, kBandCy = 472;

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of a few runs: the baseline's speed without the noise of one.
double BestSeconds(const std::function<void()>& fn, int runs = 7) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(fn));
  return best;
}

// Both sides by their best run, so that a busy machine moves neither more than the other.
struct Best {
  double seconds = 1e30;
  void Add(double s) { seconds = std::min(seconds, s); }
};

void Report(benchmark::State& state, double baseline, const Best& best, double target) {
  state.counters["ratio"] = baseline / best.seconds;
  state.counters["target"] = target;
}

struct Pdev {
  DriverPdev* p;
  explicit Pdev(bool turned, WORD flags = 0) {
    p = static_cast<DriverPdev*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DriverPdev)));
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->sDpi = 600;
    p->wResFlags = flags;
    p->dm.priv.ColorOn = 1;
    p->bTurned = turned ? 1 : 0;
    p->cxPlaneLine = kPageCx;
    p->cyPageAlloc = kPageCy;
    p->iSolidColor = 0xFFFFFFFFu;
  }
  ~Pdev() {
    for (ScreenSet* s : {&p->screenColor, &p->screenColorTurned, &p->screenMono, &p->screenMonoTurned}) FreeScreenSet(s);
    GlobalFree(p);
  }
};

void BM_BuildWorkingScreens(benchmark::State& state) {
  Pdev dev(true, WORD(state.range(0)));
  BuildWorkingScreens(dev.p, SCREEN_CURVE_IDENTITY);
  ScreenSet* sets[] = {&dev.p->screenColor, &dev.p->screenColorTurned, &dev.p->screenMono, &dev.p->screenMonoTurned};
  ScreenSet copies[4] = {};
  const double baseline = BestSeconds([&] {
    for (int i = 0; i < 4; ++i) CopyScreenSet(&copies[i], sets[i]);
    for (ScreenSet& c : copies) FreeScreenSet(&c);
  });
  Best total;
  for (auto _ : state) total.Add(Seconds([&] { benchmark::DoNotOptimize(BuildWorkingScreens(dev.p, SCREEN_CURVE_IDENTITY)); }));
  Report(state, baseline, total, 0.2);
}
BENCHMARK(BM_BuildWorkingScreens)->Arg(0)->Arg(RES_DOUBLE_LINES)->Arg(RES_TWO_BIT)->Unit(benchmark::kMicrosecond);

struct Band {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  Band(ULONG format, DWORD bytesPerPixel) : bits(size_t(kBandCx) * kBandCy * bytesPerPixel) {
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = BYTE(i * 2654435761u >> 13);
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = format;
    so.sizlBitmap = {LONG(kBandCx), LONG(kBandCy)};
    so.lDelta = LONG(kBandCx * bytesPerPixel);
    so.pvBits = so.pvScan0 = bits.data();
    so.cjBits = ULONG(bits.size());
    so.fjBitmap = BMF_TOPDOWN;
  }
};

double MemcpySeconds(size_t bytes) {
  std::vector<BYTE> from(bytes, 1), to(bytes);
  return BestSeconds([&] {
    memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  });
}

void BM_TurnBand24(benchmark::State& state) {
  const bool half = state.range(0) != 0;
  Pdev dev(!half);
  if (half) dev.p->dm.priv.FlipBits = 3;
  Band band(BMF_24BPP, 3);
  const RECTL all = {0, 0, LONG(kBandCx), LONG(kBandCy)};
  DWORD row = 0;
  // The shared conversion buffer, large enough, as the band path uses it.
  dev.p->cbConvBuffer = DWORD(band.bits.size() + 4 * kBandCx);
  dev.p->pConvBuffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, dev.p->cbConvBuffer));
  const double baseline = MemcpySeconds(band.bits.size());
  Best total;
  for (auto _ : state)
    total.Add(Seconds([&] { benchmark::DoNotOptimize(RotateSurfaceRegion(dev.p, &band.so, &all, &row)); }));
  Report(state, baseline, total, half ? 0.5 : 0.25);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(band.bits.size()));
  GlobalFree(dev.p->pConvBuffer);
}
BENCHMARK(BM_TurnBand24)->Arg(0)->Arg(1)->ArgName("half")->Unit(benchmark::kMillisecond);

void BM_ConvertBand8ThroughTable(benchmark::State& state) {
  Band band(BMF_8BPP, 1);
  ULONG table[256];
  for (ULONG i = 0; i < 256; ++i) table[i] = i * 0x010203u;
  XLATEOBJ xlo = {};
  xlo.flXlate = XO_TABLE;
  xlo.cEntries = 256;
  xlo.pulXlate = table;
  std::vector<BYTE> out(size_t(kBandCx) * 3 * kBandCy);
  const double baseline = MemcpySeconds(out.size());
  Best total;
  for (auto _ : state)
    total.Add(Seconds([&] {
      benchmark::DoNotOptimize(ConvertToRgb24(&band.so, out.data(), &xlo, {0, 0}, 8, {LONG(kBandCx), LONG(kBandCy)}));
    }));
  Report(state, baseline, total, 0.25);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_ConvertBand8ThroughTable)->Unit(benchmark::kMillisecond);

// By the vector width of the turn (lanes of 128 bits: AVX-512, AVX2, SSE2), as far as the
// processor has them, so that the figure for a machine without the widest is seen too.
void BM_Rotate1bppPlane(benchmark::State& state) {
  const DWORD before = LimitTurnLanes(DWORD(state.range(0)));
  Pdev dev(true);
  // A plane drawn in logical orientation on a turned page: the page's length across.
  const DWORD w = kPageCy, n = kPageCx, wb = (w + 7) / 8;
  const size_t bytes = size_t(wb) * n;
  std::vector<BYTE> drawn(bytes);
  for (size_t i = 0; i < bytes; ++i) drawn[i] = BYTE(i * 2654435761u >> 11);
  const RECTL rect = {0, 0, LONG(n), LONG(w)};
  const double baseline = MemcpySeconds(bytes);
  // The turn hands back a new block. A print process's heap has held blocks of a page's size
  // before (the page planes, work planes, bands) and hands freed ones out again; a heap that
  // has not gives every turn fresh pages, whose first touch by the system then costs about as
  // much as the turn itself. Measured here is the heap of a running print job, whatever ran
  // before in this program.
  GlobalFree(GlobalAlloc(GMEM_FIXED, 4 * bytes));
  Best total;
  for (auto _ : state) {
    BYTE* work = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
    memcpy(work, drawn.data(), bytes);
    BYTE* out = nullptr;
    total.Add(Seconds([&] { out = Rotate1bppBuffer(dev.p, work, w, n, &rect, 1); }));
    benchmark::DoNotOptimize(out);
    GlobalFree(out);
  }
  Report(state, baseline, total, 0.2);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  LimitTurnLanes(before);
}
BENCHMARK(BM_Rotate1bppPlane)->Arg(4)->Arg(2)->Arg(1)->ArgName("lanes")->Unit(benchmark::kMillisecond);

}  // namespace
