// The paint and path hooks: the segment clip, the stroke walker with its extra lines and dash
// state, DrvPaint's rectangle and operation, and the routing by rendering mode.
#include <random>
#include <set>

#include "draw_hooks.h"
#include "gdi/engine/engine.h"
#include "hooks.h"
#include "raster_fixture.h"

// The DLL's memory services (the DLL proper is not linked into the tests; its hook source is).
void* PdevAlloc(SIZE_T bytes) { return bytes ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes) : nullptr; }
void PdevFree(void* block) {
  if (block) GlobalFree(block);
}

namespace raster_test {
namespace {

TEST(ClipSegment, InclusiveEdgesAndDroppedCrossings) {
  struct Case {
    POINTL a, b;
    bool kept;
    POINTL ca, cb;
  } cases[] = {
      {{-5, -5}, {5, 5}, true, {0, 0}, {5, 5}},
      {{-2, -10}, {5, 5}, false, {}, {}},  // its y at x = 0 is -5
      {{3, 3}, {10, 10}, true, {3, 3}, {10, 10}},  // the right and bottom edges are inside
      {{3, 3}, {12, 3}, true, {3, 3}, {10, 3}},
      {{11, 0}, {11, 9}, false, {}, {}},
      {{4, -7}, {4, 20}, true, {4, 0}, {4, 10}},
      {{-10, 0}, {-5, 5}, false, {}, {}},  // wholly left: both ends meet on the edge
      {{0, 0}, {0, 0}, false, {}, {}},
  };
  const RECTL r = {0, 0, 10, 10};
  for (const Case& c : cases) {
    POINTL a = c.a, b = c.b;
    EXPECT_EQ(ClipSegment(&r, &a, &b), c.kept ? TRUE : FALSE) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
    if (!c.kept) continue;
    EXPECT_EQ(a.x, c.ca.x);
    EXPECT_EQ(a.y, c.ca.y);
    EXPECT_EQ(b.x, c.cb.x);
    EXPECT_EQ(b.y, c.cb.y);
  }
  // Coordinates at the limits of what a FIX path can reach stay exact in 64 bits.
  POINTL a = {-(1 << 28), -(1 << 28)}, b = {1 << 28, 1 << 28};
  ASSERT_TRUE(ClipSegment(&r, &a, &b));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 10);
}


using Dots = std::set<std::pair<LONG, LONG>>;

// A device whose logical page is 96 x 48 (planes exactly as large as the mapping needs), real
// screens, and a brush whose plane patterns are all ink, so that every dot drawn shows in K.
struct StrokeDevice {
  std::unique_ptr<RasterPdev> dev;
  std::vector<BYTE> block;
  BRUSHOBJ brush = {};

  explicit StrokeDevice(SHORT dpi = 600, WORD resFlags = 0, WORD detail = 0) {
    PdevShape shape;
    shape.dpi = dpi;
    shape.resFlags = resFlags;
    const bool twoByTwo = dpi == 300 && (resFlags & RES_UPSCALED_300);
    const bool doubled = twoByTwo || (dpi == 600 && (resFlags & RES_DOUBLE_LINES));
    shape.cxPlane = twoByTwo ? 192 : 96;
    shape.cyPlane = doubled ? 96 : 48;
    dev = std::make_unique<RasterPdev>(shape);
    DriverPdev* d = dev->get();
    d->cyPlane = 48;
    d->sizlPrintable = d->sizlPage = {96, 48};
    d->dm.priv.DetailFlags = detail;
    dev->device()->sizlBitmap = {96, 48};
    EXPECT_TRUE(EnsureScreenSets(d));
    DWORD at = sizeof(RealizedBrush);
    DWORD sizes[PLANE_COUNT];
    for (int p = 0; p < PLANE_COUNT; ++p) {
      sizes[p] = PlanePatternBytes(d, p);
      at += sizes[p];
    }
    block.assign(at, 0xFF);
    auto* rb = reinterpret_cast<RealizedBrush*>(block.data());
    memset(rb, 0, sizeof(RealizedBrush));
    at = sizeof(RealizedBrush);
    for (int p = 0; p < PLANE_COUNT; ++p) {
      rb->offPlane[p] = at;
      rb->cbPlane[p] = sizes[p];
      rb->bPlaneValue[p] = 255;
      at += sizes[p];
    }
    rb->flBrush = BRUSH_USES_BLACK;
    brush.pvRbrush = rb;
    brush.iSolidColor = 0;
  }
  DriverPdev* get() const { return dev->get(); }
  Dots K() const {
    Dots out;
    const DriverPdev* d = get();
    for (LONG y = 0; y < LONG(d->cyPageAlloc); ++y)
      for (LONG x = 0; x < LONG(d->cxPlaneLine); ++x)
        if ((d->pPlane[PLANE_BLACK][SIZE_T(y) * d->cbPlaneLine + x / 8] >> (7 - x % 8)) & 1) out.insert({x, y});
    return out;
  }
  BOOL Segment(POINTL a, POINTL b, RECTL clip = {0, 0, 95, 47}, LINEATTRS* la = nullptr, StyleState* st = nullptr) {
    StyleState none = {};
    LINEATTRS plain = {};
    return DrawClippedSegment(get(), dev->device(), &brush, &clip, a, b, la ? la : &plain, st ? st : &none, 0x0D0D);
  }
};

Dots Rows(LONG x1, LONG x2, std::initializer_list<LONG> rows) {
  Dots out;
  for (LONG y : rows)
    for (LONG x = x1; x <= x2; ++x) out.insert({x, y});
  return out;
}

// The extra lines of the doubled resolution and of the line adjustment, and the major axis
// chosen with the doubled resolution's wider x-major range.
TEST(StrokeSegments, ExtraLinesAndMajorAxis) {
  {
    StrokeDevice d(600, RES_DOUBLE_LINES);
    d.Segment({2, 0}, {8, 0});  // horizontal on row 0: its extra line below
    EXPECT_EQ(d.K(), Rows(2, 8, {0, 1}));
  }
  {
    StrokeDevice d(600, RES_DOUBLE_LINES);
    d.Segment({2, 6}, {8, 6});
    EXPECT_EQ(d.K(), Rows(2, 8, {6, 5}));
  }
  {
    StrokeDevice d(600, RES_DOUBLE_LINES, 0x8);
    d.Segment({2, 6}, {8, 6});
    EXPECT_EQ(d.K(), Rows(2, 8, {6, 5, 4, 3}));
  }
  {
    StrokeDevice d(600, RES_DOUBLE_LINES, 0x8);
    d.Segment({2, 1}, {8, 1});  // one up, then two and three down
    EXPECT_EQ(d.K(), Rows(2, 8, {1, 0, 3, 4}));
  }
  {
    // (0, 0)-(10, 19): k = 1, x-major, with an extra line one row up (cut at the top edge).
    StrokeDevice d(600, RES_DOUBLE_LINES);
    d.Segment({0, 0}, {10, 19});
    const Dots k = d.K();
    LONG columns = 0;
    for (LONG x = 0; x < 10; ++x) {
      LONG n = 0;
      for (LONG y = 0; y < 96; ++y) n += LONG(k.count({x, y}));
      EXPECT_GE(n, 1) << "x-major: every column " << x;
      columns += n;
    }
    EXPECT_GT(columns, 10) << "the extra line";
    // (0, 0)-(10, 20): k = 2, y-major, one dot per row and no extra line.
    StrokeDevice e(600, RES_DOUBLE_LINES);
    e.Segment({0, 0}, {10, 20});
    EXPECT_EQ(e.K().size(), 20u);
  }
  {
    // Line adjustment without doubled lines: a vertical line at x = 0 gets x = 1, at 7 gets 6.
    StrokeDevice d(600, 0, 0x8);
    d.Segment({0, 3}, {0, 9});
    d.Segment({7, 3}, {7, 9});
    Dots want;
    for (LONG y = 3; y < 9; ++y)
      for (LONG x : {0, 1, 6, 7}) want.insert({x, y});
    EXPECT_EQ(d.K(), want);
  }
}

TEST(StrokeSegments, StyleUnitsAlongTheLine) {
  std::vector<FLOAT_LONG> style;
  LINEATTRS la = StyledLine(style, {1, 1});
  struct Case {
    SHORT dpi;
    WORD flags;
    POINTL a, b;
    LONG ppu;
  } cases[] = {
      {600, 0, {0, 5}, {60, 5}, 24},
      {300, RES_UPSCALED_300, {0, 5}, {60, 5}, 24},
      {600, 0, {0, 0}, {10, 10}, 16},  // 600 x 10 / (25 x 15)
      {600, RES_DOUBLE_LINES, {0, 0}, {20, 0}, 24},
  };
  for (const Case& c : cases) {
    StrokeDevice d(c.dpi, c.flags);
    StyleState st = {0, 1, 0, 0};
    d.Segment(c.a, c.b, {0, 0, 95, 47}, &la, &st);
    EXPECT_EQ(st.pixelsPerUnit, c.ppu) << c.dpi << " " << c.flags << " to " << c.b.x << "," << c.b.y;
  }
}

// A FIX path in logical coordinates, drawn by StrokePathOwn.
struct Path {
  PATHOBJ* ppo = EngCreatePath();
  ~Path() { EngDeletePath(ppo); }
  Path& Move(FIX x, FIX y) {
    PATHOBJ_bMoveTo(ppo, POINTFIX{x, y});
    return *this;
  }
  Path& Line(FIX x, FIX y) {
    POINTFIX p = {x, y};
    PATHOBJ_bPolyLineTo(ppo, &p, 1);
    return *this;
  }
};

BOOL Stroke(StrokeDevice& d, Path& p, CLIPOBJ* clip, MIX mix, LINEATTRS* la = nullptr) {
  LINEATTRS plain = {};
  POINTL org = {0, 0};
  return StrokePathOwn(d.dev->device(), p.ppo, clip, nullptr, &d.brush, &org, la ? la : &plain, mix);
}

TEST(StrokePath, PointRoundingClipsAndMixes) {
  // FIX 24 is pixel 2, 23 is 1, -8 is 0: three vertical lines.
  {
    StrokeDevice d;
    Path p;
    p.Move(24, 16).Line(24, 160).Move(23 + 16 * 10, 16).Line(23 + 16 * 10, 160).Move(-8, 16).Line(-8, 160);
    ASSERT_TRUE(Stroke(d, p, nullptr, 0x0D0D));
    const Dots k = d.K();
    for (LONG x : {0, 2, 11}) EXPECT_TRUE(k.count({x, 5})) << x;
    EXPECT_EQ(k.size(), 3u * 9);
  }
  // One point, and a segment whose ends round to one pixel: nothing, TRUE.
  {
    StrokeDevice d;
    Path p;
    p.Move(100, 100);
    Path q;
    q.Move(100, 100).Line(102, 101);
    EXPECT_TRUE(Stroke(d, p, nullptr, 0x0D0D));
    EXPECT_TRUE(Stroke(d, q, nullptr, 0x0D0D));
    EXPECT_TRUE(d.K().empty());
  }
  // The clip's right and bottom edges are outside, the page bounds every clip, and a line
  // reaching far off the page writes nothing past the planes.
  {
    StrokeDevice d;
    CLIPOBJ* clip = zrkv::CreateClip(zrkv::Region(RECTL{0, 0, 20, 20}));
    Path p;
    p.Move(0, 16 * 10).Line(16 * 40, 16 * 10).Move(16 * 5, 0).Line(16 * 5, 16 * 40);
    ASSERT_TRUE(Stroke(d, p, clip, 0x0D0D));
    zrkv::DeleteClip(clip);
    const Dots k = d.K();
    EXPECT_TRUE(k.count({19, 10}));
    EXPECT_FALSE(k.count({20, 10}));
    EXPECT_TRUE(k.count({5, 19}));
    EXPECT_FALSE(k.count({5, 20}));
    StrokeDevice e;
    Path far;
    far.Move(-16 * 1000, 16 * 47).Line(16 * 5000, 16 * 47).Move(16 * 95, -16 * 900).Line(16 * 95, 16 * 900);
    ASSERT_TRUE(Stroke(e, far, nullptr, 0x0D0D));
    EXPECT_TRUE(e.K().count({95, 47}));
    EXPECT_TRUE(e.K().count({0, 47}));
  }
  // MIX: R2_NOP draws nothing; R2_BLACK strokes a red brush in black, 0x0F0F in white, R2_WHITE
  // in one half only keeps the brush's colour; the brush's colour is put back every time.
  {
    struct Case {
      MIX mix;
      ULONG drawnColour;
    } cases[] = {{0x0B0B, 0xFFFFFFFF}, {0x0101, 0x000000}, {0x0F0F, 0xFFFFFF}, {0x1010, 0x0000FF}, {0x0D10, 0x0000FF}};
    for (const Case& c : cases) {
      StrokeDevice d;
      d.brush.pvRbrush = nullptr;
      d.brush.iSolidColor = 0x0000FF;
      Path p;
      p.Move(16, 16).Line(16 * 30, 16);
      EXPECT_TRUE(Stroke(d, p, nullptr, c.mix));
      EXPECT_EQ(d.brush.iSolidColor, 0x0000FFu);
      EXPECT_EQ(d.get()->iSolidColor, c.drawnColour) << std::hex << c.mix;
    }
  }
}

// Style arrays an application may hand over: LA_STYLED without entries draws solid; a huge
// array, huge entries and entries of no length are dashed safely.
TEST(StrokePath, DegenerateStyleArrays) {
  std::vector<FLOAT_LONG> style;
  {
    StrokeDevice d;
    LINEATTRS la = {};
    la.fl = LA_STYLED;
    Path p;
    p.Move(0, 16 * 4).Line(16 * 60, 16 * 4);
    ASSERT_TRUE(Stroke(d, p, nullptr, 0x0D0D, &la));
    EXPECT_EQ(d.K().size(), 61u) << "solid, both ends: the end was cut by nothing, the span holds it";
    la.cstyle = 4;  // a count without an array
    StrokeDevice e;
    ASSERT_TRUE(Stroke(e, p, nullptr, 0x0D0D, &la));
    EXPECT_EQ(e.K().size(), 61u);
  }
  std::vector<LONG> many(100000, 1);
  many[0] = 0x7FFFFFFF;
  for (const std::vector<LONG>& entries : {many, std::vector<LONG>{0, 0, 0}, std::vector<LONG>{-5, 3}}) {
    style.clear();
    for (LONG v : entries) {
      FLOAT_LONG f;
      f.l = v;
      style.push_back(f);
    }
    LINEATTRS la = {};
    la.fl = LA_STYLED;
    la.cstyle = ULONG(style.size());
    la.pstyle = style.data();
    StrokeDevice d;
    Path p;
    p.Move(0, 16 * 4).Line(16 * 95, 16 * 40).Line(0, 16 * 47);
    EXPECT_TRUE(Stroke(d, p, nullptr, 0x0D0D, &la));
    EXPECT_FALSE(d.K().empty());
  }
}

// A styled stroke through a complex clip of three rectangles carries its dash state from piece to
// piece in enumeration order (each piece's last dot is its clipped end, not drawn).
TEST(StrokePath, DashStateRunsThroughComplexClipPieces) {
  std::vector<FLOAT_LONG> style;
  LINEATTRS la = StyledLine(style, {1, 1});
  zrkv::Region region = zrkv::Region(RECTL{0, 0, 10, 48})
                            .Union(zrkv::Region(RECTL{20, 0, 30, 48}))
                            .Union(zrkv::Region(RECTL{40, 0, 50, 48}));
  CLIPOBJ* clip = zrkv::CreateClip(region);
  ASSERT_EQ(clip->iDComplexity, DC_COMPLEX);
  StrokeDevice d;
  Path p;
  p.Move(0, 16 * 4).Line(16 * 90, 16 * 4);
  ASSERT_TRUE(Stroke(d, p, clip, 0x0D0D, &la));
  zrkv::DeleteClip(clip);
  const Dots k = d.K();
  EXPECT_TRUE(k.count({0, 4}));
  EXPECT_TRUE(k.count({28, 4}));
  EXPECT_TRUE(k.count({45, 4})) << "24 dots of dash: 9 + 9 + 6";
  EXPECT_FALSE(k.count({46, 4}));
  EXPECT_FALSE(k.count({9, 4}));
  EXPECT_FALSE(k.count({15, 4}));
}

// DrvPaint: the clip's bounds, or the whole surface with no clip or an empty one.
TEST(Paint, RectangleOfTheClipOrTheSurface) {
  for (int kind = 0; kind < 3; ++kind) {
    StrokeDevice d;
    CLIPOBJ* clip = nullptr;
    if (kind == 1) clip = zrkv::CreateClip(zrkv::Region(RECTL{8, 4, 24, 12}));
    if (kind == 2) {
      clip = zrkv::CreateClip(zrkv::Region(RECTL{8, 4, 24, 12}));
      clip->rclBounds = {5, 5, 5, 9};  // empty bounds
    }
    POINTL org = {0, 0};
    // A clip with empty bounds still clips the blit: only its region is then painted.
    ASSERT_TRUE(DrvPaint(d.dev->device(), kind == 2 ? nullptr : clip, &d.brush, &org, 0x0D0D));
    if (clip) zrkv::DeleteClip(clip);
    EXPECT_EQ(d.K().size(), kind == 1 ? 16u * 8 : 96u * 48) << kind;
  }
}

// An engine bitmap of 24 bits per pixel, white, locked.
struct EngineBitmap {
  std::vector<BYTE> bits;
  HSURF hsurf;
  SURFOBJ* so;
  EngineBitmap(LONG cx, LONG cy) : bits(SIZE_T(cx) * cy * 3, 0xFF) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{cx, cy}, cx * 3, BMF_24BPP, BMF_TOPDOWN, bits.data()));
    so = EngLockSurface(hsurf);
  }
  ~EngineBitmap() {
    EngUnlockSurface(so);
    EngDeleteSurface(hsurf);
  }
  size_t Inked() const {
    size_t n = 0;
    for (BYTE b : bits) n += b != 0xFF;
    return n;
  }
};

// In EngineBandMode every hook given the device surface draws into the band bitmap through the
// engine; a bitmap of the device's own is drawn by the engine on its own bits in both modes.
TEST(DrawHookRouting, BandModeDrawsIntoTheBandBitmap) {
  for (int hook = 0; hook < 4; ++hook) {
    StrokeDevice d;
    d.get()->dm.priv.BlackFinishCode |= BLACK_FINISH_ENGINE_BANDS;
    EngineBitmap band(96, 48);
    d.get()->hsurfPrimary = band.hsurf;
    BRUSHOBJ* black = zrkv::CreateSolidBrush(0, 0);
    CLIPOBJ* clip = zrkv::CreateTrivialClip(RECTL{0, 0, 96, 48});
    POINTL org = {0, 0};
    LINEATTRS la = {};
    Path p;
    p.Move(16 * 2, 16 * 2).Line(16 * 40, 16 * 2).Line(16 * 40, 16 * 30).Line(16 * 2, 16 * 30);
    PATHOBJ_bCloseFigure(p.ppo);
    BOOL ok = FALSE;
    SURFOBJ* dev = d.dev->device();
    switch (hook) {
      case 0: ok = DrvPaint(dev, clip, black, &org, 0x0D0D); break;
      case 1: ok = DrvStrokePath(dev, p.ppo, clip, nullptr, black, &org, &la, 0x0D0D); break;
      case 2: ok = DrvFillPath(dev, p.ppo, clip, black, &org, 0x0D0D, FP_ALTERNATEMODE); break;
      case 3: ok = DrvStrokeAndFillPath(dev, p.ppo, clip, nullptr, black, &la, black, &org, 0x0D0D, FP_ALTERNATEMODE); break;
    }
    EXPECT_TRUE(ok) << hook;
    const size_t want = hook == 0 ? 96u * 48 * 3 : hook == 1 ? 0 : 38u * 28 * 3;
    if (hook == 1)
      EXPECT_GT(band.Inked(), 100u * 3);
    else
      EXPECT_GE(band.Inked(), want) << hook;
    EXPECT_TRUE(d.K().empty()) << "the planes are not drawn in EngineBandMode";
    zrkv::DeleteClip(clip);
    zrkv::DeleteBrush(black);
  }
  // PagePlaneMode: path fills are declined; a stroke onto a bitmap of the device goes to the engine.
  StrokeDevice d;
  Path p;
  p.Move(16 * 2, 16 * 2).Line(16 * 40, 16 * 20);
  POINTL org = {0, 0};
  LINEATTRS la = {};
  EXPECT_FALSE(DrvFillPath(d.dev->device(), p.ppo, nullptr, &d.brush, &org, 0x0D0D, FP_ALTERNATEMODE));
  EXPECT_FALSE(DrvStrokeAndFillPath(d.dev->device(), p.ppo, nullptr, nullptr, &d.brush, &la, &d.brush, &org, 0x0D0D,
                                    FP_ALTERNATEMODE));
  EngineBitmap bitmap(64, 32);
  bitmap.so->dhpdev = reinterpret_cast<DHPDEV>(d.get());
  BRUSHOBJ* black = zrkv::CreateSolidBrush(0, 0);
  CLIPOBJ* clip = zrkv::CreateTrivialClip(RECTL{0, 0, 64, 32});
  EXPECT_TRUE(DrvStrokePath(bitmap.so, p.ppo, clip, nullptr, black, &org, &la, 0x0D0D));
  EXPECT_GT(bitmap.Inked(), 30u * 3);
  EXPECT_TRUE(d.K().empty());
  zrkv::DeleteClip(clip);
  zrkv::DeleteBrush(black);
}

}  // namespace
}  // namespace raster_test
