// The defaults buttons and the selection of a saved setting, on the shipped models: the small
// maps of layout and memory, the booklet rule and what a setting saved without paper
// information leaves alone.
#include "group_defaults.h"
#include "font_substitution.h"

#include <memory>

#include "default_devmode.h"
#include "interface_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorModel;
using ui_test::kMonoModel;
using ui_test::W;

TEST(GroupDefaultMaps, MultipageGridAndMemoryOption) {
  // Codes 1 to 6 give a page count equal to a times b, for example 4 gives 8 pages as 2 by 4. The
  // codes on either side of that range give a single page.
  const struct {
    LONG multipage, pages, a, b;
  } grids[] = {{1, 2, 1, 2}, {2, 4, 2, 2}, {3, 6, 2, 3}, {4, 8, 2, 4},
               {5, 9, 3, 3}, {6, 16, 4, 4}, {7, 1, 1, 1}, {0, 1, 1, 1}, {-1, 1, 1, 1}};
  for (const auto& g : grids) {
    // Zero is in none of the expected rows, so an output that is not written shows as a failure.
    LONG pages = 0, a = 0, b = 0;
    NupGridOf(g.multipage, &pages, &a, &b);
    EXPECT_EQ(pages, g.pages) << g.multipage;
    EXPECT_EQ(a, g.a) << g.multipage;
    EXPECT_EQ(b, g.b) << g.multipage;
  }
  // Each upper limit belongs to the lower option: 12288 still gives 1 and 12289 gives 2. Above
  // 36864 the result drops back to 0, as for zero and negative figures.
  const struct {
    LONG figure;
    int option;
  } memory[] = {{-5, 0},     {0, 0},     {4096, 0},  {4097, 1},  {12288, 1},
                {12289, 2},  {20480, 2}, {20481, 3}, {36864, 3}, {36865, 0}};
  for (const auto& m : memory) EXPECT_EQ(MemoryOptionOf(m.figure), m.option) << m.figure;
}

// Builds a working devmode for a model and lets a test change the model's records behind it before
// a reset is called. Context has to run before LoadedSetting, because it loads the model data
// whose record LoadedSetting expects to find.
class GroupDefaultsTest : public InterfaceFixture {
 protected:
  // The locator beside the installed interface DLL names the models' files, the paper table's
  // among them: a model without papers has no default devmode.
  void SetUp() override {
    InterfaceFixture::SetUp();
    SetSettingsModule(module_);
  }
  void TearDown() override {
    SetSettingsModule(nullptr);
    InterfaceFixture::TearDown();
  }
  std::unique_ptr<SheetContext> Context(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    auto ctx = std::make_unique<SheetContext>();
    const PrinterInfo* info = FindPrinterInfo(W(model));
    EXPECT_NE(info, nullptr);
    // The function returns a value, so it cannot use gtest's fatal assertions. A missing model
    // gives a context with Current and Private not set up.
    if (!info) return ctx;
    ctx->Info = *info;
    EXPECT_EQ(BuildDefaultDevmode(&ctx->Working, &ctx->Info, W(model), W(model)), 1);
    // Current and Private point into the context itself, so a copy of the context would still
    // refer to the first one's Working.
    ctx->Current = &ctx->Working;
    ctx->Private = &ctx->Working.priv;
    return ctx;
  }
  // A loaded setting as ReadSettingFile leaves it: the model's own defaults, then changes.
  UserDefaults& LoadedSetting(const char16_t* model) {
    // The returned reference leads into the model's own record, so what a test writes through it
    // is what a reset with DEFAULTS_OF_LOADED_SETTING reads.
    ModelRecord* record = FindModelRecord(W(model));
    record->SettingInfo = *FindPrinterInfo(W(model));
    record->SettingDefaults = *FindUserDefaults(W(model));
    return record->SettingDefaults;
  }
};

TEST_F(GroupDefaultsTest, BookletNeedsADuplexUnitOrManualDuplex) {
  for (const char16_t* model : {kColorModel, kMonoModel}) {
    auto ctx = Context(model);
    LoadedSetting(model).UDdwFinishingMode = 1;
    // The setting asks for a booklet in each case. Bit 0x8 of DeviceOption or the manual-duplex
    // switch is enough for layout 1; with neither, the layout is 0.
    const struct {
      WORD deviceOption;
      SHORT manualDuplex;
      LONG layout;
    } cases[] = {{0, 0, 0}, {0x8, 0, 1}, {0, 1, 1}};
    for (const auto& c : cases) {
      ctx->Working.priv.DeviceOption = c.deviceOption;
      ctx->Working.priv.ManualDuplex = c.manualDuplex;
      ResetPaperDefaults(ctx.get(), DEFAULTS_OF_LOADED_SETTING);
      EXPECT_EQ(ctx->Working.priv.LayoutMode, c.layout) << c.deviceOption << " " << c.manualDuplex;
    }
  }
}

TEST_F(GroupDefaultsTest, SettingWithoutPaperInformationKeepsThePaper) {
  auto ctx = Context(kColorModel);
  UserDefaults& loaded = LoadedSetting(kColorModel);
  loaded.UDDriverSetting_Pinfof = 0;
  loaded.UDCopies = 7;
  loaded.UDOrientation = DMORIENT_LANDSCAPE;
  loaded.UDmultipage = 2;
  loaded.UDfitpage = 1;
  loaded.UDCoverPrint = 1;
  loaded.UDPrintQuality = SHORT(ctx->Working.dm.dmPrintQuality);
  DriverDevmode& d = ctx->Working;
  d.dm.dmPaperSize = 9;
  d.dm.dmDefaultSource = 2;
  d.dm.dmOrientation = DMORIENT_PORTRAIT;
  const DriverDevmode before = d;

  // The second pass runs on the devmode the first one left, with the paper flag switched on at the
  // end of the first.
  for (int pass = 0; pass < 2; ++pass) {
    ResetPaperDefaults(ctx.get(), DEFAULTS_OF_LOADED_SETTING);
    ResetOutputDefaults(ctx.get(), DEFAULTS_OF_LOADED_SETTING);
    ResetJobDefaults(ctx.get(), DEFAULTS_OF_LOADED_SETTING);
    if (pass == 0) {
      EXPECT_EQ(d.dm.dmPaperSize, 9);
      EXPECT_EQ(d.dm.dmDefaultSource, 2);
      EXPECT_EQ(d.dm.dmOrientation, DMORIENT_PORTRAIT);
      EXPECT_EQ(d.priv.MediaNibbles, before.priv.MediaNibbles);
      EXPECT_EQ(d.priv.OutputPaperFlags, before.priv.OutputPaperFlags);
      EXPECT_EQ(d.priv.CoverPrint, before.priv.CoverPrint);
    } else {
      // With paper information everything comes from the setting.
      EXPECT_EQ(d.dm.dmPaperSize, GetPaperIdByRow(&ctx->Info, ctx->Info.Paper.Order));
      EXPECT_EQ(d.dm.dmOrientation, DMORIENT_LANDSCAPE);
      EXPECT_EQ(d.priv.OutputPaperFlags, 1u);
      EXPECT_EQ(d.priv.CoverPrint, 1);
    }
    EXPECT_EQ(d.dm.dmCopies, 7);
    // Multipage code 2 stands for a 2 by 2 grid, so 4 pages. Neither this nor the number of copies
    // depends on the paper flag.
    EXPECT_EQ(d.priv.NupPages, 4);
    loaded.UDDriverSetting_Pinfof = 1;
  }
}

// On a model without VAD the image defaults must not disturb the black-finish code the model's
// own defaults give, and the defaults put back what the devmode defaults built.
TEST_F(GroupDefaultsTest, ModelDefaultsAgreeWithTheDefaultDevmode) {
  for (const char16_t* model : {kColorModel, kMonoModel}) {
    auto ctx = Context(model);
    const DriverDevmode built = ctx->Working;
    DriverDevmode& d = ctx->Working;
    // Spoils the fields first, since a reset that did nothing would otherwise pass. DMCOLOR_COLOR
    // + 7 is 9, neither of the two colour values.
    d.priv.NupPages = 16;
    d.priv.LayoutMode = 5;
    d.dm.dmCopies = 99;
    d.priv.BlackFinishCode = 0x10F;
    d.priv.DetailFlags = 0xFFFF;
    d.dm.dmColor = DMCOLOR_COLOR + 7;
    ResetPaperDefaults(ctx.get(), DEFAULTS_OF_MODEL);
    ResetJobDefaults(ctx.get(), DEFAULTS_OF_MODEL);
    ResetImageDefaults(ctx.get(), DEFAULTS_OF_MODEL);
    ResetAdvancedDefaults(ctx.get(), DEFAULTS_OF_MODEL);
    EXPECT_EQ(d.priv.NupPages, built.priv.NupPages);
    EXPECT_EQ(d.priv.LayoutMode, built.priv.LayoutMode);
    EXPECT_EQ(d.dm.dmCopies, built.dm.dmCopies);
    EXPECT_EQ(d.dm.dmPaperSize, built.dm.dmPaperSize);
    EXPECT_EQ(d.dm.dmDefaultSource, built.dm.dmDefaultSource);
    EXPECT_EQ(d.priv.BlackFinishCode, built.priv.BlackFinishCode);
    EXPECT_EQ(d.priv.DetailFlags, built.priv.DetailFlags);
    EXPECT_EQ(d.priv.BlackFinishLevel, built.priv.BlackFinishLevel);
    EXPECT_EQ(d.priv.ColorOn, built.priv.ColorOn);
    EXPECT_EQ(d.dm.dmColor, d.priv.ColorOn ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME);
  }
}

}  // namespace

namespace {

TEST_F(GroupDefaultsTest, RestoreKeepsTheWordsBesideTheSelectionAndTheKeyInBounds) {
  for (const char16_t* model : {kColorModel, kMonoModel}) {
    auto ctx = Context(model);
    UserDefaults* ud = FindUserDefaults(W(model));
    // Three values tell the outcomes apart in Switch834: 5 would come from the high half, 9 would
    // mean that nothing was restored, and 1 is the expected result.
    ud->Select832 = 0x00050007;  // a 32-bit value whose high half must not reach 834
    // Fills the key to its last character, with no terminator left; the restored copy must end
    // after 19 characters.
    for (WCHAR& c : ud->WatermarkKey) c = 'K';
    ctx->Working.priv.Switch834 = 9;
    RestoreDriverDefaults(ctx.get());
    EXPECT_EQ(ctx->Working.priv.Select832, 7);
    EXPECT_EQ(ctx->Working.priv.Switch834, 1);
    EXPECT_EQ(lstrlenW(ctx->Working.priv.WatermarkKey), 19);
    ClearBlockList(&ctx->FontHead);
  }
}

TEST_F(GroupDefaultsTest, FontListHoldsTheDefaultPairsOfSubstitutableFonts) {
  auto ctx = Context(kColorModel);
  struct {
    DeviceFontEntry entries[4];
    WCHAR names[3][8];
  } block{};
  FontSubstitutionEntry row{};
  lstrcpyW(row.FirstName, u"Book Serif");
  lstrcpyW(row.SecondName, u"Mincho");
  lstrcpyW(block.names[0], u"Mincho");
  lstrcpyW(block.names[1], u"Gothic");
  lstrcpyW(block.names[2], u"Kaku");
  // Entries 0, 2 and 3 each lack one of the three things a pair needs: a name, the flag, a default
  // row. Entry 1 has them all.
  block.entries[0].FlagWord = DEVICE_FONT_SUBSTITUTABLE;  // no name
  block.entries[0].Substitution = reinterpret_cast<uintptr_t>(&row);
  block.entries[1].FlagWord = DEVICE_FONT_SUBSTITUTABLE;
  block.entries[1].Name = reinterpret_cast<uintptr_t>(block.names[0]);
  block.entries[1].Substitution = reinterpret_cast<uintptr_t>(&row);
  block.entries[2].Name = reinterpret_cast<uintptr_t>(block.names[1]);  // not substitutable
  block.entries[2].Substitution = reinterpret_cast<uintptr_t>(&row);
  block.entries[3].FlagWord = DEVICE_FONT_SUBSTITUTABLE;  // no default face
  block.entries[3].Name = reinterpret_cast<uintptr_t>(block.names[2]);
  DeviceFontTable table{4, block.entries};
  ctx->DeviceFonts = &table;
  for (int pass = 0; pass < 2; ++pass) {  // a second reset replaces the list, it does not add
    ResetFontDefaults(ctx.get(), DEFAULTS_OF_MODEL);
    ASSERT_EQ(ctx->FontHead.Count, 1);
    auto* item = static_cast<FontSubstitutionItem*>(GlobalLock(ctx->FontHead.First));
    // The index is the entry's place in the device-font table and not among the accepted fonts,
    // where it would be 0.
    EXPECT_EQ(item->nDeviceFont, 1);
    EXPECT_EQ(std::u16string(item->szTrueTypeFace), u"Book Serif");
    GlobalUnlock(ctx->FontHead.First);
  }
  ClearBlockList(&ctx->FontHead);
  // table and block are destroyed before ctx, which was declared first, so the context lets go of
  // the table here.
  ctx->DeviceFonts = nullptr;
}

}  // namespace
