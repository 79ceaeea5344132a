// A small language monitor for the spooler tests, built twice: ZRTESTLM.DLL exports
// InitializeMonitorEx (the first generation), ZRTESTL2.DLL InitializePrintMonitor2 (with
// ZRTEST_SECOND_GENERATION). It opens the port monitor's port below it, writes a one-line header
// before the first data of every job ("<ZRTESTLM job N>\n"), forwards the data, reads what the
// printer answers after the first write and publishes it the way a status monitor does: the
// answer as the job's status text and, when the answer says "TONER LOW", the printer status
// PRINTER_STATUS_TONER_LOW. It answers "Installed Memory" from the port with 128 MB.
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The port monitor below, as either generation's table hands it over.
struct Below {
  BOOL(WINAPI* startDoc)(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) = nullptr;
  BOOL(WINAPI* write)(HANDLE, LPBYTE, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* read)(HANDLE, LPBYTE, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* endDoc)(HANDLE) = nullptr;
  BOOL(WINAPI* close)(HANDLE) = nullptr;
  BOOL(WINAPI* setTimeouts)(HANDLE, LPCOMMTIMEOUTS, DWORD) = nullptr;
};

struct Port {
  Below below;
  HANDLE handle = nullptr;
  std::string printer;
  DWORD jobId = 0;
  bool firstWrite = false;
};

std::mutex g_lock;

std::string Narrow(LPCWSTR text) {
  char buffer[512] = {};
  if (text) WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
  return buffer;
}

bool WriteAll(Port& p, const char* data, DWORD size) {
  DWORD done = 0;
  for (int idle = 0; done < size && idle < 5000;) {
    DWORD n = 0;
    if (!p.below.write(p.handle, LPBYTE(data + done), size - done, &n)) return false;
    done += n;
    if (n == 0) {
      ++idle;
      Sleep(1);
    }
  }
  return done == size;
}

// Tells the spooler what the printer said, through the 8-bit calls a monitor uses.
void Publish(Port& p, const std::string& reply) {
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterA(p.printer.data(), &printer, &defaults)) return;
  if (reply.find("TONER LOW") != std::string::npos)
    SetPrinterA(printer, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(PRINTER_STATUS_TONER_LOW)),
                PRINTER_CONTROL_SET_STATUS);
  DWORD needed = 0;
  GetJobA(printer, p.jobId, 1, nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  if (needed && GetJobA(printer, p.jobId, 1, LPBYTE(buffer.data()), needed, &needed)) {
    auto* info = reinterpret_cast<JOB_INFO_1A*>(buffer.data());
    std::string status = reply;
    while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
    info->pStatus = status.data();
    info->Priority = 0;
    SetJobA(printer, p.jobId, 1, LPBYTE(info), 0);
  }
  ClosePrinter(printer);
}

BOOL WINAPI LmStartDocPort(HANDLE h, LPWSTR printer, DWORD jobId, DWORD level, LPBYTE doc) {
  auto* p = static_cast<Port*>(h);
  if (!p || !printer || !doc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!p->below.startDoc(p->handle, printer, jobId, level, doc)) return FALSE;
  if (p->below.setTimeouts) {
    COMMTIMEOUTS timeouts{500, 0, 1000, 0, 5000};
    p->below.setTimeouts(p->handle, &timeouts, 0);
  }
  p->printer = Narrow(printer);
  p->jobId = jobId;
  p->firstWrite = true;
  return TRUE;
}

BOOL WINAPI LmWritePort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD written) {
  auto* p = static_cast<Port*>(h);
  if (!p || !buffer || !written) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *written = 0;
  if (p->firstWrite) {
    char header[64];
    int n = snprintf(header, sizeof header, "<ZRTESTLM job %u>\n", unsigned(p->jobId));
    if (!WriteAll(*p, header, DWORD(n))) return FALSE;
  }
  BOOL ok = p->below.write(p->handle, buffer, size, written);
  if (ok && p->firstWrite && p->below.read) {
    p->firstWrite = false;
    char reply[256] = {};
    DWORD got = 0;
    std::lock_guard<std::mutex> guard(g_lock);
    if (p->below.read(p->handle, LPBYTE(reply), sizeof reply - 1, &got) && got) Publish(*p, std::string(reply, got));
  }
  p->firstWrite = false;
  return ok;
}

BOOL WINAPI LmReadPort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
  auto* p = static_cast<Port*>(h);
  if (!p || !buffer || !size || !read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = 0;
  if (!p->below.read) return TRUE;
  std::lock_guard<std::mutex> guard(g_lock);
  return p->below.read(p->handle, buffer, size, read);
}

BOOL WINAPI LmEndDocPort(HANDLE h) {
  auto* p = static_cast<Port*>(h);
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL ok = p->below.endDoc(p->handle);
  HANDLE printer = nullptr;
  if (OpenPrinterA(p->printer.data(), &printer, nullptr)) {
    SetJobA(printer, p->jobId, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
    ClosePrinter(printer);
  }
  return ok;
}

BOOL WINAPI LmClosePort(HANDLE h) {
  auto* p = static_cast<Port*>(h);
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  p->below.close(p->handle);
  delete p;
  return TRUE;
}

// Answers that do not fit are told by their size in *returned, each value in one of the ways
// monitors use: failing with ERROR_INSUFFICIENT_BUFFER, failing with ERROR_MORE_DATA, or
// succeeding without writing anything.
BOOL WINAPI LmGetPrinterDataFromPort(HANDLE h, DWORD control, LPWSTR name, LPWSTR, DWORD, LPWSTR out,
                                     DWORD outSize, LPDWORD returned) {
  static const DWORD memory = 128u << 20;
  static const char model[] = "ZRTEST model 35 with a long name";
  static const char serial[] = "SN-0042";
  struct Answer {
    const char* name;
    const void* bytes;
    DWORD size;
    DWORD shortError;  // 0: succeeds with the size
  };
  static const Answer answers[] = {
      {"Installed Memory", &memory, sizeof memory, ERROR_INSUFFICIENT_BUFFER},
      {"ZRTEST Model", model, sizeof model, 0},
      {"ZRTEST Serial", serial, sizeof serial, ERROR_MORE_DATA},
  };
  if (!h || control != 0 || !name || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string wanted = Narrow(name);
  for (const Answer& a : answers) {
    if (wanted != a.name) continue;
    *returned = a.size;
    if (!out || outSize < a.size) {
      if (!a.shortError) return TRUE;
      SetLastError(a.shortError);
      return FALSE;
    }
    memcpy(out, a.bytes, a.size);
    return TRUE;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

// A monitor reads its settings from the printer data when a port opens; a value that is not
// there must come back as missing, not be asked of this very monitor again.
void ReadSettings(LPWSTR printerName) {
  HANDLE printer = nullptr;
  if (!printerName || !OpenPrinterW(printerName, &printer, nullptr)) return;
  DWORD type = 0, needed = 0;
  BYTE value[16];
  GetPrinterDataW(printer, const_cast<LPWSTR>(u"ZRTEST Interval"), &type, value, sizeof value, &needed);
  ClosePrinter(printer);
}

template <class Table>
Port* NewPort(const Table& t) {
  if (!t.pfnOpenPort || !t.pfnStartDocPort || !t.pfnWritePort || !t.pfnEndDocPort || !t.pfnClosePort) {
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return nullptr;
  }
  auto* p = new Port;
  p->below = {t.pfnStartDocPort, t.pfnWritePort, t.pfnReadPort, t.pfnEndDocPort, t.pfnClosePort,
              t.pfnSetPortTimeOuts};
  return p;
}

#ifndef ZRTEST_SECOND_GENERATION

BOOL WINAPI LmOpenPortEx(LPWSTR port, LPWSTR printer, PHANDLE handle, MONITOR* below) {
  if (!port || !handle || !below) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ReadSettings(printer);
  Port* p = NewPort(*below);
  if (!p) return FALSE;
  if (!below->pfnOpenPort(port, &p->handle)) {
    delete p;
    return FALSE;
  }
  *handle = p;
  return TRUE;
}

#else

HANDLE g_spooler;
HKEYMONITOR g_root;
PMONITORREG g_registry;

BOOL WINAPI LmOpenPortEx2(HANDLE, HANDLE belowMonitor, LPWSTR port, LPWSTR printer, PHANDLE handle,
                          MONITOR2* below) {
  if (!port || !handle || !below) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ReadSettings(printer);
  Port* p = NewPort(*below);
  if (!p) return FALSE;
  if (!below->pfnOpenPort(belowMonitor, port, &p->handle)) {
    delete p;
    return FALSE;
  }
  *handle = p;
  return TRUE;
}

void WINAPI LmShutdown(HANDLE) {}

MONITOR2 g_table = [] {
  MONITOR2 t{};
  t.cbSize = sizeof(MONITOR2);
  t.pfnOpenPortEx = LmOpenPortEx2;
  t.pfnStartDocPort = LmStartDocPort;
  t.pfnWritePort = LmWritePort;
  t.pfnReadPort = LmReadPort;
  t.pfnEndDocPort = LmEndDocPort;
  t.pfnClosePort = LmClosePort;
  t.pfnGetPrinterDataFromPort = LmGetPrinterDataFromPort;
  t.pfnShutdown = LmShutdown;
  return t;
}();

#endif

}  // namespace

#ifndef ZRTEST_SECOND_GENERATION

ZRKV_EXPORT BOOL WINAPI InitializeMonitorEx(LPWSTR, LPMONITOR table) {
  if (!table) return FALSE;
  table->pfnEnumPorts = nullptr;
  table->pfnOpenPort = nullptr;
  table->pfnOpenPortEx = LmOpenPortEx;
  table->pfnStartDocPort = LmStartDocPort;
  table->pfnWritePort = LmWritePort;
  table->pfnReadPort = LmReadPort;
  table->pfnEndDocPort = LmEndDocPort;
  table->pfnClosePort = LmClosePort;
  table->pfnGetPrinterDataFromPort = LmGetPrinterDataFromPort;
  return TRUE;
}

#else

// Leaves a mark in its own registry key through the spooler's registry functions.
ZRKV_EXPORT LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT init, PHANDLE instance) {
  if (!init || !instance || init->cbSize < sizeof(MONITORINIT) || !init->pMonitorReg) return nullptr;
  g_spooler = init->hSpooler;
  g_root = init->hckRegistryRoot;
  g_registry = init->pMonitorReg;
  HANDLE key = nullptr;
  if (g_registry->fpCreateKey(g_root, u"Settings", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr, g_spooler) ==
      ERROR_SUCCESS) {
    DWORD one = 1;
    g_registry->fpSetValue(key, u"Initialized", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4, g_spooler);
    g_registry->fpCloseKey(key, g_spooler);
  }
  *instance = &g_table;
  return &g_table;
}

#endif
