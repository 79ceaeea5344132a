// DeviceOption, SourceOption, EnvDocContents and EnvWarningDisplay between a devmode, the
// printer's data and ZRKV.INI.
#include "device_options.h"

#include <winspool.h>

#include "locator.h"
#include "model_data.h"
#include "spooler_info.h"

namespace {

constexpr WCHAR kDeviceOption[] = TEXT("DeviceOption");
constexpr WCHAR kSourceOption[] = TEXT("SourceOption");
constexpr WCHAR kEnvDocContents[] = TEXT("EnvDocContents");
constexpr WCHAR kEnvWarningDisplay[] = TEXT("EnvWarningDisplay");
constexpr WCHAR kSectionSuffix[] = TEXT(", Device Option");
// Printer names are limited to 220 characters by the spooler; the section adds the suffix.
constexpr int kSectionChars = 300;

bool UsesSharedSettingsFile() { return LOBYTE(LOWORD(GetPlatformVersion())) >= 6; }

LPCWSTR SharedSettingsFile() {
  LPCWSTR path = GetSharedSettingsPath();
  return (path && path[0]) ? path : nullptr;
}

void SetValue(HANDLE hPrinter, LPCWSTR name, SHORT value) {
  DWORD data = DWORD(LONG(value));  // sign-extended, as the field reads
  SetPrinterDataW(hPrinter, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<LPBYTE>(&data), sizeof data);
}

// A value counts only when it is a DWORD of four bytes; anything else is treated as missing.
bool GetValue(HANDLE hPrinter, LPCWSTR name, LONG* value) {
  DWORD type = 0, needed = 0, data = 0;
  if (GetPrinterDataW(hPrinter, const_cast<LPWSTR>(name), &type, reinterpret_cast<LPBYTE>(&data), sizeof data,
                      &needed) != ERROR_SUCCESS)
    return false;
  if (type != REG_DWORD || needed != sizeof data) return false;
  *value = LONG(data);
  return true;
}

// "<printer name>, Device Option"; an empty printer name when the printer cannot be asked, or
// when its name would not leave room for the suffix. False when the printer cannot be asked.
bool BuildSectionName(HANDLE hPrinter, LPWSTR out) {
  out[0] = 0;
  PRINTER_INFO_2W* info = AllocPrinterInfo2(hPrinter);
  const bool asked = info != nullptr;
  if (info) {
    if (info->pPrinterName && lstrlenW(info->pPrinterName) < kSectionChars - lstrlenW(kSectionSuffix))
      lstrcpyW(out, info->pPrinterName);
    GlobalFree(info);
  }
  lstrcatW(out, kSectionSuffix);
  return asked;
}

LONG ReadIniValue(LPCWSTR section, LPCWSTR key) {
  LPCWSTR file = SharedSettingsFile();
  if (!file) return -1;
  return LONG(GetPrivateProfileIntW(section, key, -1, file));
}

void WriteIniValue(LPCWSTR section, LPCWSTR key, SHORT value) {
  LPCWSTR file = SharedSettingsFile();
  if (!file) return;
  WCHAR text[16];
  wsprintfW(text, TEXT("%d"), int(value));
  WritePrivateProfileStringW(section, key, text, file);
}

}  // namespace

void SaveDeviceOptions(HANDLE hPrinter, const DriverDevmode* devmode) {
  if (!devmode) return;
  const DriverPrivate& p = devmode->priv;
  SetValue(hPrinter, kDeviceOption, SHORT(p.DeviceOption));
  SetValue(hPrinter, kSourceOption, SHORT(p.SourceOption));
  SetValue(hPrinter, kEnvDocContents, p.EnvDocContents);
  SetValue(hPrinter, kEnvWarningDisplay, p.EnvWarningDisplay);
  if (!UsesSharedSettingsFile()) return;
  WCHAR section[kSectionChars];
  if (!BuildSectionName(hPrinter, section)) return;
  WriteIniValue(section, kSourceOption, SHORT(p.SourceOption));
  WriteIniValue(section, kDeviceOption, SHORT(p.DeviceOption));
}

void LoadDeviceOptions(HANDLE hPrinter, DriverDevmode* devmode) { LoadNamedDeviceOptions(hPrinter, nullptr, devmode); }

void LoadNamedDeviceOptions(HANDLE hPrinter, LPCWSTR printerName, DriverDevmode* devmode) {
  if (!devmode) return;
  DriverPrivate& p = devmode->priv;
  const bool shared = UsesSharedSettingsFile();
  WCHAR section[kSectionChars];
  if (shared) {
    if (printerName && lstrlenW(printerName) < kSectionChars - lstrlenW(kSectionSuffix)) {
      lstrcpyW(section, printerName);
      lstrcatW(section, kSectionSuffix);
    } else {
      BuildSectionName(hPrinter, section);
    }
  }

  LONG value = shared ? ReadIniValue(section, kDeviceOption) : -1;
  if (value == -1 && !GetValue(hPrinter, kDeviceOption, &value)) {
    SaveDeviceOptions(hPrinter, devmode);
    return;
  }
  p.DeviceOption = WORD(value & 0xFF & DEVICE_OPTION_MASK);
  if (p.DeviceOption & 0x8)
    devmode->dm.dmFields |= DM_DUPLEX;
  else
    devmode->dm.dmFields &= ~DWORD(DM_DUPLEX);

  value = shared ? ReadIniValue(section, kSourceOption) : -1;
  if (value == -1 && !GetValue(hPrinter, kSourceOption, &value)) {
    SaveDeviceOptions(hPrinter, devmode);
    return;
  }
  // The stored word is outside input: only the tray count and the extra-source bit are options.
  p.SourceOption = WORD(value & SOURCE_OPTION_MASK);

  if (!GetValue(hPrinter, kEnvDocContents, &value)) {
    SaveDeviceOptions(hPrinter, devmode);
    return;
  }
  p.EnvDocContents = SHORT(value);
  if (!GetValue(hPrinter, kEnvWarningDisplay, &value)) {
    SaveDeviceOptions(hPrinter, devmode);
    return;
  }
  p.EnvWarningDisplay = SHORT(value);
}
