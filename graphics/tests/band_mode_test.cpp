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
    const Printed out = PrintPages(c.printer, BandDevmode(c.model, c.quality), 2, [](HDC dc, int page) {
      if (page == 1) FillRectangle(dc, RECT{100, 200, 300, 260}, RGB(0, 0, 0));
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
    EXPECT_GT(Dots(k), 0u);
  }
}

}  // namespace
}  // namespace graphics_test
