// Conflict checking on the shipped models and on a model with finisher bins: the conflict bits
// of proposed settings, the fixes offered for them, the changes the fixes make, and the conflict
// dialog run from the dialog module with its rows read back from the list view.
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "conflicts.h"
#include "default_devmode.h"
#include "interface_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "resource_modules.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorModel;
using ui_test::kDriverDir;
using ui_test::kMonoModel;
using ui_test::ReadHostFile;
using ui_test::W;

constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
// The colour model with a finisher: its two bins and the finishing capabilities on a few
// papers and media, over the colour model's own data.
constexpr const char16_t* kFinisherModel = u"Zordata NV C3520 Finisher";
constexpr const char* kFinisherCustomFile =
    "[PRINTERINFO]\r\n"
    "Finisher=Yes\r\n"
    "; A4 by default in either paper group\r\n"
    "PaperOrder_inch=5\r\n"
    "[PaperSourceType]\r\n"
    "; A4: both finisher bins, every finishing\r\n"
    "1=TRAY.12345AM_D_ + STK.UD + FIN.UD + EJS23L23PS\r\n"
    "; Letter: finisher bin 1 only, no finishing\r\n"
    "6=TRAY.12345AM_D_ + STK.UD + FIN.U_ + EJS__L____\r\n"
    "; Legal: finisher bin 2 only, no finishing\r\n"
    "7=TRAY.12345AM_D_ + STK.UD + FIN._D + EJS__L____\r\n"
    "[AllMediatype]\r\n"
    "1=TRAY.12345AM_D_ + STK.UD + FIN.UD + EJS23L23PS\r\n"
    "2=TRAY.12345AM_D_ + STK.UD + FIN.U_ + EJS__L____\r\n";

struct ShownDialog {
  std::u16string message;
  std::vector<std::u16string> headings;
  std::vector<int> widths;
  int listWidth = 0;
  std::vector<std::vector<std::u16string>> rows;
  bool confirm = true;
  int shown = 0;
  std::string png;  // where to draw the dialog, empty for none
  // The picture control: its class, and two pixels of the 32 by 32 conflict picture centred in
  // it (its clear top-left corner and a pixel of its own at 16, 8).
  std::u16string pictureClass;
  COLORREF pictureCorner = CLR_INVALID, pictureInk = CLR_INVALID;
};

COLORREF ScreenPixel(HWND control, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(control, &p);
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

std::u16string Cell(HWND list, int item, int sub) {
  WCHAR text[300] = {};
  LVITEMW cell{};
  cell.iSubItem = sub;
  cell.pszText = text;
  cell.cchTextMax = 300;
  SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(item), reinterpret_cast<LPARAM>(&cell));
  return text;
}

void CALLBACK ReadConflictDialog(HWND dialog, LPARAM context) {
  auto* shown = reinterpret_cast<ShownDialog*>(context);
  ++shown->shown;
  WCHAR text[1024];
  GetDlgItemTextW(dialog, IDC_CONFLICT_MESSAGE, text, 1024);
  shown->message = text;
  HWND list = GetDlgItem(dialog, IDC_CONFLICT_LIST);
  RECT client{};
  GetClientRect(list, &client);
  shown->listWidth = client.right - client.left;
  for (int c = 0;; ++c) {
    WCHAR heading[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = heading;
    column.cchTextMax = 64;
    if (!SendMessageW(list, LVM_GETCOLUMNW, WPARAM(c), reinterpret_cast<LPARAM>(&column))) break;
    shown->headings.push_back(heading);
    shown->widths.push_back(column.cx);
  }
  const int count = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) shown->rows.push_back({Cell(list, i, 0), Cell(list, i, 1), Cell(list, i, 2)});
  if (!shown->png.empty()) {
    SetFocus(nullptr);
    ZrkvSaveWindowPng(dialog, shown->png.c_str());
    HWND picture = GetDlgItem(dialog, IDC_CONFLICT_PICTURE);
    WCHAR name[64] = {};
    GetClassNameW(picture, name, 64);
    shown->pictureClass = name;
    RECT r = {};
    GetClientRect(picture, &r);
    const int left = (r.right - 32) / 2, top = (r.bottom - 32) / 2;
    shown->pictureCorner = ScreenPixel(picture, left, top);
    shown->pictureInk = ScreenPixel(picture, left + 16, top + 8);
  }
  if (shown->confirm)
    ZrkvUserOk(dialog);
  else
    ZrkvUserCancel(dialog);
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class ConflictCheckTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    // The finisher model: its own locator section over the colour model's files.
    std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
    locator += "\r\n[Zordata NV C3520 Finisher]\r\nDefaultFile=ZRKVC352.INI\r\nCustomFile=ZRKVFINC.INI\r\n";
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV.DAT"}), locator);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVFINC.INI"}), kFinisherCustomFile);
    // The model data is read beside the interface DLL, as the DLL itself reads it.
    SetSettingsModule(module_);
    strings_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVSENU.DLL").c_str());
    dialogs_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVRENU.DLL").c_str());
    ASSERT_NE(strings_, nullptr);
    ASSERT_NE(dialogs_, nullptr);
    // The dialog's picture is the interface DLL's own bitmap control.
    ASSERT_TRUE(RegisterPreviewClasses(nullptr, dialogs_));
  }
  void TearDown() override {
    for (LPCWSTR name : {u"ZORBITMAP_CTL", u"ZORPAGE_REGION_CTL", u"ZORPAGE_WATERMARK_CTL", u"ZORLAYOUTPREVIEW_CTL"})
      UnregisterClassW(name, nullptr);
    SetSettingsModule(nullptr);
    FreeResourceModule(dialogs_);
    FreeResourceModule(strings_);
    InterfaceFixture::TearDown();
  }

  std::unique_ptr<SheetContext> Context(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    auto ctx = std::make_unique<SheetContext>();
    const PrinterInfo* info = FindPrinterInfo(W(model));
    EXPECT_NE(info, nullptr) << Narrow(model);
    if (!info) return ctx;
    ctx->Info = *info;
    EXPECT_EQ(BuildDefaultDevmode(&ctx->Working, &ctx->Info, W(model), W(model)), 1);
    ctx->Current = &ctx->Working;
    ctx->Private = &ctx->Working.priv;
    ctx->StringModule = strings_;
    ctx->DialogModule = dialogs_;
    return ctx;
  }

  std::u16string String(UINT id) {
    WCHAR text[512] = {};
    LoadResourceString(strings_, id, text, 512);
    return text;
  }

  HMODULE strings_ = nullptr;
  HMODULE dialogs_ = nullptr;
};

DWORD Trigger(SHORT kind, SHORT value) { return MAKELONG(WORD(kind), WORD(value)); }

// (paper, source, media, duplex, bin, layout, finishing, trigger) -> conflict bits and the fixes
// offered for them.
TEST_F(ConflictCheckTest, ProposedSettingsGiveTheirConflictsAndFixes) {
  const struct Case {
    const char16_t* model;
    SHORT paper, source, media, duplex, bin;
    LONG layout;
    DWORD finishing;
    SHORT trigger;
    SHORT copies;
    WORD deviceOptions;
    DWORD conflicts;
    DWORD items, second;
  } cases[] = {
      // Plain A4 from tray 1 fits both models.
      {kColorModel, 9, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0},
      {kMonoModel, 9, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0},
      // Envelope DL cannot be duplexed: duplex just chosen keeps duplex, the paper just chosen
      // keeps the paper, a source change offers both.
      {kColorModel, 27, 1, 0, 2, 0, 0, 0, 4, 1, 0, 0x4, FIX_PAPER, 0},
      {kColorModel, 27, 1, 0, 2, 0, 0, 0, 1, 1, 0, 0x4, FIX_DUPLEX, 0},
      {kColorModel, 27, 1, 0, 2, 0, 0, 0, 2, 1, 0, 0x4, FIX_PAPER | FIX_DUPLEX, 0},
      // It only feeds from tray 1; a new paper offers the multi-purpose tray instead.
      {kColorModel, 27, 259, 0, 1, 0, 0, 0, 2, 1, 0, 0x1, FIX_PAPER, 0},
      {kColorModel, 27, 259, 0, 1, 0, 0, 0, 1, 1, 0, 0x1, FIX_SOURCE_MPT, 0},
      // Media 2 only from tray 1.
      {kColorModel, 9, 259, 2, 1, 0, 0, 0, 3, 1, 0, 0x20, FIX_SOURCE_MPT, 0},
      {kColorModel, 9, 259, 2, 1, 0, 0, 0, 15, 1, 0, CONFLICT_COVER_MEDIA, FIX_MEDIA, 0},
      // No finisher bins on the shipped models.
      {kColorModel, 9, 1, 0, 1, 17, 0, 0, 5, 1, 0, 0x400000, FIX_PAPER, 0},
      {kMonoModel, 9, 1, 0, 1, 18, 0, 0, 2, 1, 0, 0x400000, FIX_PAPER | FIX_BIN_FACE_DOWN, 0},
      // An unknown bin.
      {kColorModel, 9, 1, 0, 1, 3, 0, 0, 1, 1, 0, 0x8, FIX_BIN_TOGGLE, 0},
      // A booklet of three copies.
      {kColorModel, 9, 1, 0, 2, 0, 1, 0, 6, 3, 0, 0x40000000, 0, FIX2_COPIES},
      // A booklet and a poster on a custom size.
      {kColorModel, 256, 1, 0, 2, 0, 1, 0, 6, 1, 0, 0x10, FIX_FIT_OUTPUT, 0},
      {kColorModel, 256, 1, 0, 1, 0, 2, 0, 1, 1, 0, 0x800000, FIX_LAYOUT, 0},
      // Duplex from the multi-purpose tray of a model whose tray cannot duplex.
      {kMonoModel, 9, 4, 0, 2, 0, 0, 0, 4, 1, 0, 0x40, FIX_SOURCE_AUTO, 0},
      {kMonoModel, 9, 4, 0, 1, 0, 1, 0, 6, 1, 0, 0x100, FIX_SOURCE_AUTO, 0},
      // Paper types: A3-printer types 514/515 to the face-down bin, with duplex.
      {kColorModel, 9, 514, 0, 1, 0, 0, 0, 2, 1, 0, 0x80, FIX_BIN_TOGGLE, 0},
      {kColorModel, 9, 515, 0, 2, 0, 0, 0, 4, 1, 0, 0x80 | 0x40, FIX_SOURCE_AUTO | FIX_BIN_TOGGLE, 0},
      {kColorModel, 9, 512, 7, 1, 0, 0, 0, 3, 1, 0, 0x20, FIX_SOURCE_MPT, 0},
      {kColorModel, 27, 513, 0, 1, 0, 0, 0, 2, 1, 0, 0x1, FIX_PAPER, 0},
      // The finisher model: staple in finisher bin 1 wants the other bin or no finishing.
      {kFinisherModel, 9, 1, 0, 1, 17, 0, 0x1, 10, 1, 1, 0x40000, FIX_BIN_TOGGLE, 0},
      {kFinisherModel, 9, 1, 0, 1, 17, 0, 0x1, 5, 1, 1, 0x40000, FIX_FINISHING, 0},
      // Punching in finisher bin 2 where the paper has the capability.
      {kFinisherModel, 9, 1, 0, 1, 18, 0, 0x10000, 10, 1, 1, 0, 0, 0},
      // ... and from the multi-purpose tray without long-edge feed.
      {kFinisherModel, 9, 4, 0, 1, 18, 0, 0x10000, 10, 1, 1, 0x80000, FIX_LONG_EDGE | FIX_BIN_TOGGLE, 0},
      // Letter reaches finisher bin 1 only and cannot be punched: Letter goes to bin 18.
      {kFinisherModel, 1, 1, 0, 1, 18, 0, 0x10000, 10, 1, 1, 0x40000 | 0x8,
       FIX_BIN_FINISHER2 | FIX_PAPER | FIX_BIN_TOGGLE, 0},
      // Wide punching in the face-down bin on a paper without the capability.
      {kFinisherModel, 1, 1, 0, 1, 0, 0, 0x200000, 10, 1, 1, 0x100000 | 0x40000,
       FIX_PAPER_A3 | FIX_BIN_FINISHER2, 0},
      // Legal reaches finisher bin 2, media 1 does not: media or bin.
      {kFinisherModel, 5, 1, 1, 1, 18, 0, 0, 1, 1, 1, 0x400, FIX_MEDIA | FIX_BIN_TOGGLE, 0},
      // Finishing on a poster.
      {kFinisherModel, 9, 1, 0, 1, 17, 2, 0x20000, 11, 1, 1, 0x2000000, FIX_FINISHING, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.model) + " paper " + std::to_string(c.paper) + " source " + std::to_string(c.source) +
                 " bin " + std::to_string(c.bin) + " trigger " + std::to_string(c.trigger));
    auto ctx = Context(c.model);
    ctx->Working.dm.dmPaperSize = c.trigger == 1 ? 9 : c.paper;
    ctx->Working.dm.dmCopies = c.copies;
    ctx->Working.priv.CustomWidth = 2100;
    ctx->Working.priv.CustomLength = 2970;
    ctx->ConflictTrigger = Trigger(c.trigger, c.trigger == 1 ? c.paper : c.source);
    const int row = GetConflictPaperRow(ctx.get(), c.paper, 0);
    const DWORD found = FindSettingConflicts(ctx.get(), row, c.source, c.media, c.duplex, c.bin, c.layout,
                                             c.deviceOptions, 0, c.finishing);
    EXPECT_EQ(found, c.conflicts) << std::hex << found;
    const ConflictFixes fixes = OfferConflictFixes(found, c.trigger, ConflictRequestedPaper(ctx.get()));
    EXPECT_EQ(fixes.Items, c.items) << std::hex << fixes.Items;
    EXPECT_EQ(fixes.Second, c.second) << std::hex << fixes.Second;
  }
}

// The Transparency and Labels paper types take the media rows that show their names (and the
// printer's default), and refuse the others as media the source cannot take.
TEST_F(ConflictCheckTest, PaperTypesTakeTheMediaRowsThatShowTheirNames) {
  constexpr DWORD kMediaNotFromSource = 0x20;
  const struct {
    SHORT type;
    std::vector<std::u16string> takes;
  } types[] = {{514, {u"Printer Default", u"Transparency"}},
               {515, {u"Printer Default", u"Labels", u"Thick Labels"}}};
  auto ctx = Context(kColorModel);
  int taken = 0;
  for (const auto& t : types) {
    for (int m = 0; m < MEDIA_DEFAULT_ROWS; ++m) {
      const std::u16string name = String(UINT(GetMediaNameId(&ctx->Info, m)));
      const SHORT media = GetMediaIdByRow(&ctx->Info, m);
      if (m > 0 && media == 0) continue;  // past the model's list
      SCOPED_TRACE(testing::Message() << "type " << t.type << ", " << Narrow(name));
      ctx->ConflictTrigger = Trigger(3, media);
      const DWORD found = FindSettingConflicts(ctx.get(), GetConflictPaperRow(ctx.get(), 9, 0), t.type, media, 1,
                                               1, 0, 0, 0, 0);
      const bool takes = std::find(t.takes.begin(), t.takes.end(), name) != t.takes.end();
      taken += takes;
      EXPECT_EQ((found & kMediaNotFromSource) == 0, takes) << std::hex << found;
    }
  }
  EXPECT_EQ(taken, 5);
}

TEST_F(ConflictCheckTest, PaperRowFollowsTheOutputPaperAndFallsBackToTheDefault) {
  auto ctx = Context(kColorModel);
  const PrinterInfo* info = &ctx->Info;
  const int a4 = FindPaperRow(info, 9), letter = FindPaperRow(info, 1), custom = FindPaperRow(info, 256);
  ASSERT_GE(a4, 0);
  ASSERT_GE(letter, 0);
  ASSERT_GE(custom, 0);
  EXPECT_EQ(GetConflictPaperRow(ctx.get(), 9, 1), a4);
  EXPECT_EQ(GetConflictPaperRow(ctx.get(), 300, 1), custom);           // a user paper
  EXPECT_EQ(GetConflictPaperRow(ctx.get(), 250, 1), info->Paper.Order);  // not listed
  ctx->Working.priv.OutputPaperFlags = 1;
  EXPECT_EQ(GetConflictPaperRow(ctx.get(), 9, 1), letter);
  EXPECT_EQ(GetConflictPaperRow(ctx.get(), 9, 277), custom);
}

TEST_F(ConflictCheckTest, OverLongCustomPaperDoesNotFitTheTray) {
  auto ctx = Context(kColorModel);  // model 1: lengths up to 4,570
  ctx->Working.priv.CustomWidth = 2100;
  ctx->Working.priv.CustomLength = 4571;
  ctx->ConflictTrigger = Trigger(CONFLICT_TRIGGER_PAPER, 256);
  const int row = GetConflictPaperRow(ctx.get(), 256, 0);
  EXPECT_EQ(FindSettingConflicts(ctx.get(), row, 1, 0, 1, 0, 0, 0, 0, 0), 0x1u);
  ctx->Working.priv.CustomLength = 4570;
  EXPECT_EQ(FindSettingConflicts(ctx.get(), row, 1, 0, 1, 0, 0, 0, 0, 0), 0u);
  // Another trigger checks the devmode's paper, not the trigger's value.
  ctx->ConflictTrigger = Trigger(CONFLICT_TRIGGER_SOURCE, 256);
  ctx->Working.dm.dmPaperSize = 9;
  ctx->Working.priv.CustomLength = 4571;
  EXPECT_EQ(FindSettingConflicts(ctx.get(), FindPaperRow(&ctx->Info, 9), 1, 0, 1, 0, 0, 0, 0, 0), 0u);
}

TEST_F(ConflictCheckTest, FixesChangeTheDevmode) {
  auto ctx = Context(kFinisherModel);
  DriverDevmode& d = ctx->Working;
  // Fit-to-output onto a duplexable paper: envelopes are not, so the default A4 is taken.
  d.priv.OutputPaper = 27;
  d.priv.OutputPaperFlags = 0x10;
  ApplyConflictFixes(ctx.get(), {FIX_FIT_OUTPUT, 0}, 0x10);
  EXPECT_EQ(d.priv.OutputPaper, 9);
  EXPECT_EQ(d.priv.OutputPaperFlags, 1u);
  EXPECT_EQ(d.priv.OutputCustomWidth, 2100);
  EXPECT_EQ(d.priv.OutputCustomLength, 2971);  // A4 one dot longer
  // An output paper that duplexes already stays as it is.
  d.priv.OutputPaper = 9;
  d.priv.OutputCustomWidth = 1;
  ApplyConflictFixes(ctx.get(), {FIX_FIT_OUTPUT, 0}, 0x10);
  EXPECT_EQ(d.priv.OutputCustomWidth, 1);

  // The bin toggles between finisher bin 1 and face down with a finisher, else goes face up.
  const struct {
    WORD options;
    SHORT from, to;
  } bins[] = {{1, 17, 0}, {1, 0, 17}, {1, 18, 17}, {0, 17, 1}, {0, 0, 1}};
  for (const auto& b : bins) {
    d.priv.DeviceOption = b.options;
    d.priv.OutputBin = b.from;
    ApplyConflictFixes(ctx.get(), {FIX_BIN_TOGGLE, 0}, 0x8);
    EXPECT_EQ(d.priv.OutputBin, b.to) << b.options << " " << b.from;
  }

  // The quality goes back to the model's default.
  d.dm.dmPrintQuality = 300;
  ApplyConflictFixes(ctx.get(), {FIX_QUALITY, 0}, CONFLICT_QUALITY_COLOR);
  const SHORT q = GetDefaultQuality(&ctx->Info);
  EXPECT_EQ(d.dm.dmPrintQuality, q < 0 ? -4 : q == 600 ? 600 : 1200);

  // The paper fix in fit-to-output mode changes the output paper only.
  d.dm.dmPaperSize = 70;
  d.priv.OutputPaper = 70;
  d.priv.OutputPaperFlags = 1;
  ApplyConflictFixes(ctx.get(), {FIX_PAPER_A3, 0}, 0x100000);
  EXPECT_EQ(d.dm.dmPaperSize, 70);
  EXPECT_EQ(d.priv.OutputPaper, 8);

  // Layout off keeps duplex when N-up was the conflict, and turns it off after a booklet.
  d.priv.LayoutMode = 1;
  d.dm.dmDuplex = 2;
  d.priv.DuplexOn = 1;
  ApplyConflictFixes(ctx.get(), {FIX_LAYOUT, 0}, CONFLICT_NUP_DUPLEX);
  EXPECT_EQ(d.priv.LayoutMode, 0);
  EXPECT_EQ(d.dm.dmDuplex, 2);
  d.priv.LayoutMode = 1;
  ApplyConflictFixes(ctx.get(), {FIX_LAYOUT, 0}, 0x10);
  EXPECT_EQ(d.dm.dmDuplex, 1);
  EXPECT_EQ(d.priv.DuplexOn, 0);

  // The cover's own source and media when the cover's media was the conflict.
  d.dm.dmDefaultSource = 1;
  d.priv.CoverSource = 259;
  d.priv.CoverThick = 0x22;
  d.priv.MediaNibbles = 0x33;
  ApplyConflictFixes(ctx.get(), {FIX_SOURCE_MPT | FIX_MEDIA, 0}, CONFLICT_COVER_MEDIA);
  EXPECT_EQ(d.dm.dmDefaultSource, 1);
  EXPECT_EQ(d.priv.CoverSource, 4);
  EXPECT_EQ(d.priv.CoverThick, 0);
  EXPECT_EQ(d.priv.MediaNibbles, 0x33);
}

TEST_F(ConflictCheckTest, DialogListsTheFixesAndAppliesThemOnOk) {
  auto ctx = Context(kColorModel);
  ctx->Working.dm.dmPaperSize = 27;
  ctx->Working.dm.dmDuplex = 2;
  ctx->ConflictTrigger = Trigger(CONFLICT_TRIGGER_SOURCE, 1);
  ShownDialog shown;
  shown.png = root_.HostPath("conflict.png");
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, ReadConflictDialog, reinterpret_cast<LPARAM>(&shown));
  const int row = FindPaperRow(&ctx->Info, 27);
  EXPECT_EQ(CheckSettingConflicts(nullptr, ctx.get(), row, 1, 0, 2, 0, 0, 0, 0, 0), IDOK);
  ASSERT_EQ(shown.shown, 1);

  std::u16string expected = String(9200);
  expected.replace(expected.find(u"%s"), 2, String(9205));
  EXPECT_EQ(Narrow(shown.message), Narrow(expected));
  // The dialog module's picture 294, drawn by the bitmap control with its magenta clear.
  EXPECT_EQ(Narrow(shown.pictureClass), "ZORBITMAP_CTL");
  EXPECT_EQ(shown.pictureCorner, GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(shown.pictureInk, RGB(255, 204, 0));
  ASSERT_EQ(shown.headings.size(), 3u);
  EXPECT_EQ(Narrow(shown.headings[0]), Narrow(String(9201)));
  EXPECT_EQ(Narrow(shown.headings[2]), Narrow(String(9203)));
  const int width = shown.listWidth - 4;
  EXPECT_EQ(shown.widths[0], width * 2 / 5);
  EXPECT_EQ(shown.widths[0] + shown.widths[1] + shown.widths[2], width);

  ASSERT_EQ(shown.rows.size(), 2u);
  EXPECT_EQ(Narrow(shown.rows[0][0]), Narrow(String(9204)));
  EXPECT_EQ(Narrow(shown.rows[0][1]), "Envelope DL");
  EXPECT_EQ(Narrow(shown.rows[0][2]), "Letter");
  EXPECT_EQ(Narrow(shown.rows[1][0]), Narrow(String(9207)));
  EXPECT_EQ(Narrow(shown.rows[1][1]), Narrow(String(4701)));
  EXPECT_EQ(Narrow(shown.rows[1][2]), Narrow(String(4700)));

  EXPECT_EQ(ctx->PendingConflict, 0x4u);
  EXPECT_EQ(ctx->Working.dm.dmPaperSize, 1);
  EXPECT_EQ(ctx->Working.dm.dmPaperWidth, 2159);
  EXPECT_EQ(ctx->Working.dm.dmPaperLength, 2794);
  EXPECT_EQ(ctx->Working.dm.dmDuplex, 1);
}

TEST_F(ConflictCheckTest, CancelLeavesTheDevmodeAlone) {
  auto ctx = Context(kColorModel);
  ctx->Working.dm.dmCopies = 3;
  ctx->ConflictTrigger = Trigger(CONFLICT_TRIGGER_BOOKLET, 1);
  const DriverDevmode before = ctx->Working;
  ShownDialog shown;
  shown.confirm = false;
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, ReadConflictDialog, reinterpret_cast<LPARAM>(&shown));
  EXPECT_EQ(CheckSettingConflicts(nullptr, ctx.get(), FindPaperRow(&ctx->Info, 9), 1, 0, 2, 0, 1, 0, 0, 0),
            IDCANCEL);
  ASSERT_EQ(shown.rows.size(), 1u);
  EXPECT_EQ(Narrow(shown.rows[0][0]), Narrow(String(9216)));
  EXPECT_EQ(Narrow(shown.rows[0][1]), "3");
  EXPECT_EQ(Narrow(shown.rows[0][2]), "1");
  EXPECT_EQ(memcmp(&before, &ctx->Working, sizeof before), 0);

  // A dialog that cannot be made (here its picture control's class is missing) refuses too. An
  // interface DLL that an earlier test of the process loaded keeps its own (global) class: it is
  // taken away for the call and given back after it.
  UnregisterClassW(u"ZORBITMAP_CTL", nullptr);
  HMODULE dll = GetModuleHandleW(u"ZRKV_UI.DLL");
  WNDCLASSEXW dllClass{};
  dllClass.cbSize = sizeof dllClass;
  const bool dllHadClass = dll && GetClassInfoExW(dll, u"ZORBITMAP_CTL", &dllClass);
  if (dllHadClass) UnregisterClassW(u"ZORBITMAP_CTL", dll);
  EXPECT_NE(CheckSettingConflicts(nullptr, ctx.get(), FindPaperRow(&ctx->Info, 9), 1, 0, 2, 0, 1, 0, 0, 0), 1);
  if (dllHadClass) RegisterClassExW(&dllClass);
  EXPECT_EQ(shown.shown, 1);
  EXPECT_EQ(memcmp(&before, &ctx->Working, sizeof before), 0);
}

TEST_F(ConflictCheckTest, DensityAndSpecialColourConflictOnlyWhenBothOn) {
  auto ctx = Context(kColorModel);
  ctx->Working.priv.ColorDensity = 1;
  ctx->Working.priv.SuperColor = 1;
  ctx->ConflictTrigger = Trigger(CONFLICT_TRIGGER_DENSITY, 0);
  ShownDialog shown;
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, ReadConflictDialog, reinterpret_cast<LPARAM>(&shown));
  ctx->PendingConflict = 0x4;
  EXPECT_EQ(ShowConflictDialog(nullptr, ctx.get(), 0, 1), 1);
  EXPECT_EQ(ctx->PendingConflict, 0u);
  EXPECT_EQ(ShowConflictDialog(nullptr, ctx.get(), 1, 2), 1);
  EXPECT_EQ(shown.shown, 0);

  // Density correction was just turned on: the special colour mode goes off.
  EXPECT_EQ(ShowConflictDialog(nullptr, ctx.get(), 1, 1), IDOK);
  ASSERT_EQ(shown.rows.size(), 1u);
  EXPECT_EQ(Narrow(shown.rows[0][0]), Narrow(String(9215)));
  EXPECT_EQ(Narrow(shown.rows[0][1]), Narrow(String(9300)));
  EXPECT_EQ(Narrow(shown.rows[0][2]), Narrow(String(9301)));
  EXPECT_EQ(ctx->Working.priv.SuperColor, 0);
  EXPECT_EQ(ctx->Working.priv.ColorDensity, 1);
}

TEST_F(ConflictCheckTest, MessageTextTakesTheSettingOnceWhateverItHolds) {
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVTMLS.DLL"}),
                  ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRKVTMLS.DLL"})));
  HMODULE odd = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVTMLS.DLL").c_str());
  ASSERT_NE(odd, nullptr);
  auto ctx = Context(kColorModel);
  ctx->StringModule = odd;  // its message text holds more directives than the one "%s"
  ctx->Working.priv.ColorDensity = 1;
  ShownDialog shown;
  shown.confirm = false;
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, ReadConflictDialog, reinterpret_cast<LPARAM>(&shown));
  ctx->ConflictTrigger = Trigger(CONFLICT_TRIGGER_DENSITY, 0);
  EXPECT_EQ(ShowConflictDialog(nullptr, ctx.get(), 1, 1), IDCANCEL);
  EXPECT_EQ(Narrow(shown.message), "Changed:  %s %d%n");  // the module has no title text
  FreeResourceModule(odd);
}

}  // namespace
