// The flush of the SpoolBuffer, on its own so that it is the one printer write of the buffer.
#include "spool.h"

BOOL SpoolFlush(DriverPdev* pdev) {
  if (!pdev) return FALSE;
  SpoolBuffer& spool = pdev->spool;
  if (spool.cbFilled != 0) {
    if (!spool.pBase || spool.cbFilled > SPOOL_BUFFER_BYTES) {
      pdev->flState |= PDEV_WRITE_FAILED;
      return FALSE;
    }
    // A short write loses the rest of the buffer just as a failed one does.
    DWORD written = 0;
    if (!EngWritePrinter(pdev->hPrinter, spool.pBase, spool.cbFilled, &written) || written != spool.cbFilled) {
      pdev->flState |= PDEV_WRITE_FAILED;
      return FALSE;
    }
    spool.cbFilled = 0;
  }
  return (pdev->flState & PDEV_WRITE_FAILED) ? FALSE : TRUE;
}
