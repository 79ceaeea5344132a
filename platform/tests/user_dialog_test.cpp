// The dialog manager and the control models, driven through a fixture dialog that holds every
// control class: Windows' notification rules, the modal runs, scripts and the step limit.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <zrkv/user.h>

#include <functional>
#include <string>
#include <vector>

#include "dialog_template.h"
#include "user/template.h"

namespace {

using zrkv_test::DialogTemplateBuilder;

enum : int {
  kCheck = 101, kRadioA = 102, kRadioB = 103, kGroup = 104, kEdit = 110, kLabel = 111,
  kCombo = 120, kOwnerCombo = 121, kList = 130, kScroll = 140, kTrack = 150, kSpin = 160,
  kOldSpin = 161, kView = 170, kTabs = 180, kNested = 190, kOwnerButton = 191,
};

// What the fixture's dialog procedure saw.
struct Event {
  // What id and code hold depends on the message: a control ID with its notification or scroll
  // code, or for help the control and the context type. Fields that a message does not use stay 0.
  UINT msg;
  int id;
  UINT code;
  int pos;       // WM_*SCROLL: the signed position
  UINT checked;  // BN_CLICKED: the button's check at the time
  // Compares every field, so an expected list fixes the order, the position and the check state as
  // well as the messages.
  bool operator==(const Event&) const = default;
};

// Dialog procedures are plain callbacks with no object of their own, so what they see and how they
// should answer goes through globals. The fixture resets this group before each test.
std::vector<Event> g_events;
std::vector<UINT> g_order;  // message numbers up to WM_INITDIALOG
bool g_initDone = false;
bool g_ignoreCancel = false;
INT_PTR g_nestedResult = 0;
LRESULT g_deltaAnswer = 0;

DialogTemplateBuilder NestedTemplate() {
  DialogTemplateBuilder b(DS_MODALFRAME | WS_POPUP | WS_CAPTION, 100, 40, u"Nested");
  b.Item(u"", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 5, 20, 40, 14, 0x80);
  return b;
}

INT_PTR CALLBACK NestedProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  // 4242 is not a button ID, so finding it as the result shows that the value given to EndDialog
  // came through rather than the ID that was pressed.
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) EndDialog(dlg, 4242);
  if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dlg, IDCANCEL);
  return msg == WM_INITDIALOG;
}

// Records the messages of interest and otherwise behaves as an ordinary dialog: OK and Cancel end
// it, and the nested button opens a second modal dialog from inside its own WM_COMMAND. The g_
// flags change single answers for the tests that need it.
INT_PTR CALLBACK FixtureProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Stored before the switch sets the flag, so WM_INITDIALOG itself is the last entry.
  if (!g_initDone) g_order.push_back(msg);
  switch (msg) {
    case WM_INITDIALOG: g_initDone = true; return TRUE;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // A recognisable height, which a test later reads back from the owner-drawn combo box.
      mi->itemHeight = 20;
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      UINT code = HIWORD(wParam);
      // Read while the notification is being handled, which shows whether the button changed its
      // state before or after telling the dialog.
      UINT checked = code == BN_CLICKED && GetDlgItem(dlg, id) ? IsDlgButtonChecked(dlg, id) : 0;
      // Recorded before anything is acted on, so a click stands in the list ahead of whatever the
      // dialog it opens causes.
      g_events.push_back({msg, id, code, 0, checked});
      if (id == kNested && code == BN_CLICKED) {
        DialogTemplateBuilder t = NestedTemplate();
        g_nestedResult = DialogBoxIndirectParamW(nullptr, t.get(), dlg, NestedProc, 0);
      }
      if (id == IDOK) EndDialog(dlg, IDOK);
      if (id == IDCANCEL && !g_ignoreCancel) EndDialog(dlg, IDCANCEL);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lParam);
      g_events.push_back({msg, int(h->idFrom), h->code, 0, 0});
      if (h->code == UDN_DELTAPOS) {
        // A dialog procedure's return value only says whether it handled the message. The answer
        // itself goes through DWLP_MSGRESULT, where nonzero refuses the change.
        SetWindowLongPtrW(dlg, DWLP_MSGRESULT, g_deltaAnswer);
        return TRUE;
      }
      return FALSE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The position arrives in the high word and has to be widened as a signed number: 0xFFFF
      // must become -1, not 65535.
      g_events.push_back({msg, GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), LOWORD(wParam),
                          int(SHORT(HIWORD(wParam))), 0});
      return TRUE;
    // FALSE leaves the reply to the default handling, which knows the default button; this only
    // notes that the question was asked.
    case DM_GETDEFID: g_events.push_back({msg, 0, 0, 0, 0}); return FALSE;
    case WM_HELP: {
      auto* info = reinterpret_cast<HELPINFO*>(lParam);
      g_events.push_back({msg, info->iCtrlId, UINT(info->iContextType), 0, 0});
      return TRUE;
    }
    case WM_CONTEXTMENU: g_events.push_back({msg, GetDlgCtrlID(reinterpret_cast<HWND>(wParam)), 0, 0, 0}); return TRUE;
  }
  return FALSE;
}

// Builds 19 controls. Items with a trailing number use one of the predefined classes, such as 0x80
// for buttons and 0x85 for combo boxes; the others give their class by name. WS_GROUP on the first
// radio button and on the group box after the second encloses the two as one group. Item order is
// also tab order, so OK gets the focus first.
DialogTemplateBuilder FixtureTemplate() {
  DialogTemplateBuilder b(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 300, 200, u"Fixture");
  b.Item(u"", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 190, 180, 50, 14, 0x80)
      .Item(u"", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 245, 180, 50, 14, 0x80)
      .Item(u"", u"&Check", kCheck, BS_AUTOCHECKBOX | WS_TABSTOP, 5, 5, 60, 10, 0x80)
      .Item(u"", u"A", kRadioA, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 5, 20, 40, 10, 0x80)
      .Item(u"", u"B", kRadioB, BS_AUTORADIOBUTTON, 50, 20, 40, 10, 0x80)
      .Item(u"", u"Group", kGroup, BS_GROUPBOX | WS_GROUP, 2, 0, 100, 35, 0x80)
      .Item(u"", u"", kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 5, 40, 80, 12, 0x81)
      .Item(u"", u"Label", kLabel, SS_LEFT, 90, 40, 60, 8, 0x82)
      .Item(u"", u"", kCombo, CBS_DROPDOWNLIST | WS_TABSTOP, 5, 60, 80, 60, 0x85)
      .Item(u"", u"", kOwnerCombo, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 90, 60, 80, 60, 0x85)
      .Item(u"", u"", kList, LBS_NOTIFY | WS_BORDER, 5, 80, 80, 40, 0x83)
      .Item(u"", u"", kScroll, SBS_HORZ, 90, 80, 80, 10, 0x84)
      .Item(u"msctls_trackbar32", u"", kTrack, 0, 90, 95, 80, 15)
      .Item(u"msctls_updown32", u"", kSpin, 0, 175, 40, 10, 14)
      .Item(u"msctls_updown", u"", kOldSpin, 0, 190, 40, 10, 14)
      .Item(u"SysListView32", u"", kView, LVS_REPORT | LVS_SINGLESEL, 5, 125, 150, 50)
      .Item(u"SysTabControl32", u"", kTabs, 0, 160, 125, 100, 40)
      .Item(u"", u"Nested", kNested, BS_PUSHBUTTON, 190, 160, 50, 14, 0x80)
      .Item(u"", u"", kOwnerButton, BS_OWNERDRAW, 245, 160, 50, 14, 0x80);
  return b;
}

// Runs the fixture modally with a script given as a function.
std::function<void(HWND)> g_script;
// The queue takes a plain function pointer, which cannot carry captures, so this passes the call
// on to the stored function.
void CALLBACK RunScript(HWND dlg, LPARAM) { g_script(dlg); }

// The script is queued first because the dialog call returns only once the dialog has ended. For
// the same reason a script may capture the caller's locals by reference. Scripts end the dialog
// themselves, by EndDialog or by pressing a button.
INT_PTR RunFixture(std::function<void(HWND)> script) {
  g_script = std::move(script);
  ZrkvUserQueueScript(RunScript, 0);
  DialogTemplateBuilder t = FixtureTemplate();
  return DialogBoxIndirectParamW(nullptr, t.get(), nullptr, FixtureProc, 0);
}

// The layer's windows, queues and settings are shared by the whole process, as are the globals
// above, so each test starts from a clean state and leaves one behind.
class UserDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvUserReset();
    g_events.clear();
    g_order.clear();
    g_initDone = false;
    g_ignoreCancel = false;
    g_nestedResult = 0;
    g_deltaAnswer = 0;
  }
  void TearDown() override { ZrkvUserReset(); }
};

TEST_F(UserDialogTest, CreationSendsFontAndMeasuresOwnerDrawBeforeInitDialog) {
  HWND seen = nullptr;
  INT_PTR r = RunFixture([&](HWND dlg) {
    seen = dlg;
    // Windows' class names, and the older name a template used as it was spelled.
    const struct {
      int id;
      const char16_t* name;
    } names[] = {{IDOK, u"Button"}, {kEdit, u"Edit"}, {kLabel, u"Static"}, {kCombo, u"ComboBox"},
                 {kList, u"ListBox"}, {kScroll, u"ScrollBar"}, {kTrack, u"msctls_trackbar32"},
                 {kSpin, u"msctls_updown32"}, {kOldSpin, u"msctls_updown"}, {kView, u"SysListView32"},
                 {kTabs, u"SysTabControl32"}};
    for (auto& n : names) {
      WCHAR cls[64];
      ASSERT_GT(GetClassNameW(GetDlgItem(dlg, n.id), cls, 64), 0) << n.id;
      EXPECT_EQ(std::u16string(cls), n.name);
    }
    EXPECT_EQ(SendDlgItemMessageW(dlg, kOwnerCombo, CB_GETITEMHEIGHT, 0, 0), 20);
    EXPECT_NE(SendMessageW(dlg, WM_GETFONT, 0, 0), 0);
    // The dialog passes its own font on to its controls, so both must answer with the same handle.
    EXPECT_EQ(SendDlgItemMessageW(dlg, kEdit, WM_GETFONT, 0, 0), SendMessageW(dlg, WM_GETFONT, 0, 0));
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, IDOK));  // the first tab stop
    ZrkvUserOk(dlg);
  });
  EXPECT_EQ(r, IDOK);
  // One WM_SETFONT, two WM_MEASUREITEM and one WM_INITDIALOG make at least four. This also guards
  // front() and back() against an empty list.
  ASSERT_GE(g_order.size(), 4u);
  EXPECT_EQ(g_order.front(), UINT(WM_SETFONT));
  EXPECT_EQ(g_order.back(), UINT(WM_INITDIALOG));
  EXPECT_EQ(std::count(g_order.begin(), g_order.end(), UINT(WM_MEASUREITEM)), 2);  // field and items
  // The handle was valid inside the script; once the modal call returns, the window must be gone.
  EXPECT_FALSE(IsWindow(seen));
}

TEST_F(UserDialogTest, NotificationsFollowWindowsRules) {
  struct Case {
    const char* what;
    std::function<void(HWND)> act;
    std::vector<Event> expected;
  };
  // Each entry holds an action and the complete list of events it may cause. An empty list is a
  // claim of its own: the action must send nothing that the procedure records.
  const std::vector<Case> cases = {
      {"SetDlgItemTextW on an edit", [](HWND d) { SetDlgItemTextW(d, kEdit, u"12"); },
       {{WM_COMMAND, kEdit, EN_UPDATE, 0, 0}, {WM_COMMAND, kEdit, EN_CHANGE, 0, 0}}},
      {"program changes send nothing",
       [](HWND d) {
         // The strings added before each action make index 1 valid here, so the silence is not due
         // to a failed selection.
         SendDlgItemMessageW(d, kCombo, CB_SETCURSEL, 1, 0);
         SendDlgItemMessageW(d, kList, LB_SETCURSEL, 1, 0);
         CheckDlgButton(d, kCheck, BST_CHECKED);
         CheckRadioButton(d, kRadioA, kRadioB, kRadioB);
         SendDlgItemMessageW(d, kTrack, TBM_SETPOS, TRUE, 40);
         SetScrollPos(GetDlgItem(d, kScroll), SB_CTL, 3, TRUE);
       },
       {}},
      {"auto check box toggles before BN_CLICKED", [](HWND d) { ZrkvUserClick(d, kCheck); },
       {{WM_COMMAND, kCheck, BN_CLICKED, 0, BST_CHECKED}}},
      {"group box takes no click", [](HWND d) { ZrkvUserClick(d, kGroup); }, {}},
      {"user selection in a combo box takes the focus", [](HWND d) { ZrkvUserSelect(d, kCombo, 2); },
       {{WM_COMMAND, kCombo, CBN_SETFOCUS, 0, 0}, {WM_COMMAND, kCombo, CBN_SELCHANGE, 0, 0}}},
      {"double click in a list box", [](HWND d) { ZrkvUserDoubleClick(d, kList, 1); },
       {{WM_COMMAND, kList, LBN_SETFOCUS, 0, 0}, {WM_COMMAND, kList, LBN_SELCHANGE, 0, 0},
        {WM_COMMAND, kList, LBN_DBLCLK, 0, 0}}},
      {"typing, per character",
       [](HWND d) {
         SetFocus(GetDlgItem(d, kEdit));
         // Drops what the focus change sent, so only the typing counts: two characters, each with
         // one EN_UPDATE and one EN_CHANGE.
         g_events.clear();
         ZrkvUserType(d, kEdit, u"7a");
       },
       {{WM_COMMAND, kEdit, EN_UPDATE, 0, 0}, {WM_COMMAND, kEdit, EN_CHANGE, 0, 0},
        {WM_COMMAND, kEdit, EN_UPDATE, 0, 0}, {WM_COMMAND, kEdit, EN_CHANGE, 0, 0}}},
      {"up arrow at the top of -1..0",
       [](HWND d) {
         // The low word is the upper bound and the high word the lower, so this is -1 to 0. At 0
         // an upward step cannot move, yet the notification and both scroll messages are still
         // sent, with position 0.
         SendDlgItemMessageW(d, kSpin, UDM_SETRANGE, 0, MAKELPARAM(0, -1));
         SendDlgItemMessageW(d, kSpin, UDM_SETPOS, 0, MAKELPARAM(0, 0));
         ZrkvUserSpin(d, kSpin, 1);
       },
       {{WM_NOTIFY, kSpin, UDN_DELTAPOS, 0, 0}, {WM_VSCROLL, kSpin, SB_THUMBPOSITION, 0, 0},
        {WM_VSCROLL, kSpin, SB_ENDSCROLL, 0, 0}}},
      {"down arrow of -1..0 gives -1",
       [](HWND d) {
         SendDlgItemMessageW(d, kOldSpin, UDM_SETRANGE, 0, MAKELPARAM(0, -1));
         SendDlgItemMessageW(d, kOldSpin, UDM_SETPOS, 0, MAKELPARAM(0, 0));
         // From 0 down one step to -1, which must survive the trip through the 16-bit position
         // word. The control here has the older class name.
         ZrkvUserSpin(d, kOldSpin, -1);
       },
       {{WM_NOTIFY, kOldSpin, UDN_DELTAPOS, 0, 0}, {WM_VSCROLL, kOldSpin, SB_THUMBPOSITION, -1, 0},
        {WM_VSCROLL, kOldSpin, SB_ENDSCROLL, -1, 0}}},
      {"trackbar page with the control's handle",
       [](HWND d) {
         SendDlgItemMessageW(d, kTrack, TBM_SETPAGESIZE, 0, 10);
         ZrkvUserScroll(d, kTrack, TB_PAGEDOWN, 0);
       },
       {{WM_HSCROLL, kTrack, TB_PAGEDOWN, 0, 0}, {WM_HSCROLL, kTrack, TB_ENDTRACK, 0, 0}}},
      {"Escape is IDCANCEL",
       [](HWND d) {
         // Keeps the dialog open after the key, so that the loop below ends every case in the same
         // way.
         g_ignoreCancel = true;
         ZrkvUserKey(d, VK_ESCAPE);
       },
       {{WM_COMMAND, IDCANCEL, BN_CLICKED, 0, 0}}},
      {"help and context menu reach the dialog from the control",
       [](HWND d) {
         ZrkvUserHelp(d, kCombo);
         ZrkvUserContextMenu(d, kTrack);
         // F1 has no target of its own: the help request must name the control with the focus, so
         // the focus is moved to the check box first.
         SetFocus(GetDlgItem(d, kCheck));
         ZrkvUserKey(d, VK_F1);
       },
       {{WM_HELP, kCombo, HELPINFO_WINDOW, 0, 0}, {WM_CONTEXTMENU, kTrack, 0, 0, 0}, {WM_HELP, kCheck, HELPINFO_WINDOW, 0, 0}}},
      {"disabled controls take no click",
       [](HWND d) {
         EnableWindow(GetDlgItem(d, kCheck), FALSE);
         EXPECT_FALSE(ZrkvUserClick(d, kCheck));
       },
       {}},
  };
  for (const Case& c : cases) {
    std::vector<Event> got;
    // Each case gets a dialog of its own, so focus, selection and check state cannot carry over to
    // the next one.
    RunFixture([&](HWND dlg) {
      for (int i = 0; i < 3; ++i) {
        SendDlgItemMessageW(dlg, kCombo, CB_ADDSTRING, 0, LPARAM(u"x"));
        SendDlgItemMessageW(dlg, kList, LB_ADDSTRING, 0, LPARAM(u"x"));
      }
      SetFocus(GetDlgItem(dlg, IDOK));
      // Filling the lists and moving the focus may send notifications too; clearing here leaves
      // only those of the action.
      g_events.clear();
      c.act(dlg);
      // Copied before the dialog ends, since closing it could add events.
      got = g_events;
      // SetUp runs once for the whole test, not once per case, so the flag set by the Escape case
      // has to be undone here.
      g_ignoreCancel = false;
      EndDialog(dlg, IDOK);
    });
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(UserDialogTest, EnterAsksForTheDefaultButtonAndRadioButtonsClearTheirGroup) {
  RunFixture([](HWND dlg) {
    ZrkvUserClick(dlg, kRadioA);
    // Clicking B must clear A without any help from the dialog procedure, because both are auto
    // radio buttons of one group.
    ZrkvUserClick(dlg, kRadioB);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kRadioA), UINT(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dlg, kRadioB), UINT(BST_CHECKED));
    // The focus is on an edit control, so Enter has no button to press directly and the dialog
    // must be asked for its default one. That answer then arrives as a click on OK, which ends the
    // dialog.
    SetFocus(GetDlgItem(dlg, kEdit));
    g_events.clear();
    ZrkvUserKey(dlg, VK_RETURN);
  });
  ASSERT_GE(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].msg, UINT(DM_GETDEFID));
  EXPECT_EQ(g_events[1], (Event{WM_COMMAND, IDOK, BN_CLICKED, 0, 0}));
}

TEST_F(UserDialogTest, NestedModalReturnsItsValueAndDisablesItsOwner) {
  bool ownerDisabled = false;
  HWND outer = nullptr;
  // The nested dialog opens inside FixtureProc, beyond the reach of the running script, so its own
  // script is tied to its dialog procedure. The click on the nested button does not return until
  // that dialog has ended.
  ZrkvUserSetProcScript(
      NestedProc,
      [](HWND dlg, LPARAM p) {
        *reinterpret_cast<bool*>(p) = !IsWindowEnabled(GetParent(dlg));
        // Presses OK, whereupon NestedProc ends with 4242 and FixtureProc stores the value.
        ZrkvUserOk(dlg);
      },
      reinterpret_cast<LPARAM>(&ownerDisabled));
  INT_PTR r = RunFixture([&](HWND dlg) {
    outer = dlg;
    ZrkvUserClick(dlg, kNested);
    // The owner must be usable again as soon as the click returns, while it is still open.
    EXPECT_TRUE(IsWindowEnabled(dlg));
    ZrkvUserOk(dlg);
  });
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(g_nestedResult, 4242);
  EXPECT_TRUE(ownerDisabled);
}

TEST_F(UserDialogTest, WithoutAScriptCancelIsPressedAndTheStepLimitEndsTheStubborn) {
  DialogTemplateBuilder t = FixtureTemplate();
  // Nothing is queued, so the modal run presses Cancel by itself instead of waiting for a user,
  // and FixtureProc accepts it.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, FixtureProc, 0), IDCANCEL);
  EXPECT_EQ(g_events.back(), (Event{WM_COMMAND, IDCANCEL, BN_CLICKED, 0, 0}));
  EXPECT_EQ(ZrkvUserStepLimitHits(), 0u);

  // Now the procedure ignores Cancel and never ends the dialog. After five steps the layer ends it
  // with the same result, so only the hit counter tells the two ways apart.
  g_ignoreCancel = true;
  ZrkvUserSetStepLimit(5);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, FixtureProc, 0), IDCANCEL);
  EXPECT_EQ(ZrkvUserStepLimitHits(), 1u);
}

// SetUp does not reset these two; they start from zero only because a single test uses them.
int g_depth = 0;
INT_PTR g_innermost = 0;

// Each level opens the next from WM_INITDIALOG: a runaway recursion the layer must bound.
INT_PTR CALLBACK RecursiveProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    ++g_depth;
    DialogTemplateBuilder t = NestedTemplate();
    INT_PTR r = DialogBoxIndirectParamW(nullptr, t.get(), dlg, RecursiveProc, 0);
    // Only the call beyond the limit returns -1. The levels above it receive IDCANCEL as they
    // unwind, once their own runs have pressed Cancel.
    if (r == -1 && !g_innermost) g_innermost = -1;
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dlg, IDCANCEL);
  return FALSE;
}

TEST_F(UserDialogTest, NestingIsBounded) {
  DialogTemplateBuilder t = NestedTemplate();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, RecursiveProc, 0), IDCANCEL);
  // 32 dialogs got as far as WM_INITDIALOG; the attempt to open a 33rd was refused.
  EXPECT_EQ(g_depth, 32);
  EXPECT_EQ(g_innermost, -1);
  EXPECT_EQ(ZrkvUserCurrentDialog(), nullptr) << "every level ended";
}

TEST_F(UserDialogTest, DeltaPosAnswerStopsTheChange) {
  RunFixture([](HWND dlg) {
    SendDlgItemMessageW(dlg, kSpin, UDM_SETRANGE32, 0, 10);
    SendDlgItemMessageW(dlg, kSpin, UDM_SETPOS32, 0, 5);
    // With a nonzero answer the control must stay at 5 and send no scroll message after the
    // notification. With zero the same step goes on to 6.
    g_deltaAnswer = TRUE;
    g_events.clear();
    ZrkvUserSpin(dlg, kSpin, 1);
    EXPECT_EQ(SendDlgItemMessageW(dlg, kSpin, UDM_GETPOS32, 0, 0), 5);
    EXPECT_EQ(g_events.size(), 1u);  // UDN_DELTAPOS only
    g_deltaAnswer = FALSE;
    ZrkvUserSpin(dlg, kSpin, 1);
    EXPECT_EQ(SendDlgItemMessageW(dlg, kSpin, UDM_GETPOS32, 0, 0), 6);
    EndDialog(dlg, IDOK);
  });
}

TEST_F(UserDialogTest, EditRulesLimitNumbersAndSelection) {
  RunFixture([](HWND dlg) {
    HWND edit = GetDlgItem(dlg, kEdit);
    // The limit stops typing after the third character, so 12345 leaves 123.
    SendMessageW(edit, EM_LIMITTEXT, 3, 0);
    ZrkvUserType(dlg, kEdit, u"12345");
    WCHAR text[16];
    GetDlgItemTextW(dlg, kEdit, text, 16);
    EXPECT_EQ(std::u16string(text), u"123");
    EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
    // The style is changed on the live control and must take effect at once: the x is dropped and
    // 45 remains.
    SetWindowLongPtrW(edit, GWL_STYLE, GetWindowLongPtrW(edit, GWL_STYLE) | ES_NUMBER);
    SetDlgItemTextW(dlg, kEdit, u"");
    ZrkvUserType(dlg, kEdit, u"4x5");
    GetDlgItemTextW(dlg, kEdit, text, 16);
    EXPECT_EQ(std::u16string(text), u"45");
    SendMessageW(edit, EM_SETSEL, 0, 1);
    // Started at 9, a value outside the expected answer, so both must have been written.
    DWORD a = 9, b = 9;
    SendMessageW(edit, EM_GETSEL, WPARAM(&a), LPARAM(&b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    // Typing replaces the selected first character, so 45 becomes 95.
    ZrkvUserType(dlg, kEdit, u"9");
    GetDlgItemTextW(dlg, kEdit, text, 16);
    EXPECT_EQ(std::u16string(text), u"95");

    // GetDlgItemInt: signed, unsigned and text that is no number.
    const struct {
      const char16_t* text;
      BOOL isSigned;
      UINT value;
      BOOL ok;
    } ints[] = {{u"-12", TRUE, UINT(-12), TRUE}, {u" 40 ", FALSE, 40, TRUE}, {u"-1", FALSE, 0, FALSE},
                {u"4294967296", FALSE, 0, FALSE}, {u"12a", TRUE, 0, FALSE}, {u"", TRUE, 0, FALSE}};
    // Zero asks for the default maximum instead of a limit of no characters, lifting the 3 set
    // above.
    SendMessageW(edit, EM_LIMITTEXT, 0, 0);
    for (auto& c : ints) {
      SetDlgItemTextW(dlg, kEdit, c.text);
      // Neither TRUE nor FALSE, so the call must store its verdict. The rejected texts include
      // 4294967296, one more than a UINT can hold, and 12a, whose leading digits are not taken as
      // a number.
      BOOL ok = 7;
      EXPECT_EQ(GetDlgItemInt(dlg, kEdit, &ok, c.isSigned), c.value) << (const char*)c.text;
      EXPECT_EQ(ok, c.ok);
    }
    EndDialog(dlg, IDOK);
  });
}

TEST_F(UserDialogTest, ListsAnswerErrorsForMissingItems) {
  RunFixture([](HWND dlg) {
    HWND combo = GetDlgItem(dlg, kCombo), list = GetDlgItem(dlg, kList);
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"Letter")), 0);
    EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"A4")), 1);
    // Two strings are present, so 5 lies beyond the end: the insertion fails rather than being
    // moved to the end.
    EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 5, LPARAM(u"x")), CB_ERR);
    // Index 2 is the first one past the last item.
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 2, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(-1), 0), CB_ERR);
    // Here -1 means a search from the start, and the match ignores case, so a4 finds A4 at index
    // 1.
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(u"a4")), 1);
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    WCHAR text[16];
    GetWindowTextW(combo, text, 16);
    EXPECT_EQ(std::u16string(text), u"A4");
    // The result is the number of strings left, not the index that was deleted.
    EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 0, 0), 1);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);  // the selection moved with its item
    EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 3, LPARAM(text)), LB_ERR);
    EndDialog(dlg, IDOK);
  });
}

TEST_F(UserDialogTest, ListViewNotifiesSelectionAndClicks) {
  RunFixture([](HWND dlg) {
    HWND view = GetDlgItem(dlg, kView);
    LVCOLUMNW col = {};
    col.mask = LVCF_WIDTH;
    EXPECT_FALSE(SendMessageW(view, LVM_GETCOLUMNW, 0, LPARAM(&col)));  // no columns yet
    col.mask = LVCF_WIDTH | LVCF_TEXT;
    col.cx = 80;
    col.pszText = const_cast<LPWSTR>(u"Name");
    EXPECT_EQ(SendMessageW(view, LVM_INSERTCOLUMNW, 0, LPARAM(&col)), 0);
    for (int i = 0; i < 3; ++i) {
      LVITEMW it = {};
      it.mask = LVIF_TEXT | LVIF_PARAM;
      it.iItem = i;
      it.pszText = const_cast<LPWSTR>(u"item");
      // Values unlike the indexes, so that the 102 read back below clearly belongs to item 2.
      it.lParam = 100 + i;
      EXPECT_EQ(SendMessageW(view, LVM_INSERTITEMW, 0, LPARAM(&it)), i);
    }
    g_events.clear();
    ZrkvUserSelect(dlg, kView, 1);
    EXPECT_EQ(SendMessageW(view, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 1);
    ZrkvUserSelect(dlg, kView, 2);
    // The control allows a single selection, so choosing item 2 must have dropped item 1.
    EXPECT_EQ(SendMessageW(view, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    LVITEMW got = {};
    got.mask = LVIF_PARAM;
    got.iItem = 2;
    SendMessageW(view, LVM_GETITEMW, 0, LPARAM(&got));
    EXPECT_EQ(got.lParam, 102);
    EndDialog(dlg, IDOK);
  });
  // Item 1 selected and focused (one change), a click; item 1 loses both, item 2 gains both, a click.
  std::vector<UINT> codes;
  // Focus changes or other messages may lie in between; only the notifications count for the
  // order.
  for (auto& e : g_events)
    if (e.msg == WM_NOTIFY) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, UINT(NM_CLICK), LVN_ITEMCHANGING,
                                      LVN_ITEMCHANGED, LVN_ITEMCHANGING, LVN_ITEMCHANGED, UINT(NM_CLICK)}));
}

TEST_F(UserDialogTest, BadTemplatesAndDeadWindowsFailCleanly) {
  DialogTemplateBuilder good = FixtureTemplate();
  // Every truncation of the fixture fails to read, with the last error set.
  zrkv::user::DialogTemplate parsed;
  // The full template has to parse first, or the failures below would prove nothing about cutting
  // it short.
  ASSERT_TRUE(zrkv::user::ParseDialogTemplate(good.bytes(), &parsed));
  EXPECT_EQ(parsed.items.size(), 19u);
  EXPECT_EQ(parsed.face, u"MS Shell Dlg");
  // Covers every length from zero to one byte less than the whole, so a cut inside any field,
  // string or padding must be noticed.
  for (size_t n = 0; n < good.bytes().size(); ++n) {
    SetLastError(0);
    ASSERT_FALSE(zrkv::user::ParseDialogTemplate({good.bytes().data(), n}, &parsed)) << n;
    ASSERT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
  }
  DialogTemplateBuilder unknown(WS_POPUP, 50, 50, u"x");
  unknown.Item(u"NoSuchClass", u"", 5, 0, 0, 0, 10, 10);
  SetLastError(0);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, unknown.get(), nullptr, FixtureProc, 0), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
  // The same failure shows differently: -1 from the modal call, a null handle from the modeless
  // one.
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, unknown.get(), nullptr, FixtureProc, 0), nullptr);

  HWND dlg = CreateDialogIndirectParamW(nullptr, good.get(), nullptr, FixtureProc, 0);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, kEdit);
  EXPECT_EQ(GetDlgItem(dlg, 9999), nullptr);
  EXPECT_FALSE(SetDlgItemTextW(dlg, 9999, u"x"));  // a missing control is a no-op
  // Destroying the dialog destroys its controls too, so the handle of the edit, though never
  // destroyed by itself, must be dead afterwards.
  DestroyWindow(dlg);
  SetLastError(0);
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(SetWindowTextW(edit, u"x"), FALSE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  SetLastError(0);
  // Zero can also be a legitimate value, so only the last error shows that the window was not
  // there.
  EXPECT_EQ(GetWindowLongPtrW(dlg, GWL_STYLE), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(UserDialogTest, MessageBoxesAreRecordedAndAnsweredFromTheQueue) {
  ZrkvUserQueueMessageBoxAnswer(IDNO);
  // Yes would be the default button here, so IDNO can only have come from the queue.
  EXPECT_EQ(MessageBoxW(nullptr, u"Replace?", nullptr, MB_YESNO | MB_ICONWARNING), IDNO);
  // The queue is empty again, so the default button decides; MB_DEFBUTTON2 makes that the second
  // one, Cancel.
  EXPECT_EQ(MessageBoxW(nullptr, u"Retry?", u"Title", MB_RETRYCANCEL | MB_DEFBUTTON2), IDCANCEL);
  ASSERT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 2u);
  ZRKV_USER_CALL call;
  // Calls are numbered from 0, so 1 is the second box.
  ASSERT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 1, &call));
  EXPECT_EQ(std::u16string(call.Text), u"Retry?");
  EXPECT_EQ(std::u16string(call.Caption), u"Title");
  EXPECT_EQ(call.Values[0], ULONG_PTR(MB_RETRYCANCEL | MB_DEFBUTTON2));

  // The box is a real dialog, modal over its owner: the owner is disabled while it shows.
  HWND owner = CreateWindowExW(0, u"#32770", u"Owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
  // Recording is switched on before the box opens; otherwise the message that disables the owner
  // would be missed.
  ZrkvUserRecordMessages(owner, TRUE);
  ZrkvUserQueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(MessageBoxW(owner, u"Delete?", u"Question", MB_YESNO | MB_ICONQUESTION), IDYES);
  std::vector<WPARAM> enables;
  MSG m;
  for (DWORD i = 0; ZrkvUserGetRecordedMessage(i, &m); ++i)
    if (m.hwnd == owner && m.message == WM_ENABLE) enables.push_back(m.wParam);
  // Exactly one disabling and then one enabling: a missing or repeated message fails as surely as
  // the wrong order.
  EXPECT_EQ(enables, (std::vector<WPARAM>{FALSE, TRUE}));
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

}  // namespace
