// The stretch entries: which stretches the driver draws and which the engine draws and hands
// back to the blit hooks, the tiles the Division budget cuts a stretch into, and that tiles meet
// without gaps or overlaps.
#include "image_fixture.h"

namespace raster_test {
namespace image {
namespace {

const Shape kPlain = {"600", 600, 0, true, false, 0};
const Shape kTurned = {"600 turned", 600, 0, true, true, 0};
const Shape kTurnedFlipped = {"600 turned flipped", 600, 0, true, true, 3};
const Shape kFlipped = {"600 flipped", 600, 0, true, false, 3};
const Shape kDoubledTurned = {"600 doubled turned", 600, RES_DOUBLE_LINES, true, true, 0};

// Tiles of every count cut both rectangles into ranges that follow each other exactly, forwards
// or mirrored, whichever side is cut evenly.
TEST(StretchTiles, TilesMeetWithoutGapsOrOverlaps) {
  std::mt19937 rng(3);
  for (int round = 0; round < 600; ++round) {
    auto edge = [&] { return LONG(rng() % 5000) - 1000; };
    RECTL target = {edge(), edge(), edge(), edge()}, source = {edge(), edge(), edge(), edge()};
    if (round % 3 == 0) source = {0, 0, 1 + LONG(rng() % 8), 1 + LONG(rng() % 8)};  // tiny sources
    const DWORD columns = 1 + rng() % 24, rows = 1 + rng() % 24;
    for (DWORD r = 0; r < rows; ++r)
      for (DWORD c = 0; c < columns; ++c) {
        const StretchTile t = CutStretchTile(target, source, columns, rows, c, r);
        SCOPED_TRACE(testing::Message() << "round " << round << " tile " << c << "," << r);
        // The first tile starts where the rectangle starts, each next one where the last ended,
        // and the last ends where the rectangle ends.
        const StretchTile left = c ? CutStretchTile(target, source, columns, rows, c - 1, r) : StretchTile{};
        const StretchTile up = r ? CutStretchTile(target, source, columns, rows, c, r - 1) : StretchTile{};
        ASSERT_EQ(t.target.left, c ? left.target.right : target.left);
        ASSERT_EQ(t.source.left, c ? left.source.right : source.left);
        ASSERT_EQ(t.target.top, r ? up.target.bottom : target.top);
        ASSERT_EQ(t.source.top, r ? up.source.bottom : source.top);
        if (c == columns - 1) {
          ASSERT_EQ(t.target.right, target.right);
          ASSERT_EQ(t.source.right, source.right);
        }
        if (r == rows - 1) {
          ASSERT_EQ(t.target.bottom, target.bottom);
          ASSERT_EQ(t.source.bottom, source.bottom);
        }
        // Every edge inside the caller's rectangles, and moving the way they run.
        auto inside = [](LONG v, LONG a, LONG b) { return v >= std::min(a, b) && v <= std::max(a, b); };
        ASSERT_TRUE(inside(t.target.left, target.left, target.right) && inside(t.source.right, source.left, source.right));
        ASSERT_TRUE((t.target.right - t.target.left) * LONG64(target.right - target.left) >= 0);
        ASSERT_TRUE((t.source.bottom - t.source.top) * LONG64(source.bottom - source.top) >= 0);
      }
  }
}

// A flat black source stretched under small budgets: the tiles' dots cover the mapped target
// exactly once, on every page orientation.
TEST(StretchTiles, BudgetsKeepFullInkExact) {
  std::mt19937 rng(5);
  for (const Shape& shape : {kPlain, kTurned, kFlipped, kTurnedFlipped, kDoubledTurned}) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 12; ++round) {
      auto dev = MakeDevice(shape, 160);
      DriverPdev* d = dev->get();
      d->cbDivision = 256 + rng() % 20000;
      Source src(round % 2 ? BMF_24BPP : BMF_8BPP, 10 + LONG(rng() % 300), 10 + LONG(rng() % 300), round % 3 == 0,
                 round % 4 == 1, {kBlack}, rng);
      RECTL rect = {LONG(rng() % 60) - 20, LONG(rng() % 60) - 20, 0, 0};
      rect.right = rect.left + 1 + LONG(rng() % 150);
      rect.bottom = rect.top + 1 + LONG(rng() % 150);
      if (shape.turned && round % 5 == 4) std::swap(rect.top, rect.bottom);  // drawn bottom to top
      RECTL source = {0, 0, src.cx(), src.cy()};
      SCOPED_TRACE(testing::Message() << "round " << round << " budget " << d->cbDivision);
      ASSERT_TRUE(PlaneStretchBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &rect,
                                  &source, nullptr, COLORONCOLOR));
      ASSERT_FALSE(g_outside);
      const std::vector<BYTE> want = MappedPlane(d, rect);
      ASSERT_EQ(Snapshot(d)[PLANE_BLACK], want);
      // No dot is drawn twice: the clips handed to the converter are apart.
      LONG64 area = 0;
      for (size_t i = 0; i < g_calls.size(); ++i) {
        const RECTL& a = g_calls[i].clip;
        area += LONG64(a.right - a.left) * (a.bottom - a.top);
        for (size_t j = 0; j < i; ++j) {
          const RECTL& b = g_calls[j].clip;
          ASSERT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) << i << "," << j;
        }
      }
      EXPECT_EQ(size_t(area), CountBits(want.data(), want.size()));
    }
  }
}

// A 4,000 x 3,000 24-bit stretch on a turned page with the default budget: tiles whose turned
// copies each fit the conversion buffer, meeting without seams.
TEST(StretchTiles, LargeTurnedStretchFitsTheBuffer) {
  auto dev = MakeDevice(kTurned, 512);
  DriverPdev* d = dev->get();
  const LONG cx = 4000, cy = 3000;
  std::vector<BYTE> bits(size_t(cx) * 3 * cy, 0);
  SURFOBJ so = {};
  so.iType = STYPE_BITMAP;
  so.iBitmapFormat = BMF_24BPP;
  so.sizlBitmap = {cx, cy};
  so.pvBits = so.pvScan0 = bits.data();
  so.lDelta = cx * 3;
  so.cjBits = ULONG(bits.size());
  so.fjBitmap = BMF_TOPDOWN;
  RECTL rect = {10, 20, 410, 320}, source = {0, 0, cx, cy};
  ASSERT_TRUE(PlaneStretchBlt(dev->device(), &so, nullptr, nullptr, nullptr, nullptr, nullptr, &rect, &source, nullptr,
                              COLORONCOLOR));
  EXPECT_GT(g_calls.size(), 4u);
  EXPECT_LE(d->cbConvBuffer, d->cbDivision);
  for (const ConverterCall& c : g_calls) EXPECT_LE(c.info.biSizeImage, d->cbConvBuffer);
  EXPECT_EQ(Snapshot(d)[PLANE_BLACK], MappedPlane(d, rect));
}

// What the driver cannot draw goes to the engine, which stretches and calls the hooks back.
TEST(StretchEntries, EngineFallbacksComeBackThroughTheHooks) {
  std::mt19937 rng(7);
  auto dev = MakeDevice(kPlain, 96);
  DriverPdev* d = dev->get();
  EngineDevice device(d);
  ASSERT_NE(device.so(), nullptr);
  // Left half black: mirrored, the black lands on the right.
  Source src(BMF_24BPP, 10, 10, false, false, {kBlack, kWhite}, rng);
  for (LONG y = 0; y < 10; ++y)
    for (LONG x = 0; x < 10; ++x) src.Set(x, y, x < 5 ? 0 : 1);
  RECTL mirrored = {60, 10, 20, 50}, source = {0, 0, 10, 10};
  ASSERT_TRUE(PlaneStretchBlt(device.so(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &mirrored, &source,
                              nullptr, COLORONCOLOR));
  EXPECT_EQ(g_copyBitsCalls, 1);
  EXPECT_EQ(Snapshot(d)[PLANE_BLACK], MappedPlane(d, RECTL{40, 10, 60, 50}));

  // 0xB8B8 is one engine call whatever its size; 0xE2E2 is tiled under the budget.
  d->cbDivision = 600;
  BRUSHOBJ brush = {};
  brush.iSolidColor = 0;
  RECTL big = {0, 0, 96, 96};
  for (ROP4 rop4 : {ROP4(0xB8B8), ROP4(0xE2E2)}) {
    g_bitBltCalls = 0;
    ASSERT_TRUE(PlaneStretchBltROP(device.so(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &big,
                                   &source, nullptr, COLORONCOLOR, &brush, rop4));
    if (rop4 == 0xB8B8)
      EXPECT_EQ(g_bitBltCalls, 1);
    else
      EXPECT_GT(g_bitBltCalls, 1);
  }
}

// A masked stretch goes to the engine tile by tile; the mask point moves with each tile's
// source, so that the tiled result is the untiled one.
TEST(StretchEntries, MaskPointMovesWithTheTile) {
  std::mt19937 rng(8);
  Source src(BMF_8BPP, 24, 20, false, false, {kRed, kBlack, kWhite, kBlue}, rng);
  MaskBitmap mask(40, 40, rng);
  Planes results[2];
  for (int tiled = 0; tiled < 2; ++tiled) {
    auto dev = MakeDevice(kPlain, 96);
    DriverPdev* d = dev->get();
    d->cbDivision = tiled ? 200 : 0x1000000;
    EngineDevice device(d);
    RECTL rect = {4, 6, 52, 46}, source = {3, 0, 27, 20};
    POINTL maskPoint = {5, 7};
    ASSERT_TRUE(PlaneStretchBlt(device.so(), src.so(), &mask.so, nullptr, src.xlate(), nullptr, nullptr, &rect, &source,
                                &maskPoint, COLORONCOLOR));
    EXPECT_EQ(g_bitBltCalls > 1, tiled == 1);
    results[tiled] = Snapshot(d);
  }
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_GT(CountBits(results[0][PLANE_BLACK].data(), results[0][PLANE_BLACK].size()), 0u);
}

TEST(StretchEntries, FailingTileFailsTheCall) {
  std::mt19937 rng(9);
  auto dev = MakeDevice(kTurned, 128);
  DriverPdev* d = dev->get();
  d->cbDivision = 2000;
  Source src(BMF_24BPP, 100, 90, false, false, {kBlack, kRed}, rng);
  RECTL rect = {0, 0, 120, 110}, source = {0, 0, 100, 90};
  auto stretch = [&] {
    return PlaneStretchBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &rect, &source,
                           nullptr, COLORONCOLOR);
  };
  ASSERT_TRUE(stretch());
  ASSERT_GT(g_calls.size(), 1u);
  FailureHookGuard guard;
  ZrkvFailAllocation(0, FALSE);
  ZrkvResetAllocationFailures();
  ASSERT_TRUE(stretch());
  const ULONG allocations = ZrkvAllocationCount();
  ASSERT_GT(allocations, 1u);
  ZrkvFailAllocation(allocations, FALSE);  // the last tile's last block
  EXPECT_FALSE(stretch());
}

// Stretches from applications at the limits: empty ones draw nothing, a target far larger than
// the page fills the page, and a mirrored one the size of the coordinate space is handed to the
// engine in as few tiles as the page needs.
TEST(StretchEntries, ExtremeRectanglesDrawSafely) {
  std::mt19937 rng(10);
  auto dev = MakeDevice(kTurned, 96);
  DriverPdev* d = dev->get();
  d->cbDivision = 0x10000;
  Source src(BMF_24BPP, 10, 10, false, false, {kBlack}, rng);
  RECTL source = {0, 0, 10, 10};
  for (RECTL empty : {RECTL{5, 5, 5, 50}, RECTL{5, 5, 50, 5}}) {
    EXPECT_TRUE(PlaneStretchBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &empty,
                                &source, nullptr, COLORONCOLOR));
  }
  RECTL nothing = {0, 0, 0, 0};
  EXPECT_TRUE(PlaneStretchBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &source,
                              &nothing, nullptr, COLORONCOLOR));
  EXPECT_EQ(CountBits(Snapshot(d)[PLANE_BLACK].data(), Snapshot(d)[PLANE_BLACK].size()), 0u);

  RECTL huge = {-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  ASSERT_TRUE(PlaneStretchBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &huge, &source,
                              nullptr, COLORONCOLOR));
  EXPECT_EQ(Snapshot(d)[PLANE_BLACK], MappedPlane(d, RECTL{0, 0, 96, 96}));

  EngineDevice device(d);
  RECTL mirrored = {0x7FFFFFFF, -0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF};
  MaskBitmap mask(10, 10, rng);
  POINTL maskPoint = {0, 0};
  PlaneStretchBlt(device.so(), src.so(), &mask.so, nullptr, src.xlate(), nullptr, nullptr, &mirrored, &source,
                  &maskPoint, COLORONCOLOR);
  EXPECT_LE(g_bitBltCalls, 4);
}

TEST(StretchEntries, Helpers) {
  struct {
    ULONG format;
    LONG cx, stride;
    BOOL padded;
  } strides[] = {{BMF_1BPP, 33, 8, FALSE}, {BMF_1BPP, 33, 12, TRUE}, {BMF_4BPP, 9, 8, FALSE},
                 {BMF_8BPP, 5, 8, FALSE},  {BMF_16BPP, 3, 8, FALSE}, {BMF_24BPP, 5, 16, FALSE},
                 {BMF_24BPP, 5, -16, FALSE}, {BMF_24BPP, 5, 20, TRUE}, {BMF_32BPP, 3, 12, FALSE}};
  for (const auto& c : strides) {
    SURFOBJ so = {};
    so.iBitmapFormat = c.format;
    so.sizlBitmap = {c.cx, 1};
    so.lDelta = c.stride;
    EXPECT_EQ(StrideIsPadded(&so), c.padded) << c.format << " " << c.cx;
  }
  EXPECT_EQ(SourceRowBytes(33, 1), 8u);
  EXPECT_EQ(SourceRowBytes(9, 4), 8u);
  EXPECT_EQ(SourceRowBytes(5, 24), 16u);
  EXPECT_EQ(SourceRowBytes(0, 24), 0u);
  RECTL a = {50, 40, 10, 5};
  const RECTL b = {30, 60, 0, 20};
  EXPECT_TRUE(NormalizeClipRect(&a, &b));
  EXPECT_EQ(a.left, 10);
  EXPECT_EQ(a.top, 20);
  EXPECT_EQ(a.right, 30);
  EXPECT_EQ(a.bottom, 40);
  RECTL apart = {0, 0, 10, 10};
  const RECTL far = {20, 20, 30, 30};
  EXPECT_FALSE(NormalizeClipRect(&apart, &far));
}

}  // namespace
}  // namespace image
}  // namespace raster_test
