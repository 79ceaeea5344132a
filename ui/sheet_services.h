// What the sheets call in the pages, lists and dialog support that grow around them: the page
// procedures, the watermark, font-substitution and overlay lists, the help and icon services
// and the preview classes.
#pragma once
#include <windows.h>

#include <winspool.h>

#include "block_list.h"
#include "interface_module.h"
#include "module_api.h"

// Exported: the paper page's procedure.
ZRKV_EXPORT INT_PTR CALLBACK SetupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Exported: the job options page's procedure.
ZRKV_EXPORT INT_PTR CALLBACK JobOptionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
ZRKV_EXPORT INT_PTR CALLBACK ImageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DeviceOptionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SupportPageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// 0 on success, 1 when the list cannot be built.
int LoadWatermarkList(SheetContext* ctx);
// Frees the watermark list and what it keeps besides its elements.
void FreeWatermarkList(SheetContext* ctx);
int LoadOverlayList(SheetContext* ctx);
int LoadFontSubstitutions(SheetContext* ctx);
int SaveFontSubstitutions(SheetContext* ctx);
// Sets the font dialog's controls afresh from the sheet: the saved-setting list too unless
// keepSettingList. Does nothing on a page without the font lists.
void RefreshFontPage(HWND dialog, SheetContext* ctx, int keepSettingList);

// Reads the installed options from the printer itself where it can answer.
void DetectDeviceOptions(HANDLE hPrinter, LPCWSTR printerName);

// The density-sensor loader service of shared printers: installed for a shared printer
// (mode 1, not read), the driver struck off its list when the driver goes, and the service
// removed with the last listed driver. Remove gives 1 when nothing had to be deleted.
BOOL InstallDcsLoaderService(const PRINTER_INFO_2W* info, int mode);
BOOL RemoveDcsLoaderService(LPCWSTR driverName);
// The same for the driver of a DRIVER_INFO_1..3 as DrvDriverEvent receives it.
BOOL RemoveDcsLoaderServiceOf(DWORD level, const BYTE* driverInfo);
// True when a shared local printer or connection uses a driver the key lists.
BOOL IsDcsDriverInUse(HKEY key);

// Gives the built-in Users read and write access to a file that every user writes, keeping full
// control for Administrators and SYSTEM; descriptor is an initialised descriptor the list is set
// into. When the file refuses, Administrators take ownership of it first. True when applied.
BOOL SetSharedFileAccess(LPCWSTR path, PSECURITY_DESCRIPTOR descriptor);
// Enables the take-ownership privilege of the process, or puts it back as it was before.
BOOL EnableTakeOwnership(BOOL enable);

// Stops the shared-printer watches that device sheets started on NT 4 and waits for them.
void StopSharedPrinterWatches(void);
// Installs the driver's print processor for a local printer (NT 4, where the driver chooses
// one): copied into the processor folder and added, or a newer file put in place at the next
// start; the printer is then set to it.
void InstallPrintProcessor(HANDLE hPrinter);
// Printer initialisation: 1 done, 0 already initialised or failed, -1 out of memory.
int InitializePrinter(HANDLE hPrinter);
// The model's "SuperColor" capability from the driver's capability file; 0 without one.
int ReadCapabilitySuperColor(HANDLE hPrinter, LPCWSTR modelName);

// Decides whether context help is offered; HelpAvailable reports the decision.
void CheckWinHelpViewer(void);
BOOL HelpAvailable(void);
void FreeIconCache(void);
void FreeDocumentJobTable(void);
// The picture controls' classes (ui/controls); TRUE when all are registered.
BOOL RegisterPreviewClasses(HINSTANCE instance, HMODULE dialogModule);

// The colour-matching commands of the model's record file and of its colour-matching
// information file into the devmode (two records, each followed by its check byte). 1 when both
// records were loaded; 0 otherwise, and a record that could not be loaded has length 0.
int LoadColorMatchingCommands(SheetContext* ctx);
int LoadColorMatchingCommandsFromInfo(SheetContext* ctx);
