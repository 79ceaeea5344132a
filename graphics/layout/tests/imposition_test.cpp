// Page imposition: placement codes, gutters, page shifts, side states, N-up origins and the
// rectangle mapping, checked against values worked out by hand from the rules.
#include "imposition.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<DriverPdev> NewPdev() {
  auto pdev = std::make_unique<DriverPdev>();
  pdev->dm.dm.dmOrientation = DMORIENT_PORTRAIT;
  pdev->dm.dm.dmDuplex = DMDUP_SIMPLEX;
  pdev->dm.priv.NupGridA = 1;
  pdev->dm.priv.NupGridB = 1;
  pdev->dm.priv.NupPages = 1;
  pdev->sDpi = 600;
  return pdev;
}

// A portrait 4-up sheet of 100 x 200 cells, order 0x1.
std::unique_ptr<DriverPdev> FourUp() {
  auto pdev = NewPdev();
  pdev->dm.priv.NupGridA = 2;
  pdev->dm.priv.NupGridB = 2;
  pdev->dm.priv.NupPages = 4;
  pdev->dm.priv.NupOrder = 0x10001;
  pdev->flNup = NUP_ON;
  pdev->sizlNupSheet = {200, 400};
  return pdev;
}

TEST(NupPlacement, CodesOnTwoByTwoGrid) {
  struct Case {
    DWORD code;
    LONG k, column, row;
  } cases[] = {
      {0x1, 0, 0, 0},      {0x1, 1, 1, 0},      {0x1, 2, 0, 1},      {0x1, 3, 1, 1},
      {0x2, 1, 0, 1},      {0x2, 2, 1, 0},      {0x4, 0, 1, 0},      {0x8, 1, 1, 1},
      {0x10, 0, 0, 1},     {0x20, 0, 0, 1},     {0x20, 1, 0, 0},     {0x30, 0, 1, 1},
      {0x30, 1, 0, 1},     {0x40, 0, 1, 1},     {0x40, 1, 1, 0},     {0x300000, 0, 1, 1},
      {0x20000, 1, 0, 1},  {0x3, 1, 1, 0},      {0, 2, 0, 1},        {0x10001, 1, 1, 0},
  };
  for (const Case& c : cases) {
    const POINTL cell = NupCell(NupArrangementOfCode(c.code), c.k, 2, 2);
    EXPECT_EQ(cell.x, c.column) << std::hex << c.code << " k " << c.k;
    EXPECT_EQ(cell.y, c.row) << std::hex << c.code << " k " << c.k;
  }
  // A 3 x 2 grid shows which count divides which: row-major steps by columns, column-major by rows.
  EXPECT_EQ(NupCell(0, 4, 3, 2).x, 1);
  EXPECT_EQ(NupCell(0, 4, 3, 2).y, 1);
  EXPECT_EQ(NupCell(1, 4, 3, 2).x, 2);
  EXPECT_EQ(NupCell(1, 4, 3, 2).y, 0);
  // A zero grid count from a bad devmode must not divide by zero.
  EXPECT_EQ(NupCell(1, 3, 0, 0).x, 3);
}

TEST(NupPlacement, LogicalPageOriginsOfFourUpSheet) {
  auto pdev = FourUp();
  pdev->ptlPageShift = {5, 7};
  const POINTL expected[4] = {{5, 7}, {105, 7}, {5, 207}, {105, 207}};
  for (DWORD k = 0; k < 4; ++k) {
    pdev->iPageOnSheet = k;
    SetLogicalPageOrigin(pdev.get());
    EXPECT_EQ(pdev->ptlPageOffset.x, expected[k].x) << k;
    EXPECT_EQ(pdev->ptlPageOffset.y, expected[k].y) << k;
  }
  EXPECT_EQ(pdev->uNupOrderFront, 0x1u);
  EXPECT_EQ(pdev->uNupOrderBack, 0x30u);

  // A side turned by 180 degrees when the codes are first worked out takes the back order in
  // front: page 0 lands in the last cell.
  auto turned = FourUp();
  turned->dm.priv.FlipBits = 3;
  SetLogicalPageOrigin(turned.get());
  EXPECT_EQ(turned->uNupOrderFront, 0x30u);
  EXPECT_EQ(turned->ptlPageOffset.x, 100);
  EXPECT_EQ(turned->ptlPageOffset.y, 200);

  // Without N-up the page sits at its shift.
  auto single = NewPdev();
  single->ptlPageShift = {11, 13};
  SetLogicalPageOrigin(single.get());
  EXPECT_EQ(single->ptlPageOffset.x, 11);
  EXPECT_EQ(single->ptlPageOffset.y, 13);
}

TEST(NupPlacement, OrderCodesAcrossTheSideAndOnBackSides) {
  // A landscape 4-up sheet (side turned, square grid) with the first landscape order.
  auto pdev = FourUp();
  pdev->flNup = NUP_ON | NUP_SIDE_TURNED;
  pdev->dm.dm.dmOrientation = DMORIENT_LANDSCAPE;
  EXPECT_EQ(GetNupOrderCode(pdev.get()), 0x200000u);
  EXPECT_EQ(pdev->uNupOrderBack, 0x80000u);
  // A back fed by hand that is turned over reads the back code: from the front tray on the long
  // edge, from a stack on the short edge; the codes are not worked out again.
  pdev->ulSideState = SIDE_STATE_BACK;
  pdev->dm.priv.NupOrder = 0x80008;
  const struct {
    SHORT source, duplex;
    DWORD code;
  } backs[] = {{4, DMDUP_VERTICAL, 0x80000u},    {4, DMDUP_HORIZONTAL, 0x200000u},
               {257, DMDUP_VERTICAL, 0x80000u},  {257, DMDUP_HORIZONTAL, 0x200000u},
               {1, DMDUP_HORIZONTAL, 0x80000u},  {1, DMDUP_VERTICAL, 0x200000u},
               {15, DMDUP_HORIZONTAL, 0x80000u}, {15, DMDUP_VERTICAL, 0x200000u}};
  for (const auto& b : backs) {
    pdev->dm.dm.dmDefaultSource = b.source;
    pdev->dm.dm.dmDuplex = b.duplex;
    EXPECT_EQ(GetNupOrderCode(pdev.get()), b.code) << "source " << b.source << " duplex " << b.duplex;
  }
  // A front, and a booklet's back, keep the front code.
  pdev->dm.dm.dmDefaultSource = 1;
  pdev->ulSideState = SIDE_STATE_FRONT;
  EXPECT_EQ(GetNupOrderCode(pdev.get()), 0x200000u);
  pdev->ulSideState = SIDE_STATE_BACK;
  pdev->dm.priv.LayoutMode = 1;
  EXPECT_EQ(GetNupOrderCode(pdev.get()), 0x200000u);

  // Upright oblong grid (2-up portrait) with the fourth order: across the side.
  auto twoUp = NewPdev();
  twoUp->dm.priv.NupGridB = 2;
  twoUp->dm.priv.NupOrder = 0x80008;
  twoUp->flNup = NUP_ON | NUP_UNEVEN_GRID;
  EXPECT_EQ(GetNupOrderCode(twoUp.get()), 0x10000u);
  EXPECT_EQ(twoUp->uNupOrderBack, 0x300000u);
}

TEST(NupPlacement, RotationCodes) {
  struct Case {
    DWORD flNup;
    LONG a, b;
    DWORD order;
    LONG layout;
    DWORD bookletFlags;
    DWORD expected;
  } cases[] = {
      {NUP_ON | NUP_UNEVEN_GRID, 1, 2, 0x10001, 0, 0, 0x10},            // shift 16 of 0x1100000
      {NUP_ON, 2, 2, 0x10004, 0, 0, 0x10},                              // shift 0 of 0x110
      {NUP_ON, 2, 2, 0x10001, 0, 0, 0x00},                              // 0x1100000 unshifted
      {NUP_ON | NUP_SIDE_TURNED, 2, 2, 0x40001, 0, 0, 0x01},            // shift 8 of 0x110
      {NUP_ON | NUP_SIDE_TURNED | NUP_UNEVEN_GRID, 1, 2, 0x10001, 0, 0, 0x01},  // shift 24
      {NUP_ON, 2, 2, 0x10003, 0, 0, 0x00},                              // no order: no code
      {NUP_ON, 2, 2, 0x20001, 1, 0x22, 0x10},                           // two-up right-to-left
      {NUP_ON | NUP_UNEVEN_GRID, 1, 2, 0x20004, 1, 0x2, 0x11},          // 0x110101 >> 16
  };
  for (const Case& c : cases) {
    auto pdev = NewPdev();
    pdev->flNup = c.flNup;
    pdev->dm.priv.NupGridA = c.a;
    pdev->dm.priv.NupGridB = c.b;
    pdev->dm.priv.NupOrder = c.order;
    pdev->dm.priv.LayoutMode = c.layout;
    pdev->dm.priv.BookletFlags = c.bookletFlags;
    SetNupRotationCode(pdev.get());
    EXPECT_EQ(pdev->uNupRotation, c.expected) << std::hex << c.order << " grid " << c.a << "x" << c.b;
  }
}

TEST(NupPlacement, FlipBitsOfNupPage) {
  auto pdev = FourUp();  // square, upright: PortraitDirect decides
  pdev->dm.priv.FlipBits = 0x4;
  SetPageFlipBits(pdev.get());
  EXPECT_EQ(pdev->dm.priv.FlipBits, 0x4);  // bit 2 is not the turn's
  pdev->dm.priv.PortraitDirect = 1;
  SetPageFlipBits(pdev.get());
  EXPECT_EQ(pdev->dm.priv.FlipBits & 3, 3);
  pdev->uNupRotation = 0x01;  // inverts in portrait only
  SetPageFlipBits(pdev.get());
  EXPECT_EQ(pdev->dm.priv.FlipBits & 3, 0);
  pdev->dm.dm.dmOrientation = DMORIENT_LANDSCAPE;
  SetPageFlipBits(pdev.get());
  EXPECT_EQ(pdev->dm.priv.FlipBits & 3, 3);
  // A back fed by hand that is turned over swaps the rotation bits, as the same back of one page
  // turns: from the front tray on the long edge, from a stack on the short edge.
  pdev->ulSideState = SIDE_STATE_BACK;
  const struct {
    SHORT source, duplex;
    bool turned;
  } backs[] = {{4, DMDUP_VERTICAL, true},  {4, DMDUP_HORIZONTAL, false}, {1, DMDUP_HORIZONTAL, true},
               {1, DMDUP_VERTICAL, false}, {7, DMDUP_HORIZONTAL, true},  {7, DMDUP_VERTICAL, false}};
  for (const auto& b : backs) {
    pdev->dm.dm.dmDefaultSource = b.source;
    pdev->dm.dm.dmDuplex = b.duplex;
    SetPageFlipBits(pdev.get());
    EXPECT_EQ(pdev->dm.priv.FlipBits & 3, b.turned ? 0 : 3) << "source " << b.source << " duplex " << b.duplex;
    // One page on the back turns alike.
    auto single = NewPdev();
    single->dm.dm.dmDefaultSource = b.source;
    single->dm.dm.dmDuplex = b.duplex;
    single->dm.priv.DuplexOn = 1;
    single->dm.priv.PageTotal = 4;
    SetPageRotation(single.get());
    ASSERT_EQ(single->ulSideState, SIDE_STATE_BACK) << "source " << b.source;
    EXPECT_EQ(single->dm.priv.FlipBits & 3, b.turned ? 3 : 0) << "source " << b.source << " duplex " << b.duplex;
  }
}

TEST(BindingGutter, WidthAndEdge) {
  struct Case {
    SHORT bindArea, bindWidth;
    LONG layout;
    SHORT duplex, swap, dpi;
    SHORT gutter;
    DWORD edge;
  } cases[] = {
      {0x14, 100, 0, 1, 0, 600, 236, 4},     // 10 mm at 600 dpi
      {0x14, 100, 1, 1, 0, 600, 472, 4},     // doubled for a booklet
      {0x04, 100, 0, 1, 0, 600, 0, 4},       // gutter off: edge only
      {0x11, 100, 0, 2, 1, 300, 118, 3},     // duplex swap 1 -> 3
      {0x12, 0, 0, 3, 1, 600, 0, 4},         // duplex swap 2 -> 4
      {0x13, 0, 0, 1, 1, 600, 0, 3},         // simplex: no swap
      {0x15, 100, 0, 1, 0, 600, 236, 0},     // edge 5 is no edge
      {0x10, 300, 0, 1, 0, 1200, 1417, 0},
      {0x11, 32767, 1, 1, 0, 1200, 0x7FFF, 1},  // held to the 16-bit range
      {0x11, -100, 0, 1, 0, 600, 0, 1},          // a negative width gives no gutter
  };
  for (const Case& c : cases) {
    auto pdev = NewPdev();
    pdev->dm.priv.BindArea = c.bindArea;
    pdev->dm.priv.BindWidth = c.bindWidth;
    pdev->dm.priv.LayoutMode = c.layout;
    pdev->dm.dm.dmDuplex = c.duplex;
    pdev->dm.priv.Reserved668 = c.swap;
    pdev->sDpi = c.dpi;
    EXPECT_EQ(GetBindingGutter(pdev.get()), c.gutter) << std::hex << c.bindArea << std::dec << " " << c.bindWidth;
    EXPECT_EQ(pdev->iBindEdge, c.edge) << std::hex << c.bindArea;
  }
}

TEST(PageOffsets, ShiftByEdgeAndPage) {
  constexpr SHORT G = 236;
  constexpr LONG C = 40;
  struct Case {
    DWORD edge;
    SHORT duplex;
    LONG layout;
    DWORD page;
    LONG x, y;
  } cases[] = {
      {1, 1, 0, 1, G, C},   {1, 2, 0, 2, G, C},   {2, 1, 0, 1, C, G},   {2, 1, 0, 2, C, G},
      {2, 2, 0, 1, C, G},   {2, 2, 0, 2, C, 0},   {3, 1, 0, 1, 0, C},   {4, 1, 0, 1, C, 0},
      {4, 1, 0, 2, C, 0},   {4, 2, 0, 1, C, 0},   {4, 3, 0, 2, C, G},   {4, 2, 0, 4, C, G},
      {0, 2, 0, 2, 0, 0},   {3, 2, 1, 1, C, G},   {9, 1, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    auto pdev = NewPdev();
    pdev->iBindEdge = c.edge;
    pdev->dm.dm.dmDuplex = c.duplex;
    pdev->dm.priv.LayoutMode = c.layout;
    pdev->sGutter = G;
    pdev->lCentreShift = C;
    EXPECT_TRUE(SetPageOffsets(pdev.get(), c.page));
    EXPECT_EQ(pdev->ptlPageShift.x, c.x) << "edge " << c.edge << " page " << c.page;
    EXPECT_EQ(pdev->ptlPageShift.y, c.y) << "edge " << c.edge << " page " << c.page;
  }
}

TEST(PageOffsets, NupSheetKeepsTheEdgeOfItsFirstPage) {
  auto pdev = FourUp();
  pdev->sGutter = 10;
  pdev->iBindEdge = 1;
  SetPageOffsets(pdev.get(), 1);
  EXPECT_EQ(pdev->iBindEdgeSheet, 1u);
  pdev->iPageOnSheet = 1;
  pdev->iBindEdge = 3;
  SetPageOffsets(pdev.get(), 2);
  EXPECT_EQ(pdev->iBindEdge, 1u);
  EXPECT_EQ(pdev->ptlPageShift.x, 10);
}

TEST(PageRotation, TurnFlag) {
  struct Case {
    SHORT orientation;
    SHORT portraitDirect, landscapeRotate;
    DWORD paperTurned;
    SHORT paperFlags;
    DWORD flNup;
    LONG a, b;
    WORD expected;
  } cases[] = {
      {1, 0, 0, 0, 0, 0, 1, 1, 0},
      {1, 1, 0, 0, 0, 0, 1, 1, 3},
      {1, 0, 1, 1, 0, 0, 1, 1, 3},  // paper fed turned
      {2, 0, 0, 0, 0, 0, 1, 1, 3},
      {2, 0, 1, 0, 0, 0, 1, 1, 0},
      {2, 0, 1, 0, 0x2, 0, 1, 1, 3},  // the paper's own turn inverts
      {1, 0, 0, 0, 0, NUP_ON | NUP_UNEVEN_GRID, 1, 2, 3},   // across the side: LandscapeRotate
      {1, 1, 1, 0, 0, NUP_ON | NUP_UNEVEN_GRID, 1, 2, 0},
      {1, 1, 0, 0, 0, NUP_ON, 2, 2, 3},                     // along: PortraitDirect
      {2, 0, 0, 0, 0, NUP_ON | NUP_SIDE_TURNED, 2, 2, 3},
  };
  for (const Case& c : cases) {
    auto pdev = NewPdev();
    pdev->dm.dm.dmOrientation = c.orientation;
    pdev->dm.priv.PortraitDirect = c.portraitDirect;
    pdev->dm.priv.LandscapeRotate = c.landscapeRotate;
    pdev->bPaperTurned = c.paperTurned;
    pdev->paperJob.Flags = c.paperFlags;
    pdev->flNup = c.flNup;
    pdev->dm.priv.NupGridA = c.a;
    pdev->dm.priv.NupGridB = c.b;
    pdev->dm.priv.FlipBits = 0x4;
    SetPageRotation(pdev.get());
    EXPECT_EQ(pdev->dm.priv.FlipBits, WORD(0x4 | c.expected)) << c.orientation << " " << c.flNup;
    EXPECT_EQ(pdev->ulSideState, 0u);  // no duplex: no side state
  }
}

TEST(PageRotation, TrayOneSides) {
  auto pdev = NewPdev();
  pdev->dm.priv.DuplexOn = 1;
  pdev->dm.priv.PageTotal = 10;
  pdev->dm.dm.dmDefaultSource = DMBIN_UPPER;
  pdev->dm.dm.dmDuplex = DMDUP_HORIZONTAL;
  pdev->dm.priv.LandscapeRotate = 1;
  for (DWORD page = 0; page < 10; ++page) {
    pdev->cPagesDone = page;
    SetPageRotation(pdev.get());
    const bool back = page < 5;
    EXPECT_EQ(pdev->ulSideState, back ? SIDE_STATE_BACK : SIDE_STATE_FRONT) << page;
    // Short-edge backs are turned; fronts are not.
    EXPECT_EQ(pdev->dm.priv.FlipBits & 3, back ? 3 : 0) << page;
  }
  // With a guidance page the first sheet is a front and the half moves on by one.
  pdev->dm.priv.GuidanceFlags = 1;
  pdev->cPagesDone = 0;
  SetPageRotation(pdev.get());
  EXPECT_EQ(pdev->ulSideState, SIDE_STATE_FRONT);
  pdev->cPagesDone = 5;
  SetPageRotation(pdev.get());
  EXPECT_EQ(pdev->ulSideState, SIDE_STATE_BACK);
  // Booklet backs keep their turn.
  pdev->dm.priv.LayoutMode = 1;
  SetPageRotation(pdev.get());
  EXPECT_EQ(pdev->dm.priv.FlipBits & 3, 0);
}

TEST(PageRotation, FrontTraySides) {
  auto pdev = NewPdev();
  pdev->dm.priv.DuplexOn = 1;
  pdev->dm.priv.PageTotal = 5;
  pdev->dm.dm.dmDefaultSource = DMBIN_MANUAL;
  pdev->dm.dm.dmDuplex = DMDUP_VERTICAL;
  const DWORD expected[5] = {SIDE_STATE_BACK, SIDE_STATE_FRONT, SIDE_STATE_BACK, SIDE_STATE_FRONT,
                             SIDE_STATE_FRONT};  // the odd total's last page has no back
  for (DWORD page = 0; page < 5; ++page) {
    pdev->cPagesDone = page;
    SetPageRotation(pdev.get());
    EXPECT_EQ(pdev->ulSideState, expected[page]) << page;
    EXPECT_EQ(pdev->dm.priv.FlipBits & 3, expected[page] == SIDE_STATE_BACK ? 3 : 0) << page;
  }
  // Bin 257, the front tray as the merge gives it, is fed a sheet at a time too.
  pdev->dm.dm.dmDefaultSource = 257;
  pdev->cPagesDone = 1;
  SetPageRotation(pdev.get());
  EXPECT_EQ(pdev->ulSideState, SIDE_STATE_FRONT);
  // Any other source holds a stack, as tray 1 does: its backs go through first (five pages
  // padded to six sides, three backs, one of them blank), then the fronts.
  pdev->dm.dm.dmDefaultSource = 7;
  pdev->dm.priv.PageTotal = 6;
  for (DWORD page : {0u, 2u, 3u, 4u}) {
    pdev->cPagesDone = page;
    SetPageRotation(pdev.get());
    EXPECT_EQ(pdev->ulSideState, page < 3 ? SIDE_STATE_BACK : SIDE_STATE_FRONT) << page;
  }
}

TEST(NupPagePosition, PageZeroIsTheSheetsLast) {
  auto pdev = FourUp();
  pdev->sizlPrintable = {100, 200};
  struct Case {
    DWORD order;
    SHORT orientation;
    DWORD k;
    LONG x, y;
  } cases[] = {
      {0x10001, 1, 0, 100, 200},  // page 0 = k' 3
      {0x10001, 1, 1, 0, 0},      {0x10001, 1, 2, 100, 0},  {0x10002, 1, 2, 0, 200},
      {0x10008, 1, 1, 100, 0},    {0x80001, 2, 1, 100, 0},  {0x00001, 2, 2, 100, 0},  // empty word: order 0
      {0x10040, 1, 1, 100, 200},  // bit 6: order 6, both ways reversed
      {0x18000, 1, 1, 0, 0},      // bit 15: an order past the table reads as 0
  };
  for (const Case& c : cases) {
    pdev->dm.priv.NupOrder = c.order;
    pdev->dm.dm.dmOrientation = c.orientation;
    POINTL pos{-1, -1};
    GetNupPagePosition(pdev.get(), c.k, &pos);
    EXPECT_EQ(pos.x, c.x) << std::hex << c.order << " k " << c.k;
    EXPECT_EQ(pos.y, c.y) << std::hex << c.order << " k " << c.k;
  }
}

TEST(BookletOrigin, SingleBookletPages) {
  // A two-page booklet spread: cells 100 x 200, logical pages 90 x 180 (dx 10, dy 20), the
  // planes 120 x 420, the shift (4, 6).
  auto pdev = NewPdev();
  pdev->dm.priv.LayoutMode = 1;
  pdev->dm.priv.NupGridB = 2;
  pdev->dm.priv.NupPages = 2;
  pdev->dm.priv.NupOrder = 0x20001;
  pdev->flNup = NUP_ON | NUP_UNEVEN_GRID;
  pdev->sizlNupSheet = {100, 400};
  pdev->sizlPage = {90, 180};
  pdev->cxPlane = 120;
  pdev->cyPlane = 420;
  pdev->ptlPageShift = {4, 6};
  pdev->lBookletShift = 10;  // 2 x 10 >= 6: the booklet shift is the y offset
  // Order 0x200000 (across the side) puts page 0 in the lower cell; the side turns (3), so both
  // the cell's spare height and width come off: x' = 4 + (120 - 8 - 90) / 2 - 10, y' = 10 - 20.
  const POINTL expected[2] = {{5, 190}, {5, -10}};
  for (DWORD k = 0; k < 2; ++k) {
    pdev->iPageOnSheet = k;
    SetLogicalPageOrigin(pdev.get());
    EXPECT_EQ(pdev->dm.priv.FlipBits & 3, 3);
    EXPECT_EQ(pdev->ptlPageOffset.x, expected[k].x) << k;
    EXPECT_EQ(pdev->ptlPageOffset.y, expected[k].y) << k;
  }
  // A small booklet shift centres the pair: y' = (420 - 360 - 6) / 2, plus sy - dy for odd pages.
  pdev->lBookletShift = 2;
  const POINTL centred[2] = {{5, 207}, {5, -7}};
  for (DWORD k = 0; k < 2; ++k) {
    pdev->iPageOnSheet = k;
    SetLogicalPageOrigin(pdev.get());
    EXPECT_EQ(pdev->ptlPageOffset.x, centred[k].x) << k;
    EXPECT_EQ(pdev->ptlPageOffset.y, centred[k].y) << k;
  }
}

TEST(BookletOrigin, TwoUpBookletPages) {
  // Four pages a side on 100 x 200 cells; planes 220 x 420, so hx = (220 - 2 (4 + 90)) / 2 = 16
  // and hy = (420 - 360 - 6) / 2 = 27. Odd pages move by 3 sx / 2 - dy, the lower row by sy - dy
  // (the rule takes dy on both axes).
  auto pdev = NewPdev();
  pdev->dm.priv.LayoutMode = 1;
  pdev->dm.priv.BookletFlags = BOOKLET_TWO_UP;
  pdev->dm.priv.NupGridA = 2;
  pdev->dm.priv.NupGridB = 2;
  pdev->dm.priv.NupPages = 4;
  pdev->dm.priv.NupOrder = 0x20001;
  pdev->flNup = NUP_ON;
  pdev->sizlNupSheet = {200, 400};
  pdev->sizlPage = {90, 180};
  pdev->cxPlane = 220;
  pdev->cyPlane = 420;
  pdev->ptlPageShift = {4, 6};
  const POINTL expected[4] = {{18, 27}, {102, 27}, {18, 213}, {102, 213}};
  for (DWORD k = 0; k < 4; ++k) {
    pdev->iPageOnSheet = k;
    SetLogicalPageOrigin(pdev.get());
    EXPECT_EQ(pdev->dm.priv.FlipBits & 3, 0);
    EXPECT_EQ(pdev->ptlPageOffset.x, expected[k].x) << k;
    EXPECT_EQ(pdev->ptlPageOffset.y, expected[k].y) << k;
  }
  // Fed from tray 1 in the first half of the job, the pages run backwards on the side and the
  // side is turned: page 0 takes the last place and both spare extents come off.
  pdev->dm.dm.dmDefaultSource = DMBIN_UPPER;
  pdev->dm.priv.PageTotal = 8;
  pdev->iPageOnSheet = 0;
  SetLogicalPageOrigin(pdev.get());
  EXPECT_EQ(pdev->dm.priv.FlipBits & 3, 3);
  EXPECT_EQ(pdev->ptlPageOffset.x, 100 + 2 - 10);
  EXPECT_EQ(pdev->ptlPageOffset.y, 200 + 13 - 20);
}

TEST(RectMapping, TurnsFlipsAndOffsets) {
  struct Case {
    DWORD turned;
    WORD flip;
    RECTL in;
    RECTL clamped;
    RECTL image;
  } cases[] = {
      // Extents 100 x 200 (turned: printable 200 x 100, so W' = 100, H' = 200).
      {0, 3, {10, 20, 30, 40}, {70, 160, 90, 180}, {70, 160, 90, 180}},
      {0, 0, {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {0, 1, {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}},  // one bit is no turn
      {1, 0, {10, 20, 30, 40}, {20, 170, 40, 190}, {20, 170, 40, 190}},
      {1, 3, {10, 20, 30, 40}, {60, 10, 80, 30}, {60, 10, 80, 30}},
      {0, 3, {-10, -20, 150, 250}, {0, 0, 110, 220}, {-50, -50, 110, 220}},
      {1, 0, {-10, 0, 250, 40}, {0, 0, 40, 210}, {0, -50, 40, 210}},
      {1, 3, {0, -10, 40, 150}, {0, 0, 110, 40}, {-50, 0, 110, 40}},
  };
  for (const Case& c : cases) {
    auto pdev = NewPdev();
    pdev->bTurned = c.turned;
    pdev->dm.priv.FlipBits = c.flip;
    pdev->sizlPrintable = c.turned ? SIZEL{200, 100} : SIZEL{100, 200};
    RECTL a = c.in, b = c.in;
    MapRectToPlanes(pdev.get(), &a);
    MapImageRectToPlanes(pdev.get(), &b);
    EXPECT_EQ(a.left, c.clamped.left);
    EXPECT_EQ(a.top, c.clamped.top);
    EXPECT_EQ(a.right, c.clamped.right);
    EXPECT_EQ(a.bottom, c.clamped.bottom);
    EXPECT_EQ(b.left, c.image.left);
    EXPECT_EQ(b.top, c.image.top);
    EXPECT_EQ(b.right, c.image.right);
    EXPECT_EQ(b.bottom, c.image.bottom);
  }
}

TEST(RectMapping, OffsetNupExtentsAndResolution) {
  auto pdev = FourUp();
  pdev->cxSheet = 200;  // N-up extents come from the sheet: 100 x 200 per cell
  pdev->cySheet = 400;
  pdev->dm.priv.FlipBits = 3;
  pdev->ptlPageOffset = {1000, 2000};
  RECTL r = {10, 20, 30, 40};
  MapRectToPlanes(pdev.get(), &r);
  EXPECT_EQ(r.left, 1070);
  EXPECT_EQ(r.top, 2160);
  EXPECT_EQ(r.right, 1090);
  EXPECT_EQ(r.bottom, 2180);

  pdev->wResFlags = RES_DOUBLE_LINES;  // lines doubled after the offset
  r = {10, 20, 30, 40};
  MapRectToPlanes(pdev.get(), &r);
  EXPECT_EQ(r.left, 1070);
  EXPECT_EQ(r.top, 4320);
  EXPECT_EQ(r.bottom, 4360);

  pdev->sDpi = 300;  // flag 0x01 means nothing at 300 dpi
  r = {10, 20, 30, 40};
  MapRectToPlanes(pdev.get(), &r);
  EXPECT_EQ(r.top, 2160);
  pdev->wResFlags = RES_UPSCALED_300;
  r = {10, 20, 30, 40};
  MapRectToPlanes(pdev.get(), &r);
  EXPECT_EQ(r.left, 2140);
  EXPECT_EQ(r.top, 4320);
  EXPECT_EQ(r.right, 2180);
  EXPECT_EQ(r.bottom, 4360);
}

// A point lands on the top-left dot of the 1 x 1 rectangle at it, in every turn and flip, with
// N-up cells (also with the paper turned, which moves neither) and both resolution scalings.
TEST(PointMapping, PointsLandWhereTheirPixelRectanglesDo) {
  struct Shape {
    bool nup;
    DWORD turned;
    WORD flip;
    DWORD paperTurned;
    SHORT dpi;
    WORD resFlags;
  } shapes[] = {
      {false, 0, 0, 0, 600, 0}, {false, 1, 0, 0, 600, 0},       {false, 1, 3, 0, 600, 0},
      {false, 0, 3, 0, 600, 0}, {false, 0, 1, 0, 600, 0},       {true, 1, 0, 1, 600, 0},
      {true, 0, 3, 1, 600, RES_DOUBLE_LINES}, {true, 1, 3, 0, 300, RES_UPSCALED_300},
      {false, 1, 0, 0, 600, RES_DOUBLE_LINES},
  };
  const POINTL points[] = {{0, 0}, {10, 20}, {99, 99}, {57, 3}, {1, 90}};
  for (const Shape& s : shapes) {
    auto pdev = s.nup ? FourUp() : NewPdev();
    pdev->cxSheet = 200;
    pdev->cySheet = 400;
    pdev->bTurned = s.turned;
    pdev->bPaperTurned = s.paperTurned;
    pdev->dm.priv.FlipBits = s.flip;
    pdev->sDpi = s.dpi;
    pdev->wResFlags = s.resFlags;
    pdev->sizlPrintable = s.turned ? SIZEL{200, 100} : SIZEL{100, 200};
    pdev->ptlPageOffset = {30, 40};
    for (const POINTL& p : points) {
      POINTL q = p;
      RECTL r = {p.x, p.y, p.x + 1, p.y + 1};
      MapDevicePoint(pdev.get(), &q);
      MapRectToPlanes(pdev.get(), &r);
      EXPECT_EQ(q.x, r.left) << s.nup << s.turned << s.flip << " at " << p.x << "," << p.y;
      EXPECT_EQ(q.y, r.top) << s.nup << s.turned << s.flip << " at " << p.x << "," << p.y;
    }
  }
}

}  // namespace
