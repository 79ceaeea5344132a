// The layout preview: a small picture of one printed sheet for the pages' devmode. The pages
// send its setters through UpdateLayoutPreview and ask for a redraw; the paint draws N-up pages
// here and the booklet and poster pictures beside.
#include "control_state.h"
#include "layout_paint.h"
#include "module_api.h"

namespace {

using State = LockedControlState<LayoutPreviewState>;

int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }

// ---- the test menu ------------------------------------------------------------------------

struct MenuItem {
  UINT Id;  // 0: a separator
  LPCWSTR Text;
};

const MenuItem kTestMenu[] = {
    {60, TEXT("1-UP")}, {61, TEXT("2-UP")}, {62, TEXT("4-UP")}, {63, TEXT("6-UP")}, {64, TEXT("9-UP")},
    {65, TEXT("16-UP")}, {0, nullptr},
    {66, TEXT("1x2")}, {67, TEXT("4x2")}, {68, TEXT("2x4")}, {69, TEXT("3x4")}, {70, TEXT("4x3")},
    {71, TEXT("5x5")}, {0, nullptr},
    {10, TEXT("N-UP DEFAULT")}, {11, TEXT("N-UP LRLR")}, {12, TEXT("N-UP LLRR")}, {13, TEXT("N-UP RLRL")},
    {14, TEXT("N-UP RRLL")}, {0, nullptr},
    {20, TEXT("Border")}, {0, nullptr},
    {30, TEXT("Duplex None")}, {31, TEXT("Duplex Vert.")}, {32, TEXT("Duplex Hori.")}, {0, nullptr},
    {40, TEXT("Bainding none")}, {41, TEXT("Bainding Left")}, {42, TEXT("Bainding Top")},
    {43, TEXT("Bainding Right")}, {44, TEXT("Bainding Bottom")},
};

// The chosen id comes back as a WM_COMMAND sent to hwnd, since TrackPopupMenu is not asked to
// return it. LayoutPreviewProc then hands that id to ApplyTestChoice, so an id added to kTestMenu
// needs a branch there too.
void ShowTestMenu(HWND hwnd, LPARAM at) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const MenuItem& item : kTestMenu)
    AppendMenuW(menu, item.Id ? MF_STRING : MF_SEPARATOR, item.Id, item.Text);
  POINT pt = MousePoint(at);
  // The mouse message gives client coordinates, while TrackPopupMenu places the menu in screen
  // coordinates.
  ClientToScreen(hwnd, &pt);
  TrackPopupMenu(menu, TPM_LEFTBUTTON, pt.x, pt.y, 0, hwnd, nullptr);
  DestroyMenu(menu);
}

// A test-menu choice; FALSE for a command that is not one.
BOOL ApplyTestChoice(LayoutPreviewState* s, UINT id) {
  static const WORD kCounts[] = {1, 2, 4, 6, 9, 16};
  // Grids in the packed form GetNupGrid reads, columns in the high byte and rows in the low one.
  // Id 67, "4x2", stores 0x0402: 4 columns and 2 rows.
  static const WORD kGrids[] = {0x0102, 0x0402, 0x0204, 0x0304, 0x0403, 0x0505};
  if (id >= 60 && id <= 65)
    s->Nup = kCounts[id - 60];
  else if (id >= 66 && id <= 71)
    s->Nup = kGrids[id - 66];
  else if (id >= 10 && id <= 14)
    s->NupOrder = SHORT(id - 10);
  else if (id == 20)
    s->Border = !s->Border;
  else if (id >= 30 && id <= 32)
    s->Duplex = SHORT(id - 30);
  else if (id >= 40 && id <= 44)
    s->BindingEdge = SHORT(id - 40);
  else
    return FALSE;
  return TRUE;
}

// ---- N-up ---------------------------------------------------------------------------------

// The x (or y) where cell index starts: cells 3 pixels apart and from the area's edge, the
// pixels left over one each to the first cells.
int CellStart(int base, int index, int size, int leftover) { return base + 3 + index * (size + 3) + Min(index, leftover); }

// An N-up grid laid out over an area. width and height are the sizes every cell has at least; the
// first extraX columns and the first extraY rows are one pixel larger, which CellStart allows for
// when it places the cells after them.
struct Cells {
  RECT area;
  int columns, rows;
  int width, height, extraX, extraY;
  RECT Cell(int row, int column) const {
    const int x = CellStart(area.left, column, width, extraX), y = CellStart(area.top, row, height, extraY);
    return {x, y, x + width + (column < extraX ? 1 : 0), y + height + (row < extraY ? 1 : 0)};
  }
};

// Shares out what remains after the 3-pixel gaps. An area 100 wide with 3 columns leaves 100 - 12
// = 88, so width is 29 and extraX 1. The cells then span 3 to 33, 36 to 65 and 68 to 97, which
// leaves the last gap of 3. columns and rows must not be 0.
Cells LayOutCells(const RECT& area, int columns, int rows) {
  Cells c{area, columns, rows, 1, 1, 0, 0};
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  // A grid too fine for the area still gets cells of 1 pixel. They then run past the area's edge,
  // which is why DrawNup stops at the first cell that starts outside.
  c.width = Max((aw - 3 * (columns + 1)) / columns, 1);
  c.height = Max((ah - 3 * (rows + 1)) / rows, 1);
  // With the 1-pixel minimum in force the difference is negative, and Max turns it into no
  // leftover.
  c.extraX = Max(aw - 3 * (columns + 1) - c.width * columns, 0);
  c.extraY = Max(ah - 3 * (rows + 1) - c.height * rows, 0);
  return c;
}

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The page of the output paper's proportions fitted into the cell, centred.
RECT FitPage(const RECT& cell, int pageWidth, int pageLength) {
  // Compares the proportions by cross-multiplying, in 64 bits, so no fraction is lost. A page
  // relatively wider than the cell takes the full width, others the full height. A 2100 x 2970
  // page in a 60 x 60 cell takes the height, gets the width 60 * 2100 / 2970 = 42 and starts 9
  // pixels in.
  const int cw = cell.right - cell.left, ch = cell.bottom - cell.top;
  int w = cw, h = ch;
  if (LONGLONG(pageWidth) * ch >= LONGLONG(pageLength) * cw)
    h = MulDiv64(cw, pageLength, pageWidth);
  else
    w = MulDiv64(ch, pageWidth, pageLength);
  const int x = cell.left + (cw - w) / 2, y = cell.top + (ch - h) / 2;
  return {x, y, x + w, y + h};
}

// The folded corner of a duplex sheet: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left.
int FoldedCorner(const LayoutPreviewState* s) {
  // Bottom-right is the usual corner. It moves to the bottom left when the right edge is bound or
  // the bottom-right corner is stapled, and to the top right when the bottom edge is bound, which
  // takes precedence over the staple.
  if (s->BindingEdge == 3 || (s->BindingEdge != 4 && s->StapleCorner == 3)) return 3;
  if (s->BindingEdge == 4) return 1;
  return 2;
}

// The sheet, white with its outline and shadow; a duplex sheet with its folded corner, the rest
// of the picture then clipped to the unfolded part.
void DrawSheet(const LayoutPaint& paint, const RECT& r, bool duplex) {
  HDC dc = paint.dc;
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  SelectObject(dc, paint.black);
  // The last pixels inside the sheet. Polygon draws through the points it is given, whereas
  // Rectangle leaves out its right and bottom coordinates, so the two branches need different
  // values for the same outline.
  const int right = r.right - 1, bottom = r.bottom - 1;
  if (!duplex) {
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
    SelectObject(dc, paint.shadow);
    // The shadow lies one pixel outside the sheet, on r.bottom and r.right, and starts one pixel
    // late at the left.
    MoveToEx(dc, r.left + 1, r.bottom, nullptr);
    LineTo(dc, r.right, r.bottom);
    LineTo(dc, r.right, r.top);
    return;
  }
  // The fold is 20 pixels, or half the shorter side on a small sheet, so that the cut cannot pass
  // the middle of an edge.
  const int fold = Min(20, Min((r.right - r.left) / 2, (r.bottom - r.top) / 2));
  const int corner = FoldedCorner(paint.s);
  // Clockwise from the top left, in the numbering FoldedCorner returns.
  const POINT corners[4] = {{r.left, r.top}, {right, r.top}, {right, bottom}, {r.left, bottom}};
  const POINT c = corners[corner];
  // dx and dy point from the folded corner into the sheet. From them a lies on the horizontal edge
  // and b on the vertical one, each a fold's length from the corner.
  const int dx = (corner == 1 || corner == 2) ? -1 : 1, dy = corner >= 2 ? -1 : 1;
  const POINT a = {c.x + dx * fold, c.y}, b = {c.x, c.y + dy * fold};
  POINT outline[5];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != corner) {
      outline[n++] = corners[i];
      continue;
    }
    // Walking clockwise, the cut starts on the edge that leads into the corner.
    const bool horizontalFirst = corner == 1 || corner == 3;
    // The outline must not cross itself. At the bottom right the walk comes down the right edge,
    // so b comes before a; at the top right it comes along the top edge, so a is first.
    outline[n++] = horizontalFirst ? a : b;
    outline[n++] = horizontalFirst ? b : a;
  }
  // Five points: the three whole corners and the two ends of the cut.
  Polygon(dc, outline, 5);
  // The cut corner shows the back of the sheet.
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  // Only the outline of the cut triangle is drawn, and the hatching below then fills it.
  const POINT flap[3] = {a, c, b};
  Polygon(dc, flap, 3);
  SelectObject(dc, paint.shadow);
  for (int d = 2; d < fold - 1; d += 3) {
    MoveToEx(dc, c.x + dx * d, c.y + dy, nullptr);
    LineTo(dc, c.x + dx * d, c.y + dy * (fold - d));
  }
  // The shadow along the right and bottom edges, short of the fold.
  const int rightFrom = r.top + 1 + (corner == 1 ? fold : 0), rightTo = r.bottom - (corner == 2 ? fold : 0);
  const int bottomFrom = r.left + 1 + (corner == 3 ? fold : 0), bottomTo = r.right - (corner == 2 ? fold : 0);
  MoveToEx(dc, r.right, rightFrom, nullptr);
  // LineTo leaves out its end point. The extra pixel lets this line cover the corner where the two
  // shadows meet, unless that corner is the folded one.
  LineTo(dc, r.right, rightTo + (corner == 2 ? 0 : 1));
  MoveToEx(dc, bottomFrom, r.bottom, nullptr);
  LineTo(dc, bottomTo, r.bottom);
  // SelectClipRgn works with a copy, so the region can be deleted at once. The clip stays in the
  // surface after the return and holds for the pages, staple and arrow, until DrawPunchHoles or
  // Paint removes it.
  if (HRGN clip = CreatePolygonRgn(outline, 5, WINDING)) {
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
  }
}

// Draws the staple as a short diagonal across its corner: 1 top-left, 2 top-right, 3 bottom-right,
// 4 bottom-left. Other values mean no staple. s is the percentage from NormalPercent, so the
// staple grows along with a small paper that is shown enlarged.
void DrawStaple(const LayoutPaint& paint, const RECT& r, int s) {
  const int corner = paint.s->StapleCorner;
  if (corner < 1 || corner > 4) return;
  auto px = [&](int tenths) { return TenthsToPixels(tenths, s, paint.p); };
  // From the corner in 0.1 mm: x and y of both ends, measured from the right or bottom edge when
  // negative.
  static const int kEnds[4][4] = {{60, 130, 130, 60}, {-130, 60, -60, 130}, {-130, -60, -60, -130}, {60, -130, 130, -60}};
  const int* e = kEnds[corner - 1];
  // Negative values count back from the last pixel inside the sheet. With s 100 and p 2970, 130
  // becomes 130 * 10000 / 297000 = 4 pixels and 60 becomes 2.
  auto x = [&](int v) { return v < 0 ? r.right - 1 - px(-v) : r.left + px(v); };
  auto y = [&](int v) { return v < 0 ? r.bottom - 1 - px(-v) : r.top + px(v); };
  SelectObject(paint.dc, paint.black);
  // The same line twice, one pixel lower the second time, makes the staple two pixels thick.
  for (int down = 0; down < 2; ++down) {
    MoveToEx(paint.dc, x(e[0]), y(e[1]) + down, nullptr);
    LineTo(paint.dc, x(e[2]), y(e[3]) + down);
  }
}

// The page area left by the binding margin; the grey strip over the bound edge is drawn.
RECT BindingArea(const LayoutPaint& paint, const RECT& sheet, int s, int count) {
  const LayoutPreviewState* st = paint.s;
  RECT area = sheet;
  const int edge = st->BindingEdge;
  if (edge < 1 || edge > 4) return area;
  const int sw = sheet.right - sheet.left, sh = sheet.bottom - sheet.top;
  // A negative margin counts as none.
  const int margin = Max(TenthsToPixels(Max(st->BindingMargin, 0), s, paint.p), 0);
  // The strip reaches g pixels past the margin, so a bound edge shows even when the margin is 0:
  // the left strip then still spans 2 to 4 pixels from the edge.
  const int g = (count == 1 || st->NupOrder == 0) ? 4 : 3;
  RECT strip;
  switch (edge) {
    case 1: strip = {sheet.left + 2, sheet.top + 2, sheet.left + margin + g, sheet.bottom - 2}; break;
    case 2: strip = {sheet.left + 2, sheet.top + 2, sheet.right - 2, sheet.top + margin + g}; break;
    case 3: strip = {sheet.right - margin - g, sheet.top + 2, sheet.right - 2, sheet.bottom - 2}; break;
    default: strip = {sheet.left + 2, sheet.bottom - margin - g, sheet.right - 2, sheet.bottom - 2}; break;
  }
  // Pen and brush share the button-face colour, so the strip has no visible outline.
  SelectObject(paint.dc, paint.face);
  SelectObject(paint.dc, paint.faceBrush);
  if (strip.right > strip.left && strip.bottom > strip.top) Rectangle(paint.dc, strip.left, strip.top, strip.right, strip.bottom);
  if (edge == 1 || edge == 3) {
    const int aw = Max(sw - margin, 0);
    // The other side shrinks by the same whole percentage, which keeps the area close to the
    // sheet's proportions, and is centred. On a 100 x 140 sheet with a left margin of 12 the area
    // is 88 wide, 88 percent, so 123 high, starting 8 pixels down.
    const int ah = MulDiv64(sh, sw ? aw * 100 / sw : 0, 100);
    area.left = edge == 1 ? sheet.left + margin : sheet.left;
    area.right = area.left + aw;
    area.top = sheet.top + (sh - ah) / 2;
    area.bottom = area.top + ah;
  } else {
    const int ah = Max(sh - margin, 0);
    const int aw = MulDiv64(sw, sh ? ah * 100 / sh : 0, 100);
    area.top = edge == 2 ? sheet.top + margin : sheet.top;
    area.bottom = area.top + ah;
    area.left = sheet.left + (sw - aw) / 2;
    area.right = area.left + aw;
  }
  return area;
}

// The head must point the way the last leg of DrawNup's arrow runs. For two pages that is
// forwards, or backwards for orders 3 and 4, which put page 2 in the first cell. For larger grids
// it follows the last two corners of GetNupArrowCorners: rightwards for order 1, leftwards for
// order 3, otherwise down.
ArrowDirection NupArrowHead(const LayoutPreviewState* s, int count) {
  const bool late = s->NupOrder == 3 || s->NupOrder == 4;
  if (count == 2) {
    if (s->Orientation == DMORIENT_LANDSCAPE) return late ? kArrowUp : kArrowDown;
    return late ? kArrowLeft : kArrowRight;
  }
  if (s->NupOrder == 1) return kArrowRight;
  if (s->NupOrder == 3) return kArrowLeft;
  return kArrowDown;
}

// Draws the holes as 6-pixel circles along one edge. It drops the clip of a folded sheet and
// leaves the surface with no clip at all, so DrawNup calls it last.
void DrawPunchHoles(const LayoutPaint& paint, const RECT& sheet, int s) {
  const WORD word = paint.s->PunchWord;
  if (!word) return;
  int pattern = -1, edge = 0;
  // The lowest nibble that is not 0 decides: its position picks the hole pattern, its value the
  // edge (1 left, 2 top, 3 right, 4 bottom). 0x0020 is nibble 1 with value 2, three holes along
  // the top. Higher nibbles are then ignored.
  for (int nibble = 0; nibble < 3 && pattern < 0; ++nibble) {
    const int v = (word >> (4 * nibble)) & 0xF;
    if (v) pattern = nibble, edge = v;
  }
  if (pattern < 0 || edge < 1 || edge > 4) return;
  // Distances from the middle of the edge in 0.1 mm, so the two-hole pattern is 80 mm apart.
  static const int kHoles[3][4] = {{-400, 400}, {-1080, 0, 1080}, {-1200, -400, 400, 1200}};
  static const int kCounts[3] = {2, 3, 4};
  HDC dc = paint.dc;
  SelectClipRgn(dc, nullptr);
  // The holes may lie in the folded corner, but not outside the sheet.
  IntersectClipRect(dc, sheet.left, sheet.top, sheet.right, sheet.bottom);
  SelectObject(dc, paint.shadow);
  SelectObject(dc, paint.faceBrush);
  const bool vertical = edge == 1 || edge == 3;
  const int middle = vertical ? (sheet.top + sheet.bottom) / 2 : (sheet.left + sheet.right) / 2;
  for (int i = 0; i < kCounts[pattern]; ++i) {
    // Half the circle's 6 pixels is taken off to centre it on its position.
    const int along = middle + TenthsToPixels(kHoles[pattern][i], s, paint.p) - 3;
    int x, y;
    switch (edge) {
      case 1: x = sheet.left + 2, y = along; break;
      case 2: x = along, y = sheet.top + 2; break;
      case 3: x = sheet.right - 8, y = along; break;
      default: x = along, y = sheet.bottom - 8; break;
    }
    Ellipse(dc, x, y, x + 6, y + 6);
  }
  SelectClipRgn(dc, nullptr);
}

// Draws back to front: sheet, binding strip, pages with their numbers, staple, order arrow, punch
// holes. A value GetNupGrid does not know still gives a sheet with its staple and holes, but no
// pages.
void DrawNup(const LayoutPaint& paint) {
  const LayoutPreviewState* s = paint.s;
  HDC dc = paint.dc;
  NupGrid grid;
  const bool hasGrid = GetNupGrid(s->Nup, s->Orientation, &grid) != FALSE;
  const int reference = ReferenceLength(s);
  // The paper is enlarged or reduced until its longer side equals the reference length, so
  // different papers fill the same space. Output 1480 x 2100 with reference 2970 gives pct 70 and
  // a page of 2093 x 2970; at p 2970 that is 70 x 100 pixels. Staple, margin and holes get pct to
  // be scaled alike.
  const int longer = Max(s->OutputWidth, s->OutputLength);
  const int pct = NormalPercent(longer, reference);
  const int pageW = MulDiv64(s->OutputWidth, reference, longer), pageL = MulDiv64(s->OutputLength, reference, longer);
  int sheetW = pageW, sheetL = pageL;
  // Only the sheet is turned. The pages on it keep pageW and pageL, because FitPage needs the
  // proportions of the upright page.
  if (hasGrid && grid.Turned) sheetW = pageL, sheetL = pageW;
  const int sw = MulDiv64(sheetW, 100, paint.p), sh = MulDiv64(sheetL, 100, paint.p);
  // A sheet under 2 pixels either way is not worth an outline, and nothing is drawn at all.
  if (sw < 2 || sh < 2) return;
  const int x0 = (paint.client.right - sw) / 2, y0 = (paint.client.bottom - sh) / 2;
  const RECT sheet = {x0, y0, x0 + sw, y0 + sh};
  DrawSheet(paint, sheet, s->Duplex != 0);
  if (!hasGrid) {
    DrawStaple(paint, sheet, pct);
    DrawPunchHoles(paint, sheet, pct);
    return;
  }
  const int count = grid.Count;
  const RECT area = BindingArea(paint, sheet, pct, count);
  // A margin as large as the sheet leaves no area. The pages, numbers and arrow are then skipped,
  // while staple and holes still appear.
  if (area.right - area.left > 0 && area.bottom - area.top > 0 && pageW > 0 && pageL > 0) {
    const Cells cells = LayOutCells(area, grid.Columns, grid.Rows);
    const bool numbered = count > 1 && s->NupOrder != 0;
    // The numbers use the dialog's font. It belongs to the parent, so it is selected and put back
    // but not deleted here; without one the surface keeps its own font.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(paint.hwnd), WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    for (int row = 0; row < grid.Rows; ++row) {
      const RECT first = cells.Cell(row, 0);
      if (first.top >= area.bottom) break;  // a grid larger than the sheet shows what fits
      for (int column = 0; column < grid.Columns; ++column) {
        const RECT cell = cells.Cell(row, column);
        if (cell.left >= area.right) break;
        const int number = count == 1 ? 1 : GetNupPageNumber(&grid, s->NupOrder, row, column);
        const RECT page = FitPage(cell, pageW, pageL);
        if (count > 1) {
          SelectObject(dc, GetStockObject(NULL_BRUSH));
          // Without a border the outline takes the button-face colour instead of the shadow
          // colour, so it is fainter but still there.
          SelectObject(dc, s->Border ? paint.shadow : paint.face);
          Rectangle(dc, page.left, page.top, page.right, page.bottom);
          SelectObject(dc, paint.shadow);
          MoveToEx(dc, page.left + 1, page.bottom, nullptr);
          LineTo(dc, page.right, page.bottom);
          LineTo(dc, page.right, page.top);
        }
        // One pixel inside the outline, so that the picture does not cover it. A very small page
        // makes this empty, and StretchPagePicture then draws nothing.
        const RECT inner = {page.left + 1, page.top + 1, page.right - 1, page.bottom - 1};
        const int kind = s->Orientation == DMORIENT_LANDSCAPE ? 1 : 0;
        // Page 1 has a picture of its own, so the number must be known before the picture is
        // chosen.
        StretchPagePicture(paint, PagePictureId(s, kind, number == 1), inner, SRCCOPY);
        if (numbered) {
          WCHAR text[16];
          const int chars = wsprintfW(text, TEXT("%d"), number);
          SetBkMode(dc, OPAQUE);
          SetBkColor(dc, RGB(255, 255, 255));
          SetTextColor(dc, RGB(0, 0, 0));
          ExtTextOutW(dc, inner.left, inner.top, ETO_CLIPPED, &inner, text, UINT(chars), nullptr);
        }
      }
    }
    // The font goes back before the surface is used further or deleted.
    if (oldFont) SelectObject(dc, oldFont);
    // Over the pages, so that a staple reaching into one still shows.
    DrawStaple(paint, sheet, pct);
    if (numbered) {
      POINT points[4];
      int n = 0;
      if (count == 2) {
        // Page 1 first: the orders that start from the right put it in the second cell.
        const RECT a = cells.Cell(0, 0), b = cells.Cell(grid.Rows - 1, grid.Columns - 1);
        const bool swapped = GetNupPageNumber(&grid, s->NupOrder, 0, 0) == 2;
        points[n++] = Centre(swapped ? b : a);
        points[n++] = Centre(swapped ? a : b);
      } else {
        // Indexed 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right, the numbering
        // GetNupArrowCorners uses. This is not the clockwise numbering of DrawSheet.
        const RECT corners[4] = {cells.Cell(0, 0), cells.Cell(0, grid.Columns - 1), cells.Cell(grid.Rows - 1, 0),
                                 cells.Cell(grid.Rows - 1, grid.Columns - 1)};
        int order[4];
        GetNupArrowCorners(s->NupOrder, order);
        for (int i = 0; i < 4; ++i) points[n++] = Centre(corners[order[i]]);
      }
      DrawOrderArrow(paint, points, n, NupArrowHead(s, count));
    }
  } else {
    DrawStaple(paint, sheet, pct);
  }
  DrawPunchHoles(paint, sheet, pct);
}

// The scale, or FALSE when the state cannot give one: without limits or an output paper, or in a
// client too small for the 12-pixel border, only the frame is drawn.
BOOL PixelScale(const LayoutPreviewState* s, const RECT& client, int* p) {
  if (s->LimitWidth <= 0 || s->LimitLength <= 0 || s->OutputWidth <= 0 || s->OutputLength <= 0) return FALSE;
  // 12 pixels are kept free on each side. A client 124 pixels square leaves 100, so a limit of
  // 2970 gives p = 2970, or 29.7 tenths of a millimetre per pixel.
  const int side = Min(client.right, client.bottom) - 24;
  if (side <= 0) return FALSE;
  *p = MulDiv64(Max(s->LimitWidth, s->LimitLength), 100, side);
  // Very small limits truncate to 0, which could not serve as a divisor for the lengths.
  return *p >= 1;
}

// Draws everything on a bitmap and copies it to the window in one step, so that no half-drawn
// picture shows. If the surface or a pen cannot be made, nothing is copied, but the cleanup and
// EndPaint still run.
void Paint(HWND hwnd, const LayoutPreviewState* s) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(hwnd, &ps);
  if (!screen) return;
  RECT client = {};
  GetClientRect(hwnd, &client);
  HDC dc = client.right > 0 && client.bottom > 0 ? CreateCompatibleDC(screen) : nullptr;
  HBITMAP surface = dc ? CreateCompatibleBitmap(screen, client.right, client.bottom) : nullptr;
  HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HPEN highlight = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HPEN face = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
  if (dc && surface && black && highlight && shadow && face) {
    HGDIOBJ oldSurface = SelectObject(dc, surface);
    HGDIOBJ oldPen = SelectObject(dc, black);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const int right = client.right - 1, bottom = client.bottom - 1;
    SelectObject(dc, shadow);
    // A sunken frame, shadow at the left and top and highlight at the right and bottom. Each
    // LineTo goes on from the last point and leaves out its end, so the final one aims at -1 to
    // reach pixel 0.
    MoveToEx(dc, 0, bottom, nullptr);
    LineTo(dc, 0, 0);
    LineTo(dc, right, 0);
    SelectObject(dc, highlight);
    LineTo(dc, right, bottom);
    LineTo(dc, -1, bottom);
    int p = 0;
    if (s->LayoutMode >= 0 && s->LayoutMode <= 2 && PixelScale(s, client, &p)) {
      // Nothing drawn inside spills onto the frame.
      IntersectClipRect(dc, 1, 1, right, bottom);
      // Lives for this one paint. Its destructor deletes the bitmaps at the end of the block,
      // after the drawing functions have taken them out of their source DCs.
      PagePictures pictures(screen, s->PictureModule);
      LayoutPaint paint = {hwnd, dc, screen, s, client, black, highlight, shadow, face, GetSysColorBrush(COLOR_BTNFACE), p,
                           &pictures};
      SetStretchBltMode(dc, COLORONCOLOR);
      if (s->LayoutMode == 0)
        DrawNup(paint);
      else if (s->LayoutMode == 1)
        DrawBooklet(paint);
      else
        DrawPoster(paint);
      // Clears whatever clip the picture drawing left behind.
      SelectClipRgn(dc, nullptr);
      SetROP2(dc, R2_COPYPEN);
    }
    BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    // The old objects go back first, because GDI does not delete a pen or bitmap that is still
    // selected into a DC.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldSurface);
  }
  for (HPEN pen : {black, highlight, shadow, face})
    if (pen) DeleteObject(pen);
  if (surface) DeleteObject(surface);
  if (dc) DeleteDC(dc);
  EndPaint(hwnd, &ps);
}

// Stores a setter's values; FALSE for a message that is none.
BOOL StoreSetter(LayoutPreviewState* s, UINT message, WPARAM wParam, LPARAM lParam) {
  // The halves are read as signed 16-bit values, so a size above 32767 would arrive negative;
  // PixelScale draws only the frame for such a limit or output size.
  const SHORT lo = SHORT(LOWORD(lParam)), hi = SHORT(HIWORD(lParam));
  switch (message) {
    case LPCM_SETPAPERSIZE: s->PaperWidth = lo, s->PaperLength = hi; break;
    case LPCM_SETORIENTATION: s->Orientation = lo; break;
    case LPCM_SETBORDER: s->Border = lo; break;
    case LPCM_SETSIZELIMITS: s->LimitWidth = lo, s->LimitLength = hi; break;
    // The page count stays unsigned, as its high byte may hold the columns of a packed grid.
    case LPCM_SETNUP: s->Nup = LOWORD(lParam), s->NupOrder = hi; break;
    case LPCM_SETDUPLEX: s->Duplex = SHORT(wParam); break;
    case LPCM_SETBINDING: s->BindingEdge = SHORT(wParam), s->BindingMargin = lo; break;
    case LPCM_SETOUTPUTSIZE: s->OutputWidth = lo, s->OutputLength = hi; break;
    case LPCM_SETLAYOUTMODE: s->LayoutMode = SHORT(wParam); break;
    case LPCM_SETFINISHING: s->PunchWord = WORD(wParam), s->StapleCorner = lo; break;
    case LPCM_SETPOSTER: s->PosterSelection = SHORT(wParam), s->PosterColumns = lo, s->PosterRows = hi; break;
    case LPCM_SETPOSTERMARKS: s->PosterMarks = LONG(wParam); break;
    case LPCM_SETPOSTEROVERLAP: s->PosterOverlap = LONG(wParam); break;
    case LPCM_SETOVERLAPWIDTH: s->OverlapWidth = SHORT(wParam); break;
    case LPCM_SETTILEORIENTATION: s->TileOrientation = SHORT(wParam); break;
    case LPCM_SETBOOKLETDIRECTION: s->BookletDirection = SHORT(wParam); break;
    case LPCM_SETBOOKLETSTYLE: s->BookletStyle = SHORT(wParam); break;
    case LPCM_SETRESMODULE: s->PictureModule = reinterpret_cast<HMODULE>(wParam); break;
    case LPCM_SETCOLOR: s->Color = LONG(wParam); break;
    case LPCM_SETBOOKLETSIGNATURE: s->BookletSignature = LONG(lParam); break;
    default: return FALSE;
  }
  return TRUE;
}

// The setters form one range of message numbers with gaps. A number excluded here goes on to the
// window procedure's switch, where LPCM_REDRAW has its case; a new setter must lie inside the
// range and outside the gaps to reach StoreSetter.
bool IsSetter(UINT message) {
  return message >= LPCM_SETPAPERSIZE && message <= LPCM_SETBOOKLETSIGNATURE && message != LPCM_REDRAW &&
         message != 0x111D &&
         !(message >= 0x1123 && message <= 0x1125) && message != 0x1127;
}

}  // namespace

// ---- shared with the booklet and poster pictures -------------------------------------------

PagePictures::~PagePictures() {
  for (int i = 0; i < count_; ++i)
    if (bitmaps_[i]) DeleteObject(bitmaps_[i]);
}

// Looks the id up among those already loaded before it renders the picture. A failed load is
// stored too, as NULL with its size, so a missing picture is not tried again for every page of a
// grid. The bitmap stays with this object, and callers must not delete it.
HBITMAP PagePictures::Get(int id, SIZE* size) {
  for (int i = 0; i < count_; ++i)
    if (ids_[i] == id) {
      *size = sizes_[i];
      return bitmaps_[i];
    }
  HBITMAP bitmap = nullptr;
  SIZE extent = {0, 0};
  if (module_) {
    ControlPicture picture = {};
    SetControlPicture(&picture, module_, LPARAM(id));
    extent = ControlPictureSize(&picture);
    BOOL owned = FALSE;
    bitmap = picture.Header ? RenderControlPicture(screen_, &picture, nullptr, &owned) : nullptr;
    // The destructor deletes what is stored, so a bitmap that was not handed over is treated as
    // missing.
    if (bitmap && !owned) bitmap = nullptr;
    ReleaseControlPicture(&picture);
  }
  if (count_ < kSlots) {
    ids_[count_] = id;
    bitmaps_[count_] = bitmap;
    sizes_[count_] = extent;
    ++count_;
  }
  *size = extent;
  return bitmap;
}

// The id is a sum of independent offsets, so the module's pictures must be numbered to match. The
// second page of a landscape sheet in colour is IDB_LAYOUT_PAGE_FIRST + 1 + LAYOUT_PICTURE_OTHER.
int PagePictureId(const LayoutPreviewState* s, int kind, bool firstPage) {
  return IDB_LAYOUT_PAGE_FIRST + kind + (s->Color ? 0 : LAYOUT_PICTURE_MONO) + (firstPage ? 0 : LAYOUT_PICTURE_OTHER);
}

void StretchPagePicture(const LayoutPaint& paint, int id, const RECT& r, DWORD rop) {
  // An empty or reversed rectangle stops here; StretchBlt would mirror the picture for a negative
  // size.
  if (r.right <= r.left || r.bottom <= r.top) return;
  SIZE size;
  HBITMAP bitmap = paint.pictures->Get(id, &size);
  if (!bitmap || size.cx <= 0 || size.cy <= 0) return;
  HDC source = CreateCompatibleDC(paint.screen);
  if (!source) return;
  HGDIOBJ old = SelectObject(source, bitmap);
  StretchBlt(paint.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, source, 0, 0, size.cx, size.cy, rop);
  // A bitmap can be selected into only one DC at a time, so it must be released before the next
  // page uses it.
  SelectObject(source, old);
  DeleteDC(source);
}

void DrawOrderArrow(const LayoutPaint& paint, const POINT* points, int count, ArrowDirection head) {
  if (count < 1) return;
  HDC dc = paint.dc;
  HPEN pen = CreatePen(PS_SOLID, 3, LAYOUT_ARROW_COLOUR);
  HBRUSH brush = CreateSolidBrush(LAYOUT_ARROW_COLOUR);
  if (!pen || !brush) {
    if (pen) DeleteObject(pen);
    if (brush) DeleteObject(brush);
    return;
  }
  // R2_MASKPEN combines the arrow with what is there by a bitwise AND: white turns into the arrow
  // colour and black stays black, so page numbers under the arrow remain readable.
  const int oldRop = SetROP2(dc, R2_MASKPEN);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  if (count > 1) Polyline(dc, points, count);
  // Dot and head are plain fills; the 3-pixel pen would make them larger.
  SelectObject(dc, GetStockObject(NULL_PEN));
  const POINT a = points[0], z = points[count - 1];
  Ellipse(dc, a.x - 5, a.y - 5, a.x + 5, a.y + 5);
  POINT tip[3];
  // The head is centred on the last point, with its tip 5 pixels beyond it and its base 5 pixels
  // before.
  switch (head) {
    case kArrowRight: tip[0] = {z.x + 5, z.y}, tip[1] = {z.x - 5, z.y - 5}, tip[2] = {z.x - 5, z.y + 5}; break;
    case kArrowLeft: tip[0] = {z.x - 5, z.y}, tip[1] = {z.x + 5, z.y - 5}, tip[2] = {z.x + 5, z.y + 5}; break;
    case kArrowDown: tip[0] = {z.x, z.y + 5}, tip[1] = {z.x - 5, z.y - 5}, tip[2] = {z.x + 5, z.y - 5}; break;
    default: tip[0] = {z.x, z.y - 5}, tip[1] = {z.x - 5, z.y + 5}, tip[2] = {z.x + 5, z.y + 5}; break;
  }
  Polygon(dc, tip, 3);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SetROP2(dc, oldRop);
  DeleteObject(pen);
  DeleteObject(brush);
}

int ReferenceLength(const LayoutPreviewState* s) {
  return s->Orientation == DMORIENT_LANDSCAPE ? s->LimitWidth : s->LimitLength;
}

// The state hangs on the window's extra data at offset 0 and is held locked while a message is
// handled. Setters only store values; the picture changes when LPCM_REDRAW arrives with a nonzero
// wParam, so a whole series of setters costs one repaint.
ZRKV_EXPORT LRESULT CALLBACK LayoutPreviewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    // A window whose state cannot be created asks to be closed. Until it is gone, the branch for a
    // missing state below answers its messages.
    if (!GetWindowLongPtrW(hwnd, 0) && !CreateControlState(hwnd, sizeof(LayoutPreviewState)))
      SendMessageW(hwnd, WM_CLOSE, 0, 0);
    return 0;
  }
  State s(hwnd);
  if (!s) {
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      // The paint must be acknowledged even with nothing to draw, or Windows would keep sending
      // WM_PAINT.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    if (IsSetter(message) || message == LPCM_REDRAW || message == WM_COMMAND) return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (IsSetter(message)) {
    StoreSetter(s.get(), message, wParam, lParam);
    return 0;
  }
  switch (message) {
    case WM_DESTROY: {
      // Unlocked before it is freed. The cleared slot then makes later messages, such as
      // WM_NCDESTROY, take the path without a state.
      s.Unlock();
      GlobalFree(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(hwnd, 0)));
      SetWindowLongPtrW(hwnd, 0, 0);
      return 0;
    }
    case LPCM_REDRAW:
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      Paint(hwnd, s.get());
      return 0;
    case WM_LBUTTONDOWN:
      if ((wParam & MK_CONTROL) && (wParam & MK_SHIFT)) {
        // The menu runs its own message loop, in which this window can be asked to paint, so the
        // lock is not held across it.
        s.Unlock();
        ShowTestMenu(hwnd, lParam);
      }
      return 0;
    case WM_COMMAND:
      if (ApplyTestChoice(s.get(), LOWORD(wParam))) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      break;
  }
  // Default handling can send further messages to this window, so the lock is released first.
  s.Unlock();
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
