// Records that cross modules, files and processes keep Windows' layouts; the headers assert
// sizes and offsets at compile time, and this file pins the ones a reader checks most often.
#include <windows.h>

#include <gtest/gtest.h>

static_assert(sizeof(WCHAR) == 2 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
static_assert(sizeof(BOOL) == 4 && sizeof(ULONG_PTR) == 8 && sizeof(LONGLONG) == 8);
static_assert(sizeof(DEVMODEW) == 220 && offsetof(DEVMODEW, dmDriverExtra) == 70);

TEST(Layout, WordMacrosSplitAndJoin) {
  EXPECT_EQ(MAKELONG(0x1234, 0xABCD), LONG(0xABCD1234));
  EXPECT_EQ(LOWORD(0xABCD1234u), 0x1234);
  EXPECT_EQ(HIWORD(0xABCD1234u), 0xABCD);
  EXPECT_EQ(MAKEWORD(0x12, 0x34), 0x3412);
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
  EXPECT_EQ(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), 0x0411);
}

TEST(Layout, DevmodeOldSizesEndAtTheirFields) {
  EXPECT_EQ(offsetof(DEVMODEW, dmICMMethod), size_t(DEVMODEW_SIZE_40));
  EXPECT_EQ(offsetof(DEVMODEW, dmPanningWidth), size_t(DEVMODEW_SIZE_50));
  EXPECT_EQ(sizeof(DEVMODEW), size_t(DEVMODEW_SIZE_FULL));
}

TEST(Layout, HresultFromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), HRESULT(0x8007007A));
  EXPECT_TRUE(FAILED(E_FAIL));
}
