// The one-dimensional curve tag types: 'curv' (a sampled table, a gamma or the identity) and
// 'para' (a parametric function), and the holder that reads whichever of the two a curve tag
// holds. A curve maps 0..1 to 0..1 and is applied to count floats that lie stride floats apart.
#pragma once

#include "num_table.h"
#include "tag_base.h"

#include <cstdint>
#include <cstdio>

class TTP_CurveBase : public TTP_Base {
public:
    virtual int Forward(float* values, int count, int stride) = 0;
    virtual int Inverse(float* values, int count, int stride) = 0;
    // Inverse for a caller that keeps only the 8-bit device code (DeviceCode8) of each result:
    // a result may be any value with the code of the exact inverse. The exact inverse unless a
    // curve has a faster way to the codes.
    virtual int InverseToCodes(float* values, int count, int stride) { return Inverse(values, count, stride); }
    virtual void Dump(FILE* out) = 0;
};

constexpr uint32_t kMaxCurveEntries = 20000;

class TTP_Curve final : public TTP_CurveBase {
public:
    TTP_Curve() = default;
    TTP_Curve(const TTP_Curve&) = delete;
    TTP_Curve& operator=(const TTP_Curve&) = delete;
    ~TTP_Curve() override;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    int WriteToFile(const char* path) override;
    uint8_t* Serialize(uint32_t* size) override;
    int Forward(float* values, int count, int stride) override;
    int Inverse(float* values, int count, int stride) override;
    void Dump(FILE* out) override;

    int SetTable(const NumTable16& table);
    int CopyTo(TTP_Curve& other) const;

    uint32_t GetCount() const { return count; }
    const uint16_t* GetEntries() const { return entries; }
    float GetGamma() const { return gamma; }

private:
    void Reset();
    float ForwardOne(float v) const;
    // order: 1 entries never fall, -1 never rise, 0 neither (searched from end to end).
    // `bounds`, for an ordered table, holds kInverseBuckets + 1 indices that narrow the search
    // of a value by its top bits; null searches the whole table.
    static constexpr uint32_t kInverseBuckets = 1024;
    int EntryOrder() const;
    void InverseBounds(int order, uint32_t* bounds) const;
    float InverseOne(float v, int order, const uint32_t* bounds) const;
    // v x 65535 limited to 0..65535, NaN taken as 0; and the inverse of a value so limited.
    static float InverseArgument(float v);
    float InverseAt(float a, int order, const uint32_t* bounds) const;
    // `beyond`, when given, holds kWholeValues indices that propose the segment of a value.
    static constexpr uint32_t kWholeValues = 65537;
    void BeyondTable(int order, uint16_t* beyond) const;
    uint32_t SegmentOf(float a, int order, const uint32_t* bounds, const uint16_t* beyond) const;
    float InverseOnSegment(float a, uint32_t segment) const;
    uint32_t QuickSegment(float a, int order, const uint16_t* beyond) const;
    uint32_t SearchSegment(float a, int order, const uint32_t* bounds) const;
    uint32_t NearestEntry(float a, int order, const uint32_t* bounds) const;

    uint32_t count = 0;
    uint16_t* entries = nullptr;
    float gamma = 0.0f;
    struct InverseSearch;
    InverseSearch* search = nullptr;
};

class ParaCodeCells;

class TTP_ParaCurve final : public TTP_CurveBase {
public:
    static constexpr uint16_t kNoFunction = 255;

    TTP_ParaCurve() = default;
    TTP_ParaCurve(const TTP_ParaCurve&) = delete;
    TTP_ParaCurve& operator=(const TTP_ParaCurve&) = delete;
    ~TTP_ParaCurve() override;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    // Creates an empty file: the parametric form is not written by this module.
    int WriteToFile(const char* path) override;
    // Not supported: NULL, size 0.
    uint8_t* Serialize(uint32_t* size) override;
    int Forward(float* values, int count, int stride) override;
    int Inverse(float* values, int count, int stride) override;
    // Values go through cells of equal code, found at the first call with many values and kept
    // while the parameters stay.
    int InverseToCodes(float* values, int count, int stride) override;
    void Dump(FILE* out) override;

    int CopyTo(TTP_ParaCurve& other) const;
    // The same function type with the same parameters: the same curve, value for value.
    bool SameFunction(const TTP_ParaCurve& other) const;

    uint16_t GetFunctionType() const { return functionType; }
    uint32_t GetParameterCount() const { return parameterCount; }
    // g, a, b, c, d, e, f in this order, as many as the type uses.
    const float* GetParameters() const { return parameters; }

    // Parameters a function type uses; 0 for a type outside 0..4.
    static uint32_t ParameterCount(uint16_t functionType);

private:
    void Reset();

    uint16_t functionType = kNoFunction;
    uint32_t parameterCount = 0;
    float* parameters = nullptr;
    ParaCodeCells* codeCells = nullptr;
};

// Reads a 'curv' or a 'para' tag and holds the curve read.
class TTP_CurveHolder {
public:
    TTP_CurveHolder() = default;
    TTP_CurveHolder(const TTP_CurveHolder&) = delete;
    TTP_CurveHolder& operator=(const TTP_CurveHolder&) = delete;
    ~TTP_CurveHolder() { Clear(); }

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize);
    int SetTable(const NumTable16& table);
    int CopyTo(TTP_CurveHolder& other) const;
    // The held curve's result; 1 when no curve is held.
    int Forward(float* values, int count, int stride);
    int Inverse(float* values, int count, int stride);
    int InverseToCodes(float* values, int count, int stride);
    void Clear();

    // At most one of the two is held, and only once it has been read, set or copied in full.
    TTP_CurveBase* GetCurve() const
    {
        if (curve)
            return curve;
        return para;
    }
    const TTP_Curve* GetTableCurve() const { return curve; }
    const TTP_ParaCurve* GetParaCurve() const { return para; }
    // 'curv', 'para', or 0 when nothing is held.
    uint32_t GetTypeSignature() const { return GetCurve() ? GetCurve()->GetTypeSignature() : 0; }

private:
    TTP_Curve* curve = nullptr;
    TTP_ParaCurve* para = nullptr;
};
