/*
 * Builds a monitor and a printer profile from a configured engine and evaluates them as a pair.
 * The monitor profile holds the engine's source RGB space as matrix and curves; the printer
 * profile's B2A0 table holds the engine's output sampled over an RGB grid. The three Lab axes of
 * that table therefore carry RGB codes. CcmColorProfile fits this: Forward on the monitor profile
 * returns RGB codes decoded as if they were Lab, and Reverse on the printer profile takes them
 * back to codes before the table lookup.
 */
#include "ccm_profile.h"

#include <colour_encoding.h>
#include <icc_header.h>
#include <icc_numbers.h>
#include <num_table.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kMntr = IccSignature("mntr");
constexpr uint32_t kPrtr = IccSignature("prtr");
constexpr uint32_t kSigRgb = IccSignature("RGB ");
constexpr uint32_t kSigXyz = IccSignature("XYZ ");
constexpr uint32_t kSigLab = IccSignature("Lab ");
constexpr uint32_t kSigCmy = IccSignature("CMY ");
constexpr uint32_t kSigCmyk = IccSignature("CMYK");

// The box of the adjustment, in 8-bit units, and each channel's gain.
constexpr float kBoxLower[3] = {171, 122, 99};
constexpr float kBoxUpper[3] = {251, 192, 169};
// Only the first channel gains anything; the other two just take part in the box test and the
// weight.
constexpr float kBoxGain[3] = {6.04f, 0, 0};
constexpr float kBoxWeightExponent = 3.0f;

const float kD50[3] = {0.9642f, 1.0f, 0.8249f};

// The header both profiles share, as the 32 host-order words the profile builders take.
void CcmHeaderWords(uint32_t deviceClass, uint32_t space, uint32_t pcs, uint32_t words[32]) {
  IccHeader h;
  MakeDefaultHeader(&h);
  h.cmmType = IccSignature("KCMS");
  h.platform = IccSignature("MSFT");
  h.manufacturer = 0x5A4F5220;  // 'ZOR '
  h.model = IccSignature("QX9 ");
  h.deviceClass = deviceClass;
  h.colorSpace = space;
  h.pcs = pcs;
  const uint32_t illuminant[3] = {62289, 65536, 71372};
  memcpy(h.illuminant, illuminant, sizeof illuminant);
  memcpy(words, &h, sizeof h);
}

// A smooth bell over the box: 0 at t = 0 and t = 1, 0.5 at 0.25 and 1 at 0.5. The adjustment so
// fades to nothing at the faces of the box instead of leaving a step there.
float BoxShape(float t) {
  constexpr double kPi = 3.14159265358979323846;  // M_PI is not in the Windows C runtime's math.h
  const float s = float((std::sin(2.0 * kPi * t - kPi / 2.0) + 1.0) / 2.0);
  return s < 0.0001f ? 0.0f : s;
}

// The encoding of a 17- or 33-point B2A0 table: the 16-bit code n x 4096 of the Lab grid lands
// on node n.
void AdaptToTableEncoding(float* px, int precision) {
  constexpr float k16 = 0.9999847412109375f;  // 65535/65536
  constexpr float k8 = 0.99609375f;           // 255/256
  // 1.00390625 is 65535/65280; in the legacy ICC 16-bit Lab encoding 65280 is the code of L* 100.
  float l = px[0] * 1.00390625f;
  if (precision == 2) {
    if (l < 100.0f) l *= k16;
    px[0] = l;
    for (int c = 1; c < 3; ++c)
      if (px[c] < 127.0f) px[c] = (px[c] + 128.0f) * k16 - 128.0f;
  } else {
    px[0] = l > 100.0f ? 100.0f : l * k8;
    // a* and b* are scaled as px + 128, because the code counts from -128. An a* of 0 becomes 128
    // x 255/256 - 128 = -0.5.
    for (int c = 1; c < 3; ++c) px[c] = px[c] > 127.0f ? 127.0f : (px[c] + 128.0f) * k8 - 128.0f;
  }
  px[3] = 0.0f;
}

int SetXyz(TTP_XYZ& tag, float x, float y, float z) {
  const float v[3] = {x, y, z};
  return tag.SetValues(1, v);
}

}  // namespace

int CcmColorProfile::Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t wantedPcs) {
  // The trip to XYZ and back runs the pixels through the profile's own matrix and curves and ends
  // in RGB again. The result is handed on as Lab although XYZ was asked for; kColourMatching tells
  // the caller so.
  if (GetDeviceClass() == kMntr && deviceSpace == kSigRgb && wantedPcs == kSigXyz) {
    if (ColorProfile::Forward(kSigRgb, pixels, count, kSigXyz) != 0) return kFailed;
    if (ColorProfile::Reverse(kSigXyz, pixels, count, kSigRgb) != 0) return kFailed;
    for (int i = 0; i < count; ++i) {
      float* px = pixels + 4 * i;
      // 1.0 would become 65536, one more than 16 bits hold, hence the upper bound. 0.0625 becomes
      // 4096, which belongs to node 1 of a 17-point grid.
      for (int c = 0; c < 3; ++c) px[c] = std::min(px[c] * 65536.0f, 65535.0f);
      px[3] = 0.0f;
    }
    DecodeLab16InPlace(pixels, count);
    return kColourMatching;
  }
  return ColorProfile::Forward(deviceSpace, pixels, count, wantedPcs) != 0 ? kFailed : kOrdinary;
}

int CcmColorProfile::Reverse(uint32_t givenPcs, float* pixels, int count, uint32_t deviceSpace) {
  if (GetDeviceClass() == kPrtr && givenPcs == kSigLab && (deviceSpace == kSigCmy || deviceSpace == kSigCmyk)) {
    // Encoding undoes the decoding at the end of Forward, so the box adjustment sees 16-bit RGB
    // codes and not Lab values.
    EncodeLab16InPlace(pixels, count);
    ApplyBoxAdjustment(this, pixels, count);
    DecodeLab16InPlace(pixels, count);
    const int grid = GetReverseGridPoints();
    // These are the two grid sizes that BuildResidentProfile fills at stepped inputs; its
    // condition and this one must change together.
    if (grid == 17 || grid == 33) {
      const int precision = GetReversePrecision();
      for (int i = 0; i < count; ++i) AdaptToTableEncoding(pixels + 4 * i, precision);
    }
    return ColorProfile::Reverse(kSigLab, pixels, count, deviceSpace) != 0 ? kFailed : kColourMatching;
  }
  return ColorProfile::Reverse(givenPcs, pixels, count, deviceSpace) != 0 ? kFailed : kOrdinary;
}

void ApplyBoxAdjustment(const ColorProfile*, float* pixels, int count) {
  for (int i = 0; i < count; ++i) {
    float* px = pixels + 4 * i;
    float v[3], t[3];
    bool inside = true;
    for (int c = 0; c < 3; ++c) {
      v[c] = px[c] / 65535.0f;
      const float lo = kBoxLower[c] / 255.0f, hi = kBoxUpper[c] / 255.0f;
      // Written as a negated range test so that a NaN counts as outside and the pixel is left
      // alone.
      if (!(v[c] >= lo && v[c] <= hi)) inside = false;
      t[c] = (v[c] - lo) / (hi - lo);
    }
    if (!inside) continue;
    // With one channel a quarter of the way into the box and the other two at their centres, the
    // weight is 0.5 cubed, 0.125.
    const float w = std::pow(BoxShape(t[0]) * BoxShape(t[1]) * BoxShape(t[2]), kBoxWeightExponent);
    for (int c = 0; c < 3; ++c) {
      // At the centre w is 1 and the first channel would grow to 7.04 times its value, so the
      // clamp decides the result there.
      const float code = (v[c] + w * v[c] * kBoxGain[c]) * 65535.0f;
      px[c] = std::clamp(code, 0.0f, 65535.0f);
    }
  }
}

int BuildCcmTestProfile(ColorProfile* profile, const CcmEngine* engine, int entries) {
  if (!profile || !engine || entries < 1) return 1;
  float matrix[9];
  const float *gamma = nullptr, *gain = nullptr, *white = nullptr;
  CcmEngineGetSourceSpace(engine, matrix, &gamma, &gain, &white, nullptr);

  uint32_t words[32];
  CcmHeaderWords(kMntr, kSigRgb, kSigXyz, words);
  MatrixTrcTagSet set;
  TTP_XYZ* columns[3] = {&set.rXYZ, &set.gXYZ, &set.bXYZ};
  // The matrix is stored by rows with one channel per column: red takes elements 0, 3 and 6 as its
  // X, Y and Z.
  for (int c = 0; c < 3; ++c)
    if (SetXyz(*columns[c], matrix[c], matrix[3 + c], matrix[6 + c])) return 1;
  if (SetXyz(set.wtpt, kD50[0], kD50[1], kD50[2])) return 1;

  TTP_CurveHolder* curves[3] = {&set.rTRC, &set.gTRC, &set.bTRC};
  for (int c = 0; c < 3; ++c) {
    NumTable16 table;
    if (table.Resize(entries)) return 1;
    // With several entries the curve is sampled evenly from 0 to full scale: for 256 entries, gain
    // 1 and gamma 2.2, entry 128 is 14386.
    for (int i = 0; i < entries; ++i) {
      const double v = entries == 1 ? double(gamma[c]) * 65535.0
                                    : 65535.0 * std::pow(double(gain[c]) * i / (entries - 1), double(gamma[c]));
      table.SetInt(i, int32_t(std::clamp(v + 0.5, 0.0, 65535.0)));
    }
    if (curves[c]->SetTable(table)) return 1;
  }
  if (set.desc.SetTexts("ccm test profile", "c c m   t e s t   p r o f i l e ", "ccm test profile", 0, 0))
    return 1;
  if (set.cprt.SetText("ccm test @2003")) return 1;
  return profile->CreateMatrixTrc(set, words) ? 1 : 0;
}

int BuildResidentProfile(ColorProfile* profile, CcmEngine* engine, int g, int precision, const char* copyright) {
  // g is at least 2 because the input codes divide by g - 1, and at most 255 because CreateLut is
  // given it as a uint8_t.
  if (!profile || !engine || (precision != 1 && precision != 2) || g < 2 || g > 255) return 1;
  const int outputs = engine->outputMode == 3 ? 3 : 4;
  uint32_t words[32];
  CcmHeaderWords(kPrtr, outputs == 3 ? kSigCmy : kSigCmyk, kSigLab, words);

  OutputLutTagSet set;
  // A2B0 and gamt are never evaluated in the two-profile chain; two grid points is the least a
  // table can have.
  if (set.A2B0.CreateLut(2, uint8_t(outputs), 3, 2) || set.B2A0.CreateLut(precision, 3, uint8_t(outputs), uint8_t(g)) ||
      set.gamt.CreateLut(2, 3, 1, 2))
    return 1;
  if (SetXyz(set.wtpt, kD50[0], kD50[1], kD50[2])) return 1;
  if (set.cprt.SetText(copyright ? copyright : "")) return 1;
  const char* description =
      "Resident Color Profile [ image graph text pap1 pap2 trn1 trn2 hgih norm resv bst cls err usr vad1 vad2 "
      "cmout3 cmout4 ]";
  // The ScriptCode part has a field of 67 bytes: it keeps as much of the text as fits with its
  // terminator.
  char script[TTP_TextDescription::kScriptCodeField] = {};
  memcpy(script, description, std::min(strlen(description), sizeof script - 1));
  if (set.desc.SetTexts(description, "R e s i d e n t   C o l o r   P r o f i l e ", script, 0, 0)) return 1;

  const bool stepped = g == 17 || g == 33;
  auto input = [&](int n) {
    // For g = 17 the step is 16: nodes take 0, 16 and so on to 240, and the last is held at 255
    // instead of 256. For g = 9, node 1 is 31.875 + 0.5, cut to 32.
    return uint8_t(stepped ? std::min(n * (256 / (g - 1)), 255) : int(n * 255.0 / (g - 1) + 0.5));
  };
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j)
      for (int k = 0; k < g; ++k) {
        const uint8_t rgb[3] = {input(i), input(j), input(k)};
        uint8_t out[4];
        CcmEngineEvaluateBytes(engine, rgb, out);
        const int32_t index[3] = {i, j, k};
        int32_t values[4];
        // 257 spreads a byte over the full 16-bit range without rounding: 255 x 257 = 65535.
        for (int c = 0; c < 4; ++c) values[c] = precision == 1 ? out[c] : out[c] * 257;
        if (set.B2A0.SetGridPoint(index, values)) return 1;
      }
  // Runs after the whole grid is filled, because it reads the nodes around the grey diagonal and
  // rewrites them.
  if (outputs == 3 && SmoothGreyAxis(set, g)) return 1;
  return profile->CreateOutputLut(set, words) ? 1 : 0;
}

namespace {

// Holds six values within 0..limit, moving what is cut off onto the values after it in the
// order of handling, so the sum stays where it can.
void LimitKeepingSum(int32_t v[6], int32_t limit) {
  int order[6] = {0, 1, 2, 3, 4, 5};
  // A stable sort keeps equal values in index order, so the odd units below go to the same places
  // on each run.
  std::stable_sort(order, order + 6, [&](int a, int b) { return v[a] > v[b]; });
  for (int p = 0; p < 6; ++p) {
    int32_t& x = v[order[p]];
    if (x <= limit) continue;
    const int32_t excess = x - limit;
    x = limit;
    const int rest = 5 - p;
    // An excess of 7 with three values left is shared as 3, 2, 2. A value pushed over the limit is
    // cut when its own turn comes; what the last one exceeds is dropped. There rest is 0, but the
    // loop does not run, so nothing divides by it.
    for (int q = p + 1; q < 6; ++q) v[order[q]] += excess / rest + (q - p - 1 < excess % rest ? 1 : 0);
  }
  // The same from the other end: the lowest value is raised to 0 first and the larger ones after
  // it pay. A value of -3 with five after it takes 1 from each of the next three.
  std::stable_sort(order, order + 6, [&](int a, int b) { return v[a] < v[b]; });
  for (int p = 0; p < 6; ++p) {
    int32_t& x = v[order[p]];
    if (x >= 0) continue;
    const int32_t deficit = -x;
    x = 0;
    const int rest = 5 - p;
    for (int q = p + 1; q < 6; ++q) v[order[q]] -= deficit / rest + (q - p - 1 < deficit % rest ? 1 : 0);
  }
}

}  // namespace

// Evens out the cells along the grey diagonal. In each cell and output, the six corners off the
// diagonal are shifted together towards an average equal to the mean of the two grey ends; the
// grey nodes themselves are read but not written.
int SmoothGreyAxis(OutputLutTagSet& tagSet, int g) {
  TTP_LutHolder& lut = tagSet.B2A0;
  if (g < 2 || lut.GetOutputChannels() != 3) return 1;
  // A 16-bit table holds the same bytes times 257.
  const int32_t scale = lut.GetPrecision() == 2 ? 257 : 1;
  const int32_t limit = 255 * scale, nudge = 2 * scale;
  static const int kCorner[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  // Neighbouring cells share just a grey node, so no corner is handled twice and the order of the
  // cells does not affect the result.
  for (int i = 0; i + 1 < g; ++i) {
    int32_t corner[6][4] = {}, d0[4] = {}, d1[4] = {};
    int32_t idx[6][3];
    for (int n = 0; n < 6; ++n) {
      for (int a = 0; a < 3; ++a) idx[n][a] = i + kCorner[n][a];
      if (lut.GetGridPoint(idx[n], corner[n])) return 1;
    }
    const int32_t i0[3] = {i, i, i}, i1[3] = {i + 1, i + 1, i + 1};
    if (lut.GetGridPoint(i0, d0) || lut.GetGridPoint(i1, d1)) return 1;
    for (int c = 0; c < 3; ++c) {
      int32_t v[6];
      int32_t sum = 0;
      for (int n = 0; n < 6; ++n) sum += v[n] = corner[n][c];
      const int32_t delta = int32_t(double(sum) - 3.0 * (d0[c] + d1[c]) + 0.5);
      const int32_t each = delta / 6, extra = std::abs(delta) % 6;
      // A delta of 8 gives each = 1 and extra = 2: the first two corners lose 2 and the other four
      // lose 1, 8 in all.
      for (int n = 0; n < 6; ++n) v[n] -= each + (n < extra ? (delta < 0 ? -1 : 1) : 0);
      LimitKeepingSum(v, limit);
      for (int n = 0; n < 6; ++n) corner[n][c] = v[n];
    }
    // In the cell next to node 0, corner (1, 0, 0) takes -2, +2, +2 in byte units. Each output is
    // lowered at three corners and raised at three, so its sum holds unless a bound is met.
    if (i == 0)
      for (int n = 0; n < 6; ++n)
        for (int c = 0; c < 3; ++c)
          corner[n][c] = kCorner[n][c] ? std::max(corner[n][c] - nudge, 0) : std::min(corner[n][c] + nudge, limit);
    for (int n = 0; n < 6; ++n)
      if (lut.SetGridPoint(idx[n], corner[n])) return 1;
  }
  return 0;
}
