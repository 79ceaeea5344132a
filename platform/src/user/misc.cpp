// USER's small services: classic system colours and metrics, rectangles, edges, popup menus,
// message boxes, help, painting, and the common-controls entry points.
#include "user/record.h"
#include "user/user.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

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
    std::u16string text;
  };
  std::vector<Item> items;
};

struct Menus {
  std::mutex lock;
  std::map<ULONG_PTR, Menu> menus;
  ULONG_PTR next = 1;
};

Menus &M() {
  static Menus *m = new Menus;
  return *m;
}

constexpr ULONG_PTR kMenuHandleBase = 0x7D0000000000ull;

void Line(HDC dc, int x0, int y0, int x1, int y1, int colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, SysColor(colour));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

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
  std::lock_guard<std::mutex> g(lock);
  if (!brushes[index]) brushes[index] = CreateSolidBrush(kClassic[index]);
  return brushes[index];
}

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
    if (!raised && !sunken) continue;
    if (r.right - r.left < 1 || r.bottom - r.top < 1) break;
    int tl = raised ? ring.tlRaised : ring.tlSunken, br = raised ? ring.brRaised : ring.brSunken;
    if (flags & BF_MONO) tl = br = COLOR_WINDOWFRAME;
    if (flags & BF_FLAT) tl = br = COLOR_BTNSHADOW;
    if (flags & BF_TOP) Line(dc, r.left, r.top, r.right, r.top, tl);
    if (flags & BF_LEFT) Line(dc, r.left, r.top, r.left, r.bottom, tl);
    if (flags & BF_BOTTOM) Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, br);
    if (flags & BF_RIGHT) Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, br);
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  }
  if (flags & BF_MIDDLE) FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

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

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  static HCURSOR current = nullptr;
  HCURSOR old = current;
  current = cursor;
  return old;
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

BOOL WINAPI IsRectEmpty(const RECT *r) { return !r || r->right <= r->left || r->bottom <= r->top; }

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
  if (IsRectEmpty(a)) return (*d = *b, !IsRectEmpty(b));
  if (IsRectEmpty(b)) return (*d = *a, TRUE);
  *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
        std::max(a->bottom, b->bottom)};
  return TRUE;
}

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
  std::u16string t = (flags & MF_SEPARATOR) || IS_INTRESOURCE(text) ? std::u16string() : ToString(text);
  it->second.items.push_back({flags, id, t});
  return TRUE;
}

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

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::u16string c = caption ? ToString(caption) : std::u16string(u"Error");
  RecordCall(u"MessageBoxW", owner, type, 0, 0, ToString(text), c);
  int answer;
  if (TakeMessageBoxAnswer(&answer)) return answer;
  // The default button of the box's kind.
  static const int kButtons[][3] = {{IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                    {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL},
                                    {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
  UINT kind = type & MB_TYPEMASK;
  if (kind >= ARRAYSIZE(kButtons)) kind = 0;
  UINT def = (type & MB_DEFMASK) >> 8;
  if (def > 2 || !kButtons[kind][def]) def = 0;
  return kButtons[kind][def];
}

BOOL WINAPI WinHelpW(HWND hwnd, LPCWSTR file, UINT command, ULONG_PTR data) {
  // HELP_WM_HELP and HELP_CONTEXTMENU pass a table of (control, context) pairs ending in zero:
  // the record keeps the context of the control that asked, so tests can see which it was.
  ULONG_PTR context = data;
  if ((command == HELP_WM_HELP || command == HELP_CONTEXTMENU) && data) {
    const DWORD *pairs = reinterpret_cast<const DWORD *>(data);
    int id = GetDlgCtrlID(hwnd);
    context = 0;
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
  GetClientRect(hwnd, &ps->rcPaint);
  ps->fErase = Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  if ((w = Peek(hwnd))) w->invalid = false;
  return dc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT *ps) {
  if (!ps) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

HDC WINAPI GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

BOOL WINAPI DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

void WINAPI InitCommonControls(void) {}

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *icc) {
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

ZRKV_END_API
