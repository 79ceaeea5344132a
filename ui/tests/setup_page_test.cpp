// The paper page as the user meets it: the document sheet opened through DocumentPropertiesW
// with DM_IN_PROMPT on the shipped models and on a fixture model, the page scripted through the
// dialog layer, and the devmode the sheet hands back, ZRKV.INI and the recorded calls read after.
#include <prsht.h>
#include <zrkv/locale.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "conflicts.h"
#include "devmode.h"
#include "dialog_support.h"
#include "interface_fixture.h"
#include "layout_dialog.h"
#include "locator.h"
#include "model_data.h"
#include "ini_grammar.h"
#include "model_queries.h"
#include "paper_options.h"
#include "saved_settings.h"
#include "setup_page.h"
#include "user_papers.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorPrinter;
using ui_test::kDevmodeSize;
using ui_test::kDriverDir;
using ui_test::kMonoPrinter;
using ui_test::ReadHostFile;
using ui_test::W;

// The colour model with three papers (A4, A5 and the custom size, without the envelope size)
// and twenty media rows, one of them the media of index 16.
constexpr const char16_t* kFixtureModel = u"Zordata NV C3520 Fixture";
constexpr const char16_t* kFixturePrinter = u"Fixture printer";
// The MediaType list has twenty rows but just fifteen different values: rows 15 to 19 repeat the
// indexes 0 to 4. So row 19, the last, holds index 4, and the long media list test counts on that
// when it expects 0x44. Keep the row count and the last value in step with that test.
constexpr const char* kFixtureCustomFile =
    "[PRINTERINFO]\r\n"
    "PaperOrder=0\r\nPaperSize=0, 1, 19\r\n"
    "PaperOrder_inch=0\r\nPaperSize_inch=0, 1, 19\r\n"
    "PaperOrder_mm=0\r\nPaperSize_mm=0, 1, 19\r\n"
    "MediaType=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,0,1,2,3,4\r\n";

// Holds the script of the sheet that is open now. It is a global because the queued callback is a
// plain function pointer and cannot carry a lambda's captures.
std::function<void(HWND)> g_script;
void CALLBACK RunScript(HWND sheet, LPARAM) {
  if (g_script) g_script(sheet);
}

// Gives a view into the buffer, not a copy, so the vector must outlive the reference and hold at
// least one whole DriverDevmode. Where the vector is a temporary, copy the result in the same
// statement.
const DriverDevmode& AsDevmode(const std::vector<BYTE>& bytes) {
  return *reinterpret_cast<const DriverDevmode*>(bytes.data());
}

// The page keeps a pointer to the sheet's live context in its user data. What a script reads
// through it is the state at that moment, so values needed after the sheet has closed must be
// copied out inside the script.
SheetContext* PageContext(HWND page) {
  return reinterpret_cast<SheetContext*>(GetWindowLongPtrW(page, GWLP_USERDATA));
}

// The entry of a combo box whose item data is value, -1 when none.
int EntryOf(HWND page, int combo, LPARAM value) {
  // The lists differ between models, so entries are found by their data and not by a fixed
  // position. An empty list skips the loop and gives -1, and where two entries carry the same data
  // the first one wins.
  const int count = int(SendDlgItemMessageW(page, combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SendDlgItemMessageW(page, combo, CB_GETITEMDATA, WPARAM(i), 0) == value) return i;
  return -1;
}
// With nothing selected the index is CB_ERR, which names no entry, so the result is CB_ERR and not
// the data of some row.
LPARAM SelectedData(HWND page, int combo) {
  const LRESULT at = SendDlgItemMessageW(page, combo, CB_GETCURSEL, 0, 0);
  return SendDlgItemMessageW(page, combo, CB_GETITEMDATA, WPARAM(at), 0);
}
// The test on at keeps -1 from being passed on as a position. False therefore means either that
// the list does not offer the value or that the selection was refused, as it is for a locked
// control.
bool Choose(HWND page, int combo, LPARAM value) {
  const int at = EntryOf(page, combo, value);
  return at >= 0 && ZrkvUserSelect(page, combo, at);
}

// What a dialog script saw of a modal dialog it cancelled or confirmed.
struct SeenDialog {
  // Counts showings instead of noting one, so a test can tell a dialog that came up twice from one
  // that came up once.
  int shown = 0;
  DWORD trigger = 0;  // the sheet's conflict trigger when it is the conflict dialog
  // An input, unlike the two fields above: the test sets it before the dialog appears to pick OK
  // or Cancel.
  bool confirm = false;
};
// Used for the conflict, free-size and notice dialogs alike. The context is the address of a
// SeenDialog on the test's stack, which has to stay alive until the prompt that shows the dialog
// has returned.
void CALLBACK SeeDialog(HWND dialog, LPARAM context) {
  auto* seen = reinterpret_cast<SeenDialog*>(context);
  ++seen->shown;
  // The conflict dialog keeps the sheet's context; other dialogs keep records of their own.
  if (GetDlgItem(dialog, IDC_CONFLICT_LIST))
    if (auto* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, DWLP_USER))) seen->trigger = ctx->ConflictTrigger;
  // The dialog is ended on both paths, because the page's own call is waiting for its result.
  if (seen->confirm)
    ZrkvUserOk(dialog);
  else
    ZrkvUserCancel(dialog);
}

// Fills in the dialog that asks for a saved setting's name. The parameter serves as a flag:
// nonzero saves the paper settings too, and it also picks the name, so that the two settings can
// be told apart in the INI file.
void CALLBACK NameSetting(HWND dialog, LPARAM paper) {
  ZrkvUserType(dialog, IDC_SETTING_NAME_EDIT, paper ? u"With paper" : u"Without paper");
  // A click toggles the box, so it is clicked just when its state differs from the wanted one. The
  // script then works whatever state the dialog opens with.
  if ((IsDlgButtonChecked(dialog, IDC_SETTING_PAPER_CHECK) == BST_CHECKED) != (paper != 0))
    ZrkvUserClick(dialog, IDC_SETTING_PAPER_CHECK);
  // OK comes last, since it ends the dialog and takes the name and the box as they are then.
  ZrkvUserOk(dialog);
}

// Fixture for tests that drive the document sheet. Prompt opens the sheet and runs a lambda on its
// first page, and the test then checks the returned bytes. Besides the colour and mono printers it
// installs a fixture printer with a short paper list and a long media list.
class SetupPageTest : public InterfaceFixture {
 protected:
  // The order matters: the base fixture first, then the driver files, then the printer and the
  // model data that are built on those files.
  void SetUp() override {
    InterfaceFixture::SetUp();
    // The new section is appended to the shipped locator text, so the shipped models keep their
    // entries. It gives the fixture model ZRKVC352.INI as its default file and the short file
    // above as its custom file.
    std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
    locator += "\r\n[Zordata NV C3520 Fixture]\r\nDefaultFile=ZRKVC352.INI\r\nCustomFile=ZRKVFIXP.INI\r\n";
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKV.DAT"}), locator);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVFIXP.INI"}), kFixtureCustomFile);
    InstallPrinter(kFixtureModel, kFixturePrinter);
    // The tests read the pages' model rows with the settings library of their own.
    SetSettingsModule(module_);
    for (const char16_t* model : {ui_test::kColorModel, ui_test::kMonoModel, kFixtureModel})
      LoadModelData(W(model), nullptr, TRUE);
  }
  // Undoes SetUp in reverse: the settings module is let go before the base fixture takes its own
  // things down.
  void TearDown() override {
    SetSettingsModule(nullptr);
    InterfaceFixture::TearDown();
  }

  // Shows the document sheet; the script runs on its first page (the paper page) and the sheet
  // is confirmed after it unless the script ended it.
  LONG Prompt(const char16_t* printer, std::function<void(HWND sheet, HWND page)> script, std::vector<BYTE>* out,
              const std::vector<BYTE>* in = nullptr, DWORD extraMode = 0) {
    HANDLE h = Open(printer);
    // Several tests use one buffer for more than one prompt. Clearing it here keeps the result of
    // an earlier sheet from passing as this one's.
    out->assign(kDevmodeSize, 0);
    // The lambda refers to the parameters of this call, so it is valid just until Prompt returns.
    // That is why g_script is cleared further down.
    g_script = [&](HWND sheet) {
      script(sheet, ZrkvUserCurrentPage(sheet));
      // A script may have ended the sheet itself. OK is sent just while a dialog is still open.
      if (ZrkvUserCurrentDialog()) ZrkvUserOk(sheet);
    };
    // Queued before the call below, because DocumentPropertiesW is modal: it returns after the
    // sheet has ended, too late to start a script.
    ZrkvUserQueueScript(RunScript, 0);
    // DM_IN_BUFFER is set just when the caller passes a devmode; otherwise the sheet starts from
    // the printer's own settings. The const_cast is there because the API declares its input
    // pointer without const.
    LONG r = DocumentPropertiesW(nullptr, h, W(printer), reinterpret_cast<DEVMODEW*>(out->data()),
                                 in ? reinterpret_cast<DEVMODEW*>(const_cast<BYTE*>(in->data())) : nullptr,
                                 DM_IN_PROMPT | DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0) | extraMode);
    g_script = nullptr;
    return r;
  }

};

// The layout entry's data is the number of pages, 4. In the devmode it becomes NupMode 2 with a
// count of 4 and a grid of 2 by 2, while LayoutMode stays 0, since booklet and poster are the
// choices that change it.
TEST_F(SetupPageTest, FourPagesPerSheetSetsTheNupModeAndGrid) {
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter, kFixturePrinter}) {
    std::vector<BYTE> out;
    LONG r = Prompt(printer, [&](HWND, HWND page) {
      // A failed ASSERT returns from the lambda alone. Prompt still confirms the sheet, and the
      // checks after it still run.
      ASSERT_TRUE(Choose(page, IDC_SETUP_LAYOUT, 4));
    }, &out);
    EXPECT_EQ(r, IDOK);
    const DriverPrivate& p = AsDevmode(out).priv;
    EXPECT_EQ(p.LayoutMode, 0);
    EXPECT_EQ(p.NupMode, 2);
    EXPECT_EQ((std::vector<LONG>{p.NupPages, p.NupGridA, p.NupGridB}), (std::vector<LONG>{4, 2, 2}));
  }
}

// The layout button opens the page layout dialog on the sheet's devmode: its changes reach the
// sheet's result with OK and are gone after Cancel.
void CALLBACK ChooseDashedBorder(HWND dialog, LPARAM confirm) {
  // Entry 2 of the border list is stored as PageBorder 2, which is the value the test below looks
  // for.
  ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_LAYOUT_BORDER, 2));
  if (confirm)
    ZrkvUserOk(dialog);
  else
    ZrkvUserCancel(dialog);
}

TEST_F(SetupPageTest, LayoutButtonOpensThePageLayoutDialog) {
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm);
    // Set before the sheet opens, because the dialog runs inside the click on the layout button,
    // and by then its script must be known.
    ZrkvUserSetTemplateScript(nullptr, IDD_PAGE_LAYOUT_DIALOG, ChooseDashedBorder, confirm);
    std::vector<BYTE> out;
    LONG border = -1;
    Prompt(kColorPrinter, [&](HWND, HWND page) {
      ASSERT_TRUE(Choose(page, IDC_SETUP_LAYOUT, 4));
      // Read after the layout choice and before the dialog opens, so it is the value that Cancel
      // has to leave in place.
      border = PageContext(page)->Private->PageBorder;
      ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_PAGE_LAYOUT));
    }, &out);
    // If the border were 2 from the start, the OK round would pass without the dialog having
    // changed anything.
    ASSERT_NE(border, 2);
    EXPECT_EQ(AsDevmode(out).priv.PageBorder, confirm ? 2 : border);
    // Checked in both rounds: cancelling the layout dialog takes back what was done in that
    // dialog, not the choice of four pages made on the page before it.
    EXPECT_EQ(AsDevmode(out).priv.NupMode, 2);
    ZrkvUserReset();
  }
}

TEST_F(SetupPageTest, BookletIsOfferedOnlyWithADuplexUnitOrManualDuplex) {
  // The mono model has no duplex unit but prints both sides by hand; the colour model's booklet
  // entry follows its duplex unit.
  std::vector<BYTE> out;
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
    bool offered = false, expected = false;
    Prompt(printer, [&](HWND, HWND page) {
      const DriverPrivate* p = PageContext(page)->Private;
      // The expected answer is worked out from the same devmode the page shows, so the test holds
      // whichever options the fixture's printers are installed with.
      expected = p->ManualDuplex != 0 || (p->DeviceOption & DEVICE_OPTION_DUPLEX_UNIT) != 0;
      offered = EntryOf(page, IDC_SETUP_LAYOUT, LAYOUT_ENTRY_BOOKLET) >= 0;
    }, &out);
    EXPECT_EQ(offered, expected);
  }
  // The mono model told not to print both sides by hand.
  std::vector<BYTE> in = OutputDevmode(kMonoPrinter);
  // Manual duplex is the mono model's one reason to offer a booklet. With it cleared in the input
  // devmode, the entry has to go.
  reinterpret_cast<DriverDevmode*>(in.data())->priv.ManualDuplex = 0;
  // Both start with values the checks below refuse, so a script that did not run cannot pass as a
  // page without the entry.
  bool offered = true;
  WORD options = 0xFFFF;
  Prompt(kMonoPrinter, [&](HWND, HWND page) {
    offered = EntryOf(page, IDC_SETUP_LAYOUT, LAYOUT_ENTRY_BOOKLET) >= 0;
    options = PageContext(page)->Private->DeviceOption;
  }, &out, &in);
  EXPECT_EQ(options & DEVICE_OPTION_DUPLEX_UNIT, 0);
  EXPECT_FALSE(offered);
}

TEST_F(SetupPageTest, CustomSizeOpensTheFreeSizeDialogAndCancelKeepsThePaper) {
  struct Case {
    // The template the printer's model should bring up and the one it should not. Both get a
    // script, so that a wrong dialog would be counted and closed.
    const char16_t* printer;
    UINT shownTemplate, otherTemplate;
  } cases[] = {
      {kColorPrinter, IDD_FREE_SIZE_ENVELOPE, IDD_FREE_SIZE},  // the model also has the envelope size
      {kFixturePrinter, IDD_FREE_SIZE, IDD_FREE_SIZE_ENVELOPE},
  };
  for (const Case& c : cases) {
    SeenDialog shown, other;
    ZrkvUserSetTemplateScript(nullptr, c.shownTemplate, SeeDialog, reinterpret_cast<LPARAM>(&shown));
    ZrkvUserSetTemplateScript(nullptr, c.otherTemplate, SeeDialog, reinterpret_cast<LPARAM>(&other));
    std::vector<BYTE> out;
    DriverDevmode before{};
    LPARAM shownAfter = 0;
    Prompt(c.printer, [&](HWND, HWND page) {
      // Copies the whole structure, because the page goes on changing the devmode that Current
      // points to.
      before = *PageContext(page)->Current;
      // The test needs a start on some other paper; from the custom size there would be nothing to
      // go back to.
      ASSERT_NE(before.dm.dmPaperSize, PAPER_ID_CUSTOM);
      ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, PAPER_ID_CUSTOM));
      shownAfter = SelectedData(page, IDC_SETUP_PAPER_SIZE);
    }, &out);
    // The choice opens the dialog once. Putting the list back after Cancel must not open it a
    // second time.
    EXPECT_EQ(shown.shown, 1);
    EXPECT_EQ(other.shown, 0);
    EXPECT_EQ(shownAfter, before.dm.dmPaperSize) << "the list shows the paper the user had";
    const DriverDevmode& dm = AsDevmode(out);
    EXPECT_EQ(dm.dm.dmPaperSize, before.dm.dmPaperSize);
    EXPECT_EQ(dm.dm.dmPaperWidth, before.dm.dmPaperWidth);
    EXPECT_EQ(dm.dm.dmPaperLength, before.dm.dmPaperLength);
    // The field bits tell a reader of the devmode whether the width and length count, so a
    // cancelled dialog must leave those two bits as they were, not just the sizes.
    EXPECT_EQ(dm.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), before.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH));
    EXPECT_EQ(dm.priv.CustomWidth, before.priv.CustomWidth);
    EXPECT_EQ(dm.priv.CustomLength, before.priv.CustomLength);
    EXPECT_EQ(dm.priv.UserPaperKind, before.priv.UserPaperKind);
    ZrkvUserReset();
  }
}

// Picks one new value after another and compares the trigger left in the sheet's context with the
// expected one. A trigger packs the kind of change in its low word and the new value in its high
// word, so A5 is MAKELONG(CONFLICT_TRIGGER_PAPER, 11).
TEST_F(SetupPageTest, EveryChangeNamesItsKindAndValueToTheConflictCheck) {
  struct Step {
    int combo;
    LPARAM data;
    LONG trigger;
  };
  std::vector<BYTE> out;
  std::vector<LONG> triggers, expected;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    SheetContext* ctx = PageContext(page);
    // The data of a source entry is a row of the model's table, not a source id. The last entry's
    // row is read here, and the step below turns it into the id that the trigger carries.
    const int sourceRow = int(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETITEMDATA,
                                                  WPARAM(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETCOUNT, 0, 0) - 1), 0));
    // The steps build on each other. Duplex goes on before it goes off, so that both are real
    // changes, and the poster comes last because the final check expects it in LayoutMode. The
    // media entry's data is its place in VisibleMediaRows, so entry 1 has to be mapped to a row
    // and then to an id.
    const Step steps[] = {
        {IDC_SETUP_PAPER_SIZE, 11, MAKELONG(CONFLICT_TRIGGER_PAPER, 11)},
        {IDC_SETUP_SOURCE, sourceRow, MAKELONG(CONFLICT_TRIGGER_SOURCE, GetSourceIdByRow(&ctx->Info, sourceRow))},
        {IDC_SETUP_MEDIA, 1, MAKELONG(CONFLICT_TRIGGER_MEDIA, GetMediaIdByRow(&ctx->Info, ctx->VisibleMediaRows[1]))},
        {IDC_SETUP_DUPLEX, DMDUP_VERTICAL, MAKELONG(CONFLICT_TRIGGER_DUPLEX, DMDUP_VERTICAL)},
        {IDC_SETUP_DUPLEX, DMDUP_SIMPLEX, MAKELONG(CONFLICT_TRIGGER_DUPLEX, DMDUP_SIMPLEX)},
        {IDC_SETUP_LAYOUT, 8, MAKELONG(CONFLICT_TRIGGER_NUP, 8)},
        {IDC_SETUP_LAYOUT, LAYOUT_ENTRY_POSTER, MAKELONG(CONFLICT_TRIGGER_POSTER, LAYOUT_ENTRY_POSTER)},
    };
    for (const Step& s : steps) {
      // Cleared before each step, so a change that reports nothing shows up as 0 and not as the
      // trigger of the step before.
      ctx->ConflictTrigger = 0;
      ASSERT_TRUE(Choose(page, s.combo, s.data)) << s.combo << " " << s.data;
      triggers.push_back(LONG(ctx->ConflictTrigger));
      expected.push_back(s.trigger);
    }
  }, &out);
  // Comparing whole lists shows in one message which steps were wrong.
  EXPECT_EQ(triggers, expected);
  EXPECT_EQ(AsDevmode(out).priv.LayoutMode, LAYOUT_ENTRY_POSTER);
}

TEST_F(SetupPageTest, RefusedConflictPutsTheControlBack) {
  // Envelope DL cannot be printed on both sides: with long-edge duplex on, choosing it brings up
  // the conflict dialog, and Cancel there keeps the paper the devmode had.
  SeenDialog conflict;
  // The script leaves confirm false, so the conflict dialog is cancelled in this first half.
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, SeeDialog, reinterpret_cast<LPARAM>(&conflict));
  std::vector<BYTE> out;
  SHORT before = 0;
  LPARAM shownAfter = 0;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(Choose(page, IDC_SETUP_DUPLEX, DMDUP_VERTICAL));
    // Duplex on its own must not conflict with the starting paper; otherwise the count below would
    // include a dialog that has nothing to do with the envelope.
    ASSERT_EQ(conflict.shown, 0);
    before = PageContext(page)->Current->dm.dmPaperSize;
    ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, 27));
    shownAfter = SelectedData(page, IDC_SETUP_PAPER_SIZE);
  }, &out);
  // Exactly one: setting the paper list back to the old entry must not start another conflict
  // check.
  EXPECT_EQ(conflict.shown, 1);
  EXPECT_EQ(conflict.trigger, DWORD(MAKELONG(CONFLICT_TRIGGER_PAPER, 27)));
  EXPECT_EQ(shownAfter, before);
  EXPECT_EQ(AsDevmode(out).dm.dmPaperSize, before);
  EXPECT_EQ(AsDevmode(out).dm.dmDuplex, DMDUP_VERTICAL);

  // Confirmed, the dialog's fix (duplex off) goes into the devmode with the paper.
  ZrkvUserReset();
  // A new record sets the count back to 0, so the check for one showing holds for this half alone.
  conflict = SeenDialog{};
  conflict.confirm = true;
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, SeeDialog, reinterpret_cast<LPARAM>(&conflict));
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    Choose(page, IDC_SETUP_DUPLEX, DMDUP_VERTICAL);
    Choose(page, IDC_SETUP_PAPER_SIZE, 27);
  }, &out);
  EXPECT_EQ(conflict.shown, 1);
  // The paper that was refused in the first half is now kept, and it is the duplex setting that
  // gives way.
  EXPECT_EQ(AsDevmode(out).dm.dmPaperSize, 27);
  EXPECT_EQ(AsDevmode(out).dm.dmDuplex, DMDUP_SIMPLEX);
}

TEST_F(SetupPageTest, OnlyAFixedSettingGivesWayToTheCurrentSettings) {
  std::vector<BYTE> out;
  // The index stored in the devmode and the row shown in the list are noted together, because a
  // setting that gives way has to change both.
  struct Seen {
    SHORT index;
    LRESULT shown;
  };
  std::vector<Seen> seen;
  // Takes a snapshot while the page is open. The five calls below fill seen[0] to seen[4] in
  // order, and the checks after the prompt go by these positions.
  auto note = [&](HWND page) {
    seen.push_back({PageContext(page)->Private->SavedSettingIndex,
                    SendDlgItemMessageW(page, IDC_SETUP_SAVED, CB_GETCURSEL, 0, 0)});
  };
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SAVED, SETTING_ROW_DEFAULTS));
    note(page);  // the defaults
    // Papers 11 and 9 are A5 and A4. The test switches between them so that each choice really
    // changes the paper.
    ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, 11));
    note(page);  // the defaults give way
    // A setting saved without its paper settings stays selected through a paper change.
    ZrkvUserQueueScript(NameSetting, 0);
    // The click opens the name dialog and comes back after it has ended, so its script is queued
    // on the line before.
    ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_SAVE));
    // A new setting is added at the end of the list, so its row is the count less one.
    const int loose = int(SendDlgItemMessageW(page, IDC_SETUP_SAVED, CB_GETCOUNT, 0, 0)) - 1;
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SAVED, loose));
    ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, 9));
    note(page);
    // One saved with its paper settings is fixed and gives way.
    ZrkvUserQueueScript(NameSetting, 1);
    ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_SAVE));
    const int fixed = int(SendDlgItemMessageW(page, IDC_SETUP_SAVED, CB_GETCOUNT, 0, 0)) - 1;
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SAVED, fixed));
    note(page);
    ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, 11));
    note(page);
  }, &out);
  // Guards the indexing below: an ASSERT that failed inside the script would have left fewer than
  // five snapshots.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].index, SETTING_ROW_DEFAULTS);
  EXPECT_EQ(seen[0].shown, SETTING_ROW_DEFAULTS);
  EXPECT_EQ(seen[1].index, SETTING_ROW_CURRENT);
  EXPECT_EQ(seen[1].shown, SETTING_ROW_CURRENT);
  EXPECT_EQ(seen[2].index, SETTING_ROW_FIRST_SAVED) << "the loose setting stays selected";
  EXPECT_EQ(seen[2].shown, SETTING_ROW_FIRST_SAVED);
  // The second saved setting sits one row after the first. Its selection is checked before the
  // paper change, so that the next snapshot shows it giving way.
  EXPECT_EQ(seen[3].index, SETTING_ROW_FIRST_SAVED + 1);
  EXPECT_EQ(seen[4].index, SETTING_ROW_CURRENT);
  EXPECT_EQ(seen[4].shown, SETTING_ROW_CURRENT);
  EXPECT_EQ(AsDevmode(out).priv.SavedSettingIndex, SETTING_ROW_CURRENT);
  // Both settings are in the user's list of ZRKV.INI.
  const std::string ini = ReadHostFile(root_.HostPath("C/ProgramData/ZRKV/ZRKV.INI"));
  // The search starts at the equals sign, so the name is checked without tying the test to the key
  // it is stored under.
  EXPECT_NE(ini.find("=Without paper\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("=With paper\r\n"), std::string::npos) << ini;
}

TEST_F(SetupPageTest, DirectPrinterForcesSimplexAndSaysSoAtEveryShowing) {
  // The attribute is set before the devmode is fetched and the sheet opened, so both see a direct
  // printer.
  ChangePrinter(kColorPrinter, PRINTER_ATTRIBUTE_DIRECT);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  // Asks for two-sided printing in the input, so that simplex in the result shows the page has
  // forced it.
  reinterpret_cast<DriverDevmode*>(in.data())->dm.dmDuplex = DMDUP_VERTICAL;
  std::vector<BYTE> out;
  DWORD afterFirst = 0, afterSecond = 0;
  LPARAM shownDuplex = 0;
  LONG r = Prompt(kColorPrinter, [&](HWND sheet, HWND page) {
    afterFirst = ZrkvUserCallCount(u"MessageBoxW");
    shownDuplex = SelectedData(page, IDC_SETUP_DUPLEX);
    // Going to the second page and back shows the paper page again without closing the sheet.
    ZrkvUserShowPage(sheet, 1);
    ZrkvUserShowPage(sheet, 0);
    afterSecond = ZrkvUserCallCount(u"MessageBoxW");
  }, &out, &in);
  EXPECT_EQ(r, IDOK);
  // The exact number of messages at the first showing is left open; what counts is that there is
  // one and that the next showing adds to it.
  EXPECT_GE(afterFirst, 1u);
  EXPECT_GT(afterSecond, afterFirst) << "shown again, told again";
  EXPECT_EQ(shownDuplex, DMDUP_SIMPLEX);
  EXPECT_EQ(AsDevmode(out).dm.dmDuplex, DMDUP_SIMPLEX);
  // The private duplex flag has to follow the public dmDuplex field, or the two halves of the
  // devmode would disagree.
  EXPECT_EQ(AsDevmode(out).priv.DuplexOn, 0);
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 0, &call));
  // The expected start is 28 characters long, the same length as the substr. Change both together.
  EXPECT_EQ(std::u16string(call.Text).substr(0, 28), u"Printing directly to the pri");
  EXPECT_EQ(std::u16string(call.Caption), u"Printer Driver");
  // The mask picks the icon bits out of the message box style, so other bits, such as the buttons,
  // do not matter here.
  EXPECT_EQ(call.Values[0] & MB_ICONMASK, ULONG_PTR(MB_ICONEXCLAMATION));

  // A printer that is not direct says nothing and keeps duplex.
  ZrkvUserReset();
  // The count of 0 below depends on the reset just before, which drops the messages of the direct
  // printer's sheet.
  Prompt(kMonoPrinter, [&](HWND, HWND) {}, &out);
  EXPECT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 0u);
}

// The fixture lists twenty media rows and the page shows nineteen. The last entry is at position
// 18 but stands for row 19, which holds index 4, so the stored 0x44 also proves that the page goes
// from the entry through the row to the index.
TEST_F(SetupPageTest, LongMediaListIsShownWholeWithoutTheMediaOfIndex16) {
  std::vector<BYTE> out;
  int entries = 0, visible = 0;
  bool high = false;
  Prompt(kFixturePrinter, [&](HWND, HWND page) {
    SheetContext* ctx = PageContext(page);
    entries = int(SendDlgItemMessageW(page, IDC_SETUP_MEDIA, CB_GETCOUNT, 0, 0));
    visible = ctx->VisibleMediaCount;
    // Gathers over the visible rows whether any media id is 16 or more; a single one makes the
    // check below fail.
    for (int i = 0; i < visible; ++i) high |= GetMediaIdByRow(&ctx->Info, ctx->VisibleMediaRows[i]) >= 16;
    // The last entry is stored as its index in both nibbles.
    ZrkvUserSelect(page, IDC_SETUP_MEDIA, entries - 1);
  }, &out);
  EXPECT_EQ(entries, 19);
  EXPECT_EQ(visible, 19);
  EXPECT_FALSE(high);
  EXPECT_EQ(AsDevmode(out).priv.MediaNibbles, 0x44) << "row 19 is media index 4";
}

TEST_F(SetupPageTest, DefaultsButtonPutsThePaperBack) {
  std::vector<BYTE> out;
  SHORT defaultPaper = 0;
  Prompt(kMonoPrinter, [&](HWND, HWND page) {
    // The sheet is opened without an input devmode, so the paper it starts with is taken as the
    // default.
    defaultPaper = PageContext(page)->Current->dm.dmPaperSize;
    // Picks A4 or A5, whichever is not the default, so the choice is a change whatever the default
    // paper is.
    const SHORT other = defaultPaper == 11 ? 9 : 11;
    ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, other));
    // Makes sure the paper did change; otherwise the button would have nothing to put back.
    ASSERT_EQ(PageContext(page)->Current->dm.dmPaperSize, other);
    ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_DEFAULTS));
    EXPECT_EQ(SelectedData(page, IDC_SETUP_PAPER_SIZE), defaultPaper);
  }, &out);
  EXPECT_EQ(AsDevmode(out).dm.dmPaperSize, defaultPaper);
}

}  // namespace

namespace {

TEST_F(SetupPageTest, MediaSwitchesComeFromTheWindowsDirectorysIni) {
  // The same switches in the shared file of the program-data folder are not the page's.
  root_.WriteFile("C/ProgramData/ZRKV/ZRKV.INI", "[MediaTypeCustom]\r\nShowCustomMediaType=1\r\nShowSpecial1=1\r\n");
  std::vector<BYTE> out;
  // Starts with all bits set, so a script that did not run fails the check for 0.
  WORD filter = 0xFFFF;
  Prompt(kColorPrinter, [&](HWND, HWND page) { filter = PageContext(page)->MediaFilter; }, &out);
  EXPECT_EQ(filter, 0);
  // ShowSpecial1 is 0 here while the shared file still has it as 1, so its bit staying clear shows
  // again that the shared file is not read. ShowSpecial2=2 counts as on just as 1 does.
  root_.WriteFile("C/Windows/ZRKV.INI", "[MediaTypeCustom]\r\nShowCustomMediaType=1\r\nShowSpecial1=0\r\nShowSpecial2=2\r\n");
  Prompt(kColorPrinter, [&](HWND, HWND page) { filter = PageContext(page)->MediaFilter; }, &out);
  EXPECT_EQ(filter, MEDIA_FILTER_CUSTOM | MEDIA_FILTER_SPECIAL2);
}

// The duplex row's help button goes with the row: shown with it, hidden with it, never alone.
TEST_F(SetupPageTest, TheDuplexHelpButtonGoesWithTheDuplexRow) {
  struct Case {
    const char16_t* printer;
    LPARAM layout;
    bool shown;
  } cases[] = {
      {kColorPrinter, 0, true},
      {kColorPrinter, LAYOUT_ENTRY_BOOKLET, false},
      {kColorPrinter, LAYOUT_ENTRY_POSTER, false},
      {kMonoPrinter, 0, false},  // no duplex unit: the row is never shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << reinterpret_cast<const char*>(c.printer) << " layout " << c.layout);
    std::vector<BYTE> out;
    std::vector<int> shown;
    Prompt(c.printer, [&](HWND, HWND page) {
      // Layout 0 in the table means that the page keeps the layout it opened with.
      if (c.layout) {
        ASSERT_TRUE(Choose(page, IDC_SETUP_LAYOUT, c.layout));
      }
      // Relies on the label, list, picture and help button having consecutive control ids in this
      // order. A new id inside that range would be picked up too.
      for (int id = IDC_SETUP_DUPLEX_LABEL; id <= IDC_SETUP_DUPLEX_HELP; ++id)
        if (IsWindowVisible(GetDlgItem(page, id))) shown.push_back(id);
    }, &out);
    const std::vector<int> row = {IDC_SETUP_DUPLEX_LABEL, IDC_SETUP_DUPLEX, IDC_SETUP_DUPLEX_PICTURE,
                                  IDC_SETUP_DUPLEX_HELP};
    // The whole lists are compared, so a row of which just some parts are shown fails as well.
    EXPECT_EQ(shown, c.shown ? row : std::vector<int>{});
  }
}

// The number of the paper page's template in the dialog module. It has to match the resource,
// since the layout test below opens the template by it.
constexpr WORD kPaperPageTemplate = 100;
// Handles no message, so the controls stay exactly where the template puts them.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

struct Placed {
  int id;
  RECT place;
  bool visible;
};
// Lists the direct children in window order. Two dialogs made from the same template give the same
// order, which lets the layout test compare them entry by entry.
std::vector<Placed> PlacesOf(HWND dialog) {
  std::vector<Placed> places;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    Placed p{GetDlgCtrlID(child), {}, IsWindowVisible(child) != FALSE};
    GetControlPlace(dialog, p.id, &p.place);
    // A combo box's window reaches to the foot of its dropped list; the page shows the closed
    // box, its field's text and edges.
    WCHAR kind[32] = {};
    GetClassNameW(child, kind, 32);
    if (lstrcmpiW(kind, u"ComboBox") == 0) {
      // The index -1 asks for the height of the closed box's own field, and 8 is added for its
      // edges. With a field of 16 the box counts as 24 high, however far its dropped list reaches.
      const LONG field = LONG(SendMessageW(child, CB_GETITEMHEIGHT, WPARAM(-1), 0)) + 8;
      // The smaller bottom wins, so a window that is already lower than this is not made taller.
      p.place.bottom = std::min<LONG>(p.place.bottom, p.place.top + field);
    }
    places.push_back(p);
  }
  return places;
}
// An id that is not there is recorded as a failure and gives an empty rectangle, so the test goes
// on to its other checks.
RECT PlaceOf(const std::vector<Placed>& places, int id) {
  for (const Placed& p : places)
    if (p.id == id) return p.place;
  ADD_FAILURE() << "no control " << id;
  return {};
}
// Shared edges count as inside, and so does a rectangle compared with itself.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
         inner.bottom <= outer.bottom;
}

// Without a duplex unit the duplex rows leave no empty band: the saved-settings rows rise to
// sit below the layout group as they sit below the duplex picture, the Save, Delete and About
// buttons rise with them and stay beside their rows, the summary box makes room beneath those
// buttons, and nothing overlaps or leaves the page. The colour model's page is its template.
TEST_F(SetupPageTest, HiddenDuplexRowsLeaveNoEmptyBand) {
  std::vector<Placed> colour, mono, bare;
  RECT pageArea{};
  std::vector<BYTE> out;
  Prompt(kColorPrinter, [&](HWND sheet, HWND page) {
    colour = PlacesOf(page);
    // Opened while the sheet is up and from the same module as the page, so the template finds its
    // resources and the picture classes it names.
    HWND plain = CreateDialogParamW(reinterpret_cast<HINSTANCE>(PageContext(page)->DialogModule),
                                    MAKEINTRESOURCEW(kPaperPageTemplate), sheet, PlainDialogProc, 0);
    ASSERT_NE(plain, nullptr);
    bare = PlacesOf(plain);
    // The plain dialog is modeless and has the sheet as its parent. It is removed as soon as its
    // places are read, so that it is gone before the sheet is confirmed.
    DestroyWindow(plain);
  }, &out);
  Prompt(kMonoPrinter, [&](HWND, HWND page) {
    mono = PlacesOf(page);
    // The client area has to be read while the page still exists; the checks come after the sheet
    // has closed.
    GetClientRect(page, &pageArea);
  }, &out);

  // A plain dialog of the template may hold its client area elsewhere than the sheet's page;
  // from the first control on, the places are the template's.
  ASSERT_EQ(colour.size(), bare.size());
  // The first entries are used on the next line as the common point of reference.
  ASSERT_FALSE(bare.empty());
  // The offset of the first control is taken as the offset of the whole page. If it stands at 10,
  // 12 on the page and at 7, 7 in the plain dialog, the other controls are expected 3 to the right
  // and 5 down.
  const LONG dx = colour[0].place.left - bare[0].place.left, dy = colour[0].place.top - bare[0].place.top;
  for (size_t i = 0; i < bare.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "control " << bare[i].id);
    EXPECT_EQ(colour[i].id, bare[i].id);
    RECT expected = bare[i].place;
    OffsetRect(&expected, dx, dy);
    EXPECT_TRUE(EqualRect(&colour[i].place, &expected)) << "the colour page is its template";
  }

  const RECT layout = PlaceOf(colour, IDC_SETUP_LAYOUT_LABEL), picture = PlaceOf(colour, IDC_SETUP_DUPLEX_PICTURE);
  // The height of the band that the hidden duplex rows would leave. For example, if the layout
  // group ends at 150 and the duplex picture at 210, the rise is 60, and a saved-settings label at
  // 220 has to stand at 160 on the mono page.
  const LONG rise = picture.bottom - layout.bottom;
  ASSERT_GT(rise, 0);
  for (int id : {IDC_SETUP_SAVED_LABEL, IDC_SETUP_SAVED, IDC_SETUP_DEFAULTS, IDC_SETUP_SAVE, IDC_SETUP_DELETE,
                 IDC_SETUP_ABOUT}) {
    SCOPED_TRACE(testing::Message() << "control " << id);
    RECT expected = PlaceOf(colour, id);
    OffsetRect(&expected, 0, -rise);
    const RECT seen = PlaceOf(mono, id);
    EXPECT_TRUE(EqualRect(&seen, &expected)) << "top " << seen.top << ", expected " << expected.top;
  }
  // These two compare the mono page with itself: the buttons must still be level with their rows,
  // apart from how far both have moved.
  EXPECT_EQ(PlaceOf(mono, IDC_SETUP_SAVE).top, PlaceOf(mono, IDC_SETUP_SAVED).top);
  EXPECT_EQ(PlaceOf(mono, IDC_SETUP_ABOUT).top, PlaceOf(mono, IDC_SETUP_DEFAULTS).top);
  const RECT summary = PlaceOf(mono, IDC_SETUP_SUMMARY_GROUP);
  // On the colour page the logo is what stands above the summary box, on the mono page it is the
  // About button. The gap below has to be the same in both.
  EXPECT_EQ(summary.top - PlaceOf(mono, IDC_SETUP_ABOUT).bottom,
            PlaceOf(colour, IDC_SETUP_SUMMARY_GROUP).top - PlaceOf(colour, IDC_SETUP_LOGO).bottom);
  for (int id : {IDC_SETUP_SETTING_SUMMARY, IDC_SETUP_COVER_SUMMARY})
    EXPECT_TRUE(Inside(PlaceOf(mono, id), summary)) << "control " << id << " stays in the summary box";

  for (size_t i = 0; i < mono.size(); ++i) {
    // Hidden controls are left out, because the duplex rows may keep their old places beneath the
    // ones that have moved up.
    if (!mono[i].visible) continue;
    EXPECT_TRUE(Inside(mono[i].place, pageArea)) << "control " << mono[i].id << " leaves the page";
    for (size_t j = i + 1; j < mono.size(); ++j) {
      if (!mono[j].visible) continue;
      RECT both;
      // IntersectRect is false for rectangles that just touch, so neighbours with a common edge do
      // not count as overlapping.
      if (!IntersectRect(&both, &mono[i].place, &mono[j].place)) continue;
      // A group box holds the rows the template puts in it, and no others.
      const RECT a = PlaceOf(colour, mono[i].id), b = PlaceOf(colour, mono[j].id);
      // An overlap is accepted when one control lies wholly in the other both on the colour page
      // and on the mono page, and the same way round. A row that has slid into a group box it was
      // not in before fails.
      const bool held = (Inside(a, b) && Inside(mono[i].place, mono[j].place)) ||
                        (Inside(b, a) && Inside(mono[j].place, mono[i].place));
      EXPECT_TRUE(held) << "controls " << mono[i].id << " and " << mono[j].id << " overlap";
    }
  }
}

TEST_F(SetupPageTest, HelpNamesTheControlsContextAndSkipsTheLogo) {
  std::vector<BYTE> out;
  DWORD onPaper = 0, onLogo = 0, onDuplexButton = 0;
  ULONG_PTR command = 0;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    // Starts the count at 0, so help calls made while the sheet was opening cannot shift the
    // numbers below.
    ZrkvUserClearRecords();
    ZrkvUserHelp(page, IDC_SETUP_PAPER_SIZE);
    onPaper = ZrkvUserCallCount(u"WinHelpW");
    ZRKV_USER_CALL call;
    if (ZrkvUserGetCall(u"WinHelpW", 0, &call)) command = call.Values[0];
    ZrkvUserContextMenu(page, IDC_SETUP_LOGO);
    // The counter runs on, so each action's share is the new total less the calls already
    // accounted for.
    onLogo = ZrkvUserCallCount(u"WinHelpW") - onPaper;
    ZrkvUserClick(page, IDC_SETUP_DUPLEX_HELP);
    onDuplexButton = ZrkvUserCallCount(u"WinHelpW") - onPaper - onLogo;
    // Call indexes start at 0, so the number of earlier calls is the index of the button's own
    // call: with 1 for the paper list and 0 for the logo, it is call 1.
    if (ZrkvUserGetCall(u"WinHelpW", onPaper + onLogo, &call)) {
      // The button asks for one topic by its number, whereas help on a control goes through
      // HELP_WM_HELP.
      EXPECT_EQ(call.Values[0], ULONG_PTR(HELP_CONTEXT));
      EXPECT_EQ(call.Values[1], ULONG_PTR(HELP_SETUP_DUPLEX));
    }
  }, &out);
  EXPECT_EQ(onPaper, 1u);
  EXPECT_EQ(command, ULONG_PTR(HELP_WM_HELP));
  EXPECT_EQ(onLogo, 0u);
  EXPECT_EQ(onDuplexButton, 1u);
}

}  // namespace

namespace {

TEST_F(SetupPageTest, CoverSummaryNamesTheCoversTray) {
  struct Case {
    SHORT source;
    const char16_t* text;
  } cases[] = {{259, u"Cover page : Tray 2"}, {260, u"Cover page : Tray 3"}, {513, u"Cover page : Letterhead"}};
  for (const Case& c : cases) {
    std::vector<BYTE> in = OutputDevmode(kColorPrinter);
    // A reference into the input bytes, so the two changes below go straight into the buffer that
    // is handed to the sheet.
    auto& dm = *reinterpret_cast<DriverDevmode*>(in.data());
    // The summary appears just with a cover page switched on; the last part of the test shows that
    // the text is empty without it.
    dm.priv.CoverPrint = 1;
    dm.priv.CoverSource = c.source;
    std::vector<BYTE> out;
    WCHAR text[128] = {};
    Prompt(kColorPrinter, [&](HWND, HWND page) { GetDlgItemTextW(page, IDC_SETUP_COVER_SUMMARY, text, 128); }, &out,
           &in);
    EXPECT_EQ(std::u16string(text), c.text) << c.source;
  }
  std::vector<BYTE> out;
  // Filled with a letter first, so that an empty result must come from the page and not from the
  // buffer's own zeros.
  WCHAR text[128] = {u'x'};
  Prompt(kColorPrinter, [&](HWND, HWND page) { GetDlgItemTextW(page, IDC_SETUP_COVER_SUMMARY, text, 128); }, &out);
  EXPECT_EQ(std::u16string(text), u"") << "no cover page, no summary";
}

TEST_F(SetupPageTest, TrayPictureChoosesTheSourceAndHandsTheFocusBack) {
  std::vector<BYTE> out;
  SHORT chosen = 0;
  bool focused = false;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    SheetContext* ctx = PageContext(page);
    const int count = int(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETCOUNT, 0, 0));
    int position = -1;
    // Looks for the entry whose row belongs to source id 1. The entry's position, its row and the
    // source id are three different numbers, and the picture reports the first of them.
    for (int i = 0; i < count && position < 0; ++i) {
      const int row = int(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETITEMDATA, WPARAM(i), 0));
      if (GetSourceIdByRow(&ctx->Info, row) == 1) position = i;
    }
    ASSERT_GE(position, 0);
    // Plays the tray picture's message to the page: the position of the chosen source travels in
    // lParam, where an ordinary control would put its window handle.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_SETUP_TRAYS, 0), position);
    // SendMessageW returns after the page has handled the choice, so the devmode can be read at
    // once.
    chosen = ctx->Current->dm.dmDefaultSource;
    focused = GetFocus() == GetDlgItem(page, IDC_SETUP_SOURCE);
    EXPECT_EQ(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETCURSEL, 0, 0), position);
  }, &out);
  EXPECT_EQ(chosen, 1);
  EXPECT_TRUE(focused);
  EXPECT_EQ(AsDevmode(out).dm.dmDefaultSource, 1);
}

}  // namespace

namespace {

TEST_F(SetupPageTest, WithoutPermissionTheChoicesAreShownButLocked) {
  std::vector<BYTE> out;
  std::vector<bool> enabled;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    for (int id : {IDC_SETUP_PAPER_SIZE, IDC_SETUP_SOURCE, IDC_SETUP_MEDIA, IDC_SETUP_LAYOUT, IDC_SETUP_DUPLEX,
                   IDC_SETUP_SAVED, IDC_SETUP_SAVE, IDC_SETUP_DEFAULTS})
      enabled.push_back(IsWindowEnabled(GetDlgItem(page, id)) != FALSE);
    EXPECT_GT(SendDlgItemMessageW(page, IDC_SETUP_PAPER_SIZE, CB_GETCOUNT, 0, 0), 0);
    // Choosing has to fail although the list is filled: the user may look but not change.
    EXPECT_FALSE(ZrkvUserSelect(page, IDC_SETUP_PAPER_SIZE, 1));
  }, &out, nullptr, DM_NOPERMISSION);
  // The 8 stands for the eight controls in the loop above; a control added there needs a higher
  // count here.
  EXPECT_EQ(enabled, std::vector<bool>(8, false));
}

}  // namespace

namespace {

struct ShownFreeSize {
  int shown = 0;
  // The number of clipped texts, added up over the showings, so one bad showing is not hidden by a
  // good one.
  DWORD clipped = 0;
  std::u16string caption;
};
// Serves the free-size and the paper options dialogs alike: it measures, notes the caption and
// cancels, so the paper page carries on with its settings as they were.
void CALLBACK MeasureFreeSize(HWND dialog, LPARAM context) {
  auto* seen = reinterpret_cast<ShownFreeSize*>(context);
  ++seen->shown;
  WCHAR report[1024];
  seen->clipped += ZrkvUserClipReport(dialog, report, 1024);
  WCHAR caption[128] = {};
  GetWindowTextW(dialog, caption, 128);
  seen->caption = caption;
  ZrkvUserCancel(dialog);
}

TEST_F(SetupPageTest, FreeSizeAndPaperOptionDialogsFitTheirTextsInBothLanguages) {
  for (LANGID language : {LANGID(0x0409), LANGID(0x0407)})
    for (const char16_t* printer : {kColorPrinter, kFixturePrinter}) {
      // Set before the sheet opens, since the dialogs take their texts when they are created.
      ASSERT_TRUE(ZrkvSetLanguage(language, 0x0409));
      ShownFreeSize seen, options;
      // Both free-size templates report into one record. The colour model brings up the envelope
      // version and the fixture model the plain one, so one showing is right for either printer.
      ZrkvUserSetTemplateScript(nullptr, IDD_FREE_SIZE, MeasureFreeSize, reinterpret_cast<LPARAM>(&seen));
      ZrkvUserSetTemplateScript(nullptr, IDD_FREE_SIZE_ENVELOPE, MeasureFreeSize, reinterpret_cast<LPARAM>(&seen));
      ZrkvUserSetTemplateScript(nullptr, IDD_PAPER_OPTIONS, MeasureFreeSize, reinterpret_cast<LPARAM>(&options));
      std::vector<BYTE> out;
      Prompt(printer, [&](HWND, HWND page) {
        Choose(page, IDC_SETUP_PAPER_SIZE, PAPER_ID_CUSTOM);
        ZrkvUserClick(page, IDC_SETUP_PAPER_OPTIONS);
      }, &out);
      EXPECT_EQ(seen.shown, 1);
      EXPECT_EQ(seen.clipped, 0u) << language;
      EXPECT_EQ(seen.caption, language == 0x0407 ? u"Papierformat" : u"Paper Size");
      EXPECT_EQ(options.shown, 1);
      EXPECT_EQ(options.clipped, 0u) << language;
      EXPECT_EQ(options.caption, language == 0x0407 ? u"Papieroptionen" : u"Paper Options");
      ZrkvUserReset();
    }
  // The language is shared by the whole process, so it goes back to English for the tests that
  // follow.
  ZrkvSetLanguage(0x0409, 0x0409);
}

}  // namespace

namespace {

TEST_F(SetupPageTest, DuplexEdgeMovesTheBindingEdge) {
  // The areas given and expected for one change of the duplex edge. In the first case 18 and 20
  // both become 17; in the second 17 and 19 both become 18. In the third 17 already fits and
  // stays, and 0 stays 0.
  struct Case {
    SHORT duplex;
    SHORT area, areaNup;
    SHORT expectArea, expectNup;
  } cases[] = {
      {DMDUP_VERTICAL, 18, 20, 17, 17},   // long edge: top or bottom binding goes to the left
      {DMDUP_HORIZONTAL, 17, 19, 18, 18}, // short edge: left or right binding goes to the top
      {DMDUP_VERTICAL, 17, 0, 17, 0},     // already on a long edge
  };
  for (const Case& c : cases) {
    std::vector<BYTE> in = OutputDevmode(kColorPrinter);
    auto& dm = *reinterpret_cast<DriverDevmode*>(in.data());
    // Starts from the opposite edge, so that choosing c.duplex is a change the page has to react
    // to.
    dm.dm.dmDuplex = c.duplex == DMDUP_VERTICAL ? DMDUP_HORIZONTAL : DMDUP_VERTICAL;
    dm.priv.BindArea = c.area;
    dm.priv.BindAreaNup = c.areaNup;
    std::vector<BYTE> out;
    Prompt(kColorPrinter, [&](HWND, HWND page) { ASSERT_TRUE(Choose(page, IDC_SETUP_DUPLEX, c.duplex)); }, &out, &in);
    const DriverDevmode& got = AsDevmode(out);
    EXPECT_EQ(got.dm.dmDuplex, c.duplex);
    // Both edges count as two-sided, so the private flag is 1 for either.
    EXPECT_EQ(got.priv.DuplexOn, 1);
    EXPECT_EQ(got.priv.BindArea, c.expectArea) << c.duplex << "/" << c.area;
    EXPECT_EQ(got.priv.BindAreaNup, c.expectNup) << c.duplex << "/" << c.areaNup;
  }
}

TEST_F(SetupPageTest, BookletFromTheFirstTrayPrintsBothSidesByHandAfterTheNotice) {
  // The mono model prints the second side by hand: booklet from tray 1 brings the notice.
  SeenDialog notice;
  // The script cancels the notice, and the booklet is still selected afterwards: the notice
  // informs and does not ask.
  ZrkvUserSetTemplateScript(nullptr, IDD_NOTICE, SeeDialog, reinterpret_cast<LPARAM>(&notice));
  std::vector<BYTE> out;
  SHORT bookletArea = 0;
  Prompt(kMonoPrinter, [&](HWND, HWND page) {
    SheetContext* ctx = PageContext(page);
    // The binding for booklets is kept in a field of its own. Choosing the booklet has to copy it
    // to BindArea, which is checked at the end.
    bookletArea = ctx->Private->BindAreaBooklet;
    int tray1 = -1;
    const int count = int(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count && tray1 < 0; ++i)
      if (GetSourceIdByRow(&ctx->Info, int(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETITEMDATA, WPARAM(i), 0))) == 1)
        tray1 = i;
    ASSERT_GE(tray1, 0);
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SOURCE, tray1));
    // Tray 1 alone brings no notice; it takes tray 1 together with printing on both sides.
    ASSERT_EQ(notice.shown, 0) << "one side only so far";
    ASSERT_TRUE(Choose(page, IDC_SETUP_LAYOUT, LAYOUT_ENTRY_BOOKLET));
    EXPECT_EQ(SelectedData(page, IDC_SETUP_LAYOUT), LAYOUT_ENTRY_BOOKLET);
    // A booklet is two-sided by nature, so the page gives no separate duplex choice, yet DuplexOn
    // is 1 in the result.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, IDC_SETUP_DUPLEX)));
  }, &out);
  EXPECT_EQ(notice.shown, 1);
  const DriverDevmode& dm = AsDevmode(out);
  EXPECT_EQ(dm.priv.LayoutMode, LAYOUT_ENTRY_BOOKLET);
  EXPECT_EQ(dm.priv.DuplexOn, 1);
  EXPECT_EQ(dm.priv.BindArea, bookletArea);
  EXPECT_EQ(dm.dm.dmDefaultSource, 1);
}

}  // namespace

namespace {

// A dialog the page opens, run by a test's script while it is shown.
std::function<void(HWND)> g_dialogScript;
// Passes the dialog on to the current script. The same function can be set for several templates,
// in which case the script itself has to find out which dialog it was given.
void CALLBACK RunDialogScript(HWND dialog, LPARAM) {
  if (g_dialogScript) g_dialogScript(dialog);
}

// The user replaces an edit's text.
void Retype(HWND dialog, int id, const char16_t* text) {
  // Selects the whole text first, so that what is typed replaces it instead of being added to it.
  SendDlgItemMessageW(dialog, id, EM_SETSEL, 0, -1);
  ZrkvUserType(dialog, id, text);
}

std::u16string TextOf(HWND dialog, int id) {
  WCHAR text[64] = {};
  GetDlgItemTextW(dialog, id, text, 64);
  return text;
}

// The text of the last message box, empty when none was shown since the records were cleared.
std::u16string LastMessage() {
  // Calls are numbered from 0, so the last one has the index count less one. The count is tested
  // first, as with 0 it would wrap round.
  const DWORD count = ZrkvUserCallCount(u"MessageBoxW");
  ZRKV_USER_CALL call;
  if (!count || !ZrkvUserGetCall(u"MessageBoxW", count - 1, &call)) return u"";
  return call.Text;
}

class FreeSizeTest : public SetupPageTest {
 protected:
  // Chooses the custom size on the colour model's paper page (the free-size dialog with the
  // paper kind) and runs script in the dialog; the devmode the sheet gives back is in out.
  void RunFreeSize(std::function<void(HWND dialog, SheetContext* ctx)> script, std::vector<BYTE>* out,
                   const std::vector<BYTE>* in = nullptr) {
    // Filled by the page script before the choice opens the dialog. The dialog script holds it by
    // reference and so sees the sheet's context, not this null.
    SheetContext* ctx = nullptr;
    g_dialogScript = [&](HWND dialog) {
      script(dialog, ctx);
      // A script that ended the dialog leaves nothing to do. One whose OK was refused leaves it
      // open, and it is cancelled here so that the paper page can go on.
      if (ZrkvUserCurrentDialog() == dialog) ZrkvUserCancel(dialog);
    };
    ZrkvUserSetTemplateScript(nullptr, IDD_FREE_SIZE_ENVELOPE, RunDialogScript, 0);
    Prompt(kColorPrinter, [&](HWND, HWND page) {
      ctx = PageContext(page);
      // Comes back after the dialog has ended, so the dialog script has run to its end by then.
      ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, PAPER_ID_CUSTOM));
    }, out, in);
    g_dialogScript = nullptr;
  }
};

TEST_F(FreeSizeTest, UnitSwitchConvertsTypedSizesAndKeepsUntouchedOnes) {
  std::vector<BYTE> out;
  std::vector<std::u16string> shown;
  RunFreeSize([&](HWND dialog, SheetContext*) {
    // Sets the unit first, because the dialog may open in either one.
    ZrkvUserClick(dialog, IDC_FREE_MM);
    Retype(dialog, IDC_FREE_WIDTH, u"210.0");
    Retype(dialog, IDC_FREE_LENGTH, u"297.0");
    // 210.0 mm is 2100 tenths, and 2100 / 254 gives 8.27 in; 297.0 mm gives 11.69 in the same way.
    ZrkvUserClick(dialog, IDC_FREE_INCH);
    shown = {TextOf(dialog, IDC_FREE_WIDTH), TextOf(dialog, IDC_FREE_LENGTH)};
    // Back to millimetres without typing: the sizes are the ones typed, not 8.27 in converted.
    ZrkvUserClick(dialog, IDC_FREE_MM);
    // Converting the shown 8.27 in back would give 210.1 mm, so 210.0 proves that the typed size
    // was kept behind the rounded text.
    shown.push_back(TextOf(dialog, IDC_FREE_WIDTH));
    shown.push_back(TextOf(dialog, IDC_FREE_LENGTH));
    ZrkvUserClick(dialog, IDC_FREE_ENVELOPE);
    ZrkvUserOk(dialog);
  }, &out);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"8.27", u"11.69", u"210.0", u"297.0"}));
  const DriverDevmode& dm = AsDevmode(out);
  EXPECT_EQ(dm.priv.CustomWidth, 2100);
  EXPECT_EQ(dm.priv.CustomLength, 2970);
  // DispType keeps the unit in use at OK: 0 for millimetres here, 1 for inches in the second half.
  // The sizes are in tenths of a millimetre either way.
  EXPECT_EQ(dm.priv.DispType, 0);
  EXPECT_EQ(dm.priv.PaperKind, 1);
  EXPECT_EQ(dm.priv.UserPaperKind, 1);

  // Typed in inches: 8.50 x 11.00 in is 2159 x 2794 tenths, and the unit stays inches.
  RunFreeSize([&](HWND dialog, SheetContext*) {
    ZrkvUserClick(dialog, IDC_FREE_INCH);
    Retype(dialog, IDC_FREE_WIDTH, u"8.50");
    Retype(dialog, IDC_FREE_LENGTH, u"11.00");
    ZrkvUserOk(dialog);
  }, &out);
  EXPECT_EQ(AsDevmode(out).priv.CustomWidth, 2159);
  EXPECT_EQ(AsDevmode(out).priv.CustomLength, 2794);
  EXPECT_EQ(AsDevmode(out).priv.DispType, 1);
}

TEST_F(FreeSizeTest, OkRefusesSizesOutsideTheLimitsOrWiderThanLong) {
  struct Case {
    const char16_t* width;
    const char16_t* length;
    bool inches, wide;
    const char16_t* message;  // start of the warning, null when the size is taken
    int focus;
  } cases[] = {
      {u"297.0", u"210.0", false, false, u"The width must not be greater", IDC_FREE_WIDTH},
      {u"297.0", u"210.0", false, true, nullptr, 0},  // the model takes wide papers
      {u"1.0", u"297.0", false, false, u"The width is outside", IDC_FREE_WIDTH},
      {u"210.0", u"9999.9", false, false, u"The length is outside", IDC_FREE_LENGTH},
      {u"9999", u"297.0", false, false, u"The width is outside", IDC_FREE_WIDTH},
      // 999999 hundredths of an inch is 253,999.7 mm: refused, not wrapped into range in 16 bits.
      {u"8.27", u"999999", true, false, u"The length is outside", IDC_FREE_LENGTH},
      {u"abc", u"297.0", false, false, u"The width is outside", IDC_FREE_WIDTH},  // not a number: 0
  };
  for (const Case& c : cases) {
    // c is a reference into the array, so the difference of the addresses is the number of the
    // case.
    SCOPED_TRACE(&c - cases);
    std::vector<BYTE> out;
    std::u16string message;
    bool stayedOpen = false, focused = false;
    SHORT widthBefore = 0;
    RunFreeSize([&](HWND dialog, SheetContext* ctx) {
      widthBefore = ctx->Private->CustomWidth;
      // Turns the model's flag for wide papers on in the open sheet's own information, so the same
      // 297 by 210 that the first case refuses is taken here.
      if (c.wide) ctx->Info.Flags |= PIF_WIDE_USER_DEFINE_PAPER;
      ZrkvUserClick(dialog, c.inches ? IDC_FREE_INCH : IDC_FREE_MM);
      Retype(dialog, IDC_FREE_WIDTH, c.width);
      Retype(dialog, IDC_FREE_LENGTH, c.length);
      // Cleared right before OK, so the message found afterwards must come from this OK.
      ZrkvUserClearRecords();
      ZrkvUserOk(dialog);
      message = LastMessage();
      // Read before the Cancel below, since closing the dialog moves the focus away.
      focused = c.focus && GetFocus() == GetDlgItem(dialog, c.focus);
      // Only a dialog that is still open takes the click.
      stayedOpen = ZrkvUserCancel(dialog) != FALSE;
      ctx->Info.Flags &= ~PIF_WIDE_USER_DEFINE_PAPER;
    }, &out);
    if (c.message) {
      EXPECT_EQ(message.substr(0, std::u16string(c.message).size()), c.message);
      EXPECT_TRUE(stayedOpen);
      EXPECT_TRUE(focused);
      // A refused size followed by Cancel must leave the stored width as it was.
      EXPECT_EQ(AsDevmode(out).priv.CustomWidth, widthBefore);
    } else {
      EXPECT_EQ(message, u"");
      EXPECT_FALSE(stayedOpen);
      EXPECT_EQ(AsDevmode(out).priv.CustomWidth, 2970);
      EXPECT_EQ(AsDevmode(out).priv.CustomLength, 2100);
    }
  }
}

TEST_F(FreeSizeTest, LimitsAreTheBoundsAndDefaultSizeIsTheModelsPaper) {
  // Exactly at the limits is taken; the button fills in the default paper's size in the unit.
  std::vector<BYTE> out;
  UserSizeLimits limits{};
  std::vector<std::u16string> shown;
  SHORT defaultWidth = 0, defaultLength = 0;
  RunFreeSize([&](HWND dialog, SheetContext* ctx) {
    // Limits and default size come from the model's data and not from literals, so this part
    // follows the shipped model. They are copied out for use after the sheet has closed.
    limits = GetUserSizeLimits(&ctx->Info);
    GetPaperSize(&ctx->Info, int(ctx->Info.Paper.Order), &defaultWidth, &defaultLength);
    ZrkvUserClick(dialog, IDC_FREE_INCH);
    ZrkvUserClick(dialog, IDC_FREE_DEFAULT_SIZE);
    shown = {TextOf(dialog, IDC_FREE_WIDTH), TextOf(dialog, IDC_FREE_LENGTH)};
    ZrkvUserClick(dialog, IDC_FREE_MM);
    shown.push_back(TextOf(dialog, IDC_FREE_WIDTH));
    ZrkvUserOk(dialog);
  }, &out);
  // The literals on the next lines are the Letter size: 2159 tenths is 8.50 in or 215.9 mm. With
  // another default paper they would not apply.
  ASSERT_EQ(defaultLength, 2794) << "the inch locale's default paper is Letter";
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"8.50", u"11.00", u"215.9"}));
  EXPECT_EQ(AsDevmode(out).priv.CustomWidth, 2159);
  EXPECT_EQ(AsDevmode(out).priv.CustomLength, 2794);

  WCHAR minWidth[16], maxLength[16];
  // Writes the limit in tenths as millimetres with one decimal place, the form in which the dialog
  // shows and reads sizes: 2159 becomes 215.9.
  FormatDecimal(minWidth, 16, DWORD(limits.MinWidth), 1);
  FormatDecimal(maxLength, 16, DWORD(limits.MaxLength), 1);
  // The smallest width has to be below the greatest length, or OK would refuse the pair as wider
  // than long.
  ASSERT_LT(limits.MinWidth, limits.MaxLength);
  RunFreeSize([&](HWND dialog, SheetContext*) {
    ZrkvUserClick(dialog, IDC_FREE_MM);
    // The limit texts have consecutive ids counted from IDC_FREE_LIMITS: the smallest width is at
    // offset 3, the greatest length at offset 0.
    EXPECT_EQ(TextOf(dialog, IDC_FREE_LIMITS + 3), minWidth);
    EXPECT_EQ(TextOf(dialog, IDC_FREE_LIMITS), maxLength);
    Retype(dialog, IDC_FREE_WIDTH, minWidth);
    Retype(dialog, IDC_FREE_LENGTH, maxLength);
    ZrkvUserOk(dialog);
  }, &out);
  EXPECT_EQ(AsDevmode(out).priv.CustomWidth, limits.MinWidth);
  EXPECT_EQ(AsDevmode(out).priv.CustomLength, limits.MaxLength);
}

class PaperOptionsTest : public SetupPageTest {
 protected:
  // Opens the paper options from the paper page and runs script in the dialog; a dialog the
  // script leaves open is confirmed.
  void RunOptions(const char16_t* printer, std::function<void(HWND dialog, SheetContext* ctx)> script,
                  std::vector<BYTE>* out, const std::vector<BYTE>* in = nullptr) {
    // Set by the page script before the click opens the dialog, so the dialog script finds it
    // filled.
    SheetContext* ctx = nullptr;
    g_dialogScript = [&](HWND dialog) {
      script(dialog, ctx);
      // Here a dialog left open is confirmed, unlike in the free-size tests, so a script that just
      // makes changes gets them into the devmode.
      if (ZrkvUserCurrentDialog() == dialog) ZrkvUserOk(dialog);
    };
    ZrkvUserSetTemplateScript(nullptr, IDD_PAPER_OPTIONS, RunDialogScript, 0);
    Prompt(printer, [&](HWND, HWND page) {
      ctx = PageContext(page);
      ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_PAPER_OPTIONS));
    }, out, in);
    g_dialogScript = nullptr;
  }
};

TEST_F(PaperOptionsTest, CancelPutsBackTheCoverPageItsTrayAndTheSwitches) {
  std::vector<BYTE> out;
  // Copied whole in this statement, because the buffer behind it is a temporary that is gone after
  // it.
  const DriverDevmode before = AsDevmode(OutputDevmode(kColorPrinter));
  SHORT coverDuring = 0, sourceDuring = 0;
  RunOptions(kColorPrinter, [&](HWND dialog, SheetContext* ctx) {
    ASSERT_EQ(ctx->Private->CoverPrint, 0);
    ASSERT_TRUE(ZrkvUserClick(dialog, IDC_OPTION_COVER));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_SETUP_COVER_SOURCE)));
    const int trays = int(SendDlgItemMessageW(dialog, IDC_SETUP_COVER_SOURCE, CB_GETCOUNT, 0, 0));
    ASSERT_GT(trays, 1);
    const int current = int(SendDlgItemMessageW(dialog, IDC_SETUP_COVER_SOURCE, CB_GETCURSEL, 0, 0));
    // Picks an entry other than the current one: the last, or the first when the last is selected
    // already. With four trays, current 3 gives 0, and any other gives 3. This is why the list
    // must hold more than one.
    ASSERT_TRUE(ZrkvUserSelect(dialog, IDC_SETUP_COVER_SOURCE, current == trays - 1 ? 0 : trays - 1));
    ZrkvUserClick(dialog, IDC_OPTION_AUTO_TRAY);
    ZrkvUserClick(dialog, IDC_OPTION_LONG_EDGE);
    ZrkvUserClick(dialog, IDC_OPTION_FIT_OUTPUT);
    // The dialog writes its changes into the sheet's devmode while it is open. These two values
    // prove that Cancel had something to take back.
    coverDuring = ctx->Private->CoverPrint;
    sourceDuring = ctx->Private->CoverSource;
    ZrkvUserCancel(dialog);
    EXPECT_FALSE(ZrkvUserCancel(dialog)) << "the dialog ended";
  }, &out);
  EXPECT_EQ(coverDuring, 1);
  EXPECT_NE(sourceDuring, before.priv.CoverSource);
  const DriverDevmode& dm = AsDevmode(out);
  EXPECT_EQ(dm.priv.CoverPrint, 0);
  EXPECT_EQ(dm.priv.CoverSource, before.priv.CoverSource);
  EXPECT_EQ(dm.priv.AutoTray, before.priv.AutoTray);
  EXPECT_EQ(dm.priv.PaperHandlingFlags, before.priv.PaperHandlingFlags);
  EXPECT_EQ(dm.priv.OutputPaperFlags, before.priv.OutputPaperFlags);
}

TEST_F(PaperOptionsTest, RefusedCoverPageIsUncheckedAndCancelTakesBackTheFixes) {
  // A cover page cannot go with two-sided printing: refused, the box stays clear.
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  reinterpret_cast<DriverDevmode*>(in.data())->dm.dmDuplex = DMDUP_VERTICAL;
  SeenDialog conflict;
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, SeeDialog, reinterpret_cast<LPARAM>(&conflict));
  std::vector<BYTE> out;
  // Both start as the opposite of what is expected, so a script that did not run fails.
  UINT checked = BST_CHECKED;
  SHORT cover = 1;
  RunOptions(kColorPrinter, [&](HWND dialog, SheetContext* ctx) {
    ZrkvUserClick(dialog, IDC_OPTION_COVER);
    // The conflict dialog opens and closes within the click, so the box already shows the outcome
    // here. The options dialog is then confirmed by RunOptions, and still no cover page gets into
    // the result.
    checked = IsDlgButtonChecked(dialog, IDC_OPTION_COVER);
    cover = ctx->Private->CoverPrint;
  }, &out, &in);
  EXPECT_EQ(conflict.shown, 1);
  EXPECT_EQ(conflict.trigger, DWORD(MAKELONG(CONFLICT_TRIGGER_COVER, 0)));
  EXPECT_EQ(checked, UINT(BST_UNCHECKED));
  EXPECT_EQ(cover, 0);
  EXPECT_EQ(AsDevmode(out).priv.CoverPrint, 0);
  EXPECT_EQ(AsDevmode(out).dm.dmDuplex, DMDUP_VERTICAL);

  // Confirmed, the fix changes the devmode while the dialog is open; Cancel takes all of it back.
  ZrkvUserReset();
  conflict = SeenDialog{};
  conflict.confirm = true;
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, SeeDialog, reinterpret_cast<LPARAM>(&conflict));
  bool changed = false;
  RunOptions(kColorPrinter, [&](HWND dialog, SheetContext* ctx) {
    ZrkvUserClick(dialog, IDC_OPTION_COVER);
    // Either sign will do, as accepting the conflict dialog may show in the cover setting, in the
    // duplex setting or in both.
    changed = ctx->Private->CoverPrint != 0 || ctx->Current->dm.dmDuplex != DMDUP_VERTICAL;
    ZrkvUserCancel(dialog);
  }, &out, &in);
  EXPECT_EQ(conflict.shown, 1);
  EXPECT_TRUE(changed);
  EXPECT_EQ(AsDevmode(out).priv.CoverPrint, 0);
  EXPECT_EQ(AsDevmode(out).dm.dmDuplex, DMDUP_VERTICAL);
}

TEST_F(PaperOptionsTest, OkStoresTheOutputPapersSizeAndKind) {
  // Paper 9 is A4 and paper 1 is Letter. The sizes are in tenths of a millimetre, so 8.5 by 11 in
  // is 2159 by 2794.
  struct Case {
    LONG paper;
    SHORT width, length;
    bool envelope;
  } cases[] = {{9, 2100, 2970, false}, {1, 2159, 2794, false}};
  for (const Case& c : cases) {
    std::vector<BYTE> out;
    RunOptions(kColorPrinter, [&](HWND dialog, SheetContext*) {
      ZrkvUserClick(dialog, IDC_OPTION_FIT_OUTPUT);
      // Choose works on this dialog as on the page, since it needs just a window that holds the
      // list.
      ASSERT_TRUE(Choose(dialog, IDC_SETUP_OUTPUT_SIZE, c.paper)) << c.paper;
    }, &out);
    const DriverPrivate& p = AsDevmode(out).priv;
    EXPECT_EQ(p.OutputPaper, c.paper);
    // Bit 0x1 is the switch clicked above. Bit 0x10, checked last, marks an envelope, which
    // neither of the two papers is.
    EXPECT_EQ(p.OutputPaperFlags & 0x1, 0x1u);
    EXPECT_EQ(p.OutputCustomWidth, c.width) << c.paper;
    EXPECT_EQ(p.OutputCustomLength, c.length) << c.paper;
    EXPECT_EQ((p.OutputPaperFlags & 0x10) != 0, c.envelope) << c.paper;
  }
}

TEST_F(PaperOptionsTest, PapersSavedBeforeACancelKeepTheirNewSize) {
  // The devmode prints on a user paper; the editor opened from the dialog widens it and saves.
  // Cancel takes the dialog's settings back, but not the paper's size from before the save.
  root_.WriteFile("C/ProgramData/ZRKV/ZRKV.INI",
                  "[UserDefPaper]\r\nnumDefine=1\r\nUpdateNo=3\r\nPaperEntry=277,\r\nPaper277=Card,1000,1500,0,0\r\n");
  SheetContext* ctx = nullptr;
  g_dialogScript = [&](HWND dialog) {
    // One script serves both dialogs, and the Update button tells them apart: it belongs to the
    // paper editor. The return keeps the editor from running the steps meant for the options
    // dialog.
    if (GetDlgItem(dialog, IDC_UDEF_UPDATE)) {
      // 110.0 mm is 1100 tenths, up from the 1000 in the file written above.
      Retype(dialog, IDC_UDEF_WIDTH, u"110.0");
      ZrkvUserClick(dialog, IDC_UDEF_UPDATE);
      ZrkvUserOk(dialog);
      return;
    }
    // The editor opens inside the click below, while this script is still running for the options
    // dialog, so its script is set just before. The same function is then entered a second time.
    ZrkvUserSetTemplateScript(nullptr, IDD_USER_PAPER_EDITOR, RunDialogScript, 0);
    // Gives Cancel a setting of the dialog to take back, next to the paper size that has to stay.
    ZrkvUserClick(dialog, IDC_OPTION_COVER);
    ASSERT_TRUE(ZrkvUserClick(dialog, IDC_OPTION_USER_PAPERS));
    EXPECT_EQ(ctx->Current->dm.dmPaperWidth, 1100) << "the save puts the new size in the devmode";
    ZrkvUserCancel(dialog);
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_PAPER_OPTIONS, RunDialogScript, 0);
  std::vector<BYTE> out;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    ctx = PageContext(page);
    ASSERT_TRUE(Choose(page, IDC_SETUP_PAPER_SIZE, 277));
    ASSERT_EQ(ctx->Current->dm.dmPaperWidth, 1000);
    ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_PAPER_OPTIONS));
    // The list still shows the user paper after the dialog has reloaded the papers and been
    // cancelled.
    EXPECT_EQ(SelectedData(page, IDC_SETUP_PAPER_SIZE), 277);
  }, &out);
  g_dialogScript = nullptr;
  const DriverDevmode& dm = AsDevmode(out);
  EXPECT_EQ(dm.priv.CoverPrint, 0);
  EXPECT_EQ(dm.dm.dmPaperSize, 277);
  // The width comes from the saved paper, not from the devmode as it was when the dialog opened,
  // so devmode and INI file agree.
  EXPECT_EQ(dm.dm.dmPaperWidth, 1100);
  EXPECT_EQ(dm.dm.dmPaperLength, 1500);
  EXPECT_NE(ReadHostFile(root_.HostPath("C/ProgramData/ZRKV/ZRKV.INI")).find("Paper277=Card,1100,1500,0,0"),
            std::string::npos);
}

}  // namespace
