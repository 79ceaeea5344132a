/*
 * Configures the one live engine from library blocks and runs RGB colours through it.
 * Configuration fetches the parameter block, wires the stages together, fetches the remaining
 * blocks, composes the parameters and then prepares stages, boundaries and mapper. Evaluation
 * follows two pointers left behind by that work, activeOutput_ for the separation and
 * enabledMapper for gamut mapping, so it belongs after a configuration that returned false.
 */
#include "ccm_engine.h"

#include <cmath>
#include <new>

namespace {

CcmEngine* g_engine = nullptr;

// The special code of a colour the mapper left alone: red+green, green+blue or red+blue at full
// strength keep their own separation when that hue's adjustment is neutral.
bool NeutralEntry(const HueAdjustmentSet* set, int k) {
  return set && set->hueShift[k] == 0.0f && set->exponent[k] == 0.0f && set->sextantMode[k] == 8;
}

int32_t SpecialCode(const float v[3], const HueAdjustmentSet* set) {
  // White passes this first test as well, so it is decided by entry 0.
  if (v[0] == 1.0f && v[1] == 1.0f) return NeutralEntry(set, 0) ? 21 : 0;
  if (v[1] == 1.0f && v[2] == 1.0f) return NeutralEntry(set, 1) ? 23 : 0;
  if (v[0] == 1.0f && v[2] == 1.0f) return NeutralEntry(set, 2) ? 25 : 0;
  return 0;
}

}  // namespace

// The kind picks the column (0; 1 or 2; anything else) and the type the row: with kind 1, type 2
// gives mode 1 and type 3 gives mode 0. A type outside 0..3 gives 2.
int32_t CcmSelectParamMode(int32_t type, int32_t kind) {
  const int column = kind == 0 ? 0 : (kind == 1 || kind == 2) ? 1 : 2;
  static const int32_t table[4][3] = {{0, 1, 2}, {0, 0, 2}, {1, 1, 2}, {1, 0, 2}};
  if (type < 0 || type > 3) return 2;
  return table[type][column];
}

// A part that cannot be had is not reported here; CcmGetEngine asks Usable() and deletes an engine
// that lacks one.
CcmEngine::CcmEngine() {
  hueAdjustments_ = GetHueAdjustmentSet();
  separation_ = SeparationStage::Create(1);
}

CcmEngine::~CcmEngine() {
  // An engine rejected by CcmGetEngine was never stored in g_engine, hence the comparison.
  if (g_engine == this) g_engine = nullptr;
  // The set is the process's; the engine that used it ends it (its destructor clears the
  // process-wide reference).
  delete hueAdjustments_;
  hueAdjustments_ = nullptr;
  activeOutput_ = nullptr;
  separation_.reset();
}

CcmEngine* CcmGetEngine() {
  if (g_engine) return g_engine;
  CcmEngine* engine = new (std::nothrow) CcmEngine;
  if (!engine) return nullptr;
  if (!engine->Usable()) {
    delete engine;
    return nullptr;
  }
  // Stored only once usable, so after a failed attempt g_engine is still null and the next call
  // tries again.
  g_engine = engine;
  return engine;
}

// The destructor clears g_engine, so calling this twice deletes a null pointer, which does
// nothing.
void CcmDeleteEngine() { delete g_engine; }

bool CcmFetchParam(CcmEngine* engine, int32_t mode) {
  ColorDataInstance inst(*engine);
  engine->paramMode = mode;
  // A failed fetch stores null, so no block pointer from an earlier configuration lingers; the
  // mode is recorded either way.
  engine->libraryParams = inst ? engine->CcmParam(inst.get(), mode) : nullptr;
  return !engine->libraryParams;
}

bool CcmFetchLut(CcmEngine* engine, int32_t lutSelect1, int32_t resolutionClass, int32_t lutSelect2,
                 int32_t blackSelect, int32_t outputMode, int32_t lutSelect3) {
  ColorDataInstance inst(*engine);
  engine->lutSelect1 = lutSelect1;
  engine->resolutionClass = resolutionClass;
  engine->lutSelect2 = lutSelect2;
  engine->blackSelect = blackSelect;
  engine->outputMode = outputMode;
  engine->lutSelect3 = lutSelect3;
  engine->ccmLut = inst ? engine->CcmLut(inst.get(), lutSelect1, resolutionClass, lutSelect2, blackSelect,
                                         outputMode, lutSelect3)
                        : nullptr;
  return !engine->ccmLut;
}

bool CcmFetchOtherTable(CcmEngine* engine) {
  ColorDataInstance inst(*engine);
  engine->otherTable = inst ? engine->OtherTable(inst.get()) : nullptr;
  return !engine->otherTable;
}

bool CcmEngineConfigure(CcmEngine* engine, const uint8_t* callerParamBlock, int32_t mode, int32_t lutSelect1,
                        int32_t resolutionClass, int32_t lutSelect2, int32_t blackSelect, int32_t outputMode,
                        int32_t lutSelect3) {
  if (!engine || !engine->Usable()) return true;
  engine->enabledMapper = nullptr;
  if (CcmFetchParam(engine, mode)) return true;

  SeparationOutput& output = engine->separation_->OutputFor(outputMode);
  engine->activeOutput_ = &output;
  // These calls hand over addresses of stages that are set up further down; the boundary builds
  // come after that setup.
  engine->sourceBoundary.SetStages(&engine->sourceRgb, &engine->sourceReference);
  engine->printerBoundary.SetStages(&output, &engine->outputWhite, &engine->printerReference);
  engine->hueTableMapper.SetBoundaries(&engine->sourceBoundary, &engine->printerBoundary);
  engine->gamutMapper.SetBoundaries(&engine->sourceBoundary, &engine->printerBoundary);
  engine->hueTable.SetBoundary(&engine->sourceBoundary);

  if (CcmFetchLut(engine, lutSelect1, resolutionClass, lutSelect2, blackSelect, outputMode, lutSelect3))
    return true;
  if (CcmFetchOtherTable(engine)) return true;
  // ccmLut doubles as the header whose deltas adjust the composed block, so the LUT has to be
  // fetched before this step.
  if (CcmComposeParams(&engine->params, engine->libraryParams, engine->ccmLut, callerParamBlock)) return true;

  engine->specialMode = ReadBlockField<int32_t>(engine->ccmLut, 228);
  // The cone matrices must be the library's; identity ones would make every colour wrong.
  if (!SetConeMatrices(engine->otherTable)) return true;
  engine->sourceRgb.Setup(engine->params);
  const CcmParamBlock& composed = engine->params.block;
  engine->outputWhite.SetWhiteChromaticity(composed.Float(192), composed.Float(196));
  output.LoadLut(0, engine->ccmLut, engine->otherTable);
  engine->sourceReference.SetWhiteChromaticity(0.3127f, 0.329f);
  engine->printerReference.SetWhiteChromaticity(0.3127f, 0.329f);
  if (!engine->sourceBoundary.Build() || !engine->printerBoundary.Build(engine->ccmLut)) return true;
  if (!engine->gamutMapper.Setup(composed, engine->specialMode)) return true;
  // Set last: after a failure in any earlier step enabledMapper is still null.
  engine->enabledMapper = &engine->gamutMapper;
  return false;
}

int CcmEngineEvaluate(CcmEngine* engine, const uint8_t rgb[3], float values[4]) {
  values[0] = values[1] = values[2] = values[3] = 0.0f;
  SeparationOutput* output = engine->activeOutput();
  if (!output) return 0;
  float v[3];
  // For 255 the product rounds to exactly 1.0f, which the equality tests in SpecialCode depend on;
  // 254 stays below it.
  for (int c = 0; c < 3; ++c) v[c] = float(rgb[c]) * 0.003921569f;

  float colour[3];
  engine->sourceRgb.ToXyz(v, colour);
  engine->sourceRgb.AdaptInConeSpace(colour, engine->sourceReference);
  engine->sourceReference.ToWorkingSpace(colour, 1);
  int32_t code = engine->enabledMapper ? engine->enabledMapper->Map(colour, 1) : 0;
  // A non-zero code from the mapper stands. Otherwise the code is judged from v, the source RGB,
  // because colour has long been converted and perhaps mapped.
  if (code == 0) code = SpecialCode(v, engine->hueAdjustments());

  // The way out mirrors the way in: leave the working space, adapt from the reference white to the
  // output white, then go to L*a*b* for the grid.
  engine->printerReference.FromWorkingSpace(colour, 1);
  engine->printerReference.AdaptInConeSpace(colour, engine->outputWhite);
  engine->outputWhite.ScaleByWhiteRatio(colour, *output);
  float lab[3];
  output->ToLab(colour, lab);
  output->EvaluateLut(lab, values);
  output->MapSpecialCode(values, code, engine->specialMode);
  return code;
}

uint8_t CcmOutputByte(float value) {
  if (!(value >= 0.0f)) return 0;  // NaN too
  if (value > 255.0f) return 255;
  // Adding 0.5 before the cast rounds halves up: 127.5 gives 128, while 255.0 becomes 255.5 and is
  // still cut to 255.
  return uint8_t(int(value + 0.5f));
}

void CcmEngineEvaluateBytes(CcmEngine* engine, const uint8_t rgb[3], uint8_t out[4]) {
  float values[4];
  CcmEngineEvaluate(engine, rgb, values);
  for (int c = 0; c < 4; ++c) out[c] = CcmOutputByte(values[c]);
}

void CcmEngineGetSourceSpace(const CcmEngine* engine, float matrix[9], const float** gamma, const float** gain,
                             const float** white, const WhiteAdaptStage* adaptTarget) {
  engine->sourceRgb.GetSpace(matrix, gamma, gain, white, adaptTarget);
}
