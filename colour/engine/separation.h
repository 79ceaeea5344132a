// The stages at the ends of the colour-matching engine's chain and in its working space: the
// reference-white stage between XYZ and the IPT working space (whose grey axis, from the
// reference white to the reference black, is moved onto P = T = 0), and the separation stage
// whose outputs turn XYZ into device values through the library's L*a*b* grid.
#pragma once

#include "grid_lut.h"
#include "white_stages.h"

#include <cstdint>
#include <memory>

class ReferenceWhiteStage : public WhiteAdaptPair {
 public:
  void SetWhiteChromaticity(float x, float y) { ::SetWhiteChromaticity(*this, x, y); }
  // White and black in the working space become the stored references; both are then made
  // neutral, and given back through the out pointers when both are given.
  void SetReferencePoints(const float white[3], const float black[3], float* outWhite = nullptr,
                          float* outBlack = nullptr);
  void ToWorkingSpace(float colour[3], int apply) const;
  void ClampWorkingColour(float colour[3], int apply) const;
  void FromWorkingSpace(float colour[3], int apply) const;
  virtual void RemoveReferenceCast(float colour[3]) const;
  void RestoreReferenceCast(float colour[3]) const;

  float whiteRef[3] = {0, 0, 0};        // A
  float blackRef[3] = {0, 0, 0};        // B
  float storedWhiteRef[3] = {0, 0, 0};  // A'
  float storedBlackRef[3] = {0, 0, 0};  // B'

 private:
  void MoveAlongReferenceAxis(float colour[3], float sign) const;
};

// Special colour codes the engine gives the separation output in place of a grid lookup.
class SeparationOutput : public WhiteAdaptPair {
 public:
  explicit SeparationOutput(GridLut& table) : table_(table) {}
  // Takes the special colours and the grid of the colour-matching table and the white of the
  // other-tables block; a grid the table refuses leaves it unset (evaluations then give zeros).
  virtual void LoadLut(int32_t unused, const uint8_t* ccmLut, const uint8_t* otherTable);
  virtual void MapSpecialCode(float* values, int32_t code, int32_t mode) const = 0;
  void ToLab(const float xyz[3], float lab[3]) const;
  void EvaluateLut(const float lab[3], float out[4]) const;

  const GridLut& table() const { return table_; }

 protected:
  virtual void SetAxes(const uint8_t* ccmLut) = 0;

  const uint8_t* code1Colour_ = nullptr;
  const uint8_t* codeMinus1Colour_ = nullptr;
  GridLut& table_;
};

class SeparationOutput3 : public SeparationOutput {
 public:
  using SeparationOutput::SeparationOutput;
  void MapSpecialCode(float* values, int32_t code, int32_t mode) const override;

 protected:
  void SetAxes(const uint8_t* ccmLut) override;  // evenly between each axis's first and last node
};

class SeparationOutput4 : public SeparationOutput {
 public:
  using SeparationOutput::SeparationOutput;
  void MapSpecialCode(float* values, int32_t code, int32_t mode) const override;

 protected:
  void SetAxes(const uint8_t* ccmLut) override;  // the block's node positions
};

class SeparationStage {
 public:
  // Null when the table cannot be set up. Interpolation 1: trilinear, 0: tetrahedral.
  static std::unique_ptr<SeparationStage> Create(int interpolation);
  virtual ~SeparationStage() = default;

  GridLut& table() { return *table_; }
  SeparationOutput3& output3() { return output3_; }
  SeparationOutput4& output4() { return output4_; }
  // Output mode 3 uses the three-value output, every other mode the four-value one.
  SeparationOutput& OutputFor(int32_t outputMode);

 private:
  explicit SeparationStage(std::unique_ptr<GridLut> table);
  std::unique_ptr<GridLut> table_;
  SeparationOutput3 output3_;
  SeparationOutput4 output4_;
};
