// The reference-white stage and the separation stage's outputs.
#include "separation.h"

#include "colour_maths.h"

#include <gtest/gtest.h>
#include <zrkv_colour_data.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Both references come back with their lightness unchanged and their other two values at 0. The
// measured white is kept in storedWhiteRef beside the neutral whiteRef, because the cast is worked
// out from the stored points.
TEST(ReferenceWhiteStage, ReferencePointsBecomeNeutralAndTheCastRoundTrips) {
  ReferenceWhiteStage stage;
  const float white[3] = {96.0f, 3.0f, -2.5f}, black[3] = {4.0f, 1.0f, 1.5f};
  float outWhite[3], outBlack[3];
  stage.SetReferencePoints(white, black, outWhite, outBlack);
  EXPECT_EQ(outWhite[0], 96.0f);
  EXPECT_EQ(outBlack[0], 4.0f);
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(outWhite[c], 0.0f);
    EXPECT_EQ(outBlack[c], 0.0f);
    EXPECT_EQ(stage.whiteRef[c], 0.0f);
    EXPECT_EQ(stage.storedWhiteRef[c], white[c]);
  }
  // A colour on the stored grey line is neutral once the cast is removed.
  float grey[3];
  // At 30 % of the way from black to white this is (31.6, 1.6, 0.3), so the cast to take off is
  // 1.6 and 0.3.
  for (int i = 0; i < 3; ++i) grey[i] = black[i] + 0.3f * (white[i] - black[i]);
  stage.RemoveReferenceCast(grey);
  EXPECT_EQ(grey[1], 0.0f);
  EXPECT_EQ(grey[2], 0.0f);
  // Restore undoes remove, at any lightness, inside the references' range or beyond it.
  for (const auto& c : {std::vector<float>{50, 20, -30}, {0, 0, 0}, {100, -5, 5}, {120, 1, 2}}) {
    float v[3] = {c[0], c[1], c[2]};
    stage.RemoveReferenceCast(v);
    stage.RestoreReferenceCast(v);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c[i], 2e-4) << c[0];
  }
}

TEST(ReferenceWhiteStage, EqualOrUnsetReferencesGiveNoNan) {
  for (float i : {0.0f, 50.0f}) {
    ReferenceWhiteStage stage;
    const float white[3] = {i, 2.0f, -1.0f}, black[3] = {i, 2.0f, -1.0f};
    // White and black share one lightness, so a slope between them would divide by 0. The two
    // output pointers are left out here, which the call allows.
    stage.SetReferencePoints(white, black);
    float v[3] = {70.0f, 10.0f, 10.0f};
    stage.RemoveReferenceCast(v);
    // No line: the black's cast is taken at every lightness.
    EXPECT_EQ(v[0], 70.0f);
    // 10 - 2 = 8 here and 10 - (-1) = 11 on the next line: the black's cast in full, although 70
    // is not the references' lightness.
    EXPECT_FLOAT_EQ(v[1], 8.0f);
    EXPECT_FLOAT_EQ(v[2], 11.0f);
  }
  ReferenceWhiteStage unset;
  float v[3] = {70.0f, 10.0f, 10.0f};
  unset.RemoveReferenceCast(v);
  EXPECT_EQ(v[1], 10.0f);
  unset.ClampWorkingColour(v, 1);
  EXPECT_TRUE(std::isfinite(v[1]) && std::isfinite(v[2]));
}

TEST(ReferenceWhiteStage, ClampsAndWorkingSpaceRoundTrip) {
  ReferenceWhiteStage stage;
  stage.SetWhiteChromaticity(0.3127f, 0.3290f);
  float expected[3];
  XyYToXyz(1.0f, 0.3127f, 0.3290f, expected);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(stage.white[i], expected[i]);
  const float white[3] = {100.0f, 0.5f, -0.5f}, black[3] = {2.0f, 0.2f, 0.1f};
  stage.SetReferencePoints(white, black);

  struct Case { float in[3]; float out[3]; };
  // Values very close to 0 or to lightness 100 snap to it: 0.00005 becomes 0 while 0.0002 stays. A
  // lightness of 150 is cut to 100. The results are compared exactly, so a near miss fails.
  const Case clamps[] = {{{99.99995f, 0.00005f, -0.00005f}, {100, 0, 0}},
                         {{0.00005f, 1, -1}, {0, 1, -1}},
                         {{150, 0.0002f, 0}, {100, 0.0002f, 0}}};
  for (const Case& c : clamps) {
    float v[3] = {c.in[0], c.in[1], c.in[2]};
    stage.ClampWorkingColour(v, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.out[i]);
  }

  // XYZ relative to the stage's Y = 1 white into the working space and back.
  for (const auto& c : {std::vector<float>{0.3f, 0.4f, 0.2f}, {0.9f, 0.95f, 1.0f}, {0.05f, 0.02f, 0.3f}}) {
    float v[3] = {c[0], c[1], c[2]};
    stage.ToWorkingSpace(v, 1);
    // A lightness strictly between the ends shows that it was not cut to 0 or 100, which the way
    // back could not undo.
    EXPECT_GT(v[0], 0.0f);
    EXPECT_LT(v[0], 100.0f);
    stage.FromWorkingSpace(v, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c[i], 2e-4);
  }
  // Working colours far outside any gamut never come back negative.
  for (float i : {-10.0f, 0.0f, 30.0f, 100.0f})
    for (float p : {-90.0f, 0.0f, 90.0f})
      for (float t : {-90.0f, 0.0f, 90.0f}) {
        float v[3] = {i, p, t};
        stage.FromWorkingSpace(v, 1);
        // NaN fails this comparison too, so a pass also means that a number came out.
        for (float x : v) EXPECT_GE(x, 0.0f) << i << " " << p << " " << t;
      }
}

// A colour-matching block whose L axis crowds toward 0 and whose samples give each node's
// indices, with its two special colours.
std::vector<uint8_t> NodeIndexLut() {
  std::vector<uint8_t> b(kCcmLutBlockMinBytes, 0);
  for (int axis = 0; axis < 3; ++axis)
    for (int k = 0; k < kCcmLutGridNodes; ++k) {
      // f runs from 0 at node 0 to 1 at node 23, so the L axis ends at 100 and the other two run
      // from -128 to 127. Squaring f puts L node 5 at about 4.73, where even spacing would have it
      // at 21.74.
      const float f = float(k) / 23.0f;
      const float v = axis == 0 ? 100.0f * f * f : -128.0f + 255.0f * f;
      memcpy(&b[kCcmLutAxisOffset[axis] + 4 * k], &v, 4);
    }
  size_t at = kCcmLutGridOffset;
  for (int l = 0; l < kCcmLutGridNodes; ++l)
    for (int a = 0; a < kCcmLutGridNodes; ++a)
      for (int bb = 0; bb < kCcmLutGridNodes; ++bb) {
        // L varies slowest and the last axis fastest, with four bytes a node. The first three
        // bytes name the node, so a result tells which node was hit and swapped axes show up.
        b[at++] = uint8_t(l);
        b[at++] = uint8_t(a);
        b[at++] = uint8_t(bb);
        b[at++] = 200;
      }
  const uint8_t code1[4] = {1, 2, 3, 4}, codeMinus1[4] = {9, 8, 7, 6};
  memcpy(&b[kCcmLutCode1ColourOffset], code1, 4);
  memcpy(&b[kCcmLutCodeMinus1ColourOffset], codeMinus1, 4);
  return b;
}

TEST(SeparationStage, OutputsShareOneGridAndPlaceTheirNodes) {
  auto stage = SeparationStage::Create(1);
  ASSERT_TRUE(stage);
  EXPECT_EQ(&stage->OutputFor(3), &stage->output3());
  EXPECT_EQ(&stage->OutputFor(4), &stage->output4());
  EXPECT_EQ(&stage->output3().table(), &stage->output4().table());
  // Before a table is loaded an evaluation gives zeros.
  float out[4] = {9, 9, 9, 9};
  const float lab[3] = {50, 0, 0};
  // out starts at 9, so the zeros must have been written by the call.
  stage->output4().EvaluateLut(lab, out);
  for (float v : out) EXPECT_EQ(v, 0.0f);

  const auto lut = NodeIndexLut();
  std::vector<uint8_t> other(kOtherTableMinBytes, 0);
  const float paper[3] = {90.0f, 95.0f, 100.0f};
  memcpy(&other[kOtherTableWhiteOffset], paper, sizeof paper);
  for (int variant : {3, 4}) {
    SeparationOutput& output = stage->OutputFor(variant);
    output.LoadLut(0, lut.data(), other.data());
    EXPECT_EQ(output.white[1], 95.0f);
    for (int k : {0, 5, 17, 23}) {
      // The block's own node k, and the even spacing's node k.
      const float f = float(k) / 23.0f;
      const float own = 100.0f * f * f, even = 100.0f * f;
      // Variant 4 finds its L node on the block's own axis, variant 3 on an even one: node 5 is
      // reached with L 4.73 in the one and 21.74 in the other. The third value 127 is the last
      // node of its axis, hence the 23 expected below.
      const float at[3] = {variant == 4 ? own : even, -128.0f + 255.0f * f, 127.0f};
      output.EvaluateLut(at, out);
      EXPECT_NEAR(out[0], k, 1e-3) << variant;
      EXPECT_NEAR(out[1], k, 1e-3);
      EXPECT_NEAR(out[2], 23, 1e-3);
      EXPECT_NEAR(out[3], 200, 1e-3);
    }
  }
  // The paper white is L* 100 against the output's own white.
  float lab100[3];
  stage->output4().ToLab(paper, lab100);
  EXPECT_NEAR(lab100[0], 100.0f, 1e-3);
  EXPECT_NEAR(lab100[1], 0.0f, 1e-3);
}

TEST(SeparationStage, SpecialCodes) {
  auto stage = SeparationStage::Create(0);
  ASSERT_TRUE(stage);
  const auto lut = NodeIndexLut();
  // No other-tables block is given: the codes tested here take colours from the colour-matching
  // block alone.
  stage->output3().LoadLut(0, lut.data(), nullptr);
  stage->output4().LoadLut(0, lut.data(), nullptr);
  // -1 can mark a kept value because no expected output is negative.
  constexpr float K = -1;  // kept: the value given in
  struct Case { int code, mode; float three[3]; float four[4]; };
  // Codes 1 and -1 copy the block's special colours in the four-value output but give plain 0 or
  // 255 in the three-value one. Code 2 depends on the mode: mode 0 keeps the colour, while mode 1
  // gives 40, the mean of 10, 50 and 60, or keeps just the fourth value. Codes 21, 23 and 25 keep
  // one channel, and 17, 26, -2 and 3 clear the colour.
  const Case cases[] = {
      {0, 0, {K, K, K}, {K, K, K, K}},         {20, 0, {K, K, K}, {K, K, K, K}},
      {24, 1, {K, K, K}, {K, K, K, K}},        {-1, 0, {255, 255, 255}, {9, 8, 7, 6}},
      {1, 0, {0, 0, 0}, {1, 2, 3, 4}},         {2, 0, {K, K, K}, {K, K, K, K}},
      {2, 1, {40, 40, 40}, {0, 0, 0, K}},      {10, 0, {0, 255, 255}, {0, 255, 255, 0}},
      {11, 0, {0, 0, 255}, {0, 0, 255, 0}},    {12, 0, {255, 0, 255}, {255, 0, 255, 0}},
      {13, 0, {255, 0, 0}, {255, 0, 0, 0}},    {14, 0, {255, 255, 0}, {255, 255, 0, 0}},
      {15, 0, {0, 255, 0}, {0, 255, 0, 0}},    {21, 0, {0, 0, K}, {0, 0, K, 0}},
      {23, 0, {K, 0, 0}, {K, 0, 0, 0}},        {25, 0, {0, K, 0}, {0, K, 0, 0}},
      {17, 0, {0, 0, 0}, {0, 0, 0, 0}},        {3, 1, {0, 0, 0}, {0, 0, 0, 0}},
      {26, 0, {0, 0, 0}, {0, 0, 0, 0}},        {-2, 0, {0, 0, 0}, {0, 0, 0, 0}}};
  const float in[4] = {10, 50, 60, 70};
  for (const Case& c : cases) {
    // v3 has a fourth element too, to catch a write past the three values.
    float v3[4] = {in[0], in[1], in[2], in[3]}, v4[4] = {in[0], in[1], in[2], in[3]};
    stage->output3().MapSpecialCode(v3, c.code, c.mode);
    stage->output4().MapSpecialCode(v4, c.code, c.mode);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(v3[i], c.three[i] == K ? in[i] : c.three[i]) << c.code;
    EXPECT_EQ(v3[3], in[3]) << "the three-value output has no fourth value";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v4[i], c.four[i] == K ? in[i] : c.four[i]) << c.code;
  }
  // Without a loaded table the copied colours are zeros.
  auto bare = SeparationStage::Create(1);
  float v[4] = {5, 5, 5, 5};
  bare->output4().MapSpecialCode(v, -1, 0);
  for (float x : v) EXPECT_EQ(x, 0.0f);
}

}  // namespace
