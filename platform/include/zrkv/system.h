// The system's identity as tests choose it (not a Windows API): the version the system reports,
// the computer and user names, and the process environment built from them.
#pragma once
#include <windef.h>
#include <zrkv/api.h>

ZRKV_BEGIN_API
// The version GetVersion and GetVersionExW/A report. The default is Windows 10 (10.0.19045,
// VER_PLATFORM_WIN32_NT, no service pack).
void ZrkvSetSystemVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId);
// The service pack of the reported version; csdVersion NULL gives "".
void ZrkvSetServicePack(WORD major, WORD minor, LPCWSTR csdVersion);
// The computer name (default ZRKV_COMPUTER_NAME from the host environment, else "ZRKVHOST") and the
// user name (default ZRKV_USER_NAME, else the host account's name); NULL restores the default.
// Either call rebuilds the process environment, which derives several variables from them.
void ZrkvSetComputerName(LPCWSTR name);
void ZrkvSetUserName(LPCWSTR name);
// Whether the user is allowed to administer printers (default TRUE). A standard user's
// OpenPrinterW that asks for PRINTER_ACCESS_ADMINISTER (PRINTER_ALL_ACCESS, GENERIC_ALL) of a
// printer fails with ERROR_ACCESS_DENIED, as the printer's security descriptor refuses it.
void ZrkvSetPrinterAdministrator(BOOL administrator);
// The free space every disk reports (GetDiskFreeSpaceExW, GetDiskFreeSpaceW) and the available
// physical and page-file memory (GlobalMemoryStatus, GlobalMemoryStatusEx), so that warnings about
// low resources can be tested; on = FALSE gives the host's real figures again.
void ZrkvSetFreeDiskSpace(BOOL on, ULONGLONG freeBytes);
void ZrkvSetFreeMemory(BOOL on, ULONGLONG availPhys, ULONGLONG availPageFile);
// Restores every default above and the initial environment.
void ZrkvResetSystemSettings(void);
ZRKV_END_API
