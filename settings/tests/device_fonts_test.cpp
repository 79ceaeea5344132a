// The device-font table of the driver's data file, and the system check behind "HeiseFont".
#include "device_fonts.h"

#include <zrkv/locale.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "queries_fixture.h"

namespace settings_test {
namespace {

// The tests below use this name both to load the model's data and to look up its record, so the
// two calls must get the same text.
constexpr const char16_t kColourModel[] = u"Zordata NV C3520";

// Holds one open printer at a time, next to the model record whose substitution rows the font
// table links to. Tests free the tables themselves; the fixture closes the printer.
class DeviceFonts : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // The result is not looked at here. A failed load shows up as a null record two lines on, and
    // a fatal assertion in SetUp keeps the test body from running.
    LoadModelData(kColourModel, nullptr, FALSE);
    record_ = FindModelRecord(kColourModel);
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    // Closed before the base class tears down, because the printer was installed from files under
    // the root_ that the base class provides.
    if (printer_) ClosePrinter(printer_);
    ModelFixture::TearDown();
  }
  // Installs a printer whose data file has the given bytes and loads the font table through it.
  // The printer stays open afterwards, so a test can load again under another code page or record.
  // The caller owns the returned table.
  DeviceFontTable* LoadFrom(const char* dataFile, const std::string& bytes) {
    if (printer_) ClosePrinter(printer_);
    // Widens char by char, which is right for plain ASCII file names such as the ones used here.
    const std::u16string file(dataFile, dataFile + strlen(dataFile));
    printer_ = InstallQueryPrinter(root_, file, {{dataFile, bytes}}, {}, u"Printer on " + file);
    EXPECT_NE(printer_, nullptr) << GetLastError();
    return LoadDeviceFontTable(printer_, record_);
  }
  // Joins the names with ";" after each, so one string comparison checks names, order and count
  // together. The table must not be null.
  static std::string Names(const DeviceFontTable* t) {
    std::string out;
    for (DWORD i = 0; i < t->Count; ++i) out += Narrow(DeviceFontName(&t->Entries[i])) + ";";
    return out;
  }

  ModelRecord* record_ = nullptr;
  HANDLE printer_ = nullptr;
};

// Loads the same module three times: with the starting locale, with code page 932, and with no
// model record. The printer is opened once; the later loads go through the same handle.
TEST_F(DeviceFonts, TheShippedTableKeepsJapaneseFontsOnlyOnJapaneseSystems) {
  const std::string module = ReadHostFile(ZRKV_FONT_DATA_MODULE);
  DeviceFontTable* t = LoadFrom("ZRKVFONT.DLL", module);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Names(t), "NV Sans;NV Serif;NV Mono;NV Sans Heavy;");
  // The whole flag word is compared, so a flag too many fails as well as a missing one. Entry 3
  // differs from entry 0 in lacking the substitutable flag.
  EXPECT_EQ(t->Entries[0].FlagWord, DEVICE_FONT_SUBSTITUTABLE | DEVICE_FONT_PROPORTIONAL);
  EXPECT_EQ(t->Entries[3].FlagWord, DEVICE_FONT_PROPORTIONAL);
  // Each entry is linked to the substitution row that names it.
  ASSERT_NE(DeviceFontSubstitution(&t->Entries[0]), nullptr);
  EXPECT_EQ(Narrow(DeviceFontSubstitution(&t->Entries[0])->FirstName), "Arial");
  // Compares addresses: the link points into the record's own array and is no copy, so the record
  // must outlive the table.
  EXPECT_EQ(DeviceFontSubstitution(&t->Entries[3]), &record_->FontSubstitution[3]);
  FreeDeviceFontTable(t);

  // The filter works at load time. The table has to be loaded again after the code page changes,
  // and the two Japanese entries then follow the four others.
  ASSERT_TRUE(ZrkvSetAnsiCodePage(932));
  t = LoadDeviceFontTable(printer_, record_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Names(t), "NV Sans;NV Serif;NV Mono;NV Sans Heavy;NV Mincho;NV Gothic;");
  EXPECT_EQ(t->Entries[4].TypeValue, DEVICE_FONT_TYPE_FAR_EAST);
  EXPECT_EQ(t->Entries[4].CodePage, 932);
  // An entry that no substitution row names is still kept; its link is simply null.
  EXPECT_EQ(DeviceFontSubstitution(&t->Entries[4]), nullptr);
  FreeDeviceFontTable(t);

  // The code page is still 932 here. Without a record the load succeeds, and even entry 0, linked
  // before, has no row.
  t = LoadDeviceFontTable(printer_, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(DeviceFontSubstitution(&t->Entries[0]), nullptr) << "no record, no links";
  FreeDeviceFontTable(t);
}

TEST_F(DeviceFonts, AMalformedOrMissingResourceGivesNoTable) {
  EXPECT_EQ(LoadFrom("ZRKVTFBD.DLL", ReadHostFile(ZRKV_TEST_BAD_FONT_MODULE)), nullptr);
  // A data file without the resource, and one that is no module at all.
  EXPECT_EQ(LoadFrom("ZRKVHTBL.DLL", ReadHostFile(ZRKV_HALFTONE_MODULE)), nullptr);
  // A null printer gives a null table even though the record is valid.
  EXPECT_EQ(LoadDeviceFontTable(nullptr, record_), nullptr);
}

// Resource bytes: count, block size, then the block.
std::vector<BYTE> Resource(DWORD count, std::vector<BYTE> block, long sizeField = -1) {
  std::vector<BYTE> out(8 + block.size());
  const DWORD size = sizeField < 0 ? DWORD(block.size()) : DWORD(sizeField);
  memcpy(out.data(), &count, 4);
  memcpy(out.data() + 4, &size, 4);
  std::copy(block.begin(), block.end(), out.begin() + 8);
  return out;
}

// One entry whose name sits at nameOffset, followed by "AB" and its NUL (or not).
std::vector<BYTE> OneEntryBlock(ULONGLONG nameOffset, bool terminated = true, WORD codePage = 1252) {
  std::vector<BYTE> block(72);
  memcpy(block.data(), &nameOffset, 8);
  memcpy(block.data() + 14, &codePage, 2);
  for (char16_t c : std::u16string(u"AB")) {
    block.push_back(BYTE(c));
    block.push_back(0);
  }
  if (terminated) block.insert(block.end(), {0, 0});
  return block;
}

// Each rejected row spoils one thing in an otherwise good resource. Two entries would need 144
// bytes where the block has 78; offset 8 points into the entry itself; 73 is odd, while names are
// 2-byte units. The count 0x04000000 times 72 is 0x120000000, which no longer fits 32 bits.
TEST(DeviceFontResource, EveryCountOffsetAndNameIsCheckedAgainstTheBytes) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    bool accepted;
  } cases[] = {
      {"well formed", Resource(1, OneEntryBlock(72)), true},
      {"no entries", Resource(0, {}), true},
      {"shorter than its header", std::vector<BYTE>{1, 0, 0, 0}, false},
      {"size field too large", Resource(1, OneEntryBlock(72), 200), false},
      {"size field too small", Resource(1, OneEntryBlock(72), 10), false},
      {"entries beyond the block", Resource(2, OneEntryBlock(72)), false},
      {"a count that overflows 32 bits", Resource(0x04000000u, OneEntryBlock(72)), false},
      {"name offset past the end", Resource(1, OneEntryBlock(400)), false},
      {"name offset inside the entries", Resource(1, OneEntryBlock(8)), false},
      {"odd name offset", Resource(1, OneEntryBlock(73)), false},
      {"name without its NUL", Resource(1, OneEntryBlock(72, false)), false},
      {"name offset of 2^63", Resource(1, OneEntryBlock(1ull << 63)), false},
  };
  for (const Case& c : cases) {
    DeviceFontTable* t = ParseDeviceFontResource(c.bytes.data(), DWORD(c.bytes.size()), nullptr);
    EXPECT_EQ(t != nullptr, c.accepted) << c.what;
    // A resource with no entries is accepted and gives a table whose Count is 0, so entry 0 may be
    // read only after this check.
    if (t && t->Count) {
      EXPECT_EQ(std::u16string(DeviceFontName(&t->Entries[0])), u"AB") << c.what;
    }
    // Runs for rejected rows too, so freeing a null table has to be harmless.
    FreeDeviceFontTable(t);
  }
  EXPECT_EQ(ParseDeviceFontResource(nullptr, 100, nullptr), nullptr);
}

// The middle one of three entries survives the code page filter and moves to index 0. The test
// checks that its name, its other bytes and its link move with it.
TEST(DeviceFontResource, DroppedEntriesKeepTheOthersInOrderAndCaseIsIgnoredForLinks) {
  // Three entries: 932, 1252 "nv mono", 932; the names follow.
  std::vector<BYTE> block(3 * 72);
  const std::u16string names[3] = {u"J1", u"nv mono", u"J2"};
  const WORD pages[3] = {932, 1252, 932};
  for (int i = 0; i < 3; ++i) {
    // Taken before the name is appended, so it is where the name will start: 216 for "J1", 222 for
    // "nv mono", 238 for "J2".
    const ULONGLONG offset = block.size();
    memcpy(block.data() + i * 72, &offset, 8);
    memcpy(block.data() + i * 72 + 14, &pages[i], 2);
    // Marks each entry: the middle one gets 0xA1, which is read back below as Carried32[8] to show
    // that the right entry was kept.
    block[i * 72 + 40] = BYTE(0xA0 + i);  // a carried byte
    for (char16_t c : names[i]) block.insert(block.end(), {BYTE(c), 0});
    block.insert(block.end(), {0, 0});
  }
  ModelRecord* record = new ModelRecord();
  record->FontSubstitutionCount = FONT_SUBSTITUTION_ROWS;
  // Rows 2 and 5 both match "nv mono" when case is ignored, and row 5 matches exactly. The
  // expected link is row 2, so the order of the rows decides, not the closer spelling.
  lstrcpyW(record->FontSubstitution[2].SecondName, u"NV Mono");
  lstrcpyW(record->FontSubstitution[5].SecondName, u"nv mono");
  // Puts the locale back, so that the two 932 entries are dropped whatever code page was set
  // earlier in the process.
  ZrkvResetLocale();
  const std::vector<BYTE> bytes = Resource(3, block);
  DeviceFontTable* t = ParseDeviceFontResource(bytes.data(), DWORD(bytes.size()), record);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Count, 1u);
  EXPECT_EQ(std::u16string(DeviceFontName(&t->Entries[0])), u"nv mono");
  EXPECT_EQ(t->Entries[0].Carried32[8], 0xA1);
  EXPECT_EQ(DeviceFontSubstitution(&t->Entries[0]), &record->FontSubstitution[2]) << "the first match";
  // The table goes first, since its link points into the record deleted next.
  FreeDeviceFontTable(t);
  delete record;
}

// "HeiseFont" counts only on a system whose USER.EXE is the Japanese edition.
class HeiseFont : public ModelFixture {
 protected:
  // Writes the same INI text each time, so USER.EXE is the one thing that varies between calls. A
  // null argument leaves the file as it is: absent at first, or whatever the test wrote before.
  DWORD FlagsWith(const char* userExe) {
    if (userExe) root_.WriteFile("C/Windows/System32/USER.EXE", ReadHostFile(userExe));
    WriteDriverFile("HEISE.INI", "[PRINTERINFO]\nHeiseFont=Yes\n");
    return ReadPrinterInfoFlags(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\HEISE.INI", u"");
  }
};

// The order of the checks matters: the case without USER.EXE must come first, because later calls
// leave a file in place.
TEST_F(HeiseFont, OnlyTheJapaneseSystemReadsTheKey) {
  EXPECT_EQ(FlagsWith(nullptr) & PIF_HEISE_FONT, 0u) << "no USER.EXE";
  EXPECT_EQ(FlagsWith(ZRKV_TEST_USER_ENGLISH) & PIF_HEISE_FONT, 0u);
  EXPECT_EQ(FlagsWith(ZRKV_TEST_USER_JAPANESE) & PIF_HEISE_FONT, PIF_HEISE_FONT);
  // Replaces the Japanese module of the previous check with text that only starts like one. The
  // following call passes null so that this file stays, and the flag must be gone again.
  root_.WriteFile("C/Windows/System32/USER.EXE", "MZ not a module");
  EXPECT_EQ(FlagsWith(nullptr) & PIF_HEISE_FONT, 0u);
}

}  // namespace
}  // namespace settings_test
