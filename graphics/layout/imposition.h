// Page imposition: where each logical page lands on the sheet side, which way the side is turned,
// the binding gutter, and the mapping of every drawing rectangle into the page planes.
//
// Everything here is arithmetic on the DriverPdev; nothing allocates or draws. Both page cycles
// start each logical page with BeginLogicalPage, which calls the page-start routines in this
// order: SetPageRotation (the page's turn and the duplex side state), SetNupRotationCode (first
// page of an N-up sheet), GetBindingGutter (N-up), SetPageOffsets, SetLogicalPageOrigin. The
// rasterizers call MapRectToPlanes / MapImageRectToPlanes for every drawing operation.
#pragma once
#include "pdev.h"

// Side states of a duplex job whose sides the driver orders itself (ulSideState).
#define SIDE_STATE_FRONT 0x10000u
#define SIDE_STATE_BACK 0x20000u

// Binding edges as BindArea's low bits name them; BindArea 0x10 switches the gutter on.
#define BIND_EDGE_MASK 0xF
#define BIND_GUTTER_ON 0x10

// BookletFlags bits read here.
#define BOOKLET_RIGHT_TO_LEFT 0x2
#define BOOKLET_TWO_UP 0x20

// The eight reading orders of an N-up grid. A placement code names one of them in its portrait
// form (0x1 ... 0x40) or its landscape form (the same shifted left by 16); GetNupPagePosition
// names them by the index of the order word's lowest bit.
struct NupArrangement {
  bool columnMajor;     // pages run down the columns first
  bool reverseColumns;  // columns counted from the right
  bool reverseRows;     // rows counted from the bottom
};
inline constexpr NupArrangement kNupArrangements[8] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
    {false, false, true},  {true, false, true},  {false, true, true},  {true, true, true},
};
// Placement code (portrait form) of each arrangement; 0x30 is both reversals of row order.
inline constexpr DWORD kNupPlacementCodes[8] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x30, 0x40};

// Arrangement index of a placement code; a code outside the table reads as 0 (row by row).
int NupArrangementOfCode(DWORD code);
// Cell of the 0-based page k on a grid of `columns` x `rows` in arrangement `index` (an index
// outside 0..7 reads as 0). Grid counts below 1 count as 1.
POINTL NupCell(int index, LONG k, LONG columns, LONG rows);

// Binding gutter in device pixels; sets iBindEdge. (Declared with the DriverPdev in pdev.h.)
SHORT GetBindingGutter(DriverPdev* pdev);

// Sets ptlPageShift for page number `page` (cPagesDone + 1) by binding edge and odd/even page.
BOOL SetPageOffsets(DriverPdev* pdev, DWORD page);
// Sets bits 0-1 of FlipBits and, with DuplexOn, ulSideState.
void SetPageRotation(DriverPdev* pdev);
// Places the logical page that starts now, in either rendering mode: the document's first-page
// flags, the page's turn and side, the N-up sheet's rotation code, gutter, shift and origin.
void BeginLogicalPage(DriverPdev* pdev);
// Sets uNupRotation at the first page of an N-up sheet.
void SetNupRotationCode(DriverPdev* pdev);
// Sets bits 0-1 of FlipBits for an N-up page.
void SetPageFlipBits(DriverPdev* pdev);
// Placement code of the current side; computes the front and back codes once per DriverPdev.
DWORD GetNupOrderCode(DriverPdev* pdev);
// Sets ptlPageOffset, the origin of the current logical page on the sheet.
void SetLogicalPageOrigin(DriverPdev* pdev);
// Cell origin of page k of the band-mode sheet composition; k = 0 names the sheet's last page.
void GetNupPagePosition(const DriverPdev* pdev, DWORD k, POINTL* position);

// Maps a rectangle from logical-page coordinates into plane coordinates, in place. The clamped
// form keeps the mapped near edges on the page; the image form clamps nothing, so that an image
// partly off the page keeps its position and scale.
void MapRectToPlanes(const DriverPdev* pdev, RECTL* rect);
void MapImageRectToPlanes(const DriverPdev* pdev, RECTL* rect);
// Maps a point the same way, in place: the point lands on the top-left dot of the mapped 1 x 1
// rectangle at it. Nothing is clamped.
void MapDevicePoint(const DriverPdev* pdev, POINTL* point);
