// The dither pattern and DrvDitherColor, brush realization and the brush cache.
#include "dither.h"
#include "gdi/engine/engine.h"
#include "hooks.h"
#include "raster_fixture.h"

namespace raster_test {
namespace {

// The threshold cells start 260 bytes into the table, after 4 bytes and a run of 256 more. The
// tests read them here to compare the built pattern with its source cell by cell.
const BYTE* DitherMatrix(const BYTE* table) { return table + 4 + 256; }

// A monochrome device with print mode 1 and the built-in table; the refusal checks in
// DitherColorByModeAndColour undo these settings one at a time.
class Dither : public ::testing::Test {
 protected:
  Dither() : pdev_({600, 0, false}) {
    pdev_->dm.priv.PrintMode = 1;
    pdev_->pDitherTable = GetBuiltinDitherTable(FALSE);
  }
  // The destructor body runs before pdev_ is destroyed, so the device record still exists when its
  // pattern is released.
  ~Dither() override { ReleaseDitherPattern(pdev_.get()); }
  // Stores both adjustments before the pattern is built from them, so a test that changes a
  // setting afterwards has to call InitDitherTable again to see its effect.
  void Init(SHORT a, SHORT b) {
    pdev_->dm.priv.ImageAdjustA = a;
    pdev_->dm.priv.ImageAdjustB = b;
    ASSERT_TRUE(InitDitherTable(pdev_.get()));
  }
  RasterPdev pdev_;
};

TEST_F(Dither, NeutralAdjustmentsKeepTheLowLevels) {
  Init(128, 128);
  const BYTE* matrix = DitherMatrix(pdev_->pDitherTable);
  for (DWORD i = 0; i < 256; ++i) {
    // Exact equality is asked only of cells below 64; higher cells may move under neutral
    // adjustments and are held just to the lower bound of 1.
    if (matrix[i] < 64) {
      ASSERT_EQ(pdev_->pDitherPattern[i], matrix[i]) << i;
    }
    ASSERT_GE(pdev_->pDitherPattern[i], 1);
  }
  // The mirrored reading of the curve rounds the other way, so it lands within two levels of the
  // plain one; unsigned arithmetic there would put every cell at level 1.
  std::vector<BYTE> plain(pdev_->pDitherPattern, pdev_->pDitherPattern + 256);
  // The unflipped pattern was copied into plain first, because the rebuild below changes what
  // pDitherPattern shows.
  pdev_->dm.priv.FlipBits = 0x4;
  ASSERT_TRUE(InitDitherTable(pdev_.get()));
  for (DWORD i = 0; i < 256; ++i) ASSERT_NEAR(pdev_->pDitherPattern[i], plain[i], 2) << i;
}

TEST_F(Dither, DitherColorByModeAndColour) {
  Init(0, 255);  // every cell 255: any colour but white is solid
  for (DWORD i = 0; i < 256; ++i) ASSERT_EQ(pdev_->pDitherPattern[i], 255);
  DHPDEV dh = reinterpret_cast<DHPDEV>(pdev_.get());
  struct Case {
    ULONG mode, rgb;
    // Bytes from one row to the next: 16 dots are 2 bytes padded to 4 in monochrome, or 16 times 3
    // = 48 as 24-bit pixels.
    DWORD rowBytes;
    BYTE expect;  // every byte of the rows
  };
  const Case cases[] = {
      {DM_MONOCHROME, 0x000000, 4, 0xFF},  // 16 dots in 4-byte rows: the dots fill the first two
      {DM_MONOCHROME, 0xFFFFFF, 4, 0x00},
      {DM_MONOCHROME, 0x808080, 4, 0xFF},
      {DM_DEFAULT, 0x000000, 48, 0x00},  // 24-bit pixels: black where a dot is
      {DM_DEFAULT, 0xFFFFFF, 48, 0xFF},
  };
  for (const Case& c : cases) {
    // Room for the largest case, 16 rows of 48 bytes, plus 16 more. The fill 0xA5 is no expected
    // row value, so a byte left unwritten or one written past the end shows up.
    std::vector<BYTE> out(16 * 48 + 16, 0xA5);
    ASSERT_EQ(DrvDitherColor(dh, c.mode, c.rgb, reinterpret_cast<ULONG*>(out.data())), ULONG(DCR_DRIVER));
    for (DWORD row = 0; row < 16; ++row)
      for (DWORD i = 0; i < c.rowBytes; ++i) {
        // Bytes 2 and 3 of a monochrome row are padding and must be written as 0, even for black,
        // where bytes 0 and 1 are 0xFF.
        const BYTE want = c.mode == DM_MONOCHROME && i >= 2 ? 0 : c.expect;
        ASSERT_EQ(out[row * c.rowBytes + i], want) << c.mode << " " << c.rgb << " row " << row << " byte " << i;
      }
    EXPECT_EQ(out[16 * c.rowBytes], 0xA5) << "nothing past the rows";
  }
  // A colour context, print mode 0 or a record that is not one answer solid and write nothing.
  std::vector<BYTE> out(64, 0xA5);
  pdev_->dm.dm.dmColor = DMCOLOR_COLOR;
  EXPECT_EQ(DrvDitherColor(dh, DM_MONOCHROME, 0, reinterpret_cast<ULONG*>(out.data())), ULONG(DCR_SOLID));
  // Monochrome is put back before the print mode is cleared, so that each refusal has a single
  // cause.
  pdev_->dm.dm.dmColor = DMCOLOR_MONOCHROME;
  pdev_->dm.priv.PrintMode = 0;
  EXPECT_EQ(DrvDitherColor(dh, DM_MONOCHROME, 0, reinterpret_cast<ULONG*>(out.data())), ULONG(DCR_SOLID));
  DriverPdev other = {};
  EXPECT_EQ(DrvDitherColor(reinterpret_cast<DHPDEV>(&other), DM_MONOCHROME, 0, reinterpret_cast<ULONG*>(out.data())),
            ULONG(DCR_SOLID));
  // These 64 bytes are the 16 rows of 4 that a successful monochrome call would have filled.
  EXPECT_EQ(out, std::vector<BYTE>(64, 0xA5));
}

// With an identity curve and both adjustments at 128 the levels pass through unchanged, so the
// walk cases show only how the cells are reordered.
TEST(BuildDitherPattern, WalksAndRefusals) {
  BYTE curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = BYTE(i);
  const BYTE matrix[4] = {10, 20, 30, 40};
  struct Case {
    DWORD walk;
    BYTE expect[4];
  };
  // Read as two rows of two, 10 20 / 30 40 stays as it is for walk 0, turns a quarter clockwise to
  // 30 10 / 40 20 for walk 1, and for walk 2 is mirrored across the diagonal through 20 and 30,
  // which swaps 10 and 40.
  for (const Case& c : {Case{0, {10, 20, 30, 40}}, {1, {30, 10, 40, 20}}, {2, {40, 20, 30, 10}}}) {
    BYTE pattern[4] = {};
    ASSERT_TRUE(BuildDitherPattern(128, 128, curve, {2, 2}, matrix, {2, 2}, pattern, FALSE, c.walk));
    EXPECT_EQ(std::vector<BYTE>(pattern, pattern + 4), std::vector<BYTE>(c.expect, c.expect + 4)) << c.walk;
  }
  // In turn the refusals are an adjustment above 255, no curve, a second size of 2 by 1 that is
  // smaller than the first, and a walk 1 over a matrix 4 wide and 1 high.
  BYTE pattern[8] = {};
  EXPECT_FALSE(BuildDitherPattern(128, 256, curve, {2, 2}, matrix, {2, 2}, pattern, FALSE, 0));
  EXPECT_FALSE(BuildDitherPattern(128, 128, nullptr, {2, 2}, matrix, {2, 2}, pattern, FALSE, 0));
  EXPECT_FALSE(BuildDitherPattern(128, 128, curve, {2, 2}, matrix, {2, 1}, pattern, FALSE, 0));
  EXPECT_FALSE(BuildDitherPattern(128, 128, curve, {4, 1}, matrix, {4, 4}, pattern, FALSE, 1)) << "turn needs a square";
}

// ---------------------------------------------------------------------------------------------
// Brushes

// A solid engine brush for the device surface, realized as the engine does for a dithering
// driver.
struct SolidBrush {
  BRUSHOBJ* bo;
  SolidBrush(SURFOBJ* target, ULONG rgb) : bo(zrkv::CreateSolidBrush(rgb, rgb)) { zrkv::SetBrushTarget(bo, target); }
  ~SolidBrush() { zrkv::DeleteBrush(bo); }
  // The result stays attached to the brush object, so callers use it only while this SolidBrush
  // lives. The word is RB_DITHERCOLOR combined with the colour in its low 24 bits; a refused
  // realization gives null.
  RealizedBrush* Realize(ULONG word) {
    if (!DrvRealizeBrush(bo, zrkv::BrushFromObject(bo)->psoTarget, nullptr, nullptr, nullptr, word)) return nullptr;
    return static_cast<RealizedBrush*>(bo->pvRbrush);
  }
};

// The share of ink of each plane pattern is the plane's ink value over 255: a threshold read
// one off, or a pattern row written short, moves it.
void ExpectInkFractions(const DriverPdev* pdev, RealizedBrush* rb) {
  const bool twoBit = (pdev->wResFlags & RES_TWO_BIT) != 0;
  for (int p = 0; p < PLANE_COUNT; ++p) {
    // A monochrome device has no colour plane patterns; skipping them also avoids a division by
    // zero below.
    if (!rb->cbPlane[p]) continue;
    const BYTE* bits = BrushPlane(rb, p);
    double ink = 0;
    if (twoBit) {
      // Each byte holds four dots of two bits, and a dot counts by its level from 0 to 3. Full ink
      // is therefore 3 * 4 = 12 a byte: 0xFF adds 12 and gives a share of 1.
      for (DWORD i = 0; i < rb->cbPlane[p]; ++i)
        for (int s = 0; s < 8; s += 2) ink += (bits[i] >> s) & 3;
      ink /= 3.0 * 4 * rb->cbPlane[p];
    } else {
      ink = double(CountBits(bits, rb->cbPlane[p])) / (8.0 * rb->cbPlane[p]);
    }
    // The tolerance of 2.5 levels is just under 0.01, about two dots in a pattern of 256, which
    // leaves room for the rounding of a finite pattern.
    EXPECT_NEAR(ink, rb->bPlaneValue[p] / 255.0, 2.5 / 255.0) << "plane " << p << " value " << int(rb->bPlaneValue[p]);
  }
}

TEST(RealizeBrush, SolidColoursHalftonedIntoFourPlanes) {
  for (WORD flags : {WORD(0), WORD(RES_DOUBLE_LINES), WORD(RES_TWO_BIT)}) {
    RasterPdev pdev({600, flags});
    for (ULONG rgb : {0x000000u, 0xFFFFFFu, 0x2040C0u, 0x10E080u, 0x7F7F7Fu, 0x0000FFu}) {
      SolidBrush brush(pdev.device(), rgb);
      RealizedBrush* rb = brush.Realize(RB_DITHERCOLOR | rgb);
      ASSERT_NE(rb, nullptr);
      SCOPED_TRACE(testing::Message() << "flags " << flags << " rgb " << std::hex << rgb);
      // Red is the low byte of the colour and cyan its complement. For 0x2040C0, c = 255 - 192 =
      // 63, m = 191 and y = 223; the common part k = 63 moves to black, which leaves 0, 128, 160
      // and 63.
      const int c = 255 - int(rgb & 0xFF), m = 255 - int((rgb >> 8) & 0xFF), y = 255 - int(rgb >> 16);
      const int k = std::min(c, std::min(m, y));
      const BYTE expect[4] = {BYTE(c - k), BYTE(m - k), BYTE(y - k), BYTE(k)};
      DWORD uses = 0;
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(rb->bPlaneValue[p], expect[p]);
        // The pattern keeps its full size even when the plane's value is 0; only the use bit below
        // tells whether the plane carries ink.
        EXPECT_EQ(rb->cbPlane[p], PlanePatternBytes(pdev.get(), p));
        // Plane p has bit p + 1. The values 0, 128, 160 and 63 set 0x4, 0x8 and 0x10, so flBrush
        // is 0x1C.
        if (expect[p]) uses |= 0x2u << p;
      }
      EXPECT_EQ(rb->flBrush, uses);
      EXPECT_EQ(rb->pbo, brush.bo);
      ExpectInkFractions(pdev.get(), rb);
    }
  }
}

TEST(RealizeBrush, PatternSizesFollowTheScreens) {
  struct Case {
    WORD flags;
    bool colour;
    DWORD bytes[4];
  };
  // The products can be read as rows times bytes a row. Two bits a dot double the row of the first
  // three planes, 13 to 26 and 2 to 4, while black changes its row count as well.
  const Case cases[] = {
      {0, true, {52 * 13, 52 * 13, 16 * 2, 40 * 5}},
      {RES_DOUBLE_LINES, true, {116 * 29, 116 * 29, 16 * 2, 20 * 10}},
      {RES_TWO_BIT, true, {52 * 26, 52 * 26, 16 * 4, 20 * 10}},
      {0, false, {0, 0, 0, 16 * 2}},
      {RES_TWO_BIT, false, {0, 0, 0, 12 * 6}},
  };
  for (const Case& c : cases) {
    RasterPdev pdev({600, c.flags, c.colour});
    // The sizes depend on the screens, so these are built before any size is asked for.
    ASSERT_TRUE(EnsureScreenSets(pdev.get()));
    for (int p = 0; p < 4; ++p) EXPECT_EQ(PlanePatternBytes(pdev.get(), p), c.bytes[p]) << c.flags << " " << p;
  }
}

// Without a BRUSHOBJ the realized brush is kept in the device's prbSolid. BRUSH_FOUR_INK_BLACK
// overrides the colour: 0x123456 is never translated and every plane pattern comes out solid.
TEST(RealizeBrush, FourInkBlackAndTheDriversOwnBrush) {
  RasterPdev pdev;
  g_translateCalls = 0;
  RealizedBrush* rb = RealizeDriverBrush(nullptr, pdev.device(), nullptr, nullptr, nullptr,
                                         RB_DITHERCOLOR | BRUSH_FOUR_INK_BLACK | 0x123456);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(pdev->prbSolid, rb);
  EXPECT_EQ(rb->pbo, nullptr);
  // Only black is marked as used, although all four patterns are full, so the flags alone do not
  // tell that the colour planes are filled.
  EXPECT_EQ(rb->flBrush, DWORD(BRUSH_USES_BLACK));
  // The stored word keeps the requested colour but drops the BRUSH_FOUR_INK_BLACK bit.
  EXPECT_EQ(rb->ulColor, RB_DITHERCOLOR | 0x123456u);
  EXPECT_EQ(g_translateCalls, 0);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(rb->bPlaneValue[p], 0xFF);
    ASSERT_GT(rb->cbPlane[p], 0u);
    EXPECT_EQ(CountBits(BrushPlane(rb, p), rb->cbPlane[p]), 8 * size_t(rb->cbPlane[p]));
  }
  // The next own brush replaces it (the sanitizer sees the first one freed).
  ASSERT_NE(RealizeDriverBrush(nullptr, pdev.device(), nullptr, nullptr, nullptr, RB_DITHERCOLOR | 0xFF0000), nullptr);
  EXPECT_NE(pdev->prbSolid, nullptr);
}

// Takes the place of the colour module's translation: count is in pixels of three bytes, and each
// byte rises by 32 but stops at 255, so 240 becomes 255 instead of wrapping round.
BOOL WINAPI LighteningTone(HANDLE, const BYTE* in, DWORD count, BYTE* out) {
  for (DWORD i = 0; i < 3 * count; ++i) out[i] = BYTE(std::min(255, in[i] + 32));
  return TRUE;
}

TEST(RealizeBrush, MonochromeUsesOnlyBlack) {
  RasterPdev pdev({600, 0, false});
  struct Case {
    ULONG rgb;
    BYTE v;
  };
  // Ink is 255 minus the grey, so 0x80 gives 127. White gives 0 and must leave the use flags
  // empty.
  for (const Case& c : {Case{0xFFFFFF, 0}, {0x000000, 255}, {0x808080, 127}}) {
    SolidBrush brush(pdev.device(), c.rgb);
    RealizedBrush* rb = brush.Realize(RB_DITHERCOLOR | c.rgb);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->bPlaneValue[PLANE_BLACK], c.v);
    EXPECT_EQ(rb->flBrush, c.v ? DWORD(BRUSH_USES_BLACK) : 0u);
    EXPECT_EQ(rb->cbPlane[PLANE_CYAN], 0u);
    ExpectInkFractions(pdev.get(), rb);
  }
  // The grey is the one the colour module tones it to, as it tones an image's greys: here
  // lightened by 32.
  pdev->colorModule.pfnTranslateRGBBitmapBits = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&LighteningTone));
  // The toning function is already installed, so grey 0x40 becomes 0x60 and the black value is 255
  // - 96 = 159.
  SolidBrush brush(pdev.device(), 0x404040);
  RealizedBrush* rb = brush.Realize(RB_DITHERCOLOR | 0x404040);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->bPlaneValue[PLANE_BLACK], 255 - 0x60);
}

// The translation count shows hits and misses: a cached colour leaves it alone, a newly made one
// adds 1. The checks build on each other, so their order matters.
TEST(BrushCache, ColoursAreReusedMostRecentFirst) {
  RasterPdev pdev;
  g_translateCalls = 0;
  // The cyan pattern is copied out because the realized brush goes away with the local SolidBrush
  // when the lambda returns.
  auto realize = [&](ULONG rgb) {
    SolidBrush brush(pdev.device(), rgb);
    RealizedBrush* rb = brush.Realize(RB_DITHERCOLOR | rgb);
    EXPECT_NE(rb, nullptr);
    return rb ? std::vector<BYTE>(BrushPlane(rb, 0), BrushPlane(rb, 0) + rb->cbPlane[0]) : std::vector<BYTE>();
  };
  const std::vector<BYTE> first = realize(0x000080);
  EXPECT_EQ(realize(0x000080), first) << "the cached patterns are the realized ones";
  EXPECT_EQ(g_translateCalls, 1);
  BrushCache* cache = pdev->pBrushCache;
  EXPECT_EQ(cache->cHits, 1u);

  // Colours 1 to 127 join 0x80, which is 128 and so not repeated by the loop. That fills the 128
  // entries exactly, with 128 translations and no eviction.
  for (ULONG i = 1; i < BRUSH_CACHE_ENTRIES; ++i) realize(i);
  EXPECT_EQ(cache->cUsed, BRUSH_CACHE_ENTRIES);
  EXPECT_EQ(g_translateCalls, 128);
  realize(0x000080);  // found: moves to the front
  EXPECT_EQ(cache->pMru[0]->key, 0x000080u);
  // 0x80 was the oldest entry until the lookup above moved it to the front, so colour 1 is now
  // last and next to be replaced.
  BrushCacheEntry* lru = cache->pMru[BRUSH_CACHE_ENTRIES - 1];
  EXPECT_EQ(lru->key, 1u);
  BYTE* storage = lru->pPattern[0];
  realize(0xABCDEF);  // the 129th colour takes the storage of the least recently used one
  EXPECT_EQ(cache->pMru[0], lru);
  EXPECT_EQ(lru->key, 0xABCDEFu);
  EXPECT_EQ(lru->pPattern[0], storage);
  EXPECT_EQ(g_translateCalls, 129);
  realize(1);  // evicted: made again
  EXPECT_EQ(g_translateCalls, 130);
  // Every lookup must be counted exactly once, as a hit or as a miss.
  EXPECT_EQ(cache->cLookups, cache->cHits + cache->cMisses);

  // New screens empty the cache and drop the driver's own brush.
  ASSERT_NE(RealizeDriverBrush(nullptr, pdev.device(), nullptr, nullptr, nullptr, RB_DITHERCOLOR), nullptr);
  // RB_DITHERCOLOR alone means colour 0, black. It is not in the cache and lacks the four-ink bit,
  // so it costs a translation.
  EXPECT_EQ(g_translateCalls, 131);
  ASSERT_TRUE(BuildWorkingScreens(pdev.get(), SCREEN_CURVE_IDENTITY));
  // Cached patterns were halftoned with the old screens and would be wrong with new ones. The
  // cache object itself stays, so the pointer taken earlier still serves.
  EXPECT_EQ(cache->cUsed, 0);
  EXPECT_EQ(pdev->prbSolid, nullptr);
  // All bits set matches no 24-bit colour, so no later request can take the dropped brush for a
  // current one.
  EXPECT_EQ(pdev->iSolidColor, 0xFFFFFFFFu);
  realize(0x000080);
  EXPECT_EQ(g_translateCalls, 132);
}

// A pattern surface over bits of the test's own.
struct PatternSurface {
  // The surface points into this vector, so it must keep its size and outlive each use of so; a
  // copied PatternSurface would still point at the original's bits.
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  PatternSurface(ULONG format, LONG cx, LONG cy, LONG delta, bool bottomUp = false) {
    // Only the size of delta counts; bottomUp alone decides the direction of the rows.
    const LONG step = delta < 0 ? -delta : delta;
    bits.resize(size_t(step) * size_t(cy));
    // The step 13 is odd, so byte values repeat only after 256 bytes, and a copy taken from the
    // wrong place is likely to differ.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = BYTE(i * 13 + 5);
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = format;
    so.sizlBitmap = {cx, cy};
    so.pvBits = bits.data();
    so.cjBits = ULONG(bits.size());
    so.lDelta = bottomUp ? -step : step;
    // The top row of a bottom-up surface is last in memory. With 3 rows of 12 bytes pvScan0 is at
    // offset 24 and lDelta is -12, so adding lDelta still steps down one row.
    so.pvScan0 = bottomUp ? bits.data() + size_t(step) * size_t(cy - 1) : bits.data();
    if (!bottomUp) so.fjBitmap = BMF_TOPDOWN;
  }
};

struct PatternBrush {
  BRUSHOBJ* bo;
  explicit PatternBrush(PatternSurface& pattern, SURFOBJ* target, PatternSurface* mask = nullptr, XLATEOBJ* xlo = nullptr)
      : bo(zrkv::CreatePatternBrush(&pattern.so, xlo, mask ? &mask->so : nullptr, HS_DDI_MAX)) {
    zrkv::SetBrushTarget(bo, target);
  }
  ~PatternBrush() { zrkv::DeleteBrush(bo); }
};

TEST(RealizeBrush, PatternCopiesByFormat) {
  RasterPdev pdev;
  // More entries than the 256 a realized brush keeps, to show that the copied palette is cut
  // there.
  ULONG table[300];
  for (ULONG i = 0; i < 300; ++i) table[i] = 0x010203u * i;
  XLATEOBJ xlo = {};
  xlo.flXlate = XO_TABLE;
  xlo.cEntries = 300;
  xlo.pulXlate = table;
  struct Case {
    ULONG format;
    LONG cx;
    bool bottomUp;
    DWORD row;
    ULONG stored;
  };
  // Copied rows are rounded up to 4 bytes: 9 pixels of 4 bits need 5 bytes and take 8, and 5
  // pixels of 32 bits become 15 bytes of 24-bit data and take 16.
  const Case cases[] = {
      {BMF_1BPP, 16, false, 4, BMF_1BPP},   {BMF_4BPP, 9, true, 8, BMF_4BPP},    {BMF_8BPP, 5, false, 8, BMF_8BPP},
      {BMF_16BPP, 3, true, 12, BMF_24BPP}, {BMF_24BPP, 3, false, 12, BMF_24BPP}, {BMF_32BPP, 5, true, 16, BMF_24BPP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    const LONG bpp = c.format == BMF_1BPP ? 1 : c.format == BMF_4BPP ? 4 : c.format == BMF_8BPP ? 8
                   : c.format == BMF_16BPP ? 16 : c.format == BMF_24BPP ? 24 : 32;
    // Rows of the engine's surface are longer than the copy's: only the copy's row is taken.
    PatternSurface pattern(c.format, c.cx, 3, LONG((c.cx * bpp + 7) / 8 + 9), c.bottomUp);
    const bool table8 = bpp <= 8;
    PatternBrush brush(pattern, pdev.device(), nullptr, table8 ? &xlo : nullptr);
    ASSERT_TRUE(DrvRealizeBrush(brush.bo, pdev.device(), zrkv::BrushFromObject(brush.bo)->psoPattern, nullptr,
                                table8 ? &xlo : nullptr, HS_DDI_MAX));
    auto* rb = static_cast<RealizedBrush*>(brush.bo->pvRbrush);
    EXPECT_EQ(rb->cbPatternRow, c.row);
    EXPECT_EQ(rb->iPatternFormat, c.stored);
    EXPECT_EQ(rb->cxPattern, DWORD(c.cx));
    EXPECT_EQ(rb->cyPattern, 3u);
    EXPECT_TRUE(rb->flPattern & BMF_TOPDOWN);
    EXPECT_EQ(rb->cPalette, table8 ? 256u : 0u) << "palettes stop at 256 entries";
    if (table8) {
      EXPECT_EQ(memcmp(BrushData(rb, rb->offPalette), table, 256 * 4), 0);
    }
    const SURFOBJ* so = zrkv::BrushFromObject(brush.bo)->psoPattern;
    for (LONG y = 0; y < 3; ++y) {
      // Rows are found through the signed lDelta, so a bottom-up source is read from its top row
      // and compared with a copy that is always top-down.
      const BYTE* src = static_cast<const BYTE*>(so->pvScan0) + LONG64(y) * so->lDelta;
      const BYTE* dst = BrushPatternBits(rb) + y * rb->cbPatternRow;
      if (bpp == 16 || bpp == 32) {
        for (LONG x = 0; x < c.cx; ++x) {
          // Clearing v first matters for 16-bit pixels, which fill only two bytes. Without a
          // translation 0xABCD is expected as CD AB 00: the bytes are moved, not expanded into
          // colour channels.
          ULONG v = 0;
          memcpy(&v, src + x * bpp / 8, size_t(bpp / 8));
          ASSERT_EQ(dst[3 * x], BYTE(v));
          ASSERT_EQ(dst[3 * x + 1], BYTE(v >> 8));
          ASSERT_EQ(dst[3 * x + 2], BYTE(v >> 16));
        }
      } else {
        // Only the bytes that hold pixels are compared; the padding of the longer source rows and
        // of the copy may differ.
        ASSERT_EQ(memcmp(dst, src, size_t(c.cx * bpp + 7) / 8), 0) << "row " << y;
      }
    }
    EXPECT_EQ(rb->cbPlane[0], 0u) << "a pattern brush has no plane patterns";
  }
}

TEST(RealizeBrush, MaskCopy) {
  RasterPdev pdev;
  PatternSurface pattern(BMF_1BPP, 8, 8, 4);
  // 40 dots are 5 bytes in bottom-up rows of 12. The copy has to be top-down with rows of 8, which
  // makes 24 bytes for the 3 rows.
  PatternSurface mask(BMF_1BPP, 40, 3, -12, true);
  PatternBrush brush(pattern, pdev.device(), &mask);
  SURFOBJ* engineMask = zrkv::BrushFromObject(brush.bo)->psoMask;
  ASSERT_TRUE(DrvRealizeBrush(brush.bo, pdev.device(), &pattern.so, engineMask, nullptr, 2));
  auto* rb = static_cast<RealizedBrush*>(brush.bo->pvRbrush);
  ASSERT_NE(rb->psoMaskCopy, nullptr);
  const SURFOBJ& copy = *rb->psoMaskCopy;
  EXPECT_EQ(rb->cbMaskRow, 8u);
  EXPECT_EQ(copy.lDelta, 8);
  EXPECT_EQ(copy.cjBits, 24u);
  EXPECT_EQ(copy.pvScan0, copy.pvBits);
  EXPECT_TRUE(copy.fjBitmap & BMF_TOPDOWN);
  for (LONG y = 0; y < 3; ++y)
    EXPECT_EQ(memcmp(static_cast<const BYTE*>(copy.pvScan0) + 8 * y,
                     static_cast<const BYTE*>(engineMask->pvScan0) + LONG64(y) * engineMask->lDelta, 5),
              0);
}

TEST(RealizeBrush, BadPatternsAreRefused) {
  RasterPdev pdev;
  PatternSurface good(BMF_8BPP, 8, 8, 8);
  struct Case {
    const char* what;
    ULONG format;
    LONG cx, cy, delta;
    bool maskOf4Bit;
  };
  // Each entry breaks one rule. For the short rows, 8 pixels of 24 bits need 24 bytes but the
  // stride is 20.
  const Case cases[] = {
      {"format 0", 0, 8, 8, 8, false},
      {"format 7", 7, 8, 8, 8, false},
      {"zero width", BMF_8BPP, 0, 8, 8, false},
      {"huge", BMF_8BPP, 1 << 20, 2, 1 << 20, false},
      {"short rows", BMF_24BPP, 8, 8, 20, false},
      {"mask not 1-bit", BMF_8BPP, 8, 8, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatternSurface bad(c.format, c.cx, c.cy, c.delta ? c.delta : 1);
    // The engine brush is made from the good surface so that it is valid, and the bad surface goes
    // only to the hook, which has to refuse it by itself.
    PatternBrush brush(good, pdev.device());
    if (c.maskOf4Bit) {
      PatternSurface mask(BMF_4BPP, 8, 8, 4);
      EXPECT_FALSE(DrvRealizeBrush(brush.bo, pdev.device(), &good.so, &mask.so, nullptr, 6));
    } else {
      EXPECT_FALSE(DrvRealizeBrush(brush.bo, pdev.device(), &bad.so, nullptr, nullptr, 6));
    }
  }
  // Rows said to lie outside the stated bits.
  PatternSurface cut(BMF_8BPP, 8, 8, 8);
  // Eight rows of 8 bytes need 64, so a stated size of 40 covers only the first five.
  cut.so.cjBits = 40;
  PatternBrush brush(good, pdev.device());
  EXPECT_FALSE(DrvRealizeBrush(brush.bo, pdev.device(), &cut.so, nullptr, nullptr, 6));
  EXPECT_FALSE(DrvRealizeBrush(nullptr, pdev.device(), &good.so, nullptr, nullptr, 6));
}

// Every allocation failing in turn: the realization fails cleanly or succeeds without the cache
// entry, and nothing is left behind (the sanitizer run checks).
TEST(RealizeBrush, AllocationFailures) {
  FailureHookGuard guard;
  RasterPdev pdev;
  // The screens are built before any failure is set, so the failing allocations fall in the
  // realization itself.
  ASSERT_TRUE(EnsureScreenSets(pdev.get()));
  PatternSurface mask(BMF_1BPP, 8, 8, 4);
  for (ULONG n = 1; n <= 8; ++n) {
    // An entry left from the round before would be a hit and skip the allocations under test.
    ClearBrushCache(pdev->pBrushCache);
    SolidBrush brush(pdev.device(), 0x102030);
    ZrkvFailAllocation(n, FALSE);
    RealizedBrush* rb = brush.Realize(RB_DITHERCOLOR | 0x102030);
    // Failures are switched off before the checks, which may allocate memory themselves.
    ZrkvResetAllocationFailures();
    // A brush that succeeds despite a failed allocation must still have correct patterns.
    if (rb) ExpectInkFractions(pdev.get(), rb);
    ZrkvFailAllocation(n, FALSE);
    RealizedBrush* own = RealizeDriverBrush(nullptr, pdev.device(), nullptr, nullptr, nullptr, RB_DITHERCOLOR | 0x405060);
    ZrkvResetAllocationFailures();
    // On failure own is null, and prbSolid must then be null too rather than still point at the
    // brush it replaced.
    EXPECT_EQ(pdev->prbSolid, own);
  }
  // Screens that cannot be built: no brush.
  FreeScreenSet(&pdev->screenColor);
  SolidBrush brush(pdev.device(), 0x102030);
  // The colour screens were freed above, so this realization has to build them again and meets the
  // failure there.
  ZrkvFailAllocation(1, TRUE);
  EXPECT_EQ(brush.Realize(RB_DITHERCOLOR | 0x102030), nullptr);
}

}  // namespace
}  // namespace raster_test
