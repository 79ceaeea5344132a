// The multi-dimensional colour lookup table of the lut8, lut16, lutAtoB and lutBtoA tags:
// 1 to 4 inputs, 1 to 4 outputs, a grid count per input, 8-bit or 16-bit samples. It works in
// sample units: inputs and outputs lie in 0..maxValue (255 or 65535).
//
// Samples run grid point after grid point, the outputs of one point adjacent, the first input
// slowest and the last fastest.
#pragma once

#include "num_table.h"

#include <cstdint>

class ClutTable;

// Evaluates one pixel once it has been split: 0 <= index[i] <= gridPoints[i] - 2 and
// 0 <= fraction[i] <= 1. Writes the outputs into the pixel and zeros the channels beyond them.
using ClutKernel = void (*)(const ClutTable& table, float* pixel, const int32_t index[4],
                            const float fraction[4]);

// The split of one input value into a grid index and a fraction. The value is first limited to
// 0..top (NaN to 0), so nothing outside the range can address outside the grid; at the top node
// the cell below is used with the fraction 1.
inline void SplitInput(float v, float scale, int32_t gridPoints, float top, int32_t& index,
                       float& fraction)
{
    if (!(v > 0.0f))
        v = 0.0f;
    if (v > top)
        v = top;
    const float t = v * scale;
    int32_t i = int32_t(t);
    float f = t - float(i);
    if (i >= gridPoints - 1) {
        i = gridPoints - 2;
        f = 1.0f;
    }
    index = i;
    fraction = f;
}

// Largest sample block a profile may make us allocate (bytes). Real tables stay far below it
// (33^4 points x 4 outputs x 2 bytes is under 10 MB); above it a table is refused as damaged.
constexpr uint64_t kMaxClutBytes = uint64_t(1) << 28;

class ClutTable {
public:
    static constexpr int kMaxChannels = 4;
    static constexpr int kV4PreambleBytes = 20;

    ClutTable();
    ClutTable(const ClutTable&) = delete;
    ClutTable& operator=(const ClutTable&) = delete;
    virtual ~ClutTable();

    // The CLUT of a lut8Type or lut16Type tag (one grid count for every input). available is
    // the number of bytes the tag still holds from the current position. Result: bytes read,
    // or 0.
    uint32_t ReadLut(const uint8_t* image, int fd, uint8_t inputs, uint8_t outputs,
                     uint8_t gridPoints, int precision, uint32_t available);
    // A version 4 CLUT: 16 grid bytes, precision byte, 3 reserved, samples. available is the
    // number of bytes the tag holds from the CLUT's start. Result: bytes read including the
    // 20-byte preamble, or 0.
    uint32_t ReadV4Clut(const uint8_t* image, int fd, uint8_t inputs, uint8_t outputs,
                        uint32_t available);
    int Init(int precision, uint8_t inputs, uint8_t outputs, uint8_t gridPoints);

    int SetGridPoint(const int32_t* indices, const int32_t* values);
    int GetGridPoint(const int32_t* indices, int32_t* values) const;
    int CopyTo(ClutTable& other) const;

    // Lab and Luv pixels use the n-linear kernel, every other input space the simplex kernel.
    void Evaluate(uint32_t inSpace, float* pixels, int count) const;

    // The split of one pixel into grid indices and fractions. Values outside 0..maxValue and
    // NaN are first limited to the range (NaN to 0), so no value can address outside the grid.
    void Split(const float* pixel, int32_t index[4], float fraction[4]) const;

    int32_t GetSampleCount() const;
    int32_t CopyOut(void* dst) const;
    uint8_t GetInputs() const { return inputs; }
    uint8_t GetOutputs() const { return outputs; }
    uint8_t GetGridPoints(int input) const;
    int32_t GetMaxValue() const { return maxValue; }
    int32_t GetStride(int input) const { return input >= 0 && input < 16 ? stride[input] : 0; }
    int32_t GetCornerOffset(int corner) const { return corner >= 0 && corner < 16 ? cornerOffset[corner] : 0; }
    int32_t GetCornerCount() const { return cornerCount; }
    float GetScale(int input) const { return input >= 0 && input < 16 ? scale[input] : 0.0f; }
    const NumTable* GetSamples() const { return samples; }
    ClutKernel GetNLinearKernel() const { return nLinearKernel; }
    ClutKernel GetSimplexKernel() const { return simplexKernel; }

private:
    template <int In, int Out> friend struct NLinearKernel;
    template <int In, int Out, typename Sample> friend struct SimplexKernel;

    bool SelectSampleTable(int precision);
    uint32_t ReadSamples(const uint8_t* image, int fd, uint64_t count, uint32_t available);
    void SelectClutKernels();
    // A table that is being given a new shape evaluates nothing until the shape is complete, so
    // a failed reader never leaves kernels of the old shape over samples of the new one.
    void DropKernels() { nLinearKernel = simplexKernel = nullptr; }
    bool Ready() const { return samples && samples->Data() && nLinearKernel && simplexKernel; }
    // A table is whole when its kernels are chosen and its samples are exactly what its shape
    // addresses; only a whole table may be copied.
    bool Whole() const;
    // Forgets shape and samples: what a failed reader leaves, so no later call can pair a shape
    // with samples it does not fit.
    void Clear();
    uint32_t ReadLutShape(const uint8_t* image, int fd, uint8_t inputs, uint8_t outputs,
                          uint8_t gridPoints, int precision, uint32_t available);
    uint32_t ReadV4ClutShape(const uint8_t* image, int fd, uint8_t inputs, uint8_t outputs,
                             uint32_t available);

    uint8_t inputs = 0;
    uint8_t outputs = 0;
    uint8_t gridPoints[16] = {};
    int32_t stride[16] = {};
    int32_t maxValue = 0;
    int32_t cornerOffset[16] = {};
    int32_t cornerCount = 0;
    float scale[16] = {};
    uint8_t cornerBits[16][4] = {};
    NumTable* samples = nullptr;
    NumTable8 samples8;
    NumTable16 samples16;
    ClutKernel nLinearKernel = nullptr;
    ClutKernel simplexKernel = nullptr;
};

// The kernels of each family for a shape (1..4 inputs, 1..4 outputs); null for another shape.
ClutKernel SelectNLinearKernel(int inputs, int outputs);
ClutKernel SelectSimplexKernel(int inputs, int outputs, bool eightBit);
