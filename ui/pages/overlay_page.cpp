// The overlay dialog (template 1300), opened from the job options page and usable as a page of
// the document sheet: the overlays chosen for the document (list 1312, in slot order) beside
// every defined overlay (list 1321), the switch, the test print and the saved settings.
#include "dialog_support.h"
#include "group_defaults.h"
#include "model_data.h"
#include "overlay.h"
#include "overlay_views.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "spooler_info.h"
#include "ui_services.h"

#include <prsht.h>

namespace {

constexpr CaptionEntry kCaptions[] = {{140, 9601}, {142, 9602}, {143, 9603}, {20, 2207}, {21, 2208},
                                      {1, 2210},   {2, 2211},   {50, 2209},  {CAPTION_TABLE_END, 0}};

// What a sheet that may not be changed keeps from the user.
constexpr int kLockedControls[] = {IDC_OVERLAY_SWITCH, IDC_OVERLAY_CHOSEN,    IDC_OVERLAY_ADD,
                                   IDC_OVERLAY_REMOVE, IDC_OVERLAY_DEFINED,   IDC_OVERLAY_NEW,
                                   IDC_OVERLAY_TEST,   IDC_OVERLAY_CHOSEN_LABEL, IDC_OVERLAY_DEFINED_LABEL,
                                   IDC_OVERLAY_DEFAULTS, IDC_SAVED_SETTINGS, IDC_OVERLAY_SAVE_SETTING,
                                   IDC_OVERLAY_DELETE_SETTING};

// The context sits in DWLP_USER from WM_INITDIALOG to WM_DESTROY. Messages that arrive outside
// that span, or after a failed initialisation, get NULL here.
SheetContext* ContextOf(HWND dialog) {
  return reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Tested once, in WM_INITDIALOG. A context that fails is not stored in the window, which is why
// the handlers below use ctx->Private without testing it.
bool Usable(const SheetContext* ctx) { return ctx && ctx->Current && ctx->Private; }

void Enable(HWND dialog, int control, BOOL enable) {
  if (HWND h = GetDlgItem(dialog, control)) EnableWindow(h, enable);
}

LRESULT SelectedCount(HWND dialog, int list) { return SendDlgItemMessageW(dialog, list, LVM_GETSELECTEDCOUNT, 0, 0); }

// Add and Test follow the selection in the defined list, Remove the one in the chosen list. It has
// to run after a refill as well, because emptying a list drops its selection.
void UpdateButtons(HWND dialog) {
  Enable(dialog, IDC_OVERLAY_REMOVE, SelectedCount(dialog, IDC_OVERLAY_CHOSEN) > 0);
  const BOOL defined = SelectedCount(dialog, IDC_OVERLAY_DEFINED) > 0;
  Enable(dialog, IDC_OVERLAY_ADD, defined);
  Enable(dialog, IDC_OVERLAY_TEST, defined);
}

// Rebuilds the rows from the slots, skipping empty ones. Each row is given its overlay's ID, which
// ItemId needs to get from a row back to the definition. The buttons are left alone, so callers
// follow with UpdateButtons.
void FillChosenList(HWND dialog, SheetContext* ctx) {
  HWND list = GetDlgItem(dialog, IDC_OVERLAY_CHOSEN);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (DWORD id : ctx->Private->OverlayIds) {
    if (!id) continue;
    HGLOBAL element = FindOverlay(ctx->Overlays, id);
    auto* item = element ? static_cast<const OverlayDefinition*>(GlobalLock(element)) : nullptr;
    if (item) {
      AddOverlayRow(list, item->Name, item->FormIds, id);
      GlobalUnlock(element);
    } else {
      // An overlay another user removed from the file: shown by its number so that it can be
      // taken out of the document too.
      WCHAR number[16];
      wsprintfW(number, TEXT("%lu"), id);
      AddOverlayRow(list, number, TEXT(""), id);
    }
  }
}

void FillLists(HWND dialog, SheetContext* ctx) {
  FillChosenList(dialog, ctx);
  FillOverlayList(GetDlgItem(dialog, IDC_OVERLAY_DEFINED), ctx->Overlays);
  UpdateButtons(dialog);
}

// Any nonzero Select832 shows as checked, not just OVERLAY_SWITCH_ON.
void ShowSwitch(HWND dialog, const SheetContext* ctx) {
  CheckDlgButton(dialog, IDC_OVERLAY_SWITCH, ctx->Private->Select832 ? BST_CHECKED : BST_UNCHECKED);
}

// Brings the controls in line with the context. keepSettingList is TRUE when the user has just
// picked a row in the saved settings combo, so that the list is not refilled under that choice.
// Otherwise the combo is filled before its row is selected, and the delete button and the
// setting's name come last.
void Refresh(HWND dialog, SheetContext* ctx, BOOL keepSettingList) {
  if (!keepSettingList) {
    FillDriverSettingList(dialog, ctx);
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(ctx->Private->SavedSettingIndex), 0);
    UpdateSettingDeleteButton(dialog, ctx);
    TakeSelectedSettingName(dialog, ctx);
  }
  SendDlgItemMessageW(dialog, IDC_OVERLAY_ADD, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule),
                      IDB_OVERLAY_ADD);
  SendDlgItemMessageW(dialog, IDC_OVERLAY_REMOVE, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule),
                      IDB_OVERLAY_REMOVE);
  FillLists(dialog, ctx);
  ShowSwitch(dialog, ctx);
}

void Message(HWND dialog, const SheetContext* ctx, UINT text, UINT caption, UINT type) {
  WCHAR body[512], title[128];
  LoadResourceString(ctx->StringModule, text, body, 512);
  LoadResourceString(ctx->StringModule, caption, title, 128);
  MessageBoxW(dialog, body, title, type);
}

void ShowHelp(HWND window, const SheetContext* ctx) {
  WCHAR file[MAX_PATH] = {};
  GetDriverHelpFile(ctx->Printer, file, MAX_PATH);
  WinHelpW(window, file, HELP_CONTEXT, OVERLAY_HELP_CONTEXT);
}

// The ID kept in the row's lParam, or 0 when the row cannot be read. ChooseOverlay,
// RemoveChosenOverlay and FindOverlay all treat 0 as no overlay, so callers may pass the result
// straight on.
DWORD ItemId(HWND list, int index) {
  LVITEMW item = {};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  return DWORD(item.lParam);
}

// Adds the whole selection or nothing: the count is checked before the first ChooseOverlay, so a
// refused selection leaves the slots as they were. Past that check there is a free slot for each
// selected row, and ChooseOverlay's result need not be looked at.
void AddSelected(HWND dialog, SheetContext* ctx) {
  HWND list = GetDlgItem(dialog, IDC_OVERLAY_DEFINED);
  int chosen = 0;
  for (DWORD id : ctx->Private->OverlayIds)
    if (id) ++chosen;
  if (chosen + SelectedCount(dialog, IDC_OVERLAY_DEFINED) > OVERLAY_SLOTS) {
    Message(dialog, ctx, IDS_OVERLAY_CHOSEN_FULL, IDS_OVERLAY_CAPTION, MB_ICONWARNING);
    return;
  }
  // LVM_GETNEXTITEM searches after the given row, starting at the top for -1, so clearing the
  // selection of the row just handled does not disturb the walk.
  for (int at = -1; (at = int(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(at), LVNI_SELECTED))) >= 0;) {
    ChooseOverlay(ctx->Private, ItemId(list, at));
    // The state stays 0 while the mask names LVIS_SELECTED, which clears the selection and leaves
    // the row's other states alone.
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, WPARAM(at), reinterpret_cast<LPARAM>(&state));
  }
  FillChosenList(dialog, ctx);
  UpdateButtons(dialog);
  NotifyPageChanged(dialog);
}

// Collects the IDs first and changes the slots afterwards; the rows are rebuilt once at the end.
// RemoveChosenOverlay closes the gaps, so slots holding 4 and 2 become 2 and 0 once 4 is removed,
// and the order of the rest is kept.
void RemoveSelected(HWND dialog, SheetContext* ctx) {
  HWND list = GetDlgItem(dialog, IDC_OVERLAY_CHOSEN);
  DWORD ids[OVERLAY_SLOTS] = {};
  int count = 0;
  for (int at = -1; count < OVERLAY_SLOTS && (at = int(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(at), LVNI_SELECTED))) >= 0;)
    ids[count++] = ItemId(list, at);
  for (int i = 0; i < count; ++i) RemoveChosenOverlay(ctx->Private, ids[i]);
  FillChosenList(dialog, ctx);
  UpdateButtons(dialog);
  NotifyPageChanged(dialog);
}

// Opens the definitions dialog on a copy of the definition with this ID. ID 0 finds nothing in
// FindOverlay and so starts with a blank one.
void EditDefinitions(HWND dialog, SheetContext* ctx, DWORD id) {
  OverlayDefinition* current = CurrentOverlayDefinition(ctx);
  // Cleared first, so that an ID the list does not hold, or a block that cannot be locked, does
  // not leave the previously edited definition in place.
  ZeroMemory(current, sizeof *current);
  if (HGLOBAL element = FindOverlay(ctx->Overlays, id)) {
    if (auto* item = static_cast<const OverlayDefinition*>(GlobalLock(element))) {
      *current = *item;
      GlobalUnlock(element);
    }
  }
  ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_OVERLAY_DEFINITION, dialog, OverlayDefinitionDlgProc,
                    reinterpret_cast<LPARAM>(ctx));
  // Both lists are refilled however the dialog ended, since the chosen list shows names and forms
  // from the same definitions.
  FillLists(dialog, ctx);
}

// Prints only when exactly one row is selected. The button is already enabled for one or more, so
// a multiple selection ends in the same failure message as a test that could not be sent.
void TestPrint(HWND dialog, SheetContext* ctx) {
  HWND list = GetDlgItem(dialog, IDC_OVERLAY_DEFINED);
  if (SelectedCount(dialog, IDC_OVERLAY_DEFINED) == 1) {
    const int at = int(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (at >= 0 && PrintOverlayTest(ctx, ItemId(list, at))) {
      Message(dialog, ctx, IDS_OVERLAY_TEST_SENT, IDS_OVERLAY_TEST_CAPTION, MB_ICONINFORMATION);
      return;
    }
  }
  Message(dialog, ctx, IDS_OVERLAY_TEST_FAILED, IDS_OVERLAY_CAPTION, MB_ICONWARNING);
}

BOOL Command(HWND dialog, SheetContext* ctx, int id, UINT code) {
  DriverPrivate& p = *ctx->Private;
  switch (id) {
    case IDC_OVERLAY_ADD:
      AddSelected(dialog, ctx);
      return TRUE;
    case IDC_OVERLAY_REMOVE:
      RemoveSelected(dialog, ctx);
      return TRUE;
    case IDC_OVERLAY_SWITCH:
      // The stored value is toggled, not the check mark read; ShowSwitch then makes the mark agree
      // with it.
      p.Select832 = p.Select832 ? OVERLAY_SWITCH_OFF : OVERLAY_SWITCH_ON;
      ShowSwitch(dialog, ctx);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_OVERLAY_NEW:
      EditDefinitions(dialog, ctx, 0);
      return TRUE;
    case IDC_OVERLAY_TEST:
      TestPrint(dialog, ctx);
      return TRUE;
    case IDC_SAVED_SETTINGS:
      if (code == CBN_SELCHANGE && SelectDriverSetting(dialog, ctx)) Refresh(dialog, ctx, TRUE);
      return TRUE;
    case IDC_OVERLAY_SAVE_SETTING:
      SaveDriverSetting(dialog, ctx);
      return TRUE;
    case IDC_OVERLAY_DELETE_SETTING:
      DeleteDriverSetting(dialog, ctx);
      return TRUE;
    case IDC_OVERLAY_DEFAULTS:
      // Resets the switch alone; the chosen overlays stay. A model without user defaults keeps its
      // present switch.
      if (const UserDefaults* ud = FindUserDefaults(ctx->Info.ModelName)) p.Select832 = SHORT(ud->Select832);
      ShowSwitch(dialog, ctx);
      SelectCurrentSetting(dialog, ctx);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_OVERLAY_ALL_DEFAULTS:
      RestoreDriverDefaults(ctx);
      Refresh(dialog, ctx, FALSE);
      // Overrides the row Refresh has just selected from SavedSettingIndex. CB_SETCURSEL sends no
      // CBN_SELCHANGE, so the delete button has to be updated by hand.
      SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, SETTING_ROW_CURRENT, 0);
      UpdateSettingDeleteButton(dialog, ctx);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_DIALOG_HELP:
      ShowHelp(dialog, ctx);
      return TRUE;
    case IDCANCEL:
      // Clicks on the switch write Select832 at once, so Cancel puts back the value taken in
      // WM_INITDIALOG. The casts keep the sign: -1 is held as 65535 and comes back as -1.
      p.Select832 = SHORT(ctx->SavedOverlaySwitch);
      EndDialog(dialog, id);
      return TRUE;
    case IDOK:
      EndDialog(dialog, id);
      return TRUE;
  }
  return FALSE;
}

BOOL Notify(HWND dialog, SheetContext* ctx, const NMHDR* header) {
  switch (header->code) {
    case PSN_APPLY:
      ctx->Flags |= SHEET_APPLIED;
      ApplySheetSettings(ctx, TRUE);
      // The sheet reads its answer from DWLP_MSGRESULT; the TRUE returned only says that the
      // message was handled.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    case PSN_RESET:
      ctx->Flags &= WORD(~SHEET_APPLIED);
      return TRUE;
    case PSN_HELP:
      ShowHelp(dialog, ctx);
      return TRUE;
    case LVN_ITEMCHANGED:
      // Also arrives while a refill or AddSelected changes rows, not just when the user clicks.
      if (header->idFrom == IDC_OVERLAY_CHOSEN || header->idFrom == IDC_OVERLAY_DEFINED) UpdateButtons(dialog);
      return TRUE;
    case NM_DBLCLK:
      if (header->idFrom == IDC_OVERLAY_DEFINED) {
        const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
        // A double click below the last row reports item -1 and opens nothing.
        if (activate->iItem >= 0) EditDefinitions(dialog, ctx, ItemId(GetDlgItem(dialog, IDC_OVERLAY_DEFINED), activate->iItem));
      }
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// Serves both the modal dialog and the sheet page. WM_INITDIALOG works out which it is, stores the
// context and fills the controls; later messages find the context through ContextOf and go on to
// Command or Notify.
INT_PTR CALLBACK OverlayDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // A property page is given its PROPSHEETPAGEW, the dialog its context. A page is a child
    // window; a sheet that sets the style only after WM_INITDIALOG is known by the record, which
    // names this procedure (a context is larger than the record, so reading it is safe).
    SheetContext* ctx = reinterpret_cast<SheetContext*>(lParam);
    const auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    static_assert(sizeof(SheetContext) >= sizeof(PROPSHEETPAGEW), "a context reads as a page record");
    const bool isPage = (GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD) ||
                        (page && page->dwSize == sizeof(PROPSHEETPAGEW) && page->pfnDlgProc == OverlayDlgProc);
    if (isPage) ctx = page ? reinterpret_cast<SheetContext*>(page->lParam) : nullptr;
    if (!Usable(ctx)) {
      // Only the modal dialog may end itself. A page belongs to its sheet and simply stays without
      // a context.
      if (!isPage) EndDialog(dialog, IDCANCEL);
      return FALSE;
    }
    // Stored before the controls are filled, because the lists send notifications to this
    // procedure while rows are added.
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(ctx));
    // Loaded only when the context has no list yet. Loading resets the list, so doing it on each
    // opening would drop definitions edited but not saved.
    if (!ctx->Overlays) LoadOverlayList(ctx);
    HWND owner = GetParent(dialog);
    if (HFONT font = owner ? reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0)) : nullptr)
      SetDialogFont(dialog, font);
    SetControlCaptions(dialog, kCaptions, ctx->StringModule);
    WCHAR title[128];
    if (LoadResourceString(ctx->StringModule, IDS_OVERLAY_TITLE, title, 128) > 0) SetWindowTextW(dialog, title);
    if (!HelpAvailable()) HideHelpButton(dialog);
    ctx->SavedOverlaySwitch = WORD(ctx->Private->Select832);
    // Columns are set up once here, before Refresh adds the first rows; later refreshes replace
    // rows only.
    for (int list : {IDC_OVERLAY_CHOSEN, IDC_OVERLAY_DEFINED}) SetUpOverlayColumns(GetDlgItem(dialog, list), ctx);
    Refresh(dialog, ctx, FALSE);
    return TRUE;
  }
  SheetContext* ctx = ContextOf(dialog);
  if (!ctx) {
    // Without a context OK and Cancel still close the dialog, and nothing else is handled.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  }
  switch (message) {
    case WM_COMMAND:
      return Command(dialog, ctx, LOWORD(wParam), HIWORD(wParam));
    case WM_NOTIFY:
      return lParam ? Notify(dialog, ctx, reinterpret_cast<const NMHDR*>(lParam)) : FALSE;
    case WM_CHILDACTIVATE:
      Refresh(dialog, ctx, FALSE);
      // Must come after Refresh, which enables buttons again according to the selection.
      if (!ctx->MayChange)
        for (int id : kLockedControls) Enable(dialog, id, FALSE);
      return FALSE;
    case WM_HELP:
      ShowHelp(dialog, ctx);
      return TRUE;
    case WM_DESTROY:
      // The context is only detached, not freed; messages that come later take the branch without
      // a context.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      return FALSE;
  }
  return FALSE;
}
