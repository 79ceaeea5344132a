// The A4 600-dpi colour test page from an application's GDI calls to the finished job file: drawn
// by the raster engine (PagePlaneMode) or by the engine in bands (EngineBandMode), halftoned by the
// colour module, JBIG-coded and spooled to a FILE port. The peer is Ghostscript rendering the
// PostScript of the same page to CMYK at 600 dpi, one bit per colorant; its start-up (timed on a
// blank page) is taken off. Target: faster than Ghostscript (ratio = Ghostscript / ours > 1).
//
// The time of the driver's runs is split by where a profiling timer finds the program: the
// colour module and LittleCMS (colour conversion and halftoning), the JBIG module and jbigkit (coding), the graphics DLL, platform
// layer and FreeType (drawing) and the C library and kernel (copies and writes).
#include <windows.h>
#include <winspool.h>
#include <shlobj.h>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <scenes.h>
#include <temp_root.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "default_devmode.h"
#include "gdi/engine/engine.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "spooler/spooler.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";
constexpr const char16_t* kModel = u"Zordata NV C3520";
constexpr const char16_t* kPrinter = u"Colour printer";
// The devmode's choice of EngineBandMode.
constexpr WORD kEngineBands = 0x100;

LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(s)); }

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

BOOL EngWrite(HANDLE h, LPVOID b, DWORD n, LPDWORD w) { return WritePrinter(h, b, n, w); }
DWORD EngGetData(HANDLE h, LPWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  return GetPrinterDataW(h, name, type, data, size, needed);
}
DWORD EngSetData(HANDLE h, LPWSTR name, DWORD type, LPBYTE data, DWORD size) {
  return SetPrinterDataW(h, name, type, data, size);
}
BOOL EngCancelled(HANDLE) { return FALSE; }
const zrkv::EngPrinterFunctions kPrinterFunctions = {EngWrite, EngGetData, EngSetData, EngCancelled};

// ---- where the time goes ----

// Program counters sampled by ITIMER_PROF, attributed to modules after the run.
constexpr size_t kMaxSamples = 1 << 20;
std::vector<void*> g_samples(kMaxSamples);
std::atomic<size_t> g_sampleCount{0};

void OnProfileTick(int, siginfo_t*, void* context) {
  const size_t i = g_sampleCount.fetch_add(1, std::memory_order_relaxed);
  if (i < kMaxSamples)
    g_samples[i] = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
}

// The program's mappings at a moment, to name the file each later sample lies in.
struct Range {
  uintptr_t begin, end;
  std::string file;
};
struct MapSnapshot {
  size_t firstSample;
  std::vector<Range> ranges;
};
std::vector<MapSnapshot> g_snapshots;

void SnapshotMappings() {
  MapSnapshot m{g_sampleCount.load(), {}};
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    char path[512] = "";
    unsigned long begin = 0, end = 0;
    if (sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %511s", &begin, &end, path) < 2) continue;
    m.ranges.push_back({begin, end, fs::path(path).filename().string()});
  }
  g_snapshots.push_back(std::move(m));
}

class Profile {
 public:
  Profile() {
    struct sigaction sa = {};
    sa.sa_sigaction = OnProfileTick;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGPROF, &sa, &old_);
    g_sampleCount = 0;
    g_snapshots.clear();
    SnapshotMappings();
    itimerval t = {{0, 1000}, {0, 1000}};  // every millisecond of CPU
    setitimer(ITIMER_PROF, &t, nullptr);
  }
  ~Profile() {
    itimerval t = {};
    setitimer(ITIMER_PROF, &t, nullptr);
    sigaction(SIGPROF, &old_, nullptr);
  }
  // Shares of drawing, halftoning, coding and copying/writing, in percent.
  static std::map<std::string, double> Split() {
    std::map<std::string, size_t> counts;
    const size_t n = std::min(g_sampleCount.load(), kMaxSamples);
    for (size_t i = 0; i < n; ++i) {
      const uintptr_t pc = reinterpret_cast<uintptr_t>(g_samples[i]);
      // The mappings of the document the sample fell in: the modules load at each document start.
      const MapSnapshot* snapshot = &g_snapshots.front();
      for (const MapSnapshot& m : g_snapshots)
        if (m.firstSample <= i) snapshot = &m;
      std::string module;
      for (const Range& r : snapshot->ranges)
        if (pc >= r.begin && pc < r.end) module = r.file;
      std::string part = "copy_write";
      if (module == "ZRKVCMSU.DLL" || module.rfind("liblcms2", 0) == 0) part = "halftone";
      else if (module == "ZRKVSQMU.DLL" || module.rfind("libjbig", 0) == 0) part = "code";
      else if (module == "ZRKV_UM.DLL" || module.rfind("libzrkvwin", 0) == 0 || module.rfind("libfreetype", 0) == 0)
        part = "draw";
      ++counts[part];

    }
    std::map<std::string, double> shares;
    for (const char* part : {"draw", "halftone", "code", "copy_write"})
      shares[part] = n ? 100.0 * double(counts[part]) / double(n) : 0;
    return shares;
  }

 private:
  struct sigaction old_ = {};
};

// ---- the installed printer ----

struct Installation {
  zrkv_test::TempSystemRoot root;
  HMODULE driver = nullptr;
  std::string problem;

  Installation() {
    const fs::path modules = ZRKV_BENCH_MODULE_DIR, data = ZRKV_BENCH_DATA_DIR;
    for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI"})
      root.WriteFile(std::string(kDriverDir) + name, ReadHostFile(data / name));
    for (const char* name : {"ZRKV_UM.DLL", "ZRKVHTBL.DLL", "ZRKVSQMU.DLL", "ZRKVCMSU.DLL"}) {
      const std::string bytes = ReadHostFile(modules / name);
      if (bytes.empty()) {
        problem = std::string(name) + " is not built in " + modules.string();
        return;
      }
      root.WriteFile(std::string(kDriverDir) + name, bytes);
    }
    root.WriteFile(std::string(kDriverDir) + "ZRKV_UI.DLL", "interface module stand-in");
    root.WriteFile("C/Output/.keep", "");
    driver = LoadLibraryW(W(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UM.DLL"));
    if (!driver) {
      problem = "the graphics DLL does not load";
      return;
    }
    SetSettingsModule(driver);
    // The model-data caches, where printer initialisation leaves them.
    WCHAR folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder) != S_OK) {
      problem = "no common application-data folder";
      return;
    }
    const std::u16string cache = std::u16string(reinterpret_cast<const char16_t*>(folder)) + u"\\ZRKV";
    CreateDirectoryW(reinterpret_cast<LPCWSTR>(cache.c_str()), nullptr);
    const std::u16string settings = cache + u"\\ZRKV.INI";
    SetSharedSettingsPath(reinterpret_cast<LPCWSTR>(settings.c_str()));
    LoadModelData(reinterpret_cast<LPCWSTR>(kModel), nullptr, TRUE);
    zrkv::SetEngPrinterFunctions(&kPrinterFunctions);
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(kModel);
    d.pDriverPath = W(u"ZRKV_UM.DLL");
    d.pDataFile = W(u"ZRKV.DAT");
    d.pConfigFile = W(u"ZRKV_UI.DLL");
    d.pDependentFiles = W(u"ZRKVPAPR.INI\0ZRKVUSER.INI\0ZRKVHTBL.DLL\0");
    d.pDefaultDataType = W(u"RAW");
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(kModel);
    HANDLE h = nullptr;
    if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES) ||
        !(h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)))) {
      problem = "the printer cannot be installed";
      return;
    }
    auto text = [&](const char16_t* name, std::u16string_view value) {
      SetPrinterDataW(h, W(name), REG_SZ, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(value.data())),
                      DWORD(value.size() * 2));
    };
    text(u"ColorModule3", u"ZRKVCMSU.DLL");
    text(u"CompressModule3", u"ZRKVSQMU.DLL");
    DWORD jbig = 1;
    SetPrinterDataW(h, W(u"DrvComp"), REG_DWORD, reinterpret_cast<LPBYTE>(&jbig), sizeof jbig);
    ClosePrinter(h);
  }

  // Quality -1 is the 1-bit 600 dpi mode, -3 the 2-bit one.
  DriverDevmode Devmode(bool bands, SHORT quality = -1) const {
    DriverDevmode dm{};
    PrinterInfo* info = FindPrinterInfo(reinterpret_cast<LPCWSTR>(kModel));
    if (info) BuildDefaultDevmode(&dm, info, reinterpret_cast<LPCWSTR>(kModel), reinterpret_cast<LPCWSTR>(kModel));
    dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY | DM_COLOR;
    dm.dm.dmPaperSize = DMPAPER_A4;
    dm.dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dm.dmPrintQuality = quality;  // 600 dpi
    dm.priv.UiQuality = quality;
    dm.dm.dmColor = DMCOLOR_COLOR;
    dm.priv.OutputPaper = DMPAPER_A4;
    dm.priv.OutputPaperFlags &= ~WORD(1);
    if (bands)
      dm.priv.BlackFinishCode |= kEngineBands;
    else
      dm.priv.BlackFinishCode &= ~kEngineBands;
    return dm;
  }

  // The colour test page (or another scene) as one document; the job's size, 0 when a step failed.
  size_t PrintPage(const DriverDevmode& dm, void (*afterStart)() = nullptr,
                   const zrkv_scenes::Scene& scene = zrkv_scenes::ColourTestScene()) {
    return PrintDrawn(dm, [&](HDC dc) {
      if (afterStart) afterStart();
      return zrkv_scenes::PlayGdi(dc, scene, {u"Colour test page", 0, 1});
    });
  }

  // One page drawn by draw(dc) as one document; the job's size, 0 when a step failed.
  size_t PrintDrawn(const DriverDevmode& dm, const std::function<bool(HDC)>& draw) {
    HDC dc = CreateDCW(nullptr, W(kPrinter), nullptr, &dm.dm);
    if (!dc) return 0;
    DOCINFOW di = {sizeof(DOCINFOW), W(u"Colour test page"), W(u"C:\\Output\\job.prn"), nullptr, 0};
    bool ok = StartDocW(dc, &di) > 0 && StartPage(dc) > 0;
    ok = ok && draw(dc);
    ok = EndPage(dc) > 0 && ok;
    ok = EndDoc(dc) > 0 && ok;
    DeleteDC(dc);
    ok = zrkv::spooler::WaitForSpoolerIdle(60000) && ok;
    return ok ? fs::file_size(root.HostPath("C/Output/job.prn")) : 0;
  }

  // The printable area's margins in points, for the PostScript of the same page.
  double MarginPoints(const DriverDevmode& dm) {
    HDC dc = CreateDCW(nullptr, W(kPrinter), nullptr, &dm.dm);
    if (!dc) return 12;
    const double dpi = GetDeviceCaps(dc, LOGPIXELSX);
    const double margin = dpi > 0 ? GetDeviceCaps(dc, PHYSICALOFFSETX) * 72.0 / dpi : 12;
    DeleteDC(dc);
    return margin;
  }
};

Installation& Installed() {
  static Installation* installation = new Installation();  // for the program's life
  return *installation;
}

// ---- the peer ----

std::string FindGhostscript() {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/gs").c_str(), X_OK) == 0) return dir + "/gs";
  return "";
}

// One run of gs on the file; seconds, or -1 when it failed.
double RunGhostscript(const std::string& gs, const std::string& input, const std::string& output) {
  const std::string out = "-sOutputFile=" + output;
  std::vector<std::string> args = {gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bitcmyk", "-dGrayValues=2",
                                   "-r600", out, input};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, gs.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Peer {
  bool available = false;
  std::string problem;
  double seconds = 0;  // the page, start-up taken off (best of five)
  double startup = 0;
};

const Peer& Ghostscript() {
  static const Peer peer = [] {
    Peer p;
    const std::string gs = FindGhostscript();
    if (gs.empty()) {
      p.problem = "gs not found: install ghostscript to compare";
      return p;
    }
    Installation& inst = Installed();
    const DriverDevmode dm = inst.Devmode(false);
    const double a4w = 595.276, a4h = 841.89;
    const std::string dir = inst.root.HostPath("C/Output");
    const std::string page = dir + "/scene.ps", blank = dir + "/blank.ps", raster = dir + "/gs.raw";
    std::ofstream(page) << zrkv_scenes::WritePostScript(zrkv_scenes::ColourTestScene(), a4w, a4h,
                                                        inst.MarginPoints(dm), u"Colour test page", 1);
    std::ofstream(blank) << "%!PS-Adobe-3.0\n<< /PageSize [595.276 841.89] >> setpagedevice\nshowpage\n";
    double best = 1e9, bestBlank = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double b = RunGhostscript(gs, blank, raster), s = RunGhostscript(gs, page, raster);
      if (b < 0 || s < 0) {
        p.problem = "gs failed on the page";
        return p;
      }
      bestBlank = std::min(bestBlank, b);
      best = std::min(best, s);
    }
    p.available = true;
    p.startup = bestBlank;
    p.seconds = std::max(best - bestBlank, 1e-6);
    return p;
  }();
  return peer;
}

void BM_ColourTestPage(benchmark::State& state, bool bands) {
  Installation& inst = Installed();
  if (!inst.problem.empty()) {
    state.SkipWithError(inst.problem.c_str());
    return;
  }
  const Peer& peer = Ghostscript();
  const DriverDevmode dm = inst.Devmode(bands);
  size_t bytes = 0;
  double seconds = 0;
  std::map<std::string, double> split;
  {
    Profile profile;
    for (auto _ : state) {
      const auto start = Clock::now();
      bytes = inst.PrintPage(dm, SnapshotMappings);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      if (!bytes) {
        state.SkipWithError("the page did not print");
        return;
      }
    }
    split = Profile::Split();
  }
  const double perPage = state.iterations() ? seconds / double(state.iterations()) : 0;
  state.counters["job_bytes"] = double(bytes);
  for (auto& [part, share] : split) state.counters[part + "_%"] = share;
  if (peer.available) {
    state.counters["gs_ms"] = peer.seconds * 1000;
    state.counters["gs_startup_ms"] = peer.startup * 1000;
    // Ghostscript's time over ours: the target is more than 1.
    state.counters["ratio_vs_gs"] = perPage > 0 ? peer.seconds / perPage : 0;
  } else {
    state.SetLabel(peer.problem + "; target: faster than Ghostscript");
    return;
  }
  state.SetLabel("target ratio_vs_gs > 1 (Ghostscript time / ours)");
}

// A page against a reference page in the same run: one iteration prints each once (the reference
// outside the benchmark's timing) and keeps each one's best time. False, with the benchmark's
// error set, when either did not print.
struct PageTimes {
  double page = 1e30, reference = 1e30;
  size_t bytes = 0;
};
bool TimeAgainstReference(benchmark::State& state, const std::function<size_t()>& page,
                          const std::function<size_t()>& reference, PageTimes* t) {
  auto start = Clock::now();
  t->bytes = page();
  t->page = std::min(t->page, std::chrono::duration<double>(Clock::now() - start).count());
  state.PauseTiming();
  start = Clock::now();
  const size_t referenceBytes = reference();
  t->reference = std::min(t->reference, std::chrono::duration<double>(Clock::now() - start).count());
  state.ResumeTiming();
  if (!t->bytes || !referenceBytes) {
    state.SkipWithError("a page did not print");
    return false;
  }
  return true;
}

// A drawn page against the colour test page in the same mode.
bool TimeAgainstColourPage(benchmark::State& state, const DriverDevmode& dm, const std::function<bool(HDC)>& draw,
                           PageTimes* t) {
  Installation& inst = Installed();
  return TimeAgainstReference(
      state, [&] { return inst.PrintDrawn(dm, draw); }, [&] { return inst.PrintPage(dm); }, t);
}

// The complex-clip page against the colour test page in the same mode and run. Its cost is to
// follow the pixels drawn and the clip's rectangles, not their product: target ratio <= 3 (the
// complex page's time over the colour page's).
void BM_ComplexClipPage(benchmark::State& state, bool bands) {
  Installation& inst = Installed();
  if (!inst.problem.empty()) {
    state.SkipWithError(inst.problem.c_str());
    return;
  }
  const DriverDevmode dm = inst.Devmode(bands);
  PageTimes t;
  for (auto _ : state)
    if (!TimeAgainstReference(
            state, [&] { return inst.PrintPage(dm, nullptr, zrkv_scenes::ComplexClipScene()); },
            [&] { return inst.PrintPage(dm); }, &t))
      return;
  state.counters["job_bytes"] = double(t.bytes);
  state.counters["page_ms"] = t.page * 1000;
  state.counters["colour_page_ms"] = t.reference * 1000;
  state.counters["ratio_vs_colour_page"] = t.page / t.reference;
  state.counters["target"] = 3;
  state.SetLabel("target ratio_vs_colour_page <= 3");
}

// The colour test page in the 2-bit mode (600 dpi, two bits a dot) against the same page in the
// 1-bit mode, in the same rendering mode and run. The 2-bit page has twice the plane bytes and
// no more to draw: target ratio <= 2.5 (its time over the 1-bit page's).
void BM_TwoBitColourPage(benchmark::State& state, bool bands) {
  Installation& inst = Installed();
  if (!inst.problem.empty()) {
    state.SkipWithError(inst.problem.c_str());
    return;
  }
  const DriverDevmode twoBit = inst.Devmode(bands, -3), oneBit = inst.Devmode(bands, -1);
  PageTimes t;
  for (auto _ : state)
    if (!TimeAgainstReference(
            state, [&] { return inst.PrintPage(twoBit); }, [&] { return inst.PrintPage(oneBit); }, &t))
      return;
  state.counters["job_bytes"] = double(t.bytes);
  state.counters["page_ms"] = t.page * 1000;
  state.counters["one_bit_page_ms"] = t.reference * 1000;
  state.counters["ratio_vs_one_bit_page"] = t.page / t.reference;
  state.counters["target"] = 2.5;
  state.SetLabel("target ratio_vs_one_bit_page <= 2.5");
}

BENCHMARK_CAPTURE(BM_TwoBitColourPage, page_planes, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_TwoBitColourPage, engine_bands, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double PeakResidentMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024;
}

// One Polygon of `points`, stroked with a pen 7 pixels wide and filled with `brush` (null: no
// fill), against the colour page in the same mode and run: target ratio <= 10 (its time over the
// colour page's), with the program's peak resident size beside it.
void WidePenPolygonAgainstColourPage(benchmark::State& state, bool bands,
                                     const std::function<std::vector<POINT>(int w, int h)>& points, COLORREF brush,
                                     bool filled) {
  Installation& inst = Installed();
  if (!inst.problem.empty()) {
    state.SkipWithError(inst.problem.c_str());
    return;
  }
  const DriverDevmode dm = inst.Devmode(bands);
  auto draw = [&](HDC dc) {
    const std::vector<POINT> p = points(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES));
    HPEN pen = CreatePen(PS_SOLID, 7, RGB(200, 30, 60));
    HBRUSH fill = filled ? CreateSolidBrush(brush) : nullptr;
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, fill ? HGDIOBJ(fill) : GetStockObject(NULL_BRUSH));
    const bool ok = Polygon(dc, p.data(), int(p.size()));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    if (fill) DeleteObject(fill);
    DeleteObject(pen);
    return ok;
  };
  PageTimes t;
  for (auto _ : state)
    if (!TimeAgainstColourPage(state, dm, draw, &t)) return;
  state.counters["job_bytes"] = double(t.bytes);
  state.counters["page_ms"] = t.page * 1000;
  state.counters["colour_page_ms"] = t.reference * 1000;
  state.counters["ratio_vs_colour_page"] = t.page / t.reference;
  state.counters["target"] = 10;
  state.counters["peak_rss_mb"] = PeakResidentMegabytes();
  state.SetLabel("target ratio_vs_colour_page <= 10");
}

// One Polygon of 100,001 points scattered over the page (a fixed pseudo-random walk), stroked
// with a pen 7 pixels wide and no brush: its coverage is to cost what the page holds, not the
// segments times the rows each crosses.
void BM_WidePenPolygon(benchmark::State& state, bool bands) {
  auto points = [](int w, int h) {
    std::vector<POINT> p(100001);
    uint32_t seed = 71;
    auto next = [&seed](int range) {
      seed = seed * 1664525u + 1013904223u;
      return int((uint64_t(seed >> 8) * uint64_t(range)) >> 24);
    };
    for (POINT& q : p) q = {next(w), next(h)};
    return p;
  };
  WidePenPolygonAgainstColourPage(state, bands, points, 0, false);
}

// One Polygon of 100,001 points on a circle, each joined to the one nearly opposite (a star whose
// edges all cross one another), filled with a solid brush and stroked with a pen 7 pixels wide.
// Every row of the fill crosses about 100,000 edges that change places from row to row: its cost
// is to follow the edges and the pixels of a row, not the edges' pairs. (Run it alone, with
// --benchmark_filter, for its own peak resident size.)
void BM_WidePenStar(benchmark::State& state, bool bands) {
  auto points = [](int w, int h) {
    constexpr int kPoints = 100001, kStep = 50000;
    const double radius = std::min(w, h) / 2.0 - 20;
    std::vector<POINT> p(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      const double angle = 2 * M_PI * double((int64_t(i) * kStep) % kPoints) / kPoints;
      p[size_t(i)] = {LONG(std::lround(w / 2.0 + radius * std::cos(angle))),
                      LONG(std::lround(h / 2.0 + radius * std::sin(angle)))};
    }
    return p;
  };
  WidePenPolygonAgainstColourPage(state, bands, points, RGB(40, 120, 200), true);
}

// An image one pixel wide and 100,000 high shrunk onto the whole page in the DC's default stretch
// mode (BLACKONWHITE, which keeps the AND of the rows it drops): the band page against the plane
// page in the same run. Target ratio_bands_vs_planes <= 2; each mode's time over its colour page
// is printed too.
void BM_ThinImagePage(benchmark::State& state) {
  Installation& inst = Installed();
  if (!inst.problem.empty()) {
    state.SkipWithError(inst.problem.c_str());
    return;
  }
  constexpr LONG kRows = 100000;
  std::vector<BYTE> bits(size_t(kRows) * 4);
  for (LONG y = 0; y < kRows; ++y) {
    BYTE* p = &bits[size_t(y) * 4];
    p[0] = BYTE(y * 7), p[1] = BYTE(255 - (y / 97) % 256), p[2] = BYTE((y / 1031) * 37);
  }
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, kRows, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  auto draw = [&](HDC dc) {
    const int w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
    return StretchDIBits(dc, 0, 0, w, h, 0, 0, 1, kRows, bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY) > 0;
  };
  PageTimes planes, bands;
  for (auto _ : state) {
    if (!TimeAgainstColourPage(state, inst.Devmode(false), draw, &planes)) return;
    if (!TimeAgainstColourPage(state, inst.Devmode(true), draw, &bands)) return;
  }
  state.counters["planes_ms"] = planes.page * 1000;
  state.counters["bands_ms"] = bands.page * 1000;
  state.counters["planes_vs_colour_page"] = planes.page / planes.reference;
  state.counters["bands_vs_colour_page"] = bands.page / bands.reference;
  state.counters["ratio_bands_vs_planes"] = bands.page / planes.page;
  state.counters["target"] = 2;
  state.SetLabel("target ratio_bands_vs_planes <= 2");
}

BENCHMARK_CAPTURE(BM_WidePenPolygon, page_planes, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_WidePenPolygon, engine_bands, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_WidePenStar, page_planes, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_WidePenStar, engine_bands, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ThinImagePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_ComplexClipPage, page_planes, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ComplexClipPage, engine_bands, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ColourTestPage, page_planes, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_ColourTestPage, engine_bands, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
