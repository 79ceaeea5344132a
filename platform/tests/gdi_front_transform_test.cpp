// The advanced graphics mode and the calls that go with it, on memory DCs: world transforms and
// what they turn, arcs, pies, chords and angle arcs, gradients, alpha blends and parallelogram
// blits, checked on the pixels.
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dib_canvas.h"

namespace {

using zrkv_test::Canvas;

constexpr DWORD kBlack = 0x000000, kWhite = 0xFFFFFF;

bool Same(const XFORM& a, const XFORM& b) {
  return std::fabs(a.eM11 - b.eM11) < 1e-5 && std::fabs(a.eM12 - b.eM12) < 1e-5 && std::fabs(a.eM21 - b.eM21) < 1e-5 &&
         std::fabs(a.eM22 - b.eM22) < 1e-5 && std::fabs(a.eDx - b.eDx) < 1e-4 && std::fabs(a.eDy - b.eDy) < 1e-4;
}

// Colours within a few steps of each other, channel by channel.
bool Near(DWORD a, DWORD b, int within = 3) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > within) return false;
  return true;
}

// The graphics mode guards the world transform: it is set only in the advanced mode, only when
// invertible, combines on the left or the right, goes back with SaveDC and RestoreDC, and the
// DC returns to the compatible mode only once it is the identity again.
TEST(GdiWorldTransform, TheModeAndTheTransformKeepTheirRules) {
  Canvas canvas(10, 10);
  HDC dc = canvas.dc();
  const XFORM identity = {1, 0, 0, 1, 0, 0}, turn = {0, 1, -1, 0, 5, 7}, scale = {2, 0, 0, 3, 1, 1};
  XFORM x = {};
  EXPECT_EQ(GetGraphicsMode(dc), GM_COMPATIBLE);
  EXPECT_TRUE(GetWorldTransform(dc, &x));
  EXPECT_TRUE(Same(x, identity));
  EXPECT_FALSE(SetWorldTransform(dc, &turn));
  EXPECT_FALSE(ModifyWorldTransform(dc, &turn, MWT_LEFTMULTIPLY));
  EXPECT_EQ(SetGraphicsMode(dc, 3), 0);
  EXPECT_EQ(SetGraphicsMode(dc, GM_ADVANCED), GM_COMPATIBLE);

  EXPECT_TRUE(SetWorldTransform(dc, &turn));
  const XFORM singular = {1, 2, 2, 4, 0, 0};
  EXPECT_FALSE(SetWorldTransform(dc, &singular));
  EXPECT_TRUE(GetWorldTransform(dc, &x));
  EXPECT_TRUE(Same(x, turn));
  // On the left the new transform comes first: the scale, then the turn.
  EXPECT_TRUE(ModifyWorldTransform(dc, &scale, MWT_LEFTMULTIPLY));
  EXPECT_TRUE(GetWorldTransform(dc, &x));
  EXPECT_TRUE(Same(x, XFORM{0, 2, -3, 0, 4, 8}));
  EXPECT_TRUE(ModifyWorldTransform(dc, &scale, MWT_RIGHTMULTIPLY));
  EXPECT_TRUE(GetWorldTransform(dc, &x));
  EXPECT_TRUE(Same(x, XFORM{0, 6, -6, 0, 9, 25}));
  EXPECT_FALSE(ModifyWorldTransform(dc, &scale, 9));
  POINT p = {1, 1};
  EXPECT_TRUE(LPtoDP(dc, &p, 1));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 31);
  EXPECT_TRUE(DPtoLP(dc, &p, 1));
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 1);

  const int saved = SaveDC(dc);
  EXPECT_TRUE(ModifyWorldTransform(dc, nullptr, MWT_IDENTITY));
  EXPECT_TRUE(RestoreDC(dc, saved));
  EXPECT_TRUE(GetWorldTransform(dc, &x));
  EXPECT_TRUE(Same(x, XFORM{0, 6, -6, 0, 9, 25}));

  EXPECT_EQ(SetGraphicsMode(dc, GM_COMPATIBLE), 0);
  EXPECT_TRUE(ModifyWorldTransform(dc, nullptr, MWT_IDENTITY));
  EXPECT_EQ(SetGraphicsMode(dc, GM_COMPATIBLE), GM_ADVANCED);
}

// Under a quarter turn about the canvas's middle, every kind of drawing call turns: a wide
// rectangle drawn across becomes a tall one, whatever call draws it, and the images' rows, the
// text's line and the pens' widths turn with it.
TEST(GdiWorldTransform, EveryDrawingTurnsWithTheWorld) {
  Canvas src(4, 2);  // a source bitmap: the top row black, the bottom one white
  for (int x = 0; x < 4; ++x) src.bits()[x] = kBlack;
  const BITMAPINFOHEADER rows = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const BYTE bits[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // bottom up
  struct Case {
    const char* name;
    std::function<void(HDC)> draw;
    std::vector<POINT> black, white;
  };
  // The logical band (-60, -10) .. (60, 10) lands on the device's x 90 .. 110, y 40 .. 160; its
  // upper half (y < 0) lands on the right (x > 100).
  const std::vector<POINT> tall = {{100, 50}, {100, 150}, {95, 100}, {105, 100}};
  const std::vector<POINT> wide = {{50, 100}, {150, 100}, {100, 30}, {100, 170}};
  const Case cases[] = {
      {"rectangle", [](HDC dc) { Rectangle(dc, -60, -10, 60, 10); }, tall, wide},
      {"round rectangle", [](HDC dc) { RoundRect(dc, -60, -10, 60, 10, 4, 4); }, tall, wide},
      {"ellipse", [](HDC dc) { Ellipse(dc, -60, -10, 60, 10); }, {{100, 60}, {100, 140}, {100, 100}}, wide},
      {"pattern blit", [](HDC dc) { PatBlt(dc, -60, -10, 120, 20, PATCOPY); }, tall, wide},
      {"fill rectangle",
       [](HDC dc) {
         const RECT r = {-60, -10, 60, 10};
         FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
       },
       tall, wide},
      {"polygon",
       [](HDC dc) {
         const POINT pts[4] = {{-60, -10}, {60, -10}, {60, 10}, {-60, 10}};
         Polygon(dc, pts, 4);
       },
       tall, wide},
      {"region",
       [](HDC dc) {
         HRGN rgn = CreateRectRgn(-60, -10, 60, 10);
         FillRgn(dc, rgn, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
         DeleteObject(rgn);
       },
       tall, wide},
      {"gradient",
       [](HDC dc) {
         TRIVERTEX v[2] = {{-60, -10, 0, 0, 0, 0xFF00}, {60, 10, 0, 0, 0, 0xFF00}};
         GRADIENT_RECT r = {0, 1};
         GradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_H);
       },
       tall, wide},
      {"wide pen",
       [](HDC dc) {
         HPEN pen = CreatePen(PS_SOLID, 20, RGB(0, 0, 0));
         HGDIOBJ old = SelectObject(dc, pen);
         MoveToEx(dc, -50, 0, nullptr);
         LineTo(dc, 50, 0);
         SelectObject(dc, old);
         DeleteObject(pen);
       },
       tall, wide},
      {"dib rows",
       [&](HDC dc) {
         StretchDIBits(dc, -60, -10, 120, 20, 0, 0, 2, 2, bits, reinterpret_cast<const BITMAPINFO*>(&rows),
                       DIB_RGB_COLORS, SRCCOPY);
       },
       {{105, 50}, {105, 150}}, {{95, 50}, {95, 150}, {50, 100}}},
      {"blit rows",
       [&](HDC dc) { StretchBlt(dc, -60, -10, 120, 20, src.dc(), 0, 0, 4, 2, SRCCOPY); },
       {{105, 50}, {105, 150}}, {{95, 50}, {95, 150}, {50, 100}}},
  };
  Canvas canvas(200, 200);
  HDC dc = canvas.dc();
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(NULL_PEN));
  ASSERT_EQ(SetGraphicsMode(dc, GM_ADVANCED), GM_COMPATIBLE);
  const XFORM quarter = {0, 1, -1, 0, 100, 100};
  ASSERT_TRUE(SetWorldTransform(dc, &quarter));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canvas.Clear(kWhite);
    c.draw(dc);
    for (POINT p : c.black) EXPECT_EQ(canvas.At(p.x, p.y), kBlack) << p.x << "," << p.y;
    for (POINT p : c.white) EXPECT_EQ(canvas.At(p.x, p.y), kWhite) << p.x << "," << p.y;
  }

  // Text runs down the page, its glyphs' tops to the right.
  canvas.Clear(kWhite);
  LOGFONTW lf = {};
  lf.lfHeight = -20;
  lf.lfQuality = NONANTIALIASED_QUALITY;
  std::memcpy(lf.lfFaceName, TEXT("DejaVu Sans"), sizeof TEXT("DejaVu Sans"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(TextOutW(dc, -60, -10, TEXT("HHHHHH"), 6));
  const RECT ink = canvas.InkBounds();
  EXPECT_GE(ink.left, 88);
  EXPECT_LE(ink.right, 112);
  EXPECT_GE(ink.top, 38);
  EXPECT_GT(ink.bottom - ink.top, 3 * (ink.right - ink.left)) << ink.left << "," << ink.top << "," << ink.right << ","
                                                               << ink.bottom;
  SelectObject(dc, old);
  DeleteObject(font);

  // Under a scale of two a pen is twice as wide.
  canvas.Clear(kWhite);
  const XFORM twice = {2, 0, 0, 2, 0, 0};
  ASSERT_TRUE(SetWorldTransform(dc, &twice));
  HPEN pen = CreatePen(PS_SOLID, 10, RGB(0, 0, 0));
  old = SelectObject(dc, pen);
  MoveToEx(dc, 10, 50, nullptr);
  LineTo(dc, 90, 50);
  int column = 0;
  for (int y = 0; y < 200; ++y) column += canvas.At(100, y) == kBlack;
  EXPECT_NEAR(column, 20, 1);
  SelectObject(dc, old);
  DeleteObject(pen);
  // And a geometric pen's dashes and gaps are twice as long: 10 on, 10 off become 20 and 20.
  canvas.Clear(kWhite);
  const LOGBRUSH lb = {BS_SOLID, RGB(0, 0, 0), 0};
  const DWORD dashes[2] = {10, 10};
  pen = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT, 4, &lb, 2, dashes);
  old = SelectObject(dc, pen);
  MoveToEx(dc, 10, 50, nullptr);
  LineTo(dc, 90, 50);
  for (int x : {25, 35, 65, 75}) EXPECT_EQ(canvas.At(x, 100), kBlack) << x;
  for (int x : {45, 55, 85, 95}) EXPECT_EQ(canvas.At(x, 100), kWhite) << x;
  SelectObject(dc, old);
  DeleteObject(pen);
}

// Arcs, pies and chords go counter-clockwise from their start to their end unless the DC's
// direction says clockwise; ArcTo and AngleArc draw a line to the arc first and leave the
// current position at its end.
TEST(GdiArcs, ArcsPiesChordsAndAngleArcsFollowTheirDirection) {
  Canvas canvas(200, 200);
  HDC dc = canvas.dc();
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(NULL_PEN));
  // The circle about (100, 100) of radius 80, from its right (0 degrees) to its top (90).
  struct Case {
    const char* name;
    int direction;
    std::function<BOOL(HDC)> draw;
    std::vector<POINT> black, white;
  };
  const Case cases[] = {
      {"pie", AD_COUNTERCLOCKWISE, [](HDC dc) { return Pie(dc, 20, 20, 180, 180, 180, 100, 100, 20); },
       {{130, 70}}, {{70, 70}, {130, 130}, {70, 130}}},
      {"pie clockwise", AD_CLOCKWISE, [](HDC dc) { return Pie(dc, 20, 20, 180, 180, 180, 100, 100, 20); },
       {{70, 70}, {130, 130}, {70, 130}}, {{130, 70}}},
      {"chord", AD_COUNTERCLOCKWISE, [](HDC dc) { return Chord(dc, 20, 20, 180, 180, 180, 100, 100, 20); },
       {{145, 55}}, {{130, 70}, {70, 130}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canvas.Clear(kWhite);
    SetArcDirection(dc, c.direction);
    EXPECT_TRUE(c.draw(dc));
    for (POINT p : c.black) EXPECT_EQ(canvas.At(p.x, p.y), kBlack) << p.x << "," << p.y;
    for (POINT p : c.white) EXPECT_EQ(canvas.At(p.x, p.y), kWhite) << p.x << "," << p.y;
  }
  EXPECT_EQ(SetArcDirection(dc, AD_CLOCKWISE), AD_COUNTERCLOCKWISE);
  EXPECT_EQ(SetArcDirection(dc, 0), 0);
  EXPECT_EQ(GetArcDirection(dc), AD_CLOCKWISE);
  SetArcDirection(dc, AD_COUNTERCLOCKWISE);

  SelectObject(dc, GetStockObject(BLACK_PEN));
  canvas.Clear(kWhite);
  EXPECT_TRUE(Arc(dc, 20, 20, 180, 180, 180, 100, 100, 20));
  EXPECT_TRUE(canvas.BlackNear(157, 43));
  EXPECT_FALSE(canvas.BlackNear(43, 157));
  EXPECT_FALSE(canvas.BlackNear(43, 43));

  canvas.Clear(kWhite);
  POINT at;
  MoveToEx(dc, 20, 180, nullptr);
  EXPECT_TRUE(ArcTo(dc, 20, 20, 180, 180, 180, 100, 100, 20));
  EXPECT_TRUE(GetCurrentPositionEx(dc, &at));
  EXPECT_NEAR(at.x, 100, 1);
  EXPECT_NEAR(at.y, 20, 1);
  EXPECT_TRUE(canvas.BlackNear(100, 140));  // the line from (20, 180) to the arc's start
  EXPECT_TRUE(canvas.BlackNear(157, 43));

  struct Angle {
    float start, sweep;
    POINT end, onArc;
  };
  for (const Angle& a : {Angle{0, 90, {100, 20}, {157, 43}}, Angle{0, -90, {100, 180}, {157, 157}}}) {
    SCOPED_TRACE(a.sweep);
    canvas.Clear(kWhite);
    MoveToEx(dc, 100, 100, nullptr);
    EXPECT_TRUE(AngleArc(dc, 100, 100, 80, a.start, a.sweep));
    EXPECT_TRUE(GetCurrentPositionEx(dc, &at));
    EXPECT_NEAR(at.x, a.end.x, 1);
    EXPECT_NEAR(at.y, a.end.y, 1);
    EXPECT_TRUE(canvas.BlackNear(140, 100));  // the line from the current position
    EXPECT_TRUE(canvas.BlackNear(a.onArc.x, a.onArc.y));
    EXPECT_FALSE(canvas.BlackNear(43, 100));
  }
  EXPECT_FALSE(AngleArc(dc, 100, 100, 0x7FFFFFFF, 0, 90));
  // A box at the end of the coordinates has its middle past any device point.
  EXPECT_FALSE(Pie(dc, 0x7FFFFFF0, 0, 0x7FFFFFFF, 10, 0, 0, 0, 0));
}

// Gradients run from one vertex's colour to the other's across, down, or over a triangle's
// three; an alpha blend mixes the source into what is there by its constant and its pixels'
// own alpha; a parallelogram blit lays the source's rows along the given sides.
TEST(GdiImages, GradientsBlendsAndParallelograms) {
  Canvas canvas(200, 120);
  HDC dc = canvas.dc();
  TRIVERTEX across[2] = {{10, 10, 0xFF00, 0, 0, 0}, {110, 20, 0, 0, 0xFF00, 0}};
  GRADIENT_RECT rect = {0, 1};
  EXPECT_TRUE(GradientFill(dc, across, 2, &rect, 1, GRADIENT_FILL_RECT_H));
  EXPECT_TRUE(Near(canvas.At(10, 15), 0xFF0000));
  EXPECT_TRUE(Near(canvas.At(109, 15), 0x0000FF, 4));
  EXPECT_TRUE(Near(canvas.At(60, 15), 0x7F007F, 4));
  EXPECT_EQ(canvas.At(111, 15), kWhite);
  TRIVERTEX down[2] = {{120, 10, 0, 0, 0, 0}, {130, 110, 0xFF00, 0xFF00, 0xFF00, 0}};
  EXPECT_TRUE(GradientFill(dc, down, 2, &rect, 1, GRADIENT_FILL_RECT_V));
  EXPECT_TRUE(Near(canvas.At(125, 10), kBlack));
  EXPECT_TRUE(Near(canvas.At(125, 60), 0x808080, 4));
  TRIVERTEX corners[3] = {{140, 10, 0xFF00, 0, 0, 0}, {190, 10, 0, 0xFF00, 0, 0}, {140, 60, 0, 0, 0xFF00, 0}};
  GRADIENT_TRIANGLE tri = {0, 1, 2};
  EXPECT_TRUE(GradientFill(dc, corners, 3, &tri, 1, GRADIENT_FILL_TRIANGLE));
  EXPECT_TRUE(Near(canvas.At(140, 10), 0xFF0000, 8));
  EXPECT_EQ(canvas.At(185, 55), kWhite);
  GRADIENT_TRIANGLE beyond = {0, 1, 3};
  EXPECT_FALSE(GradientFill(dc, corners, 3, &beyond, 1, GRADIENT_FILL_TRIANGLE));
  EXPECT_FALSE(GradientFill(dc, corners, 3, &tri, 1, 7));

  // A black source at half its constant alpha, and a premultiplied half-alpha red one whose
  // right column is wholly transparent.
  Canvas black(4, 4), red(4, 4);
  for (int i = 0; i < 16; ++i) {
    black.bits()[i] = 0xFF000000;
    red.bits()[i] = i % 4 == 3 ? 0 : 0x80800000;
  }
  canvas.Clear(kWhite);
  EXPECT_TRUE(AlphaBlend(dc, 10, 10, 40, 40, black.dc(), 0, 0, 4, 4, {AC_SRC_OVER, 0, 128, 0}));
  EXPECT_TRUE(Near(canvas.At(30, 30), 0x7F7F7F, 2));
  EXPECT_TRUE(AlphaBlend(dc, 60, 10, 40, 40, red.dc(), 0, 0, 4, 4, {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  EXPECT_TRUE(Near(canvas.At(70, 30), 0xFF7F7F, 2));
  EXPECT_EQ(canvas.At(95, 30), kWhite);
  EXPECT_FALSE(AlphaBlend(dc, 10, 10, 40, 40, black.dc(), 2, 2, 4, 4, {AC_SRC_OVER, 0, 128, 0}));
  EXPECT_FALSE(AlphaBlend(dc, 10, 10, 40, 40, black.dc(), 0, 0, 4, 4, {1, 0, 128, 0}));

  // The source's left half black; its x axis laid downwards, its y axis to the left.
  Canvas half(20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) half.bits()[y * 20 + x] = kBlack;
  canvas.Clear(kWhite);
  const POINT sides[3] = {{60, 10}, {60, 50}, {40, 10}};
  EXPECT_TRUE(PlgBlt(dc, sides, half.dc(), 0, 0, 20, 10, nullptr, 0, 0));
  EXPECT_EQ(canvas.At(50, 20), kBlack);
  EXPECT_EQ(canvas.At(50, 40), kWhite);
  EXPECT_EQ(canvas.At(30, 20), kWhite);
  EXPECT_EQ(canvas.At(65, 20), kWhite);
  // A mask keeps the destination where it is 0: here, its top row of the source.
  std::vector<BYTE> maskBits(4 * 10, 0xFF);
  for (int i = 0; i < 4; ++i) maskBits[size_t(i)] = 0;
  HBITMAP mask = CreateBitmap(20, 10, 1, 1, maskBits.data());
  canvas.Clear(kWhite);
  EXPECT_TRUE(PlgBlt(dc, sides, half.dc(), 0, 0, 20, 10, mask, 0, 0));
  EXPECT_EQ(canvas.At(59, 20), kWhite);  // the source's first row, masked
  EXPECT_EQ(canvas.At(50, 20), kBlack);
  DeleteObject(mask);
  EXPECT_FALSE(PlgBlt(dc, nullptr, half.dc(), 0, 0, 20, 10, nullptr, 0, 0));
}

}  // namespace
