// The brush and mask members driven through PlaneBitBlt against a per-pixel model: each logical
// pixel of target, clip and page, its plane dots, the realized brush's plane pattern as operand,
// the mask pixel and the ink restatement of GDI's ROP3 table; every other byte unchanged. With
// two bits a dot the model works on each bit of the dot, both under the dot's mask pixel, so a
// masked operation never splits a dot.
#include <fstream>
#include <memory>
#include <random>

#include <temp_root.h>

#include "gdi/engine/engine.h"
#include "layout/imposition.h"
#include "plane_blit.h"
#include "raster_fixture.h"

namespace raster_test {
namespace {

using zrkv::Region;

constexpr LONG kPage = 96;  // logical page side of every shape

using Shape = PageShape;

// A device whose logical page is side x side.
std::unique_ptr<RasterPdev> MakeDevice(const Shape& s, LONG side = kPage) { return MakePageDevice(s, side, side); }

using Planes = PlaneImages;
Planes Snapshot(const DriverPdev* d) { return SnapshotPlanes(d); }
int Bit(const std::vector<BYTE>& plane, DWORD cbLine, LONG x, LONG y) { return PlaneDot(plane, cbLine, x, y); }

int OpBit(BYTE op, int o, int d) { return EvalPlaneOp(op, o ? 0xFF : 0x00, d ? 0xFF : 0x00) & 1; }

// Bits of a plane dot.
int DotBits(const DriverPdev* d) { return (d->wResFlags & RES_TWO_BIT) ? 2 : 1; }

// The brush's operand bit at bit b of plane row y (b = dot x bits a dot + the bit of the dot),
// anchored at plane dot (0, 0).
int BrushBit(const DriverPdev* d, RealizedBrush* rb, int p, LONG b, LONG y) {
  if (!rb || !rb->bPlaneValue[p]) return 0;
  const bool colour = HasColorPlanes(d);
  const ScreenPlane& sp = (colour ? d->screenColor : d->screenMono).plane[p];
  const BYTE* repeat = colour ? d->pRepeatColor : d->pRepeatMono;
  const DWORD rowBytes = repeat[p] * sp.cx / (8 / DotBits(d));
  const BYTE* row = BrushPlane(rb, p) + size_t(y % LONG(sp.cy)) * rowBytes;
  return (row[(b / 8) % LONG(rowBytes)] >> (7 - b % 8)) & 1;
}

struct Call {
  RECTL rect;
  const Region* clip;  // null: no clip object
  const MaskBitmap* mask;
  POINTL maskPoint;
  DWORD pair;  // as applied
};

Planes Expected(const DriverPdev* d, const Planes& before, const Call& c, RealizedBrush* rb) {
  Planes out = before;
  const int first = HasColorPlanes(d) ? 0 : PLANE_BLACK;
  for (LONG ly = std::max<LONG>(c.rect.top, 0); ly < std::min(c.rect.bottom, d->sizlPage.cy); ++ly)
    for (LONG lx = std::max<LONG>(c.rect.left, 0); lx < std::min(c.rect.right, d->sizlPage.cx); ++lx) {
      if (c.clip && !c.clip->Contains(lx, ly)) continue;
      const int m = c.mask ? c.mask->At(c.maskPoint.x + lx - c.rect.left, c.maskPoint.y + ly - c.rect.top) : 1;
      const BYTE op = m ? PairForeground(c.pair) : PairBackground(c.pair);
      RECTL dots = {lx, ly, lx + 1, ly + 1};
      MapRectToPlanes(d, &dots);
      const int bits = DotBits(d);
      for (LONG y = dots.top; y < dots.bottom; ++y)
        for (LONG b = dots.left * bits; b < dots.right * bits; ++b)
          for (int p = first; p < PLANE_COUNT; ++p) {
            const int dv = Bit(before[p], d->cbPlaneLine, b, y);
            SetPlaneDot(out[p], d->cbPlaneLine, b, y, OpBit(op, BrushBit(d, rb, p, b, y), dv));
          }
    }
  return out;
}

LONG Edge(std::mt19937& rng) { return LONG(rng() % (kPage + 24)) - 12; }

Region RandomRegion(std::mt19937& rng, int kind) {
  if (kind == 0) {  // a comb: far more than one batch of rectangles
    Region r;
    for (LONG x = 1; x < kPage; x += 3) r = r.Union(Region(RECTL{x, 0, x + 1, kPage}));
    return r.Union(Region(RECTL{0, 40, kPage, 44}));
  }
  Region r;
  for (int i = 0, n = 2 + int(rng() % 6); i < n; ++i) {
    LONG a = LONG(rng() % kPage), b = LONG(rng() % kPage);
    const LONG w = 1 + LONG(rng() % 40), h = 1 + LONG(rng() % 40);
    r = r.Union(Region(RECTL{a, b, a + w, b + h}));
  }
  return r;
}

const Shape kShapes[] = {
    {"600", 600, 0, true, false, 0},
    {"600 turned", 600, 0, true, true, 0},
    {"600 flipped", 600, 0, true, false, 3},
    {"600 turned flipped", 600, 0, true, true, 3},
    {"600 doubled", 600, RES_DOUBLE_LINES, true, false, 0},
    {"600 doubled turned", 600, RES_DOUBLE_LINES, true, true, 0},
    {"300", 300, 0, true, false, 0},
    {"300 2x2", 300, RES_UPSCALED_300, true, false, 0},
    {"300 2x2 turned", 300, RES_UPSCALED_300, true, true, 0},
    {"mono 600", 600, 0, false, false, 0},
    {"mono 600 turned", 600, 0, false, true, 0},
    {"mono 300 2x2 flipped", 300, RES_UPSCALED_300, false, false, 3},
};

// Pattern and no-operand ROP3s: every brush-family operation.
constexpr BYTE kBrushRops[] = {0xF0, 0x0F, 0xA0, 0xFA, 0x5A, 0xA5, 0x05, 0x5F,
                               0x0A, 0x50, 0xAF, 0xF5, 0x00, 0xFF, 0x55, 0xAA};

TEST(PlaneBitBlt, BrushAndMaskMembersMatchThePixelModel) {
  std::mt19937 rng(22);
  int drawn = 0;
  for (const Shape& shape : WithTwoBitShapes(kShapes)) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 60; ++round) {
      auto dev = MakeDevice(shape);
      DriverPdev* d = dev->get();
      RandomPlanes(d, rng);
      const bool andMode = round % 9 == 8;
      if (andMode) d->flState |= PDEV_AND_MODE;

      RECTL rect = {Edge(rng), Edge(rng), 0, 0};
      rect.right = rect.left + 1 + LONG(rng() % 60);
      rect.bottom = rect.top + 1 + LONG(rng() % 60);
      // Spans inside one byte, and edges on every bit of a byte.
      if (round % 5 == 0) rect.right = rect.left + 1 + LONG(rng() % 3);

      const int clipKind = int(rng() % 4);
      Region region;
      CLIPOBJ* clip = nullptr;
      if (clipKind == 1) {
        region = Region(RECTL{LONG(rng() % 30), LONG(rng() % 30), 40 + LONG(rng() % 56), 40 + LONG(rng() % 56)});
        clip = zrkv::CreateClip(region);
      } else if (clipKind >= 2) {
        region = RandomRegion(rng, clipKind == 2 && round % 3 == 0 ? 0 : 1);
        clip = zrkv::CreateClip(region);
      }

      const int maskKind = int(rng() % 3);  // none, general pair, transparent pair
      std::unique_ptr<MaskBitmap> mask;
      POINTL maskPoint = {0, 0};
      ROP4 rop4;
      const BYTE fore = kBrushRops[rng() % 16];
      if (maskKind == 0) {
        rop4 = ROP4(fore) * 0x101;
      } else {
        mask = std::make_unique<MaskBitmap>(8 + LONG(rng() % 90), 8 + LONG(rng() % 90), rng);
        maskPoint = {LONG(rng() % 20) - 4, LONG(rng() % 20) - 4};
        rop4 = maskKind == 2 ? (rng() & 1 ? 0xAAF0 : 0xAAA0) : ROP4(fore) | (ROP4(kBrushRops[rng() % 16]) << 8);
      }
      const DWORD colours[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x808080, 0x33CC99, DWORD(rng() & 0xFFFFFF)};
      BRUSHOBJ brush = {};
      brush.iSolidColor = colours[rng() % 6];
      // BLACKNESS prints a black brush's black, whatever brush the call brings.
      const DWORD pair = andMode ? PLANE_PAIR_AND_MODE : rop4 == 0x0000 ? PLANE_PAIR_PATCOPY : PlaneOpPair(rop4);

      const Planes before = Snapshot(d);
      // Solid and dithered brushes stay anchored at plane dot (0, 0) whatever the origin.
      POINTL origin = {LONG(rng() % 33) - 16, LONG(rng() % 33) - 16};
      const BOOL ok = PlaneBitBlt(dev->device(), nullptr, mask ? &mask->so : nullptr, clip, nullptr, &rect, nullptr,
                                  mask ? &maskPoint : nullptr, &brush, &origin, rop4);
      if (clip) zrkv::DeleteClip(clip);
      SCOPED_TRACE(testing::Message() << "round " << round << " rop4 0x" << std::hex << rop4 << " colour 0x"
                                      << brush.iSolidColor << std::dec << " rect " << rect.left << "," << rect.top
                                      << "," << rect.right << "," << rect.bottom << " clip " << clipKind);
      ASSERT_TRUE(ok);
      const Call call = {rect, clip ? &region : nullptr, mask.get(), maskPoint, pair};
      const Planes want = Expected(d, before, call, d->prbSolid);
      const Planes got = Snapshot(d);
      for (int p = 0; p < PLANE_COUNT; ++p) ASSERT_EQ(got[p], want[p]) << "plane " << p;
      ++drawn;
    }
  }
  EXPECT_GT(drawn, 600);
}


bool AllZero(const std::vector<BYTE>& v) {
  for (BYTE b : v)
    if (b) return false;
  return true;
}

// Calls refused before anything is drawn: unsupported or brush-less operations, a differing
// pair without a mask, a source the colour module cannot take, foreign surfaces and clip objects.
TEST(PlaneBitBlt, RefusedCallsLeaveThePlanesAlone) {
  std::mt19937 rng(4);
  auto dev = MakeDevice(kShapes[0]);
  DriverPdev* d = dev->get();
  RandomPlanes(d, rng);
  const Planes before = Snapshot(d);
  BRUSHOBJ brush = {};
  brush.iSolidColor = 0x123456;
  SURFOBJ source = {};
  source.iType = STYPE_BITMAP;
  source.iBitmapFormat = BMF_1BPP;
  source.sizlBitmap = {8, 8};
  SURFOBJ foreign = *dev->device();
  std::vector<BYTE> stranger(sizeof(DriverPdev), 0x5A);
  foreign.dhsurf = reinterpret_cast<DHSURF>(stranger.data());
  CLIPOBJ oddClip = {};
  oddClip.iDComplexity = 2;
  oddClip.rclBounds = {0, 0, kPage, kPage};
  struct Case {
    const char* what;
    SURFOBJ* target;
    SURFOBJ* source;
    BRUSHOBJ* brush;
    CLIPOBJ* clip;
    ROP4 rop4;
  } cases[] = {
      {"three operands", dev->device(), nullptr, &brush, nullptr, 0xB8B8},
      {"source operation without a source", dev->device(), nullptr, &brush, nullptr, 0xCCCC},
      {"PATCOPY without a brush", dev->device(), nullptr, nullptr, nullptr, 0xF0F0},
      {"differing pair without a mask", dev->device(), nullptr, &brush, nullptr, 0xAAF0},
      {"source copy", dev->device(), &source, nullptr, nullptr, 0xCCCC},
      {"foreign device surface", &foreign, nullptr, &brush, nullptr, 0xF0F0},
      {"unknown clip complexity", dev->device(), nullptr, &brush, &oddClip, 0xF0F0},
  };
  for (const Case& c : cases) {
    RECTL rect = {3, 5, 70, 60};
    POINTL zero = {0, 0};
    EXPECT_FALSE(PlaneBitBlt(c.target, c.source, nullptr, c.clip, nullptr, &rect, &zero, nullptr, c.brush, &zero,
                             c.rop4))
        << c.what;
    EXPECT_EQ(Snapshot(d), before) << c.what;
  }
  RECTL rect = {3, 5, 70, 60};
  EXPECT_FALSE(PlaneBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &brush, nullptr, 0xF0F0));
  // Off the page, empty and inverted rectangles draw nothing and succeed.
  for (RECTL r : {RECTL{kPage, 0, kPage + 50, 20}, RECTL{-40, -40, 0, 0}, RECTL{10, 10, 10, 30}, RECTL{50, 50, 20, 20}}) {
    EXPECT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &brush, nullptr,
                            0xF0F0));
    EXPECT_EQ(Snapshot(d), before);
  }
}

// A conversion whose black is black toner with colour inks, as a four-colour transform's rich
// black is; other colours as the fixture converts them.
BOOL WINAPI RichBlackTranslate(HANDLE h, const COLOR* in, DWORD count, COLORTYPE inType, COLOR* out,
                               COLORTYPE outType) {
  if (!CountingTranslate(h, in, count, inType, out, outType)) return FALSE;
  for (DWORD i = 0; i < count; ++i)
    if (in[i].rgb.red == 0 && in[i].rgb.green == 0 && in[i].rgb.blue == 0) out[i].cmyk = {0x80, 0x60, 0x60, 0xFF};
  return TRUE;
}

// BLACKNESS, WHITENESS and DSTINVERT need no brush; black under AND mode or PATCOPY, and
// BLACKNESS, is four-ink black on a colour job whose conversion makes black of black toner and
// colour inks, and the conversion's own black where that is black toner alone (and stays the K
// pattern's OR on a mono job); a white PATCOPY clears.
TEST(PlaneBitBlt, BrushlessOperationsAndBlackRules) {
  struct Case {
    const char* what;
    bool colour;
    bool andMode;
    bool withBrush;
    DWORD colourWord;
    ROP4 rop4;
    int ink;  // 1 all ink, 0 none, -1 inverted, 2 four-ink black, 3 black toner alone
    bool richBlack;
  } cases[] = {
      {"BLACKNESS", true, false, false, 0, 0x0000, 3, false},
      {"BLACKNESS, four-ink black", true, false, false, 0, 0x0000, 2, true},
      {"WHITENESS", true, false, false, 0, 0xFFFF, 0, false},
      {"DSTINVERT", true, false, false, 0, 0x5555, -1, false},
      {"mono BLACKNESS", false, false, false, 0, 0x0000, 1, false},
      {"black PATCOPY", true, false, true, 0, 0xF0F0, 2, true},
      {"black in AND mode", true, true, true, 0, 0xCCCC, 2, true},
      {"black PATCOPY, black toner alone", true, false, true, 0, 0xF0F0, 3, false},
      {"mono black in AND mode", false, true, true, 0, 0xCCCC, 1, false},
      {"white PATCOPY", true, false, true, 0xFFFFFF, 0xF0F0, 0, false},
  };
  std::mt19937 rng(7);
  for (const Shape& base : {kShapes[0], kTwoBitShapes[0]})
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " " << base.name);
    Shape shape = base;
    shape.colour = c.colour;
    auto dev = MakeDevice(shape);
    DriverPdev* d = dev->get();
    if (c.richBlack) d->colorModule.pfnTranslateColors = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RichBlackTranslate));
    RandomPlanes(d, rng);
    if (c.andMode) d->flState |= PDEV_AND_MODE;
    const Planes before = Snapshot(d);
    BRUSHOBJ brush = {};
    brush.iSolidColor = c.colourWord;
    RECTL rect = {5, 7, 61, 40};
    ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr,
                            c.withBrush ? &brush : nullptr, nullptr, c.rop4));
    const Planes got = Snapshot(d);
    const int first = c.colour ? 0 : PLANE_BLACK;
    const int bits = DotBits(d);
    for (int p = 0; p < PLANE_COUNT; ++p)
      for (LONG y = 0; y < kPage; ++y)
        for (LONG x = 0; x < kPage * bits; ++x) {
          const int old = Bit(before[p], d->cbPlaneLine, x, y);
          const LONG dot = x / bits;
          const bool inside = p >= first && dot >= rect.left && dot < rect.right && y >= rect.top && y < rect.bottom;
          const int want = !inside         ? old
                           : c.ink == -1     ? 1 - old
                           : c.ink == 0      ? 0
                           : c.ink == 3      ? (p == PLANE_BLACK ? 1 : 0)
                                             : 1;
          ASSERT_EQ(Bit(got[p], d->cbPlaneLine, x, y), want) << "plane " << p << " at " << x << "," << y;
        }
    EXPECT_EQ(d->bFourInkBlack, c.ink == 2 ? 1u : 0u);
  }
}

// 2-bit spans change whole dots between the 2-bit edge masks: inked by BLACKNESS on empty planes
// (black toner alone, the conversion's black), cleared by a white PATCOPY on full ones; a mono job
// leaves C, M and Y as they were.
TEST(PlaneBitBlt, TwoBitSpansChangeWholeDots) {
  struct Case {
    LONG left, right;
    std::vector<std::pair<int, BYTE>> changed;  // byte of the line and the bits that change
  } cases[] = {
      {5, 10, {{1, 0x3F}, {2, 0xF0}}},
      {0, 8, {{0, 0xFF}, {1, 0xFF}}},  // three bytes counted, the third never touched
      {1, 3, {{0, 0x3C}}},
      {9, 11, {{2, 0x3C}}},
  };
  for (bool colour : {true, false})
    for (bool clear : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (colour ? "colour " : "mono ") << (clear ? "white PATCOPY " : "BLACKNESS ")
                                        << c.left << ".." << c.right);
        Shape shape = kTwoBitShapes[0];
        shape.colour = colour;
        auto dev = MakeDevice(shape);
        DriverPdev* d = dev->get();
        const BYTE fill = clear ? 0xFF : 0x00;
        for (BYTE* plane : d->pPlane) memset(plane, fill, size_t(d->cbPlaneLine) * d->cyPageAlloc);
        BRUSHOBJ white = {};
        white.iSolidColor = 0xFFFFFF;
        RECTL rect = {c.left, 3, c.right, 4};
        ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr,
                                clear ? &white : nullptr, nullptr, clear ? 0xF0F0 : 0x0000));
        for (int p = 0; p < PLANE_COUNT; ++p) {
          std::vector<BYTE> want(size_t(d->cbPlaneLine) * d->cyPageAlloc, fill);
          if ((colour && clear) || p == PLANE_BLACK)
            for (const auto& [byte, bits] : c.changed) want[3 * d->cbPlaneLine + byte] ^= bits;
          EXPECT_EQ(std::vector<BYTE>(d->pPlane[p], d->pPlane[p] + want.size()), want) << "plane " << p;
        }
      }
}

// A mono 2-bit glyph column inside one byte (ROP4 0xAAF0) puts the brush's dots only where the
// mask is 1; the same span without a mask fills all its dots.
TEST(PlaneBitBlt, TwoBitMonoOneByteSpans) {
  std::vector<BYTE> bits(4, 0);
  bits[0] = 0xA0;  // mask pixels 1, 0, 1, 0
  SURFOBJ mask = TopDownBitmap(BMF_1BPP, 4, 1, bits, 4);
  for (bool masked : {true, false}) {
    Shape shape = kTwoBitShapes[0];
    shape.colour = false;
    auto dev = MakeDevice(shape);
    DriverPdev* d = dev->get();
    BRUSHOBJ black = {};
    black.iSolidColor = 0;
    RECTL rect = {4, 2, 8, 3};
    POINTL zero = {0, 0};
    ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, masked ? &mask : nullptr, nullptr, nullptr, &rect, nullptr,
                            masked ? &zero : nullptr, &black, nullptr, masked ? 0xAAF0 : 0xF0F0));
    const BYTE* k = d->pPlane[PLANE_BLACK] + 2 * d->cbPlaneLine;
    EXPECT_EQ(k[1], masked ? 0xCC : 0xFF);
    EXPECT_EQ(k[0] | k[2], 0);
    EXPECT_EQ(d->bFourInkBlack, 0u);
  }
}

// A grey ramp on a mono 2-bit page: each patch's mean dot level grows with its darkness, from
// paper for white to full ink for black. The K plane is written as a picture of four grey levels.
TEST(PlaneBitBlt, TwoBitGreyRampDarkensStepByStep) {
  constexpr LONG kSteps = 16, kPatch = 24;
  Shape shape = kTwoBitShapes[0];
  shape.colour = false;
  auto dev = MakePageDevice(shape, kSteps * kPatch, 48);
  DriverPdev* d = dev->get();
  double last = -1;
  for (LONG i = 0; i < kSteps; ++i) {
    const ULONG grey = ULONG(255 - i * 255 / (kSteps - 1)) * 0x010101u;
    BRUSHOBJ brush = {};
    brush.iSolidColor = grey;
    RECTL rect = {i * kPatch, 0, (i + 1) * kPatch, 48};
    ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &brush,
                            nullptr, 0xF0F0));
    long sum = 0;
    for (LONG y = 0; y < 48; ++y)
      for (LONG x = rect.left; x < rect.right; ++x)
        sum += (d->pPlane[PLANE_BLACK][size_t(y) * d->cbPlaneLine + size_t(x / 4)] >> (6 - 2 * (x % 4))) & 3;
    const double mean = double(sum) / (48.0 * kPatch);
    EXPECT_GE(mean, last) << "patch " << i;
    if (i == 0) { EXPECT_EQ(mean, 0.0); }
    if (i == kSteps - 1) { EXPECT_EQ(mean, 3.0); }
    last = mean;
  }
  const std::string path = zrkv_test::Joined({ZRKV_RASTER_OUTPUT_DIR, "/two_bit_grey_ramp.pgm"});
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << kSteps * kPatch << " 48\n255\n";
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 0; x < kSteps * kPatch; ++x)
      out.put(char(255 - 85 * ((d->pPlane[PLANE_BLACK][size_t(y) * d->cbPlaneLine + size_t(x / 4)] >> (6 - 2 * (x % 4))) & 3)));
  EXPECT_TRUE(out.good()) << path;
}

// A solid brush realized once is not realized again for the same colour, nor four-ink black
// for the next black fill: with every allocation failing the second fill still draws.
TEST(PlaneBitBlt, RepeatedColoursReuseTheDeviceBrush) {
  FailureHookGuard guard;
  for (DWORD colour : {0x000000u, 0x3366CCu}) {
    auto dev = MakeDevice(kShapes[0]);
    DriverPdev* d = dev->get();
    d->colorModule.pfnTranslateColors = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RichBlackTranslate));
    BRUSHOBJ brush = {};
    brush.iSolidColor = colour;
    RECTL rect = {0, 0, 40, 40};
    ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &brush,
                            nullptr, 0xF0F0));
    if (colour == 0) d->flState |= PDEV_AND_MODE;
    const int calls = g_translateCalls;
    ZrkvFailAllocation(1, TRUE);
    RECTL second = {40, 40, 90, 90};
    EXPECT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &second, nullptr, nullptr, &brush,
                            nullptr, 0xF0F0));
    ZrkvResetAllocationFailures();
    EXPECT_EQ(g_translateCalls, calls);
    if (colour == 0) {
      EXPECT_EQ(d->pPlane[PLANE_CYAN][50 * d->cbPlaneLine + 6], 0xFF);
    }
  }
}

// Allocation failures draw nothing: the turned page's run table, a turned mask fetch and a
// brush that cannot be realized all give FALSE with the planes as they were.
TEST(PlaneBitBlt, AllocationFailuresDrawNothing) {
  FailureHookGuard guard;
  std::mt19937 rng(3);
  Region comb = RandomRegion(rng, 0);
  MaskBitmap mask(80, 80, rng);
  struct Case {
    const char* what;
    bool complexClip;
    bool withMask;
  } cases[] = {{"run table", true, false}, {"mask fetch", false, true}, {"brush", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dev = MakeDevice(kShapes[1]);  // turned
    DriverPdev* d = dev->get();
    ASSERT_TRUE(EnsureScreenSets(d));
    RandomPlanes(d, rng);
    const Planes before = Snapshot(d);
    CLIPOBJ* clip = c.complexClip ? zrkv::CreateClip(comb) : nullptr;
    BRUSHOBJ brush = {};
    brush.iSolidColor = 0x2040F0;
    RECTL rect = {2, 3, 90, 80};
    POINTL maskPoint = {0, 0};
    SetLastError(0);
    ZrkvFailAllocation(1, TRUE);
    const BOOL ok = PlaneBitBlt(dev->device(), nullptr, c.withMask ? &mask.so : nullptr, clip, nullptr, &rect, nullptr,
                                &maskPoint, &brush, nullptr, c.withMask ? 0xAAF0 : 0xF0F0);
    ZrkvResetAllocationFailures();
    if (clip) zrkv::DeleteClip(clip);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(Snapshot(d), before);
  }
}

// A mono job paints the K plane only: a red brush leaves C, M and Y empty.
TEST(PlaneBitBlt, MonoJobsInkOnlyK) {
  auto dev = MakeDevice(kShapes[9]);
  DriverPdev* d = dev->get();
  BRUSHOBJ brush = {};
  brush.iSolidColor = 0x0000FF;
  RECTL rect = {0, 0, kPage, kPage};
  ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &brush, nullptr,
                          0xF0F0));
  const Planes got = Snapshot(d);
  for (int p = 0; p < PLANE_BLACK; ++p) EXPECT_TRUE(AllZero(got[p])) << p;
  EXPECT_FALSE(AllZero(got[PLANE_BLACK]));
  EXPECT_EQ(d->flColorantUse, 0u);
}


// DrvCopyBits: the device surface is never handed to the engine (it has no bits), and a mono
// job's 1-bit copy into a 24-bit bitmap comes out pure black and white.
TEST(PlaneCopyBits, DeviceRefusalAndMonoBlackWhite) {
  auto dev = MakeDevice(kShapes[9]);
  DriverPdev* d = dev->get();
  SURFOBJ* src = EngLockSurface(reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{16, 4}, 4, BMF_1BPP, BMF_TOPDOWN, nullptr)));
  SURFOBJ* dst = EngLockSurface(reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{16, 4}, 48, BMF_24BPP, BMF_TOPDOWN, nullptr)));
  ASSERT_TRUE(src && dst);
  for (LONG y = 0; y < 4; ++y) static_cast<BYTE*>(src->pvScan0)[y * src->lDelta] = 0xA5;
  memset(dst->pvScan0, 0x77, size_t(dst->lDelta) * 4);
  RECTL rect = {0, 0, 16, 4};
  POINTL zero = {0, 0};
  const Planes before = Snapshot(d);
  EXPECT_FALSE(PlaneCopyBits(dev->device(), src, nullptr, nullptr, &rect, &zero));
  EXPECT_EQ(Snapshot(d), before);

  // Only a job whose colour setting is 0 takes the fix-up; any other value is the engine's copy.
  dst->dhpdev = reinterpret_cast<DHPDEV>(d);
  d->dm.priv.ColorOn = 0;
  ASSERT_TRUE(PlaneCopyBits(dst, src, nullptr, nullptr, &rect, &zero));
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 16; ++x) {
      const BYTE* px = static_cast<BYTE*>(dst->pvScan0) + y * dst->lDelta + 3 * x;
      const BYTE want = x < 8 && ((0xA5 >> (7 - x)) & 1) ? 0x00 : 0xFF;
      ASSERT_EQ(px[0], want) << x;
      ASSERT_EQ(px[1], want);
      ASSERT_EQ(px[2], want);
    }
  const HSURF hs = src->hsurf, hd = dst->hsurf;
  EngUnlockSurface(src);
  EngUnlockSurface(dst);
  EngDeleteSurface(hs);
  EngDeleteSurface(hd);
}


// Rectangles taller than the brush pattern and wide enough for block rows take each pattern row
// laid out once; they match the model too, at every phase.
TEST(PlaneBitBlt, LargeFillsMatchThePixelModel) {
  std::mt19937 rng(5);
  constexpr LONG kSide = 400;
  for (const Shape& shape : {kShapes[0], kShapes[1], kShapes[4], kShapes[9]}) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 6; ++round) {
      auto dev = MakeDevice(shape, kSide);
      DriverPdev* d = dev->get();
      RandomPlanes(d, rng);
      const BYTE fore = kBrushRops[rng() % 12];
      RECTL rect = {LONG(rng() % 40), LONG(rng() % 40), kSide - LONG(rng() % 40), kSide - LONG(rng() % 40)};
      BRUSHOBJ brush = {};
      brush.iSolidColor = DWORD(rng() & 0xFFFFFF);
      const Planes before = Snapshot(d);
      ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &brush,
                              nullptr, ROP4(fore) * 0x101));
      const Call call = {rect, nullptr, nullptr, {0, 0}, PlaneOpPair(ROP4(fore) * 0x101)};
      const Planes want = Expected(d, before, call, d->prbSolid);
      const Planes got = Snapshot(d);
      for (int p = 0; p < PLANE_COUNT; ++p) ASSERT_EQ(got[p], want[p]) << "plane " << p << " rop3 " << int(fore);
    }
  }
}

}  // namespace
}  // namespace raster_test
