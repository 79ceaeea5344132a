// Services of the band code that the PDEV life cycle calls: the band clear.
#include <cstring>

#include "pdev.h"

// Fills a rectangle of a 24-bit bitmap with one colour, after cutting it to the bitmap; right and
// bottom are exclusive. The low byte of color comes first in each pixel: 0xFF8040 is stored as 40
// 80 FF.
void ClearBandRect(SURFOBJ* pso, const RECTL* rect, DWORD color) {
  if (!pso || !rect || !pso->pvScan0 || pso->iBitmapFormat != BMF_24BPP) return;
  const LONG left = rect->left < 0 ? 0 : rect->left;
  const LONG top = rect->top < 0 ? 0 : rect->top;
  const LONG right = rect->right > pso->sizlBitmap.cx ? pso->sizlBitmap.cx : rect->right;
  const LONG bottom = rect->bottom > pso->sizlBitmap.cy ? pso->sizlBitmap.cy : rect->bottom;
  const BYTE pixel[3] = {BYTE(color & 0xFF), BYTE((color >> 8) & 0xFF), BYTE((color >> 16) & 0xFF)};
  for (LONG y = top; y < bottom; ++y) {
    // lDelta is signed and negative for a bottom-up bitmap, so the offset must stay signed.
    BYTE* row = static_cast<BYTE*>(pso->pvScan0) + ptrdiff_t(y) * pso->lDelta;
    for (LONG x = left; x < right; ++x) memcpy(row + size_t(x) * 3, pixel, 3);
  }
}
