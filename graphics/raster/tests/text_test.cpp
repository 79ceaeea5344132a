// Text in PagePlaneMode: glyph bits ORed into the mask at every bit phase, and hand-made strings
// (their own glyph arrays and glyph bits) placed, clipped, overprinted and boxed on the planes.
#include <functional>
#include <random>
#include <set>

#include "draw_hooks.h"
#include "gdi/engine/engine.h"
#include "hooks.h"
#include "raster_fixture.h"

namespace raster_test {
namespace {

using Dots = std::set<std::pair<LONG, LONG>>;

// A glyph's GLYPHBITS in a block of exactly its size, so a read past its last row is seen.
struct Glyph {
  std::vector<BYTE> block;
  LONG cx, cy;
  Glyph(LONG w, LONG h, POINTL origin, const std::function<bool(LONG, LONG)>& on) : cx(w), cy(h) {
    const size_t row = size_t(w + 7) / 8;
    block.assign(offsetof(GLYPHBITS, aj) + row * size_t(h), 0);
    GLYPHBITS* gb = get();
    gb->ptlOrigin = origin;
    gb->sizlBitmap = {w, h};
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (on(x, y)) gb->aj[size_t(y) * row + size_t(x / 8)] |= BYTE(0x80 >> (x % 8));
  }
  GLYPHBITS* get() { return reinterpret_cast<GLYPHBITS*>(block.data()); }
  bool At(LONG x, LONG y) const {
    const size_t row = size_t(cx + 7) / 8;
    return (block[offsetof(GLYPHBITS, aj) + size_t(y) * row + size_t(x / 8)] >> (7 - x % 8)) & 1;
  }
};

TEST(OrGlyphBits, EveryPhaseAndClipMatchesThePixelModel) {
  std::mt19937 rng(9);
  constexpr LONG kW = 64, kH = 12;
  for (int round = 0; round < 2000; ++round) {
    const LONG cx = 1 + LONG(rng() % 24), cy = 1 + LONG(rng() % 6);
    Glyph glyph(cx, cy, {0, 0}, [&](LONG, LONG) { return rng() & 1; });
    const RECTL g = {LONG(rng() % 70) - 12, LONG(rng() % 8) - 2, 0, 0};
    const RECTL gr = {g.left, g.top, g.left + cx, g.top + cy};
    RECTL c = {std::max<LONG>(gr.left, 0), std::max<LONG>(gr.top, 0), std::min(gr.right, kW), std::min(gr.bottom, kH)};
    if (c.left >= c.right || c.top >= c.bottom) continue;
    // A random part of what shows.
    c.left += LONG(rng() % (c.right - c.left));
    c.right -= LONG(rng() % (c.right - c.left));
    std::vector<BYTE> bits(size_t(kW / 8) * kH);
    for (BYTE& b : bits) b = BYTE(rng() & rng());
    const std::vector<BYTE> before = bits;
    SURFOBJ mask = {};
    mask.sizlBitmap = {kW, kH};
    mask.pvScan0 = mask.pvBits = bits.data();
    mask.lDelta = kW / 8;
    OrGlyphBits(glyph.get(), &c, &mask, &gr);
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x) {
        const bool was = (before[size_t(y) * 8 + size_t(x / 8)] >> (7 - x % 8)) & 1;
        const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        const bool want = was || (in && glyph.At(x - gr.left, y - gr.top));
        ASSERT_EQ(((bits[size_t(y) * 8 + size_t(x / 8)] >> (7 - x % 8)) & 1) != 0, want)
            << "round " << round << " at " << x << "," << y;
      }
  }
}

// A mono device whose page is 128 x 48, the planes exactly that.
std::unique_ptr<RasterPdev> TextDevice(bool colour = false) {
  PdevShape shape;
  shape.colour = colour;
  shape.cxPlane = 128;
  shape.cyPlane = 48;
  auto dev = std::make_unique<RasterPdev>(shape);
  dev->get()->sizlPage = {128, 48};
  dev->device()->sizlBitmap = {128, 48};
  return dev;
}

Dots PlaneDots(const DriverPdev* d, int p) {
  Dots out;
  for (LONG y = 0; y < 48; ++y)
    for (LONG x = 0; x < 128; ++x)
      if ((d->pPlane[p][SIZE_T(y) * d->cbPlaneLine + size_t(x / 8)] >> (7 - x % 8)) & 1) out.insert({x, y});
  return out;
}

// A string of solid glyphs of the engine's own record shapes: its glyph array and definitions.
struct HandString {
  STROBJ so = {};
  std::vector<GLYPHPOS> pos;
  std::vector<GLYPHDEF> defs;
  HandString(std::vector<POINTL> at, Glyph& glyph, RECTL background, FLONG accel = 0, ULONG inc = 0) {
    defs.assign(at.size(), GLYPHDEF{});
    for (size_t i = 0; i < at.size(); ++i) {
      defs[i].pgb = glyph.get();
      GLYPHPOS gp = {};
      gp.hg = HGLYPH(i + 1);
      gp.pgdf = &defs[i];
      gp.ptl = at[i];
      pos.push_back(gp);
    }
    so.cGlyphs = ULONG(at.size());
    so.flAccel = accel;
    so.ulCharInc = inc;
    so.rclBkGround = background;
    so.pgp = pos.data();
  }
};

Dots Boxes(std::initializer_list<RECTL> boxes, const RECTL& within = {0, 0, 128, 48}) {
  Dots out;
  for (const RECTL& b : boxes)
    for (LONG y = std::max(b.top, within.top); y < std::min(b.bottom, within.bottom); ++y)
      for (LONG x = std::max(b.left, within.left); x < std::min(b.right, within.right); ++x) out.insert({x, y});
  return out;
}

BOOL Text(RasterPdev& dev, STROBJ* s, CLIPOBJ* clip, BRUSHOBJ* fore, RECTL* opaque = nullptr,
          BRUSHOBJ* opaqueBrush = nullptr, FONTOBJ* font = nullptr, MIX mix = 0x0D0D) {
  POINTL org = {0, 0};
  return DrvTextOut(dev.device(), s, font, clip, nullptr, opaque, fore, opaqueBrush, &org, mix);
}

// Pen rules: each glyph at its own position; fixed pitch from the first glyph whatever the later
// positions say, rightwards or (reversed) leftwards; the bitmap width as the advance. A background
// starting at 33 puts the mask's origin at 32 with the text blitted from mask column 1.
TEST(PlaneText, GlyphPlacementByPenRules) {
  Glyph block(5, 4, {0, -4}, [](LONG, LONG) { return true; });
  struct Case {
    const char* name;
    std::vector<POINTL> at;
    FLONG accel;
    ULONG inc;
    RECTL background;
    std::vector<LONG> lefts;  // each glyph's left edge, on baseline 20
  } cases[] = {
      {"own positions", {{10, 20}, {30, 20}, {41, 20}}, SO_HORIZONTAL, 0, {0, 0, 128, 48}, {10, 30, 41}},
      {"fixed pitch", {{10, 20}, {90, 20}, {3, 20}}, SO_HORIZONTAL, 12, {0, 0, 128, 48}, {10, 22, 34}},
      {"fixed pitch reversed", {{60, 20}, {5, 20}, {100, 20}}, SO_HORIZONTAL | SO_REVERSED, 12, {0, 0, 128, 48}, {60, 48, 36}},
      {"bitmap advance", {{10, 20}, {0, 0}, {0, 0}}, SO_HORIZONTAL | SO_CHAR_INC_EQUAL_BM_BASE, 0, {0, 0, 128, 48}, {10, 15, 20}},
      {"background from 33", {{33, 20}}, SO_HORIZONTAL, 0, {33, 10, 40, 30}, {33}},
  };
  for (const Case& c : cases) {
    auto dev = TextDevice();
    HandString s(c.at, block, c.background, c.accel, c.inc);
    BRUSHOBJ black = {};
    black.iSolidColor = 0;
    ASSERT_TRUE(Text(*dev, &s.so, nullptr, &black)) << c.name;
    Dots want;
    for (LONG left : c.lefts)
      for (const auto& d : Boxes({{left, 16, left + 5, 20}}, c.background)) want.insert(d);
    EXPECT_EQ(PlaneDots(dev->get(), PLANE_BLACK), want) << c.name;
  }
}

// A complex clip whose rectangles come in two batches: every rectangle contributes its part.
TEST(PlaneText, ComplexClipInSeveralBatches) {
  Glyph big(120, 40, {0, -40}, [](LONG, LONG) { return true; });
  auto dev = TextDevice();
  HandString s({{4, 44}}, big, {0, 0, 128, 48}, SO_HORIZONTAL);
  zrkv::Region region;
  Dots want;
  for (LONG i = 0; i < 60; ++i) {
    const RECTL r = {LONG(2 * i), LONG(i % 40), LONG(2 * i + 1), LONG(i % 40 + 3)};
    region = region.Union(zrkv::Region(r));
    for (const auto& d : Boxes({r}, {4, 4, 124, 44})) want.insert(d);
  }
  CLIPOBJ* clip = zrkv::CreateClip(region);
  ASSERT_EQ(clip->iDComplexity, DC_COMPLEX);
  BRUSHOBJ black = {};
  black.iSolidColor = 0;
  EXPECT_TRUE(Text(*dev, &s.so, clip, &black));
  zrkv::DeleteClip(clip);
  EXPECT_EQ(PlaneDots(dev->get(), PLANE_BLACK), want);
}

// Black text with the overprint bit adds its ink; other colours, or the bit clear, replace the
// dots under the glyphs.
TEST(PlaneText, OverprintedBlackAddsInk) {
  Glyph block(8, 8, {0, -8}, [](LONG, LONG) { return true; });
  struct Case {
    WORD overPrint;
    ULONG colour;
    bool cyanKept;
  } cases[] = {{1, 0x000000, true}, {0, 0x000000, false}, {1, 0x0000FF, false}};
  for (const Case& c : cases) {
    auto dev = TextDevice(true);
    DriverPdev* d = dev->get();
    d->dm.priv.OverPrint = c.overPrint;
    memset(d->pPlane[PLANE_CYAN], 0xFF, SIZE_T(d->cbPlaneLine) * 48);
    HandString s({{16, 24}}, block, {0, 0, 128, 48}, SO_HORIZONTAL);
    BRUSHOBJ fore = {};
    fore.iSolidColor = c.colour;
    ASSERT_TRUE(Text(*dev, &s.so, nullptr, &fore));
    const Dots cyan = PlaneDots(d, PLANE_CYAN);
    EXPECT_EQ(cyan.count({20, 20}) == 1, c.cyanKept) << c.overPrint << " " << c.colour;
    EXPECT_TRUE(cyan.count({30, 20})) << "outside the glyphs nothing changes";
  }
}

// The opaque rectangle is filled first (MIX R2_COPYPEN: PATCOPY), then the text over it.
TEST(PlaneText, OpaqueBoxBeforeTheText) {
  Glyph block(6, 6, {0, -6}, [](LONG, LONG) { return true; });
  auto dev = TextDevice();
  HandString s({{20, 20}}, block, {10, 10, 60, 30}, SO_HORIZONTAL);
  BRUSHOBJ white = {}, black = {};
  white.iSolidColor = 0xFFFFFF;
  black.iSolidColor = 0;
  RECTL box = {10, 10, 60, 30};
  ASSERT_TRUE(Text(*dev, &s.so, nullptr, &white, &box, &black));
  Dots want = Boxes({box});
  for (const auto& d : Boxes({{20, 14, 26, 20}})) want.erase(d);
  EXPECT_EQ(PlaneDots(dev->get(), PLANE_BLACK), want);
}

// Strings with nothing to show answer TRUE without drawing, however far off they are; bad
// string and font objects end the call with FALSE; a bitmap of the device is left alone in
// PagePlaneMode and drawn by the engine in EngineBandMode.
TEST(PlaneText, NothingToDrawErrorsAndOtherSurfaces) {
  Glyph block(6, 6, {0, -6}, [](LONG, LONG) { return true; });
  BRUSHOBJ black = {};
  black.iSolidColor = 0;
  {
    auto dev = TextDevice();
    HandString outside({{20, 20}}, block, {10, 10, 30, 30}, SO_HORIZONTAL);
    CLIPOBJ* clip = zrkv::CreateClip(zrkv::Region(RECTL{50, 0, 80, 40}));
    EXPECT_TRUE(Text(*dev, &outside.so, clip, &black));
    zrkv::DeleteClip(clip);
    HandString far({{1 << 30, 1 << 30}}, block, {1 << 30, 1 << 30, (1 << 30) + 2000000, (1 << 30) + 2000000},
                   SO_HORIZONTAL);
    EXPECT_TRUE(Text(*dev, &far.so, nullptr, &black));
    EXPECT_TRUE(PlaneDots(dev->get(), PLANE_BLACK).empty());
  }
  {
    auto dev = TextDevice();
    HandString s({{20, 20}}, block, {0, 0, 128, 48}, SO_HORIZONTAL);
    FONTOBJ notAFont = {};
    EXPECT_FALSE(Text(*dev, &s.so, nullptr, &black, nullptr, nullptr, &notAFont));
    s.so.pgp = nullptr;  // enumerated from a string object the engine does not know
    EXPECT_FALSE(Text(*dev, &s.so, nullptr, &black));
    EXPECT_TRUE(PlaneDots(dev->get(), PLANE_BLACK).empty());
  }
  for (bool band : {false, true}) {
    auto dev = TextDevice();
    if (band) dev->get()->dm.priv.BlackFinishCode |= BLACK_FINISH_ENGINE_BANDS;
    std::vector<BYTE> bits(SIZE_T(64) * 32 * 3, 0xFF);
    HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{64, 32}, 64 * 3, BMF_24BPP, BMF_TOPDOWN, bits.data()));
    SURFOBJ* so = EngLockSurface(h);
    so->dhpdev = reinterpret_cast<DHPDEV>(dev->get());
    HandString s({{20, 20}}, block, {0, 0, 64, 32}, SO_HORIZONTAL);
    BRUSHOBJ* engineBlack = zrkv::CreateSolidBrush(0, 0);
    CLIPOBJ* clip = zrkv::CreateTrivialClip(RECTL{0, 0, 64, 32});
    POINTL org = {0, 0};
    EXPECT_TRUE(DrvTextOut(so, &s.so, nullptr, clip, nullptr, nullptr, engineBlack, nullptr, &org, 0x0D0D));
    size_t inked = 0;
    for (BYTE b : bits) inked += b != 0xFF;
    EXPECT_EQ(inked, band ? 36u * 3 : 0u) << band;
    // In EngineBandMode the device surface's text lands in the band bitmap.
    if (band) {
      std::vector<BYTE> bandBits(SIZE_T(128) * 48 * 3, 0xFF);
      HSURF hb = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{128, 48}, 128 * 3, BMF_24BPP, BMF_TOPDOWN, bandBits.data()));
      dev->get()->hsurfPrimary = hb;
      EXPECT_TRUE(DrvTextOut(dev->device(), &s.so, nullptr, clip, nullptr, nullptr, engineBlack, nullptr, &org, 0x0D0D));
      size_t n = 0;
      for (BYTE b : bandBits) n += b != 0xFF;
      EXPECT_EQ(n, 36u * 3);
      EXPECT_TRUE(PlaneDots(dev->get(), PLANE_BLACK).empty());
      EngDeleteSurface(hb);
    }
    zrkv::DeleteClip(clip);
    zrkv::DeleteBrush(engineBlack);
    EngUnlockSurface(so);
    EngDeleteSurface(h);
  }
}

}  // namespace
}  // namespace raster_test
