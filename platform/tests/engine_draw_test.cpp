// The engine's drawing services checked on pixels: path fills and strokes, lines, paint with
// every MIX, hatch brushes, stretching, text from TrueType glyphs, transforms, and the bad input
// each must refuse. Small scenes are compared with text goldens in golden/engine/ (one character
// per pixel); run with ZRKV_UPDATE_GOLDEN=1 to write them afresh after a deliberate change.
#include <windows.h>
#include <winddi.h>

#include "gdi/engine/engine.h"
#include "gdi/engine/font.h"
#include "gdi/engine/path.h"
#include "gdi/engine/path_object.h"
#include "gdi/engine/raster.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (GCC ships no header for its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zrkv;

// An 8-bit engine bitmap whose pixel values are small indices.
struct Canvas {
  HSURF hsurf = nullptr;
  SURFOBJ *so = nullptr;
  Canvas(LONG cx, LONG cy, ULONG format = BMF_8BPP) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, BMF_TOPDOWN, nullptr));
    if (hsurf) so = EngLockSurface(hsurf);
  }
  ~Canvas() {
    if (so) EngUnlockSurface(so);
    if (hsurf) EngDeleteSurface(hsurf);
  }
  LONG cx() const { return so->sizlBitmap.cx; }
  LONG cy() const { return so->sizlBitmap.cy; }
  BYTE *Row(LONG y) const { return static_cast<BYTE *>(so->pvScan0) + ptrdiff_t(y) * so->lDelta; }
  ULONG Get(LONG x, LONG y) const {
    switch (so->iBitmapFormat) {
      case BMF_1BPP: return (Row(y)[x / 8] >> (7 - x % 8)) & 1;
      case BMF_24BPP: return Row(y)[3 * x] | (Row(y)[3 * x + 1] << 8) | (Row(y)[3 * x + 2] << 16);
      case BMF_32BPP: {
        ULONG v;
        std::memcpy(&v, Row(y) + 4 * x, 4);
        return v;
      }
      default: return Row(y)[x];
    }
  }
  void Set(LONG x, LONG y, BYTE v) { Row(y)[x] = v; }
  void Clear(BYTE v) {
    for (LONG y = 0; y < cy(); ++y) std::memset(Row(y), v, size_t(cx()));
  }
  LONG Count(ULONG v) const {
    LONG n = 0;
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x) n += Get(x, y) == v;
    return n;
  }
  // The smallest rectangle of pixels that are not v; empty when there are none.
  RECTL InkBounds(ULONG v) const {
    RECTL r = {cx(), cy(), 0, 0};
    for (LONG y = 0; y < cy(); ++y)
      for (LONG x = 0; x < cx(); ++x)
        if (Get(x, y) != v) {
          r.left = std::min(r.left, x), r.top = std::min(r.top, y);
          r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
        }
    return r;
  }
  // One character per pixel: '.' for 0, then '#', then letters.
  std::string Picture() const {
    static const char kChars[] = ".#abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (LONG y = 0; y < cy(); ++y) {
      for (LONG x = 0; x < cx(); ++x) {
        ULONG v = Get(x, y);
        s += v < sizeof(kChars) - 1 ? kChars[v] : '?';
      }
      s += '\n';
    }
    return s;
  }
};

std::filesystem::path GoldenPath(const std::string &name) {
  return std::filesystem::path(ZRKV_ENGINE_GOLDEN_DIR) / (name + ".txt");
}

// Compares a canvas with its golden picture (or writes the golden when asked to).
void ExpectGolden(const Canvas &c, const std::string &name) {
  std::string picture = c.Picture();
  std::filesystem::path path = GoldenPath(name);
  const char *update = std::getenv("ZRKV_UPDATE_GOLDEN");
  if (update && *update == '1') {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << picture;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing golden " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(picture, golden.str()) << "scene " << name << " differs from its golden; it drew:\n" << picture;
}

struct Brush {
  BRUSHOBJ *bo;
  explicit Brush(ULONG color) : bo(CreateSolidBrush(color, color)) {}
  explicit Brush(BRUSHOBJ *b) : bo(b) {}
  ~Brush() { DeleteBrush(bo); }
};

struct Path {
  PATHOBJ *po = EngCreatePath();
  ~Path() { EngDeletePath(po); }
  Path &Move(double x, double y) {
    PATHOBJ_bMoveTo(po, {FIX(x * 16), FIX(y * 16)});
    return *this;
  }
  Path &Line(double x, double y) {
    POINTFIX p = {FIX(x * 16), FIX(y * 16)};
    PATHOBJ_bPolyLineTo(po, &p, 1);
    return *this;
  }
  Path &Bezier(double x1, double y1, double x2, double y2, double x3, double y3) {
    POINTFIX p[3] = {{FIX(x1 * 16), FIX(y1 * 16)}, {FIX(x2 * 16), FIX(y2 * 16)}, {FIX(x3 * 16), FIX(y3 * 16)}};
    PATHOBJ_bPolyBezierTo(po, p, 3);
    return *this;
  }
  Path &Close() {
    PATHOBJ_bCloseFigure(po);
    return *this;
  }
};

struct Clip {
  CLIPOBJ *co;
  explicit Clip(const Region &r) : co(CreateClip(r)) {}
  ~Clip() { DeleteClip(co); }
};

constexpr MIX kCopy = 0x0D0D;  // R2_COPYPEN in both halves

LINEATTRS Cosmetic() {
  LINEATTRS la = {};
  la.elWidth.l = 1;
  return la;
}

LINEATTRS Geometric(float width, ULONG join, ULONG cap) {
  LINEATTRS la = {};
  la.fl = LA_GEOMETRIC;
  la.elWidth.e = width;
  la.iJoin = join;
  la.iEndCap = cap;
  la.eMiterLimit = 10;
  return la;
}

// A five-pointed star drawn in one stroke, whose centre pentagon winds twice.
void Star(Path &p, double cx, double cy, double r) {
  for (int i = 0; i < 5; ++i) {
    double a = -M_PI / 2 + i * 4 * M_PI / 5;
    if (i == 0)
      p.Move(cx + r * std::cos(a), cy + r * std::sin(a));
    else
      p.Line(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  p.Close();
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST(EngPath, EnumeratesFiguresInBatchesWithTheirFlags) {
  Path p;
  p.Move(1, 1).Line(5, 1).Line(5, 5).Bezier(4, 6, 2, 6, 1, 5).Close();
  p.Move(10, 10).Line(12, 10);
  EXPECT_EQ(p.po->fl & PO_BEZIERS, ULONG(PO_BEZIERS));
  EXPECT_EQ(p.po->fl & PO_ALL_INTEGERS, ULONG(PO_ALL_INTEGERS));
  EXPECT_EQ(p.po->cCurves, 2u + 1u + 1u + 1u) << "two lines, a Bezier and the closing line; then a line";

  struct Expect {
    FLONG flags;
    ULONG count;
    FIX x0;
  };
  const Expect want[] = {
      {PD_BEGINSUBPATH | PD_RESETSTYLE, 3, 16},
      {PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE, 3, 64},
      {PD_BEGINSUBPATH | PD_RESETSTYLE | PD_ENDSUBPATH, 2, 160},
  };
  PATHOBJ_vEnumStart(p.po);
  for (size_t i = 0; i < 3; ++i) {
    PATHDATA pd = {};
    BOOL more = PATHOBJ_bEnum(p.po, &pd);
    EXPECT_EQ(more, i < 2 ? TRUE : FALSE) << i;
    EXPECT_EQ(pd.flags, want[i].flags) << i;
    ASSERT_EQ(pd.count, want[i].count) << i;
    EXPECT_EQ(pd.pptfx[0].x, want[i].x0) << i;
  }
  RECTFX b;
  PATHOBJ_vGetBounds(p.po, &b);
  EXPECT_EQ(b.xLeft, 16);
  EXPECT_EQ(b.yTop, 16);
  EXPECT_EQ(b.xRight, 12 * 16);
  EXPECT_EQ(b.yBottom, 10 * 16);

  PATHOBJ *flat = FlattenPath(p.po);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->fl & PO_BEZIERS, 0u);
  PATHOBJ_vEnumStart(flat);
  PATHDATA pd;
  PATHOBJ_bEnum(flat, &pd);
  EXPECT_GT(pd.count, 4u) << "the curve became several lines in the first batch";
  EXPECT_EQ(pd.flags & (PD_BEZIERS | PD_CLOSEFIGURE), ULONG(PD_CLOSEFIGURE));
  EXPECT_EQ(pd.pptfx[pd.count - 1].x, 16) << "flattening ends on the curve's end point";
  EngDeletePath(flat);
}

TEST(EngPath, ConstructionRefusesWhatHasNoCurrentPoint) {
  Path p;
  POINTFIX pts[3] = {};
  EXPECT_FALSE(PATHOBJ_bPolyLineTo(p.po, pts, 1)) << "no figure started";
  EXPECT_FALSE(PATHOBJ_bCloseFigure(p.po));
  p.Move(0, 0);
  EXPECT_FALSE(PATHOBJ_bPolyBezierTo(p.po, pts, 2)) << "Beziers come in triples";
  PATHOBJ foreign = {};
  EXPECT_FALSE(PATHOBJ_bMoveTo(&foreign, {0, 0}));
  PATHDATA pd;
  EXPECT_FALSE(PATHOBJ_bEnum(&foreign, &pd));
  Path empty;
  PATHOBJ_vEnumStart(empty.po);
  EXPECT_FALSE(PATHOBJ_bEnum(empty.po, &pd));
  EXPECT_EQ(pd.count, 0u);
}

// ---------------------------------------------------------------------------------------------
// Fills

TEST(EngFillPath, StarUnderBothFillModes) {
  for (FLONG mode : {FLONG(FP_ALTERNATEMODE), FLONG(FP_WINDINGMODE)}) {
    Canvas c(24, 24);
    Brush b(1);
    Path p;
    Star(p, 12, 12.5, 11);
    ASSERT_TRUE(EngFillPath(c.so, p.po, nullptr, b.bo, nullptr, kCopy, mode));
    EXPECT_EQ(c.Get(12, 12), mode == FP_WINDINGMODE ? 1u : 0u) << "the centre winds twice";
    EXPECT_EQ(c.Get(12, 3), 1u) << "a point";
    ExpectGolden(c, mode == FP_WINDINGMODE ? "fill_star_winding" : "fill_star_alternate");
  }
}

TEST(EngFillPath, EdgesBelongToOneSideOnly) {
  // Two squares sharing an edge, each XORed on: a shared pixel would come out unpainted.
  Canvas c(12, 6);
  Brush b(1);
  Path left, right;
  left.Move(1, 1).Line(5, 1).Line(5, 5).Line(1, 5).Close();
  right.Move(5, 1).Line(9, 1).Line(9, 5).Line(5, 5).Close();
  const MIX xorMix = 0x0707;
  ASSERT_TRUE(EngFillPath(c.so, left.po, nullptr, b.bo, nullptr, xorMix, FP_ALTERNATEMODE));
  ASSERT_TRUE(EngFillPath(c.so, right.po, nullptr, b.bo, nullptr, xorMix, FP_ALTERNATEMODE));
  EXPECT_EQ(c.Count(1), 8 * 4) << "columns 1..8 and rows 1..4, each once";
  RECTL ink = c.InkBounds(0);
  EXPECT_EQ(ink.left, 1);
  EXPECT_EQ(ink.top, 1);
  EXPECT_EQ(ink.right, 9);
  EXPECT_EQ(ink.bottom, 5);
}

// The rasterizer against the rule it implements, with no division: pixel (x, y) counts an edge
// whose rows [ceil(top), ceil(bottom)) hold y when the edge's crossing of row y lies at or left of
// x, and is inside when the count is odd (alternate) or the directions do not cancel (winding).
// Random self-crossing polygons with fractional corners, partly outside the bounds, horizontal
// edges among them, and corners too large to step in 64 bits.
// The spans of the edges within bounds against the sample-point rule, pixel by pixel.
void ExpectSamplePointRule(const std::vector<FixEdge> &edges, bool winding, const RECTL &bounds) {
  using Int128 = __int128;
  std::vector<Region::Span> spans;
  RasterizeEdges(edges, winding, bounds, spans);
  std::vector<std::vector<bool>> got(size_t(bounds.bottom - bounds.top), std::vector<bool>(size_t(bounds.right - bounds.left)));
  for (const Region::Span &sp : spans) {
    ASSERT_TRUE(sp.y >= bounds.top && sp.y < bounds.bottom && sp.left >= bounds.left && sp.right <= bounds.right);
    for (LONG x = sp.left; x < sp.right; ++x) {
      ASSERT_FALSE(got[size_t(sp.y - bounds.top)][size_t(x - bounds.left)]) << "a pixel in two spans";
      got[size_t(sp.y - bounds.top)][size_t(x - bounds.left)] = true;
    }
  }
  for (LONG y = bounds.top; y < bounds.bottom; ++y) {
    // The crossings of row y, each with the first column at or right of it.
    std::vector<std::pair<LONGLONG, int>> crossings;
    for (const FixEdge &e : edges) {
      if (e.y0 == e.y1) continue;
      const int dir = e.y0 < e.y1 ? 1 : -1;
      const FixEdge d = dir > 0 ? e : FixEdge{e.x1, e.y1, e.x0, e.y0};
      // ceil(d.y0 / 16) <= y < ceil(d.y1 / 16): the sample line y * 16 in [d.y0, d.y1).
      if (!(LONGLONG(y) * 16 >= d.y0 && LONGLONG(y) * 16 < d.y1)) continue;
      const Int128 num = Int128(d.x0) * (d.y1 - d.y0) + (Int128(y) * 16 - d.y0) * (d.x1 - d.x0);
      const Int128 den = Int128(16) * (d.y1 - d.y0);
      Int128 first = num / den;
      if (first * den < num) ++first;
      crossings.push_back({LONGLONG(std::clamp<Int128>(first, bounds.left - 1, bounds.right + 1)), dir});
    }
    for (LONG x = bounds.left; x < bounds.right; ++x) {
      int count = 0;
      for (const auto &[at, dir] : crossings)
        if (at <= x) count += winding ? dir : 1;
      const bool in = winding ? count != 0 : count % 2 != 0;
      ASSERT_EQ(got[size_t(y - bounds.top)][size_t(x - bounds.left)], in) << x << "," << y;
    }
  }
}

TEST(EngFillPath, RasterizedEdgesFollowTheSamplePointRule) {
  const RECTL bounds = {-3, -2, 41, 37};
  std::mt19937 rng(7);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const bool winding = round % 2 == 1;
    const int n = 3 + int(rng() % 38);
    const LONGLONG far = round % 10 == 9 ? (LONGLONG(1) << 59) : 0;
    std::vector<FixEdge> edges;
    std::vector<POINTFIX> corners;
    for (int i = 0; i < n; ++i) {
      LONGLONG x = LONGLONG(rng() % (60 * 16)) - 10 * 16, y = LONGLONG(rng() % (50 * 16)) - 8 * 16;
      if (i % 7 == 3 && !corners.empty()) y = corners.back().y;  // a horizontal edge
      corners.push_back({LONG(x), LONG(y)});
    }
    for (int i = 0; i < n; ++i) {
      const POINTFIX &a = corners[size_t(i)], &b = corners[size_t((i + 1) % n)];
      FixEdge e = {a.x, a.y, b.x, b.y};
      // A corner far to the left: the edge's slope changes, the rule does not.
      if (far && i == 0) e.x0 = -far;
      edges.push_back(e);
    }
    ExpectSamplePointRule(edges, winding, bounds);
  }
}

// Stars whose edges all cross one another, and a scribble, so that the edges of a row change
// places all the way down: sorted a row at a time where they are few for the width, counted by
// column (a block of rows at a time) where they are many, and kept in order near the top and
// bottom where a row crosses few (a bar below a star takes the rows after it back to the ordered
// list). A star's edges end in pairs at its points; the scribble's end all over. The same rule
// holds.
TEST(EngFillPath, EdgesThatAllCrossFollowTheSamplePointRule) {
  struct Star {
    int points, step;
    RECTL bounds;
    bool bar;
  } stars[] = {{101, 50, {-5, -3, 2000, 70}, false},
               {301, 150, {-5, -3, 70, 70}, false},
               {301, 150, {-5, -3, 70, 120}, true},
               {1001, 500, {10, 10, 50, 50}, false},
               {400, 0, {-5, -3, 70, 70}, false}};  // a scribble: its edges end all over, not in pairs
  for (const Star &star : stars)
    for (bool winding : {false, true}) {
      SCOPED_TRACE(testing::Message() << star.points << (winding ? " winding" : " alternate"));
      // Points on an ellipse in fractions of a pixel, centred a little off the grid.
      const double cx = (star.bounds.left + star.bounds.right) / 2.0 + 0.3, cy = 32.7;
      const double rx = (star.bounds.right - star.bounds.left) / 2.0 + 2, ry = 34;
      std::vector<POINTFIX> p;
      std::mt19937 random(star.points);
      for (int i = 0; i < star.points; ++i) {
        const double a = 2 * M_PI * double((LONGLONG(i) * star.step) % star.points) / star.points;
        if (star.step == 0)
          p.push_back({FIX(std::lround((cx + rx * (double(random() % 2001) / 1000 - 1)) * 16)),
                       FIX(std::lround((cy + ry * (double(random() % 2001) / 1000 - 1)) * 16))});
        else
          p.push_back({FIX(std::lround((cx + rx * std::cos(a)) * 16)), FIX(std::lround((cy + ry * std::sin(a)) * 16))});
      }
      std::vector<FixEdge> edges;
      for (size_t i = 0; i < p.size(); ++i) {
        const POINTFIX &a = p[i], &b = p[(i + 1) % p.size()];
        edges.push_back({a.x, a.y, b.x, b.y});
      }
      if (star.bar) {
        const LONGLONG l = 20 * 16 + 5, r = 31 * 16 + 9, t = 40 * 16 + 3, b = 117 * 16 + 7;
        edges.insert(edges.end(), {{l, t, r, t}, {r, t, r + 40, b}, {r + 40, b, l, b}, {l, b, l, t}});
      }
      ExpectSamplePointRule(edges, winding, star.bounds);
    }
}

TEST(EngFillPath, ComplexClipCutsTheFill) {
  Canvas c(16, 12);
  Brush b(1);
  RECTL rects[] = {{2, 2, 6, 10}, {2, 2, 14, 5}};  // an L
  Clip clip(Region::FromRects(rects, 2));
  ASSERT_EQ(clip.co->iDComplexity, DC_COMPLEX);
  Path p;
  p.Move(0, 0).Line(16, 0).Line(16, 12).Line(0, 12).Close();
  ASSERT_TRUE(EngFillPath(c.so, p.po, clip.co, b.bo, nullptr, kCopy, FP_WINDINGMODE));
  for (LONG y = 0; y < 12; ++y)
    for (LONG x = 0; x < 16; ++x) {
      bool in = (x >= 2 && x < 6 && y >= 2 && y < 10) || (x >= 2 && x < 14 && y >= 2 && y < 5);
      ASSERT_EQ(c.Get(x, y), in ? 1u : 0u) << x << "," << y;
    }
}

TEST(EngFillPath, CurvesAndHugeCoordinates) {
  Canvas c(20, 20);
  Brush b(2);
  Path circle;  // a circle of radius 8 from four Beziers
  const double k = 0.5523 * 8;
  circle.Move(18, 10).Bezier(18, 10 + k, 10 + k, 18, 10, 18).Bezier(10 - k, 18, 2, 10 + k, 2, 10);
  circle.Bezier(2, 10 - k, 10 - k, 2, 10, 2).Bezier(10 + k, 2, 18, 10 - k, 18, 10).Close();
  ASSERT_TRUE(EngFillPath(c.so, circle.po, nullptr, b.bo, nullptr, kCopy, FP_ALTERNATEMODE));
  LONG area = c.Count(2);
  EXPECT_NEAR(area, M_PI * 64, 12) << "a circle's area";
  ExpectGolden(c, "fill_circle");

  // A triangle whose corners lie far outside the surface covers it whole, quickly.
  Canvas d(8, 8);
  PATHOBJ *po = EngCreatePath();
  PATHOBJ_bMoveTo(po, {-0x70000000, -0x70000000});
  POINTFIX far[2] = {{0x70000000, -0x70000000}, {0, 0x70000000}};
  PATHOBJ_bPolyLineTo(po, far, 2);
  ASSERT_TRUE(EngFillPath(d.so, po, nullptr, b.bo, nullptr, kCopy, FP_ALTERNATEMODE));
  EXPECT_EQ(d.Count(2), 64);
  EngDeletePath(po);
}

// ---------------------------------------------------------------------------------------------
// Lines

TEST(EngLineTo, LeavesOutTheLastPixel) {
  struct Case {
    LONG x1, y1, x2, y2;
    std::vector<POINTL> pixels;
  };
  const Case cases[] = {
      {1, 1, 5, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {5, 1, 1, 1, {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
      {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},  // halves round up
      {3, 3, 3, 3, {}},
  };
  for (const Case &k : cases) {
    Canvas c(8, 6);
    Brush b(1);
    ASSERT_TRUE(EngLineTo(c.so, nullptr, b.bo, k.x1, k.y1, k.x2, k.y2, nullptr, kCopy));
    EXPECT_EQ(c.Count(1), LONG(k.pixels.size())) << k.x1 << "," << k.y1 << " -> " << k.x2 << "," << k.y2;
    for (const POINTL &p : k.pixels) EXPECT_EQ(c.Get(p.x, p.y), 1u) << p.x << "," << p.y;
  }
}

TEST(EngLineTo, HugeLineDrawsOnlyWhatShows) {
  Canvas c(16, 8);
  Brush b(1);
  ASSERT_TRUE(EngLineTo(c.so, nullptr, b.bo, -1000000000, 3, 1000000000, 3, nullptr, kCopy));
  EXPECT_EQ(c.Count(1), 16);
  for (LONG x = 0; x < 16; ++x) EXPECT_EQ(c.Get(x, 3), 1u);
  // Steep and far: the pixels that land on the surface follow the line.
  ASSERT_TRUE(EngLineTo(c.so, nullptr, b.bo, 8, -1000000000, 8, 1000000000, nullptr, 0x0707));
  EXPECT_EQ(c.Get(8, 0), 1u);
  EXPECT_EQ(c.Get(8, 3), 0u) << "XOR over the first line";
}

TEST(EngStrokePath, CosmeticStylesAndFigures) {
  Canvas c(24, 12);
  Brush b(1);
  Path p;
  p.Move(1, 1).Line(22, 1);  // dashed
  LINEATTRS la = Cosmetic();
  la.fl = LA_STYLED;
  FLOAT_LONG style[2];
  // In style units: a memory surface has a screen's step, three pixels a unit.
  style[0].l = 1;
  style[1].l = 2;
  la.pstyle = style;
  la.cstyle = 2;
  ASSERT_TRUE(EngStrokePath(c.so, p.po, nullptr, nullptr, b.bo, nullptr, &la, kCopy));
  std::string row;
  for (LONG x = 0; x < 24; ++x) row += c.Get(x, 1) ? '#' : '.';
  EXPECT_EQ(row, ".###......###......###..") << "dashes of three pixels, gaps of six, the end pixel left out";

  Path box;  // a closed figure: every corner drawn once
  box.Move(2, 4).Line(8, 4).Line(8, 9).Line(2, 9).Close();
  LINEATTRS solid = Cosmetic();
  ASSERT_TRUE(EngStrokePath(c.so, box.po, nullptr, nullptr, b.bo, nullptr, &solid, 0x0707));
  EXPECT_EQ(c.Get(2, 4), 1u);
  EXPECT_EQ(c.Get(8, 9), 1u);
  EXPECT_EQ(c.Get(5, 6), 0u);
  LONG drawn = 0;
  for (LONG y = 3; y < 11; ++y)
    for (LONG x = 0; x < 24; ++x) drawn += c.Get(x, y);
  EXPECT_EQ(drawn, 2 * 6 + 2 * 5) << "XOR shows no pixel twice";

  Path alt;
  alt.Move(12, 6).Line(20, 6);
  LINEATTRS la2 = Cosmetic();
  la2.fl = LA_ALTERNATE;
  ASSERT_TRUE(EngStrokePath(c.so, alt.po, nullptr, nullptr, b.bo, nullptr, &la2, kCopy));
  row.clear();
  for (LONG x = 12; x < 20; ++x) row += c.Get(x, 6) ? '#' : '.';
  EXPECT_EQ(row, "#.#.#.#.");
}

TEST(EngStrokePath, StyleRestartsWhereASubpathResetsIt) {
  // Two identical ten-pixel lines, dashes and gaps of three, as one path of two subpaths. Every
  // subpath the engine builds resets the style; one whose flag is cleared carries it on. The
  // style state places the first subpath only (a cosmetic state's low word is the fraction of a
  // style unit in thirds, a pixel of a memory surface). Geometric lines (width 1) follow the same
  // rule in world units.
  struct Case {
    bool geometric;
    bool secondResets;
    LONG startState;  // where in the style the first subpath starts
    const char *first, *second;
  } cases[] = {
      {false, true, 0, "###...###.", "###...###."},
      {false, false, 0, "###...###.", "..###...##"},
      {false, true, 1, "##...###..", "###...###."},
      {true, true, 0, "###...###.", "###...###."},
      {true, false, 0, "###...###.", "..###...##"},
  };
  for (const Case &k : cases) {
    Canvas c(12, 6);
    Brush b(1);
    Path p;
    p.Move(0, 1).Line(10, 1).Move(0, 4).Line(10, 4);
    if (!k.secondResets)
      for (PathBatch &batch : PathFromObject(p.po)->batches)
        if (batch.start > 0 && (batch.flags & PD_BEGINSUBPATH)) batch.flags &= ~FLONG(PD_RESETSTYLE);
    FLOAT_LONG style[2];
    LINEATTRS la = k.geometric ? Geometric(1, JOIN_MITER, ENDCAP_BUTT) : Cosmetic();
    la.fl |= LA_STYLED;
    if (k.geometric) {
      style[0].e = style[1].e = 3;
      la.elStyleState.e = float(k.startState);
    } else {
      style[0].l = style[1].l = 1;
      la.elStyleState.l = k.startState;
    }
    la.pstyle = style;
    la.cstyle = 2;
    ASSERT_TRUE(EngStrokePath(c.so, p.po, nullptr, nullptr, b.bo, nullptr, &la, kCopy));
    std::string first, second;
    for (LONG x = 0; x < 10; ++x) {
      first += c.Get(x, 1) ? '#' : '.';
      second += c.Get(x, 4) ? '#' : '.';
    }
    std::string name = std::string(k.geometric ? "geometric" : "cosmetic") + (k.secondResets ? " reset" : " carried") +
                       " from " + std::to_string(k.startState);
    EXPECT_EQ(first, k.first) << name;
    EXPECT_EQ(second, k.second) << name;
  }
}

TEST(EngStrokePath, GeometricWidthCapsAndJoins) {
  struct Case {
    ULONG cap;
    RECTL ink;
  };
  const Case cases[] = {
      {ENDCAP_BUTT, {4, 8, 16, 12}},
      {ENDCAP_SQUARE, {2, 8, 18, 12}},
      {ENDCAP_ROUND, {2, 8, 18, 12}},
  };
  for (const Case &k : cases) {
    Canvas c(20, 20);
    Brush b(1);
    Path p;
    p.Move(4, 10).Line(16, 10);
    LINEATTRS la = Geometric(4, JOIN_MITER, k.cap);
    ASSERT_TRUE(EngStrokePath(c.so, p.po, nullptr, nullptr, b.bo, nullptr, &la, kCopy));
    RECTL ink = c.InkBounds(0);
    EXPECT_EQ(ink.left, k.ink.left) << k.cap;
    EXPECT_EQ(ink.top, k.ink.top) << k.cap;
    EXPECT_EQ(ink.right, k.ink.right) << k.cap;
    EXPECT_EQ(ink.bottom, k.ink.bottom) << k.cap;
  }
  // A transform doubles the width given in world units.
  Canvas c(20, 20);
  Brush b(1);
  Path p;
  p.Move(4, 10).Line(16, 10);
  LINEATTRS la = Geometric(2, JOIN_MITER, ENDCAP_BUTT);
  XFORMOBJ *xo = CreateXform({2, 0, 0, 2, 0, 0});
  ASSERT_TRUE(EngStrokePath(c.so, p.po, nullptr, xo, b.bo, nullptr, &la, kCopy));
  EXPECT_EQ(c.Count(1), 12 * 4);
  DeleteXform(xo);
}

TEST(EngStrokePath, WideScene) {
  Canvas c(32, 24);
  Brush one(1), two(2), three(3);
  Path zig;
  zig.Move(3, 20).Line(9, 5).Line(15, 20);
  LINEATTRS miter = Geometric(3, JOIN_MITER, ENDCAP_BUTT);
  ASSERT_TRUE(EngStrokePath(c.so, zig.po, nullptr, nullptr, one.bo, nullptr, &miter, kCopy));
  Path bend;
  bend.Move(18, 20).Line(23, 5).Line(29, 20);
  LINEATTRS round = Geometric(3, JOIN_ROUND, ENDCAP_ROUND);
  ASSERT_TRUE(EngStrokePath(c.so, bend.po, nullptr, nullptr, two.bo, nullptr, &round, kCopy));
  Path dash;
  dash.Move(2, 2).Line(30, 2);
  LINEATTRS dashed = Geometric(2, JOIN_BEVEL, ENDCAP_BUTT);
  dashed.fl |= LA_STYLED;
  FLOAT_LONG style[2];
  style[0].e = 4;
  style[1].e = 3;
  dashed.pstyle = style;
  dashed.cstyle = 2;
  ASSERT_TRUE(EngStrokePath(c.so, dash.po, nullptr, nullptr, three.bo, nullptr, &dashed, kCopy));
  ExpectGolden(c, "stroke_wide");
}

// A wide stroke's coverage is built a band of rows at a time: across a path taller and wider than
// a band, the region is the one the same stroke gives strip by strip, where every strip is a band
// of its own; seams between bands would show as rows missing or doubled. (A dashed line is left
// out: where its dashes fall is worked out near the bounds given, so thin strips place them a
// rounding apart.) A path too wide for a row of bits is merged by sorting and must give what a
// window of the page gives.
TEST(EngStrokePath, WideStrokeIsTheSameBandByBand) {
  std::mt19937 random(71);
  std::uniform_real_distribution<double> across(0, 5000), down(0, 3000);
  Path scribble;
  scribble.Move(across(random), down(random));
  for (int i = 0; i < 200; ++i) scribble.Line(across(random), down(random));
  scribble.Close();
  Path far;  // a long line and a bend near the window, the line far past a row of bits
  far.Move(-1500000, 1200).Line(1500000, 1260).Move(100, 50).Line(2900, 1900).Line(300, 1990);
  struct Case {
    const char *name;
    Path &path;
    float width;
    ULONG join, cap;
    std::vector<FLOAT_LONG> style = {};  // dashes: each band cuts those that reach it itself
  };
  const Case cases[] = {
      {"miter", scribble, 7, JOIN_MITER, ENDCAP_BUTT},
      {"round", scribble, 40, JOIN_ROUND, ENDCAP_ROUND},
      {"bevel", scribble, 9, JOIN_BEVEL, ENDCAP_SQUARE},
      {"far", far, 11, JOIN_MITER, ENDCAP_ROUND},
      {"dashed miter", scribble, 7, JOIN_MITER, ENDCAP_BUTT, {{.e = 21}, {.e = 7}}},
      {"dashed round", scribble, 12, JOIN_ROUND, ENDCAP_SQUARE, {{.e = 0.5f}, {.e = 30}, {.e = 13.25f}}},
      {"dashed far", far, 3, JOIN_BEVEL, ENDCAP_ROUND, {{.e = 900}, {.e = 300.5f}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    LINEATTRS la = Geometric(k.width, k.join, k.cap);
    if (!k.style.empty()) {
      la.fl |= LA_STYLED;
      la.pstyle = const_cast<FLOAT_LONG *>(k.style.data());
      la.cstyle = ULONG(k.style.size());
    }
    const bool farOut = &k.path == &far;
    const RECTL page = farOut ? RECTL{-2000000, 0, 2000000, 2100} : RECTL{0, 0, 5000, 3000};
    Region whole;
    ASSERT_TRUE(PathStrokeRegion(k.path.po, nullptr, &la, page, &whole, StyleStep()));
    ASSERT_FALSE(whole.IsEmpty());
    if (farOut) {
      const RECTL window = {0, 0, 3000, 2100};
      Region near;
      ASSERT_TRUE(PathStrokeRegion(k.path.po, nullptr, &la, window, &near, StyleStep()));
      EXPECT_TRUE(whole.Intersect(Region(window)) == near);
      continue;
    }
    std::vector<RECTL> strips;
    for (LONG y = page.top; y < page.bottom; y += 61) {
      const RECTL strip = {page.left, y, page.right, std::min(page.bottom, y + 61)};
      Region part;
      ASSERT_TRUE(PathStrokeRegion(k.path.po, nullptr, &la, strip, &part, StyleStep()));
      strips.insert(strips.end(), part.Rects().begin(), part.Rects().end());
    }
    EXPECT_TRUE(whole == Region::FromRects(strips.data(), strips.size()));
  }
}

// The convex pieces of a wide line are filled straight into its coverage, side by side, instead of
// through the general edge scanner; the pixels must be the ones that scanner gives the same
// outline. Along a Pythagorean direction a pen as wide as a multiple of the hypotenuse has a
// normal on the sixteenth-pixel grid, so a butt-ended segment's outline is known exactly and its
// fill is the reference: steep and shallow slopes, spans narrower and wider than a word, segments
// taller than a band, cut by the bounds on every side, and one from far off the page (its
// crossings worked in 128 bits).
TEST(EngStrokePath, WideSegmentCoversWhatItsOutlineFills) {
  struct Direction {
    int dx, dy, length;
  };
  const Direction directions[] = {{3, 4, 5},    {4, -3, 5},    {-5, 12, 13}, {12, 5, 13},
                                  {24, 7, 25}, {-7, -24, 25}, {1, 0, 1},    {0, 1, 1}};
  const RECTL page = {0, 0, 5000, 3000}, window = {37, 11, 4100, 2900};
  std::mt19937 random(17);
  std::uniform_int_distribution<int> sixteenths(0, 15);
  for (const Direction &d : directions) {
    for (int widthSteps : {1, 3, 7}) {
      // A point of the segment and how many steps of (dx, dy) it runs each way from there.
      struct Reach {
        double cx, cy, before, after;
      };
      const double fx = sixteenths(random) / 16.0, fy = sixteenths(random) / 16.0;
      const double n = d.length;
      const Reach reaches[] = {{2500 + fx, 1500 + fy, std::floor(4000 / n), std::floor(3000 / n)},
                               {1234 + fx, 987 + fy, 0.25, 2.5},
                               {4090 + fx, 20 + fy, std::floor(150 / n) + 0.5, std::floor(300 / n)},
                               {2000 + fx, 1000 + fy, std::floor(1.2e8 / n), std::floor(1.2e8 / n)}};
      for (const Reach &r : reaches) {
        SCOPED_TRACE(testing::Message() << d.dx << "," << d.dy << " width " << d.length * widthSteps << " at "
                                        << r.cx << "," << r.cy << " steps " << r.before << "," << r.after);
        const double nx = -d.dy * widthSteps / 2.0, ny = d.dx * widthSteps / 2.0;  // the normal, half a width
        const double ax = r.cx - d.dx * r.before, ay = r.cy - d.dy * r.before;
        const double bx = r.cx + d.dx * r.after, by = r.cy + d.dy * r.after;
        Path segment;
        segment.Move(ax, ay).Line(bx, by);
        Path outline;
        outline.Move(ax + nx, ay + ny).Line(bx + nx, by + ny).Line(bx - nx, by - ny).Line(ax - nx, ay - ny).Close();
        LINEATTRS la = Geometric(float(d.length * widthSteps), JOIN_MITER, ENDCAP_BUTT);
        for (const RECTL &bounds : {page, window}) {
          Region stroke, fill;
          ASSERT_TRUE(PathStrokeRegion(segment.po, nullptr, &la, bounds, &stroke, StyleStep()));
          ASSERT_TRUE(PathFillRegion(outline.po, FP_WINDINGMODE, bounds, &fill));
          EXPECT_FALSE(fill.IsEmpty());
          EXPECT_TRUE(stroke == fill);
        }
      }
    }
  }
}

TEST(EngStrokeAndFillPath, OutlineOverInterior) {
  Canvas c(12, 12);
  Brush fill(2), stroke(1);
  Path p;
  p.Move(2, 2).Line(10, 2).Line(10, 10).Line(2, 10).Close();
  LINEATTRS la = Cosmetic();
  ASSERT_TRUE(EngStrokeAndFillPath(c.so, p.po, nullptr, nullptr, stroke.bo, &la, fill.bo, nullptr, kCopy,
                                   FP_ALTERNATEMODE));
  EXPECT_EQ(c.Get(5, 5), 2u);
  EXPECT_EQ(c.Get(2, 2), 1u);
  EXPECT_EQ(c.Get(10, 6), 1u) << "the outline reaches the right edge the fill leaves out";
}

// ---------------------------------------------------------------------------------------------
// Paint, MIX and hatch brushes

TEST(EngPaint, EveryMixOnPenAndDestination) {
  // P = 1100, D = 1010 (in the low nibble); each R2 code as its Boolean function.
  const BYTE P = 0x0C, D = 0x0A;
  const BYTE want[17] = {0,
                         0x00,                // R2_BLACK
                         BYTE(~(P | D)),      // R2_NOTMERGEPEN
                         BYTE(~P & D),        // R2_MASKNOTPEN
                         BYTE(~P),            // R2_NOTCOPYPEN
                         BYTE(P & ~D),        // R2_MASKPENNOT
                         BYTE(~D),            // R2_NOT
                         BYTE(P ^ D),         // R2_XORPEN
                         BYTE(~(P & D)),      // R2_NOTMASKPEN
                         BYTE(P & D),         // R2_MASKPEN
                         BYTE(~(P ^ D)),      // R2_NOTXORPEN
                         D,                   // R2_NOP
                         BYTE(~P | D),        // R2_MERGENOTPEN
                         P,                   // R2_COPYPEN
                         BYTE(P | ~D),        // R2_MERGEPENNOT
                         BYTE(P | D),         // R2_MERGEPEN
                         0xFF};               // R2_WHITE
  for (MIX r2 = 1; r2 <= 16; ++r2) {
    Canvas c(4, 2);
    c.Clear(D);
    Brush b(P);
    ASSERT_TRUE(EngPaint(c.so, nullptr, b.bo, nullptr, r2 | (r2 << 8))) << r2;
    EXPECT_EQ(c.Get(3, 1), want[r2]) << "R2 code " << r2;
    EXPECT_EQ(MixToRop4(r2 | (r2 << 8)) >> 8, MixToRop4(r2 | (r2 << 8)) & 0xFF);
  }
}

TEST(EngPaint, HatchBrushesOpaqueAndTransparent) {
  Canvas c(32, 16);
  c.Clear(3);
  struct {
    ULONG hatch;
    RECTL r;
  } cells[] = {{HS_HORIZONTAL, {0, 0, 8, 8}}, {HS_VERTICAL, {8, 0, 16, 8}}, {HS_FDIAGONAL, {16, 0, 24, 8}},
               {HS_BDIAGONAL, {24, 0, 32, 8}}, {HS_CROSS, {0, 8, 8, 16}}, {HS_DIAGCROSS, {8, 8, 16, 16}}};
  for (auto &cell : cells) {
    Brush b(CreateHatchBrush(cell.hatch, BMF_8BPP, 1, 0, 0));
    ASSERT_NE(b.bo, nullptr);
    Clip clip(Region(cell.r));
    ASSERT_TRUE(EngPaint(c.so, clip.co, b.bo, nullptr, kCopy));
  }
  // The same diagonal cross, transparent (background R2_NOP) over the background colour 3.
  Brush t(CreateHatchBrush(HS_DIAGCROSS, BMF_8BPP, 2, 0, 0));
  Clip clip(Region(RECTL{16, 8, 32, 16}));
  ASSERT_TRUE(EngPaint(c.so, clip.co, t.bo, nullptr, 0x0B0D));
  ExpectGolden(c, "paint_hatch");
  EXPECT_EQ(CreateHatchBrush(6, BMF_8BPP, 1, 0, 0), nullptr);
}

TEST(EngPaint, BrushOriginShiftsThePattern) {
  Canvas a(8, 8), b(8, 8);
  Brush h(CreateHatchBrush(HS_VERTICAL, BMF_8BPP, 1, 0, 0));
  POINTL org = {3, 0};
  ASSERT_TRUE(EngPaint(a.so, nullptr, h.bo, nullptr, kCopy));
  ASSERT_TRUE(EngPaint(b.so, nullptr, h.bo, &org, kCopy));
  for (LONG x = 0; x < 8; ++x) EXPECT_EQ(b.Get((x + 3) % 8, 2), a.Get(x, 2)) << x;
}

// ---------------------------------------------------------------------------------------------
// Stretching

struct StretchCase {
  const char *name;
  RECTL dst, src;
  ULONG mode;
};

TEST(EngStretchBlt, FactorsMirrorsAndModes) {
  // A 4 x 4 source with distinct values 1..16.
  Canvas src(4, 4);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) src.Set(x, y, BYTE(1 + x + 4 * y));
  struct Expect {
    RECTL dst, src;
    ULONG mode;
    std::vector<std::vector<BYTE>> rows;  // the target's top-left, row by row
  };
  const Expect cases[] = {
      // Doubled: every source pixel covers 2 x 2.
      {{0, 0, 8, 8}, {0, 0, 4, 4}, COLORONCOLOR, {{1, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 2, 2, 3, 3, 4, 4}, {5, 5, 6, 6, 7, 7, 8, 8}}},
      // Halved: the pixels under the target pixels' centres, 2 and 4 of each pair (1-based).
      {{0, 0, 2, 2}, {0, 0, 4, 4}, COLORONCOLOR, {{6, 8}, {14, 16}}},
      // Mirrored left to right by the target rectangle, and back by the source rectangle too.
      {{4, 0, 0, 1}, {0, 0, 4, 1}, COLORONCOLOR, {{4, 3, 2, 1}}},
      {{4, 0, 0, 1}, {4, 0, 0, 1}, COLORONCOLOR, {{1, 2, 3, 4}}},
      // Upside down and one and a half times.
      {{0, 2, 6, 0}, {0, 0, 4, 2}, HALFTONE, {{5, 6, 6, 7, 8, 8}, {1, 2, 2, 3, 4, 4}}},
      // Shrinking black-on-white keeps the AND of the pixels dropped together.
      {{0, 0, 2, 1}, {0, 0, 4, 1}, BLACKONWHITE, {{1 & 2, 3 & 4}}},
      {{0, 0, 2, 1}, {0, 0, 4, 1}, WHITEONBLACK, {{1 | 2, 3 | 4}}},
  };
  for (const Expect &k : cases) {
    Canvas dst(10, 10);
    RECTL d = k.dst, s = k.src;
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, k.mode));
    for (size_t y = 0; y < k.rows.size(); ++y)
      for (size_t x = 0; x < k.rows[y].size(); ++x)
        EXPECT_EQ(dst.Get(LONG(x), LONG(y)), k.rows[y][x]) << "case dst " << k.dst.left << "," << k.dst.top << ","
                                                           << k.dst.right << "," << k.dst.bottom << " at " << x << "," << y;
  }
}

// HALFTONE gives every target pixel the average colour of the source area under it: each source
// pixel counts by the share of the area it covers, shrinking, enlarging and mirrored, for sources
// in the target's own format and for paletted ones read through their colours. An index
// without a palette to read it by stays sampled, as the table above shows.
TEST(EngStretchBlt, HalftoneAveragesTheAreaUnderEachPixel) {
  auto put24 = [](Canvas &c, LONG x, LONG y, ULONG v) {
    BYTE *p = c.Row(y) + 3 * x;
    p[0] = BYTE(v), p[1] = BYTE(v >> 8), p[2] = BYTE(v >> 16);
  };
  struct Case {
    const char *name;
    std::vector<ULONG> source;  // one row of 24-bit pixels
    RECTL dst;
    std::vector<ULONG> want;  // the target's first row
  };
  const Case cases[] = {
      {"a half", {0x000000, 0xFFFFFF}, {0, 0, 1, 1}, {0x808080}},
      {"two thirds and one third", {0x000000, 0x303030, 0x909090}, {0, 0, 2, 1}, {0x101010, 0x707070}},
      {"enlarged: the middle pixel straddles", {0x000000, 0x6030F0}, {0, 0, 3, 1}, {0x000000, 0x301878, 0x6030F0}},
      {"mirrored", {0x000000, 0x6030F0}, {3, 0, 0, 1}, {0x6030F0, 0x301878, 0x000000}},
      {"channels apart", {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}, {0, 0, 1, 1}, {0x808080}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Canvas src(LONG(k.source.size()), 1, BMF_24BPP), dst(4, 1, BMF_24BPP);
    for (size_t i = 0; i < k.source.size(); ++i) put24(src, LONG(i), 0, k.source[i]);
    RECTL d = k.dst, s = {0, 0, LONG(k.source.size()), 1};
    ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, HALFTONE));
    for (size_t i = 0; i < k.want.size(); ++i) EXPECT_EQ(dst.Get(LONG(i), 0), k.want[i]) << "pixel " << i;
  }
  // 4 x 4 shrunk to one pixel: one black pixel among fifteen white ones.
  Canvas block(4, 4, BMF_24BPP), one(1, 1, BMF_24BPP);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) put24(block, x, y, x == 1 && y == 2 ? 0 : 0xFFFFFF);
  RECTL d = {0, 0, 1, 1}, s = {0, 0, 4, 4};
  ASSERT_TRUE(EngStretchBlt(one.so, block.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, HALFTONE));
  EXPECT_EQ(one.Get(0, 0), 0xEFEFEFu);

  // Paletted, onto a 32-bit BGR target: black and red average to dark red, white and black to grey.
  ULONG colours[3] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0)};
  HPALETTE indexed = EngCreatePalette(PAL_INDEXED, 3, colours, 0, 0, 0);
  HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  XLATEOBJ *x = CreateXlate(indexed, bgr);
  ASSERT_NE(x, nullptr);
  Canvas pal(4, 1), out(2, 1, BMF_32BPP);
  pal.Set(0, 0, 0), pal.Set(1, 0, 2), pal.Set(2, 0, 1), pal.Set(3, 0, 0);
  RECTL pd = {0, 0, 2, 1}, ps = {0, 0, 4, 1};
  ASSERT_TRUE(EngStretchBlt(out.so, pal.so, nullptr, nullptr, x, nullptr, nullptr, &pd, &ps, nullptr, HALFTONE));
  EXPECT_EQ(out.Get(0, 0), 0x800000u);
  EXPECT_EQ(out.Get(1, 0), 0x808080u);
  DeleteXlate(x);
  EngDeletePalette(indexed);
  EngDeletePalette(bgr);
}

TEST(EngStretchBlt, Scene) {
  // A 5 x 4 flag enlarged, shrunk, mirrored and turned upside down on one canvas.
  static const char *kFlag[] = {"#....", "###..", "#####", "#...."};
  Canvas src(5, 4);
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 5; ++x) src.Set(x, y, kFlag[y][x] == '#' ? 1 : 2);
  Canvas c(32, 20);
  struct {
    RECTL d;
    ULONG mode;
  } placements[] = {
      {{0, 0, 15, 12}, COLORONCOLOR},   // three times
      {{16, 0, 26, 6}, COLORONCOLOR},   // twice wide, one and a half high
      {{31, 0, 26, 8}, COLORONCOLOR},   // mirrored
      {{16, 19, 26, 11}, HALFTONE},     // upside down
      {{0, 13, 3, 16}, BLACKONWHITE},   // shrunk, keeping the darker (lower) values
      {{4, 13, 7, 16}, WHITEONBLACK},   // shrunk, keeping the higher values
  };
  RECTL s = {0, 0, 5, 4};
  for (auto &p : placements)
    ASSERT_TRUE(EngStretchBlt(c.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &p.d, &s, nullptr, p.mode));
  ExpectGolden(c, "stretch_flag");
}

TEST(EngLineTo, Scene) {
  // A fan of one-pixel lines in every octant from one centre, XORed so that no pixel is drawn twice.
  Canvas c(25, 25);
  Brush b(1);
  const POINTL ends[] = {{24, 12}, {24, 18}, {24, 24}, {18, 24}, {12, 24}, {6, 24}, {0, 24}, {0, 18},
                         {0, 12}, {0, 6}, {0, 0}, {6, 0}, {12, 0}, {18, 0}, {24, 0}, {24, 6}};
  for (const POINTL &e : ends) ASSERT_TRUE(EngLineTo(c.so, nullptr, b.bo, 12, 12, e.x, e.y, nullptr, 0x0707));
  ExpectGolden(c, "lines_fan");
}

TEST(EngStretchBlt, SourceOutsideItsBitmapAndMasks) {
  Canvas src(4, 4);
  src.Clear(7);
  Canvas dst(8, 8);
  dst.Clear(1);
  // The source rectangle runs two pixels past the bitmap on the left: those target pixels stay.
  RECTL d = {0, 0, 6, 4}, s = {-2, 0, 4, 4};
  ASSERT_TRUE(EngStretchBlt(dst.so, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR));
  EXPECT_EQ(dst.Get(0, 0), 1u);
  EXPECT_EQ(dst.Get(1, 0), 1u);
  EXPECT_EQ(dst.Get(2, 0), 7u);
  EXPECT_EQ(dst.Get(5, 3), 7u);
  EXPECT_EQ(dst.Get(6, 0), 1u);

  // A mask over the source: the source shows where it is 1, stretched with the source.
  Canvas mask(2, 1, BMF_1BPP);
  mask.Row(0)[0] = 0x40;  // pixel 1 only
  Canvas two(2, 1);
  two.Clear(5);
  Canvas out(4, 1);
  RECTL d2 = {0, 0, 4, 1}, s2 = {0, 0, 2, 1};
  POINTL m = {0, 0};
  ASSERT_TRUE(EngStretchBlt(out.so, two.so, mask.so, nullptr, nullptr, nullptr, nullptr, &d2, &s2, &m, COLORONCOLOR));
  EXPECT_EQ(out.Picture(), "..dd\n");

  // With a ROP that takes the brush where the source is white (0xE2: P where S, D elsewhere).
  Canvas bw(2, 1);
  bw.Set(0, 0, 0xFF);
  Canvas t(4, 1);
  t.Clear(9);
  Brush b(3);
  XLATEOBJ *xo = nullptr;
  RECTL d3 = {0, 0, 4, 1}, s3 = {0, 0, 2, 1};
  ASSERT_TRUE(EngStretchBltROP(t.so, bw.so, nullptr, nullptr, xo, nullptr, nullptr, &d3, &s3, nullptr, COLORONCOLOR, b.bo, 0xE2E2));
  EXPECT_EQ(t.Get(1, 0), 3u) << "source white: the brush";
  EXPECT_EQ(t.Get(2, 0), 9u) << "source black: the destination";
}

// Onto a driver's device surface, which has no bits, the engine stretches into a bitmap of its
// own and hands that to the driver: a plain copy to DrvCopyBits, anything else to DrvBitBlt.
struct DeviceCalls {
  int copies = 0, blits = 0;
  RECTL rect = {};
  POINTL sourcePoint = {};
  ROP4 rop4 = 0;
  bool masked = false;
  std::string source;  // the handed source's pixels, as Canvas::Picture would show them
};
DeviceCalls g_device;
std::string PixelsOf(SURFOBJ *so) {
  std::string out;
  for (LONG y = 0; y < so->sizlBitmap.cy; ++y) {
    for (LONG x = 0; x < so->sizlBitmap.cx; ++x)
      out += char('a' + static_cast<BYTE *>(so->pvScan0)[ptrdiff_t(y) * so->lDelta + x] % 26);
    out += '\n';
  }
  return out;
}
BOOL APIENTRY RecordCopyBits(SURFOBJ *, SURFOBJ *src, CLIPOBJ *, XLATEOBJ *, RECTL *r, POINTL *p) {
  ++g_device.copies;
  g_device.rect = *r;
  g_device.sourcePoint = *p;
  g_device.source = PixelsOf(src);
  return TRUE;
}
BOOL APIENTRY RecordBitBlt(SURFOBJ *, SURFOBJ *src, SURFOBJ *mask, CLIPOBJ *, XLATEOBJ *, RECTL *r, POINTL *p,
                           POINTL *, BRUSHOBJ *, POINTL *, ROP4 rop4) {
  ++g_device.blits;
  g_device.rect = *r;
  g_device.sourcePoint = *p;
  g_device.rop4 = rop4;
  g_device.masked = mask != nullptr;
  g_device.source = PixelsOf(src);
  return TRUE;
}

TEST(EngStretchBlt, OntoADeviceSurfaceCallsTheDriverBack) {
  DRVFN fns[] = {{INDEX_DrvCopyBits, reinterpret_cast<PFN>(&RecordCopyBits)},
                 {INDEX_DrvBitBlt, reinterpret_cast<PFN>(&RecordBitBlt)}};
  DRVENABLEDATA ded = {DDI_DRIVER_VERSION_NT5, 2, fns};
  HDEV hdev = CreateEngineDevice(&ded, reinterpret_cast<DHPDEV>(0x1234), 0, nullptr);
  HSURF h = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x99), {10, 8}, BMF_24BPP);
  ASSERT_TRUE(hdev && h && EngAssociateSurface(h, hdev, HOOK_BITBLT | HOOK_COPYBITS));
  SURFOBJ *device = EngLockSurface(h);
  ASSERT_NE(device, nullptr);
  Canvas src(2, 2);
  src.Set(0, 0, 0), src.Set(1, 0, 1), src.Set(0, 1, 2), src.Set(1, 1, 3);

  // Enlarged, and cut by the surface's right edge.
  g_device = {};
  RECTL d = {6, 2, 12, 6}, s = {0, 0, 2, 2};
  ASSERT_TRUE(EngStretchBlt(device, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR));
  EXPECT_EQ(g_device.copies, 1);
  EXPECT_EQ(g_device.blits, 0);
  EXPECT_EQ(g_device.rect.left, 6);
  EXPECT_EQ(g_device.rect.right, 10);
  EXPECT_EQ(g_device.rect.bottom, 6);
  EXPECT_EQ(g_device.sourcePoint.x, 0);
  // Three target pixels a source pixel across, two down; the fourth column is cut off.
  EXPECT_EQ(g_device.source, "aaab\naaab\ncccd\ncccd\n");

  // A raster operation, or a mask, is a blit.
  g_device = {};
  Brush b(3);
  RECTL small = {0, 0, 2, 2};
  ASSERT_TRUE(EngStretchBltROP(device, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &small, &s, nullptr,
                               COLORONCOLOR, b.bo, 0xE2E2));
  EXPECT_EQ(g_device.blits, 1);
  EXPECT_EQ(g_device.rop4, ROP4(0xE2E2));
  Canvas mask(2, 2, BMF_1BPP);
  POINTL m = {0, 0};
  ASSERT_TRUE(EngStretchBlt(device, src.so, mask.so, nullptr, nullptr, nullptr, nullptr, &small, &s, &m, COLORONCOLOR));
  EXPECT_EQ(g_device.blits, 2);
  EXPECT_TRUE(g_device.masked);

  // The bit-block services themselves draw nothing there.
  POINTL zero = {0, 0};
  EXPECT_FALSE(EngCopyBits(device, src.so, nullptr, nullptr, &small, &zero));
  EXPECT_EQ(g_device.copies, 0);
  EngUnlockSurface(device);

  // A surface that hooks neither call cannot take the stretch.
  HSURF bare = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x98), {10, 8}, BMF_24BPP);
  ASSERT_TRUE(bare && EngAssociateSurface(bare, hdev, 0));
  SURFOBJ *plain = EngLockSurface(bare);
  EXPECT_FALSE(EngStretchBlt(plain, src.so, nullptr, nullptr, nullptr, nullptr, nullptr, &small, &s, nullptr, COLORONCOLOR));
  EngUnlockSurface(plain);
  EXPECT_TRUE(EngDeleteSurface(bare));
  EXPECT_TRUE(EngDeleteSurface(h));
  EXPECT_TRUE(DeleteEngineDevice(hdev));
}

// One row of source pixels of which only the pages under [first, last] can be read: any read
// outside faults.
struct GuardedRow {
  size_t bytes = 0, page = size_t(sysconf(_SC_PAGESIZE));
  BYTE *base = nullptr;
  GuardedRow(LONG width, ULONG bpp, LONG first, LONG last) {
    bytes = (size_t(width) * bpp + 31) / 32 * 4;
    bytes = (bytes + page - 1) / page * page;
    void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base = static_cast<BYTE *>(p);
    size_t lo = size_t(first) * bpp / 8 / page * page, hi = (size_t(last) * bpp / 8 / page + 1) * page;
    mprotect(base + lo, hi - lo, PROT_READ | PROT_WRITE);
    for (size_t i = lo; i < hi; ++i) base[i] = BYTE(i * 37 + 11);  // stripes to sample
  }
  ~GuardedRow() {
    if (base) munmap(base, bytes);
  }
};

TEST(EngStretchBlt, ReadsOnlyTheSourceColumnsItSamples) {
  // Sixteen pixels of a very wide one-row source stretched onto 16 x 6, each mode, at either end
  // of the row: the rest of the row lies on pages that fault when touched.
  constexpr LONG kWidth = 4000000;
  struct Case {
    ULONG format, bpp;
    LONG srcLeft, srcRight;
    ULONG mode;
  } cases[] = {
      {BMF_1BPP, 1, 0, 16, COLORONCOLOR},
      {BMF_1BPP, 1, kWidth - 16, kWidth, COLORONCOLOR},
      {BMF_8BPP, 8, kWidth, kWidth - 16, COLORONCOLOR},  // mirrored
      {BMF_8BPP, 8, 0, 32, BLACKONWHITE},                 // shrunk: the AND of pairs
      {BMF_8BPP, 8, kWidth - 32, kWidth, WHITEONBLACK},
  };
  for (const Case &k : cases) {
    LONG lo = std::min(k.srcLeft, k.srcRight), hi = std::max(k.srcLeft, k.srcRight) - 1;
    GuardedRow row(kWidth, k.bpp, lo, hi);
    ASSERT_NE(row.base, nullptr);
    LONG stride = LONG((size_t(kWidth) * k.bpp + 31) / 32 * 4);
    HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap({kWidth, 1}, stride, k.format, BMF_TOPDOWN, row.base));
    ASSERT_NE(h, nullptr);
    SURFOBJ *src = EngLockSurface(h);
    Canvas dst(16, 6, k.format);
    RECTL d = {0, 0, 16, 6}, sr = {k.srcLeft, 0, k.srcRight, 1};
    ASSERT_TRUE(EngStretchBlt(dst.so, src, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &sr, nullptr, k.mode));
    // Every target row is the same resampled source row.
    for (LONG x = 0; x < 16; ++x) {
      LONG s0 = k.srcLeft < k.srcRight ? lo + x * (hi - lo + 1) / 16 : hi - x * (hi - lo + 1) / 16;
      auto px = [&](LONG sx) {
        return k.bpp == 8 ? ULONG(row.base[sx]) : ULONG(row.base[sx / 8] >> (7 - sx % 8)) & 1;
      };
      ULONG want = px(s0);
      if (k.mode == BLACKONWHITE) want &= px(s0 + 1);
      if (k.mode == WHITEONBLACK) want |= px(s0 + 1);
      for (LONG y = 0; y < 6; ++y) ASSERT_EQ(dst.Get(x, y), want) << k.srcLeft << " mode " << k.mode << " at " << x << "," << y;
    }
    EngUnlockSurface(src);
    EngDeleteSurface(h);
  }
}

TEST(EngStretchBlt, RefusesBadArguments) {
  Canvas a(4, 4), b(4, 4);
  RECTL d = {0, 0, 4, 4}, s = {0, 0, 4, 4}, empty = {2, 2, 2, 4};
  EXPECT_FALSE(EngStretchBlt(nullptr, b.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR));
  EXPECT_FALSE(EngStretchBlt(a.so, b.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, 9));
  EXPECT_FALSE(EngStretchBlt(a.so, b.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s, nullptr, COLORONCOLOR));
  EXPECT_FALSE(EngStretchBltROP(a.so, b.so, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &s, nullptr, COLORONCOLOR,
                                nullptr, 0xCCAA))
      << "a masked ROP4 needs a mask";
  EXPECT_TRUE(EngStretchBlt(a.so, b.so, nullptr, nullptr, nullptr, nullptr, nullptr, &empty, &s, nullptr, COLORONCOLOR));
  RECTL huge = {-2000000000, -2000000000, 2000000000, 2000000000};
  EXPECT_TRUE(EngStretchBlt(a.so, b.so, nullptr, nullptr, nullptr, nullptr, nullptr, &huge, &s, nullptr, COLORONCOLOR));
}

// ---------------------------------------------------------------------------------------------
// Text

LOGFONTW Font(const char16_t *face, LONG height, LONG weight = 400, BYTE pitchFamily = 0) {
  LOGFONTW lf = {};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfPitchAndFamily = pitchFamily;
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

struct RealFont {
  FONTOBJ *fo;
  explicit RealFont(const LOGFONTW &lf, ULONG dpi = 96) : fo(CreateRealizedFont(lf, dpi, dpi)) {}
  ~RealFont() { DeleteRealizedFont(fo); }
};

struct Str {
  STROBJ *so;
  Str(FONTOBJ *fo, const char16_t *text, LONG x, LONG y, const LONG *dx = nullptr)
      : so(CreateStringObject(fo, reinterpret_cast<const WCHAR *>(text), ULONG(std::char_traits<char16_t>::length(text)),
                              x, y, dx, 0)) {}
  ~Str() { DeleteStringObject(so); }
};

TEST(EngFont, FacesSizesAndMetrics) {
  struct Case {
    LOGFONTW lf;
    const char *face;
  };
  const Case cases[] = {
      {Font(u"Arial", -20), "DejaVu Sans"},
      {Font(u"Courier New", -20), "DejaVu Sans Mono"},
      {Font(u"No Such Face", -20, 400, FF_ROMAN), "DejaVu Serif"},
      {Font(u"No Such Face", -20, 400, FIXED_PITCH), "DejaVu Sans Mono"},
      {Font(u"", -20), "DejaVu Sans"},
  };
  for (const Case &k : cases) {
    RealFont f(k.lf);
    ASSERT_NE(f.fo, nullptr);
    FontMetrics m;
    ASSERT_TRUE(GetFontMetrics(f.fo, &m));
    std::string face;
    for (const WCHAR *p = m.faceName; *p; ++p) face += char(*p);
    EXPECT_EQ(face, k.face);
    EXPECT_EQ(m.ascent + m.descent, m.height);
    EXPECT_GE(m.height, 20) << "the em fits in the cell";
    EXPECT_EQ(m.internalLeading, m.height - 20);
  }
  // A positive height asks for the cell.
  RealFont cell(Font(u"Arial", 30));
  FontMetrics m;
  ASSERT_TRUE(GetFontMetrics(cell.fo, &m));
  EXPECT_NEAR(m.height, 30, 1);
  RealFont bold(Font(u"Arial", -20, FW_BOLD));
  ASSERT_TRUE(GetFontMetrics(bold.fo, &m));
  EXPECT_EQ(m.weight, FW_BOLD);

  // Fixed pitch: all advances alike; proportional: 'i' narrower than 'W'.
  LONG adv[2];
  RealFont mono(Font(u"Courier New", -20));
  ASSERT_TRUE(GetCharAdvances(mono.fo, reinterpret_cast<const WCHAR *>(u"iW"), 2, adv));
  EXPECT_EQ(adv[0], adv[1]);
  RealFont sans(Font(u"Arial", -20));
  ASSERT_TRUE(GetCharAdvances(sans.fo, reinterpret_cast<const WCHAR *>(u"iW"), 2, adv));
  EXPECT_LT(adv[0], adv[1]);

  EXPECT_EQ(CreateRealizedFont(Font(u"Arial", -100000000), 96, 96), nullptr) << "no such size";
  EXPECT_EQ(CreateRealizedFont(Font(u"Arial", -20), 0, 96), nullptr);
}

TEST(EngFont, StringPositionsAndBackground) {
  RealFont f(Font(u"Arial", -20));
  FontMetrics m;
  GetFontMetrics(f.fo, &m);
  LONG adv[3];
  ASSERT_TRUE(GetCharAdvances(f.fo, reinterpret_cast<const WCHAR *>(u"AbC"), 3, adv));
  Str s(f.fo, u"AbC", 10, 40);
  ASSERT_NE(s.so, nullptr);
  ASSERT_EQ(s.so->cGlyphs, 3u);
  EXPECT_EQ(s.so->pgp[0].ptl.x, 10);
  EXPECT_EQ(s.so->pgp[1].ptl.x, 10 + adv[0]);
  EXPECT_EQ(s.so->pgp[2].ptl.x, 10 + adv[0] + adv[1]);
  EXPECT_EQ(s.so->pgp[2].ptl.y, 40);
  EXPECT_EQ(s.so->rclBkGround.left, 10);
  EXPECT_EQ(s.so->rclBkGround.right, 10 + adv[0] + adv[1] + adv[2]);
  EXPECT_EQ(s.so->rclBkGround.top, 40 - m.ascent);
  EXPECT_EQ(s.so->rclBkGround.bottom, 40 + m.descent);
  EXPECT_EQ(StringEndPoint(s.so).x, s.so->rclBkGround.right);
  EXPECT_TRUE(s.so->flAccel & SO_HORIZONTAL);

  const LONG dx[3] = {30, 30, 30};
  Str spaced(f.fo, u"AbC", 0, 20, dx);
  EXPECT_EQ(spaced.so->pgp[2].ptl.x, 60);
  EXPECT_EQ(spaced.so->rclBkGround.right, 90);

  // Turned 90 degrees: the baseline runs up the page.
  LOGFONTW up = Font(u"Arial", -20);
  up.lfEscapement = 900;
  RealFont fu(up);
  Str su(fu.fo, u"AbC", 50, 100);
  EXPECT_EQ(su.so->pgp[1].ptl.x, 50);
  EXPECT_LT(su.so->pgp[1].ptl.y, 100);

  // Enumeration gives the same positions with the glyphs' bits.
  STROBJ_vEnumStart(s.so);
  ULONG n = 0;
  GLYPHPOS *gp = nullptr;
  EXPECT_FALSE(STROBJ_bEnum(s.so, &n, &gp));
  ASSERT_EQ(n, 3u);
  ASSERT_NE(gp[0].pgdf, nullptr);
  EXPECT_GT(gp[0].pgdf->pgb->sizlBitmap.cx, 0);
  STROBJ foreign = {};
  EXPECT_EQ(STROBJ_bEnum(&foreign, &n, &gp), BOOL(DDI_ERROR));
}

TEST(EngTextOut, GlyphInkMatchesItsBitmap) {
  RealFont f(Font(u"Arial", -24));
  Str s(f.fo, u"H", 4, 24);
  Canvas c(32, 32);
  Brush fore(1);
  ASSERT_TRUE(EngTextOut(c.so, s.so, f.fo, nullptr, nullptr, nullptr, fore.bo, nullptr, nullptr, kCopy));
  // The ink is exactly the glyph's bitmap at the glyph's origin.
  HGLYPH hg = s.so->pgp[0].hg;
  PVOID pv = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(f.fo, FO_GLYPHBITS, 1, &hg, &pv), 1u);
  const GLYPHBITS *gb = static_cast<GLYPHDATA *>(pv)->gdf.pgb;
  LONG bits = 0;
  size_t rowBytes = (size_t(gb->sizlBitmap.cx) + 7) / 8;
  for (LONG y = 0; y < gb->sizlBitmap.cy; ++y)
    for (LONG x = 0; x < gb->sizlBitmap.cx; ++x)
      bits += (gb->aj[size_t(y) * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
  EXPECT_EQ(c.Count(1), bits);
  RECTL ink = c.InkBounds(0);
  EXPECT_EQ(ink.left, 4 + gb->ptlOrigin.x);
  EXPECT_EQ(ink.top, 24 + gb->ptlOrigin.y);
  EXPECT_LE(ink.right, s.so->rclBkGround.right);
  EXPECT_GE(ink.top, s.so->rclBkGround.top);
  EXPECT_LE(ink.bottom, 24) << "'H' sits on the baseline";
  // An 'H' has two stems: the middle row of its upper half crosses ink twice.
  LONG y = (ink.top + 24) / 2 - 4;
  int runs = 0;
  for (LONG x = 1; x < 32; ++x) runs += c.Get(x, y) && !c.Get(x - 1, y);
  EXPECT_EQ(runs, 2);

  // The glyph's outline covers about as many pixels as its bitmap.
  ASSERT_EQ(FONTOBJ_cGetGlyphs(f.fo, FO_PATHOBJ, 1, &hg, &pv), 1u);
  PATHOBJ *outline = static_cast<GLYPHDATA *>(pv)->gdf.ppo;
  ASSERT_NE(outline, nullptr);
  Region area;
  ASSERT_TRUE(PathFillRegion(outline, FP_WINDINGMODE, RECTL{-64, -64, 64, 64}, &area));
  LONG pixels = 0;
  for (const RECTL &r : area.Rects()) pixels += (r.right - r.left) * (r.bottom - r.top);
  EXPECT_NEAR(pixels, bits, bits / 5);
}

// Heap bytes in use now, from whichever allocator the build has.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
#endif
}

TEST(EngTextOut, HugeGlyphsCostWhatShowsOfThem) {
  // Forty different glyphs at 16,000 pixels per em, the first reaching into a 64 x 64 canvas
  // with the left edge of its stem: the text draws what shows, and the font holds a bounded
  // amount of memory afterwards (each glyph's bitmap would be some 15 MB).
  RealFont f(Font(u"Arial", -16000), 600);
  ASSERT_NE(f.fo, nullptr);
  // The first glyph's own bitmap from FreeType, the picture the canvas must show part of.
  HGLYPH hg;
  {
    Str h(f.fo, u"H", 0, 0);
    hg = h.so->pgp[0].hg;
  }
  PVOID pv = nullptr;
  ASSERT_EQ(FONTOBJ_cGetGlyphs(f.fo, FO_GLYPHBITS, 1, &hg, &pv), 1u);
  const GLYPHBITS *gb = static_cast<GLYPHDATA *>(pv)->gdf.pgb;
  LONG cy = gb->sizlBitmap.cy, row = cy / 4, x0 = 0;
  size_t rowBytes = (size_t(gb->sizlBitmap.cx) + 7) / 8;
  auto bit = [&](LONG x, LONG y) {
    if (x < 0 || y < 0 || x >= gb->sizlBitmap.cx || y >= cy) return 0;
    return (gb->aj[size_t(y) * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
  };
  while (x0 < gb->sizlBitmap.cx && !bit(x0, row)) ++x0;
  ASSERT_LT(x0, gb->sizlBitmap.cx);
  LONG ox = 32 - (gb->ptlOrigin.x + x0), oy = 32 - (gb->ptlOrigin.y + row);

  size_t before = HeapInUse();
  Canvas c(64, 64);
  Brush fore(1);
  {
    Str s(f.fo, u"HABCDEFGIJKLMNOPQRSTUVWXYZabcdefghijklm", ox, oy);
    ASSERT_NE(s.so, nullptr);
    ASSERT_TRUE(EngTextOut(c.so, s.so, f.fo, nullptr, nullptr, nullptr, fore.bo, nullptr, nullptr, kCopy));
  }
  size_t held = HeapInUse() - std::min(before, HeapInUse());
  EXPECT_LT(held, size_t(16) << 20) << "the font kept " << held << " bytes";
  // Scan converted from the outline, the ink matches FreeType's bitmap but for edge pixels.
  LONG mismatched = 0, inked = 0;
  for (LONG y = 0; y < 64; ++y)
    for (LONG x = 0; x < 64; ++x) {
      ULONG want = ULONG(bit(x - ox - gb->ptlOrigin.x, y - oy - gb->ptlOrigin.y));
      mismatched += c.Get(x, y) != want;
      inked += c.Get(x, y) != 0;
    }
  EXPECT_GT(inked, 64 * 16);
  EXPECT_LT(inked, 64 * 48);
  EXPECT_LE(mismatched, 2 * 64) << c.Picture();
}

TEST(EngFont, EnumerationBatchesWhatTheGlyphCacheHolds) {
  // Sixty different glyphs of some 100 KB each: more than one font keeps. The enumeration hands
  // them out in batches whose bits are whole, a glyph dropped from the cache comes back the same,
  // and the font holds no more than its cache afterwards.
  RealFont f(Font(u"Arial", -1400));
  ASSERT_NE(f.fo, nullptr);
  const char16_t *text = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";
  size_t before = HeapInUse();
  std::vector<BYTE> firstBits;
  {
    Str s(f.fo, text, 0, 1400);
    ASSERT_NE(s.so, nullptr);
    STROBJ_vEnumStart(s.so);
    ULONG total = 0, batches = 0;
    BOOL more;
    do {
      ULONG n = 0;
      GLYPHPOS *gp = nullptr;
      more = STROBJ_bEnum(s.so, &n, &gp);
      ASSERT_NE(more, BOOL(DDI_ERROR));
      for (ULONG i = 0; i < n; ++i) {
        ASSERT_NE(gp[i].pgdf, nullptr);
        const GLYPHBITS *gb = gp[i].pgdf->pgb;
        ASSERT_GT(gb->sizlBitmap.cy, 300) << total + i;
        EXPECT_EQ(gp[i].ptl.x, s.so->pgp[total + i].ptl.x);
        if (total + i == 0) {
          size_t bytes = offsetof(GLYPHBITS, aj) + (size_t(gb->sizlBitmap.cx) + 7) / 8 * size_t(gb->sizlBitmap.cy);
          firstBits.assign(reinterpret_cast<const BYTE *>(gb), reinterpret_cast<const BYTE *>(gb) + bytes);
        }
      }
      total += n;
      ++batches;
    } while (more);
    EXPECT_EQ(total, 60u);
    EXPECT_GT(batches, 1u);
    HGLYPH hg = s.so->pgp[0].hg;
    PVOID pv = nullptr;
    ASSERT_EQ(FONTOBJ_cGetGlyphs(f.fo, FO_GLYPHBITS, 1, &hg, &pv), 1u);
    const BYTE *again = reinterpret_cast<const BYTE *>(static_cast<GLYPHDATA *>(pv)->gdf.pgb);
    EXPECT_TRUE(std::equal(firstBits.begin(), firstBits.end(), again)) << "the first glyph re-made alike";
  }
  size_t held = HeapInUse() - std::min(before, HeapInUse());
  EXPECT_LT(held, size_t(8) << 20) << "the font kept " << held << " bytes";
}

TEST(EngTextOut, OpaqueClipAndScene) {
  RealFont f(Font(u"Arial", -14));
  Str s(f.fo, u"Ag", 2, 13);
  Canvas c(24, 18);
  Brush fore(1), back(2);
  RECTL opaque = s.so->rclBkGround;
  ASSERT_TRUE(EngTextOut(c.so, s.so, f.fo, nullptr, nullptr, &opaque, fore.bo, back.bo, nullptr, kCopy));
  EXPECT_EQ(c.Count(0) + c.Count(1) + c.Count(2), 24 * 18);
  EXPECT_EQ(c.Get(opaque.left, opaque.top), 2u);
  // An underline from the extra rectangles.
  RECTL extra[2] = {{2, 15, 20, 16}, {0, 0, 0, 0}};
  ASSERT_TRUE(EngTextOut(c.so, s.so, f.fo, nullptr, extra, nullptr, fore.bo, nullptr, nullptr, kCopy));
  ExpectGolden(c, "text_ag");

  // Through a clip that shows only the left half.
  Canvas d(24, 18);
  Clip left(Region(RECTL{0, 0, 8, 18}));
  ASSERT_TRUE(EngTextOut(d.so, s.so, f.fo, left.co, nullptr, nullptr, fore.bo, nullptr, nullptr, kCopy));
  EXPECT_GT(d.Count(1), 0);
  EXPECT_LE(d.InkBounds(0).right, 8);

  // A foreground NOP draws nothing; no foreground brush is an error.
  Canvas e(24, 18);
  EXPECT_TRUE(EngTextOut(e.so, s.so, f.fo, nullptr, nullptr, nullptr, fore.bo, nullptr, nullptr, 0x0B0B));
  EXPECT_EQ(e.Count(0), 24 * 18);
  EXPECT_FALSE(EngTextOut(e.so, s.so, f.fo, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kCopy));
  EXPECT_FALSE(EngTextOut(e.so, nullptr, f.fo, nullptr, nullptr, nullptr, fore.bo, nullptr, nullptr, kCopy));
}

TEST(EngTextOut, DriverStyleEnumerationWithoutFontObject) {
  // A string read through its enumeration and glyph definitions, as a driver without the font
  // object would: the same pixels.
  RealFont f(Font(u"Courier New", -16));
  Str s(f.fo, u"xy", 1, 14);
  Canvas a(24, 18), b(24, 18);
  Brush fore(1);
  ASSERT_TRUE(EngTextOut(a.so, s.so, f.fo, nullptr, nullptr, nullptr, fore.bo, nullptr, nullptr, kCopy));
  GLYPHPOS *saved = s.so->pgp;
  s.so->pgp = nullptr;  // enumerate instead
  ASSERT_TRUE(EngTextOut(b.so, s.so, nullptr, nullptr, nullptr, nullptr, fore.bo, nullptr, nullptr, kCopy));
  s.so->pgp = saved;
  EXPECT_EQ(a.Picture(), b.Picture());
  EXPECT_GT(a.Count(1), 10);
}

TEST(EngBitBlt, GlyphMaskBlitOnEveryFormat) {
  // The ROP4 text uses (brush where the mask is 1) checked pixel by pixel, with the mask offset.
  Canvas mask(40, 3, BMF_1BPP);
  for (LONG y = 0; y < 3; ++y)
    for (LONG i = 0; i < 5; ++i) mask.Row(y)[i] = BYTE(0x5A ^ (i * 37) ^ (y * 101));
  for (ULONG format : {ULONG(BMF_8BPP), ULONG(BMF_16BPP), ULONG(BMF_24BPP), ULONG(BMF_32BPP)}) {
    HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap({30, 3}, 0, format, BMF_TOPDOWN, nullptr));
    SURFOBJ *so = EngLockSurface(h);
    std::memset(so->pvBits, 0x11, so->cjBits);
    BRUSHOBJ brush = {0x00C0FFEE, nullptr, 0};
    RECTL r = {3, 0, 27, 3};
    POINTL m = {5, 0};
    ASSERT_TRUE(EngBitBlt(so, nullptr, mask.so, nullptr, nullptr, &r, nullptr, &m, &brush, nullptr, 0xAAF0));
    ULONG bytes = format == BMF_8BPP ? 1 : format == BMF_16BPP ? 2 : format == BMF_24BPP ? 3 : 4;
    for (LONG y = 0; y < 3; ++y)
      for (LONG x = 0; x < 30; ++x) {
        bool on = x >= 3 && x < 27 && mask.Get(x - 3 + 5, y);
        const BYTE *p = static_cast<const BYTE *>(so->pvScan0) + y * so->lDelta + x * LONG(bytes);
        ULONG v = 0;
        std::memcpy(&v, p, bytes);
        ULONG want = on ? 0x00C0FFEE & (bytes == 4 ? 0xFFFFFFFF : (1u << (8 * bytes)) - 1) : (0x11111111 & (bytes == 4 ? 0xFFFFFFFF : (1u << (8 * bytes)) - 1));
        ASSERT_EQ(v, want) << "format " << format << " at " << x << "," << y;
      }
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
}

// ---------------------------------------------------------------------------------------------
// Transforms

TEST(XformObj, ClassesAndPoints) {
  struct Case {
    XFORML m;
    ULONG kind;
  };
  const Case cases[] = {
      {{1, 0, 0, 1, 0, 0}, GX_IDENTITY},
      {{1, 0, 0, 1, 5, 0}, GX_OFFSET},
      {{2, 0, 0, 3, 0, 0}, GX_SCALE},
      {{0, 1, -1, 0, 0, 0}, GX_GENERAL},
  };
  for (const Case &k : cases) {
    XFORMOBJ *xo = CreateXform(k.m);
    XFORML got;
    EXPECT_EQ(XFORMOBJ_iGetXform(xo, &got), k.kind);
    EXPECT_EQ(got.eM21, k.m.eM21);
    DeleteXform(xo);
  }
  XFORMOBJ *xo = CreateXform({2, 0, 0, 3, 10, 20});
  POINTL p[2] = {{1, 1}, {-4, 2}};
  POINTFIX fx[2];
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_LTOFX, 2, p, fx));
  EXPECT_EQ(fx[0].x, 12 * 16);
  EXPECT_EQ(fx[0].y, 23 * 16);
  EXPECT_EQ(fx[1].x, 2 * 16);
  POINTL back[2];
  ASSERT_TRUE(XFORMOBJ_bApplyXform(xo, XF_INV_FXTOL, 2, fx, back));
  EXPECT_EQ(back[1].x, -4);
  EXPECT_EQ(back[1].y, 2);
  DeleteXform(xo);
  XFORMOBJ *flat = CreateXform({1, 0, 0, 0, 0, 0});
  EXPECT_FALSE(XFORMOBJ_bApplyXform(flat, XF_INV_LTOL, 1, p, p)) << "no inverse";
  DeleteXform(flat);
  XFORMOBJ foreign = {};
  EXPECT_EQ(XFORMOBJ_iGetXform(&foreign, nullptr), DDI_ERROR);
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST(EngDrawing, RefusesForeignObjectsAndSurfaces) {
  Canvas c(8, 8);
  Brush b(1);
  Path p;
  p.Move(0, 0).Line(4, 4);
  LINEATTRS la = Cosmetic();
  PATHOBJ foreignPath = {};
  SURFOBJ bare = {};
  CLIPOBJ foreignClip = {};
  foreignClip.iDComplexity = DC_COMPLEX;
  EXPECT_FALSE(EngStrokePath(&bare, p.po, nullptr, nullptr, b.bo, nullptr, &la, kCopy));
  EXPECT_FALSE(EngStrokePath(c.so, &foreignPath, nullptr, nullptr, b.bo, nullptr, &la, kCopy));
  EXPECT_FALSE(EngStrokePath(c.so, p.po, &foreignClip, nullptr, b.bo, nullptr, &la, kCopy));
  EXPECT_FALSE(EngStrokePath(c.so, p.po, nullptr, nullptr, b.bo, nullptr, nullptr, kCopy));
  EXPECT_FALSE(EngFillPath(c.so, &foreignPath, nullptr, b.bo, nullptr, kCopy, FP_ALTERNATEMODE));
  EXPECT_FALSE(EngPaint(nullptr, nullptr, b.bo, nullptr, kCopy));
  EXPECT_FALSE(EngLineTo(c.so, nullptr, nullptr, 0, 0, 3, 3, nullptr, kCopy));
  la.fl = LA_STYLED;
  la.cstyle = 100000;  // no pen has a style this long
  EXPECT_FALSE(EngStrokePath(c.so, p.po, nullptr, nullptr, b.bo, nullptr, &la, kCopy));
  HGLYPH hg = 0;
  PVOID pv;
  FONTOBJ foreignFont = {};
  EXPECT_EQ(FONTOBJ_cGetGlyphs(&foreignFont, FO_GLYPHBITS, 1, &hg, &pv), 0u);
  EXPECT_EQ(FONTOBJ_pxoGetXform(&foreignFont), nullptr);
  EXPECT_EQ(CreateStringObject(&foreignFont, reinterpret_cast<const WCHAR *>(u"x"), 1, 0, 0, nullptr, 0), nullptr);
  EXPECT_EQ(c.Count(0), 64) << "nothing was drawn";

  // Wide geometric lines with absurd widths and styles stay bounded and clean.
  Path z;
  z.Move(-100000, 4).Line(100000, 4);
  LINEATTRS wide = Geometric(1e30f, JOIN_ROUND, ENDCAP_ROUND);
  EXPECT_TRUE(EngStrokePath(c.so, z.po, nullptr, nullptr, b.bo, nullptr, &wide, kCopy));
  EXPECT_EQ(c.Count(1), 64);
  LINEATTRS tiny = Geometric(1, JOIN_BEVEL, ENDCAP_BUTT);
  tiny.fl |= LA_STYLED;
  FLOAT_LONG st[1];
  st[0].e = 1e-6f;
  tiny.pstyle = st;
  tiny.cstyle = 1;
  EXPECT_TRUE(EngStrokePath(c.so, z.po, nullptr, nullptr, b.bo, nullptr, &tiny, 0x0707));
}

}  // namespace
