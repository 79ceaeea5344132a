// The monitor's services: port classes from names, name trims, version questions, the settings
// floors and defaults, the capability file search and the system-library search.
#include <cstring>
#include <string>

#include "monitor_fixture.h"
#include "port_context.h"

namespace {

using namespace monitor_test;
using namespace zrdmn;

TEST(ClassifyPort, ByNamePrefixWithCaseAndByDots) {
  struct Case {
    const char* name;
    DWORD portClass, subtype;
  } cases[] = {
      {"USB001", PORTCLASS_USB, PORTSUB_USB},
      {"ZR1USB3", PORTCLASS_USB, PORTSUB_ZR1USB},
      {"usb001", 0, 0},
      {"LPT1:", PORTCLASS_PARALLEL, PORTSUB_LPT},
      {"192.168.0.7", PORTCLASS_NETWORK, PORTSUB_DOTTED},
      {"IP_10.0.0.1", PORTCLASS_NETWORK, PORTSUB_DOTTED},
      {"1.2.3.4.5", 0, 0},
      {"1.2.3", 0, 0},
      {"\\\\server\\p", PORTCLASS_UNC, PORTSUB_UNC},
      {"C:\\Output\\printer.prn", 0, 0},
      {"WSD-1234", 0, 0},
  };
  for (const Case& c : cases) {
    // Both start at 7 so that the rows expecting 0, 0 prove that ClassifyPort writes its outputs
    // even when no class fits.
    DWORD portClass = 7, subtype = 7;
    ClassifyPort(nullptr, c.name, &portClass, &subtype);
    EXPECT_EQ(portClass, c.portClass) << c.name;
    EXPECT_EQ(subtype, c.subtype) << c.name;
  }
}

// Everything from the comma on goes, including a colon behind it, and otherwise a single colon is
// taken off the end: "LPT1::" keeps one. A name made only of these characters ends up empty.
TEST(TrimPortName, CutsAtCommaAndOneTrailingColon) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"IP_10.0.0.1,ext:", "IP_10.0.0.1"}, {"LPT1:", "LPT1"}, {"LPT1::", "LPT1:"},
               {":", ""},                          {",:", ""},         {"USB001", "USB001"}};
  for (const Case& c : cases) {
    // Each row gets a writable copy. strcpy checks no length, so a new row must fit in 32 bytes
    // with its terminator.
    char text[32];
    strcpy(text, c.in);
    EXPECT_STREQ(TrimPortName(text), c.out) << c.in;
  }
}

// The platform must be equal; after that a lower field counts only when the higher ones tie.
// Against 5.1 SP2, asking for 5.0 SP9 gives 1 because minor 1 already beats 0, while 5.1 SP3 gives
// 0.
TEST(IsWindowsAtLeast, MajorMinorAndServicePack) {
  PortContext context{};
  context.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
  context.version.dwMajorVersion = 5;
  context.version.dwMinorVersion = 1;
  strcpy(context.version.szCSDVersion, "Service Pack 2");
  struct Case {
    DWORD platform, major, minor, pack;
    int expected;
  } cases[] = {
      {VER_PLATFORM_WIN32_NT, 5, 1, 3, 0}, {VER_PLATFORM_WIN32_NT, 5, 0, 9, 1}, {VER_PLATFORM_WIN32_NT, 5, 1, 2, 1},
      {VER_PLATFORM_WIN32_NT, 6, 0, 0, 0}, {VER_PLATFORM_WIN32_NT, 4, 9, 9, 1}, {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsWindowsAtLeast(&context, c.platform, c.major, c.minor, c.pack), c.expected)
        << c.major << "." << c.minor << " SP" << c.pack;
  // With no service pack text the pack counts as 0, so asking for pack 0 still succeeds and pack 1
  // fails.
  context.version.szCSDVersion[0] = '\0';
  EXPECT_EQ(IsWindowsAtLeast(&context, VER_PLATFORM_WIN32_NT, 5, 1, 0), 1);
  EXPECT_EQ(IsWindowsAtLeast(&context, VER_PLATFORM_WIN32_NT, 5, 1, 1), 0);
}

TEST(CompareBytes, SignedDifferenceOfTheFirstPair) {
  EXPECT_EQ(CompareBytes("abc", "abd", 3), -1);
  EXPECT_EQ(CompareBytes("abc", "abd", 2), 0);
  // The difference is kept to eight bits: 0x80 - 0x01 is 0x7F, or 127. Subtracting the two as
  // signed chars in a plain int would give -128 - 1 = -129 instead.
  EXPECT_EQ(CompareBytes("\x80", "\x01", 1), static_cast<signed char>(0x80 - 0x01));
  EXPECT_EQ(CompareBytes("x", "y", 0), 0);
}

class MonitorServices : public ::testing::Test {
 protected:
  void SetUp() override { EnsureMonitorLock(); }
  // The lock is held only while the context is being created, so the test body runs without it.
  // Each context has to go back through Destroy, which takes the lock again.
  PortContext* NewContext(const char* port = "USB001") {
    MonitorLockScope lock;
    return CreatePortContext(port, kPrinter);
  }
  void Destroy(PortContext* context) {
    MonitorLockScope lock;
    DestroyPortContext(context);
  }
  MonitorRoot root_;
};

TEST_F(MonitorServices, CapabilityFileSearchSkipsFilesThatSayNone) {
  root_.WriteCapabilityFile("zva.cap", "[Capability]\r\nZor Test Driver=NONE\r\n");
  root_.WriteCapabilityFile("zvb.cap",
                            "[Capability]\r\nZor Test Driver=ZV_B\r\n[ZV_B]\r\nStatusRequest=2\r\nAdjustDCS=1\r\n"
                            "USBBufferClear=1\r\nStatusMonitorPath=Software\\Zor\\Status\r\nPrinterCode=none\r\n");
  // This file names the same driver but asks for StatusRequest=1, so the 2 expected below shows
  // that its section was not the one used.
  root_.WriteCapabilityFile("other.cap", "[Capability]\r\nZor Test Driver=ZV_X\r\n[ZV_X]\r\nStatusRequest=1\r\n");
  PortContext* context = NewContext();
  ASSERT_EQ(FindCapabilityFile(context, kDriver), 1);
  EXPECT_EQ(context->statusRequest, 2);
  EXPECT_EQ(context->adjustDcs, 1);
  EXPECT_EQ(context->usbBufferClear, 1);
  EXPECT_STREQ(context->statusMonitorPath, "Software\\Zor\\Status");
  EXPECT_EQ(context->printerCode, nullptr);  // "NONE" in any case is no value
  // A search that finds nothing also clears what the earlier one stored, so values of one driver
  // can't linger for another.
  EXPECT_EQ(FindCapabilityFile(context, "Another Driver"), 0);
  EXPECT_EQ(context->statusRequest, 0);
  EXPECT_EQ(context->statusMonitorPath, nullptr);
  Destroy(context);
}

TEST_F(MonitorServices, SettingsKeepTheirDefaultsAndFloors) {
  PortContext* context = NewContext();
  EXPECT_EQ(context->continuousJobInterval, 8000u);
  EXPECT_EQ(context->warningDispConfirmTime, 20000u);
  // The spooler's transmission retry time-out (seconds) comes first, then the printer data.
  auto setRetry = [](DWORD seconds) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(W(kPrinterW), &h, &all));
    PRINTER_INFO_5W five{W(kPrinterW), W(u"C:\\Output\\p1.prn"), PRINTER_ATTRIBUTE_LOCAL, 15, seconds};
    ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<LPBYTE>(&five), 0));
    ClosePrinter(h);
  };
  // The spooler's value is in seconds and busyTimeout in milliseconds, so 45 becomes 45000.
  setRetry(45);
  ReadBusyTimeout(context);
  EXPECT_EQ(context->busyTimeout, 45000u);
  // A retry time of 0 counts as not set. With no printer data either, the default of 90000
  // applies.
  setRetry(0);
  ReadBusyTimeout(context);
  EXPECT_EQ(context->busyTimeout, 90000u);
  // A stored 0 is treated like a missing value and also leads to the default.
  MonitorRoot::SetDriverData("BusyTimeOut", 0);
  ReadBusyTimeout(context);
  EXPECT_EQ(context->busyTimeout, 90000u);
  // Printer data is already in milliseconds and is taken unscaled. It is reached only because the
  // spooler's value is still 0 from above.
  MonitorRoot::SetDriverData("BusyTimeOut", 7000);
  ReadBusyTimeout(context);
  EXPECT_EQ(context->busyTimeout, 7000u);
  Destroy(context);

  // This interval is read while a context is created, so the new value is checked on a fresh
  // context.
  MonitorRoot::SetDriverData("ContinuousJobInterval", 3000);
  context = NewContext("USB002");
  EXPECT_EQ(context->continuousJobInterval, 3000u);
  Destroy(context);
}

TEST_F(MonitorServices, SystemLibrariesComeFromTheSystemDirectoryOnly) {
  char found[MAX_PATH];
  // A root comes with Winsock's file in the system directory; without it, PATH is not searched.
  EXPECT_TRUE(DeleteFileA("C:\\Windows\\System32\\WS2_32.DLL"));
  root_.root().WriteFile("C/Tools/Ws2_32.dll", "planted");
  SetEnvironmentVariableA("PATH", "C:\\Tools");
  EXPECT_EQ(FindLibraryPath("Ws2_32.dll", found, sizeof found), 0);
  root_.root().WriteFile("C/Windows/System32/Ws2_32.dll", "system");
  ASSERT_EQ(FindLibraryPath("Ws2_32.dll", found, sizeof found), 1);
  EXPECT_STREQ(found, "C:\\Windows\\System32\\Ws2_32.dll");
  // A name that carries a directory is not cut down to its file name: the search fails although
  // the system directory now holds Ws2_32.dll.
  EXPECT_EQ(FindLibraryPath("C:\\Nowhere\\Ws2_32.dll", found, sizeof found), 0);
}

TEST_F(MonitorServices, StatusProgramPathIsTerminatedAndNeedsMoreThanOneByte) {
  PortContext* context = NewContext();
  // These two fields locate the program path: statusMonitorPath is the key under
  // HKEY_LOCAL_MACHINE and printerCode is the name of the value in it.
  context->statusMonitorPath = DuplicateString("Software\\Zor\\Status");
  context->printerCode = DuplicateString("Z1");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Zor\\Status", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // 512 bytes without a terminator: the kept path still ends.
  std::string full(512, 'p');
  RegSetValueExA(key, "Z1", 0, REG_BINARY, reinterpret_cast<const BYTE*>(full.data()), DWORD(full.size()));
  EXPECT_EQ(ReadStatusMonitorPath(context), 1);
  ASSERT_NE(context->statusProgramPath, nullptr);
  // All 512 bytes are kept and the terminator comes after them, so the buffer needs at least 513
  // bytes.
  EXPECT_EQ(strlen(context->statusProgramPath), 512u);
  RegCloseKey(key);
  Destroy(context);
}

}  // namespace

namespace {

using namespace monitor_test;
using namespace zrdmn;

// A value below the floor is replaced by the default, not raised to the floor: 250 gives 500, not
// 300, and 999 gives 5000. The values 300 and 1000 are themselves accepted.
TEST(PollIntervals, FloorsAndDefaultsAtJobStart) {
  MonitorRoot root;
  EnsureMonitorLock();
  FakePort fake;
  MONITOR below = fake.Table();
  struct Case {
    DWORD local, network;  // 0: not set
    DWORD wantLocal, wantNetwork;
    // 800 and 7000 would both fit in two bytes, yet the row stored with that size expects the
    // defaults, so the stored size matters and not just the number.
    DWORD bytes = 4;  // the size the values are stored with
  } cases[] = {{0, 0, 500, 5000},       {250, 999, 500, 5000},     {300, 1000, 300, 1000},
               {800, 7000, 800, 7000},  {800, 7000, 500, 5000, 2}};
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Zordata\\Zor Test Driver", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The key outlives each pass of the loop, so values from the previous row are removed first;
    // otherwise a row with 0 would not mean "not set".
    RegDeleteValueA(key, "Local Status Read Interval Time");
    RegDeleteValueA(key, "Network Status Read Interval Time");
    if (c.local)
      RegSetValueExA(key, "Local Status Read Interval Time", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&c.local),
                     c.bytes);
    if (c.network)
      RegSetValueExA(key, "Network Status Read Interval Time", 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(&c.network), c.bytes);
    RegCloseKey(key);
    HANDLE h = nullptr;
    // The registry values must be in place before the port is opened and the job started, since
    // the intervals are checked right after StartDocPort.
    ASSERT_TRUE(OpenPortEx(W(u"USB001"), W(kPrinterW), &h, &below));
    DOC_INFO_1W doc{W(u"d"), nullptr, nullptr};
    ASSERT_TRUE(StartDocPort(h, W(kPrinterW), 1, 1, reinterpret_cast<LPBYTE>(&doc)));
    // The port handle is the context itself, so its fields can be read directly, but only until
    // ClosePort.
    auto* context = static_cast<PortContext*>(h);
    EXPECT_EQ(context->localPollInterval, c.wantLocal) << c.local;
    EXPECT_EQ(context->networkPollInterval, c.wantNetwork) << c.network;
    EndDocPort(h);
    ClosePort(h);
  }
}

}  // namespace
