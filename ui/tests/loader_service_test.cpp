// The density-sensor loader service that follows the shared printers of the package's drivers, and
// the access given to the settings file every user writes.
#include <winsvc.h>

#include "interface_fixture.h"

namespace ui_test {
namespace {

// Calls the driver's exported event functions directly, as the spooler would, and reads their
// effect back from the service and the registry. The tests need no spooler round trip: module_ is
// the loaded driver DLL, and each helper looks its entry point up by name.
class LoaderServiceTest : public InterfaceFixture {
 protected:
  // The event as the spooler sends it for a change of the printer's attributes.
  void AttributesChanged(const char16_t* printer) {
    auto event = Proc<PFN_DrvPrinterEvent>(module_, "DrvPrinterEvent");
    // A failed ASSERT leaves only this helper, so the calling test runs on to its own checks.
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event(W(printer), PRINTER_EVENT_ATTRIBUTES_CHANGED, 0, 0));
  }
  // FALSE stands both for an export that was not found and for an event that failed. The event
  // gets a level 3 structure with only the version and the name filled in.
  BOOL DriverDeleted(const char16_t* driver) {
    auto event = Proc<PFN_DrvDriverEvent>(module_, "DrvDriverEvent");
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = W(driver);
    return event ? event(DRIVER_EVENT_DELETE, 3, reinterpret_cast<LPBYTE>(&info), 0) : FALSE;
  }
  // The result has three meanings: the driver's own value, 0 when the key exists without a value
  // for the driver, and 0xFFFFFFFF when the key itself cannot be opened.
  static DWORD Listed(const char16_t* driver) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zordata\\ZRKVLDCS", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return 0xFFFFFFFF;
    // The query's result is not looked at, so this initial 0 is what an absent value returns.
    DWORD value = 0, size = sizeof value;
    RegQueryValueExW(key, driver, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
  }
};

TEST_F(LoaderServiceTest, SharingAPrinterInstallsAndStartsTheServiceWithItsProgramQuoted) {
  EXPECT_EQ(LoaderServiceState(), 0u) << "no service without a shared printer";
  SharePrinter(kColorPrinter);
  EXPECT_EQ(LoaderServiceState(), DWORD(SERVICE_RUNNING));
  EXPECT_EQ(Listed(kColorModel), 1u);
  // The key exists by now, so 0 means that the mono driver, whose printer is not shared, has no
  // entry in it.
  EXPECT_EQ(Listed(kMonoModel), 0u);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ZRKVLDCS", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // Zero-filled, so the comparison below ends at a terminator and sees an empty string if the
  // query fails. The size handed over is in bytes, 520 for 260 characters.
  char16_t path[MAX_PATH] = {};
  DWORD size = sizeof path, start = 0, startSize = sizeof start;
  RegQueryValueExW(key, u"ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
  RegQueryValueExW(key, u"Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &startSize);
  RegCloseKey(key);
  // The quotation marks are part of the stored value; the bare path would fail here even though it
  // contains no space.
  EXPECT_EQ(std::u16string(path), u"\"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVLDCS.EXE\"");
  EXPECT_EQ(start, DWORD(SERVICE_AUTO_START));

  // A stopped service is started again at the next installation.
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(scm, u"ZRKVLDCS", SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  // The sharing has not changed since the stop, so the event alone has to bring the service back.
  AttributesChanged(kColorPrinter);
  EXPECT_EQ(LoaderServiceState(), DWORD(SERVICE_RUNNING));
}

// Two drivers are listed and then deleted one at a time, so that the first deletion can be told
// from the last.
TEST_F(LoaderServiceTest, TheServiceGoesWithTheLastListedDriver) {
  SharePrinter(kColorPrinter);
  SharePrinter(kMonoPrinter);
  ASSERT_EQ(LoaderServiceState(), DWORD(SERVICE_RUNNING));

  EXPECT_TRUE(DriverDeleted(kColorModel));
  EXPECT_EQ(Listed(kColorModel), 0u);
  EXPECT_EQ(Listed(kMonoModel), 1u);
  EXPECT_EQ(LoaderServiceState(), DWORD(SERVICE_RUNNING)) << "another driver still uses it";

  EXPECT_TRUE(DriverDeleted(kMonoModel));
  EXPECT_EQ(LoaderServiceState(), 0u);
  // Unlike the 0 expected after the first deletion, this value says that the key cannot be opened
  // at all.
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
  // The call without a buffer is expected to fail; it is made for the size it puts in needed.
  GetFileSecurityW(ini, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> sd(needed);
  ASSERT_TRUE(GetFileSecurityW(ini, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, sd.data(), needed,
                               &needed));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  // A descriptor can carry a DACL that is present but null, which grants everything, so both
  // conditions are required before the entries are read.
  ASSERT_TRUE(present && dacl);
  ASSERT_EQ(dacl->AceCount, 3);
  // Both arrays run parallel to the entries by index, so the order Users, Administrators, SYSTEM
  // is part of what is tested.
  const DWORD rids[] = {DOMAIN_ALIAS_RID_USERS, DOMAIN_ALIAS_RID_ADMINS, SECURITY_LOCAL_SYSTEM_RID};
  const DWORD masks[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_ALL, GENERIC_ALL};
  for (DWORD i = 0; i < 3; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The mask is compared in its generic form, so the entry has to keep the GENERIC_ bits and not
    // the file rights they map to.
    EXPECT_EQ(allowed->Mask, masks[i]);
    auto* sid = reinterpret_cast<SID*>(&allowed->SidStart);
    // The last subauthority is the RID whatever the SID's length: Users is S-1-5-32-545, read at
    // index 1, while SYSTEM is S-1-5-18, read at index 0.
    EXPECT_EQ(sid->SubAuthority[sid->SubAuthorityCount - 1], rids[i]);
  }
  // The list was accepted as it was: no ownership was taken.
  PSID owner = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted));
  EXPECT_EQ(owner, nullptr);
}

// The DACL's ACE count (-1 without a DACL) and whether Administrators own the file.
struct FileAccess {
  int aces = -1;
  bool administratorsOwn = false;
};
// Any failure to read the descriptor returns the defaults, so -1 also comes back for a file that
// does not exist. A test that expects -1 has to create the file itself.
FileAccess AccessOf(const char16_t* path) {
  FileAccess access;
  DWORD needed = 0;
  GetFileSecurityW(path, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> sd(needed);
  if (!needed ||
      !GetFileSecurityW(path, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, sd.data(), needed, &needed))
    return access;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) && present && dacl) access.aces = dacl->AceCount;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins);
  // EqualSid needs two valid SIDs, so the owner is tested for null first; a descriptor without an
  // owner counts as not owned by Administrators.
  access.administratorsOwn =
      GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted) && owner && EqualSid(owner, admins);
  FreeSid(admins);
  return access;
}

// Sets the privilege and returns whether it was enabled before the call, so one call can both
// switch it off and report that it had been on.
bool Privilege(const char16_t* name, bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES p{1, {{{0, 0}, enable ? DWORD(SE_PRIVILEGE_ENABLED) : 0u}}};
  TOKEN_PRIVILEGES previous{};
  DWORD size = 0;
  bool was = false;
  // AdjustTokenPrivileges lists in previous only what it changed. Switching off an enabled
  // privilege gives a count of 1 with the enabled bit, hence true; switching off one that is
  // already off gives a count of 0, and the requested state, false, is returned.
  if (LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &p, sizeof previous, &previous, &size))
    was = previous.PrivilegeCount == 0 ? enable : (previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  CloseHandle(token);
  return was;
}

// A settings file that someone else took and locked: initialisation takes it for Administrators
// with the take-ownership privilege, opens it up again, and drops the privilege.
TEST_F(LoaderServiceTest, ARefusingSettingsFileIsTakenForAdministratorsFirst) {
  const char16_t* ini = u"C:\\ProgramData\\ZRKV\\ZRKV.INI";
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID other = nullptr, users = nullptr;
  // Builds S-1-5-21-1001, an owner that is neither Administrators nor SYSTEM.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 21, 1001, 0, 0, 0, 0, 0, 0, &other));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                       &users));
  // The list needs 32 of the 64 bytes: 8 for the ACL header and 24 for one entry, made of 8 bytes
  // of header and mask and a 16-byte SID.
  std::vector<BYTE> aclBytes(64);
  auto* readOnly = reinterpret_cast<PACL>(aclBytes.data());
  ASSERT_TRUE(InitializeAcl(readOnly, DWORD(aclBytes.size()), ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(readOnly, ACL_REVISION, GENERIC_READ, users));
  // This descriptor holds pointers to the list and the SIDs instead of copies, so they are freed
  // only after SetFileSecurityW has used them.
  SECURITY_DESCRIPTOR locked;
  InitializeSecurityDescriptor(&locked, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&locked, TRUE, readOnly, FALSE);
  SetSecurityDescriptorOwner(&locked, other, FALSE);
  // Giving a file to an owner other than the caller takes the restore privilege. It is switched
  // off again before the event, which must manage without it.
  Privilege(SE_RESTORE_NAME, true);
  ASSERT_TRUE(SetFileSecurityW(ini, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &locked));
  Privilege(SE_RESTORE_NAME, false);
  FreeSid(other);
  FreeSid(users);
  // One entry proves that the lock took hold; without this the three entries expected later could
  // be the old ones.
  ASSERT_EQ(AccessOf(ini).aces, 1);

  auto event = Proc<PFN_DrvPrinterEvent>(module_, "DrvPrinterEvent");
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(event(W(kColorPrinter), PRINTER_EVENT_INITIALIZE, 0, 0));
  const FileAccess after = AccessOf(ini);
  EXPECT_EQ(after.aces, 3);
  EXPECT_TRUE(after.administratorsOwn);
  EXPECT_FALSE(Privilege(SE_TAKE_OWNERSHIP_NAME, false)) << "the privilege was left enabled";
}

// The model's colour-matching information file is opened up only when it is a .CCM file.
TEST_F(LoaderServiceTest, OnlyACcmInformationFileIsOpenedUp) {
  std::string cap = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZVMODELS.CAP"}));
  // Inserts the line directly below the section's header, so the section has to be present in the
  // text.
  auto add = [&cap](const std::string& section, const std::string& line) {
    cap.insert(cap.find("\n", cap.find("[" + section + "]")) + 1, line + "\r\n");
  };
  add("C3520", "CCMInfoFile=ZRKVC352.ccm");
  add("M2210", "CCMInfoFile=ZRKVM221.TXT");
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVMODELS.CAP"}), cap);
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVC352.ccm"}), "[Color]\r\n");
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVM221.TXT"}), "[Color]\r\n");
  // A call with all three names null makes the profile functions drop their cached copy, so the
  // driver reads the file just written.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZVMODELS.CAP");
  auto event = Proc<PFN_DrvPrinterEvent>(module_, "DrvPrinterEvent");
  ASSERT_NE(event, nullptr);
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) EXPECT_TRUE(event(W(printer), PRINTER_EVENT_INITIALIZE, 0, 0));
  // The name ends in lower-case .ccm, so the extension has to match without regard to case.
  EXPECT_EQ(AccessOf(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVC352.ccm").aces, 3);
  // The file exists and the model names it, so -1 here means that it was left without a DACL
  // because of its extension.
  EXPECT_EQ(AccessOf(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVM221.TXT").aces, -1);
}

}  // namespace
}  // namespace ui_test
