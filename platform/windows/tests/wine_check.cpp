// The Windows check's program, built by mingw-w64 and run under Wine: loads each module named on
// the command line from the module folder and finds every export it names, then runs what needs
// no printer, the graphics DLL's entry points among it. Writes its report to <out>\wine.txt and the colour transform to <out>\wine-block.bin;
// the exit code is 0 when every expectation held.
//
//   ZRWINCHK.EXE <module folder\> <printer profile> <out folder\> FILE=export,export... ...
#include <windows.h>

#include <winsplp.h>

#include <device_io.h>
#include <usb_io.h>

#include "module_run.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int g_failures = 0;
std::string g_report;

void Expect(bool ok, const std::string& what) {
  g_report += (ok ? "ok   " : "FAIL ") + what + "\n";
  if (!ok) ++g_failures;
}

HMODULE Load(const std::string& path) {
  // The module's own folder first for what it imports (ZRDVA035 imports ZRCLB035).
  WCHAR wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH)) return nullptr;
  return LoadLibraryExW(wide, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void CheckExports(const std::string& dir, const std::string& spec) {
  const size_t eq = spec.find('=');
  const std::string file = spec.substr(0, eq);
  HMODULE module = Load(dir + file);
  Expect(module != nullptr, "load " + file + (module ? "" : " (error " + std::to_string(GetLastError()) + ")"));
  if (!module) return;
  size_t at = eq == std::string::npos ? spec.size() : eq + 1;
  while (at < spec.size()) {
    size_t end = spec.find(',', at);
    if (end == std::string::npos) end = spec.size();
    const std::string name = spec.substr(at, end - at);
    Expect(GetProcAddress(module, name.c_str()) != nullptr, "export " + file + " " + name);
    at = end + 1;
  }
  FreeLibrary(module);
}

// Opens of ports that do not exist fail with "device not found" (-101) and leave the slot as it was.
void CheckTransports(const std::string& dir) {
  HMODULE usb = Load(dir + "ZRUSB035.DLL");
  auto usbIo = usb ? Bind<int32_t(WINAPI*)(DWORD, UINT_PTR, void*)>(usb, "USB_IO_IF") : nullptr;
  if (usbIo) {
    for (const char* port : {"USB099", "ZR1USB99"}) {
      UINT_PTR slot = 0;
      UsbIoOpenBlock block = {"", port, 1};
      const int32_t result = usbIo(USBIO_OPEN, reinterpret_cast<UINT_PTR>(&slot), &block);
      Expect(result == USBIO_ERR_ARGUMENT && slot == 0,
             std::string("USB_IO_IF open of ") + port + ": " + std::to_string(result));
    }
  } else {
    Expect(false, "USB_IO_IF bound");
  }
  HMODULE dispatcher = Load(dir + "ZRDVA035.DLL");
  auto deviceIo = dispatcher ? Bind<DeviceIO_IF_PROC>(dispatcher, "DeviceIO_IF") : nullptr;
  if (deviceIo) {
    const UINT_PTR kUntouched = 0x5A5A;
    UINT_PTR slot = kUntouched;
    DeviceIoOpenBlock block = {};
    block.printer = "";
    block.port = "USB099";
    block.handleSlot = &slot;
    const int32_t result = deviceIo(DEVIO_OPEN, DEVKIND_AUTO, &block);
    Expect(result == -101 && slot == kUntouched, "DeviceIO_IF open of USB099: " + std::to_string(result));
  } else {
    Expect(false, "DeviceIO_IF bound");
  }
  if (dispatcher) FreeLibrary(dispatcher);
  if (usb) FreeLibrary(usb);
}

// The monitor fills the caller's table: its own port functions, NULL for what it does not do, and
// the add-port and transceiver slots as the caller passed them.
void CheckMonitor(const std::string& dir) {
  HMODULE module = Load(dir + "ZRDMN035.DLL");
  auto init = module ? Bind<BOOL(WINAPI*)(LPWSTR, LPMONITOR)>(module, "InitializeMonitorEx") : nullptr;
  if (!init) {
    Expect(false, "InitializeMonitorEx bound");
    return;
  }
  MONITOR table;
  memset(&table, 0x77, sizeof table);  // whatever the caller had in the slots
  const MONITOR before = table;
  WCHAR root[] = L"System\\CurrentControlSet\\Control\\Print\\Monitors\\ZRKV";
  const BOOL result = init(root, &table);
  Expect(result == TRUE, "InitializeMonitorEx returns TRUE");
  Expect(table.pfnOpenPortEx && table.pfnStartDocPort && table.pfnWritePort && table.pfnReadPort &&
             table.pfnEndDocPort && table.pfnClosePort && table.pfnGetPrinterDataFromPort,
         "InitializeMonitorEx fills the port functions");
  Expect(!table.pfnEnumPorts && !table.pfnOpenPort && !table.pfnAddPort && !table.pfnConfigurePort &&
             !table.pfnDeletePort && !table.pfnSetPortTimeOuts,
         "InitializeMonitorEx leaves the functions it has not NULL");
  Expect(table.pfnAddPortEx == before.pfnAddPortEx && table.pfnXcvOpenPort == before.pfnXcvOpenPort &&
             table.pfnXcvDataPort == before.pfnXcvDataPort && table.pfnXcvClosePort == before.pfnXcvClosePort,
         "InitializeMonitorEx keeps the caller's add-port and transceiver slots");
  FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <module folder\\> <printer profile> <out folder\\> FILE=exports...\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1], out = argv[3];
  for (int i = 4; i < argc; ++i) CheckExports(dir, argv[i]);

  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> profile((std::istreambuf_iterator<char>(in)), {});
  Expect(!profile.empty(), "printer profile read");
  std::string runs;
  std::vector<uint8_t> block;
  Expect(RunColourModule((dir + "ZRKWCMSC.DLL").c_str(), profile, &runs, &block), "ZRKWCMSC.DLL transform");
  Expect(RunStatusParser((dir + "ZRCLB035.DLL").c_str(), &runs), "ZRCLB035.DLL replies");
  Expect(RunGraphicsEntries((dir + "ZRKV_UM.DLL").c_str(), &runs), "ZRKV_UM.DLL entry points");
  CheckTransports(dir);
  CheckMonitor(dir);

  std::ofstream(out + "wine-block.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
  std::ofstream(out + "wine.txt", std::ios::binary) << runs;
  fputs(g_report.c_str(), stdout);
  printf("%d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
