// Images drawn by an application through the printer device context in PagePlaneMode, with the
// real colour module, and read back from the job: a flat-colour image lays the dots a solid brush
// of its colour lays; a full-ink image inks exactly its mapped rectangle on every page
// orientation; and a test page of images (paletted, 16- and 32-bit, stretched, partly off the
// page, SRCAND, SRCPAINT, a stencil through a brush) in portrait and landscape, with PNG
// previews written beside the test program.
#include <algorithm>
#include <cmath>

#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

size_t DotsIn(const zrkvjob::DecodedPlane* plane, const RECTL& r) {
  if (r.right <= 0 || r.bottom <= 0) return 0;
  return size_t(plane->Sum(uint32_t(std::max<LONG>(r.left, 0)), uint32_t(std::max<LONG>(r.top, 0)), uint32_t(r.right),
                           uint32_t(r.bottom)));
}
size_t InkDots(const zrkvjob::DecodedPlane* plane) {
  return plane ? DotsIn(plane, RECTL{0, 0, LONG(plane->width), LONG(plane->lines)}) : 0;
}

DriverPdev* DcPdev(HDC dc) { return reinterpret_cast<DriverPdev*>(zrkv::front::RefDc(dc)->printer->dhpdev); }

// A DIB section of the given depth in a memory DC; pixel(x, y) gives its COLORREF.
struct DibImage {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
  LONG cx, cy;
  DibImage(HDC compatible, LONG w, LONG h, WORD bpp, const std::function<COLORREF(LONG, LONG)>& pixel,
           const std::vector<COLORREF>& palette = {})
      : cx(w), cy(h) {
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
    bi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, bpp, BI_RGB, 0, 0, 0, 0, 0};
    if (bpp == 16 || bpp == 32) {
      bi->bmiHeader.biCompression = BI_BITFIELDS;
      const DWORD masks[3] = {bpp == 16 ? 0xF800u : 0xFF0000u, bpp == 16 ? 0x07E0u : 0x00FF00u,
                              bpp == 16 ? 0x001Fu : 0x0000FFu};
      memcpy(bi->bmiColors, masks, sizeof masks);
    }
    for (size_t i = 0; i < palette.size(); ++i)
      bi->bmiColors[i] = {GetBValue(palette[i]), GetGValue(palette[i]), GetRValue(palette[i]), 0};
    bi->bmiHeader.biClrUsed = DWORD(palette.size());
    dc = CreateCompatibleDC(compatible);
    bitmap = CreateDIBSection(dc, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bitmap);
    const LONG stride = (w * bpp + 31) / 32 * 4;
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        BYTE* row = static_cast<BYTE*>(bits) + size_t(y) * stride;
        const COLORREF c = pixel(x, y);
        if (bpp == 8) {
          size_t best = 0;
          for (size_t i = 0; i < palette.size(); ++i)
            if (palette[i] == c) best = i;
          row[x] = BYTE(best);
        } else if (bpp == 16) {
          const WORD v = WORD((GetRValue(c) >> 3) << 11 | (GetGValue(c) >> 2) << 5 | (GetBValue(c) >> 3));
          row[2 * x] = BYTE(v), row[2 * x + 1] = BYTE(v >> 8);
        } else if (bpp == 24) {
          row[3 * x] = GetBValue(c), row[3 * x + 1] = GetGValue(c), row[3 * x + 2] = GetRValue(c);
        } else if (bpp == 32) {
          row[4 * x] = GetBValue(c), row[4 * x + 1] = GetGValue(c), row[4 * x + 2] = GetRValue(c), row[4 * x + 3] = 0;
        } else if (bpp == 1) {
          if (c != palette[0]) row[x / 8] |= BYTE(0x80 >> (x % 8));
        }
      }
  }
  ~DibImage() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

class ImagePrint : public PagePlane {
 protected:
  // The pages drawn by `draw` (called with the page index), the job decoded.
  Printed PrintPages(const char16_t* printer, const DriverDevmode& dm, int pages,
                     const std::function<void(HDC, int)>& draw) {
    Printed out;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    DOCINFOW di = {sizeof(DOCINFOW), u"Images", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    for (int page = 0; page < pages; ++page) {
      EXPECT_GT(StartPage(dc), 0);
      draw(dc, page);
      out.pageResults.push_back(EndPage(dc));
    }
    out.endDoc = EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    ReadJob(&out);
    return out;
  }
};

// A flat image of a colour, copied and stretched, lays the dots of a solid brush of that colour
// on the same spot, whatever the image's depth: the image's halftone is anchored where the
// brush's is. (A 16-bit pixel holds only the colours whose channels are 0 or 255 exactly.)
TEST_F(ImagePrint, FlatColourImagesLayTheDotsOfTheirSolidBrush) {
  const DriverDevmode dm = Devmode(kColorModel);
  const struct {
    COLORREF colour;
    WORD bpp;
  } images[] = {{RGB(200, 40, 40), 24}, {RGB(40, 160, 220), 8}, {RGB(220, 90, 30), 32}, {RGB(255, 0, 255), 16},
                {RGB(128, 128, 128), 24}, {RGB(0, 0, 0), 24}};
  std::vector<RECTL> mapped;
  const Printed out = PrintPages(u"Colour printer", dm, 2, [&](HDC dc, int page) {
    for (size_t i = 0; i < std::size(images); ++i) {
      const LONG x = 200 + LONG(i) * 300, y = 300;
      if (page == 0) {
        RECTL r = {x, y, x + 200, y + 160};
        MapRectToPlanes(DcPdev(dc), &r);
        mapped.push_back(r);
        DibImage image(dc, 100, 160, images[i].bpp, [&](LONG, LONG) { return images[i].colour; },
                       images[i].bpp == 8 ? std::vector<COLORREF>{RGB(255, 255, 255), images[i].colour}
                                          : std::vector<COLORREF>{});
        // Half copied, half stretched from a quarter of the image.
        EXPECT_TRUE(BitBlt(dc, x, y, 100, 160, image.dc, 0, 0, SRCCOPY));
        EXPECT_TRUE(StretchBlt(dc, x + 100, y, 100, 160, image.dc, 0, 0, 50, 80, SRCCOPY));
      } else {
        HBRUSH brush = CreateSolidBrush(images[i].colour);
        const RECT r = {x, y, x + 200, y + 160};
        EXPECT_GT(FillRect(dc, &r, brush), 0);
        DeleteObject(brush);
      }
    }
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 2u);
  for (uint32_t p = 0; p < PLANE_COUNT; ++p) {
    const zrkvjob::DecodedPlane* image = out.job.sheets[0].Plane(p);
    const zrkvjob::DecodedPlane* brush = out.job.sheets[1].Plane(p);
    EXPECT_EQ(InkDots(image), InkDots(brush)) << "plane " << p;
    if (!image || !brush) continue;
    for (const RECTL& r : mapped)
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
          ASSERT_EQ(image->Dot(uint32_t(x), uint32_t(y)), brush->Dot(uint32_t(x), uint32_t(y)))
              << "plane " << p << " at " << x << "," << y;
  }
}

// A full-ink image, copied and stretched (one partly off the page), inks exactly its mapped
// rectangle on pages turned, flipped and both.
TEST_F(ImagePrint, FullInkImagesInkTheirMappedRectangleOnEveryOrientation) {
  struct Orientation {
    const char* name;
    short orientation;
    bool flip;
  } orientations[] = {{"portrait", DMORIENT_PORTRAIT, false},
                      {"landscape", DMORIENT_LANDSCAPE, false},
                      {"portrait flipped", DMORIENT_PORTRAIT, true},
                      {"landscape flipped", DMORIENT_LANDSCAPE, true}};
  for (const Orientation& o : orientations) {
    DriverDevmode dm = Devmode(kMonoModel);
    dm.dm.dmOrientation = o.orientation;
    RECTL rects[] = {{300, 400, 700, 650}, {900, 500, 1300, 1100}, {-40, 1500, 200, 1700}};
    DWORD turned = 0, flipBits = 0;
    const Printed out = PrintPages(u"Mono printer", dm, 1, [&](HDC dc, int) {
      DriverPdev* pdev = DcPdev(dc);
      // The page's half turn, taken for this page alone.
      if (o.flip) pdev->dm.priv.FlipBits ^= 3;
      turned = pdev->bTurned;
      flipBits = pdev->dm.priv.FlipBits & 3;
      DibImage copy(dc, 400, 250, 24, [](LONG, LONG) { return RGB(0, 0, 0); });
      DibImage small(dc, 64, 48, 24, [](LONG, LONG) { return RGB(0, 0, 0); });
      EXPECT_TRUE(BitBlt(dc, 300, 400, 400, 250, copy.dc, 0, 0, SRCCOPY));
      EXPECT_TRUE(StretchBlt(dc, 900, 500, 400, 600, small.dc, 0, 0, 64, 48, SRCCOPY));
      EXPECT_TRUE(StretchBlt(dc, -40, 1500, 240, 200, small.dc, 0, 0, 64, 48, SRCCOPY));
      for (RECTL& r : rects) {
        r.left = std::max<LONG>(r.left, 0);
        MapRectToPlanes(pdev, &r);
      }
    });
    SCOPED_TRACE(testing::Message() << o.name << ": turned " << turned << " flip bits " << flipBits);
    EXPECT_EQ(turned != 0, o.orientation == DMORIENT_LANDSCAPE);
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    size_t area = 0;
    for (const RECTL& r : rects) {
      const size_t want = size_t(r.right - r.left) * size_t(r.bottom - r.top);
      EXPECT_EQ(DotsIn(k, r), want) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      area += want;
    }
    EXPECT_EQ(InkDots(k), area);
  }
}

// The test page of images, portrait and landscape: every kind of image the hooks take, each in
// a box of its own; previews go to image_page_<orientation>-side1-preview.png.
TEST_F(ImagePrint, TestPageOfImages) {
  // The smallest Division budget, so that the large stretch below goes in tiles.
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  ASSERT_NE(printer, nullptr);
  SetPrinterDword(printer, u"Division", 0x10000);
  for (short orientation : {short(DMORIENT_PORTRAIT), short(DMORIENT_LANDSCAPE)}) {
    const std::string name = orientation == DMORIENT_PORTRAIT ? "portrait" : "landscape";
    SCOPED_TRACE(name);
    DriverDevmode dm = Devmode(kColorModel);
    dm.dm.dmOrientation = orientation;
    std::vector<std::pair<const char*, RECTL>> boxes;
    const Printed out = PrintPages(u"Colour printer", dm, 1, [&](HDC dc, int) {
      DriverPdev* pdev = DcPdev(dc);
      auto box = [&](const char* what, LONG x, LONG y, LONG w, LONG h) {
        RECTL r = {std::max<LONG>(x, 0), std::max<LONG>(y, 0), std::min(x + w, pdev->sizlPage.cx),
                   std::min(y + h, pdev->sizlPage.cy)};
        MapRectToPlanes(pdev, &r);
        boxes.push_back({what, r});
      };
      // Paletted: 256 colours round the hue circle, by angle and radius.
      std::vector<COLORREF> wheel(256);
      for (int i = 0; i < 256; ++i) {
        const double a = i / 256.0 * 6.283185307179586;
        wheel[size_t(i)] = RGB(BYTE(127 + 127 * std::cos(a)), BYTE(127 + 127 * std::cos(a - 2.094)),
                               BYTE(127 + 127 * std::cos(a + 2.094)));
      }
      DibImage paletted(dc, 400, 300, 8, [&](LONG x, LONG y) {
        const double a = std::atan2(double(y) - 150, double(x) - 200);
        return wheel[size_t(int((a + 3.141592653589793) / 6.283185307179586 * 255.999))];
      }, wheel);
      EXPECT_TRUE(BitBlt(dc, 200, 200, 400, 300, paletted.dc, 0, 0, SRCCOPY));
      box("paletted", 200, 200, 400, 300);
      // 16-bit and 32-bit gradients, the 16-bit one stretched to twice its size.
      DibImage g16(dc, 200, 150, 16, [](LONG x, LONG y) { return RGB(BYTE(x * 255 / 199), BYTE(y * 255 / 149), 128); });
      EXPECT_TRUE(StretchBlt(dc, 800, 200, 400, 300, g16.dc, 0, 0, 200, 150, SRCCOPY));
      box("16-bit stretched", 800, 200, 400, 300);
      DibImage g32(dc, 400, 300, 32, [](LONG x, LONG y) {
        return RGB(BYTE((x ^ y) & 0xFF), BYTE(255 - x * 255 / 399), BYTE(y * 255 / 299));
      });
      EXPECT_TRUE(BitBlt(dc, 1400, 200, 400, 300, g32.dc, 0, 0, SRCCOPY));
      box("32-bit", 1400, 200, 400, 300);
      // A small checker enlarged eight times, and the same shrunk to a third.
      DibImage checker(dc, 24, 24, 24, [](LONG x, LONG y) {
        return ((x / 3 + y / 3) & 1) ? RGB(220, 30, 60) : RGB(250, 250, 250);
      });
      EXPECT_TRUE(StretchBlt(dc, 200, 700, 192, 192, checker.dc, 0, 0, 24, 24, SRCCOPY));
      box("stretched", 200, 700, 192, 192);
      EXPECT_TRUE(StretchBlt(dc, 500, 700, 400, 300, g32.dc, 0, 0, 400, 300, SRCCOPY));
      EXPECT_TRUE(StretchBlt(dc, 1000, 700, 133, 100, g32.dc, 0, 0, 400, 300, SRCCOPY));
      box("copied by stretch", 500, 700, 400, 300);
      box("shrunk", 1000, 700, 133, 100);
      // Off the page: across the left edge and across the bottom-right corner.
      const LONG W = pdev->sizlPage.cx, H = pdev->sizlPage.cy;
      EXPECT_TRUE(BitBlt(dc, -200, 1200, 400, 300, paletted.dc, 0, 0, SRCCOPY));
      box("off the left", -200, 1200, 400, 300);
      EXPECT_TRUE(StretchBlt(dc, W - 250, H - 200, 400, 300, g32.dc, 0, 0, 400, 300, SRCCOPY));
      box("off the corner", W - 250, H - 200, 400, 300);
      // SRCAND: black stripes of a 1-bit image over a cyan fill; SRCPAINT: an image with black
      // pixels over a yellow fill.
      HBRUSH cyan = CreateSolidBrush(RGB(0, 200, 230)), yellow = CreateSolidBrush(RGB(250, 230, 0));
      const RECT a = {400, 1200, 800, 1500}, p = {1000, 1200, 1400, 1500};
      FillRect(dc, &a, cyan);
      FillRect(dc, &p, yellow);
      DibImage stripes(dc, 400, 300, 1, [](LONG x, LONG) { return (x / 20) & 1 ? RGB(0, 0, 0) : RGB(255, 255, 255); },
                       {RGB(255, 255, 255), RGB(0, 0, 0)});
      EXPECT_TRUE(BitBlt(dc, 400, 1200, 400, 300, stripes.dc, 0, 0, SRCAND));
      box("SRCAND", 400, 1200, 400, 300);
      DibImage spots(dc, 400, 300, 24, [](LONG x, LONG y) {
        return ((x / 25 + y / 25) % 3 == 0) ? RGB(0, 0, 0) : RGB(BYTE(x * 255 / 399), 60, 200);
      });
      EXPECT_TRUE(BitBlt(dc, 1000, 1200, 400, 300, spots.dc, 0, 0, SRCPAINT));
      box("SRCPAINT", 1000, 1200, 400, 300);
      // A 1-bit stencil (a ring) through a red brush where it is black, and through a blue
      // brush where it is white.
      DibImage ring(dc, 300, 300, 1, [](LONG x, LONG y) {
        const LONG d = (x - 150) * (x - 150) + (y - 150) * (y - 150);
        return d < 140 * 140 && d > 80 * 80 ? RGB(0, 0, 0) : RGB(255, 255, 255);
      }, {RGB(255, 255, 255), RGB(0, 0, 0)});
      HBRUSH red = CreateSolidBrush(RGB(230, 20, 20)), blue = CreateSolidBrush(RGB(20, 40, 230));
      HGDIOBJ old = SelectObject(dc, red);
      EXPECT_TRUE(BitBlt(dc, 1600, 1200, 300, 300, ring.dc, 0, 0, 0x00B8074A));
      box("stencil black", 1600, 1200, 300, 300);
      SelectObject(dc, blue);
      EXPECT_TRUE(BitBlt(dc, 1600, 1600, 300, 300, ring.dc, 0, 0, 0x00E20746));
      box("stencil white", 1600, 1600, 300, 300);
      SelectObject(dc, old);
      for (HBRUSH b : {cyan, yellow, red, blue}) DeleteObject(b);
      // A photo-like image enlarged four times: its source copies exceed the budget, so it is
      // drawn in tiles that must meet without seams.
      DibImage photo(dc, 300, 200, 24, [](LONG x, LONG y) {
        const double d = std::hypot(double(x) - 150, double(y) - 100);
        return RGB(BYTE(x * 255 / 299), BYTE(127 + 127 * std::sin(d / 9)), BYTE(y * 255 / 199));
      });
      EXPECT_TRUE(StretchBlt(dc, 200, 2000, 1200, 800, photo.dc, 0, 0, 300, 200, SRCCOPY));
      box("tiled stretch", 200, 2000, 1200, 800);
    });
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
    std::string error;
    EXPECT_TRUE(
        zrkvjob::WriteSheetImages(out.job, zrkv_test::Joined({ZRKV_GRAPHICS_OUTPUT_DIR, "/image_page_", name}), &error))
        << error;
    size_t inside = 0, all = 0;
    for (uint32_t p = 0; p < PLANE_COUNT; ++p) {
      const zrkvjob::DecodedPlane* plane = sheet.Plane(p);
      all += InkDots(plane);
      if (plane)
        for (const auto& b : boxes) inside += DotsIn(plane, b.second);
    }
    for (const auto& b : boxes) {
      size_t dots = 0;
      for (uint32_t p = 0; p < PLANE_COUNT; ++p)
        if (const zrkvjob::DecodedPlane* plane = sheet.Plane(p)) dots += DotsIn(plane, b.second);
      EXPECT_GT(dots, 0u) << b.first;
    }
    // The boxes do not overlap: every dot of the sheet lies in one of them.
    EXPECT_EQ(inside, all);
    // The stencil through red lays no cyan; the one through blue no yellow.
    auto boxOf = [&](const char* what) {
      for (const auto& b : boxes)
        if (std::string(b.first) == what) return b.second;
      return RECTL{};
    };
    EXPECT_EQ(DotsIn(sheet.Plane(PLANE_CYAN), boxOf("stencil black")), 0u);
    EXPECT_EQ(DotsIn(sheet.Plane(PLANE_YELLOW), boxOf("stencil white")), 0u);
  }
}

}  // namespace
}  // namespace graphics_test

namespace graphics_test {
namespace {

// Every family of source raster operation, stretched and copied one to one, on pages turned,
// flipped and both, in both rendering modes: each lands on the rectangle a SRCCOPY lands on (its
// mapped page rectangle), also through a clip of several rectangles. Each cell is an operation
// whose result is black on white paper, or white in a black ground it first lays, so the ink of
// the cell shows exactly where the operation landed.
TEST_F(ImagePrint, SourceOperationsLandOnTheMappedRectangleOnEveryTurn) {
  struct Operation {
    const char* name;
    DWORD rop;
    COLORREF source;
    bool blackGround;  // the operation leaves white in black
  };
  static constexpr Operation kOperations[] = {
      {"SRCCOPY", SRCCOPY, RGB(0, 0, 0), false},       {"SRCAND", SRCAND, RGB(0, 0, 0), false},
      {"NOTSRCCOPY", NOTSRCCOPY, RGB(255, 255, 255), false}, {"SRCINVERT", SRCINVERT, RGB(255, 255, 255), false},
      {"SRCERASE", SRCERASE, RGB(255, 255, 255), false}, {"NOTSRCERASE", NOTSRCERASE, RGB(0, 0, 0), false},
      {"SRCPAINT", SRCPAINT, RGB(255, 255, 255), true},
      {"MERGEPAINT", MERGEPAINT, RGB(0, 0, 0), true},
  };
  struct Orientation {
    const char* name;
    short orientation;
    bool flip;
  } orientations[] = {{"portrait", DMORIENT_PORTRAIT, false},
                      {"landscape", DMORIENT_LANDSCAPE, false},
                      {"portrait flipped", DMORIENT_PORTRAIT, true},
                      {"landscape flipped", DMORIENT_LANDSCAPE, true}};
  struct Mode {
    const char* name;
    SHORT quality;
  } modes[] = {{"600", -2}, {"300x2", -1}};
  for (bool bands : {false, true})
    for (const Mode& m : modes)
      for (const Orientation& o : orientations) {
        // A band is drawn with the page's turn as the devmode gives it: a half turn taken for one
        // page alone is PagePlaneMode's.
        if (bands && o.flip) continue;
        for (bool stretch : {true, false}) {
          SCOPED_TRACE(testing::Message() << (bands ? "bands " : "planes ") << m.name << " " << o.name
                                          << (stretch ? " stretched" : " one to one"));
          DriverDevmode dm = Devmode(kMonoModel, m.quality);
          dm.dm.dmOrientation = o.orientation;
          if (bands) dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
          struct Cell {
            const Operation* op;
            RECTL inside, ground;  // mapped
            bool clipped;
          };
          std::vector<Cell> cells;
          const Printed out = PrintPages(u"Mono printer", dm, 1, [&](HDC dc, int) {
            DriverPdev* pdev = DcPdev(dc);
            if (o.flip) pdev->dm.priv.FlipBits ^= 3;
            const LONG size = stretch ? 64 : 200;
            std::vector<BYTE> bits(size_t(size) * size * 3);
            BITMAPINFO bi = {};
            bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size, size, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
            for (size_t i = 0; i <= std::size(kOperations); ++i) {
              // The last cell is SRCAND through a clip with a hole: two rectangles and more.
              const bool clipped = i == std::size(kOperations);
              const Operation& op = kOperations[clipped ? 1 : i];
              const LONG x = 150 + LONG(i % 4) * 500, y = 150 + LONG(i / 4) * 500;
              const RECT r = {x, y, x + 200, y + 200};
              const RECT ground = {x - 40, y - 40, x + 240, y + 240};
              if (op.blackGround) {
                EXPECT_TRUE(PatBlt(dc, ground.left, ground.top, 280, 280, BLACKNESS));
              }
              const BYTE v = GetRValue(op.source);
              std::fill(bits.begin(), bits.end(), v);
              if (clipped) {
                EXPECT_NE(IntersectClipRect(dc, x, y, x + 200, y + 200), ERROR);
                EXPECT_NE(ExcludeClipRect(dc, x + 50, y + 50, x + 150, y + 150), ERROR);
              }
              EXPECT_NE(StretchDIBits(dc, x, y, 200, 200, 0, 0, size, size, bits.data(), &bi, DIB_RGB_COLORS, op.rop), 0)
                  << op.name;
              if (clipped) SelectClipRgn(dc, nullptr);
              RECTL in = {r.left, r.top, r.right, r.bottom}, gr = {ground.left, ground.top, ground.right, ground.bottom};
              MapRectToPlanes(pdev, &in);
              MapRectToPlanes(pdev, &gr);
              cells.push_back({&op, in, gr, clipped});
            }
          });
          ASSERT_TRUE(out.decoded) << out.error;
          ASSERT_EQ(out.job.sheets.size(), 1u);
          const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
          ASSERT_NE(k, nullptr);
          size_t want = 0;
          for (const Cell& c : cells) {
            const size_t area = size_t(c.inside.right - c.inside.left) * size_t(c.inside.bottom - c.inside.top);
            const size_t groundArea =
                size_t(c.ground.right - c.ground.left) * size_t(c.ground.bottom - c.ground.top);
            size_t inside = DotsIn(k, c.inside);
            if (c.clipped) {
              // The hole is a quarter of the cell's side in from every edge.
              const LONG qx = (c.inside.right - c.inside.left) / 4, qy = (c.inside.bottom - c.inside.top) / 4;
              const RECTL hole = {c.inside.left + qx, c.inside.top + qy, c.inside.right - qx, c.inside.bottom - qy};
              EXPECT_EQ(DotsIn(k, hole), 0u) << "ink in the clip's hole";
              inside -= DotsIn(k, hole);
              const size_t holeArea = size_t(hole.right - hole.left) * size_t(hole.bottom - hole.top);
              EXPECT_EQ(inside, area - holeArea) << "clipped SRCAND";
              want += area - holeArea;
              continue;
            }
            if (c.op->blackGround) {
              EXPECT_EQ(inside, 0u) << c.op->name << " left ink in its rectangle";
              EXPECT_EQ(DotsIn(k, c.ground), groundArea - area) << c.op->name << " ground";
              want += groundArea - area;
            } else {
              EXPECT_EQ(inside, area) << c.op->name << " missed its rectangle";
              want += area;
            }
          }
          EXPECT_EQ(InkDots(k), want) << "ink outside the cells";
        }
      }
}

}  // namespace
}  // namespace graphics_test
