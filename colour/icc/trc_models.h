// The models that compute with tone reproduction curves: matrix/TRC for three-channel profiles
// with an XYZ connection space, and gray TRC for one-channel profiles. Both also use the A2B0,
// A2B2, B2A0 and B2A2 tables when a profile carries them.
#pragma once

#include "profile_model.h"

class MatrixTrcModel final : public ProfileModel {
public:
    int Load(const TagTable& tags, const uint8_t* image, int fd) override { return LoadFromFile(tags, image, fd); }
    int LoadFromFile(const TagTable& tags, const uint8_t* image, int fd);
    int LoadFromTagSet(const MatrixTrcTagSet& set);
    int WriteTags(TagDirectory* directory) override;
    int Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int intent) override;
    int Reverse(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent) override;
    // The tone curves give codes (TTP_CurveBase::InverseToCodes).
    int ReverseToCodes(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent) override;
    // The channel's curve sampled at table[i] / 65535 (table in and out) and the matrix as
    // s15Fixed16 rounded up; 1 for a channel other than 0..2 or an entry outside 0 <= e < 2.
    int ExportMatrixTrc(uint16_t table[256], int channel, int32_t matrix[9]) override;

    const float* GetMatrix() const { return matrix; }
    const float* GetInverse() const { return inverse; }

private:
    int BuildMatrix();
    void MatrixTrc(float* pixels, int count);
    int ReverseWith(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent, bool codes);
    int InverseMatrixTrc(float* pixels, int count, bool codes);
    int ReverseLut(int slot, uint32_t pcs, float* pixels, int count, uint32_t deviceSpace);

    TTP_XYZ rXYZ, gXYZ, bXYZ;
    TTP_CurveHolder rTRC, gTRC, bTRC;
    float matrix[9] = {};
    float inverse[9] = {};
};

class GrayTrcModel final : public ProfileModel {
public:
    int Load(const TagTable& tags, const uint8_t* image, int fd) override;
    int Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int intent) override;
    int Reverse(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent) override;

private:
    int Gray(float* pixels, int count, uint32_t pcs);
    int InverseGray(float* pixels, int count, uint32_t pcs);

    TTP_CurveHolder kTRC;
};
