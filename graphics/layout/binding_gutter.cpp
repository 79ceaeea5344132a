// The binding gutter, in a file of its own: the PDEV set-up asks for it at enable time and the
// page cycles at every N-up page start.
#include "imposition.h"

SHORT GetBindingGutter(DriverPdev* pdev) {
  const DriverPrivate& p = pdev->dm.priv;
  DWORD edge = DWORD(p.BindArea) & BIND_EDGE_MASK;
  if (edge < 1 || edge > 4) {
    edge = 0;
  } else if (pdev->dm.dm.dmDuplex != DMDUP_SIMPLEX && (p.Reserved668 & 1)) {
    // The back of a duplex sheet binds on the opposite edge when the swap bit asks for it.
    static constexpr DWORD kOpposite[5] = {0, 3, 4, 1, 2};
    edge = kOpposite[edge];
  }
  pdev->iBindEdge = edge;
  if (!(p.BindArea & BIND_GUTTER_ON)) return 0;
  // BindWidth is in tenths of a millimetre (0..300 after the merge); a booklet's gutter spans
  // both pages of the spread. A width outside the merge's range must not wrap into a negative
  // or short gutter, so the result is held to 0..32767.
  LONG width = LONG(p.BindWidth) * pdev->sDpi;
  if (p.LayoutMode == 1) width *= 2;
  width /= 254;
  if (width < 0) width = 0;
  if (width > 0x7FFF) width = 0x7FFF;
  return SHORT(width);
}
