// USB_IO_IF in both modes against simulated printers and the printer emulator.
#include <usbprint.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

#include "usb_transport_fixture.h"

namespace zrusb_test {
namespace {

using zrkv_test::UsbPrinterFaults;

const std::string kInfoStatus = kUel + "@PJL INFO STATUS\r\n" + kUel;

TEST_F(UsbTransportTest, OpenChoosesTheModeFromThePortNameAndRefusesWhatItCannotOpen) {
  auto printClass = Printer(false, "PC");
  printClass.baseName = "usb";
  zrkv_test::PlugUsbPrinter(printClass);
  auto second = Printer(false, "PC2");
  second.portNumber = 2;  // "Base Name" absent: USB002
  zrkv_test::PlugUsbPrinter(second);
  zrkv_test::PlugUsbPrinter(Printer(true, "V"));
  struct Case {
    const char* port;
    DWORD access;
    int32_t result;
    int32_t mode;
  } cases[] = {
      {"usb001", 1, 0, kUsbPrintClassMode},
      {"ZR1USB1", 1, 0, kUsbVendorMode},
      {"zr1usb1:", 1, 0, kUsbVendorMode},  // the device name loses the colon
      {"usb001", 2, USBIO_ERR_OPEN, 0},
      {"ZR1USB1", 2, USBIO_ERR_OPEN, 0},
      {"USB002", 1, 0, kUsbPrintClassMode},
      {"usb002", 1, USBIO_ERR_ARGUMENT, 0},  // interface names compare case-sensitively
      {"USB003", 1, USBIO_ERR_ARGUMENT, 0},
      {"ZR1USB1\\PIPE00", 1, USBIO_ERR_ARGUMENT, 0},
      {"ZR1/USB1", 1, USBIO_ERR_ARGUMENT, 0},
      {"ZR:1USB1", 1, USBIO_ERR_ARGUMENT, 0},
      {"NOSUCH", 1, USBIO_ERR_ARGUMENT, 0},
      {"", 1, USBIO_ERR_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    UINT_PTR handle = 7;
    EXPECT_EQ(Open(c.port, &handle, c.access), c.result) << c.port;
    if (c.result == 0) {
      EXPECT_EQ(Mode(handle), c.mode) << c.port;
      EXPECT_EQ(io_(USBIO_CHECK, handle, nullptr), 0);
      EXPECT_EQ(Close(handle), 0);
    } else {
      EXPECT_EQ(handle, 0u) << c.port;
    }
  }
  // A name longer than the 80-byte device name is refused, not cut short.
  UINT_PTR handle = 0;
  EXPECT_EQ(Open(std::string(76, 'Z').c_str(), &handle), USBIO_ERR_ARGUMENT);
  UsbIoOpenBlock noPort{nullptr, nullptr, 1};
  EXPECT_EQ(io_(USBIO_OPEN, reinterpret_cast<UINT_PTR>(&handle), &noPort), USBIO_ERR_ARGUMENT);
  EXPECT_EQ(io_(USBIO_OPEN, 0, &noPort), USBIO_ERR_ARGUMENT);
}

TEST_F(UsbTransportTest, HandlesThatAreFreedOrForgedAreRefused) {
  UINT_PTR handle = Plugged(true);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(Close(handle), 0);
  HGLOBAL forged = GlobalAlloc(GHND, sizeof(UsbPortHandle));
  HGLOBAL small = GlobalAlloc(GHND, 16);
  BYTE status = 0;
  for (UINT_PTR h : {handle, reinterpret_cast<UINT_PTR>(forged), reinterpret_cast<UINT_PTR>(small), UINT_PTR(0),
                     UINT_PTR(0x1234)}) {
    EXPECT_EQ(io_(USBIO_CHECK, h, nullptr), USBIO_ERR_HANDLE);
    EXPECT_EQ(Status(h, &status), USBIO_ERR_HANDLE);
    EXPECT_EQ(io_(USBIO_CLOSE, h, nullptr), USBIO_ERR_HANDLE);
  }
  GlobalFree(forged);
  GlobalFree(small);
  // A missing count address is refused before the handle is looked at; unknown commands pass.
  UsbIoTransferBlock noCount{nullptr, 0, nullptr, 0};
  EXPECT_EQ(io_(USBIO_WRITE, 0, &noCount), USBIO_ERR_ARGUMENT);
  EXPECT_EQ(io_(USBIO_READ, 0, &noCount), USBIO_ERR_ARGUMENT);
  EXPECT_EQ(io_(7, 0, nullptr), 0);
  EXPECT_EQ(io_(8, 0x1234, nullptr), 0);
}

class BothModes : public UsbTransportTest, public ::testing::WithParamInterface<bool> {
 protected:
  // A job whose bytes tell where they stand, so that a byte repeated or skipped shows.
  static std::string PatternJob(size_t size) {
    std::string job(size, '\0');
    for (size_t i = 0; i < job.size(); ++i) job[i] = char((i * 131 + i / 251) & 0xFF);
    return job;
  }
  // `printer` started with a small receive buffer, pausing `stallMs` once it has read `stallAfter`
  // bytes, and plugged as P1 in place of the fixture's emulator; the handle of its open port.
  UINT_PTR PlugPausingPrinter(zrkv_emulator::PrinterEmulator& printer, size_t stallAfter, int stallMs) {
    emulator_.Stop();
    printer.SetReceiveBuffer(16 << 10);
    EXPECT_TRUE(printer.Start());
    zrkv_emulator::Faults pause;
    pause.stallAfter = stallAfter;
    pause.stallMs = stallMs;
    printer.SetFaults(pause);
    zrkv_test::UsbPrinterPlug plug = Printer(GetParam());
    plug.dataPort = printer.dataPort();
    plug.controlPort = printer.controlPort();
    zrkv_test::PlugUsbPrinter(plug);
    UINT_PTR handle = 0;
    EXPECT_EQ(Open(GetParam() ? "ZR1USB1" : "USB001", &handle), 0);
    return handle;
  }
};

TEST_P(BothModes, WrittenBytesReachThePrinterOnceAndItsReplyComesBack) {
  UINT_PTR handle = Plugged(GetParam());
  ASSERT_NE(handle, 0u);
  DWORD count = 0;
  ASSERT_EQ(Write(handle, kInfoStatus, &count), 0);
  EXPECT_EQ(count, kInfoStatus.size());
  const std::string expected =
      zrkv_emulator::PrinterEmulator::Answer("@PJL INFO STATUS", emulator_.state(), 0);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadReply(handle, expected.size()), expected);
  EXPECT_EQ(Close(handle), 0);
  EXPECT_EQ(Received(), kInfoStatus);
}

TEST_P(BothModes, ShortReadsBringTheReplyInPieces) {
  UINT_PTR handle = Plugged(GetParam());
  UsbPrinterFaults faults;
  faults.shortRead = 5;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  DWORD count = 0;
  ASSERT_EQ(Write(handle, kInfoStatus, &count), 0);
  const std::string expected = zrkv_emulator::PrinterEmulator::Answer("@PJL INFO STATUS", emulator_.state(), 0);
  std::string piece;
  ASSERT_EQ(Read(handle, &piece, 100, 2000), 0);
  EXPECT_EQ(piece, expected.substr(0, 5));
  EXPECT_EQ(piece + ReadReply(handle, expected.size() - 5), expected);
  Close(handle);
}

TEST_P(BothModes, BusyCheckZeroRefusesEveryWrite) {
  PutDword(kSettingsKey, "BusyCheck", 0);
  UINT_PTR handle = Plugged(GetParam());
  DWORD count = 5;
  EXPECT_EQ(Write(handle, kInfoStatus, &count), USBIO_ERR_WRITE);
  EXPECT_EQ(count, 0u);
  Close(handle);
  EXPECT_TRUE(ReceivedNothing());
}

TEST_P(BothModes, DeviceIdComesWithoutItsLengthPrefix) {
  UINT_PTR handle = Plugged(GetParam());
  char id[256];
  DWORD length = 0;
  UsbIoDeviceIdBlock block{id, sizeof id, &length, 1000};
  ASSERT_EQ(io_(USBIO_GET_DEVICE_ID, handle, &block), 0);
  EXPECT_EQ(std::string(id, length), emulator_.state().deviceId);
  BYTE status = 0;
  EXPECT_EQ(Status(handle, &status), 0);
  EXPECT_EQ(status, USBIO_STATUS_READY);
  Close(handle);
}

TEST_P(BothModes, AsyncWriteLifeCycle) {
  UINT_PTR handle = Plugged(GetParam());
  DWORD finished = 9, transferred = 9;
  EXPECT_EQ(Query(handle, &finished, &transferred), USBIO_ERR_HANDLE);
  std::string job = kUel + "@PJL JOB\r\n" + std::string(300000, 'x') + kUel;
  HGLOBAL buffer = Buffer("head" + job);
  // The block must hold offset + length bytes.
  EXPECT_EQ(AsyncWrite(handle, buffer, 5, DWORD(job.size())), USBIO_ERR_ARGUMENT);
  ASSERT_EQ(AsyncWrite(handle, buffer, 4, DWORD(job.size())), 0);
  EXPECT_EQ(QueryUntilFinished(handle, &transferred), 0);
  EXPECT_EQ(transferred, job.size());
  EXPECT_EQ(Query(handle, &finished, &transferred), USBIO_ERR_HANDLE);
  Close(handle);
  GlobalFree(buffer);
  EXPECT_EQ(Received(), job);
}

TEST_P(BothModes, AControlThatFailsOnceIsRepeatedAfterAReopen) {
  UINT_PTR handle = Plugged(GetParam());
  const DWORD code = GetParam() ? 0x220014 : IOCTL_USBPRINT_GET_LPT_STATUS;
  UsbPrinterFaults faults;
  faults.failOnce = code;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  const DWORD before = ZrkvUsbControlCount("P1", code);
  BYTE status = 0;
  EXPECT_EQ(Status(handle, &status), 0);
  EXPECT_EQ(status, USBIO_STATUS_READY);
  EXPECT_EQ(ZrkvUsbControlCount("P1", code) - before, 2u);
  // The reopened device still carries data.
  DWORD count = 0;
  EXPECT_EQ(Write(handle, kInfoStatus, &count), 0);
  Close(handle);
}

TEST_P(BothModes, UnpluggedPrinterFailsWritesReadsAndStatus) {
  UINT_PTR handle = Plugged(GetParam());
  zrkv_test::SetUsbPrinterPresent("P1", false);
  DWORD count = 0;
  EXPECT_EQ(Write(handle, kInfoStatus, &count), GetParam() ? USBIO_ERR_WRITE : USBIO_ERR_BUSY);
  EXPECT_EQ(count, 0u);
  std::string data;
  EXPECT_EQ(Read(handle, &data, 10, 100), USBIO_ERR_READ);
  BYTE status = 0;
  EXPECT_EQ(Status(handle, &status), USBIO_ERR_STATUS);
  EXPECT_EQ(Close(handle), 0);
}

// A write that a printer cuts short counts exactly the bytes the printer got, so that the caller
// resends from the count: a printer that stops reading mid-write (the write times out) and reads
// on later gets the job once, byte for byte; one unplugged mid-write got exactly what was counted.
TEST_P(BothModes, AWriteCutShortCountsExactlyWhatThePrinterGot) {
  const bool vendor = GetParam();
  const std::string job = PatternJob(1 << 20);
  for (bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged mid-write" : "the printer pauses mid-write");
    zrkv_emulator::PrinterEmulator printer;
    constexpr size_t kStallAfter = 100000;
    // Past the write's time-out (at least 5 s on the vendor pipe), or past the unplug.
    const UINT_PTR handle = PlugPausingPrinter(printer, kStallAfter, unplug ? 1500 : vendor ? 7000 : 2500);
    ASSERT_NE(handle, 0u);
    std::thread unplugger;
    if (unplug)
      unplugger = std::thread([&] {
        for (int i = 0; i < 5000 && (printer.Reports().empty() || printer.Reports()[0].bytes < kStallAfter); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        zrkv_test::SetUsbPrinterPresent("P1", false);
      });
    size_t at = 0;
    int32_t result = 0;
    for (int i = 0; i < 100 && at < job.size(); ++i) {
      DWORD count = 0;
      result = Write(handle, job.substr(at), &count, 1000);
      at += count;
      if (unplug && result != 0) break;
    }
    if (unplugger.joinable()) unplugger.join();
    Close(handle);
    ASSERT_TRUE(printer.WaitForClosed(1, 20000));
    auto reports = printer.Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string got = reports[0].headerBytes + reports[0].job;
    EXPECT_EQ(got.size(), at);
    EXPECT_TRUE(got == job.substr(0, at)) << got.size() << " bytes arrived, " << at << " counted";
    if (unplug) {
      EXPECT_NE(result, 0);
    } else {
      EXPECT_EQ(at, job.size());
    }
    printer.Stop();
    zrkv_test::SetUsbPrinterPresent("P1", true);
  }
}

// A status look that fails while a chunk is on its way (the printer has paused) must not reopen
// the device under it: the reopen closes the handle the chunk runs on, and the chunk's count went
// with it though its bytes had reached the printer, so a resend from the count repeated them.
TEST_P(BothModes, AStatusThatFailsWhileAWriteIsOnItsWayLeavesTheWriteWhole) {
  const bool vendor = GetParam();
  const std::string job = PatternJob(256 << 10);
  zrkv_emulator::PrinterEmulator printer;
  // The pause spans several of the write's status looks, 300 ms apart.
  const UINT_PTR handle = PlugPausingPrinter(printer, 50000, 1500);
  ASSERT_NE(handle, 0u);
  // The status control fails once, after the look the write makes before it starts.
  const DWORD code = vendor ? 0x220014 : IOCTL_USBPRINT_GET_LPT_STATUS;
  std::thread failer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    UsbPrinterFaults faults;
    faults.failOnce = code;
    zrkv_test::SetUsbPrinterFaults("P1", faults);
  });
  DWORD count = 0;
  const int32_t result = Write(handle, job, &count, 10000);
  failer.join();
  Close(handle);
  ASSERT_TRUE(printer.WaitForClosed(1, 20000));
  auto reports = printer.Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string got = reports[0].headerBytes + reports[0].job;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(count, job.size());
  EXPECT_TRUE(got == job) << got.size() << " bytes arrived, " << count << " counted";
  printer.Stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vendor" : "PrintClass"; });

TEST_F(UsbTransportTest, PrintClassWriteNeedsAReadyPrinter) {
  UINT_PTR handle = Plugged(false);
  UsbPrinterFaults faults;
  faults.statusByte = 0x08;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  DWORD count = 0;
  EXPECT_EQ(Write(handle, kInfoStatus, &count), USBIO_ERR_BUSY);
  Close(handle);
  EXPECT_TRUE(ReceivedNothing());
}

TEST_F(UsbTransportTest, AbortEndsAStalledAsyncWriteAndStatusComesFromTheCache) {
  UINT_PTR handle = Plugged(false);
  UsbPrinterFaults faults;
  faults.stall = true;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  HGLOBAL buffer = Buffer(std::string(10000, 'a'));
  {
    // On a clock that stands still the worker never looks at the status, so any status request
    // now reaching the device would be the caller's.
    ZrkvUseManualClock(5000);
    ASSERT_EQ(AsyncWrite(handle, buffer, 0, 10000), 0);
    faults.statusByte = 0x08;
    zrkv_test::SetUsbPrinterFaults("P1", faults);
    const DWORD before = ZrkvUsbControlCount("P1", IOCTL_USBPRINT_GET_LPT_STATUS);
    BYTE status = 0;
    EXPECT_EQ(Status(handle, &status), 0);
    EXPECT_EQ(status, USBIO_STATUS_READY);
    EXPECT_EQ(ZrkvUsbControlCount("P1", IOCTL_USBPRINT_GET_LPT_STATUS), before);
    // A second asynchronous write would orphan the first.
    EXPECT_EQ(AsyncWrite(handle, buffer, 0, 10), USBIO_ERR_ARGUMENT);
    ZrkvUseRealClock();
  }
  EXPECT_EQ(Extended(handle, USBIO_EXT_ABORT_WRITE), 0);
  DWORD transferred = 1;
  EXPECT_EQ(QueryUntilFinished(handle, &transferred), USBIO_ERR_WRITE);
  EXPECT_EQ(transferred, 0u);
  // Nothing runs any more: the abort is a no-op.
  EXPECT_EQ(Extended(handle, USBIO_EXT_ABORT_WRITE), 0);
  Close(handle);
  GlobalFree(buffer);
}

// A printer unplugged between two chunks fails the next one before it starts: the count is what
// the printer got, not that plus the last chunk again (its completion stays in the OVERLAPPED),
// for the caller's write and the asynchronous worker alike.
TEST_F(UsbTransportTest, APrintClassPrinterUnpluggedBeforeAChunkCountsWhatArrived) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "the caller's write");
    emulator_.Stop();
    ASSERT_TRUE(emulator_.Start());
    UINT_PTR handle = Plugged(false);
    UsbPrinterFaults faults;
    faults.unplugAfterWrites = 3;
    zrkv_test::SetUsbPrinterFaults("P1", faults);
    std::string job(256 << 10, '\0');
    for (size_t i = 0; i < job.size(); ++i) job[i] = char((i * 7 + i / 509) & 0xFF);
    DWORD count = 0;
    if (async) {
      HGLOBAL buffer = Buffer(job);
      ASSERT_EQ(AsyncWrite(handle, buffer, 0, DWORD(job.size())), 0);
      EXPECT_EQ(QueryUntilFinished(handle, &count), USBIO_ERR_WRITE);
      GlobalFree(buffer);
    } else {
      EXPECT_EQ(Write(handle, job, &count), USBIO_ERR_WRITE);
    }
    Close(handle);
    const std::string got = Received();
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(count, got.size());
    EXPECT_TRUE(got == job.substr(0, got.size()));
    zrkv_test::SetUsbPrinterFaults("P1", UsbPrinterFaults{});
  }
}

// An abort stops an asynchronous write to a printer that takes every chunk at once within about
// one status look, not when the whole write has gone, and the count is what arrived.
TEST_F(UsbTransportTest, AbortStopsAnAsyncWriteToAFastPrinter) {
  UINT_PTR handle = Plugged(false);
  std::string job(16 << 20, '\0');
  for (size_t i = 0; i < job.size(); ++i) job[i] = char((i * 13 + i / 4099) & 0xFF);
  HGLOBAL buffer = Buffer(job);
  ASSERT_EQ(AsyncWrite(handle, buffer, 0, DWORD(job.size())), 0);
  for (int i = 0; i < 5000 && (emulator_.Reports().empty() || emulator_.Reports()[0].bytes < 65536); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Extended(handle, USBIO_EXT_ABORT_WRITE), 0);
  DWORD transferred = 0;
  EXPECT_EQ(QueryUntilFinished(handle, &transferred), USBIO_ERR_WRITE);
  std::cout << "the abort ended the write "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
            << " ms after it was asked, at " << transferred << " of " << job.size() << " bytes\n";
  Close(handle);
  GlobalFree(buffer);
  const std::string got = Received();
  EXPECT_LT(transferred, job.size());
  EXPECT_EQ(transferred, got.size());
  EXPECT_TRUE(got == job.substr(0, got.size()));
}

TEST_F(UsbTransportTest, AsyncWriteThatFailsWhileThePrinterIsNotReadyReportsIt) {
  UINT_PTR handle = Plugged(false);
  UsbPrinterFaults faults;
  faults.stall = true;
  faults.statusByte = 0x08;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  HGLOBAL buffer = Buffer(std::string(100, 'a'));
  ASSERT_EQ(AsyncWrite(handle, buffer, 0, 100), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));  // past a status check
  zrkv_test::SetUsbPrinterPresent("P1", false);
  DWORD transferred = 1;
  EXPECT_EQ(QueryUntilFinished(handle, &transferred), USBIO_ERR_NOT_READY);
  Close(handle);
  GlobalFree(buffer);
}

TEST_F(UsbTransportTest, VendorWriteTimeOutIsAtLeastFiveSeconds) {
  UINT_PTR handle = Plugged(true);
  UsbPrinterFaults faults;
  faults.stall = true;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  int32_t result = 1;
  DWORD count = 0;
  ULONGLONG elapsed = 0;
  {
    ClockPump pump(5);
    std::thread writer([&] { result = Write(handle, kInfoStatus, &count, 100); });
    writer.join();
    elapsed = pump.elapsed();
  }
  EXPECT_EQ(result, USBIO_ERR_WRITE);
  EXPECT_GE(elapsed, 5000u);
  EXPECT_LT(elapsed, 5400u);
  Close(handle);
}

struct DescriptorCase {
  bool vendor;
  DWORD which, size;
  int32_t result;
  DWORD length;
};

class Descriptors : public UsbTransportTest, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(Descriptors, BufferSizeDecidesWhatIsCopied) {
  const DescriptorCase c = GetParam();
  auto plug = Printer(c.vendor);
  plug.controller = 3;
  plug.location = "2.4";  // behind a hub on root port 2
  zrkv_test::PlugUsbPrinter(plug);
  auto other = Printer(false, "OTHER");
  other.portNumber = 9;
  other.driverKey = "{4d36e979-e325-11ce-bfc1-08002be10318}\\0009";
  other.location = "1";
  other.controller = 3;
  zrkv_test::PlugUsbPrinter(other);
  UINT_PTR handle = 0;
  ASSERT_EQ(Open(c.vendor ? "ZR1USB1" : "USB001", &handle), 0);
  std::vector<BYTE> buffer(c.size + 1, 0xEE);
  DWORD length = 77;
  UsbIoDescriptorBlock block{buffer.data(), c.size, &length, 0, c.which};
  EXPECT_EQ(io_(USBIO_GET_DESCRIPTOR, handle, &block), c.result);
  EXPECT_EQ(length, c.length);
  const DWORD copied = c.result == 0 && length <= c.size ? length : 0;
  if (copied) {
    EXPECT_EQ(buffer[1], c.which ? 2 : 1);  // the descriptor type
  }
  for (DWORD i = copied; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
  Close(handle);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Descriptors,
                         ::testing::Values(DescriptorCase{true, 0, 10, 122, 18}, DescriptorCase{true, 0, 18, 0, 18},
                                           DescriptorCase{true, 1, 4, 0, 32}, DescriptorCase{true, 1, 9, 0, 9},
                                           DescriptorCase{true, 1, 64, 0, 32},
                                           DescriptorCase{false, 0, 10, 122, 18},
                                           DescriptorCase{false, 0, 18, 0, 18},
                                           DescriptorCase{false, 1, 8, 122, 32},
                                           DescriptorCase{false, 1, 9, 0, 9}, DescriptorCase{false, 1, 32, 0, 32}));

TEST_F(UsbTransportTest, VendorDeviceIdLengthPrefixIsHeldToTheBytesReceived) {
  UINT_PTR handle = Plugged(true);
  struct Case {
    std::string reply;
    std::string id;
  } cases[] = {
      {std::string("\x00\x07MFG:A", 7), "MFG:A"},
      {std::string("\x01\x00MFG:A", 7), "MFG:A"},  // claims 254 bytes
      {std::string("\x00\x01MFG", 5), ""},          // claims less than its own prefix
  };
  for (const Case& c : cases) {
    UsbPrinterFaults faults;
    faults.deviceId = c.reply;
    zrkv_test::SetUsbPrinterFaults("P1", faults);
    char id[64];
    memset(id, 'Z', sizeof id);
    DWORD length = 99;
    UsbIoDeviceIdBlock block{id, sizeof id, &length, 0};
    ASSERT_EQ(io_(USBIO_GET_DEVICE_ID, handle, &block), 0);
    EXPECT_EQ(std::string(id, length), c.id);
    EXPECT_EQ(id[length], '\0');
  }
  Close(handle);
}

TEST_F(UsbTransportTest, AsyncWritesOnTwoHandlesAtOnce) {
  zrkv_test::PlugUsbPrinter(Printer(false, "A"));
  auto second = Printer(true, "B");
  zrkv_test::PlugUsbPrinter(second);
  UINT_PTR a = 0, b = 0;
  ASSERT_EQ(Open("USB001", &a), 0);
  ASSERT_EQ(Open("ZR1USB1", &b), 0);
  const std::string job = kUel + std::string(200000, 'j') + kUel;
  HGLOBAL buffer = Buffer(job);
  ASSERT_EQ(AsyncWrite(a, buffer, 0, DWORD(job.size())), 0);
  ASSERT_EQ(AsyncWrite(b, buffer, 0, DWORD(job.size())), 0);
  DWORD ta = 0, tb = 0;
  EXPECT_EQ(QueryUntilFinished(a, &ta), 0);
  EXPECT_EQ(QueryUntilFinished(b, &tb), 0);
  EXPECT_EQ(ta, job.size());
  EXPECT_EQ(tb, job.size());
  Close(a);
  Close(b);
  GlobalFree(buffer);
  ASSERT_TRUE(emulator_.WaitForClosed(2, 5000));
  for (const auto& report : emulator_.Reports()) EXPECT_EQ(report.headerBytes + report.job, job);
}

}  // namespace
}  // namespace zrusb_test
