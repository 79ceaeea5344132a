// The interface DLL's answers to applications, warm: DC_PAPERS, DC_PAPERNAMES and
// DocumentPropertiesW(DM_IN_BUFFER | DM_OUT_BUFFER), each timed beside a baseline on the same
// printer in the same run: GetPrinterW level 2, BuildPrinterDefaultDevmode and MergeDevmode of
// the stored devmode, which is the least any such answer must do. The counters give the calls
// per second of the subject as a share of the baseline's, beside the share it is held to.
#include <windows.h>
#include <shlobj.h>
#include <winspool.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "default_devmode.h"
#include "devmode.h"
#include "locator.h"
#include "merge_devmode.h"
#include "model_data.h"
#include "driver_bench_support.h"

namespace {

constexpr const char16_t kModel[] = u"Zordata NV C3520";
constexpr const char16_t kPrinter[] = u"Bench printer";
constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";

// The spooler structures take non-const strings. The cast is only for passing literals in; nothing
// may write through the result.
LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(s); }

// Installs the driver, adds a printer and loads the settings for the baseline, in that order. Each
// step needs the one before it, so the constructor returns at the first failure, with ok still
// false and the handles it did not reach still null.
struct Installation {
  zrkv_test::TempSystemRoot root;
  HANDLE printer = nullptr;
  HMODULE module = nullptr;
  std::u16string settingsFile;
  bool ok = false;

  Installation() {
    WriteDriverData(root, kDriverDir);
    root.WriteFile(std::string(kDriverDir) + "ZRKV_UI.DLL", HostFile(ZRKV_UI_MODULE));
    root.WriteFile(std::string(kDriverDir) + "ZRKV_UM.DLL", "graphics module stand-in");
    // Bare file names are enough because the files were written to the driver directory just
    // above.
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(kModel);
    d.pDriverPath = W(u"ZRKV_UM.DLL");
    d.pDataFile = W(u"ZRKV.DAT");
    d.pConfigFile = W(u"ZRKV_UI.DLL");
    // The list ends with an empty string: the last written \0 closes the final name and the
    // literal's own terminator closes the list.
    d.pDependentFiles = W(u"ZRKVPAPR.INI\0ZRKVUSER.INI\0ZRKVSENU.DLL\0ZRKVRENU.DLL\0ZVMODELS.CAP\0");
    d.pDefaultDataType = W(u"RAW");
    if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES)) return;
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(kModel);
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!added) return;
    ClosePrinter(added);
    // The printer is opened again with the plain use right an application would ask for, instead
    // of keeping the handle from AddPrinterW.
    PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(W(kPrinter), &printer, &use)) return;
    // The stored devmode an application's earlier settings left.
    std::vector<BYTE> dm(DRIVER_DEVMODE_SIZE);
    // Only the success of this call matters; dm is dropped when the constructor returns.
    if (DocumentPropertiesW(nullptr, printer, W(kPrinter), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                            DM_OUT_BUFFER) != IDOK)
      return;
    // The baseline's own copy of the settings library reads the same installation.
    module = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL");
    // A null module is not caught here: the remaining set-up still runs and the last line turns it
    // into ok = false.
    SetSettingsModule(module);
    WCHAR folder[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    settingsFile = std::u16string(folder) + u"\\ZRKV\\ZRKV.INI";
    SetSharedSettingsPath(settingsFile.c_str());
    LoadModelData(kModel, nullptr, FALSE);
    ok = module != nullptr;
  }
  ~Installation() {
    if (printer) ClosePrinter(printer);
    // The settings state is released and the module detached before FreeLibrary, so that the
    // settings code is not left with the handle of an unloaded DLL.
    FreeModelRecordList();
    SetSharedSettingsPath(nullptr);
    SetSettingsModule(nullptr);
    if (module) FreeLibrary(module);
  }
};

// Built on the first call and shared by the benchmarks of this program. It is never deleted, so
// its destructor does not run at exit.
Installation& Shared() {
  static Installation* install = new Installation;
  return *install;
}

void Baseline(HANDLE printer) {
  DWORD needed = 0;
  // The first call has no buffer and only reports the size needed; the second fills a buffer of
  // that size. The pointers in pi, pDevMode among them, lead into info, which must therefore
  // outlive the merge.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  GetPrinterW(printer, 2, info.data(), needed, &needed);
  auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
  DriverDevmode dm;
  BuildPrinterDefaultDevmode(&dm, kPrinter, printer);
  if (pi->pDevMode) MergeDevmode(&dm, pi->pDevMode);
  benchmark::DoNotOptimize(dm);
}

// Times subject and baseline alternately so both see the same machine.
template <typename Subject>
void Paired(benchmark::State& state, Subject subject, double target) {
  Installation& install = Shared();
  if (!install.ok) {
    state.SkipWithError("the interface DLL could not be installed");
    return;
  }
  // One untimed call of each takes the first-use costs, so the loop measures warm calls.
  subject(install.printer);
  Baseline(install.printer);
  double subjectSeconds = 0, baselineSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    subject(install.printer);
    // t1 ends the subject's span and starts the baseline's, so no time between the two goes
    // uncounted.
    auto t1 = std::chrono::steady_clock::now();
    Baseline(install.printer);
    auto t2 = std::chrono::steady_clock::now();
    subjectSeconds += std::chrono::duration<double>(t1 - t0).count();
    baselineSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // Both sides ran equally often, so the inverse ratio of times is the ratio of call rates. A
  // baseline of 2 ms against a subject of 4 ms gives 0.5; higher is better. The target is only
  // reported beside it, not enforced.
  state.counters["calls_share"] = subjectSeconds > 0 ? baselineSeconds / subjectSeconds : 0;
  state.counters["target"] = target;
}

void BM_DcPapers(benchmark::State& state) {
  // DeviceCapabilitiesW is told no buffer length, so the buffer must be large enough for the whole
  // answer: here 256 paper ids.
  static std::vector<WORD> ids(256);
  Paired(state, [](HANDLE) {
    benchmark::DoNotOptimize(DeviceCapabilitiesW(kPrinter, u"FILE:", DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr));
  }, 0.5);
}
BENCHMARK(BM_DcPapers);

void BM_DcPaperNames(benchmark::State& state) {
  // DC_PAPERNAMES fills a fixed 64 characters per name, so this has room for 256 names.
  static std::vector<WCHAR> names(256 * 64);
  Paired(state, [](HANDLE) {
    benchmark::DoNotOptimize(DeviceCapabilitiesW(kPrinter, u"FILE:", DC_PAPERNAMES, names.data(), nullptr));
  }, 0.3);
}
BENCHMARK(BM_DcPaperNames);

void BM_DocumentPropertiesInOut(benchmark::State& state) {
  static std::vector<BYTE> in(DRIVER_DEVMODE_SIZE), out(DRIVER_DEVMODE_SIZE);
  Paired(state, [](HANDLE printer) {
    // The zeroed buffer has dmSize 0 until it is first filled. That happens in Paired's untimed
    // call, so the loop times only the in-and-out call.
    if (reinterpret_cast<DEVMODEW*>(in.data())->dmSize == 0)
      DocumentPropertiesW(nullptr, printer, W(kPrinter), reinterpret_cast<DEVMODEW*>(in.data()), nullptr, DM_OUT_BUFFER);
    benchmark::DoNotOptimize(DocumentPropertiesW(nullptr, printer, W(kPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
                                                 reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_BUFFER | DM_OUT_BUFFER));
  }, 0.5);
}
BENCHMARK(BM_DocumentPropertiesInOut);

}  // namespace
