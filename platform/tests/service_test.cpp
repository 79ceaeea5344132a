/*
 * Drives the service control manager calls against a temporary system root and checks what they
 * leave behind. The fixture opens one manager handle for each test, and the tests create a service
 * through it, then start, stop, reconfigure or delete it. Results are read back by another route
 * where possible: from the registry, or through a second handle opened by name. Failing calls are
 * checked by their error code, which has to be read before the next call replaces it.
 */
#include <windows.h>
#include <winreg.h>
#include <winsvc.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_root.h"

namespace {

// Gives "<missing>" when the value is absent and also when it does not fit the buffer of 260
// characters, since both make the query fail. size counts bytes, not characters.
std::u16string ReadText(HKEY key, const char16_t* name) {
  char16_t buffer[260] = {};
  DWORD size = sizeof buffer, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
    return u"<missing>";
  return buffer;
}

class Services : public ::testing::Test {
 protected:
  // root_ is a member and so already in place when the manager is opened. TearDown closes the
  // handle before root_ goes away.
  void SetUp() override { scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); }
  void TearDown() override { CloseServiceHandle(scm_); }

  // The display name is "Loader" whatever name is passed. On failure the caller gets null and
  // reads GetLastError. The binary path carries its own quotes because it contains a space.
  SC_HANDLE Create(const char16_t* name, DWORD start = SERVICE_AUTO_START) {
    return CreateServiceW(scm_, name, u"Loader", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, u"\"C:\\Program Files\\Loader.exe\"", nullptr, nullptr,
                          nullptr, nullptr, nullptr);
  }

  zrkv_test::TempSystemRoot root_;
  SC_HANDLE scm_ = nullptr;
};

TEST_F(Services, CreatedServiceIsARegistryRecordSeenByLaterOpens) {
  SC_HANDLE service = Create(u"Loader");
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Loader", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadText(key, u"ImagePath"), u"\"C:\\Program Files\\Loader.exe\"");
  EXPECT_EQ(ReadText(key, u"DisplayName"), u"Loader");
  DWORD start = 0, size = sizeof start;
  RegQueryValueExW(key, u"Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &size);
  EXPECT_EQ(start, DWORD(SERVICE_AUTO_START));
  RegCloseKey(key);

  // A second creation of the same name (in any spelling) fails; opening finds it.
  EXPECT_EQ(Create(u"LOADER"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
  service = OpenServiceW(scm_, u"loader", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
}

TEST_F(Services, StartStopAndDeleteAreRecorded) {
  SC_HANDLE service = Create(u"Loader");
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status = {};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // Automatic start takes no effect at creation: the service is stopped until StartServiceW.
  EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(status.dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));

  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
  // The state is in the store: another handle sees it.
  SC_HANDLE other = OpenServiceW(scm_, u"Loader", SERVICE_QUERY_STATUS);
  // other was opened for querying alone. That is enough here, and it is why DeleteService is
  // refused through it below.
  ASSERT_TRUE(QueryServiceStatus(other, &status));
  EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));

  // Deleting needs DELETE access; once deleted, remaining handles see a record marked for deletion.
  EXPECT_FALSE(DeleteService(other));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(DeleteService(service));
  // The handle is still open, but the record behind it is marked for deletion; by name the service
  // can no longer be found at all.
  EXPECT_FALSE(QueryServiceStatus(other, &status));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_EQ(OpenServiceW(scm_, u"Loader", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(other);
  CloseServiceHandle(service);
}

TEST_F(Services, ConfigurationChangesAndBadInputs) {
  SC_HANDLE service = Create(u"Loader", SERVICE_DISABLED);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DISABLED));
  // SERVICE_NO_CHANGE and the null strings leave their fields alone, so the start type and the
  // display name are what changes. The start that was refused above then works.
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, u"New name"));
  EXPECT_TRUE(StartServiceW(service, 0, nullptr));
  EXPECT_FALSE(ChangeServiceConfigW(service, 0x999, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  DeleteService(service);
  CloseServiceHandle(service);

  // Names that are not one key name, handles that were never handed out or already closed.
  EXPECT_EQ(Create(u"..\\Other"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
  EXPECT_EQ(OpenServiceW(scm_, u"", SERVICE_ALL_ACCESS), nullptr);
  int local = 0;
  // The address of a local is readable memory but not a handle, so it has to be refused by looking
  // the handle up, not by reading through it.
  EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(&local)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseServiceHandle(service));
  SC_HANDLE reader = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // SC_MANAGER_CONNECT does not include the right to create services.
  EXPECT_EQ(CreateServiceW(reader, u"X", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseServiceHandle(reader);
}

}  // namespace
