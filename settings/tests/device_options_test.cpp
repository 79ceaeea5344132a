// The printer's option values between devmodes, the printer data and ZRKV.INI, on a printer of
// the platform's spooler.
#include <zrkv/system.h>

#include "device_options.h"
#include "devmode_fixture.h"

namespace settings_test {
namespace {

// Looks at the stored values from outside, through the spooler and profile calls, so a test can
// tell what was written from what merely came back in the devmode.
class DeviceOptionsTest : public DevmodeFixture {
 protected:
  void SetUp() override {
    DevmodeFixture::SetUp();
    // The name "Office" also begins the section name that Ini and SetIni use, so the two must be
    // changed together. The base class closes the printer.
    InstallPrinter(u"Office", kColourModel);
  }
  void TearDown() override {
    // Some tests set another system version, which is not part of the fixture's own state. Without
    // this reset it would carry over into later tests.
    ZrkvResetSystemSettings();
    DevmodeFixture::TearDown();
  }
  // True only for a successful read of type REG_DWORD. A value of another type therefore counts as
  // absent here as well.
  bool Value(const char16_t* name, DWORD* out) {
    DWORD type = 0, needed = 0;
    return GetPrinterDataW(printer_, W(name), &type, reinterpret_cast<LPBYTE>(out), 4, &needed) == ERROR_SUCCESS &&
           type == REG_DWORD;
  }
  void SetValue(const char16_t* name, DWORD v) {
    ASSERT_EQ(SetPrinterDataW(printer_, W(name), REG_DWORD, reinterpret_cast<LPBYTE>(&v), 4), DWORD(ERROR_SUCCESS));
  }
  // -7 stands for a missing key. It differs from the -1 that the settings file uses for "not set",
  // so the two can be told apart.
  int Ini(const char16_t* key) {
    return int(GetPrivateProfileIntW(u"Office, Device Option", key, -7, zrkvIni_.c_str()));
  }
  void SetIni(const char16_t* key, const char16_t* value) {
    WritePrivateProfileStringW(u"Office, Device Option", key, value, zrkvIni_.c_str());
  }
};

// Loading from a printer without values runs the other way: the devmode stays as it is and its
// values are written to both the printer data and the settings file.
TEST_F(DeviceOptionsTest, APrinterWithoutValuesGetsThemFromTheDevmode) {
  DriverDevmode dm = Default();
  dm.priv.DeviceOption = 0x9;
  dm.priv.SourceOption = 0x102;
  dm.priv.EnvDocContents = -2;
  dm.priv.EnvWarningDisplay = 1;
  // Kept for a comparison of the whole record, which also catches changes to fields the test does
  // not name.
  const DriverDevmode before = dm;
  LoadDeviceOptions(printer_, &dm);
  EXPECT_EQ(std::memcmp(&dm, &before, sizeof dm), 0) << "nothing is read from a printer without values";
  DWORD v = 0;
  ASSERT_TRUE(Value(u"DeviceOption", &v));
  EXPECT_EQ(v, 0x9u);
  ASSERT_TRUE(Value(u"SourceOption", &v));
  EXPECT_EQ(v, 0x102u);
  ASSERT_TRUE(Value(u"EnvDocContents", &v));
  EXPECT_EQ(v, 0xFFFFFFFEu) << "sign-extended";
  ASSERT_TRUE(Value(u"EnvWarningDisplay", &v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(Ini(u"DeviceOption"), 9);
  EXPECT_EQ(Ini(u"SourceOption"), 0x102);
}

TEST_F(DeviceOptionsTest, StoredValuesRoundTripIntoAnotherDevmode) {
  DriverDevmode saved = Default();
  saved.priv.DeviceOption = 0x2B;
  saved.priv.SourceOption = 0x4;
  saved.priv.EnvDocContents = 1;
  saved.priv.EnvWarningDisplay = 1;
  SaveDeviceOptions(printer_, &saved);
  DriverDevmode dm = Default();
  // The option and the duplex field bit are cleared first, so that finding them set afterwards
  // proves they came from the load.
  dm.priv.DeviceOption = 0;
  dm.dm.dmFields &= ~DWORD(DM_DUPLEX);
  LoadDeviceOptions(printer_, &dm);
  EXPECT_EQ(dm.priv.DeviceOption, 0x2B);
  EXPECT_TRUE(dm.dm.dmFields & DM_DUPLEX);
  EXPECT_EQ(dm.priv.SourceOption, 0x4);
  EXPECT_EQ(dm.priv.EnvDocContents, 1);
  EXPECT_EQ(dm.priv.EnvWarningDisplay, 1);
  // Without the duplex unit DM_DUPLEX goes.
  saved.priv.DeviceOption = 0x1;
  SaveDeviceOptions(printer_, &saved);
  LoadDeviceOptions(printer_, &dm);
  EXPECT_EQ(dm.priv.DeviceOption, 0x1);
  EXPECT_FALSE(dm.dm.dmFields & DM_DUPLEX);
}

// Puts different values in the two stores to see which one answers. 255 from the file is cut to
// 0x2B, and 0xFFFF from the printer data to 0x107.
TEST_F(DeviceOptionsTest, TheSharedSettingsFileComesFirstOnNewerSystems) {
  DriverDevmode dm = Default();
  SaveDeviceOptions(printer_, &dm);
  SetIni(u"DeviceOption", u"255");
  SetIni(u"SourceOption", u"-1");  // -1 is "not set": the printer data answers
  SetValue(u"SourceOption", 0xFFFF);
  LoadDeviceOptions(printer_, &dm);
  EXPECT_EQ(dm.priv.DeviceOption, 0x2B);
  EXPECT_TRUE(dm.dm.dmFields & DM_DUPLEX);
  EXPECT_EQ(dm.priv.SourceOption, 0x107) << "only option bits are taken";

  // An older system has no shared section and asks the printer data alone.
  ZrkvSetSystemVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT);
  SetValue(u"DeviceOption", 0x2);
  LoadDeviceOptions(printer_, &dm);
  EXPECT_EQ(dm.priv.DeviceOption, 0x2);
  dm.priv.DeviceOption = 0x8;
  // A null key deletes the whole section. The -7 read after the save therefore means that nothing
  // was written, not that an old value was kept.
  WritePrivateProfileStringW(u"Office, Device Option", nullptr, nullptr, zrkvIni_.c_str());
  SaveDeviceOptions(printer_, &dm);
  EXPECT_EQ(Ini(u"DeviceOption"), -7) << "nothing written to the shared file";
}

TEST_F(DeviceOptionsTest, AValueOfTheWrongTypeCountsAsMissing) {
  DriverDevmode dm = Default();
  // With the older version the settings file cannot answer in place of the bad value.
  ZrkvSetSystemVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT);
  // One character and its NUL take 4 bytes, the same as a DWORD, so the size cannot give the value
  // away and the type has to be checked.
  const char16_t text[] = u"8";
  SetPrinterDataW(printer_, W(u"DeviceOption"), REG_SZ, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text)),
                  sizeof text);
  dm.priv.DeviceOption = 0x20;
  LoadDeviceOptions(printer_, &dm);
  EXPECT_EQ(dm.priv.DeviceOption, 0x20);
  DWORD v = 0;
  ASSERT_TRUE(Value(u"DeviceOption", &v));
  EXPECT_EQ(v, 0x20u) << "rewritten from the devmode";
}

TEST_F(DeviceOptionsTest, ABadPrinterHandleChangesNothing) {
  DriverDevmode dm = Default();
  const DriverDevmode before = dm;
  LoadDeviceOptions(reinterpret_cast<HANDLE>(0x4321), &dm);
  EXPECT_EQ(std::memcmp(&dm, &before, sizeof dm), 0);
  // This call and the next have no result to compare; they must simply return on a bad handle and
  // on a null devmode.
  SaveDeviceOptions(reinterpret_cast<HANDLE>(0x4321), &dm);
  LoadDeviceOptions(printer_, nullptr);
}

}  // namespace
}  // namespace settings_test
