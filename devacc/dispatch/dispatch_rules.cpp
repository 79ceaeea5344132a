// The parallel time-out and printer-state rules.
#include "dispatch_rules.h"

#include "dispatch_settings.h"

namespace zrkv_devacc {

// Plain bit tests and arithmetic turn a time-out, or a mode, flags and status byte, into a result;
// only the speed adjustment touches the registry, through ReadPrinterValue. Its true or false
// answer fits adjustKnown, so a failed read makes the time-out count as 100 percent.
DWORD AsyncWriteTimeOut(DWORD timeOut, bool adjustKnown, DWORD adjust) {
  if (!adjustKnown || adjust > 1000) adjust = 100;
  if (adjust == 0) return 0;
  uint64_t scaled = uint64_t{timeOut} * adjust / 100;
  if (scaled > 0xFFFFFFFFull) scaled = 0xFFFFFFFFull;
  return scaled < 200 ? 200 : static_cast<DWORD>(scaled);
}

bool ReadTransferSpeedAdjust(const char* printer, DWORD* adjust) {
  DWORD value = 0, size = 0;
  if (ReadPrinterValue(printer, "TransfarSpeedAdjust", &value, sizeof value, &size, true) != 0 || size != sizeof value)
    return false;
  *adjust = value;
  return true;
}

PrinterState ParallelPrinterState(BYTE mode, DWORD flags, BYTE status) {
  PrinterState s;
  const bool statusMode = mode == 5 || mode == 6;
  // Status 0x40 must be set here but clear in the second refresh case. Mode 5 with flags 3 and
  // status 0x40 therefore goes on to the 0x90 test.
  const bool firstRefresh = statusMode && (flags & 1) && !(flags & 2) && (status & 0x40);
  if (firstRefresh || (flags & 4 && !(status & 0x40))) {
    s.refresh = true;
    return s;
  }
  s.computed = 1;
  if ((statusMode && !(flags & 1)) || (flags & 2)) {
    s.state = (status & 0x90) ? 0x1000000 : 0x1000100;
    return s;
  }
  static constexpr DWORD kByBusyAndPaper[4] = {0x3010100, 0x1000000, 0x3000200, 0x3000100};
  // Bits 4 and 5 form the index: status 0x20 gives 2, hence 0x3000200.
  s.state = kByBusyAndPaper[(status >> 4) & 3];
  return s;
}

}  // namespace zrkv_devacc
