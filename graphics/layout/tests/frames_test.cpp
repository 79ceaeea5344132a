// N-up frame lines: dash lengths, the line routines' masks and results, clipping, and small
// planes compared with PBM images in tests/golden (set ZRKV_UPDATE_GOLDEN=1 to rewrite them).
#include "frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <temp_root.h>

namespace {

struct FrameSetup {
  SHORT dpi = 600;
  WORD flags = 0;
  bool bandMode = false;
  DWORD cxPlane = 64;
  DWORD cyPlane = 64;
  LONG columns = 2;
  LONG rows = 2;
  SIZEL cell = {30, 30};
  POINTL shift = {0, 0};
  LONG style = PAGE_BORDER_SOLID;
  DWORD bTurned = 0;
  DWORD bPaperTurned = 0;
};

// A record with the plane geometry the PDEV set-up gives, and a K plane of the size the surface
// allocates for it.
struct FrameFixture {
  std::unique_ptr<DriverPdev> pdev = std::make_unique<DriverPdev>();
  std::vector<BYTE> plane;

  explicit FrameFixture(const FrameSetup& s) {
    DriverPdev& p = *pdev;
    p.sDpi = s.dpi;
    p.wResFlags = s.flags;
    if (s.bandMode) p.dm.priv.BlackFinishCode = BLACK_FINISH_ENGINE_BANDS;
    p.cxPlane = s.cxPlane;
    p.cyPlane = s.cyPlane;
    p.cxPlaneLine = (s.cxPlane + 7) / 8 * 8;
    if (s.dpi == 300 && (s.flags & RES_UPSCALED_300)) p.cxPlaneLine *= 2;
    p.cbPlaneLine = p.cxPlaneLine / 8;
    if ((s.flags & RES_TWO_BIT) && !s.bandMode) p.cbPlaneLine *= 2;
    p.dm.priv.NupGridA = s.columns;
    p.dm.priv.NupGridB = s.rows;
    p.sizlPrintable = s.cell;
    p.ptlPageShift = s.shift;
    p.dm.priv.PageBorder = s.style;
    p.bTurned = s.bTurned;
    p.bPaperTurned = s.bPaperTurned;
    plane.assign(PlaneBytes(p, s), 0);
  }

  static size_t PlaneBytes(const DriverPdev& p, const FrameSetup& s) {
    size_t f = 1;
    if (s.bandMode) {
      if (s.dpi == 600 && (s.flags & RES_DOUBLE_LINES)) f = 2;
      else if ((s.flags & RES_TWO_BIT) || (s.dpi == 300 && (s.flags & RES_UPSCALED_300))) f = 4;
      return size_t(p.cyPlane) * p.cbPlaneLine * f;
    }
    if (s.dpi == 600 && (s.flags & RES_DOUBLE_LINES)) f = 2;
    else if (s.dpi == 300 && (s.flags & RES_UPSCALED_300)) f = 4;
    return (size_t(p.cyPlane) + 1) * p.cbPlaneLine * f;
  }

  bool Dot(size_t line, size_t bit) const {
    return (plane[line * pdev->cbPlaneLine + bit / 8] >> (7 - bit % 8)) & 1;
  }

  // The first `lines` plane lines as a plain PBM image, one bit a pixel.
  std::string Pbm(size_t lines) const {
    const size_t width = size_t(pdev->cbPlaneLine) * 8;
    std::ostringstream out;
    out << "P1\n" << width << " " << lines << "\n";
    for (size_t y = 0; y < lines; ++y) {
      for (size_t x = 0; x < width; ++x) out << (Dot(y, x) ? '1' : '0');
      out << "\n";
    }
    return out.str();
  }

  size_t InkedBytes() const {
    size_t n = 0;
    for (BYTE b : plane) n += b != 0;
    return n;
  }
};

void ExpectGolden(const std::string& name, const std::string& image) {
  const std::string path = zrkv_test::Joined({ZRKV_LAYOUT_GOLDEN_DIR, "/", name, ".pbm"});
  const char* update = std::getenv("ZRKV_UPDATE_GOLDEN");
  if (update && *update == '1') {
    std::ofstream(path, std::ios::binary) << image;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(image, expected.str()) << "plane differs from " << path;
}

TEST(FrameLengths, At600Dpi) {
  FrameFixture f({});
  const FramePattern v = FrameVerticalPattern(f.pdev.get(), false);
  EXPECT_EQ(v.dash, 104);
  EXPECT_EQ(v.gap, 64);
  EXPECT_EQ(v.dot, 32);
  const FramePattern h = FrameHorizontalPattern(f.pdev.get(), 8);
  EXPECT_EQ(h.dash, 13);
  EXPECT_EQ(h.gap, 8);
  EXPECT_EQ(h.dot, 4);
  const FramePattern h2 = FrameHorizontalPattern(f.pdev.get(), 4);
  EXPECT_EQ(h2.dash, 26);
  EXPECT_EQ(h2.gap, 16);
  EXPECT_EQ(h2.dot, 8);

  f.pdev->wResFlags = RES_DOUBLE_LINES;  // twice the lines per inch for 1-bit vertical lines
  EXPECT_EQ(FrameVerticalPattern(f.pdev.get(), false).dash, 200);
  EXPECT_EQ(FrameVerticalPattern(f.pdev.get(), false).gap, 120);
  EXPECT_EQ(FrameVerticalPattern(f.pdev.get(), false).dot, 64);
  EXPECT_EQ(FrameVerticalPattern(f.pdev.get(), true).dash, 104);  // never in the 2-bit routine
  EXPECT_EQ(FrameHorizontalPattern(f.pdev.get(), 8).dash, 13);

  f.pdev->sDpi = 300;  // flag 0x01 means nothing at 300 dpi; flag 0x10 doubles there
  EXPECT_EQ(FrameVerticalPattern(f.pdev.get(), false).dash, 48);
  f.pdev->wResFlags = RES_UPSCALED_300;
  EXPECT_EQ(FrameVerticalPattern(f.pdev.get(), false).dash, 104);

  f.pdev->sDpi = 0;  // a resolution with no room for an element still has a period
  EXPECT_GE(FrameVerticalPattern(f.pdev.get(), false).dot, 1);
  EXPECT_GE(FrameHorizontalPattern(f.pdev.get(), 8).dot, 1);
}

TEST(FrameLengths, Patterns) {
  const FramePattern base{0, 5, 2, 1};
  struct Case {
    LONG style;
    LONG period;
    const char* drawn;  // one character per position of the period
  } cases[] = {
      {PAGE_BORDER_DASHED, 7, "11111.."},
      {PAGE_BORDER_DOTTED, 3, "1.."},
      {PAGE_BORDER_DASH_DOT, 10, "11111..1.."},
      {PAGE_BORDER_DASH_DOT_DOT, 13, "11111..1..1.."},
      {PAGE_BORDER_SOLID, 1, "1"},
      {PAGE_BORDER_NONE, 1, "1"},
      {9, 1, "1"},
  };
  for (const Case& c : cases) {
    FramePattern p = base;
    p.style = c.style;
    ASSERT_EQ(p.Period(), c.period) << c.style;
    std::string drawn;
    for (LONG i = 0; i < p.Period(); ++i) drawn += p.Draws(i) ? '1' : '.';
    EXPECT_EQ(drawn, c.drawn) << c.style;
  }
}

TEST(FrameLines, VerticalResultAndPhase) {
  FrameSetup s;
  s.style = PAGE_BORDER_DASHED;  // 104 + 64 = 168 lines a period at 600 dpi
  s.cyPlane = 400;
  FrameFixture f(s);
  DriverPdev* p = f.pdev.get();
  BYTE* column = f.plane.data() + 1;
  EXPECT_EQ(FrameLineVertical(p, column, 336, 0, 0x80), 0);    // two whole periods
  EXPECT_EQ(FrameLineVertical(p, column, 100, 0, 0x80), -1);
  EXPECT_EQ(FrameLineVertical(p, column, 100, 68, 0x80), 0);   // 68 + 100 = 168
  EXPECT_EQ(FrameLineVertical(p, column, 0, 400, 0x80), 2);    // empty: phase / period
  EXPECT_EQ(FrameLineVertical2Bit(p, column, 0, 400, 0xC0), 2);

  // Drawn where the pattern is, from phase mod period.
  std::fill(f.plane.begin(), f.plane.end(), 0);
  EXPECT_EQ(FrameLineVertical(p, column, 200, 100 + 168, 0x20), -1);
  for (size_t y = 0; y < 200; ++y) {
    const LONG pos = LONG((100 + y) % 168);
    EXPECT_EQ(f.Dot(y, 10), pos < 104) << y;
  }
  EXPECT_EQ(f.InkedBytes(), 4u + 104u);  // positions 100..103, then a whole dash from 168
}

TEST(FrameLines, VerticalBandLayoutSetsTwoLinesOfFour) {
  FrameSetup s;
  s.flags = RES_TWO_BIT;
  s.bandMode = true;
  s.cyPlane = 8;
  FrameFixture f(s);
  EXPECT_EQ(FrameLineVertical(f.pdev.get(), f.plane.data(), 3, 0, 0x01), 0);  // solid: period of one
  for (size_t line = 0; line < 16; ++line) {
    const bool inked = line < 12 && (line % 4) < 2;
    EXPECT_EQ(f.Dot(line, 7), inked) << line;
  }
}

TEST(FrameLines, HorizontalMasks) {
  FrameFixture f({});
  DriverPdev* p = f.pdev.get();
  struct Case {
    bool twoBit;
    DWORD dots, first;
    std::vector<BYTE> bytes;
  } cases[] = {
      {false, 10, 3, {0x1F, 0xF8, 0x00}},
      {false, 2, 1, {0x60, 0x00}},
      {false, 16, 0, {0xFF, 0xFF, 0x00}},
      {false, 9, 7, {0x01, 0xFF, 0x00}},
      {true, 3, 2, {0x0F, 0xC0, 0x00}},
      {true, 1, 3, {0x03, 0x00}},
      {true, 6, 1, {0x3F, 0xFC, 0x00}},
      {false, 0, 3, {0x00}},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> line(8, 0);
    if (c.twoBit)
      FrameLineHorizontal2Bit(p, line.data(), c.dots, c.first);
    else
      FrameLineHorizontal(p, line.data(), c.dots, c.first);
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(line[i], c.bytes[i]) << c.dots << " from " << c.first << " byte " << i;
  }

  // Dashed at 600 dpi: 13 bytes on, 8 off, restarting at the line's first byte.
  p->dm.priv.PageBorder = PAGE_BORDER_DASHED;
  std::vector<BYTE> line(48, 0);
  FrameLineHorizontal(p, line.data(), 40 * 8 - 4, 4);
  for (size_t i = 0; i < 48; ++i) {
    BYTE want = (i < 40 && i % 21 < 13) ? 0xFF : 0x00;
    if (i == 0) want &= 0x0F;
    EXPECT_EQ(line[i], want) << i;
  }
}

TEST(DrawFrames, NothingForOneCellAndFalseWithoutPlane) {
  FrameSetup s;
  s.columns = 1;
  s.rows = 1;
  FrameFixture f(s);
  EXPECT_TRUE(DrawPageFrames(f.pdev.get(), f.plane.data(), 64));
  EXPECT_TRUE(DrawPageFrames2Bit(f.pdev.get(), f.plane.data(), 64));
  EXPECT_EQ(f.InkedBytes(), 0u);
  EXPECT_FALSE(DrawPageFrames(f.pdev.get(), nullptr, 64));
  EXPECT_FALSE(DrawPageFramesUpscaled(nullptr, f.plane.data(), 64));
  f.pdev->cbPlaneLine = 0;
  EXPECT_FALSE(DrawPageFrames2Bit(f.pdev.get(), f.plane.data(), 64));
}

TEST(DrawFrames, SolidGridLines) {
  FrameSetup s;
  s.columns = 3;
  s.rows = 3;
  s.cell = {20, 20};
  s.shift = {2, 3};
  FrameFixture f(s);
  ASSERT_TRUE(DrawPageFrames(f.pdev.get(), f.plane.data(), 64));
  // Rows 3, 22, 42, 62 across dots 2..61; columns 2, 21, 41, 61 down lines 3..62.
  for (size_t y : {3, 22, 42, 62}) {
    EXPECT_FALSE(f.Dot(y, 1)) << y;
    for (size_t x = 2; x < 62; ++x) EXPECT_TRUE(f.Dot(y, x)) << y << "," << x;
    EXPECT_FALSE(f.Dot(y, 62)) << y;
  }
  for (size_t x : {2, 21, 41, 61}) {
    EXPECT_FALSE(f.Dot(2, x));
    for (size_t y = 3; y < 63; ++y) EXPECT_TRUE(f.Dot(y, x)) << y << "," << x;
    EXPECT_FALSE(f.Dot(63, x));
  }
  ExpectGolden("solid_3x3", f.Pbm(64));
}

TEST(DrawFrames, ClippedToThePlane) {
  // A grid larger than the plane, shifted past its edges: everything outside is dropped.
  FrameSetup s;
  s.cyPlane = 20;
  s.cxPlane = 24;
  s.cell = {40, 40};
  s.shift = {-5, 7};
  FrameFixture f(s);
  std::vector<BYTE> guarded(f.plane.size() + 64, 0xAA);
  std::copy(f.plane.begin(), f.plane.end(), guarded.begin());
  ASSERT_TRUE(DrawPageFrames(f.pdev.get(), guarded.data(), 0));
  for (size_t i = f.plane.size(); i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xAA) << i;
  f.plane.assign(guarded.begin(), guarded.begin() + f.plane.size());
  // Only the top edge (line 7, from dot 0 to the line's end) is left: the vertical lines at dots
  // -5, 34 and 74 and the other edges at lines 46 and 86 lie outside.
  for (size_t y = 0; y < 21; ++y)
    for (size_t x = 0; x < 24; ++x) EXPECT_EQ(f.Dot(y, x), y == 7) << y << "," << x;
}

TEST(DrawFrames, UpscaledRightEdgeStopsAtTheLineEnd) {
  // 300 dpi drawn at 600: a 2 x 1 grid of 15-dot cells from x 1 ends at doubled dot 61, whose
  // second dot 62 is one beyond the grid; with cells of 16 the second dot would be 66, past the
  // 64-dot line, and must not wrap into the next line.
  FrameSetup s;
  s.dpi = 300;
  s.flags = RES_UPSCALED_300;
  s.cxPlane = 32;
  s.cyPlane = 32;
  s.columns = 2;
  s.rows = 1;
  s.cell = {15, 16};
  s.shift = {1, 0};
  FrameFixture f(s);
  ASSERT_TRUE(DrawPageFramesUpscaled(f.pdev.get(), f.plane.data(), 32));
  for (size_t y = 0; y < 32; ++y) {
    for (size_t x : {2, 3, 31, 32, 61, 62}) EXPECT_TRUE(f.Dot(y, x)) << y << "," << x;
    EXPECT_FALSE(f.Dot(y, 1)) << y;
    EXPECT_FALSE(f.Dot(y, 63)) << y;
  }
  for (size_t y = 32; y < 64; ++y)
    for (size_t x = 0; x < 64; ++x) EXPECT_FALSE(f.Dot(y, x)) << y << "," << x;
  // Horizontal lines two lines thick at the top and the bottom of the row (lines 30 and 31),
  // from doubled dot 2 to doubled dot 61.
  for (size_t y : {0, 1, 30, 31}) {
    EXPECT_FALSE(f.Dot(y, 1));
    for (size_t x = 2; x < 62; ++x) EXPECT_TRUE(f.Dot(y, x)) << y << "," << x;
  }
  ExpectGolden("upscaled_2x1", f.Pbm(64));

  FrameSetup wide = s;
  wide.cell = {16, 16};
  wide.shift = {0, 0};
  FrameFixture g(wide);
  ASSERT_TRUE(DrawPageFramesUpscaled(g.pdev.get(), g.plane.data(), 32));
  for (size_t y = 0; y < 64; ++y) EXPECT_EQ(g.Dot(y, 63), y < 32) << y;  // line end, kept
  for (size_t y = 32; y < 64; ++y)
    for (size_t x = 0; x < 64; ++x) EXPECT_FALSE(g.Dot(y, x)) << y << "," << x;  // no wrap
}

TEST(DrawFrames, GoldenDashDot) {
  // 120 dpi keeps the elements small: vertical 24/16/8 lines, horizontal 3/2/1 bytes.
  FrameSetup s;
  s.dpi = 120;
  s.style = PAGE_BORDER_DASH_DOT;
  s.cell = {31, 31};
  s.shift = {1, 1};
  FrameFixture f(s);
  ASSERT_TRUE(DrawPageFrames(f.pdev.get(), f.plane.data(), 0));
  ExpectGolden("dashdot_2x2", f.Pbm(64));
}

TEST(DrawFrames, GoldenDoubledLines) {
  // 600 dpi with twice the lines: 32 device lines become 64 plane lines, edges two lines thick.
  FrameSetup s;
  s.flags = RES_DOUBLE_LINES;
  s.cyPlane = 32;
  s.cell = {30, 15};
  s.shift = {2, 1};
  FrameFixture f(s);
  ASSERT_TRUE(DrawPageFrames(f.pdev.get(), f.plane.data(), 64));
  for (size_t y : {2, 3, 30, 31, 60, 61}) EXPECT_TRUE(f.Dot(y, 10)) << y;
  EXPECT_FALSE(f.Dot(4, 10));
  ExpectGolden("doubled_2x2", f.Pbm(64));
}

TEST(DrawFrames, GoldenBandLayoutDotted) {
  // The band-mode sheet of a 2-bit job: four plane lines per device line, ink in the first two.
  FrameSetup s;
  s.dpi = 120;
  s.flags = RES_TWO_BIT;
  s.bandMode = true;
  s.cyPlane = 16;
  s.style = PAGE_BORDER_DOTTED;
  s.cell = {30, 8};
  s.shift = {1, 0};
  FrameFixture f(s);
  ASSERT_TRUE(DrawPageFrames(f.pdev.get(), f.plane.data(), 0));
  for (size_t y = 0; y < 64; ++y) {
    const size_t device = y / 4;
    // The dotted vertical line (8 on, 16 off) and the bottom edge at device line 15 cross dot 1.
    const bool inked = (y % 4) < 2 && ((device % 24) < 8 || device == 15);
    EXPECT_EQ(f.Dot(y, 1), inked) << y;
  }
  ExpectGolden("band_dotted_2x2", f.Pbm(64));
}

TEST(DrawFrames, GoldenTwoBitDashDotDot) {
  FrameSetup s;
  s.dpi = 120;
  s.flags = RES_TWO_BIT;
  s.cxPlane = 32;
  s.style = PAGE_BORDER_DASH_DOT_DOT;
  s.cell = {15, 31};
  s.shift = {1, 1};
  FrameFixture f(s);
  ASSERT_TRUE(DrawPageFrames2Bit(f.pdev.get(), f.plane.data(), 32));
  // Both bits of every drawn dot are set: dot 1 of line 1 is bits 2 and 3 of the first byte.
  EXPECT_EQ(f.plane[1 * 8] & 0x30, 0x30);
  ExpectGolden("twobit_dashdotdot_2x2", f.Pbm(64));
}

}  // namespace
