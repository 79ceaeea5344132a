// Property sheets: page records, the sheet window with its tabs and buttons, and the
// notifications pages receive when they are shown, left, applied and cancelled. The common
// property-sheet UI (compstui) runs its sheets through the same code.
#include <compstui.h>
#include <prsht.h>

#include "user/record.h"
#include "user/sheet.h"
#include "user/user.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

// Runs property sheets as modal dialogs built in code. CreatePropertySheetPageW copies the
// caller's page structure into a registered record, and the record's address is the page handle.
// RunSheet gathers the records, builds the window with tabs and buttons inside RunModalWindow, and
// releases the records once the dialog has ended. Meanwhile SheetProc turns button, tab and PSM
// messages into page notifications, finding its Sheet through the pointer stored at DWLP_USER.
// Page windows are made only when first shown, so pages never shown receive no notifications.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// A page record larger than this is not a page structure with the caller's data after it but
// a wrong size.
constexpr DWORD kMaxPageBytes = 0x10000;
constexpr size_t kMaxPages = MAXPROPPAGES;

// The buffer must not be resized once the page is registered, because the page dialog and the
// callbacks are given pointers into it.
struct PageRecord {
  std::vector<BYTE> bytes;  // the caller's structure, dwSize bytes, as Windows copies it
  PROPSHEETPAGEW *page() { return reinterpret_cast<PROPSHEETPAGEW *>(bytes.data()); }
};

// Guards the set of live records only, not their contents. It is not recursive, so no page
// callback may run while it is held.
std::mutex &PageLock() {
  static std::mutex *m = new std::mutex;
  return *m;
}

std::set<PageRecord *> &Pages() {
  static auto *s = new std::set<PageRecord *>;
  return *s;
}

// Compares the handle with the set and never reads through it, so a stale or foreign handle gives
// null.
PageRecord *Record(HPROPSHEETPAGE h) {
  std::lock_guard<std::mutex> g(PageLock());
  auto *r = reinterpret_cast<PageRecord *>(h);
  return Pages().count(r) ? r : nullptr;
}

// The window stays null until the page is first shown. A failed creation is remembered, so it is
// not tried again and the callback is not asked twice.
struct SheetPage {
  PageRecord *record;
  HWND hwnd = nullptr;
  bool failed = false;
};

// Lives on the stack of RunSheet while the window holds a pointer to it. The current index is -1
// until a page has been shown, and pageArea is in client coordinates of the sheet.
struct Sheet {
  std::vector<SheetPage> pages;
  int current = -1;
  HWND hwnd = nullptr;
  HWND tabs = nullptr;
  RECT pageArea = {};
  bool noApply = false;
  bool changed = false;
  INT_PTR result = 0;
};

constexpr int kMargin = 7, kTabHeader = 22, kButtonWidth = 75, kButtonHeight = 23;

// Gives null for windows with too few extra bytes and while the slot is still zero. The value is
// copied out with memcpy because the extra bytes are plain byte storage with no promised
// alignment.
Sheet *SheetOf(HWND hwnd) {
  Window *w = Peek(hwnd);
  if (!w || w->extra.size() < DWLP_USER + sizeof(LONG_PTR)) return nullptr;
  LONG_PTR v;
  std::memcpy(&v, w->extra.data() + DWLP_USER, sizeof v);
  return reinterpret_cast<Sheet *>(v);
}

// Sends WM_NOTIFY and returns what the page left in DWLP_MSGRESULT. The slot is cleared first, so
// a page that ignores the code answers 0 rather than repeating an earlier answer. The window is
// checked again afterwards because the handler may destroy it. A page without a window also
// answers 0, which callers take as consent.
LRESULT NotifyPage(Sheet &s, size_t index, UINT code, LPARAM lParam = 0) {
  HWND page = s.pages[index].hwnd;
  if (!page || !IsWindow(page)) return 0;
  PSHNOTIFY n = {};
  n.hdr.hwndFrom = s.hwnd;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lParam;
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
  Send(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  return IsWindow(page) ? GetWindowLongPtrW(page, DWLP_MSGRESULT) : 0;
}

// Returns null when the resource cannot be found; CreatePage then marks the page as failed.
LPCDLGTEMPLATEW PageTemplate(PROPSHEETPAGEW &p) {
  if (p.dwFlags & PSP_DLGINDIRECT) return p.pResource;
  HRSRC r = FindResourceW(p.hInstance, p.pszTemplate, RT_DIALOG);
  if (!r) return nullptr;
  return static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(p.hInstance, r)));
}

bool CreatePage(Sheet &s, size_t index) {
  SheetPage &sp = s.pages[index];
  // Only the first call does any work; later ones repeat its outcome.
  if (sp.hwnd || sp.failed) return sp.hwnd != nullptr;
  PROPSHEETPAGEW *p = sp.record->page();
  // A page callback that returns zero for PSPCB_CREATE vetoes the page before any window is made.
  if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback && !p->pfnCallback(nullptr, PSPCB_CREATE, p)) {
    sp.failed = true;
    return false;
  }
  LPCDLGTEMPLATEW tmpl = PageTemplate(*p);
  // The page is a child of the sheet, whatever its template says.
  HWND page = tmpl ? CreateDialogFromTemplate(p->hInstance, tmpl, s.hwnd, p->pfnDlgProc,
                                              reinterpret_cast<LPARAM>(p))
                   : nullptr;
  if (!page) {
    sp.failed = true;
    return false;
  }
  Window *w = Peek(page);
  // Templates are often written as captioned popups, so the style is corrected after creation.
  // WS_VISIBLE is cleared to leave showing to ShowPage.
  w->style = (w->style & ~(WS_POPUP | WS_CAPTION | WS_VISIBLE)) | WS_CHILD;
  if (w->parent != s.hwnd) SetParent(page, s.hwnd);
  // With no frame left, the client area fills the whole page rectangle.
  w->inset = {0, 0, 0, 0};
  SetWindowPos(page, nullptr, s.pageArea.left, s.pageArea.top, s.pageArea.right - s.pageArea.left,
               s.pageArea.bottom - s.pageArea.top, SWP_NOZORDER);
  // Stored only now, so the sheet does not know this page while its dialog is being created, and
  // PSM_QUERYSIBLINGS passes it over.
  sp.hwnd = page;
  return true;
}

// Shows a page: created on first showing, then WM_CHILDACTIVATE (the pages refresh on it) and
// PSN_SETACTIVE each time.
bool ShowPage(Sheet &s, int index) {
  if (index < 0 || size_t(index) >= s.pages.size()) return false;
  // Creation comes before the old page is hidden, so a page that cannot be made leaves the sheet
  // as it was.
  if (!CreatePage(s, size_t(index))) return false;
  if (s.current >= 0 && s.current != index && s.pages[size_t(s.current)].hwnd)
    ShowWindow(s.pages[size_t(s.current)].hwnd, SW_HIDE);
  // Set before any message goes out, so a page that asks for the current page from its handler
  // gets the new one.
  s.current = index;
  HWND page = s.pages[size_t(index)].hwnd;
  // Brings the tab into line when the change came from PSM_SETCURSEL or a refused apply rather
  // than from the tab itself.
  if (s.tabs) Send(s.tabs, TCM_SETCURSEL, WPARAM(index), 0);
  ShowWindow(page, SW_SHOW);
  Send(page, WM_CHILDACTIVATE, 0, 0);
  NotifyPage(s, size_t(index), PSN_SETACTIVE);
  HWND help = GetDlgItem(s.hwnd, IDHELP);
  // The handlers above may have destroyed the page, hence the check. Help is enabled page by page,
  // even when the sheet header asked for the button.
  if (help && IsWindow(page)) EnableWindow(help, (s.pages[size_t(index)].record->page()->dwFlags & PSP_HASHELP) != 0);
  return true;
}

// Leaving the current page: PSN_KILLACTIVE, whose TRUE keeps it.
bool LeavePage(Sheet &s) {
  if (s.current < 0) return true;
  return NotifyPage(s, size_t(s.current), PSN_KILLACTIVE) == FALSE;
}

// Asks the current page to let go, then sends PSN_APPLY to each created page in index order and
// stops at the first refusal. Pages before the refusing one have applied by then and are not
// rolled back. The closing flag tells the pages whether OK or Apply was pressed.
bool Apply(Sheet &s, bool closing) {
  if (!LeavePage(s)) return false;
  for (size_t i = 0; i < s.pages.size(); ++i) {
    if (!s.pages[i].hwnd) continue;
    LRESULT r = NotifyPage(s, i, PSN_APPLY, closing ? TRUE : FALSE);
    if (r == PSNRET_INVALID_NOCHANGEPAGE || r == PSNRET_INVALID) {
      // PSNRET_INVALID brings the refusing page to the front; PSNRET_INVALID_NOCHANGEPAGE keeps
      // the page the user is on.
      if (r == PSNRET_INVALID) ShowPage(s, int(i));
      return false;
    }
  }
  s.changed = false;
  // Apply stays grey until a page sends PSM_CHANGED again.
  if (HWND apply = GetDlgItem(s.hwnd, ID_APPLY_NOW)) EnableWindow(apply, FALSE);
  return true;
}

// Follows the dialog procedure convention: TRUE means handled, and a message with an answer puts
// it in DWLP_MSGRESULT first. Messages that arrive before RunSheet has stored the Sheet pointer
// are left unhandled.
INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Sheet *s = SheetOf(hwnd);
  if (!s) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (Apply(*s, true)) {
            s->result = 1;
            EndDialog(hwnd, 1);
          }
          return TRUE;
        case IDCANCEL: {
          // Only the current page can refuse a cancel. Once it agrees, each created page gets
          // PSN_RESET before the dialog ends.
          if (s->current >= 0 && NotifyPage(*s, size_t(s->current), PSN_QUERYCANCEL)) return TRUE;
          for (size_t i = 0; i < s->pages.size(); ++i)
            if (s->pages[i].hwnd) NotifyPage(*s, i, PSN_RESET, TRUE);
          s->result = 0;
          EndDialog(hwnd, 0);
          return TRUE;
        }
        case ID_APPLY_NOW: Apply(*s, false); return TRUE;
        case IDHELP:
          if (s->current >= 0) NotifyPage(*s, size_t(s->current), PSN_HELP);
          return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      auto *h = reinterpret_cast<NMHDR *>(lParam);
      if (h->hwndFrom != s->tabs) return FALSE;
      if (h->code == TCN_SELCHANGING) {
        // The sense is inverted here: TRUE in DWLP_MSGRESULT blocks the tab change, so a page that
        // agrees to leave yields FALSE.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, LeavePage(*s) ? FALSE : TRUE);
        return TRUE;
      }
      // The old page already agreed during TCN_SELCHANGING, so it is not asked again.
      if (h->code == TCN_SELCHANGE) ShowPage(*s, int(Send(s->tabs, TCM_GETCURSEL, 0, 0)));
      return TRUE;
    }
    case PSM_CHANGED:
      RecordCall(u"PSM_CHANGED", hwnd, wParam);
      s->changed = true;
      if (HWND apply = GetDlgItem(hwnd, ID_APPLY_NOW)) EnableWindow(apply, TRUE);
      return TRUE;
    case PSM_UNCHANGED: return TRUE;
    case PSM_SETCURSEL: {
      int index = int(wParam);
      // A page handle in lParam takes precedence over the index in wParam; a handle that is not in
      // this sheet leaves the index in force.
      if (lParam)
        for (size_t i = 0; i < s->pages.size(); ++i)
          if (reinterpret_cast<HPROPSHEETPAGE>(s->pages[i].record) == reinterpret_cast<HPROPSHEETPAGE>(lParam)) index = int(i);
      // Selecting the page that is already current skips PSN_KILLACTIVE, but ShowPage still
      // activates it again.
      if (index != s->current && !LeavePage(*s)) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, FALSE);
        return TRUE;
      }
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, ShowPage(*s, index));
      return TRUE;
    }
    case PSM_GETCURRENTPAGEHWND:
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(s->current >= 0 ? s->pages[size_t(s->current)].hwnd : nullptr));
      return TRUE;
    case PSM_GETTABCONTROL:
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(s->tabs));
      return TRUE;
    // Asks the created pages in order and stops at the first nonzero answer, which becomes the
    // result.
    case PSM_QUERYSIBLINGS: {
      LRESULT r = 0;
      for (auto &p : s->pages)
        if (p.hwnd && (r = Send(p.hwnd, PSM_QUERYSIBLINGS, wParam, lParam)) != 0) break;
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, r);
      return TRUE;
    }
    case PSM_PRESSBUTTON: {
      static const struct {
        WPARAM button;
        WORD id;
      } kButtons[] = {{PSBTN_OK, IDOK}, {PSBTN_CANCEL, IDCANCEL}, {PSBTN_APPLYNOW, ID_APPLY_NOW}, {PSBTN_HELP, IDHELP}};
      // The click is posted, not sent, so a page that presses OK from its own handler returns from
      // it before the sheet starts to close. An unknown button does nothing.
      for (auto &b : kButtons)
        if (b.button == wParam) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(b.id, BN_CLICKED), 0);
      return TRUE;
    }
    case PSM_CANCELTOCLOSE:
      SetDlgItemTextW(hwnd, IDCANCEL, u"Close");
      if (HWND ok = GetDlgItem(hwnd, IDOK)) EnableWindow(ok, FALSE);
      return TRUE;
    case PSM_SETTITLEW:
      SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
  }
  return FALSE;
}

HWND Button(HWND sheet, WORD id, LPCWSTR text, int x, int y, HFONT font, bool isDefault) {
  HWND b = CreateWindowExW(0, u"Button", text,
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, y,
                           kButtonWidth, kButtonHeight, sheet, reinterpret_cast<HMENU>(ULONG_PTR(id)), nullptr, nullptr);
  if (b && font) Send(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return b;
}

}  // namespace

// Takes over the page handles and returns 1 for OK, 0 for cancel and -1 when no sheet could be
// run. The hook is called while the page records still exist, so it may read them; it is not
// called when there are no usable pages.
INT_PTR RunSheet(const PROPSHEETHEADERW &h, const std::function<void(INT_PTR)> &beforeRelease) {
  std::vector<PageRecord *> records;
  for (UINT i = 0; i < std::min<UINT>(h.nPages, kMaxPages); ++i) {
    if (h.dwFlags & PSH_PROPSHEETPAGE) {
      // The pages lie in an array whose stride is the first element's dwSize, because callers may
      // append their own data. With a dwSize of 120 the third page starts at byte 240.
      auto *p = reinterpret_cast<LPCPROPSHEETPAGEW>(reinterpret_cast<const BYTE *>(h.ppsp) +
                                                    size_t(i) * (h.ppsp ? h.ppsp[0].dwSize : 0));
      HPROPSHEETPAGE page = CreatePropertySheetPageW(p);
      // A page that is rejected ends the list; the sheet goes on with those before it.
      if (!page) break;
      records.push_back(reinterpret_cast<PageRecord *>(page));
    } else if (PageRecord *r = Record(h.phpage[i])) {
      records.push_back(r);
    }
  }
  // The sheet owns every page handle it is given: those beyond the most it shows go now.
  if (!(h.dwFlags & PSH_PROPSHEETPAGE))
    for (UINT i = UINT(kMaxPages); i < h.nPages; ++i)
      if (std::find(records.begin(), records.end(), Record(h.phpage[i])) == records.end())
        DestroyPropertySheetPage(h.phpage[i]);
  // Each record goes through the handle lookup, so a handle listed twice is destroyed the first
  // time and merely not found the second.
  auto release = [&] {
    for (PageRecord *r : records) DestroyPropertySheetPage(reinterpret_cast<HPROPSHEETPAGE>(r));
  };
  if (records.empty()) {
    release();
    // Set after the release, which runs page callbacks and may change the last error itself.
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Sheet sheet;
  for (PageRecord *r : records) sheet.pages.push_back({r});
  sheet.noApply = (h.dwFlags & PSH_NOAPPLYNOW) != 0;
  std::u16string caption = IS_INTRESOURCE(h.pszCaption) ? std::u16string() : ToString(h.pszCaption);
  if (h.dwFlags & PSH_PROPTITLE) caption = caption.empty() ? u"Properties" : caption + u" Properties";

  // The first callback builds the whole window and returns null on failure. Template id -1 stands
  // for no template, as TakeScript looks up only ids from 0 upward.
  INT_PTR result = RunModalWindow(
      h.hwndParent,
      [&](HWND top, HMODULE *module, int *templateId) -> HWND {
        *module = nullptr;
        *templateId = -1;
        HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, u"#32770", caption.c_str(),
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 100, 100, top,
                                    nullptr, h.hInstance, nullptr);
        if (!hwnd) return nullptr;
        Window *w = Peek(hwnd);
        DLGPROC proc = SheetProc;
        // Both slots are written straight into the window's extra bytes. This must happen before
        // the first page is shown, since SheetProc finds its sheet through them.
        std::memcpy(w->extra.data() + DWLP_DLGPROC, &proc, sizeof proc);
        LONG_PTR self = reinterpret_cast<LONG_PTR>(&sheet);
        std::memcpy(w->extra.data() + DWLP_USER, &self, sizeof self);
        sheet.hwnd = hwnd;
        HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
        w->ownFont = font;
        w->font = font;
        // The page area is as large as the largest page: create them all hidden first to know.
        LONG pw = 0, ph = 0;
        // Starts as an empty rectangle at (11, 33) and grows by the largest template size. A
        // largest page of 200 by 150 gives right 211 and bottom 183. Only templates are measured
        // here; no page window is made yet.
        sheet.pageArea = {kMargin + 4, kMargin + kTabHeader + 4, kMargin + 4, kMargin + kTabHeader + 4};
        for (size_t i = 0; i < sheet.pages.size(); ++i) {
          PROPSHEETPAGEW *p = sheet.pages[i].record->page();
          LPCDLGTEMPLATEW tmpl = PageTemplate(*p);
          if (!tmpl) continue;
          LONG tw = 0, th = 0;
          if (TemplateMetrics(tmpl, &tw, &th, nullptr)) pw = std::max(pw, tw), ph = std::max(ph, th);
        }
        sheet.pageArea.right += pw;
        sheet.pageArea.bottom += ph;
        // Wide enough for the page and for the row of buttons under it.
        int buttons = 2 + (sheet.noApply ? 0 : 1) + 1;
        // Space for Help is reserved whether or not it is shown. With Apply there are 4 buttons:
        // 14 + 4 * 75 + 3 * 6 = 332. Without it there are 3, giving 251.
        LONG buttonRow = 2 * kMargin + buttons * kButtonWidth + (buttons - 1) * 6;
        LONG clientW = std::max<LONG>(sheet.pageArea.right + 4 + kMargin, buttonRow);
        LONG tabBottom = sheet.pageArea.bottom + 4;
        LONG clientH = tabBottom + kMargin + kButtonHeight + kMargin;
        RECT frame = w->inset;
        LONG width = clientW + frame.left + frame.right, height = clientH + frame.top + frame.bottom;
        RECT owner = {0, 0, 1024, 768};
        // Centres the sheet over its owner, or in a 1024 by 768 area when there is none. The
        // position is held at 0 or above so that the top left corner stays reachable.
        if (Window *o = Peek(top)) owner = o->rect;
        SetWindowPos(hwnd, nullptr, std::max<LONG>(0, owner.left + (owner.right - owner.left - width) / 2),
                     std::max<LONG>(0, owner.top + (owner.bottom - owner.top - height) / 2), width, height, SWP_NOZORDER);
        sheet.tabs = CreateWindowExW(0, u"SysTabControl32", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, kMargin, kMargin,
                                     clientW - 2 * kMargin, tabBottom - kMargin, hwnd,
                                     reinterpret_cast<HMENU>(ULONG_PTR(ID_PSTABCONTROL)), nullptr, nullptr);
        if (sheet.tabs) Send(sheet.tabs, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // Every page gets a tab, even with an empty title, because tab index and page index must
        // be equal: ShowPage and TCN_SELCHANGE use one as the other.
        for (size_t i = 0; i < sheet.pages.size(); ++i) {
          PROPSHEETPAGEW *p = sheet.pages[i].record->page();
          std::u16string title;
          if ((p->dwFlags & PSP_USETITLE) && p->pszTitle) {
            if (IS_INTRESOURCE(p->pszTitle)) {
              WCHAR text[128];
              LoadStringW(p->hInstance, UINT(reinterpret_cast<ULONG_PTR>(p->pszTitle)), text, 128);
              title = text;
            } else {
              title = ToString(p->pszTitle);
            }
          } else if (LPCDLGTEMPLATEW tmpl = PageTemplate(*p)) {
            // Without a title of its own, the page takes the one in its template.
            TemplateMetrics(tmpl, nullptr, nullptr, &title);
          }
          TCITEMW item = {};
          item.mask = TCIF_TEXT;
          item.pszText = title.data();
          if (sheet.tabs) Send(sheet.tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        }
        // Buttons from the right: Help, Apply, Cancel, OK.
        LONG x = clientW - kMargin - kButtonWidth, y = clientH - kMargin - kButtonHeight;
        bool help = (h.dwFlags & PSH_HASHELP) != 0;
        // One page with help is enough to add the button; ShowPage then enables it to suit each
        // page.
        for (auto &p : sheet.pages) help = help || (p.record->page()->dwFlags & PSP_HASHELP);
        if (help) {
          Button(hwnd, IDHELP, u"Help", x, y, font, false);
          x -= kButtonWidth + 6;
        }
        if (!sheet.noApply) {
          HWND apply = Button(hwnd, ID_APPLY_NOW, u"&Apply", x, y, font, false);
          if (apply) EnableWindow(apply, FALSE);
          x -= kButtonWidth + 6;
        }
        Button(hwnd, IDCANCEL, u"Cancel", x, y, font, false);
        x -= kButtonWidth + 6;
        Button(hwnd, IDOK, u"OK", x, y, font, true);
        int start = (h.dwFlags & PSH_USEPSTARTPAGE) ? 0 : int(h.nStartPage);
        if (start < 0 || size_t(start) >= sheet.pages.size()) start = 0;
        // Comes after the tabs and buttons, because ShowPage selects the tab and sets the state of
        // the Help button.
        if (!ShowPage(sheet, start)) {
          // The first page that can be made.
          for (size_t i = 0; i < sheet.pages.size(); ++i)
            if (ShowPage(sheet, int(i))) break;
        }
        // No page could be made. The error is set after DestroyWindow, which may change it.
        if (sheet.current < 0) {
          DestroyWindow(hwnd);
          SetLastError(ERROR_INVALID_DATA);
          return nullptr;
        }
        return hwnd;
      },
      SheetProc);
  // The sheet's own result counts, not the value the dialog ended with. If something other than
  // the OK button ends it, say EndDialog with 5, the caller still gets 0.
  if (result != -1) result = sheet.result;
  if (beforeRelease) beforeRelease(result);
  release();
  return result;
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::user;

ZRKV_BEGIN_API

HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
  // The size is checked before anything is copied, because dwSize alone decides how many bytes are
  // read from the caller.
  if (!page || page->dwSize < PROPSHEETPAGEW_V1_SIZE || page->dwSize > kMaxPageBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto r = std::make_unique<PageRecord>();
  // Windows keeps the whole structure the caller sized, its own data after ours included; the
  // fields a shorter version lacks read as zero.
  r->bytes.assign(std::max<size_t>(page->dwSize, sizeof(PROPSHEETPAGEW)), 0);
  std::memcpy(r->bytes.data(), page, page->dwSize);
  PROPSHEETPAGEW *p = r->page();
  if (!(p->dwFlags & PSP_DLGINDIRECT) && !p->pszTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The title and template names are the caller's; a page keeps them as Windows does, by copy.
  PageRecord *raw = r.release();
  {
    std::lock_guard<std::mutex> g(PageLock());
    Pages().insert(raw);
  }
  // Called with the lock released, so the callback may itself create or destroy pages, and after
  // registration, so the new handle can already be found.
  if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback) p->pfnCallback(nullptr, PSPCB_ADDREF, p);
  return reinterpret_cast<HPROPSHEETPAGE>(raw);
}

BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE h) {
  PageRecord *r = Record(h);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PROPSHEETPAGEW *p = r->page();
  // The record is still registered and intact here, so the callback can free whatever its own data
  // refers to. Only then is it unregistered and deleted.
  if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback) p->pfnCallback(nullptr, PSPCB_RELEASE, p);
  {
    std::lock_guard<std::mutex> g(PageLock());
    Pages().erase(r);
  }
  delete r;
  return TRUE;
}

BOOL ZrkvUserShowPage(HWND sheet, int index) {
  // Counts as a step even if the window turns out not to be a sheet.
  if (!CountStep()) return FALSE;
  if (!SheetOf(sheet)) return FALSE;
  Window *tabs = Peek(GetDlgItem(sheet, ID_PSTABCONTROL));
  // The choice is made on the tab control instead of by calling ShowPage directly.
  return tabs && UserSelect(*tabs, index) ? TRUE : FALSE;
}

HWND ZrkvUserCurrentPage(HWND sheet) {
  Sheet *s = SheetOf(sheet);
  return s && s->current >= 0 ? s->pages[size_t(s->current)].hwnd : nullptr;
}

INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW h) {
  // ppsp and phpage share a union, so this one null check covers both ways of passing pages.
  if (!h || h->dwSize < sizeof(PROPSHEETHEADERW) || (h->nPages && !h->ppsp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (h->dwFlags & PSH_MODELESS) {
    // The page handles were given to the sheet, which destroys them even when it is not shown.
    if (!(h->dwFlags & PSH_PROPSHEETPAGE))
      for (UINT i = 0; i < h->nPages; ++i) DestroyPropertySheetPage(h->phpage[i]);
    // Set last, since destroying an unknown handle sets an error of its own.
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  return RunSheet(*h, nullptr);
}

ZRKV_END_API
