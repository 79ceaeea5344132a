// The page layout dialog (template 700): N-up with border, page order and binding gutter,
// booklets in sets of sheets, and posters with overlap and registration marks. The dialog edits
// the sheet's devmode in place and shows only the group of the layout chosen on the paper page;
// Cancel puts the whole devmode back as it was when the dialog opened.
#include "layout_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <imm.h>
#include <prsht.h>

#include "dialog_support.h"
#include "group_defaults.h"
#include "ini_grammar.h"
#include "job_page.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "setup_lists.h"
#include "sheet_services.h"
#include "spooler_info.h"
#include "summaries.h"

namespace {

constexpr int kTextChars = 256;
// Big enough for the longest text the edits accept from the keyboard, kNumberEditLimit characters,
// and its terminator, so GetDlgItemTextW does not cut what the user typed.
constexpr int kNumberChars = 16;
constexpr int kNumberEditLimit = 10;
// Far beyond every range, and small enough that the unit conversions stay within 32 bits.
constexpr LONG kLengthLimit = 100000;

// Pairs of control ID and string ID, read by SetControlCaptions up to the CAPTION_TABLE_END entry.
// Two controls may share one string, as 120 and 2742 do with 5300.
constexpr CaptionEntry kCaptions[] = {
    {710, 5316},  {120, 5300},  {2742, 5300}, {720, 5301},  {722, 2312},  {724, 5500},  {725, 5501},
    {726, 5502},  {2744, 5302}, {741, 5303},  {745, 5304},  {2747, 5305}, {2746, 5306}, {744, 5314},
    {760, 10500}, {762, 10505}, {763, 10506}, {764, 10507}, {765, 10508}, {250, 5308},  {729, 5309},
    {746, 5309},  {251, 2515},  {240, 5310},  {243, 5311},  {241, 5312},  {130, 4222},  {2748, 5313},
    {140, 9601},  {142, 9602},  {143, 9603},  {21, 2208},   {20, 2207},   {50, 2209},   {2, 2211},
    {1, 2210},    {CAPTION_TABLE_END, 0}};

// Control and help context pairs, ended by two zeros, as the help viewer takes them.
constexpr DWORD kHelpIds[] = {
    120, 5024, 2742, 5024, 121, 5024, 710, 5080, 720, 5080, 721, 5080, 722, 5080, 723, 5080, 724, 5080,
    725, 5080, 726, 5080, 727, 5080, 728, 5080, 741, 5100, 742, 5100, 743, 5100, 744, 5100, 745, 5100,
    746, 5100, 2744, 5100, 2745, 5100, 760, 5120, 761, 5120, 762, 5120, 763, 5120, 764, 5120, 765, 5120,
    767, 5120, 768, 5120, 729, 5081, 730, 5081, 750, 5081, 751, 5081, 752, 5081, 250, 5169, 251, 5169,
    252, 5169, 253, 5169, 240, 5167, 241, 5167, 242, 5167, 243, 5168, 245, 5168, 130, 5025, 131, 5025,
    132, 5025, 30,  5028, 20,  5027, 50,  5047, 140, 5026, 141, 5026, 142, 5026, 143, 5026, 0,   0};

constexpr int kNameControls[] = {IDC_LAYOUT_NAME};
// Hidden as a whole for posters. Controls 750 to 752 are listed again in kBindingGutterControls,
// which decides whether they are greyed while they are visible.
constexpr int kGutterControls[] = {250, 251, 252, 253, 750, 751, 752};
constexpr int kNupControls[] = {2743, 720, 721, 722, 723, 729, 730};
constexpr int kOrderControls[] = {724, 725, 726, 727, 728};
constexpr int kBookletControls[] = {740, 741, 742, 743, 744, 745, 746, 2744, 2745, 2746, 2747};
constexpr int kPosterControls[] = {760, 761, 762, 763, 764, 765, 766, 767, 768};
// The part of kPosterControls that is greyed while the overlap flag is off. An ID added here must
// stand in kPosterControls too, or it is not hidden with the group.
constexpr int kOverlapControls[] = {766, 767, 768};
constexpr int kBindingGutterControls[] = {729, 750, 751, 752};

// Each order is a single bit, so entry i of a four-entry order list carries bit i as its item data
// and as the value stored in NupOrder.
constexpr LONG kOrderValues[4] = {1, 2, 4, 8};

// Registration-mark colours offered by the colour dialog; never stored.
COLORREF g_markColours[16] = {
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192), RGB(192, 192, 192)};

// What the dialog keeps while it runs: its sheet, the whole devmode as it was when the dialog
// opened (Cancel undoes every change, also those of the defaults buttons, a saved setting chosen
// here and the switch of 2682), and the texts of the number edits when they took the focus.
struct LayoutDialogState {
  SheetContext* Context;
  // A copy of the devmode's contents, not of a pointer, so Cancel can write it back into the same
  // memory that the sheet goes on using.
  DriverDevmode Saved;
  WCHAR GutterText[kNumberChars];
  WCHAR OverlapText[kNumberChars];
  // TRUE while ShowLengths writes the edits itself. Setting their text raises EN_UPDATE, which
  // OnLengthEdit would otherwise take for typing and store back in rounded form.
  BOOL Filling;
};

// Null until WM_INITDIALOG has stored the state and again once WM_DESTROY has cleared it, so the
// dialog procedure tests the result before using it.
LayoutDialogState* StateOf(HWND dialog) {
  return reinterpret_cast<LayoutDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

bool Usable(const SheetContext* ctx) { return ctx && ctx->Current && ctx->Private; }

// The buffer is emptied first, so it holds a terminated string even when the load writes nothing;
// SetUp relies on this to tell a missing title.
void LoadText(const SheetContext* ctx, UINT id, LPWSTR out, int capacity) {
  out[0] = 0;
  LoadResourceString(ctx->StringModule, id, out, capacity);
}

// Enables as well as shows. Greying that depends on a setting therefore has to be applied after
// this call, because showing a control again would undo it. A control the template lacks is
// skipped.
void Show(HWND dialog, int id, bool show) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return;
  ShowWindow(control, show ? SW_SHOW : SW_HIDE);
  EnableWindow(control, show);
}

template <size_t N>
void ShowAll(HWND dialog, const int (&ids)[N], bool show) {
  for (int id : ids) Show(dialog, id, show);
}

// Changes only the enabled state, so it can refine a group that ShowAll has already shown.
template <size_t N>
void EnableAll(HWND dialog, const int (&ids)[N], bool enable) {
  for (int id : ids) EnableWindow(GetDlgItem(dialog, id), enable);
}

int Selection(HWND dialog, int id) { return int(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0)); }

// The item data of the selected entry, -1 without a selection.
LPARAM SelectedData(HWND dialog, int id) {
  // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected; asking for the item data at
  // that index would be meaningless.
  const int at = Selection(dialog, id);
  return at < 0 ? -1 : GetComboData(dialog, id, at);
}

void AddEntry(HWND dialog, int id, LPCWSTR text, LPARAM data) {
  // The data goes to the index the list returns, which in a sorted list need not be the last.
  // CB_ERR and CB_ERRSPACE are both negative, and then there is no entry to attach data to.
  const LRESULT at = SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (at >= 0) SendDlgItemMessageW(dialog, id, CB_SETITEMDATA, WPARAM(at), data);
}

void AddStringEntry(HWND dialog, const SheetContext* ctx, int id, UINT stringId, LPARAM data) {
  WCHAR text[kTextChars];
  LoadText(ctx, stringId, text, kTextChars);
  AddEntry(dialog, id, text, data);
}

// The fallback is a list index, not an item data value. It changes only what is shown: a
// PageBorder of 9 selects entry 0, but the devmode keeps 9 until the user picks an entry.
void SelectData(HWND dialog, int id, LPARAM data, int fallback) {
  const int at = FindComboData(dialog, id, data);
  SendDlgItemMessageW(dialog, id, CB_SETCURSEL, WPARAM(at < 0 ? fallback : at), 0);
}

void Check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

bool Inches(const SheetContext* ctx) { return ctx->MeasurementSystem == 1; }

// ---------------------------------------------------------------------------------------------
// Lengths in the user's unit

// 0.1 mm shown as millimetres with one decimal or inches with two.
void FormatLength(LONG tenths, bool inches, LPWSTR out) {
  // A devmode from an application may hold anything; no field shows more than 10 m.
  if (tenths < 0) tenths = 0;
  // This bound also protects the inch conversion: 100000 * 1000 + 1270 is about 100 million, well
  // within a LONG.
  if (tenths > kLengthLimit) tenths = kLengthLimit;
  // A tenth of a millimetre is 1/254 inch, and adding 1270, half the divisor, rounds to the
  // nearest hundredth. For 50 tenths, 51270 / 2540 gives 20, shown as 0.20; for 254 the result is
  // 100, shown as 1.00.
  if (inches)
    FormatDecimal(out, kNumberChars, DWORD((tenths * 1000 + 1270) / 2540), 2);
  else
    FormatDecimal(out, kNumberChars, DWORD(tenths), 1);
}

// The digits before the first character that is neither a digit nor the first decimal point,
// as one number; how a text that is not a decimal number is read.
LONG LeadingDigits(LPCWSTR text) {
  // The decimal point is skipped, not applied as a scale: "1.5x" gives 15, and "1.2.3" stops at
  // the second point and gives 12. A text without leading digits gives 0.
  LONG value = 0;
  bool point = false;
  for (; *text; ++text) {
    if (*text == TEXT('.') && !point) {
      point = true;
      continue;
    }
    if (*text < TEXT('0') || *text > TEXT('9')) break;
    // Digits stop being added once the value has six of them, so it cannot overflow: "1234567"
    // gives 123456. The loop still runs on to the end of the digits.
    if (value < 100000) value = value * 10 + (*text - TEXT('0'));
  }
  return value;
}

// The text of a number edit in 0.1 mm. While typing, inch hundredths are converted with
// rounding; at OK with the plain factor (roundUp false). FALSE when the text is not a decimal
// number; tenths is then its leading digits.
BOOL ReadLength(LPCWSTR text, bool inches, bool whileTyping, LONG* tenths) {
  LONG value = 0;
  // The parser returns the number scaled by its decimals, so value is in hundredths of an inch or
  // in tenths of a millimetre. The latter is already the unit of the result.
  if (ParseFixedPoint(text, inches ? 2 : 1, &value) != 0) {
    *tenths = LeadingDigits(text);
    // The leading digits go back without the inch conversion. The caller decides what FALSE means:
    // AcceptLengths refuses such an overlap but goes on with such a gutter.
    return FALSE;
  }
  // The parser wraps at 32 bits: ten digits could come back as a small number.
  int whole = 0;
  while (text[whole] >= TEXT('0') && text[whole] <= TEXT('9')) ++whole;
  // Six whole digits with two decimals make at most 99999999, which fits in 32 bits. Anything
  // longer is replaced by the limit, so the callers' range checks see a large number and not a
  // wrapped one.
  if (whole > 6 || value < 0) value = kLengthLimit;
  // The limit has to be applied before the inch conversion, whose product then stays at 254
  // million or less.
  if (value > kLengthLimit) value = kLengthLimit;
  // Both forms turn hundredths of an inch into tenths of a millimetre, but they can differ by one.
  // For 0.51 inch, typing gives 130040 / 1000 = 130 and OK gives 12954 / 100 = 129; FormatLength
  // shows either one as 0.51.
  if (inches) value = whileTyping ? (value * 2540 + 500) / 1000 : value * 254 / 100;
  *tenths = value;
  return TRUE;
}

// Setting the text makes the edit report EN_UPDATE, so a caller that only displays a value sets
// Filling around this call.
void ShowLength(HWND dialog, int id, LONG tenths, bool inches) {
  WCHAR text[kNumberChars];
  FormatLength(tenths, inches, text);
  SetDlgItemTextW(dialog, id, text);
}

// The number warning naming the field and its range 0..maximum in the user's unit.
void ShowLengthWarning(HWND dialog, const SheetContext* ctx, UINT nameId, LONG maximum) {
  const bool inches = Inches(ctx);
  WCHAR format[kTextChars] = {}, name[kTextChars] = {}, caption[kTextChars] = {};
  // With the built-in format the name stays empty, and the text reads "Number Error", then the two
  // limits. The name is loaded only when the format itself came from the resources.
  if (LoadResourceString(ctx->StringModule, IDS_NUMBER_WARNING, format, kTextChars) == 0)
    lstrcpyW(format, TEXT("Number Error\n %s%s -- %s"));
  else
    LoadText(ctx, nameId, name, kTextChars);
  WCHAR low[kNumberChars], high[kNumberChars];
  FormatDecimal(low, kNumberChars, 0, inches ? 2 : 1);
  // The upper limit in inches is rounded down, so the number shown does not lie above the real
  // maximum: 500 tenths give 50000 / 254 = 196, shown as 1.96.
  FormatDecimal(high, kNumberChars, DWORD(inches ? maximum * 100 / 254 : maximum), inches ? 2 : 1);
  const LPCWSTR args[3] = {name, low, high};
  WCHAR text[kTextChars * 2];
  // FillTextFormat gets the buffer size and fills in only "%s", so a long or oddly written
  // resource string is cut or copied as it stands.
  FillTextFormat(format, args, 3, text, kTextChars * 2);
  LoadText(ctx, IDS_DRIVER_CAPTION, caption, kTextChars);
  MessageBoxW(dialog, text, caption, MB_OK | MB_ICONWARNING);
}

// ---------------------------------------------------------------------------------------------
// Lists

LONG LayoutModeOf(const DriverPrivate& p) {
  // A mode outside the known range is read as the normal layout without changing the devmode, so
  // every group decision made through this function has a valid mode to work with.
  return p.LayoutMode >= LAYOUT_ENTRY_NORMAL && p.LayoutMode <= LAYOUT_ENTRY_POSTER ? p.LayoutMode
                                                                                   : LAYOUT_ENTRY_NORMAL;
}

void FillNupList(HWND dialog, const SheetContext* ctx) {
  SendDlgItemMessageW(dialog, IDC_LAYOUT_NUP, CB_RESETCONTENT, 0, 0);
  // The item data equals the NupMode value, which is why the seven strings must have consecutive
  // IDs in the order of the modes.
  for (int i = 0; i < 7; ++i) AddStringEntry(dialog, ctx, IDC_LAYOUT_NUP, UINT(IDS_NUP_FIRST + i), i);
  SelectData(dialog, IDC_LAYOUT_NUP, ctx->Private->NupMode, 0);
}

void FillBorderList(HWND dialog, const SheetContext* ctx) {
  SendDlgItemMessageW(dialog, IDC_LAYOUT_BORDER, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 6; ++i) AddStringEntry(dialog, ctx, IDC_LAYOUT_BORDER, UINT(IDS_BORDER_FIRST + i), i);
  SelectData(dialog, IDC_LAYOUT_BORDER, ctx->Private->PageBorder, 0);
}

// Two pages per sheet lie side by side for portrait pages, running one way or the other, and
// one above the other for landscape pages, where there is only one way: that list is shown but
// not offered.
void FillOrderLists(HWND dialog, const SheetContext* ctx) {
  // NupOrder packs two choices: bits 0 to 3 for portrait pages and bits 16 to 19 for landscape.
  // For 0x20001 the portrait list selects the entry with data 1 and the landscape list the one
  // with data 2.
  const DriverPrivate& p = *ctx->Private;
  SendDlgItemMessageW(dialog, IDC_LAYOUT_ORDER_PORTRAIT, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageW(dialog, IDC_LAYOUT_ORDER_LANDSCAPE, CB_RESETCONTENT, 0, 0);
  if (p.NupPages == 2) {
    AddStringEntry(dialog, ctx, IDC_LAYOUT_ORDER_PORTRAIT, IDS_ORDER_ACROSS_FIRST, 1);
    AddStringEntry(dialog, ctx, IDC_LAYOUT_ORDER_PORTRAIT, IDS_ORDER_ACROSS_FIRST + 1, 4);
    // Two pages know just two portrait orders, so the four bits are folded for display: 1 and 2
    // select the entry with data 1, anything else the entry with data 4. NupOrder itself is not
    // changed, so going back to more pages finds the earlier choice.
    SelectData(dialog, IDC_LAYOUT_ORDER_PORTRAIT, (p.NupOrder & 0x3) ? 1 : 4, 0);
    AddStringEntry(dialog, ctx, IDC_LAYOUT_ORDER_LANDSCAPE, IDS_ORDER_DOWN_FIRST, 2);
    SendDlgItemMessageW(dialog, IDC_LAYOUT_ORDER_LANDSCAPE, CB_SETCURSEL, 0, 0);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    AddStringEntry(dialog, ctx, IDC_LAYOUT_ORDER_PORTRAIT, UINT(IDS_ORDER_ACROSS_FIRST + i), kOrderValues[i]);
    AddStringEntry(dialog, ctx, IDC_LAYOUT_ORDER_LANDSCAPE, UINT(IDS_ORDER_DOWN_FIRST + i), kOrderValues[i]);
  }
  // A nibble with no bit or with several bits matches no entry, and the first one is then
  // selected.
  SelectData(dialog, IDC_LAYOUT_ORDER_PORTRAIT, LPARAM(p.NupOrder & 0xF), 0);
  SelectData(dialog, IDC_LAYOUT_ORDER_LANDSCAPE, LPARAM((p.NupOrder >> 16) & 0xF), 0);
}

// The order group is there only with more than one page per sheet; with two, the landscape
// list and its label stay greyed.
void ShowOrderGroup(HWND dialog, const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  const bool nup = LayoutModeOf(p) == LAYOUT_ENTRY_NORMAL;
  const bool several = nup && p.NupPages > 1;
  // ShowAll enables all five controls, so the landscape list and its label can be greyed only
  // after it.
  ShowAll(dialog, kOrderControls, several);
  if (several && p.NupPages == 2) {
    EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_ORDER_LANDSCAPE), FALSE);
    EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_LANDSCAPE_LABEL), FALSE);
  }
  // The border is greyed here but not hidden; its visibility follows the N-up group in ShowGroups.
  EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_BORDER_LABEL), nup && p.NupPages > 1);
  EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_BORDER), nup && p.NupPages > 1);
}

void FillBookletSets(HWND dialog, const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  // The two-up flag changes only the wording of the entries. Their data stay -1, 1, 2, 3 and 4 in
  // both lists, so the stored BookletSignature finds its entry again after the texts are swapped.
  const UINT first = (p.BookletFlags & BOOKLET_TWO_UP) ? IDS_BOOKLET_PAGES_FIRST : IDS_BOOKLET_SHEETS_FIRST;
  SendDlgItemMessageW(dialog, IDC_LAYOUT_SETS, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 5; ++i) AddStringEntry(dialog, ctx, IDC_LAYOUT_SETS, first + UINT(i), i == 0 ? -1 : i);
  SelectData(dialog, IDC_LAYOUT_SETS, p.BookletSignature, 0);
}

void FillPosterList(HWND dialog, const SheetContext* ctx) {
  SendDlgItemMessageW(dialog, IDC_LAYOUT_POSTER, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 4; ++i) AddStringEntry(dialog, ctx, IDC_LAYOUT_POSTER, UINT(IDS_POSTER_FIRST + i), i);
  SelectData(dialog, IDC_LAYOUT_POSTER, ctx->Private->PosterSize, 0);
}

// BindArea holds the edge in the bits of BINDING_EDGE_MASK and a separate on bit, so an edge can
// be present while binding is off.
bool BindingOn(const DriverPrivate& p) { return (p.BindArea & BINDING_ON) != 0; }

void EnableGutter(HWND dialog, const SheetContext* ctx) {
  // For posters ShowGroups has hidden and disabled these controls, and they stay that way.
  if (LayoutModeOf(*ctx->Private) == LAYOUT_ENTRY_POSTER) return;
  EnableAll(dialog, kBindingGutterControls, BindingOn(*ctx->Private));
}

// The binding word in force and the list of edges the sheet allows.
void ShowBinding(HWND dialog, SheetContext* ctx) {
  DriverPrivate& p = *ctx->Private;
  const bool booklet = LayoutModeOf(p) == LAYOUT_ENTRY_BOOKLET;
  // BindArea and BindWidth are the values in force, refreshed from the N-up or the booklet pair.
  // Each layout keeps its own pair, so a binding set for booklets does not change the one for
  // N-up.
  p.BindArea = booklet ? p.BindAreaBooklet : p.BindAreaNup;
  FillBindingList(dialog, ctx);
  LONG entry = 0;
  // For booklets the entry with data 5 is looked up whatever the edge bits hold; for N-up the edge
  // bits are themselves the item data. Entry 0 is selected while binding is off.
  if (BindingOn(p)) entry = booklet ? 5 : (p.BindArea & BINDING_EDGE_MASK);
  SelectData(dialog, IDC_LAYOUT_BINDING, entry, 0);
  Check(dialog, IDC_LAYOUT_BOOKLET_GUTTER, entry != 0);
  // ShowLengths reads BindWidth for the gutter edit, so SetUp has to call this function first.
  p.BindWidth = booklet ? p.BindWidthBooklet : p.BindWidthNup;
  EnableGutter(dialog, ctx);
}

void ShowLengths(HWND dialog, LayoutDialogState* state) {
  const SheetContext* ctx = state->Context;
  const bool inches = Inches(ctx);
  WCHAR unit[kTextChars];
  // The inch text is fixed, while the millimetre text comes from the resources and falls back to
  // "mm" when it cannot be loaded.
  if (inches)
    lstrcpyW(unit, TEXT("inch"));
  else if (LoadResourceString(ctx->StringModule, IDS_UNIT_MM, unit, kTextChars) == 0)
    lstrcpyW(unit, TEXT("mm"));
  SetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER_UNIT, unit);
  SetDlgItemTextW(dialog, IDC_LAYOUT_OVERLAP_UNIT, unit);
  for (int id : {IDC_LAYOUT_GUTTER, IDC_LAYOUT_OVERLAP_WIDTH})
    SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, kNumberEditLimit, 0);
  state->Filling = TRUE;
  ShowLength(dialog, IDC_LAYOUT_GUTTER, ctx->Private->BindWidth, inches);
  ShowLength(dialog, IDC_LAYOUT_OVERLAP_WIDTH, ctx->Private->OverlapWidth, inches);
  state->Filling = FALSE;
}

// Settles which controls are visible and, through Show, enables all of those. It has to run before
// the functions that grey single controls.
void ShowGroups(HWND dialog, const SheetContext* ctx) {
  const LONG mode = LayoutModeOf(*ctx->Private);
  const bool poster = mode == LAYOUT_ENTRY_POSTER;
  ShowAll(dialog, kNameControls, !poster);
  ShowAll(dialog, kGutterControls, !poster);
  Show(dialog, IDC_LAYOUT_POSTER_NAME, poster);
  ShowAll(dialog, kNupControls, mode == LAYOUT_ENTRY_NORMAL);
  ShowAll(dialog, kBookletControls, mode == LAYOUT_ENTRY_BOOKLET);
  ShowAll(dialog, kPosterControls, poster);
  // Comes last so that the greying inside ShowOrderGroup is not undone by one of the ShowAll calls
  // above.
  ShowOrderGroup(dialog, ctx);
}

void ShowPosterState(HWND dialog, const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  // In the other layouts the poster controls are hidden and disabled, and the calls below would
  // enable some of them again.
  if (LayoutModeOf(p) != LAYOUT_ENTRY_POSTER) return;
  Check(dialog, IDC_LAYOUT_MARKS, (p.PosterFlags & POSTER_MARKS) != 0);
  Check(dialog, IDC_LAYOUT_OVERLAP, (p.PosterFlags & POSTER_OVERLAP) != 0);
  // A PosterPages of -1 marks the custom size, the only one for which the options dialog behind
  // this button applies.
  EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_POSTER_CUSTOM), p.PosterPages == -1);
  EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_MARK_COLOR), (p.PosterFlags & POSTER_MARKS) != 0);
  EnableAll(dialog, kOverlapControls, (p.PosterFlags & POSTER_OVERLAP) != 0);
}

void ShowBookletState(HWND dialog, const SheetContext* ctx) {
  const DWORD flags = ctx->Private->BookletFlags;
  Check(dialog, IDC_LAYOUT_TWO_UP, (flags & BOOKLET_TWO_UP) != 0);
  Check(dialog, IDC_LAYOUT_RIGHT_TO_LEFT, (flags & BOOKLET_RIGHT_TO_LEFT) != 0);
  Check(dialog, IDC_LAYOUT_BOOKLET_FIRST, (flags & BOOKLET_FIRST_SHEET) != 0);
  Check(dialog, IDC_LAYOUT_BOOKLET_LEFT, (flags & BOOKLET_LEFT_TO_RIGHT) != 0);
}

void Redraw(HWND dialog, SheetContext* ctx) {
  UpdateLayoutPreview(dialog, ctx);
  ShowPaperSummary(dialog, ctx, IDC_LAYOUT_PAPER_SUMMARY);
  ShowSettingSummary(dialog, ctx, SUMMARY_PAPER | SUMMARY_QUALITY | SUMMARY_COLOR);
}

// Every control from the devmode, at the start and after the defaults or a saved setting.
void SetUp(HWND dialog, LayoutDialogState* state, bool keepSettingList) {
  SheetContext* ctx = state->Context;
  DriverPrivate& p = *ctx->Private;
  // When the user has just picked a saved setting, the list already shows it and is left alone.
  // Otherwise it is refilled and the index from the devmode is selected, before the delete button
  // and the name are brought in line with that selection.
  if (!keepSettingList) {
    FillDriverSettingList(dialog, ctx);
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(p.SavedSettingIndex), 0);
    UpdateSettingDeleteButton(dialog, ctx);
    TakeSelectedSettingName(dialog, ctx);
  }
  // This changes the devmode, not just the display: a booklet the printer cannot take becomes the
  // normal layout. It runs before the mode is read, so the title and the groups agree with it, and
  // Cancel still restores the old value.
  if (p.LayoutMode == LAYOUT_ENTRY_BOOKLET && !BookletAllowed(ctx->Printer)) p.LayoutMode = LAYOUT_ENTRY_NORMAL;
  const LONG mode = LayoutModeOf(p);
  WCHAR title[kTextChars];
  LoadText(ctx, UINT(IDS_LAYOUT_TITLE_FIRST + mode), title, kTextChars);
  // Without a title string the caption from the dialog template stays.
  if (title[0]) SetWindowTextW(dialog, title);
  for (int id : {IDC_LAYOUT_NAME, IDC_LAYOUT_POSTER_NAME}) SetDlgItemTextW(dialog, id, title);
  ShowGroups(dialog, ctx);
  ShowBinding(dialog, ctx);
  ShowLengths(dialog, state);
  FillNupList(dialog, ctx);
  FillBorderList(dialog, ctx);
  FillOrderLists(dialog, ctx);
  FillBookletSets(dialog, ctx);
  FillPosterList(dialog, ctx);
  // The duplex and finishing settings are the paper and job pages' to change; shown here so that
  // the binding can be judged against them.
  FillDuplexList(dialog, ctx);
  FillFinisherOptionList(dialog, ctx);
  // Greyed because they are for display only; Command has no case for either of them.
  for (int id : {IDC_LAYOUT_DUPLEX, IDC_LAYOUT_FINISHING}) EnableWindow(GetDlgItem(dialog, id), FALSE);
  ShowBookletState(dialog, ctx);
  ShowPosterState(dialog, ctx);
  Check(dialog, IDC_LAYOUT_SWITCH, p.Switch706 != 0);
  Redraw(dialog, ctx);
}

// After an accepted change: the saved-setting list shows the current settings, the preview
// follows and the sheet learns of it.
void Changed(HWND dialog, SheetContext* ctx) {
  SelectCurrentSetting(dialog, ctx);
  UpdateLayoutPreview(dialog, ctx);
  NotifyPageChanged(dialog);
}

// ---------------------------------------------------------------------------------------------
// Commands

void OnNupChange(HWND dialog, SheetContext* ctx) {
  DriverPrivate& p = *ctx->Private;
  const LPARAM mode = SelectedData(dialog, IDC_LAYOUT_NUP);
  // Refuses a missing selection, which comes back as -1, and any data beyond the seven entries of
  // the list.
  if (mode < 0 || mode > 6) return;
  p.NupMode = LONG(mode);
  // NupPages is derived here from the new mode. The calls below read it to choose between the
  // two-page and the four-entry lists and to show or hide the order group, so they have to come
  // afterwards.
  DeriveNupFields(p);
  FillOrderLists(dialog, ctx);
  ShowOrderGroup(dialog, ctx);
  ShowBinding(dialog, ctx);
  Changed(dialog, ctx);
}

void OnOrderChange(HWND dialog, SheetContext* ctx, int id) {
  const LPARAM value = SelectedData(dialog, id);
  // The entries carry 1, 2, 4 or 8, so a value of 0 or less means that nothing usable is selected.
  if (value <= 0) return;
  DWORD& order = ctx->Private->NupOrder;
  // Only the nibble of the list that changed is replaced. Starting from 0x20001, choosing 8 for
  // portrait gives 0x20008, while choosing 4 for landscape gives 0x40001.
  if (id == IDC_LAYOUT_ORDER_PORTRAIT)
    order = (order & ~0xFu) | DWORD(value & 0xF);
  else
    order = (order & ~0xF0000u) | (DWORD(value & 0xF) << 16);
  Changed(dialog, ctx);
}

void OnBindingChange(HWND dialog, SheetContext* ctx) {
  DriverPrivate& p = *ctx->Private;
  const LPARAM entry = SelectedData(dialog, IDC_LAYOUT_BINDING);
  if (entry < 0 || entry > 5) return;
  // Entry 0 clears only the on bit and leaves the edge, and entry 5 sets the on bit again without
  // touching the edge. Entries 1 to 4 replace the whole word with their edge and the on bit.
  if (entry == 0)
    p.BindAreaNup = SHORT(p.BindAreaNup & ~BINDING_ON);
  else if (entry == 5)
    p.BindAreaNup = SHORT(p.BindAreaNup | BINDING_ON);
  else
    p.BindAreaNup = SHORT(entry | BINDING_ON);
  p.BindArea = p.BindAreaNup;
  EnableGutter(dialog, ctx);
  Changed(dialog, ctx);
}

// The flag in the devmode decides, not the button: the bit is flipped first and the check mark is
// then set from it, so the two cannot drift apart.
void ToggleBookletFlag(HWND dialog, SheetContext* ctx, int id, DWORD bit) {
  DWORD& flags = ctx->Private->BookletFlags;
  flags ^= bit;
  Check(dialog, id, (flags & bit) != 0);
  // The set list has different texts for two-up, so it is rebuilt when this flag changes.
  if (bit == BOOKLET_TWO_UP) FillBookletSets(dialog, ctx);
  Changed(dialog, ctx);
}

void TogglePosterFlag(HWND dialog, SheetContext* ctx, int id, DWORD bit) {
  DWORD& flags = ctx->Private->PosterFlags;
  flags ^= bit;
  Check(dialog, id, (flags & bit) != 0);
  // Each flag governs its own controls: the marks flag the colour button, the overlap flag the
  // width edit and what belongs to it. The else branch relies on POSTER_OVERLAP being the only
  // other bit passed in.
  if (bit == POSTER_MARKS)
    EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_MARK_COLOR), (flags & bit) != 0);
  else
    EnableAll(dialog, kOverlapControls, (flags & bit) != 0);
  Changed(dialog, ctx);
}

void ChooseMarkColour(HWND dialog, SheetContext* ctx) {
  CHOOSECOLORW choice{};
  choice.lStructSize = sizeof choice;
  choice.hwndOwner = dialog;
  choice.rgbResult = ctx->Private->RegistMarkColor;
  choice.lpCustColors = g_markColours;
  choice.Flags = CC_RGBINIT | CC_FULLOPEN;
  // ChooseColorW also returns FALSE when the user cancels, and the stored colour then stays.
  // Custom colours mixed in the dialog remain in g_markColours for as long as the module is
  // loaded.
  if (!ChooseColorW(&choice)) return;
  ctx->Private->RegistMarkColor = choice.rgbResult;
  Changed(dialog, ctx);
}

// A number edit read while the user types or leaves it: stored at once, clamped to its range.
void OnLengthEdit(HWND dialog, LayoutDialogState* state, int id, UINT code) {
  SheetContext* ctx = state->Context;
  LPWSTR remembered = id == IDC_LAYOUT_GUTTER ? state->GutterText : state->OverlapText;
  // Detaching the input context keeps an input method editor out of a field meant for digits. The
  // text is remembered here so that leaving the field unchanged can be recognised.
  if (code == EN_SETFOCUS) {
    ImmAssociateContext(GetDlgItem(dialog, id), nullptr);
    GetDlgItemTextW(dialog, id, remembered, kNumberChars);
    return;
  }
  // Filling shuts out the updates caused by ShowLengths; notifications other than leaving and
  // updating have nothing to store.
  if ((code != EN_KILLFOCUS && code != EN_UPDATE) || state->Filling) return;
  WCHAR text[kNumberChars] = {};
  GetDlgItemTextW(dialog, id, text, kNumberChars);
  // An unchanged text is not read again, because the display is rounded. In inches, 14 tenths are
  // shown as 0.06, which would be read back as 15, so merely passing through the field would alter
  // the value.
  if (lstrcmpW(text, remembered) == 0) return;
  lstrcpynW(remembered, text, kNumberChars);
  LONG tenths = 0;
  ReadLength(text, Inches(ctx), true, &tenths);
  DriverPrivate& p = *ctx->Private;
  if (id == IDC_LAYOUT_GUTTER) {
    // Only the stored value is clamped. The text stays as typed, so AcceptLengths still sees the
    // excess and warns at OK.
    if (tenths > GUTTER_MAX) tenths = GUTTER_MAX;
    p.BindWidth = SHORT(tenths);
    // The width goes both into BindWidth and into the field of the current layout, from which
    // ShowBinding later reloads BindWidth. Writing just one would lose the change or delay its
    // effect.
    if (LayoutModeOf(p) == LAYOUT_ENTRY_BOOKLET)
      p.BindWidthBooklet = SHORT(tenths);
    else
      p.BindWidthNup = SHORT(tenths);
  } else {
    p.OverlapWidth = tenths > OVERLAP_MAX ? OVERLAP_MAX : tenths;
  }
  UpdateLayoutPreview(dialog, ctx);
}

// One step of the last decimal shown, wrapping at 0 and the maximum.
void StepLength(HWND dialog, LayoutDialogState* state, int spinId, int direction) {
  SheetContext* ctx = state->Context;
  const bool inches = Inches(ctx);
  const int edit = spinId == IDC_LAYOUT_GUTTER_SPIN ? IDC_LAYOUT_GUTTER : IDC_LAYOUT_OVERLAP_WIDTH;
  const LONG maxTenths = spinId == IDC_LAYOUT_GUTTER_SPIN ? GUTTER_MAX : OVERLAP_MAX;
  // The step is made in the unit shown, so the maximum is converted too, rounded to the nearest
  // hundredth: 500 tenths become 50127 / 254 = 197, or 1.97 inch.
  const LONG maximum = inches ? (maxTenths * 100 + 127) / 254 : maxTenths;
  WCHAR text[kNumberChars] = {};
  GetDlgItemTextW(dialog, edit, text, kNumberChars);
  LONG shown = 0;
  if (ParseFixedPoint(text, inches ? 2 : 1, &shown) != 0) shown = LeadingDigits(text);
  // One step is 0.01 inch or 0.1 mm: "1.00" in inches is read as 100 and becomes 101, shown as
  // 1.01. Stepping up from the maximum goes to 0, and down from 0 to the maximum.
  shown = WrapStep(shown, direction, 0, maximum);
  WCHAR out[kNumberChars];
  FormatDecimal(out, kNumberChars, DWORD(shown), inches ? 2 : 1);
  SetDlgItemTextW(dialog, edit, out);
  // Stores the new value through the same path as typing. If the edit has already reported the new
  // text itself, this call finds it equal to the remembered one and returns.
  OnLengthEdit(dialog, state, edit, EN_UPDATE);
}

// OK: the gutter and the overlap as typed, each in its range, or the dialog stays open with the
// focus in the refused field. Both edits are read whichever group is shown: the hidden one
// holds the devmode's value as the dialog wrote it.
bool AcceptLengths(HWND dialog, SheetContext* ctx) {
  DriverPrivate& p = *ctx->Private;
  const bool inches = Inches(ctx);
  WCHAR text[kNumberChars] = {};
  LONG gutter = 0, overlap = 0;
  GetDlgItemTextW(dialog, IDC_LAYOUT_GUTTER, text, kNumberChars);
  // A gutter that is not a number keeps the reading of its leading digits.
  ReadLength(text, inches, false, &gutter);
  // The check also makes the later cast to SHORT lossless. An overlong number arrives as the large
  // limit from ReadLength and is refused here.
  if (gutter < 0 || gutter > GUTTER_MAX) {
    ShowLengthWarning(dialog, ctx, IDS_GUTTER_NAME, GUTTER_MAX);
    SetFocus(GetDlgItem(dialog, IDC_LAYOUT_GUTTER));
    return false;
  }
  GetDlgItemTextW(dialog, IDC_LAYOUT_OVERLAP_WIDTH, text, kNumberChars);
  // Unlike the gutter, an overlap that is not a decimal number is refused even if its leading
  // digits lie in range.
  if (!ReadLength(text, inches, false, &overlap) || overlap < 0 || overlap > OVERLAP_MAX) {
    ShowLengthWarning(dialog, ctx, IDS_OVERLAP_NAME, OVERLAP_MAX);
    SetFocus(GetDlgItem(dialog, IDC_LAYOUT_OVERLAP_WIDTH));
    return false;
  }
  // Reached only when both lengths have passed, so a refused overlap does not leave a newly
  // converted gutter behind.
  p.BindWidth = SHORT(gutter);
  // A poster takes the second branch. Its hidden gutter edit was filled from BindWidthNup by way
  // of ShowBinding, so the value goes back where it came from.
  if (LayoutModeOf(p) == LAYOUT_ENTRY_BOOKLET)
    p.BindWidthBooklet = SHORT(gutter);
  else
    p.BindWidthNup = SHORT(gutter);
  p.OverlapWidth = overlap;
  return true;
}

// Button 20: the layout fields of the model's defaults; the layout chosen on the paper page and
// everything outside the layout stay.
void ResetLayoutFields(SheetContext* ctx) {
  DriverDevmode* before = static_cast<DriverDevmode*>(LocalAlloc(LPTR, sizeof(DriverDevmode)));
  // Without memory for the copy nothing is reset, since the rest of the devmode could not be
  // brought back.
  if (!before) return;
  *before = *ctx->Current;
  // The defaults are produced in the live devmode, copied aside and then overwritten by the saved
  // contents. After that only the wanted fields are taken over one group at a time.
  ResetPaperDefaults(ctx, DEFAULTS_OF_MODEL);
  DriverPrivate reset = ctx->Current->priv;
  *ctx->Current = *before;
  DriverPrivate& p = ctx->Current->priv;
  // The block copy below covers these fields as well, so the values that are to survive the button
  // are kept here and written back after it.
  const LONG mode = p.LayoutMode, nupMode = p.NupMode, pages = p.NupPages, a = p.NupGridA, b = p.NupGridB;
  const LONG posterSize = p.PosterSize, posterPages = p.PosterPages;
  // Copies everything from the start of DriverPrivate up to and including PosterSize, so it
  // depends on the order of the fields. A field inserted before PosterSize is reset by this button
  // too unless it is saved and restored like those above.
  CopyMemory(&p, &reset, offsetof(DriverPrivate, PosterSize) + sizeof(LONG));
  p.LayoutMode = mode;
  p.NupMode = nupMode;
  p.NupPages = pages;
  p.NupGridA = a;
  p.NupGridB = b;
  p.PosterSize = posterSize;
  p.PosterPages = posterPages;
  // The binding words and widths are copied by name, together with the working values, so that
  // BindArea and BindWidth match the pairs they are taken from.
  p.BindArea = reset.BindArea;
  p.BindAreaNup = reset.BindAreaNup;
  p.BindAreaBooklet = reset.BindAreaBooklet;
  p.BindWidth = reset.BindWidth;
  p.BindWidthNup = reset.BindWidthNup;
  p.BindWidthBooklet = reset.BindWidthBooklet;
  p.Switch706 = reset.Switch706;
  LocalFree(before);
}

// Returns TRUE for each control it knows, even when the notification changes nothing, and FALSE
// for the rest, which leaves them to the dialog manager.
BOOL Command(HWND dialog, LayoutDialogState* state, int id, UINT code) {
  SheetContext* ctx = state->Context;
  DriverPrivate& p = *ctx->Private;
  const bool selChange = code == CBN_SELCHANGE;
  switch (id) {
    case IDC_LAYOUT_NUP:
      if (selChange) OnNupChange(dialog, ctx);
      return TRUE;
    case IDC_LAYOUT_BORDER:
      if (selChange) {
        const LPARAM border = SelectedData(dialog, id);
        if (border < 0) return TRUE;
        p.PageBorder = LONG(border);
        Changed(dialog, ctx);
      }
      return TRUE;
    case IDC_LAYOUT_ORDER_PORTRAIT:
    case IDC_LAYOUT_ORDER_LANDSCAPE:
      if (selChange) OnOrderChange(dialog, ctx, id);
      return TRUE;
    case IDC_LAYOUT_BINDING:
      if (selChange) OnBindingChange(dialog, ctx);
      return TRUE;
    case IDC_LAYOUT_BOOKLET_GUTTER:
      // For booklets the word is either just the on bit or 0, with no edge. It is copied to
      // BindArea before the check mark and the gutter are updated, as both are judged by BindArea.
      p.BindAreaBooklet = SHORT(p.BindAreaBooklet & BINDING_ON ? 0 : BINDING_ON);
      p.BindArea = p.BindAreaBooklet;
      Check(dialog, id, BindingOn(p));
      EnableGutter(dialog, ctx);
      Changed(dialog, ctx);
      return TRUE;
    case IDC_LAYOUT_SETS:
      if (selChange) {
        const LPARAM sets = SelectedData(dialog, id);
        // The first entry carries -1, so a negative value is not refused in general as it is for
        // the other lists; 0 belongs to no entry.
        if (sets < -1 || sets > 4 || sets == 0) return TRUE;
        p.BookletSignature = LONG(sets);
        Changed(dialog, ctx);
      }
      return TRUE;
    case IDC_LAYOUT_TWO_UP: ToggleBookletFlag(dialog, ctx, id, BOOKLET_TWO_UP); return TRUE;
    case IDC_LAYOUT_RIGHT_TO_LEFT: ToggleBookletFlag(dialog, ctx, id, BOOKLET_RIGHT_TO_LEFT); return TRUE;
    case IDC_LAYOUT_BOOKLET_FIRST: ToggleBookletFlag(dialog, ctx, id, BOOKLET_FIRST_SHEET); return TRUE;
    case IDC_LAYOUT_BOOKLET_LEFT: ToggleBookletFlag(dialog, ctx, id, BOOKLET_LEFT_TO_RIGHT); return TRUE;
    case IDC_LAYOUT_POSTER:
      if (selChange) {
        const LPARAM size = SelectedData(dialog, id);
        if (size < 0 || size > 3) return TRUE;
        p.PosterSize = LONG(size);
        // Sets PosterPages from the new size, which the next line needs to decide whether the
        // custom button is available.
        DerivePosterPages(p);
        EnableWindow(GetDlgItem(dialog, IDC_LAYOUT_POSTER_CUSTOM), p.PosterPages == -1);
        Changed(dialog, ctx);
      }
      return TRUE;
    case IDC_LAYOUT_POSTER_CUSTOM:
      // The options dialog receives the same context. After a cancel only the preview is drawn
      // again, and the sheet is not told of a change.
      if (ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_LAYOUT_OPTIONS, dialog, LayoutOptionDlgProc,
                            reinterpret_cast<LPARAM>(ctx)) == IDOK)
        Changed(dialog, ctx);
      else
        UpdateLayoutPreview(dialog, ctx);
      return TRUE;
    case IDC_LAYOUT_MARKS: TogglePosterFlag(dialog, ctx, id, POSTER_MARKS); return TRUE;
    case IDC_LAYOUT_OVERLAP: TogglePosterFlag(dialog, ctx, id, POSTER_OVERLAP); return TRUE;
    case IDC_LAYOUT_MARK_COLOR: ChooseMarkColour(dialog, ctx); return TRUE;
    case IDC_LAYOUT_SWITCH:
      p.Switch706 = p.Switch706 ? 0 : 1;
      Check(dialog, id, p.Switch706 != 0);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_LAYOUT_GUTTER:
    case IDC_LAYOUT_OVERLAP_WIDTH:
      OnLengthEdit(dialog, state, id, code);
      return TRUE;
    case IDC_SAVED_SETTINGS:
      // The controls are rebuilt only if a setting was really taken over. Passing true keeps the
      // list as it is, with the user's selection in it.
      if (selChange && SelectDriverSetting(dialog, ctx)) SetUp(dialog, state, true);
      return TRUE;
    case IDC_LAYOUT_SAVE_SETTING:
      SaveDriverSetting(dialog, ctx);
      return TRUE;
    case IDC_LAYOUT_DELETE_SETTING:
      DeleteDriverSetting(dialog, ctx);
      return TRUE;
    case IDC_LAYOUT_DEFAULTS:
    case IDC_LAYOUT_ALL_DEFAULTS:
      if (id == IDC_LAYOUT_DEFAULTS)
        ResetLayoutFields(ctx);
      else
        RestoreDriverDefaults(ctx);
      // Both buttons may have changed any value shown here, so every control is filled again,
      // including the saved-setting list.
      SetUp(dialog, state, false);
      SelectCurrentSetting(dialog, ctx);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_DIALOG_HELP: {
      const LONG mode = LayoutModeOf(p);
      ShowLayoutHelp(dialog, ctx, HELP_CONTEXT,
               mode == LAYOUT_ENTRY_BOOKLET ? HELP_LAYOUT_BOOKLET
               : mode == LAYOUT_ENTRY_POSTER ? HELP_LAYOUT_POSTER
                                             : HELP_LAYOUT_NUP);
      return TRUE;
    }
    case IDOK:
      // A refused length has already shown its warning and moved the focus, and the dialog simply
      // stays open.
      if (AcceptLengths(dialog, ctx)) EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      *ctx->Current = state->Saved;
      EndDialog(dialog, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// What data means depends on the command: a topic number for HELP_CONTEXT, and the address of the
// control and topic pairs for the other two commands used here.
void ShowLayoutHelp(HWND window, const SheetContext* ctx, UINT command, ULONG_PTR data) {
  WCHAR file[MAX_PATH] = {};
  GetDriverHelpFile(ctx->Printer, file, MAX_PATH);
  WinHelpW(window, file, command, data);
}

BOOL BookletAllowed(HANDLE hPrinter) {
  PRINTER_INFO_2W* info = AllocPrinterInfo2(hPrinter);
  // If the printer cannot be queried, booklets stay on offer.
  if (!info) return TRUE;
  // Direct printing bypasses the spooler's file and a raw-only queue takes no EMF jobs; either one
  // rules booklets out.
  BOOL allowed = !(info->Attributes & (PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_RAW_ONLY));
  const UINT codePage = GetACP();
  // These are the Japanese, Simplified Chinese, Korean and Traditional Chinese code pages. On such
  // systems a printer reached over the network is excluded as well.
  if (allowed && (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950)) {
    const bool server = info->pServerName && info->pServerName[0];
    const LPCWSTR port = info->pPortName;
    // A port that begins with two backslashes is a network path and marks the printer as remote
    // even when no server name is given. The second character is read only if the first matched.
    const bool uncPort = port && port[0] == TEXT('\\') && port[1] == TEXT('\\');
    if (server || uncPort) allowed = FALSE;
  }
  GlobalFree(info);
  return allowed;
}

INT_PTR CALLBACK PageLayoutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    // LPTR zeroes the block, so Filling starts as FALSE and both remembered texts are empty; a
    // spin step before an edit has had the focus is therefore seen as a change.
    auto* state = Usable(ctx) ? static_cast<LayoutDialogState*>(LocalAlloc(LPTR, sizeof(LayoutDialogState))) : nullptr;
    if (!state) {
      EndDialog(dialog, IDCANCEL);
      return FALSE;
    }
    state->Context = ctx;
    // Must come before SetUp, which can already change the layout mode and the binding values in
    // force; Cancel has to undo those too.
    state->Saved = *ctx->Current;
    // Stored before the controls are filled, because their notifications come back into this
    // procedure and need the state.
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    HWND owner = GetParent(dialog);
    HFONT font = owner ? reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0)) : nullptr;
    if (font) SetDialogFont(dialog, font);
    SetControlCaptions(dialog, kCaptions, ctx->StringModule);
    // The low word is the maximum 0 and the high word the minimum -1, the range SpinDirection
    // expects. The spin controls deliver only a direction; the numbers themselves live in the
    // edits.
    for (int spin : {IDC_LAYOUT_GUTTER_SPIN, IDC_LAYOUT_OVERLAP_SPIN})
      SendDlgItemMessageW(dialog, spin, UDM_SETRANGE, 0, MAKELPARAM(0, WORD(SHORT(-1))));
    if (!HelpAvailable()) HideHelpButton(dialog);
    SetUp(dialog, state, false);
    return TRUE;
  }
  LayoutDialogState* state = StateOf(dialog);
  if (!state) return FALSE;
  SheetContext* ctx = state->Context;
  switch (message) {
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (item && (item->CtlID == IDC_LAYOUT_ORDER_PORTRAIT || item->CtlID == IDC_LAYOUT_ORDER_LANDSCAPE))
        item->itemHeight = 24;
      else if (item && item->CtlID == IDC_LAYOUT_BORDER)
        item->itemHeight = 14;
      // A dialog procedure's return value only says whether the message was handled, so the actual
      // result goes through DWLP_MSGRESULT.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_DRAWITEM:
      DrawLayoutItem(dialog, ctx, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_VSCROLL: {
      // A scroll message from the window's own scroll bar carries no control handle, and 0 then
      // matches neither spin control.
      const int from = lParam ? GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) : 0;
      const int direction = SpinDirection(wParam);
      if (direction && (from == IDC_LAYOUT_GUTTER_SPIN || from == IDC_LAYOUT_OVERLAP_SPIN))
        StepLength(dialog, state, from, direction);
      return TRUE;
    }
    case WM_HELP: {
      auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      // Only for HELPINFO_WINDOW is hItemHandle a window; for a menu it would be a menu handle.
      if (info && info->iContextType == HELPINFO_WINDOW)
        ShowLayoutHelp(reinterpret_cast<HWND>(info->hItemHandle), ctx, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      ShowLayoutHelp(reinterpret_cast<HWND>(wParam), ctx, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    case WM_COMMAND:
      return Command(dialog, state, LOWORD(wParam), HIWORD(wParam));
    case WM_DESTROY:
      // The pointer is cleared before the state is freed, so messages that still arrive after this
      // one find no state. The context belongs to the sheet and is not freed here.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      LocalFree(state);
      return FALSE;
  }
  return FALSE;
}
