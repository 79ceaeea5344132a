// The EngineBandMode page cycle: documents drawn by an application through the platform's printer
// device context, banded by its front, and the job read back with the job decoder.
#include <cstring>
#include <functional>
#include <vector>

#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

// Every ink dot of a plane inside a rectangle of plane coordinates (all of it by default).
size_t Dots(const zrkvjob::DecodedPlane* plane, RECTL r = {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}) {
  size_t n = 0;
  if (!plane) return n;
  const LONG right = std::min<LONG>(r.right, LONG(plane->width));
  const LONG bottom = std::min<LONG>(r.bottom, LONG(plane->lines));
  for (LONG y = std::max<LONG>(r.top, 0); y < bottom; ++y)
    for (LONG x = std::max<LONG>(r.left, 0); x < right; ++x) n += plane->Dot(uint32_t(x), uint32_t(y)) != 0;
  return n;
}

void FillRectangle(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  EXPECT_GT(FillRect(dc, &r, brush), 0);
  DeleteObject(brush);
}

class BandMode : public PagePlane {
 protected:
  // The model default in EngineBandMode, A4 portrait at the given quality index.
  DriverDevmode BandDevmode(const char16_t* model, SHORT quality = -1) {
    DriverDevmode dm = Devmode(model, quality);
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
        c.printer, BandDevmode(c.model, c.quality), 2,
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
    const DriverDevmode dm = BandDevmode(kColorModel);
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
    pdev->dm.priv.FlipBits = c.flip;

    POINTL origin = {};
    ASSERT_TRUE(startBanding(pso, &origin));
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
    DriverDevmode dm = BandDevmode(kColorModel, c.quality);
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

}  // namespace
}  // namespace graphics_test
