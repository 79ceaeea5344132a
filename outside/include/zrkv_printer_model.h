// The printer that the colour-data library's tables are made for, as a small model: three process
// inks with unwanted absorptions and a black, each spread by dot gain, multiplied per channel (the
// eight overprints of the process inks are the Neugebauer primaries) and seen through a D50 RGB
// matrix. The library separates through it and makes its density data from it, the density
// sensor reads its patches, and whatever judges a printed sheet (the job decoder's coverage
// report, the printed-colour tests) turns ink coverage into colour through it.
#pragma once

#include <algorithm>
#include <cmath>

namespace zrkv_printer_model {

constexpr double kPaperWhite[3] = {96.42, 100.0, 82.49};
// D50 RGB -> XYZ (0..100); channel reflectances (1, 1, 1) give the paper white.
constexpr double kRgbToXyz[9] = {43.61, 38.51, 14.30, 22.25, 71.69, 6.06, 1.39, 9.71, 71.39};
// Share of each channel's light that a solid of the ink absorbs (C, M, Y, K). The black toner is
// the darkest colour the printer has: a solid of it is darker than the three process inks over one
// another, and neutral.
constexpr double kAbsorb[4][3] = {
    {0.95, 0.30, 0.10}, {0.15, 0.94, 0.35}, {0.03, 0.12, 0.95}, {0.975, 0.975, 0.975}};
constexpr double kDotGain = 0.4;

// The area an ink amount 0..1 (the nominal dot area of the halftone) covers on the sheet.
inline double DotArea(double amount) {
  const double t = std::clamp(amount, 0.0, 1.0);
  return t + kDotGain * t * (1 - t);
}

// The XYZ of ink amounts 0..1 (C, M, Y, K), nominal dot areas of the halftone.
inline void InkXyz(const double ink[4], double xyz[3]) {
  double r[3] = {1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    const double area = DotArea(ink[i]);
    for (int ch = 0; ch < 3; ++ch) r[ch] *= 1 - area * kAbsorb[i][ch];
  }
  for (int row = 0; row < 3; ++row)
    xyz[row] = kRgbToXyz[row * 3] * r[0] + kRgbToXyz[row * 3 + 1] * r[1] + kRgbToXyz[row * 3 + 2] * r[2];
}

// The channel a density sensor reads each ink through: the one the ink absorbs most (red for
// cyan, green for magenta, blue for yellow; green for the neutral black).
constexpr int kDensityChannel[4] = {0, 1, 2, 1};

// The density the sensor reads on the bare paper.
constexpr double kPaperDensity = 0.07;

// The optical density that the printer's density sensor reads on a patch of one ink alone at
// amount 0..1 (C, M, Y, K): the paper's own and the ink's. The library's density data and the
// sensor's readings are this printer's, so the gamma tables made from them leave the
// separation's inks as they are.
inline double InkDensity(int ink, double amount) {
  return kPaperDensity - std::log10(1 - DotArea(amount) * kAbsorb[ink][kDensityChannel[ink]]);
}

inline double LabF(double r) { return r > 216.0 / 24389.0 ? std::cbrt(r) : (24389.0 / 27.0 * r + 16) / 116; }

// CIE L*a*b* relative to the paper.
inline void XyzToLab(const double xyz[3], double lab[3]) {
  const double fx = LabF(xyz[0] / kPaperWhite[0]);
  const double fy = LabF(xyz[1] / kPaperWhite[1]);
  const double fz = LabF(xyz[2] / kPaperWhite[2]);
  lab[0] = 116 * fy - 16;
  lab[1] = 500 * (fx - fy);
  lab[2] = 200 * (fy - fz);
}

inline void InkLab(const double ink[4], double lab[3]) {
  double xyz[3];
  InkXyz(ink, xyz);
  XyzToLab(xyz, lab);
}

// CIE lightness of an 8-bit sRGB colour (D65), to order what a page asks for.
inline double SrgbLightness(int r, int g, int b) {
  auto linear = [](int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double y = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  return 116 * LabF(y) - 16;
}

}  // namespace zrkv_printer_model
