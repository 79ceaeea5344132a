// DEVIO_WRITE of 16 MB on a USB port through ZRDVA035.DLL against USBIO_WRITE of the same data
// straight into ZRUSB035.DLL, both on the simulated print-class printer (completion latency 0).
// Both modules are loaded from a system root as a caller loads them. "ratio" is the direct time
// over the time through the dispatcher (1 = the extra call level costs nothing).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "device_io.h"
#include "temp_root.h"
#include "usb_io.h"
#include "usb_printer.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_DispatcherUsbWrite(benchmark::State& state) {
  constexpr DWORD kTotal = 16u << 20;
  zrkv_test::TempSystemRoot root;
  const auto modules = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "modules";
  std::error_code ec;
  std::filesystem::create_directories(root.HostPath("C/Zordata"), ec);
  for (const char* file : {"ZRDVA035.DLL", "ZRCLB035.DLL", "ZRUSB035.DLL"})
    std::filesystem::copy_file(modules / file, root.HostPath(std::string("C/Zordata/") + file),
                               std::filesystem::copy_options::overwrite_existing, ec);
  // Each step depends on the one before: a failed load leaves null, and the null is carried
  // through the lookups to the one check before the loop.
  HMODULE usb = ec ? nullptr : LoadLibraryA("C:\\Zordata\\ZRUSB035.DLL");
  HMODULE dispatcher = usb ? LoadLibraryA("C:\\Zordata\\ZRDVA035.DLL") : nullptr;
  auto usbIo = usb ? reinterpret_cast<USB_IO_IF_PROC>(reinterpret_cast<void*>(GetProcAddress(usb, "USB_IO_IF")))
                   : nullptr;
  auto deviceIo = dispatcher ? reinterpret_cast<DeviceIO_IF_PROC>(
                                   reinterpret_cast<void*>(GetProcAddress(dispatcher, "DeviceIO_IF")))
                             : nullptr;
  // The simulated printer must be plugged in before either open, as both address it through the
  // port USB001.
  zrkv_test::PlugUsbPrinter({});
  UINT_PTR direct = 0, through = 0;
  UsbIoOpenBlock usbOpen{nullptr, "USB001", 1};
  DeviceIoOpenBlock open{nullptr, "USB001", &through, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Evaluation stops at the first failure, so neither function is called through a null pointer.
  // The direct handle comes back through the second argument, the dispatcher's through a field of
  // its open block.
  if (!usbIo || !deviceIo || usbIo(USBIO_OPEN, reinterpret_cast<UINT_PTR>(&direct), &usbOpen) != 0 ||
      deviceIo(DEVIO_OPEN, DEVKIND_USB, &open) != 0) {
    state.SkipWithError("the modules or the simulated printer do not open");
    return;
  }
  std::vector<BYTE> data(kTotal, 0x5A);
  double directNs = 0, dispatcherNs = 0;
  for (auto _ : state) {
    DWORD count = 0;
    auto t0 = Clock::now();
    // Both writes send the same buffer and must report all 16,777,216 bytes as written, so a short
    // transfer cannot pass for a fast one.
    UsbIoTransferBlock write{data.data(), kTotal, &count, 60000};
    if (usbIo(USBIO_WRITE, direct, &write) != 0 || count != kTotal) state.SkipWithError("USBIO_WRITE failed");
    auto t1 = Clock::now();
    DeviceIoTransferBlock devioWrite{data.data(), kTotal, &count, 60000};
    if (deviceIo(DEVIO_WRITE, through, &devioWrite) != 0 || count != kTotal) state.SkipWithError("DEVIO_WRITE failed");
    auto t2 = Clock::now();
    directNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    dispatcherNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // Each handle is closed through the interface that opened it, and both closes come before the
  // modules holding that code are unloaded.
  usbIo(USBIO_CLOSE, direct, nullptr);
  deviceIo(DEVIO_CLOSE, through, nullptr);
  FreeLibrary(dispatcher);
  FreeLibrary(usb);
  // Doubled because each pass sends the data twice, once by each route: three passes make 96 MiB.
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal * 2);
  // With 9 ms direct and 10 ms through the dispatcher this is 0.9, exactly the target; higher is
  // better.
  state.counters["ratio"] = dispatcherNs > 0 ? directNs / dispatcherNs : 0;
  state.counters["target"] = 0.9;
}

// The count is fixed at three passes, so the library does not choose it from the measured time.
BENCHMARK(BM_DispatcherUsbWrite)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
