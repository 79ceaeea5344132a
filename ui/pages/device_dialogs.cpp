// The dialogs the device options page opens besides the font dialog: the process mode (the
// spool disk and memory a document kind needs against what the computer has), the about box,
// and the support page of the model's support module.
#include "device_page.h"

#include <prsht.h>
#include <shellapi.h>

#include "dialog_support.h"
#include "document_events.h"  // GetSpoolDiskFreeMB, GetFreeMemoryMB
#include "group_defaults.h"
#include "job_page.h"  // FillTextFormat
#include "model_data.h"
#include "model_queries.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "ui_services.h"

namespace {

constexpr int kTextChars = 512;
// Room for three texts of up to 511 characters and two line breaks: 3 * 511 + 4 = 1537, which fits
// in 1600 with the terminator.
constexpr int kVerdictChars = 1600;
constexpr int kSupportSectionChars = 512;
constexpr int kSupportAddressChars = 522;
#define PROCESS_HELP 5309
#define SUPPORT_HELP 1000
#define IDS_ABOUT_TITLE 2007
#define IDS_PROCESS_TITLE 2012
#define IDS_ABOUT_MODEL_FORMAT 2001
#define TRANSPARENT_MAGENTA RGB(255, 0, 255)

// The buffer is emptied first, so a text that cannot be loaded leaves an empty string where the
// loader writes nothing. SetTitle relies on that to keep the template's caption.
void LoadText(const SheetContext* ctx, UINT id, LPWSTR out, int capacity) {
  out[0] = 0;
  LoadResourceString(ctx->StringModule, id, out, capacity);
}

// A control the dialog template does not have is passed over.
void Enable(HWND dialog, int id, bool enable) {
  if (HWND h = GetDlgItem(dialog, id)) EnableWindow(h, enable);
}

// Adds as much of part as fits and keeps the terminator. With a capacity of 1600 and 1590
// characters used, lstrcpynW is given 10 and copies at most 9. A full buffer is left as it is.
void Append(LPWSTR text, int capacity, LPCWSTR part) {
  const int used = lstrlenW(text);
  if (used < capacity - 1) lstrcpynW(text + used, part, capacity - used);
}

// WM_GETFONT answers null when the owner uses the system font; the dialog then keeps the font of
// its template.
void TakeParentFont(HWND dialog) {
  HWND owner = GetParent(dialog);
  if (HFONT font = owner ? reinterpret_cast<HFONT>(SendMessageW(owner, WM_GETFONT, 0, 0)) : nullptr)
    SetDialogFont(dialog, font);
}

void SetTitle(HWND dialog, const SheetContext* ctx, UINT id) {
  WCHAR title[kTextChars];
  LoadText(ctx, id, title, kTextChars);
  if (title[0]) SetWindowTextW(dialog, title);
}

// ---------------------------------------------------------------------------------------------
// Process mode

const CaptionEntry kProcessCaptions[] = {
    {1710, 9902}, {1711, 9903}, {1714, 9904}, {1717, 9905}, {1713, 9900}, {1716, 9900}, {1719, 9900},
    {1720, 9906}, {1721, 9907}, {1722, 9908}, {1730, 9909}, {1723, 9910}, {20, 2207},   {50, 2209},
    {1, 2210},    {2, 2211},    {140, 9601},  {142, 9602},  {143, 9603},  {21, 2208},   {CAPTION_TABLE_END, 0},
};

// Pairs of control id and help topic in the form WinHelp expects, ended by a pair of zeros. Both
// the help key and the context menu use this table, and a control added to the dialog needs a pair
// here to get its own topic.
const DWORD kProcessHelpIds[] = {1710, 5320, 1711, 5320, 1712, 5320, 1713, 5320, 1714, 5320, 1715, 5320, 1716, 5320,
                                 1717, 5320, 1718, 5320, 1719, 5320, 1720, 5321, 1721, 5321, 1722, 5321, 1723, 5321,
                                 1730, 5323, 20,   5027, 50,   5047, 0,    0};

// What Cancel puts back: the whole devmode as the dialog found it, so that the defaults buttons
// and a saved setting chosen here are undone too.
struct ProcessState {
  SheetContext* Context;
  DriverDevmode Saved;
};

// Null before WM_INITDIALOG has stored the state and again after WM_DESTROY has freed it, so
// messages at either end of the dialog's life must allow for that.
ProcessState* ProcessStateOf(HWND dialog) {
  return reinterpret_cast<ProcessState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Brings the controls in line with the devmode. With keepSettingList true the list of saved
// settings is neither refilled nor reselected, which suits a change that came from the list
// itself; the full refresh is for opening the dialog and for restoring the driver defaults.
void RefreshProcessMode(HWND dialog, SheetContext* ctx, bool keepSettingList) {
  const DriverPrivate& p = *ctx->Private;
  if (!keepSettingList) {
    FillDriverSettingList(dialog, ctx);
    SendDlgItemMessageW(dialog, IDC_SAVED_SETTINGS, CB_SETCURSEL, WPARAM(p.SavedSettingIndex), 0);
    UpdateSettingDeleteButton(dialog, ctx);
  }
  const int radio = p.EnvDocContents == 1 ? IDC_PROCESS_DTP : IDC_PROCESS_GENERAL;
  CheckRadioButton(dialog, IDC_PROCESS_GENERAL, IDC_PROCESS_DTP, radio);
  CheckDlgButton(dialog, IDC_PROCESS_WARN, (p.EnvWarningDisplay & 1) ? BST_CHECKED : BST_UNCHECKED);
  // The check is given the document kind only for the values 0 and 1. Any other value passes 0,
  // for which CheckSpoolResources compares nothing and shows its plain text.
  CheckSpoolResources(dialog, ctx, p.EnvDocContents == 0 ? IDC_PROCESS_GENERAL
                                   : p.EnvDocContents == 1 ? IDC_PROCESS_DTP
                                                           : 0);
  // Without the right to change settings these controls are disabled on each refresh, since
  // refilling the list or updating the delete button may have changed their state.
  if (!ctx->MayChange)
    for (int id : {1721, 1722, 1723, 141, 142, 143, 20, 21}) Enable(dialog, id, false);
}

// Edits go straight into the current devmode as they are made, so OK only has to close the dialog
// and Cancel has to put the old contents back.
BOOL ProcessCommand(HWND dialog, ProcessState* state, WORD id, WORD code) {
  SheetContext* ctx = state->Context;
  DriverPrivate& p = *ctx->Private;
  switch (id) {
    case IDC_PROCESS_GENERAL:
    case IDC_PROCESS_DTP:
      p.EnvDocContents = SHORT(id == IDC_PROCESS_DTP ? 1 : 0);
      CheckSpoolResources(dialog, ctx, id);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_PROCESS_WARN:
      // Only bit 0 is flipped, so other bits of the field survive: 3 becomes 2, and 2 becomes 3.
      // The check mark is then set from the field, which keeps the two from drifting apart.
      p.EnvWarningDisplay ^= 1;
      CheckDlgButton(dialog, id, (p.EnvWarningDisplay & 1) ? BST_CHECKED : BST_UNCHECKED);
      NotifyPageChanged(dialog);
      return TRUE;
    case 20: {
      // Puts back just the two values this dialog shows, from the model's user defaults. A model
      // without such defaults keeps its values, and the dialog is refreshed either way.
      if (const UserDefaults* defaults = FindUserDefaults(ctx->Info.ModelName)) {
        p.EnvDocContents = defaults->UDDocContents;
        p.EnvWarningDisplay = defaults->UDEnvWarningDlg;
      }
      RefreshProcessMode(dialog, ctx, true);
      NotifyPageChanged(dialog);
      return TRUE;
    }
    case 21:
      // This reaches beyond the dialog's own two values, so the saved-settings list is rebuilt as
      // well.
      RestoreDriverDefaults(ctx);
      RefreshProcessMode(dialog, ctx, false);
      NotifyPageChanged(dialog);
      return TRUE;
    case IDC_DIALOG_HELP:
      WinHelpW(dialog, SheetHelpFile(), HELP_CONTEXT, PROCESS_HELP);
      return TRUE;
    case IDC_SAVED_SETTINGS:
      // Only a changed selection that was really taken over leads to a refresh; other
      // notifications from the list are answered and dropped.
      if (code == CBN_SELCHANGE && SelectDriverSetting(dialog, ctx)) RefreshProcessMode(dialog, ctx, true);
      return TRUE;
    case 142:
      SaveDriverSetting(dialog, ctx);
      return TRUE;
    case 143:
      DeleteDriverSetting(dialog, ctx);
      return TRUE;
    case IDOK:
      EndDialog(dialog, IDOK);
      return TRUE;
    // The whole devmode is written back, not just the two fields, because the defaults button and
    // a chosen setting can change much more. Private points into the same devmode and so sees the
    // old values again. Settings saved to or deleted from the list are not part of this copy.
    case IDCANCEL:
      *ctx->Current = state->Saved;
      EndDialog(dialog, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// About

const CaptionEntry kAboutCaptions[] = {{2731, 2800}, {1, 2210}, {CAPTION_TABLE_END, 0}};

// ---------------------------------------------------------------------------------------------
// Support page

// The support module's DIB with its colour table, checked against the resource's size.
struct PackedDib {
  const BITMAPINFO* Info;
  const BYTE* Bits;
  UINT Colours;
};

// Finds a bitmap resource and checks that header, colour table and pixels all lie within it before
// giving out pointers. These lead into the module's resource memory: nothing has to be freed, but
// the module must stay loaded while they are used.
bool FindPackedDib(HMODULE module, UINT id, PackedDib* dib) {
  HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP) : nullptr;
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  const DWORD size = found ? SizeofResource(module, found) : 0;
  if (!data || size < sizeof(BITMAPINFOHEADER)) return false;
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(data);
  // A negative height is allowed and means the rows are stored top down. The limit of 0x4000 in
  // each direction keeps the size calculation below within bounds.
  if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biSize > size || header->biWidth <= 0 ||
      header->biHeight == 0 || header->biWidth > 0x4000 || header->biHeight > 0x4000 || header->biHeight < -0x4000)
    return false;
  const WORD bits = header->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  UINT colours = header->biClrUsed;
  // Up to 8 bits, a count of 0 or one too large means the full table: an 8-bit image with
  // biClrUsed 0 has 256 entries, which take 1024 bytes.
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  if (bits > 8 && colours > 256) return false;
  DWORD table = colours * sizeof(RGBQUAD);
  // With BI_BITFIELDS and the plain 40-byte header, three DWORD masks stand between header and
  // pixels and must be skipped. Bitfields with a longer header are refused, as are compressed
  // images.
  if (header->biCompression == BI_BITFIELDS && header->biSize == sizeof(BITMAPINFOHEADER)) table += 3 * sizeof(DWORD);
  else if (header->biCompression != BI_RGB) return false;
  // Rows are padded to whole DWORDs: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 gives 4, so
  // a row takes 16 bytes. The sums are done in 64 bits so that a large header value cannot wrap
  // around and pass the size test.
  const ULONGLONG stride = ((ULONGLONG(header->biWidth) * bits + 31) / 32) * 4;
  const ULONGLONG rows = header->biHeight < 0 ? ULONGLONG(-LONGLONG(header->biHeight)) : ULONGLONG(header->biHeight);
  if (ULONGLONG(header->biSize) + table + stride * rows > size) return false;
  dib->Info = reinterpret_cast<const BITMAPINFO*>(data);
  dib->Bits = data + header->biSize + table;
  // Above 8 bits a colour table is only a hint for palette screens. It was counted to find the
  // pixels, but 0 is reported so that PaletteOf builds nothing from it.
  dib->Colours = bits <= 8 ? colours : 0;
  return true;
}

// The DIB's own colours as a logical palette, NULL for a DIB without a colour table.
HPALETTE PaletteOf(const PackedDib& dib) {
  if (!dib.Colours) return nullptr;
  // LOGPALETTE already holds one entry, hence the minus one: 16 colours need 8 + 15 * 4 = 68
  // bytes. The test for zero colours above keeps this from going below zero.
  const size_t bytes = sizeof(LOGPALETTE) + (dib.Colours - 1) * sizeof(PALETTEENTRY);
  auto* palette = static_cast<LOGPALETTE*>(LocalAlloc(LPTR, bytes));
  if (!palette) return nullptr;
  palette->palVersion = 0x300;
  palette->palNumEntries = WORD(dib.Colours);
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(dib.Info) + dib.Info->bmiHeader.biSize);
  for (UINT i = 0; i < dib.Colours; ++i) {
    // The fields are copied one by one because RGBQUAD stores blue first and PALETTEENTRY red
    // first. The flags stay 0 from the zeroed allocation.
    palette->palPalEntry[i].peRed = table[i].rgbRed;
    palette->palPalEntry[i].peGreen = table[i].rgbGreen;
    palette->palPalEntry[i].peBlue = table[i].rgbBlue;
  }
  HPALETTE handle = CreatePalette(palette);
  LocalFree(palette);
  return handle;
}

// The banner inside a one-pixel sunken frame, in its own colours where the screen has a
// palette.
void DrawBanner(HDC dc, RECT place) {
  PackedDib dib = {};
  if (!FindPackedDib(SupportModule(), IDB_SUPPORT_BANNER, &dib)) return;
  // The rectangle is a copy, so shrinking it by one pixel on each side leaves the caller's alone.
  // The image then fills what is inside the frame.
  DrawEdge(dc, &place, BDR_SUNKENOUTER, BF_RECT);
  InflateRect(&place, -1, -1);
  HPALETTE palette = PaletteOf(dib);
  HPALETTE previous = palette ? SelectPalette(dc, palette, FALSE) : nullptr;
  if (palette) RealizePalette(dc);
  const BITMAPINFOHEADER& h = dib.Info->bmiHeader;
  // The source height must be given as a positive number here even for a top-down image; the
  // header's sign still tells GDI the row order.
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // This mode drops surplus rows and columns when the image is shrunk, where the default mode
  // would combine their bits and spoil the colours.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, place.left, place.top, place.right - place.left, place.bottom - place.top, 0, 0, h.biWidth, height,
                dib.Bits, dib.Info, DIB_RGB_COLORS, SRCCOPY);
  if (palette) {
    // The palette is taken out of the device context before it is deleted, since a GDI object
    // should not be deleted while it is selected.
    SelectPalette(dc, previous, FALSE);
    DeleteObject(palette);
  }
}

// Paints directly onto the picture control outside its own paint cycle, using the same DrawBanner
// as the owner-draw message.
void DrawBannerNow(HWND page) {
  HWND place = GetDlgItem(page, IDC_SUPPORT_PICTURE);
  if (!place) return;
  HDC dc = GetDC(place);
  if (!dc) return;
  RECT r = {};
  GetClientRect(place, &r);
  DrawBanner(dc, r);
  ReleaseDC(place, dc);
}

void DrawMark(HDC dc, RECT place) {
  HBITMAP mark = SupportModule() ? LoadBitmapW(SupportModule(), MAKEINTRESOURCEW(IDB_SUPPORT_MARK)) : nullptr;
  if (!mark) return;
  BITMAP info = {};
  GetObjectW(mark, sizeof info, &info);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, mark);
  // The bitmap is stretched to the control, and pixels of the key colour are left out so the
  // page's background shows through.
  TransparentBlt(dc, place.left, place.top, place.right - place.left, place.bottom - place.top, source, 0, 0,
                 info.bmWidth, info.bmHeight, TRANSPARENT_MAGENTA);
  SelectObject(source, old);
  DeleteDC(source);
  DeleteObject(mark);
}

// Reads the address anew through the same two steps AddSupportPage used, from model name to
// section to address, but with the model of the current devmode. If any step yields nothing, the
// button does nothing.
void OpenSupportSite(HWND page, const SheetContext* ctx) {
  WCHAR capability[MAX_PATH] = {};
  if (!FindDriverCapabilityFile(ctx->Printer, capability, MAX_PATH)) return;
  WCHAR section[kSupportSectionChars] = {};
  GetPrivateProfileStringW(TEXT("Capability"), ctx->Current->priv.ModelName, TEXT(""), section, kSupportSectionChars,
                           capability);
  if (!section[0]) return;
  WCHAR address[kSupportAddressChars + 1] = {};
  GetPrivateProfileStringW(section, TEXT("AskZorURL"), TEXT(""), address, kSupportAddressChars, capability);
  // The address comes from a data file: only a web page is handed to the shell, never a
  // program or a document to run.
  if (!IsWebAddress(address)) return;
  ShellExecuteW(page, nullptr, address, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CheckSpoolResources(HWND dialog, SheetContext* ctx, int radioId) {
  if (!ctx || !ctx->Private) return;
  const DriverPrivate& p = *ctx->Private;
  DWORD diskMB = 0, physMB = 0, pageMB = 0;
  WCHAR drive[MAX_PATH] = {};
  const BOOL haveDisk = GetSpoolDiskFreeMB(&diskMB, drive);
  const BOOL haveMemory = GetFreeMemoryMB(&physMB, &pageMB);
  // The three figures are cleared first, so a value that cannot be read now shows as blank and not
  // as the number from an earlier check.
  SetDlgItemTextW(dialog, IDC_PROCESS_DISK_FREE, TEXT(""));
  SetDlgItemTextW(dialog, IDC_PROCESS_PHYSICAL_FREE, TEXT(""));
  SetDlgItemTextW(dialog, IDC_PROCESS_PAGE_FILE_FREE, TEXT(""));
  if (haveDisk) SetDlgItemInt(dialog, IDC_PROCESS_DISK_FREE, UINT(diskMB), FALSE);
  if (haveMemory) {
    SetDlgItemInt(dialog, IDC_PROCESS_PHYSICAL_FREE, UINT(physMB), FALSE);
    SetDlgItemInt(dialog, IDC_PROCESS_PAGE_FILE_FREE, UINT(pageMB), FALSE);
  }
  WCHAR text[kVerdictChars] = {};
  WCHAR part[kTextChars];
  LONG diskNeed, memoryNeed;
  if (radioId == IDC_PROCESS_GENERAL) {
    diskNeed = p.FreeHddGeneral, memoryNeed = p.FreeMemGeneral;
  } else if (radioId == IDC_PROCESS_DTP) {
    diskNeed = p.FreeHddDtp, memoryNeed = p.FreeMemDtp;
  } else {
    // For an id that is neither document kind there is no need to compare with, so the text for
    // enough resources is shown.
    LoadText(ctx, IDS_SPOOL_ENOUGH, text, kVerdictChars);
    SetDlgItemTextW(dialog, IDC_PROCESS_VERDICT, text);
    return;
  }
  // The free amount is widened to a signed 64-bit value, because comparing a DWORD with a LONG
  // directly would turn a negative need into a huge one. Exactly as much as needed is enough, and
  // an unreadable disk figure gives no complaint.
  if (haveDisk && LONGLONG(diskMB) < diskNeed) {
    LoadText(ctx, IDS_SPOOL_LOW_DISK, part, kTextChars);
    Append(text, kVerdictChars, part);
    Append(text, kVerdictChars, TEXT("\r\n"));
  }
  // Physical memory and page file count together: with 200 MB and 250 MB free, a need of 450 is
  // met and one of 451 is not. The 64-bit sum cannot wrap.
  if (haveMemory && LONGLONG(physMB) + LONGLONG(pageMB) < memoryNeed) {
    LoadText(ctx, IDS_SPOOL_LOW_MEMORY, part, kTextChars);
    Append(text, kVerdictChars, part);
    Append(text, kVerdictChars, TEXT("\r\n"));
  }
  // Each shortage adds a line break even if its text could not be loaded, so a non-empty buffer is
  // a sure sign of one, and the advice is then added.
  if (text[0]) {
    LoadText(ctx, IDS_SPOOL_ADVICE, part, kTextChars);
    Append(text, kVerdictChars, part);
  } else {
    LoadText(ctx, IDS_SPOOL_ENOUGH, text, kVerdictChars);
  }
  SetDlgItemTextW(dialog, IDC_PROCESS_VERDICT, text);
}

// Opened with the SheetContext as the init parameter. It keeps a ProcessState in DWLP_USER from
// WM_INITDIALOG to WM_DESTROY, and the command handling works on that.
INT_PTR CALLBACK ProcessModeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    auto* state = ctx && ctx->Current && ctx->Private
                      ? static_cast<ProcessState*>(LocalAlloc(LPTR, sizeof(ProcessState)))
                      : nullptr;
    if (!state) {
      // Without a usable context or memory for the state, the dialog closes as cancelled.
      // DWLP_USER is still empty then, so the messages that follow are left to the default
      // handling.
      EndDialog(dialog, IDCANCEL);
      return FALSE;
    }
    state->Context = ctx;
    // The copy is taken before the controls are filled and before any command can change the
    // devmode, so Cancel returns to what the user found.
    state->Saved = *ctx->Current;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    SetTitle(dialog, ctx, IDS_PROCESS_TITLE);
    TakeParentFont(dialog);
    SetControlCaptions(dialog, kProcessCaptions, ctx->StringModule);
    RefreshProcessMode(dialog, ctx, false);
    if (!HelpAvailable()) HideHelpButton(dialog);
    return TRUE;
  }
  ProcessState* state = ProcessStateOf(dialog);
  if (!state) return FALSE;
  switch (message) {
    case WM_HELP: {
      const auto* help = reinterpret_cast<const HELPINFO*>(lParam);
      if (help && help->iContextType == HELPINFO_WINDOW)
        WinHelpW(reinterpret_cast<HWND>(help->hItemHandle), SheetHelpFile(), HELP_WM_HELP,
                 reinterpret_cast<ULONG_PTR>(kProcessHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      WinHelpW(reinterpret_cast<HWND>(wParam), SheetHelpFile(), HELP_CONTEXTMENU,
               reinterpret_cast<ULONG_PTR>(kProcessHelpIds));
      return TRUE;
    case WM_COMMAND:
      return ProcessCommand(dialog, state, LOWORD(wParam), HIWORD(wParam));
    case WM_DESTROY:
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      // Freed here and not at OK or Cancel, so the state is released however the window goes away.
      // The window's pointer is cleared first so that later messages do not find it.
      LocalFree(state);
      return FALSE;
  }
  return FALSE;
}

ZRKV_EXPORT INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* ctx = reinterpret_cast<SheetContext*>(lParam);
      if (!ctx || !ctx->Current) return TRUE;
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetTitle(dialog, ctx, IDS_ABOUT_TITLE);
      TakeParentFont(dialog);
      SetControlCaptions(dialog, kAboutCaptions, ctx->StringModule);
      WCHAR text[kTextChars];
      LoadOwnString(IDS_OWN_VERSION, TEXT(""), text, kTextChars);
      SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, text);
      // The model's name fills the format's one "%s"; anything else in it stays as written.
      WCHAR format[kTextChars], model[40] = {};
      LoadText(ctx, IDS_ABOUT_MODEL_FORMAT, format, kTextChars);
      // Copies at most 32 characters of the name and the terminator, which the 40-character buffer
      // holds with room to spare.
      lstrcpynW(model, ctx->Current->priv.ModelName, 33);
      const LPCWSTR args[] = {model};
      FillTextFormat(format, args, 1, text, kTextChars);
      SetDlgItemTextW(dialog, IDC_ABOUT_MODEL, text);
      LoadOwnString(IDS_OWN_NOTICE, TEXT(""), text, kTextChars);
      SetDlgItemTextW(dialog, IDC_ABOUT_NOTICE, text);
      HWND logo = GetDlgItem(dialog, IDC_ABOUT_LOGO);
      // A logo id of -1 marks a model without a logo, so the control is hidden. For other models
      // the capability file chooses between two bitmaps, which the logo control gets as a module
      // and a resource id.
      if (ctx->Info.iLogoBmpID == -1) {
        ShowWindow(logo, SW_HIDE);
      } else {
        const WORD picture = ReadCapabilityNewLogo(ctx->Printer, ctx->Info.ModelName) == 1 ? IDB_ABOUT_NEW_LOGO
                                                                                            : IDB_ABOUT_LOGO;
        SendMessageW(logo, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule), picture);
      }
      return TRUE;
    }
    // Both messages are passed to the logo control as a palette request. Returning FALSE lets the
    // normal handling of the message go on, which the frame needs in order to be painted.
    case WM_NCPAINT:
    case WM_QUERYNEWPALETTE:
      SendDlgItemMessageW(dialog, IDC_ABOUT_LOGO, WM_QUERYNEWPALETTE, 0, 0);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK SupportPageDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    // A property page gets its PROPSHEETPAGEW here, not the context itself. The context is in that
    // structure's lParam, where AddPage put it, and is kept for the messages that follow.
    SetWindowLongPtrW(page, DWLP_USER, sheetPage ? sheetPage->lParam : 0);
    DrawBannerNow(page);
    return TRUE;
  }
  auto* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(page, DWLP_USER));
  if (!ctx) return FALSE;
  switch (message) {
    case WM_ACTIVATE:
      DrawBannerNow(page);
      return FALSE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Drawing requests are told apart by control id, and one for an unknown control is answered
      // FALSE so that it is not taken as drawn.
      if (!item) return FALSE;
      if (item->CtlID == IDC_SUPPORT_PICTURE) DrawBanner(item->hDC, item->rcItem);
      else if (item->CtlID == IDC_SUPPORT_MARK) DrawMark(item->hDC, item->rcItem);
      else return FALSE;
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) != IDC_SUPPORT_OPEN || !ctx->Current) return FALSE;
      OpenSupportSite(page, ctx);
      return TRUE;
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lParam);
      if (!notify) return FALSE;
      switch (notify->code) {
        case PSN_SETACTIVE:
          if (!ctx->MayChange) EnableWindow(GetDlgItem(page, IDC_SUPPORT_PICTURE), FALSE);
          DrawBannerNow(page);
          return TRUE;
        case PSN_HELP:
          WinHelpW(page, SheetHelpFile(), HELP_CONTEXT, SUPPORT_HELP);
          return TRUE;
        case PSN_APPLY:
          // This page has no settings of its own, but it sets the same applied flag that the sheet
          // reports as its result when it is destroyed. PSN_RESET clears the flag again on cancel.
          ctx->Flags |= SHEET_APPLIED;
          // A dialog procedure returns only whether it handled the message; the answer to the
          // notification itself has to go through DWLP_MSGRESULT.
          SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
          return TRUE;
        case PSN_RESET:
          ctx->Flags &= WORD(~SHEET_APPLIED);
          return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}
