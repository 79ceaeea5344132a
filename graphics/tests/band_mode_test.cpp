// The EngineBandMode page cycle: documents drawn by an application through the platform's printer
// device context, banded by its front, and the job read back with the job decoder.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

// Every ink dot of a plane inside a rectangle of plane coordinates (all of it by default).
size_t Dots(const zrkvjob::DecodedPlane* plane, RECTL r = {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}) {
  if (!plane || r.right <= 0 || r.bottom <= 0) return 0;
  return size_t(plane->Inked(uint32_t(std::max<LONG>(r.left, 0)), uint32_t(std::max<LONG>(r.top, 0)), uint32_t(r.right),
                             uint32_t(r.bottom)));
}

void FillRectangle(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  EXPECT_GT(FillRect(dc, &r, brush), 0);
  DeleteObject(brush);
}

class BandMode : public PagePlane {
 protected:
  // The model default in EngineBandMode, portrait at the given quality index, on A4 or (for the
  // tests that print many pages) A6 paper.
  DriverDevmode BandDevmode(const char16_t* model, SHORT quality = -1, SHORT paper = DMPAPER_A4) {
    DriverDevmode dm = Devmode(model, quality);
    dm.dm.dmPaperSize = paper;
    dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
    return dm;
  }

  // Pages drawn by `draw` through the device context; `between` runs after each EndPage.
  Printed PrintPages(const char16_t* printer, const DriverDevmode& dm, int pages,
                     const std::function<void(HDC, int)>& draw, const BetweenFn& between = {}, int cancelAt = -1) {
    Printed out;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    zrkv::SetEngPrinterFunctions(&kCancellableFunctions);
    DOCINFOW di = {sizeof(DOCINFOW), u"Bands", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    for (int page = 0; page < pages; ++page) {
      if (page == cancelAt) g_cancel = true;
      StartPage(dc);
      if (draw) draw(dc, page);
      out.pageResults.push_back(EndPage(dc));
      if (between) between(dc, page);
    }
    out.endDoc = EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    g_cancel = false;
    ReadJob(&out);
    return out;
  }
};

TEST_F(BandMode, EveryPageIsOneSheetWithItsInk) {
  struct Case {
    const char16_t* printer;
    const char16_t* model;
    DWORD jbig;
    SHORT quality;
  };
  const Case cases[] = {
      {u"Mono printer", kMonoModel, 0, -1},  {u"Mono printer", kMonoModel, 1, -1},
      {u"Colour printer", kColorModel, 0, -1}, {u"Colour printer", kColorModel, 1, -1},
      {u"Colour printer", kColorModel, 0, -3}, {u"Colour printer", kColorModel, 1, -3},
      {u"Colour printer", kColorModel, 1, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " quality " << c.quality);
    SetCompression(c.printer, c.jbig);
    RECTL mapped = {100, 200, 300, 260};
    const Printed out = PrintPages(
        c.printer, BandDevmode(c.model, c.quality, DMPAPER_A6), 2,
        [](HDC dc, int page) {
          if (page == 1) FillRectangle(dc, RECT{100, 200, 300, 260}, RGB(0, 0, 0));
        },
        [&](HDC dc, int page) {
          if (page == 1) MapRectToPlanes(DcPdev(dc), &mapped);
        });
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    EXPECT_EQ(out.pageResults, (std::vector<int>{1, 1}));
    EXPECT_TRUE(out.job.hasJobHeader);
    EXPECT_TRUE(out.job.hasTrailer);
    EXPECT_EQ(out.job.loneDiscardMarks, 0u);
    ASSERT_EQ(out.job.sheets.size(), 2u);
    EXPECT_TRUE(out.job.sheets[0].printed);
    EXPECT_EQ(Dots(out.job.sheets[0].Plane(PLANE_BLACK)), 0u);
    const zrkvjob::DecodedPlane* k = out.job.sheets[1].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    // Black is K alone, on every dot of the rectangle as the device maps it, and nowhere else.
    const size_t area = size_t(mapped.right - mapped.left) * size_t(mapped.bottom - mapped.top);
    EXPECT_EQ(Dots(k, mapped), area);
    EXPECT_EQ(Dots(k), area);
    EXPECT_EQ(Dots(out.job.sheets[1].Plane(PLANE_CYAN)), 0u);
  }
}

// The band stepping over a page of 6,600 lines in bands of 1,656: steps of 207, 207, 207 and 204
// units of 8 lines, the last band converting 1,632 lines and ending the page, then (-1, -1). From
// the far edge (a flipped page) the first band has step 0: drawn, it emits nothing, and the same
// origin comes back with the real step. The banding hooks are driven here as the engine drives
// them, on a band bitmap of that height.
TEST_F(BandMode, BandsStepOverThePageInUnitsOfEightLines) {
  auto startBanding = Find<PFN_DrvStartBanding>(INDEX_DrvStartBanding);
  auto nextBand = Find<PFN_DrvNextBand>(INDEX_DrvNextBand);
  ASSERT_TRUE(startBanding && nextBand);
  struct Case {
    SHORT flip;
    std::vector<LONG> origins;  // y of the band origins, -1 at the end
    std::vector<DWORD> steps;   // cBandStep8 with each origin
    int blackBefore;            // the band drawn black before this call of DrvNextBand (from 0)
  };
  const Case cases[] = {
      {0, {0, 1656, 3312, 4968, -1}, {207, 207, 207, 204, 0}, 3},
      {3, {4944, 4944, 3288, 1632, 0, -1}, {0, 207, 207, 207, 204, 0}, 4},
  };
  SetCompression(u"Colour printer", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flip " << c.flip);
    // A flipped page is a portrait page the user has turned over.
    DriverDevmode dm = BandDevmode(kColorModel);
    dm.priv.PortraitDirect = c.flip ? 1 : 0;
    HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
    ASSERT_NE(dc, nullptr);
    DOCINFOW di = {sizeof(DOCINFOW), u"Steps", u"C:\\Output\\job.prn", nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    DriverPdev* pdev = DcPdev(dc);
    SURFOBJ* pso = zrkv::front::RefDc(dc)->printer->pso;

    const SURFOBJ* ownBand = pdev->psoBand;
    const SIZEL band = pdev->sizlBand, area = pdev->sizlBandArea, printable = pdev->sizlPrintable;
    const SHORT flip = pdev->dm.priv.FlipBits;
    HBITMAP bitmap = EngCreateBitmap(SIZEL{256, 1656}, 256 * 3, BMF_24BPP, BMF_TOPDOWN, nullptr);
    SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bitmap));
    ASSERT_NE(so, nullptr);
    so->dhpdev = reinterpret_cast<DHPDEV>(pdev);
    so->hdev = ownBand->hdev;
    memset(so->pvBits, 0xFF, so->cjBits);
    pdev->psoBand = so;
    pdev->sizlBand = {256, 1656};
    pdev->sizlBandArea = {256, 6600};
    pdev->sizlPrintable.cy = 6600;

    POINTL origin = {};
    ASSERT_TRUE(startBanding(pso, &origin));
    EXPECT_EQ(pdev->dm.priv.FlipBits & 3, c.flip);
    std::vector<LONG> origins = {origin.y};
    std::vector<DWORD> steps = {pdev->cBandStep8};
    for (int call = 0; origin.y != -1 && call < 10; ++call) {
      if ((c.flip && call == 0) || call == c.blackBefore) memset(so->pvBits, 0, so->cjBits);
      ASSERT_TRUE(nextBand(pso, &origin));
      origins.push_back(origin.y);
      steps.push_back(pdev->cBandStep8);
    }
    EXPECT_EQ(origins, c.origins);
    EXPECT_EQ(steps, c.steps);

    pdev->psoBand = const_cast<SURFOBJ*>(ownBand);
    pdev->sizlBand = band;
    pdev->sizlBandArea = area;
    pdev->sizlPrintable = printable;
    pdev->dm.priv.FlipBits = flip;
    EngUnlockSurface(so);
    EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
    // The page is complete: its end emits nothing more (the front bands a page of its own here).
    auto sendPage = Find<PFN_DrvSendPage>(INDEX_DrvSendPage);
    EXPECT_TRUE(sendPage(pso));
    zrkv::front::RefDc(dc)->printer->page.clear();
    zrkv::front::RefDc(dc)->printer->pageStarted = false;
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));

    Printed out;
    ReadJob(&out);
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    // Only the black band's 1,632 lines carry ink; the black first band of the flipped page
    // emitted nothing.
    const LONG wide = LONG(k->width);
    EXPECT_EQ(Dots(k, {0, 0, wide, 4968}), 0u);
    EXPECT_EQ(Dots(k, {0, 6600, wide, LONG(k->lines)}), 0u);
    EXPECT_EQ(Dots(k, {0, 4968, wide, 6600}), size_t(256) * 1632);
  }
}

// A page shift of 600 lines (a 600-pixel binding gutter at the top edge) goes out ahead of the
// page as two blank blocks of 256 lines and 88 lines of the next, which the page's first lines
// continue: the page's top line is plane line 600, in raw and JBIG, 1-bit and 2-bit output.
TEST_F(BandMode, APageShiftGoesOutAsBlankLinesAheadOfThePage) {
  struct Case {
    DWORD jbig;
    SHORT quality;
  };
  for (const Case& c : {Case{0, -1}, Case{1, -1}, Case{0, -3}, Case{1, -3}}) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " quality " << c.quality);
    SetCompression(u"Colour printer", c.jbig);
    DriverDevmode dm = BandDevmode(kColorModel, c.quality, DMPAPER_A6);
    dm.priv.BindArea = 0x12;  // the gutter on, binding at the top edge
    dm.priv.BindWidth = 254;  // 600 pixels at 600 dpi
    POINTL shift = {};
    // The shift is set as the page is banded.
    const Printed out = PrintPages(
        u"Colour printer", dm, 1, [](HDC dc, int) { FillRectangle(dc, RECT{0, 0, 64, 8}, RGB(0, 0, 0)); },
        [&](HDC dc, int) { shift = DcPdev(dc)->ptlPageShift; });
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    EXPECT_EQ(shift.y, 600);
    const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    const LONG wide = LONG(k->width);
    EXPECT_EQ(Dots(k, {0, 0, wide, 600}), 0u);
    EXPECT_EQ(Dots(k, {shift.x, 600, shift.x + 64, 608}), size_t(64) * 8);
    EXPECT_EQ(Dots(k), size_t(64) * 8);
  }
}

// Output of raw and JBIG, 1-bit and 2-bit planes.
struct OutputMode {
  DWORD jbig;
  SHORT quality;
};
constexpr OutputMode kOutputModes[] = {{0, -1}, {1, -1}, {0, -3}, {1, -3}};

// Three pages on 2-up sheets: the first sheet carries two pages, the second only the third page,
// which the document's end flushes. Every page draws the same black rectangle, every dot of it
// ink, so a sheet of two pages has twice the ink of a sheet of one.
TEST_F(BandMode, APartFilledNupSheetIsFlushedAtTheDocumentsEnd) {
  for (const OutputMode& c : kOutputModes) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " quality " << c.quality);
    SetCompression(u"Colour printer", c.jbig);
    DriverDevmode dm = BandDevmode(kColorModel, c.quality, DMPAPER_A6);
    dm.priv.NupMode = 1;
    dm.priv.PageBorder = 0;
    const Printed out = PrintPages(u"Colour printer", dm, 3, [](HDC dc, int) {
      FillRectangle(dc, RECT{200, 300, 600, 500}, RGB(0, 0, 0));
    });
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    EXPECT_TRUE(out.job.hasTrailer);
    ASSERT_EQ(out.job.sheets.size(), 2u);
    const size_t one = Dots(out.job.sheets[1].Plane(PLANE_BLACK));
    EXPECT_GT(one, 0u);
    EXPECT_EQ(Dots(out.job.sheets[0].Plane(PLANE_BLACK)), 2 * one);
    for (const zrkvjob::DecodedSheet& sheet : out.job.sheets) {
      EXPECT_TRUE(sheet.printed);
      EXPECT_EQ(Dots(sheet.Plane(PLANE_CYAN)), 0u);
    }
  }
}

// A ResetDC after the first page of a 2-up sheet: with the same settings the sheet goes on and
// takes the next page; with another paper source it is flushed with its one page first.
TEST_F(BandMode, ResetDcInsideANupSheetKeepsOrFlushesIt) {
  struct Case {
    const char* name;
    bool changeSource;
    std::vector<size_t> pagesPerSheet;
  };
  const Case cases[] = {
      {"same settings", false, {2, 2}},
      {"another source", true, {1, 2, 1}},
  };
  SetCompression(u"Colour printer", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverDevmode dm = BandDevmode(kColorModel, -1, DMPAPER_A6);
    dm.priv.NupMode = 1;
    dm.priv.PageBorder = 0;
    DriverDevmode next = dm;
    if (c.changeSource) {
      next.dm.dmFields |= DM_DEFAULTSOURCE;
      next.dm.dmDefaultSource = dm.dm.dmDefaultSource == 1 ? 2 : 1;
    }
    const Printed out = PrintPages(
        u"Colour printer", dm, 4, [](HDC dc, int) { FillRectangle(dc, RECT{200, 300, 600, 500}, RGB(0, 0, 0)); },
        [&](HDC dc, int page) {
          if (page == 0) {
            EXPECT_EQ(ResetDCW(dc, &next.dm), dc);
          }
        });
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    ASSERT_EQ(out.job.sheets.size(), c.pagesPerSheet.size());
    for (size_t i = 0; i < c.pagesPerSheet.size(); ++i) {
      const size_t dots = Dots(out.job.sheets[i].Plane(PLANE_BLACK));
      EXPECT_GT(dots, 0u) << "sheet " << i;
      if (i > 0) {
        EXPECT_EQ(dots * c.pagesPerSheet[0], Dots(out.job.sheets[0].Plane(PLANE_BLACK)) * c.pagesPerSheet[i])
            << "sheet " << i;
      }
    }
  }
}

// A job cancelled at its third page: the two pages before it are printed, the cancelled band
// writes the discard mark, every later page fails, and the job still ends with its trailer.
TEST_F(BandMode, ACancelledJobEndsWithTheDiscardMark) {
  for (const OutputMode& c : {kOutputModes[0], kOutputModes[3]}) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " quality " << c.quality);
    SetCompression(u"Colour printer", c.jbig);
    const Printed out = PrintPages(
        u"Colour printer", BandDevmode(kColorModel, c.quality, DMPAPER_A6), 4,
        [](HDC dc, int) { FillRectangle(dc, RECT{10, 10, 50, 50}, RGB(0, 0, 0)); }, {}, 2);
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.pageResults.size(), 4u);
    EXPECT_GT(out.pageResults[0], 0);
    EXPECT_GT(out.pageResults[1], 0);
    EXPECT_LE(out.pageResults[2], 0);
    EXPECT_LE(out.pageResults[3], 0);
    ASSERT_EQ(out.job.sheets.size(), 2u);
    for (const zrkvjob::DecodedSheet& sheet : out.job.sheets) EXPECT_TRUE(sheet.printed);
    EXPECT_GE(out.job.loneDiscardMarks, 1u);
    EXPECT_TRUE(out.job.hasTrailer);
  }
}

// A printer write that fails part-way: the page being written and every later one fail, the
// document's end reports the failure, and nothing is left behind.
std::atomic<size_t> g_writeBudget{0};
BOOL WriteWithinBudget(HANDLE h, LPVOID b, DWORD n, LPDWORD w) {
  if (n > g_writeBudget.load()) {
    *w = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  g_writeBudget -= n;
  return WritePrinter(h, b, n, w);
}
const zrkv::EngPrinterFunctions kFailingWrites = {WriteWithinBudget, EngGetData, EngSetData, EngCancelled};

TEST_F(BandMode, AFailedWriteFailsThePageAndEveryLaterOne) {
  for (const OutputMode& c : kOutputModes) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " quality " << c.quality);
    SetCompression(u"Colour printer", c.jbig);
    const DriverDevmode dm = BandDevmode(kColorModel, c.quality, DMPAPER_A6);
    HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
    ASSERT_NE(dc, nullptr);
    zrkv::SetEngPrinterFunctions(&kFailingWrites);
    g_writeBudget = c.jbig ? 2000 : 20000;
    DOCINFOW di = {sizeof(DOCINFOW), u"Failing", u"C:\\Output\\failing.prn", nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    std::vector<int> results;
    for (int page = 0; page < 3; ++page) {
      const int started = StartPage(dc);
      if (started > 0) FillRectangle(dc, RECT{10, 10, 2000, 3000}, RGB(0, 0, 0));
      results.push_back(started > 0 ? EndPage(dc) : started);
    }
    EXPECT_LE(results[0], 0);
    EXPECT_LE(results[1], 0);
    EXPECT_LE(results[2], 0);
    EXPECT_LE(EndDoc(dc), 0);
    EXPECT_EQ(DcPdev(dc)->spool.pBase, nullptr);
    EXPECT_EQ(DcPdev(dc)->jbigModule.hJbigModule, nullptr);
    EXPECT_TRUE(DeleteDC(dc));
    zrkv::SetEngPrinterFunctions(&kPrinterFunctions);
    EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
  }
}

// Full-ink colours, white and black print the same planes in both rendering modes: the
// conversion's black is black toner alone, and a black fill in PagePlaneMode takes it as
// EngineBandMode does (no four-ink black).
TEST_F(BandMode, FullInkColoursGiveTheSamePlanesInBothModes) {
  struct Swatch {
    COLORREF colour;
    bool black;
  };
  const Swatch swatches[] = {{RGB(0, 255, 255), false}, {RGB(255, 0, 255), false}, {RGB(255, 255, 0), false},
                             {RGB(255, 0, 0), false},   {RGB(0, 255, 0), false},   {RGB(0, 0, 255), false},
                             {RGB(255, 255, 255), false}, {RGB(0, 0, 0), true}};
  auto draw = [&](HDC dc, int) {
    // White is drawn over ink, so that it has something to clear.
    FillRectangle(dc, RECT{100, 1000, 900, 1100}, RGB(0, 0, 0));
    for (size_t i = 0; i < std::size(swatches); ++i) {
      const LONG left = 100 + LONG(i) * 100;
      FillRectangle(dc, RECT{left, 1000, left + 100, 1100}, swatches[i].colour);
    }
  };
  SetCompression(u"Colour printer", 0);
  const Printed planes = PrintPages(u"Colour printer", Devmode(kColorModel), 1, draw);
  const Printed bands = PrintPages(u"Colour printer", BandDevmode(kColorModel), 1, draw);
  ASSERT_TRUE(planes.decoded) << planes.error;
  ASSERT_TRUE(bands.decoded) << bands.error;
  ASSERT_EQ(planes.job.sheets.size(), 1u);
  ASSERT_EQ(bands.job.sheets.size(), 1u);
  const zrkvjob::DecodedSheet& p = planes.job.sheets[0];
  const zrkvjob::DecodedSheet& b = bands.job.sheets[0];
  ASSERT_EQ(p.planeCount, 4u);
  ASSERT_EQ(b.planeCount, 4u);
  for (size_t i = 0; i < std::size(swatches); ++i) {
    SCOPED_TRACE(testing::Message() << "swatch " << i);
    const RECTL r = {100 + LONG(i) * 100, 1000, 200 + LONG(i) * 100, 1100};
    for (uint32_t plane = 0; plane < PLANE_COUNT; ++plane) {
      const zrkvjob::DecodedPlane* pp = p.Plane(plane);
      const zrkvjob::DecodedPlane* bp = b.Plane(plane);
      ASSERT_TRUE(pp && bp);
      if (swatches[i].black && plane != PLANE_BLACK) {
        EXPECT_EQ(Dots(bp, r), 0u) << "plane " << plane;
        EXPECT_EQ(Dots(pp, r), 0u) << "plane " << plane;
        continue;
      }
      size_t differ = 0;
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
          differ += pp->Dot(uint32_t(x), uint32_t(y)) != bp->Dot(uint32_t(x), uint32_t(y));
      EXPECT_EQ(differ, 0u) << "plane " << plane;
    }
  }
}

// Every kind of drawing reaches the band bitmap: fills and outlines of paths (which the device
// leaves to the engine in this mode), text, lines and blits, on every band of the page.
TEST_F(BandMode, PathsTextAndLinesAllReachTheBands) {
  SetCompression(u"Colour printer", 1);
  const Printed out = PrintPages(u"Colour printer", BandDevmode(kColorModel), 1, [](HDC dc, int) {
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    HGDIOBJ oldBrush = SelectObject(dc, black);
    EXPECT_TRUE(Ellipse(dc, 100, 100, 500, 400));      // a path fill and its outline
    EXPECT_TRUE(Rectangle(dc, 100, 3000, 900, 3400));  // across band boundaries
    EXPECT_TRUE(TextOutW(dc, 100, 5000, u"Bands", 5));
    MoveToEx(dc, 1000, 100, nullptr);
    EXPECT_TRUE(LineTo(dc, 1000, 6000));  // down every band
    SelectObject(dc, oldBrush);
    DeleteObject(black);
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  EXPECT_GT(Dots(k, {100, 100, 500, 400}), 80000u);
  EXPECT_EQ(Dots(k, {100, 3000, 900, 3400}), size_t(800) * 400);
  EXPECT_GT(Dots(k, {100, 5000, 900, 5200}), 100u);
  // The line has ink on every line of the page it crosses, whichever band drew it.
  size_t missing = 0;
  for (LONG y = 500; y < 2900; ++y) missing += Dots(k, {995, y, 1005, y + 1}) == 0;
  EXPECT_EQ(missing, 0u);
}

// Turned pages band in vertical strips from the far edge (or from the near one when the side is
// flipped as well), flipped ones from the bottom: a rectangle lands, whole and alone, where the
// device maps it, turned or not, flipped or not, on single pages and N-up sheets, with 1-bit and
// 2-bit planes.
TEST_F(BandMode, RectanglesLandWhereTheDeviceMapsThemOnEveryOrientation) {
  struct Case {
    SHORT orientation;
    LONG nupMode;
    SHORT quality;
    SHORT portraitDirect;  // with duplex: the page start turns the side by 180 degrees
  };
  const Case cases[] = {
      {DMORIENT_PORTRAIT, 0, -1, -1}, {DMORIENT_LANDSCAPE, 0, -1, -1}, {DMORIENT_LANDSCAPE, 0, -3, -1},
      {DMORIENT_PORTRAIT, 1, -1, -1}, {DMORIENT_LANDSCAPE, 1, -1, -1}, {DMORIENT_PORTRAIT, 1, -3, -1},
      {DMORIENT_PORTRAIT, 2, -3, -1}, {DMORIENT_PORTRAIT, 0, -1, 1},  {DMORIENT_PORTRAIT, 0, -3, 1},
      {DMORIENT_LANDSCAPE, 0, -1, 0}, {DMORIENT_LANDSCAPE, 0, -3, 0},
  };
  SetCompression(u"Colour printer", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " n-up " << c.nupMode << " quality "
                                    << c.quality);
    DriverDevmode dm = BandDevmode(kColorModel, c.quality, DMPAPER_A6);
    dm.dm.dmOrientation = c.orientation;
    dm.priv.NupMode = c.nupMode;
    dm.priv.PageBorder = 0;
    if (c.portraitDirect >= 0) {
      dm.dm.dmFields |= DM_DUPLEX;
      dm.dm.dmDuplex = DMDUP_VERTICAL;
      dm.priv.PortraitDirect = c.portraitDirect;
      dm.priv.LandscapeRotate = 0;
    }
    const RECT drawn = {300, 200, 700, 260};
    RECTL mapped = {drawn.left, drawn.top, drawn.right, drawn.bottom};
    DWORD turned = 0;
    SHORT flip = 0;
    const Printed out = PrintPages(
        u"Colour printer", dm, 1, [&](HDC dc, int) { FillRectangle(dc, drawn, RGB(0, 0, 0)); },
        [&](HDC dc, int) {
          // The page's place is kept until the next page: map the rectangle as the page was.
          MapRectToPlanes(DcPdev(dc), &mapped);
          turned = DcPdev(dc)->bTurned;
          flip = DcPdev(dc)->dm.priv.FlipBits;
        });
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    const size_t area = size_t(mapped.right - mapped.left) * size_t(mapped.bottom - mapped.top);
    EXPECT_EQ(Dots(k, mapped), area) << "turned " << turned << " flip " << flip << " at " << mapped.left << "," << mapped.top;
    EXPECT_EQ(Dots(k), area);
  }
}

// A pattern brush keeps its phase to the page across band boundaries: with a pattern seven lines
// high (no band height is a multiple of it) every plane line repeats the one seven lines above,
// whichever band each was drawn in.
TEST_F(BandMode, PatternsKeepTheirPhaseAcrossBands) {
  SetCompression(u"Colour printer", 0);
  SIZEL band = {};
  const Printed out = PrintPages(
      u"Colour printer", BandDevmode(kColorModel), 1,
      [](HDC dc, int) {
        const WORD rows[7] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200};  // a diagonal
        HBITMAP bm = CreateBitmap(7, 7, 1, 1, rows);
        HBRUSH pattern = CreatePatternBrush(bm);
        const RECT r = {64, 64, 1024, 3000};
        EXPECT_GT(FillRect(dc, &r, pattern), 0);
        DeleteObject(pattern);
        DeleteObject(bm);
      },
      [&](HDC dc, int) { band = DcPdev(dc)->sizlBand; });
  ASSERT_TRUE(out.decoded) << out.error;
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  ASSERT_GT(band.cy, 0);
  ASSERT_NE(band.cy % 7, 0);
  EXPECT_GT(Dots(k, {64, 64, 1024, 3000}), 10000u);
  size_t differ = 0;
  for (LONG y = 71; y < 3000; ++y)
    for (LONG x = 64; x < 1024; ++x) differ += k->Dot(uint32_t(x), uint32_t(y)) != k->Dot(uint32_t(x), uint32_t(y - 7));
  EXPECT_EQ(differ, 0u) << "bands of " << band.cy << " lines";
}

// A test page of shapes, text and colour, printed in bands on a portrait page and on a 2-up
// landscape sheet with 2-bit planes; the sheets are written as PNG previews into the build tree.
TEST_F(BandMode, TestPageOfShapesTextAndColour) {
  struct Case {
    const char* name;
    SHORT orientation;
    LONG nupMode;
    SHORT quality;
  };
  const Case cases[] = {{"portrait", DMORIENT_PORTRAIT, 0, -1}, {"landscape-2up-2bit", DMORIENT_LANDSCAPE, 1, -3}};
  SetCompression(u"Colour printer", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverDevmode dm = BandDevmode(kColorModel, c.quality);
    dm.dm.dmOrientation = c.orientation;
    dm.priv.NupMode = c.nupMode;
    dm.priv.PageBorder = 1;
    const Printed out = PrintPages(u"Colour printer", dm, c.nupMode ? 2 : 1, [](HDC dc, int page) {
      for (int i = 0; i < 16; ++i) {
        const BYTE v = BYTE(i * 17);
        FillRectangle(dc, RECT{200 + i * 200, 200, 400 + i * 200, 600}, RGB(v, 255 - v, page ? 255 : 0));
      }
      HBRUSH red = CreateSolidBrush(RGB(220, 0, 0));
      HGDIOBJ oldBrush = SelectObject(dc, red);
      Ellipse(dc, 400, 900, 2400, 2400);
      SelectObject(dc, oldBrush);
      DeleteObject(red);
      LOGFONTW lf = {};
      lf.lfHeight = -300;
      lf.lfWeight = FW_BOLD;
      lf.lfQuality = NONANTIALIASED_QUALITY;
      memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
      HFONT font = CreateFontIndirectW(&lf);
      HGDIOBJ oldFont = SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 160));
      TextOutW(dc, 300, 2700, page ? u"Page two" : u"Page one", 8);
      SelectObject(dc, oldFont);
      DeleteObject(font);
      MoveToEx(dc, 200, 3300, nullptr);
      LineTo(dc, 3000, 4000);
    });
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    std::string error;
    EXPECT_TRUE(zrkvjob::WriteSheetImages(
        out.job, zrkv_test::Joined({ZRKV_GRAPHICS_OUTPUT_DIR, "/band_page_", c.name}), &error))
        << error;
  }
}

// Raw and JBIG output of the same band pages decode to the same planes on every line the plane
// header announces, with 1-bit and 2-bit planes, on single pages and N-up sheets.
struct CodingCase {
  const char16_t* printer;
  const char16_t* model;
  SHORT quality;
  LONG nupMode;
};

class BandCoding : public BandMode {
 protected:
  void ExpectRawAndJbigAgree(const CodingCase& c) {
    SCOPED_TRACE(testing::Message() << (c.model == kMonoModel ? "mono" : "colour") << " quality " << c.quality
                                    << " n-up " << c.nupMode);
    auto draw = [](HDC dc, int page) {
      FillRectangle(dc, RECT{100 + page * 50, 100, 1900, 700}, RGB(40, 120, 200));
      HBRUSH grey = CreateSolidBrush(RGB(90, 90, 90));
      HGDIOBJ old = SelectObject(dc, grey);
      Ellipse(dc, 300, 900, 1500, 2600);
      SelectObject(dc, old);
      DeleteObject(grey);
    };
    DriverDevmode dm = BandDevmode(c.model, c.quality, DMPAPER_A6);
    dm.priv.NupMode = c.nupMode;
    Printed out[2];
    for (DWORD jbig : {0u, 1u}) {
      SetCompression(c.printer, jbig);
      out[jbig] = PrintPages(c.printer, dm, c.nupMode ? 2 : 1, draw);
      ASSERT_TRUE(out[jbig].decoded) << out[jbig].error;
    }
    ASSERT_EQ(out[0].job.sheets.size(), out[1].job.sheets.size());
    for (size_t i = 0; i < out[0].job.sheets.size(); ++i) {
      const zrkvjob::DecodedSheet &raw = out[0].job.sheets[i], &coded = out[1].job.sheets[i];
      EXPECT_FALSE(raw.jbig);
      EXPECT_TRUE(coded.jbig);
      ASSERT_EQ(raw.planeCount, coded.planeCount);
      for (const zrkvjob::DecodedPlane& p : raw.planes) {
        const zrkvjob::DecodedPlane* q = coded.Plane(p.index);
        ASSERT_NE(q, nullptr);
        // The coded plane has every line its header announces (2-bit planes: four wire lines to
        // a device line); raw data may end with the last block of the page's lines, and the lines
        // past it are blank.
        const uint32_t lines = p.bitsPerDot == 2 ? p.cyPageAlloc / 4 : p.cyPageAlloc;
        EXPECT_EQ(q->lines, lines) << "plane " << p.index;
        ASSERT_LE(p.data.size(), q->data.size()) << "plane " << p.index;
        EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), q->data.begin()))
            << "sheet " << i << " plane " << p.index;
        EXPECT_TRUE(std::all_of(q->data.begin() + ptrdiff_t(p.data.size()), q->data.end(), [](uint8_t b) { return b == 0; }))
            << "sheet " << i << " plane " << p.index;
      }
      const zrkvjob::DecodedPlane* inked = raw.Plane(raw.planeCount == 4 ? PLANE_CYAN : PLANE_BLACK);
      EXPECT_TRUE(inked && !inked->Blank());
    }
  }
};

constexpr const char16_t* kColourPrinter = u"Colour printer";
constexpr const char16_t* kMonoPrinter = u"Mono printer";

TEST_F(BandCoding, RawAndJbigGiveTheSamePlanesOnSinglePages) {
  for (const CodingCase& c : {CodingCase{kColourPrinter, kColorModel, -1, 0}, CodingCase{kColourPrinter, kColorModel, -3, 0},
                              CodingCase{kColourPrinter, kColorModel, -2, 0}, CodingCase{kMonoPrinter, kMonoModel, -1, 0}})
    ExpectRawAndJbigAgree(c);
}

TEST_F(BandCoding, RawAndJbigGiveTheSamePlanesOnNupSheets) {
  // The mono model's quality is 300 dpi rendered 2 x 2.
  for (const CodingCase& c : {CodingCase{kColourPrinter, kColorModel, -1, 1}, CodingCase{kColourPrinter, kColorModel, -3, 1},
                              CodingCase{kColourPrinter, kColorModel, -2, 1}, CodingCase{kMonoPrinter, kMonoModel, -1, 2}})
    ExpectRawAndJbigAgree(c);
}

// A document whose start fails (no compression module) leaves no buffers and no module loaded.
TEST_F(BandMode, AFailedStartLeavesNothing) {
  HANDLE h = OpenTestPrinter(u"Colour printer");
  ASSERT_NE(h, nullptr);
  SetPrinterText(h, u"CompressModule3", u"NOSUCH.DLL");
  const DriverDevmode dm = BandDevmode(kColorModel);
  HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW di = {sizeof(DOCINFOW), u"No module", u"C:\\Output\\none.prn", nullptr, 0};
  EXPECT_LE(StartDocW(dc, &di), 0);
  const DriverPdev* pdev = DcPdev(dc);
  EXPECT_EQ(pdev->spool.pBase, nullptr);
  EXPECT_EQ(pdev->pBlankLines, nullptr);
  for (const PlaneBuffer& b : pdev->planeBuf) EXPECT_EQ(b.pBase, nullptr);
  EXPECT_EQ(pdev->jbigModule.hJbigModule, nullptr);
  EXPECT_EQ(pdev->colorModule.hColorModule, nullptr);
  EXPECT_EQ(pdev->flState & PDEV_DOC_OPEN, 0u);
  EXPECT_TRUE(DeleteDC(dc));
}

// A cancel seen at one band in the middle of a page, and gone again: that sheet ends with the
// discard mark, and the next page starts from empty buffers and prints exactly its own ink.
std::atomic<int> g_checksUntilCancel{-1};
BOOL CancelledOnce(HANDLE) { return g_checksUntilCancel.fetch_sub(1) == 0 ? TRUE : FALSE; }
const zrkv::EngPrinterFunctions kCancelOnce = {EngWrite, EngGetData, EngSetData, CancelledOnce};

TEST_F(BandMode, AMomentaryCancelDiscardsOnlyItsSheet) {
  for (const OutputMode& c : kOutputModes) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " quality " << c.quality);
    SetCompression(u"Colour printer", c.jbig);
    const DriverDevmode dm = BandDevmode(kColorModel, c.quality, DMPAPER_A6);
    HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
    ASSERT_NE(dc, nullptr);
    zrkv::SetEngPrinterFunctions(&kCancelOnce);
    g_checksUntilCancel = 3;  // the fourth band of the first page
    DOCINFOW di = {sizeof(DOCINFOW), u"Once", u"C:\\Output\\once.prn", nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    RECTL mapped = {100, 100, 600, 400};
    std::vector<int> results;
    for (int page = 0; page < 2; ++page) {
      ASSERT_GT(StartPage(dc), 0);
      FillRectangle(dc, RECT{100, 100, 600, 400}, RGB(0, 0, 0));
      results.push_back(EndPage(dc));
      if (page == 1) MapRectToPlanes(DcPdev(dc), &mapped);
    }
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    zrkv::SetEngPrinterFunctions(&kPrinterFunctions);
    EXPECT_LE(results[0], 0);
    EXPECT_GT(results[1], 0);
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
    const std::string bytes = root_.ReadFile("C/Output/once.prn");
    zrkvjob::DecodedJob job;
    zrkvjob::DecodeError error;
    ASSERT_TRUE(zrkvjob::DecodeJob(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &job, &error))
        << error.message;
    ASSERT_EQ(job.sheets.size(), 2u);
    EXPECT_FALSE(job.sheets[0].printed);
    EXPECT_TRUE(job.sheets[1].printed);
    const zrkvjob::DecodedPlane* k = job.sheets[1].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    const size_t area = size_t(mapped.right - mapped.left) * size_t(mapped.bottom - mapped.top);
    EXPECT_EQ(Dots(k, mapped), area);
    EXPECT_EQ(Dots(k), area);
  }
}

}  // namespace
}  // namespace graphics_test
