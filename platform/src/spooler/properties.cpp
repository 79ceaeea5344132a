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
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    if (needed < sizeof(DRIVER_INFO_2W)) {
      SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
      return false;
    }
    std::vector<BYTE> info(needed);
    if (!GetPrinterDriverW(printer, nullptr, 2, info.data(), needed, &needed)) return false;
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
