/*
 * Exercises the lookup that turns a section and key, or a numeric entry id, into text from the
 * locator file, and the rules that pick a setting from a custom file, a default file or a built-in
 * value. The fixture creates a temporary system root and hands a loaded module to the settings
 * library before a test body runs, because the locator's name and directory come from that module.
 * Tests then write the files they need into the system directory and compare both the returned
 * length and the buffer. The module handle and the system version are state outside the test
 * object, so teardown puts them back.
 */
#include "locator.h"

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv/module.h>
#include <zrkv/system.h>

#include <string>

namespace {

// Null becomes an empty string, so a null key or value shows up as a failed comparison rather than
// a crash.
std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// GetSystemDirectoryW returns the length without the terminator, and the path has no trailing
// backslash here, which is why callers append one.
std::u16string SystemDirectory() {
  WCHAR dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return std::u16string(dir, n);
}

// A temporary system root and the settings library bound to a module of the given name, which
// lives in the system directory; the locator is then <system directory>\<first four>.DAT.
class LocatorTest : public ::testing::Test {
 protected:
  // The name is registered as a builtin module first, so that LoadLibraryW has something to find
  // under it. SetSettingsModule comes last and gets the loaded handle.
  void BindModule(LPCWSTR name) {
    ASSERT_TRUE(ZrkvRegisterBuiltinModule(name, nullptr, 0));
    module_ = LoadLibraryW(name);
    ASSERT_NE(module_, nullptr);
    SetSettingsModule(module_);
  }
  void SetUp() override { BindModule(u"ZRKV_UI.DLL"); }
  // The library lets go of the handle before the module is freed, so it is not left holding an
  // unloaded one. The null check covers a setup that failed before the load.
  void TearDown() override {
    SetSettingsModule(nullptr);
    if (module_) FreeLibrary(module_);
    ZrkvResetSystemSettings();
  }
  void WriteSystemFile(const std::string& name, const std::string& text) {
    root_.WriteFile("C/Windows/System32/" + name, text);
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
};

// The model section leaves DialogResDLL empty rather than out, so tests can tell an empty entry
// from a missing one. The %s is plain text here and comes back unexpanded.
constexpr char kLocator[] =
    "[Common]\r\n"
    "InitDataFile2=ZRKVPAPR.INI\r\n"
    "[General]\r\n"
    "StringResDLL=ZRKVS%s.DLL\r\n"
    "DialogResDLL=ZRKVR%s.DLL\r\n"
    "Help File=ZRKV.HLP\r\n"
    "ColorModuleCommonFile=ZRKVCMSC.DLL\r\n"
    "[ZRKV Aster C26]\r\n"
    "DefaultFile=ZRKVAC26.INI\r\n"
    "StringResDLL=ZRKVSAC%s.DLL\r\n"
    "DialogResDLL=\r\n";

TEST_F(LocatorTest, DataFilePathWithAndWithoutDirectory) {
  WriteSystemFile("ZRKV.DAT", kLocator);
  const std::u16string dir = SystemDirectory() + u"\\";
  WCHAR out[DATA_PATH_CHARS];

  // The result counts the file name alone, even when the directory is written in front of it:
  // ZRKVAC26.INI is 8 + 4 = 12 characters.
  EXPECT_EQ(GetDataFilePath(u"ZRKV Aster C26", u"DefaultFile", out, TRUE), 12u);
  EXPECT_EQ(Text(out), dir + u"ZRKVAC26.INI");
  // Section and key match without regard to case.
  EXPECT_EQ(GetDataFilePath(u"zrkv aster c26", u"defaultfile", out, FALSE), 12u);
  EXPECT_EQ(Text(out), u"ZRKVAC26.INI");

  // Missing key, section, or file: the directory alone (or nothing) and 0.
  EXPECT_EQ(GetDataFilePath(u"ZRKV Aster C26", u"CustomFile", out, TRUE), 0u);
  EXPECT_EQ(Text(out), dir);
  EXPECT_EQ(GetDataFilePath(u"No Such Model", u"DefaultFile", out, FALSE), 0u);
  EXPECT_EQ(Text(out), u"");
  EXPECT_EQ(GetDataFilePath(nullptr, u"DefaultFile", out, FALSE), 0u);

  WCHAR dirOut[DATA_PATH_CHARS];
  // Here the count does include the directory, with its trailing backslash.
  EXPECT_EQ(GetDriverDirectory(dirOut, DATA_PATH_CHARS), dir.size());
  EXPECT_EQ(Text(dirOut), dir);
}

TEST_F(LocatorTest, MissingLocatorGivesNothing) {
  WCHAR out[DATA_PATH_CHARS];
  EXPECT_EQ(GetDataFilePath(u"Common", u"InitDataFile2", out, FALSE), 0u);
  EXPECT_EQ(Text(out), u"");
  EXPECT_EQ(GetGeneralEntry(11, u"ZRKV Aster C26", out, DATA_PATH_CHARS), 0u);
}

TEST_F(LocatorTest, LongValueIsCutToTheBuffer) {
  const std::string longName(700, 'n');
  WriteSystemFile("ZRKV.DAT", "[Common]\r\nInitDataFile3=" + longName + "\r\n");
  // Eight units beyond the permitted size act as a guard area; they keep their '#' unless the call
  // writes too far.
  WCHAR out[DATA_PATH_CHARS + 8];
  for (WCHAR& c : out) c = u'#';
  EXPECT_GT(GetDataFilePath(u"Common", u"InitDataFile3", out, TRUE), 0u);
  // The last unit holds the terminator, so 519 of the 700 characters remain.
  EXPECT_EQ(Text(out).size(), DATA_PATH_CHARS - 1u);
  EXPECT_EQ(out[DATA_PATH_CHARS], u'#');  // nothing written past the 520 units
}

TEST_F(LocatorTest, GeneralEntryModelSectionThenGeneral) {
  WriteSystemFile("ZRKV.DAT", kLocator);
  WCHAR out[DATA_PATH_CHARS];
  struct Case {
    int id;
    LPCWSTR section;
    DWORD length;
    LPCWSTR value;
  };
  const Case cases[] = {
      {11, u"ZRKV Aster C26", 13, u"ZRKVSAC%s.DLL"},  // the model's own entry
      {11, nullptr, 11, u"ZRKVS%s.DLL"},             // no section: [General] only
      {11, u"", 11, u"ZRKVS%s.DLL"},
      {12, u"ZRKV Aster C26", 11, u"ZRKVR%s.DLL"},    // empty in the model section
      {31, u"Other Model", 12, u"ZRKVCMSC.DLL"},      // section missing
      {51, u"ZRKV Aster C26", 8, u"ZRKV.HLP"},        // a key with a blank in it
      {49, u"ZRKV Aster C26", 0, u""},                // in the table, not in the file
      {3, u"ZRKV Aster C26", 0, u""},                 // not in the table
  };
  for (const Case& c : cases) {
    // Refilling the buffer makes a zero result prove that the call wrote its own terminator, and
    // keeps one case's text from passing for the next.
    for (WCHAR& w : out) w = u'#';
    EXPECT_EQ(GetGeneralEntry(c.id, c.section, out, DATA_PATH_CHARS), c.length) << c.id;
    EXPECT_EQ(Text(out), Text(c.value)) << c.id;
  }
  // A short buffer is filled as far as it goes.
  WCHAR small[6];
  // The count is what was copied, not the full 11 characters: five plus the terminator fill the
  // six units.
  EXPECT_EQ(GetGeneralEntry(11, nullptr, small, 6), 5u);
  EXPECT_EQ(Text(small), u"ZRKVS");
}

TEST(GeneralEntryTable, HasTheFortyOneIds) {
  const int ids[] = {1,  2,  11, 12, 21, 23, 24, 25, 26, 27, 31, 32, 33, 34,  35,  36,  37,  38,  39,  40, 41,
                     42, 47, 48, 49, 50, 51, 53, 70, 71, 72, 73, 75, 90, 101, 110, 111, 120, 121, 130, 131};
  int found = 0;
  // Finding 41 ids in the range, together with the check that all 41 listed ids have a key, shows
  // that no other id from -5 to 199 has one.
  for (int id = -5; id < 200; ++id) {
    if (GeneralEntryKey(id)) ++found;
  }
  EXPECT_EQ(found, 41);
  for (int id : ids) EXPECT_NE(GeneralEntryKey(id), nullptr) << id;
  EXPECT_EQ(Text(GeneralEntryKey(53)), u"SVPRINT.INI");
  EXPECT_EQ(Text(GeneralEntryKey(131)), u"SwatchFile");
}

TEST_F(LocatorTest, LocatorNameComesFromTheModuleName) {
  // The fixture's own module has to be freed here, since BindModule overwrites module_ and
  // TearDown would free just the second one.
  FreeLibrary(module_);
  module_ = nullptr;
  BindModule(u"ABCDEFGH.DLL");
  WriteSystemFile("ZRKV.DAT", kLocator);
  WriteSystemFile("ABCD.DAT", "[General]\r\nStringResDLL=ABCDS.DLL\r\n");
  WCHAR out[DATA_PATH_CHARS];
  // Both locators have this key. Length 9 can only come from ABCD.DAT, as ZRKV.DAT would give the
  // 11 characters of ZRKVS%s.DLL.
  EXPECT_EQ(GetGeneralEntry(11, nullptr, out, DATA_PATH_CHARS), 9u);
  EXPECT_EQ(Text(out), u"ABCDS.DLL");
}

TEST_F(LocatorTest, WithoutModulePathTheSystemDirectoryStandsIn) {
  // module_ keeps the real handle, so TearDown still frees the right module.
  SetSettingsModule(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7e57)));  // names no module
  WriteSystemFile("ZRKV.DAT", kLocator);
  WCHAR out[DATA_PATH_CHARS];
  EXPECT_EQ(GetGeneralEntry(11, nullptr, out, DATA_PATH_CHARS), 0u);
  EXPECT_EQ(Text(out), u"");
  EXPECT_EQ(GetDriverDirectory(out, DATA_PATH_CHARS), 0u);
  EXPECT_EQ(GetDataFilePath(u"Common", u"InitDataFile2", out, TRUE), 0u);
  EXPECT_EQ(Text(out), SystemDirectory() + u"\\");
}

// Adds two files whose values differ for the same keys, so a result tells which file it came from.
// MISSING.INI is not written and stands for an absent file.
class PrecedenceTest : public LocatorTest {
 protected:
  void SetUp() override {
    LocatorTest::SetUp();
    WriteSystemFile("CUSTOM.INI",
                    "[PRINTERINFO]\r\n"
                    "Source=1,2\r\n"
                    "PaperType=\r\n"
                    "wPPM=26\r\n"
                    "wModelID=\r\n"
                    "iLogoBmpID=abc\r\n"
                    "Duplex=maybe\r\n"
                    "Collate=no\r\n");
    WriteSystemFile("DEFAULT.INI",
                    "[PRINTERINFO]\r\n"
                    "Source=0,7,1\r\n"
                    "PaperType=0,5\r\n"
                    "MediaType=0,1,2\r\n"
                    "wPPM=20\r\n"
                    "wModelID=40\r\n"
                    "Duplex=Yes\r\n"
                    "Collate=Yes\r\n"
                    "A3Printer=Yes\r\n");
    custom_ = SystemDirectory() + u"\\CUSTOM.INI";
    default_ = SystemDirectory() + u"\\DEFAULT.INI";
    missing_ = SystemDirectory() + u"\\MISSING.INI";
  }
  std::u16string custom_, default_, missing_;
};

TEST_F(PrecedenceTest, TextRule) {
  WCHAR out[64];
  struct Case {
    LPCWSTR key;
    bool withCustom;
    LPCWSTR value;
  };
  const Case cases[] = {
      {u"Source", true, u"1,2"},         // CustomFile wins
      {u"PaperType", true, u"0,5"},      // empty in CustomFile: DefaultFile
      {u"MediaType", true, u"0,1,2"},    // missing in CustomFile
      {u"Source", false, u"0,7,1"},      // missing CustomFile
      {u"QualityType", true, u""},       // in neither: the built-in value applies
  };
  for (const Case& c : cases) {
    const std::u16string cf = c.withCustom ? custom_ : missing_;
    const DWORD n = ReadModelText(u"PRINTERINFO", c.key, cf.c_str(), default_.c_str(), out, 64);
    EXPECT_EQ(Text(out), Text(c.value)) << std::string(Text(c.key).begin(), Text(c.key).end());
    EXPECT_EQ(n, Text(c.value).size());
  }
  EXPECT_EQ(ReadModelText(u"PRINTERINFO", u"Source", nullptr, nullptr, out, 64), 0u);
}

// The third argument is the built-in value, used when neither file supplies one: wPPM gives 26
// from the custom file, 20 without it, and wModelID gives 32 without both.
TEST_F(PrecedenceTest, NumberRule) {
  const LPCWSTR cf = custom_.c_str();
  const LPCWSTR df = default_.c_str();
  EXPECT_EQ(ReadModelNumber(u"PRINTERINFO", u"wPPM", 18, cf, df), 26);
  EXPECT_EQ(ReadModelNumber(u"PRINTERINFO", u"wPPM", 18, missing_.c_str(), df), 20);
  EXPECT_EQ(ReadModelNumber(u"PRINTERINFO", u"wModelID", 32, cf, df), 40);  // empty: falls through
  EXPECT_EQ(ReadModelNumber(u"PRINTERINFO", u"wModelID", 32, nullptr, nullptr), 32);
  EXPECT_EQ(ReadModelNumber(u"PRINTERINFO", u"InfoType", 0, cf, df), 0);
  // The system's integer read gives 0 for text that is no number; the rule takes that as read.
  EXPECT_EQ(ReadModelNumber(u"PRINTERINFO", u"iLogoBmpID", 1, cf, df), 0);
}

// Yes sets the bit, no clears it, and other text or a missing key leaves it. With 0x806,
// Duplex=Yes gives 0x826, and Collate=no turns 0xC06 back into 0x806.
TEST_F(PrecedenceTest, FlagRule) {
  const LPCWSTR cf = custom_.c_str();
  const LPCWSTR df = default_.c_str();
  const DWORD builtin = 0x806;
  // "maybe" in CustomFile keeps the built-in bit and does not consult DefaultFile's "Yes".
  EXPECT_EQ(ReadModelFlag(u"PRINTERINFO", u"Duplex", cf, df, builtin, 0x20), builtin);
  EXPECT_EQ(ReadModelFlag(u"PRINTERINFO", u"Duplex", missing_.c_str(), df, builtin, 0x20), builtin | 0x20);
  EXPECT_EQ(ReadModelFlag(u"PRINTERINFO", u"Collate", cf, df, builtin | 0x400, 0x400), builtin);
  EXPECT_EQ(ReadModelFlag(u"PRINTERINFO", u"A3Printer", cf, df, builtin, 0x8), builtin | 0x8);
  EXPECT_EQ(ReadModelFlag(u"PRINTERINFO", u"Japan", cf, df, builtin, 0x4), builtin);
}

TEST_F(LocatorTest, FileExistsAndPlatformVersion) {
  const std::u16string spool = SystemDirectory() + u"\\SPOOL32.EXE";
  EXPECT_FALSE(FileExists(spool.c_str()));
  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_FALSE(FileExists(u""));
  EXPECT_FALSE(FileExists(SystemDirectory().c_str()));  // a directory is not a readable file

  ZrkvSetSystemVersion(3, 10, 0, VER_PLATFORM_WIN32s);
  const DWORD plain = GetVersion();
  EXPECT_EQ(GetPlatformVersion(), plain);
  WriteSystemFile("SPOOL32.EXE", "MZ");
  EXPECT_TRUE(FileExists(spool.c_str()));
  // The low byte is the major version and the high byte the minor one, so 0x5F03 is 3.95.
  // SPOOL32.EXE alone changes the answer from 3.10, and the high word stays as it was.
  EXPECT_EQ(LOWORD(GetPlatformVersion()), 0x5F03);
  EXPECT_EQ(HIWORD(GetPlatformVersion()), HIWORD(plain));

  // SPOOL32.EXE still exists at this point, yet on the other platforms the system's own version
  // comes through.
  ZrkvSetSystemVersion(3, 95, 0, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(GetPlatformVersion(), GetVersion());
  ZrkvSetSystemVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(LOWORD(GetPlatformVersion()), 0x0106);
}

}  // namespace
