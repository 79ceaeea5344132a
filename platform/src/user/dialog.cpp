// The dialog manager: dialogs from templates, modal runs with their scripts, the default dialog
// procedure, the dialog keyboard and the dialog-item helpers.
#include "user/record.h"
#include "user/template.h"
#include "user/user.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "module/module.h"

// Creates dialogs from templates and runs modal ones with a scripted user in place of a person.
// RunModalWindow disables the owner, creates the dialog, runs its script, presses Cancel until the
// dialog is marked as ended, and then destroys it. EndDialog only sets that mark and the result.
// The user actions and posted messages pass through CountStep, which ends a dialog that goes on
// too long. DefDlgProcW finds the program's procedure in the window's extra bytes and handles what
// that leaves over, while IsDialogMessageW turns keys into focus moves and commands.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// Nested modal dialogs beyond this are a runaway recursion, not a user's work.
constexpr size_t kMaxModalDepth = 32;
// The largest template Windows accepts; an in-memory template of unknown size is read at most
// this far.
constexpr size_t kMaxTemplateBytes = 0x10000;
constexpr LONG kMaxDialogPixels = 8192;

HFONT MakeDialogFont(const DialogTemplate &t) {
  if (!t.hasFont) return nullptr;
  // Negative for character height at 96 dots per inch; a missing size counts as 8 points, which
  // gives -11.
  int height = -MulDiv(t.pointSize ? t.pointSize : 8, 96, 72);
  return CreateFontW(height, 0, 0, 0, t.weight ? t.weight : FW_NORMAL, t.italic, FALSE, FALSE,
                     t.charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, t.face.c_str());
}

// Dialog units use the metrics of the face the templates were laid out with on Windows ("MS
// Shell Dlg" at 8 points: 6 x 13 pixels), scaled by the point size, so a layout comes out the
// size Windows gives it whatever face draws the text here.
void BaseUnits(const DialogTemplate &t, int *x, int *y) {
  // At 8 points the height is 11, giving 6 by 13; at 12 points it is 16, giving 9 by 19. The 5
  // added before dividing by 11 rounds to nearest.
  int points = t.hasFont && t.pointSize ? t.pointSize : 8;
  if (points > 72) points = 72;
  int height = MulDiv(points, 96, 72);
  *x = std::max(1, (height * 6 + 5) / 11);
  *y = std::max(1, (height * 13 + 5) / 11);
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height:
// 186 units at base 6 make 279 pixels. The clamp keeps later sums with frames and owner positions
// far from overflow.
LONG ToPixelsX(int du, int base) { return std::clamp<LONG>(MulDiv(du, base, 4), -kMaxDialogPixels, kMaxDialogPixels); }
LONG ToPixelsY(int du, int base) { return std::clamp<LONG>(MulDiv(du, base, 8), -kMaxDialogPixels, kMaxDialogPixels); }

// For a named class the result points into the template, so the template must outlive its use.
LPCWSTR ClassArgument(const NameOrOrdinal &n) {
  return n.ordinal ? reinterpret_cast<LPCWSTR>(ULONG_PTR(n.ordinal)) : n.name.c_str();
}

// Tests the child's own WS_VISIBLE bit, not IsWindowVisible, which would fail for all children
// while the dialog is still hidden.
HWND FirstTabStop(Window &dialog) {
  for (HWND c : dialog.children)
    if (Window *w = Peek(c); w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED))
      return c;
  return nullptr;
}

// Static pictures name their image by ordinal; the dialog's module holds it.
void LoadStaticImage(HWND control, HINSTANCE instance, const ItemTemplate &item) {
  Window *w = Peek(control);
  if (!w || w->cls->builtin != Builtin::Static || !item.title.present) return;
  DWORD type = w->style & SS_TYPEMASK;
  if (type != SS_BITMAP && type != SS_ICON) return;
  LPCWSTR name = item.title.ordinal ? MAKEINTRESOURCEW(item.title.ordinal) : item.title.name.c_str();
  HANDLE image = type == SS_BITMAP ? HANDLE(LoadBitmapW(instance, name)) : HANDLE(LoadIconW(instance, name));
  // A picture that does not load leaves the control as it was, title included.
  if (!image) return;
  w->image = image;
  // StaticProc deletes the image when another replaces it, unless the caller has set one of its
  // own in between.
  w->ownImage = true;
  // The title was the picture's name, not text to show.
  w->text.clear();
}

HWND CreateFromTemplate(HINSTANCE instance, const DialogTemplate &t, HWND parent, DLGPROC proc,
                        LPARAM param, bool modal) {
  int bx, by;
  BaseUnits(t, &bx, &by);
  // The dialog stays hidden until WM_INITDIALOG has filled it; the template's wish to be visible
  // is honoured at the end.
  DWORD style = t.style & ~WS_VISIBLE;
  DWORD exStyle = t.exStyle;
  // A modal dialog is always a popup, whatever the template says.
  if (modal) style &= ~WS_CHILD, style |= WS_POPUP;
  LPCWSTR cls = t.cls.present ? ClassArgument(t.cls) : MAKEINTRESOURCEW(0x8002);
  // Checked first so that a missing class has its own error code.
  if (!FindClass(cls, instance)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  LONG cw = std::max<LONG>(ToPixelsX(t.cx, bx), 0), ch = std::max<LONG>(ToPixelsY(t.cy, by), 0);
  LONG x = ToPixelsX(t.x, bx), y = ToPixelsY(t.y, by);
  int width = cw, height = ch;
  if (!(style & WS_CHILD)) {
    // A popup's template size is its client area; the frame comes on top.
    RECT frame = {0, 0, 0, 0};
    // Frame widths are 4, 3 or 1 pixels, and a caption adds 18 at the top. WS_CAPTION is two bits,
    // one of them WS_DLGFRAME, so both are compared. A client area of 279 by 145 with a caption
    // and no thick frame becomes 285 by 169.
    int f = (style & WS_THICKFRAME) ? 4 : ((style & WS_DLGFRAME) || (style & DS_MODALFRAME)) ? 3 : (style & WS_BORDER) ? 1 : 0;
    frame = {f, f + ((style & WS_CAPTION) == WS_CAPTION ? 18 : 0), f, f};
    if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
    width = cw + frame.left + frame.right;
    height = ch + frame.top + frame.bottom;
    // The area to centre in when there is no parent.
    RECT owner = {0, 0, 1024, 768};
    Window *ow = parent ? Peek(parent) : nullptr;
    if (ow) owner = ow->rect;
    // Modal dialogs are centred on their owner. Other popups are too if they have DS_CENTER or no
    // parent; the rest take the template's position as an offset from the parent's corner.
    if (!ow || (style & DS_CENTER) || modal) {
      x = owner.left + ((owner.right - owner.left) - width) / 2;
      y = owner.top + ((owner.bottom - owner.top) - height) / 2;
    } else {
      x += owner.left;
      y += owner.top;
    }
    x = std::max<LONG>(x, 0);
    y = std::max<LONG>(y, 0);
  }
  HWND hwnd = CreateWindowExW(exStyle, cls, t.title.c_str(), style, x, y, width, height, parent,
                              nullptr, instance, reinterpret_cast<LPVOID>(param));
  if (!hwnd) return nullptr;
  Window *w = Peek(hwnd);
  w->baseX = bx;
  w->baseY = by;
  w->modal = modal;
  // Stored only if the class reserves the space, the same test DefDlgProcW makes before reading
  // it. As this comes after CreateWindowExW, the procedure does not see the messages of the
  // creation itself.
  if (w->extra.size() >= DWLP_USER + sizeof(LONG_PTR))
    std::memcpy(w->extra.data() + DWLP_DLGPROC, &proc, sizeof proc);
  HFONT font = MakeDialogFont(t);
  w->ownFont = font;
  if (font) {
    w->font = font;
    // Sent before the controls exist, so the procedure can receive WM_SETFONT ahead of
    // WM_INITDIALOG.
    Send(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  for (const auto &item : t.items) {
    // Creating a control runs its procedure, which may destroy the dialog.
    if (!Peek(hwnd)) return nullptr;
    DWORD istyle = item.style | WS_CHILD;
    if (!item.cls.present) {
      // With DS_NOFAILCREATE a control that cannot be made is left out; without it the whole
      // dialog fails.
      if (!(t.style & DS_NOFAILCREATE)) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
      }
      continue;
    }
    // An ordinal title names a picture, which LoadStaticImage fetches below, so the control starts
    // with no text.
    LPCWSTR title = item.title.ordinal ? u"" : item.title.name.c_str();
    LPVOID create = item.creationData.empty() ? nullptr : const_cast<BYTE *>(item.creationData.data());
    HWND control = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, ClassArgument(item.cls), title, istyle,
                                   ToPixelsX(item.x, bx), ToPixelsY(item.y, by),
                                   ToPixelsX(item.cx, bx), ToPixelsY(item.cy, by), hwnd,
                                   reinterpret_cast<HMENU>(ULONG_PTR(WORD(item.id))), instance, create);
    if (!control) {
      if (t.style & DS_NOFAILCREATE) continue;
      // Saved because DestroyWindow may change the last error.
      DWORD error = GetLastError();
      DestroyWindow(hwnd);
      SetLastError(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    LoadStaticImage(control, instance, item);
    if (font) Send(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (Window *c = Peek(control)) {
      // Remembered for DM_GETDEFID, and so for Return; if several buttons have the style, the last
      // one counts.
      if (c->cls->builtin == Builtin::Button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        w->defId = WORD(item.id);
      // Done once the control has its font and before WM_INITDIALOG.
      if (c->cls->builtin == Builtin::ComboBox || c->cls->builtin == Builtin::ListBox) MeasureOwnerDrawItems(*c);
    }
  }
  if (!(w = Peek(hwnd))) return nullptr;
  HWND first = FirstTabStop(*w);
  // A nonzero answer asks for the default focus; zero means the procedure has set the focus
  // itself. The procedure may also have destroyed or ended the dialog, so both are checked before
  // going on.
  LRESULT focusIt = Send(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!(w = Peek(hwnd))) return nullptr;
  if (focusIt && !w->ended) {
    // The first tab stop, as it stands after WM_INITDIALOG (which may have disabled it).
    if (HWND f = FirstTabStop(*w)) SetFocus(f);
  }
  // A dialog that was ended in WM_INITDIALOG is not shown.
  if ((t.style & WS_VISIBLE) && !w->ended) ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

// The size of a template we can read: a resource's own size when the bytes lie in a loaded
// module; otherwise the caller's template is trusted as Windows trusts it, up to 64 KiB.
std::span<const BYTE> TemplateBytes(LPCDLGTEMPLATEW tmpl, HMODULE *module, int *templateId) {
  *module = nullptr;
  *templateId = -1;
  const BYTE *p = reinterpret_cast<const BYTE *>(tmpl);
  HMODULE m = ModuleOfData(p);
  // The real size is unknown here, so the span is just an upper bound and the parser has to stop
  // at the template's own end.
  if (!m) return {p, kMaxTemplateBytes};
  *module = m;
  // The enumeration takes a plain function, so the search state travels through its LONG_PTR
  // parameter.
  struct Search {
    const BYTE *p;
    HMODULE m;
    DWORD size = 0;
    int id = -1;
  } search = {p, m};
  EnumResourceNamesW(
      m, RT_DIALOG,
      [](HMODULE mod, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
        auto *s = reinterpret_cast<Search *>(param);
        HRSRC r = FindResourceW(mod, name, RT_DIALOG);
        const BYTE *data = r ? static_cast<const BYTE *>(LockResource(LoadResource(mod, r))) : nullptr;
        // The resource is recognised by the address of its bytes. A template with a string name
        // keeps the id -1.
        if (data == s->p) {
          s->size = SizeofResource(mod, r);
          s->id = IS_INTRESOURCE(name) ? int(reinterpret_cast<ULONG_PTR>(name)) : -1;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&search));
  *templateId = search.id;
  if (search.size) return {p, search.size};
  // Inside the module but not at a template's start: no further than the module's bytes.
  DWORD error = 0;
  auto image = ModuleResources(m, &error);
  if (!image) return {};
  // What is left of the module's bytes from this address on.
  size_t left = size_t(image->bytes.data() + image->bytes.size() - p);
  return {p, std::min(left, kMaxTemplateBytes)};
}

HWND CreateIndirect(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                    LPARAM param, bool modal, HMODULE *module, int *templateId) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DialogTemplate t;
  // TemplateBytes also fills in the module and id, which a modal run needs to choose its script.
  if (!ParseDialogTemplate(TemplateBytes(tmpl, module, templateId), &t)) return nullptr;
  return CreateFromTemplate(instance, t, parent, proc, param, modal);
}

bool FindTemplateResource(HINSTANCE instance, LPCWSTR name, LPCDLGTEMPLATEW *out) {
  HRSRC r = FindResourceW(instance, name, RT_DIALOG);
  if (!r) return false;
  *out = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(instance, r)));
  if (!*out) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return *out != nullptr;
}

Window *Control(HWND dialog, int id) {
  HWND h = GetDlgItem(dialog, id);
  return h ? Peek(h) : nullptr;
}

// A control a user can reach: there, enabled and shown, under a dialog that is enabled.
bool Reachable(const Window *w) {
  // Null is accepted, so callers can pass a failed lookup straight in.
  if (!w || w->dead || !IsWindowVisible(w->handle)) return false;
  // Climbs from child to parent and stops at the first window that is not a child. A control on a
  // disabled page is out of reach, while a disabled owner above the dialog does not matter.
  for (const Window *x = w; x; x = (x->style & WS_CHILD) ? Peek(x->parent) : nullptr)
    if (x->style & WS_DISABLED) return false;
  return true;
}

Window *Innermost() { return Peek(ZrkvUserCurrentDialog()); }

// Sent even when the dialog has no Cancel button; the handle is then null.
void PressCancel(HWND dialog) {
  HWND cancel = GetDlgItem(dialog, IDCANCEL);
  Send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
}

void DispatchPosted() {
  MSG m;
  // The queue is emptied for the whole thread, not just for the dialog.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // Returns at once, or this loop would take the quit message again without end.
      PostQuitMessage(int(m.wParam));  // kept for the outer loop
      return;
    }
    if (!CountStep()) return;
    DispatchMessageW(&m);
  }
}

}  // namespace

bool CountStep() {
  Window *d = Innermost();
  // Outside a modal run nothing is limited.
  if (!d) return true;
  if (d->ended) return false;
  // The count belongs to the innermost dialog, so a nested one has its own. With a limit of 3, the
  // fourth step ends the dialog.
  if (++d->steps <= StepLimit()) return true;
  // Nobody ends this dialog: it ends as cancelled, and the tests see that it had to.
  d->ended = true;
  d->endResult = IDCANCEL;
  NoteStepLimitHit();
  return false;
}

INT_PTR RunModalWindow(HWND owner, const ModalCreate &create, DLGPROC proc, const Script *fixed) {
  // Runs count from their start: a dialog may open the next while it is still being made
  // (from WM_INITDIALOG), before it is on the stack of running dialogs.
  static thread_local size_t running = 0;
  if (running >= kMaxModalDepth || ModalDepth() >= kMaxModalDepth) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  // The destructor lowers the count on every way out, error returns included.
  struct Running {
    Running() { ++running; }
    ~Running() { --running; }
  } counted;
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  // The owner is the top-level window of the one given, disabled while the dialog runs.
  HWND top = owner;
  // Climbs from a child to its parent until it reaches a window that can own a popup.
  while (Window *w = Peek(top)) {
    if (!(w->style & WS_CHILD) || !w->parent) break;
    top = w->parent;
  }
  // An owner that was already disabled, perhaps by an outer dialog, must stay so afterwards.
  bool reenable = top && IsWindowEnabled(top);
  if (reenable) EnableWindow(top, FALSE);
  HMODULE module = nullptr;
  int templateId = -1;
  HWND hwnd = create(top, &module, &templateId);
  if (!hwnd) {
    // Enabling the owner may change the last error, which belongs to the failed creation.
    DWORD error = GetLastError();
    if (reenable) EnableWindow(top, TRUE);
    SetLastError(error);
    return -1;
  }
  // From here on the dialog is the innermost one, and CountStep counts against it.
  PushModal(hwnd);
  Window *w = Peek(hwnd);
  // For creators that do not set it themselves; EndDialog then leaves the hiding to this function.
  if (w) w->modal = true;
  if (w && !w->ended) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetActiveWindow(hwnd);
  }
  // Taken after creation, so a dialog opened from WM_INITDIALOG takes its script before this one
  // does.
  Script script = fixed ? *fixed : TakeScript(module, templateId, proc);
  // Messages posted during creation are handled before the script acts, as a message loop would do
  // before the user's first action.
  DispatchPosted();
  if ((w = Peek(hwnd)) && !w->ended && script.run) script.run(hwnd, script.context);
  DispatchPosted();
  // A script that leaves the dialog running, or no script: the user presses Cancel; a dialog
  // that will not end is ended by the step limit.
  while ((w = Peek(hwnd)) && !w->ended) {
    // When the limit is reached CountStep has already marked the dialog as ended with IDCANCEL,
    // which is read below.
    if (!CountStep()) break;
    PressCancel(hwnd);
    DispatchPosted();
  }
  // The result if the window was destroyed without EndDialog.
  INT_PTR result = IDCANCEL;
  if ((w = Peek(hwnd))) result = w->endResult;
  PopModal(hwnd);
  // The owner is enabled before the dialog goes, because a disabled window cannot take over the
  // activation.
  if (reenable) EnableWindow(top, TRUE);
  if (Peek(hwnd)) DestroyWindow(hwnd);
  if (top && IsWindow(top)) SetActiveWindow(top);
  return result;
}

bool TemplateMetrics(LPCDLGTEMPLATEW tmpl, LONG *width, LONG *height, std::u16string *caption) {
  if (!tmpl) return false;
  HMODULE m;
  int id;
  DialogTemplate t;
  if (!ParseDialogTemplate(TemplateBytes(tmpl, &m, &id), &t)) return false;
  int bx, by;
  BaseUnits(t, &bx, &by);
  // The client size in pixels, without the frame CreateFromTemplate adds. Null outputs are
  // skipped.
  if (width) *width = std::max<LONG>(ToPixelsX(t.cx, bx), 0);
  if (height) *height = std::max<LONG>(ToPixelsY(t.cy, by), 0);
  if (caption) *caption = t.title;
  return true;
}

HWND CreateDialogFromTemplate(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                              LPARAM param) {
  HMODULE m;
  int id;
  return CreateIndirect(instance, tmpl, parent, proc, param, false, &m, &id);
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::user;

namespace {

INT_PTR RunDialog(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND owner, DLGPROC proc, LPARAM param,
                  HMODULE module, int templateId, bool known) {
  return RunModalWindow(
      owner,
      [&](HWND top, HMODULE *foundModule, int *foundId) {
        // A caller that loaded the template by name already knows its module and id; otherwise
        // those TemplateBytes found are used. The dialog's parent is the top-level window, not the
        // one the program passed.
        HMODULE m = nullptr;
        int id = -1;
        HWND hwnd = CreateIndirect(instance, tmpl, top, proc, param, true, &m, &id);
        *foundModule = known ? module : m;
        *foundId = known ? templateId : id;
        return hwnd;
      },
      proc);
}

bool IsButtonKind(const Window *w, DWORD type) {
  return w && w->cls->builtin == Builtin::Button && (w->style & BS_TYPEMASK) == type;
}

bool IsPushButton(const Window *w) {
  return w && w->cls->builtin == Builtin::Button &&
         ((w->style & BS_TYPEMASK) == BS_PUSHBUTTON || (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
}

// The tab order: the dialog's direct children in template order.
HWND NextTab(HWND dialog, HWND from, bool previous) {
  Window *d = Peek(dialog);
  if (!d || d->children.empty()) return nullptr;
  auto &c = d->children;
  size_t n = c.size();
  size_t start = 0;
  auto it = std::find(c.begin(), c.end(), from);
  if (it != c.end()) start = size_t(it - c.begin());
  else start = previous ? 0 : n - 1;
  // With k up to n, the starting control is tried last and is returned if it is the only tab stop.
  for (size_t k = 1; k <= n; ++k) {
    // Adding n keeps the unsigned sum from going below zero: from index 0 of 4, one step back is
    // (0 + 4 - 1) % 4 = 3.
    size_t i = previous ? (start + n - k) % n : (start + k) % n;
    Window *w = Peek(c[i]);
    if (w && (w->style & WS_TABSTOP) && IsWindowVisible(c[i]) && !(w->style & WS_DISABLED)) return c[i];
  }
  return nullptr;
}

void SetDefaultId(Window &dialog, WORD id) {
  // The button that was default loses the look; the new one gains it.
  // A copy, and the dialog looked up again: a button's own procedure may run any code.
  HWND self = dialog.handle;
  const std::vector<HWND> children = dialog.children;
  for (HWND c : children) {
    Window *b = Peek(c);
    if (!b || b->cls->builtin != Builtin::Button) continue;
    DWORD type = b->style & BS_TYPEMASK;
    // Just the two push button types swap; owner-drawn and other buttons keep their style.
    if (type == BS_DEFPUSHBUTTON && WORD(b->id) != id) Send(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    else if (type == BS_PUSHBUTTON && WORD(b->id) == id) Send(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }
  if (Window *d = Peek(self)) d->defId = id;
}

}  // namespace

ZRKV_BEGIN_API

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND owner,
                                       DLGPROC proc, LPARAM param) {
  // The id is not known here, so the template is looked for among the module's resources.
  return RunDialog(instance, tmpl, owner, proc, param, nullptr, -1, false);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  LPCDLGTEMPLATEW tmpl;
  if (!FindTemplateResource(instance, name, &tmpl)) return -1;
  // A template with a string name has no number and is passed as -1.
  return RunDialog(instance, tmpl, owner, proc, param, instance,
                   IS_INTRESOURCE(name) ? int(reinterpret_cast<ULONG_PTR>(name)) : -1, true);
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent,
                                       DLGPROC proc, LPARAM param) {
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HMODULE m;
  int id;
  return CreateIndirect(instance, tmpl, parent, proc, param, false, &m, &id);
}

HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  LPCDLGTEMPLATEW tmpl;
  // The last error tells why; the dialog is not attempted.
  if (!FindTemplateResource(instance, name, &tmpl)) return nullptr;
  return CreateDialogIndirectParamW(instance, tmpl, parent, proc, param);
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  // Nothing is destroyed here, so a procedure may go on using its dialog after the call. If it is
  // called twice, the later result counts.
  Window *w = Find(dialog);
  if (!w) return FALSE;
  w->ended = true;
  w->endResult = result;
  // Windows hides the dialog at once; the modal run destroys it when control returns there.
  if (!w->modal) ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

LRESULT WINAPI DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(dialog);
  if (!w) return 0;
  DLGPROC proc = nullptr;
  if (w->extra.size() >= DWLP_USER + sizeof(LONG_PTR)) std::memcpy(&proc, w->extra.data() + DWLP_DLGPROC, sizeof proc);
  if (proc) {
    // Cleared so that a value left by an earlier message is not returned for this one.
    if (msg == WM_NOTIFY || msg == WM_COMMAND) SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(dialog, msg, wParam, lParam);
    // The procedure may have destroyed the dialog; its window is then not touched again.
    if (!(w = Peek(dialog))) return r;
    if (r) {
      // For these messages the procedure's return value is itself the answer, such as a brush or a
      // comparison. For the others TRUE only means handled, and the answer is in DWLP_MSGRESULT.
      switch (msg) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_INITDIALOG:
        case 0x0039:  // WM_COMPAREITEM
        case 0x002E:  // WM_VKEYTOITEM
        case 0x002F:  // WM_CHARTOITEM
        case 0x0037:  // WM_QUERYDRAGICON
          return r;
      }
      return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
    }
  }
  switch (msg) {
    case WM_INITDIALOG: return 0;
    case DM_GETDEFID: return w->defId ? MAKELRESULT(w->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID: SetDefaultId(*w, WORD(wParam)); return TRUE;
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // Closing counts as Cancel, so a disabled Cancel button blocks it. Without such a button the
      // command is still sent.
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      Send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SETFOCUS: {
      // Focus goes back to the control that had it last, if that is still inside the dialog.
      HWND to = w->lastFocus && IsChild(dialog, w->lastFocus) ? w->lastFocus : FirstTabStop(*w);
      if (to) SetFocus(to);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(dialog, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_NEXTDLGCTL: {
      // With a nonzero low word in lParam, wParam is the control itself; otherwise it tells the
      // direction, and nonzero means back.
      HWND to = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam) : NextTab(dialog, GetFocus(), wParam != 0);
      if (to) SetFocus(to);
      return 0;
    }
  }
  return DefWindowProcW(dialog, msg, wParam, lParam);
}

BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG msg) {
  Window *d = Peek(dialog);
  if (!d || !msg) return FALSE;
  // Left to the caller, who has to dispatch it.
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  if (msg->message != WM_KEYDOWN) {
    // TRUE tells the caller that the message is done, so it must not be dispatched a second time.
    DispatchMessageW(msg);
    return TRUE;
  }
  HWND focus = GetFocus();
  Window *f = IsChild(dialog, focus) ? Peek(focus) : nullptr;
  // The focused control is asked first which keys it wants. With the focus elsewhere the code is
  // 0, and the dialog treats the key itself.
  LRESULT code = f ? Send(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
  if (code & DLGC_WANTALLKEYS) {
    DispatchMessageW(msg);
    return TRUE;
  }
  switch (msg->wParam) {
    case VK_RETURN: {
      // A focused push button is pressed by Return even when another button is the default.
      if (IsPushButton(f)) {
        Send(focus, BM_CLICK, 0, 0);
        return TRUE;
      }
      LRESULT def = Send(dialog, DM_GETDEFID, 0, 0);
      // Without a default button, Return acts as IDOK.
      WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : WORD(IDOK);
      HWND button = GetDlgItem(dialog, id);
      // The key is used up without effect, as a click on a disabled button would be.
      if (button && !IsWindowEnabled(button)) return TRUE;
      Send(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      return TRUE;
    }
    case VK_ESCAPE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return TRUE;
      Send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return TRUE;
    }
    case VK_TAB: {
      // Leaving the switch passes the key on to the control below.
      if (code & DLGC_WANTTAB) break;
      HWND next = NextTab(dialog, focus, KeyDown(VK_SHIFT));
      if (next) {
        SetFocus(next);
        // Entering an edit by Tab selects its whole text, so typing replaces it.
        if (Window *n = Peek(next); n && n->cls->builtin == Builtin::Edit) Send(next, EM_SETSEL, 0, -1);
      }
      return TRUE;
    }
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
      if (code & DLGC_WANTARROWS) break;
      bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
      HWND next = GetNextDlgGroupItem(dialog, focus, back);
      if (next && next != focus) {
        SetFocus(next);
        // Moving to an auto radio button also checks it. SetFocus may have destroyed it, and
        // IsButtonKind accepts null.
        if (IsButtonKind(Peek(next), BS_AUTORADIOBUTTON)) UserClick(*Peek(next));
      }
      return TRUE;
    }
    case VK_SPACE:
      if (f && f->cls->builtin == Builtin::Button) {
        UserClick(*f);
        return TRUE;
      }
      break;
  }
  DispatchMessageW(msg);
  return TRUE;
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  Window *w = Find(dialog);
  if (!w) return nullptr;
  // Looks at direct children only. If two share an id, the first created is found.
  for (HWND c : w->children)
    if (Window *cw = Peek(c); cw && int(cw->id) == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
  Window *w = Find(hwnd);
  // A window that is not a child has no control id and gives 0.
  return w && (w->style & WS_CHILD) ? int(w->id) : 0;
}

LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? Send(c, msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int capacity) {
  // The caller finds an empty string even when the control does not exist.
  if (buffer && capacity > 0) buffer[0] = 0;
  HWND c = GetDlgItem(dialog, id);
  return c ? UINT(GetWindowTextW(c, buffer, capacity)) : 0;
}

BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest text, "-2147483648", takes 12 characters with its terminator.
  WCHAR text[16];
  wsprintfW(text, isSigned ? u"%d" : u"%u", value);
  return SetDlgItemTextW(dialog, id, text);
}

UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL isSigned) {
  // Set first, so every early return below reports a failure. A returned 0 is a real value only if
  // this ends as TRUE.
  if (translated) *translated = FALSE;
  WCHAR text[64];
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  int n = GetWindowTextW(c, text, ARRAYSIZE(text));
  // Text of 64 characters or more was cut by the buffer and would give a wrong number.
  if (GetWindowTextLengthW(c) >= int(ARRAYSIZE(text))) return 0;
  int i = 0;
  while (i < n && text[i] == u' ') ++i;
  bool negative = false;
  // A minus counts only for a signed read, so "-5" read as unsigned fails at the digit test below.
  // A plus is accepted in both cases.
  if (isSigned && i < n && text[i] == u'-') negative = true, ++i;
  else if (i < n && text[i] == u'+') ++i;
  if (i >= n || text[i] < u'0' || text[i] > u'9') return 0;
  unsigned long long v = 0;
  for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + unsigned(text[i] - u'0');
    // Checked after each digit, so the 64-bit value cannot overflow however many digits follow.
    if (v > 0xFFFFFFFFull) return 0;
  }
  while (i < n && text[i] == u' ') ++i;
  // Anything but spaces after the digits makes the whole text invalid: " 12 " gives 12, "12a"
  // gives 0.
  if (i != n) return 0;
  if (isSigned) {
    // The negative range is one larger: "-2147483648" is accepted and "2147483648" is not.
    if (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull) return 0;
    if (translated) *translated = TRUE;
    // Negated in 64 bits, as 2147483648 has no signed 32-bit form.
    return negative ? UINT(-static_cast<long long>(v)) : UINT(v);
  }
  if (translated) *translated = TRUE;
  return UINT(v);
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  Send(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? UINT(Send(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI CheckRadioButton(HWND dialog, int first, int last, int checked) {
  Window *d = Find(dialog);
  if (!d) return FALSE;
  // A copy: a button's own procedure may change the dialog's children.
  const std::vector<HWND> children = d->children;
  for (HWND c : children) {
    Window *w = Peek(c);
    if (!w || int(w->id) < first || int(w->id) > last) continue;
    // Both ends of the range are included. If the checked id lies outside it, all the buttons in
    // the range are cleared.
    Send(c, BM_SETCHECK, int(w->id) == checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  if (!Find(dialog)) return nullptr;
  return NextTab(dialog, control, previous != FALSE);
}

HWND WINAPI GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  Window *d = Find(dialog);
  if (!d) return nullptr;
  auto &c = d->children;
  auto it = std::find(c.begin(), c.end(), control);
  // A control that is not a direct child has no group here, so the dialog's first tab stop is
  // returned.
  if (it == c.end()) return NextTab(dialog, nullptr, false);
  // The group runs from a WS_GROUP control to the next one.
  size_t at = size_t(it - c.begin());
  size_t start = at;
  while (start > 0) {
    Window *w = Peek(c[start]);
    if (w && (w->style & WS_GROUP)) break;
    --start;
  }
  size_t end = at + 1;
  while (end < c.size()) {
    Window *w = Peek(c[end]);
    if (w && (w->style & WS_GROUP)) break;
    ++end;
  }
  size_t n = end - start;
  for (size_t k = 1; k < n; ++k) {
    // Positions wrap inside the group: with start 2, end 6 and the control at 5, one step forward
    // is 2 + (3 + 1) % 4 = 2.
    size_t i = start + (previous ? (at - start + n - k) % n : (at - start + k) % n);
    Window *w = Peek(c[i]);
    if (w && IsWindowVisible(c[i]) && !(w->style & WS_DISABLED)) return c[i];
  }
  // The control itself comes back when no other in the group can take the focus; IsDialogMessageW
  // tests for that.
  return control;
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
  Window *d = Find(dialog);
  if (!d || !rect) return FALSE;
  // Uses the base units stored when the dialog was created, so the result fits its controls. At 6
  // by 13, 50 units across become 75 pixels and 8 units down become 13.
  rect->left = MulDiv(rect->left, d->baseX, 4);
  rect->right = MulDiv(rect->right, d->baseX, 4);
  rect->top = MulDiv(rect->top, d->baseY, 8);
  rect->bottom = MulDiv(rect->bottom, d->baseY, 8);
  return TRUE;
}

LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(8, 16); }  // the system font's

// User actions -------------------------------------------------------------------------------

BOOL ZrkvUserClick(HWND dialog, int id) {
  // The step is counted before the control is looked for, so a script that keeps clicking a
  // missing control still reaches the limit.
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  if (!Reachable(w)) return FALSE;
  return UserClick(*w) ? TRUE : FALSE;
}

BOOL ZrkvUserType(HWND dialog, int id, LPCWSTR text) {
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  if (!Reachable(w) || !text) return FALSE;
  return UserType(*w, ToString(text)) ? TRUE : FALSE;
}

BOOL ZrkvUserSelect(HWND dialog, int id, int index) {
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  if (!Reachable(w)) return FALSE;
  return UserSelect(*w, index) ? TRUE : FALSE;
}

BOOL ZrkvUserDoubleClick(HWND dialog, int id, int index) {
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  if (!Reachable(w)) return FALSE;
  return UserDoubleClick(*w, index) ? TRUE : FALSE;
}

BOOL ZrkvUserScroll(HWND dialog, int id, int code, int pos) {
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  if (!Reachable(w)) return FALSE;
  return UserScroll(*w, code, pos) ? TRUE : FALSE;
}

BOOL ZrkvUserSpin(HWND dialog, int id, int delta) {
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  if (!Reachable(w)) return FALSE;
  return UserSpin(*w, delta) ? TRUE : FALSE;
}

BOOL ZrkvUserKey(HWND dialog, UINT vk) {
  if (!CountStep()) return FALSE;
  Window *d = Find(dialog);
  if (!d || !Reachable(d)) return FALSE;
  HWND focus = GetFocus();
  // F1 asks for help on the control with the focus, as Windows turns the key into WM_HELP.
  if (vk == VK_F1 && IsChild(dialog, focus)) return ZrkvUserHelp(dialog, GetDlgCtrlID(focus));
  // The message is handed over directly, not posted, so its effects are complete on return. It
  // goes to the dialog itself when the focus is outside.
  MSG m = {IsChild(dialog, focus) ? focus : dialog, WM_KEYDOWN, vk, 1, GetTickCount(), {0, 0}, 0};
  return IsDialogMessageW(dialog, &m);
}

BOOL ZrkvUserOk(HWND dialog) { return ZrkvUserClick(dialog, IDOK); }

BOOL ZrkvUserHelp(HWND dialog, int id) {
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  // Unlike a click, help also works on a disabled control; it just has to be visible.
  if (!w || w->dead || !IsWindowVisible(w->handle)) return FALSE;
  RECT r = w->rect;
  // The mouse position given is the middle of the control.
  HELPINFO info = {sizeof(HELPINFO), HELPINFO_WINDOW, int(w->id), w->handle, 0,
                   {(r.left + r.right) / 2, (r.top + r.bottom) / 2}};
  Send(w->handle, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
  return TRUE;
}

BOOL ZrkvUserContextMenu(HWND dialog, int id) {
  if (!CountStep()) return FALSE;
  Window *w = Control(dialog, id);
  if (!w || w->dead || !IsWindowVisible(w->handle)) return FALSE;
  RECT r = w->rect;
  // The two halves hold signed 16-bit coordinates, so a negative position keeps its sign for a
  // handler that reads them as such.
  Send(w->handle, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w->handle),
       MAKELPARAM(WORD(SHORT((r.left + r.right) / 2)), WORD(SHORT((r.top + r.bottom) / 2))));
  return TRUE;
}

BOOL ZrkvUserCancel(HWND dialog) {
  if (!CountStep()) return FALSE;
  Window *d = Find(dialog);
  if (!d) return FALSE;
  Window *cancel = Control(dialog, IDCANCEL);
  // A disabled or hidden Cancel button blocks the action, but a dialog without one still gets the
  // command, as it does for Escape.
  if (cancel && !Reachable(cancel)) return FALSE;
  PressCancel(dialog);
  return TRUE;
}

ZRKV_END_API
