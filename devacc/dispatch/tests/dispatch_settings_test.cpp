// The transfer settings read from a printer's key, and the transport kind chosen for an open.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>

#include <common_library.h>

#include <string>

#include "dispatch_settings.h"

namespace {

using zrkv_devacc::ChooseTransportKind;
using zrkv_devacc::KindChoice;
using zrkv_devacc::ReadPortTransferSettings;
using zrkv_devacc::SettingsSource;

// Every test declares a TempSystemRoot first, then writes printer values below the driver-data key
// with PutValue or PutDword and compares what the settings reader or the kind chooser makes of
// them. Settings are compared as whole structs, so a field that changed by mistake fails the test
// as well as one that did not change. The choice is tested by a table whose rows are independent,
// since the chooser only reads the registry.
constexpr char kDriverData[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\%s\\PrinterDriverData";

// Takes any type and length, so a test can also store values the reader has to turn down. A failed
// ASSERT_EQ leaves this function only; the calling test goes on.
void PutValue(const char* printer, const char* name, DWORD type, const void* bytes, DWORD size) {
  char path[256];
  // The key text has one %s for the printer name; snprintf cuts a longer path at 255 characters
  // instead of overrunning the array.
  snprintf(path, sizeof path, kDriverData, printer);
  HKEY key = nullptr;
  // RegCreateKeyExA makes missing parent keys and opens a key that exists, so several values for
  // one printer can be put one after another.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(bytes), size);
  RegCloseKey(key);
}
// Stores four bytes, the one size that ReadPortTransferSettings accepts.
void PutDword(const char* printer, const char* name, DWORD value) {
  PutValue(printer, name, REG_DWORD, &value, sizeof value);
}

// Spelled out here and not taken from the code under test, so a changed default makes these tests
// fail.
const PortTransferSettings kDefaults{0x302, 180000, 45000, 30000, 2048, 300, 1, 150};

// The settings are DWORDs with no padding between them, so comparing the bytes compares the
// values.
bool Same(const PortTransferSettings& a, const PortTransferSettings& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(PortTransferSettingsRead, DefaultsWithoutAPrinterOrItsValues) {
  zrkv_test::TempSystemRoot root;
  PortTransferSettings s{};
  // The cast gives the list its element type, which a bare nullptr beside string literals would
  // leave undeduced. The last name holds a backslash, which ReadPrinterValue refuses.
  for (const char* printer : {static_cast<const char*>(nullptr), "", "Absent", "A\\B"}) {
    // Filling with 0xEE shows that the defaults are written by this call and not left over from
    // the previous name.
    memset(&s, 0xEE, sizeof s);
    ReadPortTransferSettings(printer, &s);
    EXPECT_TRUE(Same(s, kDefaults)) << (printer ? printer : "(null)");
  }
}

TEST(PortTransferSettingsRead, ValuesReplaceDefaultsOnlyWhenFourBytesAreRead) {
  zrkv_test::TempSystemRoot root;
  PutDword("P1", "TransferMode", 3);
  PutDword("P1", "TransferModeFlag", 0x400);
  PutDword("P1", "ReceiveBufBlkSize", 8);
  PutDword("P1", "BusyConeectChkTO", 12345);
  // Two bytes can be read without an error but fall short of a DWORD, so JobTimeOut keeps its
  // 180000.
  const WORD shortValue = 7;
  PutValue("P1", "JobTimeOut", REG_BINARY, &shortValue, sizeof shortValue);
  // Eight bytes do not fit the reader's four-byte buffer, so the query fails and TransferRate
  // keeps its 150.
  const BYTE longValue[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PutValue("P1", "TransferRate", REG_BINARY, longValue, sizeof longValue);

  PortTransferSettings s{};
  ReadPortTransferSettings("P1", &s);
  PortTransferSettings want = kDefaults;
  // The mode 3 and the flag 0x400 are combined with OR.
  want.transferMode = 0x403;
  want.receiveBlockSize = 8 * 512;
  want.busyConnectCheckTimeOut = 12345;
  EXPECT_TRUE(Same(s, want)) << std::hex << s.transferMode << " " << std::dec << s.receiveBlockSize << " "
                             << s.jobTimeOut << " " << s.transferRate;

  // The flag alone does not apply without a TransferMode value to add it to.
  PutDword("P2", "TransferModeFlag", 0x400);
  // Before this call s still holds the mode 0x403 of P1, so 0x302 can only come from the defaults
  // being written again.
  ReadPortTransferSettings("P2", &s);
  EXPECT_EQ(s.transferMode, 0x302u);
}

TEST(TransportKindChoice, ByRequestedKindPortTypeAndSettingsBlock) {
  zrkv_test::TempSystemRoot root;
  PutDword("Mfp8", "TransferMode", 8);
  PutDword("Mfp9", "TransferMode", 9);
  // Mode 3 is a stored value other than 8 and 9, so this printer gets the same kinds as one
  // without a value.
  PutDword("Ecp", "TransferMode", 3);

  // The chooser reads only the first DWORD of a block, so plain arrays with the right length word
  // are enough. The lengths 16, 36 and 48 are each accepted for some kind.
  const DWORD block16[4] = {16, 0x10221, 0, 0};
  // The length 20 matches no known block: an automatic open answers DEVIO_E_PORT_NAME, an explicit
  // parallel one DEVIO_E_ARGUMENT.
  const DWORD block20[5] = {20};
  const DWORD block36[9] = {36};
  const DWORD block48[12] = {48, 0x10221};
  // The first four members are the arguments of the call, the last four its result and what it
  // leaves in KindChoice.
  struct Row {
    DWORD requested, portType;
    const char* printer;
    const void* block;
    int32_t result;
    DWORD kind;
    SettingsSource settings;
    bool functionFromBlock;
  };
  // Refused rows expect an untouched default choice, because the chooser resets its output before
  // it tests anything. Kind 7 lies in the range from DEVKIND_MFP_6 to DEVKIND_MFP_10 and comes
  // back as 7, not as DEVKIND_MFP.
  const Row rows[] = {
      // Automatic, parallel port.
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, nullptr, nullptr, 0, DEVKIND_PARALLEL, SettingsSource::Printer, false},
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, "Ecp", nullptr, 0, DEVKIND_PARALLEL, SettingsSource::Printer, false},
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, "Mfp8", nullptr, 0, DEVKIND_MFP, SettingsSource::Printer, false},
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, "Mfp9", nullptr, 0, DEVKIND_MFP, SettingsSource::Printer, false},
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, "Mfp8", block36, 0, DEVKIND_PARALLEL, SettingsSource::Block, false},
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, nullptr, block48, 0, DEVKIND_MFP, SettingsSource::Block, true},
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, nullptr, block16, 0, DEVKIND_MFP, SettingsSource::Printer, true},
      {DEVKIND_AUTO, PORTTYPE_PARALLEL, nullptr, block20, DEVIO_E_PORT_NAME, DEVKIND_NONE, SettingsSource::None, false},
      // Automatic, other port types.
      {DEVKIND_AUTO, PORTTYPE_USB, nullptr, nullptr, 0, DEVKIND_USB, SettingsSource::None, false},
      {DEVKIND_AUTO, PORTTYPE_USB, "Ecp", nullptr, 0, DEVKIND_USB, SettingsSource::None, false},
      {DEVKIND_AUTO, PORTTYPE_USB, "Mfp9", nullptr, 0, DEVKIND_USB_MFP, SettingsSource::None, false},
      {DEVKIND_AUTO, PORTTYPE_USB_TO_PARALLEL, nullptr, nullptr, 0, DEVKIND_USB_TO_PARALLEL, SettingsSource::None, false},
      {DEVKIND_AUTO, PORTTYPE_NETWORK, nullptr, nullptr, 0, DEVKIND_SNMP, SettingsSource::None, false},
      {DEVKIND_AUTO, PORTTYPE_UNKNOWN, nullptr, nullptr, 0, DEVKIND_DEFAULT, SettingsSource::None, false},
      // Explicit kinds must fit the port type and the block.
      {DEVKIND_PARALLEL, PORTTYPE_PARALLEL, nullptr, nullptr, 0, DEVKIND_PARALLEL, SettingsSource::Printer, false},
      {DEVKIND_PARALLEL, PORTTYPE_PARALLEL, nullptr, block36, 0, DEVKIND_PARALLEL, SettingsSource::Block, false},
      {DEVKIND_PARALLEL, PORTTYPE_PARALLEL, nullptr, block20, DEVIO_E_ARGUMENT, DEVKIND_NONE, SettingsSource::None, false},
      {DEVKIND_PARALLEL, PORTTYPE_PARALLEL, nullptr, block48, DEVIO_E_ARGUMENT, DEVKIND_NONE, SettingsSource::None, false},
      {DEVKIND_PARALLEL, PORTTYPE_USB, nullptr, nullptr, DEVIO_E_ARGUMENT, DEVKIND_NONE, SettingsSource::None, false},
      {7, PORTTYPE_PARALLEL, nullptr, nullptr, 0, 7, SettingsSource::Printer, false},
      {DEVKIND_MFP_10, PORTTYPE_PARALLEL, nullptr, block48, 0, DEVKIND_MFP_10, SettingsSource::Block, true},
      {DEVKIND_MFP, PORTTYPE_PARALLEL, nullptr, block16, 0, DEVKIND_MFP, SettingsSource::Printer, true},
      {DEVKIND_MFP, PORTTYPE_PARALLEL, nullptr, block36, DEVIO_E_ARGUMENT, DEVKIND_NONE, SettingsSource::None, false},
      {DEVKIND_MFP_6, PORTTYPE_NETWORK, nullptr, nullptr, DEVIO_E_ARGUMENT, DEVKIND_NONE, SettingsSource::None, false},
      {DEVKIND_USB, PORTTYPE_PARALLEL, nullptr, nullptr, DEVIO_E_ARGUMENT, DEVKIND_NONE, SettingsSource::None, false},
      {DEVKIND_USB_MFP, PORTTYPE_USB, nullptr, nullptr, 0, DEVKIND_USB_MFP, SettingsSource::None, false},
      {DEVKIND_USB_TO_PARALLEL, PORTTYPE_USB, nullptr, nullptr, DEVIO_E_ARGUMENT, DEVKIND_NONE, SettingsSource::None, false},
      {DEVKIND_USB_TO_PARALLEL, PORTTYPE_USB_TO_PARALLEL, nullptr, nullptr, 0, DEVKIND_USB_TO_PARALLEL, SettingsSource::None, false},
      {DEVKIND_SNMP, PORTTYPE_PARALLEL, nullptr, nullptr, 0, DEVKIND_SNMP, SettingsSource::None, false},
      {DEVKIND_DEFAULT, PORTTYPE_USB, nullptr, nullptr, 0, DEVKIND_DEFAULT, SettingsSource::None, false},
      // An unknown kind opens nothing and reports success.
      {50, PORTTYPE_PARALLEL, nullptr, nullptr, 0, DEVKIND_NONE, SettingsSource::None, false},
      {DEVKIND_NONE, PORTTYPE_USB, nullptr, nullptr, 0, DEVKIND_NONE, SettingsSource::None, false},
  };
  for (const Row& r : rows) {
    // The trace names a block by its length word, the property that decides the row, and prints 0
    // for no block.
    SCOPED_TRACE(testing::Message() << "kind " << r.requested << " type " << r.portType << " printer "
                                    << (r.printer ? r.printer : "-") << " block "
                                    << (r.block ? *static_cast<const DWORD*>(r.block) : 0));
    KindChoice c;
    EXPECT_EQ(ChooseTransportKind(r.requested, r.portType, r.printer, r.block, &c), r.result);
    EXPECT_EQ(c.kind, r.kind);
    EXPECT_EQ(c.settings, r.settings);
    EXPECT_EQ(c.functionFromBlock, r.functionFromBlock);
  }
}

}  // namespace
