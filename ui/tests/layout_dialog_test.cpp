// The page layout dialog, its custom-poster dialog and the free page-grid dialog, driven as a
// user drives them over a colour model's default devmode, with the dialog module's templates.
#include "layout_dialog.h"

#include <shlobj.h>
#include <zrkv/locale.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "default_devmode.h"
#include "dialog_support.h"
#include "dialog_fixture.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "resource_modules.h"
#include "sheet_services.h"

namespace ui_test {
namespace {

constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// Tests share one pattern: set fields in the devmode behind ctx_, open a dialog with a script,
// then compare the fields. The dialogs work on that same devmode through a raw pointer, so a case
// that loops must set again whatever an earlier case changed.
class LayoutDialogTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    LoadModelData(W(kColorModel), nullptr, TRUE);
    ctx_ = DefaultContext(kColorModel);
    ctx_->Printer = Open(kColorPrinter);
  }

  // Undoes the switch to code page 932 made by the booklet test, even when an ASSERT leaves that
  // test early.
  void TearDown() override {
    ZrkvSetAnsiCodePage(1252);
    DialogFixture::TearDown();
  }

  // Opens template templateId with proc on the context and runs script on it; a script that
  // does not end the dialog leaves it to be cancelled.
  INT_PTR Run(UINT templateId, DLGPROC proc, std::function<void(HWND)> script) {
    // The script is queued first because DialogBoxParamW does not return until the dialog has
    // ended. The captureless lambda converts to a plain callback, and the std::function travels as
    // a pointer in the LPARAM; it points at this call's parameter, which lives until the modal
    // call is over.
    ZrkvUserQueueScript([](HWND dialog, LPARAM s) { (*reinterpret_cast<std::function<void(HWND)>*>(s))(dialog); },
                        reinterpret_cast<LPARAM>(&script));
    // The context is the init parameter the dialog procedure receives, and the result is the value
    // the dialog ended with, which tests compare with IDOK or IDCANCEL.
    return DialogBoxParamW(dialogs_, MAKEINTRESOURCEW(templateId), nullptr, proc, reinterpret_cast<LPARAM>(ctx_.get()));
  }
  INT_PTR RunLayout(std::function<void(HWND)> script) {
    return Run(IDD_PAGE_LAYOUT_DIALOG, PageLayoutDlgProc, std::move(script));
  }

  // A layout as the paper page leaves it: N-up mode m (0..6), booklet or poster.
  void SetNup(LONG mode) {
    DriverPrivate& p = *ctx_->Private;
    // Puts the layout back to N-up, so a test that wants a booklet (1) or a poster (2) must set
    // LayoutMode after calling this. The derived fields follow from the mode: mode 2 stands for 4
    // pages.
    p.LayoutMode = 0;
    p.NupMode = mode;
    DeriveNupFields(p);
  }

  // Returns the item data in list order, so a test checks which choices are offered and in what
  // order without depending on their text. A list without entries gives an empty vector.
  static std::vector<LPARAM> Entries(HWND dialog, int id) {
    std::vector<LPARAM> data;
    const int count = int(SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) data.push_back(SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, WPARAM(i), 0));
    return data;
  }
  static std::u16string EntryText(HWND dialog, int id, int at) {
    // CB_GETLBTEXT takes no buffer length, so an entry must stay below 128 characters. The buffer
    // is zeroed so that a failed read gives an empty text.
    WCHAR text[128] = {};
    SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(text));
    return text;
  }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
  static std::u16string LastMessage() {
    // Calls are counted from the last ZrkvUserClearRecords, so the newest has index n - 1. With no
    // box recorded the result is empty, which cannot match an expected warning.
    const DWORD n = ZrkvUserCallCount(u"MessageBoxW");
    ZRKV_USER_CALL call{};
    if (!n || !ZrkvUserGetCall(u"MessageBoxW", n - 1, &call)) return {};
    return call.Text;
  }

  // A local port named after a print server's queue, as an administrator adds one.
  static void AddServerQueuePort(const char16_t* port) {
    HKEY key = nullptr;
    // ASSERT_EQ returns from this helper alone, and needs it to return void; the calling test is
    // marked failed but runs on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Local Port\\Ports",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The port is stored as the name of a value under the key, not as its data.
    RegSetValueExW(key, port, 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2);
    RegCloseKey(key);
  }

  void ChangePort(const char16_t* port, DWORD attributes) {
    HANDLE h = Open(kColorPrinter, PRINTER_ALL_ACCESS);
    DWORD needed = 0;
    // Asks for the size first. It exceeds the structure itself because the strings the structure
    // points to are packed into the same buffer.
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
    auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
    // Both bits are cleared before the wanted one is set, so cases do not add up: after the direct
    // case, the raw-only case leaves RAW_ONLY alone set.
    pi->Attributes = (pi->Attributes & ~(PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_RAW_ONLY)) | attributes;
    pi->pPortName = W(port);
    // With a null descriptor SetPrinterW leaves the printer's security as it is, so the call
    // changes the port and attributes without touching access rights.
    pi->pSecurityDescriptor = nullptr;
    ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
  }

  // Owned by the fixture, while dialogs borrow it for the length of a Run. Tests treat Private as
  // the priv part of Current, so a change through one shows in the other.
  std::unique_ptr<SheetContext> ctx_;
};

// The edges offered follow the duplex edge, the booklet gutter and the finisher's punching, and
// their names follow how the pages lie on the sheet.
TEST_F(LayoutDialogTest, BindingListFiltersEdgesAndNamesThemByTheSheet) {
  // The entries are item data: 0 is no binding, 1 to 4 are edges and 5 is the booklet's gutter.
  // The data stays the same while the name turns with the sheet: for 2-up portrait, edge 1 reads
  // "Top edge" with LandscapeRotate 1 and "Bottom edge" with 0.
  const struct {
    const char* what;
    LONG layout, nup;
    SHORT duplex, orientation, landscapeRotate, portraitDirect;
    DWORD finisher;
    std::vector<LPARAM> entries;
    const char16_t* firstEdge;  // the name of entry 1, when there is one
  } cases[] = {
      {"simplex 4-up", 0, 2, DMDUP_SIMPLEX, DMORIENT_PORTRAIT, 0, 0, 0, {0, 1, 2, 3, 4}, u"Left edge"},
      {"long edge", 0, 2, DMDUP_VERTICAL, DMORIENT_PORTRAIT, 0, 0, 0, {0, 1, 3}, u"Left edge"},
      {"short edge", 0, 2, DMDUP_HORIZONTAL, DMORIENT_PORTRAIT, 0, 0, 0, {0, 2, 4}, nullptr},
      {"booklet", 1, 0, DMDUP_VERTICAL, DMORIENT_PORTRAIT, 0, 0, 0, {0, 5}, nullptr},
      {"long-edge punching", 0, 2, DMDUP_SIMPLEX, DMORIENT_PORTRAIT, 0, 0, 0x10000, {0, 1}, u"Left edge"},
      {"short-edge punching", 0, 2, DMDUP_SIMPLEX, DMORIENT_PORTRAIT, 0, 0, 0x20000, {0, 2}, nullptr},
      {"2-up turned, rotated", 0, 1, DMDUP_SIMPLEX, DMORIENT_PORTRAIT, 1, 0, 0, {0, 1, 2, 3, 4}, u"Top edge"},
      {"2-up turned", 0, 1, DMDUP_SIMPLEX, DMORIENT_PORTRAIT, 0, 0, 0, {0, 1, 2, 3, 4}, u"Bottom edge"},
      {"4-up landscape turned", 0, 2, DMDUP_SIMPLEX, DMORIENT_LANDSCAPE, 0, 0, 0, {0, 1, 2, 3, 4}, u"Bottom edge"},
      {"portrait direction", 0, 2, DMDUP_SIMPLEX, DMORIENT_PORTRAIT, 0, 1, 0, {0, 1, 2, 3, 4}, u"Right edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before the fields below, since it sets LayoutMode to 0 and would undo the booklet
    // case. All the fields that differ between cases are then written, so nothing carries over
    // from the case before.
    SetNup(c.nup);
    DriverPrivate& p = *ctx_->Private;
    p.LayoutMode = c.layout;
    p.LandscapeRotate = c.landscapeRotate;
    p.PortraitDirect = c.portraitDirect;
    p.FinisherOptions = c.finisher;
    ctx_->Current->dm.dmDuplex = c.duplex;
    ctx_->Current->dm.dmOrientation = c.orientation;
    RunLayout([&](HWND dialog) {
      EXPECT_EQ(Entries(dialog, IDC_LAYOUT_BINDING), c.entries);
      if (c.firstEdge) {
        EXPECT_EQ(EntryText(dialog, IDC_LAYOUT_BINDING, 1), c.firstEdge);
      }
      // The checks need just the freshly opened dialog, so the filtering has to be finished by the
      // time it has initialised.
      ZrkvUserCancel(dialog);
    });
  }
}

TEST_F(LayoutDialogTest, BindingChoicesSetTheWordInForce) {
  SetNup(2);
  DriverPrivate& p = *ctx_->Private;
  p.BindAreaNup = 0x3;  // edge kept while binding is off
  RunLayout([&](HWND dialog) {
    // The word holds the edge in its low digit and the switch in 0x10. With 0x3 the switch is off,
    // so the list shows entry 0 although edge 3 is stored.
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_LAYOUT_BINDING, CB_GETCURSEL, 0, 0), 0);
    EXPECT_FALSE(Enabled(dialog, IDC_LAYOUT_GUTTER));
    // Entry 2 stands for edge 2 because the list is unfiltered here, so the word becomes 0x10 | 2
    // = 0x12. An ASSERT that fails inside a script leaves the script, not the test.
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_BINDING, 2));
    EXPECT_EQ(p.BindAreaNup, 0x12);
    // BindArea is the word in force. It follows the word of the current layout, here the N-up one,
    // and must change together with it.
    EXPECT_EQ(p.BindArea, 0x12);
    EXPECT_TRUE(Enabled(dialog, IDC_LAYOUT_GUTTER));
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_BINDING, 0));
    // Switching off clears 0x10 and keeps the edge just chosen: 0x12 becomes 0x2.
    EXPECT_EQ(p.BindAreaNup, 0x2);
    EXPECT_FALSE(Enabled(dialog, IDC_LAYOUT_GUTTER));
    ZrkvUserOk(dialog);
  });
  // A booklet binds at its gutter, switched by the check box.
  p.LayoutMode = 1;
  p.BindAreaBooklet = 0;
  RunLayout([&](HWND dialog) {
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LAYOUT_BOOKLET_GUTTER), UINT(BST_UNCHECKED));
    ASSERT_TRUE(ZrkvUserClick(dialog, IDC_LAYOUT_BOOKLET_GUTTER));
    // The booklet's word has the switch but no edge digit, so checking the box gives 0x10.
    // BindArea now follows this word instead of the N-up one, because LayoutMode is 1.
    EXPECT_EQ(p.BindAreaBooklet, 0x10);
    EXPECT_EQ(p.BindArea, 0x10);
    EXPECT_TRUE(Enabled(dialog, IDC_LAYOUT_GUTTER));
    ZrkvUserOk(dialog);
  });
}

// Two portrait pages lie side by side and run one way or the other; two landscape pages stack,
// one way only.
TEST_F(LayoutDialogTest, TwoPagesOfferTwoOrdersAcrossAndOneDown) {
  SetNup(1);
  // The low word is the order for portrait pages and the high word the one for landscape pages.
  // The 4 in the low word is the second entry of {1, 4}, hence the selection 1 below.
  ctx_->Private->NupOrder = 0x20004;
  RunLayout([&](HWND dialog) {
    EXPECT_EQ(Entries(dialog, IDC_LAYOUT_ORDER_PORTRAIT), (std::vector<LPARAM>{1, 4}));
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_LAYOUT_ORDER_PORTRAIT, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Entries(dialog, IDC_LAYOUT_ORDER_LANDSCAPE), (std::vector<LPARAM>{2}));
    // A list with one entry offers no choice, so it is greyed together with its label.
    EXPECT_FALSE(Enabled(dialog, IDC_LAYOUT_ORDER_LANDSCAPE));
    EXPECT_FALSE(Enabled(dialog, IDC_LAYOUT_LANDSCAPE_LABEL));
    EXPECT_TRUE(Enabled(dialog, IDC_LAYOUT_ORDER_PORTRAIT));
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_ORDER_PORTRAIT, 0));
    // Entry 0 carries order 1, which replaces the low word; the landscape order in the high word
    // stays 2.
    EXPECT_EQ(ctx_->Private->NupOrder, 0x20001u);
    // Four pages: four orders for each direction, both offered; one page: no order group, no
    // border.
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_NUP, 2));
    EXPECT_EQ(ctx_->Private->NupPages, 4);
    EXPECT_EQ(Entries(dialog, IDC_LAYOUT_ORDER_LANDSCAPE), (std::vector<LPARAM>{1, 2, 4, 8}));
    EXPECT_TRUE(Enabled(dialog, IDC_LAYOUT_ORDER_LANDSCAPE));
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_ORDER_LANDSCAPE, 3));
    // Entry 3 carries order 8 and goes into the high word, while the portrait order 1 chosen
    // before the change to four pages is kept.
    EXPECT_EQ(ctx_->Private->NupOrder, 0x80001u);
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_NUP, 0));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_LAYOUT_ORDER_PORTRAIT)));
    EXPECT_FALSE(Enabled(dialog, IDC_LAYOUT_BORDER));
    ZrkvUserOk(dialog);
  });
}

TEST_F(LayoutDialogTest, BookletIsRefusedWhereThePrinterCannotTakeIt) {
  // The last column is the LayoutMode expected once the dialog is open: 1 keeps the booklet, 0
  // falls back to N-up. Direct and raw-only printing refuse it by themselves; code page 932 and
  // the server port refuse it together, and the last two rows show that one of them alone does
  // not.
  const struct {
    const char* what;
    DWORD attributes;
    UINT codePage;
    const char16_t* port;
    LONG layout;
  } cases[] = {
      {"direct", PRINTER_ATTRIBUTE_DIRECT, 1252, u"FILE:", 0},
      {"raw only", PRINTER_ATTRIBUTE_RAW_ONLY, 1252, u"FILE:", 0},
      {"932 and a shared port", 0, 932, u"\\\\server\\queue", 0},
      {"932 on a local port", 0, 932, u"FILE:", 1},
      {"1252 and a shared port", 0, 1252, u"\\\\server\\queue", 1},
  };
  // The port has to exist before ChangePort assigns it, since the spooler refuses a printer whose
  // port it does not know.
  AddServerQueuePort(u"\\\\server\\queue");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChangePort(c.port, c.attributes);
    ASSERT_TRUE(ZrkvSetAnsiCodePage(c.codePage));
    // Asks for the booklet afresh in each case, so that a 0 found in the dialog comes from this
    // case's refusal.
    ctx_->Private->LayoutMode = 1;
    RunLayout([&](HWND dialog) {
      EXPECT_EQ(ctx_->Private->LayoutMode, c.layout);
      // The controls must agree with the layout that was settled on: the sets list shows for a
      // booklet and the N-up list for N-up.
      EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, IDC_LAYOUT_SETS)) != FALSE, c.layout == 1);
      EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, IDC_LAYOUT_NUP)) != FALSE, c.layout == 0);
      ZrkvUserCancel(dialog);
    });
  }
}

// OK reads both number fields in the user's unit; a value out of range is refused with the
// number warning and the focus in the field, and nothing is stored.
TEST_F(LayoutDialogTest, GutterAndOverlapAreCheckedAtOk) {
  // The ten-digit row guards the conversion: 2147483658 times ten wraps in 32 bits to 100, which
  // would pass as 10.0 mm. The two fields also read differently: a gutter of "1x5" is taken up to
  // the x, while an overlap of "2x" is refused.
  const struct {
    const char* what;
    LONG layout;
    // 0 means millimetres with one decimal, 1 means inches with two. The limit of 30.0 mm is 1.181
    // in, shown as 1.18, so 1.20 in (30.48 mm) is out of range.
    DWORD measure;
    const char16_t* gutter;
    const char16_t* overlap;
    const char16_t* warning;  // null: accepted
    int focus;
    // In tenths of a millimetre whatever the unit typed: 30.0 mm is 300, and 0.50 in is 12.7 mm,
    // stored as 127.
    SHORT storedGutter;
  } cases[] = {
      {"31.0 mm", 0, 0, u"31.0", u"2.0", u"Gutter must be a number from 0.0 to 30.0.", IDC_LAYOUT_GUTTER, 0},
      {"1.20 in", 0, 1, u"1.20", u"0.10", u"Gutter must be a number from 0.00 to 1.18.", IDC_LAYOUT_GUTTER, 0},
      {"overlap not a number", 2, 0, u"5.0", u"2x", u"Overlap must be a number from 0.0 to 20.0.",
       IDC_LAYOUT_OVERLAP_WIDTH, 0},
      {"ten digits", 0, 0, u"2147483658", u"2.0", u"Gutter must be a number from 0.0 to 30.0.", IDC_LAYOUT_GUTTER,
       0},
      {"30.0 mm", 0, 0, u"30.0", u"20.0", nullptr, 0, 300},
      {"gutter digits read as tenths", 0, 0, u"1x5", u"0", nullptr, 0, 1},
      {"0.50 in", 0, 1, u"0.50", u"0.00", nullptr, 0, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetNup(2);
    ctx_->Private->LayoutMode = c.layout;
    ctx_->Private->PosterFlags = POSTER_OVERLAP;
    // Binding on at edge 1, so that the gutter field is enabled and its number counts.
    ctx_->Private->BindAreaNup = 0x11;
    ctx_->MeasurementSystem = c.measure;
    // Starts from 0, so a refused number that was stored all the same would show up after the
    // dialog.
    ctx_->Private->BindWidthNup = 0;
    // Drops the boxes of earlier cases; otherwise the count of 0 expected for an accepted case
    // would fail after the first warning.
    ZrkvUserClearRecords();
    const INT_PTR end = RunLayout([&](HWND dialog) {
      SetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER, c.gutter);
      SetDlgItemTextW(dialog, IDC_LAYOUT_OVERLAP_WIDTH, c.overlap);
      ZrkvUserOk(dialog);
      // An accepted OK has ended the dialog, so there is nothing left to look at. After a refusal
      // it is still open, and the script has to close it itself.
      if (!c.warning) return;
      EXPECT_EQ(LastMessage(), c.warning);
      EXPECT_EQ(GetFocus(), GetDlgItem(dialog, c.focus));
      ZrkvUserCancel(dialog);
    });
    // A refused case ends by the script's Cancel, so IDCANCEL also shows that OK did not close the
    // dialog.
    EXPECT_EQ(end, c.warning ? IDCANCEL : IDOK);
    EXPECT_EQ(ctx_->Private->BindWidthNup, c.storedGutter);
    if (!c.warning) {
      EXPECT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 0u);
    }
  }
}

TEST_F(LayoutDialogTest, TypedLengthsAreStoredInRangeAndTheSpinsWrap) {
  SetNup(2);
  ctx_->MeasurementSystem = 0;
  DriverPrivate& p = *ctx_->Private;
  p.BindAreaNup = 0x11;
  // 10 tenths of a millimetre, which the field shows as "1.0". The width in force is set to the
  // same value, as it is for the current layout.
  p.BindWidthNup = p.BindWidth = 10;
  RunLayout([&](HWND dialog) {
    WCHAR text[16] = {};
    GetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER, text, 16);
    EXPECT_EQ(std::u16string(text), u"1.0");
    SetFocus(GetDlgItem(dialog, IDC_LAYOUT_GUTTER));
    // 45.5 mm is above the limit, so the stored width is clamped while typing, before any OK, in
    // both the N-up field and the width in force.
    SetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER, u"45.5");
    EXPECT_EQ(p.BindWidthNup, GUTTER_MAX);
    EXPECT_EQ(p.BindWidth, GUTTER_MAX);
    SetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER, u"29.9");
    // One step is 0.1 mm: 29.9 goes to 30.0, the next step up wraps to 0.0, and a step down from
    // there wraps back to the maximum.
    ASSERT_TRUE(ZrkvUserSpin(dialog, IDC_LAYOUT_GUTTER_SPIN, 1));
    GetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER, text, 16);
    EXPECT_EQ(std::u16string(text), u"30.0");
    ASSERT_TRUE(ZrkvUserSpin(dialog, IDC_LAYOUT_GUTTER_SPIN, 1));
    GetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER, text, 16);
    EXPECT_EQ(std::u16string(text), u"0.0");
    EXPECT_EQ(p.BindWidthNup, 0);
    ASSERT_TRUE(ZrkvUserSpin(dialog, IDC_LAYOUT_GUTTER_SPIN, -1));
    EXPECT_EQ(p.BindWidthNup, GUTTER_MAX);
    ZrkvUserOk(dialog);
  });
}

// Cancel puts back every field the dialog can reach: the layout's own fields, the binding
// words, the switch of 2682 and whatever "restore all defaults" changed.
TEST_F(LayoutDialogTest, CancelRestoresTheWholeDevmode) {
  SetNup(2);
  ctx_->Private->BindAreaNup = 0;
  // A copy by value, taken after the set-up, so it holds exactly the state the dialog opens with.
  const DriverDevmode before = *ctx_->Current;
  // The second pass starts from what the first Cancel restored, and adds the button that resets
  // fields beyond the layout's own.
  for (bool allDefaults : {false, true}) {
    SCOPED_TRACE(allDefaults);
    EXPECT_EQ(RunLayout([&](HWND dialog) {
                ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_NUP, 6));
                ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_BINDING, 1));
                ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_BORDER, 3));
                ASSERT_TRUE(ZrkvUserClick(dialog, IDC_LAYOUT_SWITCH));
                // These checks prove that the choices reached the devmode at once; without them a
                // Cancel that had nothing to undo would pass as well.
                EXPECT_EQ(ctx_->Private->NupPages, 16);
                EXPECT_EQ(ctx_->Private->NupGridA, 4);
                EXPECT_EQ(ctx_->Private->BindArea, 0x11);
                EXPECT_EQ(ctx_->Private->Switch706, before.priv.Switch706 ? 0 : 1);
                if (allDefaults) {
                  ASSERT_TRUE(ZrkvUserClick(dialog, IDC_LAYOUT_ALL_DEFAULTS));
                }
                ZrkvUserCancel(dialog);
              }),
              IDCANCEL);
    // Comparing the whole structure catches a field that the test does not list, in the public
    // part as well as the private one.
    EXPECT_EQ(std::memcmp(ctx_->Current, &before, sizeof before), 0);
  }
}

// The defaults button puts the layout's own fields back and keeps the layout the paper page chose.
TEST_F(LayoutDialogTest, DefaultsButtonResetsTheLayoutFieldsOnly) {
  SetNup(2);
  // Taken after SetNup, so the copy has N-up mode 2 in it along with the default values of the
  // fields changed below.
  const DriverDevmode defaults = *ctx_->Current;
  DriverPrivate& p = *ctx_->Private;
  p.PageBorder = 5;
  p.NupOrder = 0x80008;
  p.BindAreaNup = 0x13;
  p.BindWidthNup = 77;
  // Not a layout field: it must still be 7 after the button, which tells this button from the one
  // that restores all defaults.
  ctx_->Current->dm.dmCopies = 7;
  RunLayout([&](HWND dialog) {
    ASSERT_TRUE(ZrkvUserClick(dialog, IDC_LAYOUT_DEFAULTS));
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_LAYOUT_BORDER, CB_GETCURSEL, 0, 0), defaults.priv.PageBorder);
    ZrkvUserOk(dialog);
  });
  EXPECT_EQ(p.PageBorder, defaults.priv.PageBorder);
  EXPECT_EQ(p.NupOrder, defaults.priv.NupOrder);
  EXPECT_EQ(p.BindAreaNup, defaults.priv.BindAreaNup);
  EXPECT_EQ(p.BindWidthNup, defaults.priv.BindWidthNup);
  EXPECT_EQ(p.NupMode, 2);
  EXPECT_EQ(p.NupPages, 4);
  EXPECT_EQ(ctx_->Current->dm.dmCopies, 7);
}

// The pixels of one owner-drawn entry drawn into a 32-bit memory bitmap.
struct Canvas {
  static constexpr int kWidth = 64, kHeight = 24;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  DWORD* bits = nullptr;
  Canvas() {
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down, so row y starts at bits[y * kWidth]. With 32
    // bits a pixel the rows need no padding.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<DWORD*>(p);
    // Kept because a bitmap cannot be deleted while it is selected into a device context; the
    // destructor puts this one back first.
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Masks the top byte, which BI_RGB leaves without meaning. The point must lie inside the canvas,
  // as nothing checks it.
  DWORD At(int x, int y) const { return bits[y * kWidth + x] & 0xFFFFFF; }
  std::vector<bool> InkRow(int y, DWORD background) const {
    std::vector<bool> row;
    for (int x = 0; x < kWidth; ++x) row.push_back(At(x, y) != background);
    return row;
  }
};

// A COLORREF has red in its lowest byte and a bitmap pixel has blue there, so the two ends are
// swapped: pure red is 0x0000FF as a COLORREF and 0xFF0000 as a pixel.
DWORD PixelOf(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// Sends the dialog the message a combo box sends its parent to have an entry painted, but with the
// canvas as the target. The item state stays 0, so the entry is drawn unselected, and the item
// data is read from the list as the real message would carry it.
void DrawEntry(HWND dialog, int id, int index, Canvas& canvas) {
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_COMBOBOX;
  item.CtlID = UINT(id);
  item.itemID = UINT(index);
  item.itemAction = ODA_DRAWENTIRE;
  item.hwndItem = GetDlgItem(dialog, id);
  item.hDC = canvas.dc;
  item.rcItem = {0, 0, Canvas::kWidth, Canvas::kHeight};
  item.itemData = ULONG_PTR(SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, WPARAM(index), 0));
  SendMessageW(dialog, WM_DRAWITEM, WPARAM(id), reinterpret_cast<LPARAM>(&item));
}

// Entry k of the border list is a line drawn with pen style k - 1 (solid, dash, dot, dash-dot,
// dash-dot-dot): the same pixels as that pen gives, and no two entries alike.
TEST_F(LayoutDialogTest, BorderEntriesDrawWithTheirPenStyles) {
  SetNup(2);
  const DWORD background = PixelOf(GetSysColor(COLOR_WINDOW));
  const int y = Canvas::kHeight / 2;
  RunLayout([&](HWND dialog) {
    std::vector<std::vector<bool>> rows;
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE(k);
      Canvas drawn, expected;
      DrawEntry(dialog, IDC_LAYOUT_BORDER, k, drawn);
      RECT all = {0, 0, Canvas::kWidth, Canvas::kHeight};
      FillRect(expected.dc, &all, GetSysColorBrush(COLOR_WINDOW));
      // The gaps of a styled pen are filled with the background colour. Left at the default white
      // they would count as ink wherever the window colour is not white.
      SetBkColor(expected.dc, GetSysColor(COLOR_WINDOW));
      // Width 1 matters: a wider pen from CreatePen draws solid whatever its style.
      HPEN pen = CreatePen(k - 1, 1, GetSysColor(COLOR_WINDOWTEXT));
      HGDIOBJ old = SelectObject(expected.dc, pen);
      MoveToEx(expected.dc, 4, y, nullptr);
      // LineTo leaves out its end point, so the ink runs from x = 4 to x = 59.
      LineTo(expected.dc, Canvas::kWidth - 4, y);
      SelectObject(expected.dc, old);
      DeleteObject(pen);
      EXPECT_EQ(drawn.InkRow(y, background), expected.InkRow(y, background));
      // The row two pixels above must be empty, so a thick line or a frame would fail even if the
      // middle row matched.
      EXPECT_EQ(drawn.InkRow(y - 2, background), std::vector<bool>(Canvas::kWidth, false));
      rows.push_back(drawn.InkRow(y, background));
    }
    // Compares each pair once. Two styles that came out the same would satisfy the check against
    // the pen but could not be told apart by the user.
    for (size_t a = 0; a < rows.size(); ++a)
      for (size_t b = a + 1; b < rows.size(); ++b) EXPECT_NE(rows[a], rows[b]) << a + 1 << " and " << b + 1;
    ZrkvUserCancel(dialog);
  });
}

// An order entry is a path through the four corners of its box with the arrow head at the last
// corner: probes on the top edge, the left edge and inside the head tell the orders apart.
TEST_F(LayoutDialogTest, OrderEntriesDrawTheirPathThroughTheCorners) {
  SetNup(2);
  const DWORD background = PixelOf(GetSysColor(COLOR_WINDOW));
  // The box of an entry 24 high: (4, 3) to (31, 21); the head is 6 long.
  const struct {
    // Order 1, for example, goes along the top to the right, back across the diagonal to the
    // bottom left, and along the bottom to the right. It inks the top edge, leaves the left edge
    // empty and has its head at the bottom right.
    LONG order;
    bool top, left;
    // Each probe lies one pixel off the box edge the path ends on, so the line by itself does not
    // reach it and the head must be there.
    POINT head;
  } cases[] = {
      {1, true, false, {27, 20}},  // ... ending rightwards at the bottom right
      {2, false, true, {30, 17}},  // ... ending downwards at the bottom right
      {4, true, false, {8, 20}},   // ... ending leftwards at the bottom left
      {8, false, true, {5, 17}},   // ... ending downwards at the bottom left
  };
  RunLayout([&](HWND dialog) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.order);
      // The orders are single bits, listed as 1, 2, 4, 8, so this turns the bit into its place in
      // the list.
      const int at = c.order == 1 ? 0 : c.order == 2 ? 1 : c.order == 4 ? 2 : 3;
      Canvas canvas;
      DrawEntry(dialog, IDC_LAYOUT_ORDER_PORTRAIT, at, canvas);
      // (17, 3) and (4, 12) are the middles of the top and left edges, away from the corners where
      // paths meet.
      EXPECT_EQ(canvas.At(17, 3) != background, c.top);
      EXPECT_EQ(canvas.At(4, 12) != background, c.left);
      EXPECT_NE(canvas.At(int(c.head.x), int(c.head.y)), background);
    }
    ZrkvUserCancel(dialog);
  });
}

TEST_F(LayoutDialogTest, CustomPosterButtonOpensThePosterOptions) {
  DriverPrivate& p = *ctx_->Private;
  p.LayoutMode = 2;
  p.PosterSize = 0;
  DerivePosterPages(p);
  p.PosterColumns = 2;
  // Declared outside the layout script because it is passed on by address and must live until the
  // inner dialog has run.
  std::function<void(HWND)> options = [&](HWND dialog) {
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_POSTER_ACROSS, 2));
    ZrkvUserOk(dialog);
  };
  RunLayout([&](HWND dialog) {
    EXPECT_FALSE(Enabled(dialog, IDC_LAYOUT_POSTER_CUSTOM));
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_POSTER, 3));
    // -1 marks a custom poster, and it is this choice that enables the button.
    EXPECT_EQ(p.PosterPages, -1);
    ASSERT_TRUE(Enabled(dialog, IDC_LAYOUT_POSTER_CUSTOM));
    // Has to be queued before the click: the click opens a second modal dialog and comes back
    // after that one has closed.
    ZrkvUserQueueScript([](HWND d, LPARAM s) { (*reinterpret_cast<std::function<void(HWND)>*>(s))(d); },
                        reinterpret_cast<LPARAM>(&options));
    ASSERT_TRUE(ZrkvUserClick(dialog, IDC_LAYOUT_POSTER_CUSTOM));
    // The lists count from 1, so entry 2 means 3 columns. The value is already in the devmode
    // while the layout dialog is still open.
    EXPECT_EQ(p.PosterColumns, 3);
    ZrkvUserOk(dialog);
  });
}

// Cancel in the poster options gives back the three fields however they were changed.
TEST_F(LayoutDialogTest, PosterOptionsCancelRestoresAndDirectionFollowsAutomatic) {
  DriverPrivate& p = *ctx_->Private;
  p.PosterColumns = 2;
  p.PosterRows = 3;
  p.PosterFlags = POSTER_PORTRAIT | POSTER_MARKS;
  EXPECT_EQ(Run(IDD_LAYOUT_OPTIONS, LayoutOptionDlgProc,
                [&](HWND dialog) {
                  // The lists select count - 1: 2 columns is entry 1 and 3 rows is entry 2.
                  EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_POSTER_ACROSS, CB_GETCURSEL, 0, 0), 1);
                  EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_POSTER_DOWN, CB_GETCURSEL, 0, 0), 2);
                  EXPECT_TRUE(Enabled(dialog, IDC_POSTER_PORTRAIT));
                  ASSERT_TRUE(ZrkvUserClick(dialog, IDC_POSTER_AUTO_DIRECTION));
                  // Automatic: both greyed, the portrait choice kept for when it is off again.
                  EXPECT_FALSE(Enabled(dialog, IDC_POSTER_PORTRAIT));
                  EXPECT_FALSE(Enabled(dialog, IDC_POSTER_LANDSCAPE));
                  EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_POSTER_PORTRAIT), UINT(BST_CHECKED));
                  EXPECT_EQ(p.PosterFlags, POSTER_PORTRAIT | POSTER_MARKS | POSTER_AUTO_DIRECTION);
                  ASSERT_TRUE(ZrkvUserClick(dialog, IDC_POSTER_AUTO_DIRECTION));
                  ASSERT_TRUE(ZrkvUserClick(dialog, IDC_POSTER_LANDSCAPE));
                  // Landscape has no flag of its own; choosing it clears POSTER_PORTRAIT, which
                  // leaves just the marks.
                  EXPECT_EQ(p.PosterFlags, POSTER_MARKS);
                  // From here all three fields are moved away from their start, so the checks
                  // after Cancel cannot pass by chance.
                  ASSERT_TRUE(ZrkvUserClick(dialog, IDC_POSTER_AUTO_DIRECTION));
                  ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_POSTER_ACROSS, 3));
                  ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_POSTER_DOWN, 0));
                  EXPECT_EQ(p.PosterColumns, 4);
                  EXPECT_EQ(p.PosterRows, 1);
                  ZrkvUserCancel(dialog);
                }),
            IDCANCEL);
  EXPECT_EQ(p.PosterColumns, 2);
  EXPECT_EQ(p.PosterRows, 3);
  EXPECT_EQ(p.PosterFlags, POSTER_PORTRAIT | POSTER_MARKS);
}

// Help opens at the topic of the group shown, and of the poster options.
TEST_F(LayoutDialogTest, HelpNamesTheGroupShown) {
  // The setting outlives the dialogs, so the old value is kept here and put back at the end of the
  // test.
  const BOOL helpBefore = HelpAvailable();
  SetHelpAvailable(TRUE);
  const struct {
    UINT templateId;
    DLGPROC proc;
    LONG layout;
    ULONG_PTR topic;
  } cases[] = {
      {IDD_PAGE_LAYOUT_DIALOG, PageLayoutDlgProc, 0, HELP_LAYOUT_NUP},
      {IDD_PAGE_LAYOUT_DIALOG, PageLayoutDlgProc, 1, HELP_LAYOUT_BOOKLET},
      {IDD_PAGE_LAYOUT_DIALOG, PageLayoutDlgProc, 2, HELP_LAYOUT_POSTER},
      {IDD_LAYOUT_OPTIONS, LayoutOptionDlgProc, 2, HELP_POSTER_OPTIONS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    ctx_->Private->LayoutMode = c.layout;
    // Clears the records so that call 0 below is the one made by this case.
    ZrkvUserClearRecords();
    Run(c.templateId, c.proc, [](HWND dialog) {
      ASSERT_TRUE(ZrkvUserClick(dialog, IDC_DIALOG_HELP));
      ZrkvUserCancel(dialog);
    });
    ZRKV_USER_CALL call{};
    ASSERT_TRUE(ZrkvUserGetCall(u"WinHelpW", 0, &call));
    // The recorded values are WinHelp's command and its data, here the context topic.
    EXPECT_EQ(call.Values[0], ULONG_PTR(HELP_CONTEXT));
    EXPECT_EQ(call.Values[1], c.topic);
  }
  SetHelpAvailable(helpBefore);
}

// The exported grid dialog: counts outside 1..32 count as 1, and the second count takes the
// larger of the two.
TEST_F(LayoutDialogTest, PageGridStoresTheGridItsCallersExpect) {
  auto proc = Proc<DLGPROC>(module_, "DialogDm_POSCustom");
  ASSERT_NE(proc, nullptr);
  // Traced: 3 across and 2 down store 3 and max(3, 2) = 3, so 9 pages; 40 is out of range and
  // counts as 1, which with 2 down gives 1, 2 and 2 pages.
  const struct {
    const char16_t* across;
    const char16_t* down;
    LONG a, b, pages;
  } cases[] = {
      {u"3", u"2", 3, 3, 9},
      {u"40", u"2", 1, 2, 2},
      {u"2", u"5", 2, 5, 10},
      {u"", u"0", 1, 1, 1},
  };
  DriverPrivate& p = *ctx_->Private;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a * 100 + c.b);
    // Portrait order 2 is entry 1 and landscape order 4 is entry 2. Choosing portrait entry 3
    // (order 8) gives 0x40008, with the landscape word kept. It is set again in each case because
    // the previous OK changed it.
    p.NupOrder = 0x40002;
    EXPECT_EQ(Run(IDD_PAGE_GRID, proc,
                  [&](HWND dialog) {
                    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_GRID_ORDER_PORTRAIT, CB_GETCURSEL, 0, 0), 1);
                    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_GRID_ORDER_LANDSCAPE, CB_GETCURSEL, 0, 0), 2);
                    SetDlgItemTextW(dialog, IDC_GRID_ACROSS, c.across);
                    SetDlgItemTextW(dialog, IDC_GRID_DOWN, c.down);
                    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_GRID_ORDER_PORTRAIT, 3));
                    ZrkvUserOk(dialog);
                  }),
              IDOK);
    EXPECT_EQ(p.NupGridA, c.a);
    EXPECT_EQ(p.NupGridB, c.b);
    EXPECT_EQ(p.NupPages, c.pages);
    EXPECT_EQ(p.NupOrder, 0x40008u);
  }
  // The spins wrap at 1 and 32; Cancel stores nothing.
  const DriverPrivate before = p;
  EXPECT_EQ(Run(IDD_PAGE_GRID, proc,
                [&](HWND dialog) {
                  SetDlgItemTextW(dialog, IDC_GRID_ACROSS, u"32");
                  ASSERT_TRUE(ZrkvUserSpin(dialog, IDC_GRID_ACROSS_SPIN, 1));
                  WCHAR text[8] = {};
                  GetDlgItemTextW(dialog, IDC_GRID_ACROSS, text, 8);
                  EXPECT_EQ(std::u16string(text), u"1");
                  ASSERT_TRUE(ZrkvUserSpin(dialog, IDC_GRID_ACROSS_SPIN, -1));
                  GetDlgItemTextW(dialog, IDC_GRID_ACROSS, text, 8);
                  EXPECT_EQ(std::u16string(text), u"32");
                  ZrkvUserCancel(dialog);
                }),
            IDCANCEL);
  // The typed and spun numbers must stay in the dialog's fields until OK, so the private part is
  // still the same byte for byte.
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

}  // namespace
}  // namespace ui_test
