/*
 * Converts colours between XYZ, Lab and IPT, splits a/b into hue and chroma and joins them again,
 * derives RGB matrices from chromaticities and fills 256-entry tone tables. Inputs are widened to
 * double and results are rounded to the output type at the end. Both primaries functions start
 * from PrimariesMatrixD, which gets its white from XyYToXyz, and the IPT pair runs matrix, power,
 * matrix in mirrored order. No state is kept between calls. A return of -1 means a zero divisor
 * was met and the output array was not written.
 */
#include "colour_maths.h"

#include <cmath>

namespace {

constexpr double kLabEpsilon = 0.008856;
constexpr double kLabSlope = 7.787;
constexpr double kLabOffset = 16.0 / 116.0;
constexpr double kLabKappa = 903.29;

// The cube root is too steep near 0, so small and negative ratios take a straight line. Both
// branches give about 0.2069 at the epsilon, so the curve has no visible step there.
double LabF(double r) { return r > kLabEpsilon ? std::cbrt(r) : kLabSlope * r + kLabOffset; }

// The branch is chosen on the cube, which is the ratio being recovered, so it switches at the same
// point as LabF. A negative f has a negative cube and takes the line.
double LabFInverse(double f) {
  const double cube = f * f * f;
  return cube > kLabEpsilon ? cube : (f - kLabOffset) / kLabSlope;
}

constexpr double kPi = 3.14159265358979323846;

// The IPT scale makes the D65 white's I exactly 100.
constexpr double kIptScale = 13.804062195636826;
// The two exponents are reciprocals (1 / 0.43 = 2.32558...); change them together or the round
// trip breaks.
constexpr double kIptExponent = 0.43;
constexpr double kIptInverseExponent = 2.3255813953488373;

// kLmsToXyz is the inverse of this matrix, and kIptToLms that of kLmsToIpt. The D65 white gives
// about 100 in each LMS channel, 100^0.43 is about 7.244, and kIptScale brings that to 100.
constexpr double kXyzToLms[9] = {0.382226, 0.7075, -0.065, -0.228, 1.15, 0.0612, 0, 0, 0.9184};
constexpr double kLmsToXyz[9] = {1.913891842477,  -1.177459546567, 0.213919309681,
                                 0.379449860943,  0.636121063811,  -0.015533937439,
                                 0,               0,               1.088850174216};
// The second and third rows sum to 0, so equal LMS values have no P or T.
constexpr double kLmsToIpt[9] = {0.4, 0.4, 0.2, 4.455, -4.851, 0.396, 0.8056, 0.3572, -1.1628};
constexpr double kIptToLms[9] = {1.0, 0.0975689305146139,  0.205226433164592,
                                 1.0, -0.113876485473147,  0.133217158369998,
                                 1.0, 0.0326151099170664,  -0.676887183069179};

// std::pow gives NaN for a negative base with a fractional exponent, so the power is taken of the
// magnitude and the sign put back.
double SignedPower(double c, double e) { return c < 0 ? -std::pow(-c, e) : std::pow(c, e); }

// The primaries' chromaticity matrix times the per-primary scales that bring R = G = B = 1 to the
// white, by Cramer's rule.
int PrimariesMatrixD(float xr, float yr, float xg, float yg, float xb, float yb, float xw,
                     float yw, double m[9]) {
  float white[3];
  if (XyYToXyz(1.0f, xw, yw, white) != 0) return -1;
  // Columns are the primaries' x, y and z = 1 - x - y. Solving p * s = white gives the amount of
  // each primary in the white.
  const double p[9] = {xr, xg, xb, yr, yg, yb, 1.0 - xr - yr, 1.0 - xg - yg, 1.0 - xb - yb};
  auto det = [](const double a[9]) {
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
  };
  const double d = det(p);
  if (d == 0.0) return -1;
  double s[3];
  for (int col = 0; col < 3; ++col) {
    double q[9];
    for (int i = 0; i < 9; ++i) q[i] = p[i];
    // Cramer's rule: the white replaces one column at a time, in a fresh copy of p.
    for (int row = 0; row < 3; ++row) q[row * 3 + col] = white[row];
    s[col] = det(q) / d;
  }
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m[row * 3 + col] = p[row * 3 + col] * s[col];
  return 0;
}

}  // namespace

// The white's components must not be 0. For ry = 0.18, fy is 0.5646 and L is about 49.5.
int XyzToLab(const float xyz[3], float lab[3], const float white[3]) {
  const double rx = double(xyz[0]) / white[0];
  const double ry = double(xyz[1]) / white[1];
  const double rz = double(xyz[2]) / white[2];
  // Above the epsilon fy is the cube root of ry itself.
  const double fy = LabF(ry);
  lab[0] = float(ry > kLabEpsilon ? 116.0 * fy - 16.0 : kLabKappa * ry);
  lab[1] = float(500.0 * (LabF(rx) - fy));
  lab[2] = float(200.0 * (fy - LabF(rz)));
  return 0;
}

int LabToXyz(const float lab[3], float xyz[3], const float white[3]) {
  const double L = lab[0], a = lab[1], b = lab[2];
  // For L = 50 this is (66 / 116)^3 = 0.184, the Y ratio. Below about L = 8 the ratio is L /
  // kLabKappa instead, matching XyzToLab's linear branch.
  const double t = std::pow((L + 16.0) / 116.0, 3.0);
  double Y, fy;
  if (t > kLabEpsilon) {
    Y = white[1] * t;
    fy = std::cbrt(t);
  } else {
    Y = white[1] * L / kLabKappa;
    fy = kLabSlope * L / kLabKappa + kLabOffset;
  }
  const double fx = fy + a * 0.002;
  const double fz = fy - b * 0.005;
  xyz[0] = float(white[0] * LabFInverse(fx));
  xyz[1] = float(Y);
  xyz[2] = float(white[2] * LabFInverse(fz));
  return 0;
}

float GainPower(float x, float gamma, float gain) {
  return float(std::pow(double(x) * gain, double(gamma)));
}

float HueAngle(float a, float b) {
  // The axes are answered exactly, without atan2 rounding; HueChromaToAb compares against these
  // same values.
  if (a == 0.0f) return b > 0.0f ? 0.5f : b < 0.0f ? 1.5f : -1.0f;
  if (b == 0.0f) return a > 0.0f ? 0.0f : 1.0f;
  double h = std::atan2(double(b), double(a)) / kPi;
  // atan2 is negative below the a axis: a = 1, b = -1 gives -0.25, which becomes 1.75.
  if (h < 0) h += 2.0;
  return float(h);
}

int HueChromaToAb(float hue, float chroma, float* a, float* b) {
  // The neutral marker -1 wraps to 1, the -a axis, so a neutral colour stays neutral only if its
  // chroma is 0.
  double h = std::fmod(double(hue), 2.0);
  if (h < 0) h += 2.0;
  const double c = chroma;
  if (h == 0.0 || h == 0.5 || h == 1.0 || h == 1.5) {
    *a = float(h == 0.0 ? c : h == 1.0 ? -c : 0.0);
    *b = float(h == 0.5 ? c : h == 1.5 ? -c : 0.0);
    return 0;
  }
  // The tangent gives magnitudes only, and the signs come from the quadrant. For h = 0.75 and
  // chroma 10, t is -1, both magnitudes are 7.07, and the result is (-7.07, 7.07).
  const double t = std::tan(h * kPi);
  const double absA = std::sqrt(c * c / (t * t + 1.0));
  const double absB = std::fabs(t * absA);
  *a = float(h < 0.5 || h > 1.5 ? absA : -absA);
  *b = float(h < 1.0 ? absB : -absB);
  return 0;
}

float Chroma(const float ab[2]) {
  return float(std::sqrt(double(ab[0]) * ab[0] + double(ab[1]) * ab[1]));
}

template <typename M, typename In, typename Out>
static void ApplyMatrix(const M* m, const In* in, Out* out) {
  const double x = in[0], y = in[1], z = in[2];
  double r[3];
  for (int row = 0; row < 3; ++row)
    r[row] = double(m[row * 3]) * x + double(m[row * 3 + 1]) * y + double(m[row * 3 + 2]) * z;
  for (int row = 0; row < 3; ++row) out[row] = Out(r[row]);
}

void ApplyMatrix3f(const float m[9], const float in[3], float out[3]) { ApplyMatrix(m, in, out); }
void ApplyMatrix3d(const double m[9], const double in[3], double out[3]) { ApplyMatrix(m, in, out); }
void ApplyMatrix3fd(const float m[9], const double in[3], float out[3]) { ApplyMatrix(m, in, out); }
void ApplyMatrix3fToD(const float m[9], const float in[3], double out[3]) {
  ApplyMatrix(m, in, out);
}

int PrimariesToXyzMatrix(float xr, float yr, float xg, float yg, float xb, float yb, float xw,
                         float yw, float m[9]) {
  double d[9];
  if (PrimariesMatrixD(xr, yr, xg, yg, xb, yb, xw, yw, d) != 0) return -1;
  for (int i = 0; i < 9; ++i) m[i] = float(d[i]);
  return 0;
}

int XyzToPrimariesMatrix(float xr, float yr, float xg, float yg, float xb, float yb, float xw,
                         float yw, float m[9]) {
  double a[9];
  if (PrimariesMatrixD(xr, yr, xg, yg, xb, yb, xw, yw, a) != 0) return -1;
  // The adjugate, that is the transposed cofactors; divided by the determinant it is the inverse.
  // It works on the unrounded double matrix.
  const double adj[9] = {
      a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
      a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
      a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  const double det = a[0] * adj[0] + a[1] * adj[3] + a[2] * adj[6];
  // Usable primaries can still fail here: a white on the line through two of them gives the third
  // a scale of 0 and the matrix a zero column.
  if (det == 0.0) return -1;
  for (int i = 0; i < 9; ++i) m[i] = float(adj[i] / det);
  return 0;
}

int XyYToXyz(float Y, float x, float y, float xyz[3]) {
  if (y == 0.0f) return -1;
  xyz[0] = float(double(x) / y * Y);
  xyz[1] = Y;
  xyz[2] = float((1.0 - x - y) / y * Y);
  return 0;
}

// Moves a colour from white A to white B, so A itself becomes B. No component of whiteA may be 0.
int ScaleByWhiteRatio(float xyz[3], const float whiteA[3], const float whiteB[3]) {
  for (int i = 0; i < 3; ++i) xyz[i] = float(double(xyz[i]) * whiteB[i] / whiteA[i]);
  return 0;
}

int ScaleByWhiteRatioD(double v[3], const float whiteA[3], const float whiteB[3]) {
  for (int i = 0; i < 3; ++i) v[i] = v[i] * whiteB[i] / whiteA[i];
  return 0;
}

int XyzToIpt(const float xyz[3], float ipt[3]) {
  const double in[3] = {xyz[0], xyz[1], xyz[2]};
  double lms[3], out[3];
  ApplyMatrix3d(kXyzToLms, in, lms);
  for (double& c : lms) c = SignedPower(c, kIptExponent);
  ApplyMatrix3d(kLmsToIpt, lms, out);
  for (int i = 0; i < 3; ++i) ipt[i] = float(out[i] * kIptScale);
  return 0;
}

int IptToXyz(const float ipt[3], float xyz[3]) {
  // The scale must come off before the inverse power, which is not linear.
  const double in[3] = {ipt[0] / kIptScale, ipt[1] / kIptScale, ipt[2] / kIptScale};
  double lms[3], out[3];
  ApplyMatrix3d(kIptToLms, in, lms);
  for (double& c : lms) c = SignedPower(c, kIptInverseExponent);
  ApplyMatrix3d(kLmsToXyz, lms, out);
  for (int i = 0; i < 3; ++i) xyz[i] = float(out[i]);
  return 0;
}

void MakeBrightnessCurve(int level, uint8_t curve[256]) {
  if (level < -100) level = -100;
  if (level > 100) level = 100;
  const double k = level * 0.01;
  // The lift is held in single precision; the tables have always been made so.
  const float lift = float(k * 255.0);
  for (int i = 0; i < 256; ++i) {
    // Positive levels blend towards 255, negative ones scale towards 0. At level 50, entry 0
    // becomes 128 and entry 255 stays 255; the 0.5 makes the cast round.
    const double v = k >= 0 ? (1.0 - k) * i + lift + 0.5 : (1.0 + k) * i + 0.5;
    curve[i] = uint8_t(int(v));
  }
}

void MakeContrastCurve(int level, uint8_t curve[256]) {
  // The two extremes return early because c would reach 0 or 127.5 below and the slopes would
  // divide by zero.
  if (level <= -100) {
    for (int i = 0; i < 256; ++i) curve[i] = 127;
    return;
  }
  if (level >= 100) {
    for (int i = 0; i < 256; ++i) curve[i] = i < 127 ? 0 : 255;
    return;
  }
  // Four straight segments through (0, 0), the lower knee (c, 127.5 - c), the middle
  // (127.5, 127.5), the upper knee (u, w) and (255, 255). The segments are written one after
  // another and the knee entries last, each overwriting what came before.
  const double b = level * 0.6375;
  // Level 0 puts the knee on the diagonal, giving the identity. Level 50 gives c = 95.625, u =
  // 159.375, outer slopes of 1/3 and middle slopes of 3.
  const double c = b + 63.75;
  const double u = 191.25 - b;
  const double w = 382.5 - u;
  const double d = (127.5 - c) / c;
  const double e = c / (127.5 - c);
  const double g = (w - 127.5) / (u - 127.5);
  const double h = (w - 255.0) / (u - 255.0);
  const int L = int(c + 0.5);
  const int N = int(u + 0.5);
  auto put = [&](int i, double v) { curve[i] = uint8_t(int(v)); };
  for (int i = 0; i < L; ++i) put(i, d * i + 0.5);
  for (int i = L + 1; i <= 126; ++i) put(i, e * (i - 127.5) + 128.0);
  curve[127] = 127;
  for (int i = 128; i < N; ++i) put(i, g * (i - 127.5) + 128.0);
  for (int i = N + 1; i <= 254; ++i) put(i, h * (i - 255.0) + 255.5);
  curve[0] = 0;
  curve[255] = 255;
  // A rounded knee index can fall on either side of the true knee, so its segment is chosen by
  // comparison. At level 50, L = 96 lies past c and takes the middle segment: 3 * -31.5 + 128 =
  // 33.5, stored as 33. At level 99, L is 127 and this replaces the middle entry set above.
  put(L, c < L ? e * (L - 127.5) + 128.0 : d * L + 0.5);
  put(N, N > u ? h * (N - 255.0) + 255.5 : g * (N - 127.5) + 128.0);
}
