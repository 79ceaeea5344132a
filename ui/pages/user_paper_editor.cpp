// The user-defined paper editor: a list of the papers that fit the model, with fields to add,
// change and delete them. Its changes go into the working lists; the paper options dialog saves
// them when the editor ends with OK.
#include <windows.h>
#include <imm.h>

#include <vector>

#include "default_devmode.h"
#include "dialog_support.h"
#include "ini_grammar.h"
#include "ui_services.h"
#include "user_paper_table.h"
#include "user_papers.h"

namespace {

// The editor's state: the row in the fields, the copy it had when shown (to see what an update
// changes), the number of listed papers and the fields changed since.
struct EditorState {
  // Null until InitEditor has run once; the dialog procedure drops WM_COMMAND messages while it is
  // null.
  SheetContext* Ctx;
  UserPaperRow Current;
  // SameRow compares a validated row with this copy to decide whether an update has to go into the
  // pending list.
  UserPaperRow Saved;
  // Kept in step with the list box by InitEditor, OnAdd and OnDelete. It gates the Update button
  // and stops adding at USER_PAPER_LISTED_MAX.
  int Count;
  int Changed;  // UDEF_CHECK_NAME | UDEF_CHECK_WIDTH | UDEF_CHECK_LENGTH
  bool Filling;  // the editor writes its own fields: their change notices are not the user's
};
// One instance serves every opening of the dialog, so two editors must not be open at once;
// InitEditor zeroes it each time.
EditorState g_editor;

// Pairs of control and string ID. SetControlCaptions gets no count, so the CAPTION_TABLE_END entry
// has to stay last.
const CaptionEntry kEditorCaptions[] = {
    {IDC_UDEF_ADD, 2913},        {IDC_UDEF_NAME_LABEL, 2916}, {IDC_UDEF_DELETE, 2914},  {IDC_UDEF_UPDATE, 2915},
    {IDC_UDEF_WIDTH_LABEL, 2900}, {IDC_UDEF_LENGTH_LABEL, 2901}, {IDC_UDEF_MM, 2902}, {IDC_UDEF_INCH, 2903},
    {IDC_UDEF_UNIT_GROUP, 2904}, {IDC_UDEF_SIZE_GROUP, 2909}, {IDC_UDEF_PAPER, 2910}, {IDC_UDEF_ENVELOPE, 2911},
    {IDC_UDEF_KIND_GROUP, 2912}, {IDOK, 2210},                 {IDCANCEL, 2211},        {CAPTION_TABLE_END, 0}};

void Enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }

// Shows a size held in 0.1 mm, in millimetres with one decimal or in inches with two; a negative
// size shows as zero.
void SetSize(HWND dialog, int id, SHORT tenths, int unit) {
  const DWORD v = tenths < 0 ? 0 : DWORD(tenths);
  WCHAR text[16] = {};
  // Adding 127, half of 254, rounds to the nearest hundredth of an inch: 2100 (210.0 mm) gives
  // 210127 / 254 = 827, shown as 8.27.
  FormatDecimal(text, 16, unit ? (v * 100 + 127) / 254 : v, unit ? 2 : 1);
  SetDlgItemTextW(dialog, id, text);
}

void ShowLimitsAndRadios(HWND dialog, const UserPaperRow& row) {
  ShowUserPaperLimits(dialog, IDC_UDEF_LIMITS, row.Unit ? TRUE : FALSE, g_editor.Ctx);
  CheckRadioButton(dialog, IDC_UDEF_MM, IDC_UDEF_INCH, row.Unit ? IDC_UDEF_INCH : IDC_UDEF_MM);
  CheckRadioButton(dialog, IDC_UDEF_PAPER, IDC_UDEF_ENVELOPE, row.Kind ? IDC_UDEF_ENVELOPE : IDC_UDEF_PAPER);
}

void ClearModified(HWND dialog) {
  for (int id : {IDC_UDEF_NAME, IDC_UDEF_WIDTH, IDC_UDEF_LENGTH}) SendDlgItemMessageW(dialog, id, EM_SETMODIFY, FALSE, 0);
}

// Puts a row into the fields and makes it the new base for change tracking, so whatever was typed
// but not stored is lost.
void ShowRow(HWND dialog, const UserPaperRow& row) {
  // SetDlgItemTextW makes an edit control send EN_CHANGE before it returns. Without the flag
  // OnCommand would take these writes for typing, enable buttons and set Changed bits.
  g_editor.Filling = true;
  WCHAR name[USER_PAPER_NAME_CHARS];
  // The bounded copy always ends in a null, even if the stored name fills its whole array.
  lstrcpynW(name, row.Name, USER_PAPER_NAME_CHARS);
  SetDlgItemTextW(dialog, IDC_UDEF_NAME, name);
  SetSize(dialog, IDC_UDEF_WIDTH, row.Width, row.Unit);
  SetSize(dialog, IDC_UDEF_LENGTH, row.Length, row.Unit);
  ShowLimitsAndRadios(dialog, row);
  ClearModified(dialog);
  g_editor.Filling = false;
  g_editor.Current = g_editor.Saved = row;
  g_editor.Changed = 0;
}

// Empties the fields and the row behind them. PaperId becomes 0, which OnUpdate reads as no paper
// to change.
void ClearFields(HWND dialog) {
  g_editor.Filling = true;
  for (int id : {IDC_UDEF_NAME, IDC_UDEF_WIDTH, IDC_UDEF_LENGTH}) SetDlgItemTextW(dialog, id, TEXT(""));
  ClearModified(dialog);
  g_editor.Filling = false;
  // The unit outlives the reset because the unit radios are not touched here and must go on
  // matching Current.Unit.
  const SHORT unit = g_editor.Current.Unit;
  ZeroMemory(&g_editor.Current, sizeof g_editor.Current);
  g_editor.Current.Unit = unit;
  g_editor.Saved = g_editor.Current;
  g_editor.Changed = 0;
}

// The row of a listed ID: the editor's own copy when it changed the paper, else the table's.
bool LoadRow(SHORT id, UserPaperRow* row) {
  // The pending list is asked first, so a paper changed in this session shows its new values and
  // not those still in the table.
  if (FindPendingUserPaper(row, id) == 0) return true;
  ZeroMemory(row, sizeof *row);
  // The ID is compared as well, so a query that succeeds but leaves another row or the zeroed one
  // counts as not found.
  return QueryUserPapers(&g_editor.Ctx->Info, UPQ_ROWS | UPQ_NO_FILTER, row, sizeof *row, id) != -1 && row->PaperId == id;
}

int Selection(HWND dialog) { return int(SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_GETCURSEL, 0, 0)); }
SHORT ItemId(HWND dialog, int index) {
  return SHORT(SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_GETITEMDATA, WPARAM(index), 0));
}

// Selects a line and loads its paper. Add and Update stay off until the user edits something;
// Delete needs only a selection.
void SelectLine(HWND dialog, int index) {
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_SETCURSEL, WPARAM(index), 0);
  UserPaperRow row;
  if (LoadRow(ItemId(dialog, index), &row)) ShowRow(dialog, row);
  Enable(dialog, IDC_UDEF_ADD, false);
  Enable(dialog, IDC_UDEF_UPDATE, false);
  Enable(dialog, IDC_UDEF_DELETE, true);
}

// Returns the index the list box gave the line, or a negative value if it could not be added. The
// paper ID travels as item data, which is how ItemId finds the paper again.
int AddLine(HWND dialog, const UserPaperRow& row) {
  WCHAR line[USER_PAPER_LINE_CHARS + 64];
  FormatUserPaperLine(&row, line);
  const int index = int(SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line)));
  if (index >= 0) SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_SETITEMDATA, WPARAM(index), LPARAM(row.PaperId));
  return index;
}

void InitEditor(HWND dialog, SheetContext* ctx) {
  // Working lists left from an earlier opening are dropped first, so changes that were cancelled
  // then do not show up now.
  FreeUserPaperWork();
  ZeroMemory(&g_editor, sizeof g_editor);
  g_editor.Ctx = ctx;
  SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ctx));
  // Another process may have saved papers since this one read the file.
  RefreshUserPaperTable();

  WCHAR title[128] = {};
  if (LoadResourceString(ctx->StringModule, IDS_UDEF_TITLE, title, 128)) SetWindowTextW(dialog, title);
  if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
  SetControlCaptions(dialog, kEditorCaptions, ctx->StringModule);

  bool envelopes = false;
  // The paper or envelope choice is shown only if the model's own paper list has
  // PAPER_ID_CUSTOM_264; otherwise its group box and both radios are hidden.
  for (int i = 0; i < ctx->Info.Paper.Count && !envelopes; ++i)
    envelopes = GetPaperIdByRow(&ctx->Info, i) == PAPER_ID_CUSTOM_264;
  for (int id : {IDC_UDEF_KIND_GROUP, IDC_UDEF_PAPER, IDC_UDEF_ENVELOPE})
    if (!envelopes) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);

  // Every row is walked, so that no fitting paper is missed; at most 32 are listed, and the
  // save carries the others along like the papers that do not fit.
  const UserSizeLimits limits = GetUserSizeLimits(&ctx->Info);
  for (const UserPaperRow& row : SnapshotUserPapers()) {
    if (g_editor.Count >= USER_PAPER_LISTED_MAX) break;
    // Rows below the first user ID and sizes outside the model's limits are left out of the list.
    if (row.PaperId < PAPER_ID_FIRST_USER || !SizeWithinLimits(limits, row.Width, row.Length)) continue;
    if (AddLine(dialog, row) >= 0) ++g_editor.Count;
  }

  SendDlgItemMessageW(dialog, IDC_UDEF_NAME, EM_LIMITTEXT, USER_PAPER_NAME_EDIT_CHARS, 0);
  SendDlgItemMessageW(dialog, IDC_UDEF_WIDTH, EM_LIMITTEXT, USER_PAPER_SIZE_CHARS, 0);
  SendDlgItemMessageW(dialog, IDC_UDEF_LENGTH, EM_LIMITTEXT, USER_PAPER_SIZE_CHARS, 0);
  // Without an input context the size fields take no IME composition, so digits arrive as plain
  // characters.
  ImmAssociateContext(GetDlgItem(dialog, IDC_UDEF_WIDTH), nullptr);
  ImmAssociateContext(GetDlgItem(dialog, IDC_UDEF_LENGTH), nullptr);
  if (g_editor.Count > 0) {
    SelectLine(dialog, 0);
  } else {
    // With nothing listed the state is still zeroed from above, so the editor starts in
    // millimetres with the paper kind selected.
    ClearFields(dialog);
    ShowLimitsAndRadios(dialog, g_editor.Current);
    Enable(dialog, IDC_UDEF_DELETE, false);
  }
  Enable(dialog, IDC_UDEF_ADD, false);
  Enable(dialog, IDC_UDEF_UPDATE, false);
  SetFocus(GetDlgItem(dialog, IDC_UDEF_NAME));
}

// The row the fields describe, before validation reads the sizes into it.
UserPaperRow RowFromFields(HWND dialog, int nameChars) {
  // Starting from Current keeps the paper ID and the unit. The sizes copied here may be out of
  // date until ValidateUserPaper has run.
  UserPaperRow row = g_editor.Current;
  WCHAR name[USER_PAPER_NAME_CHARS] = {};
  // nameChars must stay below USER_PAPER_NAME_CHARS, as one more character is needed for the null.
  GetDlgItemTextW(dialog, IDC_UDEF_NAME, name, nameChars + 1);
  // Clearing the whole array first leaves no remains of a longer old name behind the new one.
  ZeroMemory(row.Name, sizeof row.Name);
  lstrcpynW(row.Name, name, USER_PAPER_NAME_CHARS);
  row.Kind = IsDlgButtonChecked(dialog, IDC_UDEF_ENVELOPE) == BST_CHECKED ? 1 : 0;
  return row;
}

void FocusRefused(HWND dialog, int result) {
  // A result other than a bad name or a bad length puts the focus on the width.
  const int id = result == UDEF_BAD_NAME ? IDC_UDEF_NAME : result == UDEF_BAD_LENGTH ? IDC_UDEF_LENGTH : IDC_UDEF_WIDTH;
  SetFocus(GetDlgItem(dialog, id));
}

void AfterStore(HWND dialog, const UserPaperRow& row) {
  g_editor.Current = g_editor.Saved = row;
  g_editor.Changed = 0;
  ClearModified(dialog);
  Enable(dialog, IDC_UDEF_ADD, false);
  Enable(dialog, IDC_UDEF_UPDATE, false);
  Enable(dialog, IDC_UDEF_DELETE, true);
  // The button just clicked is now disabled, and a disabled control that keeps the focus would
  // leave the keyboard without effect.
  SetFocus(GetDlgItem(dialog, IDOK));
}

void OnAdd(HWND dialog) {
  const SheetContext* ctx = g_editor.Ctx;
  if (g_editor.Count >= USER_PAPER_LISTED_MAX) {
    WCHAR text[256] = {};
    LoadResourceString(ctx->StringModule, IDS_UDEF_FULL, text, 256);
    MessageBoxW(dialog, text, nullptr, MB_OK | MB_ICONWARNING);
    return;
  }
  UserPaperRow row = RowFromFields(dialog, USER_PAPER_NAME_TAKEN_CHARS);
  // The copied row may carry the selected paper's ID; zero marks it as new, and the pending list
  // hands out the real one.
  row.PaperId = 0;
  // -1 has every bit set, so all fields count as changed, unlike an update, which passes only the
  // recorded ones.
  const int result = ValidateUserPaper(dialog, &row, -1, ctx);
  if (result != UDEF_VALID) {
    FocusRefused(dialog, result);
    return;
  }
  const LONG id = EditPendingUserPapers(PENDING_ADD_NEW, &row);
  if (id == 0) return;
  row.PaperId = SHORT(id);
  const int index = AddLine(dialog, row);
  if (index < 0) {
    // The paper is taken out of the pending list again, so that no paper exists there without a
    // line in the list box.
    EditPendingUserPapers(PENDING_FREE, &row);
    return;
  }
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_SETCURSEL, WPARAM(index), 0);
  ++g_editor.Count;
  AfterStore(dialog, row);
}

// Leaves out PaperId, as both rows describe the same paper and only its editable values matter.
bool SameRow(const UserPaperRow& a, const UserPaperRow& b) {
  return lstrcmpW(a.Name, b.Name) == 0 && a.Width == b.Width && a.Length == b.Length && a.Kind == b.Kind &&
         a.Unit == b.Unit;
}

void OnUpdate(HWND dialog) {
  const int index = Selection(dialog);
  // PaperId is 0 after ClearFields, when the fields belong to no stored paper.
  if (index < 0 || g_editor.Current.PaperId == 0) return;
  UserPaperRow row = RowFromFields(dialog, USER_PAPER_NAME_EDIT_CHARS);
  const int result = ValidateUserPaper(dialog, &row, g_editor.Changed, g_editor.Ctx);
  if (result != UDEF_VALID) {
    FocusRefused(dialog, result);
    return;
  }
  // An unchanged row skips the pending list but still goes on, so the line is rebuilt and the
  // buttons are reset. If storing fails, the list and the fields stay as they are.
  if (!SameRow(row, g_editor.Saved) && EditPendingUserPapers(PENDING_STORE, &row) == 0) return;
  WCHAR line[USER_PAPER_LINE_CHARS + 64];
  FormatUserPaperLine(&row, line);
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_DELETESTRING, WPARAM(index), 0);
  // LB_INSERTSTRING does not sort, so the line keeps its place even under a new name. Deleting the
  // old line also dropped its item data and the selection, hence the two calls that follow.
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(line));
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_SETITEMDATA, WPARAM(index), LPARAM(row.PaperId));
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_SETCURSEL, WPARAM(index), 0);
  AfterStore(dialog, row);
}

void OnDelete(HWND dialog) {
  const SheetContext* ctx = g_editor.Ctx;
  const int index = Selection(dialog);
  if (index < 0) return;
  WCHAR question[256] = {}, caption[128] = {};
  if (LoadResourceString(ctx->StringModule, IDS_UDEF_DELETE_QUESTION, question, 256)) {
    LoadResourceString(ctx->StringModule, IDS_UDEF_DELETE_CAPTION, caption, 128);
    if (MessageBoxW(dialog, question, caption, MB_ICONWARNING | MB_YESNO) != IDYES) return;
  }
  UserPaperRow row = {};
  row.PaperId = ItemId(dialog, index);
  // A table paper goes to the deleted list; a changed or new one also leaves the pending list,
  // so that its name is free again.
  if (row.PaperId > 0 && !AddDeletedUserPaper(row.PaperId)) return;
  EditPendingUserPapers(PENDING_FREE, &row);
  SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_DELETESTRING, WPARAM(index), 0);
  --g_editor.Count;
  const int left = int(SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_GETCOUNT, 0, 0));
  if (left <= 0) {
    ClearFields(dialog);
    Enable(dialog, IDC_UDEF_UPDATE, false);
    Enable(dialog, IDC_UDEF_DELETE, false);
  } else {
    // The line that moved up is selected, or the new last one: deleting index 2 of three lines
    // leaves two and selects index 1.
    SelectLine(dialog, index < left ? index : left - 1);
  }
  Enable(dialog, IDC_UDEF_ADD, false);
}

// The sizes in the edits from one unit into the other.
void OnUnit(HWND dialog, SHORT unit) {
  // Clicking the unit already in use must not convert, or the numbers would be scaled a second
  // time.
  if (g_editor.Current.Unit == unit) return;
  const UserSizeLimits limits = GetUserSizeLimits(&g_editor.Ctx->Info);
  const struct {
    int Id;
    SHORT Min, Max;
  } edits[] = {{IDC_UDEF_WIDTH, limits.MinWidth, limits.MaxWidth}, {IDC_UDEF_LENGTH, limits.MinLength, limits.MaxLength}};
  g_editor.Filling = true;
  for (const auto& e : edits) {
    WCHAR text[USER_PAPER_SIZE_CHARS + 1] = {};
    // The text in the field is converted, not the stored row, so sizes typed but not yet stored
    // carry over.
    GetDlgItemTextW(dialog, e.Id, text, USER_PAPER_SIZE_CHARS + 1);
    LONG value = 0;
    if (unit == 0) {
      value = ReadUserPaperSize(text, TRUE, e.Min, e.Max);
    } else {
      if (ParseFixedPoint(text, 1, &value) != 0) value = 0;
      // Tenths of a millimetre to hundredths of an inch, rounded to nearest: 2970 gives 2971270 /
      // 2540 = 1169, shown as 11.69. Text that cannot be parsed counts as 0.
      value = (value * 1000 + 1270) / 2540;
    }
    WCHAR shown[16] = {};
    FormatDecimal(shown, 16, DWORD(value), unit ? 2 : 1);
    SetDlgItemTextW(dialog, e.Id, shown);
  }
  g_editor.Filling = false;
  g_editor.Current.Unit = unit;
  // The Filling flag kept the edit notices from setting these bits, and the rewritten sizes are
  // rounded, so both are marked by hand.
  g_editor.Changed |= UDEF_CHECK_WIDTH | UDEF_CHECK_LENGTH;
  ShowUserPaperLimits(dialog, IDC_UDEF_LIMITS, unit ? TRUE : FALSE, g_editor.Ctx);
  CheckRadioButton(dialog, IDC_UDEF_MM, IDC_UDEF_INCH, unit ? IDC_UDEF_INCH : IDC_UDEF_MM);
  if (g_editor.Count > 0) Enable(dialog, IDC_UDEF_UPDATE, true);
}

// Hands the IDs over in list order. An emptied list gives a count of 0, which is a valid result
// and differs from the -1 that means none.
void OnOk(HWND dialog) {
  const int count = int(SendDlgItemMessageW(dialog, IDC_UDEF_LIST, LB_GETCOUNT, 0, 0));
  std::vector<SHORT> ids;
  bool built = true;
  try {
    for (int i = 0; i < count; ++i) ids.push_back(ItemId(dialog, i));
  } catch (const std::bad_alloc&) {
    built = false;
  }
  // Without a result nothing is saved.
  if (!built || !SetUserPaperResult(ids.data(), LONG(ids.size()))) SetUserPaperResult(nullptr, -1);
  EndDialog(dialog, IDOK);
}

void OnCommand(HWND dialog, WORD id, WORD code) {
  switch (id) {
    case IDC_UDEF_LIST:
      if (code == LBN_SELCHANGE && Selection(dialog) >= 0) SelectLine(dialog, Selection(dialog));
      break;
    case IDC_UDEF_NAME:
      if (code == EN_CHANGE && !g_editor.Filling) {
        const bool named = GetWindowTextLengthW(GetDlgItem(dialog, IDC_UDEF_NAME)) > 0;
        // Only a change of the name enables Add; a new size alone offers just Update.
        Enable(dialog, IDC_UDEF_ADD, named);
        Enable(dialog, IDC_UDEF_UPDATE, named && g_editor.Count > 0);
        g_editor.Changed |= UDEF_CHECK_NAME;
      }
      break;
    case IDC_UDEF_WIDTH:
    case IDC_UDEF_LENGTH:
      if (code == EN_CHANGE && !g_editor.Filling) {
        if (g_editor.Count > 0) Enable(dialog, IDC_UDEF_UPDATE, true);
        g_editor.Changed |= id == IDC_UDEF_WIDTH ? UDEF_CHECK_WIDTH : UDEF_CHECK_LENGTH;
      }
      break;
    case IDC_UDEF_MM:
    case IDC_UDEF_INCH:
      if (code == BN_CLICKED) OnUnit(dialog, id == IDC_UDEF_INCH ? 1 : 0);
      break;
    case IDC_UDEF_PAPER:
    case IDC_UDEF_ENVELOPE:
      if (code == BN_CLICKED) {
        // The kind has no Changed bit. RowFromFields reads it from the radios, and SameRow notices
        // the difference.
        g_editor.Current.Kind = id == IDC_UDEF_ENVELOPE ? 1 : 0;
        CheckRadioButton(dialog, IDC_UDEF_PAPER, IDC_UDEF_ENVELOPE, id);
        if (g_editor.Count > 0) Enable(dialog, IDC_UDEF_UPDATE, true);
      }
      break;
    case IDC_UDEF_ADD:
      OnAdd(dialog);
      break;
    case IDC_UDEF_UPDATE:
      OnUpdate(dialog);
      break;
    case IDC_UDEF_DELETE:
      OnDelete(dialog);
      break;
    case IDOK:
      OnOk(dialog);
      break;
    case IDCANCEL:
      // The working lists are not freed here; the next InitEditor does that.
      EndDialog(dialog, IDCANCEL);
      break;
    default:
      break;
  }
}

}  // namespace

// The caller passes the SheetContext in lParam; without one the dialog ends at once with IDCANCEL.
// IDOK is returned even if no result could be built, so the caller has to look at the result too.
ZRKV_EXPORT INT_PTR CALLBACK DialogDm_UdefPaper(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* ctx = reinterpret_cast<SheetContext*>(lParam);
      if (!ctx) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      InitEditor(dialog, ctx);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (!g_editor.Ctx) return FALSE;
      OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}
