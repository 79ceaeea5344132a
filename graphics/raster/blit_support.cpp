// The translation probe of the blit entries.
#include "plane_ops.h"

BOOL XlateChanges24Bit(SURFOBJ* source, XLATEOBJ* xlate) {
  if (!source || source->iBitmapFormat != BMF_24BPP || !xlate) return FALSE;
  return XLATEOBJ_iXlate(xlate, 0x123456) != 0x123456;
}
