// Page imposition: page shifts, side turns, N-up placement and the rectangle mapping.
//
// The devmode fields come from the application through the merge, so every grid count and order
// word is treated as possibly odd: a grid count below 1 counts as 1 and an order outside the
// tables reads as the plain row-by-row order. Nothing here touches memory beyond the record.
#include "imposition.h"

#include "manual_duplex.h"

namespace {

LONG GridColumns(const DriverPdev* pdev) { return pdev->dm.priv.NupGridA > 0 ? pdev->dm.priv.NupGridA : 1; }
LONG GridRows(const DriverPdev* pdev) { return pdev->dm.priv.NupGridB > 0 ? pdev->dm.priv.NupGridB : 1; }

bool NupOn(const DriverPdev* pdev) { return (pdev->flNup & NUP_ON) != 0; }
bool SideTurned(const DriverPdev* pdev) { return (pdev->flNup & NUP_SIDE_TURNED) != 0; }
bool Booklet(const DriverPdev* pdev) { return pdev->dm.priv.LayoutMode == 1; }
bool DuplexJob(const DriverPdev* pdev) { return pdev->dm.dm.dmDuplex != DMDUP_SIMPLEX; }
bool BothFlipBits(const DriverPdev* pdev) { return (pdev->dm.priv.FlipBits & 3) == 3; }
// A back fed by hand that the side rule turns over: every page of it, one or a grid, turns with
// it, and its grid takes the placement turned with it.
bool TurnedBack(const DriverPdev* pdev) {
  return pdev->ulSideState == SIDE_STATE_BACK && !Booklet(pdev) &&
         ManualDuplexTurnsBack(pdev->dm.dm.dmDefaultSource, pdev->dm.dm.dmDuplex);
}

// Whether the grid runs across the side's long edge: a turned side with a square grid, or an
// upright side with an oblong one. The landscape direction switch decides the turn then.
bool GridAcrossSide(const DriverPdev* pdev) {
  const bool square = pdev->dm.priv.NupGridA == pdev->dm.priv.NupGridB;
  return SideTurned(pdev) == square;
}

// Pages printed from tray 1 before the side changes: the first half of the job, plus the guidance
// page when one is printed. The page total is the DLL's own count; halving rounds down.
LONGLONG TrayOneHalf(const DriverPdev* pdev) {
  const LONGLONG total = pdev->dm.priv.PageTotal;
  const LONGLONG half = total >= 0 ? total / 2 : -((-total + 1) / 2);
  return half + (pdev->dm.priv.GuidanceFlags & 1);
}
bool TrayOneFirstHalf(const DriverPdev* pdev) { return LONGLONG(pdev->cPagesDone) < TrayOneHalf(pdev); }

// A booklet whose sides go through a stacked source twice, backs first: tray 1 always, and every
// source but the front tray when the driver orders the sides itself.
bool BookletFromStack(const DriverPdev* pdev) {
  const short source = pdev->dm.dm.dmDefaultSource;
  if (!Booklet(pdev) || ManualDuplexSheetBySheet(source)) return false;
  return source == DMBIN_UPPER || pdev->dm.priv.DuplexOn;
}

void SetFlipBits(DriverPdev* pdev, WORD bits) {
  pdev->dm.priv.FlipBits = WORD((pdev->dm.priv.FlipBits & ~3u) | (bits & 3u));
}

// The turn of an N-up side: 3 when it is turned by 180 degrees, else 0.
WORD NupTurn(const DriverPdev* pdev) {
  bool turned = GridAcrossSide(pdev) ? pdev->dm.priv.LandscapeRotate == 0 : pdev->dm.priv.PortraitDirect != 0;
  if (pdev->paperJob.Flags & 0x2) turned = !turned;
  return turned ? 3 : 0;
}

// The order bits of the side's orientation, kept at their position in NupOrder.
DWORD SideOrder(const DriverPdev* pdev) {
  return SideTurned(pdev) ? (pdev->dm.priv.NupOrder & 0xF0000u) : (pdev->dm.priv.NupOrder & 0xFu);
}

// Order group 0..3 of an order word (first, second, third or fourth order of either half).
int OrderGroup(DWORD order) {
  switch (order) {
    case 0x1: case 0x10000: return 0;
    case 0x2: case 0x20000: return 1;
    case 0x4: case 0x40000: return 2;
    case 0x8: case 0x80000: return 3;
    default: return -1;
  }
}

LONG SignedHalf(LONG v) { return v / 2; }

// The extent a logical page is turned and flipped within: an N-up cell of the sheet, or the
// printable area (its sides exchanged on a turned page). Rectangles and points share it, so that
// a stroke lands where a fill of the same pixels does.
void MappingExtent(const DriverPdev* pdev, LONG* w, LONG* h) {
  if (NupOn(pdev)) {
    *w = LONG(pdev->cxSheet / DWORD(GridColumns(pdev)));
    *h = LONG(pdev->cySheet / DWORD(GridRows(pdev)));
  } else if (pdev->bTurned) {
    *w = pdev->sizlPrintable.cy;
    *h = pdev->sizlPrintable.cx;
  } else {
    *w = pdev->sizlPrintable.cx;
    *h = pdev->sizlPrintable.cy;
  }
}

bool DoubledLines(const DriverPdev* pdev) { return pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES); }
bool TwoByTwo(const DriverPdev* pdev) { return pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300); }

void MapRect(const DriverPdev* pdev, RECTL* rect, bool clamp) {
  if (!pdev || !rect) return;
  const RECTL in = *rect;
  const bool flip = BothFlipBits(pdev);
  // Only a turn or a flip needs the extent; every clip piece of a blit comes through here.
  LONG w = 0, h = 0;
  if (pdev->bTurned || flip) MappingExtent(pdev, &w, &h);
  if (pdev->bTurned && !flip) {
    *rect = {in.top, h - in.right, in.bottom, h - in.left};
    if (clamp && rect->top < 0) rect->top = 0;
  } else if (pdev->bTurned) {
    *rect = {w - in.bottom, in.left, w - in.top, in.right};
    if (clamp && rect->left < 0) rect->left = 0;
  } else if (flip) {
    *rect = {w - in.right, h - in.bottom, w - in.left, h - in.top};
    if (clamp && rect->left < 0) rect->left = 0;
    if (clamp && rect->top < 0) rect->top = 0;
  }
  rect->left += pdev->ptlPageOffset.x;
  rect->right += pdev->ptlPageOffset.x;
  rect->top += pdev->ptlPageOffset.y;
  rect->bottom += pdev->ptlPageOffset.y;
  if (DoubledLines(pdev)) {
    rect->top *= 2;
    rect->bottom *= 2;
  } else if (TwoByTwo(pdev)) {
    rect->left *= 2;
    rect->right *= 2;
    rect->top *= 2;
    rect->bottom *= 2;
  }
}

}  // namespace

int NupArrangementOfCode(DWORD code) {
  const DWORD portrait = (code & 0xFFFFu) ? code : code >> 16;
  for (int i = 0; i < 8; ++i)
    if (portrait == kNupPlacementCodes[i]) return i;
  return 0;
}

POINTL NupCell(int index, LONG k, LONG columns, LONG rows) {
  if (columns < 1) columns = 1;
  if (rows < 1) rows = 1;
  const NupArrangement& a = kNupArrangements[index >= 0 && index < 8 ? index : 0];
  LONG column = a.columnMajor ? k / rows : k % columns;
  LONG row = a.columnMajor ? k % rows : k / columns;
  if (a.reverseColumns) column = columns - 1 - column;
  if (a.reverseRows) row = rows - 1 - row;
  return {column, row};
}

BOOL SetPageOffsets(DriverPdev* pdev, DWORD page) {
  if (NupOn(pdev)) {
    // Every page of a sheet binds on the edge chosen for its first page.
    if (pdev->iPageOnSheet == 0)
      pdev->iBindEdgeSheet = pdev->iBindEdge;
    else
      pdev->iBindEdge = pdev->iBindEdgeSheet;
  }
  const LONG g = pdev->sGutter;
  const LONG c = LONG(pdev->lCentreShift);
  const bool odd = (page & 1) != 0;
  POINTL shift = {0, 0};
  if (Booklet(pdev)) {
    shift = {c, g};
  } else {
    switch (pdev->iBindEdge) {
      case 1: shift = {g, c}; break;
      case 2: shift = {c, !DuplexJob(pdev) || odd ? g : 0}; break;
      case 3: shift = {0, c}; break;
      case 4: shift = {c, DuplexJob(pdev) && !odd ? g : 0}; break;
      default: break;
    }
  }
  pdev->ptlPageShift = {shift.x + pdev->ptlFitShift.x, shift.y + pdev->ptlFitShift.y};
  return TRUE;
}

void SetPageRotation(DriverPdev* pdev) {
  const DriverPrivate& p = pdev->dm.priv;
  bool turned;
  if (NupOn(pdev))
    turned = GridAcrossSide(pdev) ? p.LandscapeRotate == 0 : p.PortraitDirect == 1;
  else if (pdev->dm.dm.dmOrientation == DMORIENT_PORTRAIT)
    turned = p.PortraitDirect == 1 || pdev->bPaperTurned == 1;
  else
    turned = p.LandscapeRotate == 0;
  if (pdev->paperJob.Flags & 0x2) turned = !turned;
  SetFlipBits(pdev, turned ? 3 : 0);

  if (!p.DuplexOn) return;
  const DWORD guidance = p.GuidanceFlags & 1;
  if (ManualDuplexSheetBySheet(pdev->dm.dm.dmDefaultSource)) {
    // Front tray: sides alternate; the odd page total's last page has no back.
    const LONGLONG n = LONGLONG(pdev->cPagesDone) + guidance;
    if (n & 1) {
      pdev->ulSideState = SIDE_STATE_FRONT;
    } else if ((p.PageTotal & 1) && n == LONGLONG(p.PageTotal) + guidance - 1) {
      pdev->ulSideState = SIDE_STATE_FRONT;
    } else {
      pdev->ulSideState = SIDE_STATE_BACK;
    }
  } else if (LONGLONG(pdev->cPagesDone) >= TrayOneHalf(pdev) || (guidance && pdev->cPagesDone == 0)) {
    // Tray 1 and every other stacked source: the back sides go through first, then the stack
    // comes back for the fronts.
    pdev->ulSideState = SIDE_STATE_FRONT;
  } else {
    pdev->ulSideState = SIDE_STATE_BACK;
  }
  if (TurnedBack(pdev)) pdev->dm.priv.FlipBits ^= 3;
}

void BeginLogicalPage(DriverPdev* pdev) {
  const bool nup = NupOn(pdev);
  const bool first = pdev->cPagesDone == 0 && !(pdev->flState & PDEV_FIRST_PAGE_BEGUN);
  if (first) {
    if (nup && pdev->dm.dm.dmOrientation == DMORIENT_LANDSCAPE) pdev->flNup |= NUP_SIDE_TURNED;
    pdev->flState |= PDEV_FIRST_PAGE_BEGUN;
  }
  // Every job turns its first page as it turns the others (the end of each page prepares the
  // next, but nothing prepared the first), and the placement codes that the first page fixes
  // are taken for sides turned that way, through the duplex unit as by hand, in both rendering
  // modes. A page of its own turns by its own devmode's rule at every start, since a reset
  // between pages brings the new page's orientation and turn boxes; an N-up page takes its turn
  // from SetPageFlipBits and needs the rotation later only for the side state of sides by hand
  // that a reset gave up.
  if (first || !nup || (pdev->dm.priv.DuplexOn && pdev->ulSideState == 0)) SetPageRotation(pdev);
  if (pdev->iPageOnSheet == 0) {
    if (nup) {
      if (pdev->cPagesDone == 0) {
        if (pdev->dm.dm.dmOrientation == DMORIENT_LANDSCAPE)
          pdev->flNup |= NUP_SIDE_TURNED;
        else
          pdev->flNup &= ~DWORD(NUP_SIDE_TURNED);
      }
      SetNupRotationCode(pdev);
    } else {
      pdev->flNup = 0;
    }
  }
  if (nup) pdev->sGutter = GetBindingGutter(pdev);
  SetPageOffsets(pdev, pdev->cPagesDone + 1);
  SetLogicalPageOrigin(pdev);
  if (nup) pdev->iPageOnSheet += 1;
}

void SetNupRotationCode(DriverPdev* pdev) {
  const DriverPrivate& p = pdev->dm.priv;
  DWORD w = 0;
  switch (OrderGroup(SideOrder(pdev))) {
    case 0: case 1: w = 0x1100000; break;
    case 2: case 3: w = 0x110; break;
    default: break;
  }
  if (Booklet(pdev) && (p.BookletFlags & BOOKLET_RIGHT_TO_LEFT))
    w = (!SideTurned(pdev) && (p.BookletFlags & BOOKLET_TWO_UP)) ? 0x11001010 : 0x110101;
  const bool square = p.NupGridA == p.NupGridB;
  int shift;
  if (SideTurned(pdev))
    shift = square ? 8 : 24;
  else
    shift = square ? 0 : 16;
  pdev->uNupRotation = (w >> shift) & 0x11;
}

void SetPageFlipBits(DriverPdev* pdev) {
  DWORD r = pdev->uNupRotation;
  if (TurnedBack(pdev)) r ^= 0x11;
  WORD f = NupTurn(pdev);
  const bool landscape = pdev->dm.dm.dmOrientation == DMORIENT_LANDSCAPE;
  if ((!landscape && (r & 0x01)) || (landscape && (r & 0x10))) f ^= 3;
  if (BookletFromStack(pdev) && TrayOneFirstHalf(pdev)) f ^= 3;
  SetFlipBits(pdev, f);
}

DWORD GetNupOrderCode(DriverPdev* pdev) {
  if (pdev->uNupOrderFront == 0) {
    const DWORD o = SideOrder(pdev);
    int group = OrderGroup(o);
    // An order word that names no order places the pages row by row.
    const DWORD order = group < 0 ? 0x1 : o;
    if (group < 0) group = 0;
    static constexpr DWORD kAcross[4][2] = {
        {0x200000, 0x80000}, {0x100000, 0x40000}, {0x20000, 0x400000}, {0x10000, 0x300000}};
    static constexpr DWORD kBack[4] = {0x30, 0x40, 0x10, 0x20};
    DWORD front, back;
    if (GridAcrossSide(pdev)) {
      front = kAcross[group][0];
      back = kAcross[group][1];
    } else {
      front = order;
      back = kBack[group];
    }
    if (BothFlipBits(pdev)) {
      const DWORD t = front;
      front = back;
      back = t;
    }
    pdev->uNupOrderFront = front;
    pdev->uNupOrderBack = back;
  }
  return TurnedBack(pdev) ? pdev->uNupOrderBack : pdev->uNupOrderFront;
}

void SetLogicalPageOrigin(DriverPdev* pdev) {
  if (!NupOn(pdev)) {
    pdev->ptlPageOffset = pdev->ptlPageShift;
    return;
  }
  const DriverPrivate& p = pdev->dm.priv;
  const bool booklet = Booklet(pdev);
  const bool rightToLeft = (p.BookletFlags & BOOKLET_RIGHT_TO_LEFT) != 0;
  const bool twoUp = (p.BookletFlags & BOOKLET_TWO_UP) != 0;
  LONG k = LONG(pdev->iPageOnSheet);
  if (booklet && rightToLeft) {
    if (twoUp && !SideTurned(pdev))
      k = 3 - k;
    else if (!twoUp && SideTurned(pdev))
      k = 1 - k;
  }
  if (BookletFromStack(pdev) && TrayOneFirstHalf(pdev)) k = twoUp ? 3 - k : 1 - k;

  const LONG columns = GridColumns(pdev);
  const LONG rows = GridRows(pdev);
  const LONG cellW = pdev->sizlNupSheet.cx / columns;
  const LONG cellH = pdev->sizlNupSheet.cy / rows;
  const DWORD code = GetNupOrderCode(pdev);
  SetPageFlipBits(pdev);
  const POINTL cell = NupCell(NupArrangementOfCode(code), k, columns, rows);
  const LONG x = cell.x * cellW;
  const LONG y = cell.y * cellH;
  const LONG sx = pdev->ptlPageShift.x;
  const LONG sy = pdev->ptlPageShift.y;
  if (!booklet) {
    pdev->ptlPageOffset = {x + sx, y + sy};
    return;
  }

  LONG pw = pdev->sizlPage.cx, ph = pdev->sizlPage.cy;
  if (pdev->bTurned) {
    pw = pdev->sizlPage.cy;
    ph = pdev->sizlPage.cx;
  }
  const LONG dy = cellH - ph;
  const LONG dx = cellW - pw;
  const LONG cxPlane = LONG(pdev->cxPlane);
  const LONG cyPlane = LONG(pdev->cyPlane);
  LONG bx, by;
  if (twoUp) {
    const LONG hx = SignedHalf(cxPlane - 2 * (sx + pw));
    const LONG hy = SignedHalf(cyPlane - 2 * ph - sy);
    LONG j = k, i = k;
    if (SideTurned(pdev) && rightToLeft)
      j = (k & 2) ? k - 2 : k + 2;
    else if (SideTurned(pdev))
      i = k + 1;
    by = (j & 2) ? hy + sy - dy : hy;
    bx = (i & 1) ? hx + SignedHalf(3 * sx) - dy : hx + SignedHalf(sx);
  } else {
    bx = sx + SignedHalf(cxPlane - 2 * sx - pw);
    if (2 * pdev->lBookletShift < sy) {
      if (rightToLeft) k = 1 - k;
      const LONG base = SignedHalf(cyPlane - 2 * ph - sy);
      by = (k & 1) ? sy - dy + base : base;
    } else {
      by = pdev->lBookletShift;
    }
  }
  const bool flip = BothFlipBits(pdev);
  if (pdev->bTurned) {
    if (!flip)
      by -= dy;
    else
      bx -= dx;
  } else if (flip) {
    by -= dy;
    bx -= dx;
  }
  pdev->ptlPageOffset = {x + bx, y + by};
}

void GetNupPagePosition(const DriverPdev* pdev, DWORD k, POINTL* position) {
  if (!pdev || !position) return;
  LONG columns = GridColumns(pdev), rows = GridRows(pdev);
  if (pdev->bTurned) {
    const LONG t = columns;
    columns = rows;
    rows = t;
  }
  const DWORD word = pdev->dm.dm.dmOrientation == DMORIENT_LANDSCAPE ? pdev->dm.priv.NupOrder >> 16
                                                                      : pdev->dm.priv.NupOrder & 0xFFFFu;
  int index = 0;
  if (word) {
    while (!(word & (1u << index))) ++index;
  }
  if (index >= 8) index = 0;
  // The band composition asks for page 0 when it clears the cell just finished, the sheet's last.
  const LONG pages = pdev->dm.priv.NupPages > 0 ? pdev->dm.priv.NupPages : 1;
  const LONG kk = k == 0 ? pages - 1 : LONG(k - 1);
  const POINTL cell = NupCell(index, kk, columns, rows);
  position->x = cell.x * pdev->sizlPrintable.cx;
  position->y = cell.y * pdev->sizlPrintable.cy;
}

void MapRectToPlanes(const DriverPdev* pdev, RECTL* rect) { MapRect(pdev, rect, true); }
void MapImageRectToPlanes(const DriverPdev* pdev, RECTL* rect) { MapRect(pdev, rect, false); }

void MapDevicePoint(const DriverPdev* pdev, POINTL* point) {
  if (!pdev || !point) return;
  LONG w, h;
  MappingExtent(pdev, &w, &h);
  const POINTL in = *point;
  const bool flip = BothFlipBits(pdev);
  if (pdev->bTurned && !flip)
    *point = {in.y, h - in.x - 1};
  else if (pdev->bTurned)
    *point = {w - in.y - 1, in.x};
  else if (flip)
    *point = {w - in.x - 1, h - in.y - 1};
  point->x += pdev->ptlPageOffset.x;
  point->y += pdev->ptlPageOffset.y;
  if (DoubledLines(pdev)) {
    point->y *= 2;
  } else if (TwoByTwo(pdev)) {
    point->x *= 2;
    point->y *= 2;
  }
}
