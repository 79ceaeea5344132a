// Cross-sections of gamut boundaries, checked against the double cone's triangles.
#include "hue_table.h"

#include "colour_maths.h"
#include "double_cone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class ConeSection : public testing::Test {
 protected:
  void SetUp() override {
    table_.SetBoundary(&cone_);
    ASSERT_FALSE(table_.BuildSection(1.0f / 3.0f));
  }
  DoubleCone cone_;
  HueTable table_;
};

TEST_F(ConeSection, SectionsAreTheConesTriangle) {
  for (float h : {0.0f, 1.0f / 3.0f, 1.0f, 5.0f / 3.0f, 2.0f}) {
    ASSERT_FALSE(table_.BuildSection(h)) << h;
    ASSERT_EQ(table_.count(), 11);
    for (int k = 0; k < 11; ++k) {
      const float i = 100.0f - 10.0f * k;
      EXPECT_NEAR(table_.Point(k).i, i, 1e-3) << h << " " << k;
      EXPECT_NEAR(table_.Point(k).c, DoubleCone::ChromaAt(i), 1e-3) << h << " " << k;
      if (k > 0 && k < 10) {
        EXPECT_NEAR(std::remainder(HueAngle(table_.PointP(k), table_.PointT(k)) - h, 2.0f), 0.0f, 1e-4);
      }
    }
  }
  // Between the records each ring is cut on its chord: at the hue, within the triangle, and no
  // shorter than the chord's middle.
  ASSERT_FALSE(table_.BuildSection(0.1f));
  for (int k = 1; k < 10; ++k) {
    const float i = table_.Point(k).i, c = table_.Point(k).c;
    EXPECT_NEAR(std::remainder(HueAngle(table_.PointP(k), table_.PointT(k)) - 0.1f, 2.0f), 0.0f, 1e-4);
    const int n = cone_.LevelPoints(k);
    EXPECT_LE(c, DoubleCone::ChromaAt(i) + 1e-3);
    EXPECT_GE(c, DoubleCone::ChromaAt(i) * std::cos(M_PI / n) - 1e-3);
  }
  // A hue outside 0..2, or no boundary, keeps the section there is.
  const float before = table_.Point(5).c;
  EXPECT_TRUE(table_.BuildSection(2.0001f));
  EXPECT_TRUE(table_.BuildSection(-1.0f));
  EXPECT_EQ(table_.Point(5).c, before);
  HueTable unbound;
  EXPECT_TRUE(unbound.BuildSection(0.5f));
  EXPECT_EQ(unbound.count(), 0);
}

TEST_F(ConeSection, InsideAndClipping) {
  struct Case { float c, i; int inside; float clippedC, clippedI; };
  const Case cases[] = {
      {25, 50, 0, 25, 50},   // well inside
      {0, 50, 0, 0, 50},     // on the grey axis
      {0, 120, 0, 0, 120},   // chroma 0 above the white: white and black have chroma 0
      {50, 50, 0, 50, 50},   // the cusp itself
      {60, 50, 1, 50, 50},   // beyond the cusp: the cusp is nearest
      {45, 75, 1, 35, 65},   // above the upper edge: the foot of the perpendicular
      {25, 5, 1, 15, 15},    // below the lower edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table_.InsideSection({c.c, c.i}), c.inside) << c.c << " " << c.i;
    SectionPoint p{c.c, c.i};
    EXPECT_EQ(table_.ClipToSection(&p), c.inside);
    EXPECT_NEAR(p.c, c.clippedC, 1e-3) << c.c << " " << c.i;
    EXPECT_NEAR(p.i, c.clippedI, 1e-3);
  }
  // A point at exactly a vertex's chroma counts as inside, whatever its lightness.
  const float vertexC = table_.Point(3).c;
  EXPECT_EQ(table_.InsideSection({vertexC, 95}), 0);
  EXPECT_EQ(table_.InsideSection({vertexC + 0.01f, 95}), 1);

  // Rings without chroma: the outline runs along the grey axis, and points clip onto it.
  DoubleCone flat(0.0f, 0.0f);
  HueTable axis;
  axis.SetBoundary(&flat);
  ASSERT_FALSE(axis.BuildSection(0.5f));
  SectionPoint p{20, 50};
  EXPECT_EQ(axis.ClipToSection(&p), 1);
  EXPECT_NEAR(p.c, 0.0f, 1e-4);
  EXPECT_NEAR(p.i, 50.0f, 1e-4);
  EXPECT_EQ(axis.ClipTowardAnchor(&p), -2.0f);
  // A boundary collapsed to one point is degenerate: nothing is clipped.
  struct Collapsed : GamutBoundary {
    Collapsed() { BuildLevels(); }
  } point;
  HueTable none;
  none.SetBoundary(&point);
  ASSERT_FALSE(none.BuildSection(0.5f));
  p = {20, 50};
  EXPECT_EQ(none.InsideSection(p), -1);
  EXPECT_EQ(none.ClipToSection(&p), -1);
  EXPECT_EQ(p.c, 20.0f);
  float cusp, total;
  EXPECT_EQ(none.CuspOfSection(&cusp, &total), 0);
  EXPECT_EQ(total, 0.0f);
  const SectionPoint q = none.PointAtArcLength(5.0f);
  EXPECT_EQ(q.c, 0.0f);
}

TEST_F(ConeSection, TowardTheAnchor) {
  // Inside: unchanged.
  SectionPoint p{20, 50};
  EXPECT_EQ(table_.ClipTowardAnchor(&p), -1.0f);
  EXPECT_EQ(p.c, 20.0f);
  // Outside: along the line to (0, 50), the anchor, onto the outline.
  p = {100, 60};
  const float r = table_.ClipTowardAnchor(&p);
  EXPECT_NEAR(p.c + p.i, 100.0f, 1e-3);                // on the upper edge
  EXPECT_NEAR((p.i - 50.0f) / p.c, 10.0f / 100.0f, 1e-4);  // on the line to the anchor
  EXPECT_NEAR(r, p.c / 100.0f, 1e-6);
  // Neutral points are held between the black and the white.
  for (const auto& c : {SectionPoint{0, 120}, SectionPoint{0.00005f, -5}, SectionPoint{0, 40}}) {
    SectionPoint q = c;
    EXPECT_EQ(table_.ClipTowardAnchor(&q), -2.0f);
    EXPECT_EQ(q.i, std::fmin(std::fmax(c.i, 0.0f), 100.0f));
  }
  // Through a colour: flag 1 scales its P and T.
  float ipt[3] = {60, 80, 60};  // chroma 100 at hue 0.2048
  const float ratio = table_.ClipColour(ipt, 1);
  EXPECT_GT(ratio, 0.0f);
  EXPECT_LT(ratio, 1.0f);
  EXPECT_NEAR(ipt[1], 80 * ratio, 1e-4);
  EXPECT_NEAR(ipt[2], 60 * ratio, 1e-4);
  float kept[3] = {60, 80, 60};
  EXPECT_EQ(table_.ClipColour(kept, 0), 1.0f);
  const float keptC = std::sqrt(kept[1] * kept[1] + kept[2] * kept[2]);
  EXPECT_LE(keptC + kept[0], 100.0f + 1.0f);  // within the chord-cut cone
  EXPECT_NEAR(HueAngle(kept[1], kept[2]), HueAngle(80, 60), 1e-4);
}

TEST_F(ConeSection, ChromaExtentCuspAndArcLength) {
  EXPECT_NEAR(table_.BoundaryChromaAt(10, 30), 30.0f, 1e-3);
  EXPECT_NEAR(table_.BoundaryChromaAt(0, 75), 25.0f, 1e-3);
  EXPECT_NEAR(table_.BoundaryChromaAt(70, 50), 70.0f, 1e-3);  // already beyond: kept
  EXPECT_EQ(table_.BoundaryChromaAt(-5, 150), 0.0f);

  const float at30[3] = {30, 15, 0}, black[3] = {0, 1, 0}, white[3] = {100, 1, 0}, above[3] = {101, 0, 0};
  EXPECT_NEAR(table_.ChromaRatioAt(at30), 0.5f, 1e-4);
  EXPECT_EQ(table_.ChromaRatioAt(black), -1.0f);
  EXPECT_EQ(table_.ChromaRatioAt(white), 1.0f);  // the section has no chroma there
  EXPECT_EQ(table_.ChromaRatioAt(above), -1.0f);

  float cusp, total;
  EXPECT_EQ(table_.CuspOfSection(&cusp, &total), 5);
  EXPECT_NEAR(cusp, 50.0f * std::sqrt(2.0f), 1e-3);
  EXPECT_NEAR(total, 100.0f * std::sqrt(2.0f), 1e-3);
  struct Case { float length, c, i; };
  const Case points[] = {{0, 0, 100}, {cusp, 50, 50}, {total, 0, 0}, {cusp / 2, 25, 75},
                         {cusp * 1.5f, 25, 25}, {-3, 0, 100}, {total + 5, 0, 0}};
  for (const Case& c : points) {
    const SectionPoint p = table_.PointAtArcLength(c.length);
    EXPECT_NEAR(p.c, c.c, 1e-3) << c.length;
    EXPECT_NEAR(p.i, c.i, 1e-3) << c.length;
  }
}

TEST_F(ConeSection, LineCrossings) {
  SectionPoint out;
  // The vertical line at chroma 25 crosses the upper edge searching from the white and the lower
  // edge searching from the black.
  EXPECT_EQ(table_.FindCrossingForward(&out, {25, 0}, {25, 100}, 0, 11), 2);
  EXPECT_NEAR(out.i, 75.0f, 1e-3);
  EXPECT_EQ(table_.FindCrossingBackward(&out, {25, 0}, {25, 100}, 9, 11), 7);
  EXPECT_NEAR(out.i, 25.0f, 1e-3);
  // From a later segment on, the next crossing.
  EXPECT_EQ(table_.FindCrossingForward(&out, {25, 0}, {25, 100}, 3, 11), 7);
  // A line past the figure, or parallel to every edge it meets, crosses nothing.
  EXPECT_EQ(table_.FindCrossingForward(&out, {60, 0}, {60, 100}, 0, 11), -1);
  EXPECT_EQ(table_.FindCrossingBackward(&out, {60, 0}, {60, 100}, 9, 11), -1);
  EXPECT_EQ(table_.FindCrossingForward(&out, {0, 200}, {10, 190}, 0, 6), -1);
}

}  // namespace
