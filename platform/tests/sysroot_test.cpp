/*
 * Checks the mapping of Windows paths to host paths below a system root and back, the conversion
 * between UTF-8 and UTF-16, and the refusal of bad handles. Tests that need a root hold a
 * TempSystemRoot and compare with its HostPath, so the expected strings do not depend on where the
 * root lies. Refusals are judged by the return value, in several places together with the thread's
 * last error.
 */
#include "kernel/sysroot.h"
#include "kernel/utf.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "temp_root.h"
#include <zrkv/sysroot.h>

namespace {

using zrkv::MapWindowsPath;

TEST(SystemRoot, MapsDrivesAndSeparators) {
  zrkv_test::TempSystemRoot root;
  struct Case {
    const char16_t* windows;
    const char* host;
  } cases[] = {
      {u"C:\\Windows\\System32", "C/Windows/System32"},
      {u"c:/windows/system32/", "C/Windows/System32"},
      {u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\x64\\3\\ZRKV.DAT",
       "C/Windows/System32/spool/drivers/x64/3/ZRKV.DAT"},
      {u"C:\\Windows\\.\\Temp\\..\\System32", "C/Windows/System32"},
      {u"\\\\?\\C:\\Windows", "C/Windows"},
      {u"D:\\data\\x.bin", "D/data/x.bin"},
      {u"C:", "C"},
  };
  // Directory names take a fixed spelling whatever the caller's case, so DRIVERS becomes drivers,
  // while the file name ZRKV.DAT is kept. In the fourth row "." drops out and ".." removes Temp.
  for (const Case& c : cases) {
    std::string host;
    ASSERT_TRUE(MapWindowsPath(c.windows, &host)) << zrkv::Utf16ToUtf8(c.windows);
    EXPECT_EQ(host, root.HostPath(c.host));
  }
}

TEST(SystemRoot, RelativePathsFollowTheCurrentDirectory) {
  zrkv_test::TempSystemRoot root;
  zrkv::SetCurrentWindowsDirectory(u"C:\\Windows");
  std::string host;
  ASSERT_TRUE(MapWindowsPath(u"system32\\x.ini", &host));
  EXPECT_EQ(host, root.HostPath("C/Windows/System32/x.ini"));
  ASSERT_TRUE(MapWindowsPath(u"..\\ProgramData", &host));
  EXPECT_EQ(host, root.HostPath("C/ProgramData"));
}

TEST(SystemRoot, RefusesEscapesAndBadNames) {
  zrkv_test::TempSystemRoot root;
  const char16_t* bad[] = {u"C:\\..\\..\\etc\\passwd", u"C:\\Windows\\..\\..\\x", u"/etc/passwd",
                           u"\\\\server\\share\\f", u"\\Windows", u"", u"C:\\a<b",
                           u"C:\\a|b", u"C:\\dir\\*.ini", u"C:\\a:b"};
  for (const char16_t* path : bad) {
    std::string host;
    // Cleared so that a nonzero value below can only come from this call.
    SetLastError(0);
    EXPECT_FALSE(MapWindowsPath(path, &host)) << zrkv::Utf16ToUtf8(path);
    EXPECT_NE(GetLastError(), 0u);
  }
  std::string host;
  EXPECT_TRUE(MapWindowsPath(u"C:\\dir\\*.ini", &host, zrkv::kMapAllowWildcards));
}

TEST(SystemRoot, NoRootNoPaths) {
  ZrkvSetSystemRoot(nullptr);
  std::string host;
  EXPECT_FALSE(MapWindowsPath(u"C:\\Windows", &host));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST(SystemRoot, HostPathsMapBack) {
  zrkv_test::TempSystemRoot root;
  std::u16string win;
  ASSERT_TRUE(zrkv::WindowsPathFromHost(root.HostPath("C/Windows/System32/a.dll"), &win));
  EXPECT_EQ(win, u"C:\\Windows\\System32\\a.dll");
  EXPECT_FALSE(zrkv::WindowsPathFromHost("/etc/passwd", &win));
  // The root's name with an x added starts with the same characters but is another directory, so
  // matching must stop at a separator.
  EXPECT_FALSE(zrkv::WindowsPathFromHost(root.host() + "x/C", &win));
}

TEST(Utf, RoundTripsAndReplacesMalformed) {
  std::u16string text = u"A\u00e9\u65e5\U0001F600";
  EXPECT_EQ(zrkv::Utf8ToUtf16(zrkv::Utf16ToUtf8(text)), text);
  EXPECT_EQ(zrkv::Utf8ToUtf16("\xff"), u"\ufffd");
  // An overlong form of NUL: each of the two bytes is replaced on its own.
  EXPECT_EQ(zrkv::Utf8ToUtf16("\xc0\x80"), u"\ufffd\ufffd");
  EXPECT_EQ(zrkv::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Handles, ClosedAndForeignHandlesAreRefused) {
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12345)));
}

}  // namespace
