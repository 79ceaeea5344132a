// ZRUSB035.DLL as its callers meet it: copied into a fresh system root, loaded by name, and
// driving simulated USB printers whose data goes to the printer emulator.
#pragma once
#include <windows.h>
#include <zrkv/clock.h>
#include <zrkv/devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "printer_emulator.h"
#include "temp_root.h"
#include "usb_io.h"
#include "usb_printer.h"
#include "usb_transport.h"

namespace zrusb_test {

// Tests put the module's settings, such as BusyCheck, under this key with PutDword.
constexpr char kSettingsKey[] = "Software\\Zordata\\Common\\ZRUSBACC\\1.0\\Settings";
const std::string kUel = "\x1b%-12345X";

// Binary mode keeps every byte of the DLL image. A path that cannot be opened gives an empty
// string, not an error, so SetUp tests for that before it writes the copy.
inline std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the key or opens an existing one, leaving its other values alone. No result is checked,
// so a failure shows only as a setting without effect.
inline void PutDword(const char* keyName, const char* valueName, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// TearDown frees the module before the members are destroyed, so the DLL is unloaded by the time
// root_ goes away.
class UsbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = HostFile(ZRUSB_MODULE_PATH);
    ASSERT_FALSE(image.empty()) << ZRUSB_MODULE_PATH;
    root_.WriteFile("C/Windows/System32/ZRUSB035.DLL", image);
    module_ = LoadLibraryA("ZRUSB035.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
    io_ = reinterpret_cast<USB_IO_IF_PROC>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "USB_IO_IF")));
    ASSERT_NE(io_, nullptr);
    ASSERT_TRUE(emulator_.Start());
  }
  void TearDown() override {
    // A test that returned early from an ASSERT may have left the manual clock on, and it would
    // stand still for the tests that follow.
    if (ZrkvIsManualClock()) ZrkvUseRealClock();
    emulator_.Stop();
    // TearDown also runs after a failed SetUp, when module_ may still be null.
    if (module_) FreeLibrary(module_);
  }

  // A printer on the emulator: print class "USB001" or the vendor port "ZR1USB1".
  zrkv_test::UsbPrinterPlug Printer(bool vendor, const std::string& instance = "P1") {
    zrkv_test::UsbPrinterPlug plug;
    plug.instance = instance;
    plug.vendor = vendor;
    plug.dataPort = emulator_.dataPort();
    plug.controlPort = emulator_.controlPort();
    return plug;
  }
  // Plugs in P1 and opens it. A failed open is only an EXPECT, since ASSERT cannot be used in a
  // function that returns a value, so callers should check for handle 0.
  UINT_PTR Plugged(bool vendor, const char* port = nullptr) {
    zrkv_test::PlugUsbPrinter(Printer(vendor));
    UINT_PTR handle = 0;
    EXPECT_EQ(Open(port ? port : (vendor ? "ZR1USB1" : "USB001"), &handle), 0);
    return handle;
  }

  int32_t Open(const char* port, UINT_PTR* handle, DWORD access = 1, const char* printer = nullptr) {
    UsbIoOpenBlock block{printer, port, access};
    // For an open, the handle argument carries the address that receives the new handle.
    return io_(USBIO_OPEN, reinterpret_cast<UINT_PTR>(handle), &block);
  }
  int32_t Close(UINT_PTR handle) { return io_(USBIO_CLOSE, handle, nullptr); }
  int32_t Write(UINT_PTR handle, const std::string& data, DWORD* count, DWORD timeout = 1000) {
    UsbIoTransferBlock block{const_cast<char*>(data.data()), DWORD(data.size()), count, timeout};
    return io_(USBIO_WRITE, handle, &block);
  }
  int32_t Read(UINT_PTR handle, std::string* data, DWORD size, DWORD timeout) {
    data->assign(size, '\0');
    DWORD count = 0;
    UsbIoTransferBlock block{data->data(), size, &count, timeout};
    int32_t result = io_(USBIO_READ, handle, &block);
    // Cuts the buffer to what arrived; count starts at 0, so a call that sets no count leaves the
    // data empty.
    data->resize(count);
    return result;
  }
  // Reads until `want` bytes came or a read brings nothing.
  std::string ReadReply(UINT_PTR handle, size_t want) {
    std::string all, part;
    // Each read asks only for what is missing: with want 12 and 5-byte short reads the sizes are
    // 12, 7 and 2. An error ends the loop too, and the part already read is returned.
    while (all.size() < want && Read(handle, &part, DWORD(want - all.size()), 2000) == 0 && !part.empty())
      all += part;
    return all;
  }
  int32_t Status(UINT_PTR handle, BYTE* status) {
    UsbIoStatusBlock block{status, 1000};
    return io_(USBIO_GET_STATUS, handle, &block);
  }
  // The caller keeps ownership of the buffer and frees it only after the write has finished.
  int32_t AsyncWrite(UINT_PTR handle, HGLOBAL buffer, DWORD offset, DWORD length, DWORD timeout = 1000) {
    UsbIoAsyncWriteBlock block{buffer, offset, length, timeout};
    return io_(USBIO_ASYNC_WRITE, handle, &block);
  }
  int32_t Query(UINT_PTR handle, DWORD* finished, DWORD* transferred) {
    UsbIoAsyncQueryBlock block{finished, transferred};
    return io_(USBIO_ASYNC_QUERY, handle, &block);
  }
  // Queries until the write reports finished; its result.
  int32_t QueryUntilFinished(UINT_PTR handle, DWORD* transferred) {
    DWORD finished = 0;
    for (int i = 0; i < 20000; ++i) {
      int32_t result = Query(handle, &finished, transferred);
      // Stops at the first finished answer, because a further query is refused with
      // USBIO_ERR_HANDLE. An error ends the wait even while finished is 0.
      if (finished || result != 0) return result;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the asynchronous write never finished";
    return 1;
  }
  int32_t Extended(UINT_PTR handle, DWORD sub, void* block = nullptr) {
    UsbIoExtendedBlock extended{sub, block};
    return io_(USBIO_EXTENDED, handle, &extended);
  }
  // GHND memory is movable, so it has to be locked to get a pointer. The caller frees the block
  // with GlobalFree.
  static HGLOBAL Buffer(const std::string& bytes) {
    HGLOBAL buffer = GlobalAlloc(GHND, bytes.size());
    memcpy(GlobalLock(buffer), bytes.data(), bytes.size());
    GlobalUnlock(buffer);
    return buffer;
  }
  // A port handle is itself a global memory handle to a UsbPortHandle, so the mode is read
  // straight from it; 0 means it could not be locked.
  static int32_t Mode(UINT_PTR handle) {
    auto* port = static_cast<UsbPortHandle*>(GlobalLock(reinterpret_cast<HGLOBAL>(handle)));
    int32_t mode = port ? port->mode : 0;
    GlobalUnlock(reinterpret_cast<HGLOBAL>(handle));
    return mode;
  }
  // The job bytes of the emulator's one connection, once it has closed.
  std::string Received() {
    // Close the port first, or this waits the full 5 seconds and fails.
    EXPECT_TRUE(emulator_.WaitForClosed(1, 5000));
    auto reports = emulator_.Reports();
    if (reports.empty()) return "<no connection>";
    return reports[0].headerBytes + reports[0].job;
  }

  // No byte reached the printer (a device that never wrote has not connected either).
  bool ReceivedNothing() {
    // Gives bytes still on their way time to arrive before the reports are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& report : emulator_.Reports())
      if (report.bytes) return false;
    return true;
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  USB_IO_IF_PROC io_ = nullptr;
  zrkv_emulator::PrinterEmulator emulator_;
};

// Advances the manual clock a step at a time while a call runs on another thread, each step
// once every timed waiter sleeps again.
class ClockPump {
 public:
  explicit ClockPump(DWORD stepMs) : step_(stepMs) {
    // The clock must be manual before the thread starts to advance it.
    ZrkvUseManualClock(1000000);
    thread_ = std::thread([this] {
      while (!stop_) {
        // Time moves only while something waits on it, so elapsed_ counts waited time: a 5000 ms
        // time-out takes about 1000 steps of 5 ms.
        if (ZrkvTimedWaiterCount() > 0) {
          ZrkvAdvanceClock(step_);
          elapsed_ += step_;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  ~ClockPump() {
    // The thread must have ended before the real clock returns, or it could still advance the
    // clock afterwards.
    stop_ = true;
    thread_.join();
    ZrkvUseRealClock();
  }
  // Read this while the pump still exists, after the call under test has returned.
  ULONGLONG elapsed() const { return elapsed_; }

 private:
  DWORD step_;
  std::atomic<bool> stop_{false};
  std::atomic<ULONGLONG> elapsed_{0};
  std::thread thread_;
};

}  // namespace zrusb_test
