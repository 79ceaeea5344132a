// Building a transform block from a chain of profiles: sizing, sampling each stage's grid
// through the profiles, and the encoding of the samples into the stage LUTs.
#include "colour_block.h"

#include "block_roles.h"
#include "color_profile.h"
#include "colour_encoding.h"
#include "colour_maths.h"
#include "icc_numbers.h"

#include <cmath>
#include <memory>

namespace {

constexpr int kChainGrid = 17;
constexpr int kLastGrid = 33;
// The colour-matching profiles answer this from Reverse; the ICC profiles never do.
constexpr int kColourMatchingResult = 6;

struct FloatsDeleter {
    void operator()(float* p) const { delete[] p; }
};
using Floats = std::unique_ptr<float[], FloatsDeleter>;

// The profile works in the given intent for the calls of one sampling, and in its own after.
class WorkingIntent {
public:
    WorkingIntent(ColorProfile* profile, int intent)
        : profile(profile), previous(profile->SetWorkingIntent(intent)) {}
    ~WorkingIntent() { profile->SetWorkingIntent(previous); }
    WorkingIntent(const WorkingIntent&) = delete;
    WorkingIntent& operator=(const WorkingIntent&) = delete;

private:
    ColorProfile* profile;
    int previous;
};

// The profile's Reverse hands out values good only for their 8-bit codes (when codes is set)
// for the calls of one sampling, and what it did before after.
class ReverseToCodes {
public:
    ReverseToCodes(ColorProfile* profile, bool codes)
        : profile(profile), previous(profile->SetReverseToCodes(codes ? 1 : 0)) {}
    ~ReverseToCodes() { profile->SetReverseToCodes(previous); }
    ReverseToCodes(const ReverseToCodes&) = delete;
    ReverseToCodes& operator=(const ReverseToCodes&) = delete;

private:
    ColorProfile* profile;
    int previous;
};

// The last stage's grid: 17 for a colour-matching profile whose reverse table has 17 points,
// found by asking it for one black pixel.
int LastStageGrid(ColorProfile* profile)
{
    float pixel[4] = {};
    if (profile->Reverse(profile->GetPcs(), pixel, 1, profile->GetColorSpace()) ==
            kColourMatchingResult &&
        profile->GetReverseGridPoints() == kChainGrid)
        return kChainGrid;
    return kLastGrid;
}

uint32_t Power(uint32_t base, uint32_t exponent)
{
    uint32_t v = 1;
    for (uint32_t i = 0; i < exponent; ++i)
        v *= base;
    return v;
}

// XYZ results become Lab against the profile's illuminant; Lab ones stay.
void PcsToLab(ColorProfile* profile, float* pixels, uint32_t count)
{
    if (profile->GetPcs() != kSpaceXyz)
        return;
    float white[3];
    profile->GetIlluminant(white);
    for (uint32_t i = 0; i < count; ++i)
        XyzToLab(pixels + 4 * i, pixels + 4 * i, white);
}

// The Lab inputs of a stage with Lab input: its nodes in 16-bit code units, as float Lab.
Floats LabGrid(int grid, uint32_t* count)
{
    Floats pixels(MakeLab16Grid(3, grid, count));
    if (pixels)
        DecodeLab16InPlace(pixels.get(), int(*count));
    return pixels;
}

} // namespace

int64_t SizeStageLuts(ColorProfile* const* profiles, int count, uint32_t* lutSizes)
{
    if (!profiles || count < 1 || count > COLOR_TRANSFORM_MAX_STAGES || !lutSizes)
        return -1;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        ColorProfile* p = profiles[i];
        if (!p)
            return -1;
        const StageRole role = RoleOfStage(uint32_t(i), uint32_t(count));
        const uint32_t inputs = ColorSpaceChannels(i == 0 ? p->GetColorSpace() : p->GetPcs());
        // The evaluators take three or four channels in and out; a chain that needs anything
        // else cannot be a block.
        if (inputs != 3 && inputs != 4)
            return -1;
        if (role == StageRole::kLast) {
            const uint32_t outputs = ColorSpaceChannels(p->GetColorSpace());
            if (outputs != 3 && outputs != 4)
                return -1;
        }
        const uint32_t grid = role == StageRole::kLast ? uint32_t(LastStageGrid(p)) : kChainGrid;
        lutSizes[i] = Power(grid, inputs) * 4 * ShapeOfRole(role).sampleBytes;
        total += lutSizes[i];
    }
    return total;
}

int64_t SizeStageCaches(ColorProfile* const* profiles, int count, uint32_t* cacheSizes)
{
    if (!profiles || count < 1 || count > COLOR_TRANSFORM_MAX_STAGES || !cacheSizes)
        return -1;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (!profiles[i])
            return -1;
        const uint32_t channels =
            ColorSpaceChannels(i == 0 ? profiles[i]->GetColorSpace() : profiles[i]->GetPcs());
        if (channels != 3 && channels != 4)
            return -1;
        cacheSizes[i] = CacheBytesOfRole(RoleOfStage(uint32_t(i), uint32_t(count)));
        total += cacheSizes[i];
    }
    return total;
}

int FillStageRecord(ColorTransformBlock* block, uint32_t stage, int grid, int sampleBytes,
                    const float* samples, uint32_t count, uint32_t inputSpace,
                    uint32_t outputSpace, int inputs, int outputs)
{
    TransformStage* s = BlockStage(block, stage);
    if (!s || !samples || (sampleBytes != 1 && sampleBytes != 2) || (inputs != 3 && inputs != 4) ||
        (outputs != 3 && outputs != 4) || grid < 2 || count != Power(uint32_t(grid), uint32_t(inputs)))
        return 1;
    // The LUT was laid out when the block was; samples of another shape would not fit it.
    if (uint64_t(sampleBytes) * count * 4 != s->lutBytes)
        return 1;
    uint8_t* lut = StageLut(block, s);
    if (!lut)
        return 1;
    s->sampleBytes = uint32_t(sampleBytes);
    s->inputs = uint32_t(inputs);
    s->outputs = uint32_t(outputs);
    s->gridPoints = uint32_t(grid);
    s->inputSpace = inputSpace;
    s->outputSpace = outputSpace;
    StageCornerOffsets(uint32_t(inputs), uint32_t(grid), s->cornerOffset);

    if (outputSpace == kSpaceLab) {
        if (sampleBytes == 1)
            EncodeLab8(samples, lut, int(count));
        else
            EncodeLab16(samples, reinterpret_cast<uint16_t*>(lut), int(count));
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const float* px = samples + 4 * i;
        for (int c = 0; c < 4; ++c) {
            const float v = c < outputs ? px[c] : 0.0f;
            if (sampleBytes == 1)
                lut[4 * i + c] = DeviceCode8(v);
            else
                reinterpret_cast<uint16_t*>(lut)[4 * i + c] = DeviceCode16(v);
        }
    }
    return 0;
}

int SampleFirstStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                     int intent, int grid, int sampleBytes)
{
    if (!profile || grid < 1 || (sampleBytes != 1 && sampleBytes != 2))
        return 1;
    const uint32_t space = profile->GetColorSpace();
    const int inputs = ColorSpaceChannels(space);
    uint32_t count = 0;
    Floats pixels(MakeDeviceGrid(inputs, grid, &count));
    if (!pixels)
        return 1;
    WorkingIntent scope(profile, intent);
    const int result = profile->Forward(space, pixels.get(), int(count), profile->GetPcs());
    if (result == 1)
        return 1;
    if (result != kColourMatchingResult)
        PcsToLab(profile, pixels.get(), count);
    return FillStageRecord(block, stage, grid, sampleBytes, pixels.get(), count, space, kSpaceLab,
                           inputs, 3);
}

int SampleMiddleStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                      int intent, int grid, int sampleBytes)
{
    if (!profile || grid < 1 || (sampleBytes != 1 && sampleBytes != 2))
        return 1;
    uint32_t count = 0;
    Floats pixels = LabGrid(grid, &count);
    if (!pixels)
        return 1;
    WorkingIntent scope(profile, intent);
    const uint32_t space = profile->GetColorSpace();
    if (profile->Reverse(kSpaceLab, pixels.get(), int(count), space) != 0 ||
        profile->Forward(space, pixels.get(), int(count), profile->GetPcs()) != 0)
        return 1;
    PcsToLab(profile, pixels.get(), count);
    return FillStageRecord(block, stage, grid, sampleBytes, pixels.get(), count, kSpaceLab,
                           kSpaceLab, 3, 3);
}

int SampleLastStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                    int intent, int grid, int sampleBytes)
{
    if (!profile || grid < 1 || (sampleBytes != 1 && sampleBytes != 2))
        return 1;
    uint32_t count = 0;
    Floats pixels = LabGrid(grid, &count);
    if (!pixels)
        return 1;
    WorkingIntent scope(profile, intent);
    // FillStageRecord keeps no more of an 8-bit sample's value than its DeviceCode8.
    ReverseToCodes codes(profile, sampleBytes == 1);
    const uint32_t space = profile->GetColorSpace();
    if (profile->Reverse(kSpaceLab, pixels.get(), int(count), space) & 1)
        return 1;
    return FillStageRecord(block, stage, grid, sampleBytes, pixels.get(), count, kSpaceLab, space,
                           3, ColorSpaceChannels(space));
}

int SampleStageLuts(ColorTransformBlock* block, ColorProfile* const* profiles, int count,
                    const int* intents)
{
    if (!block || !profiles || !intents || count < 1 || count > COLOR_TRANSFORM_MAX_STAGES)
        return 0;
    for (int i = 0; i < count; ++i) {
        const StageRole role = RoleOfStage(uint32_t(i), uint32_t(count));
        const int sampleBytes = int(ShapeOfRole(role).sampleBytes);
        int failed;
        if (i == 0)
            failed = SampleFirstStage(block, 0, profiles[0], intents[0], kChainGrid, sampleBytes);
        else if (role == StageRole::kMiddle)
            failed = SampleMiddleStage(block, uint32_t(i), profiles[i], intents[i], kChainGrid,
                                       sampleBytes);
        else
            failed = SampleLastStage(block, uint32_t(i), profiles[i], intents[i],
                                     profiles[i] ? LastStageGrid(profiles[i]) : 0, sampleBytes);
        if (failed)
            return 0;
    }
    return 1;
}

namespace {

struct GlobalBlock {
    HGLOBAL handle = nullptr;
    ~GlobalBlock()
    {
        if (handle) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    }
    HGLOBAL Release()
    {
        GlobalUnlock(handle);
        HGLOBAL h = handle;
        handle = nullptr;
        return h;
    }
};

} // namespace

HGLOBAL BuildColorTransformBlock(ColorProfile* const* profiles, int count, const int* intents,
                                 uint32_t cachesRequested)
{
    uint32_t lutSizes[COLOR_TRANSFORM_MAX_STAGES] = {};
    uint32_t cacheSizes[COLOR_TRANSFORM_MAX_STAGES] = {};
    uint32_t stages = 1;
    int64_t lutTotal = 0, cacheTotal = 0;
    if (count != 0) {
        if (!profiles || !intents || count < 0)
            return nullptr;
        lutTotal = SizeStageLuts(profiles, count, lutSizes);
        if (lutTotal < 0)
            return nullptr;
        if (cachesRequested) {
            cacheTotal = SizeStageCaches(profiles, count, cacheSizes);
            if (cacheTotal < 0)
                return nullptr;
        }
        stages = uint32_t(count);
    }
    const uint64_t size = uint64_t(lutTotal) + uint64_t(cacheTotal) +
                          uint64_t(kTransformStageBytes) * stages + kTransformBaseBytes;
    GlobalBlock memory;
    memory.handle = GlobalAlloc(GMEM_FIXED, SIZE_T(size));
    if (!memory.handle)
        return nullptr;
    auto* block = static_cast<ColorTransformBlock*>(GlobalLock(memory.handle));
    if (!block)
        return nullptr;
    if (InitColorTransformBlock(block, stages, uint32_t(size), uint32_t(lutTotal), lutSizes,
                                cachesRequested, cacheSizes))
        return nullptr;
    block->cachesRequested = cachesRequested;
    if (lutTotal == 0)
        return memory.Release();
    if (!SampleStageLuts(block, profiles, count, intents))
        return nullptr;
    block->lutsValid = 1;
    return memory.Release();
}
