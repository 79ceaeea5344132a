// The document events' cost on the paths every application takes: an ExtEscape on a DC whose
// driver has the interface DLL attached, beside one whose driver has none (GDI raises the
// escape event first; the DLL must return at once), and the page events of a document while
// 599 other DCs hold records in the job table, beside the same events with the DC alone. The
// counters give the subject's calls per second as a share of the baseline's, beside the target.
#include <windows.h>
#include <shlobj.h>
#include <winddiui.h>
#include <winspool.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "driver_bench_support.h"

namespace {

constexpr const char16_t kModel[] = u"Zordata NV M2210";
constexpr const char16_t kPrinter[] = u"Bench printer";
constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";
constexpr int kGetJobId = 11023;

LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(s); }

bool InstallDriver(const char16_t* configFile) {
  DRIVER_INFO_3W d{};
  d.cVersion = 3;
  d.pName = W(kModel);
  d.pDriverPath = W(u"ZRKV_UM.DLL");
  d.pDataFile = W(u"ZRKV.DAT");
  d.pConfigFile = W(configFile);
  d.pDependentFiles = W(u"ZRKVPAPR.INI\0ZRKVUSER.INI\0ZRKVSENU.DLL\0ZRKVRENU.DLL\0ZVMODELS.CAP\0ZRKVHTBL.DLL\0");
  d.pDefaultDataType = W(u"RAW");
  return AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES) != FALSE;
}

struct Installation {
  zrkv_test::TempSystemRoot root;
  HANDLE printer = nullptr;
  HDC withInterface = nullptr;
  HDC withoutInterface = nullptr;
  PFN_DrvDocumentEvent documentEvent = nullptr;
  HMODULE module = nullptr;
  bool ok = false;

  Installation() {
    WriteDriverData(root, kDriverDir);
    root.WriteFile(std::string(kDriverDir) + "ZRKV_UI.DLL", HostFile(ZRKV_UI_MODULE));
    root.WriteFile(std::string(kDriverDir) + "ZRKV_UM.DLL", HostFile(ZRKV_GRAPHICS_MODULE));
    root.WriteFile(std::string(kDriverDir) + "ZRKVHTBL.DLL", HostFile(ZRKV_HALFTONE_MODULE));
    for (const char* name : {"ZRKVSQMU.DLL", "ZRKVCMSU.DLL"})
      root.WriteFile(std::string(kDriverDir) + name, HostFile(std::string(ZRKV_MODULE_DIR) + "/" + name));
    root.WriteFile("C/Output/.keep", "");
    WCHAR folder[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    CreateDirectoryW((std::u16string(folder) + u"\\ZRKV").c_str(), nullptr);
    if (!InstallDriver(u"ZRKV_UI.DLL")) return;
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(kModel);
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!added) return;
    ClosePrinter(added);
    PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(W(kPrinter), &printer, &use)) return;
    {
      PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
      HANDLE admin = nullptr;
      if (!OpenPrinterW(W(kPrinter), &admin, &all)) return;
      for (auto [name, value] : {std::pair{u"ColorModule3", u"ZRKVCMSU.DLL"}, std::pair{u"CompressModule3", u"ZRKVSQMU.DLL"}})
        SetPrinterDataW(admin, W(name), REG_SZ, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(value)),
                        DWORD(std::char_traits<char16_t>::length(value) * 2));
      ClosePrinter(admin);
    }
    withInterface = CreateDCW(nullptr, kPrinter, nullptr, nullptr);
    // The same driver whose configuration module is one without document events (the halftone
    // module): its DCs hear none, as with no interface DLL at all.
    if (!InstallDriver(u"ZRKVHTBL.DLL")) return;
    withoutInterface = CreateDCW(nullptr, kPrinter, nullptr, nullptr);
    if (!InstallDriver(u"ZRKV_UI.DLL")) return;
    module = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL");
    documentEvent = module ? reinterpret_cast<PFN_DrvDocumentEvent>(
                                 reinterpret_cast<void*>(GetProcAddress(module, "DrvDocumentEvent")))
                           : nullptr;
    ok = withInterface && withoutInterface && documentEvent;
  }
  ~Installation() {
    if (withInterface) DeleteDC(withInterface);
    if (withoutInterface) DeleteDC(withoutInterface);
    if (printer) ClosePrinter(printer);
  }
};

Installation& Shared() {
  static Installation* install = new Installation;
  return *install;
}

void BM_ExtEscapeWithInterfaceDll(benchmark::State& state) {
  Installation& install = Shared();
  if (!install.ok) {
    state.SkipWithError("the driver could not be installed");
    return;
  }
  DWORD id = 0;
  auto escape = [&](HDC dc) {
    benchmark::DoNotOptimize(ExtEscape(dc, kGetJobId, 0, nullptr, sizeof id, reinterpret_cast<LPSTR>(&id)));
  };
  double subject = 0, baseline = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) escape(install.withInterface);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) escape(install.withoutInterface);
    auto t2 = std::chrono::steady_clock::now();
    subject += std::chrono::duration<double>(t1 - t0).count();
    baseline += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["calls_share"] = subject > 0 ? baseline / subject : 0;
  state.counters["target"] = 0.5;
}
BENCHMARK(BM_ExtEscapeWithInterfaceDll);

// The page events GDI raises for StartPage and EndPage of a started document.
double PageEvents(Installation& install, int pairs) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < pairs; ++i) {
    install.documentEvent(install.printer, install.withInterface, DOCUMENTEVENT_STARTPAGE, 0, nullptr, 0, nullptr);
    install.documentEvent(install.printer, install.withInterface, DOCUMENTEVENT_ENDPAGE, 0, nullptr, 0, nullptr);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PageEventsAmong600Dcs(benchmark::State& state) {
  Installation& install = Shared();
  if (!install.ok) {
    state.SkipWithError("the driver could not be installed");
    return;
  }
  DOCINFOW di = {sizeof(DOCINFOW), u"Bench", u"C:\\Output\\bench.prn", nullptr, 0};
  if (StartDocW(install.withInterface, &di) <= 0) {
    state.SkipWithError(("no document: " + std::to_string(GetLastError())).c_str());
    return;
  }
  PageEvents(install, 10);  // the document's escapes go out at its first page
  // 599 more DCs with records, as an application server that keeps many printer DCs open.
  std::vector<HDC> others;
  auto addOthers = [&] {
    for (int i = 0; i < 599; ++i) {
      DOCEVENT_CREATEDCPRE pre = {W(kModel), W(kPrinter), nullptr, FALSE};
      DEVMODEW* chosen = nullptr;
      HDC dc = reinterpret_cast<HDC>(0x7000000 + i);
      install.documentEvent(install.printer, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof chosen,
                            &chosen);
      install.documentEvent(install.printer, dc, DOCUMENTEVENT_CREATEDCPOST, sizeof chosen, &chosen, 0, nullptr);
      others.push_back(dc);
    }
  };
  auto removeOthers = [&] {
    for (HDC dc : others)
      install.documentEvent(install.printer, dc, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
    others.clear();
  };
  double among600 = 0, alone = 0;
  for (auto _ : state) {
    state.PauseTiming();
    alone += PageEvents(install, 200);
    addOthers();
    state.ResumeTiming();
    among600 += PageEvents(install, 200);
    state.PauseTiming();
    removeOthers();
    state.ResumeTiming();
  }
  AbortDoc(install.withInterface);
  state.counters["calls_share"] = among600 > 0 ? alone / among600 : 0;
  state.counters["target"] = 0.5;
}
BENCHMARK(BM_PageEventsAmong600Dcs)->Iterations(20);

}  // namespace
