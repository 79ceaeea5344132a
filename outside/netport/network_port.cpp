// ZRNCWNXT.DLL: tells the language monitor whether a printer sits on a network port it serves
// over SNMP, and at which address.
//
// A printer qualifies when its port is a Standard TCP/IP port whose key has SNMP status turned
// on ("SNMP Enabled" non-zero, as Windows records it) and a host name. Every other port (a file,
// a local port, a TCP/IP port without SNMP) is not a network port here, so that its jobs keep
// their status over the port itself.
#include <windows.h>
#include <winspool.h>

#include <zrkv_snmp_client.h>

#include <cstring>

namespace {

constexpr char kPortsKey[] = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
constexpr DWORD kNameBytes = 260;

// The port of a printer, without a trailing ':'; false when there is none that fits.
bool PrinterPort(const char* printerName, char* port, DWORD size) {
  if (!printerName || !printerName[0]) return false;
  HANDLE printer = nullptr;
  if (!OpenPrinterA(const_cast<LPSTR>(printerName), &printer, nullptr)) return false;
  DWORD needed = 0;
  GetPrinterA(printer, 2, nullptr, 0, &needed);
  bool found = false;
  if (needed) {
    auto* info = static_cast<PRINTER_INFO_2A*>(LocalAlloc(LPTR, needed));
    if (info && GetPrinterA(printer, 2, reinterpret_cast<LPBYTE>(info), needed, &needed) && info->pPortName) {
      size_t n = strnlen(info->pPortName, size);
      if (n && n < size) {
        std::memcpy(port, info->pPortName, n + 1);
        if (port[n - 1] == ':') port[n - 1] = '\0';
        found = port[0] != '\0';
      }
    }
    if (info) LocalFree(info);
  }
  ClosePrinter(printer);
  return found;
}

// The host name of a printer's SNMP-enabled TCP/IP port.
bool SnmpHost(const char* printerName, char* host, DWORD size) {
  char port[kNameBytes] = {};
  if (!PrinterPort(printerName, port, sizeof port)) return false;
  char path[sizeof kPortsKey + kNameBytes] = {};
  std::memcpy(path, kPortsKey, sizeof kPortsKey - 1);
  std::memcpy(path + sizeof kPortsKey - 1, port, strlen(port) + 1);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD enabled = 0, type = 0, length = sizeof enabled;
  bool ok = RegQueryValueExA(key, "SNMP Enabled", nullptr, &type, reinterpret_cast<LPBYTE>(&enabled), &length) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && length == sizeof enabled && enabled != 0;
  char name[kNameBytes] = {};
  length = sizeof name - 1;
  ok = ok && RegQueryValueExA(key, "HostName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &length) ==
                 ERROR_SUCCESS &&
       type == REG_SZ && name[0];
  RegCloseKey(key);
  if (!ok) return false;
  size_t n = strnlen(name, sizeof name);
  if (n >= size) return false;
  std::memcpy(host, name, n + 1);
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int WINAPI IsValidPort(const char* printerName) {
  char host[kNameBytes];
  return SnmpHost(printerName, host, sizeof host) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int WINAPI GetIPAddress(const char* printerName, char* buffer,
                                                                          int size) {
  if (!buffer || size <= 0) return 0;
  char host[kNameBytes];
  if (!SnmpHost(printerName, host, sizeof host) || strlen(host) >= size_t(size)) return 0;
  std::memcpy(buffer, host, strlen(host) + 1);
  return 1;
}
