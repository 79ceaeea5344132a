// Printer data: the values of a printer's keys ("PrinterDriverData" for the plain calls), with
// the registry's types and size-query protocol. Results are Win32 error codes.
#include <cstring>

#include "kernel/utf.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

struct DataValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};

// A printer-data key name as the registry takes a key path under the printer's key: a name that
// starts with a backslash is ERROR_BAD_PATHNAME, as RegCreateKeyEx answers; an empty name, an
// empty component (a doubled or trailing backslash) or one longer than a key name can be is
// ERROR_INVALID_PARAMETER. So every name names a subkey, never the printer's own record.
DWORD CheckDataKeyName(LPCWSTR keyName) {
  if (!keyName || !*keyName) return ERROR_INVALID_PARAMETER;
  if (keyName[0] == u'\\') return ERROR_BAD_PATHNAME;
  constexpr size_t kMaxKeyNameLength = 255;
  size_t component = 0;
  for (LPCWSTR c = keyName;; ++c) {
    if (*c == u'\\' || *c == 0) {
      if (component == 0) return ERROR_INVALID_PARAMETER;
      if (*c == 0) return ERROR_SUCCESS;
      component = 0;
    } else if (++component > kMaxKeyNameLength) {
      return ERROR_INVALID_PARAMETER;
    }
  }
}

// The key a call names: a printer's subkey, or for the server handle the spooler's own key.
DWORD OpenDataKey(HANDLE hPrinter, LPCWSTR keyName, bool write, RegKey* key,
                  std::shared_ptr<PrinterHandle>* handle = nullptr) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinterHandle(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  if (handle) *handle = h;
  if (DWORD bad = CheckDataKeyName(keyName)) return bad;
  if (h->server) {
    if (write) return ERROR_ACCESS_DENIED;
    return key->Open(HKEY_LOCAL_MACHINE, kPrintersKey) == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                       : ERROR_FILE_NOT_FOUND;
  }
  if (write && !(h->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  RegKey printer;
  if (OpenPrinterKey(h->printer, &printer) != ERROR_SUCCESS) return ERROR_INVALID_HANDLE;
  std::u16string path = Join(Join(kPrintersKey, h->printer), WideView(keyName));
  LONG rc = write ? key->Create(HKEY_LOCAL_MACHINE, path) : key->Open(HKEY_LOCAL_MACHINE, path);
  if (rc != ERROR_SUCCESS) return write ? DWORD(rc) : DWORD(ERROR_FILE_NOT_FOUND);
  return ERROR_SUCCESS;
}

bool ReadValue(HKEY key, DWORD index, DataValue* value) {
  static constexpr DWORD kMaxName = 16384;
  std::u16string name(kMaxName, u'\0');
  DWORD cch = kMaxName, type = 0, cb = 0;
  if (RegEnumValueW(key, index, name.data(), &cch, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS)
    return false;
  name.resize(cch);
  std::string data(cb, '\0');
  if (cb) {
    std::u16string again(kMaxName, u'\0');
    DWORD cch2 = kMaxName;
    if (RegEnumValueW(key, index, again.data(), &cch2, nullptr, &type,
                      reinterpret_cast<LPBYTE>(data.data()), &cb) != ERROR_SUCCESS)
      return false;
    data.resize(cb);
  }
  value->name = std::move(name);
  value->type = type;
  value->data = std::move(data);
  return true;
}

}  // namespace

ZRKV_BEGIN_API

DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                               LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
  RegKey key;
  DWORD rc = OpenDataKey(hPrinter, pKeyName, false, &key);
  if (rc != ERROR_SUCCESS) return rc;
  if (!pcbNeeded) return ERROR_INVALID_PARAMETER;
  LPCWSTR name = pValueName ? pValueName : u"";
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;
  *pcbNeeded = size;
  if (pType) *pType = type;
  if (!pData || nSize < size) return ERROR_MORE_DATA;
  DWORD got = nSize;
  LONG q = RegQueryValueExW(key.get(), name, nullptr, &type, pData, &got);
  if (q != ERROR_SUCCESS) return DWORD(q);
  *pcbNeeded = got;
  return ERROR_SUCCESS;
}

// A value the printer's data does not hold is asked of the printer itself, through the language
// monitor's GetPrinterDataFromPort, as the spooler does for a bidirectional printer; its answer
// comes back as REG_BINARY.
DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                             DWORD nSize, LPDWORD pcbNeeded) {
  DWORD rc = GetPrinterDataExW(hPrinter, kDriverDataKey, pValueName, pType, pData, nSize, pcbNeeded);
  if (rc != ERROR_FILE_NOT_FOUND || !pValueName || !*pValueName || !pcbNeeded) return rc;
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return rc;
  DWORD needed = 0;
  rc = PrinterDataFromPort(h->printer, pValueName, pData, pData ? nSize : 0, &needed);
  if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    *pcbNeeded = needed;
    if (pType) *pType = REG_BINARY;
  }
  return rc;
}

DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                               LPBYTE pData, DWORD cbData) {
  // The data key is made under the printer's key; under the lock a printer deleted meanwhile is
  // never made again as an empty key.
  PrinterRecordLock lock;
  RegKey key;
  DWORD rc = OpenDataKey(hPrinter, pKeyName, true, &key);
  if (rc != ERROR_SUCCESS) return rc;
  if (!pData && cbData) return ERROR_INVALID_PARAMETER;
  DWORD set = DWORD(RegSetValueExW(key.get(), pValueName ? pValueName : u"", 0, Type, pData, cbData));
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (set == ERROR_SUCCESS && h) NotifyPrinterChange(h->printer, PRINTER_CHANGE_SET_PRINTER);
  return set;
}

DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  return SetPrinterDataExW(hPrinter, kDriverDataKey, pValueName, Type, pData, cbData);
}

DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinterHandle(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  if (h->server || !(h->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  if (DWORD bad = CheckDataKeyName(pKeyName)) return bad;
  RegKey key;
  std::u16string path = Join(Join(kPrintersKey, h->printer), WideView(pKeyName));
  if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  LONG d = RegDeleteValueW(key.get(), pValueName ? pValueName : u"");
  return d == ERROR_SUCCESS ? ERROR_SUCCESS : DWORD(ERROR_FILE_NOT_FOUND);
}

DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
  return DeletePrinterDataExW(hPrinter, kDriverDataKey, pValueName);
}

// With both sizes 0 the call reports the largest name (bytes with its NUL) and the largest data
// of all values, as the spooler does; otherwise one value by index.
DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                              LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                              LPDWORD pcbData) {
  RegKey key;
  DWORD rc = OpenDataKey(hPrinter, kDriverDataKey, false, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_ITEMS;
  if (rc != ERROR_SUCCESS) return rc;
  if (!pcbValueName || !pcbData) return ERROR_INVALID_PARAMETER;
  if (cbValueName == 0 && cbData == 0) {
    DWORD values = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS)
      return ERROR_INVALID_PARAMETER;
    if (dwIndex >= values) return ERROR_NO_MORE_ITEMS;
    *pcbValueName = (maxName + 1) * sizeof(WCHAR);
    *pcbData = maxData;
    return ERROR_SUCCESS;
  }
  DataValue value;
  if (!ReadValue(key.get(), dwIndex, &value)) return ERROR_NO_MORE_ITEMS;
  DWORD nameBytes = DWORD((value.name.size() + 1) * sizeof(WCHAR));
  *pcbValueName = nameBytes;
  *pcbData = DWORD(value.data.size());
  if (pType) *pType = value.type;
  if (!pValueName || cbValueName < nameBytes || (value.data.size() && (!pData || cbData < value.data.size())))
    return ERROR_MORE_DATA;
  memcpy(pValueName, value.name.c_str(), nameBytes);
  if (!value.data.empty()) memcpy(pData, value.data.data(), value.data.size());
  return ERROR_SUCCESS;
}

DWORD WINAPI EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues,
                                DWORD cbEnumValues, LPDWORD pcbEnumValues, LPDWORD pnEnumValues) {
  RegKey key;
  DWORD rc = OpenDataKey(hPrinter, pKeyName, false, &key);
  if (rc != ERROR_SUCCESS) return rc;
  if (!pcbEnumValues || !pnEnumValues) return ERROR_INVALID_PARAMETER;
  *pnEnumValues = 0;
  std::vector<DataValue> values;
  for (DWORD i = 0;; ++i) {
    DataValue v;
    if (!ReadValue(key.get(), i, &v)) break;
    values.push_back(std::move(v));
  }
  size_t fixed = sizeof(PRINTER_ENUM_VALUESW) * values.size();
  BOOL ok = PackInfo(pEnumValues, cbEnumValues, pcbEnumValues, fixed, [&](InfoPacker& pk, LPBYTE out) {
    auto* records = reinterpret_cast<PRINTER_ENUM_VALUESW*>(out);
    for (size_t i = 0; i < values.size(); ++i) {
      records[i].pValueName = pk.String(values[i].name);
      records[i].cbValueName = DWORD((values[i].name.size() + 1) * sizeof(WCHAR));
      records[i].dwType = values[i].type;
      records[i].pData = values[i].data.empty() ? nullptr : pk.Bytes(values[i].data.data(), values[i].data.size());
      records[i].cbData = DWORD(values[i].data.size());
    }
  });
  if (!ok) return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? DWORD(ERROR_MORE_DATA) : GetLastError();
  *pnEnumValues = DWORD(values.size());
  return ERROR_SUCCESS;
}

ZRKV_END_API
