// The font dialog and the sheet's font-substitution list.
#include "font_substitution.h"

#include <prsht.h>

#include "dialog_support.h"
#include "group_defaults.h"
#include "preview_controls.h"
#include "saved_settings.h"
#include "sheet_services.h"
#include "spooler_info.h"
#include "summaries.h"

namespace {

#define FONT_HELP_CONTEXT 5310
// The key-list buffer is allocated one character longer than the size handed to the profile call.
#define FONT_KEY_LIST_CHARS 8191
#define FONT_VALUE_CHARS 255
#define FONT_SECTION_CHARS 64
#define FONT_TEXT_CHARS 512
#define FONT_ADDED_TEXT_CHARS 2048
// Character sets from this one up are the East Asian and other double-byte sets.
#define FONT_FAR_EAST_CHARSET 128

constexpr CaptionEntry kCaptions[] = {
    {1610, 4215}, {1611, 4216}, {1612, 4217}, {1613, 4218}, {1620, 4219}, {1621, 4220}, {1623, 4221},
    {140, 9601},  {142, 9602},  {143, 9603},  {21, 2208},   {1, 2210},    {2, 2211},    {20, 2207},
    {50, 2209},   {CAPTION_TABLE_END, 0}};

// Control and help context pairs, ended by two zeros, as the help viewer takes them.
constexpr DWORD kHelpIds[] = {1610, 5330, 1611, 5330, 1612, 5330, 1614, 5330, 1613, 5331, 1620, 5332,
                              1621, 5332, 1622, 5332, 1623, 5332, 1624, 5332, 50,   5047, 140,  5026,
                              141,  5026, 142,  5026, 143,  5026, 20,   5027, 0,    0};

constexpr int kSubstitutionControls[] = {IDC_FONT_FACE_LABEL, IDC_FONT_FACES, IDC_FONT_DEVICE_LABEL,
                                         IDC_FONT_DEVICE_FONTS};

// What the dialog keeps while it runs: its sheet, and the whole devmode as it was when the
// dialog opened, so that Cancel undoes every change, also those of the defaults buttons and of a
// saved setting chosen in the dialog.
struct FontDialogState {
  // Borrowed from the caller of the dialog; only the state block itself is freed at WM_DESTROY.
  SheetContext* Context;
  DriverDevmode Saved;
};

// Null until WM_INITDIALOG has stored the state and again once WM_DESTROY has cleared it, so the
// caller must test the result.
FontDialogState* StateOf(HWND dialog) {
  return reinterpret_cast<FontDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

bool Usable(const SheetContext* ctx) { return ctx && ctx->Current && ctx->Private; }

// The face chosen in list 1622 and its current choice, kept behind the list head.
FontSubstitutionItem* WorkingItem(SheetContext* ctx) {
  static_assert(sizeof(FontSubstitutionItem) <= sizeof ctx->FontStorage, "working item fits");
  return reinterpret_cast<FontSubstitutionItem*>(ctx->FontStorage);
}

LPCWSTR EntryName(const DeviceFontEntry& entry) { return DeviceFontName(&entry); }

// The one test for which table entries take part. The rows of list 1624, DeviceFontPosition and
// the name lookup in DeviceFontChosen all rely on it, so a change here must reach all of them
// alike or rows and table indexes drift apart.
bool Substitutable(const DeviceFontEntry& entry) {
  const LPCWSTR name = EntryName(entry);
  return (entry.FlagWord & DEVICE_FONT_SUBSTITUTABLE) && name && name[0];
}

// Leaves ctx->Fonts pointing at the list head inside the context, ready for items of the right
// size. Handles and walks taken from the old list must not be used afterwards.
void ResetList(SheetContext* ctx) {
  ClearBlockList(&ctx->FontHead);
  InitBlockList(&ctx->FontHead, sizeof(FontSubstitutionItem));
  ctx->Fonts = &ctx->FontHead;
}

// Appends without looking for the face first, so a caller that may meet a face twice asks
// FindFontSubstitution before. A face of FONT_FACE_CHARS characters or more is cut to fit. If the
// new element cannot be locked it is taken out again, so the list never keeps an item without
// contents.
bool AddItem(BlockList* list, LPCWSTR face, LONG device) {
  HGLOBAL element = AddBlockListItem(list);
  if (!element) return false;
  auto* item = static_cast<FontSubstitutionItem*>(GlobalLock(element));
  if (!item) {
    DeleteBlockListItem(list, element);
    return false;
  }
  lstrcpynW(item->szTrueTypeFace, face, FONT_FACE_CHARS);
  item->nDeviceFont = device;
  GlobalUnlock(element);
  return true;
}

// An item that cannot be locked reads as no replacement, the same answer as for a face that has no
// item.
LONG ItemValue(HGLOBAL element) {
  LONG value = FONT_NO_REPLACEMENT;
  if (auto* item = static_cast<FontSubstitutionItem*>(GlobalLock(element))) {
    value = item->nDeviceFont;
    GlobalUnlock(element);
  }
  return value;
}

void SetItemValue(HGLOBAL element, LONG value) {
  if (auto* item = static_cast<FontSubstitutionItem*>(GlobalLock(element))) {
    item->nDeviceFont = value;
    GlobalUnlock(element);
  }
}

// A value of the file: an optional sign and decimal digits, held to the LONG range. Anything
// else means no replacement, the choice that prints every face as it is.
LONG ParseDeviceFontValue(LPCWSTR text) {
  // Reading stops at the first character that is not a digit, so "12x" gives 12 and "-7" gives -7,
  // while "x12" or an empty text gives no replacement. Digits stop being added once the value has
  // passed 0x80000000, which keeps the sum far inside 64 bits however long the text is.
  // "4294967295" is read in full and then held to 2147483647.
  const bool negative = *text == u'-';
  if (negative || *text == u'+') ++text;
  if (*text < u'0' || *text > u'9') return FONT_NO_REPLACEMENT;
  LONGLONG value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text)
    if (value <= 0x80000000LL) value = value * 10 + (*text - u'0');
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  if (value < -0x80000000LL) value = -0x80000000LL;
  return LONG(value);
}

// The text is an empty string when the resource is missing, so callers can use it unchecked or
// test its first character.
void LoadText(const SheetContext* ctx, UINT id, LPWSTR text, int chars) {
  text[0] = 0;
  if (LoadStringW(ctx->StringModule, id, text, chars) <= 0) text[0] = 0;
}

// ---------------------------------------------------------------------------------------------
// The screen's TrueType faces

// Every font the screen lists for the face (all faces for NULL), in every character set.
void EnumerateScreenFonts(LPCWSTR face, FONTENUMPROCW proc, LPARAM param) {
  // Everything but the character set and the face stays zero: EnumFontFamiliesExW needs a zero
  // lfPitchAndFamily, and an empty face name together with DEFAULT_CHARSET is what makes it list
  // all faces.
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  if (face) lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &wanted, proc, param, 0);
  ReleaseDC(nullptr, dc);
}

int CALLBACK AddFamilyProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM list) {
  // Names with a leading @ are the vertical-writing variants of East Asian fonts and would show
  // the same face twice. Returning 1 goes on with the enumeration.
  if (!(type & TRUETYPE_FONTTYPE) || font->lfFaceName[0] == u'@' || !font->lfFaceName[0]) return 1;
  HWND box = reinterpret_cast<HWND>(list);
  // The enumeration reports a face once for each character set it covers, so a name already in the
  // box is not added again. LB_FINDSTRINGEXACT ignores case.
  if (SendMessageW(box, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(font->lfFaceName)) == LB_ERR)
    SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(font->lfFaceName));
  return 1;
}

// Emptying the box also drops its selection; Refresh selects a row again once both lists are
// filled.
void FillFaceList(HWND dialog) {
  HWND box = GetDlgItem(dialog, IDC_FONT_FACES);
  SendMessageW(box, LB_RESETCONTENT, 0, 0);
  EnumerateScreenFonts(nullptr, AddFamilyProc, reinterpret_cast<LPARAM>(box));
}

// What the screen's fonts of one face have in common.
struct FaceTraits {
  int Fonts;
  bool AllFarEast;
  bool AllVariablePitch;
};

// Each trait starts true and is cleared by the first font that contradicts it. A face with
// character sets 0 and 128 therefore does not count as all Far East, because the 0 clears the
// flag.
int CALLBACK FaceTraitsProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
  auto* traits = reinterpret_cast<FaceTraits*>(param);
  ++traits->Fonts;
  if (font->lfCharSet < FONT_FAR_EAST_CHARSET) traits->AllFarEast = false;
  // The two lowest bits of lfPitchAndFamily hold the pitch; the bits above them hold the family
  // and must be masked off.
  if ((font->lfPitchAndFamily & 3) != VARIABLE_PITCH) traits->AllVariablePitch = false;
  return 1;
}

FaceTraits TraitsOf(LPCWSTR face) {
  FaceTraits traits = {0, true, true};
  EnumerateScreenFonts(face, FaceTraitsProc, reinterpret_cast<LPARAM>(&traits));
  // With no font seen nothing has cleared the flags, and a face the screen lacks would pass as
  // both Far East and proportional.
  if (traits.Fonts == 0) traits.AllFarEast = traits.AllVariablePitch = false;
  return traits;
}

struct TwinSearch {
  LPCWSTR Name;
  bool Found;
};

// Looks for a TrueType font whose family name and full name both equal the searched name. The
// family is compared without regard to case, the full name exactly. A bold style whose full name
// adds a word to the family name does not match, while a regular style that carries the bare name
// does. Returning 0 ends the enumeration at the first hit.
int CALLBACK TwinProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM param) {
  auto* search = reinterpret_cast<TwinSearch*>(param);
  // EnumFontFamiliesExW hands its callback the extended structure behind the LOGFONTW pointer,
  // which is where the full name is found.
  const auto* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  if ((type & TRUETYPE_FONTTYPE) && lstrcmpiW(font->lfFaceName, search->Name) == 0 &&
      lstrcmpW(full->elfFullName, search->Name) == 0) {
    search->Found = true;
    return 0;
  }
  return 1;
}

bool HasTrueTypeTwin(LPCWSTR name) {
  TwinSearch search = {name, false};
  EnumerateScreenFonts(name, TwinProc, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// ---------------------------------------------------------------------------------------------
// The dialog

void Enable(HWND dialog, int control, BOOL enable) {
  // A control the template does not have is passed over, so callers may name controls freely.
  if (HWND h = GetDlgItem(dialog, control)) EnableWindow(h, enable);
}

void Show(HWND dialog, int control, BOOL show) {
  if (HWND h = GetDlgItem(dialog, control)) ShowWindow(h, show ? SW_SHOW : SW_HIDE);
}

void SetPicture(HWND dialog, const SheetContext* ctx, WORD bitmap) {
  SendDlgItemMessageW(dialog, IDC_FONT_PICTURE, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule), bitmap);
}

void EnableSubstitutionControls(HWND dialog, BOOL enable) {
  for (int id : kSubstitutionControls) Enable(dialog, id, enable);
}

// Row 0 is the "no replacement" text and is there even without a font table. The substitutable
// entries follow in table order, which is the order DeviceFontPosition counts by.
void FillDeviceFontList(HWND dialog, const SheetContext* ctx) {
  HWND box = GetDlgItem(dialog, IDC_FONT_DEVICE_FONTS);
  SendMessageW(box, LB_RESETCONTENT, 0, 0);
  WCHAR none[FONT_TEXT_CHARS];
  LoadText(ctx, IDS_FONT_NO_REPLACEMENT, none, FONT_TEXT_CHARS);
  SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
  const DeviceFontTable* fonts = ctx->DeviceFonts;
  if (!fonts || !fonts->Entries) return;
  for (DWORD i = 0; i < fonts->Count; ++i)
    if (Substitutable(fonts->Entries[i]))
      SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(EntryName(fonts->Entries[i])));
}

// The position in list 1624 that shows the value: 0 for no replacement and for a value that
// names no substitutable entry of the table.
int DeviceFontPosition(const SheetContext* ctx, LONG value) {
  // Counts the substitutable entries up to and including the value. With entries 0 to 3 of which 1
  // is not substitutable, value 3 counts 0, 2 and 3 and gives row 3, value 0 gives row 1, and
  // value 1 gives row 0.
  const DeviceFontTable* fonts = ctx->DeviceFonts;
  if (!fonts || !fonts->Entries || value < 0 || DWORD(value) >= fonts->Count) return 0;
  if (!Substitutable(fonts->Entries[value])) return 0;
  int position = 0;
  for (LONG i = 0; i <= value; ++i)
    if (Substitutable(fonts->Entries[i])) ++position;
  return position;
}

// The face selected in list 1622 into the working item, and its choice into list 1624.
void TakeSelectedFace(HWND dialog, SheetContext* ctx) {
  FontSubstitutionItem* working = WorkingItem(ctx);
  // Cleared first, so that with no selection or an overlong name the working face stays empty and
  // DeviceFontChosen then does nothing.
  working->szTrueTypeFace[0] = 0;
  working->nDeviceFont = FONT_NO_REPLACEMENT;
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_FONT_FACES, LB_GETCURSEL, 0, 0);
  const LRESULT length =
      row < 0 ? LB_ERR : SendDlgItemMessageW(dialog, IDC_FONT_FACES, LB_GETTEXTLEN, WPARAM(row), 0);
  // LB_GETTEXTLEN does not count the closing zero, so a length below FONT_FACE_CHARS leaves room
  // for it in the working item.
  if (length >= 0 && length < FONT_FACE_CHARS)
    SendDlgItemMessageW(dialog, IDC_FONT_FACES, LB_GETTEXT, WPARAM(row),
                        reinterpret_cast<LPARAM>(working->szTrueTypeFace));
  if (HGLOBAL element = working->szTrueTypeFace[0] ? FindFontSubstitution(ctx->Fonts, working->szTrueTypeFace) : nullptr)
    working->nDeviceFont = ItemValue(element);
  // LB_SETCURSEL sends no LBN_SELCHANGE, so showing the stored choice is not taken for a new one.
  SendDlgItemMessageW(dialog, IDC_FONT_DEVICE_FONTS, LB_SETCURSEL,
                      WPARAM(DeviceFontPosition(ctx, working->nDeviceFont)), 0);
}

// Goes through the same entries and the same default names as AddDefaultFontSubstitutions, so it
// answers whether that function would bring the face back at the next load.
bool IsDefaultFaceOfAny(const SheetContext* ctx, LPCWSTR face) {
  const DeviceFontTable* fonts = ctx->DeviceFonts;
  if (!fonts || !fonts->Entries) return false;
  for (DWORD i = 0; i < fonts->Count; ++i) {
    if (!Substitutable(fonts->Entries[i])) continue;
    const LPCWSTR def = DefaultTrueTypeFace(&fonts->Entries[i]);
    if (def && lstrcmpW(def, face) == 0) return true;
  }
  return false;
}

void Warn(HWND dialog, const SheetContext* ctx, UINT id) {
  WCHAR text[FONT_TEXT_CHARS], caption[FONT_TEXT_CHARS];
  LoadText(ctx, id, text, FONT_TEXT_CHARS);
  LoadText(ctx, IDS_FONT_WARNING_CAPTION, caption, FONT_TEXT_CHARS);
  MessageBoxW(dialog, text, caption, MB_ICONWARNING);
}

// A device font chosen in list 1624 for the working face.
void DeviceFontChosen(HWND dialog, SheetContext* ctx) {
  // Changes only the list in memory. The shared file is written when the dialog closes with OK,
  // and Cancel reads the list from the file again.
  FontSubstitutionItem* working = WorkingItem(ctx);
  if (!working->szTrueTypeFace[0]) return;
  const LRESULT row = SendDlgItemMessageW(dialog, IDC_FONT_DEVICE_FONTS, LB_GETCURSEL, 0, 0);
  if (row < 0) return;
  LONG value = FONT_NO_REPLACEMENT;
  // Row 0 needs no table lookup and gives no warning; it goes on with the value for no
  // replacement.
  if (row > 0) {
    WCHAR name[FONT_TEXT_CHARS] = {};
    const LRESULT length = SendDlgItemMessageW(dialog, IDC_FONT_DEVICE_FONTS, LB_GETTEXTLEN, WPARAM(row), 0);
    // The text is fetched only when it fits the buffer with its closing zero; otherwise the choice
    // is left as it was.
    if (length < 0 || length >= FONT_TEXT_CHARS) return;
    SendDlgItemMessageW(dialog, IDC_FONT_DEVICE_FONTS, LB_GETTEXT, WPARAM(row), reinterpret_cast<LPARAM>(name));
    const DeviceFontTable* fonts = ctx->DeviceFonts;
    // The entry is found by the name shown, not by the row number. Where two substitutable entries
    // share a name, the first one is taken.
    for (DWORD i = 0; fonts && fonts->Entries && i < fonts->Count; ++i) {
      if (Substitutable(fonts->Entries[i]) && lstrcmpW(EntryName(fonts->Entries[i]), name) == 0) {
        value = LONG(i);
        break;
      }
    }
    // A name the table does not hold changes nothing. Past this line the table is known to exist,
    // because the value came out of it.
    if (value == FONT_NO_REPLACEMENT) return;
    const DeviceFontEntry& entry = fonts->Entries[value];
    const FaceTraits traits = TraitsOf(working->szTrueTypeFace);
    // The warnings only inform; the chosen font is stored all the same, and one choice can bring
    // up both.
    if (traits.AllFarEast && entry.TypeValue != DEVICE_FONT_TYPE_FAR_EAST) Warn(dialog, ctx, IDS_FONT_CHARSET_WARNING);
    const bool proportional = (entry.FlagWord & DEVICE_FONT_PROPORTIONAL) != 0;
    // Warns in both directions: a proportional face on a fixed-pitch device font, and a face with
    // any font not of variable pitch on a proportional one.
    if (traits.AllVariablePitch != proportional) Warn(dialog, ctx, IDS_FONT_PITCH_WARNING);
  }
  working->nDeviceFont = value;
  HGLOBAL element = FindFontSubstitution(ctx->Fonts, working->szTrueTypeFace);
  if (element) {
    // A face the model replaces by default keeps an item of -1: the user's "no replacement"
    // must outlast the defaults merged in at the next load.
    if (value == FONT_NO_REPLACEMENT && !IsDefaultFaceOfAny(ctx, working->szTrueTypeFace))
      DeleteBlockListItem(ctx->Fonts, element);
    else
      SetItemValue(element, value);
  } else if (value != FONT_NO_REPLACEMENT) {
    AddItem(ctx->Fonts, working->szTrueTypeFace, value);
  }
}

// Brings every control in line with the devmode and the list. keepSettingList is TRUE where the
// saved-setting list already shows the right row, as after a choice in that very list, and it is
// then neither refilled nor reselected.
void Refresh(HWND dialog, SheetContext* ctx, BOOL keepSettingList) {
  DriverDevmode& d = *ctx->Current;
  const DriverPrivate& p = *ctx->Private;
  if (!keepSettingList) {
    FillDriverSettingList(dialog, ctx);
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(p.SavedSettingIndex), 0);
    UpdateSettingDeleteButton(dialog, ctx);
    TakeSelectedSettingName(dialog, ctx);
  }
  // Every option except DMTT_DOWNLOAD shows as outline, also those the dialog itself never sets,
  // such as DMTT_BITMAP.
  const bool outline = d.dm.dmTTOption != DMTT_DOWNLOAD;
  SendDlgItemMessageW(dialog, IDC_FONT_PICTURE, BMCM_SETCHECK, 1, 0);
  SetPicture(dialog, ctx, outline ? IDB_FONT_OUTLINE : IDB_FONT_BITMAP);
  CheckRadioButton(dialog, IDC_FONT_OUTLINE, IDC_FONT_BITMAP, outline ? IDC_FONT_OUTLINE : IDC_FONT_BITMAP);
  CheckDlgButton(dialog, IDC_FONT_SUBSTITUTE, p.FontSubstitution ? BST_CHECKED : BST_UNCHECKED);
  FillFaceList(dialog);
  FillDeviceFontList(dialog, ctx);
  // Both lists must be filled before this: TakeSelectedFace reads the selected face and then
  // selects a row of the device-font list.
  SendDlgItemMessageW(dialog, IDC_FONT_FACES, LB_SETCURSEL, 0, 0);
  TakeSelectedFace(dialog, ctx);
  // These two print modes switch off the whole font choice; in the others the substitution lists
  // follow the check box.
  if (p.PrintModeCode == 1 || p.PrintModeCode == 3) {
    for (int id : {IDC_FONT_OUTLINE, IDC_FONT_BITMAP, IDC_FONT_SUBSTITUTE}) Enable(dialog, id, FALSE);
    EnableSubstitutionControls(dialog, FALSE);
  } else {
    for (int id : {IDC_FONT_OUTLINE, IDC_FONT_BITMAP, IDC_FONT_SUBSTITUTE}) Enable(dialog, id, TRUE);
    EnableSubstitutionControls(dialog, p.FontSubstitution != 0);
  }
  // Comes after the enabling above, because for a model without font substitution these controls
  // must end up hidden and disabled whatever the print mode allowed.
  if (!(ctx->Info.Flags & PIF_FONT_SUBSTITUTION)) {
    for (int id : {IDC_FONT_SUBSTITUTE, IDC_FONT_SUBST_GROUP, IDC_FONT_FACE_LABEL, IDC_FONT_FACES,
                   IDC_FONT_DEVICE_LABEL, IDC_FONT_DEVICE_FONTS}) {
      Show(dialog, id, FALSE);
      Enable(dialog, id, FALSE);
    }
  }
  UpdateLayoutPreview(dialog, ctx);
  ShowPaperSummary(dialog, ctx, IDC_FONT_PAPER_SUMMARY);
}

// Called once the new value is in the devmode, by those commands that alter it.
void AcceptChange(HWND dialog, SheetContext* ctx) {
  SelectCurrentSetting(dialog, ctx);
  NotifyPageChanged(dialog);
}

void SetDownload(HWND dialog, SheetContext* ctx, SHORT option) {
  SetPicture(dialog, ctx, option == DMTT_DOWNLOAD ? IDB_FONT_BITMAP : IDB_FONT_OUTLINE);
  CheckRadioButton(dialog, IDC_FONT_OUTLINE, IDC_FONT_BITMAP, option == DMTT_DOWNLOAD ? IDC_FONT_BITMAP : IDC_FONT_OUTLINE);
  // Picture and radio buttons are set even for an unchanged option, but an unchanged option is not
  // reported as a change. With DMTT_BITMAP in the devmode outline is already shown, yet clicking
  // it still stores DMTT_DOWNLOAD_OUTLINE and counts as a change.
  if (ctx->Current->dm.dmTTOption == option) return;
  ctx->Current->dm.dmTTOption = option;
  AcceptChange(dialog, ctx);
}

void ShowHelp(HWND window, const SheetContext* ctx, UINT command, ULONG_PTR data) {
  WCHAR file[MAX_PATH] = {};
  GetDriverHelpFile(ctx->Printer, file, MAX_PATH);
  WinHelpW(window, file, command, data);
}

// OK writes the list to the shared file. Cancel copies the saved devmode back into the same block,
// so pointers to it stay valid, and rereads the list to drop the edits made in memory. The state
// is still needed here; WM_DESTROY frees it later.
void Finish(HWND dialog, FontDialogState* state, INT_PTR result) {
  SheetContext* ctx = state->Context;
  if (result == IDOK) {
    SaveFontSubstitutions(ctx);
  } else {
    *ctx->Current = state->Saved;
    LoadFontSubstitutions(ctx);
  }
  EndDialog(dialog, result);
}

// Returns TRUE for each control it knows, also when the notification code is one it does not act
// on.
BOOL Command(HWND dialog, FontDialogState* state, int id, UINT code) {
  SheetContext* ctx = state->Context;
  DriverPrivate& p = *ctx->Private;
  switch (id) {
    case IDC_FONT_OUTLINE:
      SetDownload(dialog, ctx, DMTT_DOWNLOAD_OUTLINE);
      return TRUE;
    case IDC_FONT_BITMAP:
    case IDC_FONT_BITMAP_ALT:
      SetDownload(dialog, ctx, DMTT_DOWNLOAD);
      return TRUE;
    case IDC_FONT_SUBSTITUTE:
      // The devmode decides the new state and the box is set to match it, so the two cannot part.
      p.FontSubstitution = p.FontSubstitution ? 0 : 1;
      CheckDlgButton(dialog, id, p.FontSubstitution ? BST_CHECKED : BST_UNCHECKED);
      EnableSubstitutionControls(dialog, p.FontSubstitution != 0);
      AcceptChange(dialog, ctx);
      return TRUE;
    case IDC_FONT_FACES:
      if (code == LBN_SELCHANGE) TakeSelectedFace(dialog, ctx);
      return TRUE;
    case IDC_FONT_DEVICE_FONTS:
      if (code == LBN_SELCHANGE) DeviceFontChosen(dialog, ctx);
      return TRUE;
    case IDC_FONT_BUILD:
      BuildFontSubstitutions(dialog, ctx);
      return TRUE;
    case IDC_FONT_DEFAULTS:
    case IDC_FONT_ALL_DEFAULTS:
      // Both buttons share the steps below and differ only in how much is reset.
      if (id == IDC_FONT_DEFAULTS)
        ResetFontDefaults(ctx, DEFAULTS_OF_MODEL);
      else
        RestoreDriverDefaults(ctx);
      Refresh(dialog, ctx, FALSE);
      // Refresh has just selected the row stored in the devmode. The row for the current settings
      // replaces it here, and the delete button is updated again because CB_SETCURSEL sends no
      // notification.
      SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, SETTING_ROW_CURRENT, 0);
      UpdateSettingDeleteButton(dialog, ctx);
      AcceptChange(dialog, ctx);
      return TRUE;
    case IDC_SAVED_SETTINGS:
      // TRUE keeps the list the user is choosing from as it is; the rest of the dialog takes the
      // values of the chosen setting.
      if (code == CBN_SELCHANGE && SelectDriverSetting(dialog, ctx)) Refresh(dialog, ctx, TRUE);
      return TRUE;
    case IDC_FONT_SAVE_SETTING:
      SaveDriverSetting(dialog, ctx);
      return TRUE;
    case IDC_FONT_DELETE_SETTING:
      DeleteDriverSetting(dialog, ctx);
      return TRUE;
    case IDC_DIALOG_HELP:
      ShowHelp(dialog, ctx, HELP_CONTEXT, FONT_HELP_CONTEXT);
      return TRUE;
    case IDOK:
    // The id itself becomes the result of the dialog. The close box and the Esc key arrive as
    // IDCANCEL too.
    case IDCANCEL:
      Finish(dialog, state, id);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

// Loading and saving both take the section name from here, so they must see the same flags or
// saved pairs would not be found again. PIF_HEISE_FONT counts only together with PIF_JAPAN.
void FontSubstitutionSection(const SheetContext* ctx, LPWSTR section, int chars) {
  const DWORD flags = ctx->Info.Flags;
  if ((flags & PIF_JAPAN) && (flags & PIF_HEISE_FONT))
    LoadOwnString(IDS_FONT_SECTION_HEISEI, TEXT("TrueType Substitutions Heisei"), section, chars);
  else if (flags & PIF_JAPAN)
    LoadOwnString(IDS_FONT_SECTION, TEXT("TrueType Substitutions"), section, chars);
  else
    LoadOwnString(IDS_FONT_SECTION_OTHER, TEXT("TrueType Substitutions ZR"), section, chars);
}

LPCWSTR DefaultTrueTypeFace(const DeviceFontEntry* entry) {
  const FontSubstitutionEntry* row = DeviceFontSubstitution(entry);
  if (!row || !row->FirstName[0]) return nullptr;
  // The name is returned only when a zero is found within FONT_FACE_CHARS characters, so callers
  // can use it as a string and it fits a list item uncut. An entry without a row, with an empty
  // name or with an unended one has no default.
  for (int i = 0; i < FONT_FACE_CHARS; ++i)
    if (!row->FirstName[i]) return row->FirstName;
  return nullptr;
}

// Compares with case, so two spellings of a face are two items. The handle returned still belongs
// to the list: callers lock it for a moment or remove it through DeleteBlockListItem, and never
// free it themselves.
HGLOBAL FindFontSubstitution(BlockList* list, LPCWSTR face) {
  if (!list || !face || !BeginBlockListWalk(list)) return nullptr;
  while (auto* item = static_cast<const FontSubstitutionItem*>(NextBlockListItem(list))) {
    if (lstrcmpW(item->szTrueTypeFace, face) != 0) continue;
    // The element is read from the running walk, so this has to come before the walk is ended.
    HGLOBAL element = list->Walks->Element;
    EndBlockListWalk(list);
    return element;
  }
  return nullptr;
}

// Returns 0 only when an item could not be added; having no table counts as success. That is the
// opposite sense of LoadFontSubstitutions, which returns 0 for success.
int AddDefaultFontSubstitutions(SheetContext* ctx) {
  const DeviceFontTable* fonts = ctx->DeviceFonts;
  if (!fonts || !fonts->Entries) return 1;
  for (DWORD i = 0; i < fonts->Count; ++i) {
    if (!Substitutable(fonts->Entries[i])) continue;
    const LPCWSTR face = DefaultTrueTypeFace(&fonts->Entries[i]);
    // A face already in the list keeps its choice, also a stored -1. Where two entries name the
    // same default face, the one earlier in the table wins.
    if (!face || FindFontSubstitution(ctx->Fonts, face)) continue;
    if (!AddItem(ctx->Fonts, face, LONG(i))) return 0;
  }
  return 1;
}

// Rebuilds the list from the shared file first and merges the defaults after it, so the user's
// choices take precedence. Returns 0 when the list is complete and 1 otherwise. Without a font
// table the old list is left untouched; after a later failure the list holds what was read so far.
int LoadFontSubstitutions(SheetContext* ctx) {
  if (!ctx || !ctx->DeviceFonts) return 1;
  ResetList(ctx);
  WCHAR section[FONT_SECTION_CHARS];
  FontSubstitutionSection(ctx, section, FONT_SECTION_CHARS);
  auto* keys = static_cast<LPWSTR>(LocalAlloc(LPTR, (FONT_KEY_LIST_CHARS + 1) * sizeof(WCHAR)));
  if (!keys) return 1;
  const LPCWSTR ini = SharedIniPath();
  // With no key name the call returns all key names of the section, each closed by a zero, with
  // one more zero after the last. A list cut for lack of room also ends in two zeros, so the loop
  // below finds its end.
  GetPrivateProfileStringW(section, nullptr, TEXT(""), keys, FONT_KEY_LIST_CHARS, ini);
  int read = 0;
  bool ok = true;
  // An empty name marks the end of the list. Skipped keys count towards the maximum as well.
  for (LPCWSTR key = keys; *key && read < FONT_SUBSTITUTION_KEYS_MAX && ok; key += lstrlenW(key) + 1, ++read) {
    // AddItem would cut such a name and so store the choice under a different face.
    if (lstrlenW(key) >= FONT_FACE_CHARS) continue;
    WCHAR value[FONT_VALUE_CHARS + 1] = {};
    GetPrivateProfileStringW(section, key, TEXT(""), value, FONT_VALUE_CHARS, ini);
    ok = AddItem(ctx->Fonts, key, ParseDeviceFontValue(value));
  }
  LocalFree(keys);
  if (!ok || !AddDefaultFontSubstitutions(ctx)) return 1;
  return 0;
}

int SaveFontSubstitutions(SheetContext* ctx) {
  if (!ctx || !ctx->Fonts) return 1;
  WCHAR section[FONT_SECTION_CHARS];
  FontSubstitutionSection(ctx, section, FONT_SECTION_CHARS);
  const LPCWSTR ini = SharedIniPath();
  // A null key deletes the whole section. It has to go before the loop, since faces removed from
  // the list would otherwise stay in the file and return at the next load.
  WritePrivateProfileStringW(section, nullptr, nullptr, ini);
  if (!BeginBlockListWalk(ctx->Fonts)) return 1;
  while (auto* item = static_cast<const FontSubstitutionItem*>(NextBlockListItem(ctx->Fonts))) {
    if (!item->szTrueTypeFace[0]) continue;
    // The longest value, -2147483648, takes 11 characters and the closing zero.
    WCHAR value[16];
    wsprintfW(value, TEXT("%ld"), item->nDeviceFont);
    WritePrivateProfileStringW(section, item->szTrueTypeFace, value, ini);
  }
  return 0;
}

// Pairs each substitutable device font with a TrueType font of exactly the same name, leaving
// faces that already have an item alone. The new pairs go into the list in memory, and the user is
// told which were added.
void BuildFontSubstitutions(HWND window, SheetContext* ctx) {
  if (!Usable(ctx) || !ctx->Fonts) return;
  const DeviceFontTable* fonts = ctx->DeviceFonts;
  if (!fonts || !fonts->Entries) return;
  WCHAR added[FONT_ADDED_TEXT_CHARS] = {};
  int count = 0;
  for (DWORD i = 0; i < fonts->Count; ++i) {
    if (!Substitutable(fonts->Entries[i])) continue;
    const LPCWSTR name = EntryName(fonts->Entries[i]);
    // The length is tested because AddItem would cut a longer name. The twin search comes last, as
    // it enumerates screen fonts for every name that gets that far.
    if (lstrlenW(name) >= FONT_FACE_CHARS || FindFontSubstitution(ctx->Fonts, name) || !HasTrueTypeTwin(name)) continue;
    // When an item cannot be added the loop ends, but the pairs added before it are kept and still
    // reported.
    if (!AddItem(ctx->Fonts, name, LONG(i))) break;
    ++count;
    // The names shown are cut where the message is full; every pair is added all the same.
    if (lstrlenW(added) + lstrlenW(name) + 3 < FONT_ADDED_TEXT_CHARS) {
      if (added[0]) lstrcatW(added, TEXT(", "));
      lstrcatW(added, name);
    }
  }
  if (!count) return;
  MessageBoxW(window, added, TEXT("Font Substitutions"), MB_ICONINFORMATION);
  RefreshFontPage(window, ctx, TRUE);
}

void RefreshFontPage(HWND dialog, SheetContext* ctx, int keepSettingList) {
  // Saved settings chosen on another page land here too; only the font dialog has the lists.
  if (!Usable(ctx) || !GetDlgItem(dialog, IDC_FONT_FACES)) return;
  Refresh(dialog, ctx, keepSettingList);
}

INT_PTR CALLBACK FontDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    if (!Usable(ctx)) {
      // Ending the dialog inside WM_INITDIALOG closes it before it is shown, and the caller sees a
      // cancel.
      EndDialog(dialog, IDCANCEL);
      return FALSE;
    }
    auto* state = static_cast<FontDialogState*>(LocalAlloc(LPTR, sizeof(FontDialogState)));
    if (!state) {
      EndDialog(dialog, IDCANCEL);
      return FALSE;
    }
    state->Context = ctx;
    // Taken before any control can change the devmode, since this copy is what Cancel puts back.
    state->Saved = *ctx->Current;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    // The commands add to and search this list, so there must be one even if nothing was loaded.
    if (!ctx->Fonts) ResetList(ctx);
    // The sheet's font when there is a sheet; the template's own otherwise.
    HWND owner = GetParent(dialog);
    HFONT font = owner ? reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0)) : nullptr;
    if (font) SetDialogFont(dialog, font);
    SetControlCaptions(dialog, kCaptions, ctx->StringModule);
    WCHAR title[FONT_TEXT_CHARS];
    LoadText(ctx, IDS_FONT_TITLE, title, FONT_TEXT_CHARS);
    // With no text in the string module the title of the template stays.
    if (title[0]) SetWindowTextW(dialog, title);
    if (!HelpAvailable()) HideHelpButton(dialog);
    Refresh(dialog, ctx, FALSE);
    return TRUE;
  }
  // Messages such as WM_SETFONT reach the procedure before WM_INITDIALOG, when there is no state
  // yet; they get the default handling.
  FontDialogState* state = StateOf(dialog);
  if (!state) return FALSE;
  SheetContext* ctx = state->Context;
  switch (message) {
    case WM_HELP: {
      auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      if (info && info->iContextType == HELPINFO_WINDOW)
        ShowHelp(reinterpret_cast<HWND>(info->hItemHandle), ctx, HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      ShowHelp(reinterpret_cast<HWND>(wParam), ctx, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    case WM_COMMAND:
      return Command(dialog, state, LOWORD(wParam), HIWORD(wParam));
    case WM_DESTROY:
      // The pointer is cleared before the block is freed, so that messages still to come, such as
      // WM_NCDESTROY, find no state instead of freed memory.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      LocalFree(state);
      return FALSE;
  }
  return FALSE;
}
