// The two synthesised profiles that carry the colour-matching engine through the ordinary
// profile-chain sampler: a display profile standing for the engine's source RGB space and a
// printer profile whose B2A0 table holds the engine's result on a grid. Their forward and
// reverse operations take special paths so that the chain of the two reproduces the engine's
// grid node for node.
#pragma once

#include "ccm_engine.h"

#include <color_profile.h>

#include <cstdint>

class CcmColorProfile : public ColorProfile {
 public:
  // Results: 1 failure, 2 ordinary success, 6 success on the colour-matching path.
  static constexpr int kFailed = 1, kOrdinary = 2, kColourMatching = 6;

  ~CcmColorProfile() override = default;
  int Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t wantedPcs) override;
  int Reverse(uint32_t givenPcs, float* pixels, int count, uint32_t deviceSpace) override;
};

// Pixels of four floats holding 16-bit codes (0..65535) in their first three; only the first
// channel changes, and only inside the box.
void ApplyBoxAdjustment(const ColorProfile* profile, float* pixels, int count);

// 0 success, 1 failure.
int BuildCcmTestProfile(ColorProfile* profile, const CcmEngine* engine, int entries);
int BuildResidentProfile(ColorProfile* profile, CcmEngine* engine, int gridPoints, int precision,
                         const char* copyright = "");

// Evens out the grey cells of a three-output B2A0 table (gridPoints >= 2). 0, or 1 when a node
// cannot be read or written.
int SmoothGreyAxis(OutputLutTagSet& tagSet, int gridPoints);
