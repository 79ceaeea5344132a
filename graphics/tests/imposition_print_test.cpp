// Imposition as the printed job shows it: N-up sheets in every grid and reading order, frame
// lines, booklets and a ResetDC in the middle of a document, printed in PagePlaneMode through the
// printer device context and read back with the job decoder.
//
// Every logical page marks itself through MapRectToPlanes, where the rasterizer would draw: a
// 16 x 16 block at its origin, a bar along its x axis and one along its y axis (which together
// say which way the page lies on the sheet), a block at its far corner (so that a page larger
// than its cell spills over and is caught), and a code of page + 1 units that names it. The
// decoded sheet is then cut into its cells and each cell read back on its own.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <zrkv/memory.h>

#include "layout/frames.h"
#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

constexpr LONG kOriginBlock = 16;
constexpr LONG kCornerBlock = 8;
constexpr LONG kCodeUnit = 32;  // dots per unit of the page code
constexpr LONG kFixedDots = 16 * 16 + 16 * 4 + 4 * 24 + 8 * 8;

// Sets the dots of a logical-page rectangle in one plane, mapped as the rasterizer maps it.
void FillLogical(DriverPdev* pdev, int plane, RECTL r) {
  MapRectToPlanes(pdev, &r);
  const LONG lines = LONG(PagePlaneLines(pdev));
  for (LONG y = r.top < 0 ? 0 : r.top; y < r.bottom && y < lines; ++y)
    for (LONG x = r.left < 0 ? 0 : r.left; x < r.right && x < LONG(pdev->cxPlaneLine); ++x)
      PutDot(pdev, plane, DWORD(x), DWORD(y));
}

void MarkPage(DriverPdev* pdev, int page, int plane = PLANE_BLACK) {
  const LONG cx = pdev->sizlPage.cx, cy = pdev->sizlPage.cy;
  FillLogical(pdev, plane, {0, 0, kOriginBlock, kOriginBlock});
  FillLogical(pdev, plane, {32, 0, 48, 4});  // the x axis
  FillLogical(pdev, plane, {0, 32, 4, 56});  // the y axis
  FillLogical(pdev, plane, {cx - kCornerBlock, cy - kCornerBlock, cx, cy});
  // page + 1 units of 8 x 4 dots
  FillLogical(pdev, plane, {64, 64, 72, 64 + 4 * (page + 1)});
}

// Which way a page lies on the sheet, as the reader holding it upright sees it: where the page's
// x axis (the reader's right) and y axis (the reader's down) point in plane coordinates.
enum class Turn { Upright, Left, Right, UpsideDown };  // Left: the page's top faces the plane's left

const char* TurnName(Turn t) {
  switch (t) {
    case Turn::Upright: return "upright";
    case Turn::Left: return "top to the left";
    case Turn::Right: return "top to the right";
    case Turn::UpsideDown: return "upside down";
  }
  return "?";
}

struct FoundPage {
  int page = -1;
  LONG column = 0, row = 0;  // cell on the plane
  Turn turn = Turn::Upright;
};

// The set dots of a decoded plane, per line.
struct DotSet {
  explicit DotSet(const zrkvjob::DecodedPlane& p) : plane(p) {
    for (uint32_t y = 0; y < p.lines; ++y) {
      const uint8_t* row = p.data.data() + size_t(y) * p.stride;
      for (size_t b = 0; b < p.stride; ++b) {
        if (!row[b]) continue;
        const uint32_t dotsPerByte = 8 / p.bitsPerDot;
        for (uint32_t i = 0; i < dotsPerByte; ++i) {
          const uint32_t x = uint32_t(b) * dotsPerByte + i;
          if (x < p.width && p.Dot(x, y)) dots.push_back({LONG(x), LONG(y)});
        }
      }
    }
  }
  bool At(LONG x, LONG y) const {
    return x >= 0 && y >= 0 && uint32_t(x) < plane.width && uint32_t(y) < plane.lines && plane.Dot(x, y) != 0;
  }
  const zrkvjob::DecodedPlane& plane;
  std::vector<POINTL> dots;
};

// The grid of a sheet side: A columns of w dots, B rows of h lines from (x0, y0), in device
// pixels; the planes hold sx plane dots per pixel across and sy plane lines per pixel down
// (300 dpi rendered at 600 doubles both, doubled lines at 600 dpi the lines).
struct Grid {
  LONG columns = 1, rows = 1;
  LONG w = 0, h = 0;
  LONG x0 = 0, y0 = 0;
  LONG sx = 1, sy = 1;
};

// Reads every cell of a decoded sheet. Adds a failure for anything that is not one whole page
// mark in one cell: dots outside the grid, a cell with a part of a mark, a mark whose axes are
// mirrored.
std::vector<FoundPage> ReadCells(const zrkvjob::DecodedPlane& plane, const Grid& g, int pages) {
  std::vector<FoundPage> found;
  const DotSet set(plane);
  std::map<std::pair<LONG, LONG>, std::vector<POINTL>> cells;
  for (const POINTL& d : set.dots) {
    const LONG c = (d.x - g.x0 * g.sx) / (g.w * g.sx), r = (d.y - g.y0 * g.sy) / (g.h * g.sy);
    if (d.x < g.x0 * g.sx || d.y < g.y0 * g.sy || c >= g.columns || r >= g.rows) {
      ADD_FAILURE() << "dot outside the grid at " << d.x << "," << d.y;
      return found;
    }
    cells[{c, r}].push_back(d);
  }
  for (const auto& [cell, dots] : cells) {
    // Dots of this cell only: a neighbour's mark may touch the cell's edge.
    const LONG left = (g.x0 + cell.first * g.w) * g.sx, top = (g.y0 + cell.second * g.h) * g.sy;
    auto inCell = [&](LONG x, LONG y) {
      return x >= left && x < left + g.w * g.sx && y >= top && y < top + g.h * g.sy && set.At(x, y);
    };
    const LONG count = LONG(dots.size()) / (g.sx * g.sy);
    const LONG units = (count - kFixedDots) / kCodeUnit;
    if (LONG(dots.size()) % (g.sx * g.sy) || count < kFixedDots + kCodeUnit || (count - kFixedDots) % kCodeUnit ||
        units > pages) {
      ADD_FAILURE() << "cell " << cell.first << "," << cell.second << " holds " << count
                    << " dots, not one page mark";
      continue;
    }
    // The origin block: the one dot with a 16 x 16 square of ink below and right of it.
    const POINTL* origin = nullptr;
    for (const POINTL& d : dots) {
      if (inCell(d.x - 1, d.y) || inCell(d.x, d.y - 1)) continue;
      bool full = true;
      for (LONG y = 0; y < kOriginBlock * g.sy && full; ++y)
        for (LONG x = 0; x < kOriginBlock * g.sx && full; ++x) full = inCell(d.x + x, d.y + y);
      if (full) {
        origin = &d;
        break;
      }
    }
    if (!origin) {
      ADD_FAILURE() << "cell " << cell.first << "," << cell.second << " has no origin block";
      continue;
    }
    // Where the two axis bars lie from the block's top-left dot, for each way the page can lie.
    struct Axes {
      Turn turn;
      LONG xx, xy, yx, yy;
    };
    const Axes axes[] = {
        {Turn::Upright, 40, 2, 2, 44},
        {Turn::Left, 2, -24, 44, 14},
        {Turn::Right, 14, 40, -28, 2},
        {Turn::UpsideDown, -24, 14, 14, -28},
    };
    int matches = 0;
    FoundPage f;
    for (const Axes& a : axes) {
      if (inCell(origin->x + a.xx * g.sx, origin->y + a.xy * g.sy) &&
          inCell(origin->x + a.yx * g.sx, origin->y + a.yy * g.sy)) {
        ++matches;
        f.turn = a.turn;
      }
    }
    if (matches != 1) {
      ADD_FAILURE() << "cell " << cell.first << "," << cell.second << ": the page's axes are not a turn of it";
      continue;
    }
    f.page = int(units) - 1;
    f.column = cell.first;
    f.row = cell.second;
    found.push_back(f);
  }
  return found;
}

// The cell of a found page in the reader's frame (the sheet held so that its pages are upright),
// and the grid as the reader sees it.
struct ReaderCell {
  LONG column, row, columns, rows;
};
ReaderCell InReaderFrame(const FoundPage& f, const Grid& g) {
  switch (f.turn) {
    case Turn::Upright: return {f.column, f.row, g.columns, g.rows};
    case Turn::Left: return {g.rows - 1 - f.row, f.column, g.rows, g.columns};
    case Turn::Right: return {f.row, g.columns - 1 - f.column, g.rows, g.columns};
    case Turn::UpsideDown: return {g.columns - 1 - f.column, g.rows - 1 - f.row, g.columns, g.rows};
  }
  return {};
}

// The four reading orders the layout dialog offers, as its texts name them: 1 rows left to right,
// top to bottom; 2 columns top to bottom, left to right; 4 rows right to left; 8 columns top to
// bottom, right to left. The cell of the k-th page of a sheet side in a grid of C x R.
std::pair<LONG, LONG> ReadingOrderCell(DWORD order, LONG k, LONG columns, LONG rows) {
  switch (order) {
    case 0x1: return {k % columns, k / columns};
    case 0x2: return {k / rows, k % rows};
    case 0x4: return {columns - 1 - k % columns, k / columns};
    case 0x8: return {columns - 1 - k / rows, k % rows};
  }
  return {-1, -1};
}

std::string Describe(const std::vector<FoundPage>& pages) {
  std::ostringstream s;
  for (const FoundPage& f : pages)
    s << " p" << f.page << "@(" << f.column << "," << f.row << ") " << TurnName(f.turn) << ";";
  return s.str();
}

// What the test learns of the device while it prints: the grid of its sheets.
struct SheetGeometry {
  Grid grid;
  SIZEL frameCell = {};  // the frames' cell: width across the plane, height in lines
  bool upscaled = false;
};

SheetGeometry GeometryOf(const DriverPdev* pdev) {
  SheetGeometry s;
  const LONG a = pdev->dm.priv.NupGridA, b = pdev->dm.priv.NupGridB;
  s.grid.columns = a;
  s.grid.rows = b;
  s.grid.w = pdev->sizlNupSheet.cx / a;
  s.grid.h = pdev->sizlNupSheet.cy / b;
  s.grid.x0 = pdev->ptlPageShift.x;
  s.grid.y0 = pdev->ptlPageShift.y;
  const bool upscaled = pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300);
  s.grid.sx = upscaled ? 2 : 1;
  s.grid.sy = upscaled || (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES)) ? 2 : 1;
  s.frameCell = pdev->sizlPrintable;
  if (pdev->bTurned) std::swap(s.frameCell.cx, s.frameCell.cy);
  s.upscaled = upscaled;
  return s;
}

// Reads the pages of every sheet of a document printed `perSheet` pages a sheet side and checks
// that each page is on its sheet once, whole, in one cell, all pages of a side turned alike.
// Returns the pages found, sheet by sheet.
std::vector<std::vector<FoundPage>> ReadSheets(const Printed& out, int plane, const Grid& grid, int pages,
                                               int perSheet) {
  std::vector<std::vector<FoundPage>> sheets;
  const size_t expected = size_t((pages + perSheet - 1) / perSheet);
  EXPECT_EQ(out.job.sheets.size(), expected);
  for (size_t s = 0; s < out.job.sheets.size(); ++s) {
    const zrkvjob::DecodedPlane* p = out.job.sheets[s].Plane(uint32_t(plane));
    if (!p) {
      ADD_FAILURE() << "sheet " << s << " has no plane " << plane;
      sheets.emplace_back();
      continue;
    }
    std::vector<FoundPage> found = ReadCells(*p, grid, pages);
    const int first = int(s) * perSheet;
    const int count = std::min(perSheet, pages - first);
    EXPECT_EQ(found.size(), size_t(count)) << "sheet " << s << Describe(found);
    std::set<int> seen;
    for (const FoundPage& f : found) {
      EXPECT_TRUE(f.page >= first && f.page < first + count && seen.insert(f.page).second)
          << "sheet " << s << Describe(found);
      EXPECT_EQ(f.turn, found[0].turn) << "sheet " << s << Describe(found);
    }
    std::sort(found.begin(), found.end(), [](const FoundPage& a, const FoundPage& b) { return a.page < b.page; });
    sheets.push_back(std::move(found));
  }
  return sheets;
}

class ImpositionPrint : public PagePlane {
 protected:
  // An N-up devmode: NupMode 1..6 and its counts as the layout dialog stores them.
  DriverDevmode NupDevmode(const char16_t* model, LONG nupMode, SHORT orientation, DWORD order) {
    static constexpr LONG kGrid[7][3] = {{1, 1, 1}, {2, 1, 2}, {4, 2, 2}, {6, 2, 3}, {8, 2, 4}, {9, 3, 3}, {16, 4, 4}};
    DriverDevmode dm = Devmode(model);
    dm.dm.dmOrientation = orientation;
    dm.priv.NupMode = nupMode;
    dm.priv.NupPages = kGrid[nupMode][0];
    dm.priv.NupGridA = kGrid[nupMode][1];
    dm.priv.NupGridB = kGrid[nupMode][2];
    dm.priv.NupOrder = order;
    dm.priv.PageBorder = PAGE_BORDER_NONE;
    return dm;
  }

  // Prints a marked document and reads its sheets back.
  std::vector<std::vector<FoundPage>> PrintMarked(const char16_t* printer, const DriverDevmode& dm, int pages,
                                                  int plane, Grid* grid, int perSheet) {
    SheetGeometry geometry;
    const Printed out = Print(printer, dm, pages, [&](DriverPdev* pdev, int page) {
      geometry = GeometryOf(pdev);
      MarkPage(pdev, page, plane);
    });
    EXPECT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    if (!out.decoded) return {};
    for (const zrkvjob::DecodedSheet& sheet : out.job.sheets) EXPECT_TRUE(sheet.printed);
    *grid = geometry.grid;
    return ReadSheets(out, plane, geometry.grid, pages, perSheet);
  }
};

// ---------------------------------------------------------------------------------------------
// N-up

TEST_F(ImpositionPrint, EveryGridAndReadingOrderPlacesEachPageInItsCell) {
  // The sheets are read in the reader's frame: held so that its pages stand upright, a sheet
  // must show the reading order the user chose, whichever way the driver turned the pages to fit
  // them. A few sequences are also pinned down cell by cell on the plane, as the placement table
  // gives them: (column, row) of pages 0, 1, 2, ...
  struct Pinned {
    SHORT orientation;
    LONG mode;
    DWORD order;
    std::vector<std::pair<LONG, LONG>> cells;
  };
  const Pinned pinned[] = {
      // 2-up on portrait paper: the pages lie turned, one above the other; the first one below.
      {DMORIENT_PORTRAIT, 1, 0x1, {{0, 1}, {0, 0}}},
      {DMORIENT_PORTRAIT, 2, 0x1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {DMORIENT_PORTRAIT, 2, 0x8, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      {DMORIENT_PORTRAIT, 3, 0x2, {{0, 2}, {1, 2}, {0, 1}, {1, 1}, {0, 0}, {1, 0}}},
      {DMORIENT_LANDSCAPE, 2, 0x4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {DMORIENT_LANDSCAPE, 3, 0x1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}},
  };
  SetCompression(u"Mono printer", 1);
  const DWORD orders[4] = {0x1, 0x2, 0x4, 0x8};
  for (SHORT orientation : {SHORT(DMORIENT_PORTRAIT), SHORT(DMORIENT_LANDSCAPE)}) {
    for (LONG mode = 1; mode <= 6; ++mode) {
      for (int o = 0; o < 4; ++o) {
        const DWORD order = orders[o];
        // The other half names another order, so that reading the wrong half shows.
        const DWORD other = orders[(o + 1) % 4];
        const DWORD word = orientation == DMORIENT_PORTRAIT ? (order | (other << 16)) : (other | (order << 16));
        SCOPED_TRACE(testing::Message() << (orientation == DMORIENT_PORTRAIT ? "portrait" : "landscape")
                                        << " NupMode " << mode << " order 0x" << std::hex << order);
        const DriverDevmode dm = NupDevmode(kMonoModel, mode, orientation, word);
        const int n = int(dm.priv.NupPages);
        // A full sheet and a part-filled one that EndDoc flushes.
        const int pages = n + (n + 1) / 2;
        Grid grid;
        const auto sheets = PrintMarked(u"Mono printer", dm, pages, PLANE_BLACK, &grid, n);
        ASSERT_EQ(sheets.size(), 2u);
        for (size_t s = 0; s < sheets.size(); ++s) {
          for (const FoundPage& f : sheets[s]) {
            const ReaderCell rc = InReaderFrame(f, grid);
            EXPECT_EQ(std::make_pair(rc.column, rc.row),
                      ReadingOrderCell(order, f.page - int(s) * n, rc.columns, rc.rows))
                << "sheet " << s << " page " << f.page << Describe(sheets[s]);
          }
        }
        for (const Pinned& p : pinned) {
          if (p.orientation != orientation || p.mode != mode || p.order != order) continue;
          for (size_t s = 0; s < sheets.size(); ++s)
            for (const FoundPage& f : sheets[s])
              EXPECT_EQ(std::make_pair(f.column, f.row), p.cells[size_t(f.page) - s * size_t(n)])
                  << "sheet " << s << " page " << f.page;
        }
      }
    }
  }
}

TEST_F(ImpositionPrint, TurnedSidesKeepTheReadingOrder) {
  // The landscape direction switch and the portrait direction turn a side by 180 degrees; the
  // pages then go into the cells from the other end, so that the reader still sees the order
  // chosen. Both models turn sides only in print mode 1, which already holds the turn in the flip
  // bits when the side's order codes are chosen.
  struct Case {
    SHORT landscapeRotate, portraitDirect;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {0, 1}};
  SetCompression(u"Mono printer", 1);
  for (const Case& c : cases) {
    for (SHORT orientation : {SHORT(DMORIENT_PORTRAIT), SHORT(DMORIENT_LANDSCAPE)}) {
      for (LONG mode : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "LandscapeRotate " << c.landscapeRotate << " PortraitDirect "
                                        << c.portraitDirect
                                        << (orientation == DMORIENT_PORTRAIT ? " portrait" : " landscape")
                                        << " NupMode " << mode);
        DriverDevmode dm = NupDevmode(kMonoModel, mode, orientation, 0x80001);
        dm.priv.PrintMode = 1;
        dm.priv.LandscapeRotate = c.landscapeRotate;
        dm.priv.PortraitDirect = c.portraitDirect;
        const DWORD order = orientation == DMORIENT_PORTRAIT ? 0x1 : 0x8;
        const int n = int(dm.priv.NupPages);
        Grid grid;
        const auto sheets = PrintMarked(u"Mono printer", dm, n, PLANE_BLACK, &grid, n);
        ASSERT_EQ(sheets.size(), 1u);
        for (const FoundPage& f : sheets[0]) {
          const ReaderCell rc = InReaderFrame(f, grid);
          EXPECT_EQ(std::make_pair(rc.column, rc.row), ReadingOrderCell(order, f.page, rc.columns, rc.rows))
              << "page " << f.page << Describe(sheets[0]);
        }
      }
    }
  }
}

TEST_F(ImpositionPrint, ColourSheetsPlaceTheirPagesAsMonochromeOnes) {
  // 600 dpi planes, raw and JBIG, the marks in a colour plane (which every sheet then carries):
  // the same cells as the reading order says.
  struct Case {
    DWORD jbig;
    SHORT orientation;
    LONG mode;
    DWORD order;
    int plane;
  };
  const Case cases[] = {
      {0, DMORIENT_PORTRAIT, 3, 0x4, PLANE_MAGENTA},
      {1, DMORIENT_LANDSCAPE, 4, 0x2, PLANE_CYAN},
      {0, DMORIENT_LANDSCAPE, 5, 0x8, PLANE_BLACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " NupMode " << c.mode << " order 0x" << std::hex
                                    << c.order);
    SetCompression(u"Colour printer", c.jbig);
    const DWORD word = c.orientation == DMORIENT_PORTRAIT ? (c.order | 0x10000) : (0x1 | (c.order << 16));
    const DriverDevmode dm = NupDevmode(kColorModel, c.mode, c.orientation, word);
    const int n = int(dm.priv.NupPages);
    Grid grid;
    const auto sheets = PrintMarked(u"Colour printer", dm, n + 1, c.plane, &grid, n);
    ASSERT_EQ(sheets.size(), 2u);
    for (size_t s = 0; s < sheets.size(); ++s)
      for (const FoundPage& f : sheets[s]) {
        const ReaderCell rc = InReaderFrame(f, grid);
        EXPECT_EQ(std::make_pair(rc.column, rc.row),
                  ReadingOrderCell(c.order, f.page - int(s) * n, rc.columns, rc.rows))
            << "sheet " << s << " page " << f.page << Describe(sheets[s]);
      }
  }
}

// ---------------------------------------------------------------------------------------------
// Frame lines

// The runs of ink and paper along a part of a line: lengths, starting with ink.
std::vector<LONG> Runs(const std::function<bool(LONG)>& at, LONG from, LONG to) {
  std::vector<LONG> runs;
  bool ink = true;
  LONG length = 0;
  for (LONG i = from; i < to; ++i) {
    if (at(i) != ink) {
      runs.push_back(length);
      ink = !ink;
      length = 0;
    }
    ++length;
  }
  runs.push_back(length);
  return runs;
}

TEST_F(ImpositionPrint, FrameLinesLieOnTheCellBoundaries) {
  // Six pages on a 2 x 3 grid, each marked in cyan where the printer has colour; the frames go
  // into K. Every K dot must lie on a frame line of the grid the pages were placed in, solid lines
  // must be whole, and patterned lines must run as the style says: dash 1/6 inch, gap 1/10 inch,
  // dot 1/21 inch (plus 4 dots, in whole bytes) along the top line.
  struct Variant {
    const char* name;
    const char16_t* printer;
    const char16_t* model;
    SHORT quality;
    DWORD jbig;
    int markPlane;  // -1: the pages stay blank
    std::vector<SHORT> orientations;
    std::vector<LONG> styles;
  };
  const Variant variants[] = {
      {"600 dpi", u"Colour printer", kColorModel, -1, 1, PLANE_CYAN, {1, 2}, {1, 2, 3, 4, 5}},
      {"doubled lines", u"Colour printer", kColorModel, -2, 1, PLANE_CYAN, {1}, {1, 2}},
      {"2-bit", u"Colour printer", kColorModel, -3, 1, PLANE_CYAN, {2}, {1, 4}},
      {"300 dpi upscaled", u"Mono printer", kMonoModel, -1, 1, -1, {1, 2}, {1, 5}},
  };
  // Along the top line, in plane dots (the same at every resolution the models print).
  const std::map<LONG, std::vector<LONG>> kTopRuns = {
      {2, {104, 64, 104, 64}},
      {3, {32, 64, 32, 64}},
      {4, {104, 64, 32, 64, 104}},
      {5, {104, 64, 32, 64, 32, 64, 104}},
  };
  for (const Variant& v : variants) {
    SetCompression(v.printer, v.jbig);
    for (SHORT orientation : v.orientations) {
      for (LONG style : v.styles) {
        SCOPED_TRACE(testing::Message() << v.name << (orientation == DMORIENT_PORTRAIT ? " portrait" : " landscape")
                                        << " style " << style);
        DriverDevmode dm = NupDevmode(v.model, 3, orientation, 0x10001);
        dm.dm.dmPrintQuality = v.quality;
        dm.priv.UiQuality = v.quality;
        dm.priv.PageBorder = style;
        SheetGeometry g;
        const Printed out = Print(v.printer, dm, 6, [&](DriverPdev* pdev, int page) {
          g = GeometryOf(pdev);
          if (v.markPlane >= 0) MarkPage(pdev, page, v.markPlane);
        });
        ASSERT_TRUE(out.decoded) << out.error;
        ASSERT_EQ(out.job.sheets.size(), 1u);
        const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
        if (v.markPlane >= 0) {
          const zrkvjob::DecodedPlane* marks = sheet.Plane(uint32_t(v.markPlane));
          ASSERT_NE(marks, nullptr);
          EXPECT_EQ(ReadCells(*marks, g.grid, 6).size(), 6u);
        }
        // The frames' cells are the cells the pages were placed in.
        EXPECT_EQ(g.frameCell.cx, g.grid.w);
        EXPECT_EQ(g.frameCell.cy, g.grid.h);
        const zrkvjob::DecodedPlane* k = sheet.Plane(PLANE_BLACK);
        ASSERT_NE(k, nullptr);
        const LONG sx = g.grid.sx, sy = g.grid.sy, a = g.grid.columns, b = g.grid.rows;
        const LONG w = g.frameCell.cx, h = g.frameCell.cy;
        // The frame lines of the grid, from the dots of its cells.
        std::set<LONG> across, down;  // lines (y) of horizontal frames, dots (x) of vertical ones
        across.insert(0);
        if (sy == 2) across.insert(1);
        for (LONG r = 1; r <= b; ++r) {
          across.insert(r * h * sy - 1);
          if (sy == 2) across.insert(r * h * sy - 2);
        }
        down.insert(0);
        if (g.upscaled) down.insert(1);
        for (LONG c = 1; c <= a; ++c) {
          // Upscaled frames are two dots wide, astride the boundary.
          down.insert(c * w * sx - 1);
          if (g.upscaled) down.insert(c * w * sx);
        }
        const LONG width = a * w * sx, height = b * h * sy;
        const DotSet dots(*k);
        size_t stray = 0;
        for (const POINTL& d : dots.dots)
          if (!(across.count(d.y) && d.x < width + 1) && !(down.count(d.x) && d.y < height)) ++stray;
        EXPECT_EQ(stray, 0u) << "K dots off the frame lines";
        auto inkAcross = [&](LONG y) { return [&, y](LONG x) { return dots.At(x, y); }; };
        auto inkDown = [&](LONG x) { return [&, x](LONG y) { return dots.At(x, y); }; };
        if (style == PAGE_BORDER_SOLID) {
          for (LONG y : across) EXPECT_EQ(Runs(inkAcross(y), 0, width), std::vector<LONG>{width}) << "line " << y;
          for (LONG x : down) EXPECT_EQ(Runs(inkDown(x), 0, height), std::vector<LONG>{height}) << "dot " << x;
        } else {
          const std::vector<LONG>& want = kTopRuns.at(style);
          std::vector<LONG> top = Runs(inkAcross(0), 0, width);
          ASSERT_GT(top.size(), want.size());
          top.resize(want.size());
          EXPECT_EQ(top, want);
          // Every vertical line is patterned too: ink and paper both, over its whole length.
          for (LONG x : down) {
            const std::vector<LONG> runs = Runs(inkDown(x), 0, height);
            EXPECT_GT(runs.size(), size_t(b) * 4) << "dot " << x;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Booklets

TEST_F(ImpositionPrint, BookletSidesCarryTheirPagesInTheirHalves) {
  // Eight pages, two (four with the two-up booklet) to a sheet side; the sides go out front, back,
  // front, back. Each side's pages from the placement table, with the booklet's own orders
  // (0x20001 or 0x20004), turns and the right-to-left exchange of page places: the cell (column,
  // row) of the side's pages in page order, and which way they lie. A side of one-up booklet
  // pages takes its placement turned with its pages, from the first page on, so that its first
  // page lands in the second place: the print processor plays each such side last page first.
  struct Case {
    SHORT orientation;
    LONG flags;  // BookletFlags
    std::vector<std::pair<LONG, LONG>> cells;
    Turn turn;
  };
  const Case cases[] = {
      // One page above the other on the portrait plane, each turned a quarter.
      {DMORIENT_PORTRAIT, 0x0, {{0, 0}, {0, 1}}, Turn::Right},
      {DMORIENT_PORTRAIT, 0x2, {{0, 1}, {0, 0}}, Turn::Left},
      // Two-up: four upright pages; right to left runs them from the last cell back.
      {DMORIENT_PORTRAIT, 0x20, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, Turn::Upright},
      {DMORIENT_PORTRAIT, 0x22, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}, Turn::Upright},
      {DMORIENT_LANDSCAPE, 0x2, {{0, 0}, {0, 1}}, Turn::UpsideDown},
  };
  // A booklet is two-sided: the colour model with its duplex unit.
  SetCompression(u"Colour printer", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.orientation == DMORIENT_PORTRAIT ? "portrait" : "landscape")
                                    << " BookletFlags 0x" << std::hex << c.flags);
    DriverDevmode dm = Devmode(kColorModel);
    dm.dm.dmOrientation = c.orientation;
    dm.dm.dmFields |= DM_DUPLEX;
    dm.priv.DeviceOption |= 0x8;
    dm.priv.LayoutMode = 1;
    dm.priv.BookletFlags = c.flags;
    dm.priv.PageBorder = PAGE_BORDER_SOLID;  // a booklet never has frames
    const int perSide = int(c.cells.size());
    SheetGeometry g;
    const Printed out = Print(u"Colour printer", dm, 8, [&](DriverPdev* pdev, int page) {
      g = GeometryOf(pdev);
      MarkPage(pdev, page);
    });
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    const auto sides = ReadSheets(out, PLANE_BLACK, g.grid, 8, perSide);
    ASSERT_EQ(sides.size(), size_t(8 / perSide));
    for (size_t s = 0; s < sides.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "sheet " << s / 2 << (s % 2 ? " back" : " front"));
      ASSERT_EQ(sides[s].size(), size_t(perSide)) << Describe(sides[s]);
      for (const FoundPage& f : sides[s]) {
        EXPECT_EQ(std::make_pair(f.column, f.row), c.cells[size_t(f.page) - s * size_t(perSide)])
            << "page " << f.page << Describe(sides[s]);
        EXPECT_EQ(f.turn, c.turn) << "page " << f.page << Describe(sides[s]);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// ResetDC in the middle of a document

TEST_F(ImpositionPrint, ResetDcKeepsOrFlushesThePartFilledSheet) {
  // Six pages of 4-up, rows left to right: the application resets the device context after the
  // page named. A change that prints the sheet alike (the copy count) carries the pages already
  // on it; a change of paper or grid flushes them on a sheet of their own first, and the pages
  // after it start a fresh sheet of the new settings.
  struct Case {
    const char* name;
    int resetAfter;
    std::function<void(DriverDevmode&)> change;
    // Per sheet: the pages on it, in cell order (row by row), -1 for an empty cell.
    std::vector<std::vector<int>> sheets;
    std::vector<int> gridColumns;  // per sheet
    int blankBefore = 0;  // pages before this one stay blank, with blank-page skip on
  };
  const Case cases[] = {
      {"copies, mid-sheet", 1, [](DriverDevmode& dm) { dm.dm.dmCopies = 2; },
       {{0, 1, 2, 3}, {4, 5, -1, -1}}, {2, 2}},
      {"copies, between sheets", 3, [](DriverDevmode& dm) { dm.dm.dmCopies = 2; },
       {{0, 1, 2, 3}, {4, 5, -1, -1}}, {2, 2}},
      {"paper, mid-sheet", 1, [](DriverDevmode& dm) { dm.dm.dmPaperSize = DMPAPER_LETTER; },
       {{0, 1, -1, -1}, {2, 3, 4, 5}}, {2, 2}},
      {"grid, mid-sheet", 1,
       [](DriverDevmode& dm) {
         dm.priv.NupMode = 5;
         dm.priv.NupPages = 9;
         dm.priv.NupGridA = 3;
         dm.priv.NupGridB = 3;
       },
       {{0, 1, -1, -1}, {2, 3, 4, 5, -1, -1, -1, -1, -1}}, {2, 3}},
      // The flushed sheet is blank and dropped: the new sheet still starts empty.
      {"paper, mid-sheet, blank sheet dropped", 1, [](DriverDevmode& dm) { dm.dm.dmPaperSize = DMPAPER_LETTER; },
       {{2, 3, 4, 5}}, {2}, 2},
  };
  SetCompression(u"Mono printer", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverDevmode dm = NupDevmode(kMonoModel, 2, DMORIENT_PORTRAIT, 0x10001);
    dm.dm.dmFields |= DM_COPIES;
    dm.dm.dmCopies = 1;
    dm.priv.BlankPaperSkip = c.blankBefore ? 1 : 0;
    DriverDevmode changed = dm;
    c.change(changed);
    std::vector<SheetGeometry> geometry;  // per page
    int resets = 0;
    const Printed out = Print(
        u"Mono printer", dm, 6,
        [&](DriverPdev* pdev, int page) {
          geometry.push_back(GeometryOf(pdev));
          if (page >= c.blankBefore) MarkPage(pdev, page);
        },
        -1,
        [&](HDC dc, int page) {
          if (page != c.resetAfter) return;
          EXPECT_EQ(ResetDCW(dc, &changed.dm), dc) << GetLastError();
          ++resets;
        });
    EXPECT_EQ(resets, 1);
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    for (int r : out.pageResults) EXPECT_GT(r, 0);
    EXPECT_TRUE(out.job.hasJobHeader);
    EXPECT_TRUE(out.job.hasTrailer);
    ASSERT_EQ(out.job.sheets.size(), c.sheets.size());
    int page = c.blankBefore;
    for (size_t s = 0; s < c.sheets.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "sheet " << s);
      EXPECT_TRUE(out.job.sheets[s].printed);
      const zrkvjob::DecodedPlane* k = out.job.sheets[s].Plane(PLANE_BLACK);
      ASSERT_NE(k, nullptr);
      // The sheet's grid is the grid its first page was placed in.
      const Grid& grid = geometry[size_t(page)].grid;
      EXPECT_EQ(grid.columns, c.gridColumns[s]);
      const std::vector<FoundPage> found = ReadCells(*k, grid, 6);
      std::vector<int> cells(size_t(grid.columns * grid.rows), -1);
      for (const FoundPage& f : found) {
        EXPECT_EQ(f.turn, Turn::Upright) << Describe(found);
        cells[size_t(f.row * grid.columns + f.column)] = f.page;
      }
      EXPECT_EQ(cells, c.sheets[s]) << Describe(found);
      for (int p : c.sheets[s]) page += p >= 0 ? 1 : 0;
      if (page >= 6) break;
    }
    // A paper change gives the sheets after it the new paper's width.
    if (std::string(c.name).rfind("paper", 0) == 0 && c.sheets.size() > 1) {
      EXPECT_NE(out.job.sheets[0].Plane(PLANE_BLACK)->width, out.job.sheets[1].Plane(PLANE_BLACK)->width);
    }
  }
}

TEST_F(ImpositionPrint, ResetDcToAnotherPlaneLayoutFlushesThePartFilledSheet) {
  // Four pages of 4-up, the device context reset after page 0 to settings under which the planes
  // are laid out otherwise (lines, line bytes or colour planes): page 0 goes out on a sheet of its
  // own as it was drawn, and pages 1 to 3 on a sheet of the new layout.
  struct Case {
    const char* name;
    const char16_t* printer;
    const char16_t* model;
    std::function<void(DriverDevmode&)> before, after;
    int plane;  // where page 0 marks itself
  };
  auto quality = [](SHORT q) {
    return [q](DriverDevmode& dm) {
      dm.dm.dmPrintQuality = q;
      dm.priv.UiQuality = q;
    };
  };
  auto custom = [](SHORT w, SHORT l) {
    return [w, l](DriverDevmode& dm) {
      dm.dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
      dm.dm.dmPaperSize = DMPAPER_USER;
      dm.dm.dmPaperWidth = w;
      dm.dm.dmPaperLength = l;
    };
  };
  const Case cases[] = {
      {"quality to doubled lines", u"Mono printer", kMonoModel, quality(-2), quality(-3), PLANE_BLACK},
      {"custom paper size", u"Mono printer", kMonoModel, custom(1000, 1500), custom(2100, 2900), PLANE_BLACK},
      {"colour to monochrome, blank-page skip", u"Colour printer", kColorModel,
       [](DriverDevmode& dm) { dm.priv.BlankPaperSkip = 1; },
       [](DriverDevmode& dm) {
         dm.dm.dmFields |= DM_COLOR;
         dm.dm.dmColor = DMCOLOR_MONOCHROME;
       },
       PLANE_CYAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCompression(c.printer, 1);
    DriverDevmode dm = NupDevmode(c.model, 2, DMORIENT_PORTRAIT, 0x10001);
    c.before(dm);
    DriverDevmode changed = dm;
    c.after(changed);
    struct Layout {
      SheetGeometry geometry;
      DWORD cbPlaneLine, lines;
      bool colour;
    };
    std::vector<Layout> layouts;  // per page
    const Printed out = Print(
        c.printer, dm, 4,
        [&](DriverPdev* pdev, int page) {
          layouts.push_back({GeometryOf(pdev), pdev->cbPlaneLine, PagePlaneLines(pdev), HasColorPlanes(pdev)});
          MarkPage(pdev, page, page == 0 ? c.plane : PLANE_BLACK);
        },
        -1,
        [&](HDC dc, int page) {
          if (page == 0) {
            EXPECT_EQ(ResetDCW(dc, &changed.dm), dc) << GetLastError();
          }
        });
    ASSERT_EQ(layouts.size(), 4u);
    ASSERT_TRUE(layouts[0].cbPlaneLine != layouts[1].cbPlaneLine || layouts[0].lines != layouts[1].lines ||
                layouts[0].colour != layouts[1].colour)
        << "the reset must change the plane layout";
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    ASSERT_EQ(out.job.sheets.size(), 2u);
    const int planes[] = {c.plane, PLANE_BLACK};
    const size_t firstPage[] = {0, 1};
    for (size_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(testing::Message() << "sheet " << s);
      EXPECT_TRUE(out.job.sheets[s].printed);
      const zrkvjob::DecodedPlane* plane = out.job.sheets[s].Plane(uint32_t(planes[s]));
      ASSERT_NE(plane, nullptr);
      const Layout& layout = layouts[firstPage[s]];
      const std::vector<FoundPage> found = ReadCells(*plane, layout.geometry.grid, 4);
      std::vector<int> pages;
      for (const FoundPage& f : found) pages.push_back(f.page);
      std::sort(pages.begin(), pages.end());
      const std::vector<int> expected = s == 0 ? std::vector<int>{0} : std::vector<int>{1, 2, 3};
      EXPECT_EQ(pages, expected) << Describe(found);
    }
  }
}

TEST_F(ImpositionPrint, AFailedResetDcKeepsNoPlanesAlive) {
  // A reset that would carry the part-filled 4-up sheet (only the copy count changes) fails
  // because the job was deleted while pass-through bytes wait in the spool buffer. The device
  // context then ends its document and goes; run twice, the second run must leave as many
  // memory blocks alive as it found (the first fills the process's caches).
  SetCompression(u"Mono printer", 1);
  DriverDevmode dm = NupDevmode(kMonoModel, 2, DMORIENT_PORTRAIT, 0x10001);
  dm.dm.dmFields |= DM_COPIES;
  dm.dm.dmCopies = 1;
  DriverDevmode changed = dm;
  changed.dm.dmCopies = 2;
  HANDLE printer = OpenTestPrinter(u"Mono printer");
  ASSERT_NE(printer, nullptr);
  auto failedReset = [&] {
    HDC dc = CreateDCW(nullptr, u"Mono printer", nullptr, &dm.dm);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW di = {sizeof(DOCINFOW), u"Failed reset", u"C:\\Output\\reset.prn", nullptr, 0};
    const int job = StartDocW(dc, &di);
    ASSERT_GT(job, 0) << GetLastError();
    ASSERT_GT(StartPage(dc), 0);
    {
      auto ref = zrkv::front::RefDc(dc);
      MarkPage(reinterpret_cast<DriverPdev*>(ref->printer->dhpdev), 0);
    }
    ASSERT_GT(EndPage(dc), 0);
    const char passThrough[] = {3, 0, 'a', 'b', 'c'};
    EXPECT_GT(ExtEscape(dc, PASSTHROUGH, sizeof passThrough, passThrough, 0, nullptr), 0);
    ASSERT_TRUE(SetJobW(printer, DWORD(job), 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_EQ(ResetDCW(dc, &changed.dm), nullptr);
    AbortDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  };
  failedReset();
  SIZE_T bytesBefore = 0, bytesAfter = 0;
  const ULONG before = ZrkvLiveMemoryBlocks(&bytesBefore);
  failedReset();
  const ULONG after = ZrkvLiveMemoryBlocks(&bytesAfter);
  EXPECT_EQ(after, before);
  EXPECT_EQ(bytesAfter, bytesBefore);
}

TEST_F(ImpositionPrint, ResetDcToAnotherGridKeepsTheReadingOrder) {
  // 4-up sheets (square grid) changed to 2-up (the pages then lie turned) after the second page,
  // and back: the sheets after each reset read in the order the user chose, rows left to right.
  struct Case {
    LONG from, to;
  };
  SetCompression(u"Mono printer", 1);
  for (const Case& c : {Case{2, 1}, Case{1, 2}}) {
    SCOPED_TRACE(testing::Message() << "NupMode " << c.from << " to " << c.to);
    const DriverDevmode dm = NupDevmode(kMonoModel, c.from, DMORIENT_PORTRAIT, 0x10001);
    const DriverDevmode changed = NupDevmode(kMonoModel, c.to, DMORIENT_PORTRAIT, 0x10001);
    std::vector<SheetGeometry> geometry;  // per page
    const Printed out = Print(
        u"Mono printer", dm, 6,
        [&](DriverPdev* pdev, int page) {
          geometry.push_back(GeometryOf(pdev));
          MarkPage(pdev, page);
        },
        -1,
        [&](HDC dc, int page) {
          if (page == 1) {
            EXPECT_EQ(ResetDCW(dc, &changed.dm), dc) << GetLastError();
          }
        });
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(geometry.size(), 6u);
    // The first sheet holds pages 0 and 1; the rest go on sheets of the new grid.
    const int perSheet = int(changed.priv.NupPages);
    const size_t sheets = 1 + size_t((4 + perSheet - 1) / perSheet);
    ASSERT_EQ(out.job.sheets.size(), sheets);
    int first = 0;
    for (size_t s = 0; s < sheets; ++s) {
      SCOPED_TRACE(testing::Message() << "sheet " << s);
      const Grid& grid = geometry[size_t(first)].grid;
      const std::vector<FoundPage> found = ReadCells(*out.job.sheets[s].Plane(PLANE_BLACK), grid, 6);
      const int count = s == 0 ? 2 : std::min(perSheet, 6 - first);
      ASSERT_EQ(found.size(), size_t(count)) << Describe(found);
      for (const FoundPage& f : found) {
        const ReaderCell rc = InReaderFrame(f, grid);
        EXPECT_EQ(std::make_pair(rc.column, rc.row), ReadingOrderCell(0x1, f.page - first, rc.columns, rc.rows))
            << "page " << f.page << Describe(found);
      }
      first += count;
    }
  }
}

TEST_F(ImpositionPrint, ResetDcBetweenSinglePagesPrintsTheRestOnTheNewPaper) {
  SetCompression(u"Mono printer", 1);
  DriverDevmode dm = Devmode(kMonoModel);
  DriverDevmode letter = dm;
  letter.dm.dmPaperSize = DMPAPER_LETTER;
  std::vector<SheetGeometry> geometry;
  const Printed out = Print(
      u"Mono printer", dm, 3,
      [&](DriverPdev* pdev, int page) {
        geometry.push_back(GeometryOf(pdev));
        MarkPage(pdev, page);
      },
      -1, [&](HDC dc, int page) {
        if (page == 0) {
          EXPECT_EQ(ResetDCW(dc, &letter.dm), dc) << GetLastError();
        }
      });
  ASSERT_TRUE(out.decoded) << out.error;
  EXPECT_EQ(out.endDoc, 1);
  ASSERT_EQ(out.job.sheets.size(), 3u);
  ASSERT_EQ(geometry.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(testing::Message() << "sheet " << s);
    EXPECT_TRUE(out.job.sheets[s].printed);
    const zrkvjob::DecodedPlane* k = out.job.sheets[s].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    Grid page = geometry[s].grid;
    page.w = LONG(k->width) / page.sx;
    page.h = LONG(k->lines) / page.sy;
    const std::vector<FoundPage> found = ReadCells(*k, page, 3);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].page, int(s));
  }
  // The sheets after the reset are of the new paper.
  EXPECT_NE(out.job.sheets[0].Plane(PLANE_BLACK)->width, out.job.sheets[1].Plane(PLANE_BLACK)->width);
  EXPECT_EQ(out.job.sheets[1].Plane(PLANE_BLACK)->width, out.job.sheets[2].Plane(PLANE_BLACK)->width);
  // The page settings changed: the first page after the reset sets them up again.
  const auto& pjl = out.job.pjlLines;
  const auto a4 = std::find(pjl.begin(), pjl.end(), "@PJL SET PAPER=A4");
  ASSERT_NE(a4, pjl.end());
  EXPECT_NE(std::find(a4, pjl.end(), "@PJL SET PAPER=LETTER"), pjl.end());
}

}  // namespace
}  // namespace graphics_test
