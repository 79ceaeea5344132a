// Colour encodings and numeric routines shared by the tag types, the processing models and the
// transform engine. A pixel array holds four floats per pixel; routines taking a count do
// nothing for a count of 0 or less.
//
// Numerics: constants are the single-precision values given for them; expressions are formed in
// double and rounded to float where a value is stored, which is how the tables of this module
// have always been computed (L 50 encodes as 32767 in 16 bits and as 127 in 8 bits).
#pragma once

#include <cstdint>

void XyzToLabPixels(float* pixels, int count, float Xw, float Yw, float Zw);
void LabToXyzPixels(float* pixels, int count, float Xw, float Yw, float Zw);
int ConvertPcs(float* pixels, int count, uint32_t from, uint32_t to, const float white[3]);

void EncodeLab16(const float* pixels, uint16_t* out, int count);
void EncodeLab16InPlace(float* pixels, int count);
void EncodeLab8(const float* pixels, uint8_t* out, int count);
void DecodeLab16InPlace(float* pixels, int count);
void DecodeLab8(const uint8_t* codes, float* pixels, int count);

// precision 2: u1Fixed15 codes (32768 = 1.0); any other precision: 8-bit codes (128 = 1.0).
void EncodeXyzInPlace(float* pixels, int count, int precision);
void DecodeXyzInPlace(float* pixels, int count, int precision);

void ApplyMatrixToPixels(const float m[9], float* pixels, int count);
void MultiplyMatrix3d(const double a[9], const double b[9], double out[9]);
int InvertMatrix3f(const float m[9], float out[9]);
int InvertMatrix3d(const double m[9], double out[9]);

// A device value 0..1 as an 8-bit or 16-bit sample: v x 255 (or 65535) + 0.5 truncated, NaN and
// values outside 0..1 (which the profiles are not expected to give) limited to 0..1 first, so
// the conversion never sees a value it cannot represent. Non-decreasing in v, NaN counting as 0.
// The limits are selections, not branches: a grid's values fall either side of them at random.
inline double DeviceUnit(float v)
{
    const float low = v > 0.0f ? v : 0.0f;
    return double(low < 1.0f ? low : 1.0f);
}
inline uint8_t DeviceCode8(float v) { return uint8_t(int(DeviceUnit(v) * 255.0 + 0.5)); }
inline uint16_t DeviceCode16(float v) { return uint16_t(int(DeviceUnit(v) * 65535.0 + 0.5)); }

float* StepFloats(float* p, int stride);
float RoundToWhole(float x);

// Sampling grids: new arrays the caller frees with delete[]; null for a refused argument or
// when memory is exhausted.
float* MakePcsGrid(uint32_t pcs, int precision);
float* MakeDeviceGrid(int inputs, int gridPoints, uint32_t* count);
float* MakeLab16Grid(int inputs, int gridPoints, uint32_t* count);

constexpr int kPcsGridPoints = 4913;
