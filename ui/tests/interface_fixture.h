// A system root with the interface DLL installed as the printers' configuration module: the data
// files, the string and dialog modules and ZRKV_UI.DLL in the driver directory, a printer per
// data model, and the DLL's entry points at hand for calls the spooler does not make.
#pragma once
#include <windows.h>
#include <compstui.h>
#include <shlobj.h>
#include <winddiui.h>
#include <winspool.h>
#include <winsvc.h>

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv/system.h>
#include <zrkv/user.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ui_test {

constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";
constexpr const char16_t* kColorModel = u"Zordata NV C3520";
constexpr const char16_t* kMonoModel = u"Zordata NV M2210";
constexpr const char16_t* kColorPrinter = u"Colour printer";
constexpr const char16_t* kMonoPrinter = u"Mono printer";
// DocumentPropertiesW is not told how large the output buffer is, so this must be no smaller than
// the devmode the driver writes.
constexpr DWORD kDevmodeSize = 1732;

// Binary mode keeps DLL bytes intact. A file that cannot be opened gives an empty string rather
// than an error.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies nothing: the result points at the caller's string, which has to outlive every structure
// it is put in.
inline LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(s)); }

// T must match the export's real signature, since the casts check nothing. A missing export comes
// back as a null T, which the caller has to test.
template <typename T>
T Proc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// SetUp works in dependency order: files first, then the drivers that name them, then the printers
// that name the drivers, and last the DLL. Tests then get printer handles through Open, which the
// fixture closes.
class InterfaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvUserReset();
    for (const char* name : {"ZRKV.DAT", "ZRKVPAPR.INI", "ZRKVUSER.INI", "ZRKVC352.INI", "ZRKVC35C.INI",
                             "ZRKVM221.INI", "ZRKVM22C.INI", "ZVMODELS.CAP"})
      root_.WriteFile(zrkv_test::Joined({kDriverDir, name}),
                      ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/", name})));
    for (const char* name : {"ZRKVSENU.DLL", "ZRKVRENU.DLL", "ZRKVSDEU.DLL", "ZRKVRDEU.DLL", "ZRKVASK.DLL"})
      root_.WriteFile(zrkv_test::Joined({kDriverDir, name}),
                      ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/", name})));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV_UI.DLL"}), ReadHostFile(ZRKV_UI_MODULE));
    // Plain text, enough for InstallDriver to name a file that exists; it cannot be loaded as a
    // module.
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV_UM.DLL"}), "graphics module stand-in");
    WCHAR folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder), S_OK);
    // Writing a profile string does not create directories, so the folder for ZRKV.INI has to
    // exist before a test writes there. The result is ignored because an existing folder is fine.
    CreateDirectoryW((std::u16string(folder) + u"\\ZRKV").c_str(), nullptr);
    InstallPrinter(kColorModel, kColorPrinter);
    InstallPrinter(kMonoModel, kMonoPrinter);
    module_ = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
    documentSheets_ = Proc<PFN_DrvDocumentPropertySheets>(module_, "DrvDocumentPropertySheets");
    ASSERT_NE(documentSheets_, nullptr);
  }

  // Also runs when SetUp stopped at a failed assertion, so module_ may still be null here.
  void TearDown() override {
    for (HANDLE h : printers_) ClosePrinter(h);
    ZrkvSetPrinterAdministrator(TRUE);
    ZrkvUserReset();
    // The DLL keeps itself loaded for the process, as it does under the spooler.
    if (module_) FreeLibrary(module_);
  }

  // The driver is installed first because AddPrinterW looks it up by name. The handle it returns
  // is closed at once; tests open their own.
  void InstallPrinter(const char16_t* model, const char16_t* printer) {
    InstallDriver(model);
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(printer);
    info.pPortName = W(u"FILE:");
    info.pDriverName = W(model);
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }

  void InstallDriver(const char16_t* model) {
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(model);
    d.pDriverPath = W(u"ZRKV_UM.DLL");
    d.pDataFile = W(u"ZRKV.DAT");
    d.pConfigFile = W(u"ZRKV_UI.DLL");
    // A list of strings ended by an empty one: the last written \0 ends ZVMODELS.CAP and the
    // literal's own terminator ends the list.
    d.pDependentFiles = W(u"ZRKVPAPR.INI\0ZRKVUSER.INI\0ZRKVSENU.DLL\0ZRKVRENU.DLL\0ZVMODELS.CAP\0");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES))
        << GetLastError();
  }

  // The handle belongs to printers_ and is closed in TearDown, so callers must not close it.
  // EXPECT is used because ASSERT cannot return from a function with a result; after a failure the
  // caller gets null.
  HANDLE Open(const char16_t* printer, ACCESS_MASK access = PRINTER_ACCESS_USE) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    EXPECT_TRUE(::OpenPrinterW(W(printer), &h, &defaults)) << GetLastError();
    if (h) printers_.push_back(h);
    return h;
  }

  // The printer's stored devmode, empty when it has none.
  std::vector<BYTE> StoredDevmode(const char16_t* printer) {
    HANDLE h = Open(printer);
    DWORD needed = 0;
    // This call is meant to fail: with no buffer it only reports the size needed.
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (!needed || !GetPrinterW(h, 2, info.data(), needed, &needed)) return {};
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    if (!pi->pDevMode) return {};
    const BYTE* b = reinterpret_cast<const BYTE*>(pi->pDevMode);
    // The driver's private data follows the public part, so both sizes are added. The copy is
    // needed because pDevMode points into info, which ends with this function.
    return std::vector<BYTE>(b, b + pi->pDevMode->dmSize + pi->pDevMode->dmDriverExtra);
  }

  // Stores a devmode as the printer's own (SetPrinterW level 2).
  void StoreDevmode(const char16_t* printer, std::vector<BYTE> devmode) {
    HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    // Points into the by-value parameter, which stays alive until SetPrinterW has returned.
    pi->pDevMode = reinterpret_cast<DEVMODEW*>(devmode.data());
    // A null descriptor tells SetPrinterW to leave the printer's security as it is.
    pi->pSecurityDescriptor = nullptr;
    ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
  }

  // A devmode as DocumentPropertiesW(DM_OUT_BUFFER) gives it.
  std::vector<BYTE> OutputDevmode(const char16_t* printer, const DEVMODEW* in = nullptr) {
    HANDLE h = Open(printer);
    std::vector<BYTE> out(kDevmodeSize);
    // DM_IN_BUFFER is set only when there is an input; without it the driver starts from the
    // printer's own defaults.
    LONG r = DocumentPropertiesW(nullptr, h, W(printer), reinterpret_cast<DEVMODEW*>(out.data()),
                                 const_cast<DEVMODEW*>(in), DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0));
    EXPECT_EQ(r, IDOK);
    return out;
  }

  // Shares a printer (SetPrinterW level 2); the spooler tells the driver of the change.
  void SharePrinter(const char16_t* printer) {
    ChangePrinter(printer, PRINTER_ATTRIBUTE_SHARED, printer);
  }

  // Adds attributes to a printer (SetPrinterW level 2), with a share name when one is given.
  void ChangePrinter(const char16_t* printer, DWORD attributes, const char16_t* shareName = nullptr) {
    HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    // Or-ed in, so attributes already set stay and none can be cleared this way: a local printer's
    // 0x40 with 0x8 for shared becomes 0x48.
    pi->Attributes |= attributes;
    if (shareName) pi->pShareName = W(shareName);
    pi->pSecurityDescriptor = nullptr;
    ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
  }

  // The density-sensor loader service's state, 0 when it does not exist.
  static DWORD LoaderServiceState() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(scm, u"ZRKVLDCS", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    // Real service states start at 1 (stopped), so 0 cannot be mistaken for one. A failed query
    // also gives 0.
    const DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return state;
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  // Points into the DLL, so it may be called only while module_ is loaded.
  PFN_DrvDocumentPropertySheets documentSheets_ = nullptr;
  std::vector<HANDLE> printers_;
};

}  // namespace ui_test
