// The job options page of the document sheet: orientation, quality, copies and scaling, toner
// saving, the job type with its PIN, output bin and finishing, print mode, the special colour
// mode, and the buttons of the dialogs that edit the rest of the job.
#include "job_page.h"

#include <commctrl.h>
#include <imm.h>
#include <prsht.h>

#include "common_tables.h"
#include "conflicts.h"
#include "default_devmode.h"
#include "dialog_support.h"
#include "font_substitution.h"
#include "watermark_list.h"
#include "group_defaults.h"
#include "job_lists.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "overlay.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "sheet_services.h"
#include "spooler_info.h"
#include "summaries.h"
#include "ui_services.h"

namespace {

constexpr int kMessageChars = 512;

// Gives a context only when Current and Private are both set, because the handlers dereference the
// two without a check. Until WM_INITDIALOG has stored the pointer the answer is null, and the
// dialog procedure then leaves the message unhandled.
SheetContext* ContextOf(HWND page) {
  auto* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(page, GWLP_USERDATA));
  return ctx && ctx->Current && ctx->Private ? ctx : nullptr;
}

// Control ids with the string ids of their captions, applied at WM_INITDIALOG. The names of the
// quality buttons are provisional: ShowQualityButtons renames the shown ones after the index they
// stand for. Button 212 starts with string 10800 and gets 10801 on a model that offers just -3, -2
// and -1.
const CaptionEntry kCaptions[] = {
    {210, 2400},   {212, 10800},  {215, 10800}, {213, 10801}, {216, 10801}, {236, 10801}, {214, 10802},
    {217, 10802},  {237, 10802},  {218, 10803}, {382, 6550},  {219, 2409},  {2570, 2409}, {2571, 2410},
    {2572, 2411},  {2573, 2412},  {220, 7500},  {221, 7501},  {222, 7503},  {223, 7504},  {224, 7505},
    {225, 7703},   {226, 2316},   {229, 7704},  {230, 2302},  {231, 2303},  {232, 2304},  {233, 7707},
    {234, 2305},   {240, 5310},   {241, 5312},  {243, 5311},  {2688, 4200}, {2689, 4201}, {2690, 4202},
    {250, 2515},   {251, 2515},   {254, 2518},  {260, 11000}, {261, 11001}, {262, 11002}, {441, 11004},
    {265, 11007},  {264, 11006},  {20, 2207},   {CAPTION_TABLE_END, 0}};

// Help contexts: runs of controls that share one.
struct HelpRun {
  int First, Last;
  DWORD Context;
};
constexpr HelpRun kHelp[] = {{210, 218, 5160},   {236, 237, 5160},   {382, 382, 5178},   {219, 219, 5161},
                             {2570, 2573, 5161}, {220, 220, 5165},   {226, 228, 5165},   {221, 224, 5163},
                             {225, 225, 5164},   {229, 229, 5166},   {230, 235, 5162},   {240, 242, 5167},
                             {243, 243, 5168},   {245, 245, 5168},   {250, 254, 5169},   {2688, 2690, 5128},
                             {260, 260, 5174},   {261, 261, 5175},   {262, 262, 5176},   {441, 441, 5314},
                             {265, 265, 5177},   {20, 20, 5027}};

// The (control, context) pairs WinHelp takes, ended by two zeros.
const DWORD* HelpPairs() {
  static DWORD pairs[2 * 64 + 2] = {};
  // Filled on the first call; a first entry other than zero marks the work as done. The runs
  // expand to 52 pairs where there is room for 64, and the untouched zeros behind them end the
  // list. Pairs beyond the 64th would be left out.
  if (pairs[0] == 0) {
    int n = 0;
    for (const HelpRun& run : kHelp)
      for (int id = run.First; id <= run.Last && n < 2 * 64; ++id) {
        pairs[n++] = DWORD(id);
        pairs[n++] = run.Context;
      }
  }
  return pairs;
}

void HelpFile(const SheetContext* ctx, LPWSTR out) {
  out[0] = 0;
  GetDriverHelpFile(ctx->Printer, out, MAX_PATH);
}

// The job-information module's own help, beside the interface DLL.
void JobInfoHelpFile(LPWSTR out) {
  GetInterfaceDirectory(out, MAX_PATH);
  // The name has 12 characters and its terminator is the thirteenth. Where the directory leaves no
  // room for them, out keeps the directory alone.
  if (lstrlenW(out) + 13 < MAX_PATH) lstrcatW(out, TEXT("ZRJOBWMK.HLP"));
}

// For edits that drop the chosen saved setting whatever it is. FixedSettingRule is the milder
// form: it does so while a fixed setting is selected and otherwise just marks the page as changed.
void CurrentSettingsRule(HWND page, SheetContext* ctx) {
  SelectCurrentSetting(page, ctx);
  NotifyPageChanged(page);
}

void FixedSettingRule(HWND page, SheetContext* ctx) {
  if (IsFixedSettingSelected(ctx))
    CurrentSettingsRule(page, ctx);
  else
    NotifyPageChanged(page);
}

// Visibility and the enabled state go together, since a hidden control that stays enabled can
// still be reached by its access key. Showing a control therefore also enables it, so any rule
// that disables one has to run after this.
void Show(HWND page, int id, bool shown) {
  if (HWND control = GetDlgItem(page, id)) {
    ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
    EnableWindow(control, shown);
  }
}

void Enable(HWND page, int id, bool enabled) {
  if (HWND control = GetDlgItem(page, id)) EnableWindow(control, enabled);
}

void SetPicture(HWND page, int id, const SheetContext* ctx, WORD bitmap) {
  SendDlgItemMessageW(page, id, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule), bitmap);
}

// ---- orientation -------------------------------------------------------------------------

void UpdateOrientationPicture(HWND page, const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  WORD bitmap;
  // The orientation decides first, so toggling the option of the other orientation leaves the
  // picture as it is.
  if (ctx->Current->dm.dmOrientation == DMORIENT_LANDSCAPE)
    bitmap = p.LandscapeRotate == 1 ? 131 : 132;
  else
    bitmap = p.PortraitDirect ? 133 : 130;
  SetPicture(page, IDC_JOB_ORIENTATION_PICTURE, ctx, bitmap);
}

// The flags of the paper that the landscape turn applies to: custom and user papers count as an
// envelope (7) while their kind says so, else as a plain paper (1).
SHORT TurnPaperFlags(const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  // With bit 0 of OutputPaperFlags set the output paper decides, else the devmode's own size. The
  // envelope test follows the same source: bit 0x10 of those flags for the output paper,
  // UserPaperKind for the devmode's.
  const bool fit = (p.OutputPaperFlags & 1) != 0;
  const SHORT paper = fit ? SHORT(p.OutputPaper) : ctx->Current->dm.dmPaperSize;
  if (paper == 256 || paper == 263 || paper == 264 || paper >= PAPER_ID_FIRST_USER) {
    const bool envelope = fit ? (p.OutputPaperFlags & 0x10) != 0 : p.UserPaperKind != 0;
    return envelope ? 7 : 1;
  }
  // Two lookups: the paper id gives the model's row, and the row gives the index in the common
  // table that holds the flags. If either fails the flags are 0, which OnLandscapeRotate treats
  // like a plain paper.
  const int row = FindPaperRow(&ctx->Info, paper);
  const int t = row >= 0 ? GetPaperTableRow(&ctx->Info, row) : -1;
  return t >= 0 ? GetCommonTables()->Paper[t].Flags : 0;
}

void OnOrientation(HWND page, SheetContext* ctx, SHORT orientation) {
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = *ctx->Private;
  // A click on the orientation already set ends here, so it neither marks the page as changed nor
  // touches the saved setting.
  if (dm.dmOrientation == orientation) return;
  dm.dmOrientation = orientation;
  // Layout codes above 1 depend on the orientation, 2 for portrait and 3 for landscape, and have
  // to follow it. Codes 0 and 1 stay.
  if (p.NupLayoutCode > 1) p.NupLayoutCode = orientation == DMORIENT_PORTRAIT ? 2 : 3;
  UpdateOrientationPicture(page, ctx);
  FixedSettingRule(page, ctx);
}

void OnLandscapeRotate(HWND page, SheetContext* ctx) {
  DriverPrivate& p = *ctx->Private;
  p.LandscapeRotate = p.LandscapeRotate ? 0 : 1;
  // Switch590 keeps the turn twice: in bits 4 to 7 for papers with flag 0x2, in bits 0 to 3 for
  // the others. Only the half of the present paper is rewritten. Switching the turn on takes
  // 0x0000 to 0x0010 for an envelope (flags 7) and to 0x0001 for a plain paper (flags 1).
  const WORD value = WORD(p.LandscapeRotate & 0xF);
  WORD word = WORD(p.Switch590);
  if (TurnPaperFlags(ctx) & 0x2)
    word = WORD((word & ~0xF0u) | (value << 4));
  else
    word = WORD((word & ~0xFu) | value);
  p.Switch590 = SHORT(word);
  UpdateOrientationPicture(page, ctx);
  FixedSettingRule(page, ctx);
}

// ---- quality -----------------------------------------------------------------------------

// The three radio groups of the page, for models that offer two, three or four of the quality
// indices -4 to -1. Each index has its own name and picture (Best, Fine, Standard, Draft), so a
// button shows and sets the index it stands for: the four buttons stand for -4 to -1 in order,
// the buttons of the two smaller groups for the model's offered indices, best first. A model
// may offer any of the indices (the monochrome model offers -3 to -1, no -4), and a button that
// named an index the model lacks would print the default quality under another name.
constexpr int kQualityGroups[3][4] = {{236, 237, 0, 0}, {212, 213, 214, 0}, {215, 216, 217, 218}};
constexpr int kQualityFirstName = 10800;  // the name of index -4; -3 to -1 follow

// The picture numbers run against the index: -4 gives 23, -3 gives 22, -2 gives 21 and -1 gives
// 20.
WORD QualityBitmap(SHORT index) { return WORD(19 - index); }

bool QualityOffered(const SheetContext* ctx, SHORT index) {
  // The range is tested first, because index + 4 is the position in QualityType and has to stay
  // within 0 to 3.
  return index >= -4 && index <= -1 && ctx->Info.QualityType[index + 4] != -1;
}

// The group that fits the number of qualities the model offers (2, 3, or otherwise the four),
// and the index each of its buttons stands for (0: the button is not shown).
struct QualityGroup {
  // Points into the static kQualityGroups, so copies of the struct stay valid and nothing has to
  // be freed.
  const int* Ids;
  SHORT Index[4];
  int Count;
};

QualityGroup QualityButtonsOf(const SheetContext* ctx) {
  SHORT offered[4];
  int n = 0;
  for (SHORT q = -4; q <= -1; ++q)
    if (QualityOffered(ctx, q)) offered[n++] = q;
  // Two or three offered indices pick the group of that size; none, one or four pick the group of
  // four buttons.
  QualityGroup g = {kQualityGroups[n == 2 ? 0 : n == 3 ? 1 : 2], {0, 0, 0, 0}, n == 2 ? 2 : n == 3 ? 3 : 4};
  for (int i = 0; i < g.Count; ++i) {
    // With four buttons a slot has a fixed index, -4 for the first, and an index the model lacks
    // leaves its slot 0. In the smaller groups the offered indices close up: with -3, -2 and -1 on
    // offer, buttons 212, 213 and 214 get them in that order.
    if (g.Count == 4)
      g.Index[i] = QualityOffered(ctx, SHORT(i - 4)) ? SHORT(i - 4) : 0;
    else
      g.Index[i] = offered[i];
  }
  return g;
}

// The index a quality button stands for now; 0 for a button that is not shown.
SHORT QualityOfButton(const SheetContext* ctx, int id) {
  const QualityGroup g = QualityButtonsOf(ctx);
  for (int i = 0; i < g.Count; ++i)
    if (g.Ids[i] == id) return g.Index[i];
  return 0;
}

bool IsQualityButton(int id) {
  for (const auto& group : kQualityGroups)
    for (int b : group)
      if (b && b == id) return true;
  return false;
}

// Shows the buttons of the group that fits the model, each named after the index it stands for.
QualityGroup ShowQualityButtons(HWND page, const SheetContext* ctx) {
  const QualityGroup g = QualityButtonsOf(ctx);
  // The buttons of the three groups are hidden before the chosen ones are shown, so that none of
  // another group stays visible.
  for (const auto& group : kQualityGroups)
    for (int b : group)
      if (b) Show(page, b, false);
  for (int i = 0; i < g.Count; ++i) {
    if (!g.Index[i]) continue;
    Show(page, g.Ids[i], true);
    WCHAR name[64];
    // The string id follows the index: -2 gives 10800 - 2 + 4 = 10802. If the text does not load,
    // the button keeps the caption it has.
    if (ctx->StringModule &&
        LoadResourceString(ctx->StringModule, UINT(kQualityFirstName + g.Index[i] + 4), name, 64) > 0)
      SetDlgItemTextW(page, g.Ids[i], name);
  }
  return g;
}

void OnQuality(HWND page, SheetContext* ctx, SHORT index) {
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = *ctx->Private;
  // The trigger tells the conflict check what was changed: the kind of change in the low word, its
  // new value in the high word, here as mode flags. It has to be set before the check runs.
  ctx->ConflictTrigger = (DWORD(WORD(QualityToModeFlags(&ctx->Info, index, index))) << 16) | CONFLICT_TRIGGER_QUALITY;
  // A model whose default quality is a negative index gets the index itself in the devmode, any
  // other model the resolution. UiQuality keeps the index in both cases, so that RefreshQuality
  // can find the button again from a devmode that holds a resolution.
  dm.dmPrintQuality = GetDefaultQuality(&ctx->Info) < 0 ? index : QualityToResolution(&ctx->Info, index);
  p.UiQuality = index;
  SetPicture(page, IDC_JOB_QUALITY_PICTURE, ctx, QualityBitmap(index));
  CurrentSettingsRule(page, ctx);
}

void RefreshQuality(HWND page, const SheetContext* ctx) {
  const QualityGroup g = ShowQualityButtons(page, ctx);
  int last = -1;
  for (int i = 0; i < g.Count; ++i)
    if (g.Index[i]) last = i;
  const SHORT quality = ctx->Current->dm.dmPrintQuality;
  SHORT index;
  // A negative dmPrintQuality is an index already. Otherwise 300 on a model with three buttons
  // means the last of them, and any other resolution goes by UiQuality if that holds an index,
  // else by a lookup of the resolution.
  if (quality < 0)
    index = quality;
  else if (g.Count == 3 && quality == 300 && last >= 0)
    index = g.Index[last];
  else
    index = ctx->Private->UiQuality < 0 ? ctx->Private->UiQuality : FindQualityIndex(&ctx->Info, quality);
  // An index the model does not offer prints at the model's default quality: its button is the
  // one selected. Failing that the group's usual button: the second of four, else the last.
  if (!QualityOffered(ctx, index)) {
    const SHORT fallback = GetDefaultQuality(&ctx->Info);
    index = fallback < 0 ? fallback : FindQualityIndex(&ctx->Info, fallback);
  }
  int at = -1;
  for (int i = 0; i < g.Count; ++i)
    if (g.Index[i] && g.Index[i] == index) at = i;
  // Button two of four stands for -3 and is taken if the model offers it; otherwise the last
  // offered slot is. With no quality on offer the position stays -1: no button is checked and the
  // picture is the one of -3.
  if (at < 0) at = (g.Count == 4 && g.Index[1]) ? 1 : last;
  const int id = at >= 0 ? g.Ids[at] : 0;
  // Goes through the three groups together, so that a check mark left on a hidden button is
  // cleared too.
  for (const auto& group : kQualityGroups)
    for (int b : group)
      if (b) CheckDlgButton(page, b, b == id ? BST_CHECKED : BST_UNCHECKED);
  const SHORT shown = at >= 0 ? g.Index[at] : SHORT(-3);
  const ColorAdjustment none = {};
  SendDlgItemMessageW(page, IDC_JOB_QUALITY_PICTURE, BMCM_SETCHECK, 1, 0);
  SendDlgItemMessageW(page, IDC_JOB_QUALITY_PICTURE, BMCM_SETADJUST, 0, reinterpret_cast<LPARAM>(&none));
  SetPicture(page, IDC_JOB_QUALITY_PICTURE, ctx, QualityBitmap(shown));
}

// ---- numeric fields ------------------------------------------------------------------------

// The page's up-down controls and their fields. The two margins are typed with decimals: tenths
// of a millimetre, or hundredths of an inch while the sheet measures in inches.
struct SpinRow {
  int Spin, Edit;
  LONG Minimum, Maximum;
  bool Decimal;
};
constexpr SpinRow kSpins[] = {{228, 227, 1, 999, false},
                              {253, 252, 25, 400, false},
                              {751, 750, 0, 300, true},
                              {767, 766, 0, 200, true}};

// An inch is 254 tenths of a millimetre. Adding 127, half of that, before the division rounds to
// the nearest hundredth: the limit of 300 gives 30127 / 254 = 118, which is 1.18 inches.
LONG TenthsToInchHundredths(LONG tenths) { return (tenths * 100 + 127) / 254; }

// A decimal text as units of its last place (places digits after the point); -1 for no number.
LONG ParseDecimal(LPCWSTR text, int places) {
  LONG whole = 0, fraction = 0;
  int digits = 0, after = -1;
  for (LPCWSTR c = text; *c; ++c) {
    // Just the first point counts as one. A second falls through to the digit test and makes the
    // text invalid, as do signs, blanks and a decimal comma. No valid text gives a negative value,
    // so -1 is free to mean no number.
    if (*c == TEXT('.') && after < 0) {
      after = 0;
      continue;
    }
    // Seven digits pass and the eighth is refused, counted on both sides of the point. With two
    // places the result so stays below 1,000,000,000 and fits a LONG.
    if (*c < TEXT('0') || *c > TEXT('9') || digits > 6) return -1;
    ++digits;
    // Digits beyond the wanted places must be digits but are dropped, not rounded: 0.789 with two
    // places gives 78.
    if (after < 0) {
      whole = whole * 10 + (*c - TEXT('0'));
    } else if (after < places) {
      fraction = fraction * 10 + (*c - TEXT('0'));
      ++after;
    }
  }
  if (digits == 0) return -1;
  // Missing decimals are filled up with zeros. For 1.2 with two places the fraction 2 becomes 20,
  // and the result is 1 * 100 + 20 = 120.
  for (int a = after < 0 ? 0 : after; a < places; ++a) fraction *= 10;
  LONG scale = 1;
  for (int a = 0; a < places; ++a) scale *= 10;
  return whole * scale + fraction;
}

// The reverse of ParseDecimal. Two places need the padding with zeros: 105 has to read 1.05,
// because 1.5 would be parsed back as 150.
void FormatDecimal(LONG value, int places, LPWSTR out) {
  LONG scale = places == 2 ? 100 : 10;
  wsprintfW(out, places == 2 ? TEXT("%d.%02d") : TEXT("%d.%d"), int(value / scale), int(value % scale));
}

void StepSpinField(HWND page, const SheetContext* ctx, const SpinRow& row, int direction) {
  if (row.Decimal) {
    // The limits of the margin rows are kept in tenths of a millimetre. In inches both are
    // converted first, and a step is then 0.01 inch instead of 0.1 millimetre.
    const bool inches = ctx->MeasurementSystem == 1;
    const int places = inches ? 2 : 1;
    const LONG lo = inches ? TenthsToInchHundredths(row.Minimum) : row.Minimum;
    const LONG hi = inches ? TenthsToInchHundredths(row.Maximum) : row.Maximum;
    WCHAR text[32] = {};
    GetDlgItemTextW(page, row.Edit, text, 32);
    LONG value = ParseDecimal(text, places);
    // An unreadable field counts as the minimum before the step is taken. For the margin of 0.0 to
    // 30.0 millimetres a step up then gives 0.1, and a step down wraps to 30.0.
    if (value < 0) value = lo;
    FormatDecimal(WrapStep(value, direction, lo, hi), places, text);
    SetDlgItemTextW(page, row.Edit, text);
    return;
  }
  BOOL read = FALSE;
  const LONG value = LONG(GetDlgItemInt(page, row.Edit, &read, FALSE));
  SetDlgItemInt(page, row.Edit, UINT(WrapStep(read ? value : row.Minimum, direction, row.Minimum, row.Maximum)), FALSE);
}

// Up-down controls get the range -1..0, so that each arrow arrives as its own position; a scroll
// bar standing in for one gets 0..1.
void SetSpinRanges(HWND page) {
  for (const SpinRow& row : kSpins) {
    HWND spin = GetDlgItem(page, row.Spin);
    if (!spin) continue;
    WCHAR name[32] = {};
    GetClassNameW(spin, name, 32);
    // UDM_SETRANGE takes the maximum in the low word and the minimum in the high word, here 0 and
    // -1. SpinDirection reads these two positions as up and down, so the range and that function
    // have to change together.
    if (lstrcmpiW(name, UPDOWN_CLASSW) == 0 || lstrcmpiW(name, TEXT("msctls_updown")) == 0)
      SendMessageW(spin, UDM_SETRANGE, 0, MAKELPARAM(0, WORD(SHORT(-1))));
    else
      SetScrollRange(spin, SB_CTL, 0, 1, TRUE);
  }
}

// Reads a typed number: the value, or -1 when the field holds none.
LONG TypedNumber(HWND page, int id) {
  BOOL read = FALSE;
  const UINT value = GetDlgItemInt(page, id, &read, FALSE);
  // A value above 0x7FFFFFFF would turn negative as a LONG, so it counts as no number. The range
  // tests of the callers refuse -1 like any other bad value.
  return read && value <= 0x7FFFFFFF ? LONG(value) : -1;
}

// TRUE when the page may be left: copies and scale within their ranges are stored, the first
// field out of range is reported and focused.
bool ValidateOnLeave(HWND page, SheetContext* ctx) {
  // Copies are checked and stored before the scale is looked at. A bad scale therefore keeps the
  // page open with the new number of copies already in the devmode.
  DEVMODEW& dm = ctx->Current->dm;
  const LONG copies = TypedNumber(page, IDC_JOB_COPIES);
  if (copies < 1 || copies > 999) {
    ShowNumberError(ctx, page, 4120, 1, 999);
    SetFocus(GetDlgItem(page, IDC_JOB_COPIES));
    return false;
  }
  dm.dmCopies = SHORT(copies);
  const LONG scale = TypedNumber(page, IDC_JOB_SCALE);
  if (scale < 25 || scale > 400) {
    ShowNumberError(ctx, page, 3904, 25, 400);
    SetFocus(GetDlgItem(page, IDC_JOB_SCALE));
    return false;
  }
  dm.dmScale = SHORT(scale);
  return true;
}

// ---- job type ----------------------------------------------------------------------------

// The collate box is of no use to a proof print, which prints one set and holds the rest.
void ShowJobTypeControls(HWND page, const SheetContext* ctx) {
  const SHORT type = ctx->Private->JobType;
  const bool disk = (ctx->Private->DeviceOption & 0x2) != 0;
  Enable(page, IDC_JOB_SECURE_SETTINGS, disk && type != 0);
  ShowWindow(GetDlgItem(page, IDC_JOB_COLLATE), type == 1 ? SW_HIDE : SW_SHOW);
}

void SelectJobTypeRadio(HWND page, const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  // Secure and stored jobs share type 2 and differ in JOB_OPTION_KEEP alone. CheckRadioButton
  // clears the whole run of ids from normal to stored, so the four radio ids have to stay together
  // in one run.
  const int id = p.JobType == 1   ? IDC_JOB_PROOF
                 : p.JobType == 2 ? ((p.JobTypeOption & JOB_OPTION_KEEP) ? IDC_JOB_STORED : IDC_JOB_SECURE)
                                  : IDC_JOB_NORMAL;
  CheckRadioButton(page, IDC_JOB_NORMAL, IDC_JOB_STORED, id);
}

INT_PTR RunSecurePrintDialog(HWND page, SheetContext* ctx) {
  // The flag is up while the modal dialog runs its own message loop. A radio notification that
  // reaches OnJobType in that time sees it and does not open a second dialog.
  ctx->SecureDialogOpen = 1;
  const INT_PTR result = ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_SECURE_PRINT, page,
                                           SecurePrintDlgProc, reinterpret_cast<LPARAM>(ctx));
  ctx->SecureDialogOpen = 0;
  return result;
}

void BackToNormalRadio(HWND page) {
  CheckRadioButton(page, IDC_JOB_NORMAL, IDC_JOB_STORED, IDC_JOB_NORMAL);
  SetFocus(GetDlgItem(page, IDC_JOB_NORMAL));
}

void OnJobType(HWND page, SheetContext* ctx, int id) {
  DriverPrivate& p = *ctx->Private;
  // The new type and option are written before the PIN dialog opens, as the dialog works on the
  // same context. The old values are kept here to be put back if it is not confirmed.
  const SHORT oldType = p.JobType;
  const DWORD oldOption = p.JobTypeOption;
  p.JobType = SHORT(id == IDC_JOB_NORMAL ? 0 : id == IDC_JOB_PROOF ? 1 : 2);
  if (id == IDC_JOB_STORED)
    p.JobTypeOption |= JOB_OPTION_KEEP;
  else
    p.JobTypeOption &= ~JOB_OPTION_KEEP;

  if (p.JobType == 0) {
    // Choosing the normal type ends a pending cancel, so the next choice of another type may open
    // the PIN dialog again.
    ctx->SecureCancelPending = 0;
    ShowJobTypeControls(page, ctx);
    SelectCurrentSetting(page, ctx);
  } else if (ctx->SecureCancelPending) {
    // The choice that follows a cancelled PIN dialog (on Windows the radio clicked again as the
    // focus comes back) does not ask again: the job stays a normal one, as the page shows it.
    p.JobType = oldType;
    p.JobTypeOption = oldOption;
    BackToNormalRadio(page);
  } else if ((p.JobTypeOption & JOB_OPTION_ASK_PIN) && !ctx->SecureDialogOpen &&
             RunSecurePrintDialog(page, ctx) != 1) {
    p.JobType = oldType;
    p.JobTypeOption = oldOption;
    ctx->SecureCancelPending = 1;
    BackToNormalRadio(page);
  } else {
    ShowJobTypeControls(page, ctx);
    SelectCurrentSetting(page, ctx);
  }
  NotifyPageChanged(page);
}

// ---- bins, finishing and conflicts -------------------------------------------------------

LONG CurrentLayout(const DriverPrivate& p) {
  // One number for the layout and the pages per sheet: modes 0 to 2 are the values of the layout
  // list, and NupMode is moved behind them. NupMode 1 gives 3 and NupMode 2 gives 4. A layout
  // other than 0 takes precedence over NupMode.
  if (p.LayoutMode == 0 && p.NupMode > 0) return p.NupMode + 2;
  return p.LayoutMode;
}

// Checks the job as it stands, except that the bin and the finishing are the ones asked for and
// not yet stored. The caller sets ConflictTrigger beforehand and stores the new value on the
// answer 1 alone.
int RunJobCheck(HWND page, SheetContext* ctx, SHORT outputBin, DWORD finishing) {
  const DEVMODEW& dm = ctx->Current->dm;
  const DriverPrivate& p = *ctx->Private;
  return CheckSettingConflicts(page, ctx, GetConflictPaperRow(ctx, dm.dmPaperSize, SHORT(p.OutputPaper)),
                               dm.dmDefaultSource, StoredMediaIndex(ctx, FALSE), dm.dmDuplex, outputBin, CurrentLayout(p),
                               p.DeviceOption, p.PaperHandlingFlags, finishing);
}

// Runs after accepted and refused choices alike, so preview and summary are drawn again from what
// is stored.
void AfterListChange(HWND page, SheetContext* ctx) {
  UpdateLayoutPreview(page, ctx);
  ShowSettingSummary(page, ctx, SUMMARY_PAPER | SUMMARY_QUALITY | SUMMARY_COLOR);
  NotifyPageChanged(page);
}

void OnOutputBin(HWND page, SheetContext* ctx) {
  const LRESULT at = SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETCURSEL, 0, 0);
  if (at < 0) return;
  const LRESULT bin = SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETITEMDATA, WPARAM(at), 0);
  // These are the item values that FillOutputBinList hands out. Anything else, the error answer -1
  // included, is ignored.
  if (bin != 0 && bin != 1 && bin != 17 && bin != 18) return;
  DriverPrivate& p = *ctx->Private;
  if (CheckJobConflicts(page, ctx, SHORT(bin), p.FinisherOptions) == 1) {
    p.OutputBin = SHORT(bin);
    SelectCurrentSetting(page, ctx);
    SelectFinisherOption(page, ctx);
  } else {
    const int back = FindComboData(page, IDC_JOB_OUTPUT_BIN, p.OutputBin & ~0x10);
    SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_SETCURSEL, WPARAM(back < 0 ? 0 : back), 0);
  }
  AfterListChange(page, ctx);
}

void OnFinishing(HWND page, SheetContext* ctx) {
  const LRESULT at = SendDlgItemMessageW(page, IDC_JOB_FINISHER, CB_GETCURSEL, 0, 0);
  if (at < 0 || at > 4) return;
  const DWORD options = DWORD(SendDlgItemMessageW(page, IDC_JOB_FINISHER, CB_GETITEMDATA, WPARAM(at), 0));
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = *ctx->Private;
  // The trigger is set here and RunJobCheck called directly, because CheckJobConflicts would name
  // the output bin as the cause. The high word carries the list position, not the options.
  ctx->ConflictTrigger = (DWORD(at) << 16) | CONFLICT_TRIGGER_FINISHING;
  if (RunJobCheck(page, ctx, p.OutputBin, options) == 1) {
    p.FinisherOptions = options;
    SelectCurrentSetting(page, ctx);
    FillOutputBinList(page, ctx);
    FillJobLayoutList(page, ctx);
    // Finishing binds on one edge: the binding and the duplex turn to that edge.
    if (options & FINISHING_LONG_EDGE_ONLY) {
      // Just a binding of 18, 19 or 20 is turned to 17, and other values stay. In the same way the
      // duplex is swapped only from the opposite edge, so a one-sided job remains one-sided.
      if (p.BindArea == 18 || p.BindArea == 19 || p.BindArea == 20) p.BindArea = p.BindAreaNup = 17;
      if (dm.dmDuplex == DMDUP_HORIZONTAL) dm.dmDuplex = DMDUP_VERTICAL;
    } else if (options & FINISHING_SHORT_EDGE_ONLY) {
      if (p.BindArea == 17 || p.BindArea == 19 || p.BindArea == 20) p.BindArea = p.BindAreaNup = 18;
      if (dm.dmDuplex == DMDUP_VERTICAL) dm.dmDuplex = DMDUP_HORIZONTAL;
    }
    // Comes after the turn, so that list and picture show the final duplex. The picture is 120 for
    // one-sided, 121 for DMDUP_VERTICAL and 122 for DMDUP_HORIZONTAL.
    FillDuplexList(page, ctx);
    SetPicture(page, IDC_SETUP_DUPLEX_PICTURE, ctx, WORD(dm.dmDuplex > 0 ? 120 + dm.dmDuplex - 1 : 120));
  } else {
    SelectFinisherOption(page, ctx);
  }
  AfterListChange(page, ctx);
}

void OnSuperColor(HWND page, SheetContext* ctx) {
  DriverPrivate& p = *ctx->Private;
  const SHORT toggled = p.SuperColor == 1 ? 0 : 1;
  ctx->ConflictTrigger = (DWORD(WORD(toggled)) << 16) | CONFLICT_TRIGGER_SUPER_COLOR;
  // The new state is stored on the answer 1 alone. The box is then set from the stored value, so
  // that after a refusal it goes back to what the job really has.
  if (ShowConflictDialog(page, ctx, p.ColorDensity, toggled) == 1) p.SuperColor = toggled;
  CheckDlgButton(page, IDC_JOB_SUPER_COLOR, p.SuperColor == 1 ? BST_CHECKED : BST_UNCHECKED);
  CurrentSettingsRule(page, ctx);
}

void OnJobDefaults(HWND page, SheetContext* ctx) {
  // Both questions come before the reset: first bin 0 without finishing, then the model's default
  // special colour mode, or 0 when it has no user defaults. A refusal of either returns before
  // ResetJobDefaults runs.
  if (CheckJobConflicts(page, ctx, 0, 0) != 1) return;
  const UserDefaults* ud = FindUserDefaults(ctx->Info.ModelName);
  ctx->ConflictTrigger = CONFLICT_TRIGGER_SUPER_COLOR;
  if (ShowConflictDialog(page, ctx, ctx->Private->ColorDensity, ud ? ud->UDSuperColor : 0) != 1) return;
  if (ctx->Private->SavedSettingIndex != 0) SelectCurrentSetting(page, ctx);
  ResetJobDefaults(ctx, DEFAULTS_OF_MODEL);
  // The reset changes the settings behind the controls, so the whole page is read from them again.
  RefreshJobPage(page, ctx);
  NotifyPageChanged(page);
}

void OnPrintMode(HWND page, SheetContext* ctx, bool fast) {
  DriverPrivate& p = *ctx->Private;
  if (fast) {
    p.PrintModeCode = 1;
    p.PrintMode = 1;
  } else {
    // Standard clears PrintModeCode, yet PrintMode is still 1 while FlipBits is set. PrintModeCode
    // is therefore the one that tells which radio button is on, and RefreshJobPage reads that.
    p.PrintModeCode = 0;
    p.PrintMode = p.FlipBits != 0 ? 1 : 0;
  }
  // HbrMode is worked out from HbrModeUi each time, so repeated clicks do not double it again.
  // With HbrModeUi 2 it is 4 when PrintMode is 1 and the quality resolves to 1200, else 2.
  const bool doubled = p.PrintMode == 1 && QualityToResolution(&ctx->Info, ctx->Current->dm.dmPrintQuality) == 1200;
  p.HbrMode = SHORT(doubled ? p.HbrModeUi * 2 : p.HbrModeUi);
  Enable(page, IDC_JOB_FONTS, p.PrintModeCode != 1);
  CurrentSettingsRule(page, ctx);
}

void RunSubDialog(HWND page, SheetContext* ctx, UINT templateId, DLGPROC proc) {
  // The answer 1 alone counts as an edit. Any other way out of the dialog leaves the saved setting
  // and the changed state of the page alone.
  if (ResourceDialogBox(ctx->Instance, ctx->DialogModule, templateId, page, proc, reinterpret_cast<LPARAM>(ctx)) == 1)
    CurrentSettingsRule(page, ctx);
}

// The page's edits and lists; every other control acts on its click alone.
bool TakesNotifications(WORD id) {
  return id == IDC_JOB_COPIES || id == IDC_JOB_SCALE || id == IDC_JOB_OUTPUT_BIN || id == IDC_JOB_FINISHER;
}

void OnCommand(HWND page, SheetContext* ctx, WORD id, WORD code) {
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = *ctx->Private;
  // A button can also send focus and double-click notifications. Without this test those would run
  // the toggles below as if it had been clicked.
  if (!TakesNotifications(id) && code != BN_CLICKED) return;
  switch (id) {
    case IDC_JOB_PORTRAIT: OnOrientation(page, ctx, DMORIENT_PORTRAIT); return;
    case IDC_JOB_LANDSCAPE: OnOrientation(page, ctx, DMORIENT_LANDSCAPE); return;
    case IDC_JOB_LANDSCAPE_ROTATE: OnLandscapeRotate(page, ctx); return;
    case IDC_JOB_PORTRAIT_DIRECT:
      p.PortraitDirect = p.PortraitDirect ? 0 : 1;
      UpdateOrientationPicture(page, ctx);
      FixedSettingRule(page, ctx);
      return;
    case IDC_JOB_TONER_SAVE:
      p.TonerSave = p.TonerSave ? 0 : 1;
      CurrentSettingsRule(page, ctx);
      return;
    case IDC_JOB_TONER_OFF:
    case IDC_JOB_TONER_OFF + 1:
    case IDC_JOB_TONER_OFF + 2: {
      // The three radio ids follow each other, so the distance from the first is the level, 0 to
      // 2. A click on the level already set marks the page as changed but keeps the saved setting.
      const SHORT level = SHORT(id - IDC_JOB_TONER_OFF);
      if (p.TonerSave != level) {
        p.TonerSave = level;
        CurrentSettingsRule(page, ctx);
      } else {
        NotifyPageChanged(page);
      }
      return;
    }
    case IDC_JOB_NORMAL:
    case IDC_JOB_PROOF:
    case IDC_JOB_SECURE:
    case IDC_JOB_STORED:
      OnJobType(page, ctx, id);
      return;
    case IDC_JOB_SECURE_SETTINGS:
      if (RunSecurePrintDialog(page, ctx) == 1) NotifyPageChanged(page);
      return;
    case IDC_JOB_COPIES: {
      // The typed number is compared but not stored; ValidateOnLeave stores it when the page is
      // left. Text equal to dmCopies, such as RefreshJobPage writes for a positive count, is no
      // edit and leaves the saved setting alone.
      const LONG copies = TypedNumber(page, IDC_JOB_COPIES);
      if (code == EN_CHANGE && copies >= 1 && copies <= 999 && copies != dm.dmCopies) {
        SelectCurrentSetting(page, ctx);
      } else if (code == EN_UPDATE && copies != dm.dmCopies) {
        NotifyPageChanged(page);
        SelectCurrentSetting(page, ctx);
      }
      return;
    }
    case IDC_JOB_COLLATE:
      p.Collate = p.Collate ? 0 : 1;
      SetDevmodeCollate(ctx->Current, &p, nullptr);
      CurrentSettingsRule(page, ctx);
      return;
    case IDC_JOB_OUTPUT_BIN:
      if (code == CBN_SELCHANGE) OnOutputBin(page, ctx);
      return;
    case IDC_JOB_FINISHER:
      if (code == CBN_SELCHANGE) OnFinishing(page, ctx);
      return;
    case IDC_JOB_SCALE:
      // The field also notifies when the program writes to it. Following the focus tells the
      // user's typing from such writes, so that a refresh does not drop the saved setting.
      if (code == EN_SETFOCUS) ctx->ScaleFocused = 1;
      if (code == EN_KILLFOCUS) ctx->ScaleFocused = 0;
      if (code == EN_UPDATE && ctx->ScaleFocused && TypedNumber(page, IDC_JOB_SCALE) != dm.dmScale)
        CurrentSettingsRule(page, ctx);
      return;
    case IDC_JOB_NO_SCALING:
      // The DM_SCALE bit is the on and off switch of scaling, and the box shows its reverse.
      // Switching off also puts the scale back to 100; dmScale is set before the field, so the
      // notification this causes finds both equal.
      if (dm.dmFields & DM_SCALE) {
        dm.dmFields &= ~DWORD(DM_SCALE);
        dm.dmScale = 100;
        SetDlgItemInt(page, IDC_JOB_SCALE, 100, FALSE);
      } else {
        dm.dmFields |= DM_SCALE;
      }
      Enable(page, IDC_JOB_SCALE, (dm.dmFields & DM_SCALE) != 0);
      FixedSettingRule(page, ctx);
      return;
    case IDC_JOB_WATERMARK: RunSubDialog(page, ctx, IDD_WATERMARK_DIALOG, WatermarkDlg); return;
    case IDC_JOB_OVERLAY: RunSubDialog(page, ctx, IDD_OVERLAY_DIALOG, OverlayDlgProc); return;
    case IDC_JOB_FONTS: RunSubDialog(page, ctx, 1600, FontDlgProc); return;
    case IDC_JOB_ADVANCED: RunSubDialog(page, ctx, IDD_ADVANCED, AdvancedDlgProc); return;
    case IDC_JOB_INFORMATION: CallJobInfoSetting(page, ctx->Printer, p.ModelName); return;
    case IDC_JOB_BLANK_SKIP:
      p.BlankPaperSkip = p.BlankPaperSkip ? 0 : 1;
      CurrentSettingsRule(page, ctx);
      return;
    case IDC_JOB_SUPER_COLOR: OnSuperColor(page, ctx); return;
    case IDC_JOB_PRINT_MODE_STANDARD: OnPrintMode(page, ctx, false); return;
    case IDC_JOB_PRINT_MODE_FAST: OnPrintMode(page, ctx, true); return;
    case IDC_JOB_DEFAULTS: OnJobDefaults(page, ctx); return;
  }
  // The quality buttons stay out of the switch because what they set depends on the model. A
  // button that stands for no index gives 0 and does nothing.
  if (IsQualityButton(id))
    if (const SHORT index = QualityOfButton(ctx, id)) OnQuality(page, ctx, index);
}

void OnHelp(HWND page, const SheetContext* ctx, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = nullptr;
  // The two messages name the control differently: WM_HELP by the handle in its HELPINFO,
  // WM_CONTEXTMENU by wParam. Help asked for a menu item is left alone.
  if (message == WM_HELP) {
    const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
    if (!info || info->iContextType != HELPINFO_WINDOW) return;
    control = static_cast<HWND>(info->hItemHandle);
  } else {
    control = reinterpret_cast<HWND>(wParam);
  }
  const int id = control ? GetDlgCtrlID(control) : 0;
  if (id == IDC_JOB_LOGO) return;
  WCHAR file[MAX_PATH];
  // This button opens the dialog of a separate module, so its help is that module's own file,
  // opened at the contents and not by the pairs of HelpPairs.
  if (id == IDC_JOB_INFORMATION) {
    JobInfoHelpFile(file);
    WinHelpW(page, file, HELP_CONTENTS, 0);
    return;
  }
  HelpFile(ctx, file);
  WinHelpW(control ? control : page, file, message == WM_HELP ? HELP_WM_HELP : HELP_CONTEXTMENU,
           reinterpret_cast<ULONG_PTR>(HelpPairs()));
}

// Switched off while MayChange is 0. RefreshJobPage enables controls through Show and Enable, so
// this list has to be applied after it.
constexpr int kLockedControls[] = {211, 212, 213, 214, 215, 216, 217, 218, 236, 237, 382,  219, 2571, 2572, 2573,
                                   221, 222, 223, 224, 225, 226, 227, 228, 229, 231, 232,  233, 234,  235,  241,
                                   242, 243, 245, 251, 252, 253, 254, 2689, 2690, 260, 261, 262, 441, 265, 20,
                                   21,  60};

// The answers to the sheet go through DWLP_MSGRESULT, because the return value of a dialog
// procedure just says that the message was handled.
BOOL OnNotify(HWND page, SheetContext* ctx, const NMHDR* header) {
  switch (header->code) {
    case PSN_HELP: {
      WCHAR file[MAX_PATH];
      HelpFile(ctx, file);
      WinHelpW(page, file, HELP_CONTEXT, 5173);
      return TRUE;
    }
    case PSN_RESET:
      // Cancelling takes back the mark that an earlier Apply may have set.
      ctx->Flags &= WORD(~SHEET_APPLIED);
      SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
      return TRUE;
    case PSN_APPLY:
      ctx->Flags |= SHEET_APPLIED;
      // The sheet sends PSN_KILLACTIVE to the open page before PSN_APPLY, so ValidateOnLeave has
      // already stored copies and scale when the settings are applied from this page.
      ApplySheetSettings(ctx, TRUE);
      SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    case PSN_KILLACTIVE:
      // TRUE keeps the sheet on this page, with the focus in the field that ValidateOnLeave has
      // reported.
      SetWindowLongPtrW(page, DWLP_MSGRESULT, ValidateOnLeave(page, ctx) ? FALSE : TRUE);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// Copies the format and puts the next argument in place of each "%s". Output that does not fit is
// cut off, and with a positive outChars the result always ends in a zero. A null format gives an
// empty text, and a null argument counts as an empty one.
void FillTextFormat(LPCWSTR format, const LPCWSTR* args, int count, LPWSTR out, int outChars) {
  if (!out || outChars <= 0) return;
  int used = 0, next = 0;
  for (LPCWSTR f = format ? format : TEXT(""); *f && used + 1 < outChars; ++f) {
    // Other directives, and a "%s" for which no argument is left, fall through and are copied as
    // they stand.
    if (f[0] == TEXT('%') && f[1] == TEXT('s') && next < count) {
      lstrcpynW(out + used, args[next] ? args[next] : TEXT(""), outChars - used);
      used = lstrlenW(out);
      ++next;
      ++f;
      continue;
    }
    out[used++] = *f;
  }
  out[used] = 0;
}

// Turns a scroll message into 1 for up, -1 for down or 0 for no step. Scroll bars send line and
// page codes. Up-down controls send SB_THUMBPOSITION with the position in the high word, which
// must be read as signed, as the down arrow arrives as -1.
int SpinDirection(WPARAM wParam) {
  const WORD code = LOWORD(wParam);
  const SHORT position = SHORT(HIWORD(wParam));
  switch (code) {
    case SB_LINEUP:
    case SB_PAGEUP: return 1;
    case SB_LINEDOWN:
    case SB_PAGEDOWN: return -1;
    case SB_THUMBPOSITION: return position == 0 ? 1 : position == -1 ? -1 : 0;
  }
  return 0;
}

// Steps by one and wraps at the limits; a value outside them is brought back in. With 25 to 400,
// up from 400 gives 25 and down from 25 gives 400; up from 10 gives 25 and down from 500 gives
// 400. Direction 0 returns the value unchecked.
LONG WrapStep(LONG value, int direction, LONG minimum, LONG maximum) {
  if (direction > 0) return value >= maximum || value < minimum ? minimum : value + 1;
  if (direction < 0) return value <= minimum || value > maximum ? maximum : value - 1;
  return value;
}

void ShowNumberError(const SheetContext* ctx, HWND owner, UINT nameId, LONG minimum, LONG maximum) {
  WCHAR format[kMessageChars] = {}, name[128] = {}, low[16], high[16], caption[128] = {};
  if (LoadResourceString(ctx->StringModule, 3804, format, kMessageChars) == 0) {
    // The built-in text serves when the module has no format. The name then stays empty, and
    // limits of 25 and 400 give "25 -- 400" on the second line.
    lstrcpyW(format, TEXT("Number Error\n %s%s -- %s"));
  } else {
    LoadResourceString(ctx->StringModule, nameId, name, 128);
  }
  wsprintfW(low, TEXT("%d"), int(minimum));
  wsprintfW(high, TEXT("%d"), int(maximum));
  // The format comes from the string module: only its "%s" are filled, so that a text with
  // other directives cannot read arguments nobody passed.
  const LPCWSTR args[3] = {name, low, high};
  WCHAR text[kMessageChars];
  FillTextFormat(format, args, 3, text, kMessageChars);
  LoadResourceString(ctx->StringModule, IDS_DRIVER_CAPTION, caption, 128);
  MessageBoxW(owner, text, caption, MB_OK | MB_ICONWARNING);
}

int CheckJobConflicts(HWND page, SheetContext* ctx, SHORT outputBin, DWORD finisherOptions) {
  // The 0 for an incomplete context is a refusal to the callers, which go on with the answer 1
  // alone.
  if (!ctx || !ctx->Current || !ctx->Private) return 0;
  // The bin goes into the high word through WORD, so that it cannot spill into other bits: bin 17
  // gives 0x0011 there.
  ctx->ConflictTrigger = (DWORD(WORD(outputBin)) << 16) | CONFLICT_TRIGGER_OUTPUT_BIN;
  return RunJobCheck(page, ctx, outputBin, finisherOptions);
}

// Calls the setting dialog of the job-information module, which is loaded for this one call.
// Returns the dialog's answer, or 0 when the path, the file, the module, its entry point or the
// printer's name cannot be had.
int CallJobInfoSetting(HWND page, HANDLE hPrinter, LPCWSTR modelName) {
  WCHAR path[MAX_PATH] = {};
  GetJobInfoWmkPath(hPrinter, modelName, path, MAX_PATH);
  if (!path[0] || !FileExists(path)) return 0;
  HMODULE module = LoadLibraryW(path);
  if (!module) return 0;
  typedef BOOL(WINAPI * SettingProc)(HWND, LPCWSTR);
  auto setting = reinterpret_cast<SettingProc>(reinterpret_cast<void*>(GetProcAddress(module, "JobInfoWMK_SettingW")));
  int result = 0;
  DWORD needed = 0;
  // The first call passes no buffer and is there to learn the size. If it leaves needed below the
  // size of the structure, the second call is skipped and the result stays 0.
  if (setting) GetPrinterW(hPrinter, 1, nullptr, 0, &needed);
  if (setting && needed >= sizeof(PRINTER_INFO_1W)) {
    if (HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed)) {
      auto* info = static_cast<PRINTER_INFO_1W*>(block);
      if (GetPrinterW(hPrinter, 1, reinterpret_cast<LPBYTE>(info), needed, &needed) && info->pName)
        result = setting(page, info->pName);
      // The name passed to the dialog lies inside this block, so the block is freed after the
      // dialog returns. The module goes last, once its code is no longer running.
      GlobalFree(block);
    }
  }
  FreeLibrary(module);
  return result;
}

// Brings the controls in line with the settings. It also corrects settings on the way, the job
// type on a printer without a disk for one, so a call can change the job as well as the display.
void RefreshJobPage(HWND page, SheetContext* ctx) {
  if (!ctx || !ctx->Current || !ctx->Private) return;
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = *ctx->Private;

  CheckRadioButton(page, IDC_JOB_PORTRAIT, IDC_JOB_LANDSCAPE,
                   dm.dmOrientation == DMORIENT_LANDSCAPE ? IDC_JOB_LANDSCAPE : IDC_JOB_PORTRAIT);
  UpdateOrientationPicture(page, ctx);
  // The box reads the other way round from the field: it is checked while LandscapeRotate is 0.
  CheckDlgButton(page, IDC_JOB_LANDSCAPE_ROTATE, p.LandscapeRotate ? BST_UNCHECKED : BST_CHECKED);
  CheckDlgButton(page, IDC_JOB_PORTRAIT_DIRECT, p.PortraitDirect == 1 ? BST_CHECKED : BST_UNCHECKED);

  RefreshQuality(page, ctx);

  CheckDlgButton(page, IDC_JOB_SUPER_COLOR, p.SuperColor == 1 ? BST_CHECKED : BST_UNCHECKED);
  Show(page, IDC_JOB_SUPER_COLOR, p.ColorOn && ReadCapabilityInt(ctx->Printer, p.ModelName, TEXT("SuperColor"), 0) != 0);

  CheckDlgButton(page, IDC_JOB_TONER_SAVE, p.TonerSave ? BST_CHECKED : BST_UNCHECKED);
  // The level is used as an offset to a radio id, so one outside 0 to 2 must not reach
  // CheckRadioButton.
  if (p.TonerSave >= 0 && p.TonerSave <= 2)
    CheckRadioButton(page, IDC_JOB_TONER_OFF, IDC_JOB_TONER_OFF + 2, IDC_JOB_TONER_OFF + p.TonerSave);
  CheckRadioButton(page, IDC_JOB_PRINT_MODE_STANDARD, IDC_JOB_PRINT_MODE_FAST,
                   (p.PrintModeCode & 1) ? IDC_JOB_PRINT_MODE_FAST : IDC_JOB_PRINT_MODE_STANDARD);
  Enable(page, IDC_JOB_FONTS, p.PrintModeCode != 1);

  // Proof and secure jobs wait on the printer's disk.
  const bool disk = (p.DeviceOption & 0x2) != 0;
  // The type is reset before the radio buttons and the controls that depend on it are set, so that
  // they show a normal job.
  if (!disk) p.JobType = 0;
  SelectJobTypeRadio(page, ctx);
  for (int id = IDC_JOB_NORMAL; id <= IDC_JOB_STORED; ++id) Enable(page, id, disk);
  ShowJobTypeControls(page, ctx);

  if (p.DuplexOn) dm.dmCopies = 1;
  SendDlgItemMessageW(page, IDC_JOB_COPIES, EM_LIMITTEXT, 3, 0);
  SetDlgItemInt(page, IDC_JOB_COPIES, UINT(dm.dmCopies > 0 ? dm.dmCopies : 1), FALSE);
  SetSpinRanges(page);
  CheckDlgButton(page, IDC_JOB_COLLATE, p.Collate ? BST_CHECKED : BST_UNCHECKED);
  Enable(page, IDC_JOB_COPIES, !p.DuplexOn);
  Enable(page, IDC_JOB_COPIES_SPIN, !p.DuplexOn);
  Enable(page, IDC_JOB_COLLATE, !p.DuplexOn);

  FillOutputBinList(page, ctx);
  const bool a3 = (ctx->Info.Flags & PIF_A3_PRINTER) != 0;
  // The bin and finishing controls belong to A3 printers. The finisher's label and list also need
  // bit 0x1 of DeviceOption, so they are set once more after this loop, and the order matters.
  for (int id : {240, 241, 242, 243, 245}) Show(page, id, a3);
  FillFinisherOptionList(page, ctx);
  const bool finisher = a3 && (p.DeviceOption & 0x1) != 0;
  Show(page, IDC_JOB_FINISHER_LABEL, finisher);
  Show(page, IDC_JOB_FINISHER, finisher);

  SendDlgItemMessageW(page, IDC_JOB_SCALE, EM_LIMITTEXT, 3, 0);
  SetDlgItemInt(page, IDC_JOB_SCALE, UINT(dm.dmScale > 0 ? dm.dmScale : 100), FALSE);
  SetSpinRanges(page);
  CheckDlgButton(page, IDC_JOB_NO_SCALING, (dm.dmFields & DM_SCALE) ? BST_UNCHECKED : BST_CHECKED);
  Enable(page, IDC_JOB_SCALE, (dm.dmFields & DM_SCALE) != 0);
  CheckDlgButton(page, IDC_JOB_BLANK_SKIP, p.BlankPaperSkip ? BST_CHECKED : BST_UNCHECKED);

  WCHAR module[MAX_PATH] = {};
  GetJobInfoWmkPath(ctx->Printer, p.ModelName, module, MAX_PATH);
  // The button is shown under the same conditions that CallJobInfoSetting tests first, a path and
  // an existing file.
  Show(page, IDC_JOB_INFORMATION, module[0] && FileExists(module));

  SendDlgItemMessageW(page, IDC_JOB_LOGO, BMCM_SETCHECK, 1, 0);
  SetPicture(page, IDC_JOB_LOGO, ctx, ReadCapabilityNewLogo(ctx->Printer, p.ModelName) == 1 ? 331 : 330);
}

INT_PTR CALLBACK JobOptionDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* ctx = sheetPage ? reinterpret_cast<SheetContext*>(sheetPage->lParam) : nullptr;
    // The context comes in through the lParam of the page's PROPSHEETPAGE and is kept in the
    // window's user data, where ContextOf finds it for later messages.
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ctx));
    if (!ctx) return FALSE;
    // Takes over the font of the sheet. If the parent names none, a font already in the context is
    // used.
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(page), WM_GETFONT, 0, 0))) ctx->DialogFont = font;
    if (ctx->DialogFont) SetDialogFont(page, ctx->DialogFont);
    SetControlCaptions(page, kCaptions, ctx->StringModule);
    // Numbers only: an input method would compose characters the fields refuse.
    ImmAssociateContext(GetDlgItem(page, IDC_JOB_COPIES), nullptr);
    ImmAssociateContext(GetDlgItem(page, IDC_JOB_SCALE), nullptr);
    return FALSE;
  }
  SheetContext* ctx = ContextOf(page);
  if (!ctx) return FALSE;
  switch (message) {
    case WM_CHILDACTIVATE:
      // The controls are filled at each activation and not at WM_INITDIALOG, so the page picks up
      // settings that changed while another one was open.
      RefreshJobPage(page, ctx);
      if (ctx->MayChange == 0)
        for (int id : kLockedControls) Enable(page, id, false);
      return FALSE;
    case WM_NOTIFY:
      return lParam ? OnNotify(page, ctx, reinterpret_cast<const NMHDR*>(lParam)) : FALSE;
    case WM_HELP:
    case WM_CONTEXTMENU:
      OnHelp(page, ctx, message, wParam, lParam);
      return TRUE;
    case WM_NCPAINT:
      UpdateWindow(page);
      SendDlgItemMessageW(page, IDC_JOB_QUALITY_PICTURE, WM_QUERYNEWPALETTE, 0, 0);
      return TRUE;
    case WM_QUERYNEWPALETTE:
      SetWindowLongPtrW(page, DWLP_MSGRESULT,
                        SendDlgItemMessageW(page, IDC_JOB_QUALITY_PICTURE, WM_QUERYNEWPALETTE, 0, 0));
      return TRUE;
    case WM_VSCROLL: {
      // The message carries the handle of the spin control, whose id finds the row. Without a
      // handle the id is 0, which no row has, so nothing is stepped.
      const int from = lParam ? GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) : 0;
      const int direction = SpinDirection(wParam);
      for (const SpinRow& row : kSpins)
        if (row.Spin == from && direction != 0) StepSpinField(page, ctx, row, direction);
      return TRUE;
    }
    case WM_COMMAND:
      OnCommand(page, ctx, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
  }
  return FALSE;
}
