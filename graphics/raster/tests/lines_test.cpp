// The line rasterizers on planes of exactly their size, with a fixture brush whose plane patterns
// are set by hand: all ones to see every dot, or alternating dots to see the pattern's phase.
#include <random>
#include <set>

#include "lines.h"
#include "raster_fixture.h"

namespace raster_test {
namespace {

constexpr BYTE kRepeatOne[PLANE_COUNT] = {1, 1, 1, 1};

// A device with 8 x 2 screens in every plane and a brush whose rows are `row0` and `row1`
// (for 2-bit planes each pattern row is two bytes, both the given byte).
struct LineDevice {
  std::unique_ptr<RasterPdev> dev;
  std::vector<BYTE> block;
  RealizedBrush* rb;
  int bits;

  LineDevice(int bitsPerDot, bool colour, BYTE row0 = 0xFF, BYTE row1 = 0xFF, DWORD dots = 64, DWORD lines = 32)
      : bits(bitsPerDot) {
    PdevShape shape;
    shape.colour = colour;
    shape.resFlags = bitsPerDot == 2 ? RES_TWO_BIT : 0;
    shape.cxPlane = dots;
    shape.cyPlane = lines;
    dev = std::make_unique<RasterPdev>(shape);
    DriverPdev* d = dev->get();
    for (ScreenSet* set : {&d->screenColor, &d->screenMono})
      for (ScreenPlane& p : set->plane) {
        p.cx = 8;
        p.cy = 2;
      }
    d->pRepeatColor = d->pRepeatMono = kRepeatOne;
    const DWORD rowBytes = bitsPerDot == 2 ? 2 : 1;
    block.assign(sizeof(RealizedBrush) + PLANE_COUNT * 2 * rowBytes + 8, 0);
    rb = reinterpret_cast<RealizedBrush*>(block.data());
    for (int p = 0; p < PLANE_COUNT; ++p) {
      rb->offPlane[p] = DWORD(sizeof(RealizedBrush) + p * 2 * rowBytes);
      rb->cbPlane[p] = 2 * rowBytes;
      rb->bPlaneValue[p] = 1;
      BYTE* pat = BrushPlane(rb, p);
      for (DWORD i = 0; i < rowBytes; ++i) {
        pat[i] = row0;
        pat[rowBytes + i] = row1;
      }
    }
  }
  DriverPdev* get() const { return dev->get(); }
  BYTE* Row(int p, LONG y) const { return get()->pPlane[p] + SIZE_T(y) * get()->cbPlaneLine; }
  // The dot's value (1-bit: 0/1; 2-bit: 0..3).
  int DotAt(int p, LONG x, LONG y) const {
    const BYTE b = Row(p, y)[x / (8 / bits)];
    return bits == 1 ? (b >> (7 - x % 8)) & 1 : (b >> (6 - 2 * (x % 4))) & 3;
  }
  std::vector<BYTE> Plane(int p) const {
    const SIZE_T n = SIZE_T(get()->cbPlaneLine) * get()->cyPageAlloc;
    return std::vector<BYTE>(get()->pPlane[p], get()->pPlane[p] + n);
  }
  void Clear() {
    for (int p = 0; p < PLANE_COUNT; ++p) memset(get()->pPlane[p], 0, SIZE_T(get()->cbPlaneLine) * get()->cyPageAlloc);
  }
  // Every plane the member writes holds the same dots in these tests: the K plane's set dots.
  std::set<std::pair<LONG, LONG>> Dots() const {
    std::set<std::pair<LONG, LONG>> out;
    for (LONG y = 0; y < LONG(get()->cyPageAlloc); ++y)
      for (LONG x = 0; x < LONG(get()->cxPlane); ++x)
        if (DotAt(PLANE_BLACK, x, y)) out.insert({x, y});
    return out;
  }
};

using Member = BOOL (*)(DriverPdev*, POINTL*, POINTL*, RealizedBrush*, BOOL, BOOL, BOOL, BOOL, LINEATTRS*,
                        StyleState*);
struct MemberCase {
  const char* name;
  Member draw;
  int bits;
  bool colour;
  bool maskPen;
};
constexpr MemberCase kMembers[] = {
    {"1bppColor", DrawLine1bppColor, 1, true, false},       {"1bppMono", DrawLine1bppMono, 1, false, false},
    {"And1bppColor", DrawLineAnd1bppColor, 1, true, true},  {"And1bppMono", DrawLineAnd1bppMono, 1, false, true},
    {"2bppColor", DrawLine2bppColor, 2, true, false},       {"2bppMono", DrawLine2bppMono, 2, false, false},
    {"And2bppColor", DrawLineAnd2bppColor, 2, true, true},  {"And2bppMono", DrawLineAnd2bppMono, 2, false, true},
};

// A segment as the path walker hands it: P1 the end of the smaller major coordinate.
struct Seg {
  POINTL p1, p2;
  bool xMajor, vertical, horizontal;
};
Seg Order(POINTL a, POINTL b) {
  const LONG dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
  Seg s;
  s.xMajor = dx > dy;
  const bool swap = s.xMajor ? b.x < a.x : b.y < a.y;
  s.p1 = swap ? b : a;
  s.p2 = swap ? a : b;
  s.vertical = s.p1.x == s.p2.x;
  s.horizontal = s.p1.y == s.p2.y;
  return s;
}

BOOL Draw(Member m, LineDevice& d, const Seg& s, bool reversed, LINEATTRS* la = nullptr, StyleState* st = nullptr,
          bool flags = true) {
  POINTL a = s.p1, b = s.p2;
  StyleState none = {};
  return m(d.get(), &a, &b, d.rb, s.xMajor, flags && s.vertical, flags && s.horizontal, reversed, la, st ? st : &none);
}

TEST(LineRasterizers, SpansAndVerticalEnds) {
  // Horizontal (3, 10)-(12, 10): bytes 0 and 1 change under 0x1F and 0xF8, with the pattern.
  LineDevice d(1, false, 0xAA, 0xAA);
  for (int p = 0; p < PLANE_COUNT; ++p) memset(d.get()->pPlane[p], 0xFF, SIZE_T(d.get()->cbPlaneLine) * 32);
  Draw(DrawLine1bppMono, d, Order({3, 10}, {12, 10}), false);
  EXPECT_EQ(d.Row(PLANE_BLACK, 10)[0], (0xAA & 0x1F) | 0xE0);
  EXPECT_EQ(d.Row(PLANE_BLACK, 10)[1], (0xAA & 0xF8) | 0x07);
  EXPECT_EQ(d.Row(PLANE_BLACK, 10)[2], 0xFF);
  EXPECT_EQ(d.Row(PLANE_CYAN, 10)[0], 0xFF) << "a mono member touches K alone";

  // The same in 2-bit planes: 16-bit units 0x03FF and 0xFFC0, most significant byte first.
  LineDevice t(2, true);
  Draw(DrawLine2bppColor, t, Order({3, 0}, {12, 0}), false);
  for (int p = 0; p < PLANE_COUNT; ++p) {
    const BYTE want[] = {0x03, 0xFF, 0xFF, 0xC0, 0x00};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.Row(p, 0)[i], want[i]) << "plane " << p << " byte " << i;
  }

  // Vertical (5, 2)-(5, 6): rows 2 to 5, not row 6.
  LineDevice v(1, true);
  Draw(DrawLine1bppColor, v, Order({5, 2}, {5, 6}), false);
  std::set<std::pair<LONG, LONG>> want = {{5, 2}, {5, 3}, {5, 4}, {5, 5}};
  EXPECT_EQ(v.Dots(), want);
}

TEST(LineRasterizers, GeneralSegmentsRoundToTheNearestDot) {
  LineDevice d(1, true);
  Draw(DrawLine1bppColor, d, Order({0, 0}, {4, 2}), false);
  std::set<std::pair<LONG, LONG>> want = {{0, 0}, {1, 1}, {2, 1}, {3, 2}};
  EXPECT_EQ(d.Dots(), want) << "minor values 0, 1, 1, 2; the end dot left out";
}

// Drawn reversed, a segment covers the forward dots and its end dot too, in every member; a
// copy line and a mask-pen line agree on an empty plane.
TEST(LineRasterizers, ReversedCoversForwardPlusEndAndMembersAgree) {
  std::mt19937 rng(7);
  for (const MemberCase& m : kMembers) {
    SCOPED_TRACE(m.name);
    for (int round = 0; round < 200; ++round) {
      const POINTL a = {LONG(rng() % 64), LONG(rng() % 32)}, b = {LONG(rng() % 64), LONG(rng() % 32)};
      if (a.x == b.x && a.y == b.y) continue;
      const Seg s = Order(a, b);
      LineDevice f(m.bits, m.colour), r(m.bits, m.colour);
      Draw(m.draw, f, s, false);
      Draw(m.draw, r, s, true, nullptr, nullptr, false);
      auto forward = f.Dots(), reversed = r.Dots();
      forward.insert({s.p2.x, s.p2.y});
      if (s.horizontal) forward = f.Dots();  // a span includes its end already
      ASSERT_EQ(reversed, forward) << a.x << "," << a.y << " - " << b.x << "," << b.y;
      for (int p = 0; p < PLANE_COUNT; ++p) {
        if (!m.colour && p != PLANE_BLACK) {
          ASSERT_EQ(CountBits(f.get()->pPlane[p], f.Plane(p).size()), 0u);
        }
      }
      const MemberCase& other = kMembers[(&m - kMembers) ^ 2];  // copy <-> mask-pen, same depth
      LineDevice o(m.bits, m.colour);
      Draw(other.draw, o, s, false);
      for (int p = 0; p < PLANE_COUNT; ++p) ASSERT_EQ(o.Plane(p), f.Plane(p));
    }
  }
}

// A mask-pen line only adds ink; a copy line sets each covered dot to the pattern, clearing it
// where the pattern has none; the pattern is anchored at plane dot (0, 0), row by row.
TEST(LineRasterizers, DotWritesAndPatternPhase) {
  std::mt19937 rng(3);
  for (int bits : {1, 2}) {
    for (bool maskPen : {false, true}) {
      LineDevice d(bits, true, 0xAA, 0x55);
      for (int p = 0; p < PLANE_COUNT; ++p)
        for (SIZE_T i = 0; i < d.Plane(p).size(); ++i) d.get()->pPlane[p][i] = BYTE(rng());
      const auto before = d.Plane(PLANE_BLACK);
      const Seg s = Order({1, 3}, {40, 20});
      const Member m = bits == 1 ? (maskPen ? DrawLineAnd1bppColor : DrawLine1bppColor)
                                 : (maskPen ? DrawLineAnd2bppColor : DrawLine2bppColor);
      Draw(m, d, s, false);
      LineDevice line(bits, true);
      Draw(m, line, s, false);
      const auto covered = line.Dots();
      for (LONG y = 0; y < 32; ++y)
        for (LONG x = 0; x < 64; ++x) {
          const int dotsPerByte = 8 / bits;
          const int shift = bits * (dotsPerByte - 1 - x % dotsPerByte);
          const int was = (before[SIZE_T(y) * d.get()->cbPlaneLine + x / dotsPerByte] >> shift) & ((1 << bits) - 1);
          const int now = d.DotAt(PLANE_BLACK, x, y);
          const BYTE row = y % 2 ? 0x55 : 0xAA;
          const int pat = (row >> shift) & ((1 << bits) - 1);
          int want = was;
          if (covered.count({x, y})) want = maskPen ? (was | pat) : pat;
          ASSERT_EQ(now, want) << "bits " << bits << " mask-pen " << maskPen << " at " << x << "," << y;
        }
    }
  }
}

TEST(LineRasterizers, StyledDashesAndGapsCarryAcrossSegments) {
  std::vector<FLOAT_LONG> style;
  LINEATTRS la = StyledLine(style, {1, 1});
  // Half a unit of a one-unit dash left: 12 dots, then the gap.
  {
    LineDevice d(1, true, 0xFF, 0xFF, 128);
    StyleState st = {0, 1, 24, 50};
    Seg s = Order({0, 4}, {100, 4});
    Draw(DrawLine1bppColor, d, s, false, &la, &st, false);
    const auto dots = d.Dots();
    ASSERT_FALSE(dots.empty());
    EXPECT_EQ(dots.begin()->first, 0);
    EXPECT_TRUE(dots.count({11, 4}));
    EXPECT_FALSE(dots.count({12, 4})) << "the gap starts after 12 dots";
    EXPECT_TRUE(dots.count({36, 4})) << "and lasts one unit of 24";
    EXPECT_FALSE(dots.count({35, 4}));
  }
  // A segment ending inside a gap: the next one continues the gap, scaled to its own unit.
  {
    LineDevice d(1, true, 0xFF, 0xFF, 128);
    StyleState st = {0, 1, 24, 0};
    Draw(DrawLine1bppColor, d, Order({0, 2}, {30, 2}), false, &la, &st, false);  // 24 dash, 6 gap
    EXPECT_EQ(st.index, 1);
    EXPECT_EQ(st.percentDone, 25);
    st.pixelsPerUnit = 12;
    Draw(DrawLine1bppColor, d, Order({30, 2}, {60, 2}), false, &la, &st, false);  // 9 more gap at 12 per unit
    const auto dots = d.Dots();
    EXPECT_FALSE(dots.count({38, 2}));
    EXPECT_TRUE(dots.count({39, 2}));
    EXPECT_TRUE(dots.count({50, 2}));
    EXPECT_FALSE(dots.count({51, 2}));
  }
}

// A styled line split into two segments anywhere dashes exactly as the whole segment does:
// horizontal, vertical and diagonal lines (whose split points lie on the line), several units
// and style arrays, also starting with a gap and with elements of no length.
TEST(LineRasterizers, StyledLineSplitAnywhereEqualsOneSegment) {
  std::mt19937 rng(11);
  std::vector<FLOAT_LONG> style;
  const POINTL dirs[] = {{1, 0}, {0, 1}, {1, 1}};
  for (int round = 0; round < 300; ++round) {
    const int kind = round % 4;
    LINEATTRS la = kind == 0   ? StyledLine(style, {3, 1})
                   : kind == 1 ? StyledLine(style, {1, 2, 1}, true)
                   : kind == 2 ? StyledLine(style, {2, 0, 1, 1})
                               : StyledLine(style, {5});
    const POINTL dir = dirs[rng() % 3];
    const LONG len = 4 + LONG(rng() % 100);
    const POINTL a = {LONG(rng() % 8), LONG(rng() % 8)};
    const POINTL b = {a.x + dir.x * len, a.y + dir.y * len};
    const LONG cut = 1 + LONG(rng() % (len - 1));
    const POINTL m = {a.x + dir.x * cut, a.y + dir.y * cut};
    const LONG b0 = 1 + LONG(rng() % 30);
    const StyleState start = {0, la.pstyle[0].l > 0 ? la.pstyle[0].l : 1, b0, LONG(rng() % 101)};

    LineDevice whole(1, true, 0xFF, 0xFF, 128, 128), split(1, true, 0xFF, 0xFF, 128, 128);
    StyleState s1 = start, s2 = start;
    Draw(DrawLine1bppColor, whole, Order(a, b), false, &la, &s1, false);
    Draw(DrawLine1bppColor, split, Order(a, m), false, &la, &s2, false);
    Draw(DrawLine1bppColor, split, Order(m, b), false, &la, &s2, false);
    ASSERT_EQ(split.Dots(), whole.Dots()) << "round " << round << " cut " << cut << " of " << len;
    EXPECT_EQ(s2.index, s1.index);
    EXPECT_EQ(s2.remaining, s1.remaining);
    EXPECT_EQ(s2.percentDone, s1.percentDone);
  }
}

// Whatever the points, nothing is written outside the planes (the planes have no slack, so the
// sanitizer sees any stray byte), and the walk ends.
TEST(LineRasterizers, PointsOffThePlanesWriteNothingOutside) {
  std::vector<FLOAT_LONG> style;
  LINEATTRS la = StyledLine(style, {1, 1});
  const POINTL cases[][2] = {{{-50, 5}, {100, 5}}, {{5, -40}, {5, 90}}, {{-30, -30}, {90, 90}},
                             {{60, 30}, {70, 40}}, {{-5, 31}, {70, 31}}};
  for (const MemberCase& m : kMembers)
    for (const auto& c : cases)
      for (bool styled : {false, true})
        for (bool reversed : {false, true}) {
          LineDevice d(m.bits, m.colour);
          StyleState st = {0, 1, styled ? 5 : 0, 0};
          Draw(m.draw, d, Order(c[0], c[1]), reversed, styled ? &la : nullptr, &st);
        }
}

}  // namespace
}  // namespace raster_test
