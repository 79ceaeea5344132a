// Rectangle intersection and the translation probe of the blit entries.
#include "plane_ops.h"

BOOL IntersectClipRect(RECTL* out, const RECTL* first, const RECTL* second, POINTL* point, POINTL* point2) {
  // Read both before writing: out may be either input.
  const RECTL a = *first, b = *second;
  RECTL r;
  if (a.left > b.left) {
    r.left = a.left;
  } else {
    r.left = b.left;
    const LONG dx = b.left - a.left;
    if (point) point->x += dx;
    if (point2) point2->x += dx;
  }
  if (a.top > b.top) {
    r.top = a.top;
  } else {
    r.top = b.top;
    const LONG dy = b.top - a.top;
    if (point) point->y += dy;
    if (point2) point2->y += dy;
  }
  r.right = a.right < b.right ? a.right : b.right;
  r.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  if (r.left < r.right && r.top < r.bottom) {
    *out = r;
    return TRUE;
  }
  r.left = r.right;
  r.top = r.bottom;
  *out = r;
  return FALSE;
}

BOOL XlateChanges24Bit(SURFOBJ* source, XLATEOBJ* xlate) {
  if (!source || source->iBitmapFormat != BMF_24BPP || !xlate) return FALSE;
  return XLATEOBJ_iXlate(xlate, 0x123456) != 0x123456;
}
