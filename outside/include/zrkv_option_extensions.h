// The entry points of the two extension modules that read a printer's installed options: the
// network extension ZRNETEXT.DLL and the USB extension ZUREZEZI.DLL. Both take the printer's
// name in the ANSI code page and leave what they read in an INI file (the option report): a
// section named after the printer whose key "Installed" holds the option bits and whose other
// keys are descriptive lines, each value a comma-separated list.
#pragma once
#include <windows.h>

// Option bits of "Installed".
#define OPTION_REPORT_TRAY_1 0x01
#define OPTION_REPORT_TRAY_2 0x02
#define OPTION_REPORT_TRAY_3 0x04
#define OPTION_REPORT_TRAY_4 0x08
#define OPTION_REPORT_EXTRA_SOURCE 0x10
#define OPTION_REPORT_DUPLEX 0x20
#define OPTION_REPORT_FINISHER 0x40
#define OPTION_REPORT_DISK 0x80

// The flags of a read that must not ask the user anything.
#define OPTION_READ_SILENT 0xA00000u
// The size of the path buffer GetDataFileName fills.
#define OPTION_REPORT_PATH_CHARS 260

// Network extension.
typedef int(WINAPI* PFN_IsValidPort)(LPCSTR printer);
typedef int(WINAPI* PFN_GetNetextCapability)(LPCSTR printer);
typedef int(WINAPI* PFN_ReadPrinterOptionFlag32)(LPCSTR printer, int reserved1, int reserved2, int reserved3,
                                                 DWORD flags);
typedef int(WINAPI* PFN_ReadPrinterOption32)(LPCSTR printer, HWND owner, int reserved1, int reserved2);
typedef void(WINAPI* PFN_GetDataFileName)(LPCSTR printer, LPSTR path, int pathChars);
// USB extension: the report is "ZUREZEZI.DAT" in the user's application-data folder.
typedef int(WINAPI* PFN_ReadPrinterOptionUSB)(LPCSTR printer);
