// Brush fills drawn by an application through the printer device context in PagePlaneMode and
// read back from the job: ink exactly where the fill and its clip meet, nowhere else.
#include <algorithm>

#include "job/escapes.h"
#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

// Every ink dot of a plane.
size_t InkDots(const zrkvjob::DecodedPlane* plane) {
  return plane ? size_t(plane->Sum()) : 0;
}

using PlaneFillPrint = PagePlane;

// Dots of a plane inside a rectangle.
size_t DotsIn(const zrkvjob::DecodedPlane* plane, const RECTL& r) {
  if (r.right <= 0 || r.bottom <= 0) return 0;
  return size_t(plane->Sum(uint32_t(std::max<LONG>(r.left, 0)), uint32_t(std::max<LONG>(r.top, 0)), uint32_t(r.right),
                           uint32_t(r.bottom)));
}

// Both jobs printed one sheet each with the same planes, plane for plane.
void ExpectSameSheet(const Printed& got, const Printed& want) {
  ASSERT_TRUE(got.decoded) << got.error;
  ASSERT_TRUE(want.decoded) << want.error;
  ASSERT_EQ(got.job.sheets.size(), 1u);
  ASSERT_EQ(want.job.sheets.size(), 1u);
  for (int p = PLANE_CYAN; p <= PLANE_BLACK; ++p) {
    const zrkvjob::DecodedPlane* a = got.job.sheets[0].Plane(p);
    const zrkvjob::DecodedPlane* b = want.job.sheets[0].Plane(p);
    ASSERT_EQ(a != nullptr, b != nullptr) << "plane " << p;
    if (a) {
      EXPECT_EQ(a->data, b->data) << "plane " << p;
    }
  }
}


// Black PatBlt and FillRect on a mono job, the second through a clip of two overlapping
// rectangles: the K plane is full ink inside the pieces (mapped as the device maps them) and
// holds no other dot.
TEST_F(PlaneFillPrint, SolidFillsInkWhereFilledAndNowhereElse) {
  const DriverDevmode dm = Devmode(kMonoModel);
  // The filled area as disjoint logical rectangles.
  const RECTL pieces[] = {{100, 200, 400, 240}, {1000, 1000, 1100, 1100}, {1100, 1050, 1200, 1100},
                          {1050, 1100, 1200, 1120}};
  std::vector<RECTL> mapped;
  const Printed out = PrintOne(u"Mono printer", dm, [&](HDC dc) {
    for (RECTL r : pieces) {
      MapRectToPlanes(DcPdev(dc), &r);
      mapped.push_back(r);
    }
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, black);
    EXPECT_TRUE(PatBlt(dc, 100, 200, 300, 40, PATCOPY));
    HRGN a = CreateRectRgn(1000, 1000, 1100, 1100);
    HRGN b = CreateRectRgn(1050, 1050, 1200, 1120);
    CombineRgn(a, a, b, RGN_OR);
    SelectClipRgn(dc, a);
    const RECT all = {900, 900, 1300, 1300};
    EXPECT_GT(FillRect(dc, &all, black), 0);
    SelectClipRgn(dc, nullptr);
    SelectObject(dc, old);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(black);
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  size_t inside = 0;
  for (const RECTL& r : mapped) {
    const size_t area = size_t(r.right - r.left) * size_t(r.bottom - r.top);
    EXPECT_EQ(DotsIn(k, r), area) << r.left << "," << r.top;
    inside += area;
  }
  EXPECT_EQ(InkDots(k), inside);
}

// A tint and a white fill through clips of hundreds of small rectangles (their pieces go in
// batches) leave the same planes as the same fills drawn piece by piece without a clip.
TEST_F(PlaneFillPrint, FillsThroughManyPiecesMatchTheFillsOfEachPiece) {
  const DriverDevmode dm = Devmode(kColorModel);
  // A checkerboard of 24 x 24 cells of 13 x 7 (576 pieces), and a second one offset by half a
  // cell for the white.
  auto cells = [](LONG x0, LONG y0) {
    std::vector<RECT> out;
    for (LONG j = 0; j < 24; ++j)
      for (LONG i = j % 2; i < 24; i += 2) out.push_back({x0 + 13 * i, y0 + 7 * j, x0 + 13 * i + 13, y0 + 7 * j + 7});
    return out;
  };
  const std::vector<RECT> tint = cells(301, 403), white = cells(307, 406);
  auto draw = [&](HDC dc, bool clipped) {
    HBRUSH brushes[] = {CreateSolidBrush(RGB(0x30, 0x90, 0xC0)), CreateSolidBrush(RGB(255, 255, 255))};
    const std::vector<RECT>* sets[] = {&tint, &white};
    for (int k = 0; k < 2; ++k) {
      if (!clipped) {
        for (const RECT& r : *sets[k]) EXPECT_GT(FillRect(dc, &r, brushes[k]), 0);
        continue;
      }
      HRGN clip = CreateRectRgn(0, 0, 0, 0);
      for (const RECT& r : *sets[k]) {
        HRGN cell = CreateRectRgn(r.left, r.top, r.right, r.bottom);
        CombineRgn(clip, clip, cell, RGN_OR);
        DeleteObject(cell);
      }
      SelectClipRgn(dc, clip);
      const RECT all = {250, 350, 700, 650};
      EXPECT_GT(FillRect(dc, &all, brushes[k]), 0);
      SelectClipRgn(dc, nullptr);
      DeleteObject(clip);
    }
    for (HBRUSH b : brushes) DeleteObject(b);
  };
  const Printed pieces = PrintOne(u"Colour printer", dm, [&](HDC dc) { draw(dc, true); });
  const Printed each = PrintOne(u"Colour printer", dm, [&](HDC dc) { draw(dc, false); });
  ExpectSameSheet(pieces, each);
  if (HasFatalFailure()) return;
  for (int p = PLANE_CYAN; p <= PLANE_BLACK; ++p) ASSERT_TRUE(pieces.job.sheets[0].Plane(p)) << "plane " << p;
  EXPECT_GT(InkDots(pieces.job.sheets[0].Plane(PLANE_CYAN)), 0u);
}

// A colour job's black under SETANDMODE lays the conversion's black, here black toner alone (K
// full under the fill, no colour dots, no four-ink black for the page end to reduce); a tint
// beside it inks only its own rectangle.
TEST_F(PlaneFillPrint, AndModeBlackAndTintsStayInsideTheFill) {
  const DriverDevmode dm = Devmode(kColorModel);
  RECTL blackRect = {400, 400, 800, 600}, tintRect = {1000, 400, 1400, 600};
  bool fourInk = false;
  const Printed out = PrintOne(u"Colour printer", dm, [&](HDC dc) {
    EXPECT_EQ(ExtEscape(dc, ESC_SETANDMODE, 0, nullptr, 0, nullptr), 1);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    const RECT r = {400, 400, 800, 600};
    EXPECT_GT(FillRect(dc, &r, black), 0);
    HBRUSH tint = CreateSolidBrush(RGB(40, 160, 220));
    const RECT t = {1000, 400, 1400, 600};
    EXPECT_GT(FillRect(dc, &t, tint), 0);
    DeleteObject(black);
    DeleteObject(tint);
    DriverPdev* pdev = DcPdev(dc);
    fourInk = pdev->bFourInkBlack != 0;
    MapRectToPlanes(pdev, &blackRect);
    MapRectToPlanes(pdev, &tintRect);
  });
  EXPECT_FALSE(fourInk);
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(DotsIn(k, blackRect), size_t(blackRect.right - blackRect.left) * size_t(blackRect.bottom - blackRect.top));
  for (uint32_t p = 0; p < PLANE_COUNT; ++p) {
    const zrkvjob::DecodedPlane* plane = out.job.sheets[0].Plane(p);
    if (!plane) continue;
    EXPECT_EQ(InkDots(plane), DotsIn(plane, blackRect) + DotsIn(plane, tintRect)) << "plane " << p;
    if (p != PLANE_BLACK) {
      EXPECT_EQ(DotsIn(plane, blackRect), 0u) << "plane " << p;
    }
  }
  // The tint inks some colour plane.
  size_t colour = 0;
  for (uint32_t p = 0; p < PLANE_BLACK; ++p)
    if (const zrkvjob::DecodedPlane* plane = out.job.sheets[0].Plane(p)) colour += DotsIn(plane, tintRect);
  EXPECT_GT(colour, 0u);
}

// Ink of plane `p` inside `r` repeats with `period` dots in both directions: the pattern runs on
// unbroken across clip pieces and tiles.
void ExpectPeriodic(const zrkvjob::DecodedPlane* plane, const RECTL& r, LONG period) {
  for (LONG y = r.top; y + period < r.bottom; ++y)
    for (LONG x = r.left; x + period < r.right; ++x) {
      const int d = plane->Dot(uint32_t(x), uint32_t(y));
      ASSERT_EQ(d, plane->Dot(uint32_t(x + period), uint32_t(y))) << x << "," << y;
      ASSERT_EQ(d, plane->Dot(uint32_t(x), uint32_t(y + period))) << x << "," << y;
    }
}

// A black hatch through PatBlt under a clip of two overlapping rectangles and through Rectangle
// without a pen, on a mono job: ink only inside the pieces, some but not all of them, and the
// same hatch cell everywhere across the clip's seams.
TEST_F(PlaneFillPrint, HatchBrushesInkOnlyInsideAndStayInPhase) {
  const DriverDevmode dm = Devmode(kMonoModel);
  RECTL pieces[] = {{300, 300, 500, 420}, {500, 340, 640, 420}, {900, 300, 1100, 500}};
  const Printed out = PrintOne(u"Mono printer", dm, [&](HDC dc) {
    for (RECTL& r : pieces) MapRectToPlanes(DcPdev(dc), &r);
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 0));
    HGDIOBJ oldBrush = SelectObject(dc, hatch);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HRGN a = CreateRectRgn(300, 300, 500, 420);
    HRGN b = CreateRectRgn(450, 340, 640, 420);
    CombineRgn(a, a, b, RGN_OR);
    SelectClipRgn(dc, a);
    EXPECT_TRUE(PatBlt(dc, 200, 200, 600, 400, PATCOPY));
    SelectClipRgn(dc, nullptr);
    // Without a pen the fill covers the rectangle less its right and bottom edges.
    EXPECT_TRUE(Rectangle(dc, 900, 300, 1101, 501));
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(hatch);
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  size_t inside = 0;
  for (const RECTL& r : pieces) {
    const size_t dots = DotsIn(k, r), area = size_t(r.right - r.left) * size_t(r.bottom - r.top);
    EXPECT_GT(dots, area / 20) << r.left << "," << r.top;
    EXPECT_LT(dots, area) << r.left << "," << r.top;
    inside += dots;
  }
  EXPECT_EQ(InkDots(k), inside);
  // The hatch cell at plane resolution: 8 dots of the 300-dpi cell, doubled at 600 dpi.
  ExpectPeriodic(k, pieces[0], 16);
  ExpectPeriodic(k, {pieces[0].left, pieces[1].top, pieces[1].right, pieces[1].bottom}, 16);  // across the seam
  ExpectPeriodic(k, pieces[2], 16);
}

// A bitmap-pattern brush (an 8 x 8 one-bit bitmap: black and white stripes) through FillRgn on a
// colour job: black stripes inside the region only.
TEST_F(PlaneFillPrint, BitmapPatternBrushesFillTheRegionOnly) {
  const DriverDevmode dm = Devmode(kColorModel);
  RECTL pieces[] = {{200, 200, 420, 300}, {600, 250, 700, 400}};
  const Printed out = PrintOne(u"Colour printer", dm, [&](HDC dc) {
    for (RECTL& r : pieces) MapRectToPlanes(DcPdev(dc), &r);
    const WORD rows[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};  // 4 set, 4 clear
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH pattern = CreatePatternBrush(bm);
    HRGN a = CreateRectRgn(200, 200, 420, 300);
    HRGN b = CreateRectRgn(600, 250, 700, 400);
    CombineRgn(a, a, b, RGN_OR);
    EXPECT_TRUE(FillRgn(dc, a, pattern));
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(pattern);
    DeleteObject(bm);
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  size_t inside = 0;
  for (const RECTL& r : pieces) {
    const size_t dots = DotsIn(k, r), area = size_t(r.right - r.left) * size_t(r.bottom - r.top);
    EXPECT_GT(dots, area / 4) << r.left << "," << r.top;
    EXPECT_LT(dots, area * 3 / 4) << r.left << "," << r.top;
    inside += dots;
    ExpectPeriodic(k, r, 16);
  }
  for (uint32_t p = 0; p < PLANE_COUNT; ++p)
    if (const zrkvjob::DecodedPlane* plane = out.job.sheets[0].Plane(p)) {
      size_t in = 0;
      for (const RECTL& r : pieces) in += DotsIn(plane, r);
      EXPECT_EQ(InkDots(plane), in) << "plane " << p;
    }
  EXPECT_EQ(InkDots(k), inside);
}

// A transparent blue hatch over a black square and beside it on white: its lines ink far more
// cyan than yellow (red and blue swapped would print it orange), and the black under the gaps
// stays (an opaque hatch would clear it).
TEST_F(PlaneFillPrint, TransparentHatchesInkTheirLinesInTheirColourOnly) {
  const DriverDevmode dm = Devmode(kColorModel);
  RECTL under = {300, 300, 500, 500}, beside = {600, 300, 800, 500};
  const Printed out = PrintOne(u"Colour printer", dm, [&](HDC dc) {
    MapRectToPlanes(DcPdev(dc), &under);
    MapRectToPlanes(DcPdev(dc), &beside);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    const RECT square = {300, 300, 500, 500};
    EXPECT_GT(FillRect(dc, &square, black), 0);
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0x20, 0x40, 0xC0));
    HGDIOBJ oldBrush = SelectObject(dc, hatch);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, RGB(255, 255, 255));
    EXPECT_TRUE(Rectangle(dc, 300, 300, 801, 501));
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(hatch);
    DeleteObject(black);
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const auto& sheet = out.job.sheets[0];
  const size_t area = size_t(beside.right - beside.left) * size_t(beside.bottom - beside.top);
  ASSERT_TRUE(sheet.Plane(PLANE_CYAN) && sheet.Plane(PLANE_MAGENTA) && sheet.Plane(PLANE_YELLOW) &&
              sheet.Plane(PLANE_BLACK));
  EXPECT_GT(DotsIn(sheet.Plane(PLANE_CYAN), beside), area / 20);
  EXPECT_LT(DotsIn(sheet.Plane(PLANE_CYAN), beside), area / 2);
  EXPECT_GT(DotsIn(sheet.Plane(PLANE_MAGENTA), beside), 0u);
  EXPECT_GT(DotsIn(sheet.Plane(PLANE_CYAN), beside), 2 * DotsIn(sheet.Plane(PLANE_YELLOW), beside));
  // The black square keeps its ink wherever no line crosses it.
  EXPECT_GT(DotsIn(sheet.Plane(PLANE_BLACK), under), area / 2);
}

// Pattern fills taller than the period of the screens and the pattern together (so that a fill
// meets rows with the same dots again) through a ring and a run of strips give the planes that
// the same fills give a row at a time, where no fill can meet a row twice: hatches opaque and
// transparent and a colour bitmap brush in 1-bit and 2-bit colour and on the mono model, and a
// black hatch alone, which must leave a colour page without colour.
TEST_F(PlaneFillPrint, TallPatternFillsMatchTheirFillsRowByRow) {
  struct Case {
    const char* name;
    const char16_t* model;
    const char16_t* printer;
    SHORT quality;
    bool blackOnly;
  } cases[] = {
      {"colour", kColorModel, u"Colour printer", -1, false},
      {"colour 2-bit", kColorModel, u"Colour printer", -3, false},
      {"mono", kMonoModel, u"Mono printer", -2, false},
      {"black on colour", kColorModel, u"Colour printer", -1, true},
  };
  const RECT all = {150, 120, 1350, 2400};
  auto draw = [&](HDC dc, bool blackOnly, bool rowByRow) {
    HRGN clip = CreateEllipticRgn(100, 100, 1400, 2450), hole = CreateEllipticRgn(500, 600, 1000, 1900);
    CombineRgn(clip, clip, hole, RGN_XOR);
    SelectClipRgn(dc, clip);
    for (int x = 300; x < 1300; x += 250) ExcludeClipRect(dc, x, 0, x + 40, 2500);
    // A packed 8 x 8 24-bit DIB of many colours.
    std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 8 * 8 * 3);
    const BITMAPINFOHEADER h = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    memcpy(dib.data(), &h, sizeof h);
    for (int i = 0; i < 64; ++i) {
      BYTE* px = dib.data() + sizeof h + 3 * i;
      const int x = i % 8, y = i / 8;
      px[0] = BYTE(40 * x), px[1] = BYTE(30 * y), px[2] = BYTE((x ^ y) * 32);
    }
    std::vector<HBRUSH> brushes;
    if (blackOnly) {
      brushes = {CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 0))};
    } else {
      brushes = {CreateHatchBrush(HS_DIAGCROSS, RGB(0x20, 0x40, 0xC0)), CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS),
                 CreateHatchBrush(HS_CROSS, RGB(0xC0, 0x30, 0x20))};
    }
    for (size_t k = 0; k < brushes.size(); ++k) {
      SetBkMode(dc, k == 2 ? TRANSPARENT : OPAQUE);
      const LONG step = rowByRow ? 1 : all.bottom - all.top;
      for (LONG top = all.top; top < all.bottom; top += step) {
        // Each fill takes its part of the page, the next brush over the last.
        const LONG inset = 40 * LONG(k);
        const RECT part = {all.left + inset, top, all.right - inset, std::min(top + step, all.bottom)};
        EXPECT_GT(FillRect(dc, &part, brushes[k]), 0);
      }
    }
    SelectClipRgn(dc, nullptr);
    for (HBRUSH b : brushes) DeleteObject(b);
    DeleteObject(clip);
    DeleteObject(hole);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverDevmode dm = Devmode(c.model, c.quality);
    const Printed whole = PrintOne(c.printer, dm, [&](HDC dc) { draw(dc, c.blackOnly, false); });
    const Printed rows = PrintOne(c.printer, dm, [&](HDC dc) { draw(dc, c.blackOnly, true); });
    ExpectSameSheet(whole, rows);
    if (HasFatalFailure()) return;
    EXPECT_GT(InkDots(whole.job.sheets[0].Plane(PLANE_BLACK)), 0u);
    // Black alone is a monochrome sheet.
    EXPECT_EQ(whole.job.sheets[0].planeCount, c.blackOnly || c.model == kMonoModel ? 1u : 4u);
  }
}

}  // namespace
}  // namespace graphics_test
