// What the pages send the layout preview for a devmode of each shipped model: sizes and their
// exchange in landscape, order words, the finishing and binding codes turned with the sheet,
// poster grids, the output paper; the tile-orientation radios; and the page numbering and arrow
// order of a grid.
#include <map>
#include <memory>

#include "../../tests/interface_fixture.h"
#include "common_tables.h"
#include "default_devmode.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::W;

// The grid helpers are called directly here, with no window or devmode. GetNupGrid fills the grid
// from an Nup word, and GetNupPageNumber then works from that filled grid, so the order checks
// call GetNupGrid again first.
TEST(NupGridTest, PageNumbersAndArrowOrder) {
  // One grid serves all the cases. The zeros expected for word 3, straight after 0xFFFF has left
  // 255 by 255 in it, show that a word which is not found clears the grid instead of keeping the
  // old one.
  NupGrid grid;
  // Pages per sheet and orientation: the grid and whether the sheet turns.
  const struct {
    // With a zero high byte the word is a page count and must be one of the known ones, so 3 is
    // not found. Otherwise the high byte is the columns and the low byte the rows: 0x0102 is one
    // column of two rows, and 0x0300 fails because it has no rows.
    WORD nup;
    // Orientation changes the shape of a page count that is not square: six pages are 3 by 2 for
    // orientation 1 and 2 by 3 for orientation 2. In these cases Turned goes with unequal columns
    // and rows.
    int orientation, columns, rows;
    BOOL turned, found;
  } grids[] = {{1, 1, 1, 1, FALSE, TRUE},     {2, 1, 2, 1, TRUE, TRUE},      {2, 2, 1, 2, TRUE, TRUE},
               {4, 2, 2, 2, FALSE, TRUE},     {6, 1, 3, 2, TRUE, TRUE},      {6, 2, 2, 3, TRUE, TRUE},
               {9, 1, 3, 3, FALSE, TRUE},     {16, 2, 4, 4, FALSE, TRUE},    {0x0102, 1, 1, 2, TRUE, TRUE},
               {0x0505, 2, 5, 5, FALSE, TRUE}, {0xFFFF, 1, 255, 255, FALSE, TRUE}, {3, 1, 0, 0, FALSE, FALSE},
               {0, 1, 0, 0, FALSE, FALSE},    {0x0300, 1, 0, 0, FALSE, FALSE}};
  for (const auto& g : grids) {
    EXPECT_EQ(GetNupGrid(g.nup, g.orientation, &grid), g.found) << g.nup;
    EXPECT_EQ(grid.Columns, g.columns) << g.nup;
    EXPECT_EQ(grid.Rows, g.rows) << g.nup;
    EXPECT_EQ(grid.Turned, g.turned) << g.nup;
  }

  // Each order on a 3 by 2 grid, rows top to bottom.
  ASSERT_TRUE(GetNupGrid(0x0302, 1, &grid));
  const struct {
    // Orders 1 and 3 fill row by row, starting at the left and at the right; 2 and 4 fill column
    // by column in the same two ways. Orders 0 and 7 number like 1, so an order out of range still
    // gives each cell a page.
    int order;
    int pages[2][3];
  } orders[] = {{0, {{1, 2, 3}, {4, 5, 6}}}, {1, {{1, 2, 3}, {4, 5, 6}}}, {2, {{1, 3, 5}, {2, 4, 6}}},
                {3, {{3, 2, 1}, {6, 5, 4}}}, {4, {{5, 3, 1}, {6, 4, 2}}}, {7, {{1, 2, 3}, {4, 5, 6}}}};
  for (const auto& o : orders)
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(GetNupPageNumber(&grid, o.order, r, c), o.pages[r][c]) << o.order;
  // Two pages: the orders from the right put page 1 in the second cell.
  ASSERT_TRUE(GetNupGrid(2, 1, &grid));
  EXPECT_EQ(GetNupPageNumber(&grid, 1, 0, 0), 1);
  EXPECT_EQ(GetNupPageNumber(&grid, 1, 0, 1), 2);
  EXPECT_EQ(GetNupPageNumber(&grid, 3, 0, 0), 2);
  EXPECT_EQ(GetNupPageNumber(&grid, 4, 0, 1), 1);

  // The arrow's corners (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) follow the
  // numbering: order 2 runs down, up to the right and down again.
  const int arrows[5][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2, 1, 3}, {1, 0, 3, 2}, {1, 3, 0, 2}};
  // The loop goes one past the last order: 5 has no row in the table and must give the corners of
  // order 0.
  for (int order = 0; order <= 5; ++order) {
    int cells[4];
    GetNupArrowCorners(order, cells);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cells[i], arrows[order <= 4 ? order : 0][i]) << order;
  }
}

class LayoutUpdateTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    // The module belongs to the base fixture, so it is handed over after the base SetUp and
    // withdrawn before the base TearDown.
    SetSettingsModule(module_);
  }
  void TearDown() override {
    SetSettingsModule(nullptr);
    InterfaceFixture::TearDown();
  }
  // Builds a fresh context with the model's default devmode. A second call destroys the previous
  // context, so pointers and references taken from it are dead; the tests take ctx, dm and priv
  // anew after each Open. For a model that is not found it returns before Current and Private are
  // set.
  SheetContext* Open(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    ctx_ = std::make_unique<SheetContext>();
    const PrinterInfo* info = FindPrinterInfo(W(model));
    EXPECT_NE(info, nullptr);
    if (!info) return ctx_.get();
    ctx_->Info = *info;
    EXPECT_EQ(BuildDefaultDevmode(&ctx_->Working, &ctx_->Info, W(model), W(model)), 1);
    // Current and Private point into the context's own Working devmode, so the context must stay
    // where it is. That is why it lives on the heap, and why a test can change dm and priv and see
    // the change in the next Map call.
    ctx_->Current = &ctx_->Working;
    ctx_->Private = &ctx_->Working.priv;
    ctx_->DialogModule = reinterpret_cast<HMODULE>(0x5000);
    return ctx_.get();
  }
  // Runs the mapping without a window and keys the result by message. Tests look messages up with
  // operator[], which gives a zero pair for one that is absent, so the checks on the count and on
  // the map size are what keep an absent setter from passing as a zero.
  std::map<UINT, std::pair<WPARAM, LPARAM>> Map() {
    LayoutPreviewMessage out[LAYOUT_PREVIEW_MESSAGES];
    const int n = MapLayoutPreview(ctx_.get(), out);
    EXPECT_EQ(n, LAYOUT_PREVIEW_MESSAGES);
    std::map<UINT, std::pair<WPARAM, LPARAM>> m;
    for (int i = 0; i < n; ++i) m[out[i].Message] = {out[i].wParam, out[i].lParam};
    // A repeated message would overwrite its earlier entry and make the map smaller than n.
    EXPECT_EQ(m.size(), size_t(n)) << "each setter once";
    return m;
  }
  // Going through SHORT keeps the sign, so a negative word is not read as a large positive number.
  static std::pair<int, int> Words(LPARAM l) { return {SHORT(LOWORD(l)), SHORT(HIWORD(l))}; }

  std::unique_ptr<SheetContext> ctx_;
};

TEST_F(LayoutUpdateTest, SizesAndGridsAreExchangedForLandscape) {
  for (const char16_t* model : {ui_test::kColorModel, ui_test::kMonoModel}) {
    // The trace narrows the first 16 characters of the model name, so each name must be at least
    // that long.
    SCOPED_TRACE(std::string(model, model + 16));
    SheetContext* ctx = Open(model);
    DEVMODEW& dm = ctx->Current->dm;
    DriverPrivate& priv = *ctx->Private;
    const UserSizeLimits limits = GetUserSizeLimits(&ctx->Info);
    ASSERT_GT(limits.MaxLength, 0);
    dm.dmPaperSize = 9;  // A4: 2480 by 3508 dots at 300 dpi
    dm.dmPaperWidth = 2100;
    dm.dmPaperLength = 2970;
    // NupGridA and NupGridB are rows and columns, while the message packs columns in the high
    // byte: 2 rows and 3 columns give 0x0302 upright and, exchanged, 0x0203 in landscape.
    priv.NupGridA = 2;  // rows
    priv.NupGridB = 3;  // columns
    // The low word holds the order for portrait and the high word the one for landscape, each as a
    // bit: 1 means order 1, 4 order 3 and 8 order 4. With 4 in both words the order is 3 either
    // way.
    priv.NupOrder = 0x00040004;
    priv.LayoutMode = 0;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    auto m = Map();
    EXPECT_EQ(Words(m[LPCM_SETSIZELIMITS].second), std::make_pair(int(limits.MaxWidth), int(limits.MaxLength)));
    // The paper size is worked out from dots and cut to whole tenths of a millimetre: 2480 * 254 /
    // 300 = 2099.7 gives 2099, and 3508 * 254 / 300 = 2970.1 gives 2970. The output size below is
    // 2100 because it comes from the devmode fields.
    EXPECT_EQ(Words(m[LPCM_SETPAPERSIZE].second), std::make_pair(2099, 2970));
    EXPECT_EQ(Words(m[LPCM_SETOUTPUTSIZE].second), std::make_pair(2100, 2970));
    EXPECT_EQ(Words(m[LPCM_SETORIENTATION].second).first, 1);
    EXPECT_EQ(m[LPCM_SETNUP].second, MAKELPARAM(0x0302, 3));
    EXPECT_EQ(m[LPCM_SETBORDER].second, 1);
    EXPECT_EQ(m[LPCM_SETRESMODULE].first, WPARAM(0x5000));

    dm.dmOrientation = DMORIENT_LANDSCAPE;
    m = Map();
    EXPECT_EQ(Words(m[LPCM_SETSIZELIMITS].second), std::make_pair(int(limits.MaxLength), int(limits.MaxWidth)));
    EXPECT_EQ(Words(m[LPCM_SETPAPERSIZE].second), std::make_pair(2970, 2099));
    EXPECT_EQ(Words(m[LPCM_SETOUTPUTSIZE].second), std::make_pair(2970, 2100));
    EXPECT_EQ(m[LPCM_SETNUP].second, MAKELPARAM(0x0203, 3));
    priv.NupOrder = 0x00080001;
    EXPECT_EQ(HIWORD(Map()[LPCM_SETNUP].second), 4);
    priv.NupPages = 2;
    // With two pages per sheet the same landscape word gives order 2 instead of 4, so the page
    // count takes part in the choice.
    EXPECT_EQ(HIWORD(Map()[LPCM_SETNUP].second), 2);
    priv.NupPages = 4;
    priv.NupOrder = 0x00000001;  // no landscape order bit
    EXPECT_EQ(HIWORD(Map()[LPCM_SETNUP].second), 0);
    dm.dmOrientation = DMORIENT_PORTRAIT;
    EXPECT_EQ(HIWORD(Map()[LPCM_SETNUP].second), 1);

    // Custom sizes come from the devmode; a paper the model does not list gives nothing.
    dm.dmPaperSize = 256;
    dm.dmPaperWidth = 1234;
    dm.dmPaperLength = 2345;
    EXPECT_EQ(Words(Map()[LPCM_SETPAPERSIZE].second), std::make_pair(1234, 2345));
    dm.dmPaperSize = 999;
    EXPECT_EQ(Map()[LPCM_SETPAPERSIZE].second, 0);

    // Printing on an output paper: its size in the document paper's order of size.
    dm.dmPaperSize = 9;
    dm.dmPaperWidth = 2100;
    dm.dmPaperLength = 2970;
    priv.OutputPaperFlags = 1;
    // The output paper is stored lying, 4200 by 2970, but the document paper is taller than wide,
    // so the sides are exchanged to 2970 by 4200. Landscape then turns both round again.
    priv.OutputCustomWidth = 4200;
    priv.OutputCustomLength = 2970;
    EXPECT_EQ(Words(Map()[LPCM_SETOUTPUTSIZE].second), std::make_pair(2970, 4200));
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    EXPECT_EQ(Words(Map()[LPCM_SETOUTPUTSIZE].second), std::make_pair(4200, 2970));
    priv.OutputPaperFlags = 0;
  }
}

TEST_F(LayoutUpdateTest, FinishingAndBindingTurnWithTheSheet) {
  for (const char16_t* model : {ui_test::kColorModel, ui_test::kMonoModel}) {
    SCOPED_TRACE(std::string(model, model + 16));
    SheetContext* ctx = Open(model);
    DEVMODEW& dm = ctx->Current->dm;
    DriverPrivate& priv = *ctx->Private;
    priv.LayoutMode = 0;
    // Sheet kinds: upright (portrait, square grid), upright turned by 842, lying with 588 = 1,
    // lying otherwise (portrait with a grid that is not square lies too).
    const struct {
      short orientation;
      LONG rows, columns;
      // On an upright sheet portraitDirect = 1 is a half turn, taking edge 1 to 3. A lying sheet
      // makes a quarter turn, to 2 with landscapeRotate = 1 and to 4 without it. The last case is
      // landscape with a grid that is not square, so it is upright and follows portraitDirect.
      SHORT portraitDirect, landscapeRotate;
      BOOL upright;
      int staple;       // where corner 1 shows
      int leftBinding;  // where edge 1 (code 17) shows
    } sheets[] = {
        {DMORIENT_PORTRAIT, 2, 2, 0, 0, TRUE, 1, 1},  {DMORIENT_PORTRAIT, 2, 2, 1, 0, TRUE, 3, 3},
        {DMORIENT_LANDSCAPE, 1, 1, 0, 1, FALSE, 2, 2}, {DMORIENT_LANDSCAPE, 1, 1, 0, 0, FALSE, 4, 4},
        {DMORIENT_PORTRAIT, 1, 2, 0, 1, FALSE, 2, 2},  {DMORIENT_LANDSCAPE, 1, 2, 1, 0, TRUE, 3, 3},
    };
    for (const auto& s : sheets) {
      dm.dmOrientation = s.orientation;
      priv.NupGridA = s.rows;
      priv.NupGridB = s.columns;
      priv.PortraitDirect = s.portraitDirect;
      priv.LandscapeRotate = s.landscapeRotate;
      EXPECT_EQ(IsSheetPortrait(ctx), s.upright) << s.orientation << " " << s.rows << "x" << s.columns;
      // Bit 0 alone asks for the staple, so the punch word in wParam stays 0.
      priv.FinisherOptions = 1;
      auto m = Map();
      EXPECT_EQ(m[LPCM_SETFINISHING].first, 0u);
      EXPECT_EQ(LOWORD(m[LPCM_SETFINISHING].second), s.staple);
      priv.BindAreaNup = 17;
      priv.BindWidthNup = 150;
      m = Map();
      EXPECT_EQ(m[LPCM_SETBINDING].first, WPARAM(s.leftBinding));
      EXPECT_EQ(LOWORD(m[LPCM_SETBINDING].second), 150);
      // Punch: kind times the turned edge; bits 16-19 two holes, 20-23 three, 24-27 four.
      priv.FinisherOptions = 0x00010000;
      EXPECT_EQ(Map()[LPCM_SETFINISHING].first, WPARAM(s.leftBinding));
      // Punch and staple together: bit 24 is edge 1 of the four-hole nibble. The message keeps one
      // nibble per kind, with factors 1, 16 and 256, so an edge turned to 3 arrives as 0x300 while
      // the staple still travels in lParam.
      priv.FinisherOptions = 0x01000001;
      m = Map();
      EXPECT_EQ(m[LPCM_SETFINISHING].first, WPARAM(256 * s.leftBinding));
      EXPECT_EQ(LOWORD(m[LPCM_SETFINISHING].second), s.staple);
    }
    // An upright sheet with no half turn leaves edges as they are, so the tables below show the
    // plain decoding of each word.
    dm.dmOrientation = DMORIENT_PORTRAIT;
    priv.NupGridA = priv.NupGridB = 1;
    priv.PortraitDirect = 0;
    // The nibble's value is the edge times its kind's factor: 0x00200000 is edge 2 of three holes,
    // 2 * 16 = 32. A nibble of 4 gives no punch, and in 0x0000FFFE the low bits other than bit 0
    // give no staple either.
    const struct {
      DWORD word;
      WPARAM punch;
      int staple;
    } words[] = {{0, 0, 0},          {0x00200000, 32, 0}, {0x00020000, 2, 0},  {0x04000000, 0, 0},
                 {0x00400001, 0, 1}, {0x0000FFFE, 0, 0},  {0x00100000, 16, 0}, {0x02000000, 512, 0}};
    for (const auto& w : words) {
      priv.FinisherOptions = w.word;
      auto m = Map();
      EXPECT_EQ(m[LPCM_SETFINISHING].first, w.punch) << std::hex << w.word;
      EXPECT_EQ(LOWORD(m[LPCM_SETFINISHING].second), w.staple) << std::hex << w.word;
    }
    // Binding codes other than 17-20 are none; the booklet's binding is a switch of its own.
    const struct {
      SHORT code;
      WPARAM edge;
    } codes[] = {{18, 2}, {19, 3}, {20, 4}, {16, 0}, {21, 0}, {0x20 | 18, 2}};
    for (const auto& c : codes) {
      priv.BindAreaNup = c.code;
      EXPECT_EQ(Map()[LPCM_SETBINDING].first, c.edge) << c.code;
    }
    priv.LayoutMode = 1;
    // In booklet mode bit 0x10 switches the binding on at edge 1, and the width comes from the
    // booklet's own field: 80 is expected, not the 150 left in BindWidthNup. 0x0F lacks that bit,
    // so it means no binding.
    priv.BindAreaBooklet = 0x10;
    priv.BindWidthBooklet = 80;
    auto m = Map();
    EXPECT_EQ(m[LPCM_SETBINDING].first, 1u);
    EXPECT_EQ(LOWORD(m[LPCM_SETBINDING].second), 80);
    EXPECT_EQ(m[LPCM_SETLAYOUTMODE].first, 1u);
    priv.BindAreaBooklet = 0x0F;
    EXPECT_EQ(Map()[LPCM_SETBINDING].first, 0u);
  }
}

TEST_F(LayoutUpdateTest, PostersDuplexAndSwitches) {
  for (const char16_t* model : {ui_test::kColorModel, ui_test::kMonoModel}) {
    SCOPED_TRACE(std::string(model, model + 16));
    SheetContext* ctx = Open(model);
    DEVMODEW& dm = ctx->Current->dm;
    DriverPrivate& priv = *ctx->Private;
    // Selection -1 takes the custom columns and rows, 3 by 4, set in the loop. Other selections
    // use a fixed grid, where two tiles stand one above the other in portrait and side by side in
    // landscape; 0 gives the same grid as 2.
    const struct {
      LONG selection;
      short orientation;
      int columns, rows;
    } posters[] = {{-1, 1, 3, 4}, {4, 1, 2, 2}, {9, 2, 3, 3}, {2, 1, 1, 2}, {2, 2, 2, 1}, {0, 2, 2, 1}};
    for (const auto& p : posters) {
      priv.PosterPages = p.selection;
      priv.PosterColumns = 3;
      priv.PosterRows = 4;
      dm.dmOrientation = p.orientation;
      auto m = Map();
      // The selection travels sign-extended, so -1 fills the whole WPARAM.
      EXPECT_EQ(m[LPCM_SETPOSTER].first, WPARAM(p.selection));
      EXPECT_EQ(Words(m[LPCM_SETPOSTER].second), std::make_pair(p.columns, p.rows)) << p.selection;
    }
    // The preview's duplex value is the devmode's less one; a value outside the three known ones,
    // such as 7, counts as single-sided.
    for (const auto& [duplex, shown] : {std::pair{DMDUP_SIMPLEX, 0}, {DMDUP_VERTICAL, 1}, {DMDUP_HORIZONTAL, 2}, {7, 0}}) {
      dm.dmDuplex = short(duplex);
      EXPECT_EQ(Map()[LPCM_SETDUPLEX].first, WPARAM(shown));
    }
    // Bit 0x4 is the marks and 0x8 the overlap. The overlap width is sent even while the overlap
    // is off.
    priv.PosterFlags = 0x4;
    priv.OverlapWidth = 120;
    priv.BookletFlags = 0x22;
    priv.BookletSignature = -1;
    priv.ColorOn = 1;
    auto m = Map();
    EXPECT_EQ(m[LPCM_SETPOSTERMARKS].first, 1u);
    EXPECT_EQ(m[LPCM_SETPOSTEROVERLAP].first, 0u);
    EXPECT_EQ(m[LPCM_SETOVERLAPWIDTH].first, 120u);
    EXPECT_EQ(m[LPCM_SETBOOKLETDIRECTION].first, 1u);
    EXPECT_EQ(m[LPCM_SETBOOKLETSTYLE].first, 1u);
    EXPECT_EQ(m[LPCM_SETBOOKLETSIGNATURE].second, -1);
    EXPECT_EQ(m[LPCM_SETCOLOR].first, 1u);
    EXPECT_EQ(m[LPCM_SETTILEORIENTATION].first, 2u);  // not computed, tile bit clear
    priv.PosterFlags = 0x8 | 0x2;
    m = Map();
    EXPECT_EQ(m[LPCM_SETPOSTERMARKS].first, 0u);
    EXPECT_EQ(m[LPCM_SETPOSTEROVERLAP].first, 1u);
    EXPECT_EQ(m[LPCM_SETTILEORIENTATION].first, 1u);
  }
}

TEST_F(LayoutUpdateTest, ThePageGetsTheSettersAndItsTileRadiosFollowTheModel) {
  SheetContext* ctx = Open(ui_test::kColorModel);
  // The class must be registered before the preview control can be created by name.
  ASSERT_TRUE(RegisterPreviewClasses(nullptr, nullptr));
  HWND page = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(page, nullptr);
  HWND preview = CreateWindowExW(0, u"ZORLAYOUTPREVIEW_CTL", u"", WS_CHILD | WS_VISIBLE, 10, 10, 120, 90, page,
                                 reinterpret_cast<HMENU>(INT_PTR(IDC_LAYOUT_PREVIEW)), nullptr, nullptr);
  for (int id : {IDC_TILE_PORTRAIT, IDC_TILE_LANDSCAPE})
    CreateWindowExW(0, u"BUTTON", u"", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, 150, id == IDC_TILE_PORTRAIT ? 10 : 40,
                    80, 20, page, reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  ASSERT_NE(preview, nullptr);
  DriverPrivate& priv = *ctx->Private;
  ctx->Current->dm.dmPaperSize = 9;
  ctx->Current->dm.dmOrientation = DMORIENT_PORTRAIT;
  // Computed orientation: one column of three rows fits lying tiles better.
  priv.PosterFlags = 0x1 | 0x2;
  priv.PosterColumns = 1;
  priv.PosterRows = 3;
  priv.NupGridA = 2;
  priv.NupGridB = 3;
  UpdateLayoutPreview(page, ctx);
  EXPECT_EQ(priv.PosterFlags, 0x1u);
  EXPECT_EQ(IsDlgButtonChecked(page, IDC_TILE_LANDSCAPE), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(page, IDC_TILE_PORTRAIT), UINT(BST_UNCHECKED));
  // The control keeps its state in a global memory block whose handle is at offset 0 of the
  // window's extra bytes. No messages are pumped before it is read, so the setters must have
  // arrived by the time UpdateLayoutPreview returns.
  auto* s = static_cast<LayoutPreviewState*>(GlobalLock(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(preview, 0))));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Nup, 0x0302);
  EXPECT_EQ(s->TileOrientation, 2);
  EXPECT_EQ(s->PaperWidth, 2099);
  EXPECT_EQ(s->LimitLength, GetUserSizeLimits(&ctx->Info).MaxLength);
  EXPECT_EQ(s->PictureModule, ctx->DialogModule);
  GlobalUnlock(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(preview, 0)));
  // Three columns of one row: upright tiles.
  priv.PosterColumns = 3;
  priv.PosterRows = 1;
  UpdateLayoutPreview(page, ctx);
  EXPECT_EQ(priv.PosterFlags, 0x3u);
  EXPECT_EQ(IsDlgButtonChecked(page, IDC_TILE_PORTRAIT), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(page, IDC_TILE_LANDSCAPE), UINT(BST_UNCHECKED));
  // A page without the preview only keeps its radios.
  DestroyWindow(preview);
  UpdateLayoutPreview(page, ctx);
  // Nothing is compared after these last two calls: they only have to return with no preview, and
  // with no page at all.
  UpdateLayoutPreview(nullptr, ctx);
  DestroyWindow(page);
}

// The interface DLL's export registered as a class of its own draws what the library's class
// draws.
TEST_F(LayoutUpdateTest, TheExportedProcedureDrawsTheSame) {
  auto proc = ui_test::Proc<WNDPROC>(module_, "LayoutPreviewProc");
  ASSERT_NE(proc, nullptr);
  ASSERT_TRUE(RegisterPreviewClasses(nullptr, nullptr));
  WNDCLASSW cls = {};
  cls.lpfnWndProc = proc;
  // Eight bytes hold one 64-bit handle, the slot at offset 0 where the control keeps its state
  // block.
  cls.cbWndExtra = 8;
  // The face colour has to match the library class's background, or the bare areas of the two
  // controls would differ.
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = u"ExportedLayoutPreview";
  ASSERT_TRUE(RegisterClassW(&cls));
  // Loaded as a data file, the module only supplies its page pictures as resources; none of its
  // code runs.
  HMODULE dialogs = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVRENU.DLL", nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dialogs, nullptr);
  HWND parent = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 440, 180, nullptr, nullptr, nullptr, nullptr);
  HWND controls[2];
  const LPCWSTR classes[2] = {u"ZORLAYOUTPREVIEW_CTL", u"ExportedLayoutPreview"};
  // Both controls get the same size, the same settings and the same order of messages, so only the
  // window procedure can make them differ. They are 215 pixels apart and 200 wide, so neither
  // covers the other.
  for (int i = 0; i < 2; ++i) {
    controls[i] = CreateWindowExW(0, classes[i], u"", WS_CHILD | WS_VISIBLE, 10 + 215 * i, 10, 200, 150, parent,
                                  reinterpret_cast<HMENU>(INT_PTR(30 + i)), nullptr, nullptr);
    ASSERT_NE(controls[i], nullptr);
    HWND c = controls[i];
    SendMessageW(c, LPCM_SETSIZELIMITS, 0, MAKELPARAM(2970, 4200));
    SendMessageW(c, LPCM_SETORIENTATION, 0, 1);
    SendMessageW(c, LPCM_SETOUTPUTSIZE, 0, MAKELPARAM(2100, 2970));
    SendMessageW(c, LPCM_SETNUP, 0, MAKELPARAM(0x0202, 2));
    SendMessageW(c, LPCM_SETDUPLEX, 1, 0);
    SendMessageW(c, LPCM_SETBINDING, 1, MAKELPARAM(150, 0));
    SendMessageW(c, LPCM_SETFINISHING, 0x10, MAKELPARAM(1, 0));
    SendMessageW(c, LPCM_SETRESMODULE, reinterpret_cast<WPARAM>(dialogs), 0);
    SendMessageW(c, LPCM_SETCOLOR, 1, 0);
    // The setters only store their values, so the redraw request comes last.
    SendMessageW(c, LPCM_REDRAW, 1, 0);
  }
  ZrkvUserPaintWindow(parent);
  HDC screen = GetDC(nullptr);
  int differing = 0, inked = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      POINT a = {x, y}, b = {x, y};
      ClientToScreen(controls[0], &a);
      ClientToScreen(controls[1], &b);
      const COLORREF pa = GetPixel(screen, a.x, a.y);
      differing += pa != GetPixel(screen, b.x, b.y);
      // Two blank controls would also match pixel for pixel, so white pixels are counted to show
      // that a sheet was drawn.
      inked += pa == RGB(255, 255, 255);
    }
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(inked, 100);  // the sheet is there
  // Destroying the parent takes both controls with it. That has to come first: a class cannot be
  // unregistered while a window of it exists, and the controls hold the handle of the picture
  // module.
  DestroyWindow(parent);
  UnregisterClassW(u"ExportedLayoutPreview", nullptr);
  FreeLibrary(dialogs);
}

}  // namespace
