// The four blit hooks: what lands where (the band bitmap in EngineBandMode, the planes in
// PagePlaneMode, the caller's bitmap for other surfaces), the mask-through-brush path, and the
// source helpers.
#include "image_fixture.h"

namespace raster_test {
namespace image {
namespace {

const Shape kPlain = {"600", 600, 0, true, false, 0};
constexpr LONG kSide = 64;

struct BandDevice {
  std::unique_ptr<RasterPdev> dev = MakeDevice(kPlain, kSide);
  EngineBitmap band{kSide, kSide, BMF_24BPP, 0xFF};
  EngineDevice device{dev->get()};
  explicit BandDevice(bool bandMode) {
    if (bandMode) dev->get()->dm.priv.BlackFinishCode |= BLACK_FINISH_ENGINE_BANDS;
    dev->get()->hsurfPrimary = band.hsurf();
  }
};

// The 24-bit pixels of a bitmap that differ from white, as a set of logical pixels.
std::vector<POINTL> Marked(const EngineBitmap& b, BYTE background = 0xFF) {
  std::vector<POINTL> out;
  for (LONG y = 0; y < b.so()->sizlBitmap.cy; ++y)
    for (LONG x = 0; x < b.so()->sizlBitmap.cx; ++x) {
      const BYTE* p = b.Pixel(x, y);
      if (p[0] != background || p[1] != background || p[2] != background) out.push_back({x, y});
    }
  return out;
}
bool Covers(const std::vector<POINTL>& pixels, const RECTL& r) {
  if (pixels.size() != size_t(r.right - r.left) * size_t(r.bottom - r.top)) return false;
  for (const POINTL& p : pixels)
    if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) return false;
  return true;
}

// In EngineBandMode every hook given the device surface draws into the band bitmap through the
// engine; the planes stay as they are.
TEST(BlitHooks, EngineBandModeDrawsIntoTheBand) {
  std::mt19937 rng(1);
  Source src(BMF_24BPP, 8, 8, false, false, {kBlack}, rng);
  BRUSHOBJ black = {};
  black.iSolidColor = 0;
  RECTL rect = {5, 6, 21, 18}, source = {0, 0, 8, 8};
  POINTL zero = {0, 0};
  struct Case {
    const char* hook;
    std::function<BOOL(SURFOBJ*)> call;
  } cases[] = {
      {"DrvBitBlt", [&](SURFOBJ* s) { return DrvBitBlt(s, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &black, &zero, 0xF0F0); }},
      {"DrvCopyBits", [&](SURFOBJ* s) {
         RECTL r = {5, 6, 13, 14};
         return DrvCopyBits(s, src.so(), nullptr, src.xlate(), &r, &zero) && (rect = r, true);
       }},
      {"DrvStretchBlt", [&](SURFOBJ* s) { return DrvStretchBlt(s, src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &rect, &source, nullptr, COLORONCOLOR); }},
      {"DrvStretchBltROP", [&](SURFOBJ* s) { return DrvStretchBltROP(s, src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &rect, &source, nullptr, COLORONCOLOR, nullptr, 0xCCCC); }},
  };
  for (const Case& c : cases) {
    rect = {5, 6, 21, 18};
    BandDevice b(true);
    const Planes before = Snapshot(b.dev->get());
    ASSERT_TRUE(c.call(b.device.so())) << c.hook;
    EXPECT_TRUE(Covers(Marked(b.band), rect)) << c.hook;
    EXPECT_TRUE(Snapshot(b.dev->get()) == before) << c.hook;
    EXPECT_TRUE(g_calls.empty()) << c.hook;
  }
  // A copy from the device surface reads the band into the caller's bitmap.
  BandDevice b(true);
  RECTL r = {2, 3, 10, 9};
  ASSERT_TRUE(DrvBitBlt(b.device.so(), nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &black, &zero, 0xF0F0));
  EngineBitmap target(20, 20, BMF_24BPP, 0xFF);
  RECTL into = {0, 0, 20, 20};
  ASSERT_TRUE(DrvCopyBits(target.so(), b.device.so(), nullptr, nullptr, &into, &zero));
  EXPECT_TRUE(Covers(Marked(target), r));
}

// Other surfaces are the engine's on their own bits, in either mode; a stretch with a raster
// operation onto a bitmap of the device draws only in EngineBandMode.
TEST(BlitHooks, OtherSurfacesAreTheEngines) {
  std::mt19937 rng(2);
  Source src(BMF_24BPP, 4, 4, false, false, {kBlack}, rng);
  RECTL rect = {1, 2, 9, 10}, source = {0, 0, 4, 4};
  POINTL zero = {0, 0};
  BRUSHOBJ black = {};
  black.iSolidColor = 0;
  for (bool bandMode : {false, true}) {
    BandDevice b(bandMode);
    EngineBitmap bitmap(16, 16, BMF_24BPP, 0xFF);
    ASSERT_TRUE(DrvBitBlt(bitmap.so(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, &black, &zero, 0xF0F0));
    EXPECT_TRUE(Covers(Marked(bitmap), rect));
    EngineBitmap stretched(16, 16, BMF_24BPP, 0xFF);
    stretched.so()->dhpdev = reinterpret_cast<DHPDEV>(b.dev->get());
    ASSERT_TRUE(DrvStretchBltROP(stretched.so(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &rect,
                                 &source, nullptr, COLORONCOLOR, nullptr, 0xCCCC));
    EXPECT_EQ(Marked(stretched).size(), bandMode ? 64u : 0u) << bandMode;
  }
}

// In PagePlaneMode the planes cannot be read back: a copy from the device surface whitens the
// clipped target rectangle of the caller's bitmap and nothing else of it.
TEST(BlitHooks, CopyFromTheDeviceWhitensOnlyTheClippedTarget) {
  BandDevice b(false);
  EngineBitmap target(24, 24, BMF_24BPP, 0x77);
  RECTL rect = {2, 2, 20, 12};
  CLIPOBJ* clip = zrkv::CreateClip(zrkv::Region(RECTL{6, 0, 24, 24}));
  POINTL zero = {0, 0};
  ASSERT_TRUE(DrvCopyBits(target.so(), b.device.so(), clip, nullptr, &rect, &zero));
  zrkv::DeleteClip(clip);
  EXPECT_TRUE(Covers(Marked(target, 0x77), RECTL{6, 2, 20, 12}));
  EXPECT_EQ(target.Pixel(6, 2)[0], 0xFF);
  // From the device onto itself: nothing to do.
  RECTL all = {0, 0, kSide, kSide};
  EXPECT_TRUE(DrvCopyBits(b.device.so(), b.device.so(), nullptr, nullptr, &all, &zero));
}

// A 1-bit or 24-bit source as a stencil through a black brush: the brush lands where the source
// is white (0xE2E2) or black (0xB8B8), whatever the palette's order.
TEST(BlitHooks, MaskThroughBrushFollowsTheSourcesColours) {
  std::mt19937 rng(3);
  struct Case {
    const char* what;
    ULONG format;
    std::vector<ULONG> palette;
    ROP4 rop4;
    ULONG brushOn;  // the source colour the brush lands on
  } cases[] = {
      {"1-bit black, white; 0xE2E2", BMF_1BPP, {kBlack, kWhite}, 0xE2E2, kWhite},
      {"1-bit white, black; 0xE2E2", BMF_1BPP, {kWhite, kBlack}, 0xE2E2, kWhite},
      {"1-bit white, black; 0xB8B8", BMF_1BPP, {kWhite, kBlack}, 0xB8B8, kBlack},
      {"1-bit black, white; 0xB8B8", BMF_1BPP, {kBlack, kWhite}, 0xB8B8, kBlack},
      {"24-bit; 0xB8B8", BMF_24BPP, {kBlack, kRed, kWhite}, 0xB8B8, kBlack},
      {"8-bit bottom-up; 0xE2E2", BMF_8BPP, {kBlack, kRed, kWhite}, 0xE2E2, ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BandDevice b(false);
    DriverPdev* d = b.dev->get();
    Source src(c.format, 37, 21, c.format == BMF_8BPP, false, c.palette, rng);
    BRUSHOBJ black = {};
    black.iSolidColor = 0;
    RECTL rect = {3, 4, 30, 20};
    POINTL sp = {5, 1}, zero = {0, 0};
    ASSERT_TRUE(DrvBitBlt(b.device.so(), src.so(), nullptr, nullptr, src.xlate(), &rect, &sp, nullptr, &black, &zero,
                          c.rop4));
    const Planes got = Snapshot(d);
    for (LONG y = 0; y < kSide; ++y)
      for (LONG x = 0; x < kSide; ++x) {
        bool want = false;
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
          const ULONG colour = src.At(sp.x + x - rect.left, sp.y + y - rect.top);
          // More than one bit a pixel: every colour but black is "white".
          want = c.brushOn == ~0u ? colour != kBlack : colour == c.brushOn;
        }
        ASSERT_EQ(PlaneDot(got[PLANE_BLACK], d->cbPlaneLine, x, y), want ? 1 : 0) << x << "," << y;
        ASSERT_EQ(PlaneDot(got[PLANE_CYAN], d->cbPlaneLine, x, y), 0);
      }
  }
  // A ROP4 that pairs 0xB8 with another byte is no stencil: the plane entry refuses it.
  BandDevice b(false);
  Source src(BMF_1BPP, 8, 8, false, false, {kBlack, kWhite}, rng);
  BRUSHOBJ black = {};
  RECTL rect = {0, 0, 8, 8};
  POINTL zero = {0, 0};
  EXPECT_FALSE(DrvBitBlt(b.device.so(), src.so(), nullptr, nullptr, src.xlate(), &rect, &zero, nullptr, &black, &zero,
                         0xB8E2));
  // A mask bitmap too large to make fails the call.
  std::vector<BYTE> row(16, 0);
  SURFOBJ huge = {};
  huge.iType = STYPE_BITMAP;
  huge.iBitmapFormat = BMF_1BPP;
  huge.sizlBitmap = {0x7FFFFFF0, 0x4000};
  huge.lDelta = 0x10000000;
  huge.pvScan0 = row.data();
  SetLastError(0);
  EXPECT_FALSE(DrvBitBlt(b.device.so(), &huge, nullptr, nullptr, nullptr, &rect, &zero, nullptr, &black, &zero, 0xE2E2));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(BlitHooks, SourceHelpers) {
  std::mt19937 rng(4);
  Source blackWhite(BMF_8BPP, 9, 5, true, false, {kWhite, kBlack}, rng);
  Source coloured(BMF_8BPP, 9, 5, false, false, {kWhite, kRed}, rng);
  Source rgb(BMF_24BPP, 9, 5, false, true, {kWhite, kBlack}, rng);
  EXPECT_TRUE(IsBlackWhiteSource(blackWhite.so(), blackWhite.xlate()));
  EXPECT_FALSE(IsBlackWhiteSource(coloured.so(), coloured.xlate()));
  EXPECT_TRUE(IsBlackWhiteSource(rgb.so(), rgb.xlate()));
  // Without a translation the raw values count: a 1-bit source with a set bit is not.
  Source bits(BMF_1BPP, 9, 5, false, false, {kBlack, kWhite}, rng);
  bits.Set(3, 2, 1);
  EXPECT_FALSE(IsBlackWhiteSource(bits.so(), nullptr));
  EXPECT_TRUE(IsBlackWhiteSource(bits.so(), bits.xlate()));
  EXPECT_FALSE(XlateChanges24Bit(coloured.so(), coloured.xlate())) << "only 24-bit sources";
  EXPECT_TRUE(XlateChanges24Bit(rgb.so(), rgb.xlate())) << "BGR bytes onto the device's RGB";

  // The 1-bit image of a bottom-up 4-bit source, row for row.
  Source four(BMF_4BPP, 13, 6, true, false, {kBlack, kRed, kWhite}, rng);
  EngineBitmap mono(13, 6, BMF_1BPP, 0xAA);
  CopyMonoSource(four.so(), mono.so(), four.xlate(), 0);
  for (LONG y = 0; y < 6; ++y)
    for (LONG x = 0; x < 13; ++x) {
      const BYTE* row = static_cast<const BYTE*>(mono.so()->pvScan0) + y * mono.so()->lDelta;
      ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, four.At(x, y) != kBlack ? 1 : 0) << x << "," << y;
    }
}

}  // namespace
}  // namespace image
}  // namespace raster_test
