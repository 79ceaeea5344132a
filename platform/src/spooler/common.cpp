// The spooler's shared pieces: registry helpers, the per-root set-up, name and devmode checks,
// buffer packing and the printer handle table.
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"

// Gives the spooler code one way to reach its registry records, its handles and its output
// buffers. Typed reads all go through ReadRaw and then check the stored type, so a value of the
// wrong type counts as absent. EnsureSpoolerRoot fills in the keys, default values and directories
// of the current system root, once per root in this process. Handles are plain numbers looked up
// in a process-wide table, and a lookup succeeds only under the root the handle was opened in.
// PrinterRecordLock guards the printer records through a named mutex, whereas the handle table and
// the list of prepared roots have their own in-process locks.
ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

// ---- Registry access ----

LONG RegKey::Open(HKEY base, std::u16string_view path, REGSAM access) {
  // Dropping the old key first lets one RegKey be reused for several opens without leaking a
  // handle.
  Close();
  // A string_view need not end in a null, which the registry call requires, hence the copy.
  std::u16string p(path);
  return RegOpenKeyExW(base, p.c_str(), 0, access, &key_);
}

LONG RegKey::Create(HKEY base, std::u16string_view path, REGSAM access) {
  Close();
  std::u16string p(path);
  return RegCreateKeyExW(base, p.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                         &key_, nullptr);
}

void RegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

// Asks for the size first, then for the data. A value that grows between the two calls makes the
// second one fail, and the read reports false; one that shrinks is trimmed to the size returned
// last. An empty value succeeds with no bytes, so callers must check the type and length
// themselves.
static bool ReadRaw(HKEY key, const char16_t* name, DWORD* type, std::string* out) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  out->assign(size, '\0');
  if (size == 0) return true;
  if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<LPBYTE>(out->data()), &size) !=
      ERROR_SUCCESS)
    return false;
  out->resize(size);
  return true;
}

bool ReadString(HKEY key, const char16_t* name, std::u16string* out) {
  DWORD type = 0;
  std::string bytes;
  if (!ReadRaw(key, name, &type, &bytes) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  std::u16string text(bytes.size() / 2, u'\0');
  memcpy(text.data(), bytes.data(), text.size() * 2);
  // Registry strings may be stored with or without a terminator, or with text after it. The text
  // ends at the first null if there is one: six bytes holding "AB" and a null become three units,
  // then two.
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  *out = std::move(text);
  return true;
}

std::u16string ReadStringOr(HKEY key, const char16_t* name, std::u16string_view fallback) {
  std::u16string text;
  if (!ReadString(key, name, &text)) return std::u16string(fallback);
  return text;
}

DWORD ReadDword(HKEY key, const char16_t* name, DWORD fallback) {
  DWORD type = 0;
  std::string bytes;
  // A value of any other type or length yields the fallback, so the copy below reads exactly four
  // bytes.
  if (!ReadRaw(key, name, &type, &bytes) || type != REG_DWORD || bytes.size() != 4) return fallback;
  DWORD value;
  memcpy(&value, bytes.data(), 4);
  return value;
}

// On a type mismatch this returns false although out already holds the value's bytes, so use out
// only after true.
bool ReadBinary(HKEY key, const char16_t* name, std::string* out) {
  DWORD type = 0;
  return ReadRaw(key, name, &type, out) && type == REG_BINARY;
}

std::vector<std::u16string> ReadMultiString(HKEY key, const char16_t* name) {
  std::vector<std::u16string> texts;
  DWORD type = 0;
  std::string bytes;
  if (!ReadRaw(key, name, &type, &bytes) || type != REG_MULTI_SZ) return texts;
  std::u16string all(bytes.size() / 2, u'\0');
  memcpy(all.data(), bytes.data(), all.size() * 2);
  size_t start = 0;
  // Each text runs to the next null, and an empty text ends the list. For "A", null, "BC", null,
  // null the starts are 0, 2 and 5, and the null found at 5 stops the loop. A last text without a
  // terminator is still taken whole.
  while (start < all.size()) {
    size_t end = all.find(u'\0', start);
    if (end == std::u16string::npos) end = all.size();
    if (end == start) break;
    texts.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

KeyValue StringValue(const char16_t* name, std::u16string_view text, DWORD type) {
  std::u16string t(text);
  // The stored size counts the terminating null, so "AB" takes (2 + 1) * 2 = 6 bytes.
  return KeyValue{name, type, std::string(reinterpret_cast<const char*>(t.c_str()), (t.size() + 1) * 2)};
}

KeyValue DwordValue(const char16_t* name, DWORD value) {
  return KeyValue{name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4)};
}

// Entries must not be empty, because ReadMultiString takes an empty text as the end of the list.
// An empty vector gives a single null, which reads back as no entries.
KeyValue MultiStringValue(const char16_t* name, const std::vector<std::u16string>& texts) {
  std::u16string all;
  for (const auto& t : texts) {
    all += t;
    all += u'\0';
  }
  all += u'\0';
  return KeyValue{name, REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(all.data()), all.size() * 2)};
}

static LONG SetKeyValue(HKEY key, const KeyValue& v) {
  return RegSetValueExW(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                        DWORD(v.data.size()));
}

LONG WriteString(HKEY key, const char16_t* name, std::u16string_view text, DWORD type) {
  return SetKeyValue(key, StringValue(name, text, type));
}

LONG WriteDword(HKEY key, const char16_t* name, DWORD value) { return SetKeyValue(key, DwordValue(name, value)); }

LONG WriteBinary(HKEY key, const char16_t* name, const void* data, size_t size) {
  return RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), DWORD(size));
}

LONG WriteMultiString(HKEY key, const char16_t* name, const std::vector<std::u16string>& texts) {
  return SetKeyValue(key, MultiStringValue(name, texts));
}

LONG WriteKeyValues(HKEY root, std::u16string_view path, const std::vector<KeyValue>& values) {
  registry::KeyRef base;
  // The lower registry layer works on its own key reference, so the HKEY is translated first; if
  // that fails, nothing is written.
  LONG rc = registry::ResolveKey(root, &base);
  if (rc != ERROR_SUCCESS) return rc;
  return registry::CreateKeyWithValues(base, path, values);
}

std::vector<std::u16string> SubkeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The call overwrites cch with the name's length, so the full capacity has to be set again on
    // each round. Registry key names have at most 255 characters, which leaves room for the null.
    DWORD cch = 256;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, cch);
  }
  return names;
}

std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[16384];
    DWORD cch = 16384;
    if (RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, cch);
  }
  return names;
}

std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string path(a);
  path += u'\\';
  path += b;
  return path;
}

// ---- Per-root set-up ----

void CreateWindowsDirectories(std::u16string_view path) {
  // Starts at 3 to skip a drive prefix such as "C:\". For "C:\a\b" it creates "C:\a" at i = 4 and
  // "C:\a\b" at i = 6. Results are ignored, since a parent that already exists makes its call
  // fail.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') {
      std::u16string part(path.substr(0, i));
      CreateDirectoryW(part.c_str(), nullptr);
    }
  }
}

bool EnsureSpoolerRoot() {
  static std::mutex lock;
  static std::set<std::string>* prepared = new std::set<std::string>;
  std::string root = SystemRootHostPath();
  if (root.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // Held through the whole set-up, so a second thread waits until the root is ready instead of
  // using it half made.
  std::lock_guard<std::mutex> guard(lock);
  if (prepared->count(root)) return true;
  // The probes below can change the last error even when all goes well; success puts the caller's
  // value back. A failure returns before the root is recorded, so the next call tries again.
  DWORD saved = GetLastError();
  RegKey printers, drivers, monitor, ports;
  if (printers.Create(HKEY_LOCAL_MACHINE, kPrintersKey) != ERROR_SUCCESS ||
      drivers.Create(HKEY_LOCAL_MACHINE, kDriversKey) != ERROR_SUCCESS ||
      monitor.Create(HKEY_LOCAL_MACHINE, Join(kMonitorsKey, kLocalMonitorName)) != ERROR_SUCCESS ||
      ports.Create(HKEY_LOCAL_MACHINE, kLocalPortsKey) != ERROR_SUCCESS) {
    SetLastError(ERROR_CANTWRITE);
    return false;
  }
  std::u16string text;
  if (!ReadString(printers.get(), u"DefaultSpoolDirectory", &text))
    WriteString(printers.get(), u"DefaultSpoolDirectory", kSpoolDirectory);
  if (!ReadString(monitor.get(), u"Driver", &text)) WriteString(monitor.get(), u"Driver", u"localspl.dll");
  RegKey tcp, tcpPorts;
  if (tcp.Create(HKEY_LOCAL_MACHINE, Join(kMonitorsKey, kTcpMonitorName)) != ERROR_SUCCESS ||
      tcpPorts.Create(HKEY_LOCAL_MACHINE, kTcpPortsKey) != ERROR_SUCCESS) {
    SetLastError(ERROR_CANTWRITE);
    return false;
  }
  if (!ReadString(tcp.get(), u"Driver", &text)) WriteString(tcp.get(), u"Driver", u"tcpmon.dll");
  DWORD type = 0;
  // Only the value's presence matters here, so no data is read and an existing port entry is left
  // as it is.
  if (RegQueryValueExW(ports.get(), u"FILE:", nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
    WriteString(ports.get(), u"FILE:", u"");
  CreateWindowsDirectories(kSpoolDirectory);
  CreateWindowsDirectories(kDriverDirectory);
  prepared->insert(root);
  SetLastError(saved);
  return true;
}

// ---- Names and devmodes ----

bool IsValidPrinterName(std::u16string_view name) {
  // A backslash would split the name into nested registry keys in Join, and a comma would cut it
  // short in DefaultPrinterName.
  if (name.empty() || name.size() > 220) return false;
  for (char16_t c : name)
    if (c == u'\\' || c == u',' || c < 0x20) return false;
  return true;
}

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name.size() >= MAX_PATH || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|' || c < 0x20)
      return false;
  return true;
}

std::u16string_view FileNamePart(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  // A path ending in a slash gives an empty name, which IsPlainFileName refuses.
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// The smallest devmode Windows accepts ends with dmFields.
static constexpr size_t kMinDevmodeSize = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);

size_t DevmodeSize(const DEVMODEW* devmode) {
  if (!devmode || devmode->dmSize < kMinDevmodeSize) return 0;
  return size_t(devmode->dmSize) + devmode->dmDriverExtra;
}

// The two sizes are copied out because the blob's bytes carry no alignment promise. They must
// account for the blob exactly: dmSize 220 with 100 driver bytes needs 320 bytes, no more and no
// fewer.
bool IsStoredDevmodeValid(const std::string& blob) {
  if (blob.size() < kMinDevmodeSize) return false;
  WORD size, extra;
  memcpy(&size, blob.data() + offsetof(DEVMODEW, dmSize), 2);
  memcpy(&extra, blob.data() + offsetof(DEVMODEW, dmDriverExtra), 2);
  return size >= kMinDevmodeSize && size_t(size) + extra == blob.size();
}

// ---- Buffer packing ----

static size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// Records grow from the front while strings and blobs are placed downwards from the end. Rounding
// the end down, for example 43 to 40, keeps each item's offset a multiple of 8.
InfoPacker::InfoPacker(LPBYTE buffer, size_t bufferSize, size_t fixedSize)
    : buffer_(buffer), top_(bufferSize & ~size_t(7)), needed_(fixedSize) {}

LPWSTR InfoPacker::String(std::u16string_view text) {
  size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  std::u16string terminated(text);
  return reinterpret_cast<LPWSTR>(Bytes(terminated.c_str(), bytes));
}

LPBYTE InfoPacker::Bytes(const void* data, size_t size) {
  // A record without strings needs only its own bytes; the first item starts 8-byte aligned.
  size_t room = Align8(size);
  // Counted even without a buffer, so a size query and a real fill run the same code. With a fixed
  // part of 20 and an item of 10 bytes, needed becomes 24 + 16 = 40; in a 40-byte buffer the item
  // lands at offset 24, clear of the record.
  needed_ = Align8(needed_) + room;
  if (!buffer_) return nullptr;
  top_ -= room;
  LPBYTE at = buffer_ + top_;
  memcpy(at, data, size);
  return at;
}

// ---- Printer handles ----

namespace {
struct HandleTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<PrinterHandle>> entries;
  uintptr_t next = 0x5A500004;
};
HandleTable& Handles() {
  // Never freed, so handles can still be looked up while static objects are being destroyed.
  static HandleTable* table = new HandleTable;
  return *table;
}
}  // namespace

HANDLE InsertPrinterHandle(std::shared_ptr<PrinterHandle> handle) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value = t.next;
  // Values only move forward, so a closed handle's number is not given to a later one.
  t.next += 4;
  t.entries[value] = std::move(handle);
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<PrinterHandle> ReferencePrinterHandle(HANDLE handle) {
  std::shared_ptr<PrinterHandle> record;
  {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    // The shared pointer keeps the record alive for the caller even if another thread removes the
    // handle right after the lock is released.
    if (it != t.entries.end()) record = it->second;
  }
  if (!record || record->root != SystemRootHostPath()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return record;
}

std::shared_ptr<PrinterHandle> ReferencePrinter(HANDLE handle) {
  std::shared_ptr<PrinterHandle> record = ReferencePrinterHandle(handle);
  // Server handles live in the same table but name no printer, so calls that need one refuse them
  // here.
  if (record && record->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return record;
}

bool RemovePrinterHandle(HANDLE handle) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.entries.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

PrinterRecordLock::PrinterRecordLock() {
  // CreateMutexW sets the last error even on success when the mutex already exists, so the
  // caller's value is kept around the whole acquisition.
  DWORD saved = GetLastError();
  mutex_ = CreateMutexW(nullptr, FALSE, u"ZRKV spooler printer records");
  // A holder that died left the records as its last committed registry transaction did; an
  // abandoned mutex is taken like a released one.
  if (mutex_ && WaitForSingleObject(mutex_, INFINITE) == WAIT_FAILED) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
  SetLastError(saved);
}

PrinterRecordLock::~PrinterRecordLock() {
  // Null means the constructor did not get the mutex, so there is nothing to release. Otherwise
  // the release must run on the thread that took it, as Win32 mutexes belong to a thread.
  if (!mutex_) return;
  DWORD saved = GetLastError();
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
  SetLastError(saved);
}

LONG OpenPrinterKey(std::u16string_view name, RegKey* key, REGSAM access, std::u16string* storedName) {
  if (!IsValidPrinterName(name)) return ERROR_INVALID_PRINTER_NAME;
  if (key->Open(HKEY_LOCAL_MACHINE, Join(kPrintersKey, name), access) != ERROR_SUCCESS)
    return ERROR_INVALID_PRINTER_NAME;
  // Registry lookups ignore case, so the caller's spelling may differ from the stored one; the
  // key's own Name value wins when present.
  if (storedName) *storedName = ReadStringOr(key->get(), u"Name", name);
  return ERROR_SUCCESS;
}

std::u16string DefaultPrinterName() {
  RegKey windows;
  std::u16string device;
  if (windows.Open(HKEY_CURRENT_USER, kWindowsKey) != ERROR_SUCCESS ||
      !ReadString(windows.get(), u"Device", &device))
    return std::u16string();
  // The printer name is the part of Device before the first comma, or the whole text if there is
  // none. It counts only if that printer's key still opens.
  std::u16string name = device.substr(0, device.find(u','));
  RegKey key;
  if (OpenPrinterKey(name, &key) != ERROR_SUCCESS) return std::u16string();
  return ReadStringOr(key.get(), u"Name", name);
}

bool BeginLocalEnum(LPCWSTR pName, size_t fixedSize, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *pcReturned = 0;
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // A fixed size of zero is how the caller reports an information level it does not support.
  if (!fixedSize) {
    SetLastError(ERROR_INVALID_LEVEL);
    return false;
  }
  return true;
}

}  // namespace spooler
}  // namespace zrkv
