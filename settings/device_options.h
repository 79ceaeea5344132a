// The printer's installed options and its spool-resource warning settings: stored per printer
// (printer data, and on systems of major version 6 and later a section of ZRKV.INI), copied into
// a devmode when a sheet opens.
#pragma once
#include <windows.h>

#include "devmode.h"

// DeviceOption bits a printer can report: finisher, hard disk, duplex unit, job spooling.
#define DEVICE_OPTION_MASK 0x2B
// SourceOption bits: the optional tray count (0..4) and the extra source 258.
#define SOURCE_OPTION_MASK 0x107

// Writes the four printer-data values from the devmode, and the ", Device Option" section of
// ZRKV.INI on newer systems. Write failures are ignored.
void SaveDeviceOptions(HANDLE hPrinter, const DriverDevmode* devmode);

// Reads the printer's option values into the devmode; a value that is missing is created from
// the devmode's current values instead.
void LoadDeviceOptions(HANDLE hPrinter, DriverDevmode* devmode);
// The same for a caller that has read the printer's name already (PRINTER_INFO_2's).
void LoadNamedDeviceOptions(HANDLE hPrinter, LPCWSTR printerName, DriverDevmode* devmode);
