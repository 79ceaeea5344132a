// Colour maths of the transform block and the colour-matching engine: CIE Lab and XYZ, hue and
// chroma, 3 x 3 matrix products, primaries matrices, von Kries white scaling, IPT and the
// brightness and contrast tone curves. Nothing here allocates.
//
// Hue angles are in half-turns: 0 is +a, 0.5 is +b, 1 is -a, 1.5 is -b, in [0, 2); -1 marks a
// neutral colour. Matrices are nine values, row-major; the RGB -> XYZ matrix has rows X, Y, Z
// and columns R, G, B.
//
// These Lab conversions are the engine's (constants 0.008856, 7.787, 903.29); the table
// encodings of the profile library keep their own XyzToLabPixels and LabToXyzPixels.
#pragma once

#include <cstdint>

int LabToXyz(const float lab[3], float xyz[3], const float white[3]);
int XyzToLab(const float xyz[3], float lab[3], const float white[3]);  // xyz may be lab

float GainPower(float x, float gamma, float gain);
float HueAngle(float a, float b);
int HueChromaToAb(float hue, float chroma, float* a, float* b);
float Chroma(const float ab[2]);

// The products read the whole input before writing, so in and out may be the same array.
void ApplyMatrix3f(const float m[9], const float in[3], float out[3]);
void ApplyMatrix3d(const double m[9], const double in[3], double out[3]);
void ApplyMatrix3fd(const float m[9], const double in[3], float out[3]);
void ApplyMatrix3fToD(const float m[9], const float in[3], double out[3]);

// RGB -> XYZ from the primaries' and the white's chromaticities, so that R = G = B = 1 maps to
// the white with Y = 1; -1 when the primaries are singular or yw is 0.
int PrimariesToXyzMatrix(float xr, float yr, float xg, float yg, float xb, float yb, float xw,
                         float yw, float m[9]);
int XyzToPrimariesMatrix(float xr, float yr, float xg, float yg, float xb, float yb, float xw,
                         float yw, float m[9]);
int XyYToXyz(float Y, float x, float y, float xyz[3]);

int ScaleByWhiteRatio(float xyz[3], const float whiteA[3], const float whiteB[3]);
int ScaleByWhiteRatioD(double v[3], const float whiteA[3], const float whiteB[3]);

// XYZ on the 0..100 scale; the D65 white (95.03, 100, 108.88) has I = 100.
int XyzToIpt(const float xyz[3], float ipt[3]);
int IptToXyz(const float ipt[3], float xyz[3]);

void MakeContrastCurve(int level, uint8_t curve[256]);
void MakeBrightnessCurve(int level, uint8_t curve[256]);
