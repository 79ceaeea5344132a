// A document start's colour sequence on the real colour management module: with the four cache
// files of an earlier document against without them (every transform built and written), in
// the same run; target at least 2x faster with them.
#include <windows.h>
#include <winspool.h>

#include <benchmark/benchmark.h>
#include <temp_root.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "colour_transforms.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";
constexpr const char16_t* kModel = u"Zordata NV C3520";

// A file that cannot be opened gives an empty string, not an error, so the installation would then
// write an empty file under that name.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Installs the driver's files in a temporary root and prepares the devmode. The order matters: the
// files must be there before the interface DLL loads, that DLL is set as the settings module
// before the model data is read, and the cache path is asked for with the printer info found after
// that.
struct Installed {
  zrkv_test::TempSystemRoot root;
  DriverDevmode dm{};
  std::string prefix;
  bool ok = false;
  Installed() {
    for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI"})
      root.WriteFile(std::string(kDriverDir) + name, ReadHostFile(std::string(ZRKV_DATA_DIR) + "/" + name));
    for (const char* name : {"ZRKV_UI.DLL", "ZRKWCMSC.DLL", "ZRKWCMDT.DLL"})
      root.WriteFile(std::string(kDriverDir) + name, ReadHostFile(std::string(ZRKV_MODULE_DIR) + "/" + name));
    HMODULE ui = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL");
    // Leaves ok false, so the benchmark is skipped.
    if (!ui) return;
    SetSettingsModule(ui);
    LoadModelData(reinterpret_cast<LPCWSTR>(kModel), nullptr, FALSE);
    // Copies 16 characters, 32 bytes, without a terminator; the value-initialised devmode already
    // holds the zero after them.
    std::memcpy(dm.priv.ModelName, kModel, std::char_traits<char16_t>::length(kModel) * 2);
    dm.dm.dmPrintQuality = 600;
    // Two sets: a transparency first page.
    dm.priv.CoverPrint = 1;
    dm.priv.CoverThick = 7;
    dm.priv.ColorOn = 1;
    dm.priv.IgnoreDCS = 1;
    char path[CT_CACHE_PATH_BYTES];
    GetTransformCachePath(path, FindPrinterInfo(reinterpret_cast<LPCWSTR>(kModel)));
    prefix = path;
    ok = !prefix.empty();
  }
  // Deletes the prefix followed by 0.BIN to 3.BIN. Results are ignored, since a file may not exist
  // yet on the first pass. Going through BYTE keeps a character above 0x7F from being
  // sign-extended: 0xE9 stays 0x00E9 where a signed char would give 0xFFE9.
  void DropCacheFiles() {
    for (int j = 0; j < 4; ++j) {
      std::u16string file;
      for (char c : prefix + std::to_string(j) + ".BIN") file.push_back(char16_t(BYTE(c)));
      DeleteFileW(reinterpret_cast<LPCWSTR>(file.c_str()));
    }
  }
};

double Ns(Clock::time_point a, Clock::time_point b) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

void BM_DocumentStartWithCacheVsWithout(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the installation is then done once.
  static Installed s;
  if (!s.ok) {
    state.SkipWithError("the interface DLL or its data did not install");
    return;
  }
  std::u16string printer = u"Colour printer";
  PRINTER_INFO_2W info{};
  info.pPrinterName = reinterpret_cast<LPWSTR>(printer.data());
  double withoutNs = 0, withNs = 0;
  for (auto _ : state) {
    // Done before the clock starts. The first sequence has to build and write its transforms, and
    // the second, with identical arguments, finds the files the first one left.
    s.DropCacheFiles();
    auto t0 = Clock::now();
    const int a = SendColorTransforms(nullptr, nullptr, &info, &s.dm, nullptr, 1);
    auto t1 = Clock::now();
    const int b = SendColorTransforms(nullptr, nullptr, &info, &s.dm, nullptr, 1);
    auto t2 = Clock::now();
    // The sequence reports success as 1. A failed pass ends the benchmark before its times are
    // added.
    if (a != 1 || b != 1) {
      state.SkipWithError("the sequence failed");
      return;
    }
    withoutNs += Ns(t0, t1);
    withNs += Ns(t1, t2);
  }
  const double n = double(state.iterations());
  state.counters["without_cache_ms"] = withoutNs / n / 1e6;
  state.counters["with_cache_ms"] = withNs / n / 1e6;
  state.counters["speedup"] = withoutNs / withNs;
  state.counters["target_at_least"] = 2.0;
}
BENCHMARK(BM_DocumentStartWithCacheVsWithout)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The document events' sensor prompt; the benchmark never asks the sensor.
int NotifySensorStatus(HANDLE, LPCWSTR, DWORD, DWORD) { return IDOK; }
