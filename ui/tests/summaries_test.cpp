// The paper and settings summaries of the pages, read with a string module whose texts are their
// own numbers: each line shows exactly which strings it was made of.
#include "summaries.h"

#include "setup_page_classes.h"

#include <zrkv/system.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "default_devmode.h"
#include "interface_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorModel;
using ui_test::kMonoModel;
using ui_test::ReadHostFile;
using ui_test::W;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class SummariesTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    SetSettingsModule(module_);
    root_.WriteFile(zrkv_test::Joined({ui_test::kDriverDir, "ZRKVTNUM.DLL"}), ReadHostFile(ZRKV_TEST_NUMBERED_TEXTS));
    strings_ = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVTNUM.DLL", nullptr,
                              LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(strings_, nullptr);
  }
  void TearDown() override {
    if (strings_) FreeLibrary(strings_);
    SetSettingsModule(nullptr);
    InterfaceFixture::TearDown();
  }
  SheetContext* Open(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    ctx_ = std::make_unique<SheetContext>();
    const PrinterInfo* info = FindPrinterInfo(W(model));
    EXPECT_NE(info, nullptr);
    if (!info) return ctx_.get();
    ctx_->Info = *info;
    EXPECT_EQ(BuildDefaultDevmode(&ctx_->Working, &ctx_->Info, W(model), W(model)), 1);
    ctx_->Current = &ctx_->Working;
    ctx_->Private = &ctx_->Working.priv;
    ctx_->StringModule = strings_;
    return ctx_.get();
  }
  std::u16string Paper() {
    WCHAR text[SUMMARY_CHARS];
    BuildPaperSummary(ctx_.get(), text, SUMMARY_CHARS);
    return text;
  }
  std::u16string Settings(WORD sections) {
    WCHAR text[SUMMARY_CHARS];
    BuildSettingSummary(ctx_.get(), sections, text, SUMMARY_CHARS);
    return text;
  }
  // One line of the settings summary (0 paper, 1 source, 2 media), without its CR LF.
  std::u16string Line(int index) {
    std::u16string all = Settings(SUMMARY_PAPER);
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = all.find(u"\r\n", start) + 2;
    return all.substr(start, all.find(u"\r\n", start) - start);
  }
  std::u16string SecondName(int row) {
    WCHAR name[64] = {};
    LoadPaperName(strings_, &ctx_->Info, row, name, sizeof name);
    return name;
  }

  HMODULE strings_ = nullptr;
  std::unique_ptr<SheetContext> ctx_;
};

TEST_F(SummariesTest, PaperTextOfUnlistedAndFittedPapers) {
  SheetContext* ctx = Open(kColorModel);
  DriverDevmode& d = ctx->Working;
  ctx->Info.Paper.Order = 1;  // a default row other than row 0
  WCHAR row0[64], row1[64];
  GetPaperDisplayName(&ctx->Info, 0, row0, sizeof row0, d.priv.CustomWidth, d.priv.CustomLength, d.priv.DispType);
  GetPaperDisplayName(&ctx->Info, 1, row1, sizeof row1, d.priv.CustomWidth, d.priv.CustomLength, d.priv.DispType);
  ASSERT_NE(std::u16string(row0), std::u16string(row1));

  d.dm.dmPaperSize = 999;  // no model lists it
  d.priv.OutputPaperFlags = 0;
  EXPECT_EQ(Paper(), row0);
  EXPECT_EQ(Line(0), u"<9100>" + std::u16string(row1));

  // Printed on an output paper: the input's second name, " -> ", the output's.
  d.dm.dmPaperSize = GetPaperIdByRow(&ctx->Info, 2);
  d.priv.OutputPaper = GetPaperIdByRow(&ctx->Info, 3);
  d.priv.OutputPaperFlags = 1;
  EXPECT_EQ(Paper(), SecondName(2) + u" -> " + SecondName(3));
  EXPECT_EQ(SecondName(2).front(), u'<');
  d.priv.OutputPaper = 999;  // the default paper stands in
  EXPECT_EQ(Paper(), SecondName(2) + u" -> " + SecondName(1));

  // Sections: quality alone is one line without CR LF; colour and quality are two.
  EXPECT_EQ(Settings(SUMMARY_QUALITY).find(u"\r\n"), std::u16string::npos);
  EXPECT_EQ(Settings(SUMMARY_QUALITY).substr(0, 6), u"<9104>");
  EXPECT_EQ(Settings(SUMMARY_COLOR | SUMMARY_QUALITY).substr(0, 6), u"<9103>");
  EXPECT_EQ(Settings(0), u"");

  // The page's two summary controls get the same texts.
  HMODULE dialogs = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVRENU.DLL", nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dialogs, nullptr);
  ui_test::PreviewClassesForTemplate classes(dialogs);
  HRSRC r = FindResourceW(dialogs, MAKEINTRESOURCEW(100), RT_DIALOG);
  HWND parent = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 420, 380, nullptr, nullptr, nullptr, nullptr);
  HWND page = CreateDialogIndirectParamW(dialogs, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(dialogs, r))),
                                         parent, nullptr, 0);
  ASSERT_NE(page, nullptr);
  ShowPaperSummary(page, ctx, IDC_PAPER_SUMMARY_TEXT);
  ShowSettingSummary(page, ctx, 7);
  WCHAR shown[SUMMARY_CHARS];
  GetDlgItemTextW(page, IDC_PAPER_SUMMARY_TEXT, shown, SUMMARY_CHARS);
  EXPECT_EQ(std::u16string(shown), Paper());
  GetDlgItemTextW(page, IDC_SETTING_SUMMARY_TEXT, shown, SUMMARY_CHARS);
  EXPECT_EQ(std::u16string(shown), Settings(7));
  DestroyWindow(parent);
  FreeLibrary(dialogs);

  // A buffer too small for the summary gets it cut, terminated, and nothing written past it.
  WCHAR small[12];
  for (WCHAR& c : small) c = u'#';
  BuildSettingSummary(ctx, 7, small, 10);
  EXPECT_EQ(std::u16string(small), Settings(7).substr(0, 9));
  EXPECT_EQ(small[10], u'#');
  EXPECT_EQ(small[11], u'#');
}

TEST_F(SummariesTest, SourceColourAndQualityWords) {
  for (const char16_t* model : {kColorModel, kMonoModel}) {
    SCOPED_TRACE(Narrow(model));
    SheetContext* ctx = Open(model);
    DriverDevmode& d = ctx->Working;
    const bool trayOneNamed = (ctx->Info.Flags & PIF_DUPLEX) != 0;
    const struct {
      SHORT source;
      const char16_t* text;
    } sources[] = {
        {1, trayOneNamed ? u"<206>" : u"<2103>"},
        {4, u"<2105>"},
        {258, u"<2105>"},
        {7, u"<2112>"},
        {257, u"<2108>"},
        {259, u"<2104>"},
        {260, u"<2107>"},
        {261, u"<2110>"},
        {262, u"<2111>"},
        {15, u"<2103>"},
        {511, u"<2103>"},
        {512, u"<9800>"},
        {519, u"<9807>"},
        {521, u"<9809>"},
        {525, u"<9813>"},
    };
    for (const auto& s : sources) {
      d.dm.dmDefaultSource = s.source;
      EXPECT_EQ(Line(1), u"<9101>" + std::u16string(s.text)) << s.source;
    }
    // Paper types without a text of their own take the text of the model's default source.
    d.dm.dmDefaultSource = DefaultSourceOf(&ctx->Info);
    const std::u16string defaultSource = Line(1);
    EXPECT_GT(defaultSource.size(), 6u);
    for (SHORT source : {SHORT(520), SHORT(600)}) {
      d.dm.dmDefaultSource = source;
      EXPECT_EQ(Line(1), defaultSource) << source;
    }

    const struct {
      SHORT colorOn, mode;
      const char16_t* text;
    } colours[] = {{0, 0, u"<5901>"}, {0, 3, u"<5901>"}, {1, 0, u"<5900>"},
                   {1, 1, u"<5902>"}, {1, 2, u"<5903>"}, {1, 3, u"<5904>"}};
    for (const auto& c : colours) {
      d.priv.ColorOn = c.colorOn;
      d.priv.ColorModeCode = c.mode;
      EXPECT_EQ(Settings(SUMMARY_COLOR), u"<9103>" + std::u16string(c.text) + u"\r\n") << c.colorOn << " " << c.mode;
    }

    // The quality word by resolution and mode flags: the model's own four qualities, plain
    // resolutions (read through the UI quality), and a quality table with the other modes.
    d.priv.UiQuality = -3;
    const struct {
      bool otherModes;
      SHORT quality;
      const char16_t* word;
    } qualities[] = {
        // The colour model's qualities are 1200 dpi, 600 dpi with mode 0x2, with 0x1 and plain.
        {false, -4, u"<2404>"}, {false, -3, u"<8302>"}, {false, -2, u"<8002>"}, {false, -1, u"<2404>"},
        {false, 300, u"<2402>"}, {false, 600, u"<8302>"}, {false, 1200, u"<8302>"},
        {true, -4, u"<8001>"},  {true, -3, u"<8300>"},  {true, -2, u"<2402>"},  {true, -1, u"<8302>"},
    };
    const PrinterInfo shipped = ctx->Info;
    for (const auto& q : qualities) {
      if (!q.otherModes && model != kColorModel) continue;
      ctx->Info = shipped;
      if (q.otherModes) {
        const SHORT rows[QUALITY_TYPE_COUNT] = {4, 6, 0, 7};
        std::copy(std::begin(rows), std::end(rows), ctx->Info.QualityType);
        ctx->Info.Flags |= PIF_FAST600;
      }
      d.dm.dmPrintQuality = q.quality;
      EXPECT_EQ(Settings(SUMMARY_QUALITY), u"<9104>" + std::u16string(q.word)) << q.otherModes << " " << q.quality;
    }
    ctx->Info = shipped;
  }
}

TEST_F(SummariesTest, MediaNibbleFollowsThePaperClass) {
  SheetContext* ctx = Open(kColorModel);
  DriverDevmode& d = ctx->Working;
  // Two media of different names, one in each nibble.
  const SHORT low = GetMediaIdByRow(&ctx->Info, 0);
  const SHORT high = GetMediaIdByRow(&ctx->Info, 1);
  const SHORT lowName = GetMediaNameId(&ctx->Info, 0);
  const SHORT highName = GetMediaNameId(&ctx->Info, 1);
  ASSERT_NE(lowName, highName);
  d.priv.MediaNibbles = WORD(low | (high << 4));
  const struct {
    SHORT paper;  // A4 is class 0, the custom size class 1, the custom envelope class 7
    SHORT name;
  } cases[] = {{9, lowName}, {256, lowName}, {264, highName}};
  for (const auto& c : cases) {
    if (FindPaperRow(&ctx->Info, c.paper) < 0) continue;
    d.dm.dmPaperSize = c.paper;
    WCHAR expected[32];
    wsprintfW(expected, u"<9102><%d>", c.name);
    EXPECT_EQ(Line(2), std::u16string(expected)) << c.paper;
  }
}

}  // namespace

namespace {

// A user-defined paper: its list text, its bare name before the arrow, and the media nibble its
// kind chooses.
TEST_F(SummariesTest, UserPaperShowsItsOwnName) {
  SheetContext* ctx = Open(kColorModel);
  DriverDevmode& d = ctx->Working;
  struct {
    UserPaperHeader header;
    UserPaperRow rows[2];
  } table{};
  table.header = {277, 2, 1};
  const struct {
    SHORT id;
    const char16_t* name;
    SHORT kind;
  } papers[] = {{276, u"Postcard XL", 0}, {277, u"Envelope XL", 1}};
  for (int i = 0; i < 2; ++i) {
    table.rows[i].PaperId = papers[i].id;
    lstrcpyW(table.rows[i].Name, papers[i].name);
    table.rows[i].Width = 1000;
    table.rows[i].Length = 1500;
    table.rows[i].Kind = papers[i].kind;
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof table);
  std::memcpy(GlobalLock(block), &table, sizeof table);
  GlobalUnlock(block);
  if (HGLOBAL old = SetUserPaperTable(block)) GlobalFree(old);

  d.dm.dmPaperSize = 276;
  ASSERT_EQ(FindPaperRow(&ctx->Info, 276), -2);
  d.priv.OutputPaperFlags = 0;
  EXPECT_EQ(Paper(), u"Postcard XL 100.0 x 150.0mm");
  d.priv.OutputPaperFlags = 1;
  d.priv.OutputPaper = 277;
  EXPECT_EQ(Paper(), u"Postcard XL -> Envelope XL");

  const SHORT lowName = GetMediaNameId(&ctx->Info, 0);
  const SHORT highName = GetMediaNameId(&ctx->Info, 1);
  d.priv.MediaNibbles = WORD(GetMediaIdByRow(&ctx->Info, 0) | (GetMediaIdByRow(&ctx->Info, 1) << 4));
  for (SHORT paper : {SHORT(276), SHORT(277)}) {
    d.dm.dmPaperSize = paper;
    WCHAR expected[32];
    wsprintfW(expected, u"<9102><%d>", paper == 276 ? lowName : highName);
    EXPECT_EQ(Line(2), std::u16string(expected)) << paper;
  }
  if (HGLOBAL old = SetUserPaperTable(nullptr)) GlobalFree(old);
}

}  // namespace
