// The colour-matching parameter block and its composition from the library's block for the
// requested mode, the caller's block and the delta header of the library's LUT block.
//
// The block is 228 bytes, read and written at fixed offsets: floats at 4..63 and 192..227 (4
// selector, 8/16/24 gamma factors, 12/20/28 gains, 32..63 red, green, blue and white
// chromaticities, 192/196 output white, 216/220/224 white-shift weights), the marker at 64, and
// signed levels and unsigned settings at 68..191. Blocks here are in native (little-endian)
// order; the caller's block arrives big-endian inside its request and is converted before it
// comes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kCcmParamBytes = 228;
constexpr uint32_t kCcmMarker = 0x11de784a;

struct CcmParamBlock {
  uint8_t bytes[kCcmParamBytes];

  float Float(size_t offset) const {
    float v;
    memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  void SetFloat(size_t offset, float v) { memcpy(bytes + offset, &v, sizeof v); }
  uint32_t Marker() const {
    uint32_t v;
    memcpy(&v, bytes + 64, sizeof v);
    return v;
  }
  int8_t Level(size_t offset) const { return int8_t(bytes[offset]); }
  uint8_t Setting(size_t offset) const { return bytes[offset]; }
};
static_assert(sizeof(CcmParamBlock) == 228);

// The composed parameters of one colour-matching engine.
class CcmParamSet {
 public:
  virtual ~CcmParamSet() = default;
  // Level -100..100 to a factor 0.83333..1.2 and back.
  virtual float AdjustLevelToFactor(int8_t level) const;
  virtual int8_t AdjustFactorToLevel(float factor) const;

  CcmParamBlock block = {};
};

// Saturating adders on one field.
float AddFactor(float value, float delta);  // held within 1/3..3
float SetUnitGain(float value, float delta);
int8_t AddLevel(int8_t value, int8_t delta);  // -100..100
int8_t AddLevelKeep101(int8_t value, int8_t delta);
uint8_t AddSetting200(uint8_t value, int8_t delta);
uint8_t AddSetting255(uint8_t value, int8_t delta);
// A chromaticity more than 0.2 from its centre is moved: its offset is multiplied by five times
// the distance. 0 unchanged, 1 moved.
int LimitChromaticity(float* x, float* y, float cx, float cy);

// The selector (the caller's float at 4, truncated; only with a valid caller marker) chooses
// caller or library part by part. callerBlock may be null.
void CcmSelectBlocks(CcmParamBlock* composed, const uint8_t* libraryBlock, const uint8_t* callerBlock);
// 0 applied; 1 the composed marker is invalid; -1 the header's marker is invalid (nothing applied).
int CcmApplyAdjustments(CcmParamBlock* composed, const uint8_t* lutHeader);
// True on failure: no library or LUT block, or the composed marker is invalid.
bool CcmComposeParams(CcmParamSet* paramSet, const uint8_t* libraryBlock, const uint8_t* lutBlock,
                      const uint8_t* callerBlock);
