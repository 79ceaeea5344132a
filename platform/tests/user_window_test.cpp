// The window tree and the controls' lives: parents that cannot make a cycle, trees destroyed with
// what they own, and controls that survive (or do not touch) a parent destroying them from a
// notification they send.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <zrkv/user.h>

#include <functional>
#include <vector>

namespace {

// The parent's answer to a notification: when the code matches it destroys the control that sent
// it (or the victim, when one is named).
UINT g_destroyOn = 0;
UINT g_destroyOnMessage = WM_COMMAND;  // or WM_CTLCOLORSTATIC / WM_DRAWITEM, for any code
HWND g_victim = nullptr;
int g_destroyedId = 0;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_destroyOn && msg == g_destroyOnMessage && (msg != WM_COMMAND || HIWORD(wParam) == g_destroyOn) && lParam) {
    HWND sender = msg == WM_DRAWITEM ? reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem
                                     : reinterpret_cast<HWND>(lParam);
    HWND victim = g_victim ? g_victim : sender;
    g_destroyedId = GetDlgCtrlID(victim);
    g_destroyOn = 0;
    DestroyWindow(victim);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class UserWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvUserReset();
    g_destroyOn = 0;
    g_destroyOnMessage = WM_COMMAND;
    g_victim = nullptr;
    g_destroyedId = 0;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"UserWindowTestParent";
    RegisterClassW(&wc);
  }
  void TearDown() override {
    UnregisterClassW(u"UserWindowTestParent", nullptr);
    ZrkvUserReset();
  }
  static HWND Top() {
    return CreateWindowExW(0, u"UserWindowTestParent", u"top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                           nullptr, nullptr, nullptr, nullptr);
  }
  static HWND Child(HWND parent, LPCWSTR cls, int id, DWORD style = 0) {
    return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, parent,
                           reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  }
};

TEST_F(UserWindowTest, SetParentRefusesTheWindowItselfAndItsDescendants) {
  HWND top = Top();
  HWND a = Child(top, u"UserWindowTestParent", 1);
  HWND b = Child(a, u"UserWindowTestParent", 2);
  ASSERT_TRUE(top && a && b);
  for (HWND newParent : {b, a}) {
    SetLastError(0);
    EXPECT_EQ(SetParent(a, newParent), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // The tree is as it was, and the walks up and down it end.
  EXPECT_EQ(GetParent(a), top);
  EXPECT_EQ(GetParent(b), a);
  EXPECT_TRUE(IsChild(top, b));
  EXPECT_TRUE(IsWindowVisible(b));
  int seen = 0;
  EnumChildWindows(top, [](HWND, LPARAM p) { ++*reinterpret_cast<int*>(p); return TRUE; }, LPARAM(&seen));
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(SetWindowPos(a, nullptr, 5, 5, 0, 0, SWP_NOSIZE));
  // Moving a window under a window that is not its descendant is fine.
  EXPECT_EQ(SetParent(b, top), a);
  EXPECT_EQ(GetParent(b), top);
  EXPECT_EQ(SetParent(a, b), top);
  EXPECT_TRUE(IsChild(top, a));
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(a) || IsWindow(b));
}

TEST_F(UserWindowTest, DestroyingATreeTakesItsChildrenAndWhatTheyOwn) {
  HWND top = Top();
  std::vector<HWND> children;
  for (int i = 0; i < 50; ++i) children.push_back(Child(top, u"Static", 100 + i));
  // Popups owned by a child and by the top; one re-owned to a window that stays.
  HWND keeper = Top();
  auto popup = [&](HWND owner) {
    HWND p = CreateWindowExW(0, u"UserWindowTestParent", u"popup", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    SetWindowLongPtrW(p, GWLP_HWNDPARENT, LONG_PTR(owner));
    return p;
  };
  HWND ownedByChild = popup(children[7]);
  HWND ownedByTop = popup(top);
  HWND moved = popup(top);
  SetWindowLongPtrW(moved, GWLP_HWNDPARENT, LONG_PTR(keeper));
  // A child destroyed on its own leaves its siblings in order.
  DestroyWindow(children[3]);
  EXPECT_EQ(GetWindow(children[2], GW_HWNDNEXT), children[4]);
  EXPECT_EQ(GetWindow(children[4], GW_HWNDPREV), children[2]);

  DestroyWindow(top);
  for (HWND c : children) EXPECT_FALSE(IsWindow(c));
  EXPECT_FALSE(IsWindow(ownedByChild));
  EXPECT_FALSE(IsWindow(ownedByTop));
  EXPECT_TRUE(IsWindow(moved));
  DestroyWindow(keeper);
  EXPECT_FALSE(IsWindow(moved));
}

// Each action makes the control send a notification on which the parent destroys it; the
// control must not touch its freed self afterwards (the address sanitizer sees it if it does).
TEST_F(UserWindowTest, ControlsDestroyedByTheirParentFromANotificationTouchNothingAfter) {
  enum : int { kEdit = 10, kOther = 11, kList = 12, kSpin = 13, kBuddy = 14, kLabel = 15, kOwnerList = 16 };
  struct Case {
    const char* what;
    UINT destroyOn;  // the notification code, or for painting the message
    int id;
    std::function<void(HWND top)> act;
  };
  const Case cases[] = {
      {"EM_REPLACESEL that can be undone", EN_CHANGE, kEdit,
       [](HWND top) { SendDlgItemMessageW(top, kEdit, EM_REPLACESEL, TRUE, LPARAM(u"x")); }},
      {"EM_REPLACESEL over the limit", EN_MAXTEXT, kEdit,
       [](HWND top) {
         SendDlgItemMessageW(top, kEdit, EM_LIMITTEXT, 1, 0);
         SendDlgItemMessageW(top, kEdit, EM_REPLACESEL, TRUE, LPARAM(u"xyz"));
       }},
      {"VK_DELETE", EN_CHANGE, kEdit,
       [](HWND top) {
         HWND edit = GetDlgItem(top, kEdit);
         SetWindowTextW(edit, u"ab");
         SendMessageW(edit, WM_KEYDOWN, VK_DELETE, 0);
       }},
      {"EnableWindow of the focused edit", EN_KILLFOCUS, kEdit,
       [](HWND top) {
         HWND edit = GetDlgItem(top, kEdit);
         SetFocus(edit);
         EnableWindow(edit, FALSE);
       }},
      {"a list box selected by the user", LBN_SETFOCUS, kList,
       [](HWND top) {
         SendDlgItemMessageW(top, kList, LB_ADDSTRING, 0, LPARAM(u"one"));
         SetFocus(GetDlgItem(top, kOther));
         ZrkvUserSelect(top, kList, 0);
       }},
      {"an up-down whose buddy changes", EN_CHANGE, kSpin,
       [](HWND top) {
         HWND spin = GetDlgItem(top, kSpin);
         SendMessageW(spin, UDM_SETRANGE32, 0, 10);
         SendMessageW(spin, UDM_SETBUDDY, WPARAM(GetDlgItem(top, kBuddy)), 0);
         ZrkvUserSpin(top, kSpin, 1);
       }},
      {"a static asked for its colours while it paints", WM_CTLCOLORSTATIC, kLabel,
       [](HWND top) { ZrkvUserPaintWindow(top); }},
      {"an owner-drawn list box drawing its items", WM_DRAWITEM, kOwnerList,
       [](HWND top) {
         for (int i = 0; i < 3; ++i) SendDlgItemMessageW(top, kOwnerList, LB_ADDSTRING, 0, LPARAM(u"item"));
         ZrkvUserPaintWindow(top);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND top = Top();
    Child(top, u"Edit", kEdit, WS_TABSTOP);
    Child(top, u"Edit", kOther, WS_TABSTOP);
    Child(top, u"ListBox", kList, LBS_NOTIFY);
    HWND buddy = Child(top, u"Edit", kBuddy);
    HWND spin = Child(top, UPDOWN_CLASSW, kSpin, UDS_SETBUDDYINT);
    Child(top, u"Static", kLabel, SS_LEFT);
    Child(top, u"ListBox", kOwnerList, LBS_OWNERDRAWFIXED | LBS_HASSTRINGS);
    ASSERT_TRUE(buddy && spin);
    HWND target = GetDlgItem(top, c.id);
    const bool painting = c.destroyOn == WM_CTLCOLORSTATIC || c.destroyOn == WM_DRAWITEM;
    g_destroyOnMessage = painting ? c.destroyOn : WM_COMMAND;
    g_destroyOn = c.destroyOn;
    // The buddy's change destroys the up-down that set it.
    g_victim = c.id == kSpin ? spin : nullptr;
    c.act(top);
    EXPECT_EQ(g_destroyedId, c.id);
    EXPECT_FALSE(IsWindow(target));
    g_destroyOn = 0;
    g_destroyedId = 0;
    DestroyWindow(top);
  }
}

}  // namespace
