// List boxes, combo boxes, list views and tab controls: item lists with Windows' answers
// (LB_ERR / CB_ERR for an index that is not there) and notifications only for what a user does.
#include "user/user.h"

#include <algorithm>

// Keeps the item lists behind four built-in controls and answers their messages, with one window
// procedure per control. List and combo boxes share ListOp, the combo box first translating its
// messages to list-box numbers through ComboToList; list views and tabs work on the same item
// vector directly. Messages from the program mostly change state silently, while keyboard and
// simulated mouse input goes through UserSelect or SetItemState, which notify the parent. A parent
// may destroy the window or change its items while handling a notification, so code that continues
// afterwards fetches the window again with Peek from its saved handle.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// More items than any dialog shows; beyond it the list answers "no room" as Windows does.
constexpr size_t kMaxItems = 1000000;

// True when items carry only a data value and no text. Owner drawing alone is not enough: with the
// HASSTRINGS style set as well, the strings are stored as usual.
bool OwnerDrawWithoutStrings(const Window &w, bool combo) {
  DWORD od = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  DWORD has = combo ? CBS_HASSTRINGS : LBS_HASSTRINGS;
  return (w.style & od) && !(w.style & has);
}

bool Sorted(const Window &w, bool combo) { return (w.style & (combo ? CBS_SORT : LBS_SORT)) != 0; }

// The index is unsigned, so a caller's -1 arrives as a huge value and fails this one comparison;
// no separate test for negatives is needed.
bool Valid(const Window &w, WPARAM index) { return index < w.items.size(); }

// The shared item-list operations of list and combo boxes, by their list-box meaning.
LRESULT ListOp(Window &w, bool combo, UINT op, WPARAM wParam, LPARAM lParam) {
  const LRESULT err = -1;  // LB_ERR and CB_ERR alike
  // In a list without strings, lParam is the item's data value rather than a pointer to text.
  // Adding, finding and reading items all branch on this.
  bool noStrings = OwnerDrawWithoutStrings(w, combo);
  switch (op) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      // -2 is LB_ERRSPACE and CB_ERRSPACE, distinct from the -1 given for a bad index.
      if (w.items.size() >= kMaxItems) return -2;
      ListItem item;
      if (noStrings) item.data = ULONG_PTR(lParam);
      else item.text = ToString(reinterpret_cast<LPCWSTR>(lParam));
      size_t at;
      if (op == LB_INSERTSTRING) {
        // Insertion goes exactly where asked, even in a sorted list. -1 appends, and an index
        // equal to the item count is still allowed because it also means the end.
        INT_PTR i = INT_PTR(wParam);
        if (i == -1) at = w.items.size();
        else if (i < 0 || size_t(i) > w.items.size()) return err;
        else at = size_t(i);
      } else if (Sorted(w, combo) && !noStrings) {
        // Linear search for the first item that sorts after the new one. Because equal strings are
        // stepped over, a duplicate lands behind the ones already there: adding "b" to "a", "b",
        // "c" gives index 2.
        at = 0;
        while (at < w.items.size() && lstrcmpiW(w.items[at].text.c_str(), item.text.c_str()) <= 0) ++at;
      } else {
        at = w.items.size();
      }
      w.items.insert(w.items.begin() + LONG_PTR(at), std::move(item));
      // Keeps the selection on the same item rather than the same index: with item 2 current, an
      // insertion at 2 or before makes it 3, and one at 3 leaves it alone.
      if (w.current >= 0 && size_t(w.current) >= at) ++w.current;
      w.invalid = true;
      return LRESULT(at);
    }
    case LB_DELETESTRING:
      if (!Valid(w, wParam)) return err;
      w.items.erase(w.items.begin() + LONG_PTR(wParam));
      // Deleting the current item leaves no selection, and deleting an earlier one moves the index
      // down with its item: current 3 becomes 2 when item 1 goes. With no selection, -1 matches
      // neither branch.
      if (w.current == int(wParam)) w.current = -1;
      else if (w.current > int(wParam)) --w.current;
      w.invalid = true;
      return LRESULT(w.items.size());
    case LB_RESETCONTENT:
      w.items.clear();
      w.current = -1;
      w.topIndex = 0;
      w.invalid = true;
      return 0;
    case LB_GETCOUNT: return LRESULT(w.items.size());
    case LB_SETCURSEL: {
      INT_PTR i = INT_PTR(wParam);
      // Clearing the selection answers LB_ERR although it succeeds, as Windows does, so the caller
      // cannot tell it from a bad index by the result.
      if (i == -1) {
        w.current = -1;
        w.invalid = true;
        return err;
      }
      if (!Valid(w, wParam)) return err;
      w.current = int(i);
      w.invalid = true;
      return i;
    }
    case LB_GETCURSEL: return w.current;
    case LB_GETITEMDATA: return Valid(w, wParam) ? LRESULT(w.items[wParam].data) : err;
    case LB_SETITEMDATA:
      if (!Valid(w, wParam)) return err;
      w.items[wParam].data = ULONG_PTR(lParam);
      return TRUE;
    // Without strings the "text" is the data value itself, so its length is that of a ULONG_PTR
    // counted in WCHARs: 4 in a 64-bit build, 2 in a 32-bit one.
    case LB_GETTEXTLEN: return Valid(w, wParam) ? LRESULT(noStrings ? sizeof(ULONG_PTR) / sizeof(WCHAR) : w.items[wParam].text.size()) : err;
    case LB_GETTEXT: {
      if (!Valid(w, wParam) || !lParam) return err;
      if (noStrings) {
        *reinterpret_cast<ULONG_PTR *>(lParam) = w.items[wParam].data;
        return sizeof(ULONG_PTR) / sizeof(WCHAR);
      }
      // The message carries no buffer size: the caller sizes it with LB_GETTEXTLEN, as on Windows.
      const auto &t = w.items[wParam].text;
      return CopyText(t, reinterpret_cast<LPWSTR>(lParam), int(t.size()) + 1);
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
      if (w.items.empty()) return err;
      std::u16string wanted = ToString(reinterpret_cast<LPCWSTR>(lParam));
      size_t n = w.items.size();
      INT_PTR start = INT_PTR(wParam);
      // The search begins after the given item and wraps, so that item is tried last. With 4 items
      // and start 1 the order is 2, 3, 0, 1; start 3 gives first = 4, which the modulo turns into
      // 0. A negative or too large start begins at 0.
      size_t first = (start < 0 || size_t(start) >= n) ? 0 : size_t(start) + 1;
      for (size_t k = 0; k < n; ++k) {
        size_t i = (first + k) % n;
        bool match;
        if (noStrings) {
          match = w.items[i].data == ULONG_PTR(lParam);
        } else {
          const auto &t = w.items[i].text;
          // The exact search compares whole strings without regard to case; the other two
          // operations accept an item that begins with the wanted text. The size test comes first
          // so that the comparison never reads beyond a shorter item.
          match = op == LB_FINDSTRINGEXACT
                      ? lstrcmpiW(t.c_str(), wanted.c_str()) == 0
                      : t.size() >= wanted.size() &&
                            CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, t.c_str(), int(wanted.size()),
                                           wanted.c_str(), int(wanted.size())) == CSTR_EQUAL;
        }
        if (match) {
          // Only LB_SELECTSTRING moves the selection. The find operations report the index and
          // change nothing.
          if (op == LB_SELECTSTRING) {
            w.current = int(i);
            w.invalid = true;
          }
          return LRESULT(i);
        }
      }
      return err;
    }
    // 13 pixels stand in until a height is set or measured, since an itemHeight of 0 means none
    // yet.
    case LB_GETITEMHEIGHT: return w.itemHeight ? w.itemHeight : 13;
    case LB_SETITEMHEIGHT:
      // The height is the low word of lParam and must be 1 to 255. It applies to the whole list;
      // wParam is not looked at.
      if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return err;
      w.itemHeight = LOWORD(lParam);
      return 0;
  }
  return err;
}

// Returns 0 for a message that is not a shared list operation. No list-box message has that
// number, so ComboBoxProc can use the result directly as its test.
UINT ComboToList(UINT msg) {
  switch (msg) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SELECTSTRING: return LB_SELECTSTRING;
    case CB_GETITEMHEIGHT: return LB_GETITEMHEIGHT;
    case CB_SETITEMHEIGHT: return LB_SETITEMHEIGHT;
  }
  return 0;
}

// The combo type is a two-bit value, not a set of flags: CBS_SIMPLE is 1, CBS_DROPDOWN 2 and
// CBS_DROPDOWNLIST 3. Testing for a single bit would also catch one of the others.
bool IsDropDownList(const Window &w) { return (w.style & 3) == CBS_DROPDOWNLIST; }

// The text a combo box's selection field shows.
void SyncComboText(Window &w) {
  // With no current item, a drop-down list shows nothing, while a combo box with an edit field
  // keeps the text it has, which need not match any item.
  if (w.current >= 0 && size_t(w.current) < w.items.size()) w.text = w.items[size_t(w.current)].text;
  else if (IsDropDownList(w)) w.text.clear();
}

// List view ------------------------------------------------------------------------------------

LRESULT SetItemState(Window &w, int index, UINT state, UINT mask);

// Changes the state bits of one item that mask selects, asking the parent first and telling it
// afterwards. An item that is selected and focused (3), given state 0 and mask LVIS_SELECTED (2),
// ends up as 1. If nothing would change, no notification goes out.
void ChangeState(Window &w, size_t i, UINT state, UINT mask) {
  UINT old = w.items[i].state;
  UINT now = (old & ~mask) | (state & mask);
  if (now == old) return;
  NMLISTVIEW nm = {};
  nm.iItem = int(i);
  nm.uNewState = now;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.lParam = LPARAM(w.items[i].data);
  HWND h = w.handle;
  // A nonzero answer to LVN_ITEMCHANGING vetoes the change, so the state is not written until the
  // parent has replied.
  if (NotifyParent(w, LVN_ITEMCHANGING, &nm.hdr)) return;
  // The reply may have come from a handler that destroyed the view or removed items, so both the
  // window and the index are checked again before the write.
  Window *again = Peek(h);
  if (!again || i >= again->items.size()) return;
  again->items[i].state = now;
  again->invalid = true;
  nm = {};
  nm.iItem = int(i);
  nm.uNewState = now;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.lParam = LPARAM(again->items[i].data);
  NotifyParent(*again, LVN_ITEMCHANGED, &nm.hdr);
}

// Applies a state change to one item, or to each item when index is -1. The loops call Peek on
// every round because ChangeState notifies the parent, which can end the window or shorten the
// list between two items.
LRESULT SetItemState(Window &w, int index, UINT state, UINT mask) {
  HWND h = w.handle;
  if (index == -1) {
    for (size_t i = 0; Peek(h) && i < Peek(h)->items.size(); ++i) ChangeState(*Peek(h), i, state, mask);
    return TRUE;
  }
  if (index < 0 || size_t(index) >= w.items.size()) return FALSE;
  // One selection (and one focus) at a time in a single-selection view.
  if ((state & mask & LVIS_SELECTED) && (w.style & LVS_SINGLESEL))
    for (size_t i = 0; Peek(h) && i < Peek(h)->items.size(); ++i)
      if (int(i) != index) ChangeState(*Peek(h), i, 0, LVIS_SELECTED);
  // Focus is exclusive in every view, unlike selection, which is exclusive only under
  // LVS_SINGLESEL. The others lose it before the target gains it, so the parent sees the removals
  // first.
  if (state & mask & LVIS_FOCUSED)
    for (size_t i = 0; Peek(h) && i < Peek(h)->items.size(); ++i)
      if (int(i) != index) ChangeState(*Peek(h), i, 0, LVIS_FOCUSED);
  if (Window *again = Peek(h); again && size_t(index) < again->items.size()) ChangeState(*again, size_t(index), state, mask);
  return TRUE;
}

// Finds the text of a subitem, where 0 or less means the item's own text. Missing entries are
// created empty, even for a read: asking for subitem 3 of a bare item grows the vector to 3 and
// returns its element 2. Numbers above 255 give null, which callers must handle. The pointer lasts
// only until the item or its vector is moved.
std::u16string *SubItemText(ListItem &item, int sub) {
  if (sub <= 0) return &item.text;
  if (sub > 255) return nullptr;
  if (item.subItems.size() < size_t(sub)) item.subItems.resize(size_t(sub));
  return &item.subItems[size_t(sub - 1)];
}

// Sends a click or double-click notification. The index may have vanished during earlier
// notifications, in which case it is still reported but with an lParam of 0.
void Activate(Window &w, int index, UINT code) {
  NMITEMACTIVATE nm = {};
  nm.iItem = index;
  nm.iSubItem = 0;
  nm.lParam = index >= 0 && size_t(index) < w.items.size() ? LPARAM(w.items[size_t(index)].data) : 0;
  NotifyParent(w, code, &nm.hdr);
}

}  // namespace

// Asks the parent for item heights through WM_MEASUREITEM and does nothing for a control that is
// not owner-drawn or has no parent. The suggested height is eight vertical dialog units, which
// equals the parent's baseY, or 13 when the parent cannot be found.
void MeasureOwnerDrawItems(Window &w) {
  bool combo = w.cls->builtin == Builtin::ComboBox;
  DWORD fixed = combo ? CBS_OWNERDRAWFIXED : LBS_OWNERDRAWFIXED;
  DWORD variable = combo ? CBS_OWNERDRAWVARIABLE : LBS_OWNERDRAWVARIABLE;
  if (!(w.style & (fixed | variable)) || !w.parent) return;
  Window *parent = Peek(w.parent);
  UINT height = UINT(parent ? MulDiv(8, parent->baseY, 8) : 13);
  HWND h = w.handle;
  // A combo box measures its selection field (item -1) and then its list items.
  for (int item : combo ? std::vector<int>{-1, 0} : std::vector<int>{0}) {
    MEASUREITEMSTRUCT mi = {UINT(combo ? ODT_COMBOBOX : ODT_LISTBOX), UINT(w.id), UINT(item), 0, height, 0};
    Send(w.parent, WM_MEASUREITEM, WPARAM(w.id), reinterpret_cast<LPARAM>(&mi));
    Window *again = Peek(h);
    if (!again) return;
    // Only the answer for item 0 is kept, and only from 1 to 255; otherwise the earlier height
    // stands. The answer for the selection field (-1) is not stored.
    if (item == 0 && mi.itemHeight > 0 && mi.itemHeight < 256) again->itemHeight = int(mi.itemHeight);
  }
}

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  // Messages in this range that the inner switch does not handle go to ListOp, which answers
  // LB_ERR for those it does not know either. None of them reaches DefWindowProcW.
  if (msg >= LB_ADDSTRING && msg <= LB_FINDSTRINGEXACT) {
    switch (msg) {
      case LB_GETTOPINDEX: return w->topIndex;
      case LB_SETTOPINDEX:
        if (!Valid(*w, wParam)) return LB_ERR;
        w->topIndex = int(wParam);
        return 0;
      case LB_GETSEL: return Valid(*w, wParam) ? (int(wParam) == w->current) : LB_ERR;
      case LB_GETSELCOUNT: return LB_ERR;  // single-selection list boxes answer so
      case LB_GETITEMRECT: {
        if (!Valid(*w, wParam) || !lParam) return LB_ERR;
        RECT c;
        GetClientRect(hwnd, &c);
        int h = w->itemHeight ? w->itemHeight : 13;
        // Positions count from the first visible item, so those scrolled off above get a negative
        // top. At height 13 with topIndex 2, item 4 spans 26 to 39.
        int top = (int(wParam) - w->topIndex) * h;
        *reinterpret_cast<RECT *>(lParam) = {0, top, c.right, top + h};
        return 0;
      }
    }
    return ListOp(*w, false, msg, wParam, lParam);
  }
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      int n = int(w->items.size());
      // An empty list swallows the key; below this point n - 1 is a valid index.
      if (n == 0) return 0;
      int to = w->current;
      if (wParam == VK_DOWN) to = std::min(n - 1, to + 1);
      else if (wParam == VK_UP) to = std::max(0, to - 1);
      else if (wParam == VK_HOME) to = 0;
      else if (wParam == VK_END) to = n - 1;
      else return 0;
      // UserSelect notifies the parent, so a key that cannot move the selection, such as Down on
      // the last item, stays silent. From no selection (-1), both Down and Up lead to item 0.
      if (to != w->current) UserSelect(*w, to);
      return 0;
    }
    case WM_SETFOCUS:
      // Set before notifying, because the parent's handler may destroy the window and w must not
      // be used after that.
      w->invalid = true;
      if (w->style & LBS_NOTIFY) NotifyCommand(*w, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      w->invalid = true;
      if (w->style & LBS_NOTIFY) NotifyCommand(*w, LBN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  if (UINT op = ComboToList(msg)) {
    LRESULT r = ListOp(*w, true, op, wParam, lParam);
    // These operations can change which item is current, so the selection field must follow. An
    // insertion only shifts the index along with its item, and the text stays the same.
    if (op == LB_SETCURSEL || op == LB_SELECTSTRING || op == LB_DELETESTRING || op == LB_RESETCONTENT)
      SyncComboText(*w);
    return r;
  }
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case WM_SETTEXT: {
      if (IsDropDownList(*w)) {
        // The selection field of a drop-down list shows only items: the text selects one.
        LRESULT i = ListOp(*w, true, LB_FINDSTRINGEXACT, WPARAM(-1), lParam);
        // Without an exact match the selection and the text stay as they were.
        if (i < 0) return CB_ERR;
        w->current = int(i);
        SyncComboText(*w);
        return TRUE;
      }
      w->text = ToString(reinterpret_cast<LPCWSTR>(lParam));
      w->invalid = true;
      return TRUE;
    }
    // A limit of 0 means the maximum, and larger values are cut to it, so the conversion to int
    // cannot overflow.
    case CB_LIMITTEXT: w->limit = wParam ? int(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE; return TRUE;
    case CB_SHOWDROPDOWN: return TRUE;
    case CB_GETDROPPEDSTATE: return FALSE;
    case CB_GETEDITSEL: return 0;
    // A drop-down list has no edit field, so there is no text selection to set.
    case CB_SETEDITSEL: return IsDropDownList(*w) ? CB_ERR : TRUE;
    case CB_GETDROPPEDCONTROLRECT:
      if (lParam) {
        RECT r = w->rect;
        // The dropped rectangle starts at the control's own top and has room for at least eight
        // rows of 13 pixels: 104 for a short list, 260 for 20 items.
        r.bottom = r.top + 13 * std::max<int>(8, int(w->items.size()));
        *reinterpret_cast<RECT *>(lParam) = r;
      }
      return TRUE;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      int n = int(w->items.size());
      if (n == 0) return 0;
      int to = w->current;
      if (wParam == VK_DOWN) to = std::min(n - 1, to + 1);
      else if (wParam == VK_UP) to = std::max(0, to - 1);
      else return 0;
      if (to != w->current) UserSelect(*w, to);
      return 0;
    }
    case WM_SETFOCUS: w->invalid = true; NotifyCommand(*w, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: w->invalid = true; NotifyCommand(*w, CBN_KILLFOCUS); return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case LVM_INSERTCOLUMNW: {
      auto *c = reinterpret_cast<const LVCOLUMNW *>(lParam);
      if (!c || w->columns.size() >= 256) return -1;
      Column col;
      if (c->mask & LVCF_TEXT) col.text = ToString(c->pszText);
      if (c->mask & LVCF_WIDTH) col.width = c->cx;
      if (c->mask & LVCF_FMT) col.format = c->fmt;
      // An index beyond the last column appends, so the index returned can be smaller than the one
      // asked for.
      size_t at = std::min<size_t>(wParam, w->columns.size());
      w->columns.insert(w->columns.begin() + LONG_PTR(at), col);
      w->invalid = true;
      return LRESULT(at);
    }
    case LVM_GETCOLUMNW: {
      auto *c = reinterpret_cast<LVCOLUMNW *>(lParam);
      if (!c || wParam >= w->columns.size()) return FALSE;
      const Column &col = w->columns[wParam];
      if (c->mask & LVCF_TEXT) CopyText(col.text, c->pszText, c->cchTextMax);
      if (c->mask & LVCF_WIDTH) c->cx = col.width;
      if (c->mask & LVCF_FMT) c->fmt = col.format;
      // Column and subitem numbers are the same here, so the index itself is the answer.
      if (c->mask & LVCF_SUBITEM) c->iSubItem = int(wParam);
      return TRUE;
    }
    case LVM_DELETECOLUMN:
      if (wParam >= w->columns.size()) return FALSE;
      w->columns.erase(w->columns.begin() + LONG_PTR(wParam));
      return TRUE;
    case LVM_GETCOLUMNWIDTH: return wParam < w->columns.size() ? w->columns[wParam].width : 0;
    case LVM_SETCOLUMNWIDTH:
      if (wParam >= w->columns.size()) return FALSE;
      // The low word is sign-extended, so 0xFFFF is stored as -1 and not as 65535.
      w->columns[wParam].width = SHORT(LOWORD(lParam));
      return TRUE;
    case LVM_INSERTITEMW: {
      auto *it = reinterpret_cast<const LVITEMW *>(lParam);
      // Only whole items can be inserted; subitem texts are set afterwards with LVM_SETITEMW or
      // LVM_SETITEMTEXTW.
      if (!it || it->iSubItem != 0 || it->iItem < 0 || w->items.size() >= kMaxItems) return -1;
      ListItem item;
      if ((it->mask & LVIF_TEXT) && it->pszText) item.text = ToString(it->pszText);
      if (it->mask & LVIF_PARAM) item.data = ULONG_PTR(it->lParam);
      if (it->mask & LVIF_STATE) item.state = it->state & it->stateMask;
      // A position past the end appends. The caller has to use the returned index, not the one it
      // passed in.
      size_t at = std::min<size_t>(size_t(it->iItem), w->items.size());
      w->items.insert(w->items.begin() + LONG_PTR(at), std::move(item));
      w->invalid = true;
      NMLISTVIEW nm = {};
      nm.iItem = int(at);
      NotifyParent(*w, LVN_INSERTITEM, &nm.hdr);
      return LRESULT(at);
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
      auto *it = reinterpret_cast<const LVITEMW *>(lParam);
      // LVM_SETITEMTEXTW carries the item index in wParam and ignores the structure's mask;
      // LVM_SETITEMW takes both from the structure. A null structure yields -1 and is refused
      // below.
      int index = msg == LVM_SETITEMTEXTW ? int(wParam) : (it ? it->iItem : -1);
      if (!it || index < 0 || size_t(index) >= w->items.size()) return FALSE;
      ListItem &item = w->items[size_t(index)];
      if (msg == LVM_SETITEMTEXTW || (it->mask & LVIF_TEXT)) {
        std::u16string *t = SubItemText(item, it->iSubItem);
        if (!t) return FALSE;
        *t = ToString(it->pszText);
      }
      if (msg == LVM_SETITEMW && (it->mask & LVIF_PARAM)) item.data = ULONG_PTR(it->lParam);
      w->invalid = true;
      // State comes last because it notifies the parent, after which w and the item reference may
      // no longer be valid. Text and data are already stored by then, so the handler sees the new
      // values.
      if (msg == LVM_SETITEMW && (it->mask & LVIF_STATE)) SetItemState(*w, index, it->state, it->stateMask);
      return TRUE;
    }
    case LVM_GETITEMW: {
      auto *it = reinterpret_cast<LVITEMW *>(lParam);
      if (!it || it->iItem < 0 || size_t(it->iItem) >= w->items.size()) return FALSE;
      ListItem &item = w->items[size_t(it->iItem)];
      if (it->mask & LVIF_TEXT) {
        std::u16string *t = SubItemText(item, it->iSubItem);
        // A subitem number that is out of range reads as empty text rather than failing the call.
        CopyText(t ? *t : std::u16string(), it->pszText, it->cchTextMax);
      }
      if (it->mask & LVIF_PARAM) it->lParam = LPARAM(item.data);
      if (it->mask & LVIF_STATE) it->state = item.state & it->stateMask;
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto *it = reinterpret_cast<LVITEMW *>(lParam);
      if (!it || wParam >= w->items.size()) return 0;
      std::u16string *t = SubItemText(w->items[wParam], it->iSubItem);
      return CopyText(t ? *t : std::u16string(), it->pszText, it->cchTextMax);
    }
    case LVM_DELETEITEM: {
      if (wParam >= w->items.size()) return FALSE;
      NMLISTVIEW nm = {};
      nm.iItem = int(wParam);
      nm.lParam = LPARAM(w->items[wParam].data);
      // The parent hears of the deletion while the item still exists, so its handler can still
      // read it or free what lParam refers to. Window and index are checked again before the
      // erase.
      NotifyParent(*w, LVN_DELETEITEM, &nm.hdr);
      if (!(w = Peek(hwnd)) || wParam >= w->items.size()) return FALSE;
      w->items.erase(w->items.begin() + LONG_PTR(wParam));
      w->invalid = true;
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      NMLISTVIEW nm = {};
      nm.iItem = -1;
      // A nonzero answer means the parent does not want LVN_DELETEITEM for each item; the items
      // are removed either way.
      bool quiet = NotifyParent(*w, LVN_DELETEALLITEMS, &nm.hdr) != 0;
      if (!(w = Peek(hwnd))) return FALSE;
      if (!quiet)
        for (size_t i = 0; i < w->items.size(); ++i) {
          NMLISTVIEW each = {};
          each.iItem = int(i);
          each.lParam = LPARAM(w->items[i].data);
          NotifyParent(*w, LVN_DELETEITEM, &each.hdr);
          if (!(w = Peek(hwnd))) return FALSE;
        }
      // The items go only after the last notification, so the loop itself never shifts the indexes
      // it reports.
      w->items.clear();
      w->invalid = true;
      return TRUE;
    }
    case LVM_GETITEMCOUNT: return LRESULT(w->items.size());
    case LVM_GETNEXTITEM: {
      int start = int(INT_PTR(wParam));
      UINT flags = LOWORD(lParam);
      // An item must have all the wanted states to match. With neither flag given, want is 0 and
      // the next item matches whatever its state.
      UINT want = (flags & LVNI_SELECTED ? LVIS_SELECTED : 0) | (flags & LVNI_FOCUSED ? LVIS_FOCUSED : 0);
      // The start item itself is excluded: 2 begins at 3, and -1 begins at 0. The search does not
      // wrap.
      for (size_t i = size_t(std::max(start + 1, 0)); i < w->items.size(); ++i)
        if ((w->items[i].state & want) == want) return LRESULT(i);
      return -1;
    }
    case LVM_GETSELECTEDCOUNT:
      return LRESULT(std::count_if(w->items.begin(), w->items.end(), [](const ListItem &i) { return i.state & LVIS_SELECTED; }));
    case LVM_SETITEMSTATE: {
      auto *it = reinterpret_cast<const LVITEMW *>(lParam);
      if (!it) return FALSE;
      return SetItemState(*w, int(INT_PTR(wParam)), it->state, it->stateMask);
    }
    case LVM_GETITEMSTATE: return wParam < w->items.size() ? LRESULT(w->items[wParam].state & UINT(lParam)) : 0;
    case LVM_ENSUREVISIBLE: return wParam < w->items.size();
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = w->lvExStyle;
      // A mask of 0 means all bits, so the style is replaced outright. Otherwise only masked bits
      // change: 0x21 with mask 0x20 and value 0 becomes 0x01.
      DWORD mask = wParam ? DWORD(wParam) : 0xFFFFFFFF;
      w->lvExStyle = (old & ~mask) | (DWORD(lParam) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return w->lvExStyle;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      int n = int(w->items.size());
      int at = int(SendMessageW(hwnd, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
      if (n == 0) return 0;
      int to = at;
      // With no focused item, at is -1, and both Down and Up go to item 0.
      if (wParam == VK_DOWN) to = std::min(n - 1, at + 1);
      else if (wParam == VK_UP) to = std::max(0, at - 1);
      else return 0;
      // The old selection is cleared before the new item is selected, so arrow keys leave one item
      // selected even in a multiple-selection view. Clearing sends notifications, hence the fresh
      // Peek below.
      SetItemState(*w, -1, 0, LVIS_SELECTED);
      if (Window *again = Peek(hwnd)) SetItemState(*again, to, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case TCM_INSERTITEMW: {
      auto *it = reinterpret_cast<const TCITEMW *>(lParam);
      if (!it || w->items.size() >= 256) return -1;
      ListItem item;
      if (it->mask & TCIF_TEXT) item.text = ToString(it->pszText);
      if (it->mask & TCIF_PARAM) item.data = ULONG_PTR(it->lParam);
      size_t at = std::min<size_t>(wParam, w->items.size());
      w->items.insert(w->items.begin() + LONG_PTR(at), std::move(item));
      // The first tab inserted becomes current. Later insertions at or before the current tab push
      // its index up so the same tab stays selected: current 1 becomes 2 after an insertion at 0.
      if (w->current < 0) w->current = 0;
      else if (size_t(w->current) >= at && w->items.size() > 1) ++w->current;
      w->invalid = true;
      return LRESULT(at);
    }
    case TCM_GETITEMCOUNT: return LRESULT(w->items.size());
    case TCM_GETCURSEL: return w->current;
    case TCM_SETCURSEL: {
      // A -1 also fails this test, being unsigned, and leaves the current tab as it is. Success
      // returns the previous index, and no TCN notification is sent.
      if (wParam >= w->items.size()) return -1;
      int old = w->current;
      w->current = int(wParam);
      w->invalid = true;
      return old;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Selects an item as a user's click or arrow key would, including the focus change and the
// notifications. False means the item or window is missing, or the control has no items to select.
bool UserSelect(Window &w, int index) {
  HWND h = w.handle;
  switch (w.cls->builtin) {
    case Builtin::ListBox:
      if (index < 0 || size_t(index) >= w.items.size()) return false;
      if (GetFocus() != h) SetFocus(h);
      {
        // Taking the focus notifies the parent, which may destroy the list or change its items.
        Window *l = Peek(h);
        if (!l || size_t(index) >= l->items.size()) return false;
        // With LBS_NOSEL the selection stays untouched, but the parent still gets LBN_SELCHANGE if
        // the list notifies at all.
        if (!(l->style & LBS_NOSEL)) {
          l->current = index;
          l->invalid = true;
        }
        if (l->style & LBS_NOTIFY) NotifyCommand(*l, LBN_SELCHANGE);
      }
      return true;
    case Builtin::ComboBox:
      if (index < 0 || size_t(index) >= w.items.size()) return false;
      if (GetFocus() != h) SetFocus(h);
      {
        Window *c = Peek(h);
        if (!c || size_t(index) >= c->items.size()) return false;
        c->current = index;
        // The text is brought up to date before CBN_SELCHANGE, so a handler that reads the
        // selection field gets the new item.
        SyncComboText(*c);
        c->invalid = true;
        NotifyCommand(*c, CBN_SELCHANGE);
      }
      return true;
    case Builtin::ListView: {
      if (index < 0 || size_t(index) >= w.items.size()) return false;
      if (GetFocus() != h) SetFocus(h);
      Window *v = Peek(h);
      if (!v) return false;
      // A click selects the one item and takes the others' selection away, then NM_CLICK.
      for (size_t i = 0; (v = Peek(h)) && i < v->items.size(); ++i)
        if (int(i) != index) ChangeState(*v, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
      if ((v = Peek(h)) && size_t(index) < v->items.size())
        ChangeState(*v, size_t(index), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      if ((v = Peek(h))) Activate(*v, index, NM_CLICK);
      return true;
    }
    case Builtin::Tab: {
      if (index < 0 || size_t(index) >= w.items.size()) return false;
      NMHDR nm = {};
      // A nonzero answer to TCN_SELCHANGING keeps the old tab. That still counts as a click
      // carried out, so the result is true.
      if (NotifyParent(w, TCN_SELCHANGING, &nm)) return true;
      Window *t = Peek(h);
      if (!t) return false;
      t->current = index;
      t->invalid = true;
      nm = {};
      NotifyParent(*t, TCN_SELCHANGE, &nm);
      return true;
    }
    default: return false;
  }
}

// Performs the single click first and then adds the double-click notification, in the order a
// parent expects. The window is looked up again in between, because the selection's handlers may
// have destroyed it; the result is still true then.
bool UserDoubleClick(Window &w, int index) {
  HWND h = w.handle;
  switch (w.cls->builtin) {
    case Builtin::ListBox:
      if (!UserSelect(w, index)) return false;
      if (Window *again = Peek(h); again && (again->style & LBS_NOTIFY)) NotifyCommand(*again, LBN_DBLCLK);
      return true;
    case Builtin::ComboBox:
      if (!UserSelect(w, index)) return false;
      if (Window *again = Peek(h)) NotifyCommand(*again, CBN_DBLCLK);
      return true;
    case Builtin::ListView:
      if (!UserSelect(w, index)) return false;
      if (Window *again = Peek(h)) Activate(*again, index, NM_DBLCLK);
      return true;
    case Builtin::Button:
      if (!UserClick(w)) return false;
      if (Window *again = Peek(h); again && (again->style & BS_NOTIFY)) NotifyCommand(*again, BN_DOUBLECLICKED);
      return true;
    case Builtin::Static:
      Send(h, WM_LBUTTONDBLCLK, 0, 0);
      return true;
    default: {
      RECT r;
      GetClientRect(h, &r);
      // Other windows get the raw mouse message with the left button down, aimed at the middle of
      // the client area: a 100 by 40 window is hit at (50, 20).
      Send(h, WM_LBUTTONDBLCLK, 0x0001, MAKELPARAM(r.right / 2, r.bottom / 2));
      return true;
    }
  }
}

}  // namespace user
}  // namespace zrkv
