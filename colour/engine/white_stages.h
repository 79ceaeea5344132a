// White adaptation stages of the colour-matching engine: a stage carries a white, scales a
// colour by the ratio of two whites and adapts it in cone space (von Kries); a pair adds an inner
// stage with the D65 white; the source RGB stage models the input RGB space.
#pragma once

#include "ccm_params.h"

#include <cstdint>

// The XYZ -> cone matrix and its inverse, shared by every stage of the process. They are copied
// from the library's other-tables block at each configuration, so they stay valid after the
// library is freed; until the first configuration both are the identity. False (nothing changed)
// for a null block or one whose matrices are not finite.
bool SetConeMatrices(const uint8_t* otherTable);
const float* ConeMatrix();
const float* ConeInverseMatrix();

class WhiteAdaptStage {
 public:
  virtual ~WhiteAdaptStage() = default;
  virtual void SetMode(int32_t value);
  virtual void ScaleByWhiteRatio(float xyz[3], const WhiteAdaptStage& other) const;
  virtual void AdaptInConeSpace(float xyz[3], const WhiteAdaptStage& other) const;
  virtual void PrepareConeWhite();

  float white[3] = {0, 0, 0};
  float coneWhite[3] = {0, 0, 0};
  int32_t mode = 0;
};

class WhiteAdaptPair : public WhiteAdaptStage {
 public:
  WhiteAdaptPair();
  void SetMode(int32_t value) override;
  void PrepareConeWhite() override;

  WhiteAdaptStage inner;  // the D65 white (95.03, 100, 108.88)
};

class SourceRgbStage : public WhiteAdaptPair {
 public:
  // Gammas, gains, levels and matrices from the composed parameters; -1 when the primaries give
  // no matrix (the matrices and white are then unchanged).
  int Setup(const CcmParamSet& params);
  int BuildMatrix(const CcmParamBlock& params);
  void ToXyz(const float rgb[3], float xyz[3]) const;
  // The RGB -> XYZ matrix (each column adapted to adaptTarget's white when one is given) and the
  // addresses of the gammas, gains and white.
  void GetSpace(float matrix[9], const float** gammaOut, const float** gainOut, const float** whiteOut,
                const WhiteAdaptStage* adaptTarget) const;

  float rgbToXyz[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float xyzToRgb[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float gamma[3] = {1, 1, 1};
  float gain[3] = {1, 1, 1};
  float whiteLevel[3] = {1, 1, 1};
  float blackLevel[3] = {0, 0, 0};
};

// A stage's white from a chromaticity (Y = 1), then its cone white; nothing changes when y is 0.
void SetWhiteChromaticity(WhiteAdaptStage& stage, float x, float y);

// The engine's output white; its white is set from a chromaticity of the composed parameters.
class OutputWhiteStage : public WhiteAdaptPair {
 public:
  void SetWhiteChromaticity(float x, float y) { ::SetWhiteChromaticity(*this, x, y); }
};
