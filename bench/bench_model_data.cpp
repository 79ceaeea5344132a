// LoadModelData three ways: warm (the record is current, only the four version keys are read),
// cold (a new process: both caches are read from disk), and a full rebuild from the INI files.
#include <windows.h>
#include <shlobj.h>

#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "locator.h"
#include "model_data.h"
#include "temp_root.h"

namespace {

constexpr const char16_t kModel[] = u"Zordata NV C3520";
constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A driver directory with the shipped data files, a module standing as the interface DLL, and
// the cache folder.
struct Installation {
  zrkv_test::TempSystemRoot root;
  HMODULE module = nullptr;
  std::u16string settingsFile;

  Installation() {
    for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI",
                             "ZRKVM221.INI", "ZRKVM22C.INI"})
      root.WriteFile(std::string(kDriverDir) + name, HostFile(std::string(ZRKV_DATA_DIR) + "/" + name));
    root.WriteFile(std::string(kDriverDir) + "ZRKV_UI.DLL", HostFile(ZRKV_TEST_UI_MODULE));
    root.WriteFile(std::string(kDriverDir) + "ZRKVHTBL.DLL", HostFile(ZRKV_HALFTONE_MODULE));
    module = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL");
    SetSettingsModule(module);
    WCHAR folder[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    std::u16string cache = std::u16string(folder) + u"\\ZRKV";
    CreateDirectoryW(cache.c_str(), nullptr);
    settingsFile = cache + u"\\ZRKV.INI";
    SetSharedSettingsPath(settingsFile.c_str());
    FreeModelRecordList();
    LoadModelData(kModel, nullptr, TRUE);  // writes both caches
  }
  ~Installation() {
    FreeModelRecordList();
    SetSharedSettingsPath(nullptr);
    SetSettingsModule(nullptr);
    if (module) FreeLibrary(module);
  }
};

void BM_WarmLoadModelData(benchmark::State& state) {
  Installation install;
  if (!install.module) {
    state.SkipWithError("the interface module did not load");
    return;
  }
  SHORT signature[VERSION_SIGNATURE_WORDS] = {};
  LoadModelData(kModel, signature, FALSE);
  for (auto _ : state) benchmark::DoNotOptimize(LoadModelData(kModel, signature, FALSE));
}
BENCHMARK(BM_WarmLoadModelData);

void BM_ColdCacheRead(benchmark::State& state) {
  Installation install;
  if (!install.module) {
    state.SkipWithError("the interface module did not load");
    return;
  }
  for (auto _ : state) {
    FreeModelRecordList();  // as a new process: memory is empty, the caches are on disk
    benchmark::DoNotOptimize(LoadModelData(kModel, nullptr, FALSE));
  }
}
BENCHMARK(BM_ColdCacheRead);

void BM_FullRebuild(benchmark::State& state) {
  Installation install;
  if (!install.module) {
    state.SkipWithError("the interface module did not load");
    return;
  }
  for (auto _ : state) {
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);  // forget parsed INI files
    benchmark::DoNotOptimize(LoadModelData(kModel, nullptr, TRUE));
  }
}
BENCHMARK(BM_FullRebuild);

}  // namespace
