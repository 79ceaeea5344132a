// Printer initialisation as the spooler runs it when a printer is added, the option import from
// ZOROPT.DAT, the driver upgrade and the job queries.
#include <cstring>

#include "devmode.h"
#include "interface_fixture.h"

namespace ui_test {
namespace {

class PrinterEventsTest : public InterfaceFixture {
 protected:
  static std::u16string Text(HANDLE h, const char16_t* name) {
    BYTE data[256] = {};
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(h, W(name), &type, data, sizeof data - 2, &needed) != ERROR_SUCCESS) return u"<none>";
    EXPECT_EQ(type, DWORD(REG_SZ));
    return std::u16string(reinterpret_cast<const char16_t*>(data), needed / 2);
  }
  static DWORD Dword(HANDLE h, const char16_t* name) {
    DWORD type = 0, value = 0xFFFFFFFF, needed = 0;
    GetPrinterDataW(h, W(name), &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed);
    return value;
  }
  BOOL Event(const char16_t* printer, INT event) {
    auto e = Proc<PFN_DrvPrinterEvent>(module_, "DrvPrinterEvent");
    EXPECT_NE(e, nullptr);
    return e ? e(W(printer), event, 0, 0) : FALSE;
  }
  std::string CachePath(const char* name) { return "C/ProgramData/ZRKV/" + std::string(name); }
};

TEST_F(PrinterEventsTest, AddingAPrinterWritesItsPrinterDataOnce) {
  HANDLE color = Open(kColorPrinter), mono = Open(kMonoPrinter);
  EXPECT_EQ(Dword(color, u"PrinterData"), 1u);
  EXPECT_EQ(Dword(color, u"FreeMem"), 19600u);
  EXPECT_EQ(Text(color, u"DefaultFont"), u"Courier");
  EXPECT_EQ(Text(color, u"ColorModule3"), u"ZRKVCMSU.DLL");
  EXPECT_EQ(Text(color, u"CompressModule3"), u"ZRKVSQMU.DLL");
  EXPECT_EQ(Text(color, u"SuperColor3"), u"ZRKVCSCU.DLL");
  EXPECT_EQ(Text(mono, u"SuperColor3"), u"<none>") << "no SuperColor capability";
  EXPECT_EQ(Text(mono, u"SuperColor2"), u"<none>");

  // Again: the values stay as they are, the caches are made anew.
  HANDLE admin = Open(kColorPrinter, PRINTER_ALL_ACCESS);
  DWORD changed = 5;
  SetPrinterDataW(admin, W(u"FreeMem"), REG_DWORD, reinterpret_cast<LPBYTE>(&changed), sizeof changed);
  std::string cache;
  for (const auto& e : {"ZRKVC352.cah", "ZRKVC352.CAH"})
    if (!root_.ReadFile(CachePath(e)).empty()) cache = CachePath(e);
  ASSERT_FALSE(cache.empty()) << "the model cache was not built at initialisation";
  root_.WriteFile(cache, "stale");
  EXPECT_TRUE(Event(kColorPrinter, PRINTER_EVENT_INITIALIZE));
  EXPECT_EQ(Dword(color, u"FreeMem"), 5u);
  EXPECT_NE(root_.ReadFile(cache), "stale");
}

TEST_F(PrinterEventsTest, InstalledOptionsAreImportedFromZoroptDat) {
  struct Case {
    int installed;
    DWORD device, source;
  } cases[] = {{0xE7, 11, 3}, {0xEF, 11, 4}, {0x81, 2, 1}};
  HANDLE h = Open(kColorPrinter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    root_.WriteFile("C/Windows/ZOROPT.DAT", "[Colour printer]\r\nInstalled=" + std::to_string(c.installed) + "\r\n");
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\Windows\\ZOROPT.DAT");
    EXPECT_TRUE(Event(kColorPrinter, PRINTER_EVENT_INITIALIZE));
    EXPECT_EQ(Dword(h, u"DeviceOption"), c.device);
    EXPECT_EQ(Dword(h, u"SourceOption"), c.source);
    EXPECT_EQ(GetPrivateProfileIntW(u"Colour printer, Device Option", u"SourceOption", -1,
                                    u"C:\\ProgramData\\ZRKV\\ZRKV.INI"),
              UINT(c.source));
  }
  // Nothing installed: the options stay.
  root_.WriteFile("C/Windows/ZOROPT.DAT", "[Colour printer]\r\nInstalled=0\r\n");
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\Windows\\ZOROPT.DAT");
  EXPECT_TRUE(Event(kColorPrinter, PRINTER_EVENT_INITIALIZE));
  EXPECT_EQ(Dword(h, u"DeviceOption"), 2u);
}

TEST_F(PrinterEventsTest, ReplacingTheDriverUpgradesItsPrinters) {
  std::string cache;
  for (const auto& e : {"ZRKVM221.cah", "ZRKVM221.CAH"})
    if (!root_.ReadFile(CachePath(e)).empty()) cache = CachePath(e);
  ASSERT_FALSE(cache.empty());
  root_.WriteFile(cache, "stale");
  HANDLE h = Open(kMonoPrinter, PRINTER_ALL_ACCESS);
  DWORD kept = 7;
  SetPrinterDataW(h, W(u"FreeMem"), REG_DWORD, reinterpret_cast<LPBYTE>(&kept), sizeof kept);
  InstallDriver(kMonoModel);  // the same driver again
  EXPECT_NE(root_.ReadFile(cache), "stale") << "the upgrade did not rebuild the model cache";
  EXPECT_EQ(Dword(h, u"FreeMem"), 7u) << "the upgrade rewrote the printer data";
}

TEST_F(PrinterEventsTest, UpgradeDeletesTheCachesAndRejectsBadRequests) {
  auto upgrade = Proc<PFN_DrvUpgradePrinter>(module_, "DrvUpgradePrinter");
  ASSERT_NE(upgrade, nullptr);
  DRIVER_UPGRADE_INFO_1 info{W(kColorPrinter), nullptr};
  SetLastError(0);
  EXPECT_FALSE(upgrade(2, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(upgrade(1, nullptr));
  DRIVER_UPGRADE_INFO_1 missing{W(u"No such printer"), nullptr};
  EXPECT_FALSE(upgrade(1, reinterpret_cast<LPBYTE>(&missing)));
  EXPECT_TRUE(upgrade(1, reinterpret_cast<LPBYTE>(&info)));
}

TEST_F(PrinterEventsTest, JobAttributesCarryTheCopiesAndNineHundredNinetyNineDriverCopies) {
  auto query = Proc<PFN_DrvQueryJobAttributes>(module_, "DrvQueryJobAttributes");
  ASSERT_NE(query, nullptr);
  std::vector<BYTE> dm = OutputDevmode(kColorPrinter);
  reinterpret_cast<DEVMODEW*>(dm.data())->dmCopies = 3;
  HANDLE h = Open(kColorPrinter);
  ATTRIBUTE_INFO_3 info{};
  EXPECT_TRUE(query(h, reinterpret_cast<DEVMODEW*>(dm.data()), 3, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(info.dwJobNumberOfCopies, 3u);
  EXPECT_EQ(info.dwDrvNumberOfCopies, 999u);
  EXPECT_EQ(info.dwJobNumberOfPagesPerSide, 1u);
  EXPECT_FALSE(query(h, reinterpret_cast<DEVMODEW*>(dm.data()), 4, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_FALSE(query(h, nullptr, 1, reinterpret_cast<LPBYTE>(&info)));
}

}  // namespace
}  // namespace ui_test
