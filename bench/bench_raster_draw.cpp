// Text and strokes on a monochrome A4 600-dpi page in PagePlaneMode against the engine's own text
// and stroke services drawing the same onto a 1-bit bitmap of the plane's size, measured in the
// same run: a page of body text through DrvTextOut against EngTextOut, and 10,000 random lines
// through DrvStrokePath against EngStrokePath. Each benchmark reports "ratio" (the engine's time
// over the driver's) beside "target", the least ratio it is meant to reach.
//
// Images: a 24-bit photo-like image copied onto an A4 600-dpi colour page through the renderer's
// colour module (the one built in this tree, loaded from a temporary system root), into 1-bit and
// into 2-bit planes. On a page in plane orientation the module writes the planes itself (the
// direct path); on a turned page the image goes through the work buffer, the turn and the combine
// (the work path). The work path reports "ratio" (its speed over the direct path's at the same
// depth) beside "target", the least ratio it is meant to reach.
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
#include <random>
#include <string>
#include <vector>

#include "brushes.h"
#include "draw_hooks.h"
#include "gdi/engine/engine.h"
#include "gdi/engine/font.h"
#include "hooks.h"
#include "plane_blit.h"
#include "raster_bench_support.h"
#include "screens.h"
#include "temp_root.h"
#include "zrkv_colour_module.h"

// The DLL's memory services (the DLL proper is not linked into this program; its hook source is).
void* PdevAlloc(SIZE_T bytes) { return bytes ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes) : nullptr; }
void PdevFree(void* block) {
  if (block) GlobalFree(block);
}

namespace {

constexpr LONG kPageCx = 4960, kPageCy = 7016;

using raster_bench::BestSeconds;
using raster_bench::Report;
using raster_bench::Seconds;

// A mono PagePlaneMode device whose K plane is the page.
struct MonoPage {
  DriverPdev* p;
  SURFOBJ device = {};
  SIZE_T planeBytes;
  MonoPage() {
    p = static_cast<DriverPdev*>(GlobalAlloc(GPTR, sizeof(DriverPdev)));
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->sDpi = 600;
    p->dm.priv.ColorOn = 8;
    p->cxPlane = kPageCx;
    p->cyPlane = kPageCy;
    p->cxPlaneLine = DWORD((kPageCx + 7) & ~7);
    p->cbPlaneLine = p->cxPlaneLine / 8;
    p->cyPageAlloc = kPageCy;
    p->sizlPrintable = p->sizlPage = {kPageCx, kPageCy};
    p->iSolidColor = 0xFFFFFFFFu;
    p->pBrushCache = CreateBrushCache();
    planeBytes = SIZE_T(p->cbPlaneLine) * p->cyPageAlloc;
    for (BYTE*& plane : p->pPlane) plane = static_cast<BYTE*>(GlobalAlloc(GPTR, planeBytes));
    EnsureScreenSets(p);
    device.iType = STYPE_DEVICE;
    device.dhsurf = reinterpret_cast<DHSURF>(p);
    device.dhpdev = reinterpret_cast<DHPDEV>(p);
    device.sizlBitmap = {kPageCx, kPageCy};
  }
  ~MonoPage() {
    for (BYTE* plane : p->pPlane) GlobalFree(plane);
    for (ScreenSet* s : {&p->screenColor, &p->screenColorTurned, &p->screenMono, &p->screenMonoTurned}) FreeScreenSet(s);
    ForgetRealizedBrushes(p);
    FreeBrushCache(p->pBrushCache);
    GlobalFree(p);
  }
};

// The engine's 1-bit bitmap of the plane's size.
struct EngineBitmap {
  std::vector<BYTE> bits;
  HSURF hsurf;
  SURFOBJ* so;
  EngineBitmap() : bits(SIZE_T((kPageCx + 31) / 32 * 4) * kPageCy, 0xFF) {
    hsurf = reinterpret_cast<HSURF>(
        EngCreateBitmap(SIZEL{kPageCx, kPageCy}, (kPageCx + 31) / 32 * 4, BMF_1BPP, BMF_TOPDOWN, bits.data()));
    so = EngLockSurface(hsurf);
  }
  ~EngineBitmap() {
    EngUnlockSurface(so);
    EngDeleteSurface(hsurf);
  }
};

size_t Ones(const BYTE* p, SIZE_T n) {
  size_t c = 0;
  for (SIZE_T i = 0; i < n; ++i) c += size_t(__builtin_popcount(p[i]));
  return c;
}
// Both sides drew the same: the plane's ink over the bitmap's (white is index 1 of the engine bitmap, black index 0).
void ReportInk(benchmark::State& state, const MonoPage& page, const EngineBitmap& bitmap) {
  const size_t plane = Ones(page.p->pPlane[PLANE_BLACK], page.planeBytes);
  const size_t engine = bitmap.bits.size() * 8 - Ones(bitmap.bits.data(), bitmap.bits.size());
  state.counters["ink"] = engine ? double(plane) / double(engine) : 0;
}

// A page of body text: 10-point lines of 90 characters, 150 lines, one string per line.
void BM_BodyText(benchmark::State& state) {
  MonoPage page;
  EngineBitmap bitmap;
  LOGFONTW lf = {};
  lf.lfHeight = -83;  // 10 points at 600 dpi
  lf.lfWeight = FW_NORMAL;
  const char16_t face[] = u"DejaVu Serif";
  std::memcpy(lf.lfFaceName, face, sizeof(face));
  FONTOBJ* font = zrkv::CreateRealizedFont(lf, 600, 600);
  if (!font) {
    state.SkipWithError("no font");
    return;
  }
  const char16_t line[] =
      u"The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs, 0123456789.";
  std::vector<STROBJ*> strings;
  for (LONG y = 300; y < kPageCy - 200; y += 44)
    strings.push_back(zrkv::CreateStringObject(font, reinterpret_cast<const WCHAR*>(line), ULONG(std::size(line) - 1),
                                               250, y, nullptr, 0));
  CLIPOBJ* clip = zrkv::CreateTrivialClip(RECTL{0, 0, kPageCx, kPageCy});
  BRUSHOBJ* black = zrkv::CreateSolidBrush(0, 0);
  POINTL org = {0, 0};
  auto draw = [&](SURFOBJ* so) {
    for (STROBJ* s : strings)
      benchmark::DoNotOptimize(DrvTextOut(so, s, font, clip, nullptr, nullptr, black, nullptr, &org, 0x0D0D));
  };
  const double baseline = BestSeconds([&] {
    for (STROBJ* s : strings)
      benchmark::DoNotOptimize(EngTextOut(bitmap.so, s, font, clip, nullptr, nullptr, black, nullptr, &org, 0x0D0D));
  });
  double best = 1e30;
  for (auto _ : state) best = std::min(best, Seconds([&] { draw(&page.device); }));
  Report(state, baseline, best, 0.5);
  ReportInk(state, page, bitmap);
  for (STROBJ* s : strings) zrkv::DeleteStringObject(s);
  zrkv::DeleteBrush(black);
  zrkv::DeleteClip(clip);
  zrkv::DeleteRealizedFont(font);
}
BENCHMARK(BM_BodyText)->Unit(benchmark::kMillisecond);

// 10,000 random one-pixel lines over the page, one path.
void BM_RandomLines(benchmark::State& state) {
  MonoPage page;
  EngineBitmap bitmap;
  PATHOBJ* path = EngCreatePath();
  std::mt19937 rng(5);
  for (int i = 0; i < 10000; ++i) {
    PATHOBJ_bMoveTo(path, POINTFIX{FIX(rng() % (kPageCx * 16)), FIX(rng() % (kPageCy * 16))});
    POINTFIX to = {FIX(rng() % (kPageCx * 16)), FIX(rng() % (kPageCy * 16))};
    PATHOBJ_bPolyLineTo(path, &to, 1);
  }
  CLIPOBJ* clip = zrkv::CreateTrivialClip(RECTL{0, 0, kPageCx, kPageCy});
  BRUSHOBJ* black = zrkv::CreateSolidBrush(0, 0);
  POINTL org = {0, 0};
  LINEATTRS la = {};
  la.elWidth.l = 1;
  const double baseline = BestSeconds(
      [&] { benchmark::DoNotOptimize(EngStrokePath(bitmap.so, path, clip, nullptr, black, &org, &la, 0x0D0D)); }, 3);
  double best = 1e30;
  for (auto _ : state)
    best = std::min(best, Seconds([&] {
      benchmark::DoNotOptimize(DrvStrokePath(&page.device, path, clip, nullptr, black, &org, &la, 0x0D0D));
    }));
  Report(state, baseline, best, 0.5);
  ReportInk(state, page, bitmap);
  zrkv::DeleteBrush(black);
  zrkv::DeleteClip(clip);
  EngDeletePath(path);
}
BENCHMARK(BM_RandomLines)->Unit(benchmark::kMillisecond);

// Images, with helpers of their own.
namespace image {


constexpr LONG kPageCx = 4960, kPageCy = 7016;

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
  explicit Page(bool turned, bool twoBit = false) {
    p = static_cast<DriverPdev*>(GlobalAlloc(GPTR, sizeof(DriverPdev)));
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->sDpi = 600;
    p->wResFlags = twoBit ? RES_TWO_BIT : 0;
    p->dm.priv.ColorOn = 1;
    p->bTurned = turned ? 1 : 0;
    const LONG cx = turned ? kPageCy : kPageCx, cy = turned ? kPageCx : kPageCy;
    p->cxPlane = DWORD(cx);
    p->cyPlane = DWORD(cy);
    p->cxPlaneLine = DWORD((cx + 7) & ~7);
    p->cbPlaneLine = p->cxPlaneLine / (twoBit ? 4 : 8);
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

// range(0): bits a dot of the page planes.
void BM_ImageDirectUnturned(benchmark::State& state) {
  if (!Module().convert) return state.SkipWithError(Module().problem.c_str());
  Page page(false, state.range(0) == 2);
  Photo photo;
  for (auto _ : state) state.SetIterationTime(CopyPhotoSeconds(page, photo));
}
BENCHMARK(BM_ImageDirectUnturned)->Arg(1)->Arg(2)->ArgName("bits")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// range(0): bits a dot of the page planes; the baseline is the direct path at the same depth.
void BM_ImageWorkTurned(benchmark::State& state) {
  if (!Module().convert) return state.SkipWithError(Module().problem.c_str());
  const bool twoBit = state.range(0) == 2;
  Photo photo;
  double baseline;
  {
    Page direct(false, twoBit);
    baseline = CopyPhotoSeconds(direct, photo);
  }
  Page page(true, twoBit);
  double best = 1e30;
  for (auto _ : state) {
    best = std::min(best, CopyPhotoSeconds(page, photo));
    state.SetIterationTime(best);
  }
  Report(state, baseline, best, 0.5);
}
BENCHMARK(BM_ImageWorkTurned)->Arg(1)->Arg(2)->ArgName("bits")->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace image

}  // namespace
