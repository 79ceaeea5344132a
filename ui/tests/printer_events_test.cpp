// Printer initialisation as the spooler runs it when a printer is added, the option import from
// ZOROPT.DAT, the driver upgrade and the job queries.
#include <algorithm>
#include <cstring>

#include <winsvc.h>
#include <zrkv/module.h>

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

// The readers name the section with the whole printer name, however long.
TEST_F(PrinterEventsTest, InstalledOptionsOfALongPrinterNameGoWhereTheReadersLook) {
  const std::u16string name = u"Printer on the third floor by the east staircase in room 3.14 colour";
  ASSERT_GE(name.size(), 64u);
  InstallPrinter(kColorModel, name.c_str());
  root_.WriteFile("C/Windows/ZOROPT.DAT",
                  "[" + std::string(name.begin(), name.end()) + "]\r\nInstalled=" + std::to_string(0xE7) + "\r\n");
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\Windows\\ZOROPT.DAT");
  EXPECT_TRUE(Event(name.c_str(), PRINTER_EVENT_INITIALIZE));
  const std::u16string section = name + u", Device Option";
  EXPECT_EQ(GetPrivateProfileIntW(section.c_str(), u"DeviceOption", -1, u"C:\\ProgramData\\ZRKV\\ZRKV.INI"), 11u);
  EXPECT_EQ(GetPrivateProfileIntW(section.c_str(), u"SourceOption", -1, u"C:\\ProgramData\\ZRKV\\ZRKV.INI"), 3u);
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
  // The printer's model cache goes and is made again from the data files.
  std::vector<std::string> caches;
  for (const char* ext : {".cah", ".CAH"})
    if (!root_.ReadFile(CachePath("ZRKVC352") + ext).empty()) caches.push_back(CachePath("ZRKVC352") + ext);
  ASSERT_EQ(caches.size(), 1u);
  for (const auto& cache : caches) root_.WriteFile(cache, "stale");
  EXPECT_TRUE(upgrade(1, reinterpret_cast<LPBYTE>(&info)));
  for (const auto& cache : caches) EXPECT_NE(root_.ReadFile(cache), "stale") << cache;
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

// A printer added without a devmode keeps the driver's default, which the module hands out
// before it initialises the printer.
TEST_F(PrinterEventsTest, AddingAPrinterStoresTheDriverDefaultDevmode) {
  std::vector<BYTE> stored = StoredDevmode(kColorPrinter);
  ASSERT_EQ(stored.size(), kDevmodeSize);
  std::vector<BYTE> defaults(kDevmodeSize);
  LONG needed = LONG(defaults.size());
  auto convert = Proc<PFN_DrvConvertDevMode>(module_, "DrvConvertDevMode");
  ASSERT_NE(convert, nullptr);
  ASSERT_TRUE(convert(W(kColorPrinter), nullptr, reinterpret_cast<DEVMODEW*>(defaults.data()), &needed,
                      CDM_DRIVER_DEFAULT));
  EXPECT_EQ(stored, defaults);
}

// Only the systems whose spooler asks for it refresh a printer's caches; the spooler's own
// context is taken for it and the client's given back.
TEST_F(PrinterEventsTest, CacheRefreshIsIgnoredOnCurrentSystems) {
  std::string cache;
  for (const auto& e : {"ZRKVC352.cah", "ZRKVC352.CAH"})
    if (!root_.ReadFile(CachePath(e)).empty()) cache = CachePath(e);
  ASSERT_FALSE(cache.empty());
  root_.WriteFile(cache, "stale");
  EXPECT_TRUE(Event(kColorPrinter, PRINTER_EVENT_CACHE_REFRESH));
  EXPECT_EQ(root_.ReadFile(cache), "stale");
}

// The DLL reads the system's version once, when it is loaded, so the version is set before the
// fixture's printers load it.
class OlderSystemTest : public PrinterEventsTest {
 protected:
  explicit OlderSystemTest(DWORD major) : major_(major) {}
  void SetUp() override {
    // CTest runs every test in a process of its own; a run of the whole binary has loaded the DLL
    // at the current version already.
    if (GetModuleHandleW(u"ZRKV_UI.DLL")) GTEST_SKIP() << "ZRKV_UI.DLL was loaded earlier in this process";
    ZrkvSetSystemVersion(major_, 0, major_ == 4 ? 1381 : 2195, VER_PLATFORM_WIN32_NT);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVPP2.DLL"}), "processor 1");
    PrinterEventsTest::SetUp();
  }
  void TearDown() override {
    PrinterEventsTest::TearDown();
    ZrkvResetSystemSettings();
  }
  // The cache files live in the system folder on these systems.
  std::string SystemCache(const char* name) {
    for (const std::string& e : {zrkv_test::Joined({name, ".cah"}), std::string(name) + ".CAH"})
      if (!root_.ReadFile("C/Windows/System32/" + e).empty()) return "C/Windows/System32/" + e;
    return "";
  }
  std::u16string Processor(const char16_t* printer) {
    HANDLE h = Open(printer);
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (!needed || !GetPrinterW(h, 2, info.data(), needed, &needed)) return u"<none>";
    return reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pPrintProcessor;
  }
  DWORD major_;
};

class WindowsNt4Test : public OlderSystemTest {
 protected:
  WindowsNt4Test() : OlderSystemTest(4) {}
};
class Windows2000Test : public OlderSystemTest {
 protected:
  Windows2000Test() : OlderSystemTest(5) {}
};

TEST_F(Windows2000Test, CacheRefreshRebuildsTheCaches) {
  const std::string cache = SystemCache("ZRKVC352");
  ASSERT_FALSE(cache.empty()) << "the model cache was not built at initialisation";
  root_.WriteFile(cache, "stale");
  EXPECT_TRUE(Event(kColorPrinter, PRINTER_EVENT_CACHE_REFRESH));
  EXPECT_NE(root_.ReadFile(cache), "stale");
  EXPECT_EQ(Processor(kColorPrinter), u"winprint") << "only NT 4 takes the driver's processor";
}

// On NT 4 the driver brings its own print processor: installed with the first printer, chosen by
// every printer, and a newer file put in place at the next start while the spooler holds the old.
TEST_F(WindowsNt4Test, InitialisationInstallsThePrintProcessor) {
  const std::string installed = "C/Windows/System32/spool/prtprocs/x64/ZRKVPP2.dll";
  EXPECT_EQ(root_.ReadFile(installed), "processor 1");
  DWORD needed = 0, count = 0;
  EnumPrintProcessorsW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> list(needed);
  ASSERT_TRUE(EnumPrintProcessorsW(nullptr, nullptr, 1, list.data(), needed, &needed, &count));
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < count; ++i) names.emplace_back(reinterpret_cast<PRINTPROCESSOR_INFO_1W*>(list.data())[i].pName);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"ZRKVPP2"), 1);
  EXPECT_EQ(Processor(kColorPrinter), u"ZRKVPP2");
  EXPECT_EQ(Processor(kMonoPrinter), u"ZRKVPP2");

  // The same file again: nothing is staged.
  InstallPrinter(kMonoModel, u"Third printer");
  EXPECT_EQ(root_.ReadFile("C/Windows/System32/spool/prtprocs/x64/ZRKVPP2.tmp"), "");

  // A newer file in the driver folder.
  HANDLE file = CreateFileW(u"C:\\Windows\\System32\\spool\\prtprocs\\x64\\ZRKVPP2.dll", GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME old = {0x10000000, 0x01C00000};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
  CloseHandle(file);
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVPP2.DLL"}), "processor 2");
  InstallPrinter(kColorModel, u"Fourth printer");
  EXPECT_EQ(root_.ReadFile(installed), "processor 1");
  EXPECT_EQ(root_.ReadFile("C/Windows/System32/spool/prtprocs/x64/ZRKVPP2.tmp"), "processor 2");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t pending[512] = {};
  DWORD size = sizeof pending;
  EXPECT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(pending), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::u16string from = pending;
  const std::u16string to = pending + from.size() + 1;
  EXPECT_EQ(from, u"\\??\\C:\\Windows\\System32\\spool\\prtprocs\\x64\\ZRKVPP2.tmp");
  EXPECT_EQ(to, u"!\\??\\C:\\Windows\\System32\\spool\\prtprocs\\x64\\ZRKVPP2.dll");
}

// NT 4's spooler tells the driver nothing of a printer being shared: the device sheet leaves a
// watch behind that installs the loader service when the printer changes to shared. Unloading
// the DLL stops a watch that is still waiting.
TEST_F(WindowsNt4Test, DeviceSheetLeavesAWatchForSharing) {
  HANDLE h = Open(kColorPrinter, PRINTER_ALL_ACCESS);
  auto sheet = [&] {
    ZrkvUserQueueScript([](HWND s, LPARAM) { ZrkvUserOk(s); }, 0);
    EXPECT_TRUE(PrinterPropertiesW(nullptr, h));
  };
  sheet();
  SharePrinter(kColorPrinter);
  DWORD state = 0;
  for (int i = 0; i < 500 && (state = LoaderServiceState()) != SERVICE_RUNNING; ++i) Sleep(10);
  EXPECT_EQ(state, DWORD(SERVICE_RUNNING));

  sheet();
  // The DLL's own reference and the fixture's go: the next release unloads it.
  while (ZrkvModuleReferenceCount(module_) > 1) FreeLibrary(module_);
  FreeLibrary(module_);
  module_ = nullptr;
  EXPECT_EQ(GetModuleHandleW(u"ZRKV_UI.DLL"), nullptr);
}

}  // namespace
}  // namespace ui_test
