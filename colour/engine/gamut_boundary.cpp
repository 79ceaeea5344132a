/*
 * Builds a gamut surface as closed rings of records and answers hue queries on it. A Build
 * converts the white and black unadjusted and hands them to the reference stage, then converts the
 * grey axis and surface points with that reference applied, and ends with BuildLevels. BuildLevels
 * deals the flat surface array out to the rings and derives the differences and hues that
 * CuspAtHue and RingHue read, so queries need a successful Build first. The order in which points
 * are stored must match the ring sizes.
 */
#include "gamut_boundary.h"

#include "colour_data_module.h"
#include "colour_maths.h"

#include <zrkv_colour_data.h>

#include <cmath>
#include <cstring>

namespace {

// Differences below 0.0001 become exactly 0, so LineIntersection can pick its vertical and
// horizontal cases with plain comparisons and does not divide by a tiny run.
float SnapSmall(float v) { return v > -0.0001f && v < 0.0001f ? 0.0f : v; }

// Hues of neutral colours count as 0, so every record's hue lies in 0..2.
float RecordHue(float p, float t) {
  const float h = HueAngle(p, t);
  return h < 0.0f ? 0.0f : h;
}

}  // namespace

bool LineIntersection(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float* x,
                      float* y) {
  // The lines are endless: a crossing may lie outside both pairs of points, and a caller that
  // needs it within a segment must check that itself.
  const float dx1 = SnapSmall(x1 - x2), dy1 = SnapSmall(y1 - y2);
  const float dx2 = SnapSmall(x3 - x4), dy2 = SnapSmall(y3 - y4);
  *x = 0.0f;
  *y = 0.0f;
  // Sloping first line, as y = c1 + s1 * x. For (0,0)-(2,2) and (0,2)-(2,0), s1 = 1, c1 = 0, s2 =
  // -1 and c2 = 2, which gives x = 2 / 2 = 1 and y = 1.
  if (dy1 != 0.0f && dx1 != 0.0f) {
    const float s1 = dy1 / dx1, c1 = y1 - x1 * s1;
    if (dx2 == 0.0f && dy2 != 0.0f) {
      *x = x3;
      *y = c1 + x3 * s1;
      return true;
    }
    if (dy2 == 0.0f && dx2 != 0.0f) {
      *x = (y3 - c1) / s1;
      *y = y3;
      return true;
    }
    // The two cases above took the lines with one zero difference, so a zero here means both are
    // zero and the second line has no direction.
    if (dx2 == 0.0f || dy2 == 0.0f) return false;
    const float s2 = dy2 / dx2, c2 = y3 - x3 * s2;
    if (s1 == s2) return false;
    *x = (c2 - c1) / (s1 - s2);
    *y = c1 + s1 * *x;
    return true;
  }
  if (dy1 != 0.0f && dx1 == 0.0f && dx2 != 0.0f) {
    *x = x1;
    if (dy2 == 0.0f) {
      *y = y3;
    } else {
      const float s2 = dy2 / dx2, c2 = y3 - x3 * s2;
      *y = c2 + x1 * s2;
    }
    return true;
  }
  if (dy1 == 0.0f && dx1 != 0.0f && dy2 != 0.0f) {
    if (dx2 == 0.0f) {
      *x = x3;
    } else {
      const float s2 = dy2 / dx2, c2 = y3 - x3 * s2;
      *x = (y1 - c2) / s2;
    }
    *y = y1;
    return true;
  }
  return false;
}

GamutBoundary::GamutBoundary() {
  // One record more than the ring has points: the extra one repeats the first, so code may read
  // record k + 1 of the last segment without wrapping.
  for (int level = 0; level < kLevels; ++level)
    levels_[level] = std::make_unique<BoundaryPoint[]>(size_t(levelPoints_[level]) + 1);
}

void GamutBoundary::GetWhite(float out[3]) const { memcpy(out, white_, sizeof white_); }
void GamutBoundary::GetBlack(float out[3]) const { memcpy(out, black_, sizeof black_); }

void GamutBoundary::BuildLevels() {
  // The end levels are single points. Both of their records hold the same colour, with zero
  // differences and hue 0.
  for (int end : {0, kLevels - 1}) {
    const float* c = end == 0 ? white_ : black_;
    BoundaryPoint& r = levels_[end][0];
    r = BoundaryPoint{c[0], c[1], c[2], 0, 0, 0, 0, 0, 0};
    levels_[end][1] = r;
  }
  int next = 0;
  for (int level = 1; level < kLevels - 1; ++level) {
    const int n = levelPoints_[level];
    BoundaryPoint* ring = levels_[level].get();
    for (int k = 0; k <= n; ++k) {
      // The modulo makes record n take the first point's colour, which the difference loop below
      // needs for segment n - 1. Levels 1 to 9 use 6+12+18+24+30+24+18+12+6 = 150 points.
      const float* c = surface_[next + (k % n)];
      ring[k] = BoundaryPoint{c[0], c[1], c[2], 0, 0, 0, 0, 0, 0};
    }
    next += n;
    for (int k = 0; k < n; ++k) {
      BoundaryPoint& r = ring[k];
      const BoundaryPoint& s = ring[k + 1];
      r.dI = s.i - r.i;
      r.dP = s.p - r.p;
      r.dT = s.t - r.t;
      r.hue = RecordHue(r.p, r.t);
      if (level == kMiddle) {
        r.step = std::sqrt(r.dP * r.dP + r.dT * r.dT);
        r.chroma = std::sqrt(r.p * r.p + r.t * r.t);
      }
    }
    // Copied again once record 0 has its differences and hue, since the closing record so far
    // holds a colour alone.
    ring[n] = ring[0];
  }
}

int GamutBoundary::CuspAtHue(float hue, float out[3]) const {
  // Written as a negated range test so that a NaN hue is refused too; out is then left untouched.
  if (!(hue >= 0.0f && hue <= 2.0f)) return -1;
  const int n = levelPoints_[kMiddle];
  const BoundaryPoint* ring = levels_[kMiddle].get();
  int segment = n - 1;
  for (int k = 0; k < n; ++k) {
    const float f = ring[k].hue, e = ring[k + 1].hue;
    // A segment whose end hue is not above its start is taken to pass from 2 to 0. With f = 1.9
    // and e = 0.1, hues 1.95 and 0.05 both fall inside.
    const bool inside = e > f ? (f <= hue && hue <= e) : (hue >= f || (hue >= 0.0f && hue <= e));
    if (inside) {
      segment = k;
      break;
    }
  }
  const BoundaryPoint& r = ring[segment];
  const BoundaryPoint& s = ring[segment + 1];
  float dirP, dirT;
  // The hue's ray is the line from the origin through this point; the chroma of 20 gives it a
  // direction and does not affect the crossing.
  HueChromaToAb(hue, 20.0f, &dirP, &dirT);
  float p, t;
  LineIntersection(r.p, r.t, s.p, s.t, 0.0f, 0.0f, dirP, dirT, &p, &t);
  const float dist = std::sqrt((p - r.p) * (p - r.p) + (t - r.t) * (t - r.t));
  // Lightness follows the share of the (P, T) step covered: a crossing 3 along a step of 12 adds a
  // quarter of dI. A zero step keeps the start's lightness.
  out[0] = r.step > 0.0f ? r.i + dist / r.step * r.dI : r.i;
  out[1] = p;
  out[2] = t;
  return segment;
}

float GamutBoundary::RingHue(int sextant, int index) const {
  const int n = levelPoints_[kMiddle];
  // The middle ring has 30 points, 5 a sextant. The double modulo accepts negative indexes:
  // sextant 0, index -1 gives point 29.
  int k = sextant * (n / 6) + index;
  k = ((k % n) + n) % n;
  return levels_[kMiddle][k].hue;
}

void SourceGamutBoundary::SetStages(const SourceRgbStage* source, ReferenceWhiteStage* reference) {
  source_ = source;
  reference_ = reference;
}

void SourceGamutBoundary::Convert(const float rgb[3], float out[3], int apply) const {
  ApplyMatrix3f(source_->rgbToXyz, rgb, out);
  source_->AdaptInConeSpace(out, *reference_);
  reference_->ToWorkingSpace(out, apply);
}

bool SourceGamutBoundary::Build() {
  if (!source_ || !reference_) return false;
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  float white[3], black[3];
  Convert(one, white, 0);
  Convert(zero, black, 0);
  // Must come before the conversions with apply 1, which use these reference points.
  reference_->SetReferencePoints(white, black, white_, black_);

  const int count = axis_.count();
  for (int k = 0; k < count; ++k) {
    const float e = count > 1 ? float(k) / float(count - 1) : 0.0f;
    const float grey[3] = {e, e, e};
    float c[3];
    Convert(grey, c, 1);
    axis_[k].i = c[0];
    axis_[k].p = c[1];
    axis_[k].t = c[2];
  }

  int n = 0;
  auto add = [&](float r, float g, float b) {
    const float rgb[3] = {r, g, b};
    Convert(rgb, surface_[n++], 1);
  };
  const float step = 0.2f;
  // Rings from near white to full saturation: the smallest channel is d and the largest 1, running
  // red, yellow, green, cyan, blue, magenta. Each loop stops short of the corner the next one
  // starts with, so a ring has 6 * (5 - i) points without duplicates.
  for (int i = 4; i >= 0; --i) {
    const float d = step * float(i);
    for (int j = i; j <= 4; ++j) add(1, step * j, d);
    for (int j = 5; j > i; --j) add(step * j, 1, d);
    for (int j = i; j <= 4; ++j) add(d, 1, step * j);
    for (int j = 5; j > i; --j) add(d, step * j, 1);
    for (int j = i; j <= 4; ++j) add(step * j, d, 1);
    for (int j = 5; j > i; --j) add(1, d, step * j);
  }
  const float v[5] = {0.0f, 2.0f / 255.0f, 5.0f / 255.0f, 15.0f / 255.0f, 80.0f / 255.0f};
  // Rings from the middle toward black: the largest channel is e and the smallest 0, with 6 * i
  // points in the same corner order.
  for (int i = 4; i >= 1; --i) {
    const float e = v[i];
    for (int j = 0; j < i; ++j) add(e, v[j], 0);
    for (int j = i; j >= 1; --j) add(v[j], e, 0);
    for (int j = 0; j < i; ++j) add(0, e, v[j]);
    for (int j = i; j >= 1; --j) add(0, v[j], e);
    for (int j = 0; j < i; ++j) add(v[j], 0, e);
    for (int j = i; j >= 1; --j) add(e, 0, v[j]);
  }
  BuildLevels();
  return true;
}

void PrinterGamutBoundary::SetStages(const SeparationOutput* output, const OutputWhiteStage* outputWhite,
                                     ReferenceWhiteStage* reference) {
  output_ = output;
  outputWhite_ = outputWhite;
  reference_ = reference;
}

void PrinterGamutBoundary::Convert(const uint8_t* point, float out[3], int apply) const {
  for (int i = 0; i < 3; ++i) out[i] = ReadBlockField<float>(point, 4 * i);
  output_->ScaleByWhiteRatio(out, *outputWhite_);
  outputWhite_->AdaptInConeSpace(out, *reference_);
  reference_->ToWorkingSpace(out, apply);
}

bool PrinterGamutBoundary::Build(const uint8_t* ccmLut) {
  if (!output_ || !outputWhite_ || !reference_ || !ccmLut) return false;
  const uint8_t* points = ccmLut + kCcmLutBoundaryOffset;
  const int count = axis_.count();
  if (count != kCcmLutBoundaryAxisPoints) return false;  // the block holds exactly that many
  float white[3], black[3];
  // The block's axis runs from white to black, the reverse of the source axis, in records of 12
  // bytes (three floats).
  Convert(points, white, 0);
  Convert(points + 12 * size_t(count - 1), black, 0);
  reference_->SetReferencePoints(white, black, white_, black_);
  for (int k = 0; k < count; ++k) {
    float c[3];
    Convert(points + 12 * size_t(k), c, 1);
    axis_[k].i = c[0];
    axis_[k].p = c[1];
    axis_[k].t = c[2];
  }
  const uint8_t* ring = points + 12 * size_t(count);
  for (int k = 0; k < kTotalPoints; ++k) Convert(ring + 12 * size_t(k), surface_[k], 1);
  BuildLevels();
  return true;
}
