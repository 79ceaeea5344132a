// Windows: classes, the window table, creation and destruction in Windows' message order,
// window longs, text, state, geometry, and the message queue.
#include "user/user.h"
#include "user/record.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "strings/casemap.h"

// Carries the Win32 window calls on a process-wide table of Window records instead of a real
// desktop. Creation resolves a class, enters the record under the table lock and only then sends
// the creation messages; destruction marks the record dead, sends its messages and erases it last.
// Messages reach a window through Send, which may run code that destroys that or another window,
// so functions that go on afterwards look the handle up again instead of keeping the old pointer.
// Rectangles are stored in screen coordinates, so moving a parent means shifting its descendants
// too. Focus, capture, activation and the posted messages refer to windows by handle and are
// cleaned up when a record goes.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// Window handles: a range no other handle table hands out, even values like Windows'.
constexpr ULONG_PTR kWindowHandleBase = 0x20000;
// Lies below kWindowHandleBase, so NewHandle cannot produce it. No Window stands behind it: Find
// fails on it, and MapWindowPoints has to test for it before looking a handle up.
constexpr ULONG_PTR kDesktopHandle = 0x10010;
// Bounds that keep a runaway caller from exhausting memory.
constexpr size_t kMaxWindows = 65536;
// Limits both extra sizes at registration. The window extra bytes are allocated and zeroed anew
// for each window, so a large value would be paid for once per window.
constexpr int kMaxExtraBytes = 4096;

struct Table {
  // Recursive because functions that hold it call others that take it again: FindClass calls
  // BuiltinClass, and Unlink calls Peek. A plain mutex would deadlock there.
  std::recursive_mutex lock;
  // The records are held by pointer, so a Window keeps its address while others are added or
  // removed; a pointer from Peek stays good until DestroyTree erases that entry. The map is
  // ordered by handle value, which decides which match FindWindowW and WindowFromPoint return.
  std::map<ULONG_PTR, std::unique_ptr<Window>> windows;
  // How many windows each owner has, so destroying a window that owns none costs no scan.
  std::unordered_map<HWND, size_t> owned;
  // A class's position here is its atom minus 0xC000, so entries may be appended or replaced in
  // place but not removed or reordered. Windows share ownership of their class and keep it after
  // it is unregistered.
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Counts handles given out, not windows alive, so a destroyed window's handle value does not
  // come back until the counter wraps.
  ULONG_PTR next = 0;
  HWND focus = nullptr, capture = nullptr, active = nullptr;
  std::deque<MSG> queue;
  // Kept apart from the queue so that PeekMessageW can report the quit after the posted messages,
  // however early PostQuitMessage was called.
  bool quit = false;
  int quitCode = 0;
};

// The table is created on first use and deliberately left undeleted, so code that runs during
// process exit can still reach it whatever the order of static destruction.
Table &T() {
  static Table *t = new Table;
  return *t;
}

// Folds one UTF-16 unit at a time, so the result has the same length as the input. Both class
// names and registered message names are compared in this form.
std::u16string Upper(std::u16string_view s) {
  std::u16string out(s);
  for (auto &c : out) c = FoldCase(c);
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) { return Upper(a) == Upper(b); }

struct BuiltinSpec {
  const char16_t *name;
  Builtin kind;
  WNDPROC proc;
  int extra;
};

LRESULT CALLBACK DialogClassProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefDlgProcW(h, m, w, l); }

// EnsureBuiltins copies these in order into slots 0 to 10 of the class table. With no alias added
// yet, the first class an application registers lands in slot 11 and gets atom 0xC00B.
const BuiltinSpec kBuiltins[] = {
    {u"#32770", Builtin::Dialog, DialogClassProc, DLGWINDOWEXTRA},
    {u"Button", Builtin::Button, ButtonProc, 0},
    {u"Edit", Builtin::Edit, EditProc, 0},
    {u"Static", Builtin::Static, StaticProc, 0},
    {u"ListBox", Builtin::ListBox, ListBoxProc, 0},
    {u"ComboBox", Builtin::ComboBox, ComboBoxProc, 0},
    {u"ScrollBar", Builtin::ScrollBar, ScrollBarProc, 0},
    {u"msctls_trackbar32", Builtin::Trackbar, TrackbarProc, 0},
    {u"msctls_updown32", Builtin::UpDown, UpDownProc, 0},
    {u"SysListView32", Builtin::ListView, ListViewProc, 0},
    {u"SysTabControl32", Builtin::Tab, TabProc, 0},
};

// Older spellings of the common controls that templates may still name.
const struct {
  const char16_t *name;
  Builtin kind;
} kOldNames[] = {{u"msctls_trackbar", Builtin::Trackbar}, {u"msctls_updown", Builtin::UpDown}};

std::shared_ptr<WindowClass> MakeBuiltin(const BuiltinSpec &b) {
  auto c = std::make_shared<WindowClass>();
  c->name = b.name;
  c->proc = b.proc;
  c->wndExtra = b.extra;
  c->builtin = b.kind;
  c->system = true;
  // A class background may be a system colour index plus one instead of a real brush;
  // WM_ERASEBKGND in DefWindowProcW subtracts the one again. With a null background that handler
  // paints nothing and returns 0.
  c->background = b.kind == Builtin::Dialog ? reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1) : nullptr;
  c->style = CS_DBLCLKS;
  return c;
}

void EnsureBuiltins(Table &t) {
  // An empty table is the sign that the built-ins are still missing, so this must run before
  // anything else is appended; RegisterClassExW and FindClass both call it first. The caller holds
  // the lock.
  if (!t.classes.empty()) return;
  for (const auto &b : kBuiltins) t.classes.push_back(MakeBuiltin(b));
}

// The ordinal a class atom stands for in a template.
std::u16string AtomName(LPCWSTR name) {
  // The pointer value itself is the atom and is never dereferenced. An empty result tells
  // FindClass that this is not one of the predefined classes, and it goes on to try the atoms from
  // RegisterClassExW.
  switch (reinterpret_cast<ULONG_PTR>(name)) {
    case 0x0080: return u"Button";
    case 0x0081: return u"Edit";
    case 0x0082: return u"Static";
    case 0x0083: return u"ListBox";
    case 0x0084: return u"ScrollBar";
    case 0x0085: return u"ComboBox";
    case 0x8002: return u"#32770";
    default: return u"";
  }
}

HWND NewHandle(Table &t) {
  ULONG_PTR value;
  do {
    // Counter 0 gives 0x20000, 1 gives 0x20002, and so on. The mask keeps 30 bits, and after a
    // wrap the loop steps over values still in use; kMaxWindows is far below that range, so a free
    // value is always found. The caller holds the lock.
    value = kWindowHandleBase + ((t.next++ & 0x3FFFFFFF) << 1);
  } while (t.windows.count(value));
  return reinterpret_cast<HWND>(value);
}

// The extra-bytes index as a bounds-checked span of the window's store.
bool ExtraSlot(Window &w, int index, size_t size, BYTE **slot) {
  // The whole value must fit, not just its first byte. With the 30 extra bytes of a dialog, an
  // 8-byte value at index 16 ends at 24 and passes, while one at index 24 would end at 32 and is
  // refused. Negative indexes that the callers' switches did not take also end here.
  if (index < 0 || size_t(index) + size > w.extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  *slot = w.extra.data() + index;
  return true;
}

// Changes the owner and the counts in `owned` together. DestroyTree searches for owned popups only
// when a count exists, so an owner written directly into the field would leave its popup behind
// when the owner is destroyed. The caller holds the lock.
void SetOwner(Table &t, Window &w, HWND owner) {
  if (w.owner) {
    auto it = t.owned.find(w.owner);
    // An entry goes when its count reaches zero, so the mere presence of a key means that the
    // window owns at least one other.
    if (it != t.owned.end() && --it->second == 0) t.owned.erase(it);
  }
  w.owner = owner;
  if (owner) ++t.owned[owner];
}

// Removes the references the table holds to a window, just before its record is erased. It needs
// the record still in place, because it reads the owner, parent and handle from it.
void Unlink(Table &t, Window &w) {
  SetOwner(t, w, nullptr);
  // A child of a window being destroyed leaves its parent's list when the parent is done with
  // its children (one pass for all of them, not one search each).
  if (w.parent) {
    if (Window *p = Peek(w.parent); p && !p->dead) {
      auto &c = p->children;
      c.erase(std::remove(c.begin(), c.end(), w.handle), c.end());
    }
  }
  if (t.focus == w.handle) t.focus = nullptr;
  if (t.capture == w.handle) t.capture = nullptr;
  if (t.active == w.handle) t.active = nullptr;
  // Posted messages for the window are dropped, so PeekMessageW does not return a handle that no
  // longer leads anywhere.
  std::erase_if(t.queue, [&](const MSG &m) { return m.hwnd == w.handle; });
}

// WM_DESTROY goes to a window before its children; WM_NCDESTROY after theirs.
void DestroyTree(HWND hwnd, bool top) {
  Window *w = Peek(hwnd);
  if (!w || w->dead) return;
  // Set before the first message. If a handler calls DestroyWindow on the same handle again, that
  // call returns at once, and so the record cannot be erased underneath this one. Peek still finds
  // a dead window, which is how WM_DESTROY and WM_NCDESTROY can still be delivered.
  w->dead = true;
  if (top && w->parent == nullptr && IsWindowVisible(hwnd)) w->style &= ~WS_VISIBLE;
  Send(hwnd, WM_DESTROY, 0, 0);
  // A copy, since the children's handlers run during the loop and may change the list.
  std::vector<HWND> children = w->children;
  for (HWND c : children) DestroyTree(c, false);
  // Popups it owns go with it, as Windows destroys owned windows.
  std::vector<HWND> owned;
  {
    // The owned popups are only collected under the lock and destroyed after it is released,
    // because destroying them runs window procedures and alters the map being walked.
    Table &t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    if (Window *self = Peek(hwnd)) std::erase_if(self->children, [](HWND c) { return !Peek(c); });
    if (t.owned.count(hwnd))
      for (auto &[h, other] : t.windows)
        if (other->owner == hwnd && !other->dead) owned.push_back(other->handle);
  }
  for (HWND o : owned) DestroyTree(o, true);
  // Sent while the record still exists, so a procedure can fetch its user data or extra bytes one
  // last time and free what they point to.
  Send(hwnd, WM_NCDESTROY, 0, 0);
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  w = Peek(hwnd);
  if (!w) return;
  // Deleted after the last message, so handlers can still use the font and image. Only objects
  // marked as the window's own are deleted; a font set through WM_SETFONT is left to whoever made
  // it.
  if (w->ownFont) DeleteObject(w->ownFont);
  if (w->ownImage && w->image) DeleteObject(w->image);
  Unlink(t, *w);
  t.windows.erase(reinterpret_cast<ULONG_PTR>(hwnd));
}

// The frame Windows draws around a top-level window of these styles.
RECT NonClient(DWORD style, DWORD exStyle) {
  // One of the three border styles sets the width, the thickest first, and the edge styles add to
  // it. A captioned dialog frame without a thick frame has 3 on each side and 3 + 18 = 21 at the
  // top, so a 100 by 100 window has a client area of 94 by 76.
  RECT r = {0, 0, 0, 0};
  int frame = 0;
  if (style & WS_THICKFRAME) frame = 4;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) frame = 3;
  else if (style & WS_BORDER) frame = 1;
  if (exStyle & WS_EX_CLIENTEDGE) frame += 2;
  if (exStyle & WS_EX_STATICEDGE) frame += 1;
  r.left = r.top = r.right = r.bottom = frame;
  // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME together, so both bits have to be compared;
  // testing for a nonzero result would give a caption to windows that only have a border.
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += 18;
  return r;
}

}  // namespace

// The lock covers the search, not the use of the result. The pointer outlives the call but dies
// with the window, so look it up again after anything that may run window code. Windows already
// marked dead are still returned.
Window *Peek(HWND hwnd) {
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  auto it = t.windows.find(reinterpret_cast<ULONG_PTR>(hwnd));
  return it == t.windows.end() ? nullptr : it->second.get();
}

Window *Find(HWND hwnd) {
  Window *w = Peek(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::shared_ptr<WindowClass> FindClass(LPCWSTR name, HINSTANCE instance) {
  if (!name) return nullptr;
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  EnsureBuiltins(t);
  std::u16string wanted;
  if (IS_INTRESOURCE(name)) {
    wanted = AtomName(name);
    if (wanted.empty()) {
      // An atom RegisterClass handed out: its index in the table, offset.
      ULONG_PTR atom = reinterpret_cast<ULONG_PTR>(name);
      // Reverses the sum in RegisterClassExW: atom 0xC00B leads to slot 11. The instance is not
      // compared here, as the atom already names one exact slot.
      if (atom >= 0xC000 && atom - 0xC000 < t.classes.size()) return t.classes[atom - 0xC000];
      return nullptr;
    }
  } else {
    wanted = ToString(name);
  }
  // Classes of the instance first, then global and system classes.
  std::shared_ptr<WindowClass> any;
  // A class of the asking instance wins at once. Otherwise a system or global class replaces any
  // earlier candidate, and a private class of another instance is taken only while there is no
  // candidate. So another module's private "Button" does not displace the built-in one, but a
  // global "Button" registered later does.
  for (auto &c : t.classes) {
    if (!SameName(c->name, wanted)) continue;
    if (!c->system && c->instance == instance) return c;
    if (c->system || (c->style & CS_GLOBALCLASS) || !any) any = c;
  }
  if (any) return any;
  for (const auto &o : kOldNames)
    if (SameName(o.name, wanted)) {
      auto c = BuiltinClass(o.kind);
      // The window answers GetClassNameW with the name it was made with.
      auto alias = std::make_shared<WindowClass>(*c);
      // The copy keeps its system flag and model, so the loop above finds it on the next request
      // and only one alias per old name is added. BuiltinClass still returns the original, which
      // comes earlier in the table.
      alias->name = o.name;
      t.classes.push_back(alias);
      return alias;
    }
  return nullptr;
}

std::shared_ptr<WindowClass> BuiltinClass(Builtin kind) {
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  EnsureBuiltins(t);
  for (auto &c : t.classes)
    if (c->system && c->builtin == kind) return c;
  return nullptr;
}

RECT ClientScreenRect(const Window &w) {
  // The result can be inverted when the window is smaller than its frame; GetClientRect clamps for
  // that case. A window from (10,10) to (110,60) with insets 3, 21, 3, 3 has its client area from
  // (13,31) to (107,57).
  return {w.rect.left + w.inset.left, w.rect.top + w.inset.top, w.rect.right - w.inset.right,
          w.rect.bottom - w.inset.bottom};
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  if (w->recording) RecordMessage(hwnd, msg, wParam, lParam);
  // Read before the call, and the record is not touched after it, since the procedure may destroy
  // the window. Reading it per message also makes a procedure set through SetWindowLongPtrW
  // effective from the next message on.
  WNDPROC proc = w->proc;
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

void NotifyCommand(Window &control, UINT code) {
  if (!control.parent) return;
  // The low word holds the control's id, cut to 16 bits, and the high word the code: id 1001 with
  // EN_CHANGE (0x0300) gives 0x030003E9.
  Send(control.parent, WM_COMMAND, MAKEWPARAM(WORD(control.id), code),
       reinterpret_cast<LPARAM>(control.handle));
}

LRESULT NotifyParent(Window &control, UINT code, NMHDR *header) {
  if (!control.parent) return 0;
  // The header may be the first member of a larger notification structure; the parent receives the
  // same pointer and can write its answer into it. It must therefore stay alive until this
  // returns.
  header->hwndFrom = control.handle;
  header->idFrom = UINT_PTR(control.id);
  header->code = code;
  return Send(control.parent, WM_NOTIFY, WPARAM(control.id), reinterpret_cast<LPARAM>(header));
}

std::u16string ToString(LPCWSTR text) {
  if (!text) return {};
  size_t n = 0;
  while (text[n]) ++n;
  return std::u16string(text, n);
}

int CopyText(const std::u16string &text, LPWSTR buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  // The capacity includes the terminator, the returned count does not: "Hello" into a buffer of 4
  // stores "Hel" and a zero, and returns 3. With no room even for the terminator nothing is
  // written.
  int n = std::min<int>(int(text.size()), capacity - 1);
  std::memcpy(buffer, text.data(), size_t(n) * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::user;

ZRKV_BEGIN_API

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW *wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbWndExtra > kMaxExtraBytes || wc->cbClsExtra < 0 ||
      wc->cbClsExtra > kMaxExtraBytes || IS_INTRESOURCE(wc->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  EnsureBuiltins(t);
  std::u16string name = ToString(wc->lpszClassName);
  // Only the same name under the same instance is a duplicate. A module may register its own
  // "Edit", and FindClass then prefers that one for this instance while others keep the built-in.
  for (auto &c : t.classes)
    if (!c->system && c->instance == wc->hInstance && SameName(c->name, name)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  // The size limit keeps atoms within 16 bits: the last slot that can be filled is 0x3FFE, which
  // gives 0xFFFE.
  if (t.classes.size() >= 0x3FFF || TakeClassRegistrationFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->proc = wc->lpfnWndProc;
  c->style = wc->style;
  c->clsExtra = wc->cbClsExtra;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  t.classes.push_back(c);
  return ATOM(0xC000 + t.classes.size() - 1);
}

ATOM WINAPI RegisterClassW(const WNDCLASSW *wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex = {sizeof(ex), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                    wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                    wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance) {
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  if (!name || IS_INTRESOURCE(name)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::u16string wanted = ToString(name);
  // Windows already made from the class keep working, since they hold their own reference to the
  // old description. Only later lookups stop finding it.
  for (auto &c : t.classes) {
    if (c->system || c->instance != instance || !SameName(c->name, wanted)) continue;
    // The slot stays so that atoms of later classes keep their meaning.
    c = std::make_shared<WindowClass>();
    c->name = u"\x1";  // matches no name
    c->system = false;
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSEXW out) {
  auto c = FindClass(name, instance);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->clsExtra;
  out->cbWndExtra = c->wndExtra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszMenuName = nullptr;
  out->lpszClassName = name;
  out->hIconSm = nullptr;
  return TRUE;
}

BOOL WINAPI GetClassInfoW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSW out) {
  WNDCLASSEXW ex = {};
  ex.cbSize = sizeof(ex);
  if (!out || !GetClassInfoExW(instance, name, &ex)) return FALSE;
  *out = {ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance, ex.hIcon,
          ex.hCursor, ex.hbrBackground, nullptr, name};
  return TRUE;
}

int WINAPI GetClassNameW(HWND hwnd, LPWSTR buffer, int capacity) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  return CopyText(w->cls->name, buffer, capacity);
}

// Checks class and parent, enters the record, then sends WM_NCCREATE, WM_CREATE, WM_SIZE and
// WM_MOVE, and shows the window last. Any of these handlers may destroy the window.
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  auto cls = FindClass(className, instance);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Window *parentWindow = nullptr;
  // HWND_MESSAGE is accepted without a lookup, because no record stands behind it. Such a window
  // gets neither parent nor owner.
  if (parent && parent != HWND_MESSAGE && !(parentWindow = Find(parent))) return nullptr;
  if ((style & WS_CHILD) && !parentWindow) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  Table &t = T();
  HWND hwnd;
  {
    // The lock is held only while the record is built and entered; the messages below run outside
    // this block, so the procedure is not called with it held by this function.
    std::lock_guard<std::recursive_mutex> g(t.lock);
    if (t.windows.size() >= kMaxWindows) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    hwnd = NewHandle(t);
    w->handle = hwnd;
    w->cls = cls;
    w->proc = cls->proc;
    w->style = style;
    w->exStyle = exStyle;
    w->instance = instance;
    w->extra.assign(size_t(cls->wndExtra), 0);
    w->text = IS_INTRESOURCE(windowName) ? std::u16string() : ToString(windowName);
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = LONG_PTR(reinterpret_cast<ULONG_PTR>(menu));
    } else if (parentWindow) {
      // A popup's "parent" is its owner: the top-level window above it.
      HWND top = parent;
      // Climbs from a control to the window that contains it: a popup created with a dialog's
      // button as parent is owned by the dialog. Otherwise the popup would go away with the button
      // rather than with the dialog.
      while (Window *p = Peek(top)) {
        if (!(p->style & WS_CHILD) || !p->parent) break;
        top = p->parent;
      }
      SetOwner(t, *w, top);
    }
    if (!(style & WS_CHILD)) w->inset = NonClient(style, exStyle);
    else if (exStyle & WS_EX_CLIENTEDGE) w->inset = {2, 2, 2, 2};
    else if ((exStyle & WS_EX_STATICEDGE) || (style & WS_BORDER)) w->inset = {1, 1, 1, 1};
    // A default x makes y irrelevant, and a default width makes height irrelevant, so each pair is
    // replaced together.
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    if (width == CW_USEDEFAULT) width = 400, height = 300;
    RECT origin = {0, 0, 0, 0};
    // A child's position is given relative to its parent's client area. With that area starting at
    // (100,50), a child at (10,5) is stored at (110,55).
    if (w->parent) origin = ClientScreenRect(*parentWindow);
    w->rect = {origin.left + x, origin.top + y, origin.left + x + std::max(width, 0),
               origin.top + y + std::max(height, 0)};
    if (cls->builtin == Builtin::Edit) w->limit = 30000;
    // Linked and entered before any message is sent, so a handler for WM_NCCREATE can already use
    // the handle and find the window among its parent's children.
    if (parentWindow && (style & WS_CHILD)) parentWindow->children.push_back(hwnd);
    t.windows.emplace(reinterpret_cast<ULONG_PTR>(hwnd), std::move(w));
  }
  // Carries the position and size after the defaults were replaced, so the procedure sees real
  // numbers and not CW_USEDEFAULT.
  CREATESTRUCTW cs = {param, instance, menu, parent, height, width, y, x, LONG(style),
                      windowName, className, exStyle};
  // Refusal looks different in the two messages: zero for WM_NCCREATE, -1 for WM_CREATE.
  // DefWindowProcW returns TRUE for the first and 0 for the second, so a procedure that passes
  // both on lets creation continue.
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);  // Windows reports a refused creation so too
    return nullptr;
  }
  if (!Peek(hwnd)) return nullptr;
  Send(hwnd, WM_SIZE, 0, MAKELPARAM(width, height));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (Window *w = Peek(hwnd); w && (w->style & WS_VISIBLE)) {
    // ShowWindow does nothing when the state already matches. Clearing the bit first makes it a
    // real change, so WM_SHOWWINDOW is sent.
    w->style &= ~WS_VISIBLE;
    ShowWindow(hwnd, SW_SHOW);
  }
  return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  if (w->dead) return TRUE;
  DestroyTree(hwnd, true);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  Window *w = Peek(hwnd);
  // Turns false as soon as destruction starts, although the record and its messages last a little
  // longer.
  return w && !w->dead;
}

BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  Window *w = Peek(hwnd);
  // Stops at the first window without WS_CHILD, so ownership does not count as being a child. A
  // window is not its own child, and a null handle gives FALSE, which lets callers pass the
  // current focus unchecked.
  while (w && (w->style & WS_CHILD) && w->parent) {
    if (w->parent == parent) return TRUE;
    w = Peek(w->parent);
  }
  return FALSE;
}

HWND WINAPI GetParent(HWND hwnd) {
  Window *w = Find(hwnd);
  if (!w) return nullptr;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND WINAPI SetParent(HWND child, HWND newParent) {
  Window *w = Find(child);
  if (!w) return nullptr;
  Window *p = newParent ? Find(newParent) : nullptr;
  if (newParent && !p) return nullptr;
  // A window can be neither its own parent nor a child of one of its descendants.
  for (Window *up = p; up; up = up->parent ? Peek(up->parent) : nullptr)
    if (up->handle == child) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  HWND old = w->parent;
  if (old)
    if (Window *o = Peek(old)) std::erase(o->children, child);
  // Only the link changes: the style bits and the screen rectangle stay as they were. The child
  // goes to the end of the new parent's list, which makes it the topmost sibling for hit testing.
  w->parent = newParent;
  if (p) p->children.push_back(child);
  // Success without a former parent gives the desktop handle, so a null result is left to mean
  // failure.
  return old ? old : GetDesktopWindow();
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
  Window *w = Find(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  // The remaining commands walk the parent's list of children. A window without a parent has no
  // list here and gets null.
  Window *p = w->parent ? Peek(w->parent) : nullptr;
  if (!p) return nullptr;
  auto &c = p->children;
  auto it = std::find(c.begin(), c.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST: return c.front();
    case GW_HWNDLAST: return c.back();
    case GW_HWNDNEXT: return (it != c.end() && it + 1 != c.end()) ? *(it + 1) : nullptr;
    case GW_HWNDPREV: return (it != c.end() && it != c.begin()) ? *(it - 1) : nullptr;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND WINAPI GetDesktopWindow(void) { return reinterpret_cast<HWND>(kDesktopHandle); }

HWND WINAPI GetActiveWindow(void) { return T().active; }

HWND WINAPI SetActiveWindow(HWND hwnd) {
  Table &t = T();
  HWND old = t.active;
  if (hwnd && !Find(hwnd)) return nullptr;
  if (old == hwnd) return old;
  // The old window is told while it is still recorded as active, the new one after the change. A
  // handler calling GetActiveWindow sees the old window in the first message and the new one in
  // the second.
  if (old && Peek(old)) Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  t.active = hwnd;
  if (hwnd) Send(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return old;
}

HWND WINAPI GetForegroundWindow(void) { return T().active; }

// SetActiveWindow returns the previous window, which is null when nothing was active before. The
// second test keeps that case from looking like a failure.
BOOL WINAPI SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) != nullptr || Peek(hwnd); }

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  Window *w = Peek(parent);
  if (!w || !proc) return FALSE;
  // Depth first in creation order, as Windows walks the tree; a copy, since the callback may
  // destroy windows.
  std::vector<HWND> list;
  std::function<void(const Window &)> walk = [&](const Window &x) {
    for (HWND c : x.children)
      if (Window *cw = Peek(c)) {
        list.push_back(c);
        walk(*cw);
      }
  };
  walk(*w);
  // Windows that an earlier callback destroyed are skipped. A callback returning FALSE ends the
  // walk, but the result is still TRUE.
  for (HWND c : list)
    if (Peek(c) && !proc(c, param)) break;
  return TRUE;
}

HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  // Walks in handle order, so among several matches the lowest handle wins. Class names are
  // compared without regard to case, the window text exactly.
  for (auto &[h, w] : t.windows) {
    if (w->dead || (w->style & WS_CHILD)) continue;
    if (className && !IS_INTRESOURCE(className) && !SameName(w->cls->name, ToString(className))) continue;
    if (windowName && w->text != ToString(windowName)) continue;
    return w->handle;
  }
  return nullptr;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    // The cast through LONG extends the sign: on 64-bit, a style with the WS_POPUP bit
    // (0x80000000) comes back as a negative number.
    case GWL_STYLE: return LONG(w->style);
    case GWL_EXSTYLE: return LONG(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
  }
  BYTE *slot;
  if (!ExtraSlot(*w, index, sizeof(LONG_PTR), &slot)) return 0;
  LONG_PTR v;
  // Copied bytewise, because the index need not be aligned for a LONG_PTR.
  std::memcpy(&v, slot, sizeof v);
  return v;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // The returned old procedure is what a subclass later hands to CallWindowProcW for the
      // messages it does not handle itself.
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->owner);
      {
        Table &t = T();
        std::lock_guard<std::recursive_mutex> g(t.lock);
        SetOwner(t, *w, reinterpret_cast<HWND>(value));
      }
      return old;
    case GWL_STYLE: {
      old = LONG(w->style);
      w->style = DWORD(value);
      return old;
    }
    case GWL_EXSTYLE:
      old = LONG(w->exStyle);
      w->exStyle = DWORD(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
  }
  BYTE *slot;
  if (!ExtraSlot(*w, index, sizeof(LONG_PTR), &slot)) return 0;
  std::memcpy(&old, slot, sizeof old);
  std::memcpy(slot, &value, sizeof value);
  SetLastError(ERROR_SUCCESS);  // callers tell a zero old value from a failure so
  return old;
}

LONG WINAPI GetWindowLongW(HWND hwnd, int index) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  // Non-negative indexes address four bytes here, not a whole LONG_PTR, so a slot near the end of
  // the store may be reachable this way only. Negative indexes share the pointer version, cut to
  // 32 bits.
  if (index >= 0) {
    BYTE *slot;
    if (!ExtraSlot(*w, index, sizeof(LONG), &slot)) return 0;
    LONG v;
    std::memcpy(&v, slot, sizeof v);
    return v;
  }
  return LONG(GetWindowLongPtrW(hwnd, index));
}

LONG WINAPI SetWindowLongW(HWND hwnd, int index, LONG value) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  if (index >= 0) {
    BYTE *slot;
    if (!ExtraSlot(*w, index, sizeof(LONG), &slot)) return 0;
    LONG old;
    std::memcpy(&old, slot, sizeof old);
    std::memcpy(slot, &value, sizeof value);
    return old;
  }
  return LONG(SetWindowLongPtrW(hwnd, index, value));
}

ULONG_PTR WINAPI GetClassLongPtrW(HWND hwnd, int index) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  // GCLP_HBRBACKGROUND (-10), GCLP_HICON (-14), GCLP_HCURSOR (-12), GCLP_WNDPROC (-24)
  switch (index) {
    case -10: return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case -12: return reinterpret_cast<ULONG_PTR>(w->cls->cursor);
    case -14: return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case -24: return reinterpret_cast<ULONG_PTR>(w->cls->proc);
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!Find(hwnd)) return FALSE;
  // Goes through the window procedure instead of writing the field, so a control model or a
  // subclass sees the change and can refuse it.
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity) {
  // Emptied first, so the caller has a valid string even when the handle is bad.
  if (buffer && capacity > 0) buffer[0] = 0;
  if (!Find(hwnd)) return 0;
  return int(Send(hwnd, WM_GETTEXT, WPARAM(std::max(capacity, 0)), reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthW(HWND hwnd) {
  if (!Find(hwnd)) return 0;
  return int(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  // No WM_ENABLE is sent when the state stays the same. The result is the earlier state: TRUE
  // means the window was disabled, not that the call succeeded.
  if (enable ? !wasDisabled : wasDisabled) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    Table &t = T();
    // Losing the focus or the capture runs the window's (and through it the parent's) code,
    // which may destroy it.
    if (t.focus == hwnd || IsChild(hwnd, t.focus)) SetFocus(nullptr);
    if (t.capture == hwnd && Peek(hwnd)) ReleaseCapture();
    if (!(w = Peek(hwnd))) return wasDisabled;
  }
  w->invalid = true;
  Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  Window *w = Find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  bool show = cmd != SW_HIDE;
  // Every command except SW_HIDE counts as showing, so minimising or maximising an already visible
  // window changes nothing and sends nothing.
  if (show == bool(wasVisible)) return wasVisible;
  // Sent before the style bit changes, so the handler still sees the old visibility. It may also
  // destroy the window, hence the new lookup.
  Send(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!(w = Peek(hwnd))) return wasVisible;
  if (show) w->style |= WS_VISIBLE;
  else w->style &= ~WS_VISIBLE;
  w->invalid = true;
  // The parent has to repaint as well, since hiding a child uncovers part of its area.
  if (w->parent)
    if (Window *p = Peek(w->parent)) p->invalid = true;
  if (!show) {
    Table &t = T();
    if (t.focus == hwnd || IsChild(hwnd, t.focus)) SetFocus(nullptr);
  }
  return wasVisible;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  Window *w = Peek(hwnd);
  while (w) {
    // One hidden ancestor is enough to make a window invisible, even if its own bit is set. The
    // climb ends at the top-level window; its owner is not considered.
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!(w->style & WS_CHILD) || !w->parent) return TRUE;
    w = Peek(w->parent);
  }
  return FALSE;
}

HWND WINAPI SetFocus(HWND hwnd) {
  Table &t = T();
  if (hwnd && !Find(hwnd)) return nullptr;
  HWND old = t.focus;
  if (old == hwnd) return old;
  if (hwnd) {
    // A disabled window takes no focus; nor does one under a disabled parent.
    for (Window *w = Peek(hwnd); w; w = (w->style & WS_CHILD) ? Peek(w->parent) : nullptr)
      if (w->style & WS_DISABLED) return nullptr;
  }
  // Stored before the messages, so GetFocus inside WM_KILLFOCUS already names the new window. That
  // handler may move the focus on or destroy the target, and the test before WM_SETFOCUS then
  // keeps a window from being told of a focus it no longer has.
  t.focus = hwnd;
  if (old && Peek(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && Peek(hwnd) && t.focus == hwnd) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND WINAPI GetFocus(void) { return T().focus; }

HWND WINAPI SetCapture(HWND hwnd) {
  Table &t = T();
  HWND old = t.capture;
  if (hwnd && !Find(hwnd)) return nullptr;
  t.capture = hwnd;
  // Sent only when the capture really moves to another holder; setting it again for the same
  // window is silent.
  if (old && old != hwnd && Peek(old)) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

HWND WINAPI GetCapture(void) { return T().capture; }

BOOL WINAPI ReleaseCapture(void) {
  Table &t = T();
  HWND old = t.capture;
  // Cleared before the message, so a handler that calls GetCapture or ReleaseCapture again finds
  // nothing to release.
  t.capture = nullptr;
  if (old && Peek(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT e) {
  if (!e || e->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (e->dwFlags & 0x40000000) return TRUE;  // TME_QUERY: nothing is tracked headless
  // Cancelling is accepted for a window that is already gone; only starting to track needs a live
  // handle.
  if (!(e->dwFlags & TME_CANCEL) && !Find(e->hwndTrack)) return FALSE;
  RecordCall(u"TrackMouseEvent", e->hwndTrack, e->dwFlags, e->dwHoverTime);
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  Window *w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  Window *w = Find(hwnd);
  if (!w || !rect) return FALSE;
  RECT c = ClientScreenRect(*w);
  *rect = {0, 0, std::max<LONG>(c.right - c.left, 0), std::max<LONG>(c.bottom - c.top, 0)};
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  (void)insertAfter;
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  RECT origin = {0, 0, 0, 0};
  // Only a child is positioned relative to its parent's client area; other windows take x and y as
  // screen coordinates.
  if ((w->style & WS_CHILD) && w->parent)
    if (Window *p = Peek(w->parent)) origin = ClientScreenRect(*p);
  RECT old = w->rect;
  LONG nx = (flags & SWP_NOMOVE) ? old.left : origin.left + x;
  LONG ny = (flags & SWP_NOMOVE) ? old.top : origin.top + y;
  LONG nw = (flags & SWP_NOSIZE) ? old.right - old.left : std::max(cx, 0);
  LONG nh = (flags & SWP_NOSIZE) ? old.bottom - old.top : std::max(cy, 0);
  // The shift for the descendants has to be taken from the old rectangle, before the new one is
  // stored.
  LONG dx = nx - old.left, dy = ny - old.top;
  w->rect = {nx, ny, nx + nw, ny + nh};
  if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
  else if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
  // Children keep their place in the client area.
  if (dx || dy) {
    // Descendants are stored in screen coordinates at every depth, so each gets the same offset.
    // The recursion ends because SetParent refuses links that would close a circle.
    std::function<void(Window &)> shift = [&](Window &x0) {
      for (HWND c : x0.children)
        if (Window *cw = Peek(c)) {
          OffsetRect(&cw->rect, dx, dy);
          shift(*cw);
        }
    };
    shift(*w);
  }
  w->invalid = true;
  // Sent only for a real change of size, and with the client size rather than the outer one. From
  // here on the code works with the handle alone, since the handlers may destroy the window.
  if (!(flags & SWP_NOSIZE) && (nw != old.right - old.left || nh != old.bottom - old.top)) {
    RECT c;
    GetClientRect(hwnd, &c);
    Send(hwnd, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
  }
  if (!(flags & SWP_NOMOVE) && (dx || dy)) Send(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  (void)repaint;
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a = {0, 0}, b = {0, 0};
  if (from && from != GetDesktopWindow()) {
    Window *w = Find(from);
    if (!w) return 0;
    RECT c = ClientScreenRect(*w);
    a = {c.left, c.top};
  }
  if (to && to != GetDesktopWindow()) {
    Window *w = Find(to);
    if (!w) return 0;
    RECT c = ClientScreenRect(*w);
    b = {c.left, c.top};
  }
  // A null or desktop handle stands for the screen origin. From a client area at (100,50) to one
  // at (30,20) the shift is (70,30), so point (5,5) becomes (75,35) and the result is 0x001E0046.
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) points[i].x += dx, points[i].y += dy;
  // A shift of zero returns 0, the same as a failure. The cleared last error lets the caller tell
  // them apart.
  SetLastError(ERROR_SUCCESS);
  return MAKELONG(WORD(SHORT(dx)), WORD(SHORT(dy)));
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
  if (!Find(hwnd) || !p) return FALSE;
  MapWindowPoints(nullptr, hwnd, p, 1);
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
  if (!Find(hwnd) || !p) return FALSE;
  MapWindowPoints(hwnd, nullptr, p, 1);
  return TRUE;
}

HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) {
  Window *w = Find(parent);
  if (!w) return nullptr;
  POINT s = pt;
  ClientToScreen(parent, &s);
  // Searched backwards, because a child created later lies above the earlier ones. Hidden and
  // disabled children count too, and only direct children are tried.
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
    if (Window *c = Peek(*it); c && PtInRect(&c->rect, s)) return *it;
  return PtInRect(&w->rect, s) ? parent : nullptr;
}

HWND WINAPI WindowFromPoint(POINT pt) {
  Table &t = T();
  HWND top = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(t.lock);
    // The last match wins, so among overlapping top-level windows the one with the highest handle
    // is taken, normally the newest. No stacking order is kept that could decide it.
    for (auto &[h, w] : t.windows)
      if (!(w->style & WS_CHILD) && (w->style & WS_VISIBLE) && PtInRect(&w->rect, pt)) top = w->handle;
  }
  HWND found = top;
  // Descends one level at a time to the deepest visible child under the point. Unlike
  // ChildWindowFromPoint it passes over hidden children.
  while (found) {
    Window *w = Peek(found);
    HWND next = nullptr;
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
      if (Window *c = Peek(*it); c && (c->style & WS_VISIBLE) && PtInRect(&c->rect, pt)) {
        next = *it;
        break;
      }
    if (!next) break;
    found = next;
  }
  return found;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
  (void)rect;
  (void)erase;
  if (!hwnd) return TRUE;  // the whole screen: everything is painted on the next render anyway
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  w->invalid = true;
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT *rect) {
  (void)rect;
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  w->invalid = false;
  return TRUE;
}

// Invalidation is kept per window, not per rectangle: a window waiting for its paint reports its
// whole client area.
BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  (void)erase;
  Window *w = Find(hwnd);
  if (rect) *rect = RECT{0, 0, 0, 0};
  if (!w || !w->invalid) return FALSE;
  if (rect) GetClientRect(hwnd, rect);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT *rect, HRGN region, UINT flags) {
  (void)region;
  if (!InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0)) return FALSE;
  if (flags & RDW_UPDATENOW) return UpdateWindow(hwnd);
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  // A hidden window is not painted and keeps its mark, so a later update after it is shown still
  // paints it.
  if (w->invalid && IsWindowVisible(hwnd)) Send(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    // Other applications are out of reach headless; the broadcast is kept for tests, with the
    // device name WM_DEVMODECHANGE carries.
    std::u16string text = msg == WM_DEVMODECHANGE && lParam ? ToString(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
    RecordCall(u"Broadcast", hwnd, msg, wParam, 0, text);
    return 0;
  }
  if (!Find(hwnd)) return 0;
  return Send(hwnd, msg, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    RecordCall(u"Broadcast", hwnd, msg, wParam);
    return TRUE;
  }
  // A null handle is allowed and queues a message for no window; DispatchMessageW ignores it, so
  // the loop that fetches it must handle it.
  if (hwnd && !Find(hwnd)) return FALSE;
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  if (t.queue.size() >= 10000) {  // Windows' default per-queue limit
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  MSG m = {hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}, 0};
  t.queue.push_back(m);
  return TRUE;
}

void WINAPI PostQuitMessage(int code) {
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  t.quit = true;
  t.quitCode = code;
}

BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  Table &t = T();
  std::lock_guard<std::recursive_mutex> g(t.lock);
  for (auto it = t.queue.begin(); it != t.queue.end(); ++it) {
    // A window filter also lets messages for its descendants through, so a loop over a dialog
    // receives those of its controls.
    if (hwnd && it->hwnd != hwnd && !IsChild(hwnd, it->hwnd)) continue;
    // Both bounds zero means no filter; otherwise both ends are included.
    if ((first || last) && (it->message < first || it->message > last)) continue;
    if (msg) *msg = *it;
    // Erasing invalidates the iterator, which is why the function returns right after it. Without
    // PM_REMOVE the same message is found again next time.
    if (remove & PM_REMOVE) t.queue.erase(it);
    return TRUE;
  }
  // Reached only when no queued message passed the filters. The filters do not apply to the quit
  // itself, and removing it clears the flag, so it is delivered once.
  if (t.quit) {
    if (msg) *msg = {nullptr, WM_QUIT, WPARAM(t.quitCode), 0, GetTickCount(), {0, 0}, 0};
    if (remove & PM_REMOVE) t.quit = false;
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last) {
  // Headless nothing arrives from outside: an empty queue ends the loop as WM_QUIT would.
  if (!PeekMessageW(msg, hwnd, first, last, PM_REMOVE)) {
    if (msg) *msg = {nullptr, WM_QUIT, 0, 0, GetTickCount(), {0, 0}, 0};
    return FALSE;
  }
  return msg && msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI TranslateMessage(const MSG *msg) { return msg && msg->message == WM_KEYDOWN; }

LRESULT WINAPI DispatchMessageW(const MSG *msg) {
  if (!msg || !msg->hwnd) return 0;
  if (!Find(msg->hwnd)) return 0;
  return Send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Calls the procedure directly and not through Send, so a message that a subclass passes on is
  // not recorded a second time.
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
  static std::mutex lock;
  static std::vector<std::u16string> *names = new std::vector<std::u16string>;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Names are only ever appended, so a number stays valid for the life of the process and the same
  // name in any case gets the same one. The first name gives 0xC000, the second 0xC001; the size
  // limit keeps the last at 0xFFFE.
  std::lock_guard<std::mutex> g(lock);
  std::u16string n = Upper(ToString(name));
  auto it = std::find(names->begin(), names->end(), n);
  if (it == names->end()) {
    if (names->size() >= 0x3FFF) return 0;
    names->push_back(n);
    it = names->end() - 1;
  }
  return UINT(0xC000 + (it - names->begin()));
}

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto *cs = reinterpret_cast<const CREATESTRUCTW *>(lParam);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = ToString(cs->lpszName);
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = ToString(reinterpret_cast<LPCWSTR>(lParam));
      w->invalid = true;
      return TRUE;
    case WM_GETTEXT:
      // The count is clamped before the cast, since a larger WPARAM could turn negative as an int
      // and CopyText would then copy nothing.
      return CopyText(w->text, reinterpret_cast<LPWSTR>(lParam), int(std::min<WPARAM>(wParam, 0x7FFFFFFF)));
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) w->invalid = true;
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_SETREDRAW:
      w->redraw = wParam != 0;
      return 0;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // An unhandled paint still has to open and close a paint cycle, because BeginPaint is what
      // validates the window; without it the window would keep asking to be painted.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->background;
      if (!brush) return 0;
      // Values this small are colour indexes plus one, not brush handles: COLOR_BTNFACE + 1 is 16
      // and leads back to index 15.
      if (reinterpret_cast<ULONG_PTR>(brush) <= COLOR_GRADIENTINACTIVECAPTION + 1)
        brush = GetSysColorBrush(int(reinterpret_cast<ULONG_PTR>(brush) - 1));
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    case WM_HELP:
    case WM_CONTEXTMENU:
      // A child passes the request up to the window that knows the help.
      if ((w->style & WS_CHILD) && w->parent) return Send(w->parent, msg, wParam, lParam);
      return 0;
    case WM_GETDLGCODE: return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Edits and list boxes get the window colour; the other kinds, message boxes and dialogs
      // included, get the button face. The text background is set to the colour of the returned
      // brush, so text does not stand out in boxes of another shade.
      bool edit = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
      SetTextColor(dc, SysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, SysColor(edit ? COLOR_WINDOW : COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(edit ? COLOR_WINDOW : COLOR_BTNFACE));
    }
  }
  return 0;
}

ZRKV_END_API
