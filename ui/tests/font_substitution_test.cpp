// The font-substitution table and the font dialog: the table read from and written to the
// machine's ZRKV.INI with the model's default pairs merged in, and the dialog of the installed
// interface DLL driven as a user drives it, over a device-font table of five fonts.
#include "font_substitution.h"

#include <shlobj.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "default_devmode.h"
#include "group_defaults.h"
#include "dialog_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "sheet_services.h"

namespace ui_test {
namespace {

// Loads, saves and edits a list of font substitutions, each pair being a TrueType face and a
// device-font index. A test writes a section with WriteSection, calls LoadFontSubstitutions to
// rebuild the list in ctx_->FontHead, and compares List or FileSection with the expected pairs.
// The dialog tests load first too, because the dialog works on the same context, and RunDialog
// queues the script before the modal call that plays it. The indexes in the expected pairs are
// places in FontTableFixture, so its order is part of the results.
constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
using Pairs = std::vector<std::pair<std::u16string, LONG>>;

// The resident fonts: two with default faces, a far-east font and a proportional one without
// one, and a font that is not offered at all.
struct FontTableFixture {
  DeviceFontEntry entries[5] = {};
  // The entries keep the addresses of these arrays and of rows as integers, so a copied fixture
  // would still point into the old object. It has to stay where it was constructed.
  WCHAR names[5][16] = {};
  FontSubstitutionEntry rows[3] = {};
  DeviceFontTable table{5, entries};

  FontTableFixture() {
    const char16_t* fontNames[5] = {u"Courier Dev", u"Times Dev", u"Gothic Dev", u"Plain Dev", u"DejaVu Sans"};
    // Plain Dev gets no flag at all, so it is the font that is not offered. Courier Dev and Gothic
    // Dev lack the proportional flag, which the pitch warnings depend on.
    const WORD flags[5] = {DEVICE_FONT_SUBSTITUTABLE, DEVICE_FONT_SUBSTITUTABLE | DEVICE_FONT_PROPORTIONAL,
                           DEVICE_FONT_SUBSTITUTABLE, 0, DEVICE_FONT_SUBSTITUTABLE | DEVICE_FONT_PROPORTIONAL};
    for (int i = 0; i < 5; ++i) {
      lstrcpyW(names[i], fontNames[i]);
      entries[i].Name = reinterpret_cast<uintptr_t>(names[i]);
      entries[i].FlagWord = flags[i];
    }
    entries[2].TypeValue = DEVICE_FONT_TYPE_FAR_EAST;
    const char16_t* faces[3] = {u"Courier New", u"Times New Roman", u"Arial"};
    const int linked[3] = {0, 1, 3};  // the row of the font that is not offered gives no default
    for (int i = 0; i < 3; ++i) {
      lstrcpyW(rows[i].FirstName, faces[i]);
      lstrcpyW(rows[i].SecondName, fontNames[linked[i]]);
      // For i = 2 the Arial row is attached to entry 3, Plain Dev. Gothic Dev and DejaVu Sans keep
      // a zero Substitution, so entries 2 and 4 bring no default face.
      entries[linked[i]].Substitution = reinterpret_cast<uintptr_t>(&rows[i]);
    }
  }
};

// What a load adds unless the file names the face: Courier New to index 0, Times New Roman to
// index 1. Arial is missing because its row hangs on Plain Dev, which is not substitutable.
const Pairs kDefaults = {{u"Courier New", 0}, {u"Times New Roman", 1}};

class FontSubstitutionTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    dialogProc_ = Proc<DLGPROC>(module_, "FontDlgProc");
    ASSERT_NE(dialogProc_, nullptr);
    ctx_ = Context(kColorModel);
    WCHAR section[64];
    FontSubstitutionSection(ctx_.get(), section, 64);
    section_ = section;
  }

  void TearDown() override {
    if (ctx_) ClearBlockList(&ctx_->FontHead);
    DialogFixture::TearDown();
  }

  std::unique_ptr<SheetContext> Context(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    auto ctx = DefaultContext(model, PIF_FONT_SUBSTITUTION | PIF_RESIDENT_FONT);
    if (!ctx->Private) return ctx;
    ctx->DeviceFonts = &fonts_.table;
    ctx->Fonts = &ctx->FontHead;
    return ctx;
  }

  void WriteSection(const Pairs& pairs) {
    // A null key deletes the whole section, so a case does not inherit pairs from the one before.
    // An empty list of pairs leaves no section at all.
    WritePrivateProfileStringW(section_.c_str(), nullptr, nullptr, ini_.c_str());
    for (const auto& [face, value] : pairs)
      WritePrivateProfileStringW(section_.c_str(), face.c_str(), Decimal(value).c_str(),
                                 ini_.c_str());
  }

  static std::u16string Decimal(LONG value) {
    std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
  }

  Pairs List() const {
    Pairs pairs;
    BlockList* list = &ctx_->FontHead;
    if (!BeginBlockListWalk(list)) return pairs;
    while (auto* item = static_cast<const FontSubstitutionItem*>(NextBlockListItem(list)))
      pairs.emplace_back(item->szTrueTypeFace, item->nDeviceFont);
    return pairs;
  }

  // The section as the file holds it, key by key.
  Pairs FileSection() const {
    Pairs pairs;
    std::vector<WCHAR> keys(8192);
    // With a null key the API returns all key names, each ended by a null and the last followed by
    // one more. The step of length plus one lands on the next name, and the final null stops the
    // loop; an empty section stops it at once.
    GetPrivateProfileStringW(section_.c_str(), nullptr, u"", keys.data(), 8191, ini_.c_str());
    for (const WCHAR* key = keys.data(); *key; key += lstrlenW(key) + 1) {
      WCHAR value[64] = {};
      GetPrivateProfileStringW(section_.c_str(), key, u"", value, 64, ini_.c_str());
      std::u16string v(value);
      pairs.emplace_back(key, std::stol(std::string(v.begin(), v.end())));
    }
    return pairs;
  }

  // Opens the font dialog of the installed DLL on the context and runs script on it.
  INT_PTR RunDialog(std::function<void(HWND)> script) {
    // The script travels as the address of the parameter. That is enough because DialogBoxParamW
    // is modal and returns after the dialog has ended, while script is still alive. Queued after
    // that call, the script would come too late for this dialog.
    ZrkvUserQueueScript([](HWND dialog, LPARAM s) { (*reinterpret_cast<std::function<void(HWND)>*>(s))(dialog); },
                        reinterpret_cast<LPARAM>(&script));
    return DialogBoxParamW(dialogs_, MAKEINTRESOURCEW(IDD_FONT_DIALOG), nullptr, dialogProc_,
                           reinterpret_cast<LPARAM>(ctx_.get()));
  }

  static void SelectFace(HWND dialog, const char16_t* face) {
    // A start of -1 searches from the top, and LB_ERR, which is -1, fails the next assertion. An
    // assertion that fails here leaves this helper and not the script that called it.
    const LRESULT row = SendDlgItemMessageW(dialog, IDC_FONT_FACES, LB_FINDSTRINGEXACT, WPARAM(-1),
                                            reinterpret_cast<LPARAM>(face));
    ASSERT_GE(row, 0) << "no face in the list";
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_FONT_FACES, int(row)));
  }

  static void SelectDeviceFont(HWND dialog, const char16_t* name) {
    // A null name means row 0, the "no replacement" row, which pushes the fonts down by one: Times
    // Dev, index 1, is found in row 2.
    const LRESULT row = name ? SendDlgItemMessageW(dialog, IDC_FONT_DEVICE_FONTS, LB_FINDSTRINGEXACT, WPARAM(-1),
                                                   reinterpret_cast<LPARAM>(name))
                             : 0;
    ASSERT_GE(row, 0);
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_FONT_DEVICE_FONTS, int(row)));
  }

  // Declared before ctx_ and so destroyed after it, because the context borrows fonts_.table.
  FontTableFixture fonts_;
  DLGPROC dialogProc_ = nullptr;
  std::u16string section_;
  std::unique_ptr<SheetContext> ctx_;
};

TEST_F(FontSubstitutionTest, LoadMergesTheModelDefaultsIntoTheFileTable) {
  const std::u16string longKey(32, u'L');  // one more than a face key holds
  // The expected lists keep the file's order and then append the defaults whose face the file does
  // not name. With Courier New=-1 in the file, index 0 is not merged over it.
  const struct {
    const char* what;
    Pairs file;
    Pairs list;
  } cases[] = {
      {"empty section", {}, kDefaults},
      {"one user pair", {{u"Arial", 4}}, {{u"Arial", 4}, {u"Courier New", 0}, {u"Times New Roman", 1}}},
      {"a default overridden", {{u"Courier New", -1}}, {{u"Courier New", -1}, {u"Times New Roman", 1}}},
      {"long key skipped", {{longKey, 2}, {u"Arial", 2}}, {{u"Arial", 2}, {u"Courier New", 0}, {u"Times New Roman", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSection(c.file);
    ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
    EXPECT_EQ(List(), c.list);
  }
  // A value that is no number replaces nothing.
  WritePrivateProfileStringW(section_.c_str(), u"Arial", u"x7", ini_.c_str());
  // The last case left longKey and Arial in the section, and rewriting Arial keeps its place. The
  // long key is skipped, so Arial heads the list, with -1 and not 0, which would mean Courier Dev.
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  EXPECT_EQ(List().front(), std::make_pair(std::u16string(u"Arial"), LONG(-1)));
  // Without a device-font table there is nothing to build.
  ctx_->DeviceFonts = nullptr;
  EXPECT_EQ(LoadFontSubstitutions(ctx_.get()), 1);
}

TEST_F(FontSubstitutionTest, OnlyTheFirst93KeysAreRead) {
  Pairs file;
  for (int i = 0; i < 94; ++i) file.emplace_back(u"Face " + Decimal(i), i % 3);
  WriteSection(file);
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  Pairs list = List();
  // The limit counts file keys and not list items: 93 of the 94 keys plus 2 defaults give 95.
  ASSERT_EQ(list.size(), 93u + kDefaults.size());
  EXPECT_EQ(list[92].first, u"Face 92");
  for (const auto& pair : list) EXPECT_NE(pair.first, u"Face 93");
}

TEST_F(FontSubstitutionTest, SaveWritesTheListInOrderAndReadsBackTheSame) {
  WriteSection({{u"Arial", 4}, {u"Stale", 2}});
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  ASSERT_EQ(SaveFontSubstitutions(ctx_.get()), 0);
  const Pairs saved = FileSection();
  // Loading merged the defaults into the list, so saving writes them to the file as ordinary keys.
  // Stale stays although no model default names it.
  EXPECT_EQ(saved, (Pairs{{u"Arial", 4}, {u"Stale", 2}, {u"Courier New", 0}, {u"Times New Roman", 1}}));
  WCHAR value[16] = {};
  // FileSection parses numbers and would accept other spellings of 4, so the raw text is compared
  // as well.
  GetPrivateProfileStringW(section_.c_str(), u"Arial", u"", value, 16, ini_.c_str());
  EXPECT_EQ(std::u16string(value), u"4");
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  EXPECT_EQ(List(), saved);
}

// "No replacement" removes the item of a face the model does not replace, and keeps -1 for a
// face it does, so that the user's choice outlasts the defaults of the next load.
TEST_F(FontSubstitutionTest, NoReplacementDeletesOrOverridesByDefault) {
  ZrkvUserAddFontFace(u"Courier New", ANSI_CHARSET, FIXED_PITCH | FF_MODERN);
  ZrkvUserAddFontFace(u"Times New Roman", ANSI_CHARSET, VARIABLE_PITCH | FF_ROMAN);
  WriteSection({{u"DejaVu Serif", 1}});
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  std::u16string shown;
  EXPECT_EQ(RunDialog([&](HWND dialog) {
              SelectFace(dialog, u"DejaVu Serif");
              EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FONT_DEVICE_FONTS, LB_GETCURSEL, 0, 0), 2);  // Times Dev
              SelectDeviceFont(dialog, nullptr);
              SelectFace(dialog, u"Courier New");
              EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FONT_DEVICE_FONTS, LB_GETCURSEL, 0, 0), 1);
              SelectDeviceFont(dialog, nullptr);
              SelectFace(dialog, u"DejaVu Sans Mono");
              SelectDeviceFont(dialog, u"Gothic Dev");
              ZrkvUserOk(dialog);
            }),
            IDOK);
  // DejaVu Serif has no default and disappears, Courier New has one and stays as -1, and DejaVu
  // Sans Mono is appended with index 2, Gothic Dev.
  const Pairs expected = {{u"Courier New", -1}, {u"Times New Roman", 1}, {u"DejaVu Sans Mono", 2}};
  EXPECT_EQ(FileSection(), expected);
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  EXPECT_EQ(List(), expected);
}

TEST_F(FontSubstitutionTest, MismatchedCharsetOrPitchWarns) {
  ZrkvUserAddFontFace(u"Far Face", SHIFTJIS_CHARSET, VARIABLE_PITCH | FF_ROMAN);
  ZrkvUserAddFontFace(u"Far Face", BYTE(136), VARIABLE_PITCH | FF_ROMAN);
  // Warning 3700 belongs to the character set and 3701 to the pitch: Gothic Dev is far-east but
  // fixed and gives 3701, Times Dev is proportional but not far-east and gives 3700. When both
  // apply, 3700 comes first.
  const struct {
    const char16_t* face;
    const char16_t* font;
    std::vector<UINT> warnings;
  } cases[] = {
      {u"Far Face", u"Courier Dev", {3700, 3701}},
      {u"Far Face", u"Gothic Dev", {3701}},
      {u"Far Face", u"Times Dev", {3700}},
      {u"DejaVu Sans", u"Times Dev", {}},  // Latin and proportional: a fit
      {u"DejaVu Sans Mono", u"Times Dev", {3701}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.face, c.face + std::char_traits<char16_t>::length(c.face)));
    ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
    ZrkvUserClearRecords();
    RunDialog([&](HWND dialog) {
      SelectFace(dialog, c.face);
      SelectDeviceFont(dialog, c.font);
    });
    ASSERT_EQ(ZrkvUserCallCount(u"MessageBoxW"), c.warnings.size());
    for (DWORD i = 0; i < c.warnings.size(); ++i) {
      ZRKV_USER_CALL call{};
      ASSERT_TRUE(ZrkvUserGetCall(u"MessageBoxW", i, &call));
      WCHAR text[512] = {}, caption[256] = {};
      LoadResourceString(strings_, c.warnings[i], text, 512);
      LoadResourceString(strings_, IDS_FONT_WARNING_CAPTION, caption, 256);
      EXPECT_EQ(std::u16string(call.Text), std::u16string(text));
      EXPECT_EQ(std::u16string(call.Caption), std::u16string(caption));
      EXPECT_EQ(call.Values[0] & 0xF0u, UINT(MB_ICONWARNING));
    }
  }
}

TEST_F(FontSubstitutionTest, PrintModeDisablesEveryFontControl) {
  // Mode 0 comes last and shows that the controls come back after the disabled modes, with nothing
  // but the mode changed between rounds.
  for (SHORT mode : {1, 3, 0}) {
    SCOPED_TRACE(mode);
    ctx_->Private->PrintModeCode = mode;
    ctx_->Private->FontSubstitution = 1;
    ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
    RunDialog([&](HWND dialog) {
      for (int id : {1611, 1612, 1613, 1621, 1622, 1623, 1624})
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog, id)) != 0, mode == 0) << id;
    });
  }
}

// Command 2740 pairs every offered printer font with its installed TrueType twin, and the pairs
// reach the file only with OK: Cancel leaves the file as it was and the list as the file has it.
TEST_F(FontSubstitutionTest, MatchingFontsAreAddedAndWrittenOnlyOnOk) {
  WriteSection({{u"Arial", 4}});
  // The saved-settings list of the dialog makes its own section the first time: opened once.
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  RunDialog([](HWND dialog) { ZrkvUserCancel(dialog); });
  const std::string before = root_.ReadFile("C/ProgramData/ZRKV/ZRKV.INI");
  // Cancel has to run before OK: the comparison with the text in before holds while nothing has
  // written the file.
  for (INT_PTR end : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(end);
    ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
    ZrkvUserClearRecords();
    SHORT option = ctx_->Current->dm.dmTTOption;
    EXPECT_EQ(RunDialog([&](HWND dialog) {
                // Clicks the radio opposite to the current option, so that OK has a change to
                // store and Cancel one to drop.
                ASSERT_TRUE(ZrkvUserClick(dialog, option == DMTT_DOWNLOAD ? IDC_FONT_OUTLINE : IDC_FONT_BITMAP));
                ASSERT_TRUE(ZrkvUserClick(dialog, IDC_FONT_BUILD));
                if (end == IDOK)
                  ZrkvUserOk(dialog);
                else
                  ZrkvUserCancel(dialog);
              }),
              end);
    ASSERT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 1u);
    ZRKV_USER_CALL call{};
    ASSERT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 0, &call));
    EXPECT_EQ(std::u16string(call.Text), u"DejaVu Sans");
    EXPECT_EQ(std::u16string(call.Caption), u"Font Substitutions");
    EXPECT_EQ(call.Values[0] & 0xF0u, UINT(MB_ICONINFORMATION));
    if (end == IDCANCEL) {
      EXPECT_EQ(root_.ReadFile("C/ProgramData/ZRKV/ZRKV.INI"), before);
      EXPECT_EQ(List(), (Pairs{{u"Arial", 4}, {u"Courier New", 0}, {u"Times New Roman", 1}}));
      EXPECT_EQ(ctx_->Current->dm.dmTTOption, option);
    } else {
      // DejaVu Sans is the one offered font with an installed face of the same name, so it is
      // paired with its own index, 4. Courier New and Times New Roman are there because saving
      // writes the merged list.
      EXPECT_EQ(FileSection(), (Pairs{{u"Arial", 4}, {u"Courier New", 0}, {u"Times New Roman", 1}, {u"DejaVu Sans", 4}}));
      EXPECT_NE(ctx_->Current->dm.dmTTOption, option);
    }
  }
}

// Every caption fits its control in both languages. With ZRKV_TEST_PICTURES naming a folder, a
// picture of each is left there to look at.
TEST_F(FontSubstitutionTest, CaptionsFitInBothLanguages) {
  ASSERT_EQ(LoadFontSubstitutions(ctx_.get()), 0);
  for (const char* language : {"ENU", "DEU"}) {
    SCOPED_TRACE(language);
    const std::string code(language);
    HMODULE strings = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVS" + std::u16string(code.begin(), code.end()) + u".DLL").c_str());
    HMODULE dialogs = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVR" + std::u16string(code.begin(), code.end()) + u".DLL").c_str());
    ASSERT_NE(strings, nullptr);
    ASSERT_NE(dialogs, nullptr);
    ctx_->StringModule = strings;
    ctx_->DialogModule = dialogs;
    std::function<void(HWND)> script = [&](HWND dialog) {
      WCHAR report[2048] = {};
      EXPECT_EQ(ZrkvUserClipReport(dialog, report, 2048), 0u) << std::string(report, report + lstrlenW(report));
      if (const char* folder = std::getenv("ZRKV_TEST_PICTURES")) {
        ZrkvUserPaintWindow(dialog);
        EXPECT_TRUE(ZrkvSaveWindowPng(dialog, zrkv_test::Joined({folder, "/font_dialog_", code, ".png"}).c_str()));
      }
    };
    // RunDialog would open the template from dialogs_, so the language's own module is used here
    // directly.
    ZrkvUserQueueScript([](HWND dialog, LPARAM s) { (*reinterpret_cast<std::function<void(HWND)>*>(s))(dialog); },
                        reinterpret_cast<LPARAM>(&script));
    DialogBoxParamW(dialogs, MAKEINTRESOURCEW(IDD_FONT_DIALOG), nullptr, dialogProc_, reinterpret_cast<LPARAM>(ctx_.get()));
    // The context gets the fixture's modules back before the language modules are freed, so that
    // it does not keep freed handles for the next round or for TearDown.
    ctx_->StringModule = strings_;
    ctx_->DialogModule = dialogs_;
    FreeResourceModule(dialogs);
    FreeResourceModule(strings);
  }
}

}  // namespace
}  // namespace ui_test
