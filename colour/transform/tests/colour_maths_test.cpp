/*
 * Checks the colour arithmetic against three kinds of reference: LittleCMS for Lab, published or
 * hand-worked numbers for matrices, hues and tone curves, and round trips through each function's
 * inverse. The tests are independent of one another and call plain functions on small arrays.
 * Random inputs use fixed seeds, so a failure repeats.
 */
#include "colour_maths.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The two whites are on different scales, Y = 1 here and Y = 100 below. The IPT test relies on the
// second, where white has to come out at I = 100.
constexpr float kD50[3] = {0.9642f, 1.0f, 0.8249f};
constexpr float kD65_100[3] = {95.03f, 100.0f, 108.88f};

TEST(ColourMathsLab, AgreesWithLittleCmsBothWays) {
  const cmsCIEXYZ white = {kD50[0], kD50[1], kD50[2]};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int n = 0; n < 2000; ++n) {
    // Every fourth colour lies in the dark linear part, where the two constant sets differ most.
    const float scale = n % 4 == 0 ? 0.012f : 1.0f;
    // Scaling by the white keeps each ratio to white between 0 and 1.
    const float xyz[3] = {unit(rng) * scale * kD50[0], unit(rng) * scale, unit(rng) * scale * kD50[2]};
    float lab[3];
    XyzToLab(xyz, lab, kD50);
    const cmsCIEXYZ in = {xyz[0], xyz[1], xyz[2]};
    cmsCIELab ref;
    cmsXYZ2Lab(&white, &ref, &in);
    EXPECT_NEAR(lab[0], ref.L, 2e-3);
    EXPECT_NEAR(lab[1], ref.a, 2e-3);
    EXPECT_NEAR(lab[2], ref.b, 2e-3);

    float back[3];
    // Goes back from our own Lab, not from the reference, so the first check is a pure round trip
    // and the later ones compare with LittleCMS.
    LabToXyz(lab, back, kD50);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], xyz[i], 1e-5) << n;
    const cmsCIELab labIn = {lab[0], lab[1], lab[2]};
    cmsCIEXYZ refXyz;
    cmsLab2XYZ(&white, &refXyz, &labIn);
    EXPECT_NEAR(back[0], refXyz.X, 1e-4);
    EXPECT_NEAR(back[1], refXyz.Y, 1e-4);
    EXPECT_NEAR(back[2], refXyz.Z, 1e-4);
  }
}

// Input and output are the same array here, so XyzToLab must read all three values before it
// writes over them.
TEST(ColourMathsLab, WhiteBlackAndInPlace) {
  float v[3] = {kD50[0], kD50[1], kD50[2]};
  XyzToLab(v, v, kD50);
  EXPECT_NEAR(v[0], 100.0f, 1e-4);
  EXPECT_NEAR(v[1], 0.0f, 1e-4);
  EXPECT_NEAR(v[2], 0.0f, 1e-4);
  const float black[3] = {0, 0, 0};
  // Starts at 1 so that a channel left unwritten would show. Black must then come back as exactly
  // 0, with no rounding residue from the linear part.
  float xyz[3] = {1, 1, 1};
  LabToXyz(black, xyz, kD50);
  EXPECT_EQ(xyz[0], 0.0f);
  EXPECT_EQ(xyz[1], 0.0f);
  EXPECT_EQ(xyz[2], 0.0f);
}

// Hue is counted in half turns from the +a axis, from 0 up to 2, and -1 marks a neutral that has
// none. For (1, -1) the angle is 315 degrees, so 315 / 180 = 1.75.
TEST(ColourMathsHue, AxesAndQuadrants) {
  struct Case { float a, b, hue; };
  const Case cases[] = {{0, 0, -1.0f}, {3, 0, 0.0f},  {-1, 0, 1.0f},  {0, 2, 0.5f},
                        {0, -2, 1.5f}, {1, 1, 0.25f}, {-1, 1, 0.75f}, {-1, -1, 1.25f},
                        {1, -1, 1.75f}};
  for (const Case& c : cases) {
    const float hue = HueAngle(c.a, c.b);
    EXPECT_NEAR(hue, c.hue, 1e-6) << c.a << "," << c.b;
    // A neutral has no hue to go back from.
    if (hue < 0) continue;
    // Back to a and b from the hue and the chroma, on the axes and inside each quadrant.
    const float ab[2] = {c.a, c.b};
    float a = 0, b = 0;
    EXPECT_EQ(HueChromaToAb(hue, Chroma(ab), &a, &b), 0);
    EXPECT_NEAR(a, c.a, 1e-5);
    EXPECT_NEAR(b, c.b, 1e-5);
  }
  const float ab[2] = {3, -4};
  EXPECT_FLOAT_EQ(Chroma(ab), 5.0f);
}

TEST(ColourMathsMatrix, SrgbPrimariesGiveTheStandardMatrixAndItsInverse) {
  float m[9], inv[9];
  // Arguments are x, y pairs for red, green, blue and white. The result is row by row with one
  // primary per column, so the middle row sums to 1, the Y of white.
  ASSERT_EQ(PrimariesToXyzMatrix(0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f, m), 0);
  const float expected[9] = {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f,
                             0.0722f, 0.0193f, 0.1192f, 0.9505f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected[i], 1e-4) << i;
  const float one[3] = {1, 1, 1};
  float white[3];
  ApplyMatrix3f(m, one, white);
  // Follows from the white's chromaticity: X = 0.3127 / 0.329 = 0.9505 and Z = (1 - 0.3127 -
  // 0.329) / 0.329 = 1.0891.
  EXPECT_NEAR(white[0], 0.9505f, 1e-4);
  EXPECT_NEAR(white[1], 1.0f, 1e-6);
  EXPECT_NEAR(white[2], 1.0891f, 1e-4);

  ASSERT_EQ(XyzToPrimariesMatrix(0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f, inv), 0);
  float rgb[3];
  ApplyMatrix3f(inv, white, rgb);
  for (float v : rgb) EXPECT_NEAR(v, 1.0f, 1e-5);

  // The double and mixed-precision products agree with the float one.
  const double oneD[3] = {1, 1, 1};
  double whiteD[3];
  float whiteF[3];
  ApplyMatrix3fToD(m, one, whiteD);
  ApplyMatrix3fd(m, oneD, whiteF);
  double md[9];
  // Widening float to double is exact, so the all-double product has the same inputs as the mixed
  // one and must agree to double precision, not just float.
  for (int i = 0; i < 9; ++i) md[i] = m[i];
  double whiteDD[3];
  ApplyMatrix3d(md, oneD, whiteDD);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(whiteD[i], white[i], 1e-6);
    EXPECT_FLOAT_EQ(whiteF[i], white[i]);
    EXPECT_DOUBLE_EQ(whiteDD[i], whiteD[i]);
  }
}

// Red and green at the same point make two columns equal, so the matrix has no inverse. A white
// with y = 0 would mean a division by zero.
TEST(ColourMathsMatrix, SingularPrimariesAndZeroWhiteYFail) {
  float m[9];
  EXPECT_EQ(PrimariesToXyzMatrix(0.64f, 0.33f, 0.64f, 0.33f, 0.15f, 0.06f, 0.3127f, 0.329f, m), -1);
  EXPECT_EQ(XyzToPrimariesMatrix(0.64f, 0.33f, 0.64f, 0.33f, 0.15f, 0.06f, 0.3127f, 0.329f, m), -1);
  EXPECT_EQ(PrimariesToXyzMatrix(0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.0f, m), -1);
  float xyz[3];
  EXPECT_EQ(XyYToXyz(1.0f, 0.3f, 0.0f, xyz), -1);
}

// Each channel is multiplied by the target white over the source white, so the source white itself
// must land on the target: 0.9642 * 95.03 / 0.9642 = 95.03.
TEST(ColourMathsWhite, ScalingByTheRatioOfTwoWhites) {
  float xyz[3] = {kD50[0], kD50[1], kD50[2]};
  ScaleByWhiteRatio(xyz, kD50, kD65_100);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], kD65_100[i], 1e-4);
  double v[3] = {kD65_100[0], kD65_100[1], kD65_100[2]};
  ScaleByWhiteRatioD(v, kD65_100, kD50);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], kD50[i], 1e-6);
}

TEST(ColourMathsIpt, D65WhiteAndRoundTrip) {
  float ipt[3];
  XyzToIpt(kD65_100, ipt);
  EXPECT_NEAR(ipt[0], 100.0f, 1e-3);
  EXPECT_NEAR(ipt[1], 0.0f, 0.05);
  EXPECT_NEAR(ipt[2], 0.0f, 0.05);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 110.0f);
  for (int n = 0; n < 500; ++n) {
    const float xyz[3] = {u(rng), u(rng), u(rng)};
    float t[3], back[3];
    XyzToIpt(xyz, t);
    IptToXyz(t, back);
    // Relative: the forward matrix drives some cone responses negative, which the signed power
    // must carry through.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], xyz[i], 1e-4 * std::max(1.0f, xyz[i]));
  }
}

// One curve to build and the entries to pin. The name becomes part of the gtest name, so it may
// hold only letters, digits and underscores.
struct CurveCase {
  const char* name;
  bool contrast;
  int level;
  std::vector<std::pair<int, int>> entries;  // (index, value)
};

class ToneCurve : public testing::TestWithParam<CurveCase> {};

TEST_P(ToneCurve, EntriesAndShape) {
  const CurveCase& c = GetParam();
  uint8_t curve[256];
  if (c.contrast)
    MakeContrastCurve(c.level, curve);
  else
    MakeBrightnessCurve(c.level, curve);
  for (auto [i, v] : c.entries) EXPECT_EQ(curve[i], v) << "entry " << i;
  // Equal neighbours are allowed, because limiting to 0..255 makes flat runs.
  for (int i = 1; i < 256; ++i) EXPECT_LE(curve[i - 1], curve[i]) << "entry " << i;
  // Level 0 lists no entries; this full comparison with the identity takes their place.
  if (c.level == 0) {
    for (int i = 0; i < 256; ++i) EXPECT_EQ(curve[i], i);
  }
}

// Brightness shifts by level percent of 255. At +50 that is 127.5, and entries 0 and 1 become
// 127.5 and 128.5, both expected as 128, which fits rounding halves to even. For contrast +50,
// entry 110 is 31.875 + 3 * (110 - 95.625) = 75, while entry 127 is pinned at 127 where that line
// gives 126. Contrast beyond 100 is expected to act like 100, a step at entry 127.
INSTANTIATE_TEST_SUITE_P(
    Levels, ToneCurve,
    testing::Values(
        CurveCase{"BrightnessZero", false, 0, {}},
        CurveCase{"BrightnessPlus50", false, 50, {{0, 128}, {1, 128}, {255, 255}}},
        CurveCase{"BrightnessMinus50", false, -50, {{0, 0}, {255, 128}}},
        CurveCase{"BrightnessPlus150", false, 150, {{0, 255}, {128, 255}}},
        CurveCase{"BrightnessMinus100", false, -100, {{0, 0}, {255, 0}}},
        CurveCase{"ContrastZero", true, 0, {}},
        // Knees at 95.625 (31.875) and 159.375 (223.125), slope 3 between them.
        CurveCase{"ContrastPlus50", true, 50,
                  {{0, 0}, {95, 32}, {96, 33}, {110, 75}, {120, 105}, {127, 127}, {128, 129},
                   {159, 222}, {160, 223}, {255, 255}}},
        CurveCase{"ContrastMinus50", true, -50, {{0, 0}, {127, 127}, {255, 255}}},
        CurveCase{"ContrastPlus99", true, 99, {{0, 0}, {255, 255}}},
        CurveCase{"ContrastPlus100", true, 100, {{0, 0}, {126, 0}, {127, 255}, {255, 255}}},
        CurveCase{"ContrastPlus500", true, 500, {{126, 0}, {127, 255}}},
        CurveCase{"ContrastMinus100", true, -100, {{0, 127}, {127, 127}, {255, 127}}},
        CurveCase{"ContrastMinus99", true, -99, {{0, 0}, {255, 255}}}),
    [](const testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.name); });

}  // namespace
