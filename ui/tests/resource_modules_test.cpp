// The multi-language resource modules: language choice by file, by thread locale and by ID
// offset, the registry overrides, the slot limit and the bounds of every output.
#include "resource_modules.h"

#include <windows.h>
#include <zrkv/locale.h>
#include <zrkv/module.h>
#include <zrkv/user.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "locator.h"
#include "temp_root.h"

namespace {

constexpr char kDriverDir[] = "C/Windows/System32/spool/drivers/x64/3/";
#define DRIVER_DIR TEXT("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\")

std::string ModuleBytes(const std::string& file) {
  std::ifstream in(zrkv_test::Joined({ZRKV_MODULE_DIR, "/", file}), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::u16string Text(HMODULE module, UINT id, int capacity = 256) {
  std::vector<WCHAR> buffer(size_t(capacity) + 1, u'#');
  int n = LoadResourceString(module, id, buffer.data(), capacity);
  EXPECT_EQ(buffer[size_t(capacity)], u'#') << "wrote past the capacity";
  return std::u16string(buffer.data(), size_t(n));
}

// Frees a loaded module at the end of a test, so that the process-wide slots stay free.
struct Loaded {
  HMODULE module;
  explicit Loaded(HMODULE m) : module(m) {}
  ~Loaded() {
    if (module) FreeResourceModule(module);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

void SetRegistryDword(LPCWSTR subKey, LPCWSTR name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetRegistryText(LPCWSTR name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, RESOURCE_LANGUAGE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD((text.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class ResourceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ZrkvResetLocale(); }
  void TearDown() override { ZrkvResetLocale(); }

  void Install(std::initializer_list<const char*> files) {
    for (const char* file : files) {
      std::string bytes = ModuleBytes(file);
      ASSERT_FALSE(bytes.empty()) << file << " was not built";
      root_.WriteFile(zrkv_test::Joined({kDriverDir, file}), bytes);
    }
  }

  zrkv_test::TempSystemRoot root_;
};

// The "%s" pattern finds the file of the first preferred language that has one, then the
// "LOC" file; such a module takes no slot and is read as it is.
TEST_F(ResourceModuleTest, PatternLoadsTheFileOfTheUsersLanguageOrFallsBack) {
  struct Case {
    LANGID user;
    std::vector<const char*> files;
    const char16_t* paper;  // string 2014; null: nothing loads
  };
  const Case cases[] = {
      {0x0407, {"ZRKVSENU.DLL", "ZRKVSDEU.DLL", "ZRKVSLOC.DLL"}, u"Papier"},
      {0x0407, {"ZRKVSENU.DLL", "ZRKVSLOC.DLL"}, u"Paper"},   // English ends every list
      {0x0407, {"ZRKVSLOC.DLL"}, u"Papier"},                  // the thread locale chooses
      {0x0409, {"ZRKVSLOC.DLL"}, u"Paper"},
      {0x0411, {"ZRKVSENU.DLL", "ZRKVSDEU.DLL"}, u"Paper"},
      {0x0C07, {"ZRKVSENU.DLL", "ZRKVSDEU.DLL"}, u"Papier"},  // no "DEA" file: the primary language
      {0x0407, {}, nullptr},
  };
  for (const Case& c : cases) {
    zrkv_test::TempSystemRoot root;
    for (const char* file : c.files) root.WriteFile(zrkv_test::Joined({kDriverDir, file}), ModuleBytes(file));
    ASSERT_TRUE(ZrkvSetLanguage(c.user, 0x0409));
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVS%s.DLL")));
    SCOPED_TRACE(testing::Message() << "user " << std::hex << c.user << ", " << c.files.size() << " files");
    if (!c.paper) {
      EXPECT_EQ(loaded.module, nullptr);
      EXPECT_EQ(StringResourceModule(), nullptr);
      continue;
    }
    ASSERT_NE(loaded.module, nullptr);
    EXPECT_EQ(FindResourceModuleSlot(loaded.module), -1);
    EXPECT_EQ(StringResourceModule(), loaded.module);
    EXPECT_EQ(Text(loaded.module, 2014), c.paper);
    EXPECT_EQ(Text(loaded.module, 700), u"mm");
  }
  EXPECT_EQ(StringResourceModule(), nullptr) << "a freed module is no longer reported";
}

TEST_F(ResourceModuleTest, ThreadLocaleModuleSearchesThePreferredLanguages) {
  Install({"ZRKVTMLS.DLL"});
  ASSERT_TRUE(ZrkvSetLanguage(0x0407, 0x0409));
  const LCID before = GetThreadLocale();
  Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVTMLS.DLL")));
  ASSERT_NE(loaded.module, nullptr);
  EXPECT_GE(FindResourceModuleSlot(loaded.module), 0);
  EXPECT_EQ(Text(loaded.module, 100), u"Papier");
  EXPECT_EQ(Text(loaded.module, 101), u"English only") << "found through the English entry";
  EXPECT_EQ(Text(loaded.module, 999), u"");
  EXPECT_EQ(GetThreadLocale(), before) << "the thread locale is put back";
  // A text holding format characters comes back exactly as stored.
  EXPECT_EQ(Text(loaded.module, 102), u"100%s %d%n");

  // The page template keeps its ID; the dialog template is found in the thread's language.
  EXPECT_EQ(FindSheetPageTemplate(loaded.module, 100, 0), 100u);
  EXPECT_EQ(FindSheetPageTemplate(loaded.module, 200, 0), 0u);
  LPCVOID dialogTemplate = nullptr;
  DWORD size = 0;
  HGLOBAL found = FindDialogTemplate(loaded.module, 100, FindResourceModuleSlot(loaded.module), &dialogTemplate, &size);
  ASSERT_NE(found, nullptr);
  ASSERT_GE(size, 26u);
  // DLGTEMPLATEEX: version 1, signature 0xFFFF, then help ID, styles, items, position, size,
  // menu, class and the caption.
  const WORD* words = static_cast<const WORD*>(dialogTemplate);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 0xFFFF);
  const WCHAR* caption = reinterpret_cast<const WCHAR*>(words + 15);
  EXPECT_EQ(std::u16string(caption), u"Einrichtung");
  FreeResource(found);
  EXPECT_EQ(ResourceDialogBox(nullptr, loaded.module, 300, nullptr, nullptr, 0), 0) << "missing template";
}

TEST_F(ResourceModuleTest, OffsetModuleShiftsIdsByTheLanguagesOffset) {
  Install({"ZRKVTOFS.DLL"});
  struct Case {
    LANGID user;
    const char16_t* paper;
    UINT page;
  };
  const Case cases[] = {
      {0x0409, u"Paper", 100},
      {0x0407, u"Papier", 7100},
      {0x0C07, u"Papier", 7100},  // through the primary-language row 1031
      {0x0411, u"\u7528\u7D19", 0},  // Japanese has texts but no page template
      {0x0416, u"Paper", 100},    // a language the table does not know: offset 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << std::hex << c.user);
    ASSERT_TRUE(ZrkvSetLanguage(c.user, 0x0409));
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL")));
    ASSERT_NE(loaded.module, nullptr);
    EXPECT_EQ(Text(loaded.module, 100), c.paper);
    EXPECT_EQ(Text(loaded.module, 101), u"English only");
    EXPECT_EQ(FindSheetPageTemplate(loaded.module, 100, 0), c.page);
    LPCVOID dialogTemplate = nullptr;
    HGLOBAL found = FindDialogTemplate(loaded.module, 100, FindResourceModuleSlot(loaded.module), &dialogTemplate, nullptr);
    EXPECT_NE(found, nullptr) << "English is always tried last";
    if (found) FreeResource(found);
  }
  // IDs that would leave the 16-bit range are not wrapped onto other resources.
  ASSERT_TRUE(ZrkvSetLanguage(0x0407, 0x0409));
  Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL")));
  EXPECT_EQ(FindSheetPageTemplate(loaded.module, 0x10000 - 7000 + 100, 0), 0u);
}

TEST_F(ResourceModuleTest, LanguageOffsetsFromTheRegistryAndTheTable) {
  SetRegistryDword(RESOURCE_LANGUAGE_KEY TEXT("\\ZRKVTOFS.DLL"), TEXT("1046"), 7000);
  SetRegistryDword(RESOURCE_LANGUAGE_KEY TEXT("\\ZRKVTOFS.DLL"), TEXT("1036"), 0x10000 + 1000);
  struct Case {
    LANGID language;
    LPCWSTR module;
    WORD offset;
  };
  const Case cases[] = {
      {0x0C07, TEXT("OTHER.DLL"), 7000},   {0x0409, TEXT("OTHER.DLL"), 0},
      {0x0411, TEXT("OTHER.DLL"), 1000},   {0x0812, TEXT("OTHER.DLL"), 24000},
      {0x0416, TEXT("OTHER.DLL"), 0},      {0x0416, TEXT("ZRKVTOFS.DLL"), 7000},
      {0x080C, TEXT("ZRKVTOFS.DLL"), 1000},  // primary 1036 from the key, low 16 bits
      {0x0407, TEXT("ZRKVTOFS.DLL"), 7000},  // the key lacks it: the table
  };
  for (const Case& c : cases)
    EXPECT_EQ(LookupLanguageOffset(c.language, c.module), c.offset) << std::hex << c.language;

  Install({"ZRKVTOFS.DLL"});
  ASSERT_TRUE(ZrkvSetLanguage(0x0416, 0x0409));
  Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL")));
  EXPECT_EQ(Text(loaded.module, 100), u"Papier");
}

TEST_F(ResourceModuleTest, PreferredLanguagesFollowTheRegistryAndTheUser) {
  INT list[PREFERRED_LANGUAGES_MAX + 1];
  ASSERT_EQ(GetPreferredLanguages(list, PREFERRED_LANGUAGES_MAX + 1), 3);
  EXPECT_EQ(list[0], 0x0409);
  EXPECT_EQ(list[1], 0x0409);
  EXPECT_EQ(list[2], 0x0409);
  EXPECT_EQ(list[3], -1);

  SetRegistryDword(RESOURCE_LANGUAGE_KEY, TEXT("LanguageID"), 0x0C07);
  SetRegistryDword(RESOURCE_LANGUAGE_KEY, TEXT("DefaultLanguageID"), 0x0411);
  ASSERT_TRUE(ZrkvSetLanguage(0x0416, 0x0409));
  ASSERT_EQ(GetPreferredLanguages(list, PREFERRED_LANGUAGES_MAX + 1), 6);
  const INT expected[] = {0x0C07, 0x0407, 0x0416, 0x0416, 0x0411, 0x0409, -1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list[i], expected[i]) << i;

  // Languages the system cannot describe do not count; a short list still ends with -1.
  SetRegistryDword(RESOURCE_LANGUAGE_KEY, TEXT("LanguageID"), 0x0401);
  SetRegistryDword(RESOURCE_LANGUAGE_KEY, TEXT("DefaultLanguageID"), 0x12345);
  ASSERT_EQ(GetPreferredLanguages(list, PREFERRED_LANGUAGES_MAX + 1), 3);
  EXPECT_EQ(list[2], 0x0409);
  EXPECT_EQ(list[3], -1);
  ASSERT_EQ(GetPreferredLanguages(list, 2), 1);
  EXPECT_EQ(list[1], -1);
}

TEST_F(ResourceModuleTest, RegistryReplacesTheModuleNameAndChoosesTheLanguage) {
  Install({"ZRKVSENU.DLL", "ZRKVSDEU.DLL", "ZRKVTMLS.DLL"});
  SetRegistryDword(RESOURCE_LANGUAGE_KEY, TEXT("LanguageID"), 0x0407);
  {
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVS%s.DLL")));
    EXPECT_EQ(Text(loaded.module, 2014), u"Papier") << "the registry language comes first";
  }
  // The name override gives a plain name: that module is loaded through a slot.
  SetRegistryText(TEXT("ZRKVS%s.DLL"), u"ZRKVTMLS.DLL");
  {
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVS%s.DLL")));
    ASSERT_NE(loaded.module, nullptr);
    EXPECT_GE(FindResourceModuleSlot(loaded.module), 0);
    EXPECT_EQ(Text(loaded.module, 100), u"Papier");
    EXPECT_EQ(StringResourceModule(), loaded.module);
  }
  // A replacement that leaves the caller's directory is not taken.
  root_.WriteFile("C/Windows/ZRKVTMLS.DLL", ModuleBytes("ZRKVTMLS.DLL"));
  for (const char16_t* unsafe : {u"..\\..\\..\\..\\ZRKVTMLS.DLL", u"C:\\Windows\\ZRKVTMLS.DLL", u".."}) {
    SetRegistryText(TEXT("ZRKVS%s.DLL"), unsafe);
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVS%s.DLL")));
    ASSERT_NE(loaded.module, nullptr);
    EXPECT_EQ(FindResourceModuleSlot(loaded.module), -1) << "the pattern was kept";
    EXPECT_EQ(Text(loaded.module, 2014), u"Papier");
  }
}

TEST_F(ResourceModuleTest, AtMostEightModulesHoldSlots) {
  Install({"ZRKVTOFS.DLL", "ZRKVSENU.DLL"});
  std::vector<HMODULE> held;
  for (int i = 0; i < RESOURCE_MODULE_SLOTS; ++i) {
    HMODULE m = LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL"));
    ASSERT_NE(m, nullptr) << i;
    held.push_back(m);
  }
  EXPECT_EQ(LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL")), nullptr);
  // A module loaded through a pattern needs no slot.
  Loaded pattern(LoadResourceModule(DRIVER_DIR TEXT("ZRKVS%s.DLL")));
  EXPECT_NE(pattern.module, nullptr);
  EXPECT_TRUE(FreeResourceModule(held.back()));
  held.pop_back();
  HMODULE again = LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL"));
  EXPECT_NE(again, nullptr);
  held.push_back(again);
  for (HMODULE m : held) FreeResourceModule(m);
  EXPECT_EQ(LoadResourceModule(TEXT("C:\\Windows\\MISSING.DLL")), nullptr);
  EXPECT_EQ(LoadResourceModule(nullptr), nullptr);
}

// Threads that load and free at once never share a slot nor exceed the eight.
TEST_F(ResourceModuleTest, ConcurrentLoadsShareTheSlotsSafely) {
  Install({"ZRKVTOFS.DLL"});
  std::atomic<int> live{0}, most{0}, loads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        HMODULE m = LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL"));
        if (!m) continue;
        int now = ++live;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++loads;
        EXPECT_GE(FindResourceModuleSlot(m), 0);
        WCHAR text[16];
        EXPECT_GT(LoadResourceString(m, 100, text, 16), 0);
        --live;
        FreeResourceModule(m);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most.load(), RESOURCE_MODULE_SLOTS);
  EXPECT_GT(loads.load(), 0);
  for (int i = 0; i < RESOURCE_MODULE_SLOTS; ++i) {
    HMODULE m = LoadResourceModule(DRIVER_DIR TEXT("ZRKVTOFS.DLL"));
    ASSERT_NE(m, nullptr) << "every slot was given back";
    FreeResourceModule(m);
  }
}

TEST_F(ResourceModuleTest, ProbeLanguageFileKeepsWithinTheBuffer) {
  ASSERT_TRUE(ZrkvSetLanguage(0x0407, 0x0409));
  root_.WriteFile("C/Help/ZRKVLOC.HLP", "help");
  root_.WriteFile("C/Help/ZRKVDEU%n%d.HLP", "help");
  struct Case {
    const char16_t* pattern;
    DWORD capacity;
    const char16_t* found;  // null: 0 and the buffer unchanged
  };
  const Case cases[] = {
      {u"C:\\Help\\ZRKV%s.HLP", 64, u"C:\\Help\\ZRKVLOC.HLP"},   // no DEU or ENU file
      {u"C:\\Help\\ZRKV%s.HLP", 20, u"C:\\Help\\ZRKVLOC.HLP"},   // exactly fits with its NUL
      {u"C:\\Help\\ZRKV%s.HLP", 19, nullptr},                    // one short
      {u"C:\\Help\\ZRKV%s%n%d.HLP", 64, u"C:\\Help\\ZRKVDEU%n%d.HLP"},  // only the first %s is filled
      {u"C:\\Help\\NONE%s.HLP", 64, nullptr},
      {u"C:\\Help\\ZRKVLOC.HLP", 64, u"C:\\Help\\ZRKVLOC.HLP"},
      {u"C:\\Help\\ZRKVENU.HLP", 64, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
    std::vector<WCHAR> buffer(64, u'#');
    std::u16string pattern(c.pattern);
    std::copy(pattern.begin(), pattern.end(), buffer.begin());
    buffer[pattern.size()] = 0;
    std::vector<WCHAR> before = buffer;
    BOOL result = ProbeLanguageFile(buffer.data(), c.capacity);
    if (c.found) {
      EXPECT_TRUE(result);
      EXPECT_EQ(std::u16string(buffer.data()), c.found);
    } else {
      EXPECT_FALSE(result);
      EXPECT_EQ(buffer, before);
    }
    for (size_t i = std::max<size_t>(c.capacity, pattern.size() + 1); i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], u'#') << i;
    }
  }
  WCHAR unterminated[4] = {u'A', u'B', u'C', u'D'};
  EXPECT_FALSE(ProbeLanguageFile(unterminated, 4));
  EXPECT_FALSE(ProbeLanguageFile(nullptr, 10));
}

TEST_F(ResourceModuleTest, StringsNeverExceedTheCallersSpace) {
  Install({"ZRKVTMLS.DLL", "ZRKVSENU.DLL"});
  Loaded slot(LoadResourceModule(DRIVER_DIR TEXT("ZRKVTMLS.DLL")));
  Loaded plain(LoadResourceModule(DRIVER_DIR TEXT("ZRKVS%s.DLL")));
  for (HMODULE m : {slot.module, plain.module}) {
    const UINT id = m == slot.module ? 100 : 2014;
    EXPECT_EQ(Text(m, id, 3), u"Pa");
    EXPECT_EQ(Text(m, id, 1), u"");
    EXPECT_EQ(Text(m, id, 6), u"Paper");
    // No space at all: nothing is written, not even the address LoadStringW would give.
    WCHAR untouched[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(LoadResourceString(m, id, untouched, 0), 0);
    EXPECT_EQ(untouched[0], u'x');
    EXPECT_EQ(LoadResourceString(m, id, nullptr, 10), 0);
  }
  WCHAR text[8] = {u'x'};
  EXPECT_EQ(LoadResourceString(nullptr, 2014, text, 8), 0);
  EXPECT_EQ(text[0], 0);
}

TEST_F(ResourceModuleTest, DialogModulesInBothLayouts) {
  Install({"ZRKVRENU.DLL", "ZRKVRDEU.DLL", "ZRKVRLOC.DLL"});
  ASSERT_TRUE(ZrkvSetLanguage(0x0407, 0x0409));
  // One file per language.
  {
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVR%s.DLL")));
    ASSERT_NE(loaded.module, nullptr);
    EXPECT_EQ(StringResourceModule(), nullptr) << "not the string module";
    EXPECT_EQ(FindSheetPageTemplate(loaded.module, 100, 0), 100u);
    LPCVOID dialogTemplate = nullptr;
    HGLOBAL found = FindDialogTemplate(loaded.module, 2100, -1, &dialogTemplate, nullptr);
    ASSERT_NE(found, nullptr);
    FreeResource(found);
  }
  // The offset layout, named through the registry.
  SetRegistryText(TEXT("ZRKVR%s.DLL"), u"ZRKVRLOC.DLL");
  {
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVR%s.DLL")));
    ASSERT_NE(loaded.module, nullptr);
    EXPECT_EQ(FindSheetPageTemplate(loaded.module, 100, 0), 7100u);
    EXPECT_EQ(FindSheetPageTemplate(loaded.module, 2100, 0), 9100u);
    EXPECT_EQ(FindSheetPageTemplate(loaded.module, 300, 0), 0u);
  }
  ASSERT_TRUE(ZrkvSetLanguage(0x0409, 0x0409));
  {
    Loaded loaded(LoadResourceModule(DRIVER_DIR TEXT("ZRKVR%s.DLL")));
    EXPECT_EQ(FindSheetPageTemplate(loaded.module, 100, 0), 100u);
  }
}

// The setting-name dialog of both dialog-module layouts, run by a script that types a name and
// presses OK; the dialog procedure reads the name back when OK arrives.
INT_PTR CALLBACK SettingNameProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    auto* name = reinterpret_cast<std::u16string*>(GetWindowLongPtrW(dialog, DWLP_USER));
    WCHAR text[64];
    GetDlgItemTextW(dialog, 2111, text, 64);
    *name = text;
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

void CALLBACK TypeNameAndConfirm(HWND dialog, LPARAM) {
  ZrkvUserType(dialog, 2111, u"Mine");
  ZrkvUserOk(dialog);
}

TEST_F(ResourceModuleTest, ResourceDialogBoxRunsTheTemplateByScript) {
  Install({"ZRKVRENU.DLL", "ZRKVRLOC.DLL"});
  ZrkvUserReset();
  ZrkvUserSetTemplateScript(nullptr, 2100, TypeNameAndConfirm, 0);
  ZrkvUserSetTemplateScript(nullptr, 9100, TypeNameAndConfirm, 0);  // the German one, at +7000
  const struct {
    LANGID language;
    const char16_t* file;
  } cases[] = {{0x0409, DRIVER_DIR u"ZRKVRENU.DLL"}, {0x0407, DRIVER_DIR u"ZRKVRLOC.DLL"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ZrkvSetLanguage(c.language, 0x0409));
    Loaded loaded(LoadResourceModule(c.file));
    ASSERT_NE(loaded.module, nullptr);
    std::u16string name;
    EXPECT_EQ(ResourceDialogBox(nullptr, loaded.module, 2100, nullptr, SettingNameProc,
                                reinterpret_cast<LPARAM>(&name)),
              IDOK);
    EXPECT_EQ(name, u"Mine");
  }
  // Without a script the dialog is cancelled.
  ZrkvUserReset();
  ASSERT_TRUE(ZrkvSetLanguage(0x0409, 0x0409));
  Loaded loaded(LoadResourceModule(cases[0].file));
  std::u16string name = u"unchanged";
  EXPECT_EQ(ResourceDialogBox(nullptr, loaded.module, 2100, nullptr, SettingNameProc, reinterpret_cast<LPARAM>(&name)),
            IDCANCEL);
  EXPECT_EQ(name, u"");
}

// The modules named by the data locator come from the interface DLL's directory; a name that
// does not load, or that is not a plain file name, gives way to the default name.
TEST_F(ResourceModuleTest, LocatorNamesTheModules) {
  ASSERT_TRUE(ZrkvRegisterBuiltinModule(u"ZRKV_UI.DLL", nullptr, 0));
  HMODULE self = LoadLibraryW(u"ZRKV_UI.DLL");
  ASSERT_NE(self, nullptr);
  SetSettingsModule(self);
  for (const char* file : {"ZRKVSENU.DLL", "ZRKVRDEU.DLL", "ZRKVTMLS.DLL"})
    root_.WriteFile(std::string("C/Windows/System32/") + file, ModuleBytes(file));
  root_.WriteFile("C/Windows/System32/ZRKV.DAT",
                  "[General]\r\nStringResDLL=ZRKVS%s.DLL\r\nDialogResDLL=ZRKVR%s.DLL\r\n"
                  "[Model A]\r\nStringResDLL=ZRKVTMLS.DLL\r\n"
                  "[Model B]\r\nStringResDLL=ZRKVSB%s.DLL\r\nDialogResDLL=..\\ZRKVRDEU.DLL\r\n");
  ASSERT_TRUE(ZrkvSetLanguage(0x0407, 0x0409));
  {
    Loaded strings(LoadStringResourceModule(u"Model A"));
    ASSERT_NE(strings.module, nullptr);
    EXPECT_EQ(StringResourceModule(), strings.module);
    EXPECT_EQ(Text(strings.module, 100), u"Papier");
    Loaded dialogs(LoadDialogResourceModule(u"Model A"));  // from [General]
    ASSERT_NE(dialogs.module, nullptr);
    EXPECT_EQ(FindSheetPageTemplate(dialogs.module, 100, 0), 100u);
  }
  {
    Loaded strings(LoadStringResourceModule(u"Model B"));  // no ZRKVSB*.DLL: the default name
    ASSERT_NE(strings.module, nullptr);
    EXPECT_EQ(Text(strings.module, 2014), u"Paper");
    Loaded dialogs(LoadDialogResourceModule(u"Model B"));
    EXPECT_NE(dialogs.module, nullptr);
  }
  EXPECT_EQ(StringResourceModule(), nullptr);
  root_.WriteFile("C/Windows/System32/ZRKV.DAT", "[General]\r\nDialogResDLL=NONE%s.DLL\r\n");
  root_.WriteFile("C/Windows/System32/ZRKVRDEU.DLL", "not a module");
  EXPECT_EQ(LoadDialogResourceModule(nullptr), nullptr);
  SetSettingsModule(nullptr);
  FreeLibrary(self);
}

// Every text exists in both languages with the same format fields, so that a caller that fills
// a format taken from one language fills it correctly from the other; the module that carries
// both languages agrees with the two single-language ones.
TEST_F(ResourceModuleTest, StringModulesAgreeAcrossLanguages) {
  Install({"ZRKVSENU.DLL", "ZRKVSDEU.DLL", "ZRKVSLOC.DLL"});
  auto open = [](LPCWSTR name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE); };
  HMODULE english = open(DRIVER_DIR TEXT("ZRKVSENU.DLL"));
  HMODULE german = open(DRIVER_DIR TEXT("ZRKVSDEU.DLL"));
  HMODULE both = open(DRIVER_DIR TEXT("ZRKVSLOC.DLL"));
  ASSERT_TRUE(english && german && both);
  auto fields = [](const std::u16string& text) {
    std::u16string out;
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == u'%') out += text[++i];
    return out;
  };
  auto load = [](HMODULE m, UINT id) {
    WCHAR buffer[600];
    int n = LoadStringW(m, id, buffer, 600);
    return std::u16string(buffer, size_t(n));
  };
  int count = 0;
  for (UINT id = 0; id <= 0xFFFF; ++id) {
    std::u16string en = load(english, id), de = load(german, id);
    if (en.empty() && de.empty()) continue;
    ++count;
    EXPECT_FALSE(en.empty()) << id;
    EXPECT_FALSE(de.empty()) << id;
    EXPECT_EQ(fields(en), fields(de)) << id;
    ASSERT_TRUE(SetThreadLocale(MAKELCID(0x0407, SORT_DEFAULT)));
    EXPECT_EQ(load(both, id), de) << id;
    ASSERT_TRUE(SetThreadLocale(MAKELCID(0x0409, SORT_DEFAULT)));
    EXPECT_EQ(load(both, id), en) << id;
  }
  EXPECT_GT(count, 500);
  // The texts the model data and the conflict dialog fill in.
  EXPECT_EQ(load(english, 700), u"mm");
  EXPECT_EQ(load(english, 320), u"Custom %d x %d");
  EXPECT_EQ(load(german, 3804), u"%s muss eine Zahl von %s bis %s sein.");
  FreeLibrary(english);
  FreeLibrary(german);
  FreeLibrary(both);
}

}  // namespace
