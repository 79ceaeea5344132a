// Port-type and model-type classification through the real ZRCLB035.DLL: the built-in lists,
// the driver's registry extensions and the named mutex that guards them.
#include <atomic>
#include <thread>
#include <vector>

#include "common_library_fixture.h"

namespace zrclb_test {
namespace {

constexpr char kDriver[] = "Zordata ZC-2000";
// Has to spell the same path that the library builds from its software key and the printer's
// driver name; otherwise the extensions written below would not be found.
const std::string kDriverKey = std::string("Software\\Zordata\\") + kDriver;

// Calls the library through its exported names. Taking the pointer types from the declarations
// keeps the signatures in step with the header.
class TypeTablesTest : public CommonLibraryTest {
 protected:
  void SetUp() override {
    CommonLibraryTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so this check keeps the
    // lookups below from running after it.
    if (HasFatalFailure()) return;
    deviceType_ = Proc<decltype(&DeviceTypeCheck)>("DeviceTypeCheck");
    printerType_ = Proc<decltype(&PrinterTypeCheck)>("PrinterTypeCheck");
    InstallPrinter("P1", kDriver);
  }
  // An unknown port is still a successful call. The 0xDEAD start value shows that the type is
  // stored in that case too.
  DWORD PortType(const char* printer, const char* port) {
    DWORD type = 0xDEAD;
    EXPECT_TRUE(deviceType_(printer, port, &type));
    return type;
  }
  DWORD ModelType(const char* printer, const char* model) {
    DWORD type = 0xDEAD;
    EXPECT_TRUE(printerType_(printer, model, &type));
    return type;
  }

  decltype(&DeviceTypeCheck) deviceType_ = nullptr;
  decltype(&PrinterTypeCheck) printerType_ = nullptr;
};

TEST_F(TypeTablesTest, PortNamesAreClassifiedByTheirPrefix) {
  struct Case {
    const char* port;
    DWORD type;
  } cases[] = {
      {"USB001", PORTTYPE_USB},
      {"LPT1:", PORTTYPE_PARALLEL},
      {"usblpt2", PORTTYPE_USB_TO_PARALLEL},
      {"ZR1USB3", PORTTYPE_USB},
      {"KpUSB12:", PORTTYPE_USB},
      {"PRNUSB1", PORTTYPE_USB_TO_PARALLEL},
      {"LPTUSB", PORTTYPE_USB_TO_PARALLEL},
      {"kq1usb7", PORTTYPE_USB},
      {"192.168.0.10", PORTTYPE_NETWORK},
      {"10.0.0.1:", PORTTYPE_NETWORK},
      {"1.2.3.4.5", PORTTYPE_UNKNOWN},
      {"123", PORTTYPE_UNKNOWN},  // strips to nothing
      {"COM1:", PORTTYPE_UNKNOWN},
      {"USB001X", PORTTYPE_UNKNOWN},  // only digits and colons are stripped
      {"", PORTTYPE_UNKNOWN},
      {nullptr, PORTTYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Runs without a printer and with one that has no extensions yet; the answers must agree.
    EXPECT_EQ(PortType(nullptr, c.port), c.type) << (c.port ? c.port : "(null)");
    EXPECT_EQ(PortType("P1", c.port), c.type) << (c.port ? c.port : "(null)");
  }
  EXPECT_FALSE(deviceType_(nullptr, "USB001", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(TypeTablesTest, DriverRegistryKeysExtendThePortList) {
  PutDword(kDriverKey + "\\AddPort\\ABC", "Type1", PORTTYPE_USB);
  PutText(kDriverKey + "\\AddPort\\DEF", "Other", "no type");  // no Type1: adds nothing
  PutDword(kDriverKey + "\\AddPort\\USB", "Type1", PORTTYPE_NETWORK);  // the built-in entry wins
  // The query itself succeeds but returns a size of 1, and the library accepts a value only when
  // its size is 4 bytes.
  PutValue(kDriverKey + "\\AddPort\\GHI", "Type1", REG_BINARY, "\x02", 1);  // not 32 bits
  EXPECT_EQ(PortType("P1", "ABC7"), DWORD(PORTTYPE_USB));
  EXPECT_EQ(PortType("P1", "abc:"), DWORD(PORTTYPE_USB));
  EXPECT_EQ(PortType("P1", "DEF1"), DWORD(PORTTYPE_UNKNOWN));
  EXPECT_EQ(PortType("P1", "GHI1"), DWORD(PORTTYPE_UNKNOWN));
  EXPECT_EQ(PortType("P1", "USB001"), DWORD(PORTTYPE_USB));
  // Another printer, or none, does not see this driver's extensions.
  InstallPrinter("P2", "Zordata ZC-3000");
  EXPECT_EQ(PortType("P2", "ABC7"), DWORD(PORTTYPE_UNKNOWN));
  EXPECT_EQ(PortType(nullptr, "ABC7"), DWORD(PORTTYPE_UNKNOWN));
  // When the driver name cannot be found, the call carries on with the built-in list and still
  // returns TRUE.
  EXPECT_EQ(PortType("NoSuchPrinter", "ABC7"), DWORD(PORTTYPE_UNKNOWN));
}

TEST_F(TypeTablesTest, ModelsComeFromTheBuiltInListAndTheRegistry) {
  PutDword(kDriverKey + "\\AddPrinter\\Custom Model", "Type1", 5);
  PutDword(kDriverKey + "\\AddPrinter\\Custom Model", "Type2", 7);
  PutDword(kDriverKey + "\\AddPrinter\\Half Model", "Type1", 5);  // no Type2: not a model
  PutDword(kDriverKey + "\\AddPrinter\\Zordata ZC-1000", "Type1", 9);  // the built-in entry wins
  PutDword(kDriverKey + "\\AddPrinter\\Zordata ZC-1000", "Type2", 9);
  // Type1 goes into the upper 16 bits and Type2 into the lower: 5 and 7 give 0x50007.
  EXPECT_EQ(ModelType("P1", "Custom Model"), 0x50007u);
  EXPECT_EQ(ModelType("P1", "CUSTOM MODEL"), 0x50007u);
  EXPECT_EQ(ModelType("P1", "Half Model"), 0u);
  // The registry holds 9 and 9 for this model, but the built-in list is searched first and gives 3
  // and 1.
  EXPECT_EQ(ModelType("P1", "Zordata ZC-1000"), 3u << 16 | 1u);
  EXPECT_EQ(ModelType(nullptr, "zordata zg-1600 wide"), 60004u << 16 | 260u);
  EXPECT_EQ(ModelType(nullptr, "Custom Model"), 0u);
  EXPECT_EQ(ModelType("P1", "Zordata ZC-1000 "), 0u);  // model names are not stripped
  EXPECT_EQ(ModelType("P1", nullptr), 0u);
  EXPECT_FALSE(printerType_("P1", "Custom Model", nullptr));
}

// Registry nodes read for one call never show in a walk of another thread, which has its own
// printer (or none).
TEST_F(TypeTablesTest, ConcurrentCallsSeeOnlyTheirOwnExtensions) {
  PutDword(kDriverKey + "\\AddPort\\ABC", "Type1", PORTTYPE_USB);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        DWORD type = 0xDEAD;
        // Neighbouring threads differ at the same step and each thread alternates, so calls with
        // and without the extension keep meeting.
        const bool withPrinter = (t + i) % 2 == 0;
        deviceType_(withPrinter ? "P1" : nullptr, "ABC7", &type);
        if (type != (withPrinter ? DWORD(PORTTYPE_USB) : DWORD(PORTTYPE_UNKNOWN))) ++wrong;
      }
    });
  }
  // All threads must end before the counter is read, and before the locals they captured by
  // reference go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TypeTablesTest, CallsWaitForTheLibrarysNamedMutex) {
  // The TRUE makes this thread the owner of the new mutex. The library opens the same object by
  // its name.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Mutex_Object_ZRCOMLIB");
  ASSERT_NE(mutex, nullptr);
  std::atomic<bool> done{false};
  DWORD type = 0;
  // A mutex belongs to a thread, and its owner may take it again without waiting, so the call has
  // to come from a second thread. "USB001" gets past the early returns and reaches the wait.
  std::thread caller([&] {
    deviceType_("P1", "USB001", &type);
    done = true;
  });
  Sleep(100);
  EXPECT_FALSE(done.load());
  // The release must come before the join, because the library waits without a time limit.
  ASSERT_TRUE(ReleaseMutex(mutex));
  caller.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(type, DWORD(PORTTYPE_USB));
  CloseHandle(mutex);
}

}  // namespace
}  // namespace zrclb_test
