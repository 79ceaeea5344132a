// The dispatcher's reading of a printer's registry key and its choice of a transport kind.
#pragma once
#include "device_io.h"

namespace zrkv_devacc {

// Reads a value of the printer's key (driverData false) or of its PrinterDriverData subkey under
// HKLM\System\CurrentControlSet\Control\Print\Printers, with read access. 0 when both the open and
// the read succeed (size receives the bytes read), 1 otherwise; a missing printer name fails.
DWORD ReadPrinterValue(const char* printer, const char* valueName, void* buffer, DWORD bufferSize, DWORD* size,
                       bool driverData);

// The eight defaults, then each value the printer's driver data holds as four bytes.
void ReadPortTransferSettings(const char* printer, PortTransferSettings* settings);

// The printer's TransferMode value is 8 or 9: the multifunction transport.
bool PrinterWantsMultifunction(const char* printer);

// How an open gets its transfer settings and multifunction parameters.
enum class SettingsSource { None, Printer, Block };

struct KindChoice {
  DWORD kind = DEVKIND_NONE;        // DEVKIND_NONE: open nothing, report 0
  SettingsSource settings = SettingsSource::None;
  bool functionFromBlock = false;   // function code and language come from the caller's block
};

// The transport kind for a requested kind, the port type and the caller's optional settings block
// (its first u32 is its length). 0, -101 (the kind does not fit the port or the block) or -102
// (an automatic open with a block of an unknown length).
int32_t ChooseTransportKind(DWORD requested, DWORD portType, const char* printer, const void* settingsBlock,
                            KindChoice* choice);

}  // namespace zrkv_devacc
