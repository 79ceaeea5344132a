// Drawing into the page planes, measured against a baseline of the same run.
//
// Images: a 24-bit photo-like image copied onto an A4 600-dpi colour page through the renderer's
// colour module (the one built in this tree, loaded from a temporary system root). On a page in
// plane orientation the module writes the planes itself (the direct path); on a turned page the
// image goes through the work buffer, the turn and the combine (the work path). The work path
// reports "ratio" (its speed over the direct path's) beside "target", the least ratio it is
// meant to reach.
#include <windows.h>
#include <winddi.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plane_blit.h"
#include "screens.h"
#include "temp_root.h"
#include "zrkv_colour_module.h"

namespace {

constexpr LONG kPageCx = 4960, kPageCy = 7016;

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Report(benchmark::State& state, double baseline, double best, double target) {
  state.counters["ratio"] = baseline / best;
  state.counters["target"] = target;
}

// The colour module built beside this program, loaded by its Windows path from a system root of
// this run's own.
struct ColourModule {
  std::unique_ptr<zrkv_test::TempSystemRoot> root;
  FARPROC convert = nullptr;
  std::string problem;
  ColourModule() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::filesystem::path built =
        n > 0 ? std::filesystem::path(std::string(self, size_t(n))).parent_path().parent_path() / "modules" / "ZRKVCMSU.DLL"
              : std::filesystem::path();
    std::error_code ec;
    if (built.empty() || !std::filesystem::is_regular_file(built, ec)) {
      problem = "no colour module at " + built.string() + ": build zrkv_colour_module";
      return;
    }
    root = std::make_unique<zrkv_test::TempSystemRoot>();
    const std::string dir = "C/Windows/System32/spool/drivers/x64/3";
    std::filesystem::create_directories(root->HostPath(dir));
    std::filesystem::copy_file(built, root->HostPath(dir + "/ZRKVCMSU.DLL"), ec);
    HMODULE module = LoadLibraryA("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVCMSU.DLL");
    convert = module ? GetProcAddress(module, "TranslateStretchRGBBitmapToBinary") : nullptr;
    if (!convert) problem = "the colour module did not load";
  }
};
ColourModule& Module() {
  static ColourModule module;
  return module;
}

struct Page {
  DriverPdev* p;
  SURFOBJ device = {};
  explicit Page(bool turned) {
    p = static_cast<DriverPdev*>(GlobalAlloc(GPTR, sizeof(DriverPdev)));
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->sDpi = 600;
    p->dm.priv.ColorOn = 1;
    p->bTurned = turned ? 1 : 0;
    const LONG cx = turned ? kPageCy : kPageCx, cy = turned ? kPageCx : kPageCy;
    p->cxPlane = DWORD(cx);
    p->cyPlane = DWORD(cy);
    p->cxPlaneLine = DWORD((cx + 7) & ~7);
    p->cbPlaneLine = p->cxPlaneLine / 8;
    p->cyPageAlloc = DWORD(cy);
    p->sizlPrintable = {cx, cy};
    p->sizlPage = {kPageCx, kPageCy};
    p->iSolidColor = 0xFFFFFFFFu;
    p->cbDivision = 0x80000;
    for (BYTE*& plane : p->pPlane) plane = static_cast<BYTE*>(GlobalAlloc(GPTR, SIZE_T(p->cbPlaneLine) * p->cyPageAlloc));
    EnsureScreenSets(p);
    p->colorModule.pfnTranslateStretchRGBBitmapToBinary = Module().convert;
    device.iType = STYPE_DEVICE;
    device.dhsurf = reinterpret_cast<DHSURF>(p);
    device.dhpdev = reinterpret_cast<DHPDEV>(p);
  }
  ~Page() {
    for (BYTE* plane : p->pPlane) GlobalFree(plane);
    for (ScreenSet* s : {&p->screenColor, &p->screenColorTurned, &p->screenMono, &p->screenMonoTurned}) FreeScreenSet(s);
    ForgetRealizedBrushes(p);
    if (p->pConvBuffer) GlobalFree(p->pConvBuffer);
    GlobalFree(p);
  }
};

// A gradient with a photo-like texture, 24 bits, packed rows.
struct Photo {
  static constexpr LONG kCx = 2400, kCy = 1800;
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  Photo() {
    const LONG row = kCx * 3;
    bits.resize(size_t(row) * kCy);
    for (LONG y = 0; y < kCy; ++y)
      for (LONG x = 0; x < kCx; ++x) {
        BYTE* px = bits.data() + size_t(y) * row + 3 * size_t(x);
        px[0] = BYTE(x * 255 / kCx), px[1] = BYTE(y * 255 / kCy), px[2] = BYTE((x ^ y) * 7);
      }
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = BMF_24BPP;
    so.sizlBitmap = {kCx, kCy};
    so.pvBits = so.pvScan0 = bits.data();
    so.lDelta = row;
    so.cjBits = ULONG(bits.size());
    so.fjBitmap = BMF_TOPDOWN;
  }
};

double CopyPhotoSeconds(Page& page, const Photo& photo) {
  RECTL rect = {600, 900, 600 + Photo::kCx, 900 + Photo::kCy};
  POINTL origin = {0, 0};
  SURFOBJ source = photo.so;
  double best = 1e30;
  for (int i = 0; i < 5; ++i)
    best = std::min(best, Seconds([&] {
      benchmark::DoNotOptimize(PlaneCopyBits(&page.device, &source, nullptr, nullptr, &rect, &origin));
    }));
  return best;
}

void BM_ImageDirectUnturned(benchmark::State& state) {
  if (!Module().convert) return state.SkipWithError(Module().problem.c_str());
  Page page(false);
  Photo photo;
  for (auto _ : state) state.SetIterationTime(CopyPhotoSeconds(page, photo));
}
BENCHMARK(BM_ImageDirectUnturned)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ImageWorkTurned(benchmark::State& state) {
  if (!Module().convert) return state.SkipWithError(Module().problem.c_str());
  Photo photo;
  double baseline;
  {
    Page direct(false);
    baseline = CopyPhotoSeconds(direct, photo);
  }
  Page page(true);
  double best = 1e30;
  for (auto _ : state) {
    best = std::min(best, CopyPhotoSeconds(page, photo));
    state.SetIterationTime(best);
  }
  Report(state, baseline, best, 0.5);
}
BENCHMARK(BM_ImageWorkTurned)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
