// DocumentPropertiesW and PrinterPropertiesW: the printer's interface module (pConfigFile),
// loaded as GDI's front loads it for document events, shows its sheets through the common
// property-sheet UI or answers without UI.
#include <compstui.h>
#include <winddiui.h>
#include <winspool.h>

#include "spooler/spooler.h"

#include <vector>

namespace {

// The interface module of a printer, loaded for one call.
struct ConfigModule {
  HMODULE module = nullptr;
  ~ConfigModule() {
    if (module) FreeLibrary(module);
  }
  bool Load(HANDLE printer) {
    // One call when the record fits the usual size, as it nearly always does: applications ask
    // the module for every capability and every devmode.
    std::vector<BYTE> info(2048);
    DWORD needed = 0;
    if (!GetPrinterDriverW(printer, nullptr, 2, info.data(), DWORD(info.size()), &needed)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(DRIVER_INFO_2W)) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return false;
      }
      info.resize(needed);
      if (!GetPrinterDriverW(printer, nullptr, 2, info.data(), needed, &needed)) return false;
    }
    auto *di = reinterpret_cast<DRIVER_INFO_2W *>(info.data());
    if (!di->pConfigFile || !*di->pConfigFile) {
      SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
      return false;
    }
    module = LoadLibraryW(di->pConfigFile);
    return module != nullptr;
  }
  template <class F>
  F Export(const char *name) {
    F f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
    return f;
  }
};

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

void SendPrinterEvent(LPCWSTR printerName, INT event, LPARAM lParam) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, nullptr)) return;
  {
    ConfigModule config;
    // A driver whose interface module does not load (or is not one) gets no events.
    if (config.Load(printer)) {
      auto event_ = config.Export<PFN_DrvPrinterEvent>("DrvPrinterEvent");
      if (event_) event_(const_cast<LPWSTR>(printerName), event, PRINTER_EVENT_FLAG_NO_UI, lParam);
    }
  }
  ClosePrinter(printer);
}

std::string DriverDefaultDevmode(LPCWSTR printerName) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, nullptr)) return {};
  std::string blob;
  {
    ConfigModule config;
    auto convert = config.Load(printer) ? config.Export<PFN_DrvConvertDevMode>("DrvConvertDevMode") : nullptr;
    // The size the module asks for first, then the devmode itself; a module that refuses either
    // leaves the printer without one, as a driver without the entry point does.
    LONG needed = 0;
    if (convert && !convert(const_cast<LPWSTR>(printerName), nullptr, nullptr, &needed, CDM_DRIVER_DEFAULT) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed >= LONG(sizeof(DEVMODEW)) && needed <= 0x10000) {
      std::vector<BYTE> buffer(size_t(needed), 0);
      LONG size = needed;
      auto* dm = reinterpret_cast<DEVMODEW *>(buffer.data());
      if (convert(const_cast<LPWSTR>(printerName), nullptr, dm, &size, CDM_DRIVER_DEFAULT) &&
          DevmodeSize(dm) && DevmodeSize(dm) <= buffer.size())
        blob.assign(reinterpret_cast<const char *>(buffer.data()), DevmodeSize(dm));
    }
  }
  ClosePrinter(printer);
  return blob;
}

// The interface module of a driver record, loaded for one call.
struct DriverConfigModule {
  HMODULE module = nullptr;
  explicit DriverConfigModule(const DriverRecord& driver) {
    DWORD error = GetLastError();
    if (!driver.configFile.empty()) module = LoadLibraryW(driver.configFile.c_str());
    SetLastError(error);
  }
  ~DriverConfigModule() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Export(const char *name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
  }
};

void SendDriverEvent(const DriverRecord& driver, DWORD event) {
  DriverConfigModule config(driver);
  auto send = config.Export<PFN_DrvDriverEvent>("DrvDriverEvent");
  if (!send) return;
  std::u16string name = driver.name, path = driver.driverPath, data = driver.dataFile, conf = driver.configFile;
  DRIVER_INFO_3W info = {};
  info.cVersion = 3;
  info.pName = name.data();
  info.pDriverPath = path.data();
  info.pDataFile = data.data();
  info.pConfigFile = conf.data();
  send(event, 3, reinterpret_cast<LPBYTE>(&info), 0);
}

void SendDriverUpgrade(const DriverRecord& driver, const std::u16string& printer) {
  DriverConfigModule config(driver);
  auto upgrade = config.Export<PFN_DrvUpgradePrinter>("DrvUpgradePrinter");
  if (!upgrade) return;
  std::u16string name = printer;
  std::u16string directory = driver.configFile.substr(0, driver.configFile.find_last_of(u'\\') + 1);
  DRIVER_UPGRADE_INFO_1 info = {name.data(), directory.data()};
  upgrade(1, reinterpret_cast<LPBYTE>(&info));
}

}  // namespace spooler
}  // namespace zrkv

ZRKV_BEGIN_API

LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                PDEVMODEW pDevModeInput, DWORD fMode) {
  if (!zrkv::spooler::ReferencePrinter(hPrinter)) return -1;
  ConfigModule config;
  if (!config.Load(hPrinter)) return -1;
  auto sheets = config.Export<PFN_DrvDocumentPropertySheets>("DrvDocumentPropertySheets");
  if (!sheets) return -1;
  DOCUMENTPROPERTYHEADER header = {sizeof(header), 0, hPrinter, pDeviceName, nullptr, nullptr, 0, 0};
  // The size first: it is the answer to fMode 0, and the room the module may fill otherwise.
  LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  if (fMode == 0 || size <= 0) return size;
  header.pdmIn = (fMode & DM_IN_BUFFER) ? pDevModeInput : nullptr;
  header.pdmOut = (fMode & DM_OUT_BUFFER) ? pDevModeOutput : nullptr;
  if ((fMode & DM_OUT_BUFFER) && !pDevModeOutput) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  header.cbOut = header.pdmOut ? DWORD(size) : 0;
  header.fMode = fMode;
  if (fMode & DM_IN_PROMPT) {
    DWORD result = 0;
    LONG shown = CommonPropertySheetUIW(hWnd, sheets, reinterpret_cast<LPARAM>(&header), &result);
    if (shown < 0) return shown;
    return shown == CPSUI_OK ? IDOK : IDCANCEL;
  }
  return sheets(nullptr, reinterpret_cast<LPARAM>(&header)) > 0 ? IDOK : -1;
}

int WINAPI DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                               const DEVMODEW* pDevMode) {
  (void)pPort;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(pDevice), &printer, nullptr)) return -1;
  int answer = -1;
  {
    ConfigModule config;
    if (config.Load(printer)) {
      auto caps = config.Export<PFN_DrvDeviceCapabilities>("DrvDeviceCapabilities");
      if (caps)
        answer = int(caps(printer, const_cast<PWSTR>(pDevice), fwCapability, pOutput, const_cast<DEVMODEW*>(pDevMode)));
    }
  }
  ClosePrinter(printer);
  return answer;
}

BOOL WINAPI PrinterPropertiesW(HWND hWnd, HANDLE hPrinter) {
  auto handle = zrkv::spooler::ReferencePrinter(hPrinter);
  if (!handle) return FALSE;
  ConfigModule config;
  if (!config.Load(hPrinter)) return FALSE;
  auto sheets = config.Export<PFN_DrvDevicePropertySheets>("DrvDevicePropertySheets");
  if (!sheets) return FALSE;
  std::u16string name = handle->printer;
  DEVICEPROPERTYHEADER header = {sizeof(header), 0, hPrinter, name.data()};
  if (!(handle->access & PRINTER_ACCESS_ADMINISTER)) header.Flags |= DPS_NOPERMISSION;
  DWORD result = 0;
  return CommonPropertySheetUIW(hWnd, sheets, reinterpret_cast<LPARAM>(&header), &result) >= 0 ? TRUE : FALSE;
}

ZRKV_END_API
