// N-up frame lines: dash patterns, the frame geometry and the three plane formats.
#include "frames.h"

#include <algorithm>

namespace {

bool DoubledLines1Bit(const DriverPdev* pdev) {
  return (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES)) ||
         (pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300));
}

LONG Dpi(const DriverPdev* pdev) { return pdev->sDpi > 0 ? pdev->sDpi : 0; }

// An element never shrinks to nothing, so a period is never empty whatever the resolution says.
LONG AtLeastOne(LONG v) { return v > 0 ? v : 1; }

// The part of the plane the frames may touch: whole lines of the page, inside the block the
// surface allocated for it.
struct PlaneArea {
  BYTE* base;
  LONG stride;  // bytes per plane line
  LONG lines;   // plane lines that may be written
};

SIZE_T AllocatedPlaneBytes(const DriverPdev* pdev) {
  const WORD fl = pdev->wResFlags;
  const SIZE_T line = pdev->cbPlaneLine;
  if (EngineBandMode(pdev)) {
    SIZE_T g = 1;
    if (pdev->sDpi == 600 && (fl & RES_DOUBLE_LINES))
      g = 2;
    else if ((fl & RES_TWO_BIT) || (pdev->sDpi == 300 && (fl & RES_UPSCALED_300)))
      g = 4;
    return SIZE_T(pdev->cyPlane) * line * g;
  }
  SIZE_T f = 1;
  if (pdev->sDpi == 600 && (fl & RES_DOUBLE_LINES))
    f = 2;
  else if (pdev->sDpi == 300 && (fl & RES_UPSCALED_300))
    f = 4;
  return (SIZE_T(pdev->cyPlane) + 1) * line * f;
}

bool GetPlaneArea(const DriverPdev* pdev, BYTE* plane, SIZE_T pageLines, PlaneArea* area) {
  if (!pdev || !plane || pdev->cbPlaneLine == 0 || pdev->cbPlaneLine > 0x7FFFFFFF) return false;
  const SIZE_T lines = std::min(pageLines, AllocatedPlaneBytes(pdev) / pdev->cbPlaneLine);
  *area = {plane, LONG(pdev->cbPlaneLine), LONG(std::min<SIZE_T>(lines, 0x7FFFFFFF))};
  return true;
}

// Dots of a plane line in the units a routine counts, bounded by both the line's pixel width and
// its bytes.
LONG LineDots(const DriverPdev* pdev, const PlaneArea& area, LONG dotsPerByte, LONG pixelsPerDot) {
  const LONGLONG byBytes = LONGLONG(area.stride) * dotsPerByte;
  const LONGLONG byWidth = LONGLONG(pdev->cxPlaneLine) / pixelsPerDot;
  return LONG(std::min<LONGLONG>({byBytes, byWidth, 0x7FFFFFFF}));
}

// The grid of one sheet side: A columns and B rows of W x H cells, H counting device lines.
struct FrameGrid {
  LONG columns;
  LONG rows;
  LONG cellW;
  LONG cellH;
};

FrameGrid GetGrid(const DriverPdev* pdev) {
  FrameGrid g;
  g.columns = pdev->dm.priv.NupGridA;
  g.rows = pdev->dm.priv.NupGridB;
  g.cellW = pdev->bTurned ? pdev->sizlPrintable.cy : pdev->sizlPrintable.cx;
  g.cellH = pdev->bTurned ? pdev->sizlPrintable.cx : pdev->sizlPrintable.cy;
  return g;
}

// A grid worth framing: more than one cell, and cells with room in them.
bool Framable(const FrameGrid& g) {
  return g.columns >= 1 && g.rows >= 1 && LONGLONG(g.columns) * g.rows > 1 && g.cellW > 0 && g.cellH > 0 &&
         g.columns <= 0x10000 && g.rows <= 0x10000;
}

using VerticalRoutine = LONG (*)(DriverPdev*, BYTE*, DWORD, DWORD, BYTE);
using HorizontalRoutine = void (*)(DriverPdev*, BYTE*, DWORD, DWORD);

// A vertical line at dot x (of `dotsPerByte` dots a byte) from plane line `top`, `steps` steps of
// `stepLines` lines (the band layout writes the first two lines of each step). Steps outside the
// area are dropped; the pattern keeps its place for the ones that remain.
void ClippedVertical(DriverPdev* pdev, const PlaneArea& area, LONG dots, LONGLONG x, LONGLONG top,
                     LONGLONG steps, LONG stepLines, LONG dotsPerByte, DWORD phase, VerticalRoutine routine) {
  if (x < 0 || x >= dots || steps <= 0) return;
  const LONG lastLineOfStep = stepLines == 4 ? 1 : 0;
  LONGLONG first = 0;
  if (top < 0) first = (-top + stepLines - 1) / stepLines;
  const LONGLONG room = LONGLONG(area.lines) - 1 - lastLineOfStep - top;
  if (room < 0) return;
  const LONGLONG end = std::min(steps, room / stepLines + 1);
  if (end <= first) return;
  const LONG bitsPerDot = 8 / dotsPerByte;
  const unsigned dotMask = (0xFFu << (8 - bitsPerDot)) & 0xFFu;  // the first dot of a byte
  const BYTE mask = BYTE(dotMask >> (bitsPerDot * (x % dotsPerByte)));
  BYTE* start = area.base + (top + first * stepLines) * area.stride + x / dotsPerByte;
  routine(pdev, start, DWORD(end - first), DWORD(phase + DWORD(first)), mask);
}

// A horizontal line of n dots from dot x on plane line y; the part outside the area is dropped.
void ClippedHorizontal(DriverPdev* pdev, const PlaneArea& area, LONG dots, LONGLONG y, LONGLONG x,
                       LONGLONG n, LONG dotsPerByte, HorizontalRoutine routine) {
  if (y < 0 || y >= area.lines) return;
  if (x < 0) {
    n += x;
    x = 0;
  }
  if (x >= dots || n <= 0) return;
  n = std::min<LONGLONG>(n, dots - x);
  routine(pdev, area.base + y * area.stride + x / dotsPerByte, DWORD(n), DWORD(x % dotsPerByte));
}

template <int DotsPerByte>
void HorizontalLine(DriverPdev* pdev, BYTE* start, DWORD dots, DWORD firstDot) {
  if (!pdev || !start || dots == 0) return;
  constexpr int kBitsPerDot = 8 / DotsPerByte;
  firstDot %= DotsPerByte;
  const FramePattern pattern = FrameHorizontalPattern(pdev, DotsPerByte);
  const LONG period = pattern.Period();
  const ULONGLONG span = ULONGLONG(dots) + firstDot;
  const ULONGLONG bytes = (span + DotsPerByte - 1) / DotsPerByte;
  const int lastDot = int((span - 1) % DotsPerByte);
  const BYTE firstMask = BYTE(0xFF >> (kBitsPerDot * firstDot));
  const BYTE lastMask = BYTE(0xFF << (kBitsPerDot * (DotsPerByte - 1 - lastDot)));
  LONG p = 0;
  for (ULONGLONG i = 0; i < bytes; ++i) {
    if (pattern.Draws(p)) {
      BYTE mask = 0xFF;
      if (i == 0) mask &= firstMask;
      if (i + 1 == bytes) mask &= lastMask;
      start[i] |= mask;
    }
    if (++p == period) p = 0;
  }
}

LONG VerticalLine(DriverPdev* pdev, BYTE* start, DWORD count, DWORD phase, BYTE bit, bool twoBit) {
  if (!pdev) return -1;
  const FramePattern pattern = FrameVerticalPattern(pdev, twoBit);
  const LONG period = pattern.Period();
  if (count == 0) return LONG(phase / DWORD(period));
  if (!start) return -1;
  const bool bandLayout = !twoBit && (pdev->wResFlags & RES_TWO_BIT);
  const SIZE_T stride = pdev->cbPlaneLine;
  LONG p = LONG(phase % DWORD(period));
  BYTE* line = start;
  for (DWORD i = 0; i < count; ++i) {
    if (pattern.Draws(p)) {
      line[0] |= bit;
      if (bandLayout) line[stride] |= bit;
    }
    line += bandLayout ? 4 * stride : stride;
    if (++p == period) p = 0;
  }
  return p == 0 ? 0 : -1;
}

}  // namespace

LONG FramePattern::Period() const {
  switch (style) {
    case PAGE_BORDER_DASHED: return dash + gap;
    case PAGE_BORDER_DOTTED: return dot + gap;
    case PAGE_BORDER_DASH_DOT: return dash + 2 * gap + dot;
    case PAGE_BORDER_DASH_DOT_DOT: return dash + 3 * gap + 2 * dot;
    default: return 1;
  }
}

bool FramePattern::Draws(LONG p) const {
  switch (style) {
    case PAGE_BORDER_DASHED: return p < dash;
    case PAGE_BORDER_DOTTED: return p < dot;
    case PAGE_BORDER_DASH_DOT: return p < dash || (p >= dash + gap && p < dash + gap + dot);
    case PAGE_BORDER_DASH_DOT_DOT:
      return p < dash || (p >= dash + gap && p < dash + gap + dot) ||
             (p >= dash + 2 * gap + dot && p < dash + 2 * gap + 2 * dot);
    default: return true;
  }
}

FramePattern FrameVerticalPattern(const DriverPdev* pdev, bool twoBit) {
  const LONG d = Dpi(pdev);
  const bool doubled = !twoBit && DoubledLines1Bit(pdev);
  const LONG dashDiv = doubled ? 3 : 6, gapDiv = doubled ? 5 : 10, dotDiv = doubled ? 10 : 21;
  auto len = [d](LONG div) { return AtLeastOne((d / div + 4) & ~7L); };
  return {pdev->dm.priv.PageBorder, len(dashDiv), len(gapDiv), len(dotDiv)};
}

FramePattern FrameHorizontalPattern(const DriverPdev* pdev, int dotsPerByte) {
  const LONG d = Dpi(pdev);
  auto len = [d, dotsPerByte](LONG div) { return AtLeastOne((d / div + 4) / dotsPerByte); };
  return {pdev->dm.priv.PageBorder, len(6), len(10), len(21)};
}

LONG FrameLineVertical(DriverPdev* pdev, BYTE* start, DWORD count, DWORD phase, BYTE bit) {
  return VerticalLine(pdev, start, count, phase, bit, false);
}

LONG FrameLineVertical2Bit(DriverPdev* pdev, BYTE* start, DWORD count, DWORD phase, BYTE bit) {
  return VerticalLine(pdev, start, count, phase, bit, true);
}

void FrameLineHorizontal(DriverPdev* pdev, BYTE* start, DWORD dots, DWORD firstDot) {
  HorizontalLine<8>(pdev, start, dots, firstDot);
}

void FrameLineHorizontal2Bit(DriverPdev* pdev, BYTE* start, DWORD dots, DWORD firstDot) {
  HorizontalLine<4>(pdev, start, dots, firstDot);
}

BOOL DrawPageFrames(DriverPdev* pdev, BYTE* plane, DWORD phase) {
  if (!pdev || !plane) return FALSE;
  // Plane lines per device line: the band-mode sheet of 2-bit jobs gives each device line four
  // (low bit, high bit, two unused), line-doubled 600 dpi two.
  LONG m = 1;
  if (pdev->wResFlags & RES_TWO_BIT)
    m = 4;
  else if (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES))
    m = 2;
  PlaneArea area;
  if (!GetPlaneArea(pdev, plane, SIZE_T(pdev->cyPlane) * m, &area)) return FALSE;
  const FrameGrid g = GetGrid(pdev);
  if (!Framable(g)) return TRUE;
  const LONG dots = LineDots(pdev, area, 8, 1);
  const LONGLONG x0 = pdev->ptlPageShift.x;
  const LONGLONG y0 = LONGLONG(m) * pdev->ptlPageShift.y;
  const LONGLONG width = LONGLONG(g.columns) * g.cellW;

  // Top edge and the last device line of each cell row, each device line as thick as it is in
  // plane lines that carry ink (the band layout's third and fourth lines stay empty).
  auto horizontal = [&](LONGLONG line) { ClippedHorizontal(pdev, area, dots, y0 + line, x0, width, 8, FrameLineHorizontal); };
  const LONG inked = m == 1 ? 1 : 2;
  for (LONG t = 0; t < inked; ++t) horizontal(t);
  for (LONGLONG r = 0; r < g.rows; ++r) {
    const LONGLONG last = (r + 1) * g.cellH - 1;  // the cell row's last device line
    for (LONG t = 0; t < inked; ++t) horizontal(last * m + t);
  }

  const LONGLONG steps = m == 4 ? LONGLONG(g.rows) * g.cellH : LONGLONG(g.rows) * m * g.cellH;
  const LONG stepLines = m == 4 ? 4 : 1;
  ClippedVertical(pdev, area, dots, x0, y0, steps, stepLines, 8, phase, FrameLineVertical);
  for (LONGLONG c = 0; c < g.columns; ++c)
    ClippedVertical(pdev, area, dots, x0 + (c + 1) * g.cellW - 1, y0, steps, stepLines, 8, phase, FrameLineVertical);
  return TRUE;
}

BOOL DrawPageFrames2Bit(DriverPdev* pdev, BYTE* plane, DWORD phase) {
  PlaneArea area;
  if (!pdev || !GetPlaneArea(pdev, plane, pdev->cyPlane, &area)) return FALSE;
  const FrameGrid g = GetGrid(pdev);
  if (!Framable(g)) return TRUE;
  const LONG dots = LineDots(pdev, area, 4, 1);
  const LONGLONG x0 = pdev->ptlPageShift.x;
  const LONGLONG y0 = pdev->ptlPageShift.y;
  const LONGLONG width = LONGLONG(g.columns) * g.cellW;
  ClippedHorizontal(pdev, area, dots, y0, x0, width, 4, FrameLineHorizontal2Bit);
  for (LONGLONG r = 0; r < g.rows; ++r)
    ClippedHorizontal(pdev, area, dots, y0 + (r + 1) * g.cellH - 1, x0, width, 4, FrameLineHorizontal2Bit);
  const LONGLONG steps = LONGLONG(g.rows) * g.cellH;
  ClippedVertical(pdev, area, dots, x0, y0, steps, 1, 4, phase, FrameLineVertical2Bit);
  for (LONGLONG c = 0; c < g.columns; ++c)
    ClippedVertical(pdev, area, dots, x0 + (c + 1) * g.cellW - 1, y0, steps, 1, 4, phase, FrameLineVertical2Bit);
  return TRUE;
}

BOOL DrawPageFramesUpscaled(DriverPdev* pdev, BYTE* plane, DWORD phase) {
  PlaneArea area;
  if (!pdev || !GetPlaneArea(pdev, plane, SIZE_T(pdev->cyPlane) * 2, &area)) return FALSE;
  FrameGrid g = GetGrid(pdev);
  if (pdev->bPaperTurned) std::swap(g.columns, g.rows);
  if (!Framable(g)) return TRUE;
  // Horizontal lines count undoubled dots, four to a byte of doubled ones; vertical lines count
  // doubled dots. Both stop at the plane line's end: the right edge's second dot lies one dot
  // beyond the grid and would otherwise land in the next line's first byte.
  const LONG halfDots = LineDots(pdev, area, 4, 2);
  const LONG dots = LineDots(pdev, area, 8, 1);
  const LONGLONG x0 = pdev->ptlPageShift.x;
  const LONGLONG y0 = 2LL * pdev->ptlPageShift.y;
  const LONGLONG cellH2 = 2LL * g.cellH;
  const LONGLONG cellW2 = 2LL * g.cellW;
  const LONGLONG width = LONGLONG(g.columns) * g.cellW;
  auto horizontal = [&](LONGLONG line) {
    ClippedHorizontal(pdev, area, halfDots, y0 + line, x0, width, 4, FrameLineHorizontal2Bit);
  };
  horizontal(0);
  horizontal(1);
  for (LONGLONG r = 0; r < g.rows; ++r) {
    horizontal((r + 1) * cellH2 - 2);
    horizontal((r + 1) * cellH2 - 1);
  }
  const LONGLONG steps = LONGLONG(g.rows) * cellH2;
  auto vertical = [&](LONGLONG x) { ClippedVertical(pdev, area, dots, x, y0, steps, 1, 8, phase, FrameLineVertical); };
  vertical(2 * x0);
  vertical(2 * x0 + 1);
  for (LONGLONG c = 1; c <= g.columns; ++c) {
    vertical(2 * x0 + c * cellW2 - 1);
    vertical(2 * x0 + c * cellW2);
  }
  return TRUE;
}
