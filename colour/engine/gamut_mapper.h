// The gamut mapping of the colour-matching engine, in the IPT working space in polar form
// (lightness I, chroma C, hue h in half-turns). Hues turn sextant by sextant, lightness follows a
// piecewise-linear curve, chroma is compressed, and each colour moves from the source boundary to
// the printer boundary by its relative position along the section outline before it is clipped
// into the printer gamut and tinted along the grey axis. Nothing allocates per colour.
#pragma once

#include "ccm_params.h"
#include "gamut_boundary.h"
#include "hue_table.h"

#include <cstdint>

// A grey-axis target record of the hue adjustments: its colour, its lightness fraction between the
// printer's black and white, its (P, T) offsets, and the offset's hue and chroma.
struct HueAdjustmentRecord {
  float i, p, t;
  float fraction;
  float offsetP, offsetT;
  float hue;
  float chroma;
  float unused;
};
static_assert(sizeof(HueAdjustmentRecord) == 9 * sizeof(float), "nine floats a record");

// The mapping parameters of the process, filled completely by each mapper set-up.
class HueAdjustmentSet {
 public:
  HueAdjustmentSet() = default;
  ~HueAdjustmentSet();  // clears the process-wide reference when it is this set
  HueAdjustmentSet(const HueAdjustmentSet&) = delete;
  HueAdjustmentSet& operator=(const HueAdjustmentSet&) = delete;

  AxisPointListOf<HueAdjustmentRecord> axis{6};
  float neutralThreshold0 = 0.001f, neutralThreshold100 = 0.001f;
  float hueShift[6] = {}, exponent[6] = {};
  int32_t sextantMode[6] = {};
  float sourceStart[7] = {}, sourceWidth[6] = {};
  float printerStart[7] = {}, printerWidth[6] = {};
  float sourceCuspShift[6] = {}, printerCuspShift[6] = {};
  float sourceLowerExponent[6] = {}, sourceUpperExponent[6] = {};
  float printerLowerExponent[6] = {}, printerUpperExponent[6] = {};
  float anchorLightness[6] = {}, anchorWeight[6] = {};
  float lightnessX[2] = {0.5f, 0.5f}, lightnessY[2] = {0.5f, 0.5f};
  float chromaX1[6] = {}, chromaX2[6] = {}, chromaY1[6] = {}, chromaY2[6] = {};
  float anchorLow = 0.0f, anchorHigh = 100.0f;
  float chromaPower[6] = {}, lightnessPower[6] = {};
};

// The process-wide set, created when there is none; null when memory runs out.
HueAdjustmentSet* GetHueAdjustmentSet();

// The polyline through (0, 0), (x1, y1), (x2, y2) and (1, 1) at x.
float PiecewiseCurve(float x, float x1, float x2, float y1, float y2);

class GamutMapperBase {
 public:
  virtual ~GamutMapperBase() = default;
  // The status: 0, a special code (-1, 1, 2, 10..15) or the code of MapColour.
  virtual int Map(float ipt[3], int applyTint);
  virtual void SetBoundaries(const GamutBoundary* source, const GamutBoundary* printer);
  virtual int MapColour(float ipt[3]) = 0;

  int lastStatus() const { return lastStatus_; }
  bool completed() const { return completed_; }
  const HueTable& printerSection() const { return printerSection_; }
  const HueTable& sourceSection() const { return sourceSection_; }

 protected:
  // The axis target's (P, T) at lightness i less the straight line between its ends; false (and
  // zeros) outside the target's lightness range.
  bool AxisTintAt(float i, float tint[2]) const;

  const GamutBoundary* source_ = nullptr;
  const GamutBoundary* printer_ = nullptr;
  int32_t lastStatus_ = 0;
  HueTable sourceSection_;
  HueTable printerSection_;
  bool completed_ = false;
  bool neutralPath_ = false;
  float chromaThreshold_ = 0.001f;
  const AxisPointList* axisTarget_ = nullptr;
  float neutralThreshold0_ = 0.001f, neutralThreshold100_ = 0.001f;
};

class GamutMapper : public GamutMapperBase {
 public:
  GamutMapper();
  // After the boundaries are set and built. False without boundaries or parameter set.
  bool Setup(const CcmParamBlock& block, int32_t specialMode);
  int MapColour(float ipt[3]) override;
  virtual int MapNeutral(float ipt[3]);

  float MapLightness(float i) const;
  float InverseLightness(float i) const;
  float LightnessOffset(float x) const;
  HueAdjustmentSet* set() const { return set_; }

 private:
  struct Blend {
    int sextant;
    float g;
    float sourceCuspShift, printerCuspShift;
    float sourceLower, sourceUpper, printerLower, printerUpper;
    float anchorLightness, anchorWeight;
  };
  struct Crossing {
    SectionPoint q;  // chroma and mapped lightness
    float length;    // along the source outline from the white
  };

  void SetupAxisTargets(const CcmParamBlock& block);
  void SetupSextants(const CcmParamBlock& block);
  int RotateHue(float h, float* rotated, Blend* blend) const;
  float MapChroma(float c, float cmax, int sextant) const;
  Crossing RayCrossing(float c, float i, float anchor) const;
  float CompressArcPosition(float q, float cs, float cp, const Blend& b) const;

  HueAdjustmentSet* set_ = nullptr;
  float lightX_[2] = {0.5f, 0.5f}, lightY_[2] = {0.5f, 0.5f};
  const double outlineEnds_[3] = {0.0, 0.5, 1.0};
};

// A mapper that only clips each colour into its printer section.
class HueTableMapper : public GamutMapperBase {
 public:
  int MapColour(float ipt[3]) override;
};
