// Ownership of the device's working screen sets: each plane's matrix and, in 2-bit sets, its
// level table belong to the set. Base sets are static and never pass through here.
#include <cstring>

#include "pdev.h"

namespace {

BYTE* CopyBlock(const BYTE* from, SIZE_T bytes) {
  BYTE* to = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
  if (to) memcpy(to, from, bytes);
  return to;
}

}  // namespace

void FreeScreenSet(ScreenSet* set) {
  for (ScreenPlane& plane : set->plane) {
    if (plane.pMatrix) GlobalFree(plane.pMatrix);
    if (plane.pLevels) GlobalFree(plane.pLevels);
    plane.pMatrix = nullptr;
    plane.pLevels = nullptr;
  }
}

BOOL CopyScreenSet(ScreenSet* destination, const ScreenSet* source) {
  *destination = *source;
  for (ScreenPlane& to : destination->plane) to.pMatrix = to.pLevels = nullptr;
  for (int p = 0; p < SCREEN_PLANES; ++p) {
    const ScreenPlane& from = source->plane[p];
    ScreenPlane& to = destination->plane[p];
    // A row is never shorter than the matrix is wide, whatever the stride says.
    const SIZE_T row = from.cbStride > from.cx ? from.cbStride : from.cx;
    const SIZE_T bytes = row * from.cy;
    if (from.pMatrix && bytes) {
      to.pMatrix = CopyBlock(from.pMatrix, bytes);
      if (!to.pMatrix) break;
    }
    if (from.pLevels && from.cbLevelRow) {
      to.pLevels = CopyBlock(from.pLevels, SIZE_T(from.cbLevelRow) * 256);
      if (!to.pLevels) break;
    }
    if (p == SCREEN_PLANES - 1) return TRUE;
  }
  FreeScreenSet(destination);
  return FALSE;
}
