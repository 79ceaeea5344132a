// DeviceCapabilitiesW and DrvConvertDevMode answered by the interface DLL for both shipped
// models, with the printer's installed options as the printer data and ZRKV.INI hold them.
#include <algorithm>
#include <cstring>
#include <atomic>
#include <thread>

#include "devmode.h"
#include "interface_fixture.h"

namespace ui_test {
namespace {

class DeviceCapabilitiesTest : public InterfaceFixture {
 protected:
  // The installed options of a printer, where LoadDeviceOptions reads them.
  void SetOptions(const char16_t* printer, DWORD device, DWORD source) {
    HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
    for (auto [name, value] : {std::pair{u"DeviceOption", device}, std::pair{u"SourceOption", source}}) {
      ASSERT_EQ(SetPrinterDataW(h, W(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value),
                DWORD(ERROR_SUCCESS));
      std::u16string section = std::u16string(printer) + u", Device Option";
      WCHAR digits[16];
      wsprintfW(digits, u"%d", int(value));
      WritePrivateProfileStringW(section.c_str(), name, digits, u"C:\\ProgramData\\ZRKV\\ZRKV.INI");
    }
  }
  // The entries of a list query: the count call, then the fill into a guarded buffer.
  template <typename T>
  std::vector<T> List(const char16_t* printer, WORD cap, size_t itemUnits = 1) {
    int count = DeviceCapabilitiesW(printer, u"FILE:", cap, nullptr, nullptr);
    EXPECT_GE(count, 0);
    std::vector<T> buffer((size_t(count) + 4) * itemUnits);
    std::fill(buffer.begin(), buffer.end(), T(0x5A5A));
    int filled = DeviceCapabilitiesW(printer, u"FILE:", cap, reinterpret_cast<LPWSTR>(buffer.data()), nullptr);
    EXPECT_EQ(filled, count) << "cap " << cap;
    for (size_t i = size_t(count) * itemUnits; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], T(0x5A5A)) << "cap " << cap << " wrote past its count at " << i;
    buffer.resize(size_t(count) * itemUnits);
    return buffer;
  }
  static void WriteUserPapers() {
    const char16_t* ini = u"C:\\ProgramData\\ZRKV\\ZRKV.INI";
    WritePrivateProfileStringW(u"UserDefPaper", u"numDefine", u"2", ini);
    WritePrivateProfileStringW(u"UserDefPaper", u"PaperEntry", u"277,278,", ini);
    WritePrivateProfileStringW(u"UserDefPaper", u"Paper277", u"Card,1000,1500,0,0", ini);
    WritePrivateProfileStringW(u"UserDefPaper", u"Paper278", u"Strip,1200,2000,0,0", ini);
    WritePrivateProfileStringW(u"UserDefPaper", u"UpdateNo", u"77", ini);
  }
};

TEST_F(DeviceCapabilitiesTest, ListCountsAreTheEntriesWrittenInEveryOptionState) {
  WriteUserPapers();
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
    for (DWORD device : {DWORD(0), DWORD(1), DWORD(9)}) {
      SCOPED_TRACE(testing::Message() << "device option " << device);
      SetOptions(printer, device, 2);
      std::vector<WORD> papers = List<WORD>(printer, DC_PAPERS);
      std::vector<LONG> sizes = List<LONG>(printer, DC_PAPERSIZE, 2);
      std::vector<WCHAR> names = List<WCHAR>(printer, DC_PAPERNAMES, 64);
      EXPECT_EQ(sizes.size(), papers.size() * 2);
      EXPECT_EQ(names.size(), papers.size() * 64);
      EXPECT_EQ(std::count(papers.begin(), papers.end(), WORD(264)), 0);
      List<WORD>(printer, DC_BINS);
      List<WCHAR>(printer, DC_BINNAMES, 24);
      if (device == 0) {
        // The user papers follow the model's, with their sizes and names.
        ASSERT_GE(papers.size(), 2u);
        EXPECT_EQ(papers[papers.size() - 2], 277);
        EXPECT_EQ(papers.back(), 278);
        EXPECT_EQ(sizes[sizes.size() - 2], 1200);
        EXPECT_EQ(DeviceCapabilitiesW(printer, u"FILE:", DC_DUPLEX, nullptr, nullptr), 0);
        EXPECT_EQ(DeviceCapabilitiesW(printer, u"FILE:", DC_STAPLE, nullptr, nullptr), 0);
      } else {
        EXPECT_EQ(DeviceCapabilitiesW(printer, u"FILE:", DC_STAPLE, nullptr, nullptr), 1);
        EXPECT_EQ(DeviceCapabilitiesW(printer, u"FILE:", DC_DUPLEX, nullptr, nullptr), device == 9 ? 1 : 0);
      }
    }
  }
}

TEST_F(DeviceCapabilitiesTest, BinsFollowTheInstalledTrays) {
  SetOptions(kColorPrinter, 0, 2);
  std::vector<WORD> two = List<WORD>(kColorPrinter, DC_BINS);
  SetOptions(kColorPrinter, 0, 0x104);
  std::vector<WORD> four = List<WORD>(kColorPrinter, DC_BINS);
  auto has = [](const std::vector<WORD>& bins, WORD id) { return std::count(bins.begin(), bins.end(), id) > 0; };
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two[0], 7) << "automatic selection comes first";
  EXPECT_TRUE(has(two, 259));
  EXPECT_TRUE(has(two, 260));
  EXPECT_FALSE(has(two, 261));
  EXPECT_FALSE(has(two, 262));
  EXPECT_FALSE(has(two, 258));
  EXPECT_TRUE(has(four, 262) || !has(four, 261)) << "trays are listed by the installed count";
  EXPECT_GT(four.size(), two.size());
  EXPECT_TRUE(has(two, 512)) << "paper types follow as bins";
  std::vector<WCHAR> names = List<WCHAR>(kColorPrinter, DC_BINNAMES, 24);
  for (size_t i = 0; i < names.size(); i += 24) EXPECT_EQ(names[i + 23], 0) << "name " << i / 24 << " not ended";
}

TEST_F(DeviceCapabilitiesTest, FixedAnswersAndUnansweredCodes) {
  struct Case {
    WORD cap;
    int answer;
  } cases[] = {{DC_SIZE, 220},          {DC_EXTRA, 1512},        {DC_VERSION, 0x401},     {DC_DRIVER, 0x500},
               {DC_COPIES, 999},        {DC_COLORDEVICE, 1},     {DC_NUP, 0},             {DC_PRINTRATEUNIT, 1},
               {DC_EMF_COMPLIANT, 1},   {DC_COLLATE, 1},         {DC_FILEDEPENDENCIES, 0}, {DC_MEDIAREADY, 1},
               {DC_BINADJUST, -1},      {DC_DATATYPE_PRODUCED, -1}, {DC_MANUFACTURER, -1}, {DC_PRINTERMEM, -1},
               {DC_MEDIATYPENAMES, -1}, {99, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(DeviceCapabilitiesW(kColorPrinter, u"FILE:", c.cap, nullptr, nullptr), c.answer) << c.cap;
  EXPECT_EQ(DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_PRINTRATE, nullptr, nullptr), 35);
  DWORD fields = DWORD(DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_FIELDS, nullptr, nullptr));
  EXPECT_EQ(fields & 0xF03u, 0xF03u);
  DWORD min = DWORD(DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_MINEXTENT, nullptr, nullptr));
  DWORD max = DWORD(DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_MAXEXTENT, nullptr, nullptr));
  EXPECT_LT(LOWORD(min), LOWORD(max));
  EXPECT_LT(HIWORD(min), HIWORD(max));
  WCHAR media[64] = {};
  DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_MEDIAREADY, media, nullptr);
  EXPECT_TRUE(std::u16string(media) == u"A4" || std::u16string(media) == u"Letter");
}

// The colour model with two papers a finisher cannot take: paper 264 (table row 15) and B5
// (row 4) reach only the upper stacker.
void InstallFinisherFixture(const zrkv_test::TempSystemRoot& root) {
  std::string ini = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKVC352.INI"}));
  for (const char* key : {"\n15=", "\n4="}) {
    size_t at = ini.find(key, ini.find("[PaperSourceType]"));
    ASSERT_NE(at, std::string::npos);
    size_t stacker = ini.find("STK.UD", at);
    ini.replace(stacker, 6, "STK.U_");
  }
  // A version of its own, so that model data read from the shipped file is not taken for it.
  size_t version = ini.find("Ver=");
  ASSERT_NE(version, std::string::npos);
  ini.replace(version, ini.find('\n', version) - version, "Ver=917\r");
  root.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVC352.INI"}), ini);
}

TEST_F(DeviceCapabilitiesTest, FinisherHidesPapersItCannotTakeWithCountsThatMatch) {
  InstallFinisherFixture(root_);
  SetOptions(kColorPrinter, 0, 0);
  std::vector<WORD> without = List<WORD>(kColorPrinter, DC_PAPERS);
  SetOptions(kColorPrinter, 1, 0);
  std::vector<WORD> with = List<WORD>(kColorPrinter, DC_PAPERS);
  List<LONG>(kColorPrinter, DC_PAPERSIZE, 2);
  List<WCHAR>(kColorPrinter, DC_PAPERNAMES, 64);
  EXPECT_EQ(with.size() + 1, without.size()) << "B5 is gone with the finisher, 264 is never listed";
  EXPECT_EQ(std::count(with.begin(), with.end(), WORD(13)), 0);
  EXPECT_EQ(std::count(without.begin(), without.end(), WORD(13)), 1);
}

TEST_F(DeviceCapabilitiesTest, ConcurrentCallsForPrintersOfOtherFinisherStatesAgree) {
  InstallFinisherFixture(root_);
  SetOptions(kColorPrinter, 0, 0);
  std::vector<WORD> without = List<WORD>(kColorPrinter, DC_PAPERS);
  InstallPrinter(kColorModel, u"Finisher printer");
  SetOptions(u"Finisher printer", 1, 0);
  std::vector<WORD> with = List<WORD>(u"Finisher printer", DC_PAPERS);
  ASSERT_NE(with.size(), without.size());
  std::atomic<int> wrong{0};
  auto run = [&](const char16_t* printer, size_t expected) {
    for (int i = 0; i < 30; ++i)
      if (size_t(DeviceCapabilitiesW(printer, u"FILE:", DC_PAPERS, nullptr, nullptr)) != expected) ++wrong;
  };
  std::thread a(run, kColorPrinter, without.size());
  std::thread b(run, u"Finisher printer", with.size());
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The paper and bin names come from the string module into names the whole process shares:
// calls from several threads at once each answer with the whole list, name for name.
TEST_F(DeviceCapabilitiesTest, ConcurrentNameQueriesAnswerTheWholeList) {
  const std::vector<WCHAR> papers = List<WCHAR>(kColorPrinter, DC_PAPERNAMES, 64);
  const std::vector<WCHAR> bins = List<WCHAR>(kColorPrinter, DC_BINNAMES, 24);
  ASSERT_FALSE(papers.empty());
  ASSERT_FALSE(bins.empty());
  // Each name up to its end: what a slot holds after it is not part of the answer.
  auto sameNames = [](const std::vector<WCHAR>& a, const WCHAR* b, size_t units) {
    for (size_t at = 0; at < a.size(); at += units)
      if (std::u16string(&a[at], std::find(&a[at], &a[at] + units, 0)) !=
          std::u16string(b + at, std::find(b + at, b + at + units, 0)))
        return false;
    return true;
  };
  std::atomic<int> wrong{0};
  auto run = [&](WORD cap, const std::vector<WCHAR>* expected, size_t units) {
    std::vector<WCHAR> out(expected->size() + units);
    for (int i = 0; i < 20; ++i) {
      const int n = DeviceCapabilitiesW(kColorPrinter, u"FILE:", cap, out.data(), nullptr);
      if (n < 0 || size_t(n) * units != expected->size() || !sameNames(*expected, out.data(), units)) ++wrong;
    }
  };
  std::thread a(run, WORD(DC_PAPERNAMES), &papers, size_t(64));
  std::thread b(run, WORD(DC_PAPERNAMES), &papers, size_t(64));
  std::thread c(run, WORD(DC_BINNAMES), &bins, size_t(24));
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Without the paper table's file the model's rows name no paper: none of them is listed as a
// paper of ID 0 and no size.
TEST_F(DeviceCapabilitiesTest, AMissingPaperTableListsNoEmptyPapers) {
  auto event = Proc<PFN_DrvPrinterEvent>(module_, "DrvPrinterEvent");
  ASSERT_NE(event, nullptr);
  for (const char* cache : {"ZRKVC352.cah", "ZRKVC352.CAH"}) DeleteFileA((std::string("C:\\ProgramData\\ZRKV\\") + cache).c_str());
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVPAPR.INI"}), "garbage\r\n");
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(event(W(kColorPrinter), PRINTER_EVENT_INITIALIZE, 0, 0));
  const int count = DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_PAPERS, nullptr, nullptr);
  ASSERT_GE(count, 0);
  std::vector<WORD> ids(size_t(count) + 1, 0xFFFF);
  EXPECT_EQ(DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr), count);
  for (int i = 0; i < count; ++i) EXPECT_NE(ids[size_t(i)], 0) << i;
  std::vector<POINT> sizes(size_t(count) + 1);
  DeviceCapabilitiesW(kColorPrinter, u"FILE:", DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
  for (int i = 0; i < count; ++i) EXPECT_TRUE(sizes[size_t(i)].x > 0 && sizes[size_t(i)].y > 0) << i;
  // The document sheet says why it cannot be shown instead of offering an empty paper list.
  ZrkvUserClearRecords();
  std::vector<BYTE> out(kDevmodeSize);
  HANDLE h = Open(kColorPrinter);
  EXPECT_LT(DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                                DM_IN_PROMPT | DM_OUT_BUFFER),
            0);
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 0, &call));
  EXPECT_NE(std::u16string(call.Text).find(u"paper data"), std::u16string::npos);
  // The printer is initialised again with its table, for the tests after this one.
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVPAPR.INI"}),
                  ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKVPAPR.INI"})));
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(event(W(kColorPrinter), PRINTER_EVENT_INITIALIZE, 0, 0));
}

// A damaged paper table through every entry point that hands a devmode out: while some paper of
// the model's list is left, the default is the model's default paper or, when the table lacks
// that one, the first paper listed; with none left every call fails with ERROR_INVALID_DATA and
// the sheet says why. No answer names paper 0 or a paper without a size.
TEST_F(DeviceCapabilitiesTest, ADamagedPaperTableGivesAListedPaperOrAStatedFailure) {
  auto event = Proc<PFN_DrvPrinterEvent>(module_, "DrvPrinterEvent");
  auto convert = Proc<PFN_DrvConvertDevMode>(module_, "DrvConvertDevMode");
  ASSERT_NE(event, nullptr);
  ASSERT_NE(convert, nullptr);
  // The model's default paper (the locale picks the model's list) and the table's row of it.
  const WORD modelDefault = reinterpret_cast<const DEVMODEW*>(OutputDevmode(kColorPrinter).data())->dmPaperSize;
  const std::string table = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKVPAPR.INI"}));
  const std::string firstRowKey = "\nAllPaper1=";
  size_t defaultRow = table.find("=" + std::to_string(modelDefault) + ",");
  ASSERT_NE(defaultRow, std::string::npos);
  defaultRow = table.rfind('\n', defaultRow) + 1;
  const size_t nextRow = table.find('\n', defaultRow) + 1;
  // A row cut after its width: the paper's ID without a length.
  auto cutInRow = [&table](size_t row) { return table.substr(0, table.rfind(',', table.find('\n', row))); };
  std::string garbledDefault = table;
  const size_t valueAt = table.find('=', defaultRow) + 1;
  garbledDefault.replace(valueAt, nextRow - valueAt, "garbage\r\n");
  enum Outcome { kModelDefault, kFirstListed, kFails };
  struct Case {
    const char* what;
    const char* file;
    bool remove;
    std::string content;
    Outcome outcome;
  };
  const Case cases[] = {
      {"table deleted", "ZRKVPAPR.INI", true, "", kFails},
      {"table empty", "ZRKVPAPR.INI", false, "", kFails},
      {"table garbage", "ZRKVPAPR.INI", false, "\x01\xfe garbage\r\n[AllPaper\r\nAllPaper1\r\n", kFails},
      {"locator deleted", "ZRKV.DAT", true, "", kFails},
      {"table cut in its first row", "ZRKVPAPR.INI", false, cutInRow(table.find(firstRowKey) + 1), kFails},
      {"table cut in the row after the default paper's", "ZRKVPAPR.INI", false, cutInRow(nextRow), kModelDefault},
      {"default paper's row garbled", "ZRKVPAPR.INI", false, garbledDefault, kFirstListed},
  };
  const std::string dir = std::string("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\");
  auto initialise = [&] {
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);
    return event(W(kColorPrinter), PRINTER_EVENT_INITIALIZE, 0, 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.remove)
      ASSERT_TRUE(DeleteFileA((dir + c.file).c_str()));
    else
      root_.WriteFile(std::string(kDriverDir) + c.file, c.content);
    initialise();
    HANDLE h = Open(kColorPrinter);

    // The capabilities list real papers only.
    std::vector<WORD> papers = List<WORD>(kColorPrinter, DC_PAPERS);
    std::vector<LONG> sizes = List<LONG>(kColorPrinter, DC_PAPERSIZE, 2);
    ASSERT_EQ(sizes.size(), papers.size() * 2);
    for (size_t i = 0; i < papers.size(); ++i) {
      EXPECT_NE(papers[i], 0) << i;
      EXPECT_TRUE(sizes[2 * i] > 0 && sizes[2 * i + 1] > 0) << papers[i];
    }

    std::vector<BYTE> out(kDevmodeSize, 0x5A);
    auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
    SetLastError(0);
    const LONG noUi = DocumentPropertiesW(nullptr, h, W(kColorPrinter), dm, nullptr, DM_OUT_BUFFER);
    const DWORD noUiError = GetLastError();
    std::vector<BYTE> converted(kDevmodeSize);
    LONG room = LONG(kDevmodeSize);
    SetLastError(0);
    const BOOL convertOk =
        convert(W(kColorPrinter), nullptr, reinterpret_cast<DEVMODEW*>(converted.data()), &room, CDM_DRIVER_DEFAULT);
    const DWORD convertError = GetLastError();
    if (c.outcome == kFails) {
      EXPECT_TRUE(papers.empty());
      EXPECT_LT(noUi, 0);
      EXPECT_EQ(noUiError, DWORD(ERROR_INVALID_DATA));
      EXPECT_FALSE(convertOk);
      EXPECT_EQ(convertError, DWORD(ERROR_INVALID_DATA));
      ZrkvUserClearRecords();
      EXPECT_LT(DocumentPropertiesW(nullptr, h, W(kColorPrinter), dm, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER), 0);
      ZRKV_USER_CALL call;
      EXPECT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 0, &call));
      // The device sheet the same.
      ZrkvUserClearRecords();
      EXPECT_FALSE(PrinterPropertiesW(nullptr, h));
      EXPECT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 0, &call));
    } else {
      ASSERT_EQ(noUi, IDOK);
      ASSERT_TRUE(convertOk);
      ASSERT_FALSE(papers.empty());
      const WORD expected = c.outcome == kModelDefault ? modelDefault : papers[0];
      if (c.outcome == kFirstListed) {
        EXPECT_NE(expected, modelDefault);
      }
      const DEVMODEW* given[] = {dm, reinterpret_cast<const DEVMODEW*>(converted.data())};
      for (const DEVMODEW* d : given) {
        EXPECT_EQ(d->dmPaperSize, expected);
        EXPECT_TRUE(d->dmPaperWidth > 0 && d->dmPaperLength > 0);
      }
      EXPECT_NE(std::find(papers.begin(), papers.end(), expected), papers.end());
      // A caller's paper the model does not have becomes that same default paper.
      std::vector<BYTE> in = out;
      reinterpret_cast<DEVMODEW*>(in.data())->dmPaperSize = 9999;
      std::vector<BYTE> merged = OutputDevmode(kColorPrinter, reinterpret_cast<DEVMODEW*>(in.data()));
      EXPECT_EQ(reinterpret_cast<DEVMODEW*>(merged.data())->dmPaperSize, expected);
      EXPECT_EQ(reinterpret_cast<DEVMODEW*>(merged.data())->dmPaperWidth, dm->dmPaperWidth);
    }

    // The printer gets its files back, for the next case and the tests after this one.
    root_.WriteFile(std::string(kDriverDir) + c.file, ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/", c.file})));
    EXPECT_TRUE(initialise());
  }
}

TEST_F(DeviceCapabilitiesTest, ConvertDevMode) {
  auto convert = Proc<PFN_DrvConvertDevMode>(module_, "DrvConvertDevMode");
  ASSERT_NE(convert, nullptr);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  // Different total sizes: TRUE, the output untouched.
  std::vector<BYTE> small(220 + 16, 0x11);
  reinterpret_cast<DEVMODEW*>(small.data())->dmSize = 220;
  reinterpret_cast<DEVMODEW*>(small.data())->dmDriverExtra = 16;
  std::vector<BYTE> before = small;
  LONG size = LONG(small.size());
  EXPECT_TRUE(convert(W(kColorPrinter), reinterpret_cast<DEVMODEW*>(in.data()),
                      reinterpret_cast<DEVMODEW*>(small.data()), &size, CDM_CONVERT));
  EXPECT_EQ(small, before);
  // No size pointer.
  std::vector<BYTE> out(kDevmodeSize);
  SetLastError(0);
  EXPECT_FALSE(convert(W(kColorPrinter), nullptr, reinterpret_cast<DEVMODEW*>(out.data()), nullptr, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The driver default: too small a buffer gives the size; enough room the default itself.
  LONG tooSmall = 100;
  EXPECT_FALSE(convert(W(kColorPrinter), nullptr, reinterpret_cast<DEVMODEW*>(out.data()), &tooSmall, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(tooSmall, LONG(kDevmodeSize));
  LONG room = LONG(kDevmodeSize);
  EXPECT_TRUE(convert(W(kColorPrinter), nullptr, reinterpret_cast<DEVMODEW*>(out.data()), &room, CDM_DRIVER_DEFAULT));
  const auto& dm = *reinterpret_cast<const DriverDevmode*>(out.data());
  EXPECT_EQ(dm.dm.dmSize, 220);
  EXPECT_EQ(std::memcmp(dm.priv.VersionSignature, reinterpret_cast<const DriverDevmode*>(in.data())->priv.VersionSignature, 8), 0);
  EXPECT_EQ(std::u16string(dm.priv.ModelName), kColorModel);
  // A mode the driver does not know fails with the reason.
  for (DWORD mode : {DWORD(0), DWORD(3), DWORD(8)}) {
    SCOPED_TRACE(mode);
    LONG any = LONG(kDevmodeSize);
    SetLastError(0);
    EXPECT_FALSE(convert(W(kColorPrinter), reinterpret_cast<DEVMODEW*>(in.data()),
                         reinterpret_cast<DEVMODEW*>(out.data()), &any, mode));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
}

}  // namespace
}  // namespace ui_test
