// The lookup-table tag types: lut8 ('mft1') and lut16 ('mft2') as TTP_Lut, lutAtoB ('mAB ')
// and lutBtoA ('mBA ') as TTP_LutAB, the holder that reads whichever a tag holds, and the
// packers that move pixels between the float form (Lab and XYZ floats, device values 0..1) and
// the sample units of the tables (0..255 or 0..65535, kept in floats).
#pragma once

#include "clut_table.h"
#include "curve_tags.h"
#include "lut_curve_set.h"
#include "tag_base.h"

#include <cstdint>

// Largest curve table a lut16 tag may declare per channel.
constexpr uint32_t kMaxLutCurveEntries = 20000;
// Largest grid count per input of a lut8 or lut16 tag.
constexpr uint32_t kMaxLutGridPoints = 200;

class TTP_LutBase : public TTP_Base {
public:
    TTP_LutBase();

    // The whole pipeline, in place. 0, or 1 when the table has nothing to evaluate (the pixels
    // are then left as they are).
    virtual int Evaluate(uint32_t inSpace, float* pixels, int count, uint32_t outSpace) = 0;
    // As Evaluate, except that PCS white goes straight to device white (see the .cpp).
    virtual int EvaluateKeepWhite(uint32_t inSpace, float* pixels, int count, uint32_t outSpace);
    // Only the colour lookup table with the sample packing around it ('mAB '/'mBA ': the whole
    // pipeline).
    virtual int EvaluateClut(uint32_t inSpace, float* pixels, int count, uint32_t outSpace) = 0;

    uint8_t GetInputs() const { return inputs; }
    uint8_t GetOutputs() const { return outputs; }
    uint32_t GetPrecision() const { return precision; }
    const float* GetMatrix() const { return matrix; }
    const ClutTable& GetClut() const { return clut; }

protected:
    uint8_t inputs = 0;
    uint8_t outputs = 0;
    // 3x3 row-major then three offsets; a first value of -1 means no matrix ('mAB '/'mBA ').
    float matrix[12];
    ClutTable clut;
    uint32_t precision = 0;
};

class TTP_Lut final : public TTP_LutBase {
public:
    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    // Not written to files by this module: nothing, 0.
    int WriteToFile(const char* path) override;
    uint8_t* Serialize(uint32_t* size) override;
    int Evaluate(uint32_t inSpace, float* pixels, int count, uint32_t outSpace) override;
    int EvaluateClut(uint32_t inSpace, float* pixels, int count, uint32_t outSpace) override;

    // An 'mft1' table (precision 1) or 'mft2' (otherwise) with identity curves and matrix and
    // a zeroed grid. 0 or 1.
    int Init(int precision, uint8_t inputs, uint8_t outputs, uint8_t gridPoints);
    int SetGridPoint(const int32_t* indices, const int32_t* values);
    int GetGridPoint(const int32_t* indices, int32_t* values) const;
    int CopyTo(TTP_Lut& other) const;

    const LutCurveSet& GetInputCurves() const { return inputCurves; }
    const LutCurveSet& GetOutputCurves() const { return outputCurves; }

private:
    void Reset();

    LutCurveSet inputCurves;
    LutCurveSet outputCurves;
    // Set once a read, Init or copy has filled every part; nothing evaluates before.
    bool loaded = false;
};

class TTP_LutAB final : public TTP_LutBase {
public:
    static constexpr uint32_t kHeaderBytes = 32;

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) override;
    // Not written to files by this module: nothing, 0.
    int WriteToFile(const char* path) override;
    // Not supported: NULL, size 0.
    uint8_t* Serialize(uint32_t* size) override;
    int Evaluate(uint32_t inSpace, float* pixels, int count, uint32_t outSpace) override;
    int EvaluateClut(uint32_t inSpace, float* pixels, int count, uint32_t outSpace) override;

    bool HasClut() const { return clutRead; }
    const TTP_CurveHolder& GetACurve(int i) const { return aCurves[i & 15]; }
    const TTP_CurveHolder& GetMCurve(int i) const { return mCurves[i & 15]; }
    const TTP_CurveHolder& GetBCurve(int i) const { return bCurves[i & 15]; }

private:
    enum class Routine { None, AtoB, BtoA };
    void Reset();
    // Reads count curves one after another from offset; false when the offset lies outside the
    // tag. A curve that fails leaves it and the curves after it empty.
    bool ReadCurves(TagReader& reader, const uint8_t* data, int fd, uint32_t tagSize,
                    uint32_t offset, int count, TTP_CurveHolder* curves, uint32_t& bytes);
    void ApplyCurves(TTP_CurveHolder* curves, int channels, float* pixels, int count);
    void ApplyClut(uint32_t inSpace, float* pixels, int count) const;
    void RunAtoB(uint32_t inSpace, float* pixels, int count);
    void RunBtoA(uint32_t inSpace, float* pixels, int count);

    Routine routine = Routine::None;
    bool clutRead = false;
    TTP_CurveHolder aCurves[16];
    TTP_CurveHolder mCurves[16];
    TTP_CurveHolder bCurves[16];
};

// Reads and holds the lookup-table tag of either family.
class TTP_LutHolder {
public:
    TTP_LutHolder() = default;
    TTP_LutHolder(const TTP_LutHolder&) = delete;
    TTP_LutHolder& operator=(const TTP_LutHolder&) = delete;
    ~TTP_LutHolder() { Clear(); }

    uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize);
    // 0, or 1 when no table is held or the held table has nothing to evaluate.
    int Evaluate(uint32_t inSpace, float* pixels, int count, uint32_t outSpace);
    int EvaluateKeepWhite(uint32_t inSpace, float* pixels, int count, uint32_t outSpace);
    uint8_t* Serialize(uint32_t* size);
    uint32_t GetTypeSignature() const { return active ? active->GetTypeSignature() : 0; }
    uint8_t GetInputChannels() const { return active ? active->GetInputs() : 0; }
    uint8_t GetOutputChannels() const { return active ? active->GetOutputs() : 0; }
    uint32_t GetPrecision() const { return active ? active->GetPrecision() : 0; }
    int CreateLut(int precision, uint8_t inputs, uint8_t outputs, uint8_t gridPoints);
    int SetGridPoint(const int32_t* indices, const int32_t* values);
    int GetGridPoint(const int32_t* indices, int32_t* values) const;
    // An 'mAB '/'mBA ' table has no copy: the other gets an empty one that evaluates nothing,
    // and the result is 1 so that no caller takes it for a working table.
    int CopyTo(TTP_LutHolder& other) const;
    void Clear();

    const TTP_LutBase* GetTable() const { return active; }

private:
    TTP_LutBase* active = nullptr;
    TTP_Lut* lut = nullptr;
    TTP_LutAB* lutAB = nullptr;
};

// Float form to sample units (max 255 for precision 1, else 65535), not rounded.
void EncodeSamples(uint32_t space, float* pixels, int count, int precision, bool v4Lab);
// Sample units to float form.
void DecodeSamples(uint32_t space, float* pixels, int count, int precision, bool v4Lab);
// (X, Y, Z) := matrix x (X, Y, Z) + offsets; the fourth value is kept.
void ApplyMatrixOffset(const TTP_LutBase& table, float* pixels, int count);
void ApplyMatrixOffset(const float m[12], float* pixels, int count);
