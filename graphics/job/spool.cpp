#include "spool.h"

#include <cstring>

BOOL AllocSpoolBuffer(DriverPdev* pdev) {
  FreeSpoolBuffer(pdev);
  pdev->spool.pBase = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SPOOL_BUFFER_BYTES));
  if (!pdev->spool.pBase) return FALSE;
  pdev->spool.cbCapacity = SPOOL_BUFFER_BYTES;
  return TRUE;
}

void FreeSpoolBuffer(DriverPdev* pdev) {
  if (pdev->spool.pBase) GlobalFree(pdev->spool.pBase);
  pdev->spool = {};
}

BOOL SpoolWrite(DriverPdev* pdev, const void* data, DWORD count, DWORD* pcbAccepted) {
  if (pcbAccepted) *pcbAccepted = 0;
  if (!pdev) return FALSE;
  if (count == 0 && pcbAccepted) return SpoolWriteFailed(pdev) ? FALSE : TRUE;
  if (!data || !pcbAccepted) return FALSE;
  SpoolBuffer& spool = pdev->spool;
  // Without a document there is no buffer to write into; that is a failure, never a write
  // through a null pointer.
  if (!spool.pBase || spool.cbFilled >= SPOOL_BUFFER_BYTES) return FALSE;

  const BYTE* source = static_cast<const BYTE*>(data);
  DWORD left = count;
  for (;;) {
    const DWORD free = SPOOL_BUFFER_BYTES - spool.cbFilled;
    if (left < free) {
      memcpy(spool.pBase + spool.cbFilled, source, left);
      spool.cbFilled += left;
      break;
    }
    // Data that exactly fills the buffer goes out at once and leaves it empty.
    const DWORD before = spool.cbFilled;
    memcpy(spool.pBase + before, source, free);
    spool.cbFilled = SPOOL_BUFFER_BYTES;
    // The round succeeded when the buffer went out (an earlier failure still lets it go out).
    SpoolFlush(pdev);
    if (spool.cbFilled != 0) {
      // The bytes of this round are not taken; the buffer is as it was before the copy.
      spool.cbFilled = before;
      *pcbAccepted = count - left;
      return FALSE;
    }
    source += free;
    left -= free;
    if (left == 0) break;
  }
  *pcbAccepted = count;
  return SpoolWriteFailed(pdev) ? FALSE : TRUE;
}

BOOL SpoolWriteStrings(DriverPdev* pdev, const char* prefix, const char* suffix, const char* value) {
  if (!pdev) return FALSE;
  for (const char* s : {prefix, value, suffix}) {
    if (!s) continue;
    DWORD accepted = 0;
    SpoolWrite(pdev, s, DWORD(strlen(s)), &accepted);
  }
  return SpoolWriteFailed(pdev) ? FALSE : TRUE;
}
