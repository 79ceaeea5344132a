/*
 * Converts pixels between XYZ and Lab, moves both between real values and 8-bit or 16-bit codes,
 * applies and inverts 3x3 matrices, and builds the sampling grids that tables are computed over.
 * Nothing is kept between calls: the pixel routines read an array of four floats per pixel and
 * mostly write their results back over it. A grid can therefore be made, decoded or converted, put
 * through a matrix and encoded again in one buffer. Values must be in the form a step expects,
 * since the array carries no mark telling codes from real values. Some routines clear the fourth
 * float and others leave it as it was.
 */
#include "colour_encoding.h"

#include "icc_numbers.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A single-precision constant taken into a double expression.
constexpr double F(float v) { return double(v); }

// x + 0.5 truncated towards zero.
constexpr double RoundHalfUp(double x) { return std::trunc(x + 0.5); }

// Takes a ratio to white. The two formulas meet at the threshold: 0.008856 gives about 0.20689 by
// the power and by the line, so there is no visible step. A ratio of 1 gives exactly 1, hence L
// 100 for white. Negative ratios take the line, so the power sees positive bases.
float LabF(float r)
{
    if (double(r) > 0.008856)
        return float(std::pow(double(r), 0.333333));
    return float(double(r) * F(7.787f) + F(0.137931f));
}

// Undoes LabF: the cube above the value where the formulas meet, the inverse line below it. At t =
// 0.2069 both give about 0.00886. Below about 0.1379 the result is negative, and it is returned
// that way.
float LabG(float t)
{
    if (t > 0.20689271f)
        return float(double(t) * double(t) * double(t));
    return float((double(t) - F(0.13793103f)) * F(0.12841916f));
}

// The integer encoders take NaN (a degenerate curve can produce one) as the low limit: it is
// never converted to an integer.
uint16_t Lab16L(float L)
{
    if (!(L > 0.0f))
        return 0;
    if (L >= 100.0f)
        return 0xFFFF;
    // The limits above keep the product within 16 bits; a larger one would not fit the conversion.
    return uint16_t(RoundHalfUp(double(L) * F(655.35f)));
}

// The offset puts 0 at code 32768, -128 at 0 and 127.99609375 (127 + 255/256) at 65535, in steps
// of 1/256.
uint16_t Lab16Ab(float v)
{
    if (!(v > -128.0f))
        return 0;
    if (v >= 127.99609375f)
        return 0xFFFF;
    return uint16_t(RoundHalfUp((double(v) + 128.0) * 256.0));
}

} // namespace

// The white values are divisors and are not checked, so they must not be 0.
void XyzToLabPixels(float* pixels, int count, float Xw, float Yw, float Zw)
{
    for (int i = 0; i < count; ++i, pixels += 4) {
        float rx = pixels[0] / Xw;
        float ry = pixels[1] / Yw;
        float rz = pixels[2] / Zw;
        float fx = LabF(rx), fy = LabF(ry), fz = LabF(rz);
        float L = float(double(fy) * 116.0 - 16.0);
        pixels[1] = float((double(fx) - double(fy)) * 500.0);
        pixels[2] = float((double(fy) - double(fz)) * 200.0);
        // Limiting comes after a and b, which use the unlimited fy and so do not shift when L is
        // cut. The lower limit matters even for black: a ratio of 0 gives 0.137931 x 116 - 16,
        // about -0.000004.
        if (L < 0.0f)
            L = 0.0f;
        if (L > 100.0f)
            L = 100.0f;
        pixels[0] = L;
    }
}

void LabToXyzPixels(float* pixels, int count, float Xw, float Yw, float Zw)
{
    // What depends on L alone, and X (on L and a alone), are kept for the next pixel: pixels of
    // a grid come in runs of one L and, inside them, of one a. A value kept is the very value
    // worked out before.
    float lastL = 0.0f, lastA = 0.0f, fy = 0.0f, yr = 0.0f, X = 0.0f;
    // The flags are needed because the starting lastL of 0 would match a first pixel with L 0,
    // which would then use fy = 0 instead of about 0.138.
    bool haveL = false, haveX = false;
    for (int i = 0; i < count; ++i, pixels += 4) {
        float L = pixels[0];
        if (L < 0.0f)
            L = 0.0f;
        if (L > 100.0f)
            L = 100.0f;
        pixels[0] = L;
        // Bits again: -0 gives another Y than 0.
        if (!haveL || std::memcmp(&L, &lastL, sizeof L) != 0) {
            // The branches follow LabG's split, expressed in L. For L 50, fy is 66 / 116, about
            // 0.569, and yr its cube, about 0.184. On the line, yr comes first and fy is derived
            // from it, because X and Z still need fy.
            if (L > 7.999536f) {
                fy = float((double(L) + 16.0) * F(0.00862069f));
                yr = float(double(fy) * double(fy) * double(fy));
            } else {
                yr = float(double(L) * F(0.0011070642f));
                fy = float(double(yr) * F(7.787f) + F(0.13793103f));
            }
            lastL = L;
            haveL = true;
            // X also depends on fy, so the same a under a new L has to be worked out again.
            haveX = false;
        }
        // The bits of a, so that -0 and 0 are told apart as the arithmetic tells them.
        if (!haveX || std::memcmp(&pixels[1], &lastA, sizeof lastA) != 0) {
            const float fx = float(double(pixels[1]) * F(0.002f) + double(fy));
            X = float(double(LabG(fx)) * double(Xw));
            std::memcpy(&lastA, &pixels[1], sizeof lastA);
            haveX = true;
        }
        // Z is worked out for every pixel, as b is not tracked. All three inputs must have been
        // read by this point: the writes below replace L, a and b.
        const float fz = float(double(fy) - double(pixels[2]) * F(0.005f));
        pixels[0] = X;
        pixels[1] = float(double(yr) * double(Yw));
        pixels[2] = float(double(LabG(fz)) * double(Zw));
    }
}

int ConvertPcs(float* pixels, int count, uint32_t from, uint32_t to, const float white[3])
{
    // Equal signatures succeed whatever they are, and white is not read. A pair that is neither
    // equal nor XYZ with Lab returns 1 and leaves the pixels untouched.
    if (from == to)
        return 0;
    if (from == IccSignature("XYZ ") && to == IccSignature("Lab ")) {
        XyzToLabPixels(pixels, count, white[0], white[1], white[2]);
        return 0;
    }
    if (from == IccSignature("Lab ") && to == IccSignature("XYZ ")) {
        LabToXyzPixels(pixels, count, white[0], white[1], white[2]);
        return 0;
    }
    return 1;
}

void EncodeLab16(const float* pixels, uint16_t* out, int count)
{
    for (int i = 0; i < count; ++i, pixels += 4, out += 4) {
        out[0] = Lab16L(pixels[0]);
        out[1] = Lab16Ab(pixels[1]);
        out[2] = Lab16Ab(pixels[2]);
        out[3] = 0;
    }
}

// Same scale and limits as EncodeLab16, but the codes stay fractional: L 50 becomes about 32767.5.
// With no integer conversion to protect, NaN fails both tests and passes through as NaN.
void EncodeLab16InPlace(float* pixels, int count)
{
    for (int i = 0; i < count; ++i, pixels += 4) {
        float L = pixels[0];
        if (L <= 0.0f)
            pixels[0] = 0.0f;
        else if (L >= 100.0f)
            pixels[0] = 65535.0f;
        else
            pixels[0] = float(double(L) * F(655.35f));
        for (int c = 1; c < 3; ++c) {
            float v = pixels[c];
            if (v <= -128.0f)
                pixels[c] = 0.0f;
            else if (v >= 127.99609375f)
                pixels[c] = 65535.0f;
            else
                pixels[c] = float((double(v) + 128.0) * 256.0);
        }
        pixels[3] = 0.0f;
    }
}

void EncodeLab8(const float* pixels, uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i, pixels += 4, out += 4) {
        float L = pixels[0];
        if (!(L > 0.0f))
            out[0] = 0;
        else if (L >= 100.0f)
            out[0] = 255;
        else
            out[0] = uint8_t(RoundHalfUp(double(L) * F(2.55f)));
        for (int c = 1; c < 3; ++c) {
            float v = pixels[c];
            // Here a and b have whole steps, so the top is 127 (code 255) and 0 is code 128. NaN
            // goes to code 0, as in the 16-bit encoders.
            if (!(v > -128.0f))
                out[c] = 0;
            else if (v >= 127.0f)
                out[c] = 255;
            else
                out[c] = uint8_t(RoundHalfUp(double(v) + 128.0));
        }
        out[3] = 0;
    }
}

void DecodeLab16InPlace(float* pixels, int count)
{
    for (int i = 0; i < count; ++i, pixels += 4) {
        // The factor is 100 / 65535, so the top code comes back as L 100. Nothing is limited:
        // codes outside 0..65535 give values outside the Lab range.
        pixels[0] = float(double(pixels[0]) * F(0.0015259022f));
        pixels[1] = float(double(pixels[1]) / 256.0 - 128.0);
        pixels[2] = float(double(pixels[2]) / 256.0 - 128.0);
        pixels[3] = 0.0f;
    }
}

void DecodeLab8(const uint8_t* codes, float* pixels, int count)
{
    for (int i = 0; i < count; ++i, codes += 4, pixels += 4) {
        pixels[0] = float(double(codes[0]) * F(0.39215687f));
        // The subtraction is done in int so that codes under 128 turn negative: 0 gives -128, 128
        // gives 0, 255 gives 127.
        pixels[1] = float(int(codes[1]) - 128);
        pixels[2] = float(int(codes[2]) - 128);
        pixels[3] = 0.0f;
    }
}

namespace {

// The largest value is the largest code over the code of 1.0, to six decimals: 65535 / 32768 is
// about 1.999969. Encoding and decoding share these numbers, so the ends of the range map onto
// each other.
struct XyzCoding {
    float one;          // code of 1.0
    float largestCode;
    float largestValue;
};

XyzCoding XyzCodingFor(int precision)
{
    if (precision == 2)
        return {32768.0f, 65535.0f, 1.999969f};
    return {128.0f, 255.0f, 1.992188f};
}

} // namespace

// Codes are not rounded: with precision 2, 0.5 becomes 16384. The fourth float is left alone,
// whereas DecodeXyzInPlace clears it.
void EncodeXyzInPlace(float* pixels, int count, int precision)
{
    const XyzCoding k = XyzCodingFor(precision);
    for (int i = 0; i < count; ++i, pixels += 4) {
        for (int c = 0; c < 3; ++c) {
            float v = pixels[c];
            if (v >= k.largestValue)
                pixels[c] = k.largestCode;
            else if (v <= 0.0f)
                pixels[c] = 0.0f;
            else
                pixels[c] = float(double(v) * double(k.one));
        }
    }
}

void DecodeXyzInPlace(float* pixels, int count, int precision)
{
    const XyzCoding k = XyzCodingFor(precision);
    for (int i = 0; i < count; ++i, pixels += 4) {
        for (int c = 0; c < 3; ++c) {
            float v = pixels[c];
            if (v >= k.largestCode)
                pixels[c] = k.largestValue;
            else if (v <= 0.0f)
                pixels[c] = 0.0f;
            else
                pixels[c] = float(double(v) / double(k.one));
        }
        pixels[3] = 0.0f;
    }
}

void ApplyMatrixToPixels(const float m[9], float* pixels, int count)
{
    // The matrix is read once: the pixels written could otherwise be the matrix, for all the
    // compiler knows, and every element would be loaded again for every pixel.
    double e[9];
    for (int k = 0; k < 9; ++k)
        e[k] = F(m[k]);
    int i = 0;
#if defined(__SSE2__)
    // Two pixels at a time, one in each half of a register: the same products and sums in the
    // same order as below, each rounded as there.
    __m128d E[9];
    for (int k = 0; k < 9; ++k)
        E[k] = _mm_set1_pd(e[k]);
    const __m128 zero = _mm_setzero_ps();
    // An odd count leaves its last pixel to the loop below, which carries on from the same i and
    // pixels. The loads and stores are the unaligned kind because a float array need not start on
    // a 16-byte boundary.
    for (; i + 2 <= count; i += 2, pixels += 8) {
        const __m128 p = _mm_loadu_ps(pixels), q = _mm_loadu_ps(pixels + 4);
        // Interleaving gives p0 q0 p1 q1 and p2 q2 p3 q3, so each pair widened to double holds one
        // channel of both pixels.
        const __m128 pq01 = _mm_unpacklo_ps(p, q), pq23 = _mm_unpackhi_ps(p, q);
        const __m128d c0 = _mm_cvtps_pd(pq01), c1 = _mm_cvtps_pd(_mm_movehl_ps(pq01, pq01));
        const __m128d c2 = _mm_cvtps_pd(pq23);
        const auto row = [&](int r) {
            const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(E[3 * r], c0), _mm_mul_pd(E[3 * r + 1], c1)),
                                           _mm_mul_pd(E[3 * r + 2], c2));
            return _mm_cvtpd_ps(sum);
        };
        const __m128 r01 = _mm_unpacklo_ps(row(0), row(1));  // p0 p1 q0 q1
        const __m128 r2 = _mm_unpacklo_ps(row(2), zero);      // p2 0 q2 0
        // The low halves make p0 p1 p2 0 and the high halves q0 q1 q2 0, so the fourth float is
        // cleared as in the scalar loop.
        _mm_storeu_ps(pixels, _mm_movelh_ps(r01, r2));
        _mm_storeu_ps(pixels + 4, _mm_movehl_ps(r2, r01));
    }
#endif
    for (; i < count; ++i, pixels += 4) {
        // All three channels are read before any is written, since each result needs the old
        // values of all three.
        const double c0 = pixels[0], c1 = pixels[1], c2 = pixels[2];
        pixels[0] = float(e[0] * c0 + e[1] * c1 + e[2] * c2);
        pixels[1] = float(e[3] * c0 + e[4] * c1 + e[5] * c2);
        pixels[2] = float(e[6] * c0 + e[7] * c1 + e[8] * c2);
        pixels[3] = 0.0f;
    }
}

// The product a x b acts on a column as b first, then a. out must not overlap a or b: its elements
// are written while theirs are still being read.
void MultiplyMatrix3d(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

namespace {

template <typename T>
int InvertMatrix3(const T m[9], T out[9])
{
    const T det = m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] -
                  m[2] * m[4] * m[6] - m[1] * m[3] * m[8] - m[0] * m[5] * m[7];
    // Only a determinant of exactly 0 is refused. The identity is then written (elements 0, 4 and
    // 8 are the diagonal), so out holds defined values even though 1 is returned.
    if (det == T(0)) {
        for (int i = 0; i < 9; ++i)
            out[i] = (i % 4 == 0) ? T(1) : T(0);
        return 1;
    }
    // The inverse is the transposed cofactor matrix over the determinant.
    T r[9];
    r[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    r[1] = -(m[1] * m[8] - m[2] * m[7]) / det;
    r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    r[3] = -(m[3] * m[8] - m[5] * m[6]) / det;
    r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    r[5] = -(m[0] * m[5] - m[2] * m[3]) / det;
    r[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    r[7] = -(m[0] * m[7] - m[1] * m[6]) / det;
    r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    // Results are gathered in r first, so out may be the same array as m.
    for (int i = 0; i < 9; ++i)
        out[i] = r[i];
    return 0;
}

} // namespace

int InvertMatrix3f(const float m[9], float out[9]) { return InvertMatrix3(m, out); }
int InvertMatrix3d(const double m[9], double out[9]) { return InvertMatrix3(m, out); }

// With a stride of 0 or less the pointer stays put, so a loop stepping with it works on one value
// count times over.
float* StepFloats(float* p, int stride) { return stride > 0 ? p + stride : p; }

// 2.5 gives 3, while -2.5 gives -2.
float RoundToWhole(float x) { return float(RoundHalfUp(double(x))); }

float* MakePcsGrid(uint32_t pcs, int precision)
{
    // Other precisions are refused here, unlike in the XYZ coders, which treat them as 8-bit.
    if (precision != 1 && precision != 2)
        return nullptr;
    float top0, top12, base12;
    if (pcs == IccSignature("XYZ ")) {
        top0 = top12 = precision == 2 ? 1.999969f : 1.992188f;
        base12 = 0.0f;
    } else if (pcs == IccSignature("Lab ")) {
        top0 = precision == 2 ? 100.390625f : 100.0f;
        // For Lab this is the width of the a and b range, not its top; base12 shifts it down. Node
        // 16 is then 127.99609375 or 127, while node 8 falls just short of neutral: about -0.002
        // in 16 bits and -0.5 in 8 bits.
        top12 = precision == 2 ? 127.99609375f + 128.0f : 127.0f + 128.0f;
        base12 = -128.0f;
    } else {
        return nullptr;
    }
    float node0[17], node12[17];
    for (int k = 0; k < 17; ++k) {
        node0[k] = float(double(k) * F(top0) / 16.0);
        node12[k] = float(double(k) * F(top12) / 16.0 + F(base12));
    }

    float* grid = new (std::nothrow) float[kPcsGridPoints * 4];
    if (!grid)
        return nullptr;
    float* p = grid;
    auto put = [&](int k0, int k1, int k2) {
        p[0] = node0[k0];
        p[1] = node12[k1];
        p[2] = node12[k2];
        p[3] = 0.0f;
        p += 4;
    };
    // The order is the 16 x 16 x 16 block first, where node (k0, k1, k2) is pixel k0 + 16 k1 + 256
    // k2, then the three faces, the three edges and the corner where an index is 16. That makes
    // 4096 + 768 + 48 + 1 = 4913 pixels, which must equal kPcsGridPoints or the writes would not
    // match the array. A reader of the grid has to follow this order, which differs from
    // MakeDigitGrid's.
    constexpr int M = 16;
    for (int k2 = 0; k2 < M; ++k2)
        for (int k1 = 0; k1 < M; ++k1)
            for (int k0 = 0; k0 < M; ++k0)
                put(k0, k1, k2);
    for (int k2 = 0; k2 < M; ++k2)
        for (int k1 = 0; k1 < M; ++k1)
            put(M, k1, k2);
    for (int k2 = 0; k2 < M; ++k2)
        for (int k0 = 0; k0 < M; ++k0)
            put(k0, M, k2);
    for (int k1 = 0; k1 < M; ++k1)
        for (int k0 = 0; k0 < M; ++k0)
            put(k0, k1, M);
    for (int k2 = 0; k2 < M; ++k2)
        put(M, M, k2);
    for (int k1 = 0; k1 < M; ++k1)
        put(M, k1, M);
    for (int k0 = 0; k0 < M; ++k0)
        put(k0, M, M);
    put(M, M, M);
    return grid;
}

namespace {

// Largest grid the builders make: the tables they feed never come near it, and a larger
// request is a caller's error, not a reason to exhaust memory.
constexpr uint64_t kMaxGridPixels = uint64_t(1) << 22;

// Pixel i holds the digits of i in base gridPoints, channel 0 the most significant.
template <typename Node>
float* MakeDigitGrid(int inputs, int gridPoints, uint32_t* count, Node node)
{
    uint64_t n = 1;
    for (int c = 0; c < inputs; ++c)
        n *= uint64_t(gridPoints);
    if (n > kMaxGridPixels)
        return nullptr;
    float* grid = new (std::nothrow) float[n * 4];
    if (!grid)
        return nullptr;
    // The node values of one axis, worked out once; the digits counted up as an odometer.
    float* values = new (std::nothrow) float[size_t(gridPoints)];
    if (!values) {
        delete[] grid;
        return nullptr;
    }
    for (int d = 0; d < gridPoints; ++d)
        values[d] = node(d);
    // Four digits are enough because both callers accept only 3 or 4 inputs.
    int digits[4] = {};
    for (uint64_t i = 0; i < n; ++i) {
        float* p = grid + i * 4;
        for (int c = 0; c < 4; ++c)
            p[c] = c < inputs ? values[digits[c]] : 0.0f;
        // The last channel counts fastest, and a digit reaching gridPoints returns to 0 and
        // carries to its left. With 3 inputs and 17 points, pixel 16 has digits 0 0 16 and pixel
        // 17 has 0 1 0.
        for (int c = inputs - 1; c >= 0 && ++digits[c] == gridPoints; --c)
            digits[c] = 0;
    }
    delete[] values;
    // Set on success only; when null is returned the caller's count keeps its old value.
    if (count)
        *count = uint32_t(n);
    return grid;
}

} // namespace

float* MakeDeviceGrid(int inputs, int gridPoints, uint32_t* count)
{
    // A grid needs two nodes per axis: the node values divide by gridPoints - 1.
    if ((inputs != 3 && inputs != 4) || gridPoints < 2)
        return nullptr;
    // Dividing by the last digit makes the end nodes exactly 0 and 1; with 17 points, digit 8 is
    // 0.5.
    const double last = double(gridPoints - 1);
    return MakeDigitGrid(inputs, gridPoints, count,
                         [last](int digit) { return float(double(digit) / last); });
}

float* MakeLab16Grid(int inputs, int gridPoints, uint32_t* count)
{
    if ((inputs != 3 && inputs != 4) || (gridPoints != 17 && gridPoints != 33))
        return nullptr;
    // Nodes are 16-bit Lab codes, not Lab values; DecodeLab16InPlace turns them into those. Either
    // step times the last digit is 65536, one past the largest code, so that node is limited to
    // 65535. The middle node is 32768, so neutral a and b lie exactly on the grid.
    const int step = gridPoints == 17 ? 4096 : 2048;
    return MakeDigitGrid(inputs, gridPoints, count, [step](int digit) {
        int v = digit * step;
        return float(v > 65535 ? 65535 : v);
    });
}
