// What the interface DLL does for the spooler outside documents: printer initialisation and
// events, the option import, the driver upgrade and the job queries.
#include <windows.h>
#include <shlobj.h>
#include <winddiui.h>
#include <winspool.h>

#include <cstring>
#include <memory>

#include "default_devmode.h"
#include "device_options.h"
#include "dialog_support.h"
#include "interface_module.h"
#include "locator.h"
#include "merge_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "module_api.h"
#include "resource_modules.h"
#include "sheet_services.h"
#include "spooler_info.h"

#ifndef PRINTER_ATTRIBUTE_SHARED
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#endif

namespace {

#define GENERAL_STRING_MODULE 11
#define IDS_DEFAULT_FONT 3300
#define LOCATOR_VALUE_CHARS 41


// Owns one printer handle for a scope. Callers must test h, which is null when the open failed.
// Access 0 opens the printer without a PRINTER_DEFAULTS, that is, with the spooler's default
// rights.
struct PrinterHandle {
  HANDLE h = nullptr;
  PrinterHandle(LPWSTR name, ACCESS_MASK access) {
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
    if (!OpenPrinterW(name, &h, access ? &defaults : nullptr)) h = nullptr;
  }
  ~PrinterHandle() {
    if (h) ClosePrinter(h);
  }
};

bool HasPrinterData(HANDLE printer, LPCWSTR name) {
  DWORD type = 0, value = 0, needed = 0;
  DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, reinterpret_cast<LPBYTE>(&value), sizeof value,
                             &needed);
  // ERROR_MORE_DATA counts as present too: the value exists but is larger than the 4 bytes
  // offered, and its contents do not matter here.
  return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA;
}

void SetDword(HANDLE printer, LPCWSTR name, DWORD value) {
  SetPrinterDataW(printer, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value);
}

// Texts go in as the graphics DLL reads them: 2 bytes a character, no terminating NUL.
void SetText(HANDLE printer, LPCWSTR name, LPCWSTR text) {
  SetPrinterDataW(printer, const_cast<LPWSTR>(name), REG_SZ, reinterpret_cast<LPBYTE>(const_cast<LPWSTR>(text)),
                  DWORD(lstrlenW(text)) * sizeof(WCHAR));
}

// A module name from the locator: a plain file name, else the default.
void ModuleName(LPCWSTR model, LPCWSTR key, LPCWSTR fallback, LPWSTR out) {
  WCHAR path[DATA_PATH_CHARS] = {};
  // The model's own section is asked first and General second. The result is cut to 40 characters
  // and a NUL.
  bool found = GetDataFilePath(model, key, path, FALSE) || GetDataFilePath(TEXT("General"), key, path, FALSE);
  lstrcpynW(out, found && IsPlainFileName(path) ? path : fallback, LOCATOR_VALUE_CHARS);
}

// Stores the values under which the renderer's modules and defaults are found. InitializePrinter
// takes the presence of PrinterData as the sign that this has been done, so removing that value
// makes it run again.
void WriteRendererValues(HANDLE printer, const PrinterInfo* info, LPCWSTR model) {
  SetDword(printer, TEXT("PrinterData"), 1);
  SetDword(printer, TEXT("FreeMem"), info->dwDefAvlMemory);
  SetDword(printer, TEXT("DirectRaster"), (info->Flags & PIF_DIRECT_RASTER) ? 2 : 0);
  WCHAR dir[MAX_PATH];
  GetInterfaceDirectory(dir, MAX_PATH);
  WCHAR name[LOCATOR_VALUE_CHARS] = {};
  if (!GetGeneralEntry(GENERAL_STRING_MODULE, model, name, LOCATOR_VALUE_CHARS) || !IsPlainFileName(name))
    lstrcpyW(name, TEXT("ZRKVS%s.DLL"));
  WCHAR path[MAX_PATH];
  if (lstrlenW(dir) + lstrlenW(name) < MAX_PATH) {
    lstrcpyW(path, dir);
    lstrcatW(path, name);
    // When the string module cannot be loaded, DefaultFont is simply not written and the other
    // values still are.
    if (HMODULE strings = LoadResourceModule(path)) {
      WCHAR font[64] = {};
      LoadResourceString(strings, IDS_DEFAULT_FONT, font, 64);
      SetText(printer, TEXT("DefaultFont"), font);
      FreeResourceModule(strings);
    }
  }
  struct Value {
    LPCWSTR name, key, fallback;
    bool superColor;
  };
  const Value values[] = {
      {TEXT("ColorModule2"), TEXT("ColorModuleKernelModeFile"), TEXT("ZRKVCMSK.DLL"), false},
      {TEXT("ColorModule3"), TEXT("ColorModuleUserModeFile"), TEXT("ZRKVCMSU.DLL"), false},
      {TEXT("SuperColor2"), TEXT("SuperColorKernelModeFile"), TEXT("ZRKVCSCK.DLL"), true},
      {TEXT("SuperColor3"), TEXT("SuperColorUserModeFile"), TEXT("ZRKVCSCU.DLL"), true},
      {TEXT("CompressModule2"), TEXT("JBIG_NT4"), TEXT("ZRKVSQMK.DLL"), false},
      {TEXT("CompressModule3"), TEXT("JBIG_W2k"), TEXT("ZRKVSQMU.DLL"), false},
  };
  const bool superColor = ReadCapabilitySuperColor(printer, model) != 0;
  for (const Value& v : values) {
    // The two SuperColor values are written just for a printer whose capability reads non-zero;
    // the other four are written in either case.
    if (v.superColor && !superColor) continue;
    WCHAR module[LOCATOR_VALUE_CHARS];
    ModuleName(model, v.key, v.fallback, module);
    SetText(printer, v.name, module);
  }
}

// The installed options of ZOROPT.DAT, which the installation program may leave for a printer.
void ImportInstalledOptions(HANDLE printer, LPCWSTR printerName) {
  WCHAR file[MAX_PATH];
  UINT n = GetWindowsDirectoryW(file, MAX_PATH);
  // The 12 covers the eleven characters appended below and the NUL.
  if (!n || n + 12 >= MAX_PATH) return;
  lstrcatW(file, TEXT("\\ZOROPT.DAT"));
  // A missing file, section or entry reads as 0, and then nothing is imported and existing options
  // stay.
  UINT installed = GetPrivateProfileIntW(printerName, TEXT("Installed"), 0, file);
  if (!installed) return;
  DWORD device = 0;
  // The installer's bits are renumbered to those of DeviceOption: 0x80 becomes 2, 0x20 becomes 8
  // and 0x40 becomes 1. All three together, 0xE0, give 11.
  if (installed & 0x80) device |= 2;
  if (installed & 0x20) device |= 8;
  if (installed & 0x40) device |= 1;
  DWORD source = 0;
  // The bits count upwards and the first gap ends the count: 0x1 gives 1, 0x3 gives 2, 0x7 gives 3
  // and 0xF gives 4, while 0x5 gives 1 because 0x2 is clear.
  if (installed & 0x1) source = !(installed & 0x2) ? 1 : !(installed & 0x4) ? 2 : (installed & 0x8) ? 4 : 3;
  // The section is named as the readers of the installed options name it: the whole printer
  // name (the spooler allows 220 characters) and the suffix.
  constexpr WCHAR kSuffix[] = TEXT(", Device Option");
  constexpr int kSectionChars = 300;
  WCHAR section[kSectionChars] = {};
  // The suffix has 15 characters, so names of up to 284 fit with the NUL. For a longer name
  // section stays empty and the INI entries are skipped, while the printer data is still written.
  if (lstrlenW(printerName) < kSectionChars - lstrlenW(kSuffix)) {
    lstrcpyW(section, printerName);
    lstrcatW(section, kSuffix);
  }
  WCHAR text[16];
  DWORD rc = SetPrinterDataW(printer, const_cast<LPWSTR>(TEXT("DeviceOption")), REG_DWORD,
                             reinterpret_cast<LPBYTE>(&device), sizeof device);
  wsprintfW(text, TEXT("%d"), INT(device));
  if (section[0]) WritePrivateProfileStringW(section, TEXT("DeviceOption"), text, SharedIniPath());
  // If the handle could not store DeviceOption, SourceOption is left alone in both the printer
  // data and the INI file.
  if (rc != ERROR_SUCCESS) return;
  SetDword(printer, TEXT("SourceOption"), source);
  wsprintfW(text, TEXT("%d"), INT(source));
  if (section[0]) WritePrivateProfileStringW(section, TEXT("SourceOption"), text, SharedIniPath());
}

bool LastWriteTime(LPCWSTR path, FILETIME* time) {
  WIN32_FIND_DATAW found;
  // The time comes from the directory entry, so the file itself is not opened and may be in use by
  // another process.
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  *time = found.ftLastWriteTime;
  return true;
}

// dir + "\" + name + suffix, when it fits.
bool JoinPath(LPWSTR out, LPCWSTR dir, LPCWSTR name, LPCWSTR suffix) {
  const int n = lstrlenW(dir);
  // out may be the same buffer as dir, as InstallPrintProcessor passes it, so the length is taken
  // and checked before anything is written. The 1 counts a separator even when dir already ends in
  // one.
  if (n + 1 + lstrlenW(name) + lstrlenW(suffix) >= MAX_PATH) return false;
  lstrcpyW(out, dir);
  // Testing n first keeps an empty dir from being read at index -1.
  if (n && dir[n - 1] != TEXT('\\')) lstrcatW(out, TEXT("\\"));
  lstrcatW(out, name);
  lstrcatW(out, suffix);
  return true;
}

bool IsPrintProcessorInstalled(LPCWSTR name) {
  DWORD needed = 0, count = 0;
  // This call, without a buffer, asks for the size needed. The names in the second call's list
  // point into the buffer, so they are compared while it is still alive.
  EnumPrintProcessorsW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
  if (!needed) return false;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]);
  if (!buffer || !EnumPrintProcessorsW(nullptr, nullptr, 1, buffer.get(), needed, &needed, &count)) return false;
  auto* list = reinterpret_cast<const PRINTPROCESSOR_INFO_1W*>(buffer.get());
  for (DWORD i = 0; i < count; ++i)
    if (list[i].pName && lstrcmpiW(list[i].pName, name) == 0) return true;
  return false;
}

void InitializationSteps(HANDLE printer) {
  PrinterInfoPtr info(AllocPrinterInfo2(printer));
  if (info && (info->Attributes & PRINTER_ATTRIBUTE_SHARED)) InstallDcsLoaderService(info.get(), 1);
  InitializePrinter(printer);
  // Must come after InitializePrinter, which may create default option values; the imported ones
  // then replace them.
  if (info && info->pPrinterName) ImportInstalledOptions(printer, info->pPrinterName);
}

void DeleteCache(LPCWSTR section, LPCWSTR key) {
  WCHAR name[DATA_PATH_CHARS] = {};
  // The locator yields the data file's name, from which the cache path is made. If either step
  // fails, nothing is deleted.
  if (!GetDataFilePath(section, key, name, FALSE)) return;
  WCHAR cache[DATA_PATH_CHARS] = {};
  if (MakeCachePath(cache, name)) DeleteFileW(cache);
}

}  // namespace

int ReadCapabilitySuperColor(HANDLE hPrinter, LPCWSTR modelName) {
  return ReadCapabilityInt(hPrinter, modelName, TEXT("SuperColor"), 0);
}

// Every user writes ZRKV.INI and the model's colour-matching information file. Only these two
// are opened up, and ownership is taken of nothing else.
static void ShareUserWrittenFiles(HANDLE hPrinter, LPCWSTR model) {
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return;
  if (SharedIniPath() && SharedIniPath()[0]) SetSharedFileAccess(SharedIniPath(), &descriptor);
  WCHAR ccm[MAX_PATH] = {};
  GetCcmInfoFilePath(hPrinter, model, ccm, MAX_PATH);
  const int n = lstrlenW(ccm);
  // An empty path or one with another extension is left alone. The length test also keeps the
  // pointer four characters back inside the buffer.
  if (n >= 4 && lstrcmpiW(ccm + n - 4, TEXT(".CCM")) == 0) SetSharedFileAccess(ccm, &descriptor);
}

// Copies the print processor into the spooler's directory, registers it if it is new and then
// selects it for this printer. A failure along the way returns silently with the printer's setting
// unchanged, except that a failed update of an already installed file does not stop the selection.
void InstallPrintProcessor(HANDLE hPrinter) {
  PrinterInfoPtr info(AllocPrinterInfo2(hPrinter));
  // A non-empty server name means the printer lives on another machine, while the directory, copy
  // and registration calls below act on this one.
  if (!info || !info->pDriverName || (info->pServerName && info->pServerName[0])) return;
  WCHAR name[LOCATOR_VALUE_CHARS];
  ModuleName(info->pDriverName, TEXT("PrintProcessor_V2"), TEXT("ZRKVPP2"), name);
  WCHAR directory[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrintProcessorDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory,
                                   &needed))
    return;
  WCHAR source[MAX_PATH], installed[MAX_PATH], staged[MAX_PATH], file[LOCATOR_VALUE_CHARS + 4];
  GetInterfaceDirectory(source, MAX_PATH);
  if (!JoinPath(source, source, name, TEXT(".dll")) || !JoinPath(installed, directory, name, TEXT(".dll")) ||
      !JoinPath(staged, directory, name, TEXT(".tmp")))
    return;
  lstrcpyW(file, name);
  lstrcatW(file, TEXT(".dll"));
  if (IsPrintProcessorInstalled(name)) {
    // The spooler holds the installed file open: a newer one takes its place at the next start.
    FILETIME newer, old;
    // The staged copy lies in the same directory as the installed file, because a rename delayed
    // to the next start cannot move a file to another volume. A source of equal or older date
    // changes nothing.
    if (LastWriteTime(source, &newer) && LastWriteTime(installed, &old) && CompareFileTime(&newer, &old) > 0 &&
        CopyFileW(source, staged, FALSE))
      MoveFileExW(staged, installed, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
  } else {
    // The file has to be in place before the spooler is told to register it.
    if (!CopyFileW(source, installed, FALSE) || !AddPrintProcessorW(nullptr, nullptr, file, name)) return;
  }
  // This points at the local array, which stays valid through the SetPrinterW call. The null
  // security descriptor below leaves the printer's permissions as they are.
  info->pPrintProcessor = name;
  info->pSecurityDescriptor = nullptr;
  SetPrinterW(hPrinter, 2, reinterpret_cast<LPBYTE>(info.get()), 0);
}

// Returns 1 when it has written the renderer values, 0 when they already exist or the model or
// font data cannot be used, and -1 when the sheet context cannot be allocated. The callers in this
// module ignore the result.
int InitializePrinter(HANDLE hPrinter) {
  WCHAR folder[MAX_PATH] = {};
  // From version 6 on, the shared INI file lies in this folder, so the folder must exist before
  // the profile writes further down.
  if (InterfaceMajorVersion() >= 6) {
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder) == S_OK && lstrlenW(folder) + 5 < MAX_PATH) {
      lstrcatW(folder, TEXT("\\ZRKV"));
      CreateDirectoryW(folder, nullptr);
    }
  } else {
    GetWindowsDirectoryW(folder, MAX_PATH);
    CreateDirectoryW(folder, nullptr);
  }
  PrinterInfoPtr info(AllocPrinterInfo2(hPrinter));
  if (!info || !info->pDriverName) return 0;
  LoadModelData(info->pDriverName, nullptr, TRUE);
  auto model = std::make_unique<PrinterInfo>();
  // The model is copied under the lock because another thread may free the shared list in
  // DrvUpgradePrinter; everything below works from the copy.
  EnterCriticalSection(InterfaceLock());
  const PrinterInfo* shared = FindPrinterInfo(info->pDriverName);
  if (shared) *model = *shared;
  LeaveCriticalSection(InterfaceLock());
  if (!shared) return 0;
  WritePrivateProfileStringW(TEXT("Dummy"), nullptr, nullptr, SharedIniPath());

  if (model->Flags & PIF_RESIDENT_FONT) {
    // GHND gives zeroed, movable memory: members not set below start as zero or null, and the
    // block has to be locked before use.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(SheetContext));
    if (!block) return -1;
    auto* ctx = static_cast<SheetContext*>(GlobalLock(block));
    if (!ctx) {
      GlobalFree(block);
      return -1;
    }
    ctx->Info = *model;
    ctx->Printer = hPrinter;
    // Points into the same block, so the context may not be moved or unlocked while it is in use.
    ctx->Fonts = &ctx->FontHead;
    ctx->DeviceFonts = LoadDeviceFontTable(hPrinter, FindModelRecord(info->pDriverName));
    // A model whose data file carries no device-font table has no table to round-trip; only a
    // table that cannot be read stops the initialisation.
    bool read = true;
    if (ctx->DeviceFonts) {
      read = LoadFontSubstitutions(ctx) == 0;
      if (read) SaveFontSubstitutions(ctx);
    }
    // The font table and the list are released before the block that holds the pointers to them.
    // This also runs after a failed read, which is why the return waits until the end.
    if (ctx->DeviceFonts) FreeDeviceFontTable(ctx->DeviceFonts);
    if (ctx->FontHead.Count) ClearBlockList(&ctx->FontHead);
    GlobalUnlock(block);
    GlobalFree(block);
    if (!read) return 0;
  }
  ShareUserWrittenFiles(hPrinter, info->pDriverName);
  // A printer that already has its values stops here. The font round trip and the file access
  // above are thus repeated on each initialisation, while the renderer values and defaults are
  // not.
  if (HasPrinterData(hPrinter, TEXT("PrinterData"))) return 0;
  WriteRendererValues(hPrinter, model.get(), info->pDriverName);
  // The option values are made now, while the handle may write them: an application's handle
  // may not, and would otherwise try to make them on every request.
  auto defaults = std::make_unique<DriverDevmode>();
  if (BuildPrinterDefaultDevmode(defaults.get(), info->pPrinterName, hPrinter))
    LoadNamedDeviceOptions(hPrinter, info->pPrinterName, defaults.get());
  if (InterfaceMajorVersion() == 4) InstallPrintProcessor(hPrinter);
  return 1;
}

// Handles three spooler events and answers TRUE to the rest. A printer that cannot be opened also
// gives TRUE; FALSE comes only from a cache refresh that cannot load spoolss.dll or find its two
// functions.
ZRKV_EXPORT BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, INT DriverEvent, DWORD, LPARAM) {
  switch (DriverEvent) {
    case PRINTER_EVENT_INITIALIZE: {
      PrinterHandle printer(pPrinterName, PRINTER_ALL_ACCESS);
      if (printer.h) InitializationSteps(printer.h);
      return TRUE;
    }
    case PRINTER_EVENT_CACHE_REFRESH: {
      if (InterfaceMajorVersion() > 5) return TRUE;
      HMODULE spoolss = LoadLibraryW(TEXT("spoolss.dll"));
      if (!spoolss) return FALSE;
      using Revert = HANDLE(WINAPI*)(HANDLE);
      using Impersonate = BOOL(WINAPI*)(HANDLE);
      auto revert = reinterpret_cast<Revert>(reinterpret_cast<void*>(GetProcAddress(spoolss, "RevertToPrinterSelf")));
      auto impersonate =
          reinterpret_cast<Impersonate>(reinterpret_cast<void*>(GetProcAddress(spoolss, "ImpersonatePrinterClient")));
      if (!revert || !impersonate) {
        FreeLibrary(spoolss);
        return FALSE;
      }
      // Drops the client's identity, so that the printer is opened and set up under the spooler's
      // own account.
      HANDLE token = revert(nullptr);
      {
        // The inner scope closes the printer handle before the client's identity is taken up
        // again.
        PrinterHandle printer(pPrinterName, 0);
        if (printer.h) InitializationSteps(printer.h);
      }
      // Without this the thread would return to the spooler no longer acting for its client.
      if (token) impersonate(token);
      FreeLibrary(spoolss);
      return TRUE;
    }
    case PRINTER_EVENT_ATTRIBUTES_CHANGED: {
      PrinterHandle printer(pPrinterName, PRINTER_ALL_ACCESS);
      if (printer.h) {
        PrinterInfoPtr info(AllocPrinterInfo2(printer.h));
        // The service is installed when the printer is shared after the change; an end of sharing
        // does nothing here.
        if (info && (info->Attributes & PRINTER_ATTRIBUTE_SHARED)) InstallDcsLoaderService(info.get(), 1);
      }
      return TRUE;
    }
  }
  return TRUE;
}

// Makes the new driver's data take effect: the loaded model list goes first, then the cache files,
// and InitializePrinter then loads the model data again. In another order it could still find the
// old list or cache.
ZRKV_EXPORT BOOL WINAPI DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo) {
  auto* upgrade = reinterpret_cast<DRIVER_UPGRADE_INFO_1*>(pDriverUpgradeInfo);
  if (dwLevel != 1 || !upgrade) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrinterHandle printer(upgrade->pPrinterName, PRINTER_ALL_ACCESS);
  if (!printer.h) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Other threads look up and copy entries of this list under the same lock.
  EnterCriticalSection(InterfaceLock());
  FreeModelRecordList();
  LeaveCriticalSection(InterfaceLock());
  DeleteCache(TEXT("Common"), TEXT("InitDataFile1"));
  if (PrinterInfoPtr info{AllocPrinterInfo2(printer.h)}; info && info->pDriverName)
    DeleteCache(info->pDriverName, TEXT("DefaultFile"));
  InitializePrinter(printer.h);
  return TRUE;
}

ZRKV_EXPORT BOOL WINAPI DevQueryPrintEx(PDEVQUERYPRINT_INFO) { return TRUE; }

ZRKV_EXPORT BOOL WINAPI DrvQueryJobAttributes(HANDLE hPrinter, PDEVMODEW pDevMode, DWORD dwLevel,
                                              LPBYTE lpAttributeInfo) {
  // Levels 1 to 3 exist; any other level or a null argument is refused before the output is
  // touched.
  if (!hPrinter || !pDevMode || !lpAttributeInfo || dwLevel < 1 || dwLevel > 3) return FALSE;
  PrinterInfoPtr info(AllocPrinterInfo2(hPrinter));
  if (!info || !info->pDriverName) return FALSE;
  LoadModelData(info->pDriverName, nullptr, FALSE);
  auto dm = std::make_unique<DriverDevmode>();
  if (!BuildPrinterDefaultDevmode(dm.get(), info->pPrinterName, hPrinter)) return FALSE;
  MergeDevmode(dm.get(), pDevMode);
  // The structures of levels 1 and 2 are the leading part of ATTRIBUTE_INFO_3, so one pointer type
  // serves all levels. Fields of a higher level must be written only behind the level tests below,
  // or the call would write past a smaller buffer.
  auto* a = reinterpret_cast<ATTRIBUTE_INFO_3*>(lpAttributeInfo);
  a->dwJobNumberOfPagesPerSide = DWORD(dm->priv.NupPages);
  a->dwDrvNumberOfPagesPerSide = DWORD(dm->priv.NupPages);
  a->dwNupBorderFlags = 0;
  a->dwJobPageOrderFlags = 0;
  a->dwDrvPageOrderFlags = 0;
  a->dwJobNumberOfCopies = DWORD(dm->dm.dmCopies);
  // The same maximum that DrvDeviceCapabilities reports for DC_COPIES; the two must agree.
  a->dwDrvNumberOfCopies = 999;
  if (dwLevel >= 2) a->dwColorOptimization = 0;
  if (dwLevel == 3) {
    a->dmPrintQuality = dm->dm.dmPrintQuality;
    a->dmYResolution = dm->dm.dmYResolution;
  }
  return TRUE;
}
