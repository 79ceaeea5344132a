/*
 * Checks the white stages against values worked out independently: Little CMS for the cone-space
 * adaptation, chromaticity arithmetic and a plain power for the source RGB stage. The fixture
 * first puts the Bradford matrix and its inverse into the process-wide cone matrices, which later
 * PrepareConeWhite and AdaptInConeSpace calls read. Tests that write a white by hand call
 * PrepareConeWhite before adapting, while SourceRgbStage does so within Setup. Parameter sets come
 * from one helper that fills the block at fixed byte offsets.
 */
#include "white_stages.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zrkv_colour_data.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "colour_maths.h"

namespace {

constexpr float kBradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f};

// An other-tables block carrying the Bradford matrix and its inverse.
std::vector<uint8_t> BradfordTable() {
  std::vector<uint8_t> block(kOtherTableMinBytes, 0);
  double m[9], inv[9];
  for (int i = 0; i < 9; ++i) m[i] = kBradford[i];
  // The adjugate, row by row: the transposed cofactors, worked in double so that rounding stays
  // small until the final float.
  const double adj[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  // First row of m times first column of adj, which is why the indices into adj step by 3.
  const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  for (int i = 0; i < 9; ++i) {
    inv[i] = adj[i] / det;
    const float f = kBradford[i], g = float(inv[i]);
    memcpy(&block[kOtherTableConeMatrixOffset + 4 * i], &f, 4);
    memcpy(&block[kOtherTableConeInverseOffset + 4 * i], &g, 4);
  }
  return block;
}

// Composed parameters: sRGB primaries, D65, gamma 2.2 and unit gains, weights as given.
CcmParamSet SrgbParams(float wr, float wg, float wb) {
  CcmParamSet set;
  CcmParamBlock& b = set.block;
  for (int c = 0; c < 3; ++c) {
    // Gamma and gain alternate per channel: gammas at bytes 8, 16 and 24, gains at 12, 20 and 28.
    b.SetFloat(8 + 8 * c, 2.2f);
    b.SetFloat(12 + 8 * c, 1.0f);
  }
  const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
  for (int i = 0; i < 8; ++i) b.SetFloat(32 + 4 * i, chroma[i]);
  b.SetFloat(216, wr);
  b.SetFloat(220, wg);
  b.SetFloat(224, wb);
  return set;
}

class WhiteStages : public testing::Test {
 protected:
  void SetUp() override {
    table_ = BradfordTable();
    ASSERT_TRUE(SetConeMatrices(table_.data()));
  }
  std::vector<uint8_t> table_;
};

TEST_F(WhiteStages, ConeMatricesAreCopiesNotReferences) {
  const float before = ConeMatrix()[0];
  std::fill(table_.begin(), table_.end(), 0xff);  // NaN floats: refused, and the copy stays
  EXPECT_FALSE(SetConeMatrices(table_.data()));
  EXPECT_FALSE(SetConeMatrices(nullptr));
  EXPECT_EQ(ConeMatrix()[0], before);
  EXPECT_EQ(before, kBradford[0]);
}

TEST_F(WhiteStages, AdaptInConeSpaceMatchesLittleCmsBradford) {
  WhiteAdaptStage d65, d50;
  const float w65[3] = {0.9505f, 1.0f, 1.089f}, w50[3] = {0.9642f, 1.0f, 0.8249f};
  memcpy(d65.white, w65, sizeof w65);
  memcpy(d50.white, w50, sizeof w50);
  // The whites were written directly, so coneWhite is still 0 until this call, and the adaptation
  // takes its ratio from it.
  d65.PrepareConeWhite();
  d50.PrepareConeWhite();
  const cmsCIEXYZ src = {w65[0], w65[1], w65[2]}, dst = {w50[0], w50[1], w50[2]};
  // The last colour is the D65 white itself, which has to land on the D50 white.
  for (const auto& c : {std::array<float, 3>{0.4f, 0.3f, 0.2f}, {0.05f, 0.1f, 0.6f}, {0.9505f, 1.0f, 1.089f}}) {
    float xyz[3] = {c[0], c[1], c[2]};
    d65.AdaptInConeSpace(xyz, d50);
    const cmsCIEXYZ in = {c[0], c[1], c[2]};
    cmsCIEXYZ ref;
    ASSERT_TRUE(cmsAdaptToIlluminant(&ref, &src, &dst, &in));
    EXPECT_NEAR(xyz[0], ref.X, 1e-5);
    EXPECT_NEAR(xyz[1], ref.Y, 1e-5);
    EXPECT_NEAR(xyz[2], ref.Z, 1e-5);
  }
  // Scaling a stage's own white by the ratio to another gives the other's white.
  float w[3] = {w65[0], w65[1], w65[2]};
  d65.ScaleByWhiteRatio(w, d50);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], w50[i], 1e-6);
}

TEST_F(WhiteStages, PairForwardsModeAndConeWhite) {
  WhiteAdaptPair pair;
  EXPECT_EQ(pair.inner.white[2], 108.88f);
  pair.SetMode(3);
  pair.PrepareConeWhite();
  EXPECT_EQ(pair.inner.mode, 3);
  float cone[3];
  ApplyMatrix3f(ConeMatrix(), pair.inner.white, cone);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(pair.inner.coneWhite[i], cone[i]);
}

TEST_F(WhiteStages, SourceWhiteShiftsTowardThePrimaries) {
  struct Case { float wr, wg, wb, x, y; };
  // With full red weight the white moves 30 % of the way to red: x = 0.3127 + 0.3 * 0.3273 =
  // 0.4109 and y = 0.3293.
  const Case cases[] = {{0, 0, 0, 0.3127f, 0.329f},
                        {1, 0, 0, 0.3127f + 0.3f * (0.64f - 0.3127f), 0.329f + 0.3f * (0.33f - 0.329f)},
                        {0, 0, 1, 0.3127f + 0.3f * (0.15f - 0.3127f), 0.329f + 0.3f * (0.06f - 0.329f)}};
  for (const Case& c : cases) {
    SourceRgbStage stage;
    ASSERT_EQ(stage.Setup(SrgbParams(c.wr, c.wg, c.wb)), 0);
    const float sum = stage.white[0] + stage.white[1] + stage.white[2];
    EXPECT_NEAR(stage.white[0] / sum, c.x, 1e-5);
    EXPECT_NEAR(stage.white[1] / sum, c.y, 1e-5);
    EXPECT_NEAR(stage.white[1], 1.0f, 1e-6);
    // Full signal gives the white; the inverse matrix takes it back to (1, 1, 1).
    const float one[3] = {1, 1, 1};
    float xyz[3], rgb[3];
    stage.ToXyz(one, xyz);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], stage.white[i], 1e-6);
    ApplyMatrix3f(stage.xyzToRgb, xyz, rgb);
    for (float v : rgb) EXPECT_NEAR(v, 1.0f, 1e-5);
  }
}

TEST_F(WhiteStages, SourceGammaLevelAndSpace) {
  CcmParamSet set = SrgbParams(0, 0, 0);
  set.block.bytes[68] = 50;  // gamma x 1.1
  SourceRgbStage stage;
  ASSERT_EQ(stage.Setup(set), 0);
  EXPECT_NEAR(stage.gamma[1], 2.42f, 1e-5);
  const float half[3] = {0.5f, 0.5f, 0.5f};
  float xyz[3];
  stage.ToXyz(half, xyz);
  // With gain 1 and black at 0, a grey signal of 0.5 gives Y = 0.5^2.42, about 0.187, because the
  // white's Y is 1.
  EXPECT_NEAR(xyz[1], std::pow(0.5, 2.42), 1e-5);

  // The space adapted to a D50 stage: (1, 1, 1) through the adapted matrix is the D50 white.
  WhiteAdaptStage d50;
  const float w50[3] = {0.9642f, 1.0f, 0.8249f};
  memcpy(d50.white, w50, sizeof w50);
  d50.PrepareConeWhite();
  float m[9];
  const float *gamma, *gain, *white;
  stage.GetSpace(m, &gamma, &gain, &white, &d50);
  // The pointers lead into the stage itself, and the white is its own one, not the D50 target.
  EXPECT_EQ(gamma, stage.gamma);
  EXPECT_EQ(white, stage.white);
  const float one[3] = {1, 1, 1};
  float w[3];
  ApplyMatrix3f(m, one, w);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], w50[i], 1e-5);

  // Collinear primaries give no matrix and leave the stage as it was.
  set.block.SetFloat(40, 0.64f);
  // Green now sits on red at (0.64, 0.33), so the primaries span no triangle.
  set.block.SetFloat(44, 0.33f);
  // BuildMatrix is called directly, as Setup would first rewrite the gammas and levels.
  EXPECT_EQ(stage.BuildMatrix(set.block), -1);
  EXPECT_NEAR(stage.white[1], 1.0f, 1e-6);
}

}  // namespace
