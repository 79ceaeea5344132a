// Ports and port monitors. The built-in "Local Port" monitor serves file ports: "FILE:" writes
// each job to the output file its document names, "NUL:" discards it, and a port whose name is a
// full Windows path ("C:\Output\printer.prn") writes each job to that file in the root, replacing
// what the previous job left. The built-in "Standard TCP/IP Port" monitor (tcp_port.cpp) serves
// raw network ports. The spooler reaches a monitor only through its MONITOR table, on which a
// language monitor is stacked (monitors.cpp).
#include <cstring>
#include <mutex>
#include <set>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

// One open of a local port; the address of this object is the HANDLE callers hold. A document on
// "NUL:" has no file, so file stays INVALID_HANDLE_VALUE there just as on an idle port, and
// inDocument is what tells the two apart.
struct LocalPort {
  std::u16string name;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool inDocument = false;
};

// Guards the set in OpenPorts, not the fields of a port, so the calls on one handle must follow
// one another. The mutex is allocated and not destroyed, so it can still be used while the process
// runs its static destructors.
std::mutex& PortLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<LocalPort*>& OpenPorts() {
  static auto* ports = new std::set<LocalPort*>;
  return *ports;
}

// Looks the handle up by its pointer value and lets it be used as a LocalPort only once it is
// found in the set. A handle already closed therefore gives ERROR_INVALID_HANDLE instead of a read
// of freed memory.
LocalPort* ReferencePort(HANDLE hPort) {
  std::lock_guard<std::mutex> guard(PortLock());
  auto* port = static_cast<LocalPort*>(hPort);
  if (!OpenPorts().count(port)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return port;
}

// A port is registered when a value of that name exists under kLocalPortsKey; case is ignored, so
// "file:" finds "FILE:". The registry's own spelling goes to stored, which may be null and is left
// alone when nothing matches.
bool IsRegisteredLocalPort(std::u16string_view name, std::u16string* stored) {
  RegKey ports;
  if (ports.Open(HKEY_LOCAL_MACHINE, kLocalPortsKey) != ERROR_SUCCESS) return false;
  for (const auto& n : ValueNames(ports.get()))
    if (EqualNoCase(n, name)) {
      if (stored) *stored = n;
      return true;
    }
  return false;
}

BOOL WINAPI LocalEnumPorts(LPWSTR, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                           LPDWORD pcReturned) {
  return EnumPortsW(nullptr, Level, pPorts, cbBuf, pcbNeeded, pcReturned);
}

// Opens no file yet: for "FILE:" the target is known only when a document starts. The port keeps
// the registered spelling of its name rather than the caller's.
BOOL WINAPI LocalOpenPort(LPWSTR pName, PHANDLE pHandle) {
  if (!pName || !pHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string stored;
  if (!IsRegisteredLocalPort(WideView(pName), &stored)) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  auto* port = new LocalPort;
  port->name = stored;
  std::lock_guard<std::mutex> guard(PortLock());
  OpenPorts().insert(port);
  *pHandle = port;
  return TRUE;
}

// Picks where the document goes and opens it. Each failure returns before inDocument is set, so
// the port stays idle and another start can be tried; a second start during a document gives
// ERROR_BUSY.
BOOL WINAPI LocalStartDocPort(HANDLE hPort, LPWSTR, DWORD, DWORD Level, LPBYTE pDocInfo) {
  LocalPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  if (port->inDocument) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  // Stays empty for "NUL:" alone, and an empty target means that no file is opened. For
  // "C:\Output\printer.prn" it is the port name itself.
  std::u16string target;
  if (EqualNoCase(port->name, u"FILE:")) {
    // DOC_INFO_1W and DOC_INFO_2W begin alike; the output file is the document's.
    auto* doc = reinterpret_cast<DOC_INFO_1W*>(pDocInfo);
    if ((Level != 1 && Level != 2) || !doc || !doc->pOutputFile || !*doc->pOutputFile) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    target = WideView(doc->pOutputFile);
  } else if (!EqualNoCase(port->name, u"NUL:")) {
    target = port->name;
  }
  if (!target.empty()) {
    // The share mode of 0 keeps others from opening the file until the document ends. On failure
    // the error CreateFileW set is left for the caller.
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    port->file = file;
  }
  port->inDocument = true;
  return TRUE;
}

BOOL WINAPI LocalWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  LocalPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  if (!pcbWritten || (!pBuffer && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbWritten = 0;
  if (!port->inDocument) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Within a document, no file means "NUL:". All bytes are reported as written, so a write of 4096
  // returns 4096 and a caller that loops until everything is taken comes to an end.
  if (port->file == INVALID_HANDLE_VALUE) {
    *pcbWritten = cbBuf;
    return TRUE;
  }
  return WriteFile(port->file, pBuffer, cbBuf, pcbWritten, nullptr);
}

// A file has nothing to say back.
BOOL WINAPI LocalReadPort(HANDLE hPort, LPBYTE, DWORD, LPDWORD pcbRead) {
  if (!ReferencePort(hPort)) return FALSE;
  if (!pcbRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbRead = 0;
  return TRUE;
}

// Also succeeds when no document is open. Resetting file after closing it keeps LocalClosePort
// from closing the same handle again.
BOOL WINAPI LocalEndDocPort(HANDLE hPort) {
  LocalPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  if (port->file != INVALID_HANDLE_VALUE) CloseHandle(port->file);
  port->file = INVALID_HANDLE_VALUE;
  port->inDocument = false;
  return TRUE;
}

BOOL WINAPI LocalClosePort(HANDLE hPort) {
  LocalPort* port = ReferencePort(hPort);
  if (!port) return FALSE;
  {
    // The port leaves the set before it is deleted, so a later call with this handle fails in
    // ReferencePort.
    std::lock_guard<std::mutex> guard(PortLock());
    OpenPorts().erase(port);
  }
  // Closes the file of a document that was started but never ended.
  if (port->file != INVALID_HANDLE_VALUE) CloseHandle(port->file);
  delete port;
  return TRUE;
}

BOOL WINAPI LocalAddPortEx(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName) {
  return AddPortExW(pName, Level, lpBuffer, lpMonitorName);
}

// The timeouts are ignored, as files have no use for them; only the handle is checked.
BOOL WINAPI LocalSetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS, DWORD) {
  return ReferencePort(hPort) != nullptr;
}

BOOL WINAPI LocalDeletePort(LPWSTR pName, HWND hWnd, LPWSTR pPortName) {
  return DeletePortW(pName, hWnd, pPortName);
}

// Filled by position, so the order must match the members of MONITOR. The third entry,
// pfnOpenPortEx, is null because this monitor sits at the bottom of a chain and PortChain::Open
// calls pfnOpenPort on it. SecondGeneration carries the null entries over as null.
constexpr MONITOR kLocalMonitor = {
    LocalEnumPorts,   LocalOpenPort,  nullptr,        LocalStartDocPort, LocalWritePort,
    LocalReadPort,    LocalEndDocPort, LocalClosePort, nullptr,          LocalAddPortEx,
    nullptr,          LocalDeletePort, nullptr,        LocalSetPortTimeOuts, nullptr,
    nullptr,          nullptr,
};

struct PortEntry {
  std::u16string name, monitor, description;
  DWORD type;
};

// Local ports come first, then TCP ports. If the local key cannot be opened, the list simply holds
// the TCP ports.
std::vector<PortEntry> AllPorts() {
  std::vector<PortEntry> ports;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kLocalPortsKey) == ERROR_SUCCESS)
    for (auto& n : ValueNames(key.get()))
      ports.push_back({n, kLocalMonitorName, u"Local Port", PORT_TYPE_WRITE});
  for (auto& n : TcpPortNames())
    ports.push_back({n, kTcpMonitorName, u"Standard TCP/IP Port", PORT_TYPE_WRITE | PORT_TYPE_READ});
  return ports;
}

struct MonitorEntry {
  std::u16string name, dll;
};

// Reads the list from the subkeys of Monitors. A subkey that cannot be opened is left out, and a
// missing Monitors key gives an empty list.
std::vector<MonitorEntry> AllMonitors() {
  std::vector<MonitorEntry> monitors;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kMonitorsKey) != ERROR_SUCCESS) return monitors;
  for (auto& n : SubkeyNames(key.get())) {
    RegKey m;
    if (m.Open(key.get(), n) != ERROR_SUCCESS) continue;
    monitors.push_back({n, ReadStringOr(m.get(), u"Driver")});
  }
  return monitors;
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

const MONITOR* LocalMonitorTable() { return &kLocalMonitor; }

bool IsValidLocalPortName(std::u16string_view name) {
  if (EqualNoCase(name, u"FILE:") || EqualNoCase(name, u"NUL:")) return true;
  // Asks for a drive path with something after the root: "C:\" has three characters and is
  // refused, "C:\a" passes this test. MapWindowsPath below must then accept the path too.
  if (name.size() < 4 || name.size() >= MAX_PATH || name[1] != u':' || name[2] != u'\\') return false;
  // A printer's Port value lists its ports separated by commas, and DeletePortW splits it there,
  // so a comma within a name would break that list.
  if (name.find(u',') != std::u16string_view::npos) return false;
  std::string host;
  return MapWindowsPath(name, &host);
}

// Asks the local monitor first, then TCP. On false, monitor is left unchanged.
bool FindPortMonitor(std::u16string_view portName, PortMonitor* monitor) {
  if (IsRegisteredLocalPort(portName, nullptr)) {
    monitor->name = kLocalMonitorName;
    monitor->table = &kLocalMonitor;
    return true;
  }
  if (IsRegisteredTcpPort(portName, nullptr)) {
    monitor->name = kTcpMonitorName;
    monitor->table = TcpMonitorTable();
    return true;
  }
  return false;
}

}  // namespace spooler
}  // namespace zrkv

ZRKV_BEGIN_API

BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned) {
  // Any level other than 1 and 2 gives a record size of 0, which BeginLocalEnum receives before
  // the list is built.
  size_t fixed = Level == 1 ? sizeof(PORT_INFO_1W) : Level == 2 ? sizeof(PORT_INFO_2W) : 0;
  if (!BeginLocalEnum(pName, fixed, pcbNeeded, pcReturned)) return FALSE;
  if (!EnsureSpoolerRoot()) return FALSE;
  std::vector<PortEntry> ports = AllPorts();
  // The size passed covers the fixed records alone, for example 3 * sizeof(PORT_INFO_2W) for three
  // ports at level 2; strings are added through the packer.
  BOOL ok = PackInfo(pPort, cbBuf, pcbNeeded, fixed * ports.size(), [&](InfoPacker& pk, LPBYTE out) {
    for (size_t i = 0; i < ports.size(); ++i) {
      if (Level == 1) {
        reinterpret_cast<PORT_INFO_1W*>(out)[i].pName = pk.String(ports[i].name);
        continue;
      }
      auto& r = reinterpret_cast<PORT_INFO_2W*>(out)[i];
      r.pPortName = pk.String(ports[i].name);
      r.pMonitorName = pk.String(ports[i].monitor);
      r.pDescription = pk.String(ports[i].description);
      r.fPortType = ports[i].type;
      r.Reserved = 0;
    }
  });
  if (ok) *pcReturned = DWORD(ports.size());
  return ok;
}

BOOL WINAPI AddPortExW(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto* info = reinterpret_cast<PORT_INFO_1W*>(lpBuffer);
  if (!info || !info->pName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool tcp = EqualNoCase(WideView(lpMonitorName), kTcpMonitorName);
  if (!tcp && !EqualNoCase(WideView(lpMonitorName), kLocalMonitorName)) {
    SetLastError(ERROR_UNKNOWN_PRINT_MONITOR);
    return FALSE;
  }
  if (!EnsureSpoolerRoot()) return FALSE;
  std::u16string_view name = WideView(info->pName);
  std::string host;
  DWORD number = 0;
  // Each monitor has its own naming rule. The host and number parsed here serve only as a check,
  // since AddTcpPort is given the name again.
  if (tcp ? !ParseTcpPortName(name, &host, &number) : !IsValidLocalPortName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One name, one port, whichever monitor has it.
  PortMonitor existing;
  if (FindPortMonitor(name, &existing)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  LONG rc;
  if (tcp) {
    rc = AddTcpPort(name);
  } else {
    // The port is the name of the value and its data is empty, which is why IsRegisteredLocalPort
    // looks only at value names.
    RegKey ports;
    rc = ports.Create(HKEY_LOCAL_MACHINE, kLocalPortsKey);
    if (rc == ERROR_SUCCESS) rc = WriteString(ports.get(), std::u16string(name).c_str(), u"");
  }
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  // With an empty printer name, NotifyPrinterChange reaches waits on the server and skips those on
  // a single printer.
  NotifyPrinterChange(u"", PRINTER_CHANGE_ADD_PORT);
  return TRUE;
}

// Deletes a port that no printer uses. "FILE:" is the local monitor's own and stays.
BOOL WINAPI DeletePortW(LPWSTR pName, HWND, LPWSTR pPortName) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (!pPortName || !*pPortName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!EnsureSpoolerRoot()) return FALSE;
  std::u16string_view name = WideView(pPortName);
  PortMonitor monitor;
  if (!FindPortMonitor(name, &monitor) || EqualNoCase(name, u"FILE:")) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  // Looks through the port list of each printer that can be opened and refuses with ERROR_BUSY if
  // one names this port.
  RegKey printers;
  if (printers.Open(HKEY_LOCAL_MACHINE, kPrintersKey) == ERROR_SUCCESS)
    for (const auto& printer : SubkeyNames(printers.get())) {
      RegKey p;
      if (p.Open(printers.get(), printer) != ERROR_SUCCESS) continue;
      std::u16string ports = ReadStringOr(p.get(), u"Port");
      size_t start = 0;
      // For "A:, B:" (size 6) the first piece is "A:" and start becomes 3; the second is " B:",
      // trimmed to "B:", and start becomes 7, which ends the loop. An empty value yields one empty
      // piece, which cannot match because the name is not empty.
      while (start <= ports.size()) {
        size_t end = ports.find(u',', start);
        if (end == std::u16string::npos) end = ports.size();
        std::u16string_view one = std::u16string_view(ports).substr(start, end - start);
        while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
        if (EqualNoCase(one, name)) {
          SetLastError(ERROR_BUSY);
          return FALSE;
        }
        start = end + 1;
      }
    }
  LONG rc;
  std::u16string stored;
  // The table's address tells which monitor owns the port. The second lookup fetches the
  // registered spelling, as the caller's may differ in case.
  if (monitor.table == TcpMonitorTable()) {
    IsRegisteredTcpPort(name, &stored);
    rc = DeleteTcpPort(stored);
  } else {
    IsRegisteredLocalPort(name, &stored);
    RegKey ports;
    rc = ports.Open(HKEY_LOCAL_MACHINE, kLocalPortsKey, KEY_ALL_ACCESS);
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(ports.get(), stored.c_str());
  }
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  NotifyPrinterChange(u"", PRINTER_CHANGE_DELETE_PORT);
  return TRUE;
}

BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
  size_t fixed = Level == 1 ? sizeof(MONITOR_INFO_1W) : Level == 2 ? sizeof(MONITOR_INFO_2W) : 0;
  if (!BeginLocalEnum(pName, fixed, pcbNeeded, pcReturned)) return FALSE;
  if (!EnsureSpoolerRoot()) return FALSE;
  std::vector<MonitorEntry> monitors = AllMonitors();
  // Works as in EnumPortsW: the count is returned only when packing succeeds. Each level 2 record
  // carries the same environment, kEnvironment.
  BOOL ok = PackInfo(pMonitor, cbBuf, pcbNeeded, fixed * monitors.size(), [&](InfoPacker& pk, LPBYTE out) {
    for (size_t i = 0; i < monitors.size(); ++i) {
      if (Level == 1) {
        reinterpret_cast<MONITOR_INFO_1W*>(out)[i].pName = pk.String(monitors[i].name);
        continue;
      }
      auto& r = reinterpret_cast<MONITOR_INFO_2W*>(out)[i];
      r.pName = pk.String(monitors[i].name);
      r.pEnvironment = pk.String(kEnvironment);
      r.pDLLName = pk.String(monitors[i].dll);
    }
  });
  if (ok) *pcReturned = DWORD(monitors.size());
  return ok;
}

// Registers a monitor by name and module file name. The module is a plain file name, resolved
// only in the root's system directory when the monitor is loaded.
BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto* info = reinterpret_cast<MONITOR_INFO_2W*>(pMonitors);
  if (!info || !info->pName || !info->pDLLName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsDriverEnvironment(info->pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  std::u16string_view name = WideView(info->pName);
  // The monitor's name becomes a subkey in the path built by Join, so it is held to the same rule
  // as the module's file name.
  if (!IsPlainFileName(name) || !IsPlainFileName(WideView(info->pDLLName))) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (!EnsureSpoolerRoot()) return FALSE;
  RegKey existing;
  if (existing.Open(HKEY_LOCAL_MACHINE, Join(kMonitorsKey, name)) == ERROR_SUCCESS) {
    SetLastError(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
    return FALSE;
  }
  RegKey key;
  // Only the registry entry is made here. LoadLanguageMonitor reads the Driver value when a job
  // first needs the monitor, so a module that is missing or lacks the needed exports fails then,
  // not now.
  LONG rc = key.Create(HKEY_LOCAL_MACHINE, Join(kMonitorsKey, name));
  if (rc == ERROR_SUCCESS) rc = WriteString(key.get(), u"Driver", WideView(info->pDLLName));
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

ZRKV_END_API
