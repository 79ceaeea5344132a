// The colour-matching engine: one 8-bit RGB colour to three or four colorant bytes, driven by the
// colour-data library's tables. Source RGB model, adaptation through the D65 reference, gamut
// mapping in the IPT working space, then the separation grid in L*a*b*. One engine lives inside
// one transform build; it is handed to the profile builders as an argument.
#pragma once

#include "ccm_params.h"
#include "colour_data_module.h"
#include "gamut_boundary.h"
#include "gamut_mapper.h"
#include "hue_table.h"
#include "separation.h"
#include "white_stages.h"

#include <cstdint>
#include <memory>

// The library's parameter mode for a transform type and parameter kind.
int32_t CcmSelectParamMode(int32_t type, int32_t kind);

class CcmEngine : public ColorDataModule {
 public:
  CcmEngine();  // loads ColorDataDllPath()
  ~CcmEngine();

  // The library is loaded and the separation stage and hue adjustments exist.
  bool Usable() const { return Loaded() && separation_ && hueAdjustments_; }

  // The library's blocks of the current configuration (null until fetched or when refused).
  const uint8_t* otherTable = nullptr;
  const uint8_t* ccmLut = nullptr;
  const uint8_t* libraryParams = nullptr;
  int32_t outputMode = 0, lutSelect2 = 0, lutSelect1 = 0, resolutionClass = 0, blackSelect = 0,
          paramMode = 0, lutSelect3 = 0;

  CcmParamSet params;
  SourceRgbStage sourceRgb;
  OutputWhiteStage outputWhite;
  ReferenceWhiteStage sourceReference;
  ReferenceWhiteStage printerReference;
  SourceGamutBoundary sourceBoundary;
  PrinterGamutBoundary printerBoundary;
  GamutMapper gamutMapper;
  HueTableMapper hueTableMapper;
  HueTable hueTable;
  GamutMapperBase* enabledMapper = nullptr;
  int32_t specialMode = -1;

  HueAdjustmentSet* hueAdjustments() const { return hueAdjustments_; }
  SeparationOutput* activeOutput() const { return activeOutput_; }

 private:
  friend bool CcmEngineConfigure(CcmEngine*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t);
  HueAdjustmentSet* hueAdjustments_ = nullptr;
  std::unique_ptr<SeparationStage> separation_;
  SeparationOutput* activeOutput_ = nullptr;
};

// The engine of the current call, made when there is none; null when memory, the library or the
// separation stage cannot be had. CcmDeleteEngine ends it (and clears the reference).
CcmEngine* CcmGetEngine();
void CcmDeleteEngine();

// Each takes an instance of the library, queries, releases the instance and keeps the block and
// its selectors in the engine. True on failure (no instance or no block).
bool CcmFetchParam(CcmEngine* engine, int32_t mode);
bool CcmFetchLut(CcmEngine* engine, int32_t lutSelect1, int32_t resolutionClass, int32_t lutSelect2,
                 int32_t blackSelect, int32_t outputMode, int32_t lutSelect3);
bool CcmFetchOtherTable(CcmEngine* engine);

// Fetches, wires, composes with the caller's block (native order, may be null) and prepares.
// True on failure.
bool CcmEngineConfigure(CcmEngine* engine, const uint8_t* callerParamBlock, int32_t mode, int32_t lutSelect1,
                        int32_t resolutionClass, int32_t lutSelect2, int32_t blackSelect, int32_t outputMode,
                        int32_t lutSelect3);

// One colour to four bytes (a three-colour output uses the first three).
void CcmEngineEvaluateBytes(CcmEngine* engine, const uint8_t rgb[3], uint8_t out[4]);
// The same with the values before clamping and rounding (and the special code), for callers that
// need to see them.
int CcmEngineEvaluate(CcmEngine* engine, const uint8_t rgb[3], float values[4]);
// The clamp and round of one output value: NaN and below 0 give 0, above 255 gives 255.
uint8_t CcmOutputByte(float value);

// The source RGB space: matrix (adapted to adaptTarget's white when given), gammas, gains, white.
void CcmEngineGetSourceSpace(const CcmEngine* engine, float matrix[9], const float** gamma, const float** gain,
                             const float** white, const WhiteAdaptStage* adaptTarget = nullptr);
