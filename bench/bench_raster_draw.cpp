// Text and strokes on a monochrome A4 600-dpi page in PagePlaneMode against the engine's own text
// and stroke services drawing the same onto a 1-bit bitmap of the plane's size, measured in the
// same run: a page of body text through DrvTextOut against EngTextOut, and 10,000 random lines
// through DrvStrokePath against EngStrokePath. Each benchmark reports "ratio" (the engine's time
// over the driver's) beside "target", the least ratio it is meant to reach.
#include <windows.h>
#include <winddi.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "brushes.h"
#include "draw_hooks.h"
#include "gdi/engine/engine.h"
#include "gdi/engine/font.h"
#include "hooks.h"
#include "screens.h"

// The DLL's memory services (the DLL proper is not linked into this program; its hook source is).
void* PdevAlloc(SIZE_T bytes) { return bytes ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes) : nullptr; }
void PdevFree(void* block) {
  if (block) GlobalFree(block);
}

namespace {

constexpr LONG kPageCx = 4960, kPageCy = 7016;

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
double BestSeconds(const std::function<void()>& fn, int runs = 5) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(fn));
  return best;
}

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

void Report(benchmark::State& state, double baseline, double best, double target) {
  state.counters["ratio"] = baseline / best;
  state.counters["target"] = target;
}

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

}  // namespace
