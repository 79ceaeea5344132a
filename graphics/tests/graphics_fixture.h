// A system root with the driver installed for both data models: the data files, the halftone
// module and the graphics DLL in the driver directory, the caches built by the settings library
// (as printer initialisation builds them), a printer per model on FILE:, the engine's printer
// functions served by the spooler, and the module loaded with its hook table at hand.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include <winddi.h>
#include <winspool.h>

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv/locale.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "default_devmode.h"
#include "gdi/engine/engine.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "pdev.h"

namespace graphics_test {

constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";
constexpr const char16_t* kColorModel = u"Zordata NV C3520";
constexpr const char16_t* kMonoModel = u"Zordata NV M2210";

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(s); }

// The spooler's side of the engine's printer services.
inline BOOL EngWrite(HANDLE h, LPVOID b, DWORD n, LPDWORD w) { return WritePrinter(h, b, n, w); }
inline DWORD EngGetData(HANDLE h, LPWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  return GetPrinterDataW(h, name, type, data, size, needed);
}
inline DWORD EngSetData(HANDLE h, LPWSTR name, DWORD type, LPBYTE data, DWORD size) {
  return SetPrinterDataW(h, name, type, data, size);
}
inline BOOL EngCancelled(HANDLE) { return FALSE; }
inline const zrkv::EngPrinterFunctions kPrinterFunctions = {EngWrite, EngGetData, EngSetData, EngCancelled};

// An export of a module as the function type it has.
template <typename T>
T Proc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Hooks {
  PFN_DrvEnablePDEV EnablePDEV = nullptr;
  PFN_DrvCompletePDEV CompletePDEV = nullptr;
  PFN_DrvResetPDEV ResetPDEV = nullptr;
  PFN_DrvDisablePDEV DisablePDEV = nullptr;
  PFN_DrvEnableSurface EnableSurface = nullptr;
  PFN_DrvDisableSurface DisableSurface = nullptr;
};

// What DrvEnablePDEV answered.
struct Enabled {
  DriverPdev* pdev = nullptr;
  GDIINFO gdi = {};
  DEVINFO dev = {};
  HDEV hdev = nullptr;
};

class GraphicsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvResetLocale();
    FreeModelRecordList();
    for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI",
                             "ZRKVM221.INI", "ZRKVM22C.INI"})
      InstallDataFile(name);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVHTBL.DLL"}), ReadHostFile(ZRKV_HALFTONE_MODULE));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV_UM.DLL"}), ReadHostFile(ZRKV_GRAPHICS_MODULE));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV_UI.DLL"}), "interface module stand-in");
    WCHAR folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder), S_OK);
    cacheFolder_ = std::u16string(folder) + u"\\ZRKV";
    CreateDirectoryW(cacheFolder_.c_str(), nullptr);
    SetSharedSettingsPath((cacheFolder_ + u"\\ZRKV.INI").c_str());

    module_ = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UM.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
    // The test's own copy of the settings library reads the same locator, beside the module.
    SetSettingsModule(module_);
    BuildCaches();
    InstallPrinter(kColorModel, u"Colour printer");
    InstallPrinter(kMonoModel, u"Mono printer");
    zrkv::SetEngPrinterFunctions(&kPrinterFunctions);

    auto enableDriver = Proc<PFN_DrvEnableDriver>(module_, "DrvEnableDriver");
    ASSERT_NE(enableDriver, nullptr);
    ASSERT_TRUE(enableDriver(ENGINE_VERSION_NT4, sizeof ded_, &ded_));
    hooks_.EnablePDEV = Find<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
    hooks_.CompletePDEV = Find<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV);
    hooks_.ResetPDEV = Find<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV);
    hooks_.DisablePDEV = Find<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV);
    hooks_.EnableSurface = Find<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface);
    hooks_.DisableSurface = Find<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface);
  }

  void TearDown() override {
    for (HANDLE h : printers_) ClosePrinter(h);
    for (HDEV d : devices_) zrkv::DeleteEngineDevice(d);
    if (module_) {
      auto disable = Proc<PFN_DrvDisableDriver>(module_, "DrvDisableDriver");
      if (disable) disable();
      // The module stays loaded, as the engine keeps a driver loaded for the process: the
      // settings library's process-wide blocks inside it live as long as the module does.
    }
    // The printer functions stay: they serve whichever root is current, as the spooler's do.
    FreeModelRecordList();
    SetSharedSettingsPath(nullptr);
    SetSettingsModule(nullptr);
    ZrkvResetLocale();
  }

  template <typename T>
  T Find(ULONG index) {
    for (ULONG i = 0; i < ded_.c; ++i)
      if (ded_.pdrvfn[i].iFunc == index) return reinterpret_cast<T>(ded_.pdrvfn[i].pfn);
    return nullptr;
  }

  void InstallDataFile(const char* name) {
    const std::string bytes = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/", name}));
    ASSERT_FALSE(bytes.empty()) << name;
    root_.WriteFile(zrkv_test::Joined({kDriverDir, name}), bytes);
  }

  // The caches as the interface DLL leaves them at printer initialisation.
  void BuildCaches() {
    LoadModelData(kColorModel, nullptr, TRUE);
    LoadModelData(kMonoModel, nullptr, TRUE);
  }

  std::u16string CachePath(const char16_t* name) const { return cacheFolder_ + u"\\" + name; }

  void WriteCache(const char16_t* name, const std::string& bytes) {
    HANDLE f = CreateFileW(CachePath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
  }
  std::string ReadCache(const char16_t* name) {
    HANDLE f = CreateFileW(CachePath(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) bytes.append(buf, n);
    CloseHandle(f);
    return bytes;
  }

  void InstallPrinter(const char16_t* model, const char16_t* printer) {
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(model);
    d.pDriverPath = W(u"ZRKV_UM.DLL");
    d.pDataFile = W(u"ZRKV.DAT");
    d.pConfigFile = W(u"ZRKV_UI.DLL");
    d.pDependentFiles = W(u"ZRKVPAPR.INI\0ZRKVUSER.INI\0ZRKVHTBL.DLL\0");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES))
        << GetLastError();
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(printer);
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(model);
    // The tests reach into the driver's PDEV while the application draws: the printer takes RAW
    // data only, so that no document is journaled and played back later by a print processor.
    info.Attributes = PRINTER_ATTRIBUTE_RAW_ONLY;
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }

  HANDLE OpenTestPrinter(const char16_t* printer) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(::OpenPrinterW(W(printer), &h, &defaults));
    if (h) printers_.push_back(h);
    return h;
  }

  void SetPrinterDword(HANDLE h, const char16_t* name, DWORD value) {
    ASSERT_EQ(SetPrinterDataW(h, W(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value),
              DWORD(ERROR_SUCCESS));
  }
  void SetPrinterText(HANDLE h, const char16_t* name, std::u16string_view text) {
    // Stored without its NUL, as the interface DLL stores it.
    ASSERT_EQ(SetPrinterDataW(h, W(name), REG_SZ, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.data())),
                              DWORD(text.size() * 2)),
              DWORD(ERROR_SUCCESS));
  }

  // The model default as the test's own settings copy builds it: the devmode an application gets.
  DriverDevmode DefaultDevmode(const char16_t* model) {
    DriverDevmode dm{};
    PrinterInfo* info = FindPrinterInfo(model);
    EXPECT_NE(info, nullptr);
    if (info) {
      EXPECT_EQ(BuildDefaultDevmode(&dm, info, model, model), 1);
    }
    return dm;
  }

  HDEV NewDevice(HANDLE printer) {
    HDEV d = zrkv::CreateEngineDevice(&ded_, nullptr, 0, printer);
    if (d) devices_.push_back(d);
    return d;
  }

  // DrvEnablePDEV the way the engine calls it, then DrvCompletePDEV.
  Enabled Enable(HANDLE printer, const DriverDevmode* dm, const char16_t* device = u"Printer") {
    Enabled e;
    e.hdev = NewDevice(printer);
    HSURF patterns[6];
    for (HSURF& p : patterns) p = reinterpret_cast<HSURF>(1);
    DHPDEV dhpdev = hooks_.EnablePDEV(dm ? const_cast<DEVMODEW*>(&dm->dm) : nullptr, nullptr, 6, patterns,
                                      sizeof e.gdi, reinterpret_cast<ULONG*>(&e.gdi), sizeof e.dev, &e.dev,
                                      e.hdev, W(device), printer);
    e.pdev = reinterpret_cast<DriverPdev*>(dhpdev);
    if (e.pdev) {
      for (HSURF p : patterns) EXPECT_EQ(p, nullptr);
      hooks_.CompletePDEV(dhpdev, e.hdev);
    }
    return e;
  }

  void Disable(Enabled& e) {
    if (e.pdev) hooks_.DisablePDEV(reinterpret_cast<DHPDEV>(e.pdev));
    e.pdev = nullptr;
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  std::u16string cacheFolder_;
  DRVENABLEDATA ded_ = {};
  Hooks hooks_;
  std::vector<HANDLE> printers_;
  std::vector<HDEV> devices_;
};

}  // namespace graphics_test
