// The density-sensor loader service. One service serves every driver of the package that has a
// shared printer; the registry key beside it lists those drivers (a REG_DWORD 1 per driver name),
// so the service is removed only when the last of them goes.
#include <windows.h>

#include <winreg.h>
#include <winspool.h>
#include <winsvc.h>

#include "locator.h"
#include "sheet_services.h"

namespace {

// General-entry IDs of the locator.
constexpr int kEntryProgram = 24;   // DCSExeFile
constexpr int kEntryService = 25;   // DCSService
constexpr int kEntryDisplay = 26;   // DCSDisplay
constexpr int kEntryKey = 27;       // RegKey_DCS

constexpr int kNameChars = 65;      // service and display names: up to 64 characters
constexpr int kKeyChars = 513;      // the driver list's key: up to 512 characters
constexpr DWORD kValueNameChars = 65;

struct LoaderNames {
  WCHAR service[kNameChars];
  WCHAR display[kNameChars];
  WCHAR key[kKeyChars];
};

// A locator entry cut to capacity, or the fall-back when the entry is missing.
void ReadEntry(int id, LPCWSTR section, LPCWSTR fallback, LPWSTR out, int capacity) {
  WCHAR value[DATA_PATH_CHARS] = {};
  if (!GetGeneralEntry(id, section, value, DATA_PATH_CHARS) || !value[0]) lstrcpynW(value, fallback, DATA_PATH_CHARS);
  lstrcpynW(out, value, capacity);
}

void ReadNames(LPCWSTR driverName, LoaderNames* names) {
  ReadEntry(kEntryService, driverName, TEXT("ZOR ZRKV DCS Loader"), names->service, kNameChars);
  ReadEntry(kEntryDisplay, driverName, TEXT("ZOR ZRKV DCS Loader"), names->display, kNameChars);
  ReadEntry(kEntryKey, driverName, TEXT("Software\\Zordata\\ZOR ZRKV DCS Loader"), names->key, kKeyChars);
}

// The service program's command line: the program in the interface DLL's directory, quoted so
// that a directory with blanks in it cannot be read as a shorter program followed by arguments.
// A locator entry that is not a plain file name falls back to the usual program.
bool ProgramCommandLine(LPCWSTR driverName, LPWSTR out, int capacity) {
  WCHAR program[DATA_PATH_CHARS] = {};
  if (!GetGeneralEntry(kEntryProgram, driverName, program, DATA_PATH_CHARS) || !IsPlainFileName(program))
    lstrcpyW(program, TEXT("ZRKVLDCS.EXE"));
  WCHAR dir[MAX_PATH] = {};
  GetInterfaceDirectory(dir, MAX_PATH);
  if (lstrlenW(dir) + lstrlenW(program) + 3 > capacity) return false;
  lstrcpyW(out, TEXT("\""));
  lstrcatW(out, dir);
  lstrcatW(out, program);
  lstrcatW(out, TEXT("\""));
  return true;
}

// The driver name of a DRIVER_INFO_n: the first member of level 1, the second of the others.
LPCWSTR DriverInfoName(DWORD level, const BYTE* info) {
  if (!info) return nullptr;
  if (level == 1) return reinterpret_cast<const DRIVER_INFO_1W*>(info)->pName;
  if (level >= 2 && level <= 3) return reinterpret_cast<const DRIVER_INFO_2W*>(info)->pName;
  return nullptr;
}

}  // namespace

BOOL InstallDcsLoaderService(const PRINTER_INFO_2W* info, int) {
  if (!info || !info->pDriverName) return FALSE;
  LoaderNames names;
  ReadNames(info->pDriverName, &names);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return FALSE;
  SC_HANDLE service = OpenServiceW(manager, names.service, SERVICE_ALL_ACCESS);
  if (!service) {
    WCHAR commandLine[MAX_PATH + 3];
    if (ProgramCommandLine(info->pDriverName, commandLine, MAX_PATH + 3))
      service = CreateServiceW(manager, names.service, names.display, SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service) {
      CloseServiceHandle(manager);
      return FALSE;
    }
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, names.key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) == ERROR_SUCCESS) {
    const DWORD one = 1;
    RegSetValueExW(key, info->pDriverName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
  }
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_RUNNING) {
    ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, names.display);
    StartServiceW(service, 0, nullptr);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return TRUE;
}

BOOL RemoveDcsLoaderService(LPCWSTR driverName) {
  if (!driverName) return FALSE;
  LoaderNames names;
  ReadNames(driverName, &names);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return FALSE;
  SC_HANDLE service = OpenServiceW(manager, names.service, SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return FALSE;
  }
  BOOL result = TRUE;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, names.key, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, driverName);
    DWORD values = 0;
    const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       values == 0;
    const bool inUse = IsDcsDriverInUse(key);
    RegCloseKey(key);
    if (!inUse && empty) {
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, names.key);
      SERVICE_STATUS status = {};
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      result = DeleteService(service);
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

BOOL RemoveDcsLoaderServiceOf(DWORD level, const BYTE* driverInfo) {
  LPCWSTR name = DriverInfoName(level, driverInfo);
  return name ? RemoveDcsLoaderService(name) : FALSE;
}

BOOL IsDcsDriverInUse(HKEY key) {
  DWORD needed = 0, count = 0;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
  if (!needed) return FALSE;
  LPBYTE block = static_cast<LPBYTE>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed));
  if (!block) return FALSE;
  BOOL inUse = FALSE;
  if (EnumPrintersW(flags, nullptr, 2, block, needed, &needed, &count)) {
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(block);
    for (DWORD index = 0; !inUse; ++index) {
      WCHAR name[kValueNameChars];
      DWORD nameChars = kValueNameChars;
      const LONG rc = RegEnumValueW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;  // a name too long to be a driver name of ours
      for (DWORD i = 0; i < count && !inUse; ++i) {
        if ((printers[i].Attributes & PRINTER_ATTRIBUTE_SHARED) && printers[i].pDriverName &&
            lstrcmpiW(printers[i].pDriverName, name) == 0)
          inUse = TRUE;
      }
    }
  }
  GlobalFree(block);
  return inUse;
}
