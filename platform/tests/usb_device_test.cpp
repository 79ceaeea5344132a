// The simulated USB printers: enumeration, pending transfers and their cancellation, unplugging.
#include <setupapi.h>
#include <usbioctl.h>
#include <usbprint.h>
#include <windows.h>
#include <zrkv/devices.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "temp_root.h"
#include "usb_printer.h"

namespace {

using zrkv_test::UsbPrinterFaults;
using zrkv_test::UsbPrinterPlug;

// Used both to collect the device set and to walk it; the two calls must name the same interface
// class.
const GUID kUsbPrint = GUID_DEVINTERFACE_USBPRINT_INIT;

class UsbDeviceTest : public ::testing::Test {
 protected:
  // The interface paths the enumeration of present printers gives.
  static std::vector<std::string> InterfacePaths() {
    std::vector<std::string> paths;
    // Without DIGCF_PRESENT, printers that are known but unplugged could be listed too.
    HDEVINFO set = SetupDiGetClassDevsA(&kUsbPrint, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The index runs until the call returns false. That alone does not say why it stopped, so the
    // last error is checked after the loop, before any other call can change it.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbPrint, i, &data); ++i) {
      DWORD needed = 0;
      // The detail is fetched in two steps. This call has no buffer and must fail, but it stores
      // the size that the variable-length path needs.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
      std::vector<char> buffer(needed);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      // cbSize is the size of the fixed structure, not of the allocated buffer; the buffer's size
      // goes in as a separate argument.
      detail->cbSize = sizeof *detail;
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr));
      paths.push_back(detail->DevicePath);
    }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
    return paths;
  }
  // With FILE_FLAG_OVERLAPPED, transfers on the handle take an OVERLAPPED and may still be running
  // when WriteFile returns.
  static HANDLE OpenOverlapped(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }

  zrkv_test::TempSystemRoot root_;
};

// Three printers are plugged and two must be left out: B because it is no longer present, V
// because it is a vendor-class device. Only A's path remains.
TEST_F(UsbDeviceTest, EnumerationListsPresentPrintClassPrintersOnly) {
  UsbPrinterPlug a, b, vendor;
  a.instance = "A";
  b.instance = "B";
  vendor.instance = "V";
  vendor.vendor = true;
  zrkv_test::PlugUsbPrinter(a);
  zrkv_test::PlugUsbPrinter(b);
  zrkv_test::PlugUsbPrinter(vendor);
  zrkv_test::SetUsbPrinterPresent("B", false);
  std::vector<std::string> paths = InterfacePaths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_NE(paths[0].find("#A#"), std::string::npos);
  // Finding the text at position 0 makes this a test for a prefix.
  EXPECT_EQ(paths[0].rfind("\\\\?\\usb#", 0), 0u);
}

TEST_F(UsbDeviceTest, OverlappedWriteStaysPendingUntilItsLatencyHasPassed) {
  zrkv_test::PlugUsbPrinter({});
  UsbPrinterFaults faults;
  // The delay must outlast the check without waiting below, or that check would find the write
  // already finished.
  faults.latencyMs = 30;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  HANDLE device = OpenOverlapped(InterfacePaths().at(0));
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char data[100] = {};
  EXPECT_FALSE(WriteFile(device, data, sizeof data, nullptr, &overlapped));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // Starts at 1 so that the 0 expected below proves that the call stored it.
  DWORD done = 1;
  EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &done, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
  EXPECT_EQ(done, 0u);
  // TRUE waits for the end of the transfer, and the whole length must then be reported.
  EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &done, TRUE));
  EXPECT_EQ(done, 100u);
  CloseHandle(overlapped.hEvent);
  CloseHandle(device);
}

TEST_F(UsbDeviceTest, CancelIoEndsAStalledTransferAndUnplugFailsTheNext) {
  zrkv_test::PlugUsbPrinter({});
  UsbPrinterFaults faults;
  // A stalled transfer never ends by itself, so what ends it below must be the cancellation.
  faults.stall = true;
  zrkv_test::SetUsbPrinterFaults("P1", faults);
  HANDLE device = OpenOverlapped(InterfacePaths().at(0));
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  OVERLAPPED overlapped{};
  char data[10] = {};
  EXPECT_FALSE(WriteFile(device, data, sizeof data, nullptr, &overlapped));
  // CancelIo acts on the requests that the calling thread issued on this handle, so it has to come
  // from the thread that wrote.
  EXPECT_TRUE(CancelIo(device));
  DWORD done = 1;
  EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &done, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(done, 0u);

  // The handle stays open across the unplugging. A new write and a control request must both fail
  // at once with the same error, and the printer must leave the enumeration.
  zrkv_test::SetUsbPrinterPresent("P1", false);
  EXPECT_FALSE(WriteFile(device, data, sizeof data, nullptr, &overlapped));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
  BYTE status[4];
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, status, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(device);
  EXPECT_TRUE(InterfacePaths().empty());
}

TEST_F(UsbDeviceTest, HubTreeNamesANestedHubAndThePrinterBelowIt) {
  UsbPrinterPlug plug;
  plug.controller = 2;
  // The location reads as a path of ports: port 3 of the root hub holds another hub, and the
  // printer sits on port 2 of that one.
  plug.location = "3.2";
  zrkv_test::PlugUsbPrinter(plug);
  EXPECT_EQ(CreateFileA("\\\\.\\HCD0", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE hcd = CreateFileA("\\\\.\\HCD2", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hcd, INVALID_HANDLE_VALUE);
  char buffer[256] = {};
  DWORD returned = 0;
  // Six bytes hold the 4-byte length and a single character of the name. The call still succeeds
  // and gives the full length, with which it is then repeated.
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, buffer, 6, &returned, nullptr));
  ULONG whole;
  memcpy(&whole, buffer, 4);
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, buffer, whole, &returned, nullptr));
  std::string root;
  // The name follows the length as UTF-16. Taking every second byte keeps the low halves, which is
  // enough for a name in ASCII.
  for (DWORD i = 4; i + 1 < returned && buffer[i]; i += 2) root += buffer[i];
  CloseHandle(hcd);
  HANDLE hub = CreateFileA(("\\\\.\\" + root).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  USB_NODE_INFORMATION node{};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &returned,
                              nullptr));
  EXPECT_EQ(node.u.HubInformation.HubDescriptor.bNumberOfPorts, 4);
  struct Expect {
    ULONG port;
    ULONG status;
    BOOLEAN hub;
  };
  for (Expect e : {Expect{1, NoDeviceConnected, 0}, Expect{3, DeviceConnected, 1}}) {
    // The fixed part takes 35 bytes and each open pipe 11 more, so there is room for four pipes.
    // The port number goes in through the first 4 bytes of the same buffer that receives the
    // answer.
    char info[35 + 11 * 4] = {};
    memcpy(info, &e.port, 4);
    ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info, sizeof info, info, sizeof info,
                                &returned, nullptr));
    auto* connection = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(info);
    // Copied into locals because the structure is packed and the check macros bind references,
    // which its misaligned fields do not allow.
    const ULONG status = connection->ConnectionStatus, pipes = connection->NumberOfOpenPipes;
    const BOOLEAN isHub = connection->DeviceIsHub;
    EXPECT_EQ(status, e.status) << e.port;
    EXPECT_EQ(isHub, e.hub) << e.port;
    EXPECT_EQ(returned, 35 + 11 * pipes);
  }
  // The first byte sets the port index to 3, as the index is stored low byte first. The name comes
  // after it and a length, hence the offset of 8 below.
  char name[64] = {3};
  ASSERT_TRUE(DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, name, sizeof name, name, sizeof name,
                              &returned, nullptr));
  std::string nested;
  for (DWORD i = 8; i + 1 < returned && name[i]; i += 2) nested += name[i];
  EXPECT_EQ(nested, "ZRKV_HUB2_3");
  CloseHandle(hub);
}

// A printer on loopback that reads `limit` bytes and then either hangs up or stops reading.
class TakingPrinter {
 public:
  // The port is left at 0, so the system picks a free one and getsockname tells which. The socket
  // already listens when the thread starts, so a client can connect as soon as the constructor
  // returns.
  TakingPrinter(size_t limit, bool hangUp) : limit_(limit), hangUp_(hangUp) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TakingPrinter() {
    // The serving thread wakes at least every 20 ms while it waits and then sees the flag. The
    // sockets may be closed only after the join, since that thread still uses them and sets
    // connection_.
    stop_ = true;
    thread_.join();
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  uint16_t port() const { return port_; }
  size_t read() const { return read_; }
  bool full() const { return read_ == limit_; }
  // What its end has taken and it has not read (while the connection stays open).
  size_t unread() const {
    int n = 0;
    return connection_ >= 0 && ioctl(connection_, FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
  }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 20) <= 0) {
    }
    if (stop_) return;
    connection_ = accept(listener_, nullptr, nullptr);
    char buffer[65536];
    while (!stop_ && read_ < limit_) {
      pollfd q{connection_, POLLIN, 0};
      if (poll(&q, 1, 20) <= 0) continue;
      // Never asks for more than is left, so read_ stops exactly at limit_ and full() can test for
      // equality.
      ssize_t n = recv(connection_, buffer, std::min(sizeof buffer, limit_ - read_), 0);
      if (n <= 0) break;
      read_ += size_t(n);
    }
    if (hangUp_) {
      close(connection_);  // with bytes unread: the connection is reset
      // Keeps the destructor from closing the descriptor a second time.
      connection_ = -1;
    }
  }
  size_t limit_;
  bool hangUp_;
  int listener_ = -1, connection_ = -1;
  uint16_t port_ = 0;
  std::atomic<size_t> read_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// However the printer stops taking data, the writes count what it got, exactly: what its end took
// before it was unplugged (which it reads when it reads on); what it had read when it hung up
// (the reset drops what it had not read). The hang-up comes at a different point of the
// transfer in each run, since the count's last look before it may come at any moment.
TEST_F(UsbDeviceTest, WritesCountWhatThePrinterGot) {
  constexpr DWORD kChunk = 65536;
  constexpr int kHangUps = 24;
  for (int run = 0; run <= kHangUps; ++run) {
    const bool hangUp = run < kHangUps;
    // Run 0 ends 16960 bytes into the 16th chunk, as 15 chunks make 983040 bytes. Each further run
    // moves that point by 4099 bytes.
    const size_t kLimit = 1000000 + size_t(run) * 4099;
    SCOPED_TRACE(hangUp ? "the printer hangs up, run " + std::to_string(run)
                        : std::string("the printer stops reading and is unplugged"));
    TakingPrinter printer(kLimit, hangUp);
    UsbPrinterPlug plug;
    plug.dataPort = printer.port();
    zrkv_test::PlugUsbPrinter(plug);
    HANDLE device = OpenOverlapped(InterfacePaths().at(0));
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<char> data(kChunk, 'x');
    std::thread unplug;
    if (!hangUp)
      unplug = std::thread([&] {
        while (!printer.full()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Time for the writer to go on filling the buffers of a printer that no longer reads, so
        // that some bytes are taken but unread when the unplugging comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        zrkv_test::SetUsbPrinterPresent("P1", false);
      });
    size_t counted = 0;
    DWORD error = 0;
    // The loop is meant to end by the error; the bound only keeps a layer that never reports one
    // from running forever.
    for (int i = 0; i < 1000 && !error; ++i) {
      if (!WriteFile(device, data.data(), kChunk, nullptr, &overlapped)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
      }
      ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, 10000), WAIT_OBJECT_0);
      DWORD done = 0;
      if (!GetOverlappedResult(device, &overlapped, &done, FALSE)) error = GetLastError();
      // Added even when the transfer failed, because a failed write may have delivered part of its
      // chunk.
      counted += done;
    }
    if (unplug.joinable()) unplug.join();
    EXPECT_EQ(error, hangUp ? DWORD(ERROR_GEN_FAILURE) : DWORD(ERROR_DEVICE_NOT_CONNECTED));
    if (hangUp) {
      EXPECT_EQ(counted, printer.read());
    } else {
      EXPECT_EQ(printer.read(), kLimit);
      // The printer has stopped at its limit but holds the connection open, so the bytes waiting
      // at its end can still be counted.
      EXPECT_EQ(counted, printer.read() + printer.unread());
    }
    CloseHandle(overlapped.hEvent);
    CloseHandle(device);
  }
}

}  // namespace
