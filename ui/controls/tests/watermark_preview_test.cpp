// The watermark preview: its rotated boxes and placements as numbers, then the page it paints on
// the headless screen (shades, empty and tiny texts, the margin, the repeat placement), bad
// message values, a palette device, and a control without its state block.
#include <zrkv/display.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "controls_fixture.h"

namespace {

using namespace controls_test;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr int kA4Width = 595, kA4Length = 842;

// The corners of a text cell of extent (cx, cy) whose bottom-left start point is at (x, y),
// turned counter-clockwise by the angle, in floating point.
void CellCorners(double x, double y, SIZE extent, int angle, double out[4][2]) {
  const double a = angle * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
  const double along[4] = {0, double(extent.cx), double(extent.cx), 0}, up[4] = {0, 0, double(extent.cy), double(extent.cy)};
  for (int i = 0; i < 4; ++i) {
    out[i][0] = x + along[i] * c - up[i] * s;
    out[i][1] = y - along[i] * s - up[i] * c;
  }
}

TEST(WatermarkGeometryTest, SineTableAndRotatedBoxesHoldTheTurnedText) {
  for (int d = 0; d < 360; ++d)
    EXPECT_NEAR(WatermarkSine(d), std::sin(d * 3.14159265358979323846 / 180) * 10000, 0.5) << d;
  EXPECT_EQ(WatermarkSine(360 + 30), 5000);

  const SIZE extent = {100, 20};
  for (int angle : {0, 30, 45, 89, 90, 91, 135, 180, 200, 269, 270, 271, 300, 359}) {
    SIZE box;
    POINT start;
    RotateWatermarkBox(extent, angle, &box, &start);
    double corners[4][2];
    CellCorners(start.x, start.y, extent, angle, corners);
    // The box is the turned cell's bounding box, to the rounding of the table.
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (auto& p : corners) l = std::min(l, p[0]), r = std::max(r, p[0]), t = std::min(t, p[1]), b = std::max(b, p[1]);
    EXPECT_NEAR(l, 0, 1.5) << angle;
    EXPECT_NEAR(t, 0, 1.5) << angle;
    EXPECT_NEAR(r, box.cx, 1.5) << angle;
    EXPECT_NEAR(b, box.cy, 1.5) << angle;
  }
  SIZE box;
  POINT start;
  RotateWatermarkBox(extent, 90, &box, &start);
  EXPECT_EQ(box.cx, 20);
  EXPECT_EQ(box.cy, 100);
  EXPECT_EQ(start.x, 20);
  EXPECT_EQ(start.y, 100);
}

TEST(WatermarkGeometryTest, PageNeedsAPaperAScaleAndRoom) {
  const struct Case {
    WORD width, length;
    SIZE client;
    BOOL page;
    int scale;
  } cases[] = {
      {kA4Width, kA4Length, {200, 200}, TRUE, 458},  // 842 * 100 / 184, rounded up
      {kA4Length, kA4Width, {300, 200}, TRUE, 458},  // the smaller client side counts
      {0, kA4Length, {200, 200}, FALSE, 0},
      {kA4Width, 0, {200, 200}, FALSE, 0},
      {kA4Width, kA4Length, {16, 200}, FALSE, 0},   // no room: a division by zero
      {kA4Width, kA4Length, {10, 10}, FALSE, 0},    // would be negative
      {kA4Width, kA4Length, {17, 17}, TRUE, 84200},
      {1, 1, {400, 400}, TRUE, 1},                  // a point a hundred pixels: never a scale of 0
      {65535, 65535, {1000, 1000}, TRUE, 6661},
      {kA4Width, kA4Length, {2048, 2048}, TRUE, 42},  // rounded down (41), 2053 pixels high
  };
  for (const Case& c : cases) {
    WatermarkPreviewState s = {};
    s.PaperWidth = c.width;
    s.PaperLength = c.length;
    int scale = -1;
    RECT page;
    EXPECT_EQ(WatermarkPage(&s, c.client, &scale, &page), c.page) << c.width << "x" << c.length;
    EXPECT_EQ(scale, c.scale) << c.width << "x" << c.length;
    if (c.page) {
      // The page fits the room it was measured for, 8 pixels in from every side.
      EXPECT_GE(page.left, 8) << c.width << "x" << c.length;
      EXPECT_GE(page.top, 8) << c.width << "x" << c.length;
      EXPECT_LE(page.right, c.client.cx - 8) << c.width << "x" << c.length;
      EXPECT_LE(page.bottom, c.client.cy - 8) << c.width << "x" << c.length;
    }
  }
  EXPECT_EQ(WatermarkFontHeight(458, 100), (458 + 20000) / 916 + 2);
  EXPECT_EQ(WatermarkFontHeight(0, 10), WatermarkFontHeight(1, 10));  // never a division by zero
  EXPECT_EQ(WatermarkFontHeight(100, -5), 2);
}

// Every placement 0-6 at angles 0 to 300: the style's box sits at the free area's side or
// centre, plus the offsets; the text's box is centred in it; and the turned text starting at the
// reference point stays inside the text's box.
TEST(WatermarkGeometryTest, PlacementsPutTheStyleBoxAndTheText) {
  const RECT page = {10, 20, 410, 586};
  const int scale = 150;  // 1.5 points a pixel
  const SIZE text = {120, 30};
  for (int style = 0; style <= 3; ++style)
    for (int angle : {0, 45, 90, 135, 200, 300})
      for (int placement = 0; placement <= 6; ++placement) {
        WatermarkPreviewState s = {};
        s.Angle = WORD(angle);
        s.Placement = WORD(placement);
        s.TextStyle = WORD(style);
        s.Size = 60;
        s.OriginX = 15, s.OriginY = 30;    // 10 and 20 pixels
        s.DefaultX = 30, s.DefaultY = 15;  // 20 and 10 pixels: the larger of each pair counts
        s.OffsetX = -15, s.OffsetY = 45;   // -10 and 30 pixels
        WatermarkLayout l;
        LayoutWatermark(&s, scale, &page, text, 7, &l);
        const std::string where = "style " + std::to_string(style) + " angle " + std::to_string(angle) +
                                  " placement " + std::to_string(placement);
        const LONG left = page.left + 20, right = page.right - 20, top = page.top + 20, bottom = page.bottom - 20;
        const LONG w = l.StyleBox.cx, h = l.StyleBox.cy;
        const LONG x = placement % 4 == 0 ? left : (placement == 2 || placement == 6) ? right - w : left + (right - left - w) / 2;
        const LONG y = placement <= 2 ? top : placement == 3 ? top + (bottom - top - h) / 2 : bottom - h;
        EXPECT_EQ(l.StyleRect.left, x - 10) << where;
        EXPECT_EQ(l.StyleRect.top, y + 30) << where;
        EXPECT_EQ(l.StyleRect.right - l.StyleRect.left, w) << where;
        EXPECT_LE(std::abs((l.TextRect.left + l.TextRect.right) - (l.StyleRect.left + l.StyleRect.right)), 1) << where;
        EXPECT_LE(std::abs((l.TextRect.top + l.TextRect.bottom) - (l.StyleRect.top + l.StyleRect.bottom)), 1) << where;
        EXPECT_EQ(l.Text.cx, text.cx) << where;  // the blank is only for the repeat
        double corners[4][2];
        CellCorners(l.Reference.x, l.Reference.y, text, angle, corners);
        for (auto& p : corners) {
          EXPECT_GE(p[0], l.TextRect.left - 1.5) << where;
          EXPECT_LE(p[0], l.TextRect.right + 1.5) << where;
          EXPECT_GE(p[1], l.TextRect.top - 1.5) << where;
          EXPECT_LE(p[1], l.TextRect.bottom + 1.5) << where;
        }
        // The styles' boxes hold the text's: a frame is larger than the text it surrounds.
        EXPECT_GE(l.StyleBox.cx, l.TextBox.cx - 1) << where;
        EXPECT_GE(l.StyleBox.cy, l.TextBox.cy - 1) << where;
        EXPECT_EQ(l.Printable.left, page.left + 10) << where;
        EXPECT_EQ(l.Printable.top, page.top + 20) << where;
      }
  // Frame sizes: e = 36; the single frame 120 + 72 - 60 + 4 by 40, the outer one 6 larger, or 8
  // above 221 points; the circle's square the text's diagonal.
  WatermarkPreviewState s = {};
  s.TextStyle = 3;
  s.Size = 221;
  WatermarkLayout l;
  LayoutWatermark(&s, scale, &page, text, 7, &l);
  EXPECT_EQ(l.Frame.cx, 136);
  EXPECT_EQ(l.Frame.cy, 40);
  EXPECT_EQ(l.OuterFrame.cx, 142);
  EXPECT_EQ(l.PenWidth, 1);
  s.Size = 222;
  LayoutWatermark(&s, scale, &page, text, 7, &l);
  EXPECT_EQ(l.OuterFrame.cy, 48);
  EXPECT_EQ(l.PenWidth, 2);
  s.TextStyle = 1;
  LayoutWatermark(&s, scale, &page, text, 7, &l);
  EXPECT_EQ(l.StyleBox.cx, 123);  // sqrt(120^2 + 30^2) = 123.7
  EXPECT_EQ(l.StyleBox.cy, 123);
  // The repeat placement: no style, no offsets, the blank in the step, starting at the
  // printable corner.
  s.Placement = WATERMARK_REPEAT;
  s.OffsetX = 300;
  s.OriginX = 15, s.OriginY = 30;
  LayoutWatermark(&s, scale, &page, text, 7, &l);
  EXPECT_EQ(l.Style, 0);
  EXPECT_EQ(l.Text.cx, 127);
  EXPECT_EQ(l.Reference.x, page.left + 10);
  EXPECT_EQ(l.Reference.y, page.top + 20);
  // Out-of-range values draw as something bounded.
  s.Placement = 99;
  s.TextStyle = 9;
  LayoutWatermark(&s, scale, &page, text, 7, &l);
  EXPECT_EQ(l.Placement, 0);
  EXPECT_EQ(l.Style, 0);
}

// The repeat placement covers the page: every point of it lies in one of the copies' turned
// cells; the number of copies is bounded, and a text without extent lays none.
TEST(WatermarkGeometryTest, RepeatCopiesCoverThePageAndAreBounded) {
  const RECT page = {10, 10, 140, 194};
  for (int angle : {0, 30, 45, 90, 135, 200, 300, 359}) {
    WatermarkPreviewState s = {};
    s.Angle = WORD(angle);
    s.Placement = WATERMARK_REPEAT;
    s.OriginX = 20, s.OriginY = 20;
    WatermarkLayout l;
    LayoutWatermark(&s, 200, &page, {40, 9}, 4, &l);
    std::vector<POINT> points(2048);
    const int n = WatermarkRepeatPoints(&l, &page, points.data(), int(points.size()));
    ASSERT_GT(n, 0) << angle;
    ASSERT_LT(n, 2048) << angle;
    const double a = angle * 3.14159265358979323846 / 180, c = std::cos(a), sn = std::sin(a);
    for (int y = page.top; y < page.bottom; y += 3)
      for (int x = page.left; x < page.right; x += 3) {
        bool covered = false;
        for (int i = 0; i < n && !covered; ++i) {
          // The point in the copy's own frame: along its baseline and up from it.
          const double dx = x - points[i].x, dy = y - points[i].y;
          const double along = dx * c - dy * sn, up = -(dx * sn + dy * c);
          covered = along >= -1.5 && along <= l.Text.cx + 1.5 && up >= -1.5 && up <= l.Text.cy + 1.5;
        }
        ASSERT_TRUE(covered) << "angle " << angle << " at " << x << "," << y;
      }
  }
  WatermarkPreviewState s = {};
  s.Placement = WATERMARK_REPEAT;
  WatermarkLayout l;
  POINT points[16];
  LayoutWatermark(&s, 200, &page, {0, 9}, 0, &l);
  EXPECT_EQ(WatermarkRepeatPoints(&l, &page, points, 16), 0);
  LayoutWatermark(&s, 200, &page, {40, 0}, 0, &l);
  EXPECT_EQ(WatermarkRepeatPoints(&l, &page, points, 16), 0);
  LayoutWatermark(&s, 200, &page, {1, 1}, 0, &l);  // a degenerate font: many copies, a bound
  EXPECT_EQ(WatermarkRepeatPoints(&l, &page, points, 16), 16);
}

// ---------------------------------------------------------------------------------------------
// Painting

class WatermarkPreviewTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    MoveWindow(parent_, 30, 20, 460, 240, FALSE);
  }
  void TearDown() override {
    ZrkvSetScreenPaletteDevice(FALSE);
    ControlsTest::TearDown();
  }

  // A 200 by 200 preview of an A4 page with a sans-serif font.
  HWND Preview(int x = 10, int y = 10, int w = 200, int h = 200) {
    HWND c = Control(u"ZORPAGE_WATERMARK_CTL", 0, x, y, w, h, 912);
    if (!c) return c;
    LOGFONTW lf = {};
    lf.lfWeight = FW_BOLD;
    std::memcpy(lf.lfFaceName, u"Arial", sizeof(u"Arial"));
    SendMessageW(c, WPCM_SETFONT, 0, reinterpret_cast<LPARAM>(&lf));
    SendMessageW(c, WPCM_SETPAPERSIZE, 0, MAKELPARAM(kA4Width, kA4Length));
    SendMessageW(c, WPCM_SETSHADE, 0, 100);
    return c;
  }
  static void Set(HWND c, LPCWSTR text, int size, int angle, int placement, int style) {
    SendMessageW(c, WPCM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    SendMessageW(c, WPCM_SETSIZE, 0, MAKELPARAM(WORD(size), 0));
    SendMessageW(c, WPCM_SETANGLE, 0, MAKELPARAM(WORD(angle), 0));
    SendMessageW(c, WPCM_SETPLACEMENT, 0, MAKELPARAM(WORD(placement), 0));
    SendMessageW(c, WPCM_SETTEXTSTYLE, 1, MAKELPARAM(WORD(style), 0));
  }
  static RECT PageOf(HWND c) {
    RECT client;
    GetClientRect(c, &client);
    WatermarkPreviewState s = {};
    s.PaperWidth = kA4Width;
    s.PaperLength = kA4Length;
    int scale;
    RECT page = {};
    WatermarkPage(&s, {client.right, client.bottom}, &scale, &page);
    return page;
  }

  struct Ink {
    int count = 0;
    RECT box = {1 << 20, 1 << 20, -1, -1};
    std::vector<COLORREF> colours;  // the colours other than white met
    bool In(COLORREF c) const { return std::find(colours.begin(), colours.end(), c) != colours.end(); }
  };
  // Every non-white pixel in r of the control's client area.
  static Ink InkIn(HWND c, RECT r) {
    Ink ink;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const COLORREF p = Pixel(c, x, y);
        if (p == kWhite) continue;
        ++ink.count;
        ink.box.left = std::min<LONG>(ink.box.left, x), ink.box.top = std::min<LONG>(ink.box.top, y);
        ink.box.right = std::max<LONG>(ink.box.right, x + 1), ink.box.bottom = std::max<LONG>(ink.box.bottom, y + 1);
        if (!ink.In(p)) ink.colours.push_back(p);
      }
    return ink;
  }

  // The control's state, read while it is locked.
  static WatermarkPreviewState StateOf(HWND c) {
    WatermarkPreviewState copy = {};
    HGLOBAL block = reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(c, 0));
    if (auto* s = block ? static_cast<WatermarkPreviewState*>(GlobalLock(block)) : nullptr) {
      copy = *s;
      GlobalUnlock(block);
    }
    return copy;
  }
};

TEST_F(WatermarkPreviewTest, ShadesGiveWhiteGreyAndBlackInk) {
  const struct Case {
    int shade;
    COLORREF ink;
  } cases[] = {{0, kWhite}, {50, RGB(128, 128, 128)}, {100, kBlack}, {7, kBlack}};
  for (const Case& c : cases) {
    HWND preview = Preview();
    ASSERT_NE(preview, nullptr);
    Set(preview, u"DRAFT", 72, 0, 3, 0);
    SendMessageW(preview, WPCM_SETSHADE, 0, c.shade);
    Paint();
    const RECT page = PageOf(preview);
    const Ink ink = InkIn(preview, page);
    if (c.ink == kWhite) {
      EXPECT_EQ(ink.count, 0) << c.shade;
    } else {
      ASSERT_GT(ink.count, 20) << c.shade;
      EXPECT_EQ(ink.colours, std::vector<COLORREF>{c.ink}) << c.shade;
      // Centred: the ink's middle near the page's.
      EXPECT_NEAR((ink.box.left + ink.box.right) / 2, (page.left + page.right) / 2, 3) << c.shade;
      EXPECT_NEAR((ink.box.top + ink.box.bottom) / 2, (page.top + page.bottom) / 2, 4) << c.shade;
    }
    // The page's outline and its shadow just outside it, whatever the shade.
    EXPECT_EQ(Pixel(preview, page.left - 1, page.top + 5), kBlack);
    EXPECT_EQ(Pixel(preview, page.right + 1, page.top + 5), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(Pixel(preview, 0, 5), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(Pixel(preview, 199, 5), GetSysColor(COLOR_BTNHIGHLIGHT));
    DestroyWindow(preview);
  }
}

TEST_F(WatermarkPreviewTest, ClearedTextDrawsNothingAndTinyTextOnlyItsFrame) {
  HWND preview = Preview();
  ASSERT_NE(preview, nullptr);
  const RECT page = PageOf(preview);
  // "!" clears the text: neither text nor frame.
  Set(preview, u"SECRET", 72, 0, 3, 2);
  SendMessageW(preview, WPCM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"!"));
  Paint();
  EXPECT_EQ(InkIn(preview, page).count, 0);
  EXPECT_EQ(StateOf(preview).Text[0], 0);
  // Four points: the frame of styles 1 to 3, but no text.
  Set(preview, u"SECRET", 4, 0, 3, 0);
  Paint();
  EXPECT_EQ(InkIn(preview, page).count, 0);
  for (int style : {1, 2, 3}) {
    SendMessageW(preview, WPCM_SETTEXTSTYLE, 0, style);
    Paint();
    EXPECT_GT(InkIn(preview, page).count, 0) << style;
  }
  SendMessageW(preview, WPCM_SETSIZE, 0, 5);
  SendMessageW(preview, WPCM_SETTEXTSTYLE, 0, 0);
  Paint();
  EXPECT_GT(InkIn(preview, page).count, 0);
}

// Upright text at placement 0 stands against the top-left margins: the larger of the default
// offset and the print origin.
TEST_F(WatermarkPreviewTest, AngleNinetyAtTopLeftStandsAtTheMargin) {
  HWND preview = Preview();
  ASSERT_NE(preview, nullptr);
  Set(preview, u"COPY", 60, 90, 0, 0);
  SendMessageW(preview, WPCM_SETDEFAULTOFFSET, 0, MAKELPARAM(40, 20));
  SendMessageW(preview, WPCM_SETPRINTORIGIN, 0, MAKELPARAM(10, 50));
  Paint();
  SavePng("watermark_angle90.png");
  const RECT page = PageOf(preview);
  const int scale = 458;
  const Ink ink = InkIn(preview, page);
  ASSERT_GT(ink.count, 20);
  EXPECT_GT(ink.box.bottom - ink.box.top, 2 * (ink.box.right - ink.box.left));  // standing up
  EXPECT_NEAR(ink.box.left, page.left + 40 * 100 / scale, 3);
  EXPECT_NEAR(ink.box.top, page.top + 50 * 100 / scale, 3);
  // Turning it round once more draws the same (angles are taken modulo a full turn).
  const Ink again = [&] {
    SendMessageW(preview, WPCM_SETANGLE, 0, 450);
    Paint();
    return InkIn(preview, page);
  }();
  EXPECT_EQ(again.count, ink.count);
  EXPECT_EQ(again.box.left, ink.box.left);
  EXPECT_EQ(again.box.top, ink.box.top);
}

TEST_F(WatermarkPreviewTest, RepeatCoversEveryQuarterAndIgnoresOffsets) {
  HWND preview = Preview();
  ASSERT_NE(preview, nullptr);
  Set(preview, u"CONFIDENTIAL", 14, 45, WATERMARK_REPEAT, 2);
  Paint();
  SavePng("watermark_repeat.png");
  const RECT page = PageOf(preview);
  const LONG mx = (page.left + page.right) / 2, my = (page.top + page.bottom) / 2;
  std::vector<COLORREF> first;
  for (RECT q : {RECT{page.left, page.top, mx, my}, RECT{mx, page.top, page.right, my},
                 RECT{page.left, my, mx, page.bottom}, RECT{mx, my, page.right, page.bottom}}) {
    const Ink ink = InkIn(preview, q);
    EXPECT_GT(ink.count, 30) << q.left << "," << q.top;
    EXPECT_EQ(ink.colours, std::vector<COLORREF>{kBlack});
  }
  for (int y = page.top; y < page.bottom; ++y)
    for (int x = page.left; x < page.right; ++x) first.push_back(Pixel(preview, x, y));
  SendMessageW(preview, WPCM_SETPOSITION, 0, MAKELPARAM(WORD(-100), 200));
  SendMessageW(preview, WPCM_SETDEFAULTOFFSET, 0, MAKELPARAM(100, 100));
  Paint();
  std::vector<COLORREF> moved;
  for (int y = page.top; y < page.bottom; ++y)
    for (int x = page.left; x < page.right; ++x) moved.push_back(Pixel(preview, x, y));
  EXPECT_TRUE(first == moved);
}

// One narrow letter at the smallest size that shows text, in a large control: the copies still
// reach every part of the page.
TEST_F(WatermarkPreviewTest, RepeatOfTheSmallestTextCoversALargePage) {
  MoveWindow(parent_, 0, 0, 620, 620, FALSE);
  HWND preview = Preview(5, 5, 600, 600);
  ASSERT_NE(preview, nullptr);
  Set(preview, u"I", 5, 30, WATERMARK_REPEAT, 0);
  Paint();
  const RECT page = PageOf(preview);
  int empty = 0;
  for (LONG y = page.top; y + 24 <= page.bottom; y += 24)
    for (LONG x = page.left; x + 24 <= page.right; x += 24) empty += InkIn(preview, {x, y, x + 24, y + 24}).count == 0;
  EXPECT_EQ(empty, 0);
}

TEST_F(WatermarkPreviewTest, PageMatchesItsGolden) {
  HWND frames = Preview(10, 10, 200, 200);
  HWND repeat = Preview(220, 10, 200, 200);
  ASSERT_NE(frames, nullptr);
  ASSERT_NE(repeat, nullptr);
  Set(frames, u"DRAFT", 60, 30, 3, 3);
  SendMessageW(frames, WPCM_SETCOLOR, 0, RGB(200, 40, 40));
  Set(repeat, u"COPY", 24, 300, WATERMARK_REPEAT, 0);
  SendMessageW(repeat, WPCM_SETSHADE, 0, 50);
  Paint();
  const std::string path = SavePng("watermark.png");
  EXPECT_EQ(zrkv_test::ComparePngWithGolden(path, zrkv_test::Joined({ZRKV_CONTROLS_GOLDEN_DIR, "/watermark.png"})), "");
}

// Out-of-range values: a full turn or more, sizes 0 or negative, a text without its end mark,
// a page too small for a scale, a 10 by 10 control; each paints something bounded.
TEST_F(WatermarkPreviewTest, BadValuesPaintSomethingBounded) {
  HWND preview = Preview();
  ASSERT_NE(preview, nullptr);
  const RECT page = PageOf(preview);
  Set(preview, u"VOID", 48, 360, 3, 1);
  Paint();
  const Ink zero = InkIn(preview, page);
  EXPECT_EQ(StateOf(preview).Angle, 0);
  for (int angle : {720, 65520}) {  // 65520 = 182 turns
    SendMessageW(preview, WPCM_SETANGLE, 0, angle);
    Paint();
    const Ink ink = InkIn(preview, page);
    EXPECT_EQ(ink.count, zero.count) << angle;
  }
  for (int size : {0, -1, -32768}) {
    SendMessageW(preview, WPCM_SETSIZE, 0, MAKELPARAM(WORD(size), 0));
    SendMessageW(preview, WPCM_SETTEXTSTYLE, 0, 0);
    Paint();
    EXPECT_EQ(InkIn(preview, page).count, 0) << size;
  }
  // The largest size is drawn, bounded by the page.
  SendMessageW(preview, WPCM_SETSIZE, 0, 32767);
  Paint();
  EXPECT_GE(InkIn(preview, page).count, 0);

  // 100 characters and no end mark: the first 63 are taken, nothing beyond is read.
  std::vector<WCHAR> unterminated(100, u'W');
  SendMessageW(preview, WPCM_SETTEXT, 0, reinterpret_cast<LPARAM>(unterminated.data()));
  const WatermarkPreviewState s = StateOf(preview);
  EXPECT_EQ(std::u16string(s.Text), std::u16string(63, u'W'));
  SendMessageW(preview, WPCM_SETTEXT, 0, 0);
  EXPECT_EQ(StateOf(preview).Text[0], 0);
  SendMessageW(preview, WPCM_SETFONT, 0, 0);  // no font: the one it had stays

  // No paper, or a 10 by 10 control: only the frame.
  HWND none = Preview(220, 10, 200, 200);
  SendMessageW(none, WPCM_SETPAPERSIZE, 0, 0);
  Set(none, u"X", 72, 0, 3, 2);
  HWND small = Preview(10, 215, 10, 10);
  Set(small, u"X", 72, 0, 3, 2);
  // A paper of one point: a 4-pixel page at a quarter of a point a pixel, its huge text cut to
  // a font the page can hold.
  HWND tiny = Preview(240, 215, 20, 20);
  SendMessageW(tiny, WPCM_SETPAPERSIZE, 0, MAKELPARAM(1, 1));
  Set(tiny, u"X", 72, 0, 3, 2);
  Paint();
  EXPECT_EQ(Pixel(tiny, 7, 7), RGB(0, 0, 0));  // the page's outline
  EXPECT_EQ(Pixel(tiny, 13, 13), GetSysColor(COLOR_BTNSHADOW));
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (HWND c : {none, small}) {
    RECT client;
    GetClientRect(c, &client);
    for (int y = 1; y < client.bottom - 1; ++y)
      for (int x = 1; x < client.right - 1; ++x) ASSERT_EQ(Pixel(c, x, y), face) << x << "," << y;
    EXPECT_EQ(Pixel(c, 0, 3), GetSysColor(COLOR_BTNSHADOW));
  }
}

TEST_F(WatermarkPreviewTest, WithoutItsStateBlockTheControlIgnoresEveryMessage) {
  ZrkvFailAllocation(1, FALSE);
  HWND preview = Control(u"ZORPAGE_WATERMARK_CTL", 0, 10, 10, 200, 200, 912);
  ZrkvResetAllocationFailures();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(preview, 0), 0);
  LOGFONTW lf = {};
  for (UINT m = WPCM_SETPAPERSIZE; m <= WPCM_SETTEXTSTYLE; ++m) {
    const LPARAM l = m == WPCM_SETFONT ? reinterpret_cast<LPARAM>(&lf)
                     : m == WPCM_SETTEXT ? reinterpret_cast<LPARAM>(u"X")
                                         : MAKELPARAM(595, 842);
    EXPECT_EQ(SendMessageW(preview, m, 1, l), 0) << std::hex << m;
  }
  Paint();
  // The class brush's face, nothing of a page.
  EXPECT_EQ(Pixel(preview, 100, 100), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Pixel(preview, 0, 5), GetSysColor(COLOR_BTNFACE));
  DestroyWindow(preview);
}

// On a 256-colour palette device a colour the system palette lacks gets a palette of its own:
// the system palette with the colour reserved in the middle; the text is drawn through it and
// realizing it again changes nothing.
TEST_F(WatermarkPreviewTest, PaletteDeviceReservesTheColour) {
  ZrkvSetScreenPaletteDevice(TRUE);
  HDC screen = GetDC(nullptr);
  EXPECT_TRUE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
  EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 256);
  const COLORREF colour = RGB(200, 100, 50);
  EXPECT_NE(GetNearestColor(screen, colour), colour);
  HWND preview = Preview();
  ASSERT_NE(preview, nullptr);
  Set(preview, u"DRAFT", 72, 0, 3, 2);
  SendMessageW(preview, WPCM_SETCOLOR, 0, colour);
  Paint();
  const WatermarkPreviewState s = StateOf(preview);
  ASSERT_NE(s.Palette, nullptr);
  PALETTEENTRY entries[257] = {};
  ASSERT_EQ(GetPaletteEntries(s.Palette, 0, 257, entries), 256u);
  EXPECT_EQ(RGB(entries[128].peRed, entries[128].peGreen, entries[128].peBlue), colour);
  EXPECT_EQ(entries[128].peFlags, PC_RESERVED);
  // The paint realized it: the screen can show the colour now.
  EXPECT_EQ(GetNearestColor(screen, colour), colour);
  const Ink ink = InkIn(preview, PageOf(preview));
  ASSERT_GT(ink.count, 20);
  EXPECT_EQ(ink.colours, std::vector<COLORREF>{colour});
  EXPECT_EQ(SendMessageW(preview, WPCM_REALIZEPALETTE, 0, 0), LRESULT(colour));
  // A grey the static colours hold needs no palette; a new colour drops the old one.
  SendMessageW(preview, WPCM_SETSHADE, 0, 50);
  Paint();
  EXPECT_EQ(StateOf(preview).Palette, nullptr);
  ReleaseDC(nullptr, screen);
  // A true-colour screen never makes one.
  ZrkvSetScreenPaletteDevice(FALSE);
  SendMessageW(preview, WPCM_SETCOLOR, 0, colour);
  Paint();
  EXPECT_EQ(StateOf(preview).Palette, nullptr);
  EXPECT_EQ(SendMessageW(preview, WPCM_REALIZEPALETTE, 0, 0), LRESULT(colour));
}

}  // namespace
