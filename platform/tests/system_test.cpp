/*
 * Checks the answers of the Windows system calls about directories, version, names, tokens,
 * environment and shell folders against settings chosen through the Zrkv hooks. The fixture resets
 * those settings around each test and starts from the user Alice, whose name then shows up in the
 * profile paths, the environment and the shell folders. Much of the checking concerns buffers:
 * what a call returns or stores when the buffer is too small, exactly large enough or absent. A
 * marker character in the buffer shows whether a failing call wrote to it.
 */
#include <sys/stat.h>

#include <windows.h>
#include <shlobj.h>
#include <userenv.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/utf.h"
#include "temp_root.h"
#include <zrkv/system.h>

namespace {

using zrkv::Utf16ToUtf8;

// The hook settings outlive a single test, so they are reset on both sides: before, against what
// an earlier test left behind, and after, so that Alice does not leak into later ones. The root is
// a member, so it exists before SetUp runs and goes only after TearDown.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvResetSystemSettings();
    ZrkvSetUserName(u"Alice");
  }
  void TearDown() override { ZrkvResetSystemSettings(); }

  zrkv_test::TempSystemRoot root_;
};

// These calls report the length without the NUL when the text fits and the needed size with the
// NUL when it does not, so a caller tells the two apart by comparing the result with its buffer
// size.
TEST_F(SystemTest, DirectoriesFollowTheSizeProtocol) {
  using Call = UINT (*)(LPWSTR, UINT);
  struct Case {
    Call call;
    const char16_t* text;
  } cases[] = {{GetWindowsDirectoryW, u"C:\\Windows"},
               {GetSystemWindowsDirectoryW, u"C:\\Windows"},
               {GetSystemDirectoryW, u"C:\\Windows\\System32"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    UINT length = UINT(std::u16string(c.text).size());
    WCHAR buffer[64];
    // The last size is the tight one: it holds the characters but not the NUL. For System32 that
    // is 19, and the answer must be 20.
    for (UINT size : {0u, 1u, length}) {
      buffer[0] = u'#';
      EXPECT_EQ(c.call(size ? buffer : nullptr, size), length + 1);
      if (size) { EXPECT_EQ(buffer[0], u'#'); }  // nothing is written when it does not fit
    }
    EXPECT_EQ(c.call(buffer, length + 1), length);
    EXPECT_EQ(std::u16string(buffer), c.text);
  }
  char narrow[64];
  EXPECT_EQ(GetSystemDirectoryA(narrow, 5), 20u);
  EXPECT_EQ(GetSystemDirectoryA(narrow, sizeof narrow), 19u);
  EXPECT_STREQ(narrow, "C:\\Windows\\System32");
  EXPECT_EQ(GetWindowsDirectoryA(narrow, sizeof narrow), 10u);
  EXPECT_STREQ(narrow, "C:\\Windows");
}

// GetVersion packs the major version into the lowest byte, the minor into the next and the build
// into the high word, with the top bit set for platforms other than NT. Build 19045 is 0x4A65,
// giving 0x4A65000A for 10.0; build 950 is 0x3B6, giving 0x83B60004 for 4.0. For that last
// platform GetVersionExW also puts the major and minor version above the build: 0x040003B6.
TEST_F(SystemTest, VersionAnswersFollowTheHook) {
  struct Case {
    DWORD major, minor, build, platform;
    DWORD getVersion;
    DWORD buildNumber;  // as GetVersionExW reports it
  } cases[] = {
      {10, 0, 19045, VER_PLATFORM_WIN32_NT, 0x4A65000A, 19045},
      {5, 1, 2600, VER_PLATFORM_WIN32_NT, 0x0A280105, 2600},
      {6, 0, 6002, VER_PLATFORM_WIN32_NT, 0x17720006, 6002},
      {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, 0x83B60004, 0x040003B6},
      {3, 10, 0, VER_PLATFORM_WIN32s, 0x80000A03, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " platform " << c.platform);
    ZrkvSetSystemVersion(c.major, c.minor, c.build, c.platform);
    EXPECT_EQ(GetVersion(), c.getVersion);
    EXPECT_EQ(LOBYTE(LOWORD(GetVersion())), c.major);
    EXPECT_EQ(HIBYTE(LOWORD(GetVersion())), c.minor);
    OSVERSIONINFOW info;
    // Filled with a nonzero pattern so that a field the call leaves alone cannot pass for a
    // correct zero, above all the empty service pack text.
    std::memset(&info, 0xCC, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
    EXPECT_EQ(info.dwBuildNumber, c.buildNumber);
    EXPECT_EQ(info.dwPlatformId, c.platform);
    EXPECT_EQ(info.szCSDVersion[0], 0);
    OSVERSIONINFOA narrow;
    narrow.dwOSVersionInfoSize = sizeof narrow;
    ASSERT_TRUE(GetVersionExA(&narrow));
    EXPECT_EQ(narrow.dwMajorVersion, c.major);
    EXPECT_EQ(narrow.dwPlatformId, c.platform);
  }
}

TEST_F(SystemTest, VersionRecordSizesAreChecked) {
  ZrkvSetSystemVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT);
  ZrkvSetServicePack(3, 0, u"Service Pack 3");
  OSVERSIONINFOEXW ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  // The extended record begins with the same fields as the plain one, so the cast is valid and
  // dwOSVersionInfoSize alone tells the call which of the two it was given.
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.wServicePackMajor, 3);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 3");
  OSVERSIONINFOEXA exa = {};
  exa.dwOSVersionInfoSize = sizeof exa;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&exa)));
  EXPECT_STREQ(exa.szCSDVersion, "Service Pack 3");
  EXPECT_EQ(exa.wServicePackMajor, 3);

  // The wide records take 276 and 284 bytes, so 275, 277 and 283 are near misses, and 148 is the
  // size of the narrow record. A size must match exactly; a larger one is refused as well.
  for (DWORD size : {0u, 148u, 275u, 277u, 283u, 1000u}) {
    OSVERSIONINFOEXW record = {};
    record.dwOSVersionInfoSize = size;
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&record))) << size;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // A refused record stays as it was, still zero from its initialisation.
    EXPECT_EQ(record.dwMajorVersion, 0u);
  }
  OSVERSIONINFOEXA record = {};
  // The mirror case: the wide size, 276, handed to the narrow call.
  record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&record)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(GetVersionExW(nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// The two calls report sizes differently. For PRINTHOST, 9 characters, a failure stores 10 and a
// success stores 9; for Alice, 5 characters, both store 6. Their error codes for a short buffer
// differ too.
TEST_F(SystemTest, NameBufferProtocols) {
  ZrkvSetComputerName(u"PRINTHOST");  // 9 characters
  struct Case {
    bool user;
    DWORD size;
    bool ok;
    DWORD error;
    DWORD sizeAfter;
  } cases[] = {
      // GetComputerNameW: the length without the NUL on success, ERROR_BUFFER_OVERFLOW else.
      {false, 0, false, ERROR_BUFFER_OVERFLOW, 10},
      {false, 9, false, ERROR_BUFFER_OVERFLOW, 10},
      {false, 10, true, 0, 9},
      {false, 64, true, 0, 9},
      // GetUserNameW ("Alice"): the size with the NUL both ways, ERROR_INSUFFICIENT_BUFFER.
      {true, 0, false, ERROR_INSUFFICIENT_BUFFER, 6},
      {true, 5, false, ERROR_INSUFFICIENT_BUFFER, 6},
      {true, 6, true, 0, 6},
      {true, 64, true, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.user ? "user " : "computer ") << c.size);
    WCHAR buffer[64] = {u'#'};
    DWORD size = c.size;
    // The rows that succeed expect the last error to be still 0 afterwards, so it must start from
    // 0.
    SetLastError(0);
    BOOL ok = c.user ? GetUserNameW(buffer, &size) : GetComputerNameW(buffer, &size);
    EXPECT_EQ(ok != FALSE, c.ok);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(size, c.sizeAfter);
    if (ok) {
      EXPECT_EQ(std::u16string(buffer), c.user ? u"Alice" : u"PRINTHOST");
    } else {
      EXPECT_EQ(buffer[0], u'#');
    }
    char narrow[64] = {'#'};
    // The wide call has overwritten size with its answer, so the narrow call needs the row's input
    // again.
    size = c.size;
    ok = c.user ? GetUserNameA(narrow, &size) : GetComputerNameA(narrow, &size);
    EXPECT_EQ(ok != FALSE, c.ok);
    EXPECT_EQ(size, c.sizeAfter);
    if (ok) { EXPECT_STREQ(narrow, c.user ? "Alice" : "PRINTHOST"); }
  }
  WCHAR buffer[64];
  EXPECT_FALSE(GetComputerNameW(buffer, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetUserNameW(buffer, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // Null drops the name set above. The default can be compared only when the host environment does
  // not supply a name of its own.
  ZrkvSetComputerName(nullptr);
  DWORD size = 64;
  ASSERT_TRUE(GetComputerNameW(buffer, &size));
  if (!getenv("ZRKV_COMPUTER_NAME")) { EXPECT_EQ(std::u16string(buffer), u"ZRKVHOST"); }
}

TEST_F(SystemTest, TokensLeadToTheUsersProfile) {
  // Any non-null start value will do: the failing call must overwrite it with null, and a null
  // start would prove nothing.
  HANDLE token = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &token));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
  EXPECT_EQ(token, nullptr);
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));

  WCHAR buffer[64] = {u'#'};
  DWORD size = 5;
  EXPECT_FALSE(GetUserProfileDirectoryW(token, buffer, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // C:\Users\Alice has 14 characters, plus the NUL. The next call passes this size back unchanged,
  // which shows that the reported size is exactly enough.
  EXPECT_EQ(size, 15u);
  EXPECT_EQ(buffer[0], u'#');
  ASSERT_TRUE(GetUserProfileDirectoryW(token, buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\Alice");
  size = 64;
  ASSERT_TRUE(GetProfilesDirectoryW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"C:\\Users");
  EXPECT_EQ(size, 9u);

  ASSERT_TRUE(CloseHandle(token));
  // Room enough again, so that only the closed token can make the next call fail.
  size = 64;
  EXPECT_FALSE(GetUserProfileDirectoryW(token, buffer, &size));  // a closed token
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(GetUserProfileDirectoryW(nullptr, buffer, &size));
}

TEST_F(SystemTest, EnvironmentIsTheWindowsView) {
  ZrkvSetComputerName(u"PRINTHOST");
  struct Case {
    const char16_t* name;
    const char16_t* value;
  } cases[] = {
      {u"SystemRoot", u"C:\\Windows"},
      {u"WINDIR", u"C:\\Windows"},
      {u"ProgramFiles", u"C:\\Program Files"},
      {u"allusersprofile", u"C:\\ProgramData"},
      {u"APPDATA", u"C:\\Users\\Alice\\AppData\\Roaming"},
      {u"LOCALAPPDATA", u"C:\\Users\\Alice\\AppData\\Local"},
      {u"TEMP", u"C:\\Windows\\Temp"},
      {u"USERPROFILE", u"C:\\Users\\Alice"},
      {u"COMPUTERNAME", u"PRINTHOST"},
      {u"UserName", u"Alice"},
  };
  // Names match whatever their case. Each variable is read three ways: with ample room, with a
  // buffer that lacks just the place for the NUL, and with none; the last two must both give the
  // needed size including the NUL.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    WCHAR buffer[MAX_PATH];
    DWORD length = DWORD(std::u16string(c.value).size());
    EXPECT_EQ(GetEnvironmentVariableW(c.name, buffer, MAX_PATH), length);
    EXPECT_EQ(std::u16string(buffer), c.value);
    EXPECT_EQ(GetEnvironmentVariableW(c.name, buffer, length), length + 1);
    EXPECT_EQ(GetEnvironmentVariableW(c.name, nullptr, 0), length + 1);
  }
  // The host's own variables are not part of it.
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(GetEnvironmentVariableW(u"HOME", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_EQ(GetEnvironmentVariableW(u"ZRKV_SYSTEM_ROOT", buffer, MAX_PATH), 0u);

  // Set under one spelling and read under others, through both the wide and the narrow call: there
  // is one store behind them. The later write through the narrow call replaces the value and adds
  // no second variable.
  EXPECT_TRUE(SetEnvironmentVariableW(u"ZrkvTest", u"one"));
  EXPECT_EQ(GetEnvironmentVariableW(u"ZRKVTEST", buffer, MAX_PATH), 3u);
  char narrow[16];
  EXPECT_EQ(GetEnvironmentVariableA("zrkvtest", narrow, sizeof narrow), 3u);
  EXPECT_STREQ(narrow, "one");
  EXPECT_TRUE(SetEnvironmentVariableA("ZRKVTEST", "two"));
  EXPECT_EQ(GetEnvironmentVariableW(u"ZrkvTest", buffer, MAX_PATH), 3u);
  EXPECT_EQ(std::u16string(buffer), u"two");
  EXPECT_TRUE(SetEnvironmentVariableW(u"ZrkvTest", u""));
  // An empty value and a missing variable both return 0, so the last error alone separates them. A
  // stale error is planted here to show that the call really clears it.
  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(GetEnvironmentVariableW(u"ZrkvTest", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));  // empty, not missing
  // A null value deletes the variable, unlike the empty string above.
  EXPECT_TRUE(SetEnvironmentVariableW(u"ZrkvTest", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"ZrkvTest", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
  for (const char16_t* bad : {u"", u"A=B"}) {
    EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));

  // A new user name gives a new profile in the environment.
  ZrkvSetUserName(u"Bob");
  // The path is 28 characters for Bob, two fewer than for Alice.
  EXPECT_EQ(GetEnvironmentVariableW(u"APPDATA", buffer, MAX_PATH), 28u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\Bob\\AppData\\Roaming");
}

// A name between percent signs is replaced only if it is set; otherwise its text is copied as it
// stands. In %NoSuch%windir% the unknown name fails, and its closing percent sign then serves as
// the opening one of %windir%. A variable set to the empty string does count as set and vanishes.
TEST_F(SystemTest, ExpandEnvironmentStrings) {
  SetEnvironmentVariableW(u"EMPTY", u"");
  struct Case {
    const char16_t* source;
    const char16_t* expanded;
  } cases[] = {
      {u"%SystemRoot%\\System32", u"C:\\Windows\\System32"},
      {u"%windir%;%WINDIR%", u"C:\\Windows;C:\\Windows"},
      {u"%ProgramFiles%\\x", u"C:\\Program Files\\x"},
      {u"%ALLUSERSPROFILE%\\ZRKV", u"C:\\ProgramData\\ZRKV"},
      {u"%APPDATA%", u"C:\\Users\\Alice\\AppData\\Roaming"},
      {u"%NoSuchName%\\x", u"%NoSuchName%\\x"},
      {u"%NoSuch%windir%", u"%NoSuchC:\\Windows"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"a%EMPTY%b", u"ab"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.source));
    WCHAR buffer[MAX_PATH];
    DWORD needed = DWORD(std::u16string(c.expanded).size() + 1);
    EXPECT_EQ(ExpandEnvironmentStringsW(c.source, buffer, MAX_PATH), needed);
    EXPECT_EQ(std::u16string(buffer), c.expanded);
    buffer[0] = u'#';
    // One character short: the result is the same as on success, and the marker must survive. For
    // the empty source needed is 1, so this passes a size of 0 and the marker is not checked.
    EXPECT_EQ(ExpandEnvironmentStringsW(c.source, buffer, needed - 1), needed);
    if (needed > 1) { EXPECT_EQ(buffer[0], u'#'); }
    EXPECT_EQ(ExpandEnvironmentStringsW(c.source, nullptr, 0), needed);
  }
  char narrow[MAX_PATH];
  EXPECT_EQ(ExpandEnvironmentStringsA("%SystemRoot%\\x", narrow, sizeof narrow), 13u);
  EXPECT_STREQ(narrow, "C:\\Windows\\x");
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(SystemTest, ShellFolders) {
  struct Case {
    int csidl;
    const char16_t* path;
    HRESULT result;  // without CSIDL_FLAG_CREATE
  } cases[] = {
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData", S_OK},
      {CSIDL_WINDOWS, u"C:\\Windows", S_OK},
      {CSIDL_SYSTEM, u"C:\\Windows\\System32", S_OK},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files", E_FAIL},  // not in a fresh root
      {CSIDL_APPDATA, u"C:\\Users\\Alice\\AppData\\Roaming", S_OK},  // the profile is made on demand
      {CSIDL_LOCAL_APPDATA, u"C:\\Users\\Alice\\AppData\\Local", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.path));
    WCHAR path[MAX_PATH];
    // The first call looks without creating and the second creates, so the order matters:
    // reversed, Program Files would exist already and E_FAIL could not appear.
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), c.result);
    if (c.result == S_OK) { EXPECT_EQ(std::u16string(path), c.path); }
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::u16string(path), c.path);
    // Compared for equality, so the path must exist and carry the directory attribute and no
    // other.
    EXPECT_EQ(GetFileAttributesW(path), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  }
  struct stat st;
  // Looks past the Windows calls: the folders must be real directories below the host root.
  EXPECT_EQ(stat(root_.HostPath("C/Program Files").c_str(), &st), 0);
  EXPECT_EQ(stat(root_.HostPath("C/Users/Alice/AppData/Roaming").c_str(), &st), 0);

  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x77, nullptr, 0, path), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
  // The fonts folder does not exist in this root, so the call fails until its last argument asks
  // for the folder to be created.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_FONTS, FALSE));
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_FONTS, TRUE));
  char narrow[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, narrow), S_OK);
  EXPECT_STREQ(narrow, "C:\\ProgramData");
}

}  // namespace
