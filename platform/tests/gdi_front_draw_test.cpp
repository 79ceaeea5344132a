// Memory DCs drawn by the engine: what the front adds (mapping, origins, clipping, shapes, the
// ROP2 and brushes, DIBs, paths, text), checked on the pixels.
#include <windows.h>
#include <zrkv/display.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dib_canvas.h"

namespace {

using zrkv_test::Canvas;

constexpr int COLOR_INDEX_WINDOW = 5;  // COLOR_WINDOW
constexpr DWORD kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF;

TEST(GdiFrontDraw, MapModesAndOriginsPlaceDeviceRectangles) {
  struct Case {
    const char* name;
    void (*setup)(HDC);
    int x, y, w, h;
    RECT expect;  // device pixels filled
  } cases[] = {
      {"MM_TEXT", [](HDC) {}, 2, 3, 4, 5, {2, 3, 6, 8}},
      {"origins",
       [](HDC dc) {
         SetViewportOrgEx(dc, 10, 20, nullptr);
         SetWindowOrgEx(dc, 5, 5, nullptr);
       },
       5, 5, 10, 10, {10, 20, 20, 30}},
      {"anisotropic x2",
       [](HDC dc) {
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 1, 1, nullptr);
         SetViewportExtEx(dc, 2, 3, nullptr);
       },
       1, 1, 3, 3, {2, 3, 8, 12}},
      // 96 pixels per inch: 254 tenths of a millimetre are 96 pixels, and y grows upwards.
      {"MM_LOMETRIC", [](HDC dc) { SetMapMode(dc, MM_LOMETRIC); }, 0, 0, 254, -127, {0, 0, 96, 48}},
      {"MM_TWIPS with origin",
       [](HDC dc) {
         SetMapMode(dc, MM_TWIPS);
         SetViewportOrgEx(dc, 0, 60, nullptr);
       },
       0, 0, 1440, 720, {0, 12, 96, 60}},
      {"isotropic keeps units square",
       [](HDC dc) {
         SetMapMode(dc, MM_ISOTROPIC);
         SetWindowExtEx(dc, 10, 10, nullptr);
         SetViewportExtEx(dc, 40, 20, nullptr);
       },
       0, 0, 10, 10, {0, 0, 20, 20}},
  };
  for (const Case& c : cases) {
    Canvas canvas(120, 120);
    c.setup(canvas.dc());
    ASSERT_TRUE(PatBlt(canvas.dc(), c.x, c.y, c.w, c.h, BLACKNESS)) << c.name;
    const RECT& e = c.expect;
    EXPECT_EQ(canvas.Count(kBlack), (e.right - e.left) * (e.bottom - e.top)) << c.name;
    EXPECT_EQ(canvas.At(e.left, e.top), kBlack) << c.name;
    EXPECT_EQ(canvas.At(e.right - 1, e.bottom - 1), kBlack) << c.name;
  }
  Canvas canvas(10, 10);
  POINT p = {254, -254};
  SetMapMode(canvas.dc(), MM_LOMETRIC);
  ASSERT_TRUE(LPtoDP(canvas.dc(), &p, 1));
  EXPECT_EQ(p.x, 96);
  EXPECT_EQ(p.y, 96);
  ASSERT_TRUE(DPtoLP(canvas.dc(), &p, 1));
  EXPECT_EQ(p.x, 254);
  EXPECT_EQ(p.y, -254);
}

TEST(GdiFrontDraw, RectangleFillsInsideItsPenAndLeavesRightAndBottom) {
  Canvas c(16, 12);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(c.dc(), red);
  ASSERT_TRUE(Rectangle(c.dc(), 2, 2, 12, 8));
  EXPECT_EQ(c.Rows(kBlack, 0, 0, 14, 10),
            "..............\n"
            "..............\n"
            "..##########..\n"
            "..#........#..\n"
            "..#........#..\n"
            "..#........#..\n"
            "..#........#..\n"
            "..##########..\n"
            "..............\n"
            "..............\n");
  EXPECT_EQ(c.Count(kRed), 8 * 4);
  // Without a pen the fill alone is one pixel short on the right and bottom, as on Windows.
  c.Clear(kWhite);
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  ASSERT_TRUE(Rectangle(c.dc(), 2, 2, 12, 8));
  EXPECT_EQ(c.Count(kRed), 9 * 5);
  EXPECT_EQ(c.At(2, 2), kRed);
  EXPECT_EQ(c.At(11, 7), kWhite);
  // Degenerate rectangles draw nothing and are no error.
  c.Clear(kWhite);
  EXPECT_TRUE(Rectangle(c.dc(), 5, 5, 5, 9));
  EXPECT_TRUE(PatBlt(c.dc(), 3, 3, 0, 4, BLACKNESS));
  EXPECT_EQ(c.Count(kWhite), 16 * 12);
  SelectObject(c.dc(), old);
  DeleteObject(red);
}

TEST(GdiFrontDraw, EllipseAndRoundRectAreSymmetric) {
  Canvas c(24, 24);
  SelectObject(c.dc(), GetStockObject(BLACK_BRUSH));
  ASSERT_TRUE(Ellipse(c.dc(), 2, 2, 23, 23));
  EXPECT_EQ(c.At(12, 12), kBlack);
  EXPECT_EQ(c.At(2, 2), kWhite);
  EXPECT_EQ(c.At(22, 22), kWhite);
  EXPECT_EQ(c.At(2, 12), kBlack);
  EXPECT_EQ(c.At(22, 12), kBlack);
  // Each row's ink is centred: its two ends lie as far from the centre within a pixel, and the
  // shape is the same turned by 90 degrees.
  for (int y = 2; y < 23; ++y) {
    int left = 24, right = -1, top = 24, bottom = -1;
    for (int x = 0; x < 24; ++x) {
      if (c.At(x, y) == kBlack) left = std::min(left, x), right = std::max(right, x);
      if (c.At(y, x) == kBlack) top = std::min(top, x), bottom = std::max(bottom, x);
    }
    EXPECT_LE(std::abs((left - 12) + (right - 12)), 1) << y;
    EXPECT_LE(std::abs((right - left) - (bottom - top)), 1) << y;
  }
  c.Clear(kWhite);
  ASSERT_TRUE(RoundRect(c.dc(), 2, 2, 22, 22, 8, 8));
  EXPECT_EQ(c.At(2, 2), kWhite);
  EXPECT_EQ(c.At(12, 2), kBlack);
  EXPECT_EQ(c.At(4, 4), kBlack);
}

TEST(GdiFrontDraw, PolygonFillModesDifferInsideAStar) {
  const POINT star[5] = {{20, 2}, {31, 36}, {2, 14}, {38, 14}, {9, 36}};
  Canvas c(40, 40);
  SelectObject(c.dc(), GetStockObject(BLACK_BRUSH));
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  EXPECT_EQ(GetPolyFillMode(c.dc()), ALTERNATE);
  ASSERT_TRUE(Polygon(c.dc(), star, 5));
  EXPECT_EQ(c.At(20, 20), kWhite);  // the centre is crossed twice
  EXPECT_EQ(c.At(20, 8), kBlack);   // a point of the star
  int alternate = c.Count(kBlack);
  c.Clear(kWhite);
  EXPECT_EQ(SetPolyFillMode(c.dc(), WINDING), ALTERNATE);
  ASSERT_TRUE(Polygon(c.dc(), star, 5));
  EXPECT_EQ(c.At(20, 20), kBlack);
  EXPECT_GT(c.Count(kBlack), alternate);
  EXPECT_FALSE(Polygon(c.dc(), star, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(GdiFrontDraw, LinesLeaveOutTheirLastPixelAndFollowTheRop2) {
  Canvas c(12, 6);
  ASSERT_TRUE(MoveToEx(c.dc(), 1, 1, nullptr));
  ASSERT_TRUE(LineTo(c.dc(), 6, 1));
  EXPECT_EQ(c.Rows(kBlack, 0, 1, 8, 2), ".#####..\n");
  POINT cur;
  ASSERT_TRUE(GetCurrentPositionEx(c.dc(), &cur));
  EXPECT_EQ(cur.x, 6);
  // R2_NOT twice over the same pixels gives them back.
  EXPECT_EQ(SetROP2(c.dc(), R2_NOT), R2_COPYPEN);
  MoveToEx(c.dc(), 0, 3, nullptr);
  LineTo(c.dc(), 10, 3);
  EXPECT_EQ(c.At(5, 3), kBlack);
  MoveToEx(c.dc(), 0, 3, nullptr);
  LineTo(c.dc(), 10, 3);
  EXPECT_EQ(c.At(5, 3), kWhite);
  EXPECT_EQ(c.At(5, 1), kBlack);
  // A wide pen covers its width around the line.
  SetROP2(c.dc(), R2_COPYPEN);
  c.Clear(kWhite);
  HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
  SelectObject(c.dc(), wide);
  MoveToEx(c.dc(), 2, 3, nullptr);
  LineTo(c.dc(), 9, 3);
  EXPECT_EQ(c.At(5, 2), kBlue);
  EXPECT_EQ(c.At(5, 4), kBlue);
  EXPECT_EQ(c.At(5, 0), kWhite);
  SelectObject(c.dc(), GetStockObject(BLACK_PEN));
  DeleteObject(wide);
}

TEST(GdiFrontDraw, ClippingLimitsEveryCall) {
  Canvas c(20, 20);
  EXPECT_EQ(IntersectClipRect(c.dc(), 5, 5, 15, 15), SIMPLEREGION);
  EXPECT_EQ(ExcludeClipRect(c.dc(), 8, 8, 10, 10), COMPLEXREGION);
  ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 20, 20, BLACKNESS));
  EXPECT_EQ(c.Count(kBlack), 100 - 4);
  EXPECT_EQ(c.At(8, 8), kWhite);
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc(), &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.right, 15);
  // A region selected as the clip is copied: changing it afterwards changes nothing.
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6);
  EXPECT_EQ(CombineRgn(a, a, b, RGN_XOR), COMPLEXREGION);
  EXPECT_EQ(SelectClipRgn(c.dc(), a), COMPLEXREGION);
  SetRectRgn(a, 0, 0, 20, 20);
  c.Clear(kWhite);
  PatBlt(c.dc(), 0, 0, 20, 20, BLACKNESS);
  EXPECT_EQ(c.Count(kBlack), 16 + 16 - 8);
  EXPECT_EQ(c.At(3, 3), kWhite);
  EXPECT_EQ(SelectClipRgn(c.dc(), nullptr), SIMPLEREGION);
  EXPECT_EQ(GetClipRgn(c.dc(), b), 0);
  DeleteObject(a);
  DeleteObject(b);
  // Saved state comes back with its clip.
  int level = SaveDC(c.dc());
  IntersectClipRect(c.dc(), 0, 0, 1, 1);
  ASSERT_TRUE(RestoreDC(c.dc(), level));
  c.Clear(kWhite);
  PatBlt(c.dc(), 0, 0, 20, 20, BLACKNESS);
  EXPECT_EQ(c.Count(kBlack), 400);
  EXPECT_FALSE(RestoreDC(c.dc(), 5));
}

// Rectangles excluded in a row give the kinds and the clip that cutting them one at a time out of
// a region gives, whether the clip stays complex, becomes one rectangle or empties, and the state
// saved between them comes back whole.
TEST(GdiFrontDraw, ExcludedRectanglesCutAsTheyWouldOneAtATime) {
  struct Case {
    const char* name;
    HRGN (*clip)();
    std::vector<RECT> cuts;
  };
  auto ring = []() {
    HRGN outer = CreateEllipticRgn(2, 2, 62, 46), inner = CreateEllipticRgn(14, 10, 50, 38);
    CombineRgn(outer, outer, inner, RGN_XOR);
    DeleteObject(inner);
    return outer;
  };
  auto pair = []() {
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(20, 0, 30, 10);
    CombineRgn(a, a, b, RGN_OR);
    DeleteObject(b);
    return a;
  };
  auto notched = []() {
    HRGN a = CreateRectRgn(0, 0, 30, 10), b = CreateRectRgn(10, 0, 20, 5);
    CombineRgn(a, a, b, RGN_DIFF);
    DeleteObject(b);
    return a;
  };
  std::vector<RECT> strips;
  for (int x = 3; x < 60; x += 5) strips.push_back({x, 0, x + 2, 48});
  const Case cases[] = {
      {"strips through a ring", ring, strips},
      {"a pair down to one, then none", pair, {{20, 0, 30, 10}, {40, 0, 50, 10}, {0, 0, 10, 10}}},
      {"a notched bar down to one piece", notched, {{0, 0, 10, 10}, {25, 2, 26, 3}, {20, 0, 30, 10}}},
      {"cuts outside and empty ones", ring, {{100, 100, 110, 110}, {5, 5, 5, 9}, {0, 20, 64, 22}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(64, 48);
    HRGN model = k.clip();
    ASSERT_EQ(SelectClipRgn(c.dc(), model), COMPLEXREGION);
    // A cut taken while the state is saved goes away with the restore.
    const int level = SaveDC(c.dc());
    EXPECT_NE(ExcludeClipRect(c.dc(), 0, 0, 64, 24), ERROR);
    ASSERT_TRUE(RestoreDC(c.dc(), level));
    for (const RECT& r : k.cuts) {
      HRGN cut = CreateRectRgn(r.left, r.top, r.right, r.bottom);
      EXPECT_EQ(ExcludeClipRect(c.dc(), r.left, r.top, r.right, r.bottom), CombineRgn(model, model, cut, RGN_DIFF))
          << r.left << "," << r.top;
      DeleteObject(cut);
    }
    HRGN got = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetClipRgn(c.dc(), got), 1);
    EXPECT_TRUE(EqualRgn(got, model));
    // What is drawn is what the clip holds.
    ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 64, 48, BLACKNESS));
    int inside = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        inside += PtInRegion(model, x, y) != 0;
        EXPECT_EQ(c.At(x, y) == kBlack, PtInRegion(model, x, y) != 0) << x << "," << y;
      }
    EXPECT_EQ(c.Count(kBlack), inside);
    DeleteObject(got);
    DeleteObject(model);
  }
}

TEST(GdiFrontDraw, StretchesMirrorAndMonochromeTakesTheDcColours) {
  Canvas src(2, 1);
  SetPixel(src.dc(), 0, 0, RGB(255, 0, 0));
  SetPixel(src.dc(), 1, 0, RGB(0, 0, 255));
  Canvas c(8, 2);
  ASSERT_TRUE(StretchBlt(c.dc(), 0, 0, 4, 1, src.dc(), 0, 0, 2, 1, SRCCOPY));
  ASSERT_TRUE(StretchBlt(c.dc(), 7, 1, -4, 1, src.dc(), 0, 0, 2, 1, SRCCOPY));
  const DWORD row0[4] = {kRed, kRed, kBlue, kBlue}, row1[4] = {kBlue, kBlue, kRed, kRed};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(c.At(x, 0), row0[x]) << x;
    EXPECT_EQ(c.At(x + 4, 1), row1[x]) << x;
  }
  EXPECT_EQ(GetPixel(c.dc(), 0, 0), RGB(255, 0, 0));

  // A monochrome device bitmap: 0 bits in the text colour, 1 bits in the background colour.
  const BYTE mono[2] = {0xA0, 0};
  HBITMAP hmono = CreateBitmap(4, 1, 1, 1, mono);
  HDC mdc = CreateCompatibleDC(nullptr);
  SelectObject(mdc, hmono);
  SetTextColor(c.dc(), RGB(255, 0, 0));
  SetBkColor(c.dc(), RGB(0, 0, 255));
  ASSERT_TRUE(BitBlt(c.dc(), 0, 0, 4, 1, mdc, 0, 0, SRCCOPY));
  const DWORD expect[4] = {kBlue, kRed, kBlue, kRed};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(c.At(x, 0), expect[x]) << x;
  DeleteDC(mdc);
  DeleteObject(hmono);
}

// Colour onto a monochrome device bitmap: the source DC's background colour gives 1, every
// other colour 0, however near white or black it is; true colour and indexed sources alike,
// through blits and stretches.
TEST(GdiFrontDraw, ColourToMonochromeTakesTheSourceBackgroundAsWhite) {
  const COLORREF row[5] = {RGB(255, 0, 255), RGB(254, 254, 254), RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 0, 254)};
  Canvas rgb(5, 1);
  for (int x = 0; x < 5; ++x) SetPixel(rgb.dc(), x, 0, row[x]);
  // The same pixels in an 8-bit DIB section whose table holds the five colours.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD table[5];
  } info{};
  info.h = {sizeof(BITMAPINFOHEADER), 5, -1, 1, 8, BI_RGB, 0, 0, 0, 5, 0};
  for (int i = 0; i < 5; ++i) info.table[i] = {GetBValue(row[i]), GetGValue(row[i]), GetRValue(row[i]), 0};
  BYTE* indices = nullptr;
  HBITMAP indexed = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                     reinterpret_cast<void**>(&indices), nullptr, 0);
  ASSERT_NE(indexed, nullptr);
  for (BYTE i = 0; i < 5; ++i) indices[i] = i;
  HDC indexedDc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldIndexed = SelectObject(indexedDc, indexed);

  HBITMAP mono = CreateBitmap(10, 1, 1, 1, nullptr);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldMono = SelectObject(mdc, mono);
  auto bits = [&](int n = 5) {
    std::string out;
    for (int x = 0; x < n; ++x) out += GetPixel(mdc, x, 0) == RGB(255, 255, 255) ? '1' : '0';
    return out;
  };
  const struct Case {
    COLORREF background;
    const char* expected;
  } cases[] = {{RGB(255, 0, 255), "10000"}, {RGB(255, 255, 255), "00100"}, {RGB(0, 0, 0), "00010"},
               {RGB(1, 2, 3), "00000"}};
  for (HDC source : {rgb.dc(), indexedDc}) {
    for (const Case& c : cases) {
      SetBkColor(source, c.background);
      PatBlt(mdc, 0, 0, 10, 1, WHITENESS);
      ASSERT_TRUE(BitBlt(mdc, 0, 0, 5, 1, source, 0, 0, SRCCOPY));
      EXPECT_EQ(bits(), c.expected) << std::hex << c.background << (source == indexedDc ? " indexed" : " rgb");
      PatBlt(mdc, 0, 0, 10, 1, WHITENESS);
      ASSERT_TRUE(StretchBlt(mdc, 0, 0, 5, 1, source, 0, 0, 5, 1, SRCCOPY));
      EXPECT_EQ(bits(), c.expected) << "stretch " << std::hex << c.background;
    }
  }
  // The destination DC's own background colour plays no part.
  SetBkColor(rgb.dc(), RGB(255, 0, 255));
  SetBkColor(mdc, RGB(255, 255, 255));
  ASSERT_TRUE(BitBlt(mdc, 0, 0, 5, 1, rgb.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(bits(), "10000");
  // Doubled in width through a stretch, each source pixel keeps its rule.
  PatBlt(mdc, 0, 0, 10, 1, BLACKNESS);
  ASSERT_TRUE(StretchBlt(mdc, 0, 0, 10, 1, rgb.dc(), 0, 0, 5, 1, SRCCOPY));
  EXPECT_EQ(bits(10), "1100000000");

  SelectObject(mdc, oldMono);
  DeleteDC(mdc);
  DeleteObject(mono);
  SelectObject(indexedDc, oldIndexed);
  DeleteDC(indexedDc);
  DeleteObject(indexed);
}

TEST(GdiFrontDraw, DibCallsReadRowsInTheDibsOwnOrder) {
  // A bottom-up 24-bit DIB of 2 x 2: its first row in memory is the image's bottom row.
  BYTE bits[16] = {0, 0, 255, 255, 0, 0, 0, 0,   // bottom: red, blue
                   0, 255, 0, 0, 0, 0, 0, 0};    // top: green, black
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  Canvas c(8, 8);
  EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 2, 2, 0, 0, 2, 2, bits, &bi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(c.At(0, 0), 0x00FF00u);
  EXPECT_EQ(c.At(1, 0), kBlack);
  EXPECT_EQ(c.At(0, 1), kRed);
  EXPECT_EQ(c.At(1, 1), kBlue);
  // Doubled: each source pixel covers 2 x 2.
  EXPECT_EQ(StretchDIBits(c.dc(), 4, 4, 4, 4, 0, 0, 2, 2, bits, &bi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(c.At(5, 5), 0x00FF00u);
  EXPECT_EQ(c.At(6, 7), kBlue);
  // SetDIBitsToDevice with only the bottom scan line given.
  c.Clear(kWhite);
  EXPECT_EQ(SetDIBitsToDevice(c.dc(), 0, 0, 2, 2, 0, 0, 0, 1, bits, &bi, DIB_RGB_COLORS), 1);
  EXPECT_EQ(c.At(0, 1), kRed);
  EXPECT_EQ(c.At(0, 0), kWhite);
  // Headers that describe no drawable image are refused.
  BITMAPINFO bad = bi;
  bad.bmiHeader.biBitCount = 7;
  EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 2, 2, 0, 0, 2, 2, bits, &bad, DIB_RGB_COLORS, SRCCOPY), 0);
  bad = bi;
  bad.bmiHeader.biWidth = 0;
  EXPECT_EQ(SetDIBitsToDevice(c.dc(), 0, 0, 2, 2, 0, 0, 0, 2, bits, &bad, DIB_RGB_COLORS), 0);
  EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 2, 2, 0, 0, 2, 2, nullptr, &bi, DIB_RGB_COLORS, SRCCOPY), 0);
  bad = bi;
  bad.bmiHeader.biCompression = BI_RLE8;
  EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

// Run-length coded DIBs set only the pixels their stream codes: a delta and an early end of line
// leave the destination as it was, one to one, stretched and mirrored, on the DC and into a
// bitmap. Palette-index colour tables read the palette selected into the DC.
TEST(GdiFrontDraw, RunLengthDibsKeepWhatTheySkipAndPaletteIndicesReadTheDcsPalette) {
  // 4 x 2, bottom-up: the bottom row red, blue, then skipped; the top row skipped, then two red.
  const BYTE stream[] = {1, 1, 1, 2, 0, 0,  // bottom: red, blue, end of line
                         0, 2, 2, 0,        // delta two to the right on the top row
                         2, 1, 0, 1};       // two red, end of bitmap
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[3];
  } info = {{sizeof(BITMAPINFOHEADER), 4, 2, 1, 8, BI_RLE8, DWORD(sizeof stream), 0, 0, 3, 0},
            {{255, 255, 255, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}}};
  const BITMAPINFO* bi = reinterpret_cast<const BITMAPINFO*>(&info);
  Canvas c(16, 8);
  c.Clear(0x00FF00);
  EXPECT_EQ(SetDIBitsToDevice(c.dc(), 0, 0, 4, 2, 0, 0, 0, 2, stream, bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ(c.Rows(0x00FF00, 0, 0, 4, 2), "##..\n..##\n");
  EXPECT_EQ(c.At(0, 1), kRed);
  EXPECT_EQ(c.At(1, 1), kBlue);
  EXPECT_EQ(c.At(3, 0), kRed);
  // Doubled, and mirrored left to right.
  EXPECT_EQ(StretchDIBits(c.dc(), 4, 0, 8, 4, 0, 0, 4, 2, stream, bi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(c.Rows(0x00FF00, 4, 0, 12, 4), "####....\n####....\n....####\n....####\n");
  EXPECT_EQ(StretchDIBits(c.dc(), 15, 4, -4, 2, 0, 0, 4, 2, stream, bi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(c.Rows(0x00FF00, 12, 4, 16, 6), "..##\n##..\n");
  EXPECT_EQ(c.At(15, 5), kRed);
  // Into a bitmap: the skipped pixels keep the bitmap's own.
  Canvas target(4, 2);
  target.Clear(0x00FF00);
  EXPECT_EQ(SetDIBits(c.dc(), target.bitmap(), 0, 2, stream, bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ(target.Rows(0x00FF00, 0, 0, 4, 2), "##..\n..##\n");
  // A stream without its length, a top-down one and a DIB section of one are refused; the bits
  // are never handed out compressed.
  auto bad = info;
  bad.h.biSizeImage = 0;
  EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 4, 2, 0, 0, 4, 2, stream, reinterpret_cast<BITMAPINFO*>(&bad), DIB_RGB_COLORS,
                          SRCCOPY),
            0);
  bad = info;
  bad.h.biHeight = -2;
  EXPECT_EQ(SetDIBitsToDevice(c.dc(), 0, 0, 4, 2, 0, 0, 0, 2, stream, reinterpret_cast<BITMAPINFO*>(&bad),
                              DIB_RGB_COLORS),
            0);
  bad = info;
  std::vector<BYTE> out(64);
  EXPECT_EQ(GetDIBits(c.dc(), target.bitmap(), 0, 2, out.data(), reinterpret_cast<BITMAPINFO*>(&bad), DIB_RGB_COLORS),
            0);

  // Palette indices: entry 1 of the selected palette is red, entry 2 blue.
  struct {
    WORD version, count;
    PALETTEENTRY entries[3];
  } lp = {0x300, 3, {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}}};
  HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
  HPALETTE old = SelectPalette(c.dc(), pal, FALSE);
  RealizePalette(c.dc());
  struct {
    BITMAPINFOHEADER h;
    WORD indices[2];
  } byIndex = {{sizeof(BITMAPINFOHEADER), 2, 1, 1, 8, BI_RGB, 0, 0, 0, 2, 0}, {2, 1}};
  const BYTE pixels[4] = {0, 1, 0, 0};
  EXPECT_EQ(StretchDIBits(c.dc(), 0, 7, 2, 1, 0, 0, 2, 1, pixels, reinterpret_cast<BITMAPINFO*>(&byIndex),
                          DIB_PAL_COLORS, SRCCOPY),
            1);
  EXPECT_EQ(c.At(0, 7), kBlue);
  EXPECT_EQ(c.At(1, 7), kRed);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(c.dc(), reinterpret_cast<BITMAPINFO*>(&byIndex), DIB_PAL_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  static_cast<BYTE*>(bits)[1] = 1;
  HDC mem = CreateCompatibleDC(c.dc());
  HGDIOBJ oldBm = SelectObject(mem, section);
  EXPECT_TRUE(BitBlt(c.dc(), 4, 7, 2, 1, mem, 0, 0, SRCCOPY));
  EXPECT_EQ(c.At(4, 7), kBlue);
  EXPECT_EQ(c.At(5, 7), kRed);
  SelectObject(mem, oldBm);
  DeleteDC(mem);
  DeleteObject(section);
  SelectPalette(c.dc(), old, FALSE);
  DeleteObject(pal);
}

TEST(GdiFrontDraw, HatchBrushesAndTheBackgroundMode) {
  Canvas c(16, 16);
  HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(255, 0, 0));
  SetBkColor(c.dc(), RGB(0, 0, 255));
  RECT r = {0, 0, 16, 16};
  ASSERT_TRUE(FillRect(c.dc(), &r, hatch));
  int lines = c.Count(kRed);
  EXPECT_GT(lines, 0);
  EXPECT_EQ(lines + c.Count(kBlue), 256);
  // Transparent: the same lines, the rest left alone.
  c.Clear(kWhite);
  SetBkMode(c.dc(), TRANSPARENT);
  SelectObject(c.dc(), hatch);
  ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 16, 16, PATCOPY));
  EXPECT_EQ(c.Count(kRed), lines);
  EXPECT_EQ(c.Count(kWhite), 256 - lines);
  // The brush origin moves the pattern.
  c.Clear(kWhite);
  DWORD first = 0;
  for (int x = 0; x < 8; ++x)
    if (c.At(x, 0) == kWhite) ++first;
  SetBrushOrgEx(c.dc(), 3, 3, nullptr);
  PatBlt(c.dc(), 0, 0, 16, 16, PATCOPY);
  std::string shifted = c.Rows(kRed, 0, 0, 16, 16);
  c.Clear(kWhite);
  SetBrushOrgEx(c.dc(), 0, 0, nullptr);
  PatBlt(c.dc(), 0, 0, 16, 16, PATCOPY);
  EXPECT_NE(c.Rows(kRed, 0, 0, 16, 16), shifted);
  (void)first;
  SelectObject(c.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(hatch);
  EXPECT_EQ(CreateHatchBrush(99, 0), nullptr);
}

TEST(GdiFrontDraw, PathsFillStrokeAndClip) {
  Canvas c(20, 20);
  SelectObject(c.dc(), GetStockObject(BLACK_BRUSH));
  EXPECT_FALSE(FillPath(c.dc()));  // no path yet
  ASSERT_TRUE(BeginPath(c.dc()));
  MoveToEx(c.dc(), 2, 2, nullptr);
  LineTo(c.dc(), 12, 2);
  LineTo(c.dc(), 12, 12);
  LineTo(c.dc(), 2, 12);
  CloseFigure(c.dc());
  ASSERT_TRUE(EndPath(c.dc()));
  EXPECT_EQ(c.Count(kBlack), 0);  // nothing is drawn while the path is built
  ASSERT_TRUE(FillPath(c.dc()));
  EXPECT_EQ(c.Count(kBlack), 100);
  EXPECT_FALSE(FillPath(c.dc()));  // the path is used up
  // A path as the clip.
  c.Clear(kWhite);
  BeginPath(c.dc());
  Rectangle(c.dc(), 0, 0, 5, 5);
  EndPath(c.dc());
  ASSERT_TRUE(SelectClipPath(c.dc(), RGN_COPY));
  PatBlt(c.dc(), 0, 0, 20, 20, BLACKNESS);
  EXPECT_EQ(c.At(1, 1), kBlack);
  EXPECT_EQ(c.At(10, 10), kWhite);
}

TEST(GdiFrontDraw, ClipPathReachingFarOffTheBitmapKeepsToIt) {
  // A three-pixel sliver from the top of a 40 x 30 bitmap to a million rows below: the clip is
  // the sliver's part on the bitmap, and combining with it under every mode sees only that part.
  auto sliver = [](HDC dc) {
    BeginPath(dc);
    const POINT pts[4] = {{10, 0}, {13, 0}, {14, 1000000}, {11, 1000000}};
    Polygon(dc, pts, 4);
    EndPath(dc);
  };
  struct Case {
    int mode;
    int black;  // pixels a BLACKNESS fill of the bitmap reaches afterwards
  } cases[] = {{RGN_COPY, 3 * 30}, {RGN_AND, 3 * 20}, {RGN_OR, 10 * 20 + 3 * 10}, {RGN_DIFF, 10 * 20 - 3 * 20}};
  for (const Case& k : cases) {
    Canvas c(40, 30);
    IntersectClipRect(c.dc(), 0, 10, 40, 30);
    IntersectClipRect(c.dc(), 5, 0, 15, 30);  // current clip: x 5..15, y 10..30
    sliver(c.dc());
    ASSERT_TRUE(SelectClipPath(c.dc(), k.mode)) << k.mode;
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetClipRgn(c.dc(), clip), 1);
    RECT box;
    GetRgnBox(clip, &box);
    EXPECT_LE(box.bottom, 30) << k.mode;
    DeleteObject(clip);
    PatBlt(c.dc(), 0, 0, 40, 30, BLACKNESS);
    EXPECT_EQ(c.Count(kBlack), k.black) << k.mode;
  }
}

TEST(GdiFrontDraw, TextInksWithinItsExtent) {
  Canvas c(120, 40);
  LOGFONTW lf{};
  lf.lfHeight = -16;
  lstrcpynW(lf.lfFaceName, u"DejaVu Sans", LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  ASSERT_NE(font, nullptr);
  SelectObject(c.dc(), font);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc(), u"Hello", 5, &size));
  EXPECT_GT(size.cx, 20);
  EXPECT_GE(size.cy, 16);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(c.dc(), &tm));
  EXPECT_EQ(tm.tmHeight, size.cy);
  SetBkMode(c.dc(), TRANSPARENT);
  ASSERT_TRUE(TextOutW(c.dc(), 10, 10, u"Hello", 5));
  int ink = c.Count(kBlack);
  EXPECT_GT(ink, 30);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x)
      if (c.At(x, y) == kBlack) {
        ASSERT_GE(x, 10);
        ASSERT_LT(x, 10 + size.cx + 2);
        ASSERT_GE(y, 10);
        ASSERT_LT(y, 10 + size.cy);
      }
  // Opaque text fills its cell box with the background colour.
  c.Clear(kWhite);
  SetBkMode(c.dc(), OPAQUE);
  SetBkColor(c.dc(), RGB(0, 0, 255));
  ASSERT_TRUE(TextOutW(c.dc(), 10, 10, u"Hello", 5));
  EXPECT_EQ(c.Count(kBlue) + c.Count(kBlack), size.cx * size.cy);
  RECT r = {0, 0, 120, 40};
  EXPECT_EQ(DrawTextW(c.dc(), u"Hi there", -1, &r, DT_CALCRECT | DT_SINGLELINE), size.cy);
  EXPECT_FALSE(TextOutW(c.dc(), 0, 0, nullptr, 3));
  EXPECT_FALSE(TextOutW(c.dc(), 0, 0, u"x", -1));
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

TEST(GdiFrontDraw, BadHandlesAndHugeCoordinatesFailCleanly) {
  Canvas c(4, 4);
  EXPECT_FALSE(PatBlt(nullptr, 0, 0, 1, 1, BLACKNESS));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  HBRUSH brush = CreateSolidBrush(0);
  // A brush handle where a DC is expected, and a DC where an object is expected.
  EXPECT_FALSE(Rectangle(reinterpret_cast<HDC>(brush), 0, 0, 1, 1));
  EXPECT_EQ(SelectObject(c.dc(), c.dc()), nullptr);
  EXPECT_EQ(SelectObject(c.dc(), reinterpret_cast<HGDIOBJ>(0x12345)), nullptr);
  EXPECT_FALSE(DeleteObject(c.dc()));
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects stay
  EXPECT_NE(GetObjectType(GetStockObject(BLACK_BRUSH)), 0u);
  EXPECT_FALSE(DeleteObject(c.bitmap()));  // selected into the canvas
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_FALSE(PatBlt(c.dc(), INT_MAX - 1, 0, 10, 10, BLACKNESS));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ARITHMETIC_OVERFLOW));
  EXPECT_FALSE(SetViewportOrgEx(c.dc(), INT_MAX, 0, nullptr));
  const POINT far[2] = {{INT_MIN, 0}, {INT_MAX, 3}};
  EXPECT_FALSE(Polyline(c.dc(), far, 2));
  EXPECT_EQ(c.Count(kWhite), 16);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 0, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  bi.bmiHeader.biWidth = 1 << 20;
  bi.bmiHeader.biHeight = 1 << 20;
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(c.dc(), -1, 4), nullptr);
  EXPECT_EQ(SetMapMode(c.dc(), 99), 0);
  EXPECT_EQ(SetROP2(c.dc(), 0), 0);
  EXPECT_EQ(CreateRectRgn(0, 0, INT_MAX, 1), nullptr);
  EXPECT_EQ(CombineRgn(nullptr, nullptr, nullptr, RGN_OR), ERROR);
  EXPECT_FALSE(BitBlt(c.dc(), 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

// Blits and stretches whose extents or far corners leave the integer range: each draws nothing
// and answers 0, as GDI does for a rectangle it cannot place, never a sum that wrapped round to a
// place on the bitmap or an extent negated past the limit.
TEST(GdiFrontDraw, BlitsPastTheIntegerLimitsDrawNothing) {
  BYTE bits[16] = {0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0};
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // A mapping of a thousand logical units to a pixel: 2e9 + 2e9 would wrap to a place near 0.
  auto shrink = [](HDC dc) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 1000, 1000, nullptr);
    SetViewportExtEx(dc, 1, 1, nullptr);
  };
  constexpr int kFar = 2000000000;
  struct Case {
    const char *name;
    int (*call)(HDC dc, HDC src, HBITMAP mask, const BYTE *bits, const BITMAPINFO *bi);
    bool mapped;
  };
  const Case cases[] = {
      {"StretchDIBits source height INT_MIN",
       [](HDC dc, HDC, HBITMAP, const BYTE *b, const BITMAPINFO *i) {
         return StretchDIBits(dc, 0, 0, 8, 8, 0, 0, 2, INT_MIN, b, i, DIB_RGB_COLORS, SRCCOPY);
       }, false},
      {"StretchDIBits source width INT_MIN",
       [](HDC dc, HDC, HBITMAP, const BYTE *b, const BITMAPINFO *i) {
         return StretchDIBits(dc, 0, 0, 8, 8, 0, 0, INT_MIN, 2, b, i, DIB_RGB_COLORS, SRCCOPY);
       }, false},
      {"StretchDIBits source right past INT_MAX",
       [](HDC dc, HDC, HBITMAP, const BYTE *b, const BITMAPINFO *i) {
         return StretchDIBits(dc, 0, 0, 8, 8, INT_MAX, 0, 2, 2, b, i, DIB_RGB_COLORS, SRCCOPY);
       }, false},
      {"StretchDIBits source top below INT_MIN",
       [](HDC dc, HDC, HBITMAP, const BYTE *b, const BITMAPINFO *i) {
         return StretchDIBits(dc, 0, 0, 8, 8, 0, INT_MIN + 1, 2, -2, b, i, DIB_RGB_COLORS, SRCCOPY);
       }, false},
      {"StretchDIBits target wraps",
       [](HDC dc, HDC, HBITMAP, const BYTE *b, const BITMAPINFO *i) {
         return StretchDIBits(dc, kFar, 0, kFar, 8000, 0, 0, 2, 2, b, i, DIB_RGB_COLORS, SRCCOPY);
       }, true},
      {"StretchBlt target wraps",
       [](HDC dc, HDC src, HBITMAP, const BYTE *, const BITMAPINFO *) {
         return int(StretchBlt(dc, kFar, 0, kFar, 8000, src, 0, 0, 2, 2, SRCCOPY));
       }, true},
      {"PatBlt through StretchBlt target wraps",
       [](HDC dc, HDC, HBITMAP, const BYTE *, const BITMAPINFO *) {
         return int(StretchBlt(dc, kFar, 0, kFar, 8000, nullptr, 0, 0, 0, 0, BLACKNESS));
       }, true},
      {"MaskBlt target wraps",
       [](HDC dc, HDC src, HBITMAP mask, const BYTE *, const BITMAPINFO *) {
         return int(MaskBlt(dc, kFar, 0, kFar, 8000, src, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, BLACKNESS)));
       }, true},
      {"SetDIBitsToDevice source right past INT_MAX",
       [](HDC dc, HDC, HBITMAP, const BYTE *b, const BITMAPINFO *i) {
         return SetDIBitsToDevice(dc, 0, 0, 2, 2, INT_MAX - 1, 0, 0, 2, b, i, DIB_RGB_COLORS);
       }, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(8, 8), source(2, 2);
    source.Clear(kBlack);
    HBITMAP mask = CreateBitmap(8, 8, 1, 1, nullptr);
    if (k.mapped) shrink(c.dc());
    EXPECT_EQ(k.call(c.dc(), source.dc(), mask, bits, &bi), 0);
    EXPECT_EQ(c.Count(kWhite), 64);
    DeleteObject(mask);
  }
}

TEST(GdiFrontDraw, ScreenAndCompatibleBitmaps) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, TECHNOLOGY), DT_RASDISPLAY);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  HBITMAP bm = CreateCompatibleBitmap(screen, 3, 3);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(bm, sizeof info, &info), int(sizeof info));
  EXPECT_EQ(info.bmBitsPixel, 32);
  EXPECT_EQ(info.bmWidth, 3);
  // A new memory DC holds a 1 x 1 monochrome bitmap, and so is compatible with monochrome.
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP mono = CreateCompatibleBitmap(mem, 3, 3);
  ASSERT_EQ(GetObjectW(mono, sizeof info, &info), int(sizeof info));
  EXPECT_EQ(info.bmBitsPixel, 1);
  EXPECT_EQ(GetObjectType(mem), DWORD(OBJ_MEMDC));
  DeleteObject(mono);
  DeleteObject(bm);
  DeleteDC(mem);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST(GdiFrontDraw, DibBitsAndShapedRegionsRoundTrip) {
  Canvas c(3, 2);
  SetPixel(c.dc(), 0, 0, RGB(255, 0, 0));
  SetPixel(c.dc(), 2, 1, RGB(0, 0, 255));
  // Out as a bottom-up 24-bit DIB: its first scan is the bitmap's bottom row.
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  BYTE out[24] = {};
  ASSERT_EQ(GetDIBits(c.dc(), c.bitmap(), 0, 2, out, &bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ(bi.bmiHeader.biSizeImage, 24u);
  EXPECT_EQ(out[6], 255);  // bottom row, x = 2: blue (B, G, R)
  EXPECT_EQ(out[12 + 2], 255);  // top row (rows of 12 bytes), x = 0: red
  // In from an 8-bit DIB with a colour table, top-down.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } pal = {{sizeof(BITMAPINFOHEADER), 3, -2, 1, 8, BI_RGB, 0, 0, 0, 2, 0}, {{0, 255, 0, 0}, {0, 0, 0, 0}}};
  const BYTE idx[8] = {1, 0, 1, 0, 0, 1, 0, 0};
  ASSERT_EQ(SetDIBits(c.dc(), c.bitmap(), 0, 2, idx, reinterpret_cast<BITMAPINFO*>(&pal), DIB_RGB_COLORS), 2);
  EXPECT_EQ(c.At(0, 0), kBlack);
  EXPECT_EQ(c.At(1, 0), 0x00FF00u);
  EXPECT_EQ(c.At(2, 1), 0x00FF00u);
  EXPECT_EQ(GetDIBits(c.dc(), nullptr, 0, 2, out, &bi, DIB_RGB_COLORS), 0);

  HRGN e = CreateEllipticRgn(0, 0, 10, 10);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(PtInRegion(e, 5, 5));
  EXPECT_FALSE(PtInRegion(e, 0, 0));
  EXPECT_FALSE(PtInRegion(e, 9, 9));
  const POINT tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  HRGN t = CreatePolygonRgn(tri, 3, ALTERNATE);
  RECT box;
  EXPECT_EQ(GetRgnBox(t, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_TRUE(PtInRegion(t, 1, 1));
  EXPECT_FALSE(PtInRegion(t, 8, 8));
  EXPECT_EQ(CreatePolygonRgn(tri, 1, ALTERNATE), nullptr);
  DeleteObject(e);
  DeleteObject(t);
}

TEST(GdiFrontDraw, FillRgnMapsTheRegionItsRectanglesAtATime) {
  // A slanted band and a notch: many bands. Moved whole under a translation, rebuilt from its
  // mapped rectangles under a flip; either way the pixels are the region's.
  const POINT shape[6] = {{0, 0}, {6, 0}, {30, 24}, {14, 24}, {10, 12}, {2, 20}};
  HRGN rgn = CreatePolygonRgn(shape, 6, ALTERNATE);
  ASSERT_NE(rgn, nullptr);
  struct Case {
    const char* name;
    void (*setup)(HDC);
    int dx, dy;
    bool flipY;  // device row y shows logical row 39 - y
  } cases[] = {
      {"MM_TEXT", [](HDC) {}, 0, 0, false},
      {"origins",
       [](HDC dc) {
         SetViewportOrgEx(dc, 7, 9, nullptr);
         SetWindowOrgEx(dc, 2, 1, nullptr);
       },
       5, 8, false},
      {"flipped",
       [](HDC dc) {
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 1, 1, nullptr);
         SetViewportExtEx(dc, 1, -1, nullptr);
         SetViewportOrgEx(dc, 0, 40, nullptr);
       },
       0, 0, true},
  };
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  for (const Case& c : cases) {
    Canvas canvas(40, 40);
    c.setup(canvas.dc());
    ASSERT_TRUE(FillRgn(canvas.dc(), rgn, red)) << c.name;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        bool in = c.flipY ? PtInRegion(rgn, x, 39 - y) : PtInRegion(rgn, x - c.dx, y - c.dy);
        ASSERT_EQ(canvas.At(x, y) == kRed, bool(in)) << c.name << " at " << x << "," << y;
      }
  }
  // A move that would carry the region off the coordinate range fails as the mapping does.
  Canvas canvas(8, 8);
  SetViewportOrgEx(canvas.dc(), (1 << 27) - 10, 0, nullptr);
  EXPECT_FALSE(FillRgn(canvas.dc(), rgn, red));
  DeleteObject(red);
  DeleteObject(rgn);
}

TEST(GdiFrontDraw, PatternBrushesTileFromTheBrushOrigin) {
  struct {
    BITMAPINFOHEADER h;
    DWORD px[4];
  } dib = {{sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {kRed, kBlue, kBlue, kRed}};
  HBRUSH br = CreateDIBPatternBrushPt(&dib, DIB_RGB_COLORS);
  ASSERT_NE(br, nullptr);
  Canvas c(4, 4);
  RECT r = {0, 0, 4, 4};
  ASSERT_TRUE(FillRect(c.dc(), &r, br));
  EXPECT_EQ(c.At(0, 0), kRed);
  EXPECT_EQ(c.At(1, 0), kBlue);
  EXPECT_EQ(c.At(2, 0), kRed);
  EXPECT_EQ(c.At(1, 1), kRed);
  SetBrushOrgEx(c.dc(), 1, 0, nullptr);
  ASSERT_TRUE(FillRect(c.dc(), &r, br));
  EXPECT_EQ(c.At(0, 0), kBlue);
  DeleteObject(br);
  // A bitmap comes free when the DC holding it goes.
  HDC m = CreateCompatibleDC(nullptr);
  HBITMAP b = CreateBitmap(2, 2, 1, 1, nullptr);
  SelectObject(m, b);
  EXPECT_FALSE(DeleteObject(b));
  DeleteDC(m);
  EXPECT_TRUE(DeleteObject(b));
}

TEST(GdiFrontDraw, MasksStylesAndFrames) {
  Canvas src(4, 1);
  PatBlt(src.dc(), 0, 0, 4, 1, BLACKNESS);
  Canvas c(16, 8);
  // Mask bits 1 0 1 0: the source where the mask is set, the destination kept elsewhere.
  const BYTE maskBits[2] = {0xA0, 0};
  HBITMAP mask = CreateBitmap(4, 1, 1, 1, maskBits);
  ASSERT_TRUE(MaskBlt(c.dc(), 0, 0, 4, 1, src.dc(), 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
  EXPECT_EQ(c.Rows(kBlack, 0, 0, 5, 1), "#.#..\n");
  DeleteObject(mask);

  // A dotted pen: three on, three off; the gaps take the background colour when OPAQUE.
  HPEN dot = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
  SelectObject(c.dc(), dot);
  SetBkColor(c.dc(), RGB(0, 0, 255));
  MoveToEx(c.dc(), 0, 2, nullptr);
  LineTo(c.dc(), 12, 2);
  EXPECT_EQ(c.Rows(kBlack, 0, 2, 13, 3), "###...###....\n");
  EXPECT_EQ(c.Rows(kBlue, 0, 2, 13, 3), "...###...###.\n");
  SetBkMode(c.dc(), TRANSPARENT);
  MoveToEx(c.dc(), 0, 3, nullptr);
  LineTo(c.dc(), 12, 3);
  EXPECT_EQ(c.Rows(kWhite, 0, 3, 13, 4), "...###...####\n");
  // Each polyline of a PolyPolyline starts the dashes afresh.
  HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 0, 0));
  SelectObject(c.dc(), dash);
  const POINT lines[4] = {{0, 5}, {15, 5}, {0, 6}, {15, 6}};
  const DWORD counts[2] = {2, 2};
  ASSERT_TRUE(PolyPolyline(c.dc(), lines, counts, 2));
  EXPECT_EQ(c.Rows(kBlack, 0, 5, 16, 6), c.Rows(kBlack, 0, 6, 16, 7));
  EXPECT_EQ(c.At(0, 6), kBlack);
  SelectObject(c.dc(), GetStockObject(BLACK_PEN));
  DeleteObject(dot);
  DeleteObject(dash);

  RECT r = {1, 4, 5, 7};
  c.Clear(kWhite);
  ASSERT_TRUE(FrameRect(c.dc(), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  EXPECT_EQ(c.Count(kBlack), 10);
  EXPECT_EQ(c.At(2, 5), kWhite);
  ASSERT_TRUE(InvertRect(c.dc(), &r));
  EXPECT_EQ(c.Count(kBlack), 2);
  EXPECT_EQ(c.At(2, 5), kBlack);
  // System colour brushes by index, as USER accepts them.
  EXPECT_TRUE(FillRect(c.dc(), &r, reinterpret_cast<HBRUSH>(COLOR_INDEX_WINDOW + 1)));
  EXPECT_EQ(c.At(2, 5), kWhite);
}


// Glyph indices from GetCharacterPlacementW draw as the characters do, and text in an open path
// becomes its glyphs' outlines: filled, they cover what the text inks.
TEST(GdiFrontDraw, GlyphPlacementAndTextOutlines) {
  Canvas c(160, 60);
  LOGFONTW lf{};
  lf.lfHeight = -24;
  lstrcpynW(lf.lfFaceName, u"DejaVu Sans", LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  ASSERT_NE(font, nullptr);
  SelectObject(c.dc(), font);
  SetBkMode(c.dc(), TRANSPARENT);
  WCHAR glyphs[8] = {};
  INT dx[5] = {};
  GCP_RESULTSW r{};
  r.lStructSize = sizeof r;
  r.lpGlyphs = glyphs;
  r.lpDx = dx;
  r.nGlyphs = 8;
  const DWORD extent = GetCharacterPlacementW(c.dc(), u"Hello", 5, 0, &r, 0);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc(), u"Hello", 5, &size));
  EXPECT_EQ(LOWORD(extent), size.cx);
  EXPECT_EQ(HIWORD(extent), size.cy);
  ASSERT_EQ(r.nGlyphs, 5u);
  EXPECT_EQ(glyphs[2], glyphs[3]);  // the two l's
  EXPECT_NE(glyphs[0], glyphs[1]);
  EXPECT_NE(glyphs[0], 0);
  EXPECT_EQ(dx[0] + dx[1] + dx[2] + dx[3] + dx[4], size.cx);
  // Room for fewer glyphs than characters: as many as fit.
  r.nGlyphs = 2;
  r.lpDx = nullptr;
  EXPECT_NE(GetCharacterPlacementW(c.dc(), u"Hello", 5, 0, &r, 0), 0u);
  EXPECT_EQ(r.nGlyphs, 2u);
  EXPECT_EQ(GetCharacterPlacementW(c.dc(), nullptr, 3, 0, &r, 0), 0u);

  ASSERT_TRUE(TextOutW(c.dc(), 10, 10, u"Hello", 5));
  std::vector<DWORD> byChars;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x) byChars.push_back(c.At(x, y));
  c.Clear(kWhite);
  r.nGlyphs = 8;
  GetCharacterPlacementW(c.dc(), u"Hello", 5, 0, &r, 0);
  ASSERT_TRUE(ExtTextOutW(c.dc(), 10, 10, ETO_GLYPH_INDEX, nullptr, glyphs, 5, nullptr));
  int same = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x) same += c.At(x, y) == byChars[size_t(y) * 160 + size_t(x)];
  EXPECT_EQ(same, 160 * 60);

  // The outlines: filled, they ink where the glyphs do, to a pixel (the rendered glyphs are
  // hinted, the outlines sampled at pixel corners).
  c.Clear(kWhite);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(c.dc(), blue);
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  SetPolyFillMode(c.dc(), WINDING);
  ASSERT_TRUE(BeginPath(c.dc()));
  ASSERT_TRUE(ExtTextOutW(c.dc(), 10, 10, ETO_GLYPH_INDEX, nullptr, glyphs, 5, nullptr));
  ASSERT_TRUE(EndPath(c.dc()));
  EXPECT_EQ(c.Count(kBlue), 0);  // nothing drawn before the fill
  ASSERT_TRUE(FillPath(c.dc()));
  auto near = [](auto inked, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (x + dx >= 0 && x + dx < 160 && y + dy >= 0 && y + dy < 60 && inked(x + dx, y + dy)) return true;
    return false;
  };
  auto glyph = [&](int x, int y) { return byChars[size_t(y) * 160 + size_t(x)] == kBlack; };
  auto filled = [&](int x, int y) { return c.At(x, y) == kBlue; };
  int glyphInk = 0, fillInk = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x) {
      glyphInk += glyph(x, y);
      fillInk += filled(x, y);
      if (glyph(x, y)) { EXPECT_TRUE(near(filled, x, y)) << x << "," << y; }
      if (filled(x, y)) { EXPECT_TRUE(near(glyph, x, y)) << x << "," << y; }
    }
  ASSERT_GT(glyphInk, 50);
  EXPECT_NEAR(fillInk, glyphInk, glyphInk / 4);
  SelectObject(c.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(blue);
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

// Bottom-aligned text turned by its escapement keeps its cell's bottom-left corner at the
// reference point: the alignment's shift turns with the baseline.
TEST(GdiFrontDraw, AlignmentTurnsWithTheEscapement) {
  Canvas c(100, 100);
  LOGFONTW lf{};
  lf.lfHeight = -20;
  lf.lfEscapement = 900;
  lstrcpynW(lf.lfFaceName, u"DejaVu Sans", LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(c.dc(), font);
  SetBkMode(c.dc(), TRANSPARENT);
  SetTextAlign(c.dc(), TA_BOTTOM | TA_LEFT);
  SIZE size{};
  GetTextExtentPoint32W(c.dc(), u"MW", 2, &size);
  ASSERT_TRUE(TextOutW(c.dc(), 50, 90, u"MW", 2));
  // Upright text reading upwards: the cell spans x 50 - cy .. 50 and y 90 - cx .. 90.
  int l = 100, r = -1, t = 100, b = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (c.At(x, y) == kBlack) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
  ASSERT_GE(r, 0);
  EXPECT_LE(r, 50);
  EXPECT_GE(l, 50 - size.cy - 1);
  EXPECT_LE(b, 90);
  EXPECT_GE(t, 90 - size.cx - 1);
  SelectObject(c.dc(), GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
}

// The screen as a 256-entry palette device: its capabilities, a system palette of the static
// colours that realized palettes fill, palette indices resolved through the DC's palette.
TEST(GdiFrontDraw, PaletteDeviceRealizesIntoItsSystemPalette) {
  HDC screen = GetDC(nullptr);
  EXPECT_FALSE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
  EXPECT_EQ(GetSystemPaletteEntries(screen, 0, 256, nullptr), 0u);
  ReleaseDC(nullptr, screen);

  ZrkvSetScreenPaletteDevice(TRUE);
  screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  for (HDC dc : {screen, memory}) {
    EXPECT_TRUE(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE);
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 256);
    EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), 20);
  }
  PALETTEENTRY system[256] = {};
  ASSERT_EQ(GetSystemPaletteEntries(screen, 0, 256, system), 256u);
  EXPECT_EQ(RGB(system[255].peRed, system[255].peGreen, system[255].peBlue), RGB(255, 255, 255));
  EXPECT_EQ(RGB(system[1].peRed, system[1].peGreen, system[1].peBlue), RGB(128, 0, 0));
  EXPECT_EQ(GetNearestColor(screen, RGB(250, 10, 5)), RGB(255, 0, 0));

  struct {
    WORD version, count;
    PALETTEENTRY entries[3];
  } block = {0x300, 3, {{200, 100, 50, 0}, {255, 0, 0, 0}, {200, 100, 50, PC_RESERVED}}};
  HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&block));
  ASSERT_NE(palette, nullptr);
  HPALETTE old = SelectPalette(screen, palette, FALSE);
  // A new colour and a reserved entry take a slot each; red is a static colour already.
  EXPECT_EQ(RealizePalette(screen), 2u);
  EXPECT_EQ(RealizePalette(screen), 0u);
  EXPECT_EQ(GetNearestColor(screen, RGB(200, 100, 50)), RGB(200, 100, 50));
  EXPECT_EQ(GetNearestColor(screen, PALETTEINDEX(0)), RGB(200, 100, 50));
  SetTextColor(screen, PALETTEINDEX(1));
  EXPECT_EQ(GetTextColor(screen), RGB(255, 0, 0));
  SetTextColor(screen, PALETTEINDEX(9));  // beyond the palette: its first entry
  EXPECT_EQ(GetTextColor(screen), RGB(200, 100, 50));
  SelectPalette(screen, old, FALSE);
  DeleteObject(palette);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  ZrkvSetScreenPaletteDevice(FALSE);
  screen = GetDC(nullptr);
  EXPECT_FALSE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
  EXPECT_EQ(GetNearestColor(screen, RGB(250, 10, 5)), RGB(250, 10, 5));
  ReleaseDC(nullptr, screen);
}

}  // namespace

namespace {

TEST(GdiFrontDraw, TransparentBltKeepsTheDestinationUnderTheKeyColour) {
  // A 2 x 2 source: magenta, red / blue, magenta; stretched to 4 x 4 over green.
  Canvas src(2, 2), dst(6, 6);
  dst.Clear(0x00FF00);
  SetPixel(src.dc(), 0, 0, RGB(255, 0, 255));
  SetPixel(src.dc(), 1, 0, RGB(255, 0, 0));
  SetPixel(src.dc(), 0, 1, RGB(0, 0, 255));
  SetPixel(src.dc(), 1, 1, RGB(255, 0, 255));
  ASSERT_TRUE(TransparentBlt(dst.dc(), 1, 1, 4, 4, src.dc(), 0, 0, 2, 2, RGB(255, 0, 255)));
  EXPECT_EQ(dst.Rows(0x00FF00, 0, 0, 6, 6),
            "######\n"
            "###..#\n"
            "###..#\n"
            "#..###\n"
            "#..###\n"
            "######\n");
  EXPECT_EQ(dst.At(3, 1), 0xFF0000u);
  EXPECT_EQ(dst.At(1, 4), 0x0000FFu);
  EXPECT_EQ(dst.Count(0xFF00FF), 0);
  // Negative extents are refused; empty ones draw nothing.
  EXPECT_FALSE(TransparentBlt(dst.dc(), 0, 0, -2, 2, src.dc(), 0, 0, 2, 2, 0));
  EXPECT_TRUE(TransparentBlt(dst.dc(), 0, 0, 0, 2, src.dc(), 0, 0, 2, 2, 0));
}

}  // namespace

namespace {

DWORD GdiObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }

}  // namespace

TEST(GdiQuota, ObjectsPastTheProcessQuotaAreRefusedUntilOneIsDeleted) {
  HGDIOBJ stock = GetStockObject(BLACK_PEN);  // shared by every process: not counted
  ASSERT_NE(stock, nullptr);
  const DWORD start = GdiObjects();
  {
    Canvas canvas(8, 8);  // a DIB section and a DC, whatever serves them
    EXPECT_EQ(GdiObjects(), start + 2);
  }
  EXPECT_EQ(GdiObjects(), start);
  Canvas canvas(8, 8);
  HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(255, 0, 0));
  const DWORD before = GdiObjects();
  std::vector<HGDIOBJ> made;
  while (made.size() < 20000) {
    HBRUSH brush = CreateSolidBrush(RGB(made.size() & 0xFF, 0, 0));
    if (!brush) break;
    made.push_back(brush);
  }
  ASSERT_EQ(made.size() + before, 10000u);
  EXPECT_EQ(GdiObjects(), 10000u);
  EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS_PEAK), 10000u);
  // Every kind of object is refused alike, with the creation's own error.
  SetLastError(0);
  EXPECT_EQ(CreatePen(PS_SOLID, 1, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  SetLastError(0);
  EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(CreateRectRgn(0, 0, 1, 1), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 4, 4), nullptr);
  EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
  // Drawing with what exists still works: the engine's working objects are not the process's.
  RECT all = {0, 0, 8, 8};
  EXPECT_TRUE(FillRect(canvas.dc(), &all, hatch));
  EXPECT_GT(canvas.Count(0xFF0000), 0);

  ASSERT_TRUE(DeleteObject(made.back()));
  made.pop_back();
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_NE(dc, nullptr);
  EXPECT_EQ(CreateSolidBrush(0), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  for (HGDIOBJ object : made) EXPECT_TRUE(DeleteObject(object));
  EXPECT_TRUE(DeleteObject(hatch));
  EXPECT_EQ(GdiObjects(), start + 2);
}
