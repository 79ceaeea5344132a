// The helpers the rest of the monitor stands on: the system version, printer information, the
// port's class from its name, the read-only settings readers with their defaults, the per-user
// values, the capability file that switches the status machinery on per driver, and the search
// for a system library.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "port_context.h"

namespace zrdmn {

namespace {

// Parent of the keys built below by appending a driver name or another key part. ReadSoftwareValue
// uses it under HKEY_LOCAL_MACHINE, the per-user helpers under HKEY_CURRENT_USER.
constexpr char kZordataKey[] = "Software\\Zordata";
constexpr DWORD kCapabilityTextBytes = 260;
constexpr DWORD kStatusProgramPathBytes = 512;

// One rule of ClassifyPort: a port name that begins with the prefix gets this class and subtype.
// The first matching row wins, so a new prefix that extends another one must stand before it.
struct PortTypeEntry {
  const char* prefix;
  DWORD portClass;
  DWORD subtype;
};

// Walked in this order; the prefixes are compared with case.
constexpr PortTypeEntry kPortTypes[] = {
    {"LPT", PORTCLASS_PARALLEL, PORTSUB_LPT},
    {"USB", PORTCLASS_USB, PORTSUB_USB},
    {"ZR1USB", PORTCLASS_USB, PORTSUB_ZR1USB},
    {"\\\\", PORTCLASS_UNC, PORTSUB_UNC},
};

// snprintf that reports whether the whole text fitted.
template <class... Args>
bool Format(char* out, DWORD size, const char* format, Args... args) {
  // The return value is the full length without the terminator, so n equal to size already means a
  // cut text: "abcd" into 4 bytes gives n = 4 and false. The negative test must come before the
  // cast, which would turn -1 into a huge number.
  int n = snprintf(out, size, format, args...);
  return n >= 0 && DWORD(n) < size;
}

bool EqualNoCase(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

// A text value of the capability file; "NONE" counts as absent.
char* CapabilityText(const char* section, const char* key, const char* file) {
  // A missing key yields the default "NONE" and so ends as null, just like a written NONE in any
  // case. The caller owns the returned copy; FreeCapabilityValues releases it.
  char value[kCapabilityTextBytes] = {};
  GetPrivateProfileStringA(section, key, "NONE", value, sizeof value, file);
  value[sizeof value - 1] = '\0';
  if (EqualNoCase(value, "NONE")) return nullptr;
  return DuplicateString(value);
}

}  // namespace

// Compares inside one platform family only; another family gives 0. The service pack counts only
// when major and minor are both equal. Asked for NT 5.1 pack 2, version 6.0 gives 1, 5.1 with
// "Service Pack 3" gives 1, and 5.1 without a pack gives 0.
int IsWindowsAtLeast(const PortContext* context, DWORD platform, DWORD major, DWORD minor, DWORD servicePack) {
  const OSVERSIONINFOA& v = context->version;
  if (v.dwPlatformId != platform) return 0;
  // On this platform the service pack argument is ignored.
  if (platform == VER_PLATFORM_WIN32_WINDOWS)
    return v.dwMajorVersion > major || (v.dwMajorVersion == major && v.dwMinorVersion >= minor);
  if (platform != VER_PLATFORM_WIN32_NT) return 0;
  if (v.dwMajorVersion > major) return 1;
  if (v.dwMajorVersion != major) return 0;
  if (v.dwMinorVersion > minor) return 1;
  if (v.dwMinorVersion != minor) return 0;
  // The extra zero byte ends the copy even if the version field is filled to its last byte, which
  // sscanf depends on.
  char csd[sizeof v.szCSDVersion + 1] = {};
  std::memcpy(csd, v.szCSDVersion, sizeof v.szCSDVersion);
  if (!csd[0]) return servicePack == 0;
  int pack = 0;
  if (sscanf(csd, "Service Pack %d", &pack) != 1) return 0;
  // The sign is tested first because a negative pack would pass as a very large DWORD.
  return pack >= 0 && DWORD(pack) >= servicePack;
}

namespace {

// Asks GetPrinterA for the size, then reads the level into a zero-filled block of `flags`.
void* ReadPrinterLevel(HANDLE printer, DWORD level, bool global) {
  // The first call is expected to fail; it is made only for the byte count it leaves in needed.
  // Zero means that even the size could not be had.
  DWORD needed = 0;
  GetPrinterA(printer, level, nullptr, 0, &needed);
  if (!needed) return nullptr;
  // The allocator decides how the caller must free the result: GlobalFree when global is true,
  // LocalFree otherwise. The texts of the structure lie in the same block, so one call frees them
  // too and no pointer to them may outlive it.
  void* info = global ? static_cast<void*>(GlobalAlloc(GPTR, needed)) : static_cast<void*>(LocalAlloc(LPTR, needed));
  if (!info) return nullptr;
  // The data can grow between the two calls. The read then fails, and the block goes back to the
  // allocator it came from.
  if (!GetPrinterA(printer, level, static_cast<LPBYTE>(info), needed, &needed)) {
    global ? (void)GlobalFree(info) : (void)LocalFree(info);
    return nullptr;
  }
  return info;
}

// The printer handle is closed before returning; the information stays usable because it is a copy
// in its own block, which the caller frees with GlobalFree.
void* PrinterLevelByName(const char* printerName, DWORD level) {
  if (!printerName) return nullptr;
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printerName), &printer, nullptr)) return nullptr;
  void* info = ReadPrinterLevel(printer, level, true);
  ClosePrinter(printer);
  return info;
}

}  // namespace

PRINTER_INFO_2A* GetPrinterInfo2(const char* printerName) {
  return static_cast<PRINTER_INFO_2A*>(PrinterLevelByName(printerName, 2));
}

PRINTER_INFO_5A* GetPrinterInfo5(const char* printerName) {
  return static_cast<PRINTER_INFO_5A*>(PrinterLevelByName(printerName, 5));
}

// Works on a handle the caller keeps open. Unlike the result of GetPrinterInfo2, this one must be
// freed with LocalFree.
PRINTER_INFO_2A* QueryPrinterInfo2(HANDLE printer) {
  return printer ? static_cast<PRINTER_INFO_2A*>(ReadPrinterLevel(printer, 2, false)) : nullptr;
}

// Overwrites the stored handle without closing it, so a printer opened earlier has to go through
// ClosePrinterForStatus first.
int OpenPrinterForStatus(PortContext* context) {
  context->printerAccess = 0;
  context->printerHandle = nullptr;
  if (!context->printerName) return 0;
  PRINTER_DEFAULTSA full{nullptr, nullptr, GENERIC_ALL};
  HANDLE printer = nullptr;
  // Full access is tried first, then the default access. The level reached is kept in
  // printerAccess: 2 for full, 1 for default, 0 when neither open succeeds.
  if (OpenPrinterA(context->printerName, &printer, &full)) {
    context->printerAccess = 2;
  } else if (OpenPrinterA(context->printerName, &printer, nullptr)) {
    context->printerAccess = 1;
  } else {
    return 0;
  }
  context->printerHandle = printer;
  return 1;
}

void ClosePrinterForStatus(PortContext* context) {
  if (context->printerHandle) ClosePrinter(context->printerHandle);
  context->printerHandle = nullptr;
  context->printerAccess = 0;
}

// Returns a Win32 error code, with 0 for success, where most neighbouring helpers return 1 for
// success. The size includes the terminator: a name of 10 characters needs 11 bytes, and a longer
// one is refused, not cut.
DWORD GetPrinterDriverName(const char* printerName, char* buffer, DWORD size) {
  if (!printerName || !buffer || !size) return ERROR_INVALID_PARAMETER;
  PRINTER_INFO_2A* info = GetPrinterInfo2(printerName);
  if (!info) return ERROR_INVALID_PRINTER_NAME;
  DWORD result = 0;
  if (!info->pDriverName || !info->pDriverName[0]) {
    result = GetLastError();
  } else if (strlen(info->pDriverName) + 1 > size) {
    result = ERROR_INVALID_PARAMETER;
  } else {
    strcpy(buffer, info->pDriverName);
  }
  GlobalFree(info);
  return result;
}

// On entry length holds the buffer size, on success the length of the directory without its
// terminator. The printer is opened on demand and stays open in the context, so the owner still
// has to call ClosePrinterForStatus. On failure after the argument check the buffer is an empty
// text.
int GetDriverDirectory(PortContext* context, char* buffer, DWORD* length) {
  if (!buffer || !length || !*length) return 0;
  buffer[0] = '\0';
  if (!context->printerHandle) OpenPrinterForStatus(context);
  if (!context->printerHandle) return 0;
  DWORD needed = 0;
  GetPrinterDriverA(context->printerHandle, nullptr, 2, nullptr, 0, &needed);
  if (!needed) return 0;
  auto* info = static_cast<DRIVER_INFO_2A*>(LocalAlloc(LPTR, needed));
  if (!info) return 0;
  int ok = 0;
  if (GetPrinterDriverA(context->printerHandle, nullptr, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) &&
      info->pDriverPath) {
    const char* slash = strrchr(info->pDriverPath, '\\');
    // The offset of the last backslash is the length of the directory: for "C:\drv\a.dll" it is 6,
    // which copies "C:\drv". Zero means no directory, and n must stay below the buffer size to
    // leave room for the terminator.
    size_t n = slash ? size_t(slash - info->pDriverPath) : 0;
    if (n > 0 && n < *length) {
      std::memcpy(buffer, info->pDriverPath, n);
      buffer[n] = '\0';
      *length = DWORD(n);
      ok = 1;
    }
  }
  LocalFree(info);
  return ok;
}

void ClassifyPort(const char* printerName, const char* portName, DWORD* portClass, DWORD* subtype) {
  *portClass = 0;
  *subtype = 0;
  // The printer is queried even when a port name is given, but its port is used only when portName
  // is null.
  PRINTER_INFO_2A* info = printerName ? GetPrinterInfo2(printerName) : nullptr;
  const char* name = portName;
  if (!name && info && info->pPortName && info->pPortName[0]) name = info->pPortName;
  if (name) {
    bool matched = false;
    for (const PortTypeEntry& entry : kPortTypes) {
      size_t n = strlen(entry.prefix);
      // Only the start of the name counts: "USB001" matches "USB", while "ZR1USB001" does not and
      // goes on to its own row.
      if (strncmp(name, entry.prefix, n) == 0) {
        *portClass = entry.portClass;
        *subtype = entry.subtype;
        matched = true;
        break;
      }
    }
    // Names without a known prefix count as network ports if they hold exactly three dots.
    // "a.b.c.d" qualifies, "a.b" and "a.b.c.d.e" do not; what stands between the dots is not
    // checked.
    if (!matched) {
      const char* first = strchr(name, '.');
      const char* second = first ? strchr(first + 1, '.') : nullptr;
      const char* third = second ? strchr(second + 1, '.') : nullptr;
      if (third && !strchr(third + 1, '.')) {
        *portClass = PORTCLASS_NETWORK;
        *subtype = PORTSUB_DOTTED;
      }
    }
  }
  // The name may point into this block, so it is freed only after all matching is done.
  if (info) GlobalFree(info);
}

// On entry size holds the buffer's capacity, afterwards the byte count the query reported. The
// value's type is not passed back, and a text may come without a terminator. An empty value
// returns 0 with last error 0, which tells it apart from a failed read.
int ReadRegistryValue(HKEY root, const char* path, const char* name, void* buffer, DWORD* size) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(DWORD(rc));
    return 0;
  }
  rc = RegQueryValueExA(key, name, nullptr, nullptr, static_cast<LPBYTE>(buffer), size);
  RegCloseKey(key);
  // Set after the key is closed, so that the caller finds the outcome of the query and not of a
  // later call.
  SetLastError(DWORD(rc));
  return rc == ERROR_SUCCESS && *size > 0;
}

// Reading and StoreDriverDataValue both build their path here, so both reach the same key. A name
// too long for the buffer gives false.
bool DriverDataKey(const char* printerName, char* path, DWORD size) {
  return Format(path, size, "System\\CurrentControlSet\\Control\\Print\\Printers\\%s\\PrinterDriverData",
                printerName);
}

int ReadDriverDataValue(const char* printerName, const char* name, void* buffer, DWORD* size) {
  if (!printerName) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return 0;
  }
  char path[MAX_PATH + 128];
  if (!DriverDataKey(printerName, path, sizeof path)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return 0;
  }
  return ReadRegistryValue(HKEY_LOCAL_MACHINE, path, name, buffer, size);
}

// Every failure ends in the default, so the caller cannot tell a missing value from a stored one
// that equals it.
DWORD ReadDriverDataDword(const char* printerName, const char* name, DWORD defaultValue) {
  DWORD value = 0, size = sizeof value;
  // A value of another size than a DWORD is not taken: it would leave part of the word stale.
  if (ReadDriverDataValue(printerName, name, &value, &size) && size == sizeof value) return value;
  return defaultValue;
}

int ReadSoftwareValue(const char* printerName, const char* name, void* buffer, DWORD* size) {
  // Without a printer name this preset stays as the key part; with one, the driver's name replaces
  // it.
  char keyPart[256] = "Common";
  if (printerName && GetPrinterDriverName(printerName, keyPart, sizeof keyPart) != 0) return 1;
  char path[300];
  if (!Format(path, sizeof path, "%s\\%s", kZordataKey, keyPart)) return 1;
  return ReadRegistryValue(HKEY_LOCAL_MACHINE, path, name, buffer, size);
}

int ReadUserDword(const char* name, const char* keyPart, DWORD* value) {
  char path[300];
  if (!keyPart || !Format(path, sizeof path, "%s\\%s", kZordataKey, keyPart)) return 0;
  // The value is read into a local first, so the caller's variable keeps its content when the read
  // fails or the size is not that of a DWORD.
  DWORD v = 0, size = sizeof v;
  if (!ReadRegistryValue(HKEY_CURRENT_USER, path, name, &v, &size) || size != sizeof v) return 0;
  *value = v;
  return 1;
}

int WriteUserDword(const char* name, const char* keyPart, DWORD value) {
  char path[300];
  if (!keyPart || !Format(path, sizeof path, "%s\\%s", kZordataKey, keyPart)) return 0;
  HKEY base = nullptr, key = nullptr;
  // The parent is created first, as a lasting key. If the volatile create below had to make it,
  // the parent would be volatile as well, and no lasting key could be put under it.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kZordataKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &base, nullptr) != ERROR_SUCCESS)
    return 0;
  RegCloseKey(base);
  // Being volatile, a key created here lives only as long as the user's hive stays loaded. For a
  // key that already exists the option has no effect.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  LONG rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

int DeleteUserValue(const char* name, const char* keyPart) {
  char path[300];
  if (!keyPart || !Format(path, sizeof path, "%s\\%s", kZordataKey, keyPart)) return 0;
  HKEY key = nullptr;
  // Opened, not created, so deleting from a missing key adds nothing to the registry. A missing
  // key and a missing value both return 0.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return 0;
  LONG rc = RegDeleteValueA(key, name);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// The texts must be null or come from DuplicateString. They are set to null afterwards, so a
// repeated call finds nothing left to free.
int FreeCapabilityValues(PortContext* context) {
  for (char** text : {&context->statusMonitorPath, &context->printerCode, &context->statusMonitorSupportCode,
                      &context->getIpDll}) {
    FreeString(*text);
    *text = nullptr;
  }
  context->manualDuplex = context->adjustDcs = context->usbBufferClear = context->statusRequest = 0;
  return 1;
}

// Each matching file maps driver names to section names under "Capability". With "DriverX=SecA"
// there, the values for DriverX are read from section SecA. The first file that knows the driver
// ends the search. Old values are dropped first, so a failed search leaves none from an earlier
// driver.
int FindCapabilityFile(PortContext* context, const char* driverName) {
  FreeCapabilityValues(context);
  if (!driverName || !driverName[0]) return 0;
  char directory[MAX_PATH] = {};
  DWORD length = sizeof directory;
  if (!GetDriverDirectory(context, directory, &length)) return 0;
  char pattern[MAX_PATH + 16];
  if (!Format(pattern, sizeof pattern, "%s\\%s", directory, "zv*.cap")) return 0;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int served = 0;
  do {
    // In this loop continue jumps to the condition below, so FindNextFileA still moves on to the
    // next file.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    char file[2 * MAX_PATH];
    if (!Format(file, sizeof file, "%s\\%s", directory, found.cFileName)) continue;
    char section[kCapabilityTextBytes] = {};
    GetPrivateProfileStringA("Capability", driverName, "NONE", section, sizeof section, file);
    section[sizeof section - 1] = '\0';
    if (EqualNoCase(section, "NONE") || !section[0]) continue;
    context->statusMonitorPath = CapabilityText(section, "StatusMonitorPath", file);
    context->printerCode = CapabilityText(section, "PrinterCode", file);
    context->statusMonitorSupportCode = CapabilityText(section, "StatusMonitorSupportCode", file);
    context->getIpDll = CapabilityText(section, "GetIPDll", file);
    // The numeric switches default to 0, so a key that is absent leaves its feature off.
    context->manualDuplex = LONG(GetPrivateProfileIntA(section, "ManualDuplex", 0, file));
    context->adjustDcs = LONG(GetPrivateProfileIntA(section, "AdjustDCS", 0, file));
    context->usbBufferClear = LONG(GetPrivateProfileIntA(section, "USBBufferClear", 0, file));
    context->statusRequest = LONG(GetPrivateProfileIntA(section, "StatusRequest", 0, file));
    served = 1;
  } while (!served && FindNextFileA(find, &found));
  FindClose(find);
  return served;
}

// Runs after FindCapabilityFile, which supplies both inputs. Here statusMonitorPath is a registry
// key under HKEY_LOCAL_MACHINE and printerCode the name of a value in it; that value's text
// becomes statusProgramPath.
int ReadStatusMonitorPath(PortContext* context) {
  if (!context->statusMonitorPath || !context->printerCode) return 0;
  // One byte more than the value may fill, so that the path always ends.
  char path[kStatusProgramPathBytes + 1] = {};
  DWORD size = kStatusProgramPathBytes;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, context->statusMonitorPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  LONG rc = RegQueryValueExA(key, context->printerCode, nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return 0;
  path[kStatusProgramPathBytes] = '\0';
  // A size of 1 is a terminator alone. In that case the earlier program path stays, yet the
  // function still returns 1 because the value could be read.
  if (size > 1 && path[0]) {
    FreeString(context->statusProgramPath);
    context->statusProgramPath = DuplicateString(path);
  }
  return 1;
}

int PathExists(const char* path) {
  if (!path || !path[0]) return 0;
  // The test is a real open for reading, so a directory, a file without read permission or one
  // that another process holds open for writing counts as absent.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(file);
  return 1;
}

int GetModuleDirectory(char* buffer, DWORD* length) {
  if (!buffer || !length || !*length) return 0;
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(MonitorModule, path, sizeof path);
  path[sizeof path - 1] = '\0';
  // Cutting at the last backslash drops the module's file name. As in GetDriverDirectory, length
  // goes in as the buffer size and comes back as the text length without its terminator.
  char* slash = n ? strrchr(path, '\\') : nullptr;
  if (slash) *slash = '\0';
  if (!slash || !path[0] || strlen(path) >= *length) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  strcpy(buffer, path);
  *length = DWORD(strlen(path));
  return 1;
}

// The spooler runs as LocalSystem and PATH entries may be writable by users, so a system library
// is looked for in the system directory only (where the monitor itself lives).
int FindLibraryPath(const char* name, char* found, DWORD size) {
  if (!name || !name[0] || !found || !size) return 0;
  found[0] = '\0';
  if (PathExists(name)) return Format(found, size, "%s", name);
  if (strchr(name, '\\')) return 0;
  char directory[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(directory, sizeof directory);
  // When the buffer is too small the call returns the size it needs, so a result of that size or
  // more means no directory was stored.
  if (!n || n >= sizeof directory) return 0;
  char path[2 * MAX_PATH];
  if (!Format(path, sizeof path, "%s\\%s", directory, name) || !PathExists(path)) return 0;
  return Format(found, size, "%s", path);
}

// The copy comes from LocalAlloc and must be released with FreeString. A null result means either
// null input or no memory.
char* DuplicateString(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void FreeString(char* text) {
  if (text) LocalFree(text);
}

// Bytes are compared as signed, so 0x80 counts as -128 and sorts below 0x00. Unequal bytes differ
// by at most 255, so the narrowed result is never zero by accident.
int CompareBytes(const void* a, const void* b, DWORD count) {
  auto* x = static_cast<const signed char*>(a);
  auto* y = static_cast<const signed char*>(b);
  for (DWORD i = 0; i < count; ++i)
    if (x[i] != y[i]) return static_cast<signed char>(x[i] - y[i]);
  return 0;
}

const char* FindChar(const char* text, char c) { return text ? strchr(text, c) : nullptr; }

// Shortens the text in place. The comma goes first because the colon may stand just before it:
// "LPT1:,x" becomes "LPT1:" and then "LPT1". Only one final colon is removed.
char* TrimPortName(char* text) {
  if (!text) return text;
  if (char* comma = strchr(text, ',')) *comma = '\0';
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == ':') text[n - 1] = '\0';
  return text;
}

}  // namespace zrdmn
