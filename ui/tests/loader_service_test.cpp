// The density-sensor loader service that follows the shared printers of the package's drivers, and
// the access given to the settings file every user writes.
#include <winsvc.h>

#include "interface_fixture.h"

namespace ui_test {
namespace {

class LoaderServiceTest : public InterfaceFixture {
 protected:
  void Share(const char16_t* printer) {
    HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    pi->Attributes |= PRINTER_ATTRIBUTE_SHARED;
    pi->pShareName = W(printer);
    pi->pSecurityDescriptor = nullptr;
    // The spooler tells the driver of the change, which installs the service.
    ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
  }
  // The event as the spooler sends it for a change of the printer's attributes.
  void AttributesChanged(const char16_t* printer) {
    auto event = Proc<PFN_DrvPrinterEvent>(module_, "DrvPrinterEvent");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event(W(printer), PRINTER_EVENT_ATTRIBUTES_CHANGED, 0, 0));
  }
  BOOL DriverDeleted(const char16_t* driver) {
    auto event = Proc<PFN_DrvDriverEvent>(module_, "DrvDriverEvent");
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = W(driver);
    return event ? event(DRIVER_EVENT_DELETE, 3, reinterpret_cast<LPBYTE>(&info), 0) : FALSE;
  }
  // The service's state, 0 when it does not exist.
  static DWORD ServiceState() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(scm, u"ZRKVLDCS", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    const DWORD state = service && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return state;
  }
  static DWORD Listed(const char16_t* driver) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zordata\\ZRKVLDCS", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return 0xFFFFFFFF;
    DWORD value = 0, size = sizeof value;
    RegQueryValueExW(key, driver, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
  }
};

TEST_F(LoaderServiceTest, SharingAPrinterInstallsAndStartsTheServiceWithItsProgramQuoted) {
  EXPECT_EQ(ServiceState(), 0u) << "no service without a shared printer";
  Share(kColorPrinter);
  EXPECT_EQ(ServiceState(), DWORD(SERVICE_RUNNING));
  EXPECT_EQ(Listed(kColorModel), 1u);
  EXPECT_EQ(Listed(kMonoModel), 0u);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ZRKVLDCS", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t path[MAX_PATH] = {};
  DWORD size = sizeof path, start = 0, startSize = sizeof start;
  RegQueryValueExW(key, u"ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
  RegQueryValueExW(key, u"Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &startSize);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(path), u"\"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVLDCS.EXE\"");
  EXPECT_EQ(start, DWORD(SERVICE_AUTO_START));

  // A stopped service is started again at the next installation.
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(scm, u"ZRKVLDCS", SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  AttributesChanged(kColorPrinter);
  EXPECT_EQ(ServiceState(), DWORD(SERVICE_RUNNING));
}

TEST_F(LoaderServiceTest, TheServiceGoesWithTheLastListedDriver) {
  Share(kColorPrinter);
  Share(kMonoPrinter);
  ASSERT_EQ(ServiceState(), DWORD(SERVICE_RUNNING));

  EXPECT_TRUE(DriverDeleted(kColorModel));
  EXPECT_EQ(Listed(kColorModel), 0u);
  EXPECT_EQ(Listed(kMonoModel), 1u);
  EXPECT_EQ(ServiceState(), DWORD(SERVICE_RUNNING)) << "another driver still uses it";

  EXPECT_TRUE(DriverDeleted(kMonoModel));
  EXPECT_EQ(ServiceState(), 0u);
  EXPECT_EQ(Listed(kMonoModel), 0xFFFFFFFFu) << "the driver list's key goes with the service";
  // Nothing left to remove: the driver event still succeeds.
  EXPECT_TRUE(DriverDeleted(kMonoModel));
}

// Initialisation opens the shared settings file up to every user, Administrators and SYSTEM
// keeping full control.
TEST_F(LoaderServiceTest, InitialisationGivesUsersWriteAccessToTheSharedSettingsFile) {
  const char16_t* ini = u"C:\\ProgramData\\ZRKV\\ZRKV.INI";
  ASSERT_NE(GetFileAttributesW(ini), INVALID_FILE_ATTRIBUTES);
  DWORD needed = 0;
  GetFileSecurityW(ini, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> sd(needed);
  ASSERT_TRUE(GetFileSecurityW(ini, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, sd.data(), needed,
                               &needed));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  ASSERT_EQ(dacl->AceCount, 3);
  const DWORD rids[] = {DOMAIN_ALIAS_RID_USERS, DOMAIN_ALIAS_RID_ADMINS, SECURITY_LOCAL_SYSTEM_RID};
  const DWORD masks[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_ALL, GENERIC_ALL};
  for (DWORD i = 0; i < 3; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, masks[i]);
    auto* sid = reinterpret_cast<SID*>(&allowed->SidStart);
    EXPECT_EQ(sid->SubAuthority[sid->SubAuthorityCount - 1], rids[i]);
  }
  // The list was accepted as it was: no ownership was taken.
  PSID owner = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted));
  EXPECT_EQ(owner, nullptr);
}

}  // namespace
}  // namespace ui_test
