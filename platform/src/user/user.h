// The headless USER layer's window table. Windows live on the thread that runs the dialogs; the
// table itself is locked, the windows' fields are not (USER windows belong to one thread).
#pragma once
#include <windows.h>
#include <commctrl.h>

#include "user/record.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {
namespace user {

// The built-in control models; custom classes are None.
enum class Builtin { None, Dialog, Button, Edit, Static, ListBox, ComboBox, ScrollBar, Trackbar, UpDown, ListView, Tab };

struct WindowClass {
  std::u16string name;  // as registered (built-ins: Windows' spelling)
  WNDPROC proc = nullptr;
  UINT style = 0;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  Builtin builtin = Builtin::None;
  bool system = false;  // a built-in class: found whatever the instance
};

struct ListItem {
  std::u16string text;
  ULONG_PTR data = 0;
  UINT state = 0;                        // list view: LVIS_*
  std::vector<std::u16string> subItems;  // list view: columns after the first
};

struct Column {
  std::u16string text;
  int width = 0;
  int format = 0;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // popups
  std::vector<HWND> children;  // in creation (template) order
  DWORD style = 0, exStyle = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  RECT rect = {};  // the window rectangle in screen coordinates
  RECT inset = {}; // the non-client frame: client = rect shrunk by these
  std::u16string text;
  HFONT font = nullptr;
  bool redraw = true;
  bool dead = false;
  bool invalid = true;  // needs painting
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;  // the class's window extra bytes (DWLP_* for dialogs)
  bool recording = false;

  // Dialogs
  bool modal = false;
  bool ended = false;
  INT_PTR endResult = 0;
  WORD defId = IDOK;
  int baseX = 6, baseY = 13;  // dialog base units in pixels
  HFONT ownFont = nullptr;    // the font the dialog manager made for the template, deleted with it
  HWND lastFocus = nullptr;
  DWORD steps = 0;  // actions and messages of the modal run, against the step limit

  // Buttons
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  HANDLE image = nullptr;  // BM_SETIMAGE / STM_SETIMAGE; static bitmaps and icons
  bool ownImage = false;

  // Edits
  int limit = 0x7FFFFFFE;
  bool modified = false;
  DWORD selStart = 0, selEnd = 0;
  WCHAR passwordChar = 0;

  // List boxes, combo boxes, list views, tab controls
  std::vector<ListItem> items;
  int current = -1;
  int itemHeight = 0;
  int topIndex = 0;
  std::vector<Column> columns;
  DWORD lvExStyle = 0;

  // Scroll bars, trackbars, up-downs
  int minPos = 0, maxPos = 100, pos = 0;
  int pageSize = 0, lineSize = 1;
  HWND buddy = nullptr;
  // The standard scroll bars of a window with WS_HSCROLL / WS_VSCROLL.
  struct Bar {
    int minPos = 0, maxPos = 100, pos = 0;
  } bars[2];
};

// The live window behind a handle; null with ERROR_INVALID_WINDOW_HANDLE.
Window *Find(HWND hwnd);
// The same without touching the last error.
Window *Peek(HWND hwnd);

// The class a name names (built-ins by Windows' names and their older spellings).
std::shared_ptr<WindowClass> FindClass(LPCWSTR name, HINSTANCE instance);
// The built-in class of a model (the dialog class "#32770" for Builtin::Dialog).
std::shared_ptr<WindowClass> BuiltinClass(Builtin kind);

// Client rectangle in screen coordinates.
RECT ClientScreenRect(const Window &w);

// Sends a message through the window's procedure, recording it when asked.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// WM_COMMAND to a control's parent.
void NotifyCommand(Window &control, UINT code);
// WM_NOTIFY to a control's parent with the header filled in; returns the parent's answer.
LRESULT NotifyParent(Window &control, UINT code, NMHDR *header);

// Built-in control procedures.
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TrackbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TabProc(HWND, UINT, WPARAM, LPARAM);

// WM_PAINT of the built-in controls: the classic look through GDI.
LRESULT PaintBuiltin(HWND hwnd);

// Owner-draw list items: WM_MEASUREITEM while the control is made (Windows' order: before the
// dialog's WM_INITDIALOG).
void MeasureOwnerDrawItems(Window &control);

// What a user does, as the control models carry it out. False when the control cannot take it
// (missing, disabled or hidden, or of another kind).
bool UserClick(Window &control);
bool UserType(Window &edit, std::u16string_view text);
bool UserSelect(Window &control, int index);
bool UserDoubleClick(Window &control, int index);
bool UserScroll(Window &control, int code, int pos);
bool UserSpin(Window &updown, int delta);

// Steps of the running dialog: counted against the step limit. False when it is exhausted.
bool CountStep();

// A modal run: the owner's top-level window is disabled, `create` makes the window (and names
// the template it came from, for the scripts), the script acts, Cancel is pressed when it left
// the window running, and the step limit ends a window nobody ends. -1 when nothing was made.
using ModalCreate = std::function<HWND(HWND top, HMODULE *module, int *templateId)>;
// `fixed` (optional) is the script to run instead of one from the queues.
INT_PTR RunModalWindow(HWND owner, const ModalCreate &create, DLGPROC proc, const Script *fixed = nullptr);
// A modeless dialog from a template (the bytes checked as for CreateDialogIndirectParamW).
HWND CreateDialogFromTemplate(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                              LPARAM param);

// A template's client size in pixels and its caption; false when it does not read.
bool TemplateMetrics(LPCDLGTEMPLATEW tmpl, LONG *width, LONG *height, std::u16string *caption);

// Text helpers.
std::u16string ToString(LPCWSTR text);
int CopyText(const std::u16string &text, LPWSTR buffer, int capacity);

// Classic system colours (fixed, so pictures are reproducible).
COLORREF SysColor(int index);

}  // namespace user
}  // namespace zrkv
