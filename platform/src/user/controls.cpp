// The button, static and edit controls, with Windows' notification rules: a program's change of
// a check sends nothing, a user's click toggles an auto box before BN_CLICKED, and every change
// of an edit's text sends EN_UPDATE then EN_CHANGE.
#include "user/user.h"

#include <algorithm>

// Holds the window procedures of the built-in buttons, statics and edits, and the clicks and
// typing a simulated user performs on them. All state sits in the Window record: a handler changes
// its fields, marks it invalid for repainting, then notifies the parent. UserType sends WM_CHAR,
// which reaches EditChar in an edit; UserClick sets the focus, changes an auto button's check and
// sends BN_CLICKED. Since the parent may destroy a control while it is being notified, code that
// goes on afterwards keeps the handle and looks the window up again.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

DWORD ButtonType(const Window &w) { return w.style & BS_TYPEMASK; }

bool IsCheckType(DWORD t) {
  return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE ||
         t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}

// An auto radio button clears the other auto radio buttons of its group (WS_GROUP to WS_GROUP).
void ClearGroup(Window &button) {
  Window *parent = Peek(button.parent);
  if (!parent) return;
  auto &c = parent->children;
  auto it = std::find(c.begin(), c.end(), button.handle);
  if (it == c.end()) return;
  // The group starts at the nearest WS_GROUP child at or before the button and ends before the
  // next one. With children A, B, C, D where A and D have WS_GROUP, clicking C gives start 0 and
  // end 3. Without such a style the range runs to the ends of the list.
  size_t at = size_t(it - c.begin()), start = at, end = at + 1;
  while (start > 0 && !(Peek(c[start]) && (Peek(c[start])->style & WS_GROUP))) --start;
  while (end < c.size() && !(Peek(c[end]) && (Peek(c[end])->style & WS_GROUP))) ++end;
  for (size_t i = start; i < end; ++i) {
    Window *o = Peek(c[i]);
    if (o && o != &button && o->cls->builtin == Builtin::Button && ButtonType(*o) == BS_AUTORADIOBUTTON &&
        o->check != BST_UNCHECKED) {
      // Cleared directly in the record, so the parent gets no notification for the buttons that
      // lose their check.
      o->check = BST_UNCHECKED;
      o->invalid = true;
    }
  }
}

// Every notification runs the parent's code, which may destroy the control: after each one the
// control is looked up again and nothing of the old reference is touched.
void EditChanged(HWND h) {
  if (Window *w = Peek(h)) {
    w->invalid = true;
    NotifyCommand(*w, EN_UPDATE);
  }
  if (Window *again = Peek(h)) NotifyCommand(*again, EN_CHANGE);
}

// A character typed into an edit: FALSE when the control refuses it.
bool EditChar(Window &w, char16_t c) {
  if (w.style & ES_READONLY) return false;
  // The selection may be stored backwards, and may lie past the end once the text has shrunk.
  // Sorting and cutting give a <= b <= length, which erase and replace below rely on.
  DWORD a = std::min(w.selStart, w.selEnd), b = std::max(w.selStart, w.selEnd);
  a = std::min<DWORD>(a, DWORD(w.text.size()));
  b = std::min<DWORD>(b, DWORD(w.text.size()));
  if (c == 8) {  // backspace
    // Without a selection, the character before the caret goes: "abc" with the caret at 2 becomes
    // "ac" with the caret at 1.
    if (a == b) {
      if (a == 0) return false;
      --a;
    }
    w.text.erase(a, b - a);
    w.selStart = w.selEnd = a;
  } else {
    // A single-line edit takes no control characters, Return and Tab among them.
    if (c < 0x20 && !(w.style & ES_MULTILINE)) return false;
    if ((w.style & ES_NUMBER) && (c < u'0' || c > u'9')) {
      MessageBeep(0xFFFFFFFF);
      return false;
    }
    // CharUpperW converts a single character when it is passed in place of the pointer, and
    // returns it the same way.
    if (w.style & ES_UPPERCASE) c = char16_t(ULONG_PTR(CharUpperW(reinterpret_cast<LPWSTR>(ULONG_PTR(c)))));
    if (w.style & ES_LOWERCASE) c = char16_t(ULONG_PTR(CharLowerW(reinterpret_cast<LPWSTR>(ULONG_PTR(c)))));
    // The selected text is about to go, so it does not count. With limit 5 and five characters,
    // typing over two selected ones gives 4 and fits; with none selected, 6 is too many.
    if (int(w.text.size() - (b - a)) + 1 > w.limit) {
      NotifyCommand(w, EN_MAXTEXT);
      return false;
    }
    w.text.replace(a, b - a, 1, c);
    w.selStart = w.selEnd = a + 1;
  }
  // Set before the notifications, so a parent that asks EM_GETMODIFY in EN_CHANGE already gets
  // TRUE.
  w.modified = true;
  EditChanged(w.handle);
  return true;
}

// The selection replaced; modified marks the control changed before the parent hears of it.
void ReplaceSelection(Window &w, const std::u16string &with, bool modified) {
  DWORD a = std::min<DWORD>(std::min(w.selStart, w.selEnd), DWORD(w.text.size()));
  DWORD b = std::min<DWORD>(std::max(w.selStart, w.selEnd), DWORD(w.text.size()));
  // EM_LIMITTEXT may set a limit below the present length, hence the floor of 0. With limit 5 and
  // "bc" selected in "abcd", inserting "xyzw" has room for 3: the text becomes "axyzd" and the
  // caret goes to 4.
  size_t room = size_t(std::max(0, w.limit - int(w.text.size() - (b - a))));
  std::u16string part = with.substr(0, std::min(room, with.size()));
  w.text.replace(a, b - a, part);
  w.selStart = w.selEnd = DWORD(a + part.size());
  // A false argument leaves the mark as it was rather than clearing it.
  if (modified) w.modified = true;
  // Kept because the parent may destroy the control on EN_MAXTEXT.
  HWND h = w.handle;
  if (part.size() < with.size()) NotifyCommand(w, EN_MAXTEXT);
  EditChanged(h);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  DWORD type = ButtonType(*w);
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case BM_GETCHECK: return IsCheckType(type) ? w->check : BST_UNCHECKED;
    case BM_SETCHECK: {
      if (!IsCheckType(type)) return 0;
      UINT v = UINT(wParam);
      // A button with two states cannot be indeterminate, so it becomes checked.
      if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
      w->check = v & 3;
      if (type == BS_AUTORADIOBUTTON) {
        // Windows moves the tab stop to the checked radio button of a group.
        if (w->check) w->style |= WS_TABSTOP;
        else w->style &= ~WS_TABSTOP;
      }
      w->invalid = true;
      return 0;
    }
    case BM_GETSTATE: return (IsCheckType(type) ? w->check : 0) | (w->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
    case BM_SETSTATE: w->pushed = wParam != 0; w->invalid = true; return 0;
    case BM_SETSTYLE:
      // The low half of the style holds the button's own bits; the window bits above it, such as
      // WS_VISIBLE, must survive.
      w->style = (w->style & ~0xFFFFu) | DWORD(LOWORD(wParam));
      w->invalid = true;
      return 0;
    case BM_CLICK:
      // A program's click on a disabled button does nothing; otherwise it takes the same path as a
      // user's.
      if (!IsWindowEnabled(hwnd)) return 0;
      UserClick(*w);
      return 0;
    case BM_SETIMAGE: {
      HANDLE old = w->image;
      w->image = reinterpret_cast<HANDLE>(lParam);
      // From here on the image is the caller's, and so is the old one, which is returned and not
      // deleted.
      w->ownImage = false;
      w->invalid = true;
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE: return reinterpret_cast<LRESULT>(w->image);
    case WM_GETDLGCODE:
      // IsDialogMessageW asks for this code before it handles a key.
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    case WM_SETFOCUS:
      w->invalid = true;
      if (w->style & BS_NOTIFY) NotifyCommand(*w, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      w->invalid = true;
      if (w->style & BS_NOTIFY) NotifyCommand(*w, BN_KILLFOCUS);
      return 0;
    // The button going up is the whole click; no earlier WM_LBUTTONDOWN is required.
    case WM_LBUTTONUP:
      UserClick(*w);
      return 0;
    case WM_SETTEXT:
      // The default procedure stores the text; its result is replaced by TRUE.
      DefWindowProcW(hwnd, msg, wParam, lParam);
      return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case STM_SETIMAGE:
    case STM_SETICON: {
      HANDLE old = w->image;
      // The two messages carry the handle in different parameters.
      w->image = msg == STM_SETICON ? reinterpret_cast<HANDLE>(wParam) : reinterpret_cast<HANDLE>(lParam);
      // Setting the same handle again must not delete it. When the old image is deleted, null is
      // returned so the caller cannot use a dead handle.
      if (w->ownImage && old && old != w->image) {
        // The image the template loaded belongs to the control; one the caller set stays theirs.
        w->ownImage = false;
        DeleteObject(old);
        old = nullptr;
      }
      w->ownImage = false;
      w->invalid = true;
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON: return reinterpret_cast<LRESULT>(w->image);
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONUP:
      if (w->style & SS_NOTIFY) NotifyCommand(*w, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (w->style & SS_NOTIFY) NotifyCommand(*w, STN_DBLCLK);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case WM_CREATE:
      if (w->style & ES_PASSWORD) w->passwordChar = u'*';
      return 0;
    case WM_SETTEXT:
      // The program's text is not cut to the limit, which applies to typed and inserted text. The
      // caret and the modified mark are reset before the parent is told.
      w->text = ToString(reinterpret_cast<LPCWSTR>(lParam));
      w->selStart = w->selEnd = 0;
      w->modified = false;
      EditChanged(hwnd);
      return TRUE;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit, which still fits the signed field.
      w->limit = wParam == 0 || wParam > 0x7FFFFFFE ? 0x7FFFFFFE : int(wParam);
      return 0;
    case EM_GETLIMITTEXT: return w->limit;
    case EM_GETMODIFY: return w->modified ? TRUE : FALSE;
    case EM_SETMODIFY: w->modified = wParam != 0; return 0;
    case EM_GETSEL: {
      DWORD a = std::min(w->selStart, w->selEnd), b = std::max(w->selStart, w->selEnd);
      if (wParam) *reinterpret_cast<DWORD *>(wParam) = a;
      if (lParam) *reinterpret_cast<DWORD *>(lParam) = b;
      // Each half holds 16 bits, so ends past 65535 are capped here; the two pointers get the full
      // values.
      return MAKELRESULT(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_SETSEL: {
      LONG len = LONG(w->text.size());
      LONG a = LONG(INT_PTR(wParam)), b = LONG(lParam);
      // A start of -1 drops the selection and leaves the caret at its lower end.
      if (a == -1) {
        w->selStart = w->selEnd = std::min(w->selStart, w->selEnd);
        return 0;
      }
      // Any other value out of range means the end of the text, so 0 and -1 select everything: in
      // "abc" they give 0 and 3. A start beyond the end is stored as it is, and readers sort the
      // two.
      if (a < 0 || a > len) a = len;
      if (b < 0 || b > len) b = len;
      w->selStart = DWORD(a);
      w->selEnd = DWORD(b);
      w->invalid = true;
      return 0;
    }
    case EM_REPLACESEL:
      // ES_READONLY is not looked at: it stops the user's typing, not the program.
      ReplaceSelection(*w, ToString(reinterpret_cast<LPCWSTR>(lParam)), wParam != 0);
      return 0;
    case EM_SETPASSWORDCHAR:
      w->passwordChar = WCHAR(wParam);
      if (wParam) w->style |= ES_PASSWORD;
      else w->style &= ~ES_PASSWORD;
      w->invalid = true;
      return 0;
    case EM_GETPASSWORDCHAR: return w->passwordChar;
    case EM_SETREADONLY:
      if (wParam) w->style |= ES_READONLY;
      else w->style &= ~ES_READONLY;
      w->invalid = true;
      return TRUE;
    case EM_GETLINECOUNT: {
      // An empty text still has one line.
      LRESULT n = 1;
      for (char16_t c : w->text) n += c == u'\n';
      return n;
    }
    case WM_CHAR:
      EditChar(*w, char16_t(wParam));
      return 0;
    case WM_KEYDOWN: {
      DWORD len = DWORD(w->text.size());
      // Arrow keys count from selEnd even when there is a selection, and drop that selection.
      DWORD caret = std::min(w->selEnd, len);
      switch (wParam) {
        case VK_HOME: w->selStart = w->selEnd = 0; break;
        case VK_END: w->selStart = w->selEnd = len; break;
        case VK_LEFT: w->selStart = w->selEnd = caret ? caret - 1 : 0; break;
        case VK_RIGHT: w->selStart = w->selEnd = std::min(caret + 1, len); break;
        case VK_DELETE:
          if (w->style & ES_READONLY) break;
          // Delete without a selection selects the next character, so that ReplaceSelection can
          // remove it. At the end of the text it does nothing.
          if (w->selStart == w->selEnd) {
            if (caret >= len) break;
            w->selEnd = caret + 1;
          }
          ReplaceSelection(*w, u"", true);
          break;
      }
      return 0;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Return reaches the edit as text only when both styles are set; otherwise the dialog uses
      // it for its default button.
      if ((w->style & ES_MULTILINE) && (w->style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS:
      w->invalid = true;
      NotifyCommand(*w, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      w->invalid = true;
      NotifyCommand(*w, EN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool UserType(Window &edit, std::u16string_view text) {
  HWND h = edit.handle;
  bool isEdit = edit.cls->builtin == Builtin::Edit;
  // Edits and windows with no built-in class take typing; the other built-in controls refuse it.
  if (!isEdit && edit.cls->builtin != Builtin::None) return false;
  if (GetFocus() != h) SetFocus(h);
  for (char16_t c : text) {
    // Each character counts as a step, and the one before may have destroyed the control or ended
    // the dialog. What was typed until then stays.
    if (!Peek(h) || !CountStep()) return false;
    Send(h, WM_CHAR, c, 1);
  }
  return true;
}

bool UserClick(Window &w) {
  HWND h = w.handle;
  switch (w.cls->builtin) {
    case Builtin::Button: {
      DWORD type = ButtonType(w);
      if (type == BS_GROUPBOX) return false;
      // An owner-drawn button is clicked without getting the focus. SetFocus runs other code, so
      // the button is looked up again below.
      if (type != BS_OWNERDRAW && GetFocus() != h) SetFocus(h);
      Window *b = Peek(h);
      if (!b) return false;
      // Only the auto types change by themselves; for a plain BS_CHECKBOX the parent must do it on
      // BN_CLICKED. BS_AUTO3STATE goes from 0 to 1 to 2 and back to 0.
      switch (type) {
        case BS_AUTOCHECKBOX: b->check = b->check ? BST_UNCHECKED : BST_CHECKED; break;
        case BS_AUTO3STATE: b->check = (b->check + 1) % 3; break;
        case BS_AUTORADIOBUTTON:
          ClearGroup(*b);
          b->check = BST_CHECKED;
          break;
      }
      b->invalid = true;
      NotifyCommand(*b, BN_CLICKED);
      return true;
    }
    case Builtin::Static:
      // StaticProc turns the second message into STN_CLICKED if the control has SS_NOTIFY.
      Send(h, WM_LBUTTONDOWN, 0, 0);
      Send(h, WM_LBUTTONUP, 0, 0);
      return true;
    case Builtin::Edit:
    case Builtin::ComboBox:
    case Builtin::ListBox:
      SetFocus(h);
      return true;
    // The click lands on the current row, or on the first when there is none.
    case Builtin::ListView: return UserSelect(w, w.current >= 0 ? w.current : 0);
    default: {
      // A custom control sees the mouse in the middle of its client area.
      RECT r;
      GetClientRect(h, &r);
      LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
      Send(h, WM_LBUTTONDOWN, 0x0001, at);
      // The first message may have destroyed the window.
      if (Peek(h)) Send(h, WM_LBUTTONUP, 0, at);
      return true;
    }
  }
}

}  // namespace user
}  // namespace zrkv
