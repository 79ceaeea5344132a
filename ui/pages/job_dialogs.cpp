// The dialogs of the job options page: the advanced dialog with the expert rendering switches,
// and the secure-print dialog that takes a proof or secure job's name and PIN.
#include <windows.h>
#include <commctrl.h>
#include <imm.h>

#include "default_devmode.h"
#include "dialog_support.h"
#include "job_page.h"
#include "model_data.h"
#include "model_queries.h"
#include "saved_settings.h"
#include "spooler_info.h"
#include "ui_services.h"

namespace {

// Gives back the context that WM_INITDIALOG put in the window's user data, or null while none is
// set or its devmode or private block is missing. Messages that arrive before WM_INITDIALOG get
// null, and the handlers behind this check may use Current and Private without testing them again.
SheetContext* ContextOf(HWND dialog) {
  auto* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  return ctx && ctx->Current && ctx->Private ? ctx : nullptr;
}

// If the string does not load, the title from the dialog template stays.
void SetTitle(HWND dialog, const SheetContext* ctx, UINT id) {
  WCHAR title[128] = {};
  if (LoadResourceString(ctx->StringModule, id, title, 128)) SetWindowTextW(dialog, title);
}

// A hidden control is also disabled, so the keyboard cannot reach it by tab or shortcut. An id the
// template lacks is skipped.
void Show(HWND dialog, int id, bool shown) {
  if (HWND control = GetDlgItem(dialog, id)) {
    ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
    EnableWindow(control, shown);
  }
}

void Check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

void Warn(HWND dialog, const SheetContext* ctx, UINT id) {
  WCHAR text[256] = {}, caption[128] = {};
  LoadResourceString(ctx->StringModule, id, text, 256);
  LoadResourceString(ctx->StringModule, IDS_DRIVER_CAPTION, caption, 128);
  MessageBoxW(dialog, text, caption, MB_OK | MB_ICONWARNING);
}

// ---- advanced dialog ----------------------------------------------------------------------

// The working copies of the advanced dialog in the SheetContext: the detail, black-finish,
// overprint and Value848 words, then the HBR choice, the image option, the density level and
// its on/off state.
enum AdvancedCopy { kDetail, kBlackFinish, kOverPrint, kValue848 };

// Pairs of control id and string id. The CAPTION_TABLE_END entry closes the table and has to stay
// last.
const CaptionEntry kAdvancedCaptions[] = {
    {1210, 8200}, {1212, 8202}, {1213, 8201}, {1220, 9400}, {1221, 9402}, {1222, 9404}, {1223, 9405},
    {1224, 7300}, {1225, 9411}, {1226, 9403}, {1227, 9412}, {1228, 9413}, {1234, 9416}, {1235, 2600},
    {1236, 2413}, {1238, 2415}, {1239, 2416}, {IDOK, 2210},  {IDCANCEL, 2211}, {IDC_DIALOG_HELP, 2209},
    {20, 2207},   {CAPTION_TABLE_END, 0}};

// A run of neighbouring control ids, First and Last included, that share one help context.
struct HelpRun {
  int First, Last;
  DWORD Context;
};
constexpr HelpRun kAdvancedHelp[] = {{1210, 1213, 5260}, {1220, 1220, 5262}, {1221, 1221, 5261}, {1222, 1222, 5262},
                                     {1223, 1223, 5263}, {1224, 1224, 5264}, {1225, 1225, 5265}, {1227, 1227, 5266},
                                     {1226, 1226, 5267}, {1228, 1228, 5268}, {1234, 1234, 5132}, {1235, 1235, 5131},
                                     {1236, 1239, 5159}, {20, 20, 5027},     {50, 50, 5047}};

// Expands the runs into the flat id and context pairs that WinHelp expects, once, on the first
// call. The run {1210, 1213, 5260} becomes four pairs. The array has two DWORDs more than the loop
// may fill, so a zero pair always ends the list; the present runs make 21 of the 32 possible
// pairs.
const DWORD* AdvancedHelpPairs() {
  static DWORD pairs[2 * 32 + 2] = {};
  if (pairs[0] == 0) {
    int n = 0;
    for (const HelpRun& run : kAdvancedHelp)
      for (int id = run.First; id <= run.Last && n < 2 * 32; ++id) {
        pairs[n++] = DWORD(id);
        pairs[n++] = run.Context;
      }
  }
  return pairs;
}

// The check boxes that stand for one bit of a working copy.
struct AdvancedBit {
  int Id;
  // Index of the word in AdvancedCopies that holds the bit.
  AdvancedCopy Copy;
  // One bit, because a click flips it with XOR.
  WORD Bit;
  // Set for a box whose text says the opposite of its bit: the raw spooling box is ticked while
  // 0x8000 is clear.
  bool TickedWhenClear;
};
// Both the refresh and the click handler walk this table, so a new row is painted and toggled
// without further code. ConfirmAdvanced stores the copies as whole words.
constexpr AdvancedBit kAdvancedBits[] = {
    {IDC_ADV_DRIVER_EXPAND, kDetail, 0x1, false},     {IDC_ADV_MULTI_COLOR_ROP, kBlackFinish, 0x100, false},
    {IDC_ADV_MATTE, kBlackFinish, 0x20, false},       {IDC_ADV_OVERPRINT, kOverPrint, 0x1, false},
    {IDC_ADV_ADJUST_LINES, kDetail, 0x8, false},      {IDC_ADV_SPOOL_RAW, kDetail, 0x8000, true},
    {IDC_ADV_PRINTER_COLLATE, kDetail, 0x10, false},  {IDC_ADV_MAINTENANCE, kDetail, 0x20, false},
    {IDC_ADV_HIDDEN_SWITCH, kDetail, 0x2, false},     {IDC_ADV_TIFF, kDetail, 0x80, false}};

// The sliders: each position's value.
constexpr SHORT kDensityLevels[] = {1, 2, 3, 4, 5};
constexpr SHORT kTonerLevels[] = {0, 1, 2};
// Ascending, as the slider position is the index: position 0 stores 33, position 3 stores 100. The
// range ends passed to SetSlider and set in OnSlider must follow the table's length.
constexpr SHORT kThinOut[] = {33, 50, 66, 100};
// The defaults are positions, not values: density position 3 is level 4, thin-out position 2 is
// 66.
constexpr int kDensityDefaultPosition = 3;
constexpr int kThinOutDefaultPosition = 2;

// Turns a stored value into a slider position. In kThinOut 66 gives 2; 70 is not there and gives
// the fallback.
template <size_t N>
int PositionOf(const SHORT (&table)[N], SHORT value, int fallback) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) return int(i);
  return fallback;
}

// The slider may be a trackbar, under either class name, or a plain scroll bar, depending on the
// template. The two take different messages and move differently, so callers ask here first.
bool IsTrackbar(HWND control) {
  WCHAR name[32] = {};
  GetClassNameW(control, name, 32);
  return lstrcmpiW(name, TRACKBAR_CLASSW) == 0 || lstrcmpiW(name, TEXT("msctls_trackbar")) == 0;
}

// Sets the range from 0 to last before the position, since a position outside the current range
// would be clamped. The redraw is left to the position call for a scroll bar.
void SetSlider(HWND dialog, int id, int last, int position) {
  HWND slider = GetDlgItem(dialog, id);
  if (!slider) return;
  if (IsTrackbar(slider)) {
    SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, last));
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
  } else {
    SetScrollRange(slider, SB_CTL, 0, last, FALSE);
    SetScrollPos(slider, SB_CTL, position, TRUE);
  }
}

// Relies on the ids from the density slider to its high-end text being consecutive; those missing
// from the template are passed over.
void EnableDensityControls(HWND dialog, const SheetContext* ctx) {
  for (int id = IDC_ADV_DENSITY; id <= IDC_ADV_DENSITY_HIGH; ++id)
    if (HWND control = GetDlgItem(dialog, id)) EnableWindow(control, ctx->DensityOn != 0);
}

// Fills the working copies from the devmode when the dialog opens. Check boxes and the density
// slider then change the copies alone, while the toner and thin-out sliders write to the devmode
// directly.
void LoadAdvancedCopies(SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  ctx->AdvancedCopies[kDetail] = p.DetailFlags;
  ctx->AdvancedCopies[kBlackFinish] = p.BlackFinishCode;
  ctx->AdvancedCopies[kOverPrint] = p.OverPrint;
  ctx->AdvancedCopies[kValue848] = WORD(p.Value848);
  // The devmode counts from 1 and the check box from 0: 1 becomes 0 (clear), 2 becomes 1 (ticked).
  // ConfirmAdvanced adds the 1 again.
  ctx->HbrChoice = WORD(p.HbrModeUi - 1);
  ctx->ImageOption = WORD(p.ImageOptionBits & 0x1);
  // The sign of PrDensity is the on/off state and its size the level. -2 loads as level 2,
  // switched off; 0 is no level, so it loads as level 4, switched off.
  const int level = p.PrDensity < 0 ? -p.PrDensity : p.PrDensity;
  ctx->DensityLevel = WORD(level >= 1 && level <= 5 ? level : kDensityLevels[kDensityDefaultPosition]);
  ctx->DensityOn = p.PrDensity > 0 ? 1 : 0;
  // Kept for Cancel, and so taken before a slider can move.
  ctx->AdvancedTonerSave = p.TonerSave;
  ctx->AdvancedThinOut = p.ImageThinOut;
}

// Puts the model's defaults into the working copies and repaints. Apart from the thin-out value
// nothing reaches the devmode until OK. A model without a defaults record leaves the dialog as it
// is.
void AdvancedDefaults(HWND dialog, SheetContext* ctx) {
  const UserDefaults* ud = FindUserDefaults(ctx->Info.ModelName);
  if (!ud) return;
  DriverPrivate& p = *ctx->Private;
  // Written straight to the devmode, like a slider move; Cancel restores it from AdvancedThinOut.
  p.ImageThinOut = ud->UDImageThinOut;
  // The low four bits of the finish code are not part of this dialog and survive; the multi-colour
  // and matte bits are rebuilt. 0x123 with both defaults off becomes 0x3. Matte needs PIF_VAD, the
  // same condition that shows its box.
  WORD finish = WORD(ctx->AdvancedCopies[kBlackFinish] & 0xF);
  if (ud->UDRop_MultiColor) finish |= 0x100;
  if ((ctx->Info.Flags & PIF_VAD) && ud->UDAlMatte) finish |= 0x20;
  ctx->AdvancedCopies[kBlackFinish] = finish;
  // Builds the word anew, so a bit not named here, such as the hidden switch's 0x2, ends up clear.
  ctx->AdvancedCopies[kDetail] = WORD((ud->UDfDriverExpand ? 0x1 : 0) | (ud->UDTIFF ? 0x80 : 0) |
                                      (ud->UDAdjLine ? 0x8 : 0) | (ud->UDSpoolEMF ? 0x8000 : 0) |
                                      (ud->UDAP_Collate ? 0x10 : 0) | (ud->UDMaintenanceCycle ? 0x20 : 0));
  ctx->AdvancedCopies[kOverPrint] = ud->UDfOverPrint ? 1 : 0;
  ctx->HbrChoice = 0;
  ctx->ImageOption = WORD(ud->UDfColor & 0x1);
  const int level = ud->UDPrDensity < 0 ? -ud->UDPrDensity : ud->UDPrDensity;
  ctx->DensityLevel = WORD(level >= 1 && level <= 5 ? level : kDensityLevels[kDensityDefaultPosition]);
  ctx->DensityOn = ud->UDPrDensity > 0 ? 1 : 0;
  ctx->AdvancedCopies[kValue848] = 2;
  RefreshAdvancedDialog(dialog, ctx);
}

// Carries the working copies into the devmode on OK. Toner save and thin-out are missing here
// because their sliders have already stored them.
void ConfirmAdvanced(HWND dialog, SheetContext* ctx) {
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = *ctx->Private;
  p.BlackFinishCode = ctx->AdvancedCopies[kBlackFinish];
  p.DetailFlags = ctx->AdvancedCopies[kDetail];
  p.OverPrint = ctx->AdvancedCopies[kOverPrint];
  // Bit 0 alone belongs to this dialog: 0x6 with the option ticked becomes 0x7.
  p.ImageOptionBits = WORD((p.ImageOptionBits & ~0x1u) | (ctx->ImageOption & 0x1u));
  p.HbrModeUi = SHORT(ctx->HbrChoice + 1);
  // A switched-off density keeps its level as a negative number, so level 3 is stored as -3 and
  // comes back at the next opening.
  p.PrDensity = SHORT(ctx->DensityOn ? ctx->DensityLevel : -SHORT(ctx->DensityLevel));
  // In print mode 1 at 1200 dpi the effective mode is twice the dialog's: a ticked box gives
  // HbrModeUi 2 and HbrMode 4, otherwise both are 2. HbrModeUi keeps the undoubled value for the
  // next opening.
  const bool doubled = p.PrintMode == 1 && QualityToResolution(&ctx->Info, dm.dmPrintQuality) == 1200;
  p.HbrMode = SHORT(doubled ? p.HbrModeUi * 2 : p.HbrModeUi);
  p.Value848 = SHORT(ctx->AdvancedCopies[kValue848]);
  BOOL parsed = FALSE;
  // The edit has no handler of its own, so its text is read here. An empty or non-numeric text, or
  // a number above 32767 that a SHORT cannot hold, leaves the working copy's value in place.
  const UINT typed = GetDlgItemInt(dialog, IDC_ADV_VALUE848, &parsed, FALSE);
  if (parsed && typed <= 0x7FFF) p.Value848 = SHORT(typed);
  // Called after the new finish code has been stored in the block.
  UpdateBlackFinishFields(&p);
  // dmCollate counts only when its bit in dmFields is set.
  dm.dmFields |= DM_COLLATE;
  dm.dmCollate = p.Collate;
}

// A slider's message: moves scroll bars for line and page steps, and at the end stores the
// table value of the position.
void OnSlider(HWND dialog, SheetContext* ctx, HWND slider, WORD code, SHORT thumb) {
  const int id = GetDlgCtrlID(slider);
  const SHORT* table;
  int last;
  if (id == IDC_ADV_DENSITY) {
    table = kDensityLevels;
    last = 4;
  } else if (id == IDC_ADV_TONER_SAVE) {
    table = kTonerLevels;
    last = 2;
  } else if (id == IDC_ADV_THIN_OUT) {
    table = kThinOut;
    last = 3;
  } else {
    // Other scrolling controls are ignored.
    return;
  }
  const bool trackbar = IsTrackbar(slider);
  // A trackbar has already moved itself when the message comes, so its position is read back. A
  // scroll bar stays where the program puts it, so the line and page cases below add the step and
  // SetScrollPos applies it.
  int position = trackbar ? int(SendMessageW(slider, TBM_GETPOS, 0, 0)) : GetScrollPos(slider, SB_CTL);
  switch (code) {
    case SB_THUMBTRACK:
    // The thumb position comes with the message, as 16 bits.
    case SB_THUMBPOSITION: position = thumb; break;
    case SB_LINELEFT:
    case SB_PAGELEFT:
      if (!trackbar) --position;
      SelectCurrentSetting(dialog, ctx);
      break;
    case SB_LINERIGHT:
    case SB_PAGERIGHT:
      if (!trackbar) ++position;
      SelectCurrentSetting(dialog, ctx);
      break;
    case SB_LEFT: position = 0; break;
    case SB_RIGHT: position = last; break;
  }
  // Keeps the index inside the table: a step left from position 0 gives -1 and returns to 0.
  if (position < 0) position = 0;
  if (position > last) position = last;
  if (!trackbar) SetScrollPos(slider, SB_CTL, position, TRUE);
  // Values are stored when the movement ends, not during a drag. The closing message carries no
  // position of use here; the one read from the control above counts.
  if (code != SB_ENDSCROLL) return;
  const SHORT value = table[position];
  DriverPrivate& p = *ctx->Private;
  // Null stands for the density slider, whose value goes to the working copy instead of the
  // devmode.
  SHORT* target = id == IDC_ADV_TONER_SAVE ? &p.TonerSave : id == IDC_ADV_THIN_OUT ? &p.ImageThinOut : nullptr;
  const SHORT before = target ? *target : SHORT(ctx->DensityLevel);
  if (target)
    *target = value;
  else
    ctx->DensityLevel = WORD(value);
  if (trackbar) SendMessageW(slider, TBM_SETPOS, TRUE, position);
  SetDlgItemInt(dialog, IDC_ADV_THIN_OUT_VALUE, UINT(p.ImageThinOut), FALSE);
  // A slider that comes to rest on its old value does not mark the sheet as changed.
  if (before != value) NotifyPageChanged(GetParent(dialog));
}

// Serves F1 and the question-mark cursor (WM_HELP, control in the HELPINFO) as well as the right
// click (WM_CONTEXTMENU, control in wParam). Help asked for a menu item is ignored.
void OnAdvancedHelp(HWND dialog, const SheetContext* ctx, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = reinterpret_cast<HWND>(wParam);
  if (message == WM_HELP) {
    const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
    if (!info || info->iContextType != HELPINFO_WINDOW) return;
    control = static_cast<HWND>(info->hItemHandle);
  }
  WCHAR file[MAX_PATH] = {};
  GetDriverHelpFile(ctx->Printer, file, MAX_PATH);
  WinHelpW(control ? control : dialog, file, message == WM_HELP ? HELP_WM_HELP : HELP_CONTEXTMENU,
           reinterpret_cast<ULONG_PTR>(AdvancedHelpPairs()));
}

// ---- secure-print dialog ------------------------------------------------------------------

const CaptionEntry kSecureCaptions[] = {{1120, 7901}, {1111, 7902}, {1113, 7903}, {1122, 7904},
                                        {1110, 7905}, {2808, 7906}, {IDCANCEL, 2211}, {IDOK, 2210},
                                        {CAPTION_TABLE_END, 0}};

// Clears the typed name and PIN from the context, which outlives the dialog. Runs on opening, on a
// successful OK and on Cancel. SecureZeroMemory is used because the compiler may not drop it.
void ForgetSecureTexts(SheetContext* ctx) {
  SecureZeroMemory(ctx->SecurePinText, sizeof ctx->SecurePinText);
  SecureZeroMemory(ctx->SecureNameText, sizeof ctx->SecureNameText);
}

// On a 1920 by 1080 desktop a 400 by 300 dialog lands at 760, 390. A dialog larger than the
// desktop would get negative coordinates, so it starts at 0 to keep its title bar in reach.
// SWP_NOSIZE makes the zero sizes harmless.
void CentreOnDesktop(HWND dialog) {
  RECT own{}, desk{};
  GetWindowRect(dialog, &own);
  GetWindowRect(GetDesktopWindow(), &desk);
  const int x = desk.left + ((desk.right - desk.left) - (own.right - own.left)) / 2;
  const int y = desk.top + ((desk.bottom - desk.top) - (own.bottom - own.top)) / 2;
  SetWindowPos(dialog, HWND_TOPMOST, x > 0 ? x : 0, y > 0 ? y : 0, 0, 0, SWP_NOSIZE);
}

void InitSecurePrint(HWND dialog, SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  SetTitle(dialog, ctx, 7900);
  if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
  SetControlCaptions(dialog, kSecureCaptions, ctx->StringModule);
  ForgetSecureTexts(ctx);
  HWND pin = GetDlgItem(dialog, IDC_SECURE_PIN);
  SendMessageW(pin, EM_SETPASSWORDCHAR, WPARAM(TEXT('*')), 0);
  SendMessageW(pin, EM_LIMITTEXT, SECURE_PIN_DIGITS, 0);
  // Without an input context no IME can compose text in the PIN field.
  ImmAssociateContext(pin, nullptr);
  // A PIN still to be asked for is not shown; a stored one only when it is a PIN at all.
  if (!(p.JobTypeOption & JOB_OPTION_ASK_PIN) && p.JobPin <= 9999) {
    WCHAR digits[8];
    // Leading zeros belong to the PIN: 42 is shown as 0042. The limit of 9999 above keeps the text
    // within the buffer.
    wsprintfW(digits, TEXT("%04d"), int(p.JobPin));
    SetWindowTextW(pin, digits);
    SecureZeroMemory(digits, sizeof digits);
  }
  WCHAR name[40] = {};
  lstrcpynW(name, p.SecureJobName, 40);
  SendDlgItemMessageW(dialog, IDC_SECURE_NAME, EM_LIMITTEXT, SECURE_NAME_TYPED_CHARS, 0);
  SetDlgItemTextW(dialog, IDC_SECURE_NAME, name);
  // The check boxes toggle this copy; the devmode's options change only when OK succeeds.
  ctx->SecureOptionCopy = p.JobTypeOption;
  Check(dialog, IDC_SECURE_NAME_OPTIONAL, (p.JobTypeOption & JOB_OPTION_NAME_OPTIONAL) != 0);
  Check(dialog, IDC_SECURE_KEEP, (p.JobTypeOption & JOB_OPTION_KEEP) != 0);
  CentreOnDesktop(dialog);
}

// The typed PIN: four digits, else -1.
LONG TypedPin(LPCWSTR text) {
  // Checks length and characters itself, whatever the edit let through. "0042" gives 42 and "0000"
  // gives 0, a valid PIN, which is why failure is -1.
  if (lstrlenW(text) != SECURE_PIN_DIGITS) return -1;
  LONG value = 0;
  for (int i = 0; i < SECURE_PIN_DIGITS; ++i) {
    if (text[i] < TEXT('0') || text[i] > TEXT('9')) return -1;
    value = value * 10 + (text[i] - TEXT('0'));
  }
  return value;
}

// Checks the name, then the PIN, and ends the dialog only when both pass. On a refusal it stays
// open with the focus on an empty name or short PIN.
void ConfirmSecurePrint(HWND dialog, SheetContext* ctx) {
  DriverPrivate& p = *ctx->Private;
  WCHAR name[40] = {};
  GetDlgItemTextW(dialog, IDC_SECURE_NAME, name, 40);
  // An empty name passes when the optional-name box is ticked now, even if the devmode does not
  // say so yet.
  if (!name[0] && !(ctx->SecureOptionCopy & JOB_OPTION_NAME_OPTIONAL)) {
    Warn(dialog, ctx, 7600);
    SetFocus(GetDlgItem(dialog, IDC_SECURE_NAME));
    return;
  }
  WCHAR pin[8] = {};
  const int digits = GetDlgItemTextW(dialog, IDC_SECURE_PIN, pin, 8);
  if (digits < SECURE_PIN_DIGITS) {
    SecureZeroMemory(pin, sizeof pin);
    Warn(dialog, ctx, 7601);
    SetFocus(GetDlgItem(dialog, IDC_SECURE_PIN));
    return;
  }
  const LONG value = TypedPin(pin);
  // The local digits are wiped as soon as they are converted, before either outcome is handled.
  SecureZeroMemory(pin, sizeof pin);
  if (value < 0) {
    MessageBeep(0xFFFFFFFF);
    return;
  }
  // Name and PIN are stored together, once both are good: a refused PIN leaves the devmode as
  // it was, as Cancel would.
  ZeroMemory(p.SecureJobName, sizeof p.SecureJobName);
  lstrcpynW(p.SecureJobName, name, 40);
  p.JobPin = DWORD(value);
  // A PIN is stored now, so it no longer has to be asked for, and the next opening shows it
  // masked.
  ctx->SecureOptionCopy &= ~JOB_OPTION_ASK_PIN;
  p.JobTypeOption = ctx->SecureOptionCopy;
  ForgetSecureTexts(ctx);
  EndDialog(dialog, 1);
}

// The change notice goes to the sheet of the page that opened the dialog; at print time there
// is no sheet.
void NotifyOwnerSheet(HWND dialog, const SheetContext* ctx) {
  HWND owner = GetParent(dialog);
  if (owner && ctx->ComPropSheet) NotifyPageChanged(owner);
}

}  // namespace

// Paints the controls from the state and changes none of it. Toner save and thin-out come from the
// devmode, the rest from the working copies, so LoadAdvancedCopies has to run first. A thin-out
// value outside the table puts the slider at 66 while the number beside it shows the stored value.
void RefreshAdvancedDialog(HWND dialog, SheetContext* ctx) {
  if (!ctx || !ctx->Private) return;
  const DriverPrivate& p = *ctx->Private;
  SetSlider(dialog, IDC_ADV_THIN_OUT, 3, PositionOf(kThinOut, p.ImageThinOut, kThinOutDefaultPosition));
  SetDlgItemInt(dialog, IDC_ADV_THIN_OUT_VALUE, UINT(p.ImageThinOut), FALSE);
  SetSlider(dialog, IDC_ADV_TONER_SAVE, 2, PositionOf(kTonerLevels, p.TonerSave, 0));
  for (const AdvancedBit& b : kAdvancedBits) {
    const bool set = (ctx->AdvancedCopies[b.Copy] & b.Bit) != 0;
    Check(dialog, b.Id, b.TickedWhenClear ? !set : set);
  }
  Check(dialog, IDC_ADV_HBR, ctx->HbrChoice != 0);
  Check(dialog, IDC_ADV_IMAGE_OPTION, ctx->ImageOption != 0);
  Check(dialog, IDC_ADV_DENSITY_ON, ctx->DensityOn != 0);
  SetDlgItemInt(dialog, IDC_ADV_VALUE848, ctx->AdvancedCopies[kValue848], FALSE);
  SetSlider(dialog, IDC_ADV_DENSITY, 4,
            PositionOf(kDensityLevels, SHORT(ctx->DensityLevel), kDensityDefaultPosition));
  EnableDensityControls(dialog, ctx);
}

// Opens by loading the copies and painting them; clicks then change copies, and OK or Cancel
// settles the devmode. EndDialog returns 1 for OK and 2 for Cancel.
INT_PTR CALLBACK AdvancedDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    if (!ctx || !ctx->Private) return FALSE;
    if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
    SetControlCaptions(dialog, kAdvancedCaptions, ctx->StringModule);
    SetTitle(dialog, ctx, 2005);
    LoadAdvancedCopies(ctx);
    // The matte finish is offered for models with the PIF_VAD flag alone.
    Show(dialog, IDC_ADV_MATTE, (ctx->Info.Flags & PIF_VAD) != 0);
    Show(dialog, IDC_ADV_DRIVER_EXPAND, true);
    for (int id = 2789; id <= 2793; ++id)
      if (HWND control = GetDlgItem(dialog, id)) ShowWindow(control, SW_HIDE);
    // The service switch shows only to someone who holds Ctrl, Alt and Shift as it opens.
    const bool service = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) < 0 && GetKeyState(VK_SHIFT) < 0;
    Show(dialog, IDC_ADV_HIDDEN_SWITCH, service);
    Show(dialog, IDC_ADV_HIDDEN_EXTRA, false);
    RefreshAdvancedDialog(dialog, ctx);
    HideHelpButton(dialog);
    return TRUE;
  }
  SheetContext* ctx = ContextOf(dialog);
  if (!ctx) return FALSE;
  switch (message) {
    case WM_HELP:
    case WM_CONTEXTMENU:
      OnAdvancedHelp(dialog, ctx, message, wParam, lParam);
      return TRUE;
    case WM_HSCROLL:
      // A zero lParam means the dialog's own scroll bar, not a slider control.
      if (lParam) OnSlider(dialog, ctx, reinterpret_cast<HWND>(lParam), LOWORD(wParam), SHORT(HIWORD(wParam)));
      return TRUE;
    case WM_COMMAND:
      break;
    default:
      return FALSE;
  }
  const WORD id = LOWORD(wParam);
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;  // the buttons act on their click alone
  for (const AdvancedBit& b : kAdvancedBits)
    if (b.Id == id) {
      // The copy is flipped first and the tick derived from it, so the box cannot drift from the
      // bit, including the inverted one.
      ctx->AdvancedCopies[b.Copy] ^= b.Bit;
      const bool set = (ctx->AdvancedCopies[b.Copy] & b.Bit) != 0;
      Check(dialog, id, b.TickedWhenClear ? !set : set);
      return TRUE;
    }
  switch (id) {
    case IDC_ADV_HBR:
      ctx->HbrChoice = ctx->HbrChoice ? 0 : 1;
      Check(dialog, id, ctx->HbrChoice != 0);
      return TRUE;
    case IDC_ADV_IMAGE_OPTION:
      ctx->ImageOption = ctx->ImageOption ? 0 : 1;
      Check(dialog, id, ctx->ImageOption != 0);
      return TRUE;
    case IDC_ADV_DENSITY_ON:
      ctx->DensityOn = ctx->DensityOn ? 0 : 1;
      Check(dialog, id, ctx->DensityOn != 0);
      // The slider and its texts follow the switch at once; the level is kept while they are
      // disabled.
      EnableDensityControls(dialog, ctx);
      return TRUE;
    case IDC_DIALOG_HELP: {
      WCHAR file[MAX_PATH] = {};
      GetDriverHelpFile(ctx->Printer, file, MAX_PATH);
      WinHelpW(dialog, file, HELP_CONTEXT, 5172);
      return TRUE;
    }
    case 20:
      AdvancedDefaults(dialog, ctx);
      return TRUE;
    case IDOK:
      ConfirmAdvanced(dialog, ctx);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      // The sliders store as they move; a cancelled dialog puts their fields back.
      ctx->Private->TonerSave = ctx->AdvancedTonerSave;
      ctx->Private->ImageThinOut = ctx->AdvancedThinOut;
      EndDialog(dialog, 2);
      return TRUE;
  }
  return FALSE;
}

// Passes edit notifications to ValidateTextEdit and keeps option clicks in SecureOptionCopy. Name,
// PIN and options reach the devmode together in ConfirmSecurePrint.
INT_PTR CALLBACK SecurePrintDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    if (!ctx || !ctx->Private) return FALSE;
    InitSecurePrint(dialog, ctx);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  SheetContext* ctx = ContextOf(dialog);
  if (!ctx) return FALSE;
  const WORD id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (id) {
    case IDC_SECURE_NAME:
      // Accepts the printable ASCII range, space to tilde, with the no-quote flag; SecureNameText
      // belongs to this edit, SecurePinText to the other.
      ValidateTextEdit(dialog, code, id, TEXT(""), TEXT(' '), TEXT('~'), SECURE_NAME_TYPED_CHARS, 0,
                       ctx->SecureNameText, int(ARRAYSIZE(ctx->SecureNameText)), TEXT_EDIT_NO_QUOTE);
      return TRUE;
    case IDC_SECURE_PIN:
      ValidateTextEdit(dialog, code, id, TEXT(""), TEXT('0'), TEXT('9'), SECURE_PIN_DIGITS, 0, ctx->SecurePinText,
                       int(ARRAYSIZE(ctx->SecurePinText)), TEXT_EDIT_PLAIN);
      return TRUE;
    case IDC_SECURE_NAME_OPTIONAL:
    case IDC_SECURE_KEEP: {
      // Other notifications of the boxes, such as focus changes, must not flip the bit.
      if (code != BN_CLICKED) return FALSE;
      const DWORD bit = id == IDC_SECURE_KEEP ? JOB_OPTION_KEEP : JOB_OPTION_NAME_OPTIONAL;
      ctx->SecureOptionCopy ^= bit;
      Check(dialog, id, (ctx->SecureOptionCopy & bit) != 0);
      NotifyOwnerSheet(dialog, ctx);
      return TRUE;
    }
    case IDOK:
      // Ends the dialog itself, and only on success, so there is no EndDialog here.
      ConfirmSecurePrint(dialog, ctx);
      return TRUE;
    case IDCANCEL:
      // The devmode has not been touched, so wiping the typed texts is enough to cancel.
      ForgetSecureTexts(ctx);
      EndDialog(dialog, 2);
      return TRUE;
  }
  return FALSE;
}
