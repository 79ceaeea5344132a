// MergeDevmode and BuildDefaultDevmode per call, with the model data loaded: both run at every
// document event, capability query and sheet opening, and must stay free of file and INI work.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "default_devmode.h"
#include "locator.h"
#include "merge_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "temp_root.h"

namespace {

constexpr const char16_t kModel[] = u"Zordata NV C3520";

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteWindowsFile(const std::u16string& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
  CloseHandle(f);
}

// The data files beside the running program, under the locator name its own file name gives.
struct Installation {
  zrkv_test::TempSystemRoot root;
  PrinterInfo* info = nullptr;

  Installation() {
    SetSettingsModule(nullptr);
    WCHAR dir[DATA_PATH_CHARS] = {}, program[DATA_PATH_CHARS] = {};
    GetDriverDirectory(dir, DATA_PATH_CHARS);
    GetModuleFileNameW(nullptr, program, DATA_PATH_CHARS);
    std::u16string name(program);
    name = name.substr(name.find_last_of(u'\\') + 1).substr(0, 4);
    const std::u16string directory(dir);
    WriteWindowsFile(directory + name + u".DAT", HostFile(std::string(ZRKV_DATA_DIR) + "/ZRKV.DAT"));
    for (const char* file : {"ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI"})
      WriteWindowsFile(directory + std::u16string(file, file + std::char_traits<char>::length(file)),
                       HostFile(std::string(ZRKV_DATA_DIR) + "/" + file));
    FreeModelRecordList();
    LoadModelData(kModel, nullptr, FALSE);
    info = FindPrinterInfo(kModel);
  }
  ~Installation() { FreeModelRecordList(); }
};

void BM_BuildDefaultDevmode(benchmark::State& state) {
  Installation in;
  DriverDevmode dm;
  if (!BuildDefaultDevmode(&dm, in.info, u"Bench printer", kModel)) state.SkipWithError("model data not loaded");
  for (auto _ : state) {
    BuildDefaultDevmode(&dm, FindPrinterInfo(kModel), u"Bench printer", kModel);
    benchmark::DoNotOptimize(dm);
  }
}
BENCHMARK(BM_BuildDefaultDevmode);

// The application's devmode is the sheet's own result with a few public choices: the common case.
void BM_MergeDevmodeOwnDevmode(benchmark::State& state) {
  Installation in;
  DriverDevmode base;
  BuildDefaultDevmode(&base, in.info, u"Bench printer", kModel);
  DriverDevmode caller = base;
  caller.dm.dmFields |= DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR;
  caller.dm.dmPaperSize = DMPAPER_A3;
  caller.dm.dmCopies = 3;
  caller.priv.NupMode = 2;
  for (auto _ : state) {
    DriverDevmode t = base;
    MergeDevmode(&t, &caller.dm);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_MergeDevmodeOwnDevmode);

// Another driver's devmode: only the public part is read.
void BM_MergeDevmodeForeign(benchmark::State& state) {
  Installation in;
  DriverDevmode base;
  BuildDefaultDevmode(&base, in.info, u"Bench printer", kModel);
  DEVMODEW foreign{};
  foreign.dmSpecVersion = 0x401;
  foreign.dmSize = sizeof foreign;
  foreign.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
  foreign.dmOrientation = DMORIENT_LANDSCAPE;
  foreign.dmPaperSize = DMPAPER_A4;
  for (auto _ : state) {
    DriverDevmode t = base;
    MergeDevmode(&t, &foreign);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_MergeDevmodeForeign);

}  // namespace
