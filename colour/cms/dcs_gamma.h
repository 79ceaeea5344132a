// The density-sensor gamma tables: the densities the printer's sensor measured on seven patches
// per colorant, fitted to a density model with the colour-data library's reference data, give
// the measured gradation from which the curve set evaluates four 256-entry gamma tables.
#pragma once

#include <colour_data_module.h>
#include <dcs_curves.h>

#include <cstddef>
#include <cstdint>

// The caller's request record.
struct DcsGammaParams {
  uint16_t xResolution;
  uint16_t yResolution;
  uint8_t colorType;
  uint8_t padding[3];
  int32_t mode;  // 3: no calibration
  int32_t endFlag;
  int32_t curveSelect;
  int32_t adjust[4][3];  // per colorant, at levels 51, 128 and 204
  int32_t secondType;
};
static_assert(sizeof(DcsGammaParams) == 72);
static_assert(offsetof(DcsGammaParams, colorType) == 4 && offsetof(DcsGammaParams, mode) == 8);
static_assert(offsetof(DcsGammaParams, endFlag) == 12 && offsetof(DcsGammaParams, curveSelect) == 16);
static_assert(offsetof(DcsGammaParams, adjust) == 20 && offsetof(DcsGammaParams, secondType) == 68);

// Cyan, magenta, yellow and black; entry i is the device level for input level i.
struct GammaTableBlock {
  uint8_t table[4][256];
};
static_assert(sizeof(GammaTableBlock) == 1024);

constexpr int32_t kDcsModeNoCalibration = 3;
constexpr int32_t kDcsResultOk = 0;
constexpr int32_t kDcsResultNoArgument = 3;
constexpr int32_t kDcsResultFailed = -1;

// The density text arrives in a 512-byte buffer; its last byte is never read.
constexpr size_t kDcsDensityTextMax = 511;

struct DcsColorantFit {
  DcsColorantFit();

  double converted[7];
  double expanded[16];
  double baseWeight[16];
  double lowWeight[16];
  double highWeight[16];
  double lowBasis[3][16];
  double highBasis[3][16];
  double refDensity[16];
  double refWeight[16];
  double refGain = 0;
  double refThreshold = 0;
  double blend = 0;
  double normal[3][3] = {};
  double rhs[3] = {};
  double coef[3] = {};
  double fitted[16] = {};
};

struct DcsDensityModel {
  double measured[4][7] = {};
  int32_t refIndex[4] = {};
  DcsColorantFit fit[4];
  const uint8_t* convert = nullptr;  // the library's DensityConvertBlock of this request

  // The basis and reference records of every colorant from a DensityReferenceBlock.
  void TakeReference(const uint8_t* reference);
};

// Reads the text (at most kDcsDensityTextMax bytes, up to the first NUL) into the model; false
// when it holds fewer than 32 fields (the fields read so far stay).
bool DcsParseDensityText(DcsDensityModel& model, const char* text);

// Solves the first n (1..3) equations for their first n unknowns, eliminating in place without
// row exchanges; false on a zero or non-finite pivot or solution.
bool GaussJordanSolve(double a[3][3], double b[3], int n, double x[3]);

// The measured gradation (fit[c].fitted) of every colorant; needs convert and TakeReference.
void DcsFitModel(DcsDensityModel& model);

class DcsGammaBuilder {
 public:
  DcsGammaBuilder();  // loads the colour-data library and seeds the measured densities
  virtual ~DcsGammaBuilder();
  DcsGammaBuilder(const DcsGammaBuilder&) = delete;
  DcsGammaBuilder& operator=(const DcsGammaBuilder&) = delete;

  // The whole request; tables is the 1,024-byte block. Returns a kDcsResult value.
  int32_t DcsBuildGammaTables(const DcsGammaParams* params, const char* text, uint8_t* tables);

  DcsDensityModel& Model() { return model_; }
  DcsCurveSet& Curves() { return curves_; }

 private:
  ColorDataModule library_;
  DcsDensityModel model_;
  DcsCurveSet curves_;
};

// The builder of the call in progress, if any.
DcsGammaBuilder* LiveGammaBuilder();

void FillIdentityGammaTables(uint8_t* tables);

// The whole export: a builder for this call only. params and tables need not be aligned.
int32_t DcsGetGammaResource(const void* params, const char* text, void* tables);
