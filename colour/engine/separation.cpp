#include "separation.h"

#include "colour_data_module.h"
#include "colour_maths.h"

#include <zrkv_colour_data.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr float kSnap = 0.0001f;

void CleanChroma(float colour[3]) {
  for (int c = 1; c < 3; ++c)
    if (colour[c] > -kSnap && colour[c] < kSnap) colour[c] = 0.0f;
}

void ClampLightnessAndChroma(float colour[3]) {
  if (colour[0] > 99.9999f)
    colour[0] = 100.0f;
  else if (colour[0] < 0.0001f)
    colour[0] = 0.0f;
  CleanChroma(colour);
}

constexpr size_t kGridBytes = size_t(kCcmLutGridNodes) * kCcmLutGridNodes * kCcmLutGridNodes * 4;

}  // namespace

void ReferenceWhiteStage::SetReferencePoints(const float white[3], const float black[3], float* outWhite,
                                             float* outBlack) {
  for (int i = 0; i < 3; ++i) {
    whiteRef[i] = storedWhiteRef[i] = white[i];
    blackRef[i] = storedBlackRef[i] = black[i];
  }
  RemoveReferenceCast(whiteRef);
  RemoveReferenceCast(blackRef);
  if (outWhite && outBlack) {
    memcpy(outWhite, whiteRef, sizeof whiteRef);
    memcpy(outBlack, blackRef, sizeof blackRef);
  }
}

void ReferenceWhiteStage::ToWorkingSpace(float colour[3], int apply) const {
  AdaptInConeSpace(colour, inner);
  XyzToIpt(colour, colour);
  ClampWorkingColour(colour, apply);
}

void ReferenceWhiteStage::ClampWorkingColour(float colour[3], int apply) const {
  ClampLightnessAndChroma(colour);
  if (apply == 1) RemoveReferenceCast(colour);
}

void ReferenceWhiteStage::FromWorkingSpace(float colour[3], int apply) const {
  if (apply == 1) RestoreReferenceCast(colour);
  ClampLightnessAndChroma(colour);
  IptToXyz(colour, colour);
  inner.AdaptInConeSpace(colour, *this);
  for (int i = 0; i < 3; ++i)
    if (!(colour[i] >= 0.0f)) colour[i] = 0.0f;
}

void ReferenceWhiteStage::RemoveReferenceCast(float colour[3]) const { MoveAlongReferenceAxis(colour, -1.0f); }

void ReferenceWhiteStage::RestoreReferenceCast(float colour[3]) const { MoveAlongReferenceAxis(colour, 1.0f); }

// The cast at a lightness is the point of the line from the stored black to the stored white at
// that lightness. References of equal lightness (or none set yet) define no line: the black's
// cast is used throughout, so no division by zero reaches the colour.
void ReferenceWhiteStage::MoveAlongReferenceAxis(float colour[3], float sign) const {
  const double span = double(storedWhiteRef[0]) - storedBlackRef[0];
  double t = 0.0;
  if (span != 0.0 && std::isfinite(span)) t = (colour[0] - double(storedBlackRef[0])) / span;
  for (int c = 1; c < 3; ++c) {
    const double cast = storedBlackRef[c] + t * (double(storedWhiteRef[c]) - storedBlackRef[c]);
    colour[c] = float(colour[c] + sign * cast);
  }
  CleanChroma(colour);
}

void SeparationOutput::LoadLut(int32_t, const uint8_t* ccmLut, const uint8_t* otherTable) {
  if (otherTable) {
    for (int i = 0; i < 3; ++i) white[i] = ReadBlockField<float>(otherTable, kOtherTableWhiteOffset + 4 * i);
    PrepareConeWhite();
  }
  if (!ccmLut) return;
  code1Colour_ = ccmLut + kCcmLutCode1ColourOffset;
  codeMinus1Colour_ = ccmLut + kCcmLutCodeMinus1ColourOffset;
  const uint32_t nodes[3] = {kCcmLutGridNodes, kCcmLutGridNodes, kCcmLutGridNodes};
  if (table_.SetGrid(ccmLut + kCcmLutGridOffset, kGridBytes, 3, 4, nodes)) return;
  SetAxes(ccmLut);
}

void SeparationOutput::ToLab(const float xyz[3], float lab[3]) const { XyzToLab(xyz, lab, white); }

void SeparationOutput::EvaluateLut(const float lab[3], float out[4]) const {
  if (!table_.EvaluateFloats(lab, out))
    for (int i = 0; i < 4; ++i) out[i] = 0.0f;
}

void SeparationOutput3::SetAxes(const uint8_t* ccmLut) {
  for (int axis = 0; axis < 3; ++axis) {
    const float first = ReadBlockField<float>(ccmLut, kCcmLutAxisOffset[axis]);
    const float last = ReadBlockField<float>(ccmLut, kCcmLutAxisOffset[axis] + 4 * (kCcmLutGridNodes - 1));
    float positions[kCcmLutGridNodes];
    for (int k = 0; k < kCcmLutGridNodes; ++k) positions[k] = first + (last - first) * float(k) / 23.0f;
    table_.SetAxis(positions, axis);
  }
}

void SeparationOutput4::SetAxes(const uint8_t* ccmLut) {
  for (int axis = 0; axis < 3; ++axis) {
    float positions[kCcmLutGridNodes];
    memcpy(positions, ccmLut + kCcmLutAxisOffset[axis], sizeof positions);
    table_.SetAxis(positions, axis);
  }
}

namespace {

// The fixed device values of the primary and secondary codes 10..15, four values each.
constexpr float kPrimaryCodes[6][4] = {{0, 255, 255, 0}, {0, 0, 255, 0}, {255, 0, 255, 0},
                                       {255, 0, 0, 0},   {255, 255, 0, 0}, {0, 255, 0, 0}};

// Codes 21, 23 and 25 keep one value and clear the others.
int KeptValue(int32_t code) { return code == 21 ? 2 : code == 23 ? 0 : 1; }

}  // namespace

void SeparationOutput3::MapSpecialCode(float* values, int32_t code, int32_t mode) const {
  switch (code) {
    case 0: case 20: case 22: case 24:
      return;
    case -1:
      for (int i = 0; i < 3; ++i) values[i] = 255.0f;
      return;
    case 1:
      for (int i = 0; i < 3; ++i) values[i] = 0.0f;
      return;
    case 2:
      if (mode == 1) {
        const float grey = (values[0] + values[1] + values[2]) * (1.0f / 3.0f);
        for (int i = 0; i < 3; ++i) values[i] = grey;
      }
      return;
    case 10: case 11: case 12: case 13: case 14: case 15:
      for (int i = 0; i < 3; ++i) values[i] = kPrimaryCodes[code - 10][i];
      return;
    case 21: case 23: case 25: {
      const int kept = KeptValue(code);
      for (int i = 0; i < 3; ++i)
        if (i != kept) values[i] = 0.0f;
      return;
    }
    default:
      for (int i = 0; i < 3; ++i) values[i] = 0.0f;
  }
}

void SeparationOutput4::MapSpecialCode(float* values, int32_t code, int32_t mode) const {
  switch (code) {
    case 0: case 20: case 22: case 24:
      return;
    case -1:
    case 1: {
      // Without a loaded table there is no colour to copy: all values 0.
      const uint8_t* colour = code == 1 ? code1Colour_ : codeMinus1Colour_;
      for (int i = 0; i < 4; ++i) values[i] = colour ? float(colour[i]) : 0.0f;
      return;
    }
    case 2:
      if (mode == 1)
        for (int i = 0; i < 3; ++i) values[i] = 0.0f;
      return;
    case 10: case 11: case 12: case 13: case 14: case 15:
      for (int i = 0; i < 4; ++i) values[i] = kPrimaryCodes[code - 10][i];
      return;
    case 21: case 23: case 25: {
      const int kept = KeptValue(code);
      for (int i = 0; i < 4; ++i)
        if (i != kept) values[i] = 0.0f;
      return;
    }
    default:
      for (int i = 0; i < 4; ++i) values[i] = 0.0f;
  }
}

std::unique_ptr<SeparationStage> SeparationStage::Create(int interpolation) {
  std::unique_ptr<GridLut> table;
  if (interpolation == 1)
    table.reset(new (std::nothrow) TrilinearGridLut);
  else
    table.reset(new (std::nothrow) TetrahedralGridLut);
  if (!table) return nullptr;
  const uint32_t nodes[3] = {kCcmLutGridNodes, kCcmLutGridNodes, kCcmLutGridNodes};
  if (table->Init(3, 4, nodes)) return nullptr;
  return std::unique_ptr<SeparationStage>(new (std::nothrow) SeparationStage(std::move(table)));
}

SeparationStage::SeparationStage(std::unique_ptr<GridLut> table)
    : table_(std::move(table)), output3_(*table_), output4_(*table_) {}

SeparationOutput& SeparationStage::OutputFor(int32_t outputMode) {
  if (outputMode == 3) return output3_;
  return output4_;
}
