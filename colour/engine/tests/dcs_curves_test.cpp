/*
 * Checks density curves from a single spline up to a full set of four colorant tables. A spline
 * runs through its knots; a gradation curve is sampled at 256 levels and searched for the level
 * nearest a density, while a target curve gives the density wanted at each level. The curve set
 * takes both kinds for four colorants and fills four 256-byte tables. Its tests load the blocks
 * first, then choose the curves and the end flag, then fetch the tables; a changed target byte
 * counts only after another load.
 */
#include "dcs_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <memory>

namespace {

TEST(DcsSpline, PassesThroughItsKnotsWithNaturalEndsAndKeepsALineStraight) {
  DcsSplineStore<5> store;
  DcsSpline curve(5, store.x, store.y, store.y2, store.work);
  const float xs[5] = {0.0f, 0.2f, 0.45f, 0.8f, 1.0f}, ys[5] = {0.1f, 0.9f, 0.3f, 1.4f, 0.6f};
  // The arrays here start at 0 but the spline numbers its knots from 1, hence k + 1;
  // SecondDerivative(1) and (5) below are the two ends.
  for (int k = 0; k < 5; ++k) curve.SetKnot(k + 1, xs[k], ys[k]);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(curve.Evaluate(xs[k]), ys[k], 1e-6f) << k;
  EXPECT_EQ(curve.SecondDerivative(1), 0.0f);
  EXPECT_EQ(curve.SecondDerivative(5), 0.0f);
  // An inner knot must bend. Straight pieces between the knots would also pass through all five
  // and have zero ends, so this check is what tells a spline from them.
  EXPECT_NE(curve.SecondDerivative(3), 0.0f);
  // Outside the knots the curve holds its end values.
  EXPECT_EQ(curve.Evaluate(-1.0f), 0.1f);
  EXPECT_EQ(curve.Evaluate(2.0f), 0.6f);

  // Changing a knot recomputes the curve: a line through all of them stays a line.
  for (int k = 0; k < 5; ++k) curve.SetY(k + 1, 0.25f + 0.5f * xs[k]);
  for (float x = 0; x <= 1.0f; x += 0.01f) EXPECT_NEAR(curve.Evaluate(x), 0.25f + 0.5f * x, 2e-7f) << x;
}

TEST(GradationCurve, TableIsMonotoneWithinItsEndsAndTiesPickTheHigherLevel) {
  auto g = std::make_unique<GradationCurve>();
  // A dip in the middle knots: the sampled table may not fall.
  const float d[16] = {0.1f, 0.3f, 0.5f, 0.7f, 0.6f, 0.5f, 0.8f, 0.9f,
                       1.0f, 1.1f, 1.2f, 1.3f, 1.35f, 1.4f, 1.45f, 1.5f};
  for (int k = 0; k < 16; ++k) g->SetDensity(k, d[k]);
  const float* t = g->Table();
  for (int i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]) << i;
  EXPECT_EQ(t[0], 0.1f);
  EXPECT_EQ(t[255], 1.5f);
  // A density beyond either end goes to the end level: 0.0 lies below the first density 0.1, and
  // 9.0 above the last, 1.5.
  EXPECT_EQ(g->NearestLevel(0.0f), 0);
  EXPECT_EQ(g->NearestLevel(9.0f), 255);

  // A flat curve is equally near everywhere: the highest level wins.
  for (int k = 0; k < 16; ++k) g->SetDensity(k, 0.5f);
  EXPECT_EQ(g->NearestLevel(0.5f), 255);
  EXPECT_EQ(g->NearestLevel(0.2f), 255);
}

// The 20 bytes of one colorant of a target block.
std::array<uint8_t, 20> TargetBytes(const uint8_t knots[16], uint8_t endShaping, uint8_t start, uint8_t end,
                                    uint8_t limit) {
  // Bytes 0 to 15 are knot densities in hundredths, so 160 stands for 1.60. Byte 16 turns end
  // shaping on, 17 and 18 are its start and end levels, and 19 turns the limit on.
  std::array<uint8_t, 20> b{};
  for (int k = 0; k < 16; ++k) b[k] = knots[k];
  b[16] = endShaping, b[17] = start, b[18] = end, b[19] = limit;
  return b;
}

// Integer division drops the fraction, but both ends are exact. From 8 to 145, step 7 gives 8 +
// 959 / 15 = 71.
uint8_t Ramp(int k, int from, int to) { return uint8_t(from + (to - from) * k / 15); }

struct Ramp16 {
  uint8_t v[16];
  Ramp16(int from, int to) {
    for (int k = 0; k < 16; ++k) v[k] = Ramp(k, from, to);
  }
};

TEST(TargetCurve, EndShapingResamplesBetweenTheGradationRangeAndTheChosenLevels) {
  const Ramp16 knots(10, 160);  // 0.10 .. 1.60
  auto sampled = [&](float x) {
    // The target spline alone: end shaping off and a flat mapping (gmin, gmax = its own ends).
    auto t = std::make_unique<TargetCurve>();
    t->LoadTarget(TargetBytes(knots.v, 0, 0, 255, 0).data());
    // Without end shaping the target's ends are mapped onto the gradation range. Giving it its own
    // ends as that range makes the mapping change nothing, so the table holds the plain spline
    // values.
    t->SetGradationRange(t->FirstDensity(), t->LastDensity());
    return t->Table()[int(std::lround(x * 255))];
  };

  struct Case {
    const char* what;
    uint8_t start, end;
    float gmax;
    int lastKnotLevel;  // the highest level taken from the target table itself
  };
  // The knots rise by 0.10 each, so the plain curve is 0.10 + 1.50 * level / 255. Level 51 has
  // 0.40 and level 204 has 1.30. The last knot, 1.60, exceeds a maximum of 1.5 but not one of 1.7,
  // which decides between the first two cases.
  const Case cases[] = {
      {"last knot above the gradation maximum: drawn from 204", 51, 230, 1.5f, 204},
      {"last knot within the gradation maximum: the end level holds", 51, 230, 1.7f, 230},
      {"start 0 and end 255 take both ends from the table", 0, 255, 1.7f, 255},
  };
  for (const Case& c : cases) {
    auto t = std::make_unique<TargetCurve>();
    t->LoadTarget(TargetBytes(knots.v, 1, c.start, c.end, 0).data());
    t->SetGradationRange(0.05f, c.gmax);
    const float* table = t->Table();
    EXPECT_NEAR(table[c.lastKnotLevel], sampled(c.lastKnotLevel / 255.0f), 1e-6f) << c.what;
    EXPECT_NEAR(table[c.start], sampled(c.start / 255.0f), 1e-6f) << c.what;
    if (c.start > 0) {
      // Below a start level above 0 the curve runs down to the gradation minimum, 0.05, not to the
      // target's first knot, 0.10.
      EXPECT_EQ(table[0], 0.05f) << c.what;
    } else {
      EXPECT_NEAR(table[0], 0.10f, 1e-6f) << c.what;
    }
    if (c.lastKnotLevel < 255) {
      EXPECT_EQ(table[255], c.gmax) << c.what;
      // Halfway along the drawn part, level 229 in the first case, the table must have left the
      // target spline; otherwise only its last entry would have been replaced.
      EXPECT_NE(table[(c.lastKnotLevel + 255) / 2], sampled((c.lastKnotLevel + 255) / 2 / 255.0f)) << c.what;
    } else {
      EXPECT_NEAR(table[255], 1.60f, 1e-6f) << c.what;
    }
    for (int i = 1; i < 256; ++i) ASSERT_GE(table[i], table[i - 1]) << c.what << " " << i;
  }
}

TEST(TargetCurve, WithoutEndShapingMapsOntoTheGradationRangeUnlessFlat) {
  const Ramp16 rising(20, 120);
  auto t = std::make_unique<TargetCurve>();
  t->LoadTarget(TargetBytes(rising.v, 0, 51, 255, 0).data());
  t->SetGradationRange(0.1f, 1.5f);
  EXPECT_NEAR(t->Table()[0], 0.1f, 1e-6f);
  EXPECT_NEAR(t->Table()[255], 1.5f, 1e-6f);

  const Ramp16 flat(70, 70);
  t->LoadTarget(TargetBytes(flat.v, 0, 51, 255, 0).data());
  // All knots are equal, so there is no span to stretch over 0.1 to 1.5, and the density stays at
  // 0.70 throughout.
  for (int i = 0; i < 256; ++i) ASSERT_NEAR(t->Table()[i], 0.7f, 1e-6f) << i;
}

struct CurveSetFixture : testing::Test {
  void SetUp() override {
    for (int c = 0; c < 4; ++c) {
      const Ramp16 knots(8, 145);
      const auto bytes = TargetBytes(knots.v, 0, 51, 255, 0);
      std::copy(bytes.begin(), bytes.end(), target + 20 * c);
      std::copy(knots.v, knots.v + 16, gradation + 16 * c);
      // The fitted densities run from 0.1 to 1.3 with exponents 0.8, 1.0, 1.2 and 1.4, so each
      // colorant has a differently bent curve. Target and gradation bytes share one ramp.
      for (int k = 0; k < 16; ++k) fitted[c][k] = 0.1 + 1.2 * std::pow(k / 15.0, 0.8 + 0.2 * c);
    }
  }
  void Tables() {
    uint8_t* out[4] = {tables[0], tables[1], tables[2], tables[3]};
    set->GetTables(out);
  }

  uint8_t target[80] = {};
  uint8_t gradation[64] = {};
  double fitted[4][16] = {};
  uint8_t tables[4][256] = {};
  std::unique_ptr<DcsCurveSet> set = std::make_unique<DcsCurveSet>();
};

TEST_F(CurveSetFixture, TablesRiseFromZeroAndReach255OnlyWithTheEndFlag) {
  set->Load(target, gradation, fitted);
  for (int32_t select : {0, 1}) {
    set->SelectCurves(select);
    for (int32_t endFlag : {0, 1, 7}) {
      set->SetEndFlag(endFlag);
      Tables();
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(tables[c][0], 0);
        EXPECT_EQ(tables[c][1], 0);
        for (int i = 1; i < 256; ++i) ASSERT_GE(tables[c][i], tables[c][i - 1]) << select << c << i;
        // 7 leaves the flag as the 1 before it set it.
        if (endFlag != 0) {
          EXPECT_EQ(tables[c][255], 255);
        }
      }
    }
  }
  // A target that ends below the gradation's top leaves entry 255 below 255 without the flag.
  for (int c = 0; c < 4; ++c) target[20 * c + 15] = 120, target[20 * c + 16] = 1, target[20 * c + 18] = 255;
  // With shaping on and end level 255, the last density stays at the target's own 1.20 rather than
  // being stretched to the gradation's top.
  set->Load(target, gradation, fitted);
  set->SelectCurves(0);
  set->SetEndFlag(0);
  Tables();
  EXPECT_LT(tables[0][255], 255);
  set->SetEndFlag(1);
  Tables();
  EXPECT_EQ(tables[0][255], 255);
}

TEST_F(CurveSetFixture, LimitFlagCapsAtTheLevelOfTheLastTargetDensity) {
  // Without end shaping the target is stretched onto the whole gradation range, so only the
  // limit keeps colorant 0 at the level of its last knot density.
  target[15] = 100;
  set->Load(target, gradation, fitted);
  set->SelectCurves(0);
  Tables();
  const int uncapped = tables[0][255];
  const int cap = set->Gradation(false, 0).NearestLevel(1.00f);
  // A cap close to 255 would hardly differ from the uncapped table, and the comparison below would
  // prove little.
  ASSERT_LT(cap, 250);

  target[19] = 1;
  set->Load(target, gradation, fitted);
  set->SelectCurves(0);
  Tables();
  EXPECT_GT(uncapped, cap);
  EXPECT_EQ(tables[0][255], cap);
  for (int i = 0; i < 256; ++i) ASSERT_LE(tables[0][i], cap) << i;
}

TEST_F(CurveSetFixture, AdjustmentsMoveTargetsWithinTheirEnds) {
  set->Load(target, gradation, fitted);
  const int32_t none[4][3] = {};
  set->Adjust(3, none);
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(set->Target(true, 2).Density(k), target[40 + k] * 0.01f) << k;

  const int32_t adjust[4][3] = {{0, 3, 0}, {0, 9, 0}, {-3, -3, -3}, {3, 3, 3}};
  set->Adjust(3, adjust);
  const float hi = 1.45f, lo = 0.08f;
  // A middle step of 3 at level 128 gives 3 * 0.632 * 0.025 * 1.45, about 0.069 in density.
  const float expected = 3 * std::pow(128 / 255.0f, 2.0f / 3) * 0.025f * hi;
  EXPECT_NEAR(set->Adjustment(0).Evaluate(128 / 255.0f), expected, 1e-6f);
  EXPECT_NEAR(set->Adjustment(1).Evaluate(128 / 255.0f), expected, 1e-6f);  // 9 counts as 3
  for (bool measured : {false, true})
    for (int c = 0; c < 4; ++c) {
      const TargetCurve& t = set->Target(measured, c);
      // Even colorants 2 and 3, moved by a full step in all three values, keep their first and
      // last densities, and the knots between are held within those.
      EXPECT_FLOAT_EQ(t.FirstDensity(), lo);
      EXPECT_FLOAT_EQ(t.LastDensity(), hi);
      for (int k = 0; k < 16; ++k) {
        EXPECT_GE(t.Density(k), lo);
        EXPECT_LE(t.Density(k), hi);
      }
    }
  EXPECT_GT(set->Target(true, 0).Density(7), target[7] * 0.01f);
  EXPECT_LT(set->Target(true, 2).Density(7), target[47] * 0.01f);

  // Adjusting again from the remembered block does not add up.
  const float once = set->Target(false, 3).Density(8);
  // For colorant 3 this differs from the first adjustment only in the last value, 2 instead of 3.
  // If the steps piled up, knot 8 would not return to its earlier density.
  const int32_t other[4][3] = {{0, 3, 0}, {0, 3, 0}, {-3, -3, -3}, {3, 3, 2}};
  set->Adjust(3, other);
  set->Adjust(3, adjust);
  EXPECT_FLOAT_EQ(set->Target(false, 3).Density(8), once);

  // Without a loaded block nothing is adjusted.
  auto fresh = std::make_unique<DcsCurveSet>();
  fresh->Adjust(3, adjust);
  EXPECT_EQ(fresh->Adjustment(0).Values()[1], 0);
}

}  // namespace
