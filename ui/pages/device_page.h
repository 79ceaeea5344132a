// The pages and dialogs that describe the printer rather than one document: the device options
// page of the device sheet (template 400), the reading of the installed options through the
// network and USB extensions, the process-mode dialog (template 1700), the about box (template
// 1800) and the support page of the support module (its template 800).
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "module_api.h"
#include "sheet_services.h"  // DeviceOptionDlgProc, SupportPageDlgProc, DetectDeviceOptions

// Template 400.
#define IDC_DEVICE_DEFAULTS 20
#define IDC_DEVICE_ALL_DEFAULTS 21
#define IDC_DEVICE_LOGO 60
#define IDC_DEVICE_SECURE_SETTINGS 225
#define IDC_DEVICE_TRAY_GROUP 410
#define IDC_DEVICE_TRAY_LABEL 411
#define IDC_DEVICE_TRAY_COUNT 412
#define IDC_DEVICE_TRAY_SPIN 413
#define IDC_DEVICE_DUPLEX_UNIT 414
#define IDC_DEVICE_DISK 415
#define IDC_DEVICE_SPOOLING 416
#define IDC_DEVICE_FINISHER 417
#define IDC_DEVICE_PICTURE 420
#define IDC_DEVICE_READ_GROUP 430
#define IDC_DEVICE_OPTION_LIST 431
#define IDC_DEVICE_READ 432
#define IDC_DEVICE_PROCESS_MODE 440
#define IDC_DEVICE_FONTS 441
#define IDC_DEVICE_ABOUT 442
#define IDC_DEVICE_USER_PAPERS 650
#define IDC_DEVICE_JOB_TYPE_LABEL 2556
#define IDC_DEVICE_JOB_TYPE 2557
#define IDC_DEVICE_OPTIONAL_TRAY 2749
#define IDC_DEVICE_EXTRA_SOURCE 2750
#define IDC_DEVICE_OPTIONS_GROUP 2801

// Template 1700.
#define IDD_PROCESS_MODE 1700
#define IDC_PROCESS_DISK_FREE 1712
#define IDC_PROCESS_PHYSICAL_FREE 1715
#define IDC_PROCESS_PAGE_FILE_FREE 1718
#define IDC_PROCESS_GENERAL 1721
#define IDC_PROCESS_DTP 1722
#define IDC_PROCESS_WARN 1723
#define IDC_PROCESS_VERDICT 1731

// Template 1800.
#define IDD_ABOUT_BOX 1800
#define IDC_ABOUT_LOGO 1810
#define IDC_ABOUT_MODEL 1811
#define IDC_ABOUT_VERSION 1812
#define IDC_ABOUT_NOTICE 1813
#define IDB_ABOUT_LOGO 1
#define IDB_ABOUT_NEW_LOGO 4

// The support module's template 800.
#define IDC_SUPPORT_PICTURE 1001
#define IDC_SUPPORT_OPEN 1002
#define IDC_SUPPORT_MARK 1101
#define IDB_SUPPORT_BANNER 1100
#define IDB_SUPPORT_MARK 1003

// Strings: the verdicts of the process-mode dialog and ZRKV_UI's own version and notice.
#define IDS_SPOOL_ENOUGH 10200
#define IDS_SPOOL_LOW_DISK 10201
#define IDS_SPOOL_LOW_MEMORY 10202
#define IDS_SPOOL_ADVICE 10204
#define IDS_OWN_VERSION 2100
#define IDS_OWN_NOTICE 2108

// The process-mode dialog and the about box take the SheetContext as their parameter.
INT_PTR CALLBACK ProcessModeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
ZRKV_EXPORT INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Fills the free-space fields and the verdict for the document kind of radio radioId.
void CheckSpoolResources(HWND dialog, SheetContext* ctx, int radioId);

// ---------------------------------------------------------------------------------------------
// Installed options

// "<system directory>\<name>" loaded; NULL when it cannot be (name is a plain file name).
HMODULE LoadSystemModule(LPCWSTR name);
// The trays the "Installed" bits of a report describe: 1 plus the consecutive tray bits.
int TrayCountFromInstalled(DWORD installed);
// The tray counts a model kind offers. Kinds the table does not know keep the range chosen last
// in the process (1..5 before any).
void TrayCountRange(WORD modelId, LONG* minimum, LONG* maximum);
// The printer picture of the dialog module for t trays.
WORD PrinterPictureId(const PrinterInfo* info, int trays);
// True when the model kind shows no finisher box.
BOOL ModelHidesFinisher(WORD modelId);

// One row of a report's section as the page's list shows it: the key (empty on the rows that
// continue a value) and one comma-separated part of the value.
typedef void (*OptionRowProc)(LPCWSTR key, LPCWSTR part, LPARAM param);
// Calls row for every line of the printer's section of the report in file order, leaving out
// "Installed" and the extension's own key, and stopping at a key without a value.
void ReadOptionReportRows(LPCWSTR reportPath, LPCWSTR printer, OptionRowProc row, LPARAM param);
// "Installed" of the printer's section, 0 when missing. Bits above the eight defined are
// dropped.
DWORD ReadInstalledOptions(LPCWSTR reportPath, LPCWSTR printer);

// TRUE for an address the shell may open: one that begins with "http://" or "https://".
BOOL IsWebAddress(LPCWSTR address);
