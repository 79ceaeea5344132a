// The small dialogs around the page layout: the custom poster's sheets across and down with
// its printing direction (template 800), and the free page grid of up to 32 x 32 pages that
// the paper dialogs of other modules open (DialogDm_POSCustom).
#include "layout_dialog.h"

#include <commctrl.h>

#include "dialog_support.h"
#include "ini_grammar.h"
#include "job_page.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "sheet_services.h"

namespace {

// Two dialog procedures edit page layout values in the sheet's DriverPrivate, each with its own
// way of undoing. LayoutOptionDlgProc writes each poster choice straight into DriverPrivate
// through PosterCommand and redraws the owner's preview, so Cancel has to put back the three
// values saved when the dialog opened. DialogDm_POSCustom keeps the page order in g_grid and the
// counts in its edit controls, and writes to DriverPrivate only on OK. Both take the SheetContext
// as the WM_INITDIALOG parameter and close at once when it or its Private is null.
constexpr int kGridChars = 8;
constexpr LONG kPosterSheetsMax = 4;

constexpr CaptionEntry kOptionCaptions[] = {{1, 2210}, {2, 2211}, {50, 2209}, {CAPTION_TABLE_END, 0}};

// Pairs of control ID and help context number, ended by a pair of zeros, as WinHelp expects them.
// WM_HELP and WM_CONTEXTMENU both pass this table.
constexpr DWORD kOptionHelpIds[] = {811, 5340, 812, 5340, 813, 5340, 821, 5340, 822, 5340,
                                    823, 5340, 824, 5340, 50,  5047, 0,   0};

// ---------------------------------------------------------------------------------------------
// Custom poster

// The three fields the dialog changes, kept for Cancel.
struct PosterOptionState {
  // Not owned: the state only borrows the context that came with WM_INITDIALOG.
  SheetContext* Context;
  LONG Columns;
  LONG Rows;
  DWORD Flags;
};

// Null until WM_INITDIALOG has stored the state, and again once WM_DESTROY has cleared it.
PosterOptionState* PosterStateOf(HWND dialog) {
  return reinterpret_cast<PosterOptionState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// The page layout dialog that opened this one holds the preview.
void RedrawOwnerPreview(HWND dialog, SheetContext* ctx) {
  HWND owner = GetParent(dialog);
  if (owner) UpdateLayoutPreview(owner, ctx);
}

// Turns a sheet count into a zero-based combo entry, clamped at both ends: 0 and 1 give entry 0, 3
// gives 2, and 9 gives 3. PosterCommand adds the 1 again when the user chooses.
LONG SheetsEntry(LONG sheets) {
  return sheets < 1 ? 0 : sheets > kPosterSheetsMax ? kPosterSheetsMax - 1 : sheets - 1;
}

// Cases that change a value break out to the preview redraw at the end. Those that change nothing,
// or that close the dialog, return before it. FALSE means the command was not handled.
BOOL PosterCommand(HWND dialog, PosterOptionState* state, int id, UINT code) {
  SheetContext* ctx = state->Context;
  DriverPrivate& p = *ctx->Private;
  switch (id) {
    case IDC_POSTER_AUTO_DIRECTION:
      // The flag is toggled first and the check box then set from it, so the box shows the stored
      // flag whatever its own state was.
      p.PosterFlags ^= POSTER_AUTO_DIRECTION;
      CheckDlgButton(dialog, id, (p.PosterFlags & POSTER_AUTO_DIRECTION) ? BST_CHECKED : BST_UNCHECKED);
      EnableLayoutDirection(dialog, (p.PosterFlags & POSTER_AUTO_DIRECTION) != 0);
      break;
    case IDC_POSTER_PORTRAIT:
      p.PosterFlags |= POSTER_PORTRAIT;
      CheckRadioButton(dialog, IDC_POSTER_PORTRAIT, IDC_POSTER_LANDSCAPE, IDC_POSTER_PORTRAIT);
      break;
    case IDC_POSTER_LANDSCAPE:
      // Landscape has no flag of its own: it is the absence of POSTER_PORTRAIT.
      p.PosterFlags &= ~POSTER_PORTRAIT;
      CheckRadioButton(dialog, IDC_POSTER_PORTRAIT, IDC_POSTER_LANDSCAPE, IDC_POSTER_LANDSCAPE);
      break;
    case IDC_POSTER_ACROSS:
    case IDC_POSTER_DOWN: {
      if (code != CBN_SELCHANGE) return TRUE;
      const LRESULT at = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
      if (at < 0) return TRUE;
      // The item data, not the row, carries the value. Entries 0..3 stand for 1..4 sheets, and a
      // CB_ERR of -1 fails the range check below, leaving the count as it was.
      const LRESULT entry = SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, WPARAM(at), 0);
      if (entry < 0 || entry >= kPosterSheetsMax) return TRUE;
      (id == IDC_POSTER_ACROSS ? p.PosterColumns : p.PosterRows) = LONG(entry) + 1;
      break;
    }
    case IDC_DIALOG_HELP:
      ShowLayoutHelp(dialog, ctx, HELP_CONTEXT, HELP_POSTER_OPTIONS);
      return TRUE;
    case IDCANCEL:
      // The choices were written as they were made, so the saved values must go back before the
      // dialog ends. OK has nothing left to copy.
      p.PosterColumns = state->Columns;
      p.PosterRows = state->Rows;
      p.PosterFlags = state->Flags;
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case IDOK:
      EndDialog(dialog, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
  RedrawOwnerPreview(dialog, ctx);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Free page grid. The dialog keeps what it edits in process-wide variables, as the modules that
// open it expect; they are set afresh each time it opens.

struct PageGridState {
  SheetContext* Context;
  DWORD Order;
};
// One instance for the whole process, so only one grid dialog can be open at a time.
PageGridState g_grid = {};

// The position of the highest set bit of the four bits at shift, 0 when none is set.
int HighestOrderBit(DWORD order, int shift) {
  // For an order of 0x00040002, shift 0 isolates 2 and gives position 1, while shift 16 isolates 4
  // and gives position 2. The position is also the row that FillGridOrder selects.
  const DWORD bits = (order >> shift) & 0xF;
  for (int i = 3; i >= 0; --i)
    if (bits & (1u << i)) return i;
  return 0;
}

// Rows are added in the order of the bits they stand for, so row i means bit i. The WM_COMMAND
// handler relies on this when it turns a row back into a bit.
void FillGridOrder(HWND dialog, const SheetContext* ctx, int id, int selected) {
  SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 4; ++i) {
    WCHAR text[128] = {};
    LoadResourceString(ctx->StringModule, UINT(IDS_GRID_ORDER_FIRST + i), text, 128);
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  SendDlgItemMessageW(dialog, id, CB_SETCURSEL, WPARAM(selected), 0);
}

// A grid edit's number; anything outside 1..32 counts as 1.
LONG ReadGridCount(HWND dialog, int id) {
  WCHAR text[kGridChars] = {};
  GetDlgItemTextW(dialog, id, text, kGridChars);
  // Text of more than seven characters is cut by the buffer before it is parsed.
  const LONG value = ParseInteger(text);
  return value >= 1 && value <= PAGE_GRID_MAX ? value : 1;
}

// The buffer takes seven characters and the terminator, and wsprintfW does not know its size, so
// value must stay that short. Grid counts have at most two digits.
void ShowGridCount(HWND dialog, int id, LONG value) {
  WCHAR text[kGridChars];
  wsprintfW(text, TEXT("%d"), int(value));
  SetDlgItemTextW(dialog, id, text);
}

LONG GridStartValue(LONG value) { return value >= 1 && value <= PAGE_GRID_MAX ? value : 1; }

}  // namespace

// With the automatic direction on, both radio buttons are greyed but keep their selection, and
// POSTER_PORTRAIT keeps its value for when it is switched off again.
void EnableLayoutDirection(HWND dialog, BOOL automatic) {
  EnableWindow(GetDlgItem(dialog, IDC_POSTER_PORTRAIT), !automatic);
  EnableWindow(GetDlgItem(dialog, IDC_POSTER_LANDSCAPE), !automatic);
}

// Sets every control from DriverPrivate, which must not be null. It writes nothing back, so it can
// be called again to refresh the dialog.
void ShowLayoutOptions(HWND dialog, SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  const bool automatic = (p.PosterFlags & POSTER_AUTO_DIRECTION) != 0;
  CheckDlgButton(dialog, IDC_POSTER_AUTO_DIRECTION, automatic ? BST_CHECKED : BST_UNCHECKED);
  CheckRadioButton(dialog, IDC_POSTER_PORTRAIT, IDC_POSTER_LANDSCAPE,
                   (p.PosterFlags & POSTER_PORTRAIT) ? IDC_POSTER_PORTRAIT : IDC_POSTER_LANDSCAPE);
  EnableLayoutDirection(dialog, automatic);
  // FillIndexedCombo returns the row to select for the entry asked for, and that row is what
  // CB_SETCURSEL gets.
  const int across =
      FillIndexedCombo(dialog, ctx, IDC_POSTER_ACROSS, WORD(kPosterSheetsMax), IDS_POSTER_SHEETS_FIRST,
                       int(SheetsEntry(p.PosterColumns)));
  SendDlgItemMessageW(dialog, IDC_POSTER_ACROSS, CB_SETCURSEL, WPARAM(across), 0);
  const int down = FillIndexedCombo(dialog, ctx, IDC_POSTER_DOWN, WORD(kPosterSheetsMax), IDS_POSTER_SHEETS_FIRST,
                                    int(SheetsEntry(p.PosterRows)));
  SendDlgItemMessageW(dialog, IDC_POSTER_DOWN, CB_SETCURSEL, WPARAM(down), 0);
}

INT_PTR CALLBACK LayoutOptionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    auto* state = ctx && ctx->Private
                      ? static_cast<PosterOptionState*>(LocalAlloc(LPTR, sizeof(PosterOptionState)))
                      : nullptr;
    // DWLP_USER is still 0 here, so messages that arrive while the dialog closes find no state and
    // go unhandled.
    if (!state) {
      EndDialog(dialog, IDCANCEL);
      return FALSE;
    }
    // Must be taken before any control can change DriverPrivate, since these are the values Cancel
    // restores.
    state->Context = ctx;
    state->Columns = ctx->Private->PosterColumns;
    state->Rows = ctx->Private->PosterRows;
    state->Flags = ctx->Private->PosterFlags;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    WCHAR title[256] = {};
    LoadResourceString(ctx->StringModule, IDS_POSTER_OPTIONS_TITLE, title, 256);
    if (title[0]) SetWindowTextW(dialog, title);
    HWND owner = GetParent(dialog);
    HFONT font = owner ? reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0)) : nullptr;
    // A window that answers WM_GETFONT with null uses the system font. The dialog then keeps the
    // font of its template.
    if (font) SetDialogFont(dialog, font);
    SetControlCaptions(dialog, kOptionCaptions, ctx->StringModule);
    ShowLayoutOptions(dialog, ctx);
    RedrawOwnerPreview(dialog, ctx);
    if (!HelpAvailable()) HideHelpButton(dialog);
    return TRUE;
  }
  PosterOptionState* state = PosterStateOf(dialog);
  if (!state) return FALSE;
  switch (message) {
    case WM_HELP: {
      auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      // Only help on a window is shown, with the control's handle taken from the message. Help on
      // a menu item counts as handled without opening anything.
      if (info && info->iContextType == HELPINFO_WINDOW)
        ShowLayoutHelp(reinterpret_cast<HWND>(info->hItemHandle), state->Context, HELP_WM_HELP,
                 reinterpret_cast<ULONG_PTR>(kOptionHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      ShowLayoutHelp(reinterpret_cast<HWND>(wParam), state->Context, HELP_CONTEXTMENU,
               reinterpret_cast<ULONG_PTR>(kOptionHelpIds));
      return TRUE;
    case WM_COMMAND:
      return PosterCommand(dialog, state, LOWORD(wParam), HIWORD(wParam));
    case WM_DESTROY:
      // Cleared before the memory is freed, so that a later message cannot reach the state through
      // DWLP_USER.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      LocalFree(state);
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK DialogDm_POSCustom(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG: {
      auto* ctx = reinterpret_cast<SheetContext*>(lParam);
      // Reset before the context is checked: after a failed opening the Context is null, and
      // WM_COMMAND ignores whatever still arrives.
      g_grid = {};
      if (!ctx || !ctx->Private) {
        EndDialog(dialog, IDCANCEL);
        return FALSE;
      }
      g_grid.Context = ctx;
      g_grid.Order = ctx->Private->NupOrder;
      ShowGridCount(dialog, IDC_GRID_ACROSS, GridStartValue(ctx->Private->NupGridA));
      ShowGridCount(dialog, IDC_GRID_DOWN, GridStartValue(ctx->Private->NupGridB));
      // Two characters are enough for 32. They also allow 33 to 99, which ReadGridCount turns into
      // 1.
      for (int id : {IDC_GRID_ACROSS, IDC_GRID_DOWN}) SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, 2, 0);
      // MAKELPARAM puts the upper limit 0 in the low word and the lower limit -1 in the high word.
      // The spin control's own position therefore never holds the count; WM_VSCROLL works from the
      // edit's text instead.
      for (int id : {IDC_GRID_ACROSS_SPIN, IDC_GRID_DOWN_SPIN})
        SendDlgItemMessageW(dialog, id, UDM_SETRANGE, 0, MAKELPARAM(0, WORD(SHORT(-1))));
      FillGridOrder(dialog, ctx, IDC_GRID_ORDER_PORTRAIT, HighestOrderBit(g_grid.Order, 0));
      FillGridOrder(dialog, ctx, IDC_GRID_ORDER_LANDSCAPE, HighestOrderBit(g_grid.Order, 16));
      return TRUE;
    }
    case WM_VSCROLL: {
      // lParam is the spin control's handle, or 0 for a scroll bar of the dialog itself, which
      // then matches neither edit.
      const int from = lParam ? GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) : 0;
      const int edit = from == IDC_GRID_ACROSS_SPIN ? IDC_GRID_ACROSS : from == IDC_GRID_DOWN_SPIN ? IDC_GRID_DOWN : 0;
      const int direction = SpinDirection(wParam);
      if (edit && direction)
        ShowGridCount(dialog, edit, WrapStep(ReadGridCount(dialog, edit), direction, 1, PAGE_GRID_MAX));
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (!g_grid.Context) return FALSE;
      DriverPrivate& p = *g_grid.Context->Private;
      if ((id == IDC_GRID_ORDER_PORTRAIT || id == IDC_GRID_ORDER_LANDSCAPE) && HIWORD(wParam) == CBN_SELCHANGE) {
        const LRESULT at = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
        if (at < 0 || at > 3) return TRUE;
        // Each half of the order is replaced whole and the other kept. With 0x00020001, choosing
        // landscape row 2 sets 0x10000 << 2 and gives 0x00040001.
        if (id == IDC_GRID_ORDER_PORTRAIT)
          g_grid.Order = (g_grid.Order & 0xFFFF0000u) | (1u << at);
        else
          g_grid.Order = (g_grid.Order & 0xFFFFu) | (0x10000u << at);
        return TRUE;
      }
      if (id == IDOK) {
        const LONG across = ReadGridCount(dialog, IDC_GRID_ACROSS);
        const LONG down = ReadGridCount(dialog, IDC_GRID_DOWN);
        // The second count takes the larger of the two, so the grid is never narrower than it
        // is tall; the modules that open the dialog lay their pages out so.
        p.NupGridA = across;
        p.NupGridB = across > down ? across : down;
        p.NupPages = p.NupGridA * p.NupGridB;
        p.NupOrder = g_grid.Order;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Nothing to restore, because DriverPrivate is written only on OK.
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}
