// The image page of the document sheet. Everything it edits is in the sheet's current devmode;
// what it keeps besides (the slider values shown and the preset tables) is the sheet's own page
// state in the SheetContext.
#include "image_page.h"

#include <commctrl.h>
#include <imm.h>
#include <prsht.h>

#include <climits>

#include "conflicts.h"
#include "default_devmode.h"
#include "dialog_support.h"
#include "group_defaults.h"
#include "ini_grammar.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "saved_settings.h"
#include "sheet_services.h"
#include "spooler_info.h"
#include "summaries.h"
#include "ui_services.h"

namespace {

#define IMAGE_HELP_CONTEXT 5283
#define GENERAL_SWATCH_REG_KEY 130
#define GENERAL_SWATCH_FILE 131
// The high byte of DitherMode takes one of these three values, or 0 for "not chosen";
// EffectiveDitherHigh turns the 0 into one of them by resolution.
#define DITHER_HIGH_FINE 0xFD
#define DITHER_HIGH_STANDARD 0xFE
#define DITHER_HIGH_SMOOTH 0xFF
// The first adjust value sent to the preview while colour density is on. It changes only the
// sample picture, no setting.
#define DENSITY_PREVIEW_BRIGHTNESS 20
#define CAPABILITY_SECTION_CHARS 256

// Pairs of control ID and string ID. SetControlCaptions is given no count, so the
// CAPTION_TABLE_END pair has to stay last.
constexpr CaptionEntry kCaptions[] = {
    {310, 5800},  {311, 5904},  {312, 5900},  {313, 5901},  {314, 5902},  {315, 5903},  {316, 7000},
    {327, 7002},  {1224, 7300}, {330, 6000},  {331, 6101},  {332, 6102},  {333, 6100},  {340, 6300},
    {341, 6400},  {342, 6401},  {343, 6402},  {344, 6403},  {345, 6404},  {350, 6200},  {351, 6600},
    {356, 6601},  {370, 8003},  {371, 8007},  {372, 8004},  {373, 8005},  {380, 7001},  {2593, 2500},
    {2594, 2501}, {2595, 2502}, {2597, 2503}, {2598, 2504}, {2599, 2505}, {2600, 2506}, {2606, 7200},
    {2607, 7201}, {2611, 7202}, {2629, 2510}, {21, 2208},   {20, 2207},   {50, 2209},
    {CAPTION_TABLE_END, 0}};

// Control and help context pairs, ended by two zeros, as the help viewer takes them.
constexpr DWORD kHelpIds[] = {
    310,  5280, 311,  5280, 312,  5280, 313,  5280, 314,  5280, 327,  5280, 320,  5281, 380,  5282,
    340,  5284, 341,  5284, 342,  5284, 343,  5284, 344,  5284, 345,  5284, 346,  5284, 347,  5284,
    370,  5285, 371,  5285, 372,  5285, 373,  5285, 374,  5285, 2698, 5285, 2699, 5285, 350,  5286,
    351,  5286, 352,  5286, 353,  5286, 354,  5286, 355,  5286, 2606, 5286, 2607, 5286, 2609, 5286,
    2610, 5286, 356,  5287, 357,  5287, 358,  5287, 361,  5287, 362,  5287, 2611, 5288, 2613, 5288,
    2614, 5288, 359,  5288, 360,  5288, 1224, 5264, 2593, 5121, 2594, 5121, 2595, 5121, 2597, 5122,
    2598, 5122, 2599, 5122, 2600, 5122, 2629, 5125, 60,   5010, 20,   5027, 0,    0};

// Disabled while the caller gives no permission to change the settings. The saved-setting
// controls are among them as on the paper page: loading a saved setting changes every group.
constexpr int kLockedControls[] = {311,  312,  313,  314,  315,  316,  320,  327,  331,  332,  333,  341,
                                   342,  343,  344,  345,  346,  347,  351,  352,  353,  354,  355,  356,
                                   357,  358,  359,  360,  361,  362,  371,  372,  373,  374,  380,  60,
                                   20,   21,   2594, 2595, 2598, 2599, 2600, 2629, 2607, 2609, 2610, 2611,
                                   2613, 2614, 2624, 2625, 2626, 2627, 2628, 141,  142,  143};

// The colour modes of radios 311-315.
struct ColorMode {
  // One row holds everything a colour radio stands for: what ChangeColorMode writes to the devmode
  // and which sample picture ShowColorMode loads.
  int Radio;
  SHORT ColorOn;
  SHORT Code;
  SHORT Switch688;  // -1: kept
  SHORT Switch692;  // -1: kept
  WORD Bitmap;
};
// Monochrome and standard share code 0 and differ only in ColorOn, so ColorOn has to be tested
// before the code. A change to monochrome writes ColorOn 0 and code 0 and leaves both switches as
// the previous mode set them; a change to standard writes 1, 0, 0 and 1.
constexpr ColorMode kColorModes[] = {
    {IDC_COLOR_CUSTOM, 1, 3, 1, 0, IDB_PREVIEW_COLOR},     {IDC_COLOR_STANDARD, 1, 0, 0, 1, IDB_PREVIEW_COLOR},
    {IDC_COLOR_MONOCHROME, 0, 0, -1, -1, IDB_PREVIEW_MONO}, {IDC_COLOR_VIVID, 1, 1, 0, -1, IDB_PREVIEW_VIVID},
    {IDC_COLOR_PHOTO, 1, 2, 0, -1, IDB_PREVIEW_COLOR}};

// Returns NULL for an ID that is not a colour radio; both callers then return before they touch a
// control or the devmode.
const ColorMode* FindColorMode(int radio) {
  for (const ColorMode& m : kColorModes)
    if (m.Radio == radio) return &m;
  return nullptr;
}

// The radio that shows the devmode's colour mode.
int ColorModeRadio(const DriverPrivate& p) {
  // Any value of ColorOn other than 1 counts as monochrome, whatever the mode code says.
  if (p.ColorOn != 1) return IDC_COLOR_MONOCHROME;
  switch (p.ColorModeCode) {
    case 1: return IDC_COLOR_VIVID;
    case 2: return IDC_COLOR_PHOTO;
    case 3: return IDC_COLOR_CUSTOM;
  }
  // Code 0 ends here, and so does a code outside 1..3, so a devmode with an unknown code still has
  // one radio checked.
  return IDC_COLOR_STANDARD;
}

// A slider, its edit and the page-state value it shows.
struct Slider {
  int Control;
  int Edit;
  // The validated text of the edit is kept at this index, so the four sliders need four different
  // indexes below IMAGE_SLIDERS.
  int Index;  // into ImagePageState::EditText
};
constexpr Slider kSliders[IMAGE_SLIDERS] = {
    {IDC_TONE_A, IDC_TONE_A_EDIT, 0}, {IDC_TONE_B, IDC_TONE_B_EDIT, 1},
    {IDC_BALANCE_A, IDC_BALANCE_A_EDIT, 2}, {IDC_BALANCE_B, IDC_BALANCE_B_EDIT, 3}};

const Slider* FindSlider(int control) {
  for (const Slider& s : kSliders)
    if (s.Control == control) return &s;
  return nullptr;
}

const Slider* FindSliderEdit(int edit) {
  for (const Slider& s : kSliders)
    if (s.Edit == edit) return &s;
  return nullptr;
}

// Returns NULL for an ID that is not a slider, and the callers dereference the result at once.
// They may do so because RefreshSliders takes its IDs from kSliders and SetImageSlider has checked
// the ID with FindSlider first.
SHORT* SliderState(SheetContext* ctx, int control) {
  ImagePageState& s = ctx->ImagePage;
  switch (control) {
    case IDC_TONE_A: return &s.ToneA;
    case IDC_TONE_B: return &s.ToneB;
    case IDC_BALANCE_A: return &s.BalanceA;
    case IDC_BALANCE_B: return &s.BalanceB;
  }
  return nullptr;
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The sliders may be trackbars or plain scroll bars, and the two take different messages. The
// window class decides; a control that does not exist is reported as no trackbar.
bool IsTrackbar(HWND control) {
  WCHAR name[32] = {};
  if (!control || !GetClassNameW(control, name, 32)) return false;
  return lstrcmpiW(name, TEXT("msctls_trackbar")) == 0 || lstrcmpiW(name, TEXT("msctls_trackbar32")) == 0;
}

// The commands and refreshes dereference Current and Private without a further test, so the entry
// points ask this first: the dialog procedure, SetImageSlider, LoadColorPresets and
// RefreshImagePage.
bool Usable(const SheetContext* ctx) { return ctx && ctx->Current && ctx->Private; }

// The pointer is NULL until WM_INITDIALOG has stored it; messages that arrive earlier are turned
// away by Usable in the dialog procedure.
SheetContext* ContextOf(HWND dialog) {
  return reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

void Show(HWND dialog, int control, BOOL show) {
  if (HWND h = GetDlgItem(dialog, control)) ShowWindow(h, show ? SW_SHOW : SW_HIDE);
}

void Enable(HWND dialog, int control, BOOL enable) {
  if (HWND h = GetDlgItem(dialog, control)) EnableWindow(h, enable);
}

// Both ends are included and every ID between them is touched, so a new control numbered inside
// such a range is shown and hidden with the group. IDs without a control are skipped by Show.
void ShowRange(HWND dialog, int first, int last, BOOL show) {
  for (int id = first; id <= last; ++id) Show(dialog, id, show);
}

void SetPicture(HWND dialog, const SheetContext* ctx, int control, WORD bitmap) {
  SendDlgItemMessageW(dialog, control, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule), bitmap);
}

void Check(HWND dialog, int control, bool checked) {
  CheckDlgButton(dialog, control, checked ? BST_CHECKED : BST_UNCHECKED);
}

// Checks radio among the group's radios and clears the others.
void CheckOneOf(HWND dialog, std::initializer_list<int> group, int radio) {
  for (int id : group) Check(dialog, id, id == radio);
}

bool IsOfficeDocumentModel(const SheetContext* ctx) { return (ctx->Info.Flags & PIF_OFFICE_DOCUMENT) != 0; }

// Density has an effect on the preview only for office document models; for any other model a
// stored ColorDensity is ignored here and the result is 0.
int DensityPreview(const SheetContext* ctx) {
  return IsOfficeDocumentModel(ctx) && ctx->Private->ColorDensity ? DENSITY_PREVIEW_BRIGHTNESS : 0;
}

// The record is on the stack. It lasts through both messages because they are sent, not posted,
// and is gone when the function returns.
void ShowPreview(HWND dialog, const SheetContext* ctx, int first, int second, WORD bitmap) {
  PreviewAdjust record;
  HWND preview = GetDlgItem(dialog, IDC_COLOR_PREVIEW);
  SetPreviewAdjust(preview, ctx, &record, first, second);
  SetPicture(dialog, ctx, IDC_COLOR_PREVIEW, bitmap);
}

// The preview for the devmode's colour state, as the sliders and the colour mode leave it.
void ShowCurrentPreview(HWND dialog, const SheetContext* ctx) {
  // The two numbers sent to the preview depend on the mode: the tone sliders for monochrome, the
  // balance sliders for code 0, and the density brightness with 0 for the other codes.
  const DriverPrivate& p = *ctx->Private;
  const ImagePageState& s = ctx->ImagePage;
  if (p.ColorOn != 1) {
    ShowPreview(dialog, ctx, s.ToneA, s.ToneB, IDB_PREVIEW_MONO);
  } else if (p.ColorModeCode == 0) {
    ShowPreview(dialog, ctx, s.BalanceA, s.BalanceB, IDB_PREVIEW_COLOR);
  } else {
    ShowPreview(dialog, ctx, DensityPreview(ctx), 0, IDB_PREVIEW_COLOR);
  }
}

// Every accepted change of the page: the settings no longer are those of a saved entry.
void AcceptChange(HWND dialog, SheetContext* ctx) {
  SelectCurrentSetting(dialog, ctx);
  NotifyPageChanged(dialog);
}

// The row is set from the devmode and then read back instead of being taken from the index. An
// index beyond the list leaves the combo without a selection, the row reads as -1, and the button
// is disabled. The rows before SETTING_ROW_FIRST_SAVED are not saved entries and cannot be deleted
// either.
void UpdateDeleteSettingButton(HWND dialog, const SheetContext* ctx) {
  SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(ctx->Private->SavedSettingIndex), 0);
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_GETCURSEL, 0, 0);
  Enable(dialog, IDC_IMAGE_DELETE_SETTING, row >= SETTING_ROW_FIRST_SAVED);
}

// The colour state: group visibility, the density switch, the preview and the radio.
void ShowColorMode(HWND dialog, SheetContext* ctx, int radio) {
  // Works from the radio passed in and the page state, so the mode must already be stored and the
  // slider values loaded. It is shared by ChangeColorMode, after a click, and RefreshImagePage,
  // which derives the radio from the devmode.
  const ColorMode* mode = FindColorMode(radio);
  if (!mode) return;
  const bool mono = radio == IDC_COLOR_MONOCHROME;
  ShowMonoAdjustControls(dialog, mono);
  const bool standard = radio == IDC_COLOR_STANDARD;
  ShowColorAdjustControls(dialog, ctx, standard);
  ShowHalftoneControls(dialog, standard);
  ShowBalanceBitmaps(dialog, mono || standard);
  Enable(dialog, IDC_COLOR_DENSITY, radio == IDC_COLOR_CUSTOM && IsOfficeDocumentModel(ctx));
  const ImagePageState& s = ctx->ImagePage;
  if (mono) {
    ShowPreview(dialog, ctx, s.ToneA, s.ToneB, mode->Bitmap);
  } else if (standard) {
    // These two calls must follow ShowColorAdjustControls. That function shows the whole range up
    // to the preset list, and UpdateCcmSettingEnable hides the preset radio and list again when
    // the model has no presets.
    UpdateColorMatchModeEnable(dialog, ctx);
    UpdateCcmSettingEnable(dialog, ctx);
    ShowPreview(dialog, ctx, s.BalanceA, s.BalanceB, mode->Bitmap);
  } else if (radio == IDC_COLOR_CUSTOM) {
    ShowPreview(dialog, ctx, DensityPreview(ctx), 0, mode->Bitmap);
    SendDlgItemMessageW(dialog, IDD_IMAGE_PAGE, WM_SETREDRAW, TRUE, 0);
  } else {
    ShowPreview(dialog, ctx, 0, 0, mode->Bitmap);
  }
  CheckOneOf(dialog, {IDC_COLOR_CUSTOM, IDC_COLOR_STANDARD, IDC_COLOR_MONOCHROME, IDC_COLOR_VIVID, IDC_COLOR_PHOTO},
             radio);
}

// Writes the mode to the public dmColor and to the private fields together, so the two parts of
// the devmode agree, and only then redraws the page from them.
void ChangeColorMode(HWND dialog, SheetContext* ctx, int radio) {
  const ColorMode* mode = FindColorMode(radio);
  if (!mode) return;
  DriverPrivate& p = *ctx->Private;
  if (radio == IDC_COLOR_MONOCHROME) {
    // Only the change to monochrome records a conflict trigger; it also drops a conflict still
    // pending from an earlier change.
    ctx->ConflictTrigger = CONFLICT_TRIGGER_COLOR;
    ctx->PendingConflict = 0;
    ctx->Current->dm.dmColor = DMCOLOR_MONOCHROME;
  } else {
    ctx->Current->dm.dmColor = DMCOLOR_COLOR;
  }
  p.ColorOn = mode->ColorOn;
  p.ColorModeCode = mode->Code;
  // A -1 in the table means that the mode has no say about the switch, so the value of the
  // previous mode stays.
  if (mode->Switch688 >= 0) p.Switch688 = mode->Switch688;
  if (mode->Switch692 >= 0) p.Switch692 = mode->Switch692;
  ShowColorMode(dialog, ctx, radio);
  UpdateBlackFinishFields(&p);
  AcceptChange(dialog, ctx);
}

// The resolution default of a high byte of 0: the fine screen above 300 dots per inch.
BYTE EffectiveDitherHigh(const SheetContext* ctx) {
  // A high byte that is set wins. For DitherMode 0x0001 the byte is 0, so a quality of 600 dots
  // per inch gives 0xFD, while 300 gives 0xFE because the comparison is strict. The devmode is not
  // changed, so the choice keeps following the resolution.
  const BYTE high = BYTE(ctx->Private->DitherMode >> 8);
  if (high) return high;
  return QualityToResolution(&ctx->Info, ctx->Current->dm.dmPrintQuality) > 300 ? DITHER_HIGH_FINE
                                                                                   : DITHER_HIGH_STANDARD;
}

// Used for the colour group and the monochrome group alike; the caller passes the radios of one
// group. A low byte of 3 checks the second radio and every other value the first.
void ShowDither(HWND dialog, const SheetContext* ctx, int firstLow, int secondLow, int fd, int fe, int ff) {
  const bool second = (ctx->Private->DitherMode & 0xFF) == 3;
  CheckOneOf(dialog, {firstLow, secondLow}, second ? secondLow : firstLow);
  const BYTE high = EffectiveDitherHigh(ctx);
  // A high byte that is none of the three values gives radio 0, which matches no control, so all
  // three radios are cleared.
  CheckOneOf(dialog, {fd, fe, ff}, high == DITHER_HIGH_FINE ? fd : high == DITHER_HIGH_STANDARD ? fe
                                                                 : high == DITHER_HIGH_SMOOTH   ? ff
                                                                                                : 0);
}

// The stored slider value, repaired into its range, as the page shows it (-50..50).
int StoredSliderValue(DriverPrivate& p, int control) {
  // A value out of range goes back to neutral instead of to the nearest limit, and the repair is
  // written to the devmode. Tones are stored with IMAGE_TONE_BASE added and balances as they are,
  // so a neutral slider is IMAGE_TONE_BASE in one case and 0 in the other; both return 0.
  switch (control) {
    case IDC_TONE_A:
      if (p.ImageAdjustA < IMAGE_TONE_LOWEST || p.ImageAdjustA > IMAGE_TONE_HIGHEST) p.ImageAdjustA = IMAGE_TONE_BASE;
      return p.ImageAdjustA - IMAGE_TONE_BASE;
    case IDC_TONE_B:
      if (p.ImageAdjustB < IMAGE_TONE_LOWEST || p.ImageAdjustB > IMAGE_TONE_HIGHEST) p.ImageAdjustB = IMAGE_TONE_BASE;
      return p.ImageAdjustB - IMAGE_TONE_BASE;
    case IDC_BALANCE_A:
      if (p.ColorBalanceA < -IMAGE_SLIDER_LIMIT || p.ColorBalanceA > IMAGE_SLIDER_LIMIT) p.ColorBalanceA = 0;
      return p.ColorBalanceA;
    case IDC_BALANCE_B:
      if (p.ColorBalanceB < -IMAGE_SLIDER_LIMIT || p.ColorBalanceB > IMAGE_SLIDER_LIMIT) p.ColorBalanceB = 0;
      return p.ColorBalanceB;
  }
  return 0;
}

void SetSliderPosition(HWND control, bool trackbar, int value, bool setRange) {
  if (!control) return;
  // The controls count from 0 while the page counts from the middle. With a limit of 50, the value
  // -50 is position 0, 0 is 50 and 50 is 100. SliderMoved undoes this shift.
  const int position = value + IMAGE_SLIDER_LIMIT;
  if (trackbar) {
    // The range goes first, because a position is held within the range the control has at that
    // moment.
    if (setRange) {
      SendMessageW(control, TBM_SETRANGE, FALSE, MAKELPARAM(0, 2 * IMAGE_SLIDER_LIMIT));
      SendMessageW(control, TBM_SETPAGESIZE, 0, 10);
    }
    SendMessageW(control, TBM_SETPOS, TRUE, position);
  } else {
    if (setRange) SetScrollRange(control, SB_CTL, 0, 2 * IMAGE_SLIDER_LIMIT, FALSE);
    SetScrollPos(control, SB_CTL, position, TRUE);
  }
}

// Brings the devmode, the page state, the slider and the edit to one value for each slider. The
// preview is not redrawn here; RefreshImagePage does that later through ShowColorMode, which reads
// the page state filled in here.
void RefreshSliders(HWND dialog, SheetContext* ctx) {
  static constexpr struct {
    int Control;
    WORD Low, High;
  } kEnds[] = {{IDC_SLIDER_A_LOW, IDB_SLIDER_DARK, IDB_SLIDER_LIGHT},
               {IDC_TONE_B_LOW, IDB_SLIDER_FLAT, IDB_SLIDER_STEEP},
               {IDC_BALANCE_A_LOW, IDB_SLIDER_DARK, IDB_SLIDER_LIGHT},
               {IDC_BALANCE_B_LOW, IDB_SLIDER_PALE, IDB_SLIDER_VIVID}};
  for (const Slider& s : kSliders) {
    const int value = StoredSliderValue(*ctx->Private, s.Control);
    *SliderState(ctx, s.Control) = SHORT(value);
    HWND control = GetDlgItem(dialog, s.Control);
    SetSliderPosition(control, IsTrackbar(control), value, true);
    SendDlgItemMessageW(dialog, s.Edit, EM_LIMITTEXT, 4, 0);
    // Setting the text raises EN_CHANGE. RefreshImagePage holds Refreshing set during this loop,
    // so SliderEdit does not take the text for user input.
    SetDlgItemInt(dialog, s.Edit, UINT(value), TRUE);
  }
  // Each slider's pictures are a pair of neighbouring controls: low end, high end.
  for (const auto& e : kEnds) {
    SetPicture(dialog, ctx, e.Control, e.Low);
    // The high end must keep the ID right after its low end; the table names only the low one.
    SetPicture(dialog, ctx, e.Control + 1, e.High);
  }
}

// True only if both data files are in the system directory and can be opened for reading. One
// missing file is enough to hide the swatch check box.
bool SwatchDataInstalled() {
  WCHAR system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // Each name has 12 characters with its backslash, so 14 covers the name and its NUL with one to
  // spare. If the buffer is too small, GetSystemDirectoryW returns the size it needs, which this
  // test rejects as well.
  if (length == 0 || length + 14 >= MAX_PATH) return false;
  for (LPCWSTR name : {TEXT("\\QLUCPNT.DAT"), TEXT("\\QLUCPNV.DAT")}) {
    WCHAR path[MAX_PATH];
    lstrcpyW(path, system);
    lstrcatW(path, name);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
  }
  return true;
}

void ShowBlackFinish(HWND dialog, const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  if (ctx->Info.Flags & PIF_VAD) {
    // Only the low four bits hold the choice: 2 is text, 4 is graphics and any other value shows
    // as photo. The upper bits are left alone here and in ChangeBlackFinishCode.
    const WORD code = p.BlackFinishCode & 0xF;
    const int radio = code == 2 ? IDC_BLACK_FINISH_TEXT : code == 4 ? IDC_BLACK_FINISH_GRAPHICS : IDC_BLACK_FINISH_PHOTO;
    CheckOneOf(dialog, {IDC_BLACK_FINISH_PHOTO, IDC_BLACK_FINISH_TEXT, IDC_BLACK_FINISH_GRAPHICS}, radio);
    SetPicture(dialog, ctx, IDC_BLACK_FINISH_PICTURE,
               radio == IDC_BLACK_FINISH_GRAPHICS ? IDB_BLACK_FINISH_PURE : IDB_BLACK_FINISH_MIXED);
  } else {
    CheckOneOf(dialog, {IDC_BLACK_FINISH_ON, IDC_BLACK_FINISH_OFF},
               p.BlackFinish ? IDC_BLACK_FINISH_ON : IDC_BLACK_FINISH_OFF);
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

void ToggleColorDensity(HWND dialog, SheetContext* ctx) {
  // The new value is offered to the conflict dialog before it is stored, so a refusal leaves the
  // devmode as it was and only the check box has to be put back.
  DriverPrivate& p = *ctx->Private;
  const SHORT toggled = p.ColorDensity ? 0 : 1;
  // The low word says what triggers the conflict and the high word carries the value wanted: 1
  // when density is being switched on, 0 when it is being switched off.
  ctx->ConflictTrigger = (DWORD(WORD(toggled)) << 16) | CONFLICT_TRIGGER_DENSITY;
  if (ShowConflictDialog(dialog, ctx, toggled, p.SuperColor) != 1) {
    Check(dialog, IDC_COLOR_DENSITY, p.ColorDensity == 1);
    return;
  }
  p.ColorDensity = toggled;
  Check(dialog, IDC_COLOR_DENSITY, p.ColorDensity == 1);
  ShowPreview(dialog, ctx, p.ColorDensity ? DENSITY_PREVIEW_BRIGHTNESS : 0, 0, IDB_PREVIEW_COLOR);
  AcceptChange(dialog, ctx);
}

void ChangeColorAdjust(HWND dialog, SheetContext* ctx, SHORT value) {
  DriverPrivate& p = *ctx->Private;
  const bool changed = p.ColorAdjust != value;
  // Stored first because the two calls below read it from the devmode. They run even when nothing
  // changed, and UpdateCcmSettingEnable may set the method back to 0 if there are no presets.
  p.ColorAdjust = value;
  UpdateColorMatchModeEnable(dialog, ctx);
  UpdateCcmSettingEnable(dialog, ctx);
  if (!changed) return;
  // The balances are the same as before, but SetPreviewAdjust shifts the first one for method 2,
  // so a change of method can alter the sample.
  ShowPreview(dialog, ctx, ctx->ImagePage.BalanceA, ctx->ImagePage.BalanceB, IDB_PREVIEW_COLOR);
  AcceptChange(dialog, ctx);
}

// The item data is one running index over both lists, colour presets first, as LoadColorPresets
// assigned it. With 3 colour presets, data 2 is the last colour preset and data 4 is gamma preset
// 4 - 3 = 1. The devmode stores the list as the kind and the preset's ID from the file, not its
// position.
void ChangeCcmPreset(HWND dialog, SheetContext* ctx) {
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_CCM_PRESET, CB_GETCURSEL, 0, 0);
  if (row < 0) return;
  const LRESULT data = SendDlgItemMessageW(dialog, IDC_CCM_PRESET, CB_GETITEMDATA, WPARAM(row), 0);
  const ImagePageState& s = ctx->ImagePage;
  SHORT kind, number;
  if (data >= 0 && data < s.ColorPresetCount) {
    kind = 0;
    number = SHORT(s.ColorPresetIds[data]);
  } else if (data >= s.ColorPresetCount && data < LRESULT(s.ColorPresetCount) + s.GammaPresetCount) {
    kind = 1;
    number = SHORT(s.GammaPresetIds[data - s.ColorPresetCount]);
  } else {
    return;  // not an entry of the lists
  }
  DriverPrivate& p = *ctx->Private;
  if (p.CcmSettingKind == kind && p.CcmSettingNumber == number) return;
  p.CcmSettingKind = kind;
  p.CcmSettingNumber = number;
  NotifyPageChanged(dialog);
}

void ChangeMatchMode(HWND dialog, SheetContext* ctx) {
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_MATCH_MODE, CB_GETCURSEL, 0, 0);
  if (row < 0) return;
  const LRESULT data = SendDlgItemMessageW(dialog, IDC_MATCH_MODE, CB_GETITEMDATA, WPARAM(row), 0);
  // RefreshImagePage asks for five rows in this list, so the modes are 0 to 4. A failed query
  // returns -1 and is dropped here too.
  if (data < 0 || data > 4 || ctx->Private->ColorMatchMode == SHORT(data)) return;
  ctx->Private->ColorMatchMode = SHORT(data);
  NotifyPageChanged(dialog);
}

void ShowBothDitherGroups(HWND dialog, const SheetContext* ctx) {
  ShowDither(dialog, ctx, IDC_DITHER_FIRST, IDC_DITHER_SECOND, IDC_SCREEN_FD, IDC_SCREEN_FE, IDC_SCREEN_FF);
  ShowDither(dialog, ctx, IDC_MONO_DITHER_FIRST, IDC_MONO_DITHER_SECOND, IDC_MONO_SCREEN_FD, IDC_MONO_SCREEN_FE,
             IDC_MONO_SCREEN_FF);
}

void ChangeDitherLow(HWND dialog, SheetContext* ctx, BYTE low) {
  WORD& mode = ctx->Private->DitherMode;
  if ((mode & 0xFF) != low) {
    // The high byte is kept: 0xFE01 with a low byte of 3 becomes 0xFE03.
    mode = WORD((mode & 0xFF00) | low);
    AcceptChange(dialog, ctx);
  }
  // Shown even if nothing changed, so that the radios of both groups agree with the devmode after
  // a click on either of them.
  ShowBothDitherGroups(dialog, ctx);
}

void ChangeDitherHigh(HWND dialog, SheetContext* ctx, BYTE high) {
  // Compares with the screen in effect, not the stored byte. At 600 dots per inch and mode 0x0001,
  // a click on the fine screen changes nothing and the mode goes on following the resolution; a
  // click on the smooth one stores 0xFF01, which is fixed from then on.
  if (EffectiveDitherHigh(ctx) != high) {
    WORD& mode = ctx->Private->DitherMode;
    mode = WORD((mode & 0xFF) | (WORD(high) << 8));
    AcceptChange(dialog, ctx);
  }
  ShowBothDitherGroups(dialog, ctx);
}

void ChangeBlackFinishCode(HWND dialog, SheetContext* ctx, int radio) {
  DriverPrivate& p = *ctx->Private;
  const WORD code = radio == IDC_BLACK_FINISH_TEXT ? 2 : radio == IDC_BLACK_FINISH_GRAPHICS ? 4 : 1;
  // Replaces the low four bits only: 0x0031 becomes 0x0034 for graphics. UpdateBlackFinishFields
  // gets nothing but the devmode, so the code has to be stored before the call.
  p.BlackFinishCode = WORD((p.BlackFinishCode & ~0xF) | code);
  UpdateBlackFinishFields(&p);
  SetPicture(dialog, ctx, IDC_BLACK_FINISH_PICTURE,
             radio == IDC_BLACK_FINISH_GRAPHICS ? IDB_BLACK_FINISH_PURE : IDB_BLACK_FINISH_MIXED);
  AcceptChange(dialog, ctx);
}

// The ending of both defaults buttons: the defaults entry stays selected when it was.
void EndDefaults(HWND dialog, SheetContext* ctx) {
  // FALSE makes the refresh fill the list of saved settings again and select the devmode's index.
  // The index is looked at after that.
  RefreshImagePage(dialog, ctx, FALSE);
  if (ctx->Private->SavedSettingIndex != SETTING_ROW_DEFAULTS) SelectCurrentSetting(dialog, ctx);
  NotifyPageChanged(dialog);
}

// The default density may conflict with other settings, so the user is asked before anything is
// reset; a refusal leaves the page as it is. A model without user defaults counts as density 0.
void ImageDefaults(HWND dialog, SheetContext* ctx) {
  const UserDefaults* defaults = FindUserDefaults(ctx->Info.ModelName);
  const SHORT density = defaults ? defaults->UDColorDensity : 0;
  ctx->ConflictTrigger = (DWORD(WORD(density)) << 16) | CONFLICT_TRIGGER_DENSITY;
  if (ShowConflictDialog(dialog, ctx, density, ctx->Private->SuperColor) != 1) return;
  ResetImageDefaults(ctx, DEFAULTS_OF_MODEL);
  ctx->ImagePage.ToneA = ctx->ImagePage.ToneB = 0;
  EndDefaults(dialog, ctx);
}

// Unlike ImageDefaults this restores the whole devmode and asks no conflict question first. The
// refresh in EndDefaults then reads the slider values back from the restored devmode.
void AllDefaults(HWND dialog, SheetContext* ctx) {
  RestoreDriverDefaults(ctx);
  ImagePageState& s = ctx->ImagePage;
  s.ToneA = s.ToneB = s.BalanceA = s.BalanceB = 0;
  EndDefaults(dialog, ctx);
}

void SliderEdit(HWND dialog, SheetContext* ctx, const Slider& slider, UINT code) {
  // Takes the input method away from the edit, so that keys arrive as plain digits and signs
  // instead of opening a composition.
  if (code == EN_SETFOCUS) ImmAssociateContext(GetDlgItem(dialog, slider.Edit), nullptr);
  ValidateNumberEdit(dialog, code, slider.Edit, 0, -IMAGE_SLIDER_LIMIT, IMAGE_SLIDER_LIMIT,
                     ctx->ImagePage.EditText[slider.Index], IMAGE_EDIT_TEXT_CHARS, TRUE);
  // The text is also set by the program itself, in RefreshSliders and SetImageSlider. Both run
  // with Refreshing set, and this test keeps their text from being fed back as a new value.
  if (code != EN_CHANGE || ctx->ImagePage.Refreshing) return;
  WCHAR text[IMAGE_EDIT_TEXT_CHARS + 8] = {};
  // An empty edit, as between deleting a number and typing the next, leaves the last value in
  // force.
  if (GetDlgItemTextW(dialog, slider.Edit, text, int(sizeof text / sizeof text[0])) <= 0) return;
  HWND control = GetDlgItem(dialog, slider.Control);
  // FALSE for updateEdit: rewriting the text during typing would move the caret and change what
  // the user is entering. The slider and the preview still follow.
  SetImageSlider(dialog, ctx, slider.Control, int(ParseInteger(text)), !IsTrackbar(control), FALSE);
}

void SliderMoved(HWND dialog, SheetContext* ctx, HWND control, WPARAM wParam) {
  const int id = GetDlgCtrlID(control);
  if (!FindSlider(id)) return;
  const bool trackbar = IsTrackbar(control);
  const int code = LOWORD(wParam);
  int position;
  // During a drag the position comes with the message.
  if (code == SB_THUMBTRACK) {
    position = HIWORD(wParam);
  } else if (trackbar) {
    position = int(SendMessageW(control, TBM_GETPOS, 0, 0));
  } else {
    // A scroll bar control does not move itself, so the step is worked out here and SetImageSlider
    // puts the thumb there. A trackbar has already moved when it sends the message. From position
    // 50, a page to the right gives 55, which is value 5. Steps past either end are clamped in
    // SetImageSlider.
    position = GetScrollPos(control, SB_CTL);
    switch (code) {
      case SB_LINELEFT: position -= 1; break;
      case SB_LINERIGHT: position += 1; break;
      case SB_PAGELEFT: position -= 5; break;
      case SB_PAGERIGHT: position += 5; break;
    }
  }
  SetImageSlider(dialog, ctx, id, position - IMAGE_SLIDER_LIMIT, !trackbar, TRUE);
}

void ShowHelp(HWND window, const SheetContext* ctx, UINT command, ULONG_PTR data) {
  WCHAR file[MAX_PATH] = {};
  GetDriverHelpFile(ctx ? ctx->Printer : nullptr, file, MAX_PATH);
  WinHelpW(window, file, command, data);
}

BOOL Command(HWND dialog, SheetContext* ctx, int id, UINT code) {
  DriverPrivate& p = *ctx->Private;
  // The slider edits come before the Refreshing test, because ValidateNumberEdit is to see their
  // notifications during a refresh too; SliderEdit makes the test itself before it changes a
  // setting.
  if (const Slider* slider = FindSliderEdit(id)) {
    SliderEdit(dialog, ctx, *slider, code);
    return TRUE;
  }
  // Notifications raised while the page fills its own controls are not user input and must not
  // change the devmode.
  if (ctx->ImagePage.Refreshing) return FALSE;
  switch (id) {
    case IDC_COLOR_CUSTOM:
    case IDC_COLOR_STANDARD:
    case IDC_COLOR_MONOCHROME:
    case IDC_COLOR_VIVID:
    case IDC_COLOR_PHOTO:
      if (code == BN_CLICKED) ChangeColorMode(dialog, ctx, id);
      return TRUE;
    case IDC_SWATCH_COLORS:
      p.Switch834 = p.Switch834 ? 0 : 1;
      Check(dialog, id, p.Switch834 != 0);
      AcceptChange(dialog, ctx);
      return TRUE;
    case IDC_COLOR_DENSITY:
      ToggleColorDensity(dialog, ctx);
      return TRUE;
    case IDC_HALFTONE_STANDARD:
    case IDC_HALFTONE_SMOOTH:
    case IDC_HALFTONE_FINE: {
      // The value is the distance from the first radio, so the three IDs must stay consecutive and
      // in this order. RefreshImagePage adds the value to the same ID to find the radio.
      const SHORT value = SHORT(id - IDC_HALFTONE_STANDARD);
      if (p.Halftone == value) return TRUE;
      p.Halftone = value;
      p.BlackFinishLevel = 0;
      UpdateBlackFinishFields(&p);
      AcceptChange(dialog, ctx);
      return TRUE;
    }
    case IDC_ADJUST_AUTO: ChangeColorAdjust(dialog, ctx, 0); return TRUE;
    case IDC_ADJUST_MATCHING: ChangeColorAdjust(dialog, ctx, 1); return TRUE;
    case IDC_ADJUST_SYSTEM: ChangeColorAdjust(dialog, ctx, 2); return TRUE;
    case IDC_ADJUST_PRESETS: ChangeColorAdjust(dialog, ctx, 3); return TRUE;
    case IDC_MATCH_MODE:
      if (code == CBN_SELCHANGE) ChangeMatchMode(dialog, ctx);
      return TRUE;
    case IDC_CCM_PRESET:
      if (code == CBN_SELCHANGE) ChangeCcmPreset(dialog, ctx);
      return TRUE;
    case IDC_BLACK_FINISH_PHOTO:
    case IDC_BLACK_FINISH_TEXT:
    case IDC_BLACK_FINISH_GRAPHICS:
      // The three radios belong to models with PIF_VAD; on other models a click on them stores
      // nothing.
      if (ctx->Info.Flags & PIF_VAD) ChangeBlackFinishCode(dialog, ctx, id);
      return TRUE;
    case IDC_BLACK_FINISH_ON:
    case IDC_BLACK_FINISH_OFF:
      ShowBlackFinish(dialog, ctx);  // they only show the setting
      return TRUE;
    case IDC_SWATCH_PROGRAM:
      LaunchColorSwatch(dialog, ctx);
      return TRUE;
    case IDC_OVERPRINT:
      p.OverPrint ^= 1;
      Check(dialog, id, (p.OverPrint & 3) != 0);
      AcceptChange(dialog, ctx);
      return TRUE;
    // Both groups choose the one dither setting of the devmode, and both show it after a change.
    case IDC_DITHER_FIRST:
    case IDC_MONO_DITHER_FIRST: ChangeDitherLow(dialog, ctx, 1); return TRUE;
    case IDC_DITHER_SECOND:
    case IDC_MONO_DITHER_SECOND: ChangeDitherLow(dialog, ctx, 3); return TRUE;
    case IDC_SCREEN_FE:
    case IDC_MONO_SCREEN_FE: ChangeDitherHigh(dialog, ctx, DITHER_HIGH_STANDARD); return TRUE;
    case IDC_SCREEN_FF:
    case IDC_MONO_SCREEN_FF: ChangeDitherHigh(dialog, ctx, DITHER_HIGH_SMOOTH); return TRUE;
    case IDC_SCREEN_FD:
    case IDC_MONO_SCREEN_FD: ChangeDitherHigh(dialog, ctx, DITHER_HIGH_FINE); return TRUE;
    case IDC_IMAGE_OPTION: {
      const bool checked = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
      // The check box and the stored bit are compared first, so a notification without a change
      // marks nothing. Only this bit is flipped; the other option bits stay.
      if (checked == ((p.ImageOptionBits & 0x2) != 0)) return TRUE;
      p.ImageOptionBits ^= 0x2;
      AcceptChange(dialog, ctx);
      return TRUE;
    }
    case IDC_SAVED_SETTINGS:
      if (code != CBN_SELCHANGE) return TRUE;
      // TRUE keeps the list as it is: the user has just chosen from it and its entries have not
      // changed.
      if (SelectDriverSetting(dialog, ctx)) RefreshImagePage(dialog, ctx, TRUE);
      UpdateDeleteSettingButton(dialog, ctx);
      return TRUE;
    case IDC_IMAGE_SAVE_SETTING:
      SaveDriverSetting(dialog, ctx);
      UpdateDeleteSettingButton(dialog, ctx);
      return TRUE;
    case IDC_IMAGE_DELETE_SETTING:
      DeleteDriverSetting(dialog, ctx);
      UpdateDeleteSettingButton(dialog, ctx);
      // The delete button may just have been disabled while it had the focus, and a disabled
      // control takes no keys. The focus and the default button therefore move to the save button.
      SetFocus(GetDlgItem(dialog, IDC_IMAGE_SAVE_SETTING));
      SendMessageW(dialog, DM_SETDEFID, IDC_IMAGE_SAVE_SETTING, 0);
      return TRUE;
    case IDC_IMAGE_DEFAULTS:
      ImageDefaults(dialog, ctx);
      return TRUE;
    case IDC_IMAGE_ALL_DEFAULTS:
      AllDefaults(dialog, ctx);
      return TRUE;
    case IDC_DIALOG_HELP:
      ShowHelp(dialog, ctx, HELP_CONTEXT, IMAGE_HELP_CONTEXT);
      return TRUE;
  }
  return FALSE;
}

BOOL Notify(HWND dialog, SheetContext* ctx, const NMHDR* notify) {
  switch (notify->code) {
    case PSN_HELP:
      ShowHelp(dialog, ctx, HELP_CONTEXT, IMAGE_HELP_CONTEXT);
      return TRUE;
    case PSN_RESET:
      ctx->Flags &= WORD(~SHEET_APPLIED);
      return TRUE;
    case PSN_APPLY:
      ctx->Flags |= SHEET_APPLIED;
      // SHEET_APPLIED is set before this call; PSN_RESET clears the flag again when the sheet is
      // cancelled.
      ApplySheetSettings(ctx, TRUE);
      // A dialog procedure can only return whether it handled the message, so the answer to the
      // sheet goes through DWLP_MSGRESULT.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
  }
  return FALSE;
}

// The ID of preset position n as the file gives it, read here rather than from the settings
// library's process-wide table, which another sheet may be refilling at the same time. Only IDs
// a devmode can hold (0..32767) are listed.
LONG PresetId(LPCWSTR file, LPCWSTR section, int n) {
  WCHAR key[24] = TEXT("SettingID");
  // "SettingID" has 9 characters, so the number is written right behind it: position 12 reads the
  // key SettingID12. A missing key gives -1, which ends the list in LoadColorPresets.
  wsprintfW(key + 9, TEXT("%d"), n);
  return LONG(INT(GetPrivateProfileIntW(section, key, -1, file)));
}

void Activate(HWND dialog, SheetContext* ctx) {
  // The presets come before the refresh, which asks PresetsExist. With the flag not yet set, a
  // devmode using a preset would lose its method 3 to UpdateCcmSettingEnable.
  LoadColorPresets(dialog, ctx);
  RefreshImagePage(dialog, ctx, FALSE);
  if (ctx->MayChange) return;
  // Last, because the refresh enables some of these controls again according to the settings.
  for (int id : kLockedControls) Enable(dialog, id, FALSE);
}

}  // namespace

// Fills the record even without a preview window and sends it only if there is one. Words 0 to 2
// get the first value, words 3 to 5 the second and word 6 is 0.
void SetPreviewAdjust(HWND preview, const SheetContext* ctx, PreviewAdjust* record, int first, int second) {
  if (!record) return;
  // In the standard mode, method 2 lowers the first value by 5, so a balance of 0 is previewed as
  // -5. The setting itself is not touched.
  if (ctx && ctx->Private && ctx->Private->ColorOn == 1 && ctx->Private->ColorModeCode == 0 &&
      ctx->Private->ColorAdjust == 2)
    first -= 5;
  for (int i = 0; i < 3; ++i) {
    record->Words[i] = SHORT(first);
    record->Words[3 + i] = SHORT(second);
  }
  record->Words[6] = 0;
  if (preview) SendMessageW(preview, BMCM_SETADJUST, 0, reinterpret_cast<LPARAM>(record));
}

// The one place where a slider value changes by user action; SliderEdit and SliderMoved both end
// here. It returns 0 without doing anything for an unknown slider or an unusable context, and 1
// otherwise, even if the value was the same.
int SetImageSlider(HWND dialog, SheetContext* ctx, int slider, int value, BOOL isScrollBar, BOOL updateEdit) {
  const Slider* s = FindSlider(slider);
  if (!s || !Usable(ctx)) return 0;
  // Callers pass typed numbers and computed steps unchecked. With a limit of 50, a typed 99 is
  // stored as 50.
  value = Clamp(value, -IMAGE_SLIDER_LIMIT, IMAGE_SLIDER_LIMIT);
  DriverPrivate& p = *ctx->Private;
  switch (slider) {
    case IDC_TONE_A: p.ImageAdjustA = SHORT(value + IMAGE_TONE_BASE); break;
    case IDC_TONE_B: p.ImageAdjustB = SHORT(value + IMAGE_TONE_BASE); break;
    case IDC_BALANCE_A: p.ColorBalanceA = SHORT(value); break;
    case IDC_BALANCE_B: p.ColorBalanceB = SHORT(value); break;
  }
  SHORT* state = SliderState(ctx, slider);
  // One movement can send several messages with the same position. Only a real change drops the
  // saved-setting selection and marks the page as changed.
  if (*state != value) {
    *state = SHORT(value);
    SelectCurrentSetting(dialog, ctx);
    NotifyPageChanged(dialog);
  }
  if (updateEdit) {
    // The old state is put back instead of FALSE, so a call made during a refresh does not end the
    // refresh's own protection.
    const BOOL refreshing = ctx->ImagePage.Refreshing;
    ctx->ImagePage.Refreshing = TRUE;
    SetDlgItemInt(dialog, s->Edit, UINT(value), TRUE);
    ctx->ImagePage.Refreshing = refreshing;
  }
  SetSliderPosition(GetDlgItem(dialog, slider), !isScrollBar, value, false);
  ShowCurrentPreview(dialog, ctx);
  return 1;
}

void ShowMonoAdjustControls(HWND dialog, BOOL show) {
  for (int id : {IDC_MONO_DITHER_FIRST, IDC_MONO_DITHER_SECOND, IDC_TONE_B_LOW, IDC_TONE_B_HIGH, IDC_MONO_DITHER_GROUP,
                 IDC_MONO_SCREEN_FD, IDC_MONO_SCREEN_FE, IDC_MONO_SCREEN_FF})
    Show(dialog, id, show);
  ShowRange(dialog, IDC_TONE_GROUP, IDC_TONE_B, show);
  // The swatch program button is the one control here that works the other way round: it is hidden
  // while the monochrome controls are shown.
  Show(dialog, IDC_SWATCH_PROGRAM, !show);
}

void ShowHalftoneControls(HWND dialog, BOOL show) { ShowRange(dialog, IDC_HALFTONE_GROUP, IDC_HALFTONE_FINE, show); }

void ShowColorAdjustControls(HWND dialog, const SheetContext* ctx, BOOL show) {
  ShowRange(dialog, IDC_ADJUST_GROUP, IDC_CCM_PRESET, show);
  ShowRange(dialog, IDC_BALANCE_GROUP, IDC_BALANCE_A, show);
  ShowRange(dialog, IDC_BALANCE_B_LABEL, IDC_BALANCE_B, show);
  for (int id : {IDC_BALANCE_B_LOW, IDC_BALANCE_B_HIGH, IDC_BALANCE_LOW_TEXT, IDC_BALANCE_HIGH_TEXT, IDC_BLACK_FINISH_GROUP, IDC_BLACK_FINISH_PICTURE})
    Show(dialog, id, show);
  // The black-finish choice is either the three radios or the two that only show it, by model.
  const bool vad = ctx && (ctx->Info.Flags & PIF_VAD);
  // With show FALSE both variants are hidden. Without a context the model counts as one that lacks
  // PIF_VAD.
  ShowRange(dialog, IDC_BLACK_FINISH_PHOTO, IDC_BLACK_FINISH_GRAPHICS, show && vad);
  Show(dialog, IDC_BLACK_FINISH_ON, show && !vad);
  Show(dialog, IDC_BLACK_FINISH_OFF, show && !vad);
}

// Kept apart from the two groups because these pictures are shown in monochrome as well as in
// standard mode; either group's own function would hide them for the other.
void ShowBalanceBitmaps(HWND dialog, BOOL show) {
  Show(dialog, IDC_SLIDER_A_LOW, show);
  Show(dialog, IDC_SLIDER_A_HIGH, show);
}

void ShowBlackFinishControls(HWND dialog, const SheetContext* ctx) {
  const bool vad = ctx && (ctx->Info.Flags & PIF_VAD);
  ShowRange(dialog, IDC_BLACK_FINISH_PHOTO, IDC_BLACK_FINISH_GRAPHICS, vad);
  Show(dialog, IDC_BLACK_FINISH_ON, !vad);
  Show(dialog, IDC_BLACK_FINISH_OFF, !vad);
}

void UpdateColorMatchModeEnable(HWND dialog, const SheetContext* ctx) {
  Enable(dialog, IDC_MATCH_MODE, ctx->Private->ColorAdjust == 1);
}

// The preset list is enabled only for method 3. If no presets were loaded, the radio and the list
// are hidden as well as disabled, and this may change the devmode.
void UpdateCcmSettingEnable(HWND dialog, SheetContext* ctx) {
  Enable(dialog, IDC_CCM_PRESET, ctx->Private->ColorAdjust == 3);
  if (ctx->ImagePage.PresetsExist) return;
  for (int id : {IDC_ADJUST_PRESETS, IDC_CCM_PRESET}) {
    Show(dialog, id, FALSE);
    Enable(dialog, id, FALSE);
  }
  // Method 3 cannot stay in force with nothing to choose from, so the radio and the devmode both
  // fall back to method 0.
  if (ctx->Private->ColorAdjust == 3 || IsDlgButtonChecked(dialog, IDC_ADJUST_PRESETS) == BST_CHECKED) {
    Check(dialog, IDC_ADJUST_PRESETS, false);
    Check(dialog, IDC_ADJUST_AUTO, true);
    ctx->Private->ColorAdjust = 0;
  }
}

// Fills the preset list and the two ID tables from the model's file, then matches the devmode's
// preset against them. A preset that has gone from the file is replaced in the devmode. It runs at
// each activation, so a changed file is picked up when the user comes back to the page.
void LoadColorPresets(HWND dialog, SheetContext* ctx) {
  if (!Usable(ctx)) return;
  ImagePageState& s = ctx->ImagePage;
  DriverPrivate& p = *ctx->Private;
  LPCWSTR model = ctx->Info.ModelName;
  WCHAR file[MAX_PATH] = {};
  GetCcmInfoFilePath(ctx->Printer, model, file, MAX_PATH);
  // The file is writable by every user: the counts are bounded before anything is listed.
  const int colorNumber = file[0] ? Clamp(INT(GetPrivateProfileIntW(TEXT("Color"), TEXT("SettingNum"), 0, file)), 0,
                                          IMAGE_PRESETS_MAX)
                                  : 0;
  const int gammaNumber = file[0] ? Clamp(INT(GetPrivateProfileIntW(TEXT("Gamma"), TEXT("SettingNum"), 0, file)), 0,
                                          IMAGE_PRESETS_MAX)
                                  : 0;
  s.ColorPresetCount = s.GammaPresetCount = 0;
  HWND combo = GetDlgItem(dialog, IDC_CCM_PRESET);
  if (combo) SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // The counts are those of the names listed: a list ends at the first position without a name
  // and is not padded with the positions the file only counted.
  WCHAR name[256];
  for (int i = 0; i < colorNumber; ++i) {
    const LONG id = PresetId(file, TEXT("Color"), i);
    // Stopping at the first bad position instead of skipping it keeps the file position i equal to
    // the index in the ID table, and ChangeCcmPreset relies on that.
    if (id < 0 || id > SHRT_MAX || !GetColorSettingName(ctx->Printer, model, i, name, 256) || !name[0]) break;
    s.ColorPresetIds[s.ColorPresetCount++] = id;
    const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageW(combo, CB_SETITEMDATA, WPARAM(at), i);
  }
  for (int i = 0; i < gammaNumber; ++i) {
    const LONG id = PresetId(file, TEXT("Gamma"), i);
    if (id < 0 || id > SHRT_MAX || !GetGammaSettingName(ctx->Printer, model, i, name, 256) || !name[0]) break;
    s.GammaPresetIds[s.GammaPresetCount++] = id;
    const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // Gamma entries are numbered on from the final colour count, so the colour loop has to be
    // finished first. With 3 colour presets the first gamma entry gets 3.
    SendMessageW(combo, CB_SETITEMDATA, WPARAM(at), LPARAM(s.ColorPresetCount) + i);
  }
  s.PresetsExist = s.ColorPresetCount + s.GammaPresetCount > 0;
  if (!s.PresetsExist) {
    UpdateCcmSettingEnable(dialog, ctx);
  } else {
    Show(dialog, IDC_ADJUST_PRESETS, TRUE);
    Enable(dialog, IDC_ADJUST_PRESETS, TRUE);
    Show(dialog, IDC_CCM_PRESET, TRUE);
    // Kind 1 is the gamma list; every other kind is looked up among the colour presets.
    const bool gamma = p.CcmSettingKind == 1;
    const LONG* ids = gamma ? s.GammaPresetIds : s.ColorPresetIds;
    const int count = gamma ? s.GammaPresetCount : s.ColorPresetCount;
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
      if (ids[i] == p.CcmSettingNumber) found = i;
    if (found >= 0) {
      // The row is searched by item data, because its place in the combo need not equal the
      // running index.
      const LPARAM data = gamma ? LPARAM(s.ColorPresetCount) + found : found;
      const LRESULT rows = SendMessageW(combo, CB_GETCOUNT, 0, 0);
      for (LRESULT row = 0; row < rows; ++row)
        if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(row), 0) == data) SendMessageW(combo, CB_SETCURSEL, WPARAM(row), 0);
    } else {
      // The stored preset is not in the file any more. The first colour preset replaces it, or the
      // first gamma preset if there are no colour ones, and the method goes back to automatic so
      // that the replacement is not applied unasked.
      p.CcmSettingKind = s.ColorPresetCount ? 0 : 1;
      p.CcmSettingNumber = SHORT(s.ColorPresetCount ? s.ColorPresetIds[0] : s.GammaPresetIds[0]);
      SendMessageW(combo, CB_SETCURSEL, 0, 0);
      CheckOneOf(dialog, {IDC_ADJUST_AUTO, IDC_ADJUST_MATCHING, IDC_ADJUST_SYSTEM, IDC_ADJUST_PRESETS}, IDC_ADJUST_AUTO);
      p.ColorAdjust = 0;
      Enable(dialog, IDC_CCM_PRESET, FALSE);
    }
  }
  if (!file[0]) return;
  // Every user writes the file; it is written only when the mark is not already there.
  WCHAR update[8] = {};
  GetPrivateProfileStringW(TEXT("Config"), TEXT("Update"), TEXT(""), update, 8, file);
  if (lstrcmpW(update, TEXT("0")) != 0) WritePrivateProfileStringW(TEXT("Config"), TEXT("Update"), TEXT("0"), file);
}

// Two lookups in the capability file: the model's entry under "Capability" names a section, and
// that section holds the path. The buffer must hold SWATCH_REG_PATH_CHARS characters; it is
// emptied first, so it is a valid string after a failure too.
int ReadCapabilitySwatchRegPath(HWND, const SheetContext* ctx, LPWSTR buffer) {
  if (!buffer) return 0;
  buffer[0] = 0;
  if (!ctx) return 0;
  WCHAR capability[MAX_PATH] = {};
  if (!FindDriverCapabilityFile(ctx->Printer, capability, MAX_PATH)) return 0;
  WCHAR section[CAPABILITY_SECTION_CHARS] = {};
  GetPrivateProfileStringW(TEXT("Capability"), ctx->Info.ModelName, TEXT(""), section, CAPABILITY_SECTION_CHARS,
                           capability);
  if (!section[0]) return 0;
  return GetPrivateProfileStringW(section, TEXT("SwatchRegPath"), TEXT(""), buffer, SWATCH_REG_PATH_CHARS,
                                  capability) > 0;
}

namespace {

// The installation directory the swatch key's "Install" value names: a string that fits.
bool ReadSwatchInstall(LPCWSTR keyPath, LPWSTR out, DWORD outChars) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // The registry counts in bytes and the callers in characters. The same variable comes back with
  // the number of bytes read.
  DWORD type = 0, size = outChars * sizeof(WCHAR);
  const LSTATUS status =
      RegQueryValueExW(key, TEXT("Install"), nullptr, &type, reinterpret_cast<LPBYTE>(out), &size);
  RegCloseKey(key);
  // Fewer bytes than one character means an empty value, which is no directory.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(WCHAR)) return false;
  // A value need not end with its NUL; one that fills the buffer whole is cut.
  const DWORD chars = size / sizeof(WCHAR);
  // A value of 10 characters stored without its NUL comes back as 20 bytes, and the NUL is put at
  // index 10.
  out[chars < outChars ? chars : outChars - 1] = 0;
  return out[0] != 0;
}

// The program's file name from the locator: a plain name, with or without its leading "\".
bool SwatchFileName(LPCWSTR model, LPWSTR out, DWORD outChars) {
  // Without a locator entry the built-in name is used. A name that is not plain or does not fit
  // gives false, and LaunchColorSwatch then starts nothing.
  WCHAR entry[MAX_PATH] = {};
  if (!GetGeneralEntry(GENERAL_SWATCH_FILE, model, entry, MAX_PATH)) lstrcpyW(entry, TEXT("\\swatch.exe"));
  LPCWSTR name = entry[0] == TEXT('\\') ? entry + 1 : entry;
  if (!IsPlainFileName(name) || DWORD(lstrlenW(name)) >= outChars) return false;
  lstrcpynW(out, name, int(outChars));
  return true;
}

}  // namespace

void LaunchColorSwatch(HWND dialog, const SheetContext* ctx) {
  if (!ctx) return;
  WCHAR keyPath[SWATCH_REG_PATH_CHARS + 1] = {};
  // The registry path is looked for in the capability file, then in the locator, and last in the
  // built-in text; a later source is asked only if the earlier one had none.
  if (!ReadCapabilitySwatchRegPath(dialog, ctx, keyPath) &&
      !GetGeneralEntry(GENERAL_SWATCH_REG_KEY, ctx->Info.ModelName, keyPath, SWATCH_REG_PATH_CHARS))
    lstrcpyW(keyPath, TEXT("Software\\Zordata\\ZOR Tint Card Utility\\"));
  WCHAR program[MAX_PATH] = {};
  WCHAR name[MAX_PATH] = {};
  // Only a missing installation is reported to the user. The later failures, a bad name, a path
  // that is too long or a program that does not start, end the call silently.
  if (!ReadSwatchInstall(keyPath, program, MAX_PATH)) {
    WCHAR text[256];
    LoadResourceString(ctx->StringModule, IDS_SWATCH_MISSING, text, 256);
    MessageBoxW(dialog, text, nullptr, MB_ICONEXCLAMATION);
    return;
  }
  if (!SwatchFileName(ctx->Info.ModelName, name, MAX_PATH)) return;
  int length = lstrlenW(program);
  // Removes a trailing backslash, so exactly one separator stands between directory and name
  // whichever way the directory was written.
  if (length > 0 && program[length - 1] == TEXT('\\')) program[--length] = 0;
  // Counts the separator that is still to be added; the >= leaves room for the NUL.
  if (length + 1 + lstrlenW(name) >= MAX_PATH) return;
  lstrcatW(program, TEXT("\\"));
  lstrcatW(program, name);
  // The program is named whole, not as the head of a command line, so no blank in the
  // installation path can make another program start.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
  // Closing the handles does not end the program; it runs on by itself and the dialog does not
  // wait for it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

// Writes the whole devmode state to the controls; nothing is read back from them as a setting.
// Refreshing is set throughout, so Command ignores the notifications this raises, and the caller's
// value is restored at the end.
void RefreshImagePage(HWND dialog, SheetContext* ctx, BOOL keepSettingList) {
  if (!Usable(ctx)) return;
  DriverPrivate& p = *ctx->Private;
  ImagePageState& s = ctx->ImagePage;
  const BOOL refreshing = s.Refreshing;
  s.Refreshing = TRUE;
  if (!keepSettingList) {
    FillDriverSettingList(dialog, ctx);
    // The row must be selected before TakeSelectedSettingName, which works on the selection.
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(p.SavedSettingIndex), 0);
    TakeSelectedSettingName(dialog, ctx);
  }
  UpdateDeleteSettingButton(dialog, ctx);
  ShowDither(dialog, ctx, IDC_DITHER_FIRST, IDC_DITHER_SECOND, IDC_SCREEN_FD, IDC_SCREEN_FE, IDC_SCREEN_FF);
  Check(dialog, IDC_IMAGE_OPTION, (p.ImageOptionBits & 0x2) != 0);
  // Has to come before ShowColorMode, whose preview uses the slider values stored here.
  RefreshSliders(dialog, ctx);
  Check(dialog, IDC_SWATCH_COLORS, p.Switch834 != 0);
  Show(dialog, IDC_SWATCH_COLORS, SwatchDataInstalled());
  const int match = FillIndexedCombo(dialog, ctx, IDC_MATCH_MODE, 5, 6500, p.ColorMatchMode);
  SendDlgItemMessageW(dialog, IDC_MATCH_MODE, CB_SETCURSEL, WPARAM(match), 0);
  CheckOneOf(dialog, {IDC_HALFTONE_STANDARD, IDC_HALFTONE_SMOOTH, IDC_HALFTONE_FINE}, IDC_HALFTONE_STANDARD + p.Halftone);
  static constexpr int kAdjustRadios[] = {IDC_ADJUST_AUTO, IDC_ADJUST_MATCHING, IDC_ADJUST_SYSTEM, IDC_ADJUST_PRESETS};
  // A method outside 0..3 gives radio 0, so none of the four is checked.
  CheckOneOf(dialog, {IDC_ADJUST_AUTO, IDC_ADJUST_MATCHING, IDC_ADJUST_SYSTEM, IDC_ADJUST_PRESETS},
             p.ColorAdjust >= 0 && p.ColorAdjust <= 3 ? kAdjustRadios[p.ColorAdjust] : 0);
  ShowDither(dialog, ctx, IDC_MONO_DITHER_FIRST, IDC_MONO_DITHER_SECOND, IDC_MONO_SCREEN_FD, IDC_MONO_SCREEN_FE,
             IDC_MONO_SCREEN_FF);
  ShowBlackFinish(dialog, ctx);
  SendDlgItemMessageW(dialog, IDC_COLOR_PREVIEW, BMCM_SETCHECK, 1, 0);
  Show(dialog, IDC_COLOR_DENSITY, IsOfficeDocumentModel(ctx));
  // After the adjustment radios have been set, because this call may move the check mark to the
  // automatic method when there are no presets.
  ShowColorMode(dialog, ctx, ColorModeRadio(p));
  Check(dialog, IDC_COLOR_DENSITY, p.ColorDensity == 1);
  // The monochrome printer offers no colour mode at all.
  if (ctx->Info.Flags & PIF_MONOCHROME)
    for (int id : {IDC_COLOR_CUSTOM, IDC_COLOR_STANDARD, IDC_COLOR_VIVID, IDC_COLOR_PHOTO}) Enable(dialog, id, FALSE);
  Check(dialog, IDC_OVERPRINT, (p.OverPrint & 3) != 0);
  SendDlgItemMessageW(dialog, IDC_IMAGE_LOGO, BMCM_SETCHECK, 1, 0);
  SetPicture(dialog, ctx, IDC_IMAGE_LOGO, ReadCapabilityNewLogo(ctx->Printer, ctx->Info.ModelName) == 1 ? IDB_NEW_LOGO
                                                                                                         : IDB_LOGO);
  UpdateLayoutPreview(dialog, ctx);
  ShowPaperSummary(dialog, ctx, IDC_IMAGE_PAPER_SUMMARY);
  ShowSettingSummary(dialog, ctx, SUMMARY_PAPER | SUMMARY_QUALITY);
  s.Refreshing = refreshing;
}

// The context arrives in the lParam of the property page and is kept in DWLP_USER. WM_INITDIALOG
// only sets the font, the captions and the model's black-finish controls; the settings are shown
// at WM_CHILDACTIVATE, so each activation also takes in what other pages changed in the shared
// devmode.
INT_PTR CALLBACK ImageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* ctx = page ? reinterpret_cast<SheetContext*>(page->lParam) : nullptr;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(ctx));
    if (!Usable(ctx)) return FALSE;
    // The page takes the font of its parent, the property sheet, so that both look alike.
    ctx->DialogFont = reinterpret_cast<HFONT>(SendMessageW(GetParent(dialog), WM_GETFONT, 0, 0));
    SetDialogFont(dialog, ctx->DialogFont);
    SetControlCaptions(dialog, kCaptions, ctx->StringModule);
    ShowBlackFinishControls(dialog, ctx);
    return FALSE;
  }
  SheetContext* ctx = ContextOf(dialog);
  if (!Usable(ctx)) return FALSE;
  switch (message) {
    case WM_CHILDACTIVATE:
      Activate(dialog, ctx);
      return FALSE;
    case WM_NOTIFY:
      return lParam ? Notify(dialog, ctx, reinterpret_cast<const NMHDR*>(lParam)) : FALSE;
    case WM_HELP: {
      auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      if (info && info->iContextType == HELPINFO_WINDOW)
        ShowHelp(reinterpret_cast<HWND>(info->hItemHandle), ctx, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(wParam)) != IDC_IMAGE_LOGO)
        ShowHelp(reinterpret_cast<HWND>(wParam), ctx, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    case WM_NCPAINT:
      UpdateWindow(dialog);
      SendDlgItemMessageW(dialog, IDC_COLOR_PREVIEW, WM_QUERYNEWPALETTE, 0, 0);
      return FALSE;
    case WM_QUERYNEWPALETTE:
      // The preview's answer is handed on through DWLP_MSGRESULT, since the return value only says
      // that the message was handled.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, SendDlgItemMessageW(dialog, IDC_COLOR_PREVIEW, WM_QUERYNEWPALETTE, 0, 0));
      return TRUE;
    case WM_HSCROLL:
      // lParam is the slider's window; it is NULL when a window's own scroll bar sent the message,
      // and there is then no slider to move.
      if (lParam) SliderMoved(dialog, ctx, reinterpret_cast<HWND>(lParam), wParam);
      return TRUE;
    case WM_COMMAND:
      return Command(dialog, ctx, LOWORD(wParam), HIWORD(wParam));
  }
  return FALSE;
}
