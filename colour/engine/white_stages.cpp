/*
 * Adapts colours from one white to another and turns gamma-coded RGB into XYZ. A pair of
 * process-wide cone matrices serves all stages: SetConeMatrices fills them, PrepareConeWhite takes
 * a stage's white through them, and AdaptInConeSpace scales by the ratio of two such cone whites.
 * So the order is matrices, white, PrepareConeWhite, adapt; a cone white made before the matrices
 * change no longer fits them. SourceRgbStage derives its matrices and white from the parameter
 * block, then uses them in ToXyz and GetSpace.
 */
#include "white_stages.h"

#include "colour_maths.h"

#include <zrkv_colour_data.h>

#include <cmath>
#include <cstring>

namespace {

float g_cone[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
float g_coneInverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

bool SetConeMatrices(const uint8_t* otherTable) {
  if (!otherTable) return false;
  float m[9], inv[9];
  memcpy(m, otherTable + kOtherTableConeMatrixOffset, sizeof m);
  memcpy(inv, otherTable + kOtherTableConeInverseOffset, sizeof inv);
  // Both matrices are checked in local copies before either is stored, so a refused block can't
  // leave a new matrix beside an old inverse.
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(m[i]) || !std::isfinite(inv[i])) return false;
  memcpy(g_cone, m, sizeof m);
  memcpy(g_coneInverse, inv, sizeof inv);
  return true;
}

const float* ConeMatrix() { return g_cone; }
const float* ConeInverseMatrix() { return g_coneInverse; }

void WhiteAdaptStage::SetMode(int32_t value) { mode = value; }

void WhiteAdaptStage::ScaleByWhiteRatio(float xyz[3], const WhiteAdaptStage& other) const {
  ::ScaleByWhiteRatio(xyz, white, other.white);
}

void WhiteAdaptStage::AdaptInConeSpace(float xyz[3], const WhiteAdaptStage& other) const {
  double lms[3];
  ApplyMatrix3fToD(g_cone, xyz, lms);
  ScaleByWhiteRatioD(lms, coneWhite, other.coneWhite);
  ApplyMatrix3fd(g_coneInverse, lms, xyz);
}

void WhiteAdaptStage::PrepareConeWhite() { ApplyMatrix3f(g_cone, white, coneWhite); }

void SetWhiteChromaticity(WhiteAdaptStage& stage, float x, float y) {
  float xyz[3];
  if (XyYToXyz(1.0f, x, y, xyz) != 0) return;
  for (int i = 0; i < 3; ++i) stage.white[i] = xyz[i];
  stage.PrepareConeWhite();
}

WhiteAdaptPair::WhiteAdaptPair() {
  // On a scale of 100, unlike the Y = 1 whites from SetWhiteChromaticity. The cone white stays 0
  // until PrepareConeWhite runs.
  inner.white[0] = 95.03f;
  inner.white[1] = 100.0f;
  inner.white[2] = 108.88f;
}

void WhiteAdaptPair::SetMode(int32_t value) {
  WhiteAdaptStage::SetMode(value);
  inner.SetMode(value);
}

void WhiteAdaptPair::PrepareConeWhite() {
  WhiteAdaptStage::PrepareConeWhite();
  inner.PrepareConeWhite();
}

int SourceRgbStage::Setup(const CcmParamSet& set) {
  const CcmParamBlock& params = set.block;
  const float k = set.AdjustLevelToFactor(params.Level(68));
  for (int c = 0; c < 3; ++c) {
    gamma[c] = params.Float(8 + 8 * c) * k;
    gain[c] = params.Float(12 + 8 * c);
    whiteLevel[c] = GainPower(1.0f, gamma[c], gain[c]);
    blackLevel[c] = GainPower(0.0f, gamma[c], gain[c]);
  }
  // The gammas, gains and levels are already replaced at this point, even if this returns -1.
  return BuildMatrix(params);
}

int SourceRgbStage::BuildMatrix(const CcmParamBlock& params) {
  const float xr = params.Float(32), yr = params.Float(36);
  const float xg = params.Float(40), yg = params.Float(44);
  const float xb = params.Float(48), yb = params.Float(52);
  const float xw = params.Float(56), yw = params.Float(60);
  const double wr = params.Float(216), wg = params.Float(220), wb = params.Float(224);
  // The white leans toward the primaries by 30 % of the weighted offsets.
  const float xs = float(xw + 0.3 * (wr * (xr - xw) + wg * (xg - xw) + wb * (xb - xw)));
  const float ys = float(yw + 0.3 * (wr * (yr - yw) + wg * (yg - yw) + wb * (yb - yw)));
  float forward[9], inverse[9];
  if (PrimariesToXyzMatrix(xr, yr, xg, yg, xb, yb, xs, ys, forward) != 0 ||
      XyzToPrimariesMatrix(xr, yr, xg, yg, xb, yb, xs, ys, inverse) != 0)
    return -1;
  memcpy(rgbToXyz, forward, sizeof forward);
  memcpy(xyzToRgb, inverse, sizeof inverse);
  const float one[3] = {1, 1, 1};
  // Full signal through the new matrix, so white and matrix agree; the cone white has to be
  // renewed after it.
  ApplyMatrix3f(rgbToXyz, one, white);
  PrepareConeWhite();
  return 0;
}

void SourceRgbStage::ToXyz(const float rgb[3], float xyz[3]) const {
  float n[3];
  for (int c = 0; c < 3; ++c) {
    // Dividing by this range makes signal 0 give n = 0 and signal 1 give n = 1, whatever the gain.
    const double range = double(whiteLevel[c]) - blackLevel[c];
    // The composed gains are 1 and the gammas positive, so the range is never 0 there; a
    // degenerate channel reads as black rather than as a division by 0.
    n[c] = range != 0 ? float((GainPower(rgb[c], gamma[c], gain[c]) - double(blackLevel[c])) / range) : 0.0f;
  }
  ApplyMatrix3f(rgbToXyz, n, xyz);
}

void SourceRgbStage::GetSpace(float matrix[9], const float** gammaOut, const float** gainOut,
                              const float** whiteOut, const WhiteAdaptStage* adaptTarget) const {
  memcpy(matrix, rgbToXyz, sizeof rgbToXyz);
  if (adaptTarget)
    for (int col = 0; col < 3; ++col) {
      // A column is the XYZ of one primary at full signal. The adaptation is linear, so adapting
      // the columns adapts each colour the matrix yields.
      float v[3] = {matrix[col], matrix[3 + col], matrix[6 + col]};
      AdaptInConeSpace(v, *adaptTarget);
      matrix[col] = v[0], matrix[3 + col] = v[1], matrix[6 + col] = v[2];
    }
  if (gammaOut) *gammaOut = gamma;
  if (gainOut) *gainOut = gain;
  if (whiteOut) *whiteOut = white;
}
