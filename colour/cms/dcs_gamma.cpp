/*
 * Turns seven measured densities per colorant into four 256-entry gamma tables. A call parses the
 * density text, looks up the library blocks for the request, takes the basis rows chosen by the
 * text's reference indexes, fits each colorant at 16 points and hands those points to the curve
 * set. The order matters: the parser sets the indexes that TakeReference reads, and the fit needs
 * both those rows and the conversion block. Once an output buffer is given, a refused or failed
 * request still gets identity tables along with its error code.
 */
#include "dcs_gamma.h"

#include <ccm_transform.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Where the seven patches stand on the 16-point gradation scale.
constexpr int kPatchPoints[7] = {0, 3, 5, 7, 9, 12, 15};
// The high weights are the low ones mirrored. Each end's fit sees all 16 points, so the half it
// does not write still steers it, fading to 0.01 at the far end.
constexpr double kLowWeight[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0.98, 0.85, 0.5, 0.2, 0.1, 0.05, 0.03, 0.01};
constexpr double kHighWeight[16] = {0.01, 0.03, 0.05, 0.1, 0.2, 0.5, 0.85, 0.98, 1, 1, 1, 1, 1, 1, 1, 1};

// Block layouts of the density data.
constexpr size_t kBasisRecordBytes = 384;
// 25 low basis records for each of 4 colorants come first, then as many high ones: 2 * 100 * 384 =
// 76800.
constexpr size_t kReferenceRecordOffset = 76800;
constexpr size_t kReferenceRecordBytes = 272;
constexpr size_t kAbsoluteTablesOffset = 7168;
constexpr size_t kPatchWeightOffset = 14336;
constexpr size_t kRatioOffset = 14448;

// Far beyond any printable density; a fit outside it came from degenerate data and would
// overflow the single-precision curves.
constexpr double kMaxFittedDensity = 100.0;

DcsGammaBuilder* g_liveBuilder = nullptr;

// v clamped to lo..hi and truncated toward zero; not a number counts as lo.
int ClampTruncate(double v, int lo, int hi) {
  // The negated comparison also catches NaN, which would otherwise reach the cast, where its
  // result is undefined.
  if (!(v > lo)) return lo;
  if (v > hi) return hi;
  return int(v);
}

// d[0..6] spread over the 16 points of the gradation scale.
void Expand(const double d[7], double out[16]) {
  const double third = 1.0 / 3, half = 1.0 / 2, twoThirds = 2.0 / 3;
  for (int p = 0; p < 7; ++p) out[kPatchPoints[p]] = d[p];
  out[1] = d[0] + (d[1] - d[0]) * third;
  out[2] = d[0] + (d[1] - d[0]) * twoThirds;
  out[4] = d[1] + (d[2] - d[1]) * half;
  out[6] = d[2] + (d[3] - d[2]) * half;
  out[8] = d[3] + (d[4] - d[3]) * half;
  out[10] = d[4] + (d[5] - d[4]) * third;
  out[11] = d[4] + (d[5] - d[4]) * twoThirds;
  out[13] = d[5] + (d[6] - d[5]) * third;
  out[14] = d[5] + (d[6] - d[5]) * twoThirds;
}

bool Usable(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(v[i]) <= kMaxFittedDensity)) return false;
  return true;
}

bool RowZero(const double row[16]) {
  for (int u = 0; u < 16; ++u)
    if (row[u] != 0) return false;
  return true;
}

// One end of the model: fits the basis rows to the expanded densities (weighted towards the
// reference densities by the blend) and writes fitted[first .. first + 7].
void FitEnd(DcsColorantFit& f, const double (&basis)[3][16], const double (&weight)[16], int first) {
  // A weighted least-squares fit through its normal equations. Measured and reference densities
  // pull with baseWeight and blend * refWeight, so a blend of 0 leaves the reference densities
  // without influence.
  const double s = f.blend;
  for (int i = 0; i < 3; ++i) {
    for (int k = i; k < 3; ++k) {
      double sum = 0;
      for (int u = 0; u < 16; ++u)
        sum += (s * f.refWeight[u] + f.baseWeight[u]) * weight[u] * basis[i][u] * basis[k][u];
      f.normal[i][k] = f.normal[k][i] = sum;
    }
    double sum = 0;
    for (int u = 0; u < 16; ++u)
      sum += weight[u] * basis[i][u] * (f.baseWeight[u] * f.expanded[u] + s * f.refWeight[u] * f.refDensity[u]);
    f.rhs[i] = sum;
  }
  // An all-zero basis row would give a zero pivot, so the fit uses only the rows before it; the
  // coefficients left out stay 0.
  const int n = RowZero(basis[1]) ? 1 : RowZero(basis[2]) ? 2 : 3;
  f.coef[0] = f.coef[1] = f.coef[2] = 0;
  double a[3][3], b[3];
  memcpy(a, f.normal, sizeof a);
  memcpy(b, f.rhs, sizeof b);
  double fitted[8];
  bool ok = GaussJordanSolve(a, b, n, f.coef);
  for (int j = 0; ok && j < 8; ++j) {
    const int u = first + j;
    const double lead = f.coef[0] * basis[0][u];
    double middle = 0;
    if (lead != 0) {
      double c1 = f.coef[1];
      // A middle term far above the leading one would make the curve swing; it is held to 100
      // times the leading term.
      if (std::fabs(c1 * basis[1][u] / lead) > 100)
        c1 = std::copysign(std::fabs(lead * 100 / basis[1][u]), f.coef[1]);
      middle = c1 * basis[1][u];
    }
    fitted[j] = lead + middle + f.coef[2] * basis[2][u];
  }
  ok = ok && Usable(fitted, 8);
  // Degenerate reference data (a singular system): this end keeps the measured densities.
  for (int j = 0; j < 8; ++j) f.fitted[first + j] = ok ? fitted[j] : f.expanded[first + j];
}

}  // namespace

DcsColorantFit::DcsColorantFit() {
  for (int u = 0; u < 16; ++u) {
    baseWeight[u] = 0.5;
    lowWeight[u] = kLowWeight[u];
    highWeight[u] = kHighWeight[u];
  }
  for (int p : kPatchPoints) baseWeight[p] = 1.0;
  memset(converted, 0, sizeof converted);
  memset(expanded, 0, sizeof expanded);
  memset(lowBasis, 0, sizeof lowBasis);
  memset(highBasis, 0, sizeof highBasis);
  memset(refDensity, 0, sizeof refDensity);
  memset(refWeight, 0, sizeof refWeight);
}

void DcsDensityModel::TakeReference(const uint8_t* reference) {
  for (int c = 0; c < 4; ++c) {
    DcsColorantFit& f = fit[c];
    // The text may give an index up to 99999, but there are 25 records per colorant; anything
    // outside 0..24 falls back to record 0. Colorant 1 with index 3 reads its low rows at 384 * 28
    // = 10752 and its high rows at 49152.
    const int r = refIndex[c] >= 0 && refIndex[c] <= 24 ? refIndex[c] : 0;
    const size_t low = kBasisRecordBytes * size_t(25 * c + r), high = low + 100 * kBasisRecordBytes;
    for (int i = 0; i < 3; ++i)
      for (int u = 0; u < 16; ++u) {
        f.lowBasis[i][u] = ReadBlockField<double>(reference, low + 8 * (16 * i + u));
        f.highBasis[i][u] = ReadBlockField<double>(reference, high + 8 * (16 * i + u));
      }
    const size_t rec = kReferenceRecordOffset + kReferenceRecordBytes * size_t(c);
    const double first = ReadBlockField<double>(reference, rec + 8 * 16);
    for (int u = 0; u < 16; ++u) {
      f.refDensity[u] = ReadBlockField<double>(reference, rec + 8 * u);
      const double w = ReadBlockField<double>(reference, rec + 8 * (16 + u));
      f.refWeight[u] = first != 0 ? w / first : w;
    }
    f.refGain = ReadBlockField<double>(reference, rec + 8 * 32);
    f.refThreshold = ReadBlockField<double>(reference, rec + 8 * 33);
  }
}

bool DcsParseDensityText(DcsDensityModel& model, const char* text) {
  char copy[kDcsDensityTextMax + 1];
  const size_t length = strnlen(text, kDcsDensityTextMax);
  memcpy(copy, text, length);
  copy[length] = 0;

  int field = 0;
  char* p = copy;
  // Runs of commas are skipped, so an empty field is not counted: "0.1,,0.2" yields two fields,
  // not three. Text past the 32nd field is ignored.
  while (field < 32) {
    while (*p == ',') ++p;
    if (!*p) break;
    char* end = strchr(p, ',');
    if (end) *end = 0;
    double v = strtod(p, nullptr);
    if (field < 28) {
      if (v > 2.55) v = 2.55;
      if (!(v >= 0)) v = 0;
      model.measured[field / 7][field % 7] = v;
    } else {
      model.refIndex[field - 28] = ClampTruncate(v + 0.5, 0, 99999);
    }
    ++field;
    if (!end) break;
    p = end + 1;
  }
  return field == 32;
}

// Each step turns the pivot column into a unit column, so at the end b holds the solution. Only
// exactly zero or non-finite pivots fail here; a nearly singular system can pass with huge values,
// which FitEnd rejects when they push a density past its limit. Entries of x from n on are
// untouched, so the caller clears them first.
bool GaussJordanSolve(double a[3][3], double b[3], int n, double x[3]) {
  for (int k = 0; k < n; ++k) {
    const double pivot = a[k][k];
    if (pivot == 0 || !std::isfinite(pivot)) return false;
    for (int j = k; j < n; ++j) a[k][j] /= pivot;
    b[k] /= pivot;
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      const double factor = a[i][k];
      for (int j = k; j < n; ++j) a[i][j] -= factor * a[k][j];
      b[i] -= factor * b[k];
    }
  }
  for (int k = 0; k < n; ++k) {
    if (!std::isfinite(b[k])) return false;
    x[k] = b[k];
  }
  return true;
}

void DcsFitModel(DcsDensityModel& model) {
  const uint8_t* block = model.convert;
  for (int c = 0; c < 4; ++c) {
    DcsColorantFit& f = model.fit[c];
    const double* m = model.measured[c];
    const double o = m[0], t = m[6] - m[0];
    // Rounds to a table index between the first and last patch: with m[0] = 0 and m[6] = 2, a
    // density of 1 gives 128. A flat or falling span gives 0 instead of being divided by.
    auto relative = [&](double x) { return t > 0 ? ClampTruncate((x - o) * 255 / t + 0.5, 0, 255) : 0; };
    auto absolute = [](double x) { return ClampTruncate(x * 100 + 0.5, 0, 255); };
    auto rel = [&](int p, double x) { return block[1792 * c + 256 * p + relative(x)]; };
    auto abs = [&](int p, double x) { return block[kAbsoluteTablesOffset + 1792 * c + 256 * p + absolute(x)]; };
    auto ratioField = [&](int k) { return double(ReadBlockField<float>(block, kRatioOffset + 16 * c + 4 * k)); };

    const int firstPatch = ClampTruncate(ratioField(0), 1, 5);
    // Both ends are held to the inner patches 1..5 and the last is never below the first, so the
    // mean below has at least one term.
    const int lastPatch = std::max(firstPatch, ClampTruncate(ratioField(1), 1, 5));
    double sum = 0;
    for (int p = firstPatch; p <= lastPatch; ++p) {
      const double d = t * rel(p, m[p]) / 255, e = abs(p, m[p]) * 0.01 - o;
      // Compares the patch's density above the first patch as the absolute table (e) and the
      // relative table (d) give it; values too small to divide count as agreement, a ratio of 1.
      sum += d > 0.0001 && e > 0.0001 ? e / d : 1;
    }
    const double tolerance = ratioField(3);
    // With a mean of 1.2, a factor of 0.5 and a tolerance of 0.05, the ratio becomes 1.1 and is
    // then held to 1.05.
    double ratio = (sum / (lastPatch - firstPatch + 1) - 1) * ratioField(2) + 1;
    if (ratio > 1 + tolerance)
      ratio = 1 + tolerance;
    else if (ratio < 1 - tolerance)
      ratio = 1 - tolerance;

    for (int p = 0; p < 7; ++p) {
      const double w = ReadBlockField<float>(block, kPatchWeightOffset + 4 * (7 * c + p));
      // A weight of 1 takes the absolute conversion alone, 0 the relative one scaled by the ratio.
      f.converted[p] = w * abs(p, m[p]) * 0.01 + (1 - w) * (o + ratio * t * rel(p, m[p]) / 255);
    }
    Expand(f.converted, f.expanded);
    // Library data that make the conversion unusable leave the measurements themselves.
    if (!Usable(f.expanded, 16)) Expand(m, f.expanded);

    double dev = 0;
    for (int k : kPatchPoints) dev = std::max(dev, std::fabs(f.expanded[k] - f.refDensity[k]) / f.refDensity[k]);
    // Below the threshold the measurements stand alone; above it the reference's pull grows with
    // the square of the excess: gain 50, threshold 0.1 and deviation 0.3 give 50 * 0.04 = 2.
    f.blend = dev < f.refThreshold ? 0 : f.refGain * (dev - f.refThreshold) * (dev - f.refThreshold);
    if (!(f.blend <= 10)) f.blend = 10;  // also a deviation that is no number

    FitEnd(f, f.lowBasis, f.lowWeight, 0);
    FitEnd(f, f.highBasis, f.highWeight, 8);

    if (f.fitted[0] < 0) f.fitted[0] = 0;
    for (int u = 1; u < 16; ++u) f.fitted[u] = std::max(f.fitted[u], f.fitted[0]);

    double diff[15];
    // The differences are taken once, before any point changes, while the distances below use the
    // updated points. In 0.1, 0.5, 0.4, 0.9 both middle points are turns: the first moves to 0.4,
    // its nearer neighbour, and the second then finds that neighbour equal and stays at 0.4.
    for (int u = 0; u < 15; ++u) diff[u] = f.fitted[u + 1] - f.fitted[u];
    for (int u = 1; u <= 14; ++u) {
      if (!(diff[u - 1] * diff[u] < 0)) continue;
      const double before = std::fabs(f.fitted[u - 1] - f.fitted[u]), after = std::fabs(f.fitted[u + 1] - f.fitted[u]);
      f.fitted[u] = before < after ? f.fitted[u - 1] : f.fitted[u + 1];
    }
  }
}

// ---- builder ----

DcsGammaBuilder::DcsGammaBuilder() {
  g_liveBuilder = this;
  ColorDataInstance inst(library_);
  if (!inst) return;
  if (const uint8_t* conf = library_.FilterConf(inst.get()))
    for (int c = 0; c < 4; ++c)
      for (int p = 0; p < 7; ++p)
        model_.measured[c][p] = ReadBlockField<float>(conf, kFilterConfDensityOffset + 4 * (7 * c + p));
}

DcsGammaBuilder::~DcsGammaBuilder() {
  // A builder constructed later may have taken over the pointer, which must then stay.
  if (g_liveBuilder == this) g_liveBuilder = nullptr;
}

DcsGammaBuilder* LiveGammaBuilder() { return g_liveBuilder; }

void FillIdentityGammaTables(uint8_t* tables) {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) tables[256 * c + i] = uint8_t(i);
}

int32_t DcsGammaBuilder::DcsBuildGammaTables(const DcsGammaParams* params, const char* text, uint8_t* tables) {
  if (!tables) return kDcsResultNoArgument;
  if (!params || !text) {
    FillIdentityGammaTables(tables);
    return kDcsResultNoArgument;
  }
  // Tested before parsing, so this mode succeeds whatever the text holds, though a null text has
  // already been refused.
  if (params->mode == kDcsModeNoCalibration) {
    FillIdentityGammaTables(tables);
    return kDcsResultOk;
  }
  if (!DcsParseDensityText(model_, text)) {
    FillIdentityGammaTables(tables);
    return kDcsResultFailed;
  }

  const int32_t resClass = ResolutionClass(params->xResolution, params->yResolution);
  const int32_t modeSel = params->mode == 0 ? 0 : params->mode == 2 ? 2 : 1;
  const int32_t colorType = params->colorType <= 3 ? params->colorType : 0;
  const int32_t secondType = params->secondType >= 0 && params->secondType <= 3 ? params->secondType : 0;

  {
    // The library's blocks are used only while inst lives, so the curves are loaded inside this
    // scope and convert is reset before it ends. Each lookup runs only if the one before
    // succeeded, so testing convert covers all four.
    ColorDataInstance inst(library_);
    const uint8_t* reference = inst ? library_.DensityReference(inst.get(), colorType, resClass, modeSel, secondType) : nullptr;
    const uint8_t* gradation = reference ? library_.GradationDensity(inst.get(), colorType, resClass, modeSel, secondType) : nullptr;
    const uint8_t* target = gradation ? library_.TargetDensity(inst.get(), colorType, resClass, modeSel, secondType) : nullptr;
    const uint8_t* convert = target ? library_.DensityConvert(inst.get(), colorType, resClass, modeSel, secondType) : nullptr;
    if (!convert) {
      FillIdentityGammaTables(tables);
      return kDcsResultFailed;
    }
    model_.TakeReference(reference);
    model_.convert = convert;
    DcsFitModel(model_);
    model_.convert = nullptr;

    double fitted[4][16];
    for (int c = 0; c < 4; ++c) memcpy(fitted[c], model_.fit[c].fitted, sizeof fitted[c]);
    curves_.Load(target, gradation, fitted);
    curves_.SelectCurves(params->curveSelect);
    curves_.SetEndFlag(params->endFlag);
  }

  curves_.Adjust(3, params->adjust);
  uint8_t* out[4] = {tables, tables + 256, tables + 512, tables + 768};
  curves_.GetTables(out);
  return kDcsResultOk;
}

int32_t DcsGetGammaResource(const void* params, const char* text, void* tables) {
  auto* out = static_cast<uint8_t*>(tables);
  DcsGammaBuilder* builder = new (std::nothrow) DcsGammaBuilder;
  if (!builder) {
    if (out) FillIdentityGammaTables(out);
    return kDcsResultFailed;
  }
  // The caller's record need not be aligned.
  DcsGammaParams request;
  if (params) memcpy(&request, params, sizeof request);
  const int32_t result = builder->DcsBuildGammaTables(params ? &request : nullptr, text, out);
  delete builder;
  return result;
}
