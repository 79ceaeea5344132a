// Text and lines drawn by an application through the printer device context in PagePlaneMode
// and read back from the job: black text inks exactly the dots the engine's own text paints on a
// 1-bit bitmap, and a test page of text and lines in both orientations is written as PNG.
#include <cmath>
#include <cstring>

#include "job/escapes.h"
#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

using TextLinesPrint = PagePlane;

HFONT Font(const char16_t* face, LONG height) {
  LOGFONTW lf = {};
  lf.lfHeight = -height;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = NONANTIALIASED_QUALITY;
  std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * sizeof(char16_t));
  return CreateFontIndirectW(&lf);
}

constexpr char16_t kText[] = u"Hamburgefonstiv 0123 Wg&";

// Black text on a mono page sets exactly the K dots that the same font and string paint in
// black on a 1-bit bitmap in a device context compatible with the printer's.
TEST_F(TextLinesPrint, BlackTextInksTheDotsOfTheEnginesOwnText) {
  const DriverDevmode dm = Devmode(kMonoModel, 600);
  const int x = 300, y = 500;
  const LONG cx = 1400, cy = 200;
  const size_t row = size_t((cx + 31) / 32 * 4);
  std::vector<BYTE> bits(row * cy);
  POINTL offset = {0, 0};
  bool turned = true;
  const Printed out = PrintOne(u"Mono printer", dm, [&](HDC dc) {
    DriverPdev* pdev = DcPdev(dc);
    turned = pdev->bTurned != 0;
    RECTL origin = {0, 0, 1, 1};
    MapRectToPlanes(pdev, &origin);
    offset = {origin.left, origin.top};
    HFONT font = Font(u"DejaVu Sans", 60);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    EXPECT_TRUE(TextOutW(dc, x, y, reinterpret_cast<LPCWSTR>(kText), int(std::size(kText) - 1)));

    HDC mem = CreateCompatibleDC(dc);
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colours[2];
    } info = {};
    info.h = {sizeof(BITMAPINFOHEADER), cx, -cy, 1, 1, BI_RGB, 0, 0, 0, 2, 2};
    info.colours[1] = {255, 255, 255, 0};
    void* dib = nullptr;
    HBITMAP bm = CreateDIBSection(mem, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &dib, nullptr, 0);
    ASSERT_TRUE(bm && dib);
    HGDIOBJ oldBm = SelectObject(mem, bm);
    PatBlt(mem, 0, 0, cx, cy, WHITENESS);
    HGDIOBJ oldFont = SelectObject(mem, font);
    SetBkMode(mem, TRANSPARENT);
    SetTextColor(mem, RGB(0, 0, 0));
    EXPECT_TRUE(TextOutW(mem, 0, 0, reinterpret_cast<LPCWSTR>(kText), int(std::size(kText) - 1)));
    GdiFlush();
    std::memcpy(bits.data(), dib, bits.size());
    SelectObject(mem, oldFont);
    SelectObject(mem, oldBm);
    DeleteObject(bm);
    DeleteDC(mem);
    SelectObject(dc, old);
    DeleteObject(font);
  });
  ASSERT_FALSE(turned);
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  size_t inked = 0, mismatches = 0, black = 0;
  for (LONG j = 0; j < cy; ++j)
    for (LONG i = 0; i < cx; ++i) {
      const bool want = !((bits[size_t(j) * row + size_t(i / 8)] >> (7 - i % 8)) & 1);
      const bool got = k->Dot(uint32_t(offset.x + x + i), uint32_t(offset.y + y + j)) != 0;
      black += want;
      inked += got;
      mismatches += want != got;
    }
  EXPECT_GT(black, 5000u) << "the string has ink";
  EXPECT_EQ(mismatches, 0u) << inked << " dots inked, " << black << " wanted";
  const size_t all = size_t(k->Sum());
  EXPECT_EQ(all, inked) << "no ink outside the string";
}

// The test page: fixed-pitch text, an opaque box, text through a complex clip, overprinted black
// over colour; a star of lines, the dashed styles, and R2_MASKPEN over a fill. Portrait and
// landscape, colour, written as PNG for a person to look at.
TEST_F(TextLinesPrint, TestPageOfTextAndLines) {
  for (short orientation : {short(DMORIENT_PORTRAIT), short(DMORIENT_LANDSCAPE)}) {
    DriverDevmode dm = Devmode(kColorModel, 600);
    dm.dm.dmOrientation = orientation;
    dm.priv.OverPrint |= 1;
    const Printed out = PrintOne(u"Colour printer", dm, [&](HDC dc) {
      HFONT mono = Font(u"DejaVu Sans Mono", 80), sans = Font(u"DejaVu Sans", 110);
      HGDIOBJ oldFont = SelectObject(dc, mono);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 160));
      EXPECT_TRUE(TextOutW(dc, 200, 200, reinterpret_cast<LPCWSTR>(u"Fixed pitch: iiii WWWW 0123"), 27));
      // An opaque box behind yellow-on-blue text.
      SetBkColor(dc, RGB(40, 60, 200));
      SetTextColor(dc, RGB(255, 230, 0));
      const RECT box = {200, 400, 2200, 560};
      EXPECT_TRUE(ExtTextOutW(dc, 240, 420, ETO_OPAQUE, &box, reinterpret_cast<LPCWSTR>(u"Opaque box"), 10, nullptr));
      // Text through a clip of two rectangles.
      SelectObject(dc, sans);
      HRGN a = CreateRectRgn(200, 700, 900, 760), b = CreateRectRgn(700, 740, 1600, 850);
      CombineRgn(a, a, b, RGN_OR);
      SelectClipRgn(dc, a);
      SetTextColor(dc, RGB(200, 0, 0));
      EXPECT_TRUE(TextOutW(dc, 200, 680, reinterpret_cast<LPCWSTR>(u"Complex clip text"), 17));
      SelectClipRgn(dc, nullptr);
      DeleteObject(a);
      DeleteObject(b);
      // Black text overprinted on a cyan bar: the cyan stays under the glyphs.
      HBRUSH cyan = CreateSolidBrush(RGB(0, 255, 255));
      const RECT bar = {200, 950, 2000, 1100};
      FillRect(dc, &bar, cyan);
      SetTextColor(dc, RGB(0, 0, 0));
      EXPECT_TRUE(TextOutW(dc, 220, 960, reinterpret_cast<LPCWSTR>(u"Overprinted black"), 17));
      SelectObject(dc, oldFont);
      DeleteObject(mono);
      DeleteObject(sans);

      // A star of lines.
      HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
      HGDIOBJ oldPen = SelectObject(dc, pen);
      for (int i = 0; i < 48; ++i) {
        const double t = i * 3.14159265358979 / 24;
        MoveToEx(dc, 800, 1700, nullptr);
        LineTo(dc, 800 + int(500 * std::cos(t)), 1700 + int(500 * std::sin(t)));
      }
      SelectObject(dc, oldPen);
      DeleteObject(pen);
      // The styles, each a polyline of three segments.
      const int styles[] = {PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT};
      for (int s = 0; s < 4; ++s) {
        HPEN styled = CreatePen(styles[s], 1, RGB(160, 0, 120));
        oldPen = SelectObject(dc, styled);
        const POINT pts[] = {{1500, 1300 + 80 * s}, {2000, 1300 + 80 * s}, {2300, 1340 + 80 * s}, {2700, 1300 + 80 * s}};
        Polyline(dc, pts, 4);
        SelectObject(dc, oldPen);
        DeleteObject(styled);
      }
      // R2_MASKPEN over a yellow fill: the lines add ink, the fill stays.
      HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
      const RECT fill = {1500, 1700, 2700, 2100};
      FillRect(dc, &fill, yellow);
      HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
      oldPen = SelectObject(dc, blue);
      SetROP2(dc, R2_MASKPEN);
      for (int i = 0; i < 10; ++i) {
        MoveToEx(dc, 1400, 1650 + 50 * i, nullptr);
        LineTo(dc, 2800, 1700 + 50 * i);
      }
      SetROP2(dc, R2_COPYPEN);
      SelectObject(dc, oldPen);
      DeleteObject(blue);
      DeleteObject(yellow);
      DeleteObject(cyan);
    });
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
    size_t k = 0, c = 0;
    const zrkvjob::DecodedPlane* kp = sheet.Plane(PLANE_BLACK);
    const zrkvjob::DecodedPlane* cp = sheet.Plane(PLANE_CYAN);
    ASSERT_TRUE(kp && cp);
    for (uint32_t j = 0; j < kp->lines; ++j)
      for (uint32_t i = 0; i < kp->width; ++i) k += kp->Dot(i, j), c += cp->Dot(i, j);
    EXPECT_GT(k, 20000u);
    EXPECT_GT(c, 100000u);
    std::string error;
    const std::string prefix = zrkv_test::Joined(
        {ZRKV_GRAPHICS_OUTPUT_DIR, "/text-lines-", orientation == DMORIENT_PORTRAIT ? "portrait" : "landscape"});
    EXPECT_TRUE(zrkvjob::WriteSheetImages(out.job, prefix, &error)) << error;
  }
}

// A wide pen reaches the planes as wide as it is: the engine widens the path (the device does not
// claim geometric widening) and the driver fills it; a one-pixel pen is stroked one dot wide.
TEST_F(TextLinesPrint, WidePensAreFilledAndThinPensStroked) {
  const DriverDevmode dm = Devmode(kMonoModel, 600);
  POINTL offset = {0, 0};
  const Printed out = PrintOne(u"Mono printer", dm, [&](HDC dc) {
    RECTL origin = {0, 0, 1, 1};
    MapRectToPlanes(DcPdev(dc), &origin);
    offset = {origin.left, origin.top};
    for (int width : {12, 1}) {
      HPEN pen = CreatePen(PS_SOLID, width, RGB(0, 0, 0));
      HGDIOBJ old = SelectObject(dc, pen);
      const int y = width == 1 ? 600 : 300;
      MoveToEx(dc, 300, y, nullptr);
      LineTo(dc, 1300, y);
      SelectObject(dc, old);
      DeleteObject(pen);
    }
  });
  ASSERT_TRUE(out.decoded) << out.error;
  const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
  ASSERT_NE(k, nullptr);
  auto column = [&](LONG x, LONG y0, LONG y1) {
    size_t n = 0;
    for (LONG y = y0; y < y1; ++y) n += k->Dot(uint32_t(offset.x + x), uint32_t(offset.y + y));
    return n;
  };
  EXPECT_EQ(column(800, 280, 320), 12u);
  EXPECT_EQ(column(800, 580, 620), 1u);
}

// The cosmetic styles arrive in style units and are drawn at the device's style step, 24 dots a
// unit at 600 dpi and at 300 dpi doubled: the driver and the engine lay the same dashes.
TEST_F(TextLinesPrint, CosmeticStylesDrawTheSameDashesInBothModes) {
  struct Style {
    int pen;
    std::vector<uint32_t> runs;  // dots: dash, gap, ...
  } styles[] = {{PS_DASH, {144, 48}}, {PS_DOT, {24, 24}}, {PS_DASHDOT, {72, 48, 24, 48}},
                {PS_DASHDOTDOT, {72, 24, 24, 24, 24, 24}}};
  for (SHORT quality : {SHORT(600), SHORT(-1)}) {
    std::vector<std::vector<uint32_t>> byMode[2];
    for (bool bands : {false, true}) {
      SCOPED_TRACE(testing::Message() << (bands ? "bands" : "planes") << " quality " << quality);
      DriverDevmode dm = Devmode(kMonoModel, quality);
      if (bands) dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
      std::vector<RECTL> rows;
      const Printed out = PrintOne(u"Mono printer", dm, [&](HDC dc) {
        for (size_t s = 0; s < std::size(styles); ++s) {
          HPEN pen = CreatePen(styles[s].pen, 1, RGB(0, 0, 0));
          HGDIOBJ old = SelectObject(dc, pen);
          const LONG y = 300 + 100 * LONG(s);
          MoveToEx(dc, 200, y, nullptr);
          LineTo(dc, 1400, y);
          SelectObject(dc, old);
          DeleteObject(pen);
          RECTL r = {200, y, 1400, y + 1};
          MapRectToPlanes(DcPdev(dc), &r);
          rows.push_back(r);
        }
      });
      ASSERT_TRUE(out.decoded) << out.error;
      ASSERT_EQ(out.job.sheets.size(), 1u);
      const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
      ASSERT_NE(k, nullptr);
      for (size_t s = 0; s < std::size(styles); ++s) {
        std::vector<uint32_t> runs;
        const RECTL& r = rows[s];
        uint32_t run = 0, value = 1;
        for (LONG x = r.left; x < r.right; ++x) {
          const uint32_t dot = k->Dot(uint32_t(x), uint32_t(r.top)) ? 1 : 0;
          if (dot == value) {
            ++run;
            continue;
          }
          runs.push_back(run);
          run = 1;
          value = dot;
        }
        const std::vector<uint32_t>& want = styles[s].runs;
        ASSERT_GE(runs.size(), want.size() + 1) << "style " << s;
        for (size_t i = 0; i < 2 * want.size() && i + 1 < runs.size(); ++i)
          EXPECT_EQ(runs[i], want[i % want.size()]) << "style " << s << " run " << i;
        byMode[bands].push_back(runs);
      }
    }
    EXPECT_EQ(byMode[0], byMode[1]) << "the two modes lay the same dashes";
  }
}

// A cosmetic dashed PolyPolyline: each of its lines is a figure of its own that starts the style
// afresh, as the engine's path marks it, so both modes lay the dashes of every line from a dash's
// start, dot for dot the same, as they do for the same lines drawn one LineTo each.
TEST_F(TextLinesPrint, CosmeticDashesOfEveryPolyPolylineFigureStartAfresh) {
  constexpr LONG kLines = 40, kLength = 1000;  // not a whole number of the style's 192 dots
  const DriverDevmode planes = Devmode(kMonoModel, 600);
  DriverDevmode bands = planes;
  bands.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
  std::vector<uint8_t> dots[2];
  for (bool band : {false, true}) {
    SCOPED_TRACE(band ? "bands" : "planes");
    RECTL area = {300, 200, 300 + 10 * kLines, 200 + kLength};
    const Printed out = PrintOne(u"Mono printer", band ? bands : planes, [&](HDC dc) {
      HPEN pen = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
      HGDIOBJ old = SelectObject(dc, pen);
      std::vector<POINT> points;
      std::vector<DWORD> counts(kLines, 2);
      for (LONG i = 0; i < kLines; ++i) {
        points.push_back({300 + 10 * i, 200});
        points.push_back({300 + 10 * i, 200 + kLength});
      }
      EXPECT_TRUE(PolyPolyline(dc, points.data(), counts.data(), DWORD(kLines)));
      SelectObject(dc, old);
      DeleteObject(pen);
      MapRectToPlanes(DcPdev(dc), &area);
    });
    ASSERT_TRUE(out.decoded) << out.error;
    const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    for (LONG y = area.top; y < area.bottom; ++y)
      for (LONG x = area.left; x < area.right; ++x) dots[band].push_back(uint8_t(k->Dot(uint32_t(x), uint32_t(y))));
    // Every line: 144 dots of dash, 48 of gap, ... from its first row.
    for (LONG i = 0; i < kLines; ++i) {
      for (LONG y = 0; y < kLength; ++y) {
        const bool dot = k->Dot(uint32_t(area.left + 10 * i), uint32_t(area.top + y)) != 0;
        EXPECT_EQ(dot, y % 192 < 144) << "line " << i << " row " << y;
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_EQ(dots[0], dots[1]) << "the two modes lay the same dashes";
}

}  // namespace
}  // namespace graphics_test
