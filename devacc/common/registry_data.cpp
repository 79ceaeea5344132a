// The registry helpers: a printer's driver name and driver-data values, and the maker's software
// values under HKLM "Software\Zordata".
#include <cstring>

#include "common_library.h"
#include "reg_type_name.h"
#include "registry_keys.h"

namespace zrclb {

namespace {

constexpr char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers";
constexpr char kDriverDataKey[] = "PrinterDriverData";
constexpr char kSoftwareKey[] = "Software\\Zordata";
constexpr char kCommonGroup[] = "Common";
// Used when a component is named without a version; a key without a component gets no version
// level by default.
constexpr char kDefaultVersion[] = "0.0";
constexpr char kPrinterDriverValue[] = "Printer Driver";

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A text value that fills the caller's buffer exactly is handed back as the registry stored it;
// one that leaves room gets its terminator (two for a list of texts) behind the bytes read.
void TerminateInPlace(DWORD type, LPBYTE buffer, DWORD capacity, DWORD read) {
  // A null buffer asks for the size alone: the query succeeds with nothing stored, so there is
  // nothing to terminate.
  if (!buffer || !IsTextType(type)) return;
  // With capacity 8 and 3 bytes read, a text gets a zero at index 3 and a list at 3 and 4; with
  // capacity 3 nothing is written.
  for (DWORD i = read; i < capacity && i < read + (type == REG_MULTI_SZ ? 2u : 1u); ++i) buffer[i] = 0;
}

// RegQueryValueExA into the caller's buffer; the result is the registry's.
LONG ReadIntoCallerBuffer(HKEY key, LPCSTR valueName, LPBYTE buffer, LPDWORD size) {
  // Taken before the query, which overwrites *size with the length of the value.
  const DWORD capacity = *size;
  DWORD type = REG_NONE;
  LONG result = RegQueryValueExA(key, valueName, nullptr, &type, buffer, size);
  if (result == ERROR_SUCCESS) TerminateInPlace(type, buffer, capacity, *size);
  return result;
}

// The driver-data key's name for a printer, or NULL with the last error set.
LPSTR DriverDataKeyName(LPCSTR printerName) {
  if (!IsKeyComponent(printerName)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  return JoinKeyName({kPrintersKey, printerName, kDriverDataKey});
}

// The software key's name: group, then component and version (default "0.0"), or the version
// alone. NULL with the last error set.
LPSTR SoftwareKeyName(LPCSTR printerName, LPCSTR component, LPCSTR version) {
  GlobalText driver;
  LPCSTR group = kCommonGroup;
  if (printerName) {
    // GetOriginalDriverName returns its error instead of setting it, so the error is moved into
    // the last error here, where this function's callers look.
    DWORD error = GetOriginalDriverName(printerName, driver.out());
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
    // group points into driver's text, so driver has to outlive the JoinKeyName calls below, which
    // copy it.
    group = driver.get();
    // The driver name is itself registry data, and a backslash in it would move the key to a
    // deeper level.
    if (!IsKeyComponent(group)) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return nullptr;
    }
  }
  // A null component or version leaves its level out or takes the default, while an empty one is
  // refused.
  if ((component && !IsKeyComponent(component)) || (version && !IsKeyComponent(version))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Component "X" with neither version nor printer gives Software\Zordata\Common\X\0.0.
  if (component) return JoinKeyName({kSoftwareKey, group, component, version ? version : kDefaultVersion});
  if (version) return JoinKeyName({kSoftwareKey, group, version});
  return JoinKeyName({kSoftwareKey, group});
}

BOOL ReadValue(LPCSTR keyName, LPCSTR valueName, LPBYTE buffer, LPDWORD size) {
  // Checked first because ReadIntoCallerBuffer reads *size without testing the pointer.
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RegistryKey key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, key.out());
  if (result == ERROR_SUCCESS) result = ReadIntoCallerBuffer(key.get(), valueName, buffer, size);
  // Set on success too, so that an older error is not left behind for the caller to read.
  SetLastError(DWORD(result));
  return result == ERROR_SUCCESS;
}

BOOL WriteValue(LPCSTR keyName, LPCSTR valueName, DWORD type, const BYTE* data, DWORD size) {
  RegistryKey key;
  DWORD disposition = 0;
  // Missing levels of the path are created as well. The class text counts only when the key is
  // new; an existing key is simply opened.
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, const_cast<LPSTR>(GetRegTypeName(type)),
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
  if (result == ERROR_SUCCESS) result = RegSetValueExA(key.get(), valueName, 0, type, data, size);
  SetLastError(DWORD(result));
  return result == ERROR_SUCCESS;
}

}  // namespace

// One extra byte for each part pays for the separators and the terminator: "ab" and "c" need 3 + 2
// = 5 bytes, which ab\c and its zero fill. The caller frees the block with GlobalFree.
LPSTR JoinKeyName(std::initializer_list<LPCSTR> parts) {
  SIZE_T length = 0;
  for (LPCSTR part : parts) length += strlen(part) + 1;
  auto* name = static_cast<LPSTR>(GlobalAlloc(GPTR, length));
  if (!name) return nullptr;
  char* at = name;
  for (LPCSTR part : parts) {
    if (at != name) *at++ = '\\';
    SIZE_T n = strlen(part);
    memcpy(at, part, n);
    at += n;
  }
  *at = '\0';
  return name;
}

bool IsKeyComponent(LPCSTR name) { return name && *name && !strchr(name, '\\'); }

// Asks for the size first, then reads into a block made for it. On success the caller owns *data
// and frees it with GlobalFree; on failure *data stays null.
LONG QueryValueAlloc(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE* data, LPDWORD size) {
  *data = nullptr;
  *size = 0;
  DWORD needed = 0;
  LONG result = RegQueryValueExA(key, valueName, nullptr, type, nullptr, &needed);
  if (result != ERROR_SUCCESS) return result;
  // Adding 1 to this size would wrap to 0 where SIZE_T has 32 bits.
  if (needed == 0xFFFFFFFFu) return ERROR_INVALID_DATA;
  // The extra byte is zeroed by GPTR and not offered to the second query, so a text stored without
  // its terminator still ends, and an empty value still has a readable first byte.
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, SIZE_T(needed) + 1));
  if (!block) return LONG(GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
  DWORD got = needed;
  result = RegQueryValueExA(key, valueName, nullptr, type, block, &got);
  if (result != ERROR_SUCCESS) {
    GlobalFree(block);
    return result;  // a value that grew in between is refused, not cut
  }
  *data = block;
  *size = got;
  return ERROR_SUCCESS;
}

}  // namespace zrclb

using namespace zrclb;

ZRKV_BEGIN_API

// A missing argument is reported as ERROR_INVALID_PARAMETER rather than as success with no name:
// callers test the result, not the pointer.
DWORD WINAPI GetOriginalDriverName(LPCSTR printerName, LPSTR* driverName) {
  if (!driverName) return ERROR_INVALID_PARAMETER;
  *driverName = nullptr;
  if (!printerName) return ERROR_INVALID_PARAMETER;
  if (!IsKeyComponent(printerName)) return ERROR_INVALID_PRINTER_NAME;
  GlobalText keyName(JoinKeyName({kPrintersKey, printerName}));
  if (!keyName) return GetLastError() ? GetLastError() : DWORD(ERROR_NOT_ENOUGH_MEMORY);
  RegistryKey key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.get(), 0, KEY_READ, key.out());
  if (result != ERROR_SUCCESS) return DWORD(result);
  LPBYTE value = nullptr;
  DWORD type = REG_NONE, size = 0;
  result = QueryValueAlloc(key.get(), kPrinterDriverValue, &type, &value, &size);
  if (result != ERROR_SUCCESS) return DWORD(result);
  // An empty name counts as no driver, and the block is freed here because the caller gets no
  // pointer to it.
  if (size == 0 || value[0] == '\0') {
    GlobalFree(value);
    return ERROR_INVALID_PRINTER_NAME;
  }
  *driverName = reinterpret_cast<LPSTR>(value);
  return ERROR_SUCCESS;
}

BOOL WINAPI GetPrinterDataFromRegistory(LPCSTR printerName, LPCSTR valueName, LPBYTE buffer, LPDWORD size) {
  if (!printerName) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  GlobalText keyName(DriverDataKeyName(printerName));
  if (!keyName) return FALSE;
  return ReadValue(keyName.get(), valueName, buffer, size);
}

BOOL WINAPI SetPrinterDataToRegistory(LPCSTR printerName, LPCSTR valueName, DWORD type, const BYTE* data,
                                      DWORD size) {
  if (!printerName) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  GlobalText keyName(DriverDataKeyName(printerName));
  if (!keyName) return FALSE;
  return WriteValue(keyName.get(), valueName, type, data, size);
}

BOOL WINAPI GetSoftwareDataFromRegistory(LPCSTR printerName, LPCSTR component, LPCSTR version,
                                         LPCSTR valueName, LPBYTE buffer, LPDWORD size) {
  GlobalText keyName(SoftwareKeyName(printerName, component, version));
  if (!keyName) return FALSE;
  return ReadValue(keyName.get(), valueName, buffer, size);
}

// Builds the key name just as the read does, so GetSoftwareDataFromRegistory looks under the same
// key when given the same printer, component and version.
BOOL WINAPI SetSoftwareDataToRegistory(LPCSTR printerName, LPCSTR component, LPCSTR version,
                                       LPCSTR valueName, DWORD type, const BYTE* data, DWORD size) {
  GlobalText keyName(SoftwareKeyName(printerName, component, version));
  if (!keyName) return FALSE;
  return WriteValue(keyName.get(), valueName, type, data, size);
}

ZRKV_END_API
