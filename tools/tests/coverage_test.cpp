// The decoder's coverage report: the share of inked dots of a region, plane by plane (2-bit dots
// by their level), the part outside the planes left out, and the colour the inks print.
#include <coverage.h>
#include <gtest/gtest.h>

namespace {

zrkvjob::DecodedPlane Plane(uint32_t index, uint32_t width, uint32_t lines, uint32_t bits) {
  zrkvjob::DecodedPlane p;
  p.index = index;
  p.width = width;
  p.lines = lines;
  p.bitsPerDot = bits;
  p.stride = (size_t(width) * bits + 7) / 8;
  p.data.assign(p.stride * lines, 0);
  return p;
}

TEST(RegionCoverage, SharesOfInkedDotsAndTheirColour) {
  zrkvjob::DecodedSheet sheet;
  // Cyan: the left half of every line of 16 dots; black: every dot; magenta bare.
  zrkvjob::DecodedPlane c = Plane(0, 16, 4, 1), m = Plane(1, 16, 4, 1), k = Plane(3, 16, 4, 1);
  for (uint32_t y = 0; y < 4; ++y) c.data[y * c.stride] = 0xFF, k.data[y * 2] = k.data[y * 2 + 1] = 0xFF;
  sheet.planes = {c, m, k};
  const struct {
    zrkvjob::Region r;
    double cyan;
    uint64_t dots;
  } cases[] = {{{0, 0, 16, 4}, 0.5, 64}, {{0, 1, 8, 3}, 1.0, 16}, {{8, 0, 100, 100}, 0.0, 32}, {{20, 0, 30, 4}, 0.0, 0}};
  for (const auto& t : cases) {
    const zrkvjob::RegionCoverage got = zrkvjob::MeasureRegion(sheet, t.r);
    EXPECT_DOUBLE_EQ(got.ink[0], t.cyan) << t.r.x0;
    EXPECT_EQ(got.ink[1], 0.0);
    EXPECT_EQ(got.ink[2], 0.0);  // no yellow plane: bare
    EXPECT_EQ(got.ink[3], t.dots ? 1.0 : 0.0);
    EXPECT_EQ(got.dots, t.dots);
  }
  // Bare paper is L* 100; full black is dark and neutral.
  sheet.planes = {m};
  EXPECT_NEAR(zrkvjob::MeasureRegion(sheet, {0, 0, 16, 4}).lab[0], 100.0, 1e-9);
  sheet.planes = {k};
  const zrkvjob::RegionCoverage black = zrkvjob::MeasureRegion(sheet, {0, 0, 16, 4});
  EXPECT_LT(black.lab[0], 25.0);
  EXPECT_NEAR(black.lab[1], 0.0, 0.5);
  EXPECT_NEAR(black.lab[2], 0.0, 0.5);
}

TEST(RegionCoverage, TwoBitDotsCountByLevel) {
  zrkvjob::DecodedSheet sheet;
  zrkvjob::DecodedPlane k = Plane(3, 4, 1, 2);
  k.data[0] = 0xE4;  // levels 3, 2, 1, 0
  sheet.planes = {k};
  EXPECT_DOUBLE_EQ(zrkvjob::MeasureRegion(sheet, {0, 0, 4, 1}).ink[3], 0.5);
  EXPECT_DOUBLE_EQ(zrkvjob::MeasureRegion(sheet, {0, 0, 1, 1}).ink[3], 1.0);
}

}  // namespace
