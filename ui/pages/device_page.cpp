// The device options page of the device sheet: the installed trays, duplex unit, disk and
// finisher, stated by the user or read from the printer through the network extension, and the
// buttons to the process-mode, font and about dialogs.
#include "device_page.h"

#include <commctrl.h>
#include <imm.h>
#include <prsht.h>

#include <zrkv_option_extensions.h>

#include "device_options.h"
#include "dialog_support.h"
#include "font_substitution.h"
#include "group_defaults.h"
#include "job_page.h"
#include "locator.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "setup_page.h"
#include "user_papers.h"
#include "ui_services.h"

namespace {

#define DEVICE_HELP_PAGE 5312
#define GENERAL_NETWORK_EXTENSION 21
// ApplyFinisher sets and clears this bit of Info.wFinisherType together with bit 0x1 of
// DeviceOption, so a change to one has to be made to the other as well.
#define FINISHER_INSTALLED 0x8000u
// One bit for each tray count from 1 to 7, count n at 0x100 << (n - 1): three trays are 0x400.
// With none of these bits set, SkipFinisherCount lets every count through.
#define FINISHER_TRAY_COUNTS 0x7F00u
#define LAYOUT_BOOKLET 1
#define LAYOUT_NUP 0

constexpr int kTextChars = 256;
constexpr WCHAR kDefaultExtension[] = TEXT("ZRNETEXT.DLL");

// SetControlCaptions gets this table without a length, so the CAPTION_TABLE_END row has to stay
// last.
const CaptionEntry kCaptions[] = {
    {IDC_DEVICE_OPTIONS_GROUP, 10000}, {IDC_DEVICE_TRAY_GROUP, 7801},    {IDC_DEVICE_TRAY_LABEL, 7802},
    {IDC_DEVICE_OPTIONAL_TRAY, 4000},  {IDC_DEVICE_EXTRA_SOURCE, 4001},  {IDC_DEVICE_DUPLEX_UNIT, 7807},
    {IDC_DEVICE_DISK, 7804},           {IDC_DEVICE_SPOOLING, 7805},      {IDC_DEVICE_FINISHER, 7803},
    {IDC_DEVICE_READ_GROUP, 10001},    {IDC_DEVICE_USER_PAPERS, 10003}, {IDC_DEVICE_READ, 10002},
    {140, 9601},                       {142, 9602},                      {143, 9603},
    {IDC_DEVICE_PROCESS_MODE, 11003},  {IDC_DEVICE_FONTS, 11004},        {IDC_DEVICE_ABOUT, 7700},
    {IDC_DEVICE_DEFAULTS, 2207},       {IDC_DEVICE_ALL_DEFAULTS, 2208},  {CAPTION_TABLE_END, 0},
};

// Control -> help context, as WinHelp takes it.
const DWORD kHelpIds[] = {
    410, 5300, 411, 5301, 412, 5301, 413, 5301, 2749, 5301, 2750, 5301, 414, 5302, 415, 5303, 416, 5304,
    417, 5305, 420, 5306, 432, 5307, 430, 5308, 431, 5308, 650,  5046, 442,  5311, 60,  5010, 440, 5313,
    441, 5314, 0,   0,
};

// Disabled while the caller may not change the settings.
const int kChangeControls[] = {411, 412, 413, 414, 415, 416, 417, 420, 430, 431, 432,
                               440, 441, 60,  20,  21,  2749, 2750};

// The job types combo 2557 offers, as the job options page names them.
const UINT kJobTypeTexts[] = {7501, 7503, 7504};

// The network extension the page asks, loaded once for the process.
HMODULE g_networkExtension = nullptr;

// One block per page, allocated zeroed at WM_INITDIALOG, reached through GWLP_USERDATA and freed
// at WM_DESTROY. The context it points to belongs to the sheet and is not freed with it.
struct PageState {
  SheetContext* Context;
  // Both ends come from TrayCountRange when the page is created; the edit, the spin and the
  // reading from the printer all hold the count to them.
  LONG Minimum;
  LONG Maximum;
  int PendingDirection;  // the spin's step while the count it wrote is being taken
  BOOL Refreshing;       // the page writes its own controls: their notices are not the user's
  WCHAR SavedCount[SAVED_EDIT_TEXT_CHARS];
};

// Null before WM_INITDIALOG has stored the state, after a failed initialisation and once
// WM_DESTROY has cleared it; the page procedure ignores messages in those phases.
PageState* StateOf(HWND page) { return reinterpret_cast<PageState*>(GetWindowLongPtrW(page, GWLP_USERDATA)); }

// Null both when no extension is loaded and when the loaded one lacks the export, so callers need
// to test just the pointer they get back.
template <typename T>
T Export(const char* name) {
  return g_networkExtension ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(g_networkExtension, name)))
                            : nullptr;
}

// A control the dialog template does not have is skipped, here and in Enable.
void Show(HWND page, int id, bool show) {
  if (HWND h = GetDlgItem(page, id)) ShowWindow(h, show ? SW_SHOW : SW_HIDE);
}

void Enable(HWND page, int id, bool enable) {
  if (HWND h = GetDlgItem(page, id)) EnableWindow(h, enable);
}

void Check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

// The buffer is emptied first, so a load that writes nothing leaves an empty string and not stack
// contents.
void LoadText(const SheetContext* ctx, UINT id, LPWSTR out, int capacity) {
  out[0] = 0;
  LoadResourceString(ctx->StringModule, id, out, capacity);
}

// The low three bits of SourceOption hold the count less one: 0 is one tray, 4 is five.
int TrayCount(const SheetContext* ctx) { return (ctx->Private->SourceOption & 0x7) + 1; }

// Replaces the three count bits and keeps the others, such as 0x100 for the extra source: 0x102
// with five trays becomes 0x104. The value is not masked, so callers must pass 1 to 8; a 9 would
// spill into bit 0x8.
void SetTrayCount(SheetContext* ctx, LONG trays) {
  DriverPrivate& p = *ctx->Private;
  p.SourceOption = WORD((p.SourceOption & ~0x7u) | WORD(trays - 1));
}

// The picture depends on the model and the tray count, so it has to be sent again after each
// change of SourceOption's count bits.
void ShowPicture(HWND page, const SheetContext* ctx) {
  SendDlgItemMessageW(page, IDC_DEVICE_PICTURE, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule),
                      PrinterPictureId(&ctx->Info, TrayCount(ctx)));
}

// The network extension: ZRKV.DAT's name for the model (a plain file name only) from the system
// directory, else the default one.
void LoadNetworkExtension(const SheetContext* ctx) {
  // The module is kept for the process, so the model of the first page to get here settles which
  // extension is used; later calls return at once.
  if (g_networkExtension) return;
  WCHAR name[MAX_PATH] = {};
  // LoadSystemModule appends the name to the system directory, so a name with a path in it could
  // lead out of that directory. Such a name is replaced by the default.
  if (!GetGeneralEntry(GENERAL_NETWORK_EXTENSION, ctx->Info.ModelName, name, MAX_PATH) || !IsPlainFileName(name))
    lstrcpyW(name, kDefaultExtension);
  g_networkExtension = LoadSystemModule(name);
  // Covers a model whose named extension is not installed or does not load. If this fails too, the
  // pointer stays null and the next refresh tries again.
  if (!g_networkExtension) g_networkExtension = LoadSystemModule(kDefaultExtension);
}

// Needs both exports, and asks for the capability only once the port is accepted.
// RefreshDevicePage calls LoadContextPrinterName before this, as both questions are put with the
// ANSI printer name.
bool ExtensionServesPrinter(const SheetContext* ctx) {
  auto valid = Export<PFN_IsValidPort>("IsValidPort");
  auto capable = Export<PFN_GetNetextCapability>("GetNetextCapability");
  return valid && capable && valid(ctx->PrinterNameAnsi) && capable(ctx->PrinterNameAnsi);
}

// An entry's position in the list is the JobType value itself, so the order of kJobTypeTexts must
// follow the job type numbers. The list is emptied first because each refresh fills it again.
void FillJobTypeList(HWND page, const SheetContext* ctx) {
  HWND combo = GetDlgItem(page, IDC_DEVICE_JOB_TYPE);
  if (!combo) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (UINT id : kJobTypeTexts) {
    WCHAR text[kTextChars], plain[kTextChars];
    LoadText(ctx, id, text, kTextChars);
    // The radio captions carry access keys, which a list entry does not show.
    int out = 0;
    // An ampersand is dropped unless another one follows it: "&Print" gives "Print", and "A&&B"
    // gives "A&B", since the first of the pair is kept and the second goes.
    for (int i = 0; text[i] && out < kTextChars - 1; ++i)
      if (text[i] != TEXT('&') || text[i + 1] == TEXT('&')) plain[out++] = text[i];
    plain[out] = 0;
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(plain));
  }
}

// Must run after FillJobTypeList, whose reset drops the selection. A job type outside 0 to 2, or a
// missing disk, shows the first entry without changing the stored JobType; the secure settings
// button needs the disk and a type other than 0.
void ShowDiskControls(HWND page, const SheetContext* ctx) {
  const DriverPrivate& p = *ctx->Private;
  const bool disk = (p.DeviceOption & 0x2) != 0;
  const SHORT type = p.JobType >= 0 && p.JobType <= 2 ? p.JobType : 0;
  SendDlgItemMessageW(page, IDC_DEVICE_JOB_TYPE, CB_SETCURSEL, WPARAM(disk ? type : 0), 0);
  for (int id : {IDC_DEVICE_SPOOLING, IDC_DEVICE_JOB_TYPE, IDC_DEVICE_JOB_TYPE_LABEL}) Enable(page, id, disk);
  Enable(page, IDC_DEVICE_SECURE_SETTINGS, disk && type != 0);
}

void EnsureListColumns(HWND page, const SheetContext* ctx) {
  HWND list = GetDlgItem(page, IDC_DEVICE_OPTION_LIST);
  if (!list) return;
  LVCOLUMNW probe = {};
  probe.mask = LVCF_WIDTH;
  // The query succeeds once column 0 exists, which keeps repeated refreshes from adding the two
  // columns again.
  if (SendMessageW(list, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&probe))) return;
  RECT client = {};
  GetClientRect(list, &client);
  // Room is left for a vertical scroll bar, so that the columns still fit when many rows bring one
  // up. With a client width of 417 and a bar of 17 this gives 396, split into 158 and 237 by the
  // integer division below.
  const int width = (client.right - client.left) - GetSystemMetrics(SM_CXVSCROLL) - 4;
  const UINT titles[2] = {10004, 10005};
  const int widths[2] = {width * 40 / 100, width * 60 / 100};
  for (int i = 0; i < 2; ++i) {
    WCHAR title[kTextChars];
    LoadText(ctx, titles[i], title, kTextChars);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = widths[i] > 0 ? widths[i] : 0;
    column.pszText = title;
    column.iSubItem = i;
    SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&column));
  }
}

// Row callback for ReadOptionReportRows; param carries the list window. Rows are appended in
// report order, and a continuation row arrives with an empty key.
void AddListRow(LPCWSTR key, LPCWSTR part, LPARAM param) {
  HWND list = reinterpret_cast<HWND>(param);
  LVITEMW item = {};
  item.mask = LVIF_TEXT;
  item.iItem = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<LPWSTR>(key);
  const LRESULT row = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  // The second column is written to the index the list returned, not to the one asked for; a
  // negative index means the row was not inserted.
  if (row < 0) return;
  item.iItem = int(row);
  item.iSubItem = 1;
  item.pszText = const_cast<LPWSTR>(part);
  SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
}

// ---------------------------------------------------------------------------------------------
// What each option pulls along

void ApplyDuplexUnit(SheetContext* ctx, bool installed) {
  // The unit's bit and DM_DUPLEX in dmFields change together, so the DEVMODE does not declare its
  // duplex member valid while the unit is absent.
  DriverPrivate& p = *ctx->Private;
  DEVMODEW& dm = ctx->Current->dm;
  if (installed) {
    p.DeviceOption |= 0x8;
    dm.dmFields |= DM_DUPLEX;
    return;
  }
  p.DeviceOption &= WORD(~0x8u);
  dm.dmFields &= ~DWORD(DM_DUPLEX);
  if (!p.DuplexOn) {
    dm.dmDuplex = DMDUP_SIMPLEX;
    if (p.LayoutMode == LAYOUT_BOOKLET) p.LayoutMode = LAYOUT_NUP;
  }
}

void ApplyDisk(SheetContext* ctx, bool installed) {
  DriverPrivate& p = *ctx->Private;
  if (installed) {
    p.DeviceOption |= 0x2;
  } else {
    // Bit 0x20, the spooling choice, is left as it was; ShowDiskControls just disables its box
    // while there is no disk.
    p.DeviceOption &= WORD(~0x2u);
    // Proof and secure jobs are held on the printer's disk: without one they print at once.
    p.JobType = 0;
  }
}

void ApplyFinisher(HWND page, SheetContext* ctx, bool installed) {
  DriverPrivate& p = *ctx->Private;
  if (installed) {
    p.DeviceOption |= 0x1;
    ctx->Info.wFinisherType |= FINISHER_INSTALLED;
    // Bin 1 gives way to 17 when the finisher arrives, and 17 or 18 go back to 1 when it leaves;
    // other bins stay. Bin 18 does not survive a round trip: it becomes 1, then 17.
    if (p.OutputBin == 1) p.OutputBin = 17;
  } else {
    p.DeviceOption &= WORD(~0x1u);
    ctx->Info.wFinisherType &= WORD(~FINISHER_INSTALLED);
    if (p.OutputBin == 17 || p.OutputBin == 18) p.OutputBin = 1;
    p.FinisherOptions = 0;
  }
  // The lists and the rotate option come last, so that they are updated against the new finisher
  // state in the context.
  FillPaperSizeList(page, ctx);
  FillOutputSizeList(page, ctx);
  UpdateRotateOption(page, ctx);
}

// A count the installed finisher cannot take is stepped over once, in the direction of the
// change; the count it lands on is not tested again.
LONG SkipFinisherCount(const SheetContext* ctx, LONG trays, int direction, LONG minimum, LONG maximum) {
  const WORD finisher = ctx->Info.wFinisherType;
  if (!(ctx->Private->DeviceOption & 0x1) || !(finisher & FINISHER_TRAY_COUNTS)) return trays;
  // Counts outside 1 to 7 have no bit to test and pass unchanged. With a finisher word of 0x9500
  // the counts 1, 3 and 5 are allowed, so 2 moves to 3 going up and to 1 going down.
  if (trays < 1 || trays > 7 || (finisher & (0x100u << (trays - 1)))) return trays;
  // A step past either end wraps to the other: a refused 5 going up in a range of 1 to 5 lands on
  // 1.
  if (direction > 0) return trays + 1 > maximum ? minimum : trays + 1;
  return trays - 1 < minimum ? maximum : trays - 1;
}

// ---------------------------------------------------------------------------------------------
// Refresh

void RefreshDevicePage(HWND page, PageState* state) {
  SheetContext* ctx = state->Context;
  const DriverPrivate& p = *ctx->Private;
  // SetDlgItemInt sends EN_CHANGE before it returns, and OnTrayCount would take the page's own
  // write for a user's change and mark the sheet as modified.
  state->Refreshing = TRUE;
  FillDriverSettingList(page, ctx);
  SendDlgItemMessageW(page, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(p.SavedSettingIndex), 0);
  UpdateSettingDeleteButton(page, ctx);
  EnsureListColumns(page, ctx);
  SendDlgItemMessageW(page, IDC_DEVICE_TRAY_COUNT, EM_LIMITTEXT, 1, 0);
  SetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, UINT(TrayCount(ctx)), FALSE);
  // The high word is the minimum, so the spin runs from -1 to 0. It serves for the direction
  // alone; the count is worked out by WrapStep from the state's range.
  SendDlgItemMessageW(page, IDC_DEVICE_TRAY_SPIN, UDM_SETRANGE, 0, MAKELPARAM(0, WORD(SHORT(-1))));
  Check(page, IDC_DEVICE_OPTIONAL_TRAY, (p.SourceOption & 0x1) != 0);
  Check(page, IDC_DEVICE_EXTRA_SOURCE, (p.SourceOption & 0x100) != 0);
  Check(page, IDC_DEVICE_DUPLEX_UNIT, (p.DeviceOption & 0x8) != 0);
  Enable(page, IDC_DEVICE_DUPLEX_UNIT, false);
  Check(page, IDC_DEVICE_DISK, (p.DeviceOption & 0x2) != 0);
  Check(page, IDC_DEVICE_SPOOLING, (p.DeviceOption & 0x20) != 0);
  Check(page, IDC_DEVICE_FINISHER, (p.DeviceOption & 0x1) != 0);
  FillJobTypeList(page, ctx);
  ShowDiskControls(page, ctx);
  const bool trays = (ctx->Info.Flags & PIF_OPTION_TRAY) != 0;
  for (int id : {IDC_DEVICE_TRAY_LABEL, IDC_DEVICE_TRAY_COUNT, IDC_DEVICE_TRAY_SPIN, IDC_DEVICE_OPTIONAL_TRAY})
    Enable(page, id, trays);
  Show(page, IDC_DEVICE_PROCESS_MODE, p.EnableEnv != 0);
  Enable(page, IDC_DEVICE_PROCESS_MODE, p.EnableEnv != 0);
  ShowPicture(page, ctx);
  // Relies on the control identifiers from the tray group to the duplex unit being consecutive: a
  // control numbered in between is hidden too.
  for (int id = IDC_DEVICE_TRAY_GROUP; id <= IDC_DEVICE_DUPLEX_UNIT; ++id) Show(page, id, false);
  Show(page, IDC_DEVICE_PICTURE, false);
  SendDlgItemMessageW(page, IDC_DEVICE_LOGO, BMCM_SETCHECK, 1, 0);
  SendDlgItemMessageW(page, IDC_DEVICE_LOGO, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule),
                      ReadCapabilityNewLogo(ctx->Printer, ctx->Info.ModelName) == 1 ? IDB_NEW_LOGO : IDB_LOGO);
  LoadNetworkExtension(ctx);
  LoadContextPrinterName(ctx);
  const bool loaded = g_networkExtension != nullptr;
  // A loaded extension is enough to show the reading controls, but they are enabled only if it
  // also accepts this printer.
  const bool serves = loaded && ExtensionServesPrinter(ctx);
  for (int id : {IDC_DEVICE_READ_GROUP, IDC_DEVICE_OPTION_LIST, IDC_DEVICE_READ}) {
    Show(page, id, loaded);
    Enable(page, id, serves);
  }
  // Has to follow all the Enable calls above, which would otherwise turn controls back on for a
  // caller who may not change the settings.
  if (!ctx->MayChange)
    for (int id : kChangeControls) Enable(page, id, false);
  state->Refreshing = FALSE;
}

// ---------------------------------------------------------------------------------------------
// Commands

void Changed(HWND page) { NotifyPageChanged(page); }

void OnTrayCount(HWND page, PageState* state, UINT code) {
  SheetContext* ctx = state->Context;
  // Runs for every notification of the edit, the page's own writes included; the test for
  // EN_CHANGE and Refreshing comes after it.
  ValidateNumberEdit(page, code, IDC_DEVICE_TRAY_COUNT, state->Minimum, state->Minimum, state->Maximum,
                     state->SavedCount, SAVED_EDIT_TEXT_CHARS, FALSE);
  if (code != EN_CHANGE || state->Refreshing) return;
  BOOL read = FALSE;
  LONG trays = LONG(GetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, &read, FALSE));
  if (!read) return;
  if (trays == 0) trays = 1;
  // A count out of range leaves the stored one untouched.
  if (trays < state->Minimum || trays > state->Maximum) return;
  const LONG old = TrayCount(ctx);
  if (trays == old) return;
  // The spin's direction counts more than the comparison, because a wrap looks like a step the
  // other way. Going up from 5 to 1 with 1 refused by the finisher must go on to 2; judged as a
  // decrease, it would wrap straight back to 5.
  const int direction = state->PendingDirection ? state->PendingDirection : (trays > old ? 1 : -1);
  const LONG chosen = SkipFinisherCount(ctx, trays, direction, state->Minimum, state->Maximum);
  SetTrayCount(ctx, chosen);
  if (chosen != trays) {
    // The corrected count is written under the flag, so the nested EN_CHANGE does not take it as a
    // new entry.
    state->Refreshing = TRUE;
    SetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, UINT(chosen), FALSE);
    state->Refreshing = FALSE;
  }
  ShowPicture(page, ctx);
  Changed(page);
}

// Stores nothing itself: writing the edit sends EN_CHANGE, and OnTrayCount takes the count within
// that call. PendingDirection is therefore valid only around SetDlgItemInt and must be cleared
// right after it.
void OnTraySpin(HWND page, PageState* state, int direction) {
  if (!direction) return;
  const LONG next = WrapStep(TrayCount(state->Context), direction, state->Minimum, state->Maximum);
  state->PendingDirection = direction;
  SetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, UINT(next), FALSE);
  state->PendingDirection = 0;
}

void ReadFromPrinter(HWND page, PageState* state) {
  SheetContext* ctx = state->Context;
  auto read = Export<PFN_ReadPrinterOption32>("ReadPrinterOption32");
  auto dataFile = Export<PFN_GetDataFileName>("GetDataFileName");
  // Any result but 1 ends the reading with the settings and the list as they were.
  if (!read || !dataFile || read(ctx->PrinterNameAnsi, page, 0, 0) != 1) return;
  char path[OPTION_REPORT_PATH_CHARS + 1] = {};
  dataFile(ctx->PrinterNameAnsi, path, OPTION_REPORT_PATH_CHARS);
  path[OPTION_REPORT_PATH_CHARS] = 0;
  WCHAR report[MAX_PATH] = {};
  if (!path[0] || !MultiByteToWideChar(CP_ACP, 0, path, -1, report, MAX_PATH)) return;
  HWND list = GetDlgItem(page, IDC_DEVICE_OPTION_LIST);
  // The old rows go only now that there is a report path, so a failed reading keeps them on show.
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  ReadOptionReportRows(report, ctx->PrinterNameCopy, AddListRow, reinterpret_cast<LPARAM>(list));
  // A report without an entry for this printer gives 0, which the steps below take as one tray and
  // no options.
  const DWORD installed = ReadInstalledOptions(report, ctx->PrinterNameCopy);
  DriverPrivate& p = *ctx->Private;
  if (ctx->Info.Flags & PIF_OPTION_TRAY) {
    // The count stops at the first missing tray: trays 1 and 3 without 2 give two. It is then held
    // to the model's range, so five reported on a model with a maximum of 2 become 2.
    LONG trays = TrayCountFromInstalled(installed);
    if (trays < state->Minimum) trays = state->Minimum;
    if (trays > state->Maximum) trays = state->Maximum;
    SetTrayCount(ctx, trays);
  }
  ApplyDisk(ctx, (installed & OPTION_REPORT_DISK) != 0);
  if (ctx->Info.Flags & PIF_DUPLEX) ApplyDuplexUnit(ctx, (installed & OPTION_REPORT_DUPLEX) != 0);
  ApplyFinisher(page, ctx, (installed & OPTION_REPORT_FINISHER) != 0);
  if (installed & OPTION_REPORT_EXTRA_SOURCE)
    p.SourceOption |= 0x100;
  else
    p.SourceOption &= WORD(~0x100u);
  // The steps above change settings and leave most controls alone, so the whole page is redrawn
  // from them before the sheet is told.
  RefreshDevicePage(page, state);
  Changed(page);
}

INT_PTR RunDialog(HWND page, SheetContext* ctx, UINT templateId, DLGPROC proc) {
  return ResourceDialogBox(ctx->Instance, ctx->DialogModule, templateId, page, proc, reinterpret_cast<LPARAM>(ctx));
}

void OnCommand(HWND page, PageState* state, WORD id, WORD code) {
  SheetContext* ctx = state->Context;
  DriverPrivate& p = *ctx->Private;
  switch (id) {
    case IDC_DEVICE_TRAY_COUNT:
      OnTrayCount(page, state, code);
      break;
    case IDC_DEVICE_DUPLEX_UNIT:
      // The stored bit is flipped and the box is then set from it, as for the other option boxes,
      // so the box follows the setting and not the other way round.
      ApplyDuplexUnit(ctx, !(p.DeviceOption & 0x8));
      Check(page, id, (p.DeviceOption & 0x8) != 0);
      Changed(page);
      break;
    case IDC_DEVICE_DISK:
      ApplyDisk(ctx, !(p.DeviceOption & 0x2));
      Check(page, id, (p.DeviceOption & 0x2) != 0);
      ShowDiskControls(page, ctx);
      Changed(page);
      break;
    case IDC_DEVICE_SPOOLING:
      p.DeviceOption ^= 0x20;
      Check(page, id, (p.DeviceOption & 0x20) != 0);
      Changed(page);
      break;
    case IDC_DEVICE_FINISHER: {
      const bool on = !(p.DeviceOption & 0x1);
      ApplyFinisher(page, ctx, on);
      Check(page, id, on);
      if (on) {
        state->Refreshing = TRUE;
        SetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, UINT(TrayCount(ctx)), FALSE);
        state->Refreshing = FALSE;
      }
      ShowPicture(page, ctx);
      Changed(page);
      break;
    }
    case IDC_DEVICE_OPTIONAL_TRAY:
    case IDC_DEVICE_EXTRA_SOURCE:
      // The optional tray's bit 0x1 is also the lowest bit of the tray count, so its box moves the
      // count by one: 0x2, three trays, becomes 0x3, four trays. The count edit and the picture
      // are therefore updated here.
      p.SourceOption ^= WORD(id == IDC_DEVICE_OPTIONAL_TRAY ? 0x1 : 0x100);
      Check(page, id, (p.SourceOption & (id == IDC_DEVICE_OPTIONAL_TRAY ? 0x1 : 0x100)) != 0);
      state->Refreshing = TRUE;
      SetDlgItemInt(page, IDC_DEVICE_TRAY_COUNT, UINT(TrayCount(ctx)), FALSE);
      state->Refreshing = FALSE;
      ShowPicture(page, ctx);
      Changed(page);
      break;
    case IDC_DEVICE_JOB_TYPE:
      if (code == CBN_SELCHANGE) {
        const LRESULT at = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
        // Without a disk the choice is not stored, and ShowDiskControls puts the list back on its
        // first entry.
        if (at >= 0 && at <= 2 && (p.DeviceOption & 0x2)) p.JobType = SHORT(at);
        ShowDiskControls(page, ctx);
        Changed(page);
      }
      break;
    case IDC_DEVICE_SECURE_SETTINGS:
      // The flag is set just while the modal dialog runs, and it must be cleared on every way out
      // of it.
      ctx->SecureDialogOpen = 1;
      ResourceDialogBox(ctx->Instance, ctx->DialogModule, IDD_SECURE_PRINT, page, SecurePrintDlgProc,
                        reinterpret_cast<LPARAM>(ctx));
      ctx->SecureDialogOpen = 0;
      break;
    case IDC_DEVICE_READ:
      ReadFromPrinter(page, state);
      break;
    case IDC_DEVICE_USER_PAPERS:
      // The papers a printer takes are the printer's too: the editor writes them at once.
      if (code == BN_CLICKED) SaveUserPapers(page, ctx);
      break;
    case IDC_DEVICE_PROCESS_MODE:
      if (RunDialog(page, ctx, IDD_PROCESS_MODE, ProcessModeDlgProc) == IDOK) Changed(page);
      break;
    case IDC_DEVICE_FONTS:
      if (RunDialog(page, ctx, IDD_FONT_DIALOG, FontDlgProc) == IDOK) Changed(page);
      break;
    case IDC_DEVICE_ABOUT:
      RunDialog(page, ctx, IDD_ABOUT_BOX, AboutDlgProc);
      break;
    case IDC_DEVICE_DEFAULTS:
    case IDC_DEVICE_ALL_DEFAULTS:
      RestoreDriverDefaults(ctx);
      RefreshDevicePage(page, state);
      Changed(page);
      break;
    case IDC_SAVED_SETTINGS:
      if (code == CBN_SELCHANGE && SelectDriverSetting(page, ctx)) RefreshDevicePage(page, state);
      break;
    case 142:
      SaveDriverSetting(page, ctx);
      break;
    case 143:
      DeleteDriverSetting(page, ctx);
      break;
    default:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The page procedure

INT_PTR CALLBACK DeviceOptionDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    // A property page gets its PROPSHEETPAGE here, and the sheet's context travels in that
    // structure's own lParam.
    auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* ctx = sheetPage ? reinterpret_cast<SheetContext*>(sheetPage->lParam) : nullptr;
    if (!ctx || !ctx->Current || !ctx->Private) return FALSE;
    auto* state = static_cast<PageState*>(LocalAlloc(LPTR, sizeof(PageState)));
    if (!state) return FALSE;
    state->Context = ctx;
    // Stored before the controls are touched, since the calls below can send notifications back to
    // this procedure.
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(page), WM_GETFONT, 0, 0)))
      SetDialogFont(page, font);
    SetControlCaptions(page, kCaptions, ctx->StringModule);
    TrayCountRange(ctx->Info.wModelID, &state->Minimum, &state->Maximum);
    // A count is typed as one digit: no input method in between.
    ImmAssociateContext(GetDlgItem(page, IDC_DEVICE_TRAY_COUNT), nullptr);
    if (ModelHidesFinisher(ctx->Info.wModelID)) {
      Show(page, IDC_DEVICE_FINISHER, false);
      // Hiding alone is not enough: a hidden button can still be triggered by its access key.
      Enable(page, IDC_DEVICE_FINISHER, false);
      CloseHiddenRow(page, IDC_DEVICE_FINISHER, IDC_DEVICE_DISK, IDC_DEVICE_OPTIONS_GROUP, IDC_DEVICE_FONTS);
    }
    // FALSE keeps the dialog manager from moving the focus to the page's first control.
    return FALSE;
  }
  PageState* state = StateOf(page);
  if (!state) return FALSE;
  SheetContext* ctx = state->Context;
  switch (message) {
    case WM_CHILDACTIVATE:
      // The controls are filled here and not at WM_INITDIALOG, so settings changed on other pages
      // of the sheet show up when this one is activated again.
      RefreshDevicePage(page, state);
      return TRUE;
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lParam);
      if (!notify) return FALSE;
      switch (notify->code) {
        case PSN_HELP:
          WinHelpW(page, SheetHelpFile(), HELP_CONTEXT, DEVICE_HELP_PAGE);
          return TRUE;
        case PSN_RESET:
          ctx->Flags &= WORD(~SHEET_APPLIED);
          return TRUE;
        case PSN_APPLY:
          ctx->Flags |= SHEET_APPLIED;
          ApplySheetSettings(ctx, TRUE);
          // A dialog procedure's return value only says that the message was handled; the answer
          // to the sheet has to go through DWLP_MSGRESULT.
          SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
          return TRUE;
      }
      return FALSE;
    }
    case WM_HELP: {
      const auto* help = reinterpret_cast<const HELPINFO*>(lParam);
      if (help)
        WinHelpW(reinterpret_cast<HWND>(help->hItemHandle), SheetHelpFile(), HELP_WM_HELP,
                 reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU: {
      HWND over = reinterpret_cast<HWND>(wParam);
      if (GetDlgCtrlID(over) != IDC_DEVICE_LOGO)
        WinHelpW(over, SheetHelpFile(), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_NCPAINT:
      // Pending painting is finished first, and only then is the picture asked to deal with its
      // palette.
      UpdateWindow(page);
      SendDlgItemMessageW(page, IDC_DEVICE_PICTURE, WM_QUERYNEWPALETTE, 0, 0);
      return TRUE;
    case WM_QUERYNEWPALETTE:
      // The picture's own answer is passed on as the page's result.
      SetWindowLongPtrW(page, DWLP_MSGRESULT, SendDlgItemMessageW(page, IDC_DEVICE_PICTURE, WM_QUERYNEWPALETTE, 0, 0));
      return TRUE;
    case WM_VSCROLL:
      // lParam is null when the message comes from a window's own scroll bar and not from a
      // control.
      if (lParam && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_DEVICE_TRAY_SPIN)
        OnTraySpin(page, state, SpinDirection(wParam));
      return TRUE;
    case WM_COMMAND:
      OnCommand(page, state, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      // Cleared before the block is freed, because messages still arrive after WM_DESTROY and
      // StateOf must then give null. The network extension stays loaded for the next page.
      SetWindowLongPtrW(page, GWLP_USERDATA, 0);
      LocalFree(state);
      return FALSE;
  }
  return FALSE;
}
