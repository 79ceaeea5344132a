// The watermark list dialog (template 901) and the watermark editor (template 1000). Both show
// the sheet's working record in the same editor controls and preview; the list dialog chooses
// the document's watermark and writes the list to ZRKV.INI on OK, the editor changes one record.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <imm.h>
#include <prsht.h>

#include <utility>

#include "common_tables.h"
#include "dialog_support.h"
#include "group_defaults.h"
#include "job_page.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "spooler_info.h"
#include "watermark_list.h"

namespace {

// Help topics that the two dialogs' help buttons open through HELP_CONTEXT.
#define WMK_HELP_LIST 5170
#define WMK_HELP_EDITOR 5207
// Room for any string loaded from the string module and for the preview's label; JobInfoLabel
// stops joining before it would overflow this.
#define WMK_TEXT_CHARS 512
// Room for the text of one number edit, terminator included; SetUpNumberControls limits typing to
// 4 or 5 characters, well below it.
#define WMK_EDIT_CHARS 16

// Control and string ID pairs, closed by CAPTION_TABLE_END. Init hands the same table to
// SetControlCaptions for both templates, so a new control of either dialog gets its caption here.
constexpr CaptionEntry kCaptions[] = {
    {1010, 2700},  {914, 2718},   {2716, 2704},  {1012, 2707},  {1015, 2708},  {1019, 2709},  {1018, 2705},
    {1030, 2711},  {1032, 2710},  {1033, 2714},  {1036, 2715},  {2719, 2712},  {913, 2701},   {2715, 2702},
    {915, 2719},   {910, 10406},  {916, 2716},   {140, 9601},   {142, 9602},   {143, 9603},   {21, 2208},
    {20, 2207},    {50, 2209},    {2728, 10400}, {1020, 10401}, {1021, 10402}, {1022, 10403}, {1023, 10404},
    {1024, 10405}, {1040, 11600}, {1041, 11601}, {1042, 11602}, {1043, 11603}, {1044, 11604}, {1, 2210},
    {2, 2211},     {CAPTION_TABLE_END, 0}};

// Control and help context pairs, ended by two zeros.
constexpr DWORD kListHelpIds[] = {910, 5180, 1010, 5180, 911, 5180, 912, 5181, 913, 5182, 914, 5183,
                                  915, 5184, 916, 5185, 20,  5027, 50,  5047, 0,   0};
// Passed whole to WinHelpW by Procedure for F1 and for the context menu. Several controls share
// one topic: an edit, its trackbar and its up-down point to the same text.
constexpr DWORD kEditorHelpIds[] = {2716, 5200, 1011, 5200, 1012, 5201, 1013, 5201, 1014, 5201, 1015, 5202,
                                    1016, 5202, 1017, 5202, 1018, 5203, 1019, 5204, 912,  5181, 1020, 5205,
                                    1021, 5205, 1022, 5205, 1023, 5205, 1024, 5205, 1030, 5206, 1031, 5206,
                                    1032, 5206, 1033, 5206, 1034, 5206, 1035, 5206, 1036, 5206, 1037, 5206,
                                    1038, 5206, 1040, 5208, 1041, 5208, 1042, 5208, 1043, 5208, 1044, 5208,
                                    50,   5047, 0,    0};

// The controls a user without the right to change the printer's settings may not use.
constexpr int kLockedControls[] = {911,  913,  914,  915,  916,  2715, 2719, 2721, 2722, 1011, 1012, 1013,
                                   1014, 1015, 1016, 1017, 1018, 1019, 1033, 1034, 1036, 1037, 20,   21,
                                   141,  142,  143};

// The four numbers of a record: an edit, a trackbar and an up-down kept in step.
enum NumberKind { kSize, kAngle, kHorizontal, kVertical };
// Control IDs and limits of one number. ApplyNumber clamps to Minimum and Maximum before anything
// is stored; Default goes to ValidateNumberEdit.
struct NumberGroup {
  int Edit, Bar, Spin;
  LONG Minimum, Maximum, Default;
};
// Indexed by NumberKind, so the rows must stay in the order size, angle, horizontal, vertical. The
// defaults 72, 45, 0 and 0 are repeated in SetUpEditor and have to be changed in both places.
constexpr NumberGroup kNumbers[] = {
    {IDC_WMK_SIZE, IDC_WMK_SIZE_BAR, IDC_WMK_SIZE_SPIN, WATERMARK_SIZE_MIN, WATERMARK_SIZE_MAX, 72},
    {IDC_WMK_ANGLE, IDC_WMK_ANGLE_BAR, IDC_WMK_ANGLE_SPIN, -WATERMARK_ANGLE_LIMIT, WATERMARK_ANGLE_LIMIT, 45},
    {IDC_WMK_X, IDC_WMK_X_BAR, IDC_WMK_X_SPIN, -WATERMARK_OFFSET_LIMIT, WATERMARK_OFFSET_LIMIT, 0},
    {IDC_WMK_Y, IDC_WMK_Y_BAR, IDC_WMK_Y_SPIN, -WATERMARK_OFFSET_LIMIT, WATERMARK_OFFSET_LIMIT, 0}};

// Greyed and enabled together by ShowOffsetRules, which adds the two offset bars by name.
constexpr int kOffsetControls[] = {1033, 1034, 1035, 1036, 1037, 1038};

// One per open dialog: Init allocates it zeroed and puts it in DWLP_USER, WM_DESTROY frees it.
// When the editor runs over the list dialog each has its own state, but both share the
// SheetContext and therefore the same working record.
struct WatermarkDialogState {
  // Borrowed from the caller through WM_INITDIALOG's lParam; the dialog does not free it.
  SheetContext* Context;
  BOOL Editor;      // template 1000
  BOOL Modified;    // a value was changed since the start, the last selection or the last delete
  // Set around SetDlgItemInt and SetDlgItemTextW because these raise EN_CHANGE before they return.
  // Without the flag NumberTyped and TextTyped would take the dialog's own writing for typing,
  // store it again and mark the record as modified.
  BOOL Refreshing;  // the dialog writes its own controls: their notices are not the user's
  DriverDevmode Saved;  // the whole devmode at the start, for Cancel
  // Comparison texts lent to ValidateTextEdit and ValidateNumberEdit between notices. SetUpEditor
  // reloads TextSaved with each record it shows; NumberSaved starts empty from the zeroed
  // allocation.
  WCHAR TextSaved[WATERMARK_TEXT_CHARS];
  WCHAR NumberSaved[4][WMK_EDIT_CHARS];
};

// Null until Init has stored the state and again once WM_DESTROY has cleared it; Procedure tests
// for that before it handles a message.
WatermarkDialogState* StateOf(HWND dialog) {
  return reinterpret_cast<WatermarkDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// The watermark list is not asked for here, since Init loads it when it is still missing.
bool Usable(const SheetContext* ctx) { return ctx && ctx->Current && ctx->Private; }

// A control the template does not have is skipped, which lets both dialogs run the same code over
// different sets of controls.
void Enable(HWND dialog, int control, BOOL enable) {
  if (HWND h = GetDlgItem(dialog, control)) EnableWindow(h, enable);
}

void Show(HWND dialog, int control, BOOL show) {
  if (HWND h = GetDlgItem(dialog, control)) ShowWindow(h, show ? SW_SHOW : SW_HIDE);
}

// The text ends up empty, not undefined, when the string is missing; callers rely on this, for
// example to keep the template's title or to leave out the delete question. The buffer must hold
// at least one character.
void LoadText(const SheetContext* ctx, UINT id, LPWSTR text, int chars) {
  text[0] = 0;
  if (LoadStringW(ctx->StringModule, id, text, chars) <= 0) text[0] = 0;
}

// Expects low <= high; both ends are allowed values.
LONG Clamp(LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; }

// The name buffer starts zeroed, so WinHelpW gets a terminated string even when no file name is
// written into it.
void ShowHelp(HWND window, const SheetContext* ctx, UINT command, ULONG_PTR data) {
  WCHAR file[MAX_PATH] = {};
  GetDriverHelpFile(ctx->Printer, file, MAX_PATH);
  WinHelpW(window, file, command, data);
}

// ---------------------------------------------------------------------------------------------
// The list's entries

// A copy of entry index (in list order); false past the end.
bool EntryAt(SheetContext* ctx, LONG index, WatermarkRecord* out, HGLOBAL* element = nullptr) {
  // The list can only be walked from its start, so a lookup costs index + 1 steps. Index 2, for
  // example, passes two items and stops at the third.
  BlockList* list = ctx->Watermarks;
  if (!list || index < 0 || !BeginBlockListWalk(list)) return false;
  LONG at = 0;
  while (auto* item = static_cast<const WatermarkRecord*>(NextBlockListItem(list))) {
    if (at++ != index) continue;
    *out = *item;
    // The handle is read while the walk still stands on the item, before EndBlockListWalk gives
    // the walk up. DeleteWatermark needs it to remove exactly this element.
    if (element) *element = list->Walks->Element;
    // Leaving in the middle of a walk has to close it explicitly.
    EndBlockListWalk(list);
    return true;
  }
  return false;
}

// All three must hold: second place in the list, the built-in flag in the record, and a model and
// context for which job information is offered. A job-information record at another index can be
// deleted like any other.
bool IsBuiltInJobInfo(SheetContext* ctx, LONG index, const WatermarkRecord& r) {
  return index == 1 && (r.JobInfo & WATERMARK_JOB_BUILT_IN) && JobInfoWatermarkOffered(ctx);
}

// A plain assignment would also copy the source's list links and tie the target to neighbours that
// are not its own. The target's links are saved first and put back afterwards.
void CopyRecord(WatermarkRecord* to, const WatermarkRecord& from) {
  const BlockListLinks links = to->Links;
  *to = from;
  to->Links = links;
}

// ---------------------------------------------------------------------------------------------
// The preview

SHORT Points(LONG value, LONG per) { return SHORT(MulDiv(value, 72, per)); }

// The preview's paper: its size and the printable area's origin in points, landscape turned.
void SendPaper(HWND preview, SheetContext* ctx) {
  // Sizes reach the preview in points from two scales: the devmode counts 254 to the inch, the
  // paper table 300. MulDiv rounds, so a devmode width of 2100 gives 2100 * 72 / 254 = 595 and a
  // length of 2970 gives 842.
  const DEVMODEW& dm = ctx->Current->dm;
  const bool landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  SHORT paper = dm.dmPaperSize;
  int row = FindPaperRow(&ctx->Info, paper);
  // These three paper numbers carry their size in the devmode, as user-defined papers do, not in
  // the paper table.
  const bool custom = paper == 256 || paper == 263 || paper == 264;
  // FindPaperRow answers -2 for a user-defined paper. That is negative but not a failure, so it
  // has to be told apart before the fallback below.
  const bool user = row == -2;
  // A paper the model does not list is drawn as the model's default paper. For one of the three
  // custom numbers this only supplies a row for the printable origin; the size still comes from
  // the devmode.
  if (row < 0 && !user) {
    const UserDefaults* ud = FindUserDefaults(ctx->Info.ModelName);
    paper = ud ? SHORT(ud->DefaultPaperId) : 0;
    row = FindPaperRow(&ctx->Info, paper);
  }
  // A user-defined paper has no table row of its own and borrows the printable origin of paper
  // 256.
  const int originRow = user ? FindPaperRow(&ctx->Info, 256) : row;
  SHORT width = 0, length = 0;
  const CommonTables* tables = GetCommonTables();
  // From a row of the model's paper list to the shared paper table. A negative list row or a table
  // index out of bounds gives null, and the sizes or origins then stay 0.
  auto entry = [&](int listRow) -> const PaperTableEntry* {
    const int t = listRow >= 0 ? GetPaperTableRow(&ctx->Info, listRow) : -1;
    return t >= 0 && t < PAPER_TABLE_ROWS ? &tables->Paper[t] : nullptr;
  };
  // With row still at -1 neither the paper nor the default was found. The devmode's size is not
  // used then, entry gives null, and the preview is sent 0 by 0.
  if ((custom || user) && row != -1) {
    width = Points(dm.dmPaperWidth, 254);
    length = Points(dm.dmPaperLength, 254);
  } else if (const PaperTableEntry* e = entry(row)) {
    width = Points(e->Width, 300);
    length = Points(e->Length, 300);
  }
  SHORT originX = 0, originY = 0;
  if (const PaperTableEntry* e = entry(originRow)) {
    // Elements 2 and 3 of the chosen area are taken as the horizontal and vertical origin.
    const SHORT* area = landscape ? e->LandscapeArea : e->PortraitArea;
    originX = Points(area[2], 300);
    originY = Points(area[3], 300);
  }
  // Everything so far is in portrait axes, the landscape area included, so size and origin are
  // turned together. 595 by 842 becomes 842 by 595.
  if (landscape) {
    std::swap(width, length);
    std::swap(originX, originY);
  }
  SendMessageW(preview, WPCM_SETPAPERSIZE, TRUE, MAKELPARAM(WORD(width), WORD(length)));
  SendMessageW(preview, WPCM_SETPRINTORIGIN, TRUE, MAKELPARAM(WORD(originX), WORD(originY)));
  // The model's own watermark offset, also in 300ths of an inch. A model without defaults gets no
  // shift.
  const UserDefaults* ud = FindUserDefaults(ctx->Info.ModelName);
  const SHORT dx = ud ? Points(ud->UDWM_XOffset, 300) : 0, dy = ud ? Points(ud->UDWM_YOffset, 300) : 0;
  SendMessageW(preview, WPCM_SETDEFAULTOFFSET, TRUE, MAKELPARAM(WORD(dx), WORD(dy)));
}

// The texts of the record's job details, in bit order, joined by one blank.
void JobInfoLabel(const SheetContext* ctx, const WatermarkRecord& r, LPWSTR label, int chars) {
  label[0] = 0;
  // Character sets numbered 128 and above, among them the East Asian ones, take the second set of
  // texts. The wording therefore depends on the font, which is why ChooseFont sends the text again
  // for job records.
  const UINT base = r.lfCharSet >= 128 ? IDS_WMK_JOB_TEXTS_WIDE : IDS_WMK_JOB_TEXTS;
  for (UINT bit = 0; bit < 4; ++bit) {
    if (!(r.JobInfo & (1u << bit))) continue;
    WCHAR text[WMK_TEXT_CHARS];
    LoadText(ctx, base + bit, text, WMK_TEXT_CHARS);
    // The 2 counts the joining blank and the terminator. A text that does not fit ends the label,
    // so no detail is cut in half.
    if (lstrlenW(label) + lstrlenW(text) + 2 >= chars) break;
    if (label[0]) lstrcatW(label, TEXT(" "));
    lstrcatW(label, text);
  }
}

// 96 stands in when no device context can be had or it reports nothing usable, so RecordFont does
// not compute a zero height.
int PixelsPerInch(HWND dialog) {
  HDC dc = GetDC(dialog);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(dialog, dc);
  return dpi > 0 ? dpi : 96;
}

LOGFONTW RecordFont(HWND dialog, const WatermarkRecord& r) {
  LOGFONTW font = {};
  lstrcpynW(font.lfFaceName, r.szFont, LF_FACESIZE);
  font.lfWeight = r.lfWeight;
  font.lfItalic = r.lfItalic;
  font.lfCharSet = r.lfCharSet;
  // A negative height asks for the character height without internal leading, which is what a
  // point size means. At 96 pixels per inch, 72 points give -96.
  font.lfHeight = -MulDiv(PixelsPerInch(dialog), r.wFontSize, 72);
  return font;
}

// Both offsets travel in one LPARAM as signed 16-bit halves. Records pass SetUpEditor or
// ApplyNumber first, which keep them within WATERMARK_OFFSET_LIMIT.
void SendPosition(HWND preview, const WatermarkRecord& r) {
  SendMessageW(preview, WPCM_SETPOSITION, TRUE, MAKELPARAM(WORD(SHORT(r.xOffset)), WORD(SHORT(r.yOffset))));
}

// A record with any job bit shows the joined job texts and its own szText is ignored; otherwise
// the label is szText.
void SendText(HWND dialog, const SheetContext* ctx, const WatermarkRecord& r) {
  HWND preview = GetDlgItem(dialog, IDC_WMK_PREVIEW);
  if (!preview) return;
  WCHAR label[WMK_TEXT_CHARS];
  if (r.JobInfo)
    JobInfoLabel(ctx, r, label, WMK_TEXT_CHARS);
  else
    lstrcpynW(label, r.szText, WMK_TEXT_CHARS);
  SendMessageW(preview, WPCM_SETTEXT, TRUE, reinterpret_cast<LPARAM>(label));
}

void SendFont(HWND dialog, const WatermarkRecord& r) {
  const LOGFONTW font = RecordFont(dialog, r);
  SendDlgItemMessageW(dialog, IDC_WMK_PREVIEW, WPCM_SETFONT, TRUE, reinterpret_cast<LPARAM>(&font));
}

// The whole record at once, used when another record is loaded. Single changes send just the
// message concerned, so a new field of the record needs its message both here and in its own
// handler.
void SendPreview(HWND dialog, SheetContext* ctx, const WatermarkRecord& r) {
  HWND preview = GetDlgItem(dialog, IDC_WMK_PREVIEW);
  if (!preview) return;
  SendPosition(preview, r);
  SendMessageW(preview, WPCM_SETSIZE, TRUE, MAKELPARAM(r.wFontSize, 0));
  SendText(dialog, ctx, r);
  SendMessageW(preview, WPCM_SETCOLOR, TRUE, LPARAM(r.dwColor & WATERMARK_COLOR_MAX));
  SendMessageW(preview, WPCM_SETPLACEMENT, TRUE, MAKELPARAM(WORD(r.BasePos), 0));
  SendMessageW(preview, WPCM_SETTEXTSTYLE, TRUE, MAKELPARAM(WORD(r.Trim), 0));
  // Records keep angles signed, the preview gets them from 0 upwards: -45 is sent as 315.
  // ApplyNumber makes the same conversion.
  SendMessageW(preview, WPCM_SETANGLE, TRUE, MAKELPARAM(WORD(r.wAngle < 0 ? r.wAngle + 360 : r.wAngle), 0));
  SendFont(dialog, r);
  SendPaper(preview, ctx);
}

// ---------------------------------------------------------------------------------------------
// The editor controls

bool IsTrackbar(HWND control) {
  WCHAR name[32] = {};
  GetClassNameW(control, name, 32);
  return lstrcmpiW(name, TEXT("msctls_trackbar")) == 0 || lstrcmpiW(name, TEXT("msctls_trackbar32")) == 0;
}

// For reading only. The offsets come back as pointers into the record, but size and angle are
// narrower fields and are copied to scratch, so a write through the result would be lost for them.
// StoreNumber does the writing.
LONG* NumberField(WatermarkRecord* r, int kind, LONG* scratch) {
  switch (kind) {
    case kSize: *scratch = r->wFontSize; break;
    case kAngle: *scratch = r->wAngle; break;
    case kHorizontal: return &r->xOffset;
    default: return &r->yOffset;
  }
  return scratch;
}

// Size and angle are cut to 16 bits, so the caller clamps first; a value stored unclamped could
// wrap into a different number.
void StoreNumber(WatermarkRecord* r, int kind, LONG value) {
  switch (kind) {
    case kSize: r->wFontSize = WORD(value); break;
    case kAngle: r->wAngle = SHORT(value); break;
    case kHorizontal: r->xOffset = value; break;
    default: r->yOffset = value; break;
  }
}

// Moving the bar from code raises no WM_HSCROLL or WM_VSCROLL, so no Refreshing guard is needed
// here.
void SetBar(HWND dialog, const NumberGroup& g, LONG value) {
  HWND bar = GetDlgItem(dialog, g.Bar);
  if (!bar) return;
  if (IsTrackbar(bar))
    SendMessageW(bar, TBM_SETPOS, TRUE, value);
  else
    SetScrollPos(bar, SB_CTL, value, TRUE);
}

// With edit false the edit keeps what it holds. NumberTyped uses that for a value in range, since
// rewriting the text would move the caret while the user types.
void SetNumberControls(HWND dialog, WatermarkDialogState* state, int kind, LONG value, bool edit) {
  const NumberGroup& g = kNumbers[kind];
  if (edit) {
    state->Refreshing = TRUE;
    // The cast carries the sign along: with TRUE the function reads the bits as a signed number
    // again and writes the minus.
    SetDlgItemInt(dialog, g.Edit, UINT(value), TRUE);
    state->Refreshing = FALSE;
  }
  SetBar(dialog, g, value);
}

void SetUpNumberControls(HWND dialog) {
  for (const NumberGroup& g : kNumbers) {
    if (HWND bar = GetDlgItem(dialog, g.Bar)) {
      if (IsTrackbar(bar)) {
        // The minimum is set without repainting; the second message draws the bar once with both
        // ends in place.
        SendMessageW(bar, TBM_SETRANGEMIN, FALSE, g.Minimum);
        SendMessageW(bar, TBM_SETRANGEMAX, TRUE, g.Maximum);
      } else {
        SetScrollRange(bar, SB_CTL, g.Minimum, g.Maximum, TRUE);
      }
    }
    // The low word is the maximum and the high word the minimum, so the range is -1 to 0. The
    // up-down does not hold the record's value: Scrolled takes a direction from it and StepNumber
    // counts from the working record.
    if (HWND spin = GetDlgItem(dialog, g.Spin)) SendMessageW(spin, UDM_SETRANGE, 0, MAKELPARAM(0, WORD(SHORT(-1))));
    // The limit counts the minus sign too, so an offset or angle has room for a sign and four
    // digits.
    SendDlgItemMessageW(dialog, g.Edit, EM_LIMITTEXT, g.Edit == IDC_WMK_SIZE ? 4 : 5, 0);
    // Numbers only: an input method would offer nothing but trouble here.
    if (HWND edit = GetDlgItem(dialog, g.Edit)) ImmAssociateContext(edit, nullptr);
  }
  // One less than the record's field, leaving room for the terminator.
  SendDlgItemMessageW(dialog, IDC_WMK_TEXT, EM_LIMITTEXT, WATERMARK_TEXT_CHARS - 1, 0);
}

void FillPlacements(HWND dialog, SheetContext* ctx) {
  HWND combo = GetDlgItem(dialog, IDC_WMK_PLACEMENT);
  if (!combo) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // The eighth entry, the repeated placement, is offered together with the job-information
  // watermark.
  const int count = JobInfoWatermarkOffered(ctx) ? 8 : 7;
  for (int i = 0; i < count; ++i) {
    WCHAR text[WMK_TEXT_CHARS];
    LoadText(ctx, IDS_WMK_PLACEMENTS + i, text, WMK_TEXT_CHARS);
    const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // The placement number is kept as item data, and both reading and selecting go by it, so the
    // line's position in the combo box does not matter.
    if (at >= 0) SendMessageW(combo, CB_SETITEMDATA, WPARAM(at), i);
  }
}

void SelectPlacement(HWND dialog, SHORT placement) {
  HWND combo = GetDlgItem(dialog, IDC_WMK_PLACEMENT);
  const LRESULT count = combo ? SendMessageW(combo, CB_GETCOUNT, 0, 0) : 0;
  for (LRESULT i = 0; i < count; ++i)
    if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == placement) {
      SendMessageW(combo, CB_SETCURSEL, WPARAM(i), 0);
      return;
    }
  // A placement the combo box does not list leaves nothing selected. This happens to a record with
  // placement 7 where only seven entries were filled in; its BasePos is not changed.
  if (combo) SendMessageW(combo, CB_SETCURSEL, WPARAM(-1), 0);
}

// The offsets are for the "offset" choice only: centred, the text sits on the placement point
// and the offset controls are greyed.
void ShowOffsetRules(HWND dialog, const SheetContext* ctx, const WatermarkRecord* r) {
  // Reads the radio button itself, so callers must set the centre or offset button before they
  // call this. The order in SetUpEditor and PlacementChosen depends on it.
  const bool usable = r->BasePos != WATERMARK_PLACEMENT_REPEATED && ctx->MayChange != 0 &&
                      IsDlgButtonChecked(dialog, IDC_WMK_OFFSET) == BST_CHECKED;
  for (int id : kOffsetControls) Enable(dialog, id, usable);
  Enable(dialog, IDC_WMK_X_BAR, usable);
  Enable(dialog, IDC_WMK_Y_BAR, usable);
}

// Placement 7 repeats the text over the page: no offsets, no frame.
void ShowPlacementRules(HWND dialog, SheetContext* ctx, WatermarkRecord* r) {
  const bool repeated = r->BasePos == WATERMARK_PLACEMENT_REPEATED;
  // Changes the record, not just the controls, so a caller that updates the preview has to send
  // the text style after this call, as PlacementChosen does.
  if (repeated) r->Trim = 0;
  const BOOL may = ctx->MayChange != 0;
  Enable(dialog, IDC_WMK_CENTER, !repeated && may);
  Enable(dialog, IDC_WMK_OFFSET, !repeated && may);
  ShowOffsetRules(dialog, ctx, r);
  // A job-information record has its frame controls hidden and disabled by SetUpEditor; enabling
  // them again here would undo that.
  if (!r->JobInfo)
    for (int id = IDC_WMK_FRAME_NONE; id <= IDC_WMK_FRAME_DOUBLE; ++id) Enable(dialog, id, !repeated && may);
  // The frame buttons have consecutive IDs in the order of the Trim values, so Trim must already
  // be in range here.
  CheckRadioButton(dialog, IDC_WMK_FRAME_NONE, IDC_WMK_FRAME_DOUBLE, IDC_WMK_FRAME_NONE + r->Trim);
}

// Drawn from the record, which makes it the means of undoing a click that JobBitToggled refused.
void ShowJobBits(HWND dialog, const WatermarkRecord& r) {
  for (int bit = 0; bit < 4; ++bit)
    CheckDlgButton(dialog, IDC_WMK_JOB_FIRST + bit, (r.JobInfo & (1u << bit)) ? BST_CHECKED : BST_UNCHECKED);
}

// The editor controls and the preview from the record, whose values out of the editor's
// ranges take the editor's defaults.
void SetUpEditor(HWND dialog, WatermarkDialogState* state, WatermarkRecord* r) {
  SheetContext* ctx = state->Context;
  // The record passed in is corrected in place. A stored angle beyond the limit becomes 45, for
  // example, and is then shown, previewed and, from ApplySelection, written to the devmode as 45.
  if (r->wFontSize == 0 || r->wFontSize > WATERMARK_SIZE_MAX) r->wFontSize = 72;
  if (r->wAngle < -WATERMARK_ANGLE_LIMIT || r->wAngle > WATERMARK_ANGLE_LIMIT) r->wAngle = 45;
  if (r->xOffset < -WATERMARK_OFFSET_LIMIT || r->xOffset > WATERMARK_OFFSET_LIMIT) r->xOffset = 0;
  if (r->yOffset < -WATERMARK_OFFSET_LIMIT || r->yOffset > WATERMARK_OFFSET_LIMIT) r->yOffset = 0;
  if (r->BasePos < 0 || r->BasePos > WATERMARK_PLACEMENT_REPEATED) r->BasePos = 3;
  if (r->Trim < 0 || r->Trim > 3) r->Trim = 0;
  const LONG values[4] = {r->wFontSize, r->wAngle, r->xOffset, r->yOffset};
  for (int kind = 0; kind < 4; ++kind) SetNumberControls(dialog, state, kind, values[kind], true);
  state->Refreshing = TRUE;
  SetDlgItemTextW(dialog, IDC_WMK_TEXT, r->szText);
  state->Refreshing = FALSE;
  lstrcpynW(state->TextSaved, r->szText, WATERMARK_TEXT_CHARS);
  SelectPlacement(dialog, r->BasePos);
  // The choice is not stored in the record: it is derived from the offsets, and both at 0 means
  // centred. It must be set before ShowPlacementRules reads the buttons.
  CheckRadioButton(dialog, IDC_WMK_CENTER, IDC_WMK_OFFSET,
                   r->xOffset == 0 && r->yOffset == 0 ? IDC_WMK_CENTER : IDC_WMK_OFFSET);
  const BOOL job = r->JobInfo != 0;
  if (job) {
    // Job information has no frame, so a stored one is dropped before the buttons and the preview
    // are set.
    r->Trim = 0;
    Enable(dialog, IDC_WMK_TEXT, FALSE);
  } else if (state->Editor) {
    Enable(dialog, IDC_WMK_TEXT, ctx->MayChange != 0);
  }
  // Frame and job controls exclude each other, and the hidden group is disabled as well so the
  // keyboard cannot reach it. Both loops need the IDs of each group to be consecutive.
  for (int id = IDC_WMK_FRAME_GROUP; id <= IDC_WMK_FRAME_DOUBLE; ++id) {
    Show(dialog, id, !job);
    Enable(dialog, id, !job && ctx->MayChange != 0);
  }
  for (int id = IDC_WMK_JOB_GROUP; id <= IDC_WMK_JOB_LAST; ++id) {
    Show(dialog, id, job);
    Enable(dialog, id, job && ctx->MayChange != 0);
  }
  ShowJobBits(dialog, *r);
  ShowPlacementRules(dialog, ctx, r);
  SendPreview(dialog, ctx, *r);
}

// The list box from the list: the none entry's line is string 1702. The devmode's watermark,
// when it has one, is selected and becomes the working record.
void FillList(HWND dialog, WatermarkDialogState* state) {
  SheetContext* ctx = state->Context;
  WatermarkRecord* working = WorkingWatermark(ctx);
  // The working record starts as the default, so it is well defined when the devmode names no
  // watermark or one that is no longer in the list.
  MakeDefaultWatermark(ctx, working);
  HWND box = GetDlgItem(dialog, IDC_WMK_LIST);
  state->Refreshing = TRUE;
  SendMessageW(box, LB_RESETCONTENT, 0, 0);
  WCHAR none[WMK_TEXT_CHARS];
  LoadText(ctx, IDS_WMK_NONE, none, WMK_TEXT_CHARS);
  LONG selected = 0, index = 0;
  const bool chosen = (ctx->Private->WatermarkFlags & 0x1u) != 0;
  WatermarkRecord r;
  while (EntryAt(ctx, index, &r)) {
    // An empty key marks the none entry. Lines are added in list order because the rest of the
    // file uses a line's number as the index for EntryAt.
    SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r.szKey[0] ? r.szText : none));
    // Keys are compared without regard to case and the first match wins. selected == 0 doubles as
    // "none found yet", which works because entry 0 has no key.
    if (chosen && r.szKey[0] && selected == 0 && lstrcmpiW(r.szKey, ctx->Private->WatermarkKey) == 0) {
      selected = index;
      CopyRecord(working, r);
    }
    ++index;
  }
  SendMessageW(box, LB_SETCURSEL, WPARAM(selected), 0);
  state->Refreshing = FALSE;
  if (ctx->MayChange) Enable(dialog, IDC_WMK_DELETE, selected != 0);
}

// No selection counts as entry 0, the none entry, so callers get an index they can use without
// checking for an error.
LONG Selection(HWND dialog) {
  const LRESULT at = SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_GETCURSEL, 0, 0);
  return at < 0 ? 0 : LONG(at);
}

// The entry at the selection (entry 0 when asked) into the editor, the working record and
// the devmode.
void ApplySelection(HWND dialog, WatermarkDialogState* state, bool first = false) {
  SheetContext* ctx = state->Context;
  const LONG index = first ? 0 : Selection(dialog);
  WatermarkRecord r;
  // An index past the list's end falls back to the default record, and the dialog shows that
  // instead of stale values.
  if (!EntryAt(ctx, index, &r)) MakeDefaultWatermark(ctx, &r);
  if (first) SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_SETCURSEL, 0, 0);
  WatermarkRecord* working = WorkingWatermark(ctx);
  CopyRecord(working, r);
  // The editor is set up before the devmode is written, because SetUpEditor corrects values out of
  // range and the devmode should receive the corrected ones.
  SetUpEditor(dialog, state, working);
  WriteWatermarkToDevmode(ctx, working);
  if (ctx->MayChange) {
    // The none entry can be neither edited nor deleted and has no first-page choice. Without the
    // right to change settings the three controls keep the locked state from Init.
    const BOOL entry = index != 0;
    Enable(dialog, IDC_WMK_DELETE, entry && !IsBuiltInJobInfo(ctx, index, r));
    Enable(dialog, IDC_WMK_EDIT, entry);
    Enable(dialog, IDC_WMK_FIRST_PAGE, entry);
  }
}

// Only switches the store button on. Switching it off is left to those who store, delete or
// select. An empty text or the none entry leaves it as it is.
void EnableStore(HWND dialog, WatermarkDialogState* state) {
  const WatermarkRecord* working = WorkingWatermark(state->Context);
  if (working->szText[0] && Selection(dialog) != 0 && state->Context->MayChange) Enable(dialog, IDC_WMK_STORE, TRUE);
}

void ValueChanged(HWND dialog, WatermarkDialogState* state) {
  state->Modified = TRUE;
  EnableStore(dialog, state);
}

// The common end of typing, stepping and scrolling: clamp, store in the working record, bring edit
// and bar into step, update the preview, mark as modified. The list element and the devmode are
// not touched here.
void ApplyNumber(HWND dialog, WatermarkDialogState* state, int kind, LONG value, bool edit) {
  const NumberGroup& g = kNumbers[kind];
  value = Clamp(value, g.Minimum, g.Maximum);
  WatermarkRecord* working = WorkingWatermark(state->Context);
  StoreNumber(working, kind, value);
  SetNumberControls(dialog, state, kind, value, edit);
  HWND preview = GetDlgItem(dialog, IDC_WMK_PREVIEW);
  if (kind == kSize) {
    SendMessageW(preview, WPCM_SETSIZE, TRUE, MAKELPARAM(working->wFontSize, 0));
    // The font goes with the size because its height in pixels is computed from it.
    SendFont(dialog, *working);
  } else if (kind == kAngle) {
    SendMessageW(preview, WPCM_SETANGLE, TRUE,
                 MAKELPARAM(WORD(working->wAngle < 0 ? working->wAngle + 360 : working->wAngle), 0));
  } else {
    // Only the offset choice moves the offsets; it stays chosen when they come back to 0, so that
    // the field being typed into is not greyed under the user's hands.
    SendPosition(preview, *working);
  }
  ValueChanged(dialog, state);
}

// A number typed into one of the four edits.
void NumberTyped(HWND dialog, WatermarkDialogState* state, int kind, UINT code) {
  const NumberGroup& g = kNumbers[kind];
  // Tested before the validation too, so the dialog's own writes do not reach ValidateNumberEdit.
  if (state->Refreshing) return;
  ValidateNumberEdit(dialog, code, g.Edit, g.Default, g.Minimum, g.Maximum, state->NumberSaved[kind], WMK_EDIT_CHARS, TRUE);
  if (code != EN_CHANGE || state->Refreshing) return;
  WCHAR text[WMK_EDIT_CHARS] = {};
  GetDlgItemTextW(dialog, g.Edit, text, WMK_EDIT_CHARS);
  // A half-typed number is left alone: an empty edit or a lone sign changes neither the record nor
  // the preview.
  if (!text[0] || lstrcmpW(text, TEXT("-")) == 0 || lstrcmpW(text, TEXT("+")) == 0) return;
  BOOL ok = FALSE;
  const LONG value = LONG(GetDlgItemInt(dialog, g.Edit, &ok, TRUE));
  if (!ok) {
    MessageBeep(MB_OK);
    return;
  }
  // A size cannot be zero or negative, and clamping a leading 0 to the minimum would get in the
  // way of further typing. The edit is emptied instead, with a beep for a negative number, and the
  // record keeps its last size.
  if (kind == kSize && value <= 0) {
    if (value < 0) MessageBeep(MB_OK);
    state->Refreshing = TRUE;
    SetDlgItemTextW(dialog, g.Edit, TEXT(""));
    state->Refreshing = FALSE;
    return;
  }
  // The edit is rewritten only when the number was out of range, so the user sees the limit that
  // was applied. A number in range stays as typed.
  ApplyNumber(dialog, state, kind, value, value < g.Minimum || value > g.Maximum);
}

// Up and down arrows step by one and wrap at the ends.
void StepNumber(HWND dialog, WatermarkDialogState* state, int kind, int direction) {
  const NumberGroup& g = kNumbers[kind];
  LONG scratch;
  // Counts from the working record, not from the edit, which may be empty or half typed at this
  // moment.
  LONG value = *NumberField(WorkingWatermark(state->Context), kind, &scratch) + direction;
  // One step above the maximum lands on the minimum, and one below the minimum on the maximum.
  // ApplyNumber's clamp alone would stop at the ends.
  if (value > g.Maximum) value = g.Minimum;
  if (value < g.Minimum) value = g.Maximum;
  ApplyNumber(dialog, state, kind, value, true);
}


void Scrolled(HWND dialog, WatermarkDialogState* state, WPARAM wParam, HWND from) {
  // A standard scroll bar of the window itself sends no control handle; there is nothing here for
  // it to change.
  if (!from) return;
  const int id = GetDlgCtrlID(from);
  for (int kind = 0; kind < 4; ++kind) {
    const NumberGroup& g = kNumbers[kind];
    if (id == g.Spin) {
      if (const int direction = SpinDirection(wParam)) StepNumber(dialog, state, kind, direction);
      return;
    }
    if (id != g.Bar) continue;
    LONG scratch;
    LONG value = *NumberField(WorkingWatermark(state->Context), kind, &scratch);
    if (IsTrackbar(from)) {
      // A trackbar has already moved itself, so its position is the new value whichever notice
      // arrived.
      value = LONG(SendMessageW(from, TBM_GETPOS, 0, 0));
    } else {
      // A plain scroll bar does not move by itself: the new value is worked out from the request,
      // and ApplyNumber sets the position afterwards.
      switch (LOWORD(wParam)) {
        case SB_LINEUP: value -= 1; break;
        case SB_LINEDOWN: value += 1; break;
        case SB_PAGEUP: value -= 10; break;
        case SB_PAGEDOWN: value += 10; break;
        case SB_THUMBPOSITION:
        // The position comes in 16 bits; the SHORT cast restores the sign, so 0xFFF6 is read as
        // -10 and not as 65526.
        case SB_THUMBTRACK: value = SHORT(HIWORD(wParam)); break;
        case SB_TOP: value = g.Minimum; break;
        case SB_BOTTOM: value = g.Maximum; break;
        // Other notices, such as the end of scrolling, carry no new value and must not mark the
        // record as modified.
        default: return;
      }
    }
    // Page steps can overshoot the range; the clamp in ApplyNumber brings them back to the end.
    ApplyNumber(dialog, state, kind, value, true);
    return;
  }
}

void ChooseFont(HWND dialog, WatermarkDialogState* state) {
  SheetContext* ctx = state->Context;
  WatermarkRecord* working = WorkingWatermark(ctx);
  LOGFONTW font = RecordFont(dialog, *working);
  CHOOSEFONTW cf = {};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = dialog;
  cf.lpLogFont = &font;
  cf.Flags = CF_SCREENFONTS | CF_PRINTERFONTS | CF_INITTOLOGFONTSTRUCT | CF_TTONLY;
  cf.nFontType = SCREEN_FONTTYPE;
  cf.nSizeMin = WATERMARK_SIZE_MIN;
  cf.nSizeMax = WATERMARK_SIZE_MAX;
  // Nothing has been written to the working record so far, so a cancelled choice leaves it
  // unchanged.
  if (!ChooseFontW(&cf)) return;
  lstrcpynW(working->szFont, font.lfFaceName, WATERMARK_FONT_CHARS);
  working->lfWeight = font.lfWeight;
  working->lfItalic = font.lfItalic;
  working->lfCharSet = font.lfCharSet;
  // iPointSize is in tenths of a point: 720 becomes 72. The result is clamped because the size
  // chosen may lie outside the watermark's range.
  working->wFontSize = WORD(Clamp(cf.iPointSize / 10, WATERMARK_SIZE_MIN, WATERMARK_SIZE_MAX));
  SetNumberControls(dialog, state, kSize, working->wFontSize, true);
  HWND preview = GetDlgItem(dialog, IDC_WMK_PREVIEW);
  SendMessageW(preview, WPCM_SETSIZE, TRUE, MAKELPARAM(working->wFontSize, 0));
  SendFont(dialog, *working);
  SendPosition(preview, *working);
  // A new character set can switch the job texts to their other wording; ordinary text does not
  // depend on the font.
  if (working->JobInfo) SendText(dialog, ctx, *working);
  ValueChanged(dialog, state);
}

void ChooseColor(HWND dialog, WatermarkDialogState* state) {
  WatermarkRecord* working = WorkingWatermark(state->Context);
  // The custom colors are loaded before the dialog opens on their array and saved again only after
  // OK.
  LoadCustomColors();
  CHOOSECOLORW cc = {};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = dialog;
  cc.rgbResult = working->dwColor & WATERMARK_COLOR_MAX;
  cc.lpCustColors = WatermarkCustomColors();
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  if (!ChooseColorW(&cc)) return;
  working->dwColor = cc.rgbResult & WATERMARK_COLOR_MAX;
  SendDlgItemMessageW(dialog, IDC_WMK_PREVIEW, WPCM_SETCOLOR, TRUE, LPARAM(working->dwColor));
  SaveCustomColors();
  ValueChanged(dialog, state);
}

void TextTyped(HWND dialog, WatermarkDialogState* state, UINT code) {
  if (state->Refreshing) return;
  // Commas would split the stored value; the text is one field of it.
  ValidateTextEdit(dialog, code, IDC_WMK_TEXT, TEXT(""), WCHAR(32), WCHAR(0xFFFF), WATERMARK_TEXT_CHARS - 1, 0,
                   state->TextSaved, WATERMARK_TEXT_CHARS, TEXT_EDIT_NO_COMMA);
  if (code != EN_CHANGE) return;
  SheetContext* ctx = state->Context;
  WatermarkRecord* working = WorkingWatermark(ctx);
  WCHAR text[WATERMARK_TEXT_CHARS] = {};
  GetDlgItemTextW(dialog, IDC_WMK_TEXT, text, WATERMARK_TEXT_CHARS);
  // An edit that already matches the record counts as no change, so neither the buttons nor
  // Modified are touched.
  if (lstrcmpW(text, working->szText) == 0) return;
  lstrcpynW(working->szText, text, WATERMARK_TEXT_CHARS);
  SendText(dialog, ctx, *working);
  const BOOL any = text[0] != 0 && ctx->MayChange;
  // In the editor OK needs a text, since OK is what turns the record into a watermark. In the list
  // dialog OK ends the whole choice and stays available.
  Enable(dialog, IDOK, state->Editor ? any : TRUE);
  Enable(dialog, IDC_WMK_NEW, any);
  // Storing writes over the selected entry, so it needs one other than the none entry as well as a
  // text.
  Enable(dialog, IDC_WMK_STORE, any && Selection(dialog) != 0);
  state->Modified = TRUE;
}

void PlacementChosen(HWND dialog, WatermarkDialogState* state) {
  SheetContext* ctx = state->Context;
  const LRESULT at = SendDlgItemMessageW(dialog, IDC_WMK_PLACEMENT, CB_GETCURSEL, 0, 0);
  if (at < 0) return;
  WatermarkRecord* working = WorkingWatermark(ctx);
  // Taken from the item data that FillPlacements attached, not from the line number.
  working->BasePos = SHORT(SendDlgItemMessageW(dialog, IDC_WMK_PLACEMENT, CB_GETITEMDATA, WPARAM(at), 0));
  // Offsets are relative to the placement point, so those of the old point are dropped when a new
  // one is chosen.
  working->xOffset = working->yOffset = 0;
  SetNumberControls(dialog, state, kHorizontal, 0, true);
  SetNumberControls(dialog, state, kVertical, 0, true);
  // Set before ShowPlacementRules, which greys the offset controls according to this button.
  CheckRadioButton(dialog, IDC_WMK_CENTER, IDC_WMK_OFFSET, IDC_WMK_CENTER);
  ShowPlacementRules(dialog, ctx, working);
  HWND preview = GetDlgItem(dialog, IDC_WMK_PREVIEW);
  SendMessageW(preview, WPCM_SETPLACEMENT, TRUE, MAKELPARAM(WORD(working->BasePos), 0));
  SendMessageW(preview, WPCM_SETTEXTSTYLE, TRUE, MAKELPARAM(WORD(working->Trim), 0));
  SendPosition(preview, *working);
  ValueChanged(dialog, state);
}

void JobBitToggled(HWND dialog, WatermarkDialogState* state, int id) {
  WatermarkRecord* working = WorkingWatermark(state->Context);
  const WORD bit = WORD(1u << (id - IDC_WMK_JOB_FIRST));
  // Flips one bit and leaves the others, the built-in mark included. Details 0101 with the first
  // box clicked become 0100; clicking the third box then would leave no detail, so the record
  // keeps 0100.
  const WORD next = WORD(working->JobInfo ^ bit);
  // At least one job detail stays: a job-information watermark of nothing prints nothing.
  if (next & WATERMARK_JOB_DETAILS) working->JobInfo = next;
  // Drawn from the record again, which puts the check mark back when the change was refused.
  ShowJobBits(dialog, *working);
  SendText(dialog, state->Context, *working);
  NotifyPageChanged(dialog);
  ValueChanged(dialog, state);
}

// Commands of the editor controls, in both dialogs; TRUE when the command was one of them.
BOOL EditorCommand(HWND dialog, WatermarkDialogState* state, int id, UINT code) {
  SheetContext* ctx = state->Context;
  // The edits are looked up first, with their notification code, because NumberTyped needs more
  // than EN_CHANGE. The remaining commands are clicks or combo box choices.
  for (int kind = 0; kind < 4; ++kind)
    if (id == kNumbers[kind].Edit) {
      NumberTyped(dialog, state, kind, code);
      return TRUE;
    }
  switch (id) {
    case IDC_WMK_TEXT:
      TextTyped(dialog, state, code);
      return TRUE;
    case IDC_WMK_FONT:
      ChooseFont(dialog, state);
      return TRUE;
    case IDC_WMK_COLOR:
      ChooseColor(dialog, state);
      return TRUE;
    case IDC_WMK_PLACEMENT:
      if (code == CBN_SELCHANGE) PlacementChosen(dialog, state);
      return TRUE;
    case IDC_WMK_CENTER: {
      WatermarkRecord* working = WorkingWatermark(ctx);
      // Centred is stored as two zero offsets, the same test SetUpEditor uses to choose the button
      // later.
      working->xOffset = working->yOffset = 0;
      SetNumberControls(dialog, state, kHorizontal, 0, true);
      SetNumberControls(dialog, state, kVertical, 0, true);
      CheckRadioButton(dialog, IDC_WMK_CENTER, IDC_WMK_OFFSET, IDC_WMK_CENTER);
      ShowOffsetRules(dialog, ctx, working);
      SendPosition(GetDlgItem(dialog, IDC_WMK_PREVIEW), *working);
      ValueChanged(dialog, state);
      return TRUE;
    }
    // Opens the offset controls without changing a value, so nothing is marked as modified until
    // an offset is entered. A record left at 0 and 0 is shown as centred the next time.
    case IDC_WMK_OFFSET:
      CheckRadioButton(dialog, IDC_WMK_CENTER, IDC_WMK_OFFSET, IDC_WMK_OFFSET);
      ShowOffsetRules(dialog, ctx, WorkingWatermark(ctx));
      return TRUE;
  }
  if (id >= IDC_WMK_FRAME_NONE && id <= IDC_WMK_FRAME_DOUBLE) {
    WatermarkRecord* working = WorkingWatermark(ctx);
    // The distance from the first frame button is the Trim value, the reverse of the sum in
    // ShowPlacementRules.
    working->Trim = SHORT(id - IDC_WMK_FRAME_NONE);
    CheckRadioButton(dialog, IDC_WMK_FRAME_NONE, IDC_WMK_FRAME_DOUBLE, id);
    SendDlgItemMessageW(dialog, IDC_WMK_PREVIEW, WPCM_SETTEXTSTYLE, TRUE, MAKELPARAM(WORD(working->Trim), 0));
    ValueChanged(dialog, state);
    return TRUE;
  }
  if (id >= IDC_WMK_JOB_FIRST && id <= IDC_WMK_JOB_LAST) {
    JobBitToggled(dialog, state, id);
    return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// The list dialog's commands

int Ask(HWND dialog, const SheetContext* ctx, UINT id, UINT type) {
  WCHAR text[WMK_TEXT_CHARS], caption[WMK_TEXT_CHARS];
  LoadText(ctx, id, text, WMK_TEXT_CHARS);
  LoadText(ctx, IDS_WMK_CAPTION, caption, WMK_TEXT_CHARS);
  return MessageBoxW(dialog, text, caption, type);
}

// The editor is modal and works directly on the shared working record. After OK the caller finds
// the result there and stores it; after Cancel the caller must reload the record, because changes
// made before it remain in it.
INT_PTR RunEditor(HWND dialog, SheetContext* ctx) {
  return ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_WATERMARK_EDITOR, dialog, WatermarkEditDlgProc,
                           reinterpret_cast<LPARAM>(ctx));
}

void NewWatermark(HWND dialog, WatermarkDialogState* state) {
  SheetContext* ctx = state->Context;
  // The editor starts from entry 0, so a new watermark does not inherit the text or the job bits
  // of the one selected before.
  ApplySelection(dialog, state, true);
  // Checked before the editor opens, so the user does not compose a text that cannot be added.
  if (ctx->Watermarks->Count >= WATERMARK_LIST_MAX) {
    Ask(dialog, ctx, IDS_WMK_LIST_FULL, MB_ICONWARNING);
    return;
  }
  if (RunEditor(dialog, ctx) != IDOK) {
    // Entry 0 is selected by now. Applying it again removes whatever the cancelled editor left in
    // the working record.
    ApplySelection(dialog, state);
    SetFocus(GetDlgItem(dialog, IDC_WMK_LIST));
    return;
  }
  WatermarkRecord* working = WorkingWatermark(ctx);
  if (working->szText[0]) Enable(dialog, IDC_WMK_STORE, FALSE);
  // The key is cleared before the store so the new record cannot pass for an existing entry.
  working->szKey[0] = 0;
  // 1 means stored, as in StoreEdited. Only then does the list box get a line, which keeps its
  // line numbers equal to the list's indexes.
  if (StoreWatermark(ctx, working) == 1) {
    const LRESULT at =
        SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(working->szText));
    if (at >= 0) SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_SETCURSEL, WPARAM(at), 0);
  }
  if (ctx->MayChange) Enable(dialog, IDC_WMK_DELETE, TRUE);
  // Reads the new entry back through the selection, which also brings its stored form into the
  // working record and the devmode.
  ApplySelection(dialog, state);
  NotifyPageChanged(dialog);
  state->Modified = TRUE;
  SetFocus(GetDlgItem(dialog, IDC_WMK_LIST));
}

void DeleteWatermark(HWND dialog, WatermarkDialogState* state) {
  SheetContext* ctx = state->Context;
  WCHAR question[WMK_TEXT_CHARS];
  LoadText(ctx, IDS_WMK_DELETE_QUESTION, question, WMK_TEXT_CHARS);
  // When the string module has no question text, the deletion goes ahead without asking instead of
  // showing an empty box.
  if (question[0] && Ask(dialog, ctx, IDS_WMK_DELETE_QUESTION, MB_ICONWARNING | MB_YESNO) == IDNO) return;
  const LONG index = Selection(dialog);
  WatermarkRecord r;
  HGLOBAL element = nullptr;
  // The none entry and the built-in job information are never deleted.
  if (index == 0 || !EntryAt(ctx, index, &r, &element) || IsBuiltInJobInfo(ctx, index, r)) return;
  if (lstrcmpW(r.szKey, WorkingWatermark(ctx)->szKey) == 0) DeleteBlockListItem(ctx->Watermarks, element);
  SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_DELETESTRING, WPARAM(index), 0);
  // Entry 0 becomes the choice after a deletion, so the devmode no longer names the entry just
  // removed.
  ApplySelection(dialog, state, true);
  NotifyPageChanged(dialog);
  SetFocus(GetDlgItem(dialog, IDC_WMK_LIST));
  if (state->Modified) {
    if (WorkingWatermark(ctx)->szText[0]) Enable(dialog, IDC_WMK_STORE, FALSE);
    // Pending edits belonged to the deleted entry; clearing the flag keeps the unsaved question
    // from coming up for them.
    state->Modified = FALSE;
  }
}

// The working record into its element, the list line following its text.
void StoreEdited(HWND dialog, SheetContext* ctx) {
  WatermarkRecord* working = WorkingWatermark(ctx);
  // An empty key belongs to the none entry or to a record not yet in the list, neither of which
  // has an element to write over.
  if (!working->szKey[0] || StoreWatermark(ctx, working) != 1) return;
  const LONG index = Selection(dialog);
  HWND box = GetDlgItem(dialog, IDC_WMK_LIST);
  // A list box has no message to change a line's text, so the line is removed and inserted at the
  // same index. Removing it drops the selection, which therefore has to be set again.
  SendMessageW(box, LB_DELETESTRING, WPARAM(index), 0);
  SendMessageW(box, LB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(working->szText));
  SendMessageW(box, LB_SETCURSEL, WPARAM(index), 0);
}

void EditWatermark(HWND dialog, WatermarkDialogState* state) {
  SheetContext* ctx = state->Context;
  if (RunEditor(dialog, ctx) == IDOK) {
    // Must come before ApplySelection below, which reloads the working record from the element and
    // would otherwise discard the editor's result.
    StoreEdited(dialog, ctx);
    state->Modified = TRUE;
    NotifyPageChanged(dialog);
  }
  // After a Cancel the element is as it was: the working record follows it again.
  ApplySelection(dialog, state);
  SetFocus(GetDlgItem(dialog, IDC_WMK_LIST));
}

void SetFirstPageBox(HWND dialog, const SheetContext* ctx) {
  CheckDlgButton(dialog, IDC_WMK_FIRST_PAGE, (ctx->Private->WatermarkFlags & 0x2u) ? BST_CHECKED : BST_UNCHECKED);
}

void Refresh(HWND dialog, WatermarkDialogState* state, BOOL keepSettingList) {
  SheetContext* ctx = state->Context;
  // A refresh started from the saved-settings combo box passes TRUE, so the box the user is
  // operating is not emptied and refilled under them.
  if (!keepSettingList) {
    FillDriverSettingList(dialog, ctx);
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(ctx->Private->SavedSettingIndex), 0);
    UpdateSettingDeleteButton(dialog, ctx);
    TakeSelectedSettingName(dialog, ctx);
  }
  // Selects the devmode's watermark in the list box; ApplySelection then reads that selection, so
  // the order matters.
  FillList(dialog, state);
  SetFirstPageBox(dialog, ctx);
  ApplySelection(dialog, state);
}

// The list again from the file, with entry 0 chosen: after either defaults button.
void ReloadAfterDefaults(HWND dialog, WatermarkDialogState* state) {
  SheetContext* ctx = state->Context;
  // Unlike Refresh, this ignores the entry FillList selects: entry 0 is forced, and the last call
  // writes that choice to the devmode as well.
  MakeDefaultWatermark(ctx, WorkingWatermark(ctx));
  LoadWatermarkList(ctx);
  FillList(dialog, state);
  SendDlgItemMessageW(dialog, IDC_WMK_LIST, LB_SETCURSEL, 0, 0);
  SetFirstPageBox(dialog, ctx);
  ApplySelection(dialog, state, true);
}

void Finish(HWND dialog, WatermarkDialogState* state, INT_PTR result) {
  SheetContext* ctx = state->Context;
  if (result == IDOK) {
    SaveWatermarkList(ctx);
  } else {
    // Everything the dialog changed goes: the list as the file holds it, and the whole devmode
    // as it was, also after the defaults buttons and a saved setting chosen here.
    *ctx->Current = state->Saved;
    LoadWatermarkList(ctx);
    WatermarkRecord* working = WorkingWatermark(ctx);
    MakeDefaultWatermark(ctx, working);
    WatermarkRecord r;
    // Starts at 1 because entry 0 is the none entry. Without the flag for a chosen watermark the
    // loop does not run and the working record stays the default.
    for (LONG i = 1; (ctx->Private->WatermarkFlags & 0x1u) && EntryAt(ctx, i, &r); ++i)
      if (lstrcmpiW(r.szKey, ctx->Private->WatermarkKey) == 0) {
        CopyRecord(working, r);
        break;
      }
  }
  EndDialog(dialog, result);
}

BOOL ListCommand(HWND dialog, WatermarkDialogState* state, int id, UINT code) {
  SheetContext* ctx = state->Context;
  DriverPrivate& p = *ctx->Private;
  switch (id) {
    case IDOK:
      // Bit 1 of the flags is the first-page choice. It is taken from the check box once more, so
      // the devmode agrees with what the dialog shows at OK.
      p.WatermarkFlags = WORD((p.WatermarkFlags & ~0x2u) |
                              (IsDlgButtonChecked(dialog, IDC_WMK_FIRST_PAGE) == BST_CHECKED ? 0x2u : 0));
      Finish(dialog, state, IDOK);
      return TRUE;
    case IDCANCEL:
      Finish(dialog, state, IDCANCEL);
      return TRUE;
    case IDC_WMK_LIST:
      if (code == LBN_SELCHANGE && !state->Refreshing) {
        // Loading the new entry replaces the working record, so edits not yet stored are gone; the
        // store button and Modified are reset to match.
        ApplySelection(dialog, state);
        Enable(dialog, IDC_WMK_STORE, FALSE);
        state->Modified = FALSE;
        NotifyPageChanged(dialog);
      } else if (code == LBN_DBLCLK && Selection(dialog) != 0 && ctx->MayChange) {
        EditWatermark(dialog, state);
      }
      return TRUE;
    case IDC_WMK_NEW:
      NewWatermark(dialog, state);
      return TRUE;
    case IDC_WMK_DELETE:
      DeleteWatermark(dialog, state);
      return TRUE;
    case IDC_WMK_EDIT:
      EditWatermark(dialog, state);
      return TRUE;
    case IDC_WMK_STORE:
      StoreEdited(dialog, ctx);
      // Reads the stored element back and writes it to the devmode, which StoreEdited does not do.
      ApplySelection(dialog, state);
      Enable(dialog, IDC_WMK_STORE, FALSE);
      state->Modified = FALSE;
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_WMK_FIRST_PAGE:
      // The bit is flipped and the box drawn from it, so the record leads and the check mark
      // follows.
      p.WatermarkFlags ^= 0x2u;
      SetFirstPageBox(dialog, ctx);
      NotifyPageChanged(dialog);
      return TRUE;
    // Both defaults buttons replace settings behind the dialog's back and differ only in what they
    // reset; the list and the controls are then rebuilt the same way.
    case 20:
    case 21:
      if (id == 20)
        ResetWatermarkDefaults(ctx, DEFAULTS_OF_MODEL);
      else
        RestoreDriverDefaults(ctx);
      ReloadAfterDefaults(dialog, state);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_SAVED_SETTINGS:
      // Choosing a setting can change the devmode's watermark, so the list is rebuilt, but only
      // when a setting was really taken over.
      if (code == CBN_SELCHANGE && SelectDriverSetting(dialog, ctx)) Refresh(dialog, state, TRUE);
      return TRUE;
    case 142:
      SaveDriverSetting(dialog, ctx);
      return TRUE;
    case 143:
      DeleteDriverSetting(dialog, ctx);
      return TRUE;
    case IDC_DIALOG_HELP:
      ShowHelp(dialog, ctx, HELP_CONTEXT, WMK_HELP_LIST);
      return TRUE;
  }
  return EditorCommand(dialog, state, id, code);
}

BOOL EditorDialogCommand(HWND dialog, WatermarkDialogState* state, int id, UINT code) {
  SheetContext* ctx = state->Context;
  switch (id) {
    case IDOK: {
      WatermarkRecord* working = WorkingWatermark(ctx);
      BOOL ok = FALSE;
      // All four edits are read before the record is written. Whether a value counts is decided by
      // read in the loop, once for each edit.
      const LONG values[4] = {LONG(GetDlgItemInt(dialog, IDC_WMK_SIZE, &ok, TRUE)),
                              LONG(GetDlgItemInt(dialog, IDC_WMK_ANGLE, &ok, TRUE)),
                              LONG(GetDlgItemInt(dialog, IDC_WMK_X, &ok, TRUE)),
                              LONG(GetDlgItemInt(dialog, IDC_WMK_Y, &ok, TRUE))};
      for (int kind = 0; kind < 4; ++kind) {
        const NumberGroup& g = kNumbers[kind];
        WCHAR text[WMK_EDIT_CHARS] = {};
        // An edit left empty or unreadable keeps the value the controls last agreed on.
        if (!GetDlgItem(dialog, g.Edit) || !GetDlgItemTextW(dialog, g.Edit, text, WMK_EDIT_CHARS)) continue;
        BOOL read = FALSE;
        GetDlgItemInt(dialog, g.Edit, &read, TRUE);
        // Clamped again because an edit can still hold a number that has not gone through
        // ApplyNumber.
        if (read) StoreNumber(working, kind, Clamp(values[kind], g.Minimum, g.Maximum));
      }
      if (working->dwColor > WATERMARK_COLOR_MAX) working->dwColor = WATERMARK_COLOR_MAX;
      if (GetDlgItem(dialog, IDC_WMK_TEXT)) GetDlgItemTextW(dialog, IDC_WMK_TEXT, working->szText, WATERMARK_TEXT_CHARS);
      // The editor ends with the result in the working record; NewWatermark or EditWatermark puts
      // it into the list.
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case IDC_DIALOG_HELP:
      ShowHelp(dialog, ctx, HELP_CONTEXT, WMK_HELP_EDITOR);
      return TRUE;
  }
  return EditorCommand(dialog, state, id, code);
}

// Runs at the end of Init because filling the controls enables some of them. Code that enables
// controls later tests MayChange itself, and new code has to do the same.
void LockWithoutPermission(HWND dialog, const SheetContext* ctx) {
  if (ctx->MayChange) return;
  for (int id : kLockedControls) Enable(dialog, id, FALSE);
}

INT_PTR Init(HWND dialog, LPARAM lParam, BOOL editor) {
  auto* ctx = reinterpret_cast<SheetContext*>(lParam);
  if (!Usable(ctx)) {
    EndDialog(dialog, IDCANCEL);
    return FALSE;
  }
  // Zeroed memory: the flags start FALSE and the saved texts empty.
  auto* state = static_cast<WatermarkDialogState*>(LocalAlloc(LPTR, sizeof(WatermarkDialogState)));
  if (!state) {
    EndDialog(dialog, IDCANCEL);
    return FALSE;
  }
  state->Context = ctx;
  state->Editor = editor;
  // Taken before the list or any control is touched, so Cancel in the list dialog can undo
  // everything done here.
  state->Saved = *ctx->Current;
  // Stored before the next step that can fail: EndDialog leads to WM_DESTROY, which finds the
  // state there and frees it.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
  // A list that is already loaded is kept, so the editor works on the list dialog's entries and
  // not on a fresh copy. 0 means success.
  if (!ctx->Watermarks && LoadWatermarkList(ctx) != 0) {
    EndDialog(dialog, IDCANCEL);
    return FALSE;
  }
  HWND owner = GetParent(dialog);
  // The dialog takes over its owner's font when there is one; otherwise it keeps the template's.
  HFONT font = owner ? reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0)) : nullptr;
  if (font) {
    ctx->DialogFont = font;
    SetDialogFont(dialog, font);
  }
  SetControlCaptions(dialog, kCaptions, ctx->StringModule);
  WCHAR title[WMK_TEXT_CHARS];
  LoadText(ctx, editor ? IDS_WMK_EDITOR_TITLE : IDS_WMK_TITLE, title, WMK_TEXT_CHARS);
  if (title[0]) SetWindowTextW(dialog, title);
  SetUpNumberControls(dialog);
  // The combo box has to be filled before SetUpEditor or Refresh can select a placement in it.
  FillPlacements(dialog, ctx);
  if (editor) {
    Enable(dialog, IDOK, FALSE);
    SetUpEditor(dialog, state, WorkingWatermark(ctx));
    // A job-information watermark may have no text of its own, so either a text or a job bit makes
    // OK available.
    Enable(dialog, IDOK, WorkingWatermark(ctx)->szText[0] != 0 || WorkingWatermark(ctx)->JobInfo != 0);
  } else {
    Enable(dialog, IDC_WMK_STORE, FALSE);
    Refresh(dialog, state, FALSE);
  }
  LockWithoutPermission(dialog, ctx);
  // Filling the controls is not a change by the user.
  state->Modified = FALSE;
  if (!HelpAvailable()) HideHelpButton(dialog);
  return TRUE;
}

INT_PTR Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, BOOL editor) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) return Init(dialog, lParam, editor);
  // Some messages arrive before WM_INITDIALOG and after WM_DESTROY; without a state they are left
  // to the default handling.
  WatermarkDialogState* state = StateOf(dialog);
  if (!state) return FALSE;
  SheetContext* ctx = state->Context;
  const DWORD* helpIds = editor ? kEditorHelpIds : kListHelpIds;
  switch (message) {
    case WM_HELP: {
      auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      // HELPINFO can also describe a menu item, whose handle is not a window, so only the window
      // kind is passed on.
      if (info && info->iContextType == HELPINFO_WINDOW)
        ShowHelp(reinterpret_cast<HWND>(info->hItemHandle), ctx, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(helpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      ShowHelp(reinterpret_cast<HWND>(wParam), ctx, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(helpIds));
      return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
      Scrolled(dialog, state, wParam, reinterpret_cast<HWND>(lParam));
      return TRUE;
    // The dialog manager asks for the default button when Enter is pressed, which makes this the
    // moment to offer storing pending edits before the dialog can close. The question appears only
    // with a text present, Modified set and the store button enabled.
    case DM_GETDEFID:
      if (!editor) {
        DriverPrivate& p = *ctx->Private;
        p.WatermarkFlags = WORD((p.WatermarkFlags & ~0x2u) |
                                (IsDlgButtonChecked(dialog, IDC_WMK_FIRST_PAGE) == BST_CHECKED ? 0x2u : 0));
        HWND text = GetDlgItem(dialog, IDC_WMK_TEXT);
        HWND store = GetDlgItem(dialog, IDC_WMK_STORE);
        if (text && GetWindowTextLengthW(text) > 0 && state->Modified && store && IsWindowEnabled(store) &&
            Ask(dialog, ctx, IDS_WMK_UNSAVED_QUESTION, MB_ICONWARNING | MB_YESNO) == IDYES) {
          StoreEdited(dialog, ctx);
          // Cleared along with the button so the same edits are not asked about a second time.
          state->Modified = FALSE;
          Enable(dialog, IDC_WMK_STORE, FALSE);
        }
      }
      // FALSE leaves the answer about the default button to the standard dialog handling.
      return FALSE;
    case WM_COMMAND:
      return editor ? EditorDialogCommand(dialog, state, LOWORD(wParam), HIWORD(wParam))
                    : ListCommand(dialog, state, LOWORD(wParam), HIWORD(wParam));
    case WM_DESTROY:
      // The pointer is cleared before the memory goes, so a message that arrives later finds no
      // state instead of freed memory.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      LocalFree(state);
      return FALSE;
  }
  return FALSE;
}

}  // namespace

// The watermark list dialog. WM_INITDIALOG must carry a SheetContext with Current and Private set,
// or the dialog ends at once with IDCANCEL.
INT_PTR CALLBACK WatermarkDlg(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return Procedure(dialog, message, wParam, lParam, FALSE);
}

// The editor for one record, with the same requirement on lParam. It reads and changes the working
// record, so the caller prepares that record before opening it.
INT_PTR CALLBACK WatermarkEditDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return Procedure(dialog, message, wParam, lParam, TRUE);
}
