// Brush fills drawn by an application through the printer device context in PagePlaneMode and
// read back from the job: ink exactly where the fill and its clip meet, nowhere else.
#include "job/escapes.h"
#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

// Every ink dot of a plane.
size_t InkDots(const zrkvjob::DecodedPlane* plane) {
  size_t n = 0;
  if (!plane) return n;
  for (uint32_t y = 0; y < plane->lines; ++y)
    for (uint32_t x = 0; x < plane->width; ++x) n += plane->Dot(x, y);
  return n;
}

class PlaneFillPrint : public PagePlane {
 protected:
  // One page drawn by `draw`, the job decoded.
  Printed PrintOne(const char16_t* printer, const DriverDevmode& dm, const std::function<void(HDC)>& draw) {
    Printed out;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    DOCINFOW di = {sizeof(DOCINFOW), u"Fills", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);
    draw(dc);
    out.pageResults.push_back(EndPage(dc));
    out.endDoc = EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    ReadJob(&out);
    return out;
  }
};

// Dots of a plane inside a rectangle.
size_t DotsIn(const zrkvjob::DecodedPlane* plane, const RECTL& r) {
  size_t n = 0;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) n += plane->Dot(uint32_t(x), uint32_t(y));
  return n;
}

DriverPdev* DcPdev(HDC dc) {
  auto ref = zrkv::front::RefDc(dc);
  return reinterpret_cast<DriverPdev*>(ref->printer->dhpdev);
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

// A colour job's black under SETANDMODE lays four-ink black (the sheet carries what the page end
// makes of it: K full under the fill); a tint beside it inks only its own rectangle.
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
  EXPECT_TRUE(fourInk);
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(DotsIn(k, blackRect), size_t(blackRect.right - blackRect.left) * size_t(blackRect.bottom - blackRect.top));
  for (uint32_t p = 0; p < PLANE_COUNT; ++p) {
    const zrkvjob::DecodedPlane* plane = out.job.sheets[0].Plane(p);
    if (!plane) continue;
    EXPECT_EQ(InkDots(plane), DotsIn(plane, blackRect) + DotsIn(plane, tintRect)) << "plane " << p;
  }
  // The tint inks some colour plane.
  size_t colour = 0;
  for (uint32_t p = 0; p < PLANE_BLACK; ++p)
    if (const zrkvjob::DecodedPlane* plane = out.job.sheets[0].Plane(p)) colour += DotsIn(plane, tintRect);
  EXPECT_GT(colour, 0u);
}

}  // namespace
}  // namespace graphics_test
