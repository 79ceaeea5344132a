// Rules the dispatcher applies to parallel handles: the asynchronous write's time-out and the
// printer-state word made from a status byte.
#pragma once
#include "device_io.h"

namespace zrkv_devacc {

// The asynchronous time-out from the caller's time-out and the printer's TransfarSpeedAdjust:
// an unknown adjustment or one above 1000 counts as 100, 0 gives 0, otherwise time-out x
// adjustment / 100 and at least 200. The product is taken in 64 bits and held to the u32 range,
// so a long time-out does not wrap into a short one.
DWORD AsyncWriteTimeOut(DWORD timeOut, bool adjustKnown, DWORD adjust);

// The printer's TransfarSpeedAdjust value from its driver data; false when it cannot be read.
bool ReadTransferSpeedAdjust(const char* printer, DWORD* adjust);

struct PrinterState {
  DWORD state = 0x1000000;
  BYTE computed = 0;
  bool refresh = false;  // a fresh status byte is read first; the preset state stays
};

// DEVIO_GET_PRINTER_STATE on a parallel handle: mode is the low byte of the transfer mode.
PrinterState ParallelPrinterState(BYTE mode, DWORD flags, BYTE status);

}  // namespace zrkv_devacc
