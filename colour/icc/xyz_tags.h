// The number tag types: 'XYZ ' (colorants and white points) with the media white that carries
// the PCS white and does absolute colorimetric scaling, and 'sf32' with the chromatic
// adaptation tag 'chad', which also builds the adaptation matrices the models apply.
#pragma once

#include "tag_base.h"

#include <cstdint>

constexpr uint32_t kMaxNumberValues = 20000;

class TTP_S15Fixed16Array : public TTP_Base {
public:
    TTP_S15Fixed16Array() = default;
    ~TTP_S15Fixed16Array() override;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    // Creates (or empties) the file and writes nothing.
    int WriteToFile(const char* path) override;
    uint8_t* Serialize(uint32_t* size) override;

    // Copies the values and makes this an 'sf32' tag of 8 + 4 x count bytes. 0 or 1.
    int SetValues(uint32_t count, const float* values);
    uint32_t GetCount() const { return count; }
    const float* GetValues() const { return values; }

protected:
    int CopyArrayTo(TTP_S15Fixed16Array& other) const;
    void ResetArray();

    float* values = nullptr;
    uint32_t count = 0;
};

class TTP_ChromaticAdaptation final : public TTP_S15Fixed16Array {
public:
    TTP_ChromaticAdaptation();

    // The nine values as the matrix of the tag (ICC row order: value 3r + c at row r, column c)
    // and the adapted white they imply for the PCS white W. 1 (nothing changed) when there are
    // not exactly nine values or the matrix is singular.
    int Prepare(const float white[3]);
    // Undoes the tag's adaptation and adapts again with Bradford: M3 x (M2 x p).
    void ApplyForward(float* pixels, int count) const;
    // The way back: M1 x (M4 x p).
    void ApplyReverse(float* pixels, int count) const;
    int CopyTo(TTP_ChromaticAdaptation& other) const;

    const float* GetReferenceWhite() const { return referenceWhite; }
    const float* GetAdaptedWhite() const { return adaptedWhite; }
    // 0: the tag matrix, 1: its inverse, 2: Bradford from the adapted white to the PCS white,
    // 3: the inverse of 2; row-major.
    const float* GetMatrix(int i) const { return i >= 0 && i < 4 ? m[i] : nullptr; }

private:
    float referenceWhite[3];
    float adaptedWhite[3];
    float m[4][9];
};

// Adaptation from the white source to the white destination in a cone space (Bradford when
// cone is NULL): out := C^-1 diag(C D / C S) C and inverseOut := its inverse, either may be
// NULL. 1 and identities when a cone response of the source white is 0.
int AdaptationMatrix(const float source[3], const float destination[3], float out[9],
                     float inverseOut[9], const double cone[9]);

class TTP_XYZ : public TTP_Base {
public:
    TTP_XYZ() = default;
    ~TTP_XYZ() override;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    // Creates (or empties) the file and writes nothing.
    int WriteToFile(const char* path) override;
    uint8_t* Serialize(uint32_t* size) override;

    int CopyTo(TTP_XYZ& other) const;
    int SetValues(uint32_t count, const float* triples);
    uint32_t GetCount() const { return count; }
    // Triple index, or D50 in s15Fixed16 precision for an index out of range.
    void GetValue(uint32_t index, float out[3]) const;
    const float* GetValues() const { return values; }

protected:
    // Frees the triples; the type header and size are left as they are.
    void DropValues();

    uint32_t count = 0;
    float* values = nullptr;
};

class TTP_MediaWhite final : public TTP_XYZ {
public:
    TTP_MediaWhite();

    void SetPcsWhite(float X, float Y, float Z);
    void GetPcsWhite(float out[3]) const;
    // X, Y, Z times media white / PCS white. 1 and no change without a value or with a PCS
    // white component of 0.
    int RelativeToAbsolute(float* pixels, int count) const;
    // X, Y, Z times PCS white / media white. 1 without a value or with a media white of 0.
    int AbsoluteToRelative(float* pixels, int count) const;
    // A component within 0.0001 of its PCS white component, or above it, becomes that
    // component. 1 without a value or with a PCS white component of 0.
    int ClipToPcsWhite(float* pixels, int count) const;

private:
    float pcsWhite[3];
};

int ClampToD50(float* pixels, int count);
