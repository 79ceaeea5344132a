// What the monitor's tests share: a system root with a driver and printer "P1" (a capability
// file and printer data as a test asks), and a port monitor of the test's own that records every
// call and answers device controls and status queries as the test scripts.
#pragma once
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zrkv/clock.h>

#include "temp_root.h"

namespace monitor_test {

// Gives the monitor's tests a scripted port underneath and a temporary system root to run the
// print APIs in. FakePort hands out a MONITOR table of static functions, which reach the live
// object through Current(); a test sets its fields, passes Table() to the code it tests and then
// reads what was recorded. MonitorRoot registers driver, port and printer in that order, because
// the printer names the other two. Its static helpers find P1 through registry and spooler calls,
// so a MonitorRoot has to exist before they run. DriveClock runs a blocking call to its end on the
// manual clock.
inline LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

// The same name in two widths. kDataKey spells it a third time, so a rename has to touch all
// three.
constexpr char kPrinter[] = "P1";
constexpr char16_t kPrinterW[] = u"P1";
// The constructor and WriteCapability spell this name out again; WriteCapability uses it as the
// key that leads to the driver's section.
constexpr char kDriver[] = "Zor Test Driver";
constexpr char kDriverDirectory[] = "C/Windows/System32/spool/drivers/x64/3";
constexpr char kDataKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\P1\\PrinterDriverData";
// The hex escape ends at '%', which is no hex digit. A digit or a letter A to F in that place
// would become part of the escape.
constexpr char kUel[] = "\x1B%-12345X";

// A path that cannot be opened gives an empty string and no error, so a wrong path shows up only
// where the content is used.
inline std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The port monitor below the language monitor.
struct FakePort {
  // Stays in force until the test clears it, unlike writeFailures, which counts itself down.
  bool failOpen = false;
  bool failStartDoc = false;
  int writeFailures = 0;      // the next writes that fail with ERROR_TIMEOUT
  DWORD acceptLimit = 0;      // the next write takes at most this many bytes (0: all)
  std::string deviceId = "MFG:Zor;CMD:PJL,NOVARC;MDL:T;";
  BYTE parallelStatus = 0;
  // Entries are not used up: the same text written twice queues its reply twice.
  std::vector<std::pair<std::string, std::string>> answers;  // written text -> reply queued
  std::deque<std::string> replies;
  std::string written;
  std::vector<DWORD> writeSizes;
  // Records refused codes too, since a code is noted before it is looked at.
  std::vector<DWORD> controls;
  std::vector<std::u16string> opened;
  int startDocs = 0, endDocs = 0, closes = 0, emptyWrites = 0;
  COMMTIMEOUTS timeouts{};
  // Tells timeouts that were set to zero from timeouts that were never set.
  bool timeoutsSet = false;
  std::function<void()> duringWrite;  // runs inside every write that carries bytes

  // The port functions are plain function pointers, so they find their object here and not through
  // the handle. The pointer is returned by reference so that the constructor and destructor can
  // set it. Two FakePorts cannot be used at once: the later one takes over, and the end of either
  // clears the pointer.
  static FakePort*& Current() {
    static FakePort* current = nullptr;
    return current;
  }

  static BOOL WINAPI OpenPort(LPWSTR name, PHANDLE handle) {
    FakePort& p = *Current();
    if (p.failOpen) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // Reached only by opens that succeed; a scripted failure leaves no name here.
    p.opened.emplace_back(name);
    *handle = reinterpret_cast<HANDLE>(&p);
    return TRUE;
  }
  static BOOL WINAPI StartDocPort(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) {
    FakePort& p = *Current();
    if (p.failStartDoc) {
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    ++p.startDocs;
    return TRUE;
  }
  // The order of the steps matters: an empty write is only counted, the hook runs before a
  // scripted failure, and a failed write leaves acceptLimit in force for the next one.
  static BOOL WINAPI WritePort(HANDLE, LPBYTE buffer, DWORD size, LPDWORD written) {
    FakePort& p = *Current();
    *written = 0;
    if (size == 0) {
      ++p.emptyWrites;
      return TRUE;
    }
    if (p.duringWrite) p.duringWrite();
    if (p.writeFailures > 0) {
      --p.writeFailures;
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    // With acceptLimit 10, a write of 25 bytes takes 10 and reports 10; the limit is then cleared,
    // so the caller's next write of 15 goes through whole.
    DWORD take = p.acceptLimit && p.acceptLimit < size ? p.acceptLimit : size;
    p.acceptLimit = 0;
    std::string chunk(reinterpret_cast<char*>(buffer), take);
    p.written += chunk;
    p.writeSizes.push_back(take);
    // Searches only the bytes this write accepted. A trigger split over two writes is not found,
    // and one chunk with several triggers queues the replies in the order of `answers`.
    for (const auto& [trigger, reply] : p.answers)
      if (chunk.find(trigger) != std::string::npos) p.replies.push_back(reply);
    *written = take;
    return TRUE;
  }
  static BOOL WINAPI ReadPort(HANDLE, LPBYTE buffer, DWORD size, LPDWORD read) {
    FakePort& p = *Current();
    *read = 0;
    // Nothing to read is a success with zero bytes, not an error.
    if (p.replies.empty()) return TRUE;
    std::string& front = p.replies.front();
    // One read never crosses into the next reply. With "ABCDE" and "F" queued, reads of 4 bytes
    // return "ABCD", "E" and "F".
    DWORD n = DWORD(std::min<size_t>(size, front.size()));
    std::memcpy(buffer, front.data(), n);
    front.erase(0, n);
    if (front.empty()) p.replies.pop_front();
    *read = n;
    return TRUE;
  }
  static BOOL WINAPI EndDocPort(HANDLE) {
    ++Current()->endDocs;
    return TRUE;
  }
  static BOOL WINAPI ClosePort(HANDLE) {
    ++Current()->closes;
    return TRUE;
  }
  static BOOL WINAPI GetData(HANDLE, DWORD code, LPWSTR, LPWSTR in, DWORD inSize, LPWSTR out, DWORD outSize,
                             LPDWORD returned) {
    FakePort& p = *Current();
    p.controls.push_back(code);
    DWORD scratch = 0;
    // Lets the cases below store a count without testing for null.
    if (!returned) returned = &scratch;
    *returned = 0;
    (void)in;
    (void)inSize;
    switch (code) {
      case 0x16000C: {  // device ID
        // Cut to the caller's buffer and given no terminating zero; the count alone tells the
        // length.
        DWORD n = DWORD(std::min<size_t>(outSize, p.deviceId.size()));
        std::memcpy(out, p.deviceId.data(), n);
        *returned = n;
        return TRUE;
      }
      case 0x22003C: {  // bytes waiting
        DWORD pending = 0;
        // Sums the whole queue: replies of 5 and 3 bytes report 8, although the next ReadPort
        // returns at most the first 5.
        for (const auto& r : p.replies) pending += DWORD(r.size());
        // A buffer that is too short ends like an unknown code, with ERROR_INVALID_FUNCTION and a
        // count of 0.
        if (outSize < 4) break;
        std::memcpy(out, &pending, 4);
        *returned = 4;
        return TRUE;
      }
      case 0x160004:
        if (!outSize) break;
        *reinterpret_cast<BYTE*>(out) = p.parallelStatus;
        *returned = 1;
        return TRUE;
      case 0x220038:
      case 0x220040:
      case 7: return TRUE;
      default: break;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  static BOOL WINAPI SetTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts, DWORD) {
    Current()->timeouts = *timeouts;
    Current()->timeoutsSet = true;
    return TRUE;
  }

  MONITOR Table() const {
    // Entries not set below stay null.
    MONITOR t{};
    t.pfnOpenPort = OpenPort;
    t.pfnStartDocPort = StartDocPort;
    t.pfnWritePort = WritePort;
    t.pfnReadPort = ReadPort;
    t.pfnEndDocPort = EndDocPort;
    t.pfnClosePort = ClosePort;
    t.pfnGetPrinterDataFromPort = GetData;
    t.pfnSetPortTimeOuts = SetTimeouts;
    return t;
  }

  FakePort() { Current() = this; }
  ~FakePort() { Current() = nullptr; }
};

// A root with the printer P1 of the test driver on a file port.
class MonitorRoot {
 public:
  // With a monitor module image, the monitor is installed as ZRDMN035 and the driver names it.
  explicit MonitorRoot(const std::string& monitorImage = "") {
    // The file has to be there before AddPrinterDriverExW, which copies it from this place.
    root_.WriteFile("C/Install/ZRTEST.DLL", "driver");
    if (!monitorImage.empty()) {
      root_.WriteFile("C/Windows/System32/ZRDMN035.DLL", monitorImage);
      MONITOR_INFO_2W monitor{W(u"ZRDMN035"), W(u"Windows x64"), W(u"ZRDMN035.DLL")};
      EXPECT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
    }
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(u"Zor Test Driver");
    d.pDriverPath = W(u"C:\\Install\\ZRTEST.DLL");
    d.pDataFile = W(u"ZRTEST.DLL");
    d.pConfigFile = W(u"ZRTEST.DLL");
    if (!monitorImage.empty()) d.pMonitorName = W(u"ZRDMN035");
    EXPECT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES))
        << GetLastError();
    PORT_INFO_1W port{W(u"C:\\Output\\p1.prn")};
    AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port"));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinterW);
    info.pPortName = port.pName;
    info.pDriverName = d.pName;
    // AddPrinterW returns an open handle. Only the registration is wanted, so it is closed at
    // once.
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h) ClosePrinter(h);
  }

  const zrkv_test::TempSystemRoot& root() const { return root_; }

  // A Standard TCP/IP port of the given name at 127.0.0.1:data with its control endpoint.
  static void AddTcpPort(const char16_t* name, uint16_t data, uint16_t control) {
    PORT_INFO_1W port{const_cast<LPWSTR>(name)};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Standard TCP/IP Port")))
        << GetLastError();
    std::string key = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
    // Narrows each character by a cast, so port names have to be ASCII.
    for (const char16_t* c = name; *c; ++c) key += char(*c);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    DWORD dataPort = data, controlPort = control;
    // The size counts the terminating zero: 9 characters and 1.
    RegSetValueExA(k, "HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>("127.0.0.1"), 10);
    RegSetValueExA(k, "PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dataPort), 4);
    RegSetValueExA(k, "ControlPortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&controlPort), 4);
    RegCloseKey(k);
  }
  // Moves printer P1 to another port.
  static void UsePort(const char16_t* name, DWORD retrySeconds = 45) {
    HANDLE h = nullptr;
    // Changing a printer's settings needs administrative access, which an open without defaults
    // does not ask for.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(W(kPrinterW), &h, &all));
    PRINTER_INFO_5W five{W(kPrinterW), const_cast<LPWSTR>(name), PRINTER_ATTRIBUTE_LOCAL, 15, retrySeconds};
    ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
    ClosePrinter(h);
  }

  // A capability file in the driver directory; its section serves the test driver.
  void WriteCapabilityFile(const std::string& file, const std::string& body) const {
    root_.WriteFile(zrkv_test::Joined({kDriverDirectory, "/", file}), body);
  }
  void WriteCapability(int statusRequest, int adjustDcs, const std::string& extra = "") const {
    // `extra` comes last and so belongs to [ZV_T], unless it opens a section of its own. It has to
    // bring its own line ends.
    WriteCapabilityFile("zvtest.cap", "[Capability]\r\nZor Test Driver=ZV_T\r\n[ZV_T]\r\nStatusRequest=" +
                                          std::to_string(statusRequest) + "\r\nAdjustDCS=" +
                                          std::to_string(adjustDcs) + "\r\n" + extra);
  }

  static void SetDriverData(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDataKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // False stands alike for a missing key, a missing value and one longer than four bytes. The type
  // is not checked here; a caller that cares passes `type`.
  static bool ReadDword(HKEY root, const char* path, const char* name, DWORD* value, DWORD* type = nullptr) {
    DWORD size = sizeof *value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool ok = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }
  static DWORD PrinterStatus() {
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(kPrinter), &h, nullptr)) return 0xFFFFFFFF;
    DWORD needed = 0;
    // This first call has no buffer and only fetches the size. 0xFFFFFFFF is returned when the
    // open or the second call fails.
    GetPrinterA(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    DWORD status = 0xFFFFFFFF;
    if (GetPrinterA(h, 2, buffer.data(), needed, &needed))
      status = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data())->Status;
    ClosePrinter(h);
    return status;
  }

 private:
  zrkv_test::TempSystemRoot root_;
};

// Runs a call on a thread of its own, moving the manual clock on in 10 ms steps whenever
// `asleep` says that the threads the call waits for sleep, until the call returns.
inline void DriveClock(const std::function<void()>& call, const std::function<bool()>& asleep) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    call();
    done = true;
  });
  while (!done) {
    // Time moves only while the threads sleep; otherwise a timeout could run out while they still
    // work. The short real sleep below gives woken threads a chance to run before the next look.
    if (asleep()) ZrkvAdvanceClock(10);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  worker.join();
}

// Status replies as the printer sends them.
inline std::string StatusBlock(const char* header, DWORD code, const char* display, bool online,
                               const std::string& more = "") {
  // Header "USTATUS DEVICE", code 10001, display "Ready" and online give "@PJL USTATUS DEVICE",
  // CODE=10001, DISPLAY="Ready" and ONLINE=TRUE, each ended by CR LF, then the form feed. `more`
  // goes before the form feed and needs its own line ends.
  return std::string("@PJL ") + header + "\r\nCODE=" + std::to_string(code) + "\r\nDISPLAY=\"" + display +
         "\"\r\nONLINE=" + (online ? "TRUE" : "FALSE") + "\r\n" + more + "\f";
}

}  // namespace monitor_test
