// The colour-matching transform of a print job: the cache-file hit against the miss (build and
// write) in the same run, target hit at least 20x faster; beside them the engine's cost per
// colour and a whole build. The colour-data stand-in is installed in a temporary system root.
#include "ccm_engine.h"
#include "ccm_transform.h"

#include <icm.h>
#include <zrkv_colour_cms.h>

#include <benchmark/benchmark.h>
#include <temp_root.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point a, Clock::time_point b) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

// Builds the directory tree the colour code expects: both module files are copied into the driver
// directory of a temporary system root, and the data DLL is then named by its Windows path. The
// root member has to outlive every use of those paths.
struct StandIn {
  zrkv_test::TempSystemRoot root;
  bool ok = false;
  StandIn() {
    // The modules are found relative to the running program, two levels up: a program at
    // /b/bench/x takes them from /b/modules.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    const auto library = exe.parent_path().parent_path() / "modules" / "ZRKWCMDT.DLL";
    const char* dir = "C/Windows/System32/spool/drivers/x64/3/";
    std::error_code ec;
    std::filesystem::create_directories(root.HostPath(dir), ec);
    std::filesystem::copy_file(library, root.HostPath(std::string(dir) + "ZRKWCMDT.DLL"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::copy_file(exe.parent_path().parent_path() / "modules" / "ZRKWCMSC.DLL",
                               root.HostPath(std::string(dir) + "ZRKWCMSC.DLL"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    ok = !ec;
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
  }
};

// Built on the first call and kept until the program ends, so the benchmarks here share one root
// and copy the modules once.
StandIn& Library() {
  static StandIn s;
  return s;
}

// Clears every word before setting the few that matter, because the callers pass an uninitialised
// array. The array must hold kCcmParamsWords words.
void Request(uint32_t p[kCcmParamsWords]) {
  for (size_t i = 0; i < kCcmParamsWords; ++i) p[i] = 0;
  p[kCcmEnable] = 1;
  p[kCcmResolutionX] = p[kCcmResolutionY] = 600;
  p[kCcmOutputMode] = 4;
  p[kCcmBlackSelect] = 1;
}

void BM_CacheHitVsMiss(benchmark::State& state) {
  StandIn& s = Library();
  if (!s.ok) {
    state.SkipWithError("colour-data stand-in not found");
    return;
  }
  uint32_t params[kCcmParamsWords];
  Request(params);
  const char* path = "C:\\ZRKVCMS0.BIN";
  const std::string hostPath = s.root.HostPath("C/ZRKVCMS0.BIN");
  double missNs = 0, hitNs = 0;
  for (auto _ : state) {
    // Removing the file outside the timed span makes the first call a miss on every pass, not just
    // the first. That miss writes the file which the second call then reads, so the two calls
    // cannot be swapped. hostPath and path name the same file, seen from the host and from
    // Windows.
    std::remove(hostPath.c_str());
    auto t0 = Clock::now();
    HGLOBAL miss = CreateCcmTransformCached(params, nullptr, 1, path);
    auto t1 = Clock::now();
    HGLOBAL hit = CreateCcmTransformCached(params, nullptr, 1, path);
    auto t2 = Clock::now();
    if (!miss || !hit) {
      state.SkipWithError("no transform");
      return;
    }
    DeleteTransformHandle(miss);
    DeleteTransformHandle(hit);
    missNs += Ns(t0, t1);
    hitNs += Ns(t1, t2);
  }
  const double n = double(state.iterations());
  state.counters["miss_ms"] = missNs / n / 1e6;
  state.counters["hit_ms"] = hitNs / n / 1e6;
  // A ratio of summed times, so long passes weigh more than short ones: 400 ms of misses against
  // 20 ms of hits gives 20, just on the target.
  state.counters["speedup"] = missNs / hitNs;
  state.counters["target_at_least"] = 20.0;
}
// The time column covers the whole loop body, with the file removal, both calls and the deletions.
// Only the counters separate hit from miss.
BENCHMARK(BM_CacheHitVsMiss)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineEvaluateBytes(benchmark::State& state) {
  if (!Library().ok) {
    state.SkipWithError("colour-data stand-in not found");
    return;
  }
  CcmEngine* e = CcmGetEngine();
  // A non-zero result from the configuration counts as failure, and the benchmark is skipped.
  if (!e || CcmEngineConfigure(e, nullptr, 0, 0, 1, 0, 1, 4, 0)) {
    state.SkipWithError("no engine");
    return;
  }
  double ns = 0;
  int64_t colours = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int r = 0; r < 17; ++r)
      for (int g = 0; g < 17; ++g)
        for (int b = 0; b < 17; ++b) {
          // Seventeen steps of 15 run from 0 to 240 in each channel, so 255 is never asked for.
          // One pass evaluates 17 * 17 * 17 = 4,913 colours.
          const uint8_t rgb[3] = {uint8_t(r * 15), uint8_t(g * 15), uint8_t(b * 15)};
          uint8_t out[4];
          CcmEngineEvaluateBytes(e, rgb, out);
          benchmark::DoNotOptimize(out);
        }
    ns += Ns(t0, Clock::now());
    colours += 17 * 17 * 17;
  }
  CcmDeleteEngine();
  state.counters["us_per_colour"] = ns / double(colours) / 1e3;
}
BENCHMARK(BM_EngineEvaluateBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildCcmTransform(benchmark::State& state) {
  if (!Library().ok) {
    state.SkipWithError("colour-data stand-in not found");
    return;
  }
  uint32_t params[kCcmParamsWords];
  Request(params);
  double ns = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    HGLOBAL h = BuildCcmTransform(params, nullptr, 1);
    // The clock stops before the handle is checked and deleted, so only the build is counted.
    ns += Ns(t0, Clock::now());
    if (!h) {
      state.SkipWithError("no transform");
      return;
    }
    DeleteTransformHandle(h);
  }
  state.counters["us_per_build"] = ns / double(state.iterations()) / 1e3;
}
BENCHMARK(BM_BuildCcmTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

// CreateColorTransform through the module's export: the built-in sRGB profile into an sRGB
// destination.
void BM_CreateColorTransform(benchmark::State& state) {
  if (!Library().ok) {
    state.SkipWithError("modules not found");
    return;
  }
  HMODULE module = LoadLibraryA("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMSC.DLL");
  // Gives null when the module did not load, which lets the single check below cover a missing
  // module and a missing export alike.
  auto bind = [module](const char* name) {
    return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
  };
  auto open = reinterpret_cast<PFN_OpenColorProfile>(bind("OpenColorProfile"));
  auto create = reinterpret_cast<PFN_CreateColorTransform>(bind("CreateColorTransform"));
  auto remove = reinterpret_cast<PFN_DeleteColorTransform>(bind("DeleteColorTransform"));
  // The module reads profiles by their Windows paths: the system's sRGB profile goes into the root.
  std::error_code ec;
  std::filesystem::copy_file("/usr/share/color/icc/sRGB.icc", Library().root.HostPath("C/sRGB.icc"),
                             std::filesystem::copy_options::overwrite_existing, ec);
  char srgb[] = "C:\\sRGB.icc";
  // The size includes the terminating null: 11 characters and the null make 12.
  PROFILE p = {PROFILE_FILENAME, srgb, DWORD(sizeof srgb)};
  HANDLE destination = open ? open(&p, 0, 0, 0) : nullptr;
  if (!create || !remove || !destination) {
    state.SkipWithError("module or profile not available");
    if (module) FreeLibrary(module);
    return;
  }
  LOGCOLORSPACEA lcs = {};
  lcs.lcsCSType = LCS_sRGB;
  double ns = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    HANDLE h = create(&lcs, destination, nullptr, 0);
    ns += Ns(t0, Clock::now());
    if (!h) {
      state.SkipWithError("no transform");
      // Leaves the loop instead of returning, so that the destination and the module are still
      // released below.
      break;
    }
    remove(h);
  }
  GlobalFree(destination);
  // The bound function pointers lead into this module, so it may be unloaded only after the last
  // call through them.
  FreeLibrary(module);
  state.counters["us_per_transform"] = ns / double(state.iterations()) / 1e3;
}
BENCHMARK(BM_CreateColorTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
