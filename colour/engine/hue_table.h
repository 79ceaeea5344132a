// The cross-section of a gamut boundary in the half-plane of one hue: an outline in (chroma C,
// lightness I) from the white through one point per ring level to the black, closed along the
// grey axis, and the geometry the gamut mapping needs on it. Nothing allocates after
// construction.
#pragma once

#include "gamut_boundary.h"

#include <cstdint>

// A point in the (C, I) plane of a section.
struct SectionPoint {
  float c, i;
};

class HueTable {
 public:
  static constexpr int kMaxPoints = 11;

  HueTable();
  virtual ~HueTable() = default;

  void SetBoundary(const GamutBoundary* boundary) { boundary_ = boundary; }
  const GamutBoundary* boundary() const { return boundary_; }

  // The section at the hue (half-turns). True on failure (no boundary, a hue outside 0..2); the
  // previous section is kept then.
  bool BuildSection(float hue);

  // The first segment from start on (toward the black) or from start down (toward the white) that
  // the infinite line through a and b crosses, with the crossing; -1 when none.
  int FindCrossingForward(SectionPoint* out, SectionPoint a, SectionPoint b, int start, int count) const;
  int FindCrossingBackward(SectionPoint* out, SectionPoint a, SectionPoint b, int start, int count) const;
  // 0 inside (or at a vertex's chroma), 1 outside, -1 for a degenerate outline.
  int InsideSection(SectionPoint p) const;
  // A point outside moves to the nearest point of the outline: 1; else the inside test's result.
  int ClipToSection(SectionPoint* p) const;
  // Toward the anchor on the grey axis: new C / old C, -1 when inside (unchanged), -2 for a
  // neutral point (its lightness held between the black and the white).
  float ClipTowardAnchor(SectionPoint* p) const;
  float BoundaryChromaAt(float c, float i) const;
  // The colour's chroma over the section's at its lightness; -1 outside the lightness range.
  float ChromaRatioAt(const float ipt[3]) const;
  // The index of the point of largest chroma, and the outline lengths from the white to it and to
  // the black.
  int CuspOfSection(float* cuspLength, float* totalLength) const;
  SectionPoint PointAtArcLength(float length) const;
  // Flag 0: clipped to the nearest outline point; flag 1: toward the anchor. The result of the
  // clip.
  float ClipColour(float ipt[3], int flag);

  int count() const { return count_; }
  SectionPoint Point(int k) const { return {points_[k].c, points_[k].i}; }
  const float* plane() const { return plane_; }
  float PointP(int k) const { return points_[k].p; }
  float PointT(int k) const { return points_[k].t; }

 private:
  struct Point3 {
    float i, p, t, c;
    float unused[3];
  };

  int32_t levelCount_ = GamutBoundary::kLevels;
  int32_t levelList_[GamutBoundary::kLevels];
  float plane_[4] = {0, 0, 0, 0};
  Point3 points_[kMaxPoints] = {};
  int32_t count_ = 0;
  int32_t anchor_ = 5;
  const GamutBoundary* boundary_ = nullptr;
};
