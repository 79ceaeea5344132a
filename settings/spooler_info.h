// What the settings library asks the spooler about a printer: its PRINTER_INFO_2, its driver's
// DRIVER_INFO record, and the driver's help and data files.
#pragma once
#include <windows.h>
#include <winspool.h>

// GetPrinterW level 2 into a fixed global block of the size the spooler asks for; NULL when the
// size query does not fail with ERROR_INSUFFICIENT_BUFFER, the allocation fails or the second
// call fails. The caller frees the block with GlobalFree.
PRINTER_INFO_2W* AllocPrinterInfo2(HANDLE hPrinter);

// The same with GetPrinterDriverW (default environment) at the given level.
LPBYTE AllocDriverInfo(HANDLE hPrinter, DWORD level);

// pHelpFile of the driver's DRIVER_INFO_3 copied into out (outChars units), or an empty text when
// the query fails or the name does not fit. Returns out. The interface DLL is called on many
// spooler threads at once, so the text goes to the caller's buffer, not one shared by the process.
LPWSTR GetDriverHelpFile(HANDLE hPrinter, LPWSTR out, DWORD outChars);

// pDataFile of the driver's DRIVER_INFO_2 copied into out (outChars units); empty on failure. The
// record is queried at the size the spooler asks for, so long paths are never lost to a fixed
// buffer; a name that does not fit gives an empty text rather than a cut path.
void GetDriverDataFile(HANDLE hPrinter, LPWSTR out, DWORD outChars);
