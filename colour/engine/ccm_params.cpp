/*
 * Composes the parameter block a colour-matching engine runs on. CcmSelectBlocks assembles it from
 * three spans, each copied from the library's or the caller's block; CcmApplyAdjustments then adds
 * the deltas of the LUT header, with a rule for each kind of field. The order matters, because the
 * rules work on the sum of the selected value and its delta. The level and factor conversions of
 * CcmParamSet stand apart from this path.
 */
#include "ccm_params.h"

#include <cmath>

namespace {

constexpr float kFactorMin = float(1.0 / 3.0);
constexpr float kFactorMax = 3.0f;

uint32_t MarkerOf(const uint8_t* block) {
  uint32_t v;
  memcpy(&v, block + 64, sizeof v);
  return v;
}

float FloatOf(const uint8_t* block, size_t offset) {
  float v;
  memcpy(&v, block + offset, sizeof v);
  return v;
}

// Fractions are dropped: 3.7 selects 3 and 7.9 selects 7. The range is tested before the cast
// because converting a float that does not fit an int is undefined.
int Truncated(float selector) {
  // Only 1..7 choose; anything else (NaN included) is the plain library selection.
  return selector >= 1.0f && selector < 8.0f ? int(selector) : 0;
}

// A run of bytes that share one adder; CcmApplyAdjustments picks the adder by kind.
struct ByteRule {
  size_t first, last;  // inclusive
  enum Kind { kLevel, kLevelKeep101, kSetting200, kSetting255 } kind;
};

// The byte fields in the order the deltas are applied; 178 and 179 stay as they are.
constexpr ByteRule kByteRules[] = {
    {68, 71, ByteRule::kLevel},       {72, 79, ByteRule::kLevelKeep101}, {80, 87, ByteRule::kLevel},
    {88, 123, ByteRule::kLevel},      {124, 129, ByteRule::kSetting200}, {130, 135, ByteRule::kSetting255},
    {136, 139, ByteRule::kSetting200}, {140, 163, ByteRule::kSetting200}, {164, 175, ByteRule::kSetting200},
    {176, 177, ByteRule::kSetting255}, {180, 183, ByteRule::kSetting200}, {184, 191, ByteRule::kLevel},
};

// offset is where x lies in the block; y follows four bytes later.
struct Centre {
  size_t offset;
  float x, y;
};
constexpr Centre kSourceCentres[] = {{32, 0.64f, 0.33f}, {40, 0.3f, 0.6f}, {48, 0.15f, 0.06f}, {56, 0.3127f, 0.329f}};
constexpr Centre kOutputWhiteCentre = {192, 0.3457f, 0.3585f};

// Both coordinates are summed first, because LimitChromaticity judges the pair by its distance
// from the centre.
void AddChromaticity(CcmParamBlock* b, const uint8_t* header, const Centre& c) {
  float x = b->Float(c.offset) + FloatOf(header, c.offset);
  float y = b->Float(c.offset + 4) + FloatOf(header, c.offset + 4);
  LimitChromaticity(&x, &y, c.x, c.y);
  b->SetFloat(c.offset, x);
  b->SetFloat(c.offset + 4, y);
}

}  // namespace

float AddFactor(float value, float delta) {
  const float s = value + delta;
  if (!(s >= kFactorMin)) return kFactorMin;  // NaN too: an exponent must stay usable
  return s > kFactorMax ? kFactorMax : s;
}

// Ignores both arguments, so the three gains of an adjusted block are 1 whatever the source blocks
// hold.
float SetUnitGain(float, float) { return 1.0f; }

int8_t AddLevel(int8_t value, int8_t delta) {
  // Summed as int, where 90 + 60 is 150 and is then held at 100; in eight signed bits the sum
  // would not fit.
  const int s = int(value) + delta;
  return int8_t(s < -100 ? -100 : s > 100 ? 100 : s);
}

// 101 lies above the range of AddLevel, which would turn it into 100 even for a zero delta.
int8_t AddLevelKeep101(int8_t value, int8_t delta) { return value == 101 ? value : AddLevel(value, delta); }

uint8_t AddSetting200(uint8_t value, int8_t delta) {
  const int s = int(value) + delta;
  return uint8_t(s < 0 ? 0 : s > 200 ? 200 : s);
}

uint8_t AddSetting255(uint8_t value, int8_t delta) {
  const int s = int(value) + delta;
  return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

int LimitChromaticity(float* x, float* y, float cx, float cy) {
  const double dx = double(*x) - cx, dy = double(*y) - cy;
  const double d2 = dx * dx + dy * dy;
  if (d2 <= 0.04) return 0;
  const double s = 5.0 * std::sqrt(d2);
  *x = float(cx + dx * s);
  *y = float(cy + dy * s);
  return 1;
}

void CcmSelectBlocks(CcmParamBlock* composed, const uint8_t* libraryBlock, const uint8_t* callerBlock) {
  const bool callerValid = callerBlock && MarkerOf(callerBlock) == kCcmMarker;
  const float selector = callerValid ? FloatOf(callerBlock, 4) : 0.0f;
  // Which parts come from the caller, for selectors 1..7: bit 0 bytes 8..63, bit 1 bytes
  // 64..191, bit 2 bytes 192..227.
  static constexpr uint8_t kCallerParts[8] = {0, 1, 2, 4, 3, 5, 6, 7};
  // Selector 4 gives parts 3: bytes 8..191 come from the caller and 192..227 from the library.
  // Without a valid caller block the selector is 0 and parts is 0, so a null callerBlock is never
  // read.
  const uint8_t parts = kCallerParts[Truncated(selector)];
  memset(composed->bytes, 0, 8);
  composed->SetFloat(4, selector);
  memcpy(composed->bytes + 8, (parts & 1 ? callerBlock : libraryBlock) + 8, 56);
  memcpy(composed->bytes + 64, (parts & 2 ? callerBlock : libraryBlock) + 64, 128);
  memcpy(composed->bytes + 192, (parts & 4 ? callerBlock : libraryBlock) + 192, 36);
}

int CcmApplyAdjustments(CcmParamBlock* composed, const uint8_t* header) {
  // The marker travels with bytes 64..191, so this tests whichever block supplied the levels and
  // settings.
  if (composed->Marker() != kCcmMarker) return 1;
  if (MarkerOf(header) != kCcmMarker) return -1;
  for (size_t channel = 0; channel < 3; ++channel) {
    const size_t factor = 8 + 8 * channel, gain = factor + 4;
    composed->SetFloat(factor, AddFactor(composed->Float(factor), FloatOf(header, factor)));
    composed->SetFloat(gain, SetUnitGain(composed->Float(gain), FloatOf(header, gain)));
  }
  for (const Centre& c : kSourceCentres) AddChromaticity(composed, header, c);
  for (const ByteRule& rule : kByteRules)
    for (size_t i = rule.first; i <= rule.last; ++i) {
      uint8_t& v = composed->bytes[i];
      // The delta is signed even where the field is not: a header byte of 0xF6 is -10 and takes a
      // setting of 50 to 40.
      const int8_t d = int8_t(header[i]);
      switch (rule.kind) {
        case ByteRule::kLevel: v = uint8_t(AddLevel(int8_t(v), d)); break;
        case ByteRule::kLevelKeep101: v = uint8_t(AddLevelKeep101(int8_t(v), d)); break;
        case ByteRule::kSetting200: v = AddSetting200(v, d); break;
        case ByteRule::kSetting255: v = AddSetting255(v, d); break;
      }
    }
  AddChromaticity(composed, header, kOutputWhiteCentre);
  return 0;
}

bool CcmComposeParams(CcmParamSet* paramSet, const uint8_t* libraryBlock, const uint8_t* lutBlock,
                      const uint8_t* callerBlock) {
  if (!paramSet || !libraryBlock || !lutBlock) return true;
  CcmSelectBlocks(&paramSet->block, libraryBlock, callerBlock);
  // A result of -1 is no failure: with an invalid header marker the selected block is used without
  // adjustment.
  return CcmApplyAdjustments(&paramSet->block, lutBlock) == 1;
}

// Level 50 gives 1.1 and level -50 its reciprocal, about 0.909, so opposite levels cancel up to
// rounding.
float CcmParamSet::AdjustLevelToFactor(int8_t level) const {
  if (level <= -100) return 0.83333f;
  if (level >= 100) return 1.2f;
  if (level >= 0) return float(1.0 + 0.002 * level);
  return float(1.0 / (1.0 - 0.002 * level));
}

int8_t CcmParamSet::AdjustFactorToLevel(float factor) const {
  if (!(factor > 0.83333f)) return -100;  // NaN too
  if (factor >= 1.2f) return 100;
  // Factor 1.1 gives 0.1 x 500 + 0.5 = 50.5, cut to 50. Below 1 the reciprocal is treated the same
  // way and the sign applied after rounding.
  if (factor >= 1.0f) return int8_t(int((double(factor) - 1.0) * 500.0 + 0.5));
  return int8_t(-int((1.0 / factor - 1.0) * 500.0 + 0.5));
}
