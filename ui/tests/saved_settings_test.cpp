// Saved driver settings on the shipped models, driven through combo 141 of the paper page and
// the setting-name dialog as a user would: what is saved comes back field for field, the
// defaults row compares equal right after a reset, and the list in ZRKV.INI keeps its slots.
#include "saved_settings.h"

#include <zrkv/system.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "default_devmode.h"
#include "group_defaults.h"
#include "interface_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "resource_modules.h"
#include "setting_file.h"
#include "setting_list.h"
#include "setting_paths.h"
#include "setup_page_classes.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorModel;
using ui_test::kMonoModel;
using ui_test::ReadHostFile;
using ui_test::W;

constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
constexpr const char* kIniHostPath = "C/ProgramData/ZRKV/ZRKV.INI";

INT_PTR CALLBACK QuietPage(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// What the name dialog's script does: type a name (or set it whole, past the field's limit),
// maybe tick the paper box, press OK, and cancel when OK was refused.
struct NameEntry {
  std::u16string typed;
  bool paper = false;
  bool pasted = false;
  UINT_PTR result = 0;
};

void CALLBACK EnterName(HWND dialog, LPARAM lParam) {
  auto* entry = reinterpret_cast<NameEntry*>(lParam);
  if (entry->pasted)
    SetDlgItemTextW(dialog, IDC_SETTING_NAME_EDIT, entry->typed.c_str());
  else
    ZrkvUserType(dialog, IDC_SETTING_NAME_EDIT, entry->typed.c_str());
  if (entry->paper != (IsDlgButtonChecked(dialog, IDC_SETTING_PAPER_CHECK) == BST_CHECKED))
    ZrkvUserClick(dialog, IDC_SETTING_PAPER_CHECK);
  ZrkvUserOk(dialog);
}

class SavedSettingsTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    ZrkvSetUserName(u"alice");
    // The locator beside the installed interface DLL names the models' files.
    SetSettingsModule(module_);
    SetInterfaceMajorVersion(10);
    SetSharedIniPath(u"C:\\ProgramData\\ZRKV\\ZRKV.INI");
    strings_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVSENU.DLL").c_str());
    dialogs_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVRENU.DLL").c_str());
    ASSERT_NE(strings_, nullptr);
    ASSERT_NE(dialogs_, nullptr);
    classes_ = std::make_unique<ui_test::PreviewClassesForTemplate>(dialogs_);
  }
  void TearDown() override {
    if (ctx_) ClearBlockList(&ctx_->FontHead);
    if (parent_) DestroyWindow(parent_);
    classes_.reset();
    FreeResourceModule(dialogs_);
    FreeResourceModule(strings_);
    SetSharedIniPath(nullptr);
    SetSettingsModule(nullptr);
    ZrkvResetSystemSettings();
    InterfaceFixture::TearDown();
  }

  // A sheet context on the model's defaults and the paper page with combo 141 filled.
  SheetContext* Open(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    if (ctx_) ClearBlockList(&ctx_->FontHead);
    ctx_ = std::make_unique<SheetContext>();
    const PrinterInfo* info = FindPrinterInfo(W(model));
    EXPECT_NE(info, nullptr);
    if (!info) return ctx_.get();
    ctx_->Info = *info;
    EXPECT_EQ(BuildDefaultDevmode(&ctx_->Working, &ctx_->Info, W(model), W(model)), 1);
    ctx_->Current = &ctx_->Working;
    ctx_->Private = &ctx_->Working.priv;
    ctx_->StringModule = strings_;
    ctx_->DialogModule = dialogs_;
    if (parent_) DestroyWindow(parent_);
    parent_ = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 420, 380, nullptr, nullptr, nullptr, nullptr);
    HRSRC r = FindResourceW(dialogs_, MAKEINTRESOURCEW(100), RT_DIALOG);
    EXPECT_NE(r, nullptr);
    page_ = CreateDialogIndirectParamW(dialogs_, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(dialogs_, r))),
                                       parent_, QuietPage, 0);
    EXPECT_NE(page_, nullptr);
    FillDriverSettingList(page_, ctx_.get());
    return ctx_.get();
  }

  UINT_PTR Save(const std::u16string& name, bool paper = false) {
    NameEntry entry{name, paper};
    ZrkvUserQueueScript(EnterName, reinterpret_cast<LPARAM>(&entry));
    SaveDriverSetting(page_, ctx_.get());
    return entry.result;
  }
  void Select(int row) {
    SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_SETCURSEL, row, 0);
    SelectDriverSetting(page_, ctx_.get());
  }
  int Rows() { return int(SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_GETCOUNT, 0, 0)); }
  std::u16string Row(int row) {
    WCHAR text[64] = {};
    SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(text));
    return text;
  }
  std::u16string Section() {
    WCHAR section[SETTING_SECTION_CHARS];
    GetSettingSection(ctx_.get(), section, nullptr);
    return section;
  }
  std::u16string Key(const char16_t* key) {
    WCHAR value[128] = {};
    GetPrivateProfileStringW(Section().c_str(), key, u"", value, 128, SharedIniPath());
    return value;
  }
  // The texts of the message boxes shown since the last call.
  std::vector<std::u16string> Messages() {
    std::vector<std::u16string> texts;
    ZRKV_USER_CALL call;
    for (DWORD i = 0; ZrkvUserGetCall(u"MessageBoxW", i, &call); ++i) texts.push_back(call.Text);
    ZrkvUserClearRecords();
    return texts;
  }
  std::u16string Text(UINT id) {
    WCHAR text[512];
    LoadResourceString(strings_, id, text, 512);
    return text;
  }

  HMODULE strings_ = nullptr;
  HMODULE dialogs_ = nullptr;
  std::unique_ptr<ui_test::PreviewClassesForTemplate> classes_;
  HWND parent_ = nullptr;
  HWND page_ = nullptr;
  std::unique_ptr<SheetContext> ctx_;
};

// One devmode field the pages edit, by its place in the record, with the value a user gives it.
struct Edit {
  const char* name;
  size_t offset;
  size_t size;
  LONG value;
  bool paper;  // travels only with the paper check box
};
#define EDIT(field, value) {#field, offsetof(DriverDevmode, field), sizeof(DriverDevmode::field), LONG(value), false}
#define PAPER_EDIT(field, value) \
  {#field, offsetof(DriverDevmode, field), sizeof(DriverDevmode::field), LONG(value), true}

void Apply(DriverDevmode& d, const Edit& e) {
  // Little-endian: the low bytes of the value are the field's.
  std::memcpy(reinterpret_cast<BYTE*>(&d) + e.offset, &e.value, e.size);
}

bool Same(const DriverDevmode& a, const DriverDevmode& b, const Edit& e) {
  return std::memcmp(reinterpret_cast<const BYTE*>(&a) + e.offset, reinterpret_cast<const BYTE*>(&b) + e.offset, e.size) ==
         0;
}

// Every field the setting file carries, edited to a value the pages can give it.
std::vector<Edit> EditsFor(const SheetContext& ctx) {
  const PrinterInfo& info = ctx.Info;
  const bool vad = (info.Flags & PIF_VAD) != 0;
  const bool mono = (info.Flags & PIF_MONOCHROME) != 0;
  const SHORT otherPaper = GetPaperIdByRow(&info, info.Paper.Order == 1 ? 2 : 1);
  const SHORT otherOutput = GetPaperIdByRow(&info, info.Paper.Order == 3 ? 4 : 3);
  const SHORT otherSource = GetSourceIdByRow(&info, info.SourceOrder == 1 ? 0 : 1);
  const SHORT otherMedia = GetMediaIdByRow(&info, info.MediatypeOrder == 1 ? 2 : 1);
  std::vector<Edit> edits = {
      EDIT(dm.dmCopies, 5), EDIT(dm.dmPrintQuality, 1200), EDIT(priv.JobTypeOption, ctx.Working.priv.JobTypeOption ^ 1),
      EDIT(priv.Collate, 1),
      EDIT(priv.JobType, 2),
      // Layout: a poster, with every N-up and booklet value set beside it.
      EDIT(priv.LayoutMode, 2), EDIT(priv.NupMode, 3), EDIT(priv.NupPages, 6), EDIT(priv.NupGridA, 2),
      EDIT(priv.NupGridB, 3), EDIT(priv.NupOrder, 0x20004), EDIT(priv.PageBorder, 1),
      EDIT(priv.BookletSignature, 8), EDIT(priv.BookletFlags, 0x22), EDIT(priv.PosterSize, 2),
      EDIT(priv.PosterPages, 9), EDIT(priv.PosterFlags, 0xF), EDIT(priv.RegistMarkColor, 3),
      EDIT(priv.OverlapWidth, 50), EDIT(priv.PosterColumns, 3), EDIT(priv.PosterRows, 2), EDIT(dm.dmScale, 80),
      EDIT(priv.BindAreaNup, 2), EDIT(priv.BindAreaBooklet, 3), EDIT(priv.BindWidthNup, 30),
      EDIT(priv.BindWidthBooklet, 40), EDIT(priv.BindArea, 2), EDIT(priv.BindWidth, 30),
      EDIT(priv.ColorProcessMode, 1),
      // Duplex through the installed unit, guidance and manual duplex.
      EDIT(dm.dmDuplex, 2), EDIT(priv.GuidanceFlags, 1), EDIT(priv.ManualDuplex, 1),
      // Detail, image and colour.
      EDIT(priv.DetailFlags, 0x80B9), EDIT(priv.OverPrint, 1), EDIT(priv.ImageThinOut, 1),
      EDIT(priv.ColorAdjust, 1), EDIT(priv.ColorMatchMode, 2), EDIT(priv.Halftone, 1),
      EDIT(priv.BlankPaperSkip, 1), EDIT(priv.UiQuality, 3), EDIT(priv.HbrModeUi, 1), EDIT(priv.PaperKind, 1),
      EDIT(priv.PrDensity, 3), EDIT(priv.UserPaperKind, 1), EDIT(priv.ZoomPreset, 2), EDIT(priv.DitherMode, 2),
      EDIT(priv.ColorBalanceA, 140), EDIT(priv.ColorBalanceB, 120), EDIT(priv.TonerSave, 1),
      EDIT(priv.ImageAdjustA, 100), EDIT(priv.ImageAdjustB, 150), EDIT(priv.WatermarkFlags, 1),
      EDIT(priv.WatermarkKey[0], 'D'), EDIT(priv.WatermarkKey[1], 'r'), EDIT(priv.Select832, 3),
      EDIT(priv.PrintMode, 0), EDIT(priv.PrintModeCode, 0), EDIT(dm.dmTTOption, DMTT_DOWNLOAD),
      EDIT(priv.FontSubstitution, 0), EDIT(priv.SuperColor, 1), EDIT(priv.ColorDensity, 2),
      // Paper, source, output and cover page.
      PAPER_EDIT(dm.dmPaperSize, otherPaper), PAPER_EDIT(dm.dmDefaultSource, otherSource),
      PAPER_EDIT(priv.MediaNibbles, otherMedia | (otherMedia << 4)), PAPER_EDIT(priv.CustomWidth, 1000),
      PAPER_EDIT(priv.CustomLength, 1500), PAPER_EDIT(priv.DispType, 1), PAPER_EDIT(dm.dmOrientation, 2),
      PAPER_EDIT(priv.LandscapeRotate, 0), PAPER_EDIT(priv.PortraitDirect, 1), PAPER_EDIT(priv.MPFisManual, 1),
      PAPER_EDIT(priv.FinisherOptions, 0x10001), PAPER_EDIT(priv.CoverValue874, 4),
      PAPER_EDIT(priv.CoverValue876, 6), PAPER_EDIT(priv.CoverThick, 1), PAPER_EDIT(priv.CoverPrint, 1),
      PAPER_EDIT(priv.CoverSource, 2), PAPER_EDIT(priv.OutputBin, 2), PAPER_EDIT(priv.AutoTray, 0),
      PAPER_EDIT(priv.OutputPaperFlags, 1), PAPER_EDIT(priv.OutputPaper, otherOutput),
      PAPER_EDIT(priv.PaperHandlingFlags, (info.Flags & PIF_A3_PRINTER) ? 0x7 : 0x5),
  };
  if (vad) {
    // Black finish level 3: the code's level bits and the two words derived from it.
    edits.push_back(EDIT(priv.BlackFinish, 0));
    edits.push_back(EDIT(priv.BlackFinishLevel, 3));
    edits.push_back(EDIT(priv.BlackFinishCode, 0x124));
  } else {
    edits.push_back(EDIT(priv.BlackFinishCode, 0x100));
  }
  if (!mono) {
    edits.push_back(EDIT(priv.ColorOn, 0));
    edits.push_back(EDIT(priv.ColorModeCode, 0));
    edits.push_back(EDIT(dm.dmColor, DMCOLOR_MONOCHROME));
  }
  return edits;
}

TEST_F(SavedSettingsTest, EverySavedFieldComesBackWhenTheSettingIsSelected) {
  for (const char16_t* model : {kColorModel, kMonoModel}) {
    SCOPED_TRACE(std::string(model, model + std::char_traits<char16_t>::length(model)));
    SheetContext* ctx = Open(model);
    DriverDevmode& d = ctx->Working;
    // A printer with a duplex unit, so duplex and booklet settings stand.
    d.priv.DeviceOption |= 0x8;
    RestoreDriverDefaults(ctx);
    ctx->Private->SavedSettingIndex = SETTING_ROW_DEFAULTS;
    EXPECT_EQ(CompareWithSelectedSetting(ctx), 0);
    EXPECT_TRUE(IsFixedSettingSelected(ctx));
    const DriverDevmode defaults = d;

    const std::vector<Edit> edits = EditsFor(*ctx);
    for (const Edit& e : edits) Apply(d, e);
    d.dm.dmFields |= DM_SCALE;
    EXPECT_NE(CompareWithSelectedSetting(ctx), 0);
    const DriverDevmode edited = d;
    Save(u"Everything", true);
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(ctx->Private->SavedSettingIndex, 2);
    EXPECT_EQ(CompareWithSelectedSetting(ctx), 0);
    EXPECT_TRUE(IsFixedSettingSelected(ctx));

    Select(SETTING_ROW_DEFAULTS);
    for (const Edit& e : edits) EXPECT_TRUE(Same(d, defaults, e)) << "defaults: " << e.name;
    Select(2);
    EXPECT_EQ(std::u16string(ctx->Private->SavedSettingName), u"Everything");
    for (const Edit& e : edits) EXPECT_TRUE(Same(d, edited, e)) << e.name;
    EXPECT_EQ(d.dm.dmFields & DM_SCALE, DWORD(DM_SCALE));
    EXPECT_EQ(d.priv.Switch834, 1);  // the selection's 16 bits only
    EXPECT_EQ(CompareWithSelectedSetting(ctx), 0);
    d.dm.dmCopies = 6;
    EXPECT_NE(CompareWithSelectedSetting(ctx), 0);

    // Saved without its paper: selecting it keeps the paper fields, and the compare ignores them.
    Select(SETTING_ROW_DEFAULTS);
    for (const Edit& e : edits) Apply(d, e);
    Save(u"No paper", false);
    ASSERT_EQ(Rows(), 4);
    EXPECT_FALSE(IsFixedSettingSelected(ctx));
    Select(SETTING_ROW_DEFAULTS);
    Select(3);
    for (const Edit& e : edits) {
      if (e.paper)
        EXPECT_TRUE(Same(d, defaults, e)) << "kept: " << e.name;
      else
        EXPECT_TRUE(Same(d, edited, e)) << e.name;
    }
    EXPECT_EQ(CompareWithSelectedSetting(ctx), 0);
    d.dm.dmPaperSize = edited.dm.dmPaperSize;
    EXPECT_EQ(CompareWithSelectedSetting(ctx), 0);
    ctx->Private->SavedSettingIndex = SETTING_ROW_CURRENT;
    EXPECT_NE(CompareWithSelectedSetting(ctx), 0);

    // The next model starts from a fresh list.
    DeleteFileW(SharedIniPath());
  }
}

// Fields whose stored form the compare has to read the way the defaults write them.
TEST_F(SavedSettingsTest, DefaultsRowComparesByTheDefaultsRules) {
  for (const char16_t* model : {kColorModel, kMonoModel}) {
    SheetContext* ctx = Open(model);
    DriverDevmode& d = ctx->Working;
    const struct {
      WORD deviceOption;
      LONG layout;
      int differs;
    } cases[] = {
        // A booklet stands only with a duplex unit (or manual duplex); without, it reads as N-up.
        {0, 1, 1},
        {0x8, 1, 0},
        {0, 0, 0},
    };
    UserDefaults* ud = FindUserDefaults(W(model));
    const UserDefaults saved = *ud;
    ud->UDdwFinishingMode = 1;
    ud->UDManualDuplex = 0;
    for (const auto& c : cases) {
      d.priv.DeviceOption = c.deviceOption;
      RestoreDriverDefaults(ctx);
      ctx->Private->SavedSettingIndex = SETTING_ROW_DEFAULTS;
      d.priv.LayoutMode = c.layout;
      EXPECT_EQ(CompareWithSelectedSetting(ctx), c.differs) << c.deviceOption << " " << c.layout;
    }
    *ud = saved;
    // Each field a page changes makes the devmode differ from the defaults.
    const std::function<void(DriverDevmode&)> changes[] = {
        [](DriverDevmode& x) { x.priv.BlackFinish = SHORT(x.priv.BlackFinish ? 0 : 1); },
        [](DriverDevmode& x) { x.priv.ColorModeCode = SHORT(x.priv.ColorModeCode ? 0 : 3); },
        [](DriverDevmode& x) { x.priv.Select832 = SHORT(x.priv.Select832 + 1); },
        [](DriverDevmode& x) { x.priv.WatermarkKey[0] = u'Q'; },
        [](DriverDevmode& x) { x.priv.NupOrder = 8; },
        [](DriverDevmode& x) { x.dm.dmOrientation = SHORT(3 - x.dm.dmOrientation); },
    };
    for (const auto& change : changes) {
      RestoreDriverDefaults(ctx);
      EXPECT_EQ(CompareWithSelectedSetting(ctx), 0);
      change(d);
      EXPECT_EQ(CompareWithSelectedSetting(ctx), 1);
    }
  }
}

// A setting file that is not this model's setting (damaged on the way, or saved for the other
// model under the same name) is refused with a message: the devmode stays as it was, field for
// field, and so does the row it was on.
TEST_F(SavedSettingsTest, ASettingFileOfAnotherModelOrDamagedIsRefusedAndTheSettingsStay) {
  auto fileOf = [&](const std::u16string& name) {
    lstrcpynW(ctx_->Private->SavedSettingName, name.c_str(), SETTING_NAME_CHARS);
    WCHAR path[SETTING_PATH_CHARS];
    GetSettingFilePath(ctx_.get(), path);
    return std::u16string(path);
  };
  auto readFile = [](const std::u16string& path) {
    std::vector<BYTE> bytes(SETTING_FILE_BYTES);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD n = 0;
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    if (f != INVALID_HANDLE_VALUE) ReadFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr), CloseHandle(f);
    EXPECT_EQ(n, DWORD(SETTING_FILE_BYTES));
    return bytes;
  };
  auto writeFile = [](const std::u16string& path, const std::vector<BYTE>& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
  };
  auto withShort = [](std::vector<BYTE> b, size_t at, SHORT v) {
    std::memcpy(&b[at], &v, 2);
    return b;
  };

  // The mono model's blocks, as a file saved on the mono model would hold them.
  Open(kMonoModel);
  Save(u"Mono");
  const std::vector<BYTE> mono = readFile(fileOf(u"Mono"));
  DeleteFileW(SharedIniPath());

  SheetContext* ctx = Open(kColorModel);
  ctx->Working.dm.dmCopies = 3;
  ctx->Working.dm.dmDuplex = DMDUP_VERTICAL;
  ctx->Working.priv.PageBorder = 2;
  Save(u"Trip");
  ASSERT_EQ(Rows(), 3);
  const std::u16string trip = fileOf(u"Trip");
  const std::vector<BYTE> good = readFile(trip);
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"the other model's", mono},
      {"a block of the other model", [&] {
         auto b = good;
         if (b.size() >= 2058 && mono.size() >= 2058) std::copy_n(mono.begin() + 1994, 64, b.begin() + 1994);
         return b;
       }()},
      {"a length past the end", withShort(good, 1992, 2405)},
      {"a negative length", withShort(good, 4, -4)},
      {"no blocks", withShort(good, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(trip, c.bytes);
    Select(SETTING_ROW_CURRENT);
    ctx->Working.dm.dmCopies = 4;  // a change after the setting was left
    const DriverDevmode before = ctx->Working;
    Messages();
    Select(2);
    EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(IDS_SETTING_UNREADABLE)});
    EXPECT_EQ(std::memcmp(&ctx->Working, &before, sizeof before), 0) << "the devmode changed";
    EXPECT_EQ(int(SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_GETCURSEL, 0, 0)), SETTING_ROW_CURRENT);
  }
  EXPECT_FALSE(Text(IDS_SETTING_UNREADABLE).empty());

  // The sound file again: it is selected and its settings come back.
  writeFile(trip, good);
  Select(SETTING_ROW_DEFAULTS);
  Select(2);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{});
  EXPECT_EQ(ctx->Working.priv.SavedSettingIndex, 2);
  EXPECT_EQ(ctx->Working.dm.dmCopies, 3);
  EXPECT_EQ(ctx->Working.priv.PageBorder, 2);
}

// A setting file cut short, emptied or grown (copied, synced, a full disk) holds nothing to load:
// the user is told that the current settings are kept, and they are, field for field, with the
// row chosen before.
TEST_F(SavedSettingsTest, ASettingFileOfAnotherSizeKeepsTheCurrentSettingsWithAMessage) {
  SheetContext* ctx = Open(kColorModel);
  ctx->Working.dm.dmCopies = 5;
  ctx->Working.dm.dmOrientation = DMORIENT_LANDSCAPE;
  Save(u"Five", true);  // with the paper settings, the orientation among them
  ASSERT_EQ(Rows(), 3);
  WCHAR path[SETTING_PATH_CHARS];
  GetSettingFilePath(ctx, path);
  std::vector<BYTE> good(SETTING_FILE_BYTES);
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ReadFile(f, good.data(), DWORD(good.size()), &n, nullptr);
  CloseHandle(f);
  ASSERT_EQ(n, DWORD(SETTING_FILE_BYTES));
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"cut short", std::vector<BYTE>(good.begin(), good.begin() + 2000)},
      {"emptied", {}},
      {"grown", [&] { auto b = good; b.resize(b.size() + 512, 0); return b; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    WriteFile(f, c.bytes.data(), DWORD(c.bytes.size()), &n, nullptr);
    CloseHandle(f);
    Select(SETTING_ROW_CURRENT);
    ctx->Working.dm.dmCopies = 3;  // a change after the setting was left
    ctx->Working.dm.dmOrientation = DMORIENT_PORTRAIT;
    const DriverDevmode before = ctx->Working;
    Messages();
    Select(2);
    EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(IDS_SETTING_UNREADABLE)});
    EXPECT_EQ(std::memcmp(&ctx->Working, &before, sizeof before), 0) << "the devmode changed";
    EXPECT_EQ(ctx->Private->SavedSettingIndex, SETTING_ROW_CURRENT);
    EXPECT_EQ(int(SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_GETCURSEL, 0, 0)), SETTING_ROW_CURRENT);
    EXPECT_EQ(std::u16string(ctx->Private->SavedSettingName), Row(SETTING_ROW_CURRENT));
  }
  // The sound file again: chosen without a word, its settings come back.
  f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  WriteFile(f, good.data(), DWORD(good.size()), &n, nullptr);
  CloseHandle(f);
  Select(2);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{});
  EXPECT_EQ(ctx->Private->SavedSettingIndex, 2);
  EXPECT_EQ(ctx->Working.dm.dmCopies, 5);
  EXPECT_EQ(ctx->Working.dm.dmOrientation, DMORIENT_LANDSCAPE);
}

TEST_F(SavedSettingsTest, ListKeepsItsSlotsInZrkvIni) {
  SheetContext* ctx = Open(kColorModel);
  // A fresh user: the two fixed rows.
  EXPECT_EQ(Key(u"FILE1"), u"Defaults");
  EXPECT_EQ(Key(u"FILE2"), u"Current settings");
  EXPECT_EQ(Key(u"Entry"), u"1,2,");
  EXPECT_EQ(Key(u"numDefine"), u"2");
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(ctx->Private->SavedSettingCount, 2);

  for (const char16_t* name : {u"Draft", u"Photo", u"Booklet"}) Save(name);
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_SETCURSEL, 2, 0);
  DeleteDriverSetting(page_, ctx);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(IDS_SETTING_DELETE_QUESTION)});
  EXPECT_EQ(ctx->Private->SavedSettingIndex, SETTING_ROW_CURRENT);
  EXPECT_EQ(std::u16string(ctx->Private->SavedSettingName), u"Current settings");
  // No: nothing is deleted; the fixed rows never are.
  ZrkvUserQueueMessageBoxAnswer(IDNO);
  SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_SETCURSEL, 2, 0);
  DeleteDriverSetting(page_, ctx);
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_SETCURSEL, 1, 0);
  DeleteDriverSetting(page_, ctx);
  Save(u"Poster");
  EXPECT_EQ(Key(u"Entry"), u"1,2,4,5,3,");
  EXPECT_EQ(ctx->Private->SavedSettingCount, 5);
  const std::string ini = ReadHostFile(root_.HostPath(kIniHostPath));
  const size_t section = ini.find("[alice, ");
  ASSERT_NE(section, std::string::npos);
  EXPECT_EQ(ini.substr(section), ReadHostFile(zrkv_test::Joined({ZRKV_UI_GOLDEN_DIR, "/saved_settings_list.ini"})));

  // A second sheet shows the same rows in list order.
  FillDriverSettingList(page_, ctx);
  ASSERT_EQ(Rows(), 5);
  EXPECT_EQ(Row(2), u"Photo");
  EXPECT_EQ(Row(3), u"Booklet");
  EXPECT_EQ(Row(4), u"Poster");

  // Sixteen entries: the seventeenth is refused before the name is asked.
  for (int i = 5; i < SETTING_LIST_MAX_ENTRIES; ++i) Save(u"Set " + std::u16string(1, char16_t('a' + i)));
  EXPECT_EQ(ctx->Private->SavedSettingCount, 16);
  Messages();
  NameEntry entry{u"One too many"};
  ZrkvUserQueueScript(EnterName, reinterpret_cast<LPARAM>(&entry));
  SaveDriverSetting(page_, ctx);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(IDS_SETTING_LIST_FULL)});
  EXPECT_EQ(Rows(), 16);
  ZrkvUserReset();
}

TEST_F(SavedSettingsTest, HandEditedListIsReadWithinItsBounds) {
  Open(kColorModel);
  const std::u16string section = Section();
  LPCWSTR ini = SharedIniPath();
  // Sixteen slots listed while the count says three; a repeat, a slot out of range and a name
  // longer than a setting name.
  WritePrivateProfileStringW(section.c_str(), u"Entry", u"1,2,3,3,17,4,5,6,7,8,9,10,11,12,13,14,15,16,", ini);
  WritePrivateProfileStringW(section.c_str(), u"numDefine", u"3", ini);
  WritePrivateProfileStringW(section.c_str(), u"FILE3", u"Three", ini);
  WritePrivateProfileStringW(section.c_str(), u"FILE4", u"A name far longer than thirty-one characters", ini);
  FillDriverSettingList(page_, ctx_.get());
  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(Row(2), u"Three");
  EXPECT_EQ(Row(3), u"A name far longer than thirty-o");
  EXPECT_EQ(ctx_->Private->SavedSettingCount, 3);

  // The list has no free slot: the save is refused after the name, and nothing changes.
  Messages();
  Save(u"Mine");
  EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(IDS_SETTING_LIST_FULL)});
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(Key(u"numDefine"), u"3");

  // The long name is found as the list shows it: its row can be deleted.
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  SendDlgItemMessageW(page_, IDC_SAVED_SETTINGS, CB_SETCURSEL, 3, 0);
  DeleteDriverSetting(page_, ctx_.get());
  EXPECT_EQ(Key(u"Entry"), u"1,2,3,3,5,6,7,8,9,10,11,12,13,14,15,");
  EXPECT_EQ(Rows(), 3);

  for (const char16_t* count : {u"-4", u"99"}) {
    WritePrivateProfileStringW(section.c_str(), u"numDefine", count, ini);
    ctx_->Private->SavedSettingIndex = 9;
    FillDriverSettingList(page_, ctx_.get());
    EXPECT_EQ(ctx_->Private->SavedSettingCount, count[0] == '-' ? 2 : 16);
    EXPECT_EQ(ctx_->Private->SavedSettingIndex, count[0] == '-' ? 0 : 9);
  }
}

TEST_F(SavedSettingsTest, NameDialogRefusesTakenLongAndEmptyNames) {
  SheetContext* ctx = Open(kColorModel);
  Save(u"Draft");
  Messages();
  const struct {
    NameEntry entry;
    UINT refusal;
  } cases[] = {
      {{u"Draft"}, IDS_SETTING_NAME_EXISTS},
      {{std::u16string(32, u'x'), false, true}, IDS_SETTING_NAME_TOO_LONG},
      {{u""}, IDS_SETTING_NAME_EMPTY},
  };
  for (const auto& c : cases) {
    NameEntry entry = c.entry;
    ZrkvUserQueueScript(EnterName, reinterpret_cast<LPARAM>(&entry));
    EXPECT_EQ(ResourceDialogBox(nullptr, dialogs_, IDD_SETTING_NAME, page_, SettingNameDlgProc,
                                reinterpret_cast<LPARAM>(ctx)),
              IDCANCEL);
    EXPECT_EQ(Messages(), std::vector<std::u16string>{Text(c.refusal)});
  }
  // Typed past the field's limit: 31 characters stand; the paper box gives the setting its paper.
  ctx->Private->DriverSettingInfo = 0;
  NameEntry typed{std::u16string(40, u'y'), true};
  ZrkvUserQueueScript(EnterName, reinterpret_cast<LPARAM>(&typed));
  EXPECT_EQ(ResourceDialogBox(nullptr, dialogs_, IDD_SETTING_NAME, page_, SettingNameDlgProc,
                              reinterpret_cast<LPARAM>(ctx)),
            IDOK);
  EXPECT_EQ(std::u16string(ctx->Private->SavedSettingName), std::u16string(31, u'y'));
  EXPECT_EQ(ctx->Private->DriverSettingInfo, 1);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
