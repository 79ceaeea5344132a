// Gamut boundaries built from the colour-data stand-in's tables, and line crossings.
#include "gamut_boundary.h"

#include "ccm_params.h"
#include "colour_maths.h"
#include "stand_in_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(LineIntersection, Cases) {
  struct Case { float l[8]; bool found; float x, y; };
  const Case cases[] = {
      {{1, 1, 1, -1, 0, 0, 2, 0}, true, 1, 0},      // vertical with horizontal
      {{0, 0, 2, 0, 1, 1, 1, -1}, true, 1, 0},      // horizontal with vertical
      {{0, 0, 2, 2, 0, 2, 2, 0}, true, 1, 1},       // two sloped lines
      {{0, 0, 2, 2, 3, -5, 3, 5}, true, 3, 3},      // sloped with vertical
      {{0, 0, 2, 2, -4, 1, 4, 1}, true, 1, 1},      // sloped with horizontal
      {{1, 0, 1, 4, 0, 0, 2, 4}, true, 1, 2},       // vertical with sloped
      {{0, 3, 5, 3, 0, 0, 2, 4}, true, 1.5f, 3},    // horizontal with sloped
      {{0, 0, 1, 1, 0, 1, 1, 2}, false, 0, 0},      // parallel
      {{1, 0, 1, 4, 2, 0, 2, 4}, false, 0, 0},      // parallel verticals
      {{1, 1, 1.00005f, 1, 0, 0, 2, 2}, false, 0, 0},  // a line shorter than the tolerance
  };
  for (const Case& c : cases) {
    float x = -9, y = -9;
    EXPECT_EQ(LineIntersection(c.l[0], c.l[1], c.l[2], c.l[3], c.l[4], c.l[5], c.l[6], c.l[7], &x, &y), c.found);
    EXPECT_NEAR(x, c.x, 1e-5) << c.l[0] << c.l[1] << c.l[2] << c.l[3];
    EXPECT_NEAR(y, c.y, 1e-5);
  }
}

// The hues of a closed ring rise from record to record, wrapping from 2 to 0 exactly once (IPT
// bends the hue of linear blues a little, so a step may fall back by a hair).
void ExpectHueOrder(const GamutBoundary& boundary, int level) {
  const BoundaryPoint* ring = boundary.Level(level);
  const int n = boundary.LevelPoints(level);
  int wraps = 0;
  for (int k = 0; k < n; ++k) {
    const float a = ring[k].hue, b = ring[k + 1].hue;
    EXPECT_GE(a, 0.0f);
    EXPECT_LT(a, 2.0f);
    if (b < a - 1.0f)
      ++wraps;
    else
      EXPECT_GT(b, a - 0.001f) << "level " << level << " record " << k;
  }
  EXPECT_EQ(wraps, 1) << "level " << level;
  EXPECT_EQ(memcmp(&ring[n], &ring[0], sizeof ring[0]), 0);
}

void ExpectNeutralEnds(const GamutBoundary& boundary) {
  float w[3], k[3];
  boundary.GetWhite(w);
  boundary.GetBlack(k);
  EXPECT_EQ(w[1], 0.0f);
  EXPECT_EQ(w[2], 0.0f);
  EXPECT_EQ(k[1], 0.0f);
  EXPECT_EQ(k[2], 0.0f);
  EXPECT_GT(w[0], k[0] + 50.0f);
  EXPECT_EQ(boundary.Level(0)[0].i, w[0]);
  EXPECT_EQ(boundary.Level(10)[1].i, k[0]);
}

class GamutBoundaries : public StandInTables {
 protected:
  void SetUp() override {
    StandInTables::SetUp();
    memcpy(params_.block.bytes, param_, kCcmParamBytes);
    ASSERT_EQ(source_.Setup(params_), 0);
    source_.PrepareConeWhite();
    // A reference white away from the source white, so that the grey axis carries a cast.
    sourceReference_.SetWhiteChromaticity(0.3457f, 0.3585f);
    printerReference_.SetWhiteChromaticity(0.3127f, 0.3290f);
    outputWhite_.SetWhiteChromaticity(0.3127f, 0.3290f);
    stage_ = SeparationStage::Create(1);
    ASSERT_TRUE(stage_);
    stage_->output4().LoadLut(0, lut_, other_);
  }

  CcmParamSet params_;
  SourceRgbStage source_;
  ReferenceWhiteStage sourceReference_, printerReference_;
  OutputWhiteStage outputWhite_;
  std::unique_ptr<SeparationStage> stage_;
};

TEST_F(GamutBoundaries, SourceBoundaryWalksTheCubeSurface) {
  SourceGamutBoundary boundary;
  EXPECT_FALSE(boundary.Build());
  boundary.SetStages(&source_, &sourceReference_);
  ASSERT_TRUE(boundary.Build());
  ExpectNeutralEnds(boundary);
  for (int level = 1; level <= 9; ++level) ExpectHueOrder(boundary, level);

  // Level 5 is the hexagon through the six corners with one component 1 and one 0; record 5k
  // is corner k, red first.
  EXPECT_EQ(boundary.LevelPoints(5), 30);
  const float corners[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  const BoundaryPoint* ring = boundary.Level(5);
  for (int k = 0; k < 6; ++k) {
    float c[3];
    ApplyMatrix3f(source_.rgbToXyz, corners[k], c);
    source_.AdaptInConeSpace(c, sourceReference_);
    sourceReference_.ToWorkingSpace(c, 1);
    EXPECT_NEAR(ring[5 * k].i, c[0], 1e-4) << k;
    EXPECT_NEAR(ring[5 * k].p, c[1], 1e-4);
    EXPECT_NEAR(ring[5 * k].t, c[2], 1e-4);
    EXPECT_FLOAT_EQ(boundary.RingHue(k, 0), ring[5 * k].hue);
    EXPECT_GT(ring[5 * k].chroma, 20.0f);
  }
  // The grey axis runs from the black up.
  EXPECT_LT(boundary.axis()[0].i, 1.0f);
  EXPECT_NEAR(boundary.axis()[5].i, boundary.white()[0], 1e-3);
}

TEST_F(GamutBoundaries, PrinterBoundaryFromTheLibraryPoints) {
  PrinterGamutBoundary boundary;
  EXPECT_FALSE(boundary.Build(lut_));
  boundary.SetStages(&stage_->output4(), &outputWhite_, &printerReference_);
  EXPECT_FALSE(boundary.Build(nullptr));
  ASSERT_TRUE(boundary.Build(lut_));
  ExpectNeutralEnds(boundary);
  for (int level = 1; level <= 9; ++level) ExpectHueOrder(boundary, level);
  // The grey axis runs from the white down, neutral once the cast is removed.
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(boundary.axis()[k].p, 0.0f, 1.0f) << k;
    EXPECT_NEAR(boundary.axis()[k].t, 0.0f, 1.0f);
    if (k) { EXPECT_LT(boundary.axis()[k].i, boundary.axis()[k - 1].i); }
  }
}

TEST_F(GamutBoundaries, CuspAtHueFollowsTheMiddleRing) {
  SourceGamutBoundary boundary;
  boundary.SetStages(&source_, &sourceReference_);
  ASSERT_TRUE(boundary.Build());
  const BoundaryPoint* ring = boundary.Level(5);
  int wrapping = -1;
  for (int k = 0; k < 30; ++k)
    if (ring[k + 1].hue < ring[k].hue) wrapping = k;
  ASSERT_GE(wrapping, 0);
  float out[3];
  EXPECT_EQ(boundary.CuspAtHue(0.0f, out), wrapping);
  EXPECT_EQ(boundary.CuspAtHue(2.0f, out), wrapping);
  for (float bad : {2.0001f, -0.0001f, NAN}) EXPECT_EQ(boundary.CuspAtHue(bad, out), -1) << bad;

  // The cusp lies at the asked hue, on the segment between its two records.
  for (float h = 0.0f; h < 2.0f; h += 0.05f) {
    const int k = boundary.CuspAtHue(h, out);
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 30);
    const float hue = HueAngle(out[1], out[2]);
    EXPECT_NEAR(std::remainder(hue - h, 2.0f), 0.0f, 1e-4) << h;
    const float lo = std::fmin(ring[k].i, ring[k + 1].i), hi = std::fmax(ring[k].i, ring[k + 1].i);
    EXPECT_GE(out[0], lo - 1e-3f);
    EXPECT_LE(out[0], hi + 1e-3f);
  }
  // At a record's own hue the cusp is that record.
  const int k = boundary.CuspAtHue(ring[10].hue, out);
  EXPECT_TRUE(k == 9 || k == 10);
  EXPECT_NEAR(out[1], ring[10].p, 1e-3);
  EXPECT_NEAR(out[2], ring[10].t, 1e-3);
}

}  // namespace
