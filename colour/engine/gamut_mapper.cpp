/*
 * Maps working-space colours from the source gamut into the printer gamut. SetBoundaries must come
 * first, then Setup, which decodes the parameter block into the hue adjustment set and the
 * lightness curve, then Map for each colour. MapColour sends near-neutrals down a lightness-only
 * path; for others it finds where a ray from an anchor leaves the source outline, carries that
 * place to the printer outline at the rotated hue, and moves the colour in proportion. Map then
 * adds a grey-axis tint that fades with chroma. GamutMapper objects share one hue adjustment set,
 * so a Setup on one rewrites the sextant values the others read.
 */
#include "gamut_mapper.h"

#include "colour_maths.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Created on the first request and reset by the set's own destructor, so a later request makes a
// new set rather than returning a dead pointer.
HueAdjustmentSet* g_hueAdjustments = nullptr;

// A signed level of the block as a factor, limited to -1..1.
float LevelFactor(int8_t v) {
  if (v < -100) return -1.0f;
  if (v > 100) return 1.0f;
  return float(v) * 0.01f;
}

// u8 v as v * 0.005, or 1 from 200 on.
float Fraction(uint8_t v) { return v >= 200 ? 1.0f : float(v) * 0.005f; }

// A signed exponent level e as e + 1 upward, 1 / (1 - e) downward.
float ExponentFromLevel(int8_t v) {
  // Opposite levels give reciprocal exponents: 50 gives 1.5 and -50 gives 1 / 1.5 = 0.667. Level 0
  // gives 1, a straight line.
  const float e = LevelFactor(v);
  return e >= 0.0f ? e + 1.0f : 1.0f / (1.0f - e);
}

// A level is one degree, in half-turns: 30 gives 0.1667. Level 101 returns 8, a marker far outside
// the real range of about -0.556..0.556, which SetupSextants detects with its test for more than
// 6.
float HueShift(int8_t v) {
  if (v <= -100) return -0.55556f;
  if (v == 101) return 8.0f;
  if (v > 101) return 0.55556f;
  return float(v) * 0.0055555557f;
}

// Runs from 0.5 to 2 with 1 at level 0; -50 gives 1 / 1.5 = 0.667.
float HueExponent(int8_t v) {
  if (v <= -100) return 0.5f;
  if (v >= 100) return 2.0f;
  if (v < 0) return 1.0f / (1.0f - 0.01f * v);
  return 1.0f + 0.01f * v;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// fmod keeps the sign, so -0.5 needs the added turn to become 1.5. A tiny negative can round to
// exactly 2 after that, and the last test turns it into 0.
float WrapHue(float h) {
  h = std::fmod(h, 2.0f);
  if (h < 0.0f) h += 2.0f;
  return h >= 2.0f ? 0.0f : h;
}

// x ^ e for x in 0..1; a non-positive base gives 0.
float PowerOfUnit(float x, float e) {
  // The negated test also sends NaN to 0, and makes 0 to the power 0 give 0 where pow would give
  // 1.
  if (!(x > 0.0f)) return 0.0f;
  return float(std::pow(double(x), double(e)));
}

// The cusp's share of the section's outline, moved by a cusp shift s (toward the white for s > 0).
float ShiftCusp(float position, float s) { return s >= 0.0f ? position * (1.0f - s) : position * (1.0f + s) - s; }

// Arc length to the cusp as a share of the whole outline, 0 being the white end. An outline
// without length counts as half-way.
float CuspPosition(const HueTable& section) {
  float cusp, total;
  section.CuspOfSection(&cusp, &total);
  return total > 0.0f ? cusp / total : 0.5f;
}

}  // namespace

HueAdjustmentSet::~HueAdjustmentSet() {
  if (g_hueAdjustments == this) g_hueAdjustments = nullptr;
}

HueAdjustmentSet* GetHueAdjustmentSet() {
  if (!g_hueAdjustments) {
    g_hueAdjustments = new (std::nothrow) HueAdjustmentSet;
    // SetupAxisTargets indexes records 0 to 5 directly, so a set whose axis could not be allocated
    // is dropped and the caller gets null.
    if (g_hueAdjustments && g_hueAdjustments->axis.count() != 6) {
      delete g_hueAdjustments;  // clears the reference
    }
  }
  return g_hueAdjustments;
}

// Three straight pieces through (0, 0), (x1, y1), (x2, y2) and (1, 1); callers keep x1 <= x2. With
// knots (0.2, 0.1) and (0.8, 0.7), x = 0.5 gives 0.1 + 0.3 * 0.6 / 0.6 = 0.4.
float PiecewiseCurve(float x, float x1, float x2, float y1, float y2) {
  float xs, xe, ys, ye;
  if (x <= x1) {
    xs = 0.0f, xe = x1, ys = 0.0f, ye = y1;
  } else if (x <= x2) {
    xs = x1, xe = x2, ys = y1, ye = y2;
  } else {
    xs = x2, xe = 1.0f, ys = y2, ye = 1.0f;
  }
  float y;
  // Avoids dividing by the width of a piece that has practically none, as when both knots
  // coincide.
  if (xe - xs <= 0.0001f)
    y = x * (ys + ye) / 2.0f;
  else
    y = ys + (x - xs) * (ye - ys) / (xe - xs);
  // Snaps results near or beyond the ends to exactly 0 or 1, which also bounds the output for x
  // outside 0..1.
  if (1.0f - y < 0.0001f) return 1.0f;
  if (y < 0.0001f) return 0.0f;
  return y;
}

// The pointers are kept and read by later calls, so both boundaries must stay alive as long as the
// mapper is used.
void GamutMapperBase::SetBoundaries(const GamutBoundary* source, const GamutBoundary* printer) {
  source_ = source;
  printer_ = printer;
  sourceSection_.SetBoundary(source);
  printerSection_.SetBoundary(printer);
}

// The tint is the target axis's (P, T) at this lightness minus the straight line between the axis
// ends, so it vanishes at both ends. With neutral ends at 0 and 100 and a record with P = 2 at 50,
// lightness 75 gets P = 1. Lightness off the axis gives false and a zero tint.
bool GamutMapperBase::AxisTintAt(float i, float tint[2]) const {
  tint[0] = tint[1] = 0.0f;
  if (!axisTarget_ || axisTarget_->count() < 2) return false;
  const int n = axisTarget_->count();
  float first[3], last[3];
  axisTarget_->AxisColour(0, first);
  axisTarget_->AxisColour(n - 1, last);
  for (int k = 0; k + 1 < n; ++k) {
    float a[3], b[3];
    axisTarget_->AxisColour(k, a);
    axisTarget_->AxisColour(k + 1, b);
    // Ordering each pair by lightness lets the list run in either direction.
    const float* lower = a[0] <= b[0] ? a : b;
    const float* upper = a[0] <= b[0] ? b : a;
    if (!(i >= lower[0] && i <= upper[0])) continue;
    const float span = upper[0] - lower[0];
    // SetupAxisTargets can leave neighbouring records equal; the zero span then takes the lower
    // record instead of dividing by 0.
    const float w = span > 0.0f ? (i - lower[0]) / span : 0.0f;
    const float ends = first[0] - last[0];
    const float u = ends != 0.0f ? (i - last[0]) / ends : 0.0f;
    for (int c = 0; c < 2; ++c) {
      const float target = lower[c + 1] + w * (upper[c + 1] - lower[c + 1]);
      const float line = last[c + 1] + u * (first[c + 1] - last[c + 1]);
      tint[c] = target - line;
    }
    return true;
  }
  return false;
}

// The neutral threshold is interpolated by lightness: 2 at black and 4 at white give 3 at 50. It
// is stored before MapColour, which compares the colour's chroma with it.
int GamutMapperBase::Map(float ipt[3], int applyTint) {
  const float i = ipt[0];
  float threshold;
  if (i < 0.0001f)
    threshold = neutralThreshold0_;
  else if (i > 99.9999f)
    threshold = neutralThreshold100_;
  else
    threshold = neutralThreshold0_ + (neutralThreshold100_ - neutralThreshold0_) * i / 100.0f;
  chromaThreshold_ = std::max(threshold, 0.001f);

  neutralPath_ = false;
  const int status = MapColour(ipt);
  // The neutral path builds no printer section, so without this the section would still belong to
  // an earlier colour.
  if (neutralPath_) {
    const float h = HueAngle(ipt[1], ipt[2]);
    printerSection_.BuildSection(h < 0.0f ? 0.0f : h);
  }
  if (applyTint) {
    float tint[2];
    if (AxisTintAt(ipt[0], tint)) {
      const float c = std::sqrt(ipt[1] * ipt[1] + ipt[2] * ipt[2]);
      float x = 0.0f;
      if (c > 0.0f) {
        x = printerSection_.ChromaRatioAt(ipt);
        if (x > 1.0f) x = 1.0f;
      }
      // The grey axis takes the whole tint and the outline none; a ratio of 0.25 takes 75 percent.
      // A negative ratio leaves the colour untinted.
      if (x >= 0.0f) {
        ipt[1] += (1.0f - x) * tint[0];
        ipt[2] += (1.0f - x) * tint[1];
      }
    }
  }
  lastStatus_ = status;
  return status;
}

int HueTableMapper::MapColour(float ipt[3]) {
  printerSection_.ClipColour(ipt, 0);
  return 0;
}

GamutMapper::GamutMapper() : set_(GetHueAdjustmentSet()) {}

float GamutMapper::MapLightness(float i) const {
  return 100.0f * PiecewiseCurve(i / 100.0f, lightX_[0], lightX_[1], lightY_[0], lightY_[1]);
}

// The same curve with its knots swapped: with x knots 0.2, 0.8 and y knots 0.1, 0.7, 50 maps to 40
// and 40 comes back as 50.
float GamutMapper::InverseLightness(float i) const {
  return 100.0f * PiecewiseCurve(i / 100.0f, lightY_[0], lightY_[1], lightX_[0], lightX_[1]);
}

// Returns the change in lightness, not the new lightness. With a source range of 0..100 and a
// printer range of 10..90, 0 gives +10, 50 gives 0 and 100 gives -10.
float GamutMapper::LightnessOffset(float x) const {
  if (!source_ || !printer_) return 0.0f;
  const float sk = source_->black()[0], sw = source_->white()[0];
  const float pk = printer_->black()[0], pw = printer_->white()[0];
  // Boundaries without lightness span carry lightness over as it is.
  const float f = sw != sk ? (x - sk) / (sw - sk) : x / 100.0f;
  return pk + (pw - pk) * f - x;
}

bool GamutMapper::Setup(const CcmParamBlock& block, int32_t specialMode) {
  if (!set_ || !source_ || !printer_) return false;
  // Runs first because it decodes the neutral thresholds that special mode 1 copies below.
  SetupAxisTargets(block);
  if (specialMode == 1) {
    axisTarget_ = &printer_->axis();
    neutralThreshold0_ = set_->neutralThreshold0;
    neutralThreshold100_ = set_->neutralThreshold100;
  } else {
    axisTarget_ = &set_->axis;
    // So small a threshold leaves the neutral path to colours with practically no chroma.
    neutralThreshold0_ = neutralThreshold100_ = 0.001f;
  }
  SetupSextants(block);

  HueAdjustmentSet& s = *set_;
  for (int k = 0; k < 6; ++k) {
    s.sourceCuspShift[k] = LevelFactor(block.Level(88 + k));
    s.printerCuspShift[k] = LevelFactor(block.Level(94 + k));
    s.sourceLowerExponent[k] = ExponentFromLevel(block.Level(100 + k));
    s.sourceUpperExponent[k] = ExponentFromLevel(block.Level(106 + k));
    s.printerLowerExponent[k] = ExponentFromLevel(block.Level(112 + k));
    s.printerUpperExponent[k] = ExponentFromLevel(block.Level(118 + k));
    const uint8_t anchor = block.Setting(124 + k);
    s.anchorLightness[k] = anchor >= 200 ? 100.0f : anchor * 0.5f;
    s.anchorWeight[k] = block.Setting(130 + k) * 0.005f;
    s.chromaX1[k] = Fraction(block.Setting(140 + k));
    s.chromaX2[k] = Fraction(block.Setting(146 + k));
    s.chromaY1[k] = Fraction(block.Setting(152 + k));
    s.chromaY2[k] = Fraction(block.Setting(158 + k));
    // Powers run from 0 to 8, byte 100 giving 4. MapColour takes 0 as switched off.
    s.chromaPower[k] = Fraction(block.Setting(164 + k)) * 8.0f;
    s.lightnessPower[k] = Fraction(block.Setting(170 + k)) * 8.0f;
  }
  s.lightnessX[0] = Fraction(block.Setting(136));
  s.lightnessX[1] = Fraction(block.Setting(137));
  s.lightnessY[0] = Fraction(block.Setting(138));
  s.lightnessY[1] = Fraction(block.Setting(139));
  const float sk = source_->black()[0], sw = source_->white()[0];
  // Keeps the anchor in the middle 60 percent of the source's lightness range: 20..80 for a source
  // of 0..100.
  s.anchorLow = sk + 0.2f * (sw - sk);
  s.anchorHigh = sk + 0.8f * (sw - sk);
  lightX_[0] = s.lightnessX[0];
  // PiecewiseCurve needs rising knots, so a second knot below the first is raised to it.
  lightX_[1] = std::max(s.lightnessX[1], s.lightnessX[0]);
  lightY_[0] = s.lightnessY[0];
  lightY_[1] = std::max(s.lightnessY[1], s.lightnessY[0]);
  return true;
}

void GamutMapper::SetupAxisTargets(const CcmParamBlock& block) {
  HueAdjustmentSet& s = *set_;
  s.neutralThreshold0 = block.Setting(176) * 0.1f;
  s.neutralThreshold100 = block.Setting(177) * 0.1f;
  auto& r = s.axis;
  // Record 0 is the white end and record 5 the black end, both without offset, so the loop below
  // can compare against their fractions.
  r[0] = HueAdjustmentRecord{};
  r[0].fraction = 1.0f;
  r[5] = HueAdjustmentRecord{};
  for (int k = 4; k >= 1; --k) {
    const int byte = 4 - k;  // records 4, 3, 2, 1 from bytes 180..183
    HueAdjustmentRecord& rec = r[k];
    rec = HueAdjustmentRecord{};
    rec.fraction = Fraction(block.Setting(180 + byte));
    if (rec.fraction > r[5].fraction && rec.fraction < r[0].fraction) {
      rec.offsetP = Clamp(block.Level(184 + byte) * 0.1f, -10.0f, 10.0f);
      rec.offsetT = Clamp(block.Level(188 + byte) * 0.1f, -10.0f, 10.0f);
    } else {
      // A fraction at 0 or 1 becomes a copy of that end record, which drops its offset and keeps
      // the ends neutral.
      const HueAdjustmentRecord& end = rec.fraction >= 1.0f ? r[0] : r[5];
      rec.fraction = end.fraction;
      rec.offsetP = end.offsetP;
      rec.offsetT = end.offsetT;
    }
  }
  // Makes fractions rise from record 5 to record 0. With records 4 to 1 at 0.3, 0.2, 0.6 and 0.8,
  // record 3 becomes a copy of record 4.
  for (int k = 4; k >= 0; --k)
    if (r[k + 1].fraction > r[k].fraction) {
      r[k].fraction = r[k + 1].fraction;
      r[k].offsetP = r[k + 1].offsetP;
      r[k].offsetT = r[k + 1].offsetT;
    }
  const float pk = printer_->black()[0], pw = printer_->white()[0];
  HueTable section;
  section.SetBoundary(printer_);
  for (int k = 0; k < 6; ++k) {
    HueAdjustmentRecord& rec = r[k];
    rec.i = pk + (pw - pk) * rec.fraction;
    rec.p = rec.offsetP;
    rec.t = rec.offsetT;
    rec.chroma = std::sqrt(rec.p * rec.p + rec.t * rec.t);
    rec.hue = 0.0f;
    if (rec.chroma == 0.0f) continue;
    rec.hue = HueAngle(rec.p, rec.t);
    // A non-zero result means no section to measure against, so the offset stays as decoded.
    if (section.BuildSection(rec.hue)) continue;
    // The printer's chroma at the record's lightness bounds the offset.
    float largest = 0.0f;
    SectionPoint crossing;
    for (int start = 0; start <= section.count() - 2;) {
      // A horizontal line at the record's lightness is tried against the remaining segments,
      // restarting after each hit, because the outline may cross it more than once and the largest
      // chroma counts.
      const int seg = section.FindCrossingForward(&crossing, {50.0f, rec.i}, {-10.0f, rec.i}, start, section.count());
      if (seg < 0) break;
      largest = std::max(largest, crossing.c);
      start = seg + 1;
    }
    if (largest < rec.chroma) {
      // Shrinks the offset along its own hue: (3, 4) with a largest chroma of 2.5 becomes (1.5,
      // 2). Without a crossing it shrinks to 0.
      const float scale = largest / rec.chroma;
      rec.p *= scale;
      rec.t *= scale;
      rec.offsetP = rec.p;
      rec.offsetT = rec.t;
      rec.chroma = largest;
    }
  }
}

void GamutMapper::SetupSextants(const CcmParamBlock& block) {
  HueAdjustmentSet& s = *set_;
  float source[7], printer[7];
  for (int k = 0; k < 6; ++k) {
    s.hueShift[k] = HueShift(block.Level(72 + k));
    s.exponent[k] = HueExponent(block.Level(80 + k));
    float start = source_->RingHue(k, 0);
    // Adds the fewest whole turns that bring this start up to the previous one: 0.1 after 1.9
    // becomes 2.1. The starts then ascend, and the spacing checks below need no wrap handling.
    if (k > 0) start += 2.0f * std::ceil((source[k - 1] - start) / 2.0f);
    source[k] = start;
    if (s.hueShift[k] > 6.0f) {
      // The printer's own primary or secondary, taken on the same turn as the source start.
      float own = printer_->RingHue(k, 0);
      // For the first sextant the reference lies half a turn below the source start, so the
      // printer hue lands within half a turn of it. Source 0.1 and own hue 1.95 give -0.05.
      const float ref = k > 0 ? printer[k - 1] : source[0] - 1.0f;
      own += 2.0f * std::ceil((ref - own) / 2.0f);
      printer[k] = own;
      s.sextantMode[k] = 8;
    } else {
      printer[k] = source[k] + s.hueShift[k];
      s.sextantMode[k] = s.hueShift[k] == 0.0f ? 4 : 0;
    }
  }
  source[6] = source[0] + 2.0f;
  printer[6] = printer[0] + 2.0f;
  // Keeps neighbouring starts at least 0.03 apart and leaves room for those still to come before
  // the turn closes. A start moved here loses mode 8, as it is no longer the printer's own hue.
  for (int k = 0; k < 5; ++k) {
    if (printer[k + 1] < printer[k] + 0.03f) {
      printer[k + 1] = printer[k] + 0.03f;
      s.sextantMode[k + 1] = 0;
    } else if (printer[k + 1] > printer[6] - (5 - k) * 0.03f) {
      printer[k + 1] = printer[6] - (5 - k) * 0.03f;
      s.sextantMode[k + 1] = 0;
    }
  }
  for (int k = 0; k < 6; ++k) {
    s.sourceStart[k] = WrapHue(source[k]);
    s.printerStart[k] = WrapHue(printer[k]);
  }
  s.sourceStart[6] = s.sourceStart[0];
  s.printerStart[6] = s.printerStart[0];
  for (int k = 0; k < 6; ++k) {
    // Wrapped starts can step down across 2: from 1.9 to 0.2 gives -1.7, and the added turn makes
    // the width 0.3.
    float w = s.sourceStart[k + 1] - s.sourceStart[k];
    if (w < 0.0f) w += 2.0f;
    s.sourceWidth[k] = w;
    w = s.printerStart[k + 1] - s.printerStart[k];
    if (w < 0.0f) w += 2.0f;
    if (w >= 2.0f) w -= 2.0f;
    s.printerWidth[k] = w;
  }
}

int GamutMapper::RotateHue(float h, float* rotated, Blend* b) const {
  const HueAdjustmentSet& s = *set_;
  // Stays in force if rounding at the sextant edges leaves the hue in no sextant.
  int k = 5;
  for (int j = 0; j < 6; ++j) {
    const float start = s.sourceStart[j], end = start + s.sourceWidth[j];
    // The second test covers a sextant passing 2: start 1.9 and width 0.3 end at 2.2, so hue 0.1
    // matches through 0.1 <= 0.2.
    if ((h >= start && h <= end) || (end > 2.0f && h <= end - 2.0f)) {
      k = j;
      break;
    }
  }
  float d = h - s.sourceStart[k];
  if (d < 0.0f) d += 2.0f;
  const float t = s.sourceWidth[k] > 0.0f ? Clamp(d / s.sourceWidth[k], 0.0f, 1.0f) : 0.0f;
  // Even sextants start at a primary and odd ones at a secondary, so mirrored curves make an
  // exponent above 1 pull both toward the secondary. With exponent 2, t = 0.5 gives 0.75 in an
  // even sextant and 0.25 in an odd one.
  float g = (k % 2) ? PowerOfUnit(t, s.exponent[k]) : 1.0f - PowerOfUnit(1.0f - t, s.exponent[k]);
  const int next = (k + 1) % 6;
  int status = 0;
  // Hues this close to a sextant edge snap onto it. The status, 10 plus the edge's index, is set
  // when that edge uses the printer's own hue.
  if (g < 0.00111f) {
    g = 0.0f;
    if (s.sextantMode[k] == 8) status = 10 + k;
  } else if (g > 0.99889f) {
    g = 1.0f;
    if (s.sextantMode[next] == 8) status = 10 + next;
  }
  // Blending with the next sextant's value keeps these settings continuous across sextant edges.
  auto mix = [&](const float* v) { return (1.0f - g) * v[k] + g * v[next]; };
  b->sextant = k;
  b->g = g;
  b->sourceCuspShift = mix(s.sourceCuspShift);
  b->printerCuspShift = mix(s.printerCuspShift);
  b->sourceLower = mix(s.sourceLowerExponent);
  b->sourceUpper = mix(s.sourceUpperExponent);
  b->printerLower = mix(s.printerLowerExponent);
  b->printerUpper = mix(s.printerUpperExponent);
  b->anchorLightness = mix(s.anchorLightness);
  b->anchorWeight = mix(s.anchorWeight);
  float r = s.printerStart[k] + g * s.printerWidth[k];
  if (r > 2.0f) r -= 2.0f;
  *rotated = r;
  return status;
}

// Applies the sextant's chroma curve relative to the boundary chroma, so 0 and cmax stay put. With
// cmax = 80 and knots (0.2, 0.1) and (0.8, 0.7), 40 becomes 32.
float GamutMapper::MapChroma(float c, float cmax, int k) const {
  if (!(cmax > 0.0f)) return 0.0f;
  const HueAdjustmentSet& s = *set_;
  return cmax * PiecewiseCurve(c / cmax, s.chromaX1[k], std::max(s.chromaX2[k], s.chromaX1[k]), s.chromaY1[k],
                               std::max(s.chromaY2[k], s.chromaY1[k]));
}

// The ray is straight in mapped lightness, but the section holds source lightness. Instead of
// mapping the outline, the ray is bent at the lightness curve's knots and each straight piece is
// tested against the outline. The result has mapped lightness, with the length measured along the
// source outline.
GamutMapper::Crossing GamutMapper::RayCrossing(float c, float i, float anchor) const {
  const HueTable& section = sourceSection_;
  const int n = section.count();
  const float k = (i - anchor) / (c == 0.0f ? 0.0001f : c);
  const float mapped[4] = {0.0f, 100.0f * lightY_[0], 100.0f * lightY_[1], 100.0f};
  const float sourceL[4] = {0.0f, 100.0f * lightX_[0], 100.0f * lightX_[1], 100.0f};
  SectionPoint candidates[4];
  int count = 0;
  for (int j = 0; j < 4; ++j) {
    // A nearly level ray would divide by almost 0, so one far point stands in: from lightness 50
    // to 0 over 100000 of chroma, it drops just 0.05 at chroma 100.
    if (std::fabs(k) > 0.0001f)
      candidates[count++] = {(mapped[j] - anchor) / k, sourceL[j]};
    else if (j == 0)
      candidates[count++] = {100000.0f, sourceL[0]};
  }
  for (int j = 1; j < count; ++j)  // ascending chroma
    for (int m = j; m > 0 && candidates[m].c < candidates[m - 1].c; --m) std::swap(candidates[m], candidates[m - 1]);
  // The ray in source lightness: from the anchor through the candidates ahead of it.
  SectionPoint path[5];
  int pieces = 0;
  path[0] = {0.0f, InverseLightness(anchor)};
  for (int j = 0; j < count; ++j) {
    const SectionPoint& p = candidates[j];
    // Drops points behind the anchor and points that do not advance, such as coinciding knots, so
    // no piece has zero length in chroma.
    if (!(p.c >= 0.0f) || (pieces > 0 && !(p.c > path[pieces].c))) continue;
    if (pieces == 0 && p.c == 0.0f) continue;
    path[++pieces] = p;
  }

  // Outline length from its first point to the crossing; MapColour divides it by the total from
  // CuspOfSection.
  auto lengthTo = [&](int seg, SectionPoint at) {
    float length = 0.0f;
    for (int j = 0; j < seg; ++j) {
      const SectionPoint a = section.Point(j), b = section.Point(j + 1);
      length += std::hypot(b.c - a.c, b.i - a.i);
    }
    const SectionPoint s = section.Point(seg);
    return length + std::hypot(at.c - s.c, at.i - s.i);
  };

  // Starts with the outermost piece, so a crossing farther from the anchor wins. Rising rays
  // search from the outline's start, falling ones from its end.
  for (int piece = pieces; piece >= 1; --piece) {
    const SectionPoint a = path[piece - 1], b = path[piece];
    SectionPoint crossing;
    if (k >= 0.0f) {
      for (int start = 0; start <= n - 2;) {
        const int seg = section.FindCrossingForward(&crossing, a, b, start, n);
        if (seg < 0) break;
        // A crossing must lie on the piece it was sought with; the last piece may run on past its
        // end point.
        if (crossing.c >= a.c && (piece == pieces || crossing.c <= b.c))
          return {{crossing.c, MapLightness(crossing.i)}, lengthTo(seg, crossing)};
        start = seg + 1;
      }
    } else {
      for (int start = n - 2; start >= 0;) {
        const int seg = section.FindCrossingBackward(&crossing, a, b, start, n);
        if (seg < 0) break;
        if (crossing.c >= a.c && (piece == pieces || crossing.c <= b.c))
          return {{crossing.c, MapLightness(crossing.i)}, lengthTo(seg, crossing)};
        start = seg - 1;
      }
    }
  }

  // No piece crosses the outline: the boundary point at the colour's lightness, or the anchor
  // when the outline does not reach that lightness.
  const float sourceI = InverseLightness(i);
  SectionPoint crossing;
  for (int start = 0; start <= n - 2;) {
    const int seg = section.FindCrossingForward(&crossing, {0.0f, sourceI}, {1.0f, sourceI}, start, n);
    if (seg < 0) break;
    if (crossing.c > 0.0f) return {{crossing.c, MapLightness(crossing.i)}, lengthTo(seg, crossing)};
    start = seg + 1;
  }
  float cusp, total;
  const float cuspI = section.Point(section.CuspOfSection(&cusp, &total)).i;
  // With no chroma to place it, the anchor goes to the white end (length 0) if at or above the
  // cusp's lightness, otherwise to the black end.
  return {{0.0f, anchor}, InverseLightness(anchor) >= cuspI ? 0.0f : total};
}

float GamutMapper::CompressArcPosition(float q, float cs, float cp, const Blend& b) const {
  // Source position to the normalised outline, whose cusp sits half-way, then to the printer's.
  const float mid = float(outlineEnds_[1]);
  // With exponents of 1, the share of the way to or from the cusp is kept. For cs = 0.4 and cp =
  // 0.6, q = 0.2 is half-way to the cusp and gives 0.3; q = 0.7 is half-way from it to the end and
  // gives 0.8. The cs tests avoid dividing by an empty side.
  float e;
  if (q >= cs)
    e = cs < 1.0f ? mid + (1.0f - PowerOfUnit(1.0f - (q - cs) / (1.0f - cs), b.sourceUpper)) * mid : 1.0f;
  else
    e = cs > 0.0f ? mid * PowerOfUnit(q / cs, b.sourceLower) : 0.0f;
  if (e >= mid) return cp + (1.0f - PowerOfUnit(1.0f - (e - mid) / mid, b.printerUpper)) * (1.0f - cp);
  return cp * PowerOfUnit(e / mid, b.printerLower);
}

int GamutMapper::MapNeutral(float ipt[3]) {
  // Tells Map to rebuild the printer section, as none is built here.
  neutralPath_ = true;
  const float mapped = MapLightness(ipt[0]);
  const float i = mapped + LightnessOffset(mapped);
  ipt[0] = i;
  ipt[1] = ipt[2] = 0.0f;
  // Status -1 marks the printer's black, 1 its white and 2 any other neutral.
  if (std::fabs(i - printer_->black()[0]) <= 0.0001f) return -1;
  if (std::fabs(i - printer_->white()[0]) <= 0.0001f) return 1;
  return 2;
}

int GamutMapper::MapColour(float ipt[3]) {
  if (!set_ || !source_ || !printer_) return 0;
  completed_ = false;
  const HueAdjustmentSet& s = *set_;
  const float c = std::sqrt(ipt[1] * ipt[1] + ipt[2] * ipt[2]);
  // The negated test also sends a NaN chroma down the neutral path.
  if (!(c > chromaThreshold_)) return MapNeutral(ipt);
  float h = HueAngle(ipt[1], ipt[2]);
  if (h < 0.0f) h = 0.0f;

  // Hue and source position.
  sourceSection_.BuildSection(h);
  float rotated;
  Blend blend;
  const int hueStatus = RotateHue(h, &rotated, &blend);
  SectionPoint p{c, ipt[0]};
  // Colours outside the source section are brought onto it first, so the chroma curve and the ray
  // start from a point the outline encloses.
  sourceSection_.ClipToSection(&p);
  const float cmax = sourceSection_.BoundaryChromaAt(p.c, p.i);
  const float cm = MapChroma(p.c, cmax, blend.sextant);
  const float im = MapLightness(p.i);

  // Where the colour's ray from the anchor leaves the source outline.
  const float cs = CuspPosition(sourceSection_);
  const float csShifted = ShiftCusp(cs, blend.sourceCuspShift);
  float anchor = (1.0f - blend.anchorWeight) * im + blend.anchorWeight * MapLightness(blend.anchorLightness);
  anchor = Clamp(anchor, s.anchorLow, s.anchorHigh);
  const Crossing q = RayCrossing(cm, im, anchor);
  float sourceTotal, sourceCusp;
  sourceSection_.CuspOfSection(&sourceCusp, &sourceTotal);
  const float qPos = sourceTotal > 0.0f ? q.length / sourceTotal : 0.0f;
  float r;
  // r is how far the colour reaches from the anchor to the outline: chroma 30 with the crossing at
  // 60 gives 0.5. A crossing without chroma is measured in lightness instead.
  if (q.q.c != 0.0f)
    r = cm / q.q.c;
  else
    r = q.q.i != 0.0f && q.q.i != anchor ? (im - anchor) / (q.q.i - anchor) : 0.0f;
  r = Clamp(std::isfinite(r) ? r : 0.0f, 0.0f, 1.0f);

  // The same relative place on the printer outline.
  printerSection_.BuildSection(rotated);
  const float printerAnchor = anchor + LightnessOffset(anchor);
  const float cp = CuspPosition(printerSection_);
  const float cpShifted = ShiftCusp(cp, blend.printerCuspShift);
  const float pPos = CompressArcPosition(qPos, csShifted, cpShifted, blend);
  float printerCusp, printerTotal;
  printerSection_.CuspOfSection(&printerCusp, &printerTotal);
  const SectionPoint b = printerSection_.PointAtArcLength(pPos * printerTotal);

  // Finish: move by the outline difference as far as the colour reached toward it.
  float cOut = cm + r * (b.c - q.q.c);
  float iOut = im + (1.0f - r) * (printerAnchor - anchor) + r * (b.i - q.q.i);
  const float a = s.chromaPower[blend.sextant], pw = s.lightnessPower[blend.sextant];
  // A power above 1 holds back the change for inner colours: in the example above, a = 2 gives ra
  // = 0.25 and chroma 30 * 0.75 + 25 * 0.25 = 28.75.
  if (a != 0.0f) {
    const float ra = PowerOfUnit(r, a);
    cOut = cm * (1.0f - ra) + ra * cOut;
  }
  if (pw != 0.0f) {
    const float rb = PowerOfUnit(r, pw);
    // Inner colours lean toward the plain black-to-white rescaling of their own lightness instead
    // of the outline's movement.
    iOut = (1.0f - rb) * (im + LightnessOffset(im)) + rb * iOut;
  }
  SectionPoint out{cOut, iOut};
  // The blends above can end outside the printer outline, so the limit comes last, before the
  // conversion back to P and T.
  printerSection_.ClipTowardAnchor(&out);
  ipt[0] = out.i;
  // Hue is in half-turns, so pi times it is the angle in radians; a hue of 0.5 puts the whole
  // chroma into T.
  ipt[1] = float(std::cos(kPi * rotated) * out.c);
  ipt[2] = float(std::sin(kPi * rotated) * out.c);
  completed_ = true;

  // The sextant-edge status is passed on when the colour sits on the source cusp and lands on the
  // printer cusp, both taken without the cusp shifts, and reaches the outline.
  const bool onCuspPath = std::fabs(cs - qPos) <= 0.0001f && std::fabs(cp - pPos) <= 0.0001f && r >= 0.9999f;
  return onCuspPath ? hueStatus : 0;
}
