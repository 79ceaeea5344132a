// Brush fills of the page planes against memset of the same bytes, measured in the same run: a
// whole A4 600-dpi colour page, at one and at two bits a dot, filled with a solid tint, with black
// and with white through PlaneBitBlt; a page of transparent spans through a mask (the path of all
// text); and a turned page filled through a complex clip (one call per logical column run). Each
// benchmark reports "ratio" (the fill's speed over memset's) beside "target", the least ratio it
// is meant to reach (0: reported only). The pattern fills (an 8 x 8 hatch and an 8 x 8 24-bit
// pattern over the page) measure the driver's share alone, the colour converter bound to one that
// only returns; and then with the colour module's stand-in against the stand-in converting the
// same dots in one call.
#include <windows.h>
#include <winddi.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <temp_root.h>

#include "gdi/engine/engine.h"
#include "brushes.h"
#include "plane_blit.h"
#include "raster_bench_support.h"
#include "screens.h"
#include "zrkv_colour_module.h"

namespace {

constexpr LONG kPageCx = 4960, kPageCy = 7016;

using raster_bench::BestSeconds;
using raster_bench::Report;
using raster_bench::Seconds;

struct Page {
  DriverPdev* p;
  SURFOBJ device = {};
  SIZE_T planeBytes;
  explicit Page(bool turned, bool twoBit = false) {
    p = static_cast<DriverPdev*>(GlobalAlloc(GPTR, sizeof(DriverPdev)));
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->sDpi = 600;
    p->wResFlags = twoBit ? RES_TWO_BIT : 0;
    p->dm.priv.ColorOn = 1;
    p->bTurned = turned ? 1 : 0;
    const LONG cx = turned ? kPageCy : kPageCx, cy = turned ? kPageCx : kPageCy;  // plane dots and lines
    p->cxPlane = DWORD(cx);
    p->cyPlane = DWORD(cy);
    p->cxPlaneLine = DWORD((cx + 7) & ~7);
    p->cbPlaneLine = p->cxPlaneLine / (twoBit ? 4 : 8);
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
  void Memset() {
    for (BYTE* plane : p->pPlane) memset(plane, 0x5A, planeBytes);
    benchmark::ClobberMemory();
  }
  double MemsetSeconds() {
    return BestSeconds([&] { Memset(); }, 7);
  }
  // The fill and memset timed in turn in one loop, the best of each: the load of a shared machine
  // then weighs on both alike. (A baseline taken once before the loop may meet a quiet moment
  // that the fill never sees, and the ratio then falls to half what the code gives.)
  void Paired(benchmark::State& state, const std::function<void()>& fill, double target) {
    double best = 1e30, baseline = 1e30;
    for (auto _ : state) {
      best = std::min(best, Seconds(fill));
      state.PauseTiming();
      baseline = std::min(baseline, Seconds([&] { Memset(); }));
      state.ResumeTiming();
    }
    Report(state, baseline, best, target);
  }
};

// range(1): bits a dot of the page planes.
void BM_FillPage(benchmark::State& state) {
  Page page(false, state.range(1) == 2);
  BRUSHOBJ brush = {};
  brush.iSolidColor = ULONG(state.range(0));
  RECTL rect = {0, 0, kPageCx, kPageCy};
  page.Paired(state, [&] {
    benchmark::DoNotOptimize(PlaneBitBlt(&page.device, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr,
                                         &brush, nullptr, 0xF0F0));
  }, 0.5);
}
// A tint, black (four-ink black under PATCOPY) and white (the fast clear), at one and two bits
// a dot.
BENCHMARK(BM_FillPage)
    ->ArgsProduct({{0x3399CC, 0x000000, 0xFFFFFF}, {1, 2}})
    ->ArgNames({"colour", "bits"})
    ->Unit(benchmark::kMillisecond);

// range(0): bits a dot of the page planes.
void BM_TransparentSpans(benchmark::State& state) {
  Page page(false, state.range(0) == 2);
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
BENCHMARK(BM_TransparentSpans)->Arg(1)->Arg(2)->ArgName("bits")->Unit(benchmark::kMillisecond);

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

DWORD WINAPI ReturnOnly(HANDLE, const void*, const BITMAPINFOHEADER*, const RECTL*, const RECTL*,
                        const PlaneDescriptor*, const RECTL*, const ScreenSet*, DWORD) {
  return COLORANT_USE_OK;
}

// An 8 x 8 pattern brush realized for the page: a diagonal-cross hatch (1-bit) or a 24-bit
// bitmap pattern.
struct BenchPattern {
  bool hatch;
  LONG row;
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  ULONG palette[2] = {0xFFFFFF, 0x000000};
  XLATEOBJ xlo = {};
  BRUSHOBJ* brush = nullptr;
  BenchPattern(Page& page, bool isHatch) : hatch(isHatch), row(isHatch ? 4 : 24), bits(SIZE_T(row) * 8) {
    for (SIZE_T i = 0; i < bits.size(); ++i) bits[i] = BYTE(i * 37 + 11);
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = hatch ? BMF_1BPP : BMF_24BPP;
    so.sizlBitmap = {8, 8};
    so.pvBits = so.pvScan0 = bits.data();
    so.cjBits = ULONG(bits.size());
    so.lDelta = row;
    so.fjBitmap = BMF_TOPDOWN;
    xlo.flXlate = XO_TABLE;
    xlo.cEntries = 2;
    xlo.pulXlate = palette;
    const ULONG style = hatch ? HS_DIAGCROSS : HS_DDI_MAX;
    brush = zrkv::CreatePatternBrush(&so, hatch ? &xlo : nullptr, nullptr, style);
    zrkv::SetBrushTarget(brush, &page.device);
    if (!RealizeDriverBrush(brush, &page.device, &so, nullptr, hatch ? &xlo : nullptr, style)) {
      zrkv::DeleteBrush(brush);
      brush = nullptr;
    }
  }
  ~BenchPattern() { zrkv::DeleteBrush(brush); }
  // The best time of filling the whole page with the brush.
  double FillSeconds(benchmark::State& state, Page& page) {
    RECTL rect = {0, 0, kPageCx, kPageCy};
    POINTL origin = {0, 0};
    double best = 1e30;
    BOOL ok = TRUE;
    for (auto _ : state)
      best = std::min(best, Seconds([&] {
        ok &= PlaneBitBlt(&page.device, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, brush, &origin,
                          0xF0F0);
      }));
    if (!ok) state.SkipWithError("the fill was refused");
    return best;
  }
  // The same fill against memset timed in turn with it.
  void PairedFill(benchmark::State& state, Page& page, double target) {
    RECTL rect = {0, 0, kPageCx, kPageCy};
    POINTL origin = {0, 0};
    BOOL ok = TRUE;
    page.Paired(state, [&] {
      ok &= PlaneBitBlt(&page.device, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, brush, &origin,
                        0xF0F0);
    }, target);
    if (!ok) state.SkipWithError("the fill was refused");
  }
};

// range(1): bits a dot of the page planes.
void BM_PatternFillPage(benchmark::State& state) {
  Page page(false, state.range(1) == 2);
  page.p->colorModule.pfnTranslateStretchRGBBitmapToBinary =
      reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ReturnOnly));
  BenchPattern pattern(page, state.range(0) == 0);
  if (!pattern.brush) {
    state.SkipWithError("the brush was not realized");
    return;
  }
  pattern.PairedFill(state, page, 0.5);
}
// An 8 x 8 hatch, an 8 x 8 24-bit pattern, at one and two bits a dot.
BENCHMARK(BM_PatternFillPage)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"pattern", "bits"})
    ->Unit(benchmark::kMillisecond);

// The renderer's colour module stand-in, loaded by name from a system root of its own.
struct ColourStandIn {
  zrkv_test::TempSystemRoot root;
  HMODULE module = nullptr;
  PFN_TranslateStretchRGBBitmapToBinary convert = nullptr;
  ColourStandIn() {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    const char* dir = "C/Windows/System32/spool/drivers/x64/3/";
    std::error_code ec;
    std::filesystem::create_directories(root.HostPath(dir), ec);
    std::filesystem::copy_file(exe.parent_path().parent_path() / "modules" / "ZRKVCMSU.DLL",
                               root.HostPath(std::string(dir) + "ZRKVCMSU.DLL"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return;
    module = LoadLibraryW(u"ZRKVCMSU.DLL");
    if (module)
      convert = reinterpret_cast<PFN_TranslateStretchRGBBitmapToBinary>(
          reinterpret_cast<void*>(GetProcAddress(module, "TranslateStretchRGBBitmapToBinary")));
  }
  ~ColourStandIn() {
    if (module) FreeLibrary(module);
  }
};

// The pattern fills through the stand-in, against the stand-in converting the same dots (a
// page-sized bitmap of the repeated pattern, in the pattern's format) in one call.
void BM_PatternFillStandIn(benchmark::State& state) {
  ColourStandIn standIn;
  if (!standIn.convert) {
    state.SkipWithError("the colour module stand-in did not load");
    return;
  }
  Page page(false);
  page.p->colorModule.pfnTranslateStretchRGBBitmapToBinary = reinterpret_cast<FARPROC>(
      reinterpret_cast<void*>(standIn.convert));
  BenchPattern pattern(page, state.range(0) == 0);
  if (!pattern.brush) {
    state.SkipWithError("the brush was not realized");
    return;
  }

  // The page of the pattern as the fill's copy holds it, one row of the pattern a page row.
  const DWORD bpp = pattern.hatch ? 1 : 24;
  const SIZE_T stride = SIZE_T((ULONG64(kPageCx) * bpp + 31) / 32 * 4);
  std::vector<BYTE> bits(stride * kPageCy);
  for (LONG y = 0; y < kPageCy; ++y) {
    const BYTE* from = pattern.bits.data() + SIZE_T(y % 8) * SIZE_T(pattern.row);
    BYTE* to = bits.data() + SIZE_T(y) * stride;
    const SIZE_T cell = pattern.hatch ? 1 : 24;  // the bytes of the pattern's 8 pixels
    for (SIZE_T x = 0; x + cell <= stride; x += cell) memcpy(to + x, from, cell);
  }
  std::vector<BYTE> infoBlock(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* info = reinterpret_cast<BITMAPINFO*>(infoBlock.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = kPageCx;
  info->bmiHeader.biHeight = -kPageCy;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = WORD(bpp);
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biSizeImage = DWORD(bits.size());
  memcpy(info->bmiColors, pattern.palette, sizeof(pattern.palette));
  DriverPdev* d = page.p;
  PlaneDescriptor planes = {d->cxPlaneLine, d->cyPageAlloc, d->cbPlaneLine, 4, 1, 0, {}};
  for (int p = 0; p < PLANE_COUNT; ++p) planes.plane[p] = d->pPlane[p];
  const RECTL all = {0, 0, kPageCx, kPageCy};
  DWORD word = 0;
  const double oneCall = BestSeconds(
      [&] {
        SetScreenPhase(&d->screenColor, 0, 0);
        word = standIn.convert(nullptr, bits.data(), &info->bmiHeader, &all, &all, &planes, &all, &d->screenColor, 0);
      },
      3);
  if (!word) {
    state.SkipWithError("the stand-in refused the page");
    return;
  }
  Report(state, oneCall, pattern.FillSeconds(state, page), 0.8);
}
BENCHMARK(BM_PatternFillStandIn)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
