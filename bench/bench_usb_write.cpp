// USBIO_WRITE of 16 MB in print-class mode against WriteFile of the same 4096-byte chunks
// straight to the simulated device (overlapped, waiting for each), at a completion latency of
// 0 and 1 ms. "ratio" is the direct time over the time through the transport (1 = no overhead).
#include <benchmark/benchmark.h>
#include <setupapi.h>
#include <usbprint.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_root.h"
#include "usb_io.h"
#include "usb_printer.h"

// The second argument changes meaning with the command: USBIO_OPEN gets the address of the
// variable that receives the handle, the write and close commands get the handle itself.
extern "C" int32_t WINAPI USB_IO_IF(DWORD command, UINT_PTR handle, void* block);

namespace {

// Returns the path of the first present print interface, or an empty string if there is none or
// its details cannot be read. CreateFileA then fails and the benchmark is skipped.
std::string InterfacePath() {
  const GUID usbPrint = GUID_DEVINTERFACE_USBPRINT_INIT;
  HDEVINFO set = SetupDiGetClassDevsA(&usbPrint, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  std::string path;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &usbPrint, 0, &data)) {
    // The structure ends in a path of variable length, so it sits in a larger buffer. cbSize must
    // still be the size of the structure, not of the buffer.
    std::vector<char> buffer(512);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = sizeof *detail;
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, DWORD(buffer.size()), nullptr, nullptr))
      path = detail->DevicePath;
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

void BM_UsbWrite(benchmark::State& state) {
  const DWORD latency = DWORD(state.range(0));
  // 16 MB is exactly 4096 chunks of 4096 bytes, so no short chunk is left at the end.
  constexpr DWORD kTotal = 16u << 20, kChunk = 4096;
  zrkv_test::TempSystemRoot root;
  zrkv_test::PlugUsbPrinter({});
  zrkv_test::UsbPrinterFaults faults;
  faults.latencyMs = latency;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  UINT_PTR handle = 0;
  UsbIoOpenBlock open{nullptr, "USB001", 1};
  HANDLE device = CreateFileA(InterfacePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                              nullptr);
  if (USB_IO_IF(USBIO_OPEN, reinterpret_cast<UINT_PTR>(&handle), &open) != 0 || device == INVALID_HANDLE_VALUE) {
    state.SkipWithError("the simulated printer does not open");
    return;
  }
  std::vector<BYTE> data(kTotal, 0x5A);
  OVERLAPPED overlapped{};
  // One event and one OVERLAPPED serve all chunks, which works because each write has finished
  // before the next begins.
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  double directNs = 0, transportNs = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (DWORD at = 0; at < kTotal; at += kChunk) {
      DWORD done = 0;
      // A write that completes at once needs no wait; a pending one is waited for here, so at most
      // one chunk is under way.
      if (!WriteFile(device, data.data() + at, kChunk, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(device, &overlapped, &done, TRUE);
    }
    auto t1 = Clock::now();
    DWORD count = 0;
    UsbIoTransferBlock write{data.data(), kTotal, &count, 60000};
    // A short count is treated as a failure too, since the ratio means something only if both
    // sides moved all the bytes.
    if (USB_IO_IF(USBIO_WRITE, handle, &write) != 0 || count != kTotal) state.SkipWithError("USBIO_WRITE failed");
    auto t2 = Clock::now();
    directNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    transportNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  CloseHandle(overlapped.hEvent);
  CloseHandle(device);
  USB_IO_IF(USBIO_CLOSE, handle, nullptr);
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
  state.counters["ratio"] = transportNs > 0 ? directNs / transportNs : 0;
  state.counters["target"] = 0.5;
}

// One iteration is enough: at 1 ms per chunk the direct half alone takes about 4 seconds.
BENCHMARK(BM_UsbWrite)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
