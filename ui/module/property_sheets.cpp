// The property-sheet entry points: the document sheet (which also answers the no-UI devmode
// requests) and the device sheet.
#include <windows.h>
#include <commctrl.h>
#include <compstui.h>
#include <prsht.h>
#include <winddiui.h>
#include <winspool.h>

#include <cstring>
#include <memory>
#include <vector>

#include "default_devmode.h"
#include "device_fonts.h"
#include "device_options.h"
#include "devmode_convert.h"
#include "interface_module.h"
#include "locator.h"
#include "merge_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "module_api.h"
#include "resource_modules.h"
#include "section_lock.h"
#include "sheet_services.h"
#include "spooler_info.h"
#include "user_paper_table.h"

#ifndef PRINTER_ATTRIBUTE_SHARED
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#endif

#define IDS_PAPER_TABLE_DAMAGED 10305
#define IDS_DRIVER_CAPTION_TEXT 3801

namespace {

#define GENERAL_STRING_MODULE 11
#define GENERAL_DIALOG_MODULE 12
#define GENERAL_HELP_FILE 51
#define CAPABILITY_VALUE_CHARS 522


// The help file the sheets chose; it lives with the DLL's state, where the pages read it.
WCHAR* const g_helpFile = SheetHelpFileBuffer();

// Returns the version words inside the stored devmode, or null when there is no devmode or its
// layout is not this driver's. The pointer leads into info's own devmode, so it lasts only as long
// as that does.
const SHORT* StoredSignature(const PRINTER_INFO_2W* info) {
  const DEVMODEW* dm = info->pDevMode;
  // The public part must match exactly, because the private part is reached through the
  // DriverDevmode layout. The private part may be longer than DRIVER_EXTRA_SIZE but not shorter,
  // or reading the signature could run past the end.
  if (!dm || dm->dmSize != DRIVER_PUBLIC_SIZE || dm->dmDriverExtra < DRIVER_EXTRA_SIZE) return nullptr;
  return reinterpret_cast<const DriverDevmode*>(dm)->priv.VersionSignature;
}

// Compares four words, eight bytes. A null on either side counts as different, so a devmode that
// StoredSignature refuses for its size is handled like one of another version.
bool SameSignature(const SHORT* a, const SHORT* b) {
  return a && b && std::memcmp(a, b, 4 * sizeof(SHORT)) == 0;
}

// Marks a devmode as built for the loaded model data, so that a later StoredSignature and
// SameSignature check accepts it. The source must hold at least as many bytes as the
// VersionSignature field, since the field's size sets the length of the copy.
void StampSignature(DriverDevmode* dm, const SHORT* signature) {
  std::memcpy(dm->priv.VersionSignature, signature, sizeof dm->priv.VersionSignature);
  std::memset(dm->priv.Reserved864, 0, sizeof dm->priv.Reserved864);
}

// Loads one resource module: the locator's name for the model (or the default pattern) from the
// DLL's directory, the default pattern again when that fails.
HMODULE LoadSheetModule(int entry, LPCWSTR model, LPCWSTR fallback) {
  WCHAR dir[MAX_PATH];
  GetInterfaceDirectory(dir, MAX_PATH);
  WCHAR name[41] = {};
  // A name that is missing or is more than a plain file name is replaced by the pattern before a
  // path is built, so an entry cannot lead out of the DLL's directory.
  if (!GetGeneralEntry(entry, model, name, 41) || !IsPlainFileName(name)) lstrcpynW(name, fallback, 41);
  WCHAR path[MAX_PATH];
  // The comparison leaves room for the terminator: with MAX_PATH at 260, a directory of 250
  // characters and a name of 9 fit, while a name of 10 gives 260 and is refused.
  if (lstrlenW(dir) + lstrlenW(name) >= MAX_PATH) return nullptr;
  lstrcpyW(path, dir);
  lstrcatW(path, name);
  HMODULE module = LoadResourceModule(path);
  // The second attempt is made only when the first name was not already the pattern, since the
  // same path would just be tried again.
  if (!module && lstrcmpiW(name, fallback) != 0) {
    lstrcpyW(path, dir);
    lstrcatW(path, fallback);
    module = LoadResourceModule(path);
  }
  return module;
}

// Fills the two module handles and the help path for the model in Working, so Working must be
// built before this runs. Either handle can still be null afterwards; the document sheet loads its
// name tables only when the string module is there.
void LoadSheetModules(SheetContext* ctx) {
  LPCWSTR model = ctx->Working.priv.ModelName;
  ctx->StringModule = LoadSheetModule(GENERAL_STRING_MODULE, model, TEXT("ZRKVS%s.DLL"));
  ctx->DialogModule = LoadSheetModule(GENERAL_DIALOG_MODULE, model, TEXT("ZRKVR%s.DLL"));
  if (ctx->StringModule) SetStringResourceModule(ctx->StringModule);
  // Without a dialog module of its own, the sheet looks for its page templates in the string
  // module.
  if (!ctx->DialogModule) ctx->DialogModule = ctx->StringModule;
  WCHAR help[MAX_PATH] = {};
  // The model's own help file is taken only if its name is plain, its path fits and the probe
  // finds it. In the other cases control falls through to the help file the printer driver
  // reports.
  if (GetGeneralEntry(GENERAL_HELP_FILE, model, help, MAX_PATH) && IsPlainFileName(help)) {
    WCHAR path[MAX_PATH];
    GetInterfaceDirectory(path, MAX_PATH);
    if (lstrlenW(path) + lstrlenW(help) < MAX_PATH) {
      lstrcatW(path, help);
      if (ProbeLanguageFile(path, MAX_PATH)) {
        lstrcpynW(g_helpFile, path, MAX_PATH);
        return;
      }
    }
  }
  GetDriverHelpFile(ctx->Printer, g_helpFile, MAX_PATH);
}

// The common start of both sheets: a zero-filled context locked for its life.
SheetContext* NewSheetContext(HANDLE printer, LPCWSTR headerName, const PRINTER_INFO_2W* info) {
  // GHND gives movable, zeroed memory, so pointers, flags and lists start out empty. The block
  // stays locked because the context holds pointers into itself and its address is handed to the
  // property pages.
  HGLOBAL block = GlobalAlloc(GHND, sizeof(SheetContext));
  if (!block) return nullptr;
  auto* ctx = static_cast<SheetContext*>(GlobalLock(block));
  if (!ctx) {
    GlobalFree(block);
    return nullptr;
  }
  ctx->Instance = InterfaceInstance();
  ctx->Printer = printer;
  // The caller's printer name wins and the spooler's is used when it is null. A longer name is cut
  // to SHEET_PRINTER_NAME_CHARS less the terminator.
  lstrcpynW(ctx->PrinterName, headerName ? headerName : info->pPrinterName, SHEET_PRINTER_NAME_CHARS);
  LoadContextPrinterName(ctx);
  // The three list pointers lead to head nodes inside the context itself, so a plain copy of a
  // SheetContext would still point at the first one's heads.
  ctx->Watermarks = &ctx->WatermarkHead;
  ctx->Fonts = &ctx->FontHead;
  ctx->Overlays = &ctx->OverlayHead;
  ctx->Valid = 1;
  return ctx;
}

// Current copy, PrinterInfo copy with the finisher bit of this printer's options, measurement
// system, modules and device fonts: what both sheets do after their working devmode is built.
bool CompleteSheetContext(SheetContext* ctx, bool document) {
  LoadSheetModules(ctx);
  if (document) RefreshUserPaperTable();
  // Working keeps the devmode as it was built, while Current and Private both point into
  // CurrentCopy, which is what the pages edit. Replacing *Current as a whole therefore also
  // changes what Private shows.
  ctx->CurrentCopy = ctx->Working;
  ctx->Current = &ctx->CurrentCopy;
  ctx->Private = &ctx->CurrentCopy.priv;
  // The model record is shared data, so it is copied under the interface lock. From here the sheet
  // uses its own copy and can change flags in it without touching the shared record. For an
  // unknown model Info stays zeroed.
  EnterCriticalSection(InterfaceLock());
  if (const PrinterInfo* info = FindPrinterInfo(ctx->Working.priv.ModelName)) ctx->Info = *info;
  LeaveCriticalSection(InterfaceLock());
  // Bit 0 of DeviceOption decides the finisher flag both ways: a value of 5 sets
  // FINISHER_INSTALLED and a value of 4 clears it, whatever the shared record said.
  if (ctx->Working.priv.DeviceOption & 1)
    ctx->Info.wFinisherType |= FINISHER_INSTALLED;
  else
    ctx->Info.wFinisherType &= WORD(~FINISHER_INSTALLED);
  WCHAR measure[8] = {};
  // Windows answers "1" for the U.S. system and "0" for metric. If the call fails the buffer stays
  // empty and the result is 0, metric.
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, 8);
  ctx->MeasurementSystem = measure[0] == TEXT('1') ? 1 : 0;
  // The name tables are shared, so they are loaded under the lock. The device sheet passes
  // document as false and skips them.
  if (document && ctx->StringModule) {
    EnterCriticalSection(InterfaceLock());
    LoadPaperTableNames();
    LoadSourceNames();
    LoadPaperTypeNames();
    LeaveCriticalSection(InterfaceLock());
  }
  if (ctx->Info.Flags & PIF_RESIDENT_FONT) {
    WCHAR dataFile[MAX_PATH] = {};
    GetDriverDataFile(ctx->Printer, dataFile, MAX_PATH);
    int n = lstrlenW(dataFile);
    // Only the last three characters are compared, without regard to case, so a data file ending
    // in "dll" also counts as a module.
    if (n >= 3 && lstrcmpiW(dataFile + n - 3, TEXT("DLL")) == 0)
      ctx->DeviceFonts = LoadDeviceFontTable(ctx->Printer, FindModelRecord(ctx->Working.priv.ModelName));
    // Without a device-font table (a data file that is no module) there is nothing to
    // substitute, and the sheet opens all the same.
    if (ctx->DeviceFonts && LoadFontSubstitutions(ctx) == 1) return false;
  }
  return true;
}

// Describes one page and hands it to the common property sheet host. The context travels in
// lParam, where the dialog procedures and the page callback pick it up. A false result means the
// page was not created or the host refused it.
bool AddPage(SheetContext* ctx, HINSTANCE instance, LPCWSTR templateId, UINT titleId, DLGPROC proc, DWORD flags,
             LPFNPSPCALLBACKW callback, HICON icon, WCHAR* titleBuffer) {
  PROPSHEETPAGEW page = {};
  page.dwSize = sizeof page;
  page.dwFlags = flags;
  page.hInstance = instance;
  page.pszTemplate = templateId;
  page.pfnDlgProc = proc;
  page.lParam = reinterpret_cast<LPARAM>(ctx);
  // With a title id of 0 the page keeps the caption of its dialog template, as the support page
  // does. Otherwise titleBuffer must be given and hold PAGE_TITLE_CHARS; both sheets pass a buffer
  // inside the context.
  if (titleId) {
    LoadResourceString(ctx->StringModule, titleId, titleBuffer, PAGE_TITLE_CHARS);
    page.pszTitle = titleBuffer;
  }
  if (icon) page.hIcon = icon;
  if (callback) {
    page.dwFlags |= PSP_USECALLBACK;
    page.pfnCallback = callback;
  }
  // A context without a host function has nowhere to add pages, and that counts as success.
  if (!ctx->ComPropSheetFunction) return true;
  HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
  if (!handle) return false;
  return ctx->ComPropSheetFunction(ctx->ComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE, reinterpret_cast<LPARAM>(handle), 0) != 0;
}

// Settings are applied when the page is released. DocumentSheetInit gives this callback to its
// first page only, so one release does it for the whole sheet. The result matters for
// PSPCB_CREATE, where 0 would stop the page from being created.
UINT CALLBACK DocumentPageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
  if (message == PSPCB_RELEASE && page) ApplySheetSettings(reinterpret_cast<SheetContext*>(page->lParam), FALSE);
  return 1;
}

UINT CALLBACK DevicePageCallback(HWND, UINT, PROPSHEETPAGEW*) { return 1; }

void InitControls(void) {
  INITCOMMONCONTROLSEX init = {sizeof init, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
}

// The support page: only when the capability file gives the model both a URL and a module,
// and the module is a plain file name in the DLL's directory.
void AddSupportPage(SheetContext* ctx) {
  WCHAR capability[MAX_PATH] = {};
  if (!FindDriverCapabilityFile(ctx->Printer, capability, MAX_PATH)) return;
  WCHAR section[512] = {};
  // The file is read in two steps: the [Capability] section maps the model name to another
  // section's name, and that section holds the address and the module name. A model without a line
  // there gets no support page.
  GetPrivateProfileStringW(TEXT("Capability"), ctx->Working.priv.ModelName, TEXT(""), section, 512, capability);
  if (!section[0]) return;
  WCHAR url[CAPABILITY_VALUE_CHARS] = {};
  WCHAR module[520] = {};
  GetPrivateProfileStringW(section, TEXT("AskZorURL"), TEXT(""), url, CAPABILITY_VALUE_CHARS, capability);
  GetPrivateProfileStringW(section, TEXT("AskZorRES"), TEXT(""), module, 520, capability);
  if (!url[0] || !module[0] || !IsPlainFileName(module)) return;
  WCHAR path[MAX_PATH];
  GetInterfaceDirectory(path, MAX_PATH);
  if (lstrlenW(path) + lstrlenW(module) >= MAX_PATH) return;
  lstrcatW(path, module);
  // The module of an earlier sheet is released before the new one is loaded. The new handle is
  // stored even when it is null, so the freed one is not left behind for the page to draw from.
  if (SupportModule()) FreeLibrary(SupportModule());
  // Loaded as a data file, the module supplies its dialog, icon and bitmaps without its code being
  // run.
  HMODULE support = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  SetSupportModule(support);
  if (!support) return;
  HICON icon = static_cast<HICON>(LoadImageW(support, MAKEINTRESOURCEW(IDI_SUPPORT_PAGE), IMAGE_ICON, 0, 0, 0));
  DWORD flags = PSP_USEHICON | (HelpAvailable() ? PSP_HASHELP : 0);
  // The result is not looked at: this page is an extra, and the sheet opens without it if it
  // cannot be added.
  AddPage(ctx, support, MAKEINTRESOURCEW(IDD_SUPPORT_PAGE), 0, SupportPageDlgProc, flags, nullptr, icon, nullptr);
}

// Rewrites a stored devmode of another size or version with the defaults. Without the right to
// administer the printer the request goes on without the repair; the security descriptor is not
// written back.
void RepairStoredDevmode(DOCUMENTPROPERTYHEADER* header, PrinterInfoPtr& info, const SHORT* signature) {
  const DEVMODEW* stored = info->pDevMode;
  if (!(header->fMode & DM_OUT_BUFFER) || !stored) return;
  DWORD storedBytes = DWORD(stored->dmSize) + stored->dmDriverExtra;
  // Both tests must pass for the stored devmode to be left alone: the total size has to match and
  // the signature has to be the loaded model data's. A stored devmode of the right size but
  // another version is still rewritten.
  if (storedBytes == INTERFACE_DEVMODE_SIZE && SameSignature(StoredSignature(info.get()), signature)) return;
  PRINTER_DEFAULTSW admin = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(header->pszPrinterName ? header->pszPrinterName : info->pPrinterName, &printer, &admin)) return;
  auto fresh = std::make_unique<DriverDevmode>();
  if (BuildPrinterDefaultDevmode(fresh.get(), header->pszPrinterName ? header->pszPrinterName : info->pPrinterName,
                                 header->hPrinter)) {
    StampSignature(fresh.get(), signature);
    // A caller often passes back the very devmode the spooler holds. If its input is byte for byte
    // the outdated one, it is dropped and the request goes on as if no input had been given. An
    // input that differs is kept.
    if ((header->fMode & DM_IN_BUFFER) && header->pdmIn &&
        DWORD(header->pdmIn->dmSize) + header->pdmIn->dmDriverExtra == storedBytes &&
        std::memcmp(header->pdmIn, stored, storedBytes) == 0) {
      header->pdmIn = nullptr;
      header->fMode &= ~DWORD(DM_IN_BUFFER);
    }
    // The fresh devmode is only lent to the record for the SetPrinterW call. On success the record
    // is read again from the spooler; on failure the old pointer is put back, since fresh is freed
    // at the end of this function.
    info->pDevMode = &fresh->dm;
    info->pSecurityDescriptor = nullptr;
    if (SetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info.get()), 0)) {
      info.reset(ReadPrinterInfo2(header->hPrinter));
    } else {
      info->pDevMode = const_cast<DEVMODEW*>(stored);
    }
  }
  ClosePrinter(printer);
}

// Whether any of the model's paper rows names a paper with a size: without the paper table's
// file (missing, empty or damaged) none does, no default devmode can be built, and a sheet
// would offer an empty paper list.
bool OffersAnyPaper(LPCWSTR model) {
  const PrinterInfo* info = model ? FindPrinterInfo(model) : nullptr;
  // A null or unknown model counts as offering paper, so the damaged-table message is kept for a
  // model whose record was found but has no default paper row.
  return !info || GetDefaultPaperRow(info) >= 0;
}

// Loads the string module for itself and frees it again, because both callers come here after
// freeing a context that had no modules yet. If the module or the text is missing, no message
// appears.
void TellPaperTableDamaged(LPCWSTR model) {
  HMODULE strings = LoadSheetModule(GENERAL_STRING_MODULE, model, TEXT("ZRKVS%s.DLL"));
  if (!strings) return;
  WCHAR text[512] = {}, caption[128] = {};
  if (LoadResourceString(strings, IDS_PAPER_TABLE_DAMAGED, text, ARRAYSIZE(text)) > 0) {
    LoadResourceString(strings, IDS_DRIVER_CAPTION_TEXT, caption, ARRAYSIZE(caption));
    MessageBoxW(nullptr, text, caption, MB_ICONERROR | MB_OK);
  }
  FreeResourceModule(strings);
}

// Whether the settings can go back into the caller's buffer: a caller whose devmode or buffer
// cannot take them hears so before the sheet shows, as the requests without UI answer it,
// rather than after an OK that has nothing to hand over.
bool CallerCanTakeDevmode(const SheetContext* ctx) {
  if (!(ctx->CallerMode & (DM_UPDATE | DM_COPY)) || !ctx->CallerOut) return true;
  auto trial = std::make_unique<DriverDevmode>();
  // The copy is tried on a scratch devmode, so the room is capped at that devmode's size even when
  // the caller's buffer is larger. A smaller buffer keeps its real size, and the trial then fails
  // where the real copy would.
  DWORD room = ctx->CallerOutBytes < sizeof(DriverDevmode) ? ctx->CallerOutBytes : DWORD(sizeof(DriverDevmode));
  return CopyDevmodeToCallerBounded(&ctx->Working.dm, ctx->CallerIn, &trial->dm, room) != FALSE;
}

// Builds the context in layers: defaults first, then the stored devmode, then the caller's input,
// with the device options loaded on the way. Only when the pages are added does psui->UserData
// take the context; each failure before that frees it and returns -1.
LONG DocumentSheetInit(PPROPSHEETUI_INFO psui, DOCUMENTPROPERTYHEADER* header, const PRINTER_INFO_2W* info,
                       const SHORT* signature) {
  // A printer with no stored devmode is not stale; there is just nothing to merge. This is checked
  // after RepairStoredDevmode has had its chance, so it is true when the repair could not be made.
  bool stale = info->pDevMode && !SameSignature(StoredSignature(info), signature);
  SheetContext* ctx = NewSheetContext(header->hPrinter, header->pszPrinterName, info);
  if (!ctx) return -1;
  ctx->CallerIn = header->pdmIn;
  ctx->CallerOut = header->pdmOut;
  ctx->CallerOutBytes = header->cbOut;
  ctx->CallerMode = WORD(header->fMode);
  ctx->ComPropSheet = psui->hComPropSheet;
  ctx->ComPropSheetFunction = psui->pfnComPropSheet;
  if (!OffersAnyPaper(info->pDriverName)) {
    FreeSheetContext(ctx);
    TellPaperTableDamaged(info->pDriverName);
    // The error is set after the message box, whose own calls could otherwise replace it.
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  if (!BuildPrinterDefaultDevmode(&ctx->Default, ctx->PrinterName, header->hPrinter)) {
    FreeSheetContext(ctx);
    return -1;
  }
  StampSignature(&ctx->Default, signature);
  ctx->Working = ctx->Default;
  bool newer = InterfaceMajorVersion() >= 6;
  // With a stale stored devmode neither it nor the caller's input is merged: the sheet starts from
  // the defaults and the printer's device options.
  if (stale) {
    if (newer) DetectDeviceOptions(header->hPrinter, ctx->PrinterName);
    LoadDeviceOptions(header->hPrinter, &ctx->Working);
  } else {
    if (info->pDevMode) MergeDevmode(&ctx->Working, info->pDevMode);
    if (newer) DetectDeviceOptions(header->hPrinter, ctx->PrinterName);
    if ((header->fMode & DM_IN_BUFFER) && header->pdmIn) {
      // The caller's devmode is laid over a copy of the defaults, so parts it does not supply have
      // usable values. The device options are loaded into that copy before it is merged, so the
      // printer's own options take the place of those the caller sent.
      auto caller = std::make_unique<DriverDevmode>(ctx->Default);
      CopyDevmodeIn(caller.get(), header->pdmIn);
      LoadDeviceOptions(header->hPrinter, caller.get());
      MergeDevmode(&ctx->Working, &caller->dm);
    } else {
      LoadDeviceOptions(header->hPrinter, &ctx->Working);
    }
  }
  ctx->MayChange = (header->fMode & DM_NOPERMISSION) ? 0 : 1;
  if (!CallerCanTakeDevmode(ctx)) {
    FreeSheetContext(ctx);
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!CompleteSheetContext(ctx, true)) {
    FreeSheetContext(ctx);
    return -1;
  }
  // The flags are put back after the two lists are loaded, so a change made to them during loading
  // does not reach the pages.
  DWORD savedFlags = ctx->Info.Flags;
  if (LoadWatermarkList(ctx) == 1 || LoadOverlayList(ctx) == 1) {
    FreeSheetContext(ctx);
    return -1;
  }
  ctx->Info.Flags = savedFlags;

  RegisterPreviewClasses(ctx->Instance, ctx->DialogModule);
  InitControls();
  struct Page {
    UINT templateId, titleId;
    DLGPROC proc;
  };
  const Page pages[] = {{IDD_SETUP_SHEET_PAGE, IDS_SETUP_PAGE_TITLE, SetupDlgProc},
                        {IDD_JOB_OPTION_PAGE, IDS_JOB_OPTION_PAGE_TITLE, JobOptionDlgProc},
                        {IDD_IMAGE_PAGE, IDS_IMAGE_PAGE_TITLE, ImageDlgProc}};
  // The loop index also picks the title buffer, so each page has its own text and PageTitles needs
  // at least three entries.
  for (int i = 0; i < 3; ++i) {
    UINT id = FindSheetPageTemplate(ctx->DialogModule, pages[i].templateId, 0);
    DWORD flags = PSP_USETITLE | (HelpAvailable() ? PSP_HASHELP : 0);
    if (!AddPage(ctx, ctx->DialogModule, MAKEINTRESOURCEW(id), pages[i].titleId, pages[i].proc, flags,
                 i == 0 ? DocumentPageCallback : nullptr, nullptr, ctx->PageTitles[i])) {
      FreeSheetContext(ctx);
      return -1;
    }
  }
  AddSupportPage(ctx);
  psui->UserData = reinterpret_cast<ULONG_PTR>(ctx);
  psui->Result = 0;
  return 1;
}

// The shared-printer watches of NT 4, where sharing a printer reaches the driver only through
// its device sheet: each waits a moment for the printer to change and then installs the loader
// service when the printer is shared. They are kept so that the DLL's detach stops them.
SectionLock& WatchLock() {
  static SectionLock lock;
  return lock;
}
std::vector<HANDLE> g_watchThreads;
HANDLE g_watchStop = nullptr;

// This record lives on the starter's stack. The thread may read it only until it signals taken.
struct WatchStart {
  const SheetContext* ctx;
  HANDLE taken;  // set once the thread has its copy of the name
  HANDLE stop;
};

DWORD WINAPI SharedPrinterWatchThread(LPVOID parameter) {
  auto* start = static_cast<WatchStart*>(parameter);
  WCHAR name[SHEET_PRINTER_NAME_CHARS];
  lstrcpynW(name, start->ctx->PrinterName, SHEET_PRINTER_NAME_CHARS);
  HANDLE stop = start->stop;
  SetEvent(start->taken);  // the context and the start record are the caller's again
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name, &printer, nullptr)) return 0;
  bool stopping = false;
  // If the notification cannot be set up, the wait is skipped and the sharing state is checked at
  // once.
  HANDLE change = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_PRINTER, 0, nullptr);
  if (change && change != INVALID_HANDLE_VALUE) {
    HANDLE waits[2] = {change, stop};
    // Waits up to one second for a change or the stop event. Only the stop event, second in the
    // array, gives WAIT_OBJECT_0 + 1; a change, a timeout or a failed wait all go on to the check
    // below. If both are signalled, the lower index wins and the change counts.
    stopping = WaitForMultipleObjects(2, waits, FALSE, 1000) == WAIT_OBJECT_0 + 1;
    DWORD what = 0;
    FindNextPrinterChangeNotification(change, &what, nullptr, nullptr);
    FindClosePrinterChangeNotification(change);
  }
  if (!stopping) {
    PrinterInfoPtr info(ReadPrinterInfo2(printer));
    if (info && (info->Attributes & PRINTER_ATTRIBUTE_SHARED)) InstallDcsLoaderService(info.get(), 1);
  }
  ClosePrinter(printer);
  return 0;
}

// Starts one watch and returns once the thread has copied the printer name, which lets the device
// sheet free its context right afterwards. The lock covers the thread list and the stop event; the
// thread itself does not take it, so waiting here under the lock does not block it.
void StartSharedPrinterWatch(const SheetContext* ctx) {
  SectionGuard guard(WatchLock());
  // Watches that ended are forgotten.
  for (auto it = g_watchThreads.begin(); it != g_watchThreads.end();) {
    if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
      CloseHandle(*it);
      it = g_watchThreads.erase(it);
    } else {
      ++it;
    }
  }
  // Both events are manual-reset. For the stop event, which the watches share, that means a single
  // SetEvent reaches every thread waiting on it.
  if (!g_watchStop) g_watchStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_watchStop || !taken) {
    if (taken) CloseHandle(taken);
    return;
  }
  WatchStart start = {ctx, taken, g_watchStop};
  HANDLE thread = CreateThread(nullptr, 0, SharedPrinterWatchThread, &start, 0, nullptr);
  if (thread) {
    // The wait has no time limit because start and taken must outlive the thread's use of them.
    // The thread signals before its first spooler call, so a slow printer does not hold this up.
    WaitForSingleObject(taken, INFINITE);
    g_watchThreads.push_back(thread);
  }
  CloseHandle(taken);
}

// Fills the frame's title and icon for either sheet. The title pointer is passed on, not copied
// here, so the name has to stay valid while the host uses it. The flags leave out the Apply button
// and let the host add its word for properties to the title.
LONG FillHeader(LPARAM lParam, LPCWSTR name, WORD icon) {
  auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
  if (!h) return -1;
  h->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
  h->pTitle = const_cast<LPWSTR>(name);
  h->hInst = InterfaceInstance();
  h->IconID = icon;
  return 1;
}

}  // namespace

void StopSharedPrinterWatches(void) {
  SectionGuard guard(WatchLock());
  // Signalling first lets the watches end side by side, so the waits below do not add up a full
  // second for each thread.
  if (g_watchStop) SetEvent(g_watchStop);
  // A watch ends within its wait; the bound only keeps a watch stuck in a call from holding up
  // the unload for good.
  for (HANDLE thread : g_watchThreads) {
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
  }
  g_watchThreads.clear();
  if (g_watchStop) CloseHandle(g_watchStop);
  g_watchStop = nullptr;
}

// Serves two kinds of call. Without psui, lParam is the request header and the answer comes
// without UI. With psui, the header is in lParamInit, lParam depends on the reason, and the
// context made at INIT comes back through UserData until DESTROY frees it.
ZRKV_EXPORT LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO psui, LPARAM lParam) {
  auto* header = psui ? reinterpret_cast<DOCUMENTPROPERTYHEADER*>(psui->lParamInit)
                      : reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam);
  if (!header) return -1;
  auto* ctx = psui ? reinterpret_cast<SheetContext*>(psui->UserData) : nullptr;
  if (psui && psui->Reason != PROPSHEETUI_REASON_INIT) {
    switch (psui->Reason) {
      case PROPSHEETUI_REASON_GET_INFO_HEADER:
        return FillHeader(lParam, header->pszPrinterName, IDI_DOCUMENT_SHEET);
      case PROPSHEETUI_REASON_DESTROY:
        if (ctx) {
          // The host gets the applied flag as the sheet's result before the context is freed,
          // because both the flag and the host function are read from the context.
          if (ctx->ComPropSheetFunction)
            ctx->ComPropSheetFunction(ctx->ComPropSheet, CPSFUNC_SET_RESULT, 0, ctx->Flags & SHEET_APPLIED);
          FreeSheetContext(ctx);
          psui->UserData = 0;
        }
        return 1;
      case PROPSHEETUI_REASON_SET_RESULT: {
        auto* result = reinterpret_cast<SETRESULT_INFO*>(lParam);
        if (!result) return -1;
        psui->Result = result->Result;
        // An OK whose settings cannot be applied is reported as a cancel, so the caller does not
        // take its buffer as filled.
        if (result->Result == CPSUI_OK && ctx && ApplySheetSettings(ctx, FALSE) < 0) psui->Result = CPSUI_CANCEL;
        return 1;
      }
    }
    return -1;
  }
  // The size request needs nothing of the printer; it comes before every other request.
  if (!psui && header->fMode == 0) return INTERFACE_DEVMODE_SIZE;
  PrinterInfoPtr info(ReadPrinterInfo2(header->hPrinter));
  if (!info) return -1;
  SHORT signature[VERSION_SIGNATURE_WORDS] = {};
  // Fills the signature that the repair, the stale test and the stamping of new devmodes all
  // compare with or copy, so it has to run before them.
  LoadModelData(info->pDriverName, signature, FALSE);
  RepairStoredDevmode(header, info, signature);
  // The repair reads the printer record again after writing it, and that read can fail, so info is
  // tested a second time.
  if (!info) return -1;
  if (!psui) {
    // A caller's cbOut is kept: it is the room its buffer has.
    if (!header->pdmOut) header->cbOut = INTERFACE_DEVMODE_SIZE;
    if (header->fMode == 0) return INTERFACE_DEVMODE_SIZE;
    return DocumentPropertiesNoUI(header, info.get(), signature);
  }
  return DocumentSheetInit(psui, header, info.get(), signature);
}

// Works only through the property sheet host; a call without psui or its header is refused. The
// printer record and model data are read for each reason, since INIT and DESTROY both use the
// record, and DESTROY needs the sharing state as it is then.
ZRKV_EXPORT LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO psui, LPARAM lParam) {
  if (!psui || !psui->lParamInit) return -1;
  auto* header = reinterpret_cast<DEVICEPROPERTYHEADER*>(psui->lParamInit);
  PrinterInfoPtr info(ReadPrinterInfo2(header->hPrinter));
  if (!info) return 0;
  LoadModelData(info->pDriverName, nullptr, FALSE);
  auto* ctx = reinterpret_cast<SheetContext*>(psui->UserData);
  switch (psui->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      ctx = NewSheetContext(header->hPrinter, header->pszPrinterName, info.get());
      if (!ctx) return -1;
      ctx->ComPropSheet = psui->hComPropSheet;
      ctx->ComPropSheetFunction = psui->pfnComPropSheet;
      if (!OffersAnyPaper(info->pDriverName)) {
        FreeSheetContext(ctx);
        TellPaperTableDamaged(info->pDriverName);
        SetLastError(ERROR_INVALID_DATA);
        return -1;
      }
      if (!BuildPrinterDefaultDevmode(&ctx->Working, ctx->PrinterName, header->hPrinter)) {
        FreeSheetContext(ctx);
        return -1;
      }
      // Unlike the document sheet, this one merges no stored or caller devmode: its page starts
      // from the printer's defaults and its saved device options.
      LoadDeviceOptions(header->hPrinter, &ctx->Working);
      ctx->Flags |= SHEET_DEVICE;
      ctx->MayChange = (header->Flags & DPS_NOPERMISSION) ? 0 : 1;
      if (!CompleteSheetContext(ctx, false)) {
        FreeSheetContext(ctx);
        return -1;
      }
      RegisterPreviewClasses(ctx->Instance, ctx->DialogModule);
      InitControls();
      UINT id = FindSheetPageTemplate(ctx->DialogModule, IDD_DEVICE_OPTION_PAGE, 0);
      if (!AddPage(ctx, ctx->DialogModule, MAKEINTRESOURCEW(id), IDS_DEVICE_OPTION_PAGE_TITLE, DeviceOptionDlgProc,
                   PSP_USETITLE, DevicePageCallback, nullptr, ctx->PageTitles[0])) {
        FreeSheetContext(ctx);
        return -1;
      }
      psui->UserData = reinterpret_cast<ULONG_PTR>(ctx);
      psui->Result = 0;
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
      return FillHeader(lParam, header->pszPrinterName, IDI_DEVICE_SHEET);
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* result = reinterpret_cast<SETRESULT_INFO*>(lParam);
      if (!result) return -1;
      psui->Result = result->Result;
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      if (!ctx) return 1;
      // Device options are written only when the sheet was applied, and from Current, the copy the
      // page edited. This has to come before the context is freed.
      if ((ctx->Flags & SHEET_APPLIED) && (ctx->Flags & SHEET_DEVICE)) SaveDeviceOptions(ctx->Printer, ctx->Current);
      if (ctx->ComPropSheetFunction)
        ctx->ComPropSheetFunction(ctx->ComPropSheet, CPSFUNC_SET_RESULT, 0, ctx->Flags & SHEET_APPLIED);
      // Before version 5 a watch thread looks for the sharing change; from version 5 on, the
      // record just read already tells whether the loader service is to be installed.
      if (InterfaceMajorVersion() < 5)
        StartSharedPrinterWatch(ctx);
      else if (info->Attributes & PRINTER_ATTRIBUTE_SHARED)
        InstallDcsLoaderService(info.get(), 1);
      FreeIconCache();
      FreeSheetContext(ctx);
      psui->UserData = 0;
      return 1;
  }
  return -1;
}
