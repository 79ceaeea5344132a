/*
 * Fills, shapes and evaluates a colour grid of 1 to 4 inputs and 1 to 4 outputs. A reader or Init
 * drops the kernels, settles the sample table and the shape, fills the samples and only then calls
 * SelectClutKernels, which derives strides, corner offsets and scales from that shape. Evaluate
 * does nothing until samples and both kernels are present; then it splits each pixel into cell
 * indices and fractions for the kernel. The samples pointer refers to one of the object's own two
 * tables and must never point into another object.
 */
#include "clut_table.h"

#include "icc_numbers.h"

#include <cmath>

ClutTable::ClutTable() = default;
ClutTable::~ClutTable() = default;

bool ClutTable::SelectSampleTable(int precision)
{
    if (precision == 1) {
        samples = &samples8;
        maxValue = 255;
        return true;
    }
    if (precision == 2) {
        samples = &samples16;
        maxValue = 65535;
        return true;
    }
    return false;
}

// The sample count comes from the profile: it is formed in 64 bits and checked against the bytes
// the tag really holds (and a sanity cap) before anything is allocated, so a small tag cannot
// demand gigabytes and a memory image is never read past its end.
uint32_t ClutTable::ReadSamples(const uint8_t* image, int fd, uint64_t count, uint32_t available)
{
    // The largest shape, 255^4 points with 4 outputs of 2 bytes, needs 33826005000 bytes: that
    // fits 64 bits but would wrap in 32. The cap below also keeps the later casts of count and
    // bytes from truncating.
    const uint64_t bytes = count * uint64_t(samples->EntryBytes());
    if (bytes == 0 || bytes > available || bytes > kMaxClutBytes)
        return 0;
    if (samples->Resize(int32_t(count)))
        return 0;
    if (samples->ReadRaw(image, fd, uint32_t(bytes), available) != bytes)
        return 0;
    // Profile samples are stored big-endian, so they are put into host order once, before any
    // kernel or GetGridPoint reads them.
    samples->SwapFromBigEndian();
    return uint32_t(bytes);
}

// cornerBits may stay, because it depends on the corner number alone and SelectClutKernels
// rewrites it in full.
void ClutTable::Clear()
{
    DropKernels();
    samples8.Resize(0);
    samples16.Resize(0);
    samples = nullptr;
    inputs = outputs = 0;
    maxValue = 0;
    cornerCount = 0;
    for (int i = 0; i < 16; ++i) {
        gridPoints[i] = 0;
        stride[i] = 0;
        cornerOffset[i] = 0;
        scale[i] = 0.0f;
    }
}

bool ClutTable::Whole() const
{
    if (!Ready() || inputs < 1 || inputs > kMaxChannels || outputs < 1 || outputs > kMaxChannels)
        return false;
    uint64_t count = outputs;
    for (int i = 0; i < inputs; ++i) {
        // An input with fewer than two nodes has no cell to interpolate in.
        if (gridPoints[i] < 2)
            return false;
        count *= gridPoints[i];
    }
    return count == uint64_t(samples->GetCount());
}

// The work sits in ReadLutShape so that each of its early returns, some with the shape half
// written, ends in the same Clear.
uint32_t ClutTable::ReadLut(const uint8_t* image, int fd, uint8_t in, uint8_t out,
                            uint8_t grid, int precision, uint32_t available)
{
    const uint32_t bytes = ReadLutShape(image, fd, in, out, grid, precision, available);
    if (!bytes)
        Clear();
    return bytes;
}

uint32_t ClutTable::ReadV4Clut(const uint8_t* image, int fd, uint8_t in, uint8_t out,
                               uint32_t available)
{
    const uint32_t bytes = ReadV4ClutShape(image, fd, in, out, available);
    if (!bytes)
        Clear();
    return bytes;
}

uint32_t ClutTable::ReadLutShape(const uint8_t* image, int fd, uint8_t in, uint8_t out,
                                 uint8_t grid, int precision, uint32_t available)
{
    DropKernels();
    if (!SelectSampleTable(precision))
        return 0;
    inputs = in;
    outputs = out;
    // A table without inputs or outputs has no kernel and nothing to evaluate.
    if (in < 1 || in > kMaxChannels || out < 1 || out > kMaxChannels || grid < 2)
        return 0;
    for (int i = 0; i < 16; ++i)
        gridPoints[i] = i < in ? grid : 0;

    uint64_t count = out;
    for (int i = 0; i < in; ++i)
        count *= grid;
    const uint32_t bytes = ReadSamples(image, fd, count, available);
    if (!bytes)
        return 0;
    SelectClutKernels();
    return bytes;
}

uint32_t ClutTable::ReadV4ClutShape(const uint8_t* image, int fd, uint8_t in, uint8_t out,
                                    uint32_t available)
{
    DropKernels();
    // This also keeps the subtraction of the preamble from available, further down, from wrapping
    // below zero.
    if (available < uint32_t(kV4PreambleBytes))
        return 0;
    uint8_t preamble[17];
    if (ReadProfileBytes(image, fd, preamble, 17, available) != 17)
        return 0;
    for (int i = 0; i < 16; ++i)
        gridPoints[i] = preamble[i];
    if (!SelectSampleTable(preamble[16]))
        return 0;
    inputs = in;
    outputs = out;
    if (in < 1 || in > kMaxChannels || out < 1 || out > kMaxChannels)
        return 0;
    uint64_t count = out;
    for (int i = 0; i < in; ++i) {
        if (gridPoints[i] < 2 || gridPoints[i] > 200)
            return 0;
        count *= gridPoints[i];
    }

    const uint8_t* sampleImage = nullptr;
    if (IsProfileDescriptor(fd)) {
        // 17 of the 20 preamble bytes have been read, so the file skips the 3 reserved ones; a
        // memory image is addressed from its start instead.
        if (FileSeekRelative(fd, kV4PreambleBytes - 17) < 0)
            return 0;
    } else {
        if (!image)
            return 0;
        sampleImage = image + kV4PreambleBytes;
    }
    const uint32_t bytes = ReadSamples(sampleImage, fd, count, available - kV4PreambleBytes);
    if (!bytes)
        return 0;
    SelectClutKernels();
    return bytes + kV4PreambleBytes;
}

// Refused arguments leave the old table as it was, while a size or allocation failure clears it.
// Any precision other than 1 selects 16-bit samples.
int ClutTable::Init(int precision, uint8_t in, uint8_t out, uint8_t grid)
{
    if (in < 1 || in > kMaxChannels || out < 1 || out > kMaxChannels || grid < 2)
        return 1;
    DropKernels();
    if (samples)
        samples->Resize(0);
    if (precision == 1) {
        samples = &samples8;
        maxValue = 255;
    } else {
        samples = &samples16;
        maxValue = 65535;
    }
    inputs = in;
    outputs = out;
    for (int i = 0; i < 16; ++i)
        gridPoints[i] = i < in ? grid : 0;

    uint64_t count = out;
    for (int i = 0; i < in; ++i)
        count *= grid;
    // The size test comes first, so count is known to fit int32_t when Resize receives it.
    if (count * uint64_t(samples->EntryBytes()) > kMaxClutBytes || samples->Resize(int32_t(count))) {
        Clear();
        return 1;
    }
    for (int32_t i = 0; i < int32_t(count); ++i)
        samples->SetInt(i, 0);
    SelectClutKernels();
    return 0;
}

void ClutTable::SelectClutKernels()
{
    cornerCount = 1 << inputs;
    // Bit i of corner j tells whether that corner lies on the upper node of input i: corner 5
    // (binary 101) is the upper node of inputs 0 and 2.
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 4; ++i)
            cornerBits[j][i] = uint8_t((j >> i) & 1);

    for (int i = 0; i < 16; ++i)
        stride[i] = 0;
    // Strides count grid points, not samples. With three inputs of 33 points they become 1 for
    // input 2, 33 for input 1 and 1089 for input 0.
    int32_t s = 1;
    for (int i = inputs - 1; i >= 0; --i) {
        stride[i] = s;
        s *= gridPoints[i];
    }

    for (int j = 0; j < 16; ++j) {
        int32_t offset = 0;
        if (j < cornerCount)
            for (int i = 0; i < inputs; ++i)
                offset += cornerBits[j][i] * stride[i];
        // Multiplying by outputs turns points into sample positions: corner 5 of that grid with 3
        // outputs lies (1089 + 1) * 3 = 3270 samples past the cell's base.
        cornerOffset[j] = outputs * offset;
    }

    for (int i = 0; i < 16; ++i)
        scale[i] = 0.0f;
    // Maps 0..maxValue onto 0..gridPoints - 1, so 255 in an 8-bit grid of 33 points lands on node
    // 32.
    for (int i = 0; i < inputs; ++i)
        scale[i] = float(gridPoints[i] - 1) / float(maxValue);

    // A null answer leaves the pointer untouched; after DropKernels that means null, so Ready
    // stays false.
    if (ClutKernel k = SelectNLinearKernel(inputs, outputs))
        nLinearKernel = k;
    if (ClutKernel k = SelectSimplexKernel(inputs, outputs, maxValue == 255))
        simplexKernel = k;
}

void ClutTable::Split(const float* pixel, int32_t index[4], float fraction[4]) const
{
    // Channels beyond the inputs get index 0 and fraction 0, so a kernel never sees unset values.
    // For a used one, 100 in an 8-bit grid of 33 points gives 12.549: index 12, fraction 0.549.
    for (int i = 0; i < 4; ++i) {
        index[i] = 0;
        fraction[i] = 0.0f;
    }
    const float top = float(maxValue);
    for (int i = 0; i < inputs; ++i)
        SplitInput(pixel[i], scale[i], gridPoints[i], top, index[i], fraction[i]);
}

void ClutTable::Evaluate(uint32_t inSpace, float* pixels, int count) const
{
    if (!pixels || count <= 0 || !Ready())
        return;
    const bool nLinear = inSpace == IccSignature("Lab ") || inSpace == IccSignature("Luv ");
    const ClutKernel kernel = nLinear ? nLinearKernel : simplexKernel;
    int32_t index[4];
    float fraction[4];
    // A pixel takes four floats whatever the channel counts. It must be split before the kernel
    // runs, since the kernel writes the outputs over the inputs.
    for (int p = 0; p < count; ++p, pixels += 4) {
        Split(pixels, index, fraction);
        kernel(*this, pixels, index, fraction);
    }
}

int ClutTable::SetGridPoint(const int32_t* indices, const int32_t* values)
{
    if (!samples || !samples->Data() || !indices || !values)
        return 1;
    int32_t point = 0;
    for (int i = 0; i < inputs; ++i) {
        // All indices are checked before the first sample is written, so a refused call changes
        // nothing.
        if (indices[i] < 0 || indices[i] >= gridPoints[i])
            return 1;
        point += indices[i] * stride[i];
    }
    // In a grid of 33 points with 3 outputs, node (1, 2, 3) is point 1089 + 66 + 3 = 1158 and its
    // samples start at 3474.
    for (int k = 0; k < outputs; ++k)
        samples->SetInt(outputs * point + k, values[k]);
    return 0;
}

int ClutTable::GetGridPoint(const int32_t* indices, int32_t* values) const
{
    if (!samples || !samples->Data() || !indices || !values)
        return 1;
    int32_t point = 0;
    for (int i = 0; i < inputs; ++i) {
        if (indices[i] < 0 || indices[i] >= gridPoints[i])
            return 1;
        point += indices[i] * stride[i];
    }
    for (int k = 0; k < outputs; ++k)
        values[k] = samples->GetInt(outputs * point + k);
    return 0;
}

int ClutTable::CopyTo(ClutTable& other) const
{
    if (!Whole() || &other == this)
        return 1;
    int failed;
    if (samples == &samples8) {
        // The pointer must name the target's own member; copying this object's pointer would tie
        // the copy to this table's lifetime.
        other.samples = &other.samples8;
        failed = samples8.CopyTo(other.samples8);
    } else {
        other.samples = &other.samples16;
        failed = samples16.CopyTo(other.samples16);
    }
    if (failed) {
        other.Clear();
        return 1;
    }
    other.inputs = inputs;
    other.outputs = outputs;
    other.maxValue = maxValue;
    other.cornerCount = cornerCount;
    for (int i = 0; i < 16; ++i) {
        other.gridPoints[i] = gridPoints[i];
        other.stride[i] = stride[i];
        other.cornerOffset[i] = cornerOffset[i];
        other.scale[i] = scale[i];
        for (int b = 0; b < 4; ++b)
            other.cornerBits[i][b] = cornerBits[i][b];
    }
    // Recomputes the derived fields from the copied shape and picks the kernels, which makes the
    // copy ready to evaluate.
    other.SelectClutKernels();
    return 0;
}

int32_t ClutTable::GetSampleCount() const { return samples ? samples->GetCount() : 0; }

int32_t ClutTable::CopyOut(void* dst) const { return samples ? samples->CopyOut(dst) : 0; }

uint8_t ClutTable::GetGridPoints(int input) const
{
    return input >= 0 && input < 16 ? gridPoints[input] : 0;
}
