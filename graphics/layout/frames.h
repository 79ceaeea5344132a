// Frame lines around the logical pages of an N-up sheet side, drawn into the black page plane
// just before the sheet is emitted. Bits are only ever set, never cleared.
//
// Three variants follow the plane formats: DrawPageFrames for planes of one bit per dot (with one,
// two or four plane lines per device line), DrawPageFrames2Bit for planes of two bits per dot, and
// DrawPageFramesUpscaled for 300 dpi rendered at 600 in both directions. Every variant clips what
// it draws to the plane as the surface allocated it, so a grid that reaches past the plane's
// right or bottom edge loses the part outside rather than marking the next line or the heap.
#pragma once
#include "pdev.h"

// PageBorder styles.
#define PAGE_BORDER_NONE 0
#define PAGE_BORDER_SOLID 1
#define PAGE_BORDER_DASHED 2
#define PAGE_BORDER_DOTTED 3
#define PAGE_BORDER_DASH_DOT 4
#define PAGE_BORDER_DASH_DOT_DOT 5

// One frame style with the lengths of its elements, in pattern positions along the line (plane
// lines for vertical lines, bytes for horizontal ones).
struct FramePattern {
  LONG style;  // PageBorder; any style other than 2..5 is solid
  LONG dash;
  LONG gap;
  LONG dot;
  // Positions in one period; a solid line counts as a period of one position.
  LONG Period() const;
  // Whether the element at position p (0 <= p < Period()) is drawn.
  bool Draws(LONG p) const;
};

// The pattern of vertical lines: 1/6, 1/10 and 1/21 inch plus 4 lines, rounded down to a multiple
// of 8. Vertical lines of 1-bit planes with twice the lines per inch (600 dpi with flag 0x01, 300
// dpi with flag 0x10) use 1/3, 1/5 and 1/10 inch; the 2-bit routine never does.
FramePattern FrameVerticalPattern(const DriverPdev* pdev, bool twoBit);
// The pattern of horizontal lines, in bytes of 8 dots (1-bit) or 4 dots (2-bit).
FramePattern FrameHorizontalPattern(const DriverPdev* pdev, int dotsPerByte);

// The frames of one sheet side into the K plane. The callers pass cxPlane as the phase of the
// vertical lines' pattern. A grid of one cell draws nothing. FALSE without a record or plane.
BOOL DrawPageFrames(DriverPdev* pdev, BYTE* plane, DWORD phase);
BOOL DrawPageFrames2Bit(DriverPdev* pdev, BYTE* plane, DWORD phase);
BOOL DrawPageFramesUpscaled(DriverPdev* pdev, BYTE* plane, DWORD phase);

// One vertical line down a column: `count` steps from `start`, cbPlaneLine bytes apart, ORing
// `bit` into each byte where the pattern draws, starting at pattern position phase mod period.
// With flag 0x02 (the band-mode sheet layout of four plane lines per device line) a step is a
// device line: the bit goes into plane lines 4k and 4k + 1 and the line moves on by four. The
// 2-bit routine takes `bit` as the dot's bit pair and always steps one line. The caller keeps
// every touched byte inside the plane.
// Returns -1 when the line ends inside a period, 0 when it ends at a period's end, and for a
// count of 0 the phase divided by the period.
LONG FrameLineVertical(DriverPdev* pdev, BYTE* start, DWORD count, DWORD phase, BYTE bit);
LONG FrameLineVertical2Bit(DriverPdev* pdev, BYTE* start, DWORD count, DWORD phase, BYTE bit);

// One horizontal line of `dots` dots whose first dot is at position `firstDot` of the byte at
// `start`: ceil((dots + firstDot) / 8) bytes (4 dots a byte in the 2-bit routine), the pattern
// stepping once per byte from 0. The first byte keeps only the dots from firstDot on, the last
// only those up to the line's last dot. The caller keeps the bytes inside the plane line.
void FrameLineHorizontal(DriverPdev* pdev, BYTE* start, DWORD dots, DWORD firstDot);
void FrameLineHorizontal2Bit(DriverPdev* pdev, BYTE* start, DWORD dots, DWORD firstDot);
