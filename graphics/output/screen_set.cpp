// Ownership of the device's working screen sets: each plane matrix belongs to its set (the level
// rows of 2-bit sets stay in the DLL's static tables and are shared, never freed).
#include <cstring>

#include "pdev.h"

void FreeScreenSet(ScreenSet* set) {
  for (ScreenPlane& plane : set->plane) {
    if (plane.pMatrix) GlobalFree(plane.pMatrix);
    plane.pMatrix = nullptr;
  }
}

BOOL CopyScreenSet(ScreenSet* destination, const ScreenSet* source) {
  *destination = *source;
  BOOL ok = TRUE;
  for (int p = 0; p < SCREEN_PLANES; ++p) {
    const ScreenPlane& from = source->plane[p];
    ScreenPlane& to = destination->plane[p];
    to.pMatrix = nullptr;
    // A row is never shorter than the matrix is wide, whatever the stride says.
    const SIZE_T row = from.cbStride > from.cx ? from.cbStride : from.cx;
    const SIZE_T bytes = row * from.cy;
    if (!from.pMatrix || bytes == 0) continue;
    to.pMatrix = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
    if (to.pMatrix)
      memcpy(to.pMatrix, from.pMatrix, bytes);
    else
      ok = FALSE;
  }
  return ok;
}
