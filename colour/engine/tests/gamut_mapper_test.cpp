// The gamut mapper on double cones of known sections, and on the stand-in's boundaries.
#include "gamut_mapper.h"

#include "colour_maths.h"
#include "double_cone.h"
#include "separation.h"
#include "stand_in_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Parameters under which every curve is the identity and the anchor sits at I 50.
CcmParamBlock IdentityParams() {
  CcmParamBlock b = {};
  for (int k = 0; k < 6; ++k) {
    b.bytes[124 + k] = 100;  // anchor lightness 50
    b.bytes[130 + k] = 200;  // anchor weight 1
  }
  for (int i = 136; i <= 163; ++i) b.bytes[i] = 100;  // every breakpoint at 0.5
  const uint8_t fractions[4] = {40, 80, 120, 160};  // records 4, 3, 2, 1
  memcpy(&b.bytes[180], fractions, 4);
  return b;
}

float Chroma(const float ipt[3]) { return std::sqrt(ipt[1] * ipt[1] + ipt[2] * ipt[2]); }

void FromPolar(float i, float c, float h, float ipt[3]) {
  ipt[0] = i;
  ipt[1] = float(c * std::cos(M_PI * h));
  ipt[2] = float(c * std::sin(M_PI * h));
}

TEST(PiecewiseCurve, Cases) {
  struct Case { float x, x1, x2, y1, y2, y; };
  const Case cases[] = {
      {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f},   {0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f},
      {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},   {0.8f, 0.5f, 0.5f, 0.5f, 0.5f, 0.8f},
      {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f},   {0.1f, 0.2f, 0.6f, 0.4f, 0.8f, 0.2f},
      {0.4f, 0.2f, 0.6f, 0.4f, 0.8f, 0.6f},   {0.8f, 0.2f, 0.6f, 0.4f, 0.8f, 0.9f},
      {0.99995f, 0.2f, 0.6f, 0.4f, 0.8f, 1.0f},  // within 0.0001 of 1
      {0.00001f, 0.2f, 0.6f, 0.4f, 0.8f, 0.0f},  // below 0.0001
      {0.0f, 0.0f, 0.5f, 0.3f, 0.5f, 0.0f},   // a segment without width: x times its mean
  };
  for (const Case& c : cases) EXPECT_NEAR(PiecewiseCurve(c.x, c.x1, c.x2, c.y1, c.y2), c.y, 1e-5) << c.x;
}

class ConeMapping : public testing::Test {
 protected:
  void Prepare(const GamutBoundary& source, const GamutBoundary& printer, const CcmParamBlock& params,
               int32_t specialMode = 0) {
    mapper_.SetBoundaries(&source, &printer);
    ASSERT_TRUE(mapper_.Setup(params, specialMode));
  }
  GamutMapper mapper_;
};

TEST_F(ConeMapping, IdenticalBoundariesMapToThemselves) {
  DoubleCone cone;
  Prepare(cone, cone, IdentityParams());
  for (float h : {0.05f, 0.4f, 0.9f, 1.3f, 1.95f})
    for (float i : {15.0f, 40.0f, 50.0f, 65.0f, 85.0f})
      for (float f : {0.2f, 0.6f, 0.95f}) {
        const float c = f * DoubleCone::ChromaAt(i) * float(std::cos(M_PI / 6));  // inside each chord
        float ipt[3];
        FromPolar(i, c, h, ipt);
        const float in[3] = {ipt[0], ipt[1], ipt[2]};
        EXPECT_EQ(mapper_.Map(ipt, 1), 0);
        EXPECT_TRUE(mapper_.completed());
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ipt[k], in[k], 0.05f) << h << " " << i << " " << f;
      }
}

TEST_F(ConeMapping, ResultsLieInsideThePrinterSection) {
  DoubleCone source(0.0f, 70.0f), printer(0.05f, 35.0f);
  CcmParamBlock params = IdentityParams();
  // Hue turns, compressions, cusp shifts and powers of every kind.
  const int8_t shifts[6] = {10, -10, 0, 101, 30, -120};
  for (int k = 0; k < 6; ++k) {
    params.bytes[72 + k] = uint8_t(shifts[k]);
    params.bytes[80 + k] = uint8_t(int8_t(k * 20 - 50));
    params.bytes[88 + k] = uint8_t(int8_t(30 - 10 * k));
    params.bytes[100 + k] = uint8_t(int8_t(40 - 15 * k));
    params.bytes[118 + k] = uint8_t(int8_t(15 * k - 40));
    params.bytes[124 + k] = uint8_t(80 + 10 * k);
    params.bytes[130 + k] = uint8_t(40 * k);
    params.bytes[140 + k] = 60;
    params.bytes[152 + k] = 90;
    params.bytes[164 + k] = uint8_t(k * 20);
    params.bytes[170 + k] = uint8_t(100 - k * 20);
  }
  params.bytes[136] = 80;
  params.bytes[138] = 60;
  Prepare(source, printer, params);
  HueTable check;
  check.SetBoundary(&printer);
  for (float h = 0.0f; h < 2.0f; h += 0.07f)
    for (float i = 2.0f; i <= 98.0f; i += 8.0f)
      for (float f : {0.1f, 0.5f, 0.9f, 1.5f}) {
        float ipt[3];
        FromPolar(i, f * DoubleCone::ChromaAt(i, 70.0f), h, ipt);
        mapper_.Map(ipt, 0);
        ASSERT_TRUE(std::isfinite(ipt[0]) && std::isfinite(ipt[1]) && std::isfinite(ipt[2]));
        const float hue = Chroma(ipt) > 0.0f ? HueAngle(ipt[1], ipt[2]) : 0.0f;
        ASSERT_FALSE(check.BuildSection(hue));
        SectionPoint p{Chroma(ipt), ipt[0]};
        const SectionPoint before = p;
        check.ClipToSection(&p);
        EXPECT_NEAR(p.c, before.c, 0.01f) << h << " " << i << " " << f;
        EXPECT_NEAR(p.i, before.i, 0.01f) << h << " " << i << " " << f;
      }
}

TEST_F(ConeMapping, NeutralColoursAndTheirStatuses) {
  DoubleCone cone;
  Prepare(cone, cone, IdentityParams());
  struct Case { float in[3]; int status; float i; };
  const Case cases[] = {{{0, 0, 0}, -1, 0}, {{100, 0.0005f, 0}, 1, 100}, {{50, 0.0005f, -0.0005f}, 2, 50},
                        {{0.00004f, 0, 0}, -1, 0}};
  for (const Case& c : cases) {
    float ipt[3] = {c.in[0], c.in[1], c.in[2]};
    EXPECT_EQ(mapper_.Map(ipt, 0), c.status) << c.in[0];
    EXPECT_NEAR(ipt[0], c.i, 1e-4);
    EXPECT_EQ(ipt[1], 0.0f);
    EXPECT_EQ(ipt[2], 0.0f);
  }
}

TEST_F(ConeMapping, GreyAxisTargetsTintNeutrals) {
  DoubleCone cone;
  CcmParamBlock params = IdentityParams();
  // Record 2 (fraction 0.6, I 60) wants P 3, T -2; record 1 (I 80, where the cone is 20 wide)
  // wants P -10, T 0.
  params.bytes[186] = uint8_t(int8_t(30));
  params.bytes[190] = uint8_t(int8_t(-20));
  params.bytes[187] = uint8_t(int8_t(-120));
  Prepare(cone, cone, params);
  const auto& axis = mapper_.set()->axis;
  EXPECT_NEAR(axis[2].i, 60.0f, 1e-4);
  EXPECT_NEAR(axis[2].offsetP, 3.0f, 1e-5);
  EXPECT_NEAR(axis[1].offsetP, -10.0f, 1e-5);
  float grey[3] = {60, 0, 0};
  EXPECT_EQ(mapper_.Map(grey, 1), 2);
  EXPECT_NEAR(grey[1], 3.0f, 1e-4);
  EXPECT_NEAR(grey[2], -2.0f, 1e-4);
  float untinted[3] = {60, 0, 0};
  mapper_.Map(untinted, 0);
  EXPECT_EQ(untinted[1], 0.0f);
  // Offsets beyond the printer's chroma at their lightness are cut to it.
  CcmParamBlock wide = IdentityParams();
  wide.bytes[183] = 190;  // record 1 at fraction 0.95, where the cone is 5 wide
  wide.bytes[187] = uint8_t(int8_t(100));
  mapper_.Setup(wide, 0);
  EXPECT_LE(axis[1].chroma, 5.0f + 1e-3f);
  EXPECT_GT(axis[1].chroma, 4.0f);
}

TEST_F(ConeMapping, SnappedSextantsReportTheirPrimaries) {
  DoubleCone cone;
  CcmParamBlock params = IdentityParams();
  params.bytes[72] = 101;  // sextant 0 snaps to the printer's own primary
  params.bytes[73] = 101;
  // The anchor at I 30, so that the ray through the cusp at I 50 is not level.
  for (int k = 0; k < 6; ++k) params.bytes[124 + k] = 60;
  Prepare(cone, cone, params);
  EXPECT_EQ(mapper_.set()->sextantMode[0], 8);
  EXPECT_EQ(mapper_.set()->sextantMode[2], 4);
  struct Case { float h, c, i; int status; };
  const Case cases[] = {
      // Beyond the cusp, so that the colour clips onto it.
      {0.0f, 60.0f, 50.0f, 10},           // the primary of sextant 0 on its cusp
      {1.0f / 3.0f, 60.0f, 50.0f, 11},    // that of sextant 1
      {2.0f - 0.0002f, 60.0f, 50.0f, 10},  // the end of sextant 5 is sextant 0's start
      {0.0f, 20.0f, 50.0f, 0},            // off the cusp path
      {2.0f / 3.0f, 60.0f, 50.0f, 0},     // sextant 2 keeps its hue: no snap
  };
  for (const Case& c : cases) {
    float ipt[3];
    FromPolar(c.i, c.c, c.h, ipt);
    EXPECT_EQ(mapper_.Map(ipt, 0), c.status) << c.h;
    EXPECT_EQ(mapper_.lastStatus(), c.status);
  }
}

TEST_F(ConeMapping, HuesAtZeroAndTwoTurnWithTheWrappingSextant) {
  DoubleCone cone(0.1f);  // sextant 5 runs from 1.7667 across 2 to 0.1
  CcmParamBlock params = IdentityParams();
  params.bytes[77] = 18;  // sextant 5 turns by 0.1
  params.bytes[72] = 18;  // and so does the start of sextant 0, its end
  Prepare(cone, cone, params);
  for (float h : {0.0f, 1.9999f, 1.8f}) {
    float ipt[3];
    FromPolar(50.0f, 20.0f, h, ipt);
    mapper_.Map(ipt, 0);
    EXPECT_NEAR(std::remainder(HueAngle(ipt[1], ipt[2]) - (h + 0.1f), 2.0f), 0.0f, 2e-3) << h;
  }
}

TEST_F(ConeMapping, DegenerateBoundariesGiveFiniteResults) {
  struct Collapsed : GamutBoundary {
    Collapsed() { BuildLevels(); }
  } point;
  DoubleCone flat(0.0f, 0.0f), cone;
  const GamutBoundary* pairs[][2] = {{&cone, &flat}, {&flat, &cone}, {&point, &cone}, {&cone, &point}};
  for (auto& pair : pairs) {
    GamutMapper mapper;
    mapper.SetBoundaries(pair[0], pair[1]);
    ASSERT_TRUE(mapper.Setup(IdentityParams(), 0));
    for (float i : {0.0f, 30.0f, 100.0f})
      for (float h : {0.0f, 0.7f, 1.99f}) {
        float ipt[3];
        FromPolar(i, 30.0f, h, ipt);
        mapper.Map(ipt, 1);
        for (float v : ipt) EXPECT_TRUE(std::isfinite(v)) << i << " " << h;
      }
  }
  // Without set-up or boundaries nothing is mapped.
  GamutMapper bare;
  EXPECT_FALSE(bare.Setup(IdentityParams(), 0));
  float ipt[3] = {50, 10, 10};
  EXPECT_EQ(bare.Map(ipt, 1), 0);
  EXPECT_EQ(ipt[1], 10.0f);
}

TEST_F(ConeMapping, ClippingMapperOnlyClips) {
  DoubleCone cone;
  HueTableMapper clip;
  clip.SetBoundaries(&cone, &cone);
  float outside[3], inside[3];
  FromPolar(50.0f, 80.0f, 0.0f, outside);
  FromPolar(50.0f, 20.0f, 0.3f, inside);
  const float kept[3] = {inside[0], inside[1], inside[2]};
  EXPECT_EQ(clip.Map(outside, 1), 0);
  EXPECT_NEAR(Chroma(outside), 50.0f, 1e-3);
  EXPECT_EQ(clip.Map(inside, 1), 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(inside[k], kept[k], 1e-4);
}

TEST(HueAdjustmentSet, OneForTheProcessUntilDeleted) {
  HueAdjustmentSet* set = GetHueAdjustmentSet();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(GetHueAdjustmentSet(), set);
  EXPECT_EQ(set->axis.count(), 6);
  delete set;
  HueAdjustmentSet* next = GetHueAdjustmentSet();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(GetHueAdjustmentSet(), next);
}

// The stand-in's source and printer boundaries: every colour of a 17-step grid of the source
// cube maps to a finite colour inside the printer gamut.
TEST_F(StandInTables, SourceGridMapsIntoThePrinterGamut) {
  CcmParamSet params;
  memcpy(params.block.bytes, param_, kCcmParamBytes);
  SourceRgbStage sourceStage;
  ASSERT_EQ(sourceStage.Setup(params), 0);
  sourceStage.PrepareConeWhite();
  ReferenceWhiteStage inRef, outRef;
  inRef.SetWhiteChromaticity(0.3127f, 0.3290f);
  outRef.SetWhiteChromaticity(0.3127f, 0.3290f);
  OutputWhiteStage outputWhite;
  outputWhite.SetWhiteChromaticity(0.3127f, 0.3290f);
  auto stage = SeparationStage::Create(1);
  ASSERT_TRUE(stage);
  stage->output4().LoadLut(0, lut_, other_);
  SourceGamutBoundary source;
  source.SetStages(&sourceStage, &inRef);
  ASSERT_TRUE(source.Build());
  PrinterGamutBoundary printer;
  printer.SetStages(&stage->output4(), &outputWhite, &outRef);
  ASSERT_TRUE(printer.Build(lut_));

  GamutMapper mapper;
  mapper.SetBoundaries(&source, &printer);
  ASSERT_TRUE(mapper.Setup(params.block, 0));
  HueTable check;
  check.SetBoundary(&printer);
  int outside = 0;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) {
        float rgb[3] = {r / 16.0f, g / 16.0f, b / 16.0f}, ipt[3];
        sourceStage.ToXyz(rgb, ipt);
        sourceStage.AdaptInConeSpace(ipt, inRef);
        inRef.ToWorkingSpace(ipt, 1);
        mapper.Map(ipt, 1);
        ASSERT_TRUE(std::isfinite(ipt[0]) && std::isfinite(ipt[1]) && std::isfinite(ipt[2])) << r << g << b;
        const float c = Chroma(ipt);
        const float hue = c > 0.0f ? HueAngle(ipt[1], ipt[2]) : 0.0f;
        ASSERT_FALSE(check.BuildSection(hue));
        SectionPoint p{c, ipt[0]};
        const SectionPoint before = p;
        check.ClipToSection(&p);
        // The grey-axis tint may carry a colour a little past the outline.
        if (std::hypot(p.c - before.c, p.i - before.i) > 0.5f) ++outside;
      }
  EXPECT_EQ(outside, 0);
}

}  // namespace
