// Reading a printer's installed options through the extension modules: which extension serves
// the printer's port, the option report they leave, and what the report's bits mean.
#include "device_page.h"

#include <shlobj.h>
#include <winspool.h>

#include <zrkv_option_extensions.h>

#include "device_options.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

constexpr WCHAR kNetworkExtension[] = TEXT("ZRNETEXT.DLL");
constexpr WCHAR kUsbExtension[] = TEXT("ZUREZEZI.DLL");
constexpr WCHAR kUsbReport[] = TEXT("ZUREZEZI.DAT");
constexpr WCHAR kInstalledKey[] = TEXT("Installed");
constexpr WCHAR kExtensionKey[] = TEXT("ZOR Network Extension");
constexpr WCHAR kSectionSuffix[] = TEXT(", Device Option");
constexpr int kSectionChars = 300;
constexpr DWORD kKeyListChars = 8191;
constexpr DWORD kValueChars = 1023;
constexpr int kPartChars = 256;

// The tray-count range of the last model kind that had one; kinds without a range of their own
// keep it, for the life of the process.
LONG g_trayMinimum = 1;
LONG g_trayMaximum = 5;

template <typename T>
T Export(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool BeginsWithUsb(LPCWSTR port) {
  if (!port || lstrlenW(port) < 3) return false;
  WCHAR head[4];
  lstrcpynW(head, port, 4);
  return lstrcmpiW(head, TEXT("USB")) == 0;
}

// The network extension's report for the printer, read without asking the user.
bool ReadThroughNetwork(HMODULE module, LPCSTR printer, LPWSTR report) {
  auto valid = Export<PFN_IsValidPort>(module, "IsValidPort");
  auto capable = Export<PFN_GetNetextCapability>(module, "GetNetextCapability");
  auto read = Export<PFN_ReadPrinterOptionFlag32>(module, "ReadPrinterOptionFlag32");
  auto dataFile = Export<PFN_GetDataFileName>(module, "GetDataFileName");
  if (!valid || !capable || !read || !dataFile) return false;
  if (!valid(printer) || !capable(printer) || read(printer, 0, 0, 0, OPTION_READ_SILENT) != 1) return false;
  char path[OPTION_REPORT_PATH_CHARS + 1] = {};
  dataFile(printer, path, OPTION_REPORT_PATH_CHARS);
  path[OPTION_REPORT_PATH_CHARS] = 0;
  if (!path[0]) return false;
  return MultiByteToWideChar(CP_ACP, 0, path, -1, report, MAX_PATH) > 0;
}

bool ReadThroughUsb(HMODULE module, LPCSTR printer, LPWSTR report) {
  auto read = Export<PFN_ReadPrinterOptionUSB>(module, "ReadPrinterOptionUSB");
  if (!read || !read(printer)) return false;
  WCHAR folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder) != S_OK) return false;
  if (lstrlenW(folder) + 1 + lstrlenW(kUsbReport) >= MAX_PATH) return false;
  lstrcpyW(report, folder);
  lstrcatW(report, TEXT("\\"));
  lstrcatW(report, kUsbReport);
  return true;
}

// The option word as it is stored now: ZRKV.INI's section first, then the printer's data;
// fallback when neither has it.
LONG StoredOption(HANDLE hPrinter, LPCWSTR section, LPCWSTR key, LONG fallback) {
  if (LPCWSTR ini = GetSharedSettingsPath(); ini && ini[0] && section[0]) {
    const LONG value = LONG(GetPrivateProfileIntW(section, key, -1, ini));
    if (value != -1) return value;
  }
  DWORD type = 0, needed = 0, data = 0;
  if (GetPrinterDataW(hPrinter, const_cast<LPWSTR>(key), &type, reinterpret_cast<LPBYTE>(&data), sizeof data,
                      &needed) == ERROR_SUCCESS &&
      type == REG_DWORD && needed == sizeof data)
    return LONG(data);
  return fallback;
}

void StoreOption(HANDLE hPrinter, LPCWSTR section, LPCWSTR key, WORD value) {
  DWORD data = value;
  SetPrinterDataW(hPrinter, const_cast<LPWSTR>(key), REG_DWORD, reinterpret_cast<LPBYTE>(&data), sizeof data);
  LPCWSTR ini = GetSharedSettingsPath();
  if (!ini || !ini[0] || !section[0]) return;
  WCHAR text[16];
  wsprintfW(text, TEXT("%d"), int(value));
  WritePrivateProfileStringW(section, key, text, ini);
}

}  // namespace

HMODULE LoadSystemModule(LPCWSTR name) {
  WCHAR path[MAX_PATH];
  const UINT n = name ? GetSystemDirectoryW(path, MAX_PATH) : 0;
  if (!n || n + 1 + lstrlenW(name) >= MAX_PATH) return nullptr;
  lstrcatW(path, TEXT("\\"));
  lstrcatW(path, name);
  return LoadLibraryW(path);
}

int TrayCountFromInstalled(DWORD installed) {
  int trays = 1;
  for (DWORD bit = OPTION_REPORT_TRAY_1; bit <= OPTION_REPORT_TRAY_4 && (installed & bit); bit <<= 1) ++trays;
  return trays;
}

void TrayCountRange(WORD modelId, LONG* minimum, LONG* maximum) {
  if (modelId == 1) {
    g_trayMinimum = 1, g_trayMaximum = 5;
  } else if (modelId == 0 || modelId == 32) {
    g_trayMinimum = 1, g_trayMaximum = 3;
  } else if ((modelId >= 16 && modelId <= 20) || modelId == 23 || modelId == 24) {
    g_trayMinimum = 1, g_trayMaximum = 2;
  }
  if (minimum) *minimum = g_trayMinimum;
  if (maximum) *maximum = g_trayMaximum;
}

BOOL ModelHidesFinisher(WORD modelId) {
  return modelId == 0 || modelId == 32 || (modelId >= 16 && modelId <= 20) || modelId == 23 || modelId == 24;
}

WORD PrinterPictureId(const PrinterInfo* info, int trays) {
  const bool panel = (info->Flags & PIF_OPERATION_PANEL) != 0;
  switch (info->wModelID) {
    case 17: return WORD((panel ? 400 : 410) + trays);
    case 19: case 24: return WORD(320 + trays);
    case 20: return WORD(390 + trays);
    default: return WORD((panel ? 320 : 390) + trays);
  }
}

DWORD ReadInstalledOptions(LPCWSTR reportPath, LPCWSTR printer) {
  if (!reportPath || !reportPath[0] || !printer || !printer[0]) return 0;
  return DWORD(GetPrivateProfileIntW(printer, kInstalledKey, 0, reportPath)) & 0xFF;
}

void ReadOptionReportRows(LPCWSTR reportPath, LPCWSTR printer, OptionRowProc row, LPARAM param) {
  if (!reportPath || !reportPath[0] || !printer || !printer[0] || !row) return;
  auto* keys = static_cast<LPWSTR>(LocalAlloc(LPTR, (kKeyListChars + 1) * sizeof(WCHAR)));
  auto* value = static_cast<LPWSTR>(LocalAlloc(LPTR, (kValueChars + 1) * sizeof(WCHAR)));
  if (keys && value) {
    GetPrivateProfileStringW(printer, nullptr, TEXT(""), keys, kKeyListChars, reportPath);
    for (LPCWSTR key = keys; *key; key += lstrlenW(key) + 1) {
      if (lstrcmpiW(key, kInstalledKey) == 0 || lstrcmpiW(key, kExtensionKey) == 0) continue;
      value[0] = 0;
      GetPrivateProfileStringW(printer, key, TEXT(""), value, kValueChars, reportPath);
      if (!value[0]) break;
      // Each comma-separated part on a row of its own, the key on the first; a part longer than
      // a row holds is cut.
      LPCWSTR first = key;
      for (LPCWSTR at = value;;) {
        LPCWSTR end = at;
        while (*end && *end != TEXT(',')) ++end;
        WCHAR part[kPartChars];
        const int length = int(end - at) < kPartChars - 1 ? int(end - at) : kPartChars - 1;
        lstrcpynW(part, at, length + 1);
        row(first, part, param);
        first = TEXT("");
        if (!*end) break;
        at = end + 1;
      }
    }
  }
  LocalFree(keys);
  LocalFree(value);
}

BOOL IsWebAddress(LPCWSTR address) {
  if (!address) return FALSE;
  WCHAR head[9];
  lstrcpynW(head, address, 8);
  if (lstrcmpiW(head, TEXT("http://")) == 0) return address[7] != 0;
  lstrcpynW(head, address, 9);
  return lstrcmpiW(head, TEXT("https://")) == 0 && address[8] != 0;
}

void DetectDeviceOptions(HANDLE hPrinter, LPCWSTR) {
  PrinterInfoPtr info(ReadPrinterInfo2(hPrinter));
  if (!info || !info->pPrinterName) return;
  char printer[512] = {};
  if (!WideCharToMultiByte(CP_ACP, 0, info->pPrinterName, -1, printer, sizeof printer - 1, nullptr, nullptr)) return;
  const bool usb = BeginsWithUsb(info->pPortName);
  HMODULE module = LoadSystemModule(usb ? kUsbExtension : kNetworkExtension);
  if (!module) return;
  WCHAR report[MAX_PATH] = {};
  const bool read = usb ? ReadThroughUsb(module, printer, report) : ReadThroughNetwork(module, printer, report);
  if (read) {
    const DWORD installed = ReadInstalledOptions(report, info->pPrinterName);
    // The count is held to what the model offers: a report of more trays than the model can
    // take would otherwise reach every job.
    LONG minimum = 1, maximum = 5;
    const PrinterInfo* model = info->pDriverName ? FindPrinterInfo(info->pDriverName) : nullptr;
    TrayCountRange(model ? model->wModelID : 0xFFFF, &minimum, &maximum);
    LONG trays = TrayCountFromInstalled(installed);
    if (trays < minimum) trays = minimum;
    if (trays > maximum) trays = maximum;
    WCHAR section[kSectionChars] = {};
    if (lstrlenW(info->pPrinterName) < kSectionChars - lstrlenW(kSectionSuffix)) {
      lstrcpyW(section, info->pPrinterName);
      lstrcatW(section, kSectionSuffix);
    }
    // The report speaks for the trays, the extra source, the finisher, the disk and the duplex
    // unit; every other bit (spooling on the disk among them) stays as the administrator set it.
    WORD source = WORD(trays - 1);
    if (installed & OPTION_REPORT_EXTRA_SOURCE) source |= 0x100;
    WORD device = WORD(StoredOption(hPrinter, section, TEXT("DeviceOption"), 0) & DEVICE_OPTION_MASK & ~0x0B);
    if (installed & OPTION_REPORT_FINISHER) device |= 0x1;
    if (installed & OPTION_REPORT_DISK) device |= 0x2;
    if (installed & OPTION_REPORT_DUPLEX) device |= 0x8;
    StoreOption(hPrinter, section, TEXT("SourceOption"), source);
    StoreOption(hPrinter, section, TEXT("DeviceOption"), device);
  }
  FreeLibrary(module);
}
