// The overlay definitions dialog (template 1400): the defined overlays (list 1411) and the
// fields of one of them (name 1421, form numbers 1423, print pages 1425, page range 1427). Its
// OK writes the list to ZRKV.INI; Cancel reads the file back, so that what the sheet shows stays
// what is stored.
#include <cstring>

#include "dialog_support.h"
#include "ini_grammar.h"
#include "overlay.h"
#include "overlay_views.h"
#include "resource_modules.h"
#include "spooler_info.h"
#include "ui_services.h"

namespace {

// Edits the sheet's overlay list through one set of fields, held by a modal dialog. Selecting a
// row copies its definition into the context's current definition and from there into the fields;
// Add and Change check the fields and copy them back into the list. The Change button doubles as
// the mark of unsaved edits: it is enabled by the user's typing and disabled once the fields are
// shown or stored. Add, Change and Delete alter only memory. OK then saves the list, while Cancel
// reloads it and restores the chosen slots.
constexpr CaptionEntry kCaptions[] = {{IDC_DEFINITION_ADD, 2913}, {IDC_DEFINITION_DELETE, 2914},
                                      {IDC_DEFINITION_CHANGE, 2915}, {1, 2210}, {2, 2211},
                                      {CAPTION_TABLE_END, 0}};

// Allocated in WM_INITDIALOG, reached through DWLP_USER and freed in WM_DESTROY. The context is
// borrowed.
struct DefinitionState {
  SheetContext* Context;
  // The dialog writes its own fields: their notices are not the user's edits.
  BOOL Filling;
  // The chosen overlays as they were, for Cancel: a deletion takes its overlay out of them.
  DWORD Slots[OVERLAY_SLOTS];
};

DefinitionState* StateOf(HWND dialog) {
  return reinterpret_cast<DefinitionState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

void Enable(HWND dialog, int control, BOOL enable) {
  if (HWND h = GetDlgItem(dialog, control)) EnableWindow(h, enable);
}

// A missing control counts as disabled. Finish asks this of the Change button to learn whether the
// fields hold edits that were not stored.
BOOL IsEnabled(HWND dialog, int control) {
  HWND h = GetDlgItem(dialog, control);
  return h && IsWindowEnabled(h);
}

int Ask(HWND dialog, const SheetContext* ctx, UINT text, UINT caption, UINT type) {
  WCHAR body[512], title[128];
  LoadResourceString(ctx->StringModule, text, body, 512);
  LoadResourceString(ctx->StringModule, caption, title, 128);
  return MessageBoxW(dialog, body, title, type);
}

// The row selected in the list and its ID; -1 and 0 without one.
int SelectedRow(HWND dialog, DWORD* id) {
  HWND list = GetDlgItem(dialog, IDC_DEFINITION_LIST);
  // The search starts before the first row, so it finds the first selected one.
  const int at = int(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
  *id = 0;
  if (at < 0) return -1;
  LVITEMW item = {};
  item.mask = LVIF_PARAM;
  item.iItem = at;
  // When the row cannot be read, the ID stays 0 although the row is still returned.
  if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) *id = DWORD(item.lParam);
  return at;
}

// The choice is the row's item data, not its position. No selection, or data outside 0..4, counts
// as choice 0.
int PagesChoice(HWND dialog) {
  const LRESULT at = SendDlgItemMessageW(dialog, IDC_DEFINITION_PAGES, CB_GETCURSEL, 0, 0);
  if (at < 0) return 0;
  const LRESULT choice = SendDlgItemMessageW(dialog, IDC_DEFINITION_PAGES, CB_GETITEMDATA, WPARAM(at), 0);
  return choice >= 0 && choice < OVERLAY_PAGE_CHOICES ? int(choice) : 0;
}

// Refills the whole combo each time. Selecting with CB_SETCURSEL sends no CBN_SELCHANGE, so the
// command handler does not run for it.
void SelectPages(HWND dialog, const SheetContext* ctx, int choice) {
  const int at = FillIndexedCombo(dialog, ctx, IDC_DEFINITION_PAGES, OVERLAY_PAGE_CHOICES, IDS_OVERLAY_PAGES_FIRST, choice);
  SendDlgItemMessageW(dialog, IDC_DEFINITION_PAGES, CB_SETCURSEL, WPARAM(at), 0);
}

void ShowFields(HWND dialog, DefinitionState* state, const OverlayDefinition& item) {
  // SetDlgItemTextW sends EN_CHANGE before it returns. Without Filling, showing a definition would
  // count as an edit, and the range's notice would change the pages choice.
  state->Filling = TRUE;
  SetDlgItemTextW(dialog, IDC_DEFINITION_NAME, item.Name);
  SetDlgItemTextW(dialog, IDC_DEFINITION_FORMS, item.FormIds);
  // A stored choice beyond the five entries is shown as choice 0.
  SelectPages(dialog, state->Context, int(item.PrintPages < OVERLAY_PAGE_CHOICES ? item.PrintPages : 0));
  SetDlgItemTextW(dialog, IDC_DEFINITION_RANGE, item.PageRange);
  state->Filling = FALSE;
  // The fields now match what they were loaded from, so there is nothing to store.
  Enable(dialog, IDC_DEFINITION_CHANGE, FALSE);
}

void UpdateDelete(HWND dialog) {
  DWORD id;
  Enable(dialog, IDC_DEFINITION_DELETE, SelectedRow(dialog, &id) >= 0);
}

// Refills the list and selects the overlay's row, scrolled into view.
void FillAndSelect(HWND dialog, DefinitionState* state, DWORD id) {
  HWND list = GetDlgItem(dialog, IDC_DEFINITION_LIST);
  // Filling also makes RowChosen ignore the selection made here, so the fields are not reloaded.
  // The caller shows them itself when they have to change.
  state->Filling = TRUE;
  FillOverlayList(list, state->Context->Overlays);
  const int at = id ? FindOverlayRow(list, id) : -1;
  if (at >= 0) {
    LVITEMW item = {};
    item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, WPARAM(at), reinterpret_cast<LPARAM>(&item));
    SendMessageW(list, LVM_ENSUREVISIBLE, WPARAM(at), FALSE);
  }
  state->Filling = FALSE;
  // Needed here because RowChosen, which otherwise updates the Delete button, was held off during
  // the fill.
  UpdateDelete(dialog);
}

// A field's check failed: its message, and the focus on it.
BOOL Refuse(HWND dialog, const SheetContext* ctx, int control, UINT caption, UINT text) {
  Ask(dialog, ctx, text, caption, MB_ICONWARNING);
  // Comes after the message box, which takes the focus while it is open.
  SetFocus(GetDlgItem(dialog, control));
  return FALSE;
}

// The fields, checked, into item (the normalised form numbers and range written back).
BOOL ReadFields(HWND dialog, const SheetContext* ctx, OverlayDefinition* item) {
  // Checks run from the top field down and stop at the first failure, so the user sees one message
  // at a time. The fields above it may already have been rewritten.
  GetDlgItemTextW(dialog, IDC_DEFINITION_NAME, item->Name, OVERLAY_NAME_CHARS);
  if (!item->Name[0]) return Refuse(dialog, ctx, IDC_DEFINITION_NAME, IDS_OVERLAY_NAME_CAPTION, IDS_OVERLAY_NAME_EMPTY);
  // The stored value separates its fields with '!', so a name containing one could not be read
  // back.
  for (LPCWSTR c = item->Name; *c; ++c)
    if (*c == TEXT('!')) return Refuse(dialog, ctx, IDC_DEFINITION_NAME, IDS_OVERLAY_NAME_CAPTION, IDS_OVERLAY_NAME_MARK);
  GetDlgItemTextW(dialog, IDC_DEFINITION_FORMS, item->FormIds, OVERLAY_FORM_CHARS);
  if (const UINT refused = NormalizeFormIds(item->FormIds, OVERLAY_FORM_CHARS))
    return Refuse(dialog, ctx, IDC_DEFINITION_FORMS, IDS_OVERLAY_FORMS_CAPTION, refused);
  // Shows the form numbers as they will be stored: \"5,7\" comes back as \"5,7,\". Filling is off,
  // so this EN_CHANGE enables the Change button, and StoreFields disables it again when it
  // succeeds.
  SetDlgItemTextW(dialog, IDC_DEFINITION_FORMS, item->FormIds);
  item->PrintPages = DWORD(PagesChoice(dialog));
  GetDlgItemTextW(dialog, IDC_DEFINITION_RANGE, item->PageRange, OVERLAY_RANGE_CHARS);
  // The range and the pages choice go together: typing a range selects choice 4, and any other
  // choice clears the range. What remains to refuse is a malformed range, one too long once
  // formatted, or choice 4 with no range.
  if (item->PageRange[0]) {
    const int result = FormatPageRange(item->PageRange, OVERLAY_RANGE_CHARS);
    if (result == PAGE_RANGE_BAD_TEXT)
      return Refuse(dialog, ctx, IDC_DEFINITION_RANGE, IDS_OVERLAY_RANGE_CAPTION, IDS_OVERLAY_RANGE_BAD);
    if (result != PAGE_RANGE_OK)
      return Refuse(dialog, ctx, IDC_DEFINITION_RANGE, IDS_OVERLAY_RANGE_CAPTION, IDS_OVERLAY_RANGE_LONG);
    SetDlgItemTextW(dialog, IDC_DEFINITION_RANGE, item->PageRange);
  } else if (item->PrintPages == OVERLAY_PAGES_RANGE) {
    return Refuse(dialog, ctx, IDC_DEFINITION_RANGE, IDS_OVERLAY_RANGE_CAPTION, IDS_OVERLAY_RANGE_EMPTY);
  }
  return TRUE;
}

// Copies field by field rather than the whole structure, because the target's Links tie it into
// the list and its Id must stay its own.
void CopyFields(OverlayDefinition* to, const OverlayDefinition& from) {
  std::memcpy(to->Name, from.Name, sizeof to->Name);
  std::memcpy(to->FormIds, from.FormIds, sizeof to->FormIds);
  to->PrintPages = from.PrintPages;
  std::memcpy(to->PageRange, from.PageRange, sizeof to->PageRange);
}

// Add (change FALSE) or change the selected overlay; TRUE when the list took the fields.
BOOL StoreFields(HWND dialog, DefinitionState* state, BOOL change) {
  SheetContext* ctx = state->Context;
  OverlayDefinition fields = {};
  // The fields are checked in a local copy first, so a refusal leaves the list untouched.
  if (!ReadFields(dialog, ctx, &fields)) return FALSE;
  DWORD id = 0;
  HGLOBAL element = nullptr;
  if (change) {
    // Without a selected row the ID stays 0. When no element is found for the ID, nothing is
    // stored.
    SelectedRow(dialog, &id);
    element = FindOverlay(ctx->Overlays, id);
    if (!element) return FALSE;
  } else {
    // Each overlay has its own bit, so a new one takes the lowest unused: with 1, 2 and 8 defined
    // it gets 4. A full list gives 0, which leads to the message below.
    id = ctx->Overlays->Count < OVERLAY_DEFINITIONS_MAX ? LowestFreeOverlayBit(ctx->Overlays) : 0;
    if (!id) {
      Ask(dialog, ctx, IDS_OVERLAY_LIST_FULL, IDS_OVERLAY_CAPTION, MB_ICONWARNING);
      return FALSE;
    }
    element = AddBlockListItem(ctx->Overlays);
    if (!element) return FALSE;
  }
  auto* item = static_cast<OverlayDefinition*>(GlobalLock(element));
  if (!item) return FALSE;
  item->Id = id;
  CopyFields(item, fields);
  // Tells SaveOverlayList that this definition was added or changed here, so it wins over the one
  // in the file.
  item->Edited = TRUE;
  *CurrentOverlayDefinition(ctx) = *item;
  GlobalUnlock(element);
  // The list is rebuilt from the elements, so the row shows the new text and a new overlay gets
  // its row. The fields already hold the stored values.
  FillAndSelect(dialog, state, id);
  // Has to come after ReadFields, whose rewritten texts enabled the button again.
  Enable(dialog, IDC_DEFINITION_CHANGE, FALSE);
  return TRUE;
}

void DeleteSelected(HWND dialog, DefinitionState* state) {
  SheetContext* ctx = state->Context;
  DWORD id = 0;
  if (SelectedRow(dialog, &id) < 0) return;
  // A chosen overlay is deleted only after the user agrees. It leaves the document's slots at
  // once, and Cancel brings it back from the saved Slots.
  if (IsOverlayChosen(ctx->Private, id)) {
    if (Ask(dialog, ctx, IDS_OVERLAY_DELETE_CHOSEN, IDS_OVERLAY_CAPTION, MB_YESNO | MB_ICONWARNING) != IDYES) return;
    RemoveChosenOverlay(ctx->Private, id);
  }
  if (HGLOBAL element = FindOverlay(ctx->Overlays, id)) DeleteBlockListItem(ctx->Overlays, element);
  // With the current definition zeroed, ShowFields empties the fields and no row is selected.
  ZeroMemory(CurrentOverlayDefinition(ctx), sizeof(OverlayDefinition));
  FillAndSelect(dialog, state, 0);
  ShowFields(dialog, state, *CurrentOverlayDefinition(ctx));
}

void ShowHelp(HWND window, const SheetContext* ctx) {
  WCHAR file[MAX_PATH] = {};
  GetDriverHelpFile(ctx->Printer, file, MAX_PATH);
  WinHelpW(window, file, HELP_CONTEXT, OVERLAY_DEFINITION_HELP_CONTEXT);
}

void Finish(HWND dialog, DefinitionState* state, int result) {
  SheetContext* ctx = state->Context;
  // An enabled Change button means edits not yet stored. Yes stores them first, No saves the list
  // without them, and Cancel does not ask.
  if (result == IDOK && IsEnabled(dialog, IDC_DEFINITION_CHANGE) &&
      Ask(dialog, ctx, IDS_OVERLAY_UNSAVED, IDS_OVERLAY_CAPTION, MB_YESNO) == IDYES) {
    DWORD id = 0;
    // Edits of a listed overlay change it; edits of empty fields are a new overlay.
    const BOOL change = SelectedRow(dialog, &id) >= 0 && FindOverlay(ctx->Overlays, id) != nullptr;
    // If the fields are refused, the dialog stays open with the message's field focused and
    // nothing is saved.
    if (!StoreFields(dialog, state, change)) return;
  }
  if (result == IDOK) {
    SaveOverlayList(ctx);
  } else {
    // Undoes every addition, change and deletion made in memory. The slots live in DriverPrivate,
    // not in the list, and are restored separately.
    LoadOverlayList(ctx);
    std::memcpy(ctx->Private->OverlayIds, state->Slots, sizeof state->Slots);
  }
  EndDialog(dialog, result);
}

// Ignores the notices the dialog causes itself while Filling is set.
void Edited(HWND dialog, DefinitionState* state) {
  if (!state->Filling) Enable(dialog, IDC_DEFINITION_CHANGE, TRUE);
}

BOOL Command(HWND dialog, DefinitionState* state, int id, UINT code) {
  switch (id) {
    case IDC_DEFINITION_NAME:
    case IDC_DEFINITION_FORMS:
      if (code == EN_CHANGE) Edited(dialog, state);
      return TRUE;
    case IDC_DEFINITION_RANGE:
      // Acts only on the user's typing. ShowFields sets the range and the choice itself, and both
      // must stay as stored.
      if (code != EN_CHANGE || state->Filling) return TRUE;
      Edited(dialog, state);
      state->Filling = TRUE;
      // Keeps the choice in step with the text: typing \"3\" under choice 1 selects choice 4, and
      // erasing it falls back to choice 0. With an empty range, a choice other than 4 is left
      // alone.
      if (GetWindowTextLengthW(GetDlgItem(dialog, IDC_DEFINITION_RANGE)) > 0)
        SelectPages(dialog, state->Context, OVERLAY_PAGES_RANGE);
      else if (PagesChoice(dialog) == OVERLAY_PAGES_RANGE)
        SelectPages(dialog, state->Context, 0);
      state->Filling = FALSE;
      return TRUE;
    case IDC_DEFINITION_PAGES:
      if (code != CBN_SELCHANGE || state->Filling) return TRUE;
      Edited(dialog, state);
      // Only choice 4 uses the range, so any other one clears it. Filling keeps the resulting
      // EN_CHANGE out of the range case above.
      if (PagesChoice(dialog) != OVERLAY_PAGES_RANGE) {
        state->Filling = TRUE;
        SetDlgItemTextW(dialog, IDC_DEFINITION_RANGE, TEXT(""));
        state->Filling = FALSE;
      }
      return TRUE;
    case IDC_DEFINITION_ADD:
      StoreFields(dialog, state, FALSE);
      return TRUE;
    case IDC_DEFINITION_CHANGE:
      StoreFields(dialog, state, TRUE);
      return TRUE;
    case IDC_DEFINITION_DELETE:
      DeleteSelected(dialog, state);
      return TRUE;
    case IDC_DIALOG_HELP:
      ShowHelp(dialog, state->Context);
      return TRUE;
    case IDOK:
    case IDCANCEL:
      Finish(dialog, state, id);
      return TRUE;
  }
  return FALSE;
}

// A click on a row loads that overlay into the fields.
void RowChosen(HWND dialog, DefinitionState* state, const NMLISTVIEW* change) {
  // A list view reports other changes too, such as text or image. Only a state change can mean a
  // new selection.
  if (state->Filling || !(change->uChanged & LVIF_STATE)) return;
  UpdateDelete(dialog);
  // Loads only when the selected bit goes from clear to set, so focus changes and deselection
  // leave the fields alone. The Delete button was updated before this test because deselection
  // affects it too.
  if (!(change->uNewState & LVIS_SELECTED) || (change->uOldState & LVIS_SELECTED)) return;
  SheetContext* ctx = state->Context;
  // Each row carries its overlay's ID in lParam, so the definition is looked up by ID and not by
  // row number.
  HGLOBAL element = FindOverlay(ctx->Overlays, DWORD(change->lParam));
  auto* item = element ? static_cast<const OverlayDefinition*>(GlobalLock(element)) : nullptr;
  if (!item) return;
  *CurrentOverlayDefinition(ctx) = *item;
  GlobalUnlock(element);
  ShowFields(dialog, state, *CurrentOverlayDefinition(ctx));
}

}  // namespace

INT_PTR CALLBACK OverlayDefinitionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    auto* state = ctx && ctx->Private && ctx->Overlays
                      ? static_cast<DefinitionState*>(LocalAlloc(LPTR, sizeof(DefinitionState)))
                      : nullptr;
    if (!state) {
      EndDialog(dialog, IDCANCEL);
      return FALSE;
    }
    state->Context = ctx;
    // Taken before the user can delete anything, since a deletion changes these slots directly.
    std::memcpy(state->Slots, ctx->Private->OverlayIds, sizeof state->Slots);
    // Stored before the controls are filled, because their notices reach this procedure during the
    // fill and need the state.
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    HWND owner = GetParent(dialog);
    if (HFONT font = owner ? reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0)) : nullptr)
      SetDialogFont(dialog, font);
    SetControlCaptions(dialog, kCaptions, ctx->StringModule);
    WCHAR title[128];
    if (LoadResourceString(ctx->StringModule, IDS_OVERLAY_DEFINITION_TITLE, title, 128) > 0) SetWindowTextW(dialog, title);
    // Each limit leaves room for the terminating null: 63 characters for a buffer of 64. A field
    // therefore always fits the buffer that ReadFields reads it into.
    SendDlgItemMessageW(dialog, IDC_DEFINITION_NAME, EM_LIMITTEXT, OVERLAY_NAME_CHARS - 1, 0);
    SendDlgItemMessageW(dialog, IDC_DEFINITION_FORMS, EM_LIMITTEXT, OVERLAY_FORM_CHARS - 1, 0);
    SendDlgItemMessageW(dialog, IDC_DEFINITION_RANGE, EM_LIMITTEXT, OVERLAY_RANGE_CHARS - 1, 0);
    SetUpOverlayColumns(GetDlgItem(dialog, IDC_DEFINITION_LIST), ctx);
    OverlayDefinition* current = CurrentOverlayDefinition(ctx);
    // The current definition shows only while it is still defined.
    if (current->Id && !FindOverlay(ctx->Overlays, current->Id)) ZeroMemory(current, sizeof *current);
    // The list comes first and the fields second. ShowFields also leaves the Change button
    // disabled, so the dialog opens without unsaved edits.
    FillAndSelect(dialog, state, current->Id);
    ShowFields(dialog, state, *current);
    return TRUE;
  }
  DefinitionState* state = StateOf(dialog);
  if (!state) return FALSE;
  switch (message) {
    case WM_COMMAND:
      return Command(dialog, state, LOWORD(wParam), HIWORD(wParam));
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && header->idFrom == IDC_DEFINITION_LIST && header->code == LVN_ITEMCHANGED)
        RowChosen(dialog, state, reinterpret_cast<const NMLISTVIEW*>(header));
      return FALSE;
    }
    case WM_HELP:
      ShowHelp(dialog, state->Context);
      return TRUE;
    case WM_DESTROY:
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      LocalFree(state);
      return FALSE;
  }
  return FALSE;
}
