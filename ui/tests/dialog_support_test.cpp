// The services every page shares, run on real templates of the dialog module: keystroke
// filters as the user types, the combo fillers, the help switch over the system's help viewer,
// and the manual-duplex notice with its printer-data value.
#include "dialog_support.h"

#include <zrkv/system.h>

#include <string>

#include "interface_fixture.h"
#include "resource_modules.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::ReadHostFile;

constexpr const char16_t* kDriverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
constexpr int kEdit = 2111;  // the name field of the setting-name template
// The template has no combo box, so FillCombos creates one under this ID.
constexpr int kCombo = 900;

// One row of the filter table. The flag number picks the filter: minimum, maximum and isSigned
// reach only the number filter, while lowest, highest, maxLength and kind reach only the text
// filter, so each row fills the other half with zeros.
struct FilterCase {
  const char16_t* typed;
  bool number;
  LONG minimum, maximum;
  BOOL isSigned;
  WCHAR lowest, highest;
  int maxLength, kind;
  const char16_t* expected;
  DWORD beeps;
};

// Travels to the dialog as its init parameter and is kept there as a bare pointer, so it must
// outlive the modal run. A null filter leaves the edit field unfiltered, which the combo and help
// tests rely on.
struct Harness {
  const FilterCase* filter = nullptr;
  // Both filters get this same buffer at every notification, so it has to live outside the dialog
  // procedure.
  WCHAR saved[SAVED_EDIT_TEXT_CHARS] = {};
  std::u16string text;
};

INT_PTR CALLBACK FilterProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find a null pointer here, hence the
  // check of h below.
  auto* h = reinterpret_cast<Harness*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (message != WM_COMMAND || !h) return FALSE;
  if (LOWORD(wParam) == kEdit && h->filter) {
    const FilterCase& f = *h->filter;
    // The notification code is passed on as it came, so the filter sees both changes and loss of
    // focus. 72 and "Default" are the values the tests expect in a field that was left empty.
    if (f.number)
      ValidateNumberEdit(dialog, HIWORD(wParam), kEdit, 72, f.minimum, f.maximum, h->saved, 64, f.isSigned);
    else
      ValidateTextEdit(dialog, HIWORD(wParam), kEdit, u"Default", f.lowest, f.highest, f.maxLength, 0, h->saved,
                       SAVED_EDIT_TEXT_CHARS, f.kind);
  }
  // The text has to be copied out now, because the edit control is gone once the modal call
  // returns.
  if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
    WCHAR text[128];
    GetDlgItemTextW(dialog, kEdit, text, 128);
    h->text = text;
    EndDialog(dialog, LOWORD(wParam));
  }
  return TRUE;
}

// Types through the control instead of setting the text at once, so that the filter runs after
// each character. The harness comes from the dialog's user data, since Run queues its script with
// a context of 0.
void CALLBACK TypeCase(HWND dialog, LPARAM) {
  auto* h = reinterpret_cast<Harness*>(GetWindowLongPtrW(dialog, DWLP_USER));
  SetDlgItemTextW(dialog, kEdit, u"");
  ZrkvUserType(dialog, kEdit, h->filter->typed);
  ZrkvUserOk(dialog);
}

class DialogSupportTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    strings_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVSENU.DLL").c_str());
    dialogs_ = LoadResourceModule((std::u16string(kDriverPath) + u"ZRKVRENU.DLL").c_str());
    ASSERT_NE(strings_, nullptr);
    ASSERT_NE(dialogs_, nullptr);
  }
  // Help availability and the system version are set outside the fixture's own members, so they
  // are put back here; otherwise a test that changed them would affect the next one.
  void TearDown() override {
    FreeResourceModule(dialogs_);
    FreeResourceModule(strings_);
    SetHelpAvailable(TRUE);
    ZrkvSetSystemVersion(10, 0, 19045, VER_PLATFORM_WIN32_NT);
    InterfaceFixture::TearDown();
  }
  // The script must be queued before the dialog opens, because the modal call returns only when
  // something ends the dialog. The result is the ID given to EndDialog, IDOK for a normal run.
  INT_PTR Run(Harness* h, ZRKV_DIALOG_SCRIPT script) {
    ZrkvUserQueueScript(script, 0);
    return ResourceDialogBox(nullptr, dialogs_, 2100, nullptr, FilterProc, reinterpret_cast<LPARAM>(h));
  }

  HMODULE strings_ = nullptr;
  HMODULE dialogs_ = nullptr;
};

TEST_F(DialogSupportTest, FiltersKeepFieldsInRangeAsTheUserTypes) {
  // The last column counts refused keystrokes; clamping itself is silent. So "-500" becomes "-180"
  // with no beep, while "12345" with a length of 4 keeps "1234" and beeps once for the "5". A lone
  // "-" may stay in a signed field, although it is not yet a number.
  const FilterCase cases[] = {
      // Numbers: size 1..600, angle -180..180.
      {u"0", true, 1, 600, FALSE, 0, 0, 0, 0, u"1", 0},
      // Clamping puts the caret at the start, where the last "0" is refused.
      {u"7000", true, 1, 600, FALSE, 0, 0, 0, 0, u"600", 1},
      {u"-", true, -180, 180, TRUE, 0, 0, 0, 0, u"-", 0},
      {u"--", true, -180, 180, TRUE, 0, 0, 0, 0, u"-", 1},
      {u"-500", true, -180, 180, TRUE, 0, 0, 0, 0, u"-180", 0},
      {u"-", true, 1, 600, FALSE, 0, 0, 0, 0, u"72", 1},  // emptied, then the default on leaving
      {u"12x3", true, 1, 600, FALSE, 0, 0, 0, 0, u"123", 1},
      // Texts: the PIN, the job name, the watermark text.
      {u"12345", false, 0, 0, FALSE, '0', '9', 4, TEXT_EDIT_PLAIN, u"1234", 1},
      {u"1a2", false, 0, 0, FALSE, '0', '9', 4, TEXT_EDIT_PLAIN, u"12", 1},
      {u"a\"b!", false, 0, 0, FALSE, 32, 126, 16, TEXT_EDIT_NO_QUOTE, u"ab!", 1},
      {u"a,b\u00e9", false, 0, 0, FALSE, 32, 0xFFFF, 63, TEXT_EDIT_NO_COMMA, u"ab\u00e9", 1},
      {u"a\u00e9", false, 0, 0, FALSE, 32, 126, 16, TEXT_EDIT_NO_QUOTE, u"a", 1},
  };
  for (const FilterCase& c : cases) {
    // A new harness for each case keeps the saved text of one row out of the next, and clearing
    // the records makes the beep count that of this row alone.
    Harness h;
    h.filter = &c;
    ZrkvUserClearRecords();
    EXPECT_EQ(Run(&h, TypeCase), IDOK);
    EXPECT_EQ(h.text, c.expected) << std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed));
    EXPECT_EQ(ZrkvUserCallCount(u"MessageBeep"), c.beeps) << std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed));
  }
}

// Sends EN_KILLFOCUS straight to the procedure, so the result does not depend on where the focus
// is. It also ends the dialog itself, which bypasses the OK branch of FilterProc and keeps the
// text read here.
void CALLBACK LeaveEmpty(HWND dialog, LPARAM) {
  auto* h = reinterpret_cast<Harness*>(GetWindowLongPtrW(dialog, DWLP_USER));
  SetDlgItemTextW(dialog, kEdit, u"");
  FilterProc(dialog, WM_COMMAND, MAKEWPARAM(kEdit, EN_KILLFOCUS), 0);
  WCHAR text[16];
  GetDlgItemTextW(dialog, kEdit, text, 16);
  h->text = text;
  EndDialog(dialog, IDOK);
}

TEST_F(DialogSupportTest, LeavingAnEmptyFieldPutsTheDefaultIn) {
  const FilterCase number{u"", true, 1, 600, FALSE, 0, 0, 0, 0, u"", 0};
  const FilterCase text{u"", false, 0, 0, FALSE, 32, 126, 16, 0, u"", 0};
  Harness h;
  h.filter = &number;
  Run(&h, LeaveEmpty);
  EXPECT_EQ(h.text, u"72");
  h.filter = &text;
  Run(&h, LeaveEmpty);
  EXPECT_EQ(h.text, u"Default");
}

// Slots 0 to 2 of the arrays belong to the three range fills in their order; indexed holds what
// the two FillIndexedCombo calls return.
struct ComboResult {
  HMODULE strings;
  LRESULT selection[3];
  LRESULT count[3];
  LRESULT data;
  int indexed[2];
  std::u16string first;
};

void CALLBACK FillCombos(HWND dialog, LPARAM context) {
  auto* r = reinterpret_cast<ComboResult*>(context);
  CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 100, dialog,
                  reinterpret_cast<HMENU>(kCombo), nullptr, nullptr);
  // Strings 200, 201 and 202 pair with 7, 8 and 9. A current value of 8 therefore selects position
  // 1, and the item data at position 2 is 9.
  const LONG values[] = {7, 8, 9};
  auto sel = [&] { return SendDlgItemMessageW(dialog, kCombo, CB_GETCURSEL, 0, 0); };
  auto count = [&] { return SendDlgItemMessageW(dialog, kCombo, CB_GETCOUNT, 0, 0); };
  FillComboFromStringRange(dialog, kCombo, 0, 200, 202, values, 8, r->strings);
  r->selection[0] = sel(), r->count[0] = count();
  r->data = SendDlgItemMessageW(dialog, kCombo, CB_GETITEMDATA, 2, 0);
  FillComboFromStringRange(dialog, kCombo, 0, 200, 202, nullptr, 2, r->strings);
  r->selection[1] = sel(), r->count[1] = count();
  // The combo still holds the entries of the fill before, so a count of 0 here also shows that a
  // fill empties the list first.
  FillComboFromStringRange(dialog, kCombo, 0, 202, 200, values, 0, r->strings);
  r->selection[2] = sel(), r->count[2] = count();
  SheetContext* ctx = new SheetContext{};
  ctx->StringModule = r->strings;
  r->indexed[0] = FillIndexedCombo(dialog, ctx, kCombo, 3, 200, 2);
  r->indexed[1] = FillIndexedCombo(dialog, ctx, kCombo, 3, 200, 5);
  WCHAR text[64];
  // Read after the last fill, so entry 0 is string 200 of the string module.
  SendDlgItemMessageW(dialog, kCombo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
  r->first = text;
  delete ctx;
  EndDialog(dialog, IDOK);
}

TEST_F(DialogSupportTest, ComboFillers) {
  ComboResult r{};
  r.strings = strings_;
  Harness h;
  ZrkvUserQueueScript(FillCombos, reinterpret_cast<LPARAM>(&r));
  ResourceDialogBox(nullptr, dialogs_, 2100, nullptr, FilterProc, reinterpret_cast<LPARAM>(&h));
  EXPECT_EQ(r.count[0], 3);
  EXPECT_EQ(r.selection[0], 1);  // the entry whose value is current
  EXPECT_EQ(r.data, 9);
  EXPECT_EQ(r.selection[1], 2);  // without values the current value is a position
  EXPECT_EQ(r.count[2], 0);      // first above last
  EXPECT_EQ(r.indexed[0], 2);
  EXPECT_EQ(r.indexed[1], 0);  // an index beyond the count
  EXPECT_EQ(r.first, u"Tray 1");
}

TEST_F(DialogSupportTest, HelpViewerOfVersionSixTurnsHelpOff) {
  // Help is off only when both the system and the viewer file are of version 6 or later. An older
  // system, an older viewer, no viewer at all or a file that is no module each leave it on.
  const struct {
    DWORD major;
    const char* viewer;  // host file, or text for a file that is no module
    BOOL shows;
  } cases[] = {{6, ZRKV_TEST_WINHELP6, FALSE}, {10, ZRKV_TEST_WINHELP6, FALSE}, {6, ZRKV_TEST_WINHELP5, TRUE},
               {5, ZRKV_TEST_WINHELP6, TRUE},  {6, nullptr, TRUE},               {6, "MZ no module", TRUE}};
  for (const auto& c : cases) {
    ZrkvSetSystemVersion(c.major, 1, 7601, VER_PLATFORM_WIN32_NT);
    // Removes the viewer of the previous case, without which the case with no viewer would still
    // find one.
    DeleteFileW(u"C:\\Windows\\WINHLP32.EXE");
    if (c.viewer) {
      // A leading slash marks a host path whose contents are copied; other text, such as "MZ no
      // module", becomes the file's contents itself.
      const std::string bytes = c.viewer[0] == '/' ? ReadHostFile(c.viewer) : std::string(c.viewer);
      root_.WriteFile("C/Windows/WINHLP32.EXE", bytes);
    }
    EXPECT_EQ(WinHelpViewerShowsHelp(), c.shows) << c.major << " " << (c.viewer ? c.viewer : "none");
  }
}

struct ButtonPlaces {
  RECT ok, cancel, help;
  BOOL helpVisible, helpEnabled;
};

// The two corners of the rectangle are mapped as two points into the dialog's client coordinates,
// so places compare equal wherever the dialog stands on the screen.
RECT Place(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// RECT is a global type, so argument-dependent lookup inside EXPECT_EQ would not find this
// operator in the unnamed namespace. That is why the tests compare rectangles within EXPECT_TRUE.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The context is an array of two: entry 0 holds the places before the call, entry 1 those after
// it. The two flags of entry 0 are fixed values and are not measured.
void CALLBACK HideHelp(HWND dialog, LPARAM context) {
  auto* places = reinterpret_cast<ButtonPlaces*>(context);
  places[0] = {Place(dialog, IDOK), Place(dialog, IDCANCEL), Place(dialog, IDC_DIALOG_HELP), TRUE, TRUE};
  HideHelpButton(dialog);
  HWND help = GetDlgItem(dialog, IDC_DIALOG_HELP);
  places[1] = {Place(dialog, IDOK), Place(dialog, IDCANCEL), Place(dialog, IDC_DIALOG_HELP), IsWindowVisible(help),
               IsWindowEnabled(help)};
  EndDialog(dialog, IDOK);
}

TEST_F(DialogSupportTest, WithoutHelpTheButtonsMoveIntoTheHelpButtonsPlace) {
  Harness h;
  ButtonPlaces on[2], off[2];
  ZrkvUserQueueScript(HideHelp, reinterpret_cast<LPARAM>(on));
  ResourceDialogBox(nullptr, dialogs_, 2100, nullptr, FilterProc, reinterpret_cast<LPARAM>(&h));
  EXPECT_TRUE(on[1].ok == on[0].ok);
  EXPECT_TRUE(on[1].helpVisible);

  SetHelpAvailable(FALSE);
  ZrkvUserQueueScript(HideHelp, reinterpret_cast<LPARAM>(off));
  ResourceDialogBox(nullptr, dialogs_, 2100, nullptr, FilterProc, reinterpret_cast<LPARAM>(&h));
  // The buttons shift by one place: Cancel takes the rectangle Help had, and OK the one Cancel
  // had.
  EXPECT_TRUE(off[1].cancel == off[0].help);
  EXPECT_TRUE(off[1].ok == off[0].cancel);
  EXPECT_FALSE(off[1].helpVisible);
  EXPECT_FALSE(off[1].helpEnabled);

  NMHDR help{nullptr, 0, UINT(PSN_HELP)}, apply{nullptr, 0, UINT(PSN_APPLY)};
  // TRUE means the message is swallowed. With help off this holds for the help notification, F1
  // and the Help button, while Apply and OK pass through.
  EXPECT_TRUE(FilterHelpMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&help)));
  EXPECT_FALSE(FilterHelpMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply)));
  EXPECT_TRUE(FilterHelpMessage(WM_HELP, 0, 0));
  EXPECT_TRUE(FilterHelpMessage(WM_COMMAND, IDC_DIALOG_HELP, 0));
  EXPECT_FALSE(FilterHelpMessage(WM_COMMAND, IDOK, 0));
  SetHelpAvailable(TRUE);
  EXPECT_FALSE(FilterHelpMessage(WM_HELP, 0, 0));
}

// The test sets tick and cancel as orders to the script; shown, message and box are what the
// script reports back.
struct NoticeRun {
  int shown = 0;
  bool tick = false;
  bool cancel = false;
  std::u16string message, box;
};

void CALLBACK AnswerNotice(HWND dialog, LPARAM context) {
  auto* run = reinterpret_cast<NoticeRun*>(context);
  ++run->shown;
  WCHAR text[512];
  GetDlgItemTextW(dialog, IDC_NOTICE_MESSAGE, text, 512);
  run->message = text;
  GetDlgItemTextW(dialog, IDC_NOTICE_DISABLE, text, 512);
  run->box = text;
  if (run->tick) ZrkvUserClick(dialog, IDC_NOTICE_DISABLE);
  if (run->cancel)
    ZrkvUserCancel(dialog);
  else
    ZrkvUserOk(dialog);
}

TEST_F(DialogSupportTest, ManualDuplexNoticeStoresItsBoxInThePrinterData) {
  // Only EXPECT checks follow, so the delete at the end is reached even when one fails; an ASSERT
  // would return before it.
  auto* ctx = new SheetContext{};
  ctx->Printer = Open(ui_test::kColorPrinter);
  ctx->StringModule = strings_;
  ctx->DialogModule = dialogs_;
  NoticeRun run;
  // Tied to the template and not queued for one dialog, the script answers every notice this test
  // opens.
  ZrkvUserSetTemplateScript(nullptr, IDD_NOTICE, AnswerNotice, reinterpret_cast<LPARAM>(&run));
  // 0xFFFFFFFF stands for a value that could not be read. The start value 0xDEAD would expose a
  // read that succeeds without writing anything.
  auto stored = [&]() -> DWORD {
    DWORD type = 0, value = 0xDEAD, needed = 0;
    if (GetPrinterDataW(ctx->Printer, ui_test::W(u"ManualDuplexAndCopiesMsgDisable"), &type,
                        reinterpret_cast<LPBYTE>(&value), 4, &needed) != ERROR_SUCCESS)
      return 0xFFFFFFFF;
    EXPECT_EQ(type, DWORD(REG_DWORD));
    return value;
  };

  // Each call differs in one argument from the 1, TRUE that brings the notice up below.
  ShowManualDuplexNotice(nullptr, ctx, 2, TRUE);
  ShowManualDuplexNotice(nullptr, ctx, 1, FALSE);
  EXPECT_EQ(run.shown, 0);

  run.cancel = true;
  run.tick = true;
  ShowManualDuplexNotice(nullptr, ctx, 1, TRUE);
  EXPECT_EQ(run.shown, 1);
  EXPECT_EQ(stored(), 0xFFFFFFFFu);  // Cancel writes nothing
  WCHAR expected[256];
  LoadResourceString(strings_, IDS_MANUAL_DUPLEX_NOTICE, expected, 256);
  EXPECT_EQ(run.message, expected);
  LoadResourceString(strings_, IDS_NOTICE_DISABLE, expected, 256);
  EXPECT_EQ(run.box, expected);

  // OK with the box clear stores 0, which does not suppress the notice, so the next call shows it
  // a third time.
  run.cancel = false;
  run.tick = false;
  ShowManualDuplexNotice(nullptr, ctx, 1, TRUE);
  EXPECT_EQ(stored(), 0u);
  run.tick = true;
  ShowManualDuplexNotice(nullptr, ctx, 1, TRUE);
  EXPECT_EQ(stored(), 1u);
  EXPECT_EQ(run.shown, 3);
  ShowManualDuplexNotice(nullptr, ctx, 1, TRUE);  // ticked: not shown again
  EXPECT_EQ(run.shown, 3);
  delete ctx;
}

TEST_F(DialogSupportTest, NewLogoFromTheCapabilityFile) {
  HANDLE printer = Open(ui_test::kColorPrinter);
  EXPECT_EQ(ReadCapabilityNewLogo(printer, ui_test::W(ui_test::kColorModel)), 1);
  EXPECT_EQ(ReadCapabilityNewLogo(printer, ui_test::W(u"Unknown model")), 0);
  // The model now leads to a section whose NewLogo is not a number, which gives 0. The same call
  // returned 1 before, so the file is read again each time.
  root_.WriteFile(zrkv_test::Joined({ui_test::kDriverDir, "ZVMODELS.CAP"}),
                  "[Capability]\r\nZordata NV C3520=C3520\r\n[C3520]\r\nNewLogo=bad\r\n");
  EXPECT_EQ(ReadCapabilityNewLogo(printer, ui_test::W(ui_test::kColorModel)), 0);
}

}  // namespace
