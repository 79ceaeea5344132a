// USER's small services: classic system colours and metrics, rectangles, edges, popup menus,
// message boxes, help, painting, and the common-controls entry points.
#include "resource/image.h"
#include "user/record.h"
#include "user/user.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

// Answers USER calls from fixed values and small in-process state, so colours, metrics and layout
// come out the same on any host. SetCursor, MessageBeep, TrackPopupMenu, MessageBoxW and WinHelpW
// each pass through RecordCall, and the two that need a user's decision take it from a queue. A
// message box is still a real window: MessageBoxW picks the buttons and answer, MakeMessageBox
// builds the box inside RunModalWindow, and the scripted press ends it through MessageBoxProc.
// Menus live in one table behind a mutex; the shared brushes and the current cursor are the other
// state kept between calls.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// The classic (Windows Standard) scheme: fixed, so that pictures are reproducible.
constexpr COLORREF kClassic[] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // 25: unused
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
};

struct Menu {
  struct Item {
    UINT flags;
    UINT_PTR id;
    // Empty for a separator and for a null or integer-resource text pointer.
    std::u16string text;
  };
  std::vector<Item> items;
};

// The lock guards both the table and the counter. Keys are whole handle values, so a lookup needs
// no decoding and a foreign handle is simply not found.
struct Menus {
  std::mutex lock;
  std::map<ULONG_PTR, Menu> menus;
  // Only ever counts up, so the handle of a destroyed menu is not given to a later one.
  ULONG_PTR next = 1;
};

// Allocated once and never deleted, so menu calls made while static objects are being destroyed at
// exit still find a live table.
Menus &M() {
  static Menus *m = new Menus;
  return *m;
}

// Handles are this base plus the counter times 16: the first menu is 0x7D0000000010, the second
// 0x7D0000000020.
constexpr ULONG_PTR kMenuHandleBase = 0x7D0000000000ull;

// Takes a COLOR_* index, not a colour value. LineTo leaves out the end point, so callers pass the
// exclusive right or bottom edge as it stands. The old pen goes back before the new one is
// deleted, because a pen must not be deleted while selected.
void Line(HDC dc, int x0, int y0, int x1, int y1, int colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, SysColor(colour));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

struct BoxButtons {
  int count;
  int ids[3];
};
// Indexed by the MB_TYPEMASK bits, so the rows must stay in the order MB_OK (0) to
// MB_CANCELTRYCONTINUE (6). Within a row the order is both left to right on screen and the
// numbering that MB_DEFBUTTON1 to 3 refer to.
const BoxButtons kBoxButtons[] = {{1, {IDOK}},
                                  {2, {IDOK, IDCANCEL}},
                                  {3, {IDABORT, IDRETRY, IDIGNORE}},
                                  {3, {IDYES, IDNO, IDCANCEL}},
                                  {2, {IDYES, IDNO}},
                                  {2, {IDRETRY, IDCANCEL}},
                                  {3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}}};

const char16_t *ButtonText(int id) {
  switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDABORT: return u"&Abort";
    case IDRETRY: return u"&Retry";
    case IDIGNORE: return u"&Ignore";
    case IDYES: return u"&Yes";
    case IDNO: return u"&No";
    case IDTRYAGAIN: return u"&Try Again";
    case IDCONTINUE: return u"&Continue";
  }
  return u"";
}

// BN_CLICKED is zero, so the WM_COMMAND with IDCANCEL that dialog keyboard handling sends for
// Escape passes the same test as a real click. That is why the button's existence is checked next.
INT_PTR CALLBACK MessageBoxProc(HWND box, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  int id = LOWORD(wParam);
  HWND button = GetDlgItem(box, id);
  // Escape ends a box only when it has a Cancel button, or as OK when OK is its only button.
  if (!button && id == IDCANCEL) {
    HWND ok = GetDlgItem(box, IDOK);
    // A Yes/No box has no OK button, so Escape is consumed and the box stays open; a plain OK box
    // goes on with IDOK.
    if (!ok || GetDlgItem(box, IDNO)) return TRUE;
    id = IDOK;
  } else if (!button) {
    return TRUE;
  }
  EndDialog(box, id);
  return TRUE;
}

// Runs as the script MessageBoxW hands to RunModalWindow. It clicks the button rather than ending
// the box directly, so the answer takes the same path through MessageBoxProc as a user's press.
void CALLBACK PressBoxButton(HWND box, LPARAM answer) {
  if (GetDlgItem(box, int(answer))) ZrkvUserClick(box, int(answer));
  else EndDialog(box, answer);  // an answer the box has no button for still ends it as asked
}

// Measures the text first, sizes the window from it, then adds the icon, text and buttons. For one
// OK button, no icon and text of 100 by 13, the client area is 124 by 72 and the window 130 by 96.
// def is an index into buttons.ids and must be below count, or no button becomes the default.
// Returns null if the window cannot be created.
HWND MakeMessageBox(HWND owner, const std::u16string &text, const std::u16string &caption, UINT type,
                    const BoxButtons &buttons, UINT def) {
  constexpr int kButtonW = 75, kButtonH = 23, kMargin = 12, kIcon = 32;
  HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  // 360 is the wrapping width. DT_CALCRECT draws nothing and changes the rectangle to the size the
  // wrapped text needs.
  RECT need = {0, 0, 360, 0};
  // DT_NOPREFIX matches SS_NOPREFIX on the text control below, so an ampersand is measured and
  // shown as an ordinary character.
  DrawTextW(dc, text.c_str(), int(text.size()), &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  bool icon = (type & MB_ICONMASK) != 0;
  LONG textX = kMargin + (icon ? kIcon + kMargin : 0);
  LONG textH = std::max<LONG>(need.bottom, icon ? kIcon : 0);
  // Three buttons take 3 * 75 + 2 * 6 = 237 pixels; the client area widens to hold them even when
  // the text is short.
  LONG rowW = buttons.count * kButtonW + (buttons.count - 1) * 6;
  LONG clientW = std::max<LONG>(textX + need.right + kMargin, rowW + 2 * kMargin);
  LONG clientH = kMargin + textH + kMargin + kButtonH + kMargin;
  // Border and caption sizes, the same 3 and 18 that GetSystemMetrics reports for SM_CXDLGFRAME
  // and SM_CYCAPTION. Change them together, or the client area will not match the layout.
  RECT frame = {3, 3 + 18, 3, 3};
  LONG width = clientW + frame.left + frame.right, height = clientH + frame.top + frame.bottom;
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // The box is centred on its owner, or on the screen when there is none. The position is held at
  // zero or more, so a box larger than its owner does not start off the left or top of the screen.
  if (Window *o = Peek(owner)) area = o->rect;
  HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, u"#32770", caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                             std::max<LONG>(0, area.left + (area.right - area.left - width) / 2),
                             std::max<LONG>(0, area.top + (area.bottom - area.top - height) / 2), width, height, owner,
                             nullptr, nullptr, nullptr);
  if (!box) {
    // The font is not yet attached to a window here, so this path has to delete it.
    DeleteObject(font);
    return nullptr;
  }
  Window *w = Peek(box);
  DLGPROC proc = MessageBoxProc;
  // The dialog procedure sits in the window's extra bytes at DWLP_DLGPROC, as for any dialog;
  // memcpy avoids assuming that the bytes are aligned for a pointer.
  std::memcpy(w->extra.data() + DWLP_DLGPROC, &proc, sizeof proc);
  w->ownFont = w->font = font;
  // For a child window the menu parameter carries the control id, which is what GetDlgItem later
  // searches for in MessageBoxProc and PressBoxButton.
  auto child = [&](LPCWSTR cls, LPCWSTR title, DWORD style, int id, int x, int y, int cx, int cy) {
    HWND h = CreateWindowExW(0, cls, title, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, box,
                             reinterpret_cast<HMENU>(LONG_PTR(id)), nullptr, nullptr);
    if (h) Send(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
  };
  if (icon) {
    UINT kindOfIcon = type & MB_ICONMASK;
    // An icon value that is not hand, question or exclamation falls through to the asterisk.
    LPCWSTR which = kindOfIcon == MB_ICONHAND ? IDI_HAND : kindOfIcon == MB_ICONQUESTION ? IDI_QUESTION
                  : kindOfIcon == MB_ICONEXCLAMATION ? IDI_EXCLAMATION : IDI_ASTERISK;
    HWND picture = child(u"Static", u"", SS_ICON, 20, kMargin, kMargin, kIcon, kIcon);
    if (picture) Send(picture, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, which)), 0);
  }
  // Centres short text beside the icon: text 13 high next to a 32 pixel icon starts at 12 + (32 -
  // 13) / 2 = 21.
  child(u"Static", text.c_str(), SS_LEFT | SS_NOPREFIX, 0xFFFF, textX, kMargin + (textH - need.bottom) / 2, need.right + 2,
        need.bottom);
  LONG x = (clientW - rowW) / 2, y = clientH - kMargin - kButtonH;
  for (int i = 0; i < buttons.count; ++i) {
    bool isDefault = UINT(i) == def;
    HWND b = child(u"Button", ButtonText(buttons.ids[i]), WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                   buttons.ids[i], x, y, kButtonW, kButtonH);
    // The default button is marked in three places that must agree: its style, the dialog's defId
    // and the focus.
    if (b && isDefault) {
      w->defId = WORD(buttons.ids[i]);
      SetFocus(b);
    }
    x += kButtonW + 6;
  }
  return box;
}

}  // namespace

// An index outside the table gives 0, which is also black, so the result cannot tell an error from
// a colour. GetSysColorBrush returns null for the same index.
COLORREF SysColor(int index) {
  if (index < 0 || size_t(index) >= ARRAYSIZE(kClassic)) return 0;
  return kClassic[index];
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::user;

ZRKV_BEGIN_API

DWORD WINAPI GetSysColor(int index) { return SysColor(index); }

HBRUSH WINAPI GetSysColorBrush(int index) {
  // One brush per colour for the process, as Windows' system brushes are: never deleted.
  static std::mutex lock;
  static HBRUSH brushes[ARRAYSIZE(kClassic)] = {};
  if (index < 0 || size_t(index) >= ARRAYSIZE(kClassic)) return nullptr;
  // Test and creation happen under one lock, so two threads cannot each make a brush for the same
  // colour. A failed creation leaves null in the slot and the next call tries again.
  std::lock_guard<std::mutex> g(lock);
  if (!brushes[index]) brushes[index] = CreateSolidBrush(kClassic[index]);
  return brushes[index];
}

// Describes a fixed 1024 by 768 screen, and an index not listed gives 0. The work area in
// SystemParametersInfoW repeats the screen size and must change with it.
int WINAPI GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CYFULLSCREEN: return 768 - 18;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return 18;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
  }
  return 0;
}

// Supports two queries. A null output pointer leaves the switch and fails with the same error as
// an unknown action.
BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID out, UINT winIni) {
  (void)param;
  (void)winIni;
  switch (action) {
    case SPI_GETICONTITLELOGFONT: {
      if (!out) break;
      LOGFONTW lf = {};
      lf.lfHeight = -11;
      lf.lfWeight = FW_NORMAL;
      lf.lfCharSet = DEFAULT_CHARSET;
      lstrcpynW(lf.lfFaceName, u"MS Shell Dlg", LF_FACESIZE);
      *static_cast<LOGFONTW *>(out) = lf;
      return TRUE;
    }
    case SPI_GETWORKAREA:
      if (!out) break;
      *static_cast<RECT *>(out) = {0, 0, 1024, 768};
      return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Draws up to two one-pixel rings, shrinking a working copy after each, so the fill and the
// adjusted result cover only what is left. EDGE_RAISED with BF_RECT on {0, 0, 10, 10} draws the
// outer ring at 0 and 9, the inner at 1 and 8, and leaves {2, 2, 8, 8}.
BOOL WINAPI DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!rect) return FALSE;
  RECT r = *rect;
  // Outer then inner ring, each as two colours: top-left and bottom-right.
  struct Ring {
    UINT raised, sunken;
    int tlRaised, brRaised, tlSunken, brSunken;
  };
  const Ring rings[2] = {
      {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT},
      {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT},
  };
  for (const Ring &ring : rings) {
    bool raised = edge & ring.raised, sunken = edge & ring.sunken;
    // An absent ring takes no space, so the inner ring alone is drawn at the very edge.
    if (!raised && !sunken) continue;
    if (r.right - r.left < 1 || r.bottom - r.top < 1) break;
    // Raised wins if both bits of a ring are set.
    int tl = raised ? ring.tlRaised : ring.tlSunken, br = raised ? ring.brRaised : ring.brSunken;
    if (flags & BF_MONO) tl = br = COLOR_WINDOWFRAME;
    // Tested after BF_MONO, so BF_FLAT decides the colour when both are given.
    if (flags & BF_FLAT) tl = br = COLOR_BTNSHADOW;
    if (flags & BF_TOP) Line(dc, r.left, r.top, r.right, r.top, tl);
    if (flags & BF_LEFT) Line(dc, r.left, r.top, r.left, r.bottom, tl);
    // Bottom and right come after top and left, so they own the top-right and bottom-left corner
    // pixels.
    if (flags & BF_BOTTOM) Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, br);
    if (flags & BF_RIGHT) Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, br);
    // Only the sides that were asked for move inwards; a side without its flag keeps its
    // coordinate.
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  }
  if (flags & BF_MIDDLE) FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

// R2_NOT inverts what is already there, so a second call with the same rectangle removes the
// frame, and the pen's colour has no effect. The null brush keeps the inside untouched.
BOOL WINAPI DrawFocusRect(HDC dc, const RECT *rect) {
  if (!rect) return FALSE;
  // Windows inverts a dotted frame; a solid inverted frame shows the same place.
  int old = SetROP2(dc, R2_NOT);
  HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  HPEN pen = CreatePen(PS_DOT, 1, 0);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Rectangle(dc, rect->left, rect->top, rect->right, rect->bottom);
  SelectObject(dc, oldPen);
  SelectObject(dc, brush);
  DeleteObject(pen);
  SetROP2(dc, old);
  return TRUE;
}

// One cursor for the process, as the one input queue of a headless session has it. Each change
// is recorded with the system cursor's IDC_* number (0 for a module's cursor or none), so that a
// test sees what the user was shown.
HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  static std::atomic<HCURSOR> current{nullptr};
  ResourceImageInfo info;
  // info is read only after a successful lookup; a null cursor skips the lookup and records 0.
  const WORD systemId = cursor && LookupResourceImage(cursor, &info) ? info.systemId : 0;
  RecordCall(u"SetCursor", nullptr, reinterpret_cast<ULONG_PTR>(cursor), systemId);
  // The exchange stores the new cursor and returns the previous one in a single step, so
  // concurrent callers each get the cursor they replaced. The first call returns null.
  return current.exchange(cursor);
}

BOOL WINAPI MessageBeep(UINT type) {
  RecordCall(u"MessageBeep", nullptr, type);
  return TRUE;
}

BOOL WINAPI SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = {l, t, rr, b};
  return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }

BOOL WINAPI CopyRect(LPRECT d, const RECT *s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}

// Negative amounts shrink the rectangle, and the edges may cross: {10, 10, 20, 20} by (-6, 0)
// becomes {16, 10, 14, 20}, which IsRectEmpty reports as empty.
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
  return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
  return TRUE;
}

// Right and bottom are exclusive, so zero width or height counts as empty, and so does a null
// pointer.
BOOL WINAPI IsRectEmpty(const RECT *r) { return !r || r->right <= r->left || r->bottom <= r->top; }

// The result is built in a local first, so d may be the same rectangle as a or b. Rectangles that
// only touch do not intersect: {0, 0, 10, 10} and {10, 0, 20, 10} give left 10 and right 10, so d
// is zeroed and the result is FALSE.
BOOL WINAPI IntersectRect(LPRECT d, const RECT *a, const RECT *b) {
  if (!d || !a || !b) return FALSE;
  RECT r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
            std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *d = {0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}

BOOL WINAPI UnionRect(LPRECT d, const RECT *a, const RECT *b) {
  if (!d || !a || !b) return FALSE;
  // An empty rectangle is left out, so {0, 0, 0, 0} does not stretch the union to the origin. If
  // both are empty, d becomes a copy of b and the result is FALSE.
  if (IsRectEmpty(a)) return (*d = *b, !IsRectEmpty(b));
  if (IsRectEmpty(b)) return (*d = *a, TRUE);
  *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
        std::max(a->bottom, b->bottom)};
  return TRUE;
}

// The left and top edges are inside, the right and bottom edges outside, so adjoining rectangles
// never both claim a point.
BOOL WINAPI PtInRect(const RECT *r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL WINAPI EqualRect(const RECT *a, const RECT *b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

HMENU WINAPI CreatePopupMenu(void) {
  Menus &m = M();
  std::lock_guard<std::mutex> g(m.lock);
  if (m.menus.size() >= 10000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ULONG_PTR h = kMenuHandleBase + (m.next++ << 4);
  // Indexing the map is what creates the empty menu; without it AppendMenuW would not find the
  // handle.
  m.menus[h];
  return reinterpret_cast<HMENU>(h);
}

BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  Menus &m = M();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.menus.find(reinterpret_cast<ULONG_PTR>(menu));
  if (it == m.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (it->second.items.size() >= 1000) return FALSE;
  // IS_INTRESOURCE is true for null and for small integers, so ToString is reached only with
  // something that can be a string pointer.
  std::u16string t = (flags & MF_SEPARATOR) || IS_INTRESOURCE(text) ? std::u16string() : ToString(text);
  it->second.items.push_back({flags, id, t});
  return TRUE;
}

// Shows nothing: the choice comes from the queue and is accepted only if this menu could offer it.
// With TPM_RETURNCMD the return value is the chosen id, or 0 for none; otherwise TRUE means only
// that the menu was valid, and the choice reaches the owner as a posted WM_COMMAND.
BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT *) {
  std::vector<Menu::Item> items;
  {
    Menus &m = M();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.menus.find(reinterpret_cast<ULONG_PTR>(menu));
    if (it == m.menus.end()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    // Works on a copy so that the menu lock is released before recording, taking the choice and
    // posting.
    items = it->second.items;
  }
  RecordCall(u"TrackPopupMenu", owner, flags, ULONG_PTR(x), ULONG_PTR(y));
  UINT choice = 0;
  TakeMenuChoice(&choice);
  // Only an item that is there and can be chosen is chosen.
  bool found = false;
  for (auto &i : items)
    if (choice && i.id == choice && !(i.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP))) found = true;
  if (!found) choice = 0;
  if (flags & TPM_RETURNCMD) return BOOL(choice);
  if (choice && !(flags & TPM_NONOTIFY) && owner) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
  return TRUE;
}

BOOL WINAPI DestroyMenu(HMENU menu) {
  Menus &m = M();
  std::lock_guard<std::mutex> g(m.lock);
  if (!m.menus.erase(reinterpret_cast<ULONG_PTR>(menu))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Turns type into a row of kBoxButtons and a default index, then runs the box with a press already
// scripted. MB_YESNO | MB_DEFBUTTON2 is 0x104: row 4, index 1, so the default is IDNO. An unknown
// row becomes the OK box.
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::u16string c = caption ? ToString(caption) : std::u16string(u"Error");
  std::u16string t = text ? ToString(text) : std::u16string();
  RecordCall(u"MessageBoxW", owner, type, 0, 0, t, c);
  UINT kind = type & MB_TYPEMASK;
  if (kind >= ARRAYSIZE(kBoxButtons)) kind = 0;
  const BoxButtons &buttons = kBoxButtons[kind];
  UINT def = (type & MB_DEFMASK) >> 8;
  // A default beyond the row falls back to the first button, as with MB_OK | MB_DEFBUTTON2. This
  // also keeps the ids[def] access below within the filled entries.
  if (def >= UINT(buttons.count)) def = 0;
  int answer;
  // With no answer queued, the default button is pressed, so the call does not wait for a person.
  if (!TakeMessageBoxAnswer(&answer)) answer = buttons.ids[def];
  // A real dialog, modal over its owner, answered by the user's press of the queued button.
  Script press = {PressBoxButton, answer};
  INT_PTR r = RunModalWindow(
      owner,
      [&](HWND top, HMODULE *module, int *templateId) {
        *module = nullptr;
        *templateId = -1;
        return MakeMessageBox(top, t, c, type, buttons, def);
      },
      MessageBoxProc, &press);
  // -1 is the modal loop's failure result; MessageBoxW reports failure as 0.
  return r == -1 ? 0 : int(r);
}

BOOL WINAPI WinHelpW(HWND hwnd, LPCWSTR file, UINT command, ULONG_PTR data) {
  // HELP_WM_HELP and HELP_CONTEXTMENU pass a table of (control, context) pairs ending in zero:
  // the record keeps the context of the control that asked, so tests can see which it was.
  ULONG_PTR context = data;
  if ((command == HELP_WM_HELP || command == HELP_CONTEXTMENU) && data) {
    const DWORD *pairs = reinterpret_cast<const DWORD *>(data);
    int id = GetDlgCtrlID(hwnd);
    context = 0;
    // Stops at the zero control id, or after 4096 pairs if there is none. With pairs (101, 5001),
    // (102, 5002) and control 102 the recorded context is 5002; a control not in the table records
    // 0.
    for (int i = 0; i < 4096 && pairs[2 * i]; ++i)
      if (int(pairs[2 * i]) == id) {
        context = pairs[2 * i + 1];
        break;
      }
  }
  RecordCall(u"WinHelpW", hwnd, command, context, data, file ? ToString(file) : std::u16string());
  return TRUE;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  Window *w = Find(hwnd);
  if (!w || !ps) return nullptr;
  *ps = {};
  HDC dc = GetDC(hwnd);
  ps->hdc = dc;
  // The paint rectangle is the whole client area, whatever part was invalidated.
  GetClientRect(hwnd, &ps->rcPaint);
  // A nonzero reply to WM_ERASEBKGND means the background was erased, so fErase is its opposite:
  // TRUE tells the painter that erasing is still to be done.
  ps->fErase = Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  // The window is looked up again because the erase handler may have destroyed it, which would
  // leave the earlier pointer dangling.
  if ((w = Peek(hwnd))) w->invalid = false;
  return dc;
}

// Releases the DC that BeginPaint stored in ps, so it needs the same structure back with hdc
// unchanged.
BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT *ps) {
  if (!ps) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

HDC WINAPI GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

BOOL WINAPI DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

void WINAPI InitCommonControls(void) {}

// Only checks the structure's size, which must match exactly; the requested classes are not looked
// at and nothing is registered here.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *icc) {
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

ZRKV_END_API
