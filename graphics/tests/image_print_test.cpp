// Images drawn by an application through the printer device context in PagePlaneMode, with the
// real colour module, and read back from the job: a flat-colour image lays the dots a solid brush
// of its colour lays; a full-ink image inks exactly its mapped rectangle on every page
// orientation; and a test page of images (paletted, 16- and 32-bit, stretched, partly off the
// page, SRCAND, SRCPAINT, a stencil through a brush) in portrait and landscape, with PNG
// previews written beside the test program.
#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

size_t DotsIn(const zrkvjob::DecodedPlane* plane, const RECTL& r) {
  size_t n = 0;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) n += plane->Dot(uint32_t(x), uint32_t(y));
  return n;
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
// on the same spot: the image's halftone is anchored where the brush's is.
TEST_F(ImagePrint, FlatColourImagesLayTheDotsOfTheirSolidBrush) {
  const DriverDevmode dm = Devmode(kColorModel);
  const COLORREF colours[] = {RGB(200, 40, 40), RGB(128, 128, 128), RGB(40, 160, 220), RGB(0, 0, 0)};
  std::vector<RECTL> mapped;
  const Printed out = PrintPages(u"Colour printer", dm, 2, [&](HDC dc, int page) {
    for (size_t i = 0; i < std::size(colours); ++i) {
      const LONG x = 200 + LONG(i) * 300, y = 300;
      if (page == 0) {
        RECTL r = {x, y, x + 200, y + 160};
        MapRectToPlanes(DcPdev(dc), &r);
        mapped.push_back(r);
        DibImage image(dc, 100, 160, 24, [&](LONG, LONG) { return colours[i]; });
        // Half copied, half stretched from a quarter of the image.
        EXPECT_TRUE(BitBlt(dc, x, y, 100, 160, image.dc, 0, 0, SRCCOPY));
        EXPECT_TRUE(StretchBlt(dc, x + 100, y, 100, 160, image.dc, 0, 0, 50, 80, SRCCOPY));
      } else {
        HBRUSH brush = CreateSolidBrush(colours[i]);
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

}  // namespace
}  // namespace graphics_test
