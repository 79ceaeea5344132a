// The settings library's questions to the spooler, asked of a real installed printer.
#include "spooler_info.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_root.h"

namespace {

// Installs a driver, a port and a printer in a temporary system root and puts the settings
// library's spooler questions to the resulting handle. SetUp must finish before a test can ask
// anything, and the tests cover filled blocks, whole paths, short buffers and a handle the spooler
// does not know. W only removes the const that the spooler structures do not accept, so text
// passed through it must not be written to.
LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

class SpoolerInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files must be in place before the driver is added, since that call copies them.
    for (const char* f : {"ZRKV_UM.DLL", "ZRKV_UI.DLL", "ZRKV.DAT", "ZRKV.HLP"})
      root_.WriteFile(std::string("C/Install/") + f, f);
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(u"Zordata NV C3520");
    d.pDriverPath = W(u"C:\\Install\\ZRKV_UM.DLL");
    d.pDataFile = W(u"ZRKV.DAT");
    d.pConfigFile = W(u"ZRKV_UI.DLL");
    d.pHelpFile = W(u"ZRKV.HLP");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES));
    PORT_INFO_1W port{W(u"NUL:")};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(u"Colour printer");
    info.pPortName = W(u"NUL:");
    info.pDriverName = W(u"Zordata NV C3520");
    // The printer refers to its driver and port by name, so both have to be added first.
    printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(printer_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no printer to close.
    if (printer_) ClosePrinter(printer_);
  }

  zrkv_test::TempSystemRoot root_;
  HANDLE printer_ = nullptr;
};

TEST_F(SpoolerInfo, BlocksComeAtTheSizeTheSpoolerAsks) {
  PRINTER_INFO_2W* printer = AllocPrinterInfo2(printer_);
  ASSERT_NE(printer, nullptr);
  // The strings lie inside the block, so they are read before the caller frees it.
  EXPECT_EQ(std::u16string(printer->pDriverName), u"Zordata NV C3520");
  GlobalFree(printer);

  auto* driver = reinterpret_cast<DRIVER_INFO_3W*>(AllocDriverInfo(printer_, 3));
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(std::u16string(driver->pName), u"Zordata NV C3520");
  GlobalFree(driver);

  EXPECT_EQ(AllocDriverInfo(printer_, 77), nullptr);  // a level the spooler refuses
}

TEST_F(SpoolerInfo, HelpAndDataFilesAreWholePathsOrNothing) {
  const std::u16string dir = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
  WCHAR out[520];
  EXPECT_EQ(std::u16string(GetDriverHelpFile(printer_, out, 520)), dir + u"ZRKV.HLP");
  GetDriverDataFile(printer_, out, 520);
  EXPECT_EQ(std::u16string(out), dir + u"ZRKV.DAT");

  // Too small a buffer gives an empty text, never a cut path that names another file.
  WCHAR small[12] = u"untouched";
  GetDriverDataFile(printer_, small, 12);
  // The buffer would hold the bare name ZRKV.DAT, but the whole path needs 49 characters with its
  // NUL.
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(GetDriverHelpFile(printer_, small, 12)[0], 0);
}

TEST_F(SpoolerInfo, ABadHandleGivesNothing) {
  HANDLE bad = reinterpret_cast<HANDLE>(0x4321);
  EXPECT_EQ(AllocPrinterInfo2(bad), nullptr);
  EXPECT_EQ(AllocDriverInfo(bad, 2), nullptr);
  WCHAR out[64] = u"x";
  EXPECT_EQ(GetDriverHelpFile(bad, out, 64)[0], 0);
  // Filled again so that the next check sees a terminator written by GetDriverDataFile and not the
  // one left by the call before.
  out[0] = u'x';
  GetDriverDataFile(bad, out, 64);
  EXPECT_EQ(out[0], 0);
}

}  // namespace
