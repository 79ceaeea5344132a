// The paper page's lists over the shipped models and small fixtures: which papers, sources,
// media, layouts, duplex modes, binding edges and finishing entries a model and a devmode give,
// and what each list selects. Texts come from a string module whose every text is its number.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "default_devmode.h"
#include "interface_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "resource_modules.h"
#include "setup_lists.h"
#include "setup_page.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorModel;
using ui_test::kDriverDir;
using ui_test::kMonoModel;
using ui_test::ReadHostFile;
using ui_test::W;

// Has to name the same folder as kDriverDir: SetUp writes the text module through kDriverDir and
// loads it through this path.
constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
// The colour model where A5 reaches no finisher bin (face-up stacker only) and with twenty media
// rows, one of them the media of index 16.
constexpr const char16_t* kFixtureModel = u"Zordata NV C3520 Fixture";
// The twenty numbers of MediaType give the MediaCount of 20 that the media test asserts before it
// relies on the list's length.
constexpr const char* kFixtureCustomFile =
    "[PRINTERINFO]\r\n"
    "MediaType=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,0,1,2,3,4\r\n"
    "[PaperSourceType]\r\n"
    "2=TRAY.12345AM_D_ + STK.U_ + FIN.__ + EJS__L____\r\n";

// One combo row as the tests compare it: the text shown and the item data behind it.
struct Entry {
  std::u16string text;
  LPARAM data;
  bool operator==(const Entry&) const = default;
};

// Runs the list functions against real combo boxes on a bare dialog window. A test gets a context
// from Context(), changes its devmode or Info, calls a Fill function and reads the outcome back
// with Entries(), Data() and Selected(). The page is shared by the contexts of one test, so a
// later fill is expected to replace the rows of the one before.
class SetupListsTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
    // The fixture model is added behind the shipped locator text, so the shipped models are still
    // found. It names its own CustomFile, which is written next, before any model is loaded.
    locator += "\r\n[Zordata NV C3520 Fixture]\r\nDefaultFile=ZRKVC352.INI\r\nCustomFile=ZRKVFIXC.INI\r\n";
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV.DAT"}), locator);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVFIXC.INI"}), kFixtureCustomFile);
    SetSettingsModule(module_);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVTNUM.DLL"}), ReadHostFile(ZRKV_TEST_NUMBERED_TEXTS));
    // Loading as a data file maps the resources without running code of the module, which is
    // enough for a source of strings.
    numbered_ = LoadLibraryExW((std::u16string(kDriverPath) + u"ZRKVTNUM.DLL").c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(numbered_, nullptr);
    // The window class is the system's dialog class. Each combo gets its control ID through the
    // menu argument, which for a child window is how GetDlgItem later finds it.
    page_ = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 420, 380, nullptr, nullptr, nullptr, nullptr);
    for (int id : {IDC_SETUP_PAPER_SIZE, IDC_SETUP_SOURCE, IDC_SETUP_MEDIA, IDC_SETUP_LAYOUT, IDC_SETUP_DUPLEX,
                   IDC_SETUP_OUTPUT_SIZE, IDC_SETUP_COVER_SOURCE, IDC_SETUP_COVER_MEDIA, IDC_SETUP_BINDING,
                   IDC_SETUP_FINISHING})
      CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 100, page_,
                      reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  }
  // Destroying the page takes its combos along. SetUserPaperTable hands back the block it held,
  // which is then the caller's to free; the base class is torn down last, as it was set up first.
  void TearDown() override {
    DestroyWindow(page_);
    if (HGLOBAL old = SetUserPaperTable(nullptr)) GlobalFree(old);
    SetSettingsModule(nullptr);
    if (numbered_) FreeLibrary(numbered_);
    InterfaceFixture::TearDown();
  }

  // Loads the model, copies its printer info into a new context and builds a default devmode
  // there. Current and Private are then pointed into that context's Working, so the context has to
  // outlive their use. For an unknown model it records a failure and returns before the devmode is
  // built.
  std::unique_ptr<SheetContext> Context(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    auto ctx = std::make_unique<SheetContext>();
    const PrinterInfo* info = FindPrinterInfo(W(model));
    EXPECT_NE(info, nullptr);
    if (!info) return ctx;
    // This is a copy, so a test can change a field such as wFinisherType without altering the
    // loaded model data.
    ctx->Info = *info;
    EXPECT_EQ(BuildDefaultDevmode(&ctx->Working, &ctx->Info, W(model), W(model)), 1);
    ctx->Current = &ctx->Working;
    ctx->Private = &ctx->Working.priv;
    ctx->StringModule = numbered_;
    return ctx;
  }

  std::vector<Entry> Entries(int id) {
    HWND combo = GetDlgItem(page_, id);
    std::vector<Entry> out;
    const int count = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      // CB_GETLBTEXT is given no buffer size, so a row's text has to stay under 300 characters
      // with its null.
      WCHAR text[300] = {};
      SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
      out.push_back({text, SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0)});
    }
    return out;
  }
  std::vector<LPARAM> Data(int id) {
    std::vector<LPARAM> out;
    for (const Entry& e : Entries(id)) out.push_back(e.data);
    return out;
  }
  // CB_GETCURSEL gives -1 when nothing is selected; callers that use the result as an index count
  // on a selection being there.
  int Selected(int id) { return int(SendDlgItemMessageW(page_, id, CB_GETCURSEL, 0, 0)); }

  // Two user papers: A4-sized (inside the colour model's limits) and one wider than any tray.
  static void InstallUserPapers() {
    const UserPaperRow rows[2] = {{300, u"Inside", 2100, 2970, 0, 0}, {301, u"Too wide", 4000, 4000, 0, 0}};
    // GHND memory is movable, so it is locked for the copy and unlocked before it is handed over.
    // The rows follow the header without a gap. Ownership passes to the table, and the block it
    // replaces is freed here.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(UserPaperHeader) + sizeof rows);
    auto* bytes = static_cast<BYTE*>(GlobalLock(block));
    const UserPaperHeader header = {301, 2, 1};
    memcpy(bytes, &header, sizeof header);
    memcpy(bytes + sizeof header, rows, sizeof rows);
    GlobalUnlock(block);
    if (HGLOBAL old = SetUserPaperTable(block)) GlobalFree(old);
  }

  HMODULE numbered_ = nullptr;
  HWND page_ = nullptr;
};

TEST_F(SetupListsTest, PaperListLeavesOutTheEnvelopeSizeMarksTemplatesAndFiltersUserPapers) {
  InstallUserPapers();
  auto ctx = Context(kColorModel);
  // Selecting the user paper that fits lets one run check the filter, the order of the rows and
  // the selection, since ID 300 is expected in the last row.
  ctx->Current->dm.dmPaperSize = 300;
  const int at = FillPaperSizeList(page_, ctx.get());
  const auto entries = Entries(IDC_SETUP_PAPER_SIZE);
  std::vector<LPARAM> ids;
  for (const Entry& e : entries) {
    ids.push_back(e.data);
    const bool isTemplate = e.data == PAPER_ID_CUSTOM || e.data == PAPER_ID_CUSTOM_263;
    // The length test comes first because size() - 3 is unsigned and would wrap for a shorter
    // text, making substr throw.
    const bool dots = e.text.size() > 3 && e.text.substr(e.text.size() - 3) == u"...";
    EXPECT_EQ(dots, isTemplate) << e.data;
  }
  EXPECT_EQ(std::count(ids.begin(), ids.end(), PAPER_ID_CUSTOM_264), 0) << "the envelope size is not offered";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), PAPER_ID_CUSTOM), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 300), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 301), 0) << "a user paper outside the limits is left out";
  EXPECT_EQ(ids.back(), 300) << "user papers follow the model's papers";
  EXPECT_EQ(entries.back().text.substr(0, 6), u"Inside");
  EXPECT_EQ(at, int(entries.size()) - 1);
  EXPECT_EQ(Selected(IDC_SETUP_PAPER_SIZE), at);
  EXPECT_EQ(ctx->Current->dm.dmPaperSize, 300);
}

TEST_F(SetupListsTest, UnusablePaperBecomesTheDefaultPaper) {
  struct Case {
    const char16_t* model;
    SHORT paper;
    bool finisher;
    bool replaced;
  } cases[] = {
      {kColorModel, 11, false, false},   // A5 is listed
      {kFixtureModel, 11, false, false},  // A5 without the finisher
      {kFixtureModel, 11, true, true},    // no finisher bin takes A5
      {kFixtureModel, 9, true, false},    // A4 reaches the face-down bin
      {kColorModel, 264, false, false},  // listed though never offered
      {kColorModel, 999, false, true},   // not a paper of the model
      {kColorModel, 280, false, true},   // a user-paper ID the table does not hold
  };
  for (const Case& c : cases) {
    auto ctx = Context(c.model);
    // An installed finisher narrows the papers to those a finisher bin takes. The same A5 on the
    // same fixture model is therefore kept without this bit and replaced with it.
    if (c.finisher) ctx->Info.wFinisherType |= FINISHER_INSTALLED;
    DEVMODEW& dm = ctx->Current->dm;
    const SHORT defaultPaper = dm.dmPaperSize;
    dm.dmPaperSize = c.paper;
    // 1234 marks a width the user left behind. When the paper is replaced, the width is rewritten
    // and both size bits are cleared from dmFields; when the paper is kept, the bits stay set.
    dm.dmPaperWidth = 1234;
    dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
    FillPaperSizeList(page_, ctx.get());
    EXPECT_EQ(dm.dmPaperSize, c.replaced ? defaultPaper : c.paper) << c.paper;
    EXPECT_EQ((dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) == 0, c.replaced) << c.paper;
    if (c.replaced) {
      EXPECT_NE(dm.dmPaperWidth, 1234);
    }
    const auto ids = Data(IDC_SETUP_PAPER_SIZE);
    // 11 is A5. It is listed in the cases without a finisher and missing in those with one,
    // whatever paper the devmode asks for.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 11), c.finisher ? 0 : 1) << c.paper;
  }
}

// A paper table cut short or garbled in the model's default paper: the list offers no paper
// without a size, and an unusable paper becomes the first listed one, not the lost default.
TEST_F(SetupListsTest, ADamagedPaperTableOffersOnlyPapersWithASize) {
  // The value is copied out within the statement, since the context is a temporary that is gone at
  // its end.
  const SHORT modelDefault = Context(kColorModel)->Working.dm.dmPaperSize;
  const std::string path = zrkv_test::Joined({kDriverDir, "ZRKVPAPR.INI"});
  const std::string table = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKVPAPR.INI"}));
  // A row is looked up by its value, which begins with the paper ID: for ID 9 the search text is
  // "=9,". The sign in front and the comma behind keep 9 from matching 19 or 90.
  size_t defaultRow = table.find("=" + std::to_string(modelDefault) + ",");
  ASSERT_NE(defaultRow, std::string::npos);
  defaultRow = table.rfind('\n', defaultRow) + 1;
  const size_t nextRow = table.find('\n', defaultRow) + 1;
  // Reads the ID at the start of the next row's value; stol stops at the comma behind it.
  const LPARAM cutPaper = std::stol(table.substr(table.find('=', nextRow) + 1));

  // Cut after the width of the row behind the default paper's: that paper has no length.
  root_.WriteFile(path, table.substr(0, table.rfind(',', table.find('\n', nextRow))));
  auto ctx = Context(kColorModel);
  FillPaperSizeList(page_, ctx.get());
  std::vector<LPARAM> ids = Data(IDC_SETUP_PAPER_SIZE);
  EXPECT_FALSE(ids.empty());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), cutPaper), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
  EXPECT_EQ(ctx->Current->dm.dmPaperSize, modelDefault);

  // The default paper's row garbled: a paper the model lacks becomes the first paper listed.
  std::string garbled = table;
  const size_t valueAt = table.find('=', defaultRow) + 1;
  // The replaced span runs up to the next row and so includes the line end, which is why the new
  // text brings its own. The other rows stay readable.
  garbled.replace(valueAt, nextRow - valueAt, "garbage\r\n");
  root_.WriteFile(path, garbled);
  ctx = Context(kColorModel);
  // 9999 forces a repair while the default paper's row is unusable, so the result has to be
  // another paper that is in the list and has a size.
  ctx->Current->dm.dmPaperSize = 9999;
  FillPaperSizeList(page_, ctx.get());
  ids = Data(IDC_SETUP_PAPER_SIZE);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
  EXPECT_NE(ctx->Current->dm.dmPaperSize, modelDefault);
  EXPECT_NE(std::count(ids.begin(), ids.end(), ctx->Current->dm.dmPaperSize), 0);
  EXPECT_TRUE(ctx->Current->dm.dmPaperWidth > 0 && ctx->Current->dm.dmPaperLength > 0);

  // Puts the whole table back and loads the model again, so the damaged data is not what stays
  // loaded after the test.
  root_.WriteFile(path, table);
  LoadModelData(W(kColorModel), nullptr, TRUE);
}

TEST_F(SetupListsTest, OutputSizesNameThePaperAndKeepToDuplexablePapersInBooklet) {
  auto ctx = Context(kColorModel);
  ctx->Current->dm.dmPaperSize = 9;
  // Paper 9 is A4 and output paper 11 is A5, so the selected row has to carry the output paper's
  // ID and not the paper's.
  ctx->Private->OutputPaper = 11;
  FillOutputSizeList(page_, ctx.get());
  auto entries = Entries(IDC_SETUP_OUTPUT_SIZE);
  ASSERT_FALSE(entries.empty());
  for (const Entry& e : entries) {
    EXPECT_NE(e.text.find(u" -> "), std::u16string::npos);
    EXPECT_NE(e.data, PAPER_ID_CUSTOM);
    EXPECT_NE(e.data, PAPER_ID_CUSTOM_263);
    EXPECT_NE(e.data, PAPER_ID_CUSTOM_264);
  }
  EXPECT_EQ(entries[Selected(IDC_SETUP_OUTPUT_SIZE)].data, 11);
  // A paper that is not an output size falls back to the default paper.
  ctx->Private->OutputPaper = PAPER_ID_CUSTOM_264;
  FillOutputSizeList(page_, ctx.get());
  // The default paper is stored as a row number in Info.Paper.Order, so it has to be turned into
  // an ID before the two can be compared.
  EXPECT_EQ(ctx->Private->OutputPaper, GetPaperIdByRow(&ctx->Info, ctx->Info.Paper.Order));
  // Booklet: only papers that can be duplexed.
  ctx->Private->LayoutMode = LAYOUT_ENTRY_BOOKLET;
  FillOutputSizeList(page_, ctx.get());
  for (LPARAM id : Data(IDC_SETUP_OUTPUT_SIZE))
    EXPECT_TRUE(GetPaperSourceMask(&ctx->Info, FindPaperRow(&ctx->Info, SHORT(id))) & PAPER_MASK_DUPLEX) << id;
}

TEST_F(SetupListsTest, SourceListPutsAutomaticFirstAndHidesTraysNotInstalled) {
  auto ctx = Context(kColorModel);
  // Fills a list and turns its item data back into source IDs. A bin's data is its row, while a
  // paper type's is its row + 256. Types are returned negated, so type row 2, with data 258,
  // becomes -258 and cannot be taken for bin 258.
  auto bins = [&](int kind, int combo) {
    FillPaperSourceList(page_, ctx.get(), kind);
    std::vector<SHORT> out;
    for (LPARAM row : Data(combo)) out.push_back(row >= PAPER_TYPE_ROW_BASE ? SHORT(-row) : GetSourceIdByRow(&ctx->Info, int(row)));
    return out;
  };
  ctx->Private->SourceOption = 0;
  auto none = bins(SOURCE_LIST_MAIN, IDC_SETUP_SOURCE);
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(none[0], DMBIN_AUTO);
  for (SHORT b : {258, 259, 260, 261, 262}) EXPECT_EQ(std::count(none.begin(), none.end(), b), 0) << b;
  // Between the two fills SourceOption goes from 0 to 0x102. Bin 259 is then expected once if bin
  // 1 was listed before, while 261 stays out.
  ctx->Private->SourceOption = 0x100 | 2;
  auto two = bins(SOURCE_LIST_MAIN, IDC_SETUP_SOURCE);
  EXPECT_EQ(std::count(two.begin(), two.end(), 259), std::count(none.begin(), none.end(), 1) ? 1 : 0);
  EXPECT_EQ(std::count(two.begin(), two.end(), 261), 0);
  // Paper-type rows follow with their row + 256 as data.
  const int types = ctx->Info.PaperTypeCount;
  ASSERT_GT(types, 0);
  // Row numbers start at 0, so with three types the last row's data is 256 + 2. Being at the back,
  // it also shows that the types come after the bins.
  EXPECT_EQ(two.back(), -(PAPER_TYPE_ROW_BASE + types - 1));
  // The cover list has no automatic entry and selects the cover's source.
  ctx->Private->CoverSource = DMBIN_MANUAL;
  auto cover = bins(SOURCE_LIST_COVER, IDC_SETUP_COVER_SOURCE);
  EXPECT_EQ(std::count(cover.begin(), cover.end(), DMBIN_AUTO), 0);
  const int at = Selected(IDC_SETUP_COVER_SOURCE);
  // The selection is compared just when the model offers the manual bin; otherwise there is no
  // such row to select.
  if (std::count(cover.begin(), cover.end(), DMBIN_MANUAL)) {
    EXPECT_EQ(cover[at], DMBIN_MANUAL);
  }
  // SelectPaperSource picks the entry of a bin.
  FillPaperSourceList(page_, ctx.get(), SOURCE_LIST_MAIN);
  // The argument is a bin ID and not a position. The check goes back the long way, from the
  // selected position to the row in its data and on to that row's source ID.
  SelectPaperSource(page_, ctx.get(), 1);
  EXPECT_EQ(GetSourceIdByRow(&ctx->Info, int(Data(IDC_SETUP_SOURCE)[Selected(IDC_SETUP_SOURCE)])), 1);
}

TEST_F(SetupListsTest, MediaListOffersNoIndexAbove15AndHoldsEveryRowOfALongList) {
  auto ctx = Context(kFixtureModel);
  ASSERT_EQ(ctx->Info.MediaCount, 20);
  // Has to run before the list is filled: it sets VisibleMediaRows and VisibleMediaCount, from
  // which the combo's rows are made.
  LoadMediaTypeFilter(ctx.get());
  EXPECT_EQ(ctx->VisibleMediaCount, 19) << "every row but the one of index 16";
  FillMediaTypeList(page_, ctx.get(), FALSE);
  const auto entries = Entries(IDC_SETUP_MEDIA);
  ASSERT_EQ(entries.size(), 19u);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The item data is a position in VisibleMediaRows, not a model row or a media ID, so finding
    // the media takes two lookups, as in the next check. An index has to fit the four bits it gets
    // in MediaNibbles, so 16 cannot be offered.
    EXPECT_EQ(entries[i].data, LPARAM(i));
    EXPECT_LT(GetMediaIdByRow(&ctx->Info, ctx->VisibleMediaRows[i]), MEDIA_INDEX_LIMIT);
  }
  // The rows after the visible ones are untouched: the list stays inside its array.
  EXPECT_EQ(ctx->FontHead.ElementSize, 0u);
}

TEST_F(SetupListsTest, MediaNibbleFollowsThePapersClass) {
  auto ctx = Context(kColorModel);
  LoadMediaTypeFilter(ctx.get());
  // Media index 1 for plain papers, 4 for papers of the envelope class (the envelope size, and
  // the custom size while it is kept as an envelope).
  ctx->Private->MediaNibbles = 0x41;
  struct Case {
    SHORT paper;
    SHORT userKind;
    SHORT media;
  } cases[] = {{9, 0, 1}, {PAPER_ID_CUSTOM_264, 0, 4}, {PAPER_ID_CUSTOM, 0, 1}, {PAPER_ID_CUSTOM, 1, 4}};
  for (const Case& c : cases) {
    ctx->Current->dm.dmPaperSize = c.paper;
    ctx->Private->UserPaperKind = c.userKind;
    EXPECT_EQ(StoredMediaIndex(ctx.get(), FALSE), c.media) << c.paper << "/" << c.userKind;
    const int at = FillMediaTypeList(page_, ctx.get(), FALSE);
    EXPECT_EQ(GetMediaIdByRow(&ctx->Info, ctx->VisibleMediaRows[at]), c.media);
  }
}

TEST_F(SetupListsTest, BookletLayoutNeedsADuplexUnitOrManualDuplex) {
  auto ctx = Context(kMonoModel);
  // Either manual duplex or the duplex unit adds the booklet row, making nine rows of eight. The
  // selection comes from two fields: LayoutMode 1 and 2 select the rows with that data, while
  // NupMode 2 with LayoutMode 0 selects data 4.
  struct Case {
    SHORT manual;
    WORD options;
    LONG layout, nup;
    bool booklet;
    LPARAM selected;
  } cases[] = {
      {0, 0, 0, 0, false, 0}, {1, 0, 0, 0, true, 0}, {0, DEVICE_OPTION_DUPLEX_UNIT, 1, 0, true, 1},
      {0, 0, 0, 2, false, 4}, {0, 0, 2, 0, false, 2},
  };
  for (const Case& c : cases) {
    ctx->Private->ManualDuplex = c.manual;
    ctx->Private->DeviceOption = c.options;
    ctx->Private->LayoutMode = c.layout;
    ctx->Private->NupMode = c.nup;
    FillLayoutList(page_, ctx.get());
    const auto entries = Entries(IDC_SETUP_LAYOUT);
    ASSERT_EQ(entries.size(), c.booklet ? 9u : 8u);
    EXPECT_EQ(entries[0].text, u"<4600>");
    EXPECT_EQ(FindComboData(page_, IDC_SETUP_LAYOUT, LAYOUT_ENTRY_BOOKLET) >= 0, c.booklet);
    EXPECT_EQ(entries[Selected(IDC_SETUP_LAYOUT)].data, c.selected);
  }
}

TEST_F(SetupListsTest, DuplexAndBindingListsFollowTheFinishingAndTheSheetDirection) {
  auto ctx = Context(kColorModel);
  struct Case {
    // Bit 0x10000 takes out duplex mode 3 and 0x20000 takes out mode 2. With both set the list is
    // the same as for 0x10000 alone, and 0x1 changes nothing.
    DWORD finishing;
    std::vector<LPARAM> duplex;
  } duplexCases[] = {{0, {1, 2, 3}}, {0x10000, {1, 2}}, {0x20000, {1, 3}}, {0x30000, {1, 2}}, {0x1, {1, 2, 3}}};
  for (const auto& c : duplexCases) {
    ctx->Private->FinisherOptions = c.finishing;
    // Set again in each round so that nothing a fill may do to the devmode carries over. Mode 3 is
    // short-edge duplex; where the list lacks it, the selection falls back to 1, one-sided.
    ctx->Current->dm.dmDuplex = 3;
    FillDuplexList(page_, ctx.get());
    EXPECT_EQ(Data(IDC_SETUP_DUPLEX), c.duplex) << std::hex << c.finishing;
    const LPARAM shown = Data(IDC_SETUP_DUPLEX)[Selected(IDC_SETUP_DUPLEX)];
    EXPECT_EQ(shown, c.duplex.back() == 3 ? 3 : 1);
  }

  // Entry 0 is none, 1 to 4 are the edges and 5 is the centre. Turning the sheet moves the edge
  // names and not the entries: one way entry 1 reads 5102, the other way 5104, and upside down
  // 5103. The low digit of BindArea is the entry number, so 0x12 means entry 2. That is position 2
  // in the full list, position 1 once entry 1 is dropped, and 0 when entry 2 itself is gone.
  struct BindCase {
    SHORT orientation;
    LONG gridA, gridB;
    SHORT portraitDirect, landscapeRotate;
    SHORT duplex;
    LONG layout;
    DWORD finishing;
    SHORT bindArea;
    std::vector<std::u16string> texts;
    int selected;
  } bindCases[] = {
      // Portrait, single page: the edges as they are.
      {DMORIENT_PORTRAIT, 1, 1, 0, 0, 1, 0, 0, 0x12, {u"<5100>", u"<5101>", u"<5102>", u"<5103>", u"<5104>"}, 2},
      // Landscape, single page (a square grid): turned one way or the other.
      {DMORIENT_LANDSCAPE, 1, 1, 0, 1, 1, 0, 0, 0, {u"<5100>", u"<5102>", u"<5103>", u"<5104>", u"<5101>"}, 0},
      {DMORIENT_LANDSCAPE, 1, 1, 0, 0, 1, 0, 0, 0, {u"<5100>", u"<5104>", u"<5101>", u"<5102>", u"<5103>"}, 0},
      // Two pages on a portrait sheet lie in landscape direction.
      {DMORIENT_PORTRAIT, 1, 2, 0, 1, 1, 0, 0, 0, {u"<5100>", u"<5102>", u"<5103>", u"<5104>", u"<5101>"}, 0},
      // Upside-down portrait.
      {DMORIENT_PORTRAIT, 2, 2, 1, 0, 1, 0, 0, 0x14, {u"<5100>", u"<5103>", u"<5104>", u"<5101>", u"<5102>"}, 4},
      // Short-edge duplex drops entries 1 and 3, long-edge 2 and 4.
      {DMORIENT_PORTRAIT, 1, 1, 0, 0, 3, 0, 0, 0x12, {u"<5100>", u"<5102>", u"<5104>"}, 1},
      {DMORIENT_PORTRAIT, 1, 1, 0, 0, 2, 0, 0, 0x12, {u"<5100>", u"<5101>", u"<5103>"}, 0},
      // Booklet keeps none and the centre.
      {DMORIENT_PORTRAIT, 1, 1, 0, 0, 1, 1, 0, 0x15, {u"<5100>", u"<5105>"}, 1},
      // Finishing along one edge.
      {DMORIENT_PORTRAIT, 1, 1, 0, 0, 1, 0, 0x10000, 0, {u"<5100>", u"<5101>"}, 0},
      {DMORIENT_PORTRAIT, 1, 1, 0, 0, 1, 0, 0x20000, 0, {u"<5100>", u"<5102>"}, 0},
  };
  for (const auto& c : bindCases) {
    ctx->Current->dm.dmOrientation = c.orientation;
    // Unequal grid sides turn the direction: 1 by 2 on a portrait sheet gives the landscape texts,
    // while 1 by 1 and 2 by 2 keep the sheet's own direction.
    ctx->Private->NupGridA = c.gridA;
    ctx->Private->NupGridB = c.gridB;
    ctx->Private->PortraitDirect = c.portraitDirect;
    ctx->Private->LandscapeRotate = c.landscapeRotate;
    ctx->Current->dm.dmDuplex = c.duplex;
    ctx->Private->LayoutMode = c.layout;
    ctx->Private->FinisherOptions = c.finishing;
    ctx->Private->BindArea = c.bindArea;
    FillBindingList(page_, ctx.get());
    std::vector<std::u16string> texts;
    for (const Entry& e : Entries(IDC_SETUP_BINDING)) texts.push_back(e.text);
    // The pointer difference prints the number of the failing case; it works because c is a
    // reference into the array and not a copy.
    EXPECT_EQ(texts, c.texts) << &c - bindCases;
    EXPECT_EQ(Selected(IDC_SETUP_BINDING), c.selected) << &c - bindCases;
  }
}

TEST_F(SetupListsTest, FinishingEntriesFollowTheFinishersPunchKind) {
  auto ctx = Context(kColorModel);
  // The punch kind moves the values from 0x10000 to 0x100000 for finisher bit 0x2 and to 0x1000000
  // for 0x4, which wins when both are set. The third value is the fourth with 0x1 added. Stored
  // options thus match a row just for the kind they were made for.
  struct Case {
    WORD finisher;
    std::vector<LPARAM> values;
  } cases[] = {
      {0, {0, 0x1, 0x10001, 0x10000, 0x20000}},
      {0x2, {0, 0x1, 0x100001, 0x100000, 0x200000}},
      {0x4 | 0x2, {0, 0x1, 0x1000001, 0x1000000, 0x2000000}},
  };
  for (const Case& c : cases) {
    ctx->Info.wFinisherType = c.finisher;
    // Storing the fourth value makes row 3 the expected result for each kind. The text of row 4
    // stays the same although its value changes.
    ctx->Private->FinisherOptions = c.values[3];
    EXPECT_EQ(FillFinisherOptionList(page_, ctx.get()), 3);
    EXPECT_EQ(Data(IDC_SETUP_FINISHING), c.values);
    EXPECT_EQ(Entries(IDC_SETUP_FINISHING)[4].text, u"<5404>");
  }
  ctx->Private->FinisherOptions = 0x777;  // not an entry
  EXPECT_EQ(FillFinisherOptionList(page_, ctx.get()), 0);
}

// The window has no children at all. Apart from the paper repair, the test passes if the calls
// return; one of them also gets a list kind, 7, that is neither main nor cover.
TEST_F(SetupListsTest, MissingCombosAreTolerated) {
  auto ctx = Context(kColorModel);
  HWND empty = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ctx->Current->dm.dmPaperSize = 999;
  FillPaperSizeList(empty, ctx.get());
  EXPECT_NE(ctx->Current->dm.dmPaperSize, 999) << "the repair happens without the list";
  FillPaperSourceList(empty, ctx.get(), 0);
  FillPaperSourceList(empty, ctx.get(), 7);
  FillMediaTypeList(empty, ctx.get(), TRUE);
  FillOutputSizeList(empty, ctx.get());
  FillLayoutList(empty, ctx.get());
  FillDuplexList(empty, ctx.get());
  FillBindingList(empty, ctx.get());
  FillFinisherOptionList(empty, ctx.get());
  DestroyWindow(empty);
}

}  // namespace

namespace {

// IsWindowVisible also looks at the parents, so a control counts as shown just when its dialog is
// visible too. A control that is missing, hidden or disabled gives false.
bool Shown(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c && IsWindowVisible(c) && IsWindowEnabled(c);
}

TEST_F(SetupListsTest, PaperOptionControlsFollowTheDevmodeAndTheModel) {
  // Unlike the fixture's page, this window needs WS_VISIBLE, or Shown would be false for all its
  // controls.
  HWND options = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 420, 380, nullptr, nullptr, nullptr,
                                 nullptr);
  for (int id : {IDC_OPTION_FIT_OUTPUT, IDC_OPTION_COVER, IDC_OPTION_LONG_EDGE, IDC_OPTION_SIZE_CHECK,
                 IDC_OPTION_ROTATE, IDC_OPTION_MANUAL_FEED})
    CreateWindowExW(0, u"BUTTON", u"", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 50, 10, options,
                    reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  for (int id : {IDC_OPTION_GROUP, IDC_OPTION_OUTPUT_LABEL, 622, 624})
    CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 10, options,
                    reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  for (int id : {IDC_SETUP_OUTPUT_SIZE, IDC_SETUP_COVER_SOURCE, IDC_SETUP_COVER_MEDIA})
    CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 100, 100, options,
                    reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  auto ctx = Context(kColorModel);
  LoadMediaTypeFilter(ctx.get());
  ctx->Private->OutputPaperFlags = 1;
  ctx->Private->CoverPrint = 1;
  // Bit 0x1 checks the long-edge box and 0x2 the rotate box. Neither belongs to the size check,
  // which has to come out unchecked.
  ctx->Private->PaperHandlingFlags = 0x1 | 0x2;
  InitPaperOptionControls(options, ctx.get());
  EXPECT_EQ(IsDlgButtonChecked(options, IDC_OPTION_FIT_OUTPUT), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(options, IDC_OPTION_LONG_EDGE), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(options, IDC_OPTION_SIZE_CHECK), UINT(BST_UNCHECKED));
  EXPECT_TRUE(Shown(options, IDC_SETUP_OUTPUT_SIZE));
  EXPECT_TRUE(Shown(options, IDC_SETUP_COVER_SOURCE));
  EXPECT_TRUE(Shown(options, 622));
  EXPECT_GT(SendDlgItemMessageW(options, IDC_SETUP_COVER_MEDIA, CB_GETCOUNT, 0, 0), 0);
  for (int id : {IDC_OPTION_GROUP, IDC_OPTION_MANUAL_FEED, IDC_OPTION_ROTATE}) EXPECT_FALSE(Shown(options, id)) << id;
  // Clearing CoverPrint and refreshing has to hide controls that were shown a moment ago, so this
  // checks the way back and not just the first state.
  ctx->Private->CoverPrint = 0;
  ShowCoverPageControls(options, ctx.get());
  EXPECT_FALSE(Shown(options, 622));
  EXPECT_FALSE(Shown(options, IDC_SETUP_COVER_MEDIA));

  // The rotate option: A3 printers only, for A4, Letter and B5 from the multi-purpose tray.
  struct Case {
    const char16_t* model;
    SHORT paper, source;
    bool shown;
  } cases[] = {{kColorModel, 9, 4, true},  {kColorModel, 1, 257, true}, {kColorModel, 11, 4, false},
               {kColorModel, 9, 1, false}, {kMonoModel, 9, 4, false}};
  for (const Case& c : cases) {
    // The context is new in each round while the dialog stays, so the control has to be hidden
    // again after a round that showed it.
    auto rc = Context(c.model);
    rc->Current->dm.dmPaperSize = c.paper;
    rc->Current->dm.dmDefaultSource = c.source;
    rc->Private->OutputPaperFlags = 0;
    rc->Private->PaperHandlingFlags = 0x2;
    UpdateRotateOption(options, rc.get());
    EXPECT_EQ(Shown(options, IDC_OPTION_ROTATE), c.shown) << c.paper << "/" << c.source;
    // The check mark follows bit 0x2 even where the control is hidden, so the stored choice is not
    // lost while the option does not apply.
    EXPECT_EQ(IsDlgButtonChecked(options, IDC_OPTION_ROTATE), UINT(BST_CHECKED));
  }
  DestroyWindow(options);
}

}  // namespace
