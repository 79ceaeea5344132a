/*
 * Serves dialog procedures with text loading, combo filling, edit filtering, help-button layout
 * and a notice box whose answer is stored with the printer. The edit filters rely on the order of
 * notifications: text saved at EN_SETFOCUS and EN_CHANGE is what a refusal at the next EN_UPDATE
 * puts back. One process-wide flag tells the message filter and the button movers whether help is
 * off, so it has to be settled before a dialog asks them. Layout work reads places in dialog
 * client coordinates, shifts them and writes them back.
 */
#include "dialog_support.h"

#include <prsht.h>
#include <winspool.h>
#include <winver.h>

#include "ini_grammar.h"
#include "model_queries.h"
#include "resource_modules.h"

namespace {

// Starts as TRUE, so until it is changed no help message is filtered and no help button is hidden.
BOOL g_helpAvailable = TRUE;
LONG g_helpChecked = 0;
// Callers fill slots through the pointer from IconCacheSlot. FreeIconCache destroys whatever is in
// them, so store only icons this cache may own.
HICON g_icons[ICON_CACHE_SLOTS] = {};

// Includes the terminator, so the filters see at most 509 characters. A maxLength of 509 or more
// would therefore never be exceeded in ValidateTextEdit.
constexpr int kEditTextChars = 510;

const CaptionEntry kNoticeCaptions[] = {
    {IDC_NOTICE_DISABLE, IDS_NOTICE_DISABLE}, {IDOK, IDS_OK_CAPTION}, {CAPTION_TABLE_END, 0}};

void CopySaved(HWND dialog, int controlId, LPWSTR saved, int savedChars) {
  if (!saved || savedChars <= 0) return;
  GetDlgItemTextW(dialog, controlId, saved, savedChars);
}

struct Caret {
  DWORD Start = 0;
  DWORD End = 0;
};

Caret ReadSelection(HWND edit) {
  Caret c;
  // The positions are taken through pointers because the message's return value has only 16 bits
  // for each of them.
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&c.Start), reinterpret_cast<LPARAM>(&c.End));
  return c;
}

// A refused keystroke: the simple beep, the text from before it and the caret where it was.
void Refuse(HWND edit, const Caret& caret, LPCWSTR saved) {
  MessageBeep(0xFFFFFFFF);
  SetWindowTextW(edit, saved ? saved : TEXT(""));
  // Replacing the text resets the caret, so this must come after it. If the refused character was
  // the third, the caret stood at 3 and goes back to 2.
  SendMessageW(edit, EM_SETSEL, caret.End - 1, caret.Start - 1);
}

}  // namespace

void SetControlCaptions(HWND dialog, const CaptionEntry* table, HMODULE stringModule) {
  if (!table) return;
  // Only the end marker stops the walk. Ids the dialog lacks are skipped, so one table can serve
  // dialogs with different controls.
  for (; table->ControlId != CAPTION_TABLE_END; ++table) {
    HWND control = GetDlgItem(dialog, table->ControlId);
    if (!control) continue;
    WCHAR text[256];
    LoadResourceString(stringModule, table->StringId, text, 256);
    SetWindowTextW(control, text);
  }
}

BOOL CALLBACK SetChildFontProc(HWND child, LPARAM font) {
  SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  return TRUE;
}

// The controls use the font without owning it, so it must outlive the window. No redraw is
// requested; NoticeDlgProc calls this during WM_INITDIALOG, before the dialog is painted.
void SetDialogFont(HWND window, HFONT font) {
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  EnumChildWindows(window, SetChildFontProc, reinterpret_cast<LPARAM>(font));
}

void NotifyPageChanged(HWND page) {
  SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// No sign or leading blank is accepted: "-5" yields value 0 and 0 digits, and the digit count is
// what tells that from a real "0". Long numbers wrap rather than fail: "70000" gives 4464 with 5
// digits read.
int ParseDecimalShort(LPCWSTR text, SHORT* value) {
  SHORT v = 0;
  int digits = 0;
  if (text) {
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits)
      v = SHORT(WORD(v) * 10 + WORD(text[digits] - '0'));
  }
  if (value) *value = v;
  return digits;
}

HICON* IconCacheSlot(int index) { return index >= 0 && index < ICON_CACHE_SLOTS ? &g_icons[index] : nullptr; }

void FreeIconCache(void) {
  for (HICON& icon : g_icons) {
    if (icon) DestroyIcon(icon);
    // Clearing the slot lets it be filled again and keeps a second call from destroying the same
    // handle twice.
    icon = nullptr;
  }
}

void FillComboFromStringRange(HWND dialog, int comboId, LPARAM, UINT firstId, UINT lastId, const LONG* values,
                              LONG current, HMODULE stringModule) {
  SendDlgItemMessageW(dialog, comboId, CB_RESETCONTENT, 0, 0);
  // Without values, current is itself the position. With values {10, 20, 30} and current 20 it
  // becomes 1; if nothing matches, current is still used as a position.
  LRESULT position = current;
  for (UINT id = firstId; id >= firstId && id <= lastId; ++id) {
    WCHAR text[40];
    LoadResourceString(stringModule, id, text, 40);
    const LRESULT added = SendDlgItemMessageW(dialog, comboId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (values) {
      // The array needs lastId - firstId + 1 entries, in the order of the string ids.
      const LONG value = values[id - firstId];
      SendDlgItemMessageW(dialog, comboId, CB_SETITEMDATA, WPARAM(added), value);
      if (value == current) position = added;
    }
    // With lastId at the largest UINT the increment would wrap to 0, so the loop ends here
    // instead.
    if (id == 0xFFFFFFFFu) break;
  }
  SendDlgItemMessageW(dialog, comboId, CB_SETCURSEL, WPARAM(position), 0);
}

// The caller must pass the result to CB_SETCURSEL itself. A result of 0 means either that the
// first entry matched or that none did.
int FillIndexedCombo(HWND dialog, const SheetContext* ctx, int comboId, WORD count, UINT baseId, int current) {
  SendDlgItemMessageW(dialog, comboId, CB_RESETCONTENT, 0, 0);
  int found = 0;
  for (int index = 0; index < count; ++index) {
    WCHAR text[64];
    LoadResourceString(ctx ? ctx->StringModule : nullptr, baseId + UINT(index), text, 64);
    const LRESULT added = SendDlgItemMessageW(dialog, comboId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendDlgItemMessageW(dialog, comboId, CB_SETITEMDATA, WPARAM(added), index);
    if (index == current) found = int(added);
  }
  return found;
}

// EN_UPDATE arrives before the edit shows its new text and EN_CHANGE after it, so a bad keystroke
// is undone while saved still holds the previous text. Passing a null saved makes a refusal empty
// the field.
UINT ValidateNumberEdit(HWND dialog, UINT code, int controlId, LONG defaultValue, LONG minimum, LONG maximum,
                        LPWSTR saved, int savedChars, BOOL isSigned) {
  HWND edit = GetDlgItem(dialog, controlId);
  switch (code) {
    case EN_SETFOCUS:
    case EN_CHANGE:
      CopySaved(dialog, controlId, saved, savedChars < SAVED_EDIT_TEXT_CHARS ? savedChars : SAVED_EDIT_TEXT_CHARS);
      break;
    case EN_KILLFOCUS:
      // An empty field is tolerated while the user types and gets its default only when the focus
      // leaves.
      if (edit && GetWindowTextLengthW(edit) == 0) SetDlgItemInt(dialog, controlId, UINT(defaultValue), isSigned);
      break;
    case EN_UPDATE: {
      if (!edit) break;
      const Caret caret = ReadSelection(edit);
      // There is no character before the caret to judge. An empty field also leaves here, so it is
      // not forced to the minimum while the user is retyping.
      if (caret.Start == 0) break;
      WCHAR text[kEditTextChars];
      const int length = GetWindowTextW(edit, text, kEditTextChars);
      const DWORD at = caret.Start - 1;
      const WCHAR c = int(at) < length ? text[at] : 0;
      // Judges the character just typed. A 0 passes alone or after another character, so "10" is
      // fine but a 0 put in front of "12" is refused. A sign passes only in first place and not
      // before another sign, so "--5" is refused.
      const bool accepted = length == 0 || (c >= '1' && c <= '9') || lstrcmpW(text, TEXT("0")) == 0 ||
                            (c == '0' && at >= 1) ||
                            (isSigned && (c == '-' || c == '+') && at == 0 && text[1] != '-' && text[1] != '+');
      if (!accepted) {
        Refuse(edit, caret, saved);
        break;
      }
      // Pasted text arrives here too: whatever it holds, the field keeps a value in range.
      const LONG value = ParseInteger(text);
      // The limits apply at every keystroke, not on leaving: with a minimum of 25, a first digit 3
      // turns into 25 at once. isSigned makes the cast limit print as -5 rather than 4294967291.
      if (value < minimum)
        SetDlgItemInt(dialog, controlId, UINT(minimum), isSigned);
      else if (value > maximum)
        SetDlgItemInt(dialog, controlId, UINT(maximum), isSigned);
      break;
    }
  }
  return code;
}

// Works in the same save-and-restore cycle as ValidateNumberEdit, but saved is limited by
// savedChars alone. A buffer shorter than maxLength + 1 would bring back cut text after a refusal.
UINT ValidateTextEdit(HWND dialog, UINT code, int controlId, LPCWSTR defaultText, WCHAR lowest, WCHAR highest,
                      int maxLength, LPARAM, LPWSTR saved, int savedChars, int kind) {
  HWND edit = GetDlgItem(dialog, controlId);
  switch (code) {
    case EN_SETFOCUS:
    case EN_CHANGE:
      CopySaved(dialog, controlId, saved, savedChars);
      break;
    case EN_KILLFOCUS:
      if (edit && defaultText && GetWindowTextLengthW(edit) == 0) SetWindowTextW(edit, defaultText);
      break;
    case EN_UPDATE: {
      if (!edit) break;
      const Caret caret = ReadSelection(edit);
      WCHAR text[kEditTextChars];
      const int length = GetWindowTextW(edit, text, kEditTextChars);
      const WCHAR c = caret.Start > 0 && int(caret.Start - 1) < length ? text[caret.Start - 1] : 0;
      bool allowed = length == 0 || (WORD(c) >= WORD(lowest) && WORD(c) <= WORD(highest));
      // kind is compared as a whole, not as bits: 4 and 8 combined into 12 would forbid neither
      // character.
      if (kind == TEXT_EDIT_NO_QUOTE && c == '"') allowed = false;
      if (kind == TEXT_EDIT_NO_COMMA && c == ',') allowed = false;
      // With the caret at 0 the character test is skipped, but the length limit still holds.
      if ((caret.Start != 0 && !allowed) || length > maxLength) Refuse(edit, caret, saved);
      break;
    }
  }
  return code;
}

// Each failure on the way answers TRUE, so help is switched off only when the version number has
// actually been read.
BOOL WinHelpViewerShowsHelp(void) {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version) || version.dwMajorVersion < 6) return TRUE;
  WCHAR path[MAX_PATH];
  // The 16 characters held back leave room for the 13 of the appended name and its terminator. If
  // the directory does not fit, the call returns the size it needs, which the next check catches.
  const UINT n = GetWindowsDirectoryW(path, MAX_PATH - 16);
  if (n == 0 || n >= MAX_PATH - 16) return TRUE;
  lstrcatW(path, TEXT("\\WINHLP32.EXE"));
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return TRUE;
  // Fixed memory makes the handle usable as a pointer without locking.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
  if (!block) return TRUE;
  BOOL shows = TRUE;
  if (GetFileVersionInfoW(path, 0, size, block)) {
    void* value = nullptr;
    UINT length = 0;
    // The returned pointer lies inside block, so it must not be used after GlobalFree.
    if (VerQueryValueW(block, TEXT("\\"), &value, &length) && value && length >= sizeof(VS_FIXEDFILEINFO)) {
      const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
      // The high word is the major version: 0x00060001 means 6.1 and gives 6.
      if (HIWORD(fixed->dwProductVersionMS) >= 6) shows = FALSE;
    }
  }
  GlobalFree(block);
  return shows;
}

void CheckWinHelpViewer(void) {
  // The exchange returns the earlier value, so only the first call goes on. That call overwrites
  // anything SetHelpAvailable set before it, while a later SetHelpAvailable stays in force.
  if (InterlockedExchange(&g_helpChecked, 1)) return;
  g_helpAvailable = WinHelpViewerShowsHelp();
}

void SetHelpAvailable(BOOL available) { g_helpAvailable = available; }
BOOL HelpAvailable(void) { return g_helpAvailable; }

// TRUE marks a message as a request for help while help is off. With help available nothing is
// marked.
BOOL FilterHelpMessage(UINT message, WORD command, LPARAM lParam) {
  if (g_helpAvailable) return FALSE;
  switch (message) {
    case WM_NOTIFY:
      // PSN_HELP is negative and the code field unsigned, hence the cast.
      return lParam && reinterpret_cast<const NMHDR*>(lParam)->code == UINT(PSN_HELP);
    case WM_HELP:
    case WM_CONTEXTMENU:
      return TRUE;
    case WM_COMMAND:
      return command == IDC_DIALOG_HELP;
  }
  return FALSE;
}

namespace {

bool ClientRect(HWND dialog, HWND control, RECT* rect) {
  if (!control || !GetWindowRect(control, rect)) return false;
  // GetWindowRect answers in screen coordinates, while MoveWindow expects those of the parent's
  // client area. The rectangle is converted as its two corner points.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(rect), 2);
  return true;
}

void MoveInto(HWND control, const RECT& rect) {
  if (control) MoveWindow(control, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

// Hides the help button and gives its place to the button of id first; returns the place
// that button had.
bool GiveHelpPlace(HWND dialog, int first, RECT* vacated) {
  HWND help = GetDlgItem(dialog, IDC_DIALOG_HELP);
  RECT helpRect;
  if (!ClientRect(dialog, help, &helpRect)) return false;
  ShowWindow(help, SW_HIDE);
  // A hidden button can still be reached through its mnemonic, so it is disabled too.
  EnableWindow(help, FALSE);
  HWND button = GetDlgItem(dialog, first);
  // The help button is already gone at this point, even if the other button is missing. vacated
  // may be used only after a true result.
  if (!ClientRect(dialog, button, vacated)) return false;
  MoveInto(button, helpRect);
  return true;
}

}  // namespace

// With OK, Cancel and Help at 100, 180 and 260, Cancel goes to 260 and OK to 180. Call it once per
// dialog: the hidden button keeps its place, so a second call would put OK on top of Cancel.
void HideHelpButton(HWND dialog) {
  if (g_helpAvailable) return;
  RECT cancelRect;
  if (GiveHelpPlace(dialog, IDCANCEL, &cancelRect)) MoveInto(GetDlgItem(dialog, IDOK), cancelRect);
}

void HideHelpButtonOkOnly(HWND dialog) {
  if (g_helpAvailable) return;
  RECT okRect;
  GiveHelpPlace(dialog, IDOK, &okRect);
}

// All four places are read before anything moves, and if one control is missing the layout stays
// as it is. The hidden control itself is neither hidden nor moved here.
void CloseHiddenRow(HWND dialog, int hiddenId, int nextRowId, int groupId, int endId) {
  HWND group = GetDlgItem(dialog, groupId);
  RECT gone, next, box, end;
  if (!ClientRect(dialog, GetDlgItem(dialog, hiddenId), &gone) ||
      !ClientRect(dialog, GetDlgItem(dialog, nextRowId), &next) || !ClientRect(dialog, group, &box) ||
      !ClientRect(dialog, GetDlgItem(dialog, endId), &end))
    return;
  // Rows at 40 and 60 give a pitch of 20. A next row that is not lower, or a hidden row outside
  // the group, stops the change.
  const LONG pitch = next.top - gone.top;
  if (pitch <= 0 || gone.top < box.top || gone.bottom > box.bottom) return;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    if (child == group || !ClientRect(dialog, child, &r)) continue;
    // Strict comparisons leave the hidden row and the end row in place. Controls below the group
    // but within its width move as well.
    if (r.top > gone.top && r.top < end.top && r.left >= box.left && r.right <= box.right) {
      OffsetRect(&r, 0, -pitch);
      MoveInto(child, r);
    }
  }
  // The group is skipped in the loop because only its bottom edge moves.
  box.bottom -= pitch;
  MoveInto(group, box);
}

BOOL GetControlPlace(HWND dialog, int id, RECT* place) {
  return ClientRect(dialog, GetDlgItem(dialog, id), place) ? TRUE : FALSE;
}

void OffsetControls(HWND dialog, const int* ids, int count, LONG dy) {
  for (int i = 0; i < count; ++i) {
    HWND control = GetDlgItem(dialog, ids[i]);
    RECT r;
    if (!ClientRect(dialog, control, &r)) continue;
    OffsetRect(&r, 0, dy);
    MoveInto(control, r);
  }
}

void ShowManualDuplexNotice(HWND page, SheetContext* ctx, WORD source, BOOL duplex) {
  if (!ctx || source != 1 || !duplex) return;
  DWORD type = 0, value = 0, needed = 0;
  // A value that is absent or cannot be read counts as not disabled, so the notice appears.
  if (GetPrinterDataW(ctx->Printer, const_cast<LPWSTR>(MANUAL_DUPLEX_NOTICE_VALUE), &type,
                      reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) == ERROR_SUCCESS &&
      value != 0)
    return;
  NoticeParams params{ctx, IDS_MANUAL_DUPLEX_NOTICE, 0, MANUAL_DUPLEX_NOTICE_VALUE};
  ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_NOTICE, page, NoticeDlgProc,
                    reinterpret_cast<LPARAM>(&params));
}

INT_PTR CALLBACK NoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* params = reinterpret_cast<NoticeParams*>(lParam);
    // Later messages do not carry the parameter, so it is kept with the dialog. Messages that come
    // before this one find null there, which the handlers below check for.
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    if (!params || !params->Context) return FALSE;
    SheetContext* ctx = params->Context;
    if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
    SetControlCaptions(dialog, kNoticeCaptions, ctx->StringModule);
    if (HWND text = GetDlgItem(dialog, IDC_NOTICE_MESSAGE)) {
      WCHAR message[256];
      LoadResourceString(ctx->StringModule, params->MessageId, message, 256);
      SetWindowTextW(text, message);
    }
    if (params->State == 1) CheckDlgButton(dialog, IDC_NOTICE_DISABLE, BST_CHECKED);
    return FALSE;
  }
  if (message != WM_COMMAND) return FALSE;
  auto* params = reinterpret_cast<NoticeParams*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (LOWORD(wParam)) {
    case IDC_NOTICE_DISABLE:
      if (!params) break;
      // State, not the button, is what OK stores; the box is then set to agree with it.
      params->State = params->State ? 0 : 1;
      CheckDlgButton(dialog, IDC_NOTICE_DISABLE, params->State ? BST_CHECKED : BST_UNCHECKED);
      break;
    case IDOK:
      if (params && params->Context) {
        SheetContext* ctx = params->Context;
        LoadContextPrinterName(ctx);
        // Writing printer data needs administrative access. If the user lacks it, the open fails,
        // nothing is stored and the dialog still closes, so the notice will come back.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE printer = nullptr;
        if (OpenPrinterW(ctx->PrinterNameCopy, &printer, &defaults) && printer) {
          // An unticked box is stored too, as 0, which ShowManualDuplexNotice takes as permission
          // to show the notice.
          DWORD state = params->State;
          SetPrinterDataW(printer, const_cast<LPWSTR>(params->ValueName), REG_DWORD,
                          reinterpret_cast<LPBYTE>(&state), sizeof state);
          ClosePrinter(printer);
        }
      }
      EndDialog(dialog, IDOK);
      break;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

// Takes two lookups: the model's entry under Capability names a section, and key is read from that
// section. Models can thus share one section. The fallback also covers a missing model name, file
// or key.
int ReadCapabilityInt(HANDLE hPrinter, LPCWSTR modelName, LPCWSTR key, int fallback) {
  WCHAR capability[MAX_PATH] = {};
  if (!modelName || !FindDriverCapabilityFile(hPrinter, capability, MAX_PATH)) return fallback;
  WCHAR section[256] = {};
  GetPrivateProfileStringW(TEXT("Capability"), modelName, TEXT(""), section, 256, capability);
  if (!section[0]) return fallback;
  return INT(GetPrivateProfileIntW(section, key, fallback, capability));
}

int ReadCapabilityNewLogo(HANDLE hPrinter, LPCWSTR modelName) {
  // A result of 0 can mean a stored 0 or no entry at all.
  return ReadCapabilityInt(hPrinter, modelName, TEXT("NewLogo"), 0);
}
