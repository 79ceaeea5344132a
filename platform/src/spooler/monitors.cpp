// Language monitors and the chain a job travels through them.
//
// A driver names its language monitor (pMonitorName); the monitor is installed with AddMonitorW
// under Monitors\<name> with the file name of its module. The spooler loads the module by that
// plain file name from the root's driver and system directories only, once per root, and keeps
// it loaded. A module of the second generation exports InitializePrintMonitor2 and is handed a
// MONITORINIT with the spooler's registry functions; one of the first generation exports
// InitializeMonitorEx and fills a MONITOR table. Either way the monitor's OpenPortEx receives a
// copy of the port monitor's table, and every later call of the job goes to the monitor.
#include <cstring>
#include <map>
#include <mutex>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

struct LanguageMonitor {
  HMODULE module = nullptr;
  MONITOR table{};                 // first generation: filled by InitializeMonitorEx
  const MONITOR2* second = nullptr;  // second generation: the monitor's own table
  HANDLE instance = nullptr;         // and the instance handle InitializePrintMonitor2 gave
  HKEY registryRoot = nullptr;
};

}  // namespace spooler
}  // namespace zrkv

namespace {

std::mutex& MonitorsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Loaded monitors by root and folded monitor name; they stay loaded, as the spooler keeps them.
std::map<std::pair<std::string, std::u16string>, LanguageMonitor*>& LoadedMonitors() {
  static auto* monitors = new std::map<std::pair<std::string, std::u16string>, LanguageMonitor*>;
  return *monitors;
}

std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (auto& c : folded) c = FoldUpper(c);
  return folded;
}

// ---- The registry as MONITORREG hands it to a monitor: plain keys of the current root ----

LONG WINAPI MrCreateKey(HANDLE hcKey, LPCWSTR sub, DWORD options, REGSAM sam, PSECURITY_ATTRIBUTES sa,
                        PHANDLE result, PDWORD disposition, HANDLE) {
  if (!result) return ERROR_INVALID_PARAMETER;
  return RegCreateKeyExW(static_cast<HKEY>(hcKey), sub, 0, nullptr, options, sam, sa,
                         reinterpret_cast<PHKEY>(result), disposition);
}
LONG WINAPI MrOpenKey(HANDLE hcKey, LPCWSTR sub, REGSAM sam, PHANDLE result, HANDLE) {
  if (!result) return ERROR_INVALID_PARAMETER;
  return RegOpenKeyExW(static_cast<HKEY>(hcKey), sub, 0, sam, reinterpret_cast<PHKEY>(result));
}
LONG WINAPI MrCloseKey(HANDLE hcKey, HANDLE) { return RegCloseKey(static_cast<HKEY>(hcKey)); }
LONG WINAPI MrDeleteKey(HANDLE hcKey, LPCWSTR sub, HANDLE) {
  return RegDeleteKeyW(static_cast<HKEY>(hcKey), sub);
}
LONG WINAPI MrEnumKey(HANDLE hcKey, DWORD index, LPWSTR name, PDWORD cchName, PFILETIME time, HANDLE) {
  return RegEnumKeyExW(static_cast<HKEY>(hcKey), index, name, cchName, nullptr, nullptr, nullptr, time);
}
LONG WINAPI MrQueryInfoKey(HANDLE hcKey, PDWORD subKeys, PDWORD maxKey, PDWORD values, PDWORD maxValue,
                           PDWORD maxData, PDWORD security, PFILETIME time, HANDLE) {
  return RegQueryInfoKeyW(static_cast<HKEY>(hcKey), nullptr, nullptr, nullptr, subKeys, maxKey,
                          nullptr, values, maxValue, maxData, security, time);
}
LONG WINAPI MrSetValue(HANDLE hcKey, LPCWSTR name, DWORD type, const BYTE* data, DWORD size, HANDLE) {
  return RegSetValueExW(static_cast<HKEY>(hcKey), name, 0, type, data, size);
}
LONG WINAPI MrDeleteValue(HANDLE hcKey, LPCWSTR name, HANDLE) {
  return RegDeleteValueW(static_cast<HKEY>(hcKey), name);
}
LONG WINAPI MrEnumValue(HANDLE hcKey, DWORD index, LPWSTR name, PDWORD cchName, PDWORD type, PBYTE data,
                        PDWORD size, HANDLE) {
  return RegEnumValueW(static_cast<HKEY>(hcKey), index, name, cchName, nullptr, type, data, size);
}
LONG WINAPI MrQueryValue(HANDLE hcKey, LPCWSTR name, PDWORD type, PBYTE data, PDWORD size, HANDLE) {
  return RegQueryValueExW(static_cast<HKEY>(hcKey), name, nullptr, type, data, size);
}

MONITORREG kMonitorReg = {sizeof(MONITORREG), MrCreateKey, MrOpenKey,    MrCloseKey,
                          MrDeleteKey,        MrEnumKey,   MrQueryInfoKey, MrSetValue,
                          MrDeleteValue,      MrEnumValue, MrQueryValue};

// The spooler's token for a monitor instance in MONITORINIT; monitors only pass it back.
HANDLE SpoolerToken() { return reinterpret_cast<HANDLE>(&kMonitorReg); }

// ---- A port monitor's MONITOR table seen through MONITOR2: the instance handle is the table ----

const MONITOR& Below(HANDLE hMonitor) { return *static_cast<const MONITOR*>(hMonitor); }

BOOL WINAPI M2EnumPorts(HANDLE m, LPWSTR name, DWORD level, LPBYTE ports, DWORD cb, LPDWORD needed,
                        LPDWORD returned) {
  return Below(m).pfnEnumPorts(name, level, ports, cb, needed, returned);
}
BOOL WINAPI M2OpenPort(HANDLE m, LPWSTR name, PHANDLE handle) { return Below(m).pfnOpenPort(name, handle); }
BOOL WINAPI M2AddPort(HANDLE m, LPWSTR name, HWND wnd, LPWSTR monitor) {
  return Below(m).pfnAddPort(name, wnd, monitor);
}
BOOL WINAPI M2AddPortEx(HANDLE m, LPWSTR name, DWORD level, LPBYTE buffer, LPWSTR monitor) {
  return Below(m).pfnAddPortEx(name, level, buffer, monitor);
}
BOOL WINAPI M2ConfigurePort(HANDLE m, LPWSTR name, HWND wnd, LPWSTR port) {
  return Below(m).pfnConfigurePort(name, wnd, port);
}
BOOL WINAPI M2DeletePort(HANDLE m, LPWSTR name, HWND wnd, LPWSTR port) {
  return Below(m).pfnDeletePort(name, wnd, port);
}
BOOL WINAPI M2XcvOpenPort(HANDLE m, LPCWSTR object, ACCESS_MASK access, PHANDLE xcv) {
  return Below(m).pfnXcvOpenPort(object, access, xcv);
}

MONITOR2 SecondGeneration(const MONITOR& m) {
  MONITOR2 t{};
  t.cbSize = sizeof(MONITOR2);
  t.pfnEnumPorts = m.pfnEnumPorts ? M2EnumPorts : nullptr;
  t.pfnOpenPort = m.pfnOpenPort ? M2OpenPort : nullptr;
  t.pfnStartDocPort = m.pfnStartDocPort;
  t.pfnWritePort = m.pfnWritePort;
  t.pfnReadPort = m.pfnReadPort;
  t.pfnEndDocPort = m.pfnEndDocPort;
  t.pfnClosePort = m.pfnClosePort;
  t.pfnAddPort = m.pfnAddPort ? M2AddPort : nullptr;
  t.pfnAddPortEx = m.pfnAddPortEx ? M2AddPortEx : nullptr;
  t.pfnConfigurePort = m.pfnConfigurePort ? M2ConfigurePort : nullptr;
  t.pfnDeletePort = m.pfnDeletePort ? M2DeletePort : nullptr;
  t.pfnGetPrinterDataFromPort = m.pfnGetPrinterDataFromPort;
  t.pfnSetPortTimeOuts = m.pfnSetPortTimeOuts;
  t.pfnXcvOpenPort = m.pfnXcvOpenPort ? M2XcvOpenPort : nullptr;
  t.pfnXcvDataPort = m.pfnXcvDataPort;
  t.pfnXcvClosePort = m.pfnXcvClosePort;
  return t;
}

// The calls a job makes must all be there; ReadPort and the rest are optional.
bool IsUsableMonitor(const MONITOR& m) {
  return m.pfnOpenPortEx && m.pfnStartDocPort && m.pfnWritePort && m.pfnEndDocPort && m.pfnClosePort;
}
bool IsUsableMonitor2(const MONITOR2& m) {
  return m.cbSize >= offsetof(MONITOR2, pfnShutdown) && m.pfnOpenPortEx && m.pfnStartDocPort &&
         m.pfnWritePort && m.pfnEndDocPort && m.pfnClosePort;
}

// Loads and initialises the monitor installed under Monitors\<name>; null with the last error.
LanguageMonitor* LoadLanguageMonitor(const std::u16string& name) {
  std::u16string keyPath = Join(kMonitorsKey, name);
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PRINT_MONITOR);
    return nullptr;
  }
  std::u16string dll = ReadStringOr(key.get(), u"Driver");
  // The registry is outside input: the module must still be a plain file name.
  if (!IsPlainFileName(dll)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!module) return nullptr;
  auto monitor = std::make_unique<LanguageMonitor>();
  monitor->module = module;
  auto init2 = reinterpret_cast<PFN_INITIALIZEPRINTMONITOR2>(
      reinterpret_cast<void*>(GetProcAddress(module, "InitializePrintMonitor2")));
  auto init = reinterpret_cast<PFN_INITIALIZEMONITOREX>(
      reinterpret_cast<void*>(GetProcAddress(module, "InitializeMonitorEx")));
  if (init2) {
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &root) != ERROR_SUCCESS) {
      FreeLibrary(module);
      SetLastError(ERROR_UNKNOWN_PRINT_MONITOR);
      return nullptr;
    }
    MONITORINIT init{sizeof(MONITORINIT), SpoolerToken(), root, &kMonitorReg, TRUE, nullptr};
    HANDLE instance = nullptr;
    const MONITOR2* table = init2(&init, &instance);
    if (!table || !IsUsableMonitor2(*table)) {
      RegCloseKey(root);
      FreeLibrary(module);
      SetLastError(ERROR_INVALID_PRINT_MONITOR);
      return nullptr;
    }
    monitor->second = table;
    monitor->instance = instance;
    monitor->registryRoot = root;
  } else if (init) {
    std::u16string registerRoot = keyPath;
    if (!init(registerRoot.data(), &monitor->table) || !IsUsableMonitor(monitor->table)) {
      FreeLibrary(module);
      SetLastError(ERROR_INVALID_PRINT_MONITOR);
      return nullptr;
    }
  } else {
    FreeLibrary(module);
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return nullptr;
  }
  return monitor.release();
}

// How deep the current thread is inside calls into a monitor.
thread_local int t_monitorCalls = 0;

struct MonitorCall {
  MonitorCall() { ++t_monitorCalls; }
  ~MonitorCall() { --t_monitorCalls; }
};

// One job at a time per port of a root: a second printer on the same port waits its turn (or,
// when it must not wait, gets nothing).
std::shared_ptr<void> LockPort(std::u16string_view port, bool wait) {
  static std::mutex* guard = new std::mutex;
  static auto* locks = new std::map<std::pair<std::string, std::u16string>, std::weak_ptr<std::mutex>>;
  std::shared_ptr<std::mutex> lock;
  {
    std::lock_guard<std::mutex> g(*guard);
    auto& slot = (*locks)[{SystemRootHostPath(), Fold(port)}];
    lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<std::mutex>();
      slot = lock;
    }
  }
  if (!wait && !lock->try_lock()) return nullptr;
  if (wait) lock->lock();
  return std::shared_ptr<void>(lock.get(), [lock](void*) { lock->unlock(); });
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

const MONITOR* LanguageMonitorTable(std::u16string_view driverName, bool* failed,
                                    const MONITOR2** second, HANDLE* instance) {
  *failed = false;
  *second = nullptr;
  *instance = nullptr;
  DriverRecord driver;
  if (driverName.empty() || !LoadDriver(driverName, &driver) || driver.monitorName.empty()) return nullptr;
  // The port monitors are built in; naming one as the language monitor adds nothing.
  if (EqualNoCase(driver.monitorName, kLocalMonitorName) || EqualNoCase(driver.monitorName, kTcpMonitorName))
    return nullptr;
  // A driver may name a monitor that was never installed; Windows then prints without it.
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, Join(kMonitorsKey, driver.monitorName)) != ERROR_SUCCESS) return nullptr;
  std::lock_guard<std::mutex> guard(MonitorsLock());
  auto slot = std::make_pair(SystemRootHostPath(), Fold(driver.monitorName));
  auto it = LoadedMonitors().find(slot);
  LanguageMonitor* monitor = it != LoadedMonitors().end() ? it->second : nullptr;
  if (!monitor) {
    monitor = LoadLanguageMonitor(driver.monitorName);
    if (!monitor) {
      *failed = true;
      return nullptr;
    }
    LoadedMonitors()[slot] = monitor;
  }
  if (monitor->second) {
    *second = monitor->second;
    *instance = monitor->instance;
    return nullptr;
  }
  return &monitor->table;
}

bool PortChain::InMonitorCall() { return t_monitorCalls > 0; }

bool PortChain::Open(std::u16string_view printer, std::u16string_view port, bool wait) {
  Close();
  printer_ = printer;
  port_ = port;
  PortMonitor below;
  if (!FindPortMonitor(port, &below)) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return false;
  }
  RegKey key;
  std::u16string driver;
  if (OpenPrinterKey(printer, &key) == ERROR_SUCCESS) driver = ReadStringOr(key.get(), u"Printer Driver");
  key.Close();
  bool failed = false;
  const MONITOR2* second = nullptr;
  HANDLE instance = nullptr;
  const MONITOR* top = LanguageMonitorTable(driver, &failed, &second, &instance);
  if (failed) return false;
  below_ = *below.table;
  below2_ = SecondGeneration(below_);
  portLock_ = LockPort(port, wait);
  if (!portLock_) {
    SetLastError(ERROR_BUSY);
    return false;
  }
  HANDLE handle = nullptr;
  BOOL ok;
  MonitorCall call;
  if (second) {
    ok = second->pfnOpenPortEx(instance, const_cast<MONITOR*>(below.table), port_.data(), printer_.data(),
                               &handle, &below2_);
    if (ok) calls_ = Calls::Of(*second);
  } else if (top) {
    ok = top->pfnOpenPortEx(port_.data(), printer_.data(), &handle, &below_);
    if (ok) calls_ = Calls::Of(*top);
  } else {
    ok = below_.pfnOpenPort(port_.data(), &handle);
    if (ok) calls_ = Calls::Of(below_);
  }
  if (!ok) {
    DWORD error = GetLastError();
    portLock_.reset();
    SetLastError(error ? error : ERROR_INVALID_PRINT_MONITOR);
    return false;
  }
  languageMonitor_ = second || top;
  open_ = true;
  handle_ = handle;
  return true;
}

BOOL PortChain::StartDoc(DWORD jobId, DWORD level, LPBYTE docInfo) {
  if (!open_) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  MonitorCall call;
  return calls_.startDoc(handle_, printer_.data(), jobId, level, docInfo);
}

BOOL PortChain::Write(LPBYTE buffer, DWORD size, LPDWORD written) {
  if (!open_) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  MonitorCall call;
  return calls_.write(handle_, buffer, size, written);
}

BOOL PortChain::Read(LPBYTE buffer, DWORD size, LPDWORD read) {
  if (!open_ || !calls_.read) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
  MonitorCall call;
  return calls_.read(handle_, buffer, size, read);
}

BOOL PortChain::EndDoc() {
  if (!open_) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  MonitorCall call;
  return calls_.endDoc(handle_);
}

BOOL PortChain::GetPrinterDataFromPort(DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize,
                                       LPWSTR out, DWORD outSize, LPDWORD returned) {
  if (!open_ || !calls_.getData) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
  MonitorCall call;
  return calls_.getData(handle_, controlId, valueName, in, inSize, out, outSize, returned);
}

void PortChain::Close() {
  if (open_) {
    MonitorCall call;
    calls_.close(handle_);
  }
  open_ = false;
  languageMonitor_ = false;
  handle_ = nullptr;
  portLock_.reset();
}

}  // namespace spooler
}  // namespace zrkv
